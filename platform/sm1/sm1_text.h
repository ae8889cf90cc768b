// Shader model 1 assembly text: the assembler (text to `Shader`) and the disassembler
// (`Shader` to text). The disassembler's output assembles back to the same tokens, comments
// aside (they come out as `//` lines, which the assembler skips).
//
// Accepted text: a version line (vs.1.1 or vs_1_1, ps.1.1 .. ps.1.4), then one instruction per
// line: an optional `+` (co-issue), the mnemonic with result modifiers (mul_x2_sat), the
// destination with an optional write mask, and the sources with their modifiers (-r0, 1-r0,
// r0_bias, r0_bx2, r0_x2, t0_dz, t0_dw), selectors or swizzles (.a, .xyzw, .rgba) and, in
// vertex shaders, relative constants c[a0.x + n]. `def cN, a, b, c, d` and `dcl_usageN vN`.
// Comments: `;` and `//` to the end of the line, `/* ... */`. Case does not matter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sm1_opcodes.h"
#include "sm1_tokens.h"
#include "sm1_validator.h"

namespace sm1 {

// The whole program, one instruction a line, ending with a newline.
std::string Disassemble(const Shader& shader);

// One instruction without a newline, e.g. "mul_x2 r0.rgb, t0, v0_bx2".
std::string FormatInstruction(const Version& version, const Instruction& instruction);

struct AssembleResult {
  std::optional<Shader> shader;        // set when there were no diagnostics
  std::vector<Diagnostic> diagnostics;  // syntax and validation errors, in line order
};

// Assembles shader text, then validates it. Every error is reported, not only the first.
AssembleResult Assemble(std::string_view source);

// "file(line,col): error: message" lines, each ending with a newline.
std::string FormatDiagnostics(std::string_view file, const std::vector<Diagnostic>& diagnostics);

}  // namespace sm1
