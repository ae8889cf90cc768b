// The rules of each shader version, checked over a decoded `Shader`.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sm1_tokens.h"

namespace sm1 {

// Checks the rules of the shader's version: instruction availability, operand register types
// and ranges, write permissions, modifiers, read-port limits, slot limits, ps_1_x texture
// instruction order and phases. Each problem gives one diagnostic with the instruction's line.
std::vector<Diagnostic> Validate(const Shader& shader);

// Decodes a token stream and validates it, for code that checks a program it has just encoded
// (a compiler before it returns its output). A stream that does not decode gives one diagnostic
// at line 0 with the decoder's message; otherwise the diagnostics of Validate, whose lines are 0
// because tokens carry no source positions. Empty when the program is valid.
std::vector<Diagnostic> ValidateTokens(std::span<const std::uint32_t> tokens);

}  // namespace sm1
