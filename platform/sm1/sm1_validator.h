// The rules of each shader version, checked over a decoded `Shader`.
#pragma once

#include <vector>

#include "sm1_tokens.h"

namespace sm1 {

// Checks the rules of the shader's version: instruction availability, operand register types
// and ranges, write permissions, modifiers, read-port limits, slot limits, ps_1_x texture
// instruction order and phases. Each problem gives one diagnostic with the instruction's line.
std::vector<Diagnostic> Validate(const Shader& shader);

}  // namespace sm1
