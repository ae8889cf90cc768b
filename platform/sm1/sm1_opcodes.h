// The shader model 1 instruction table: one row per mnemonic, holding every per-instruction
// fact its readers need (the decoder, assembler, disassembler, validator, CPU machines, the
// HLSL code generator and constant folder, and the GLSL writer), and the lookups over it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "sm1_tokens.h"

namespace sm1 {

// How the channels of an instruction's result relate to its sources.
enum class ResultShape : std::uint8_t {
  None,           // no arithmetic result: dcl, def, nop, phase and the texture instructions
  Componentwise,  // result channel c comes from channel c of each source
  Replicated,     // one value, written to every channel (dp3, dp4, rcp, rsq, exp, log)
  Fixed,          // each channel has its own formula (lit, dst, expp, logp)
  Matrix,         // channel r is a dot product with constant row r (m4x4 ... m3x2)
};

// Evaluates one arithmetic instruction on its sources (modifiers applied, swizzles resolved),
// writing all four channels of the result before the write mask and result modifiers.
using Evaluator = void (*)(const float (&src)[3][4], float (&out)[4]);

struct OpcodeInfo {
  Opcode opcode = Opcode::Nop;
  const char* name = "";    // assembler mnemonic
  bool hasDst = true;
  std::uint8_t srcCount = 0;
  std::uint8_t vsSlots = 0;  // instruction slots in vs_1_1; 0 = not a vs_1_1 instruction
  std::uint8_t psMin = 0;    // first ps_1_x minor version with the instruction; 0 = none
  std::uint8_t psMax = 0;    // last ps_1_x minor version
  bool texture = false;      // a texture-addressing instruction (counted as a texture slot)
  bool scalarSource = false;  // the source reads one component (replicate swizzle)
  ResultShape shape = ResultShape::None;
  // Channels of each source the instruction reads, before the swizzle; 0 = the channels of
  // the write mask.
  std::array<std::uint8_t, 3> reads{};
  // Matrix instructions: rows (result channels) and terms per row (3: dp3, 4: dp4).
  std::uint8_t matrixRows = 0;
  std::uint8_t matrixTerms = 0;
  // Write masks vs_1_1 allows, one bit per mask value (bit 0xF = .xyzw); 0 = every non-empty
  // mask.
  std::uint16_t vsMasks = 0;
  // The arithmetic (sm1_arithmetic.h); null when the result needs more than the sources
  // (texture instructions, bem) or there is none.
  Evaluator evaluate = nullptr;
};

// Every instruction of the supported versions, each mnemonic once. Opcodes 64 and 66 have two
// rows: texcoord/tex in ps_1_1-1_3 (destination only) and texcrd/texld in ps_1_4 (one source).
std::span<const OpcodeInfo> OpcodeTable();

// The row for an opcode in a version, or null when the version lacks it.
const OpcodeInfo* FindOpcode(Opcode opcode, const Version& version);
// The row for a mnemonic (lower case, without modifiers) in a version, or null.
const OpcodeInfo* FindOpcodeByName(std::string_view name, const Version& version);
// Any row with this mnemonic regardless of version (for "not available in ..." messages).
const OpcodeInfo* FindOpcodeByNameAnyVersion(std::string_view name);

// Whether vs_1_1 lets the instruction write `mask`.
constexpr bool VsMaskAllowed(const OpcodeInfo& info, std::uint8_t mask) {
  return mask != 0 && (info.vsMasks == 0 || ((info.vsMasks >> mask) & 1u) != 0);
}

// Evaluates an arithmetic instruction with the table's arithmetic; false (out untouched)
// when the opcode has none.
bool Evaluate(Opcode opcode, const float (&src)[3][4], float (&out)[4]);

// Number of registers of a type in a version (r, v, c, a0/t, outputs); 0 when the type does
// not exist there. Constants: 96 in vs_1_1, 8 in ps_1_x.
unsigned RegisterCount(const Version& version, RegType type);

// D3DDECLUSAGE names as used by dcl_<usage>: "position", "normal", "texcoord" ...; null if unknown.
const char* UsageName(std::uint8_t usage);
std::optional<std::uint8_t> UsageFromName(std::string_view name);

// Instruction slots a vs_1_1 program uses (macro instructions count several), or arithmetic
// plus texture instructions of a pixel shader.
unsigned CountSlots(const Shader& shader);

}  // namespace sm1
