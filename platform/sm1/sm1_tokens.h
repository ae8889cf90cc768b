// Shader model 1 (vs_1_1, ps_1_1 to ps_1_4) programs: the decoded form of an instruction and
// the token encoder and decoder over that form. The instruction table is sm1_opcodes.h, the
// validator sm1_validator.h. The assembler, disassembler, compiler back end and CPU execution
// all work on `Shader`.
//
// Token layout (little-endian 32-bit words): a version token, then instructions and comments,
// then the end token 0x0000FFFF. An instruction token holds the opcode in bits 0-15 and the
// co-issue flag in bit 30; its operand count is implied by the opcode. Parameter tokens have
// bit 31 set: register number in bits 0-10, register type in bits 28-30 (low three bits) and
// 11-12 (high two bits); destinations carry the write mask (16-19), result modifiers (20-23)
// and shift (24-27); sources the swizzle (16-23, two bits per channel), the source modifier
// (24-27) and relative addressing (bit 13, meaning c[a0.x + n] in vertex shaders).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sm1 {

enum class ShaderKind : std::uint8_t { Vertex, Pixel };

struct Version {
  ShaderKind kind = ShaderKind::Vertex;
  std::uint8_t major = 1;
  std::uint8_t minor = 1;

  static constexpr Version Vs11() { return {ShaderKind::Vertex, 1, 1}; }
  static constexpr Version Ps(std::uint8_t minorVersion) { return {ShaderKind::Pixel, 1, minorVersion}; }
  bool IsPixel() const { return kind == ShaderKind::Pixel; }
  std::uint32_t Token() const;
  // "vs_1_1", "ps_1_4".
  std::string Name() const;
  friend bool operator==(const Version&, const Version&) = default;
};

// Parses a version token; nullopt for anything but vs_1_1 and ps_1_1 to ps_1_4.
std::optional<Version> VersionFromToken(std::uint32_t token);

enum class Opcode : std::uint16_t {
  Nop = 0,
  Mov = 1,
  Add = 2,
  Sub = 3,
  Mad = 4,
  Mul = 5,
  Rcp = 6,
  Rsq = 7,
  Dp3 = 8,
  Dp4 = 9,
  Min = 10,
  Max = 11,
  Slt = 12,
  Sge = 13,
  Exp = 14,
  Log = 15,
  Lit = 16,
  Dst = 17,
  Lrp = 18,
  Frc = 19,
  M4x4 = 20,
  M4x3 = 21,
  M3x4 = 22,
  M3x3 = 23,
  M3x2 = 24,
  Dcl = 31,
  TexCoord = 64,  // texcrd in ps_1_4
  TexKill = 65,
  Tex = 66,  // texld in ps_1_4
  TexBem = 67,
  TexBemL = 68,
  TexReg2Ar = 69,
  TexReg2Gb = 70,
  TexM3x2Pad = 71,
  TexM3x2Tex = 72,
  TexM3x3Pad = 73,
  TexM3x3Tex = 74,
  TexM3x3Spec = 76,
  TexM3x3VSpec = 77,
  ExpP = 78,
  LogP = 79,
  Cnd = 80,
  Def = 81,
  TexReg2Rgb = 82,
  TexDp3Tex = 83,
  TexM3x2Depth = 84,
  TexDp3 = 85,
  TexM3x3 = 86,
  TexDepth = 87,
  Cmp = 88,
  Bem = 89,
  Phase = 0xFFFD,
  Comment = 0xFFFE,
  End = 0xFFFF,
};

// Register types. Type 3 is the address register a0 in vertex shaders and the texture
// register t# in pixel shaders.
enum class RegType : std::uint8_t {
  Temp = 0,       // r#
  Input = 1,      // v#
  Const = 2,      // c#
  Addr = 3,       // vs: a0; ps: t#
  RastOut = 4,    // oPos (0), oFog (1), oPts (2)
  AttrOut = 5,    // oD0, oD1
  TexCrdOut = 6,  // oT0..oT7
};
constexpr RegType kTexture = RegType::Addr;
constexpr std::uint16_t kRastPos = 0;
constexpr std::uint16_t kRastFog = 1;
constexpr std::uint16_t kRastPts = 2;

enum class SrcMod : std::uint8_t {
  None = 0,
  Neg = 1,
  Bias = 2,
  BiasNeg = 3,
  Sign = 4,  // _bx2
  SignNeg = 5,
  Comp = 6,  // 1 - x
  X2 = 7,
  X2Neg = 8,
  Dz = 9,
  Dw = 10,
  Abs = 11,
  AbsNeg = 12,
  Not = 13,
};

// Result modifier flags (destination bits 20-23).
constexpr std::uint8_t kSaturate = 1;
constexpr std::uint8_t kPartialPrecision = 2;
constexpr std::uint8_t kCentroid = 4;

constexpr std::uint8_t kIdentitySwizzle = 0xE4;
constexpr std::uint8_t kMaskAll = 0xF;

// The component that swizzle `swizzle` reads for output channel `channel` (0 = x ... 3 = w).
constexpr unsigned SwizzleAt(std::uint8_t swizzle, unsigned channel) {
  return (static_cast<unsigned>(swizzle) >> (2 * channel)) & 3u;
}
constexpr std::uint8_t MakeSwizzle(unsigned x, unsigned y, unsigned z, unsigned w) {
  return static_cast<std::uint8_t>(x | (y << 2) | (z << 4) | (w << 6));
}
constexpr std::uint8_t ReplicateSwizzle(unsigned c) { return MakeSwizzle(c, c, c, c); }

struct DstParam {
  RegType type = RegType::Temp;
  std::uint16_t index = 0;
  std::uint8_t mask = kMaskAll;
  std::uint8_t modifiers = 0;  // kSaturate | kPartialPrecision | kCentroid
  std::int8_t shift = 0;       // 1 = _x2, 2 = _x4, 3 = _x8, -1 = _d2, -2 = _d4, -3 = _d8
  friend bool operator==(const DstParam&, const DstParam&) = default;
};

struct SrcParam {
  RegType type = RegType::Temp;
  std::uint16_t index = 0;
  std::uint8_t swizzle = kIdentitySwizzle;
  SrcMod modifier = SrcMod::None;
  bool relative = false;  // vertex shaders: c[a0.x + index]
  friend bool operator==(const SrcParam&, const SrcParam&) = default;
};

struct Instruction {
  Opcode opcode = Opcode::Nop;
  bool coissue = false;
  bool hasDst = false;
  std::uint8_t srcCount = 0;
  DstParam dst;
  std::array<SrcParam, 3> src{};
  std::uint8_t usage = 0;       // dcl: D3DDECLUSAGE
  std::uint8_t usageIndex = 0;  // dcl
  std::array<float, 4> values{};     // def
  std::uint32_t commentIndex = 0;    // comment: index into Shader::comments
  std::uint32_t line = 0;            // source line when assembled or compiled, else 0
  std::uint32_t column = 0;
};

struct Shader {
  Version version;
  std::vector<Instruction> instructions;
  std::vector<std::vector<std::uint32_t>> comments;  // payloads of comment tokens
};

// ---- encoding ------------------------------------------------------------------------------

// The token stream of a shader: version token, instructions and comments in order, end token.
std::vector<std::uint32_t> Encode(const Shader& shader);

struct DecodeResult {
  std::optional<Shader> shader;
  std::string error;  // "token N: what was expected" when shader is empty
};

// Reads a token stream, bounds-checked; stops at the end token (which must be present).
DecodeResult Decode(std::span<const std::uint32_t> tokens);

// ---- diagnostics ---------------------------------------------------------------------------

// A problem found in a program, at its source position (0 when it has none).
struct Diagnostic {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string message;
};

}  // namespace sm1
