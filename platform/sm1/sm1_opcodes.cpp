/*
 * Holds the instruction table and the limits of each shader version, and answers questions about
 * them. A row ties an opcode and mnemonic to its availability, operand count, slot cost and, where
 * the result depends on the source values alone, an evaluator. The lookups scan the rows in order
 * and filter by version, while Evaluate runs the row's function. Everything here is constant data,
 * so the functions share no mutable state and the row pointers they return stay valid for the
 * whole run.
 */
#include "sm1_opcodes.h"

#include "sm1_arithmetic.h"

namespace sm1 {

namespace {

namespace a = arithmetic;
using Src = const float (&)[3][4];
using Out = float (&)[4];

// Evaluators built from the one-component arithmetic.
template <float (*F)(float)>
void Unary(Src s, Out o) {
  // F is a template argument, so each instantiation is a plain function whose address can sit in
  // the constexpr table. Channel c of the result depends only on channel c of the sources.
  for (unsigned c = 0; c < 4; ++c) o[c] = F(s[0][c]);
}
template <float (*F)(float, float)>
void Binary(Src s, Out o) {
  for (unsigned c = 0; c < 4; ++c) o[c] = F(s[0][c], s[1][c]);
}
template <float (*F)(float, float, float)>
void Ternary(Src s, Out o) {
  for (unsigned c = 0; c < 4; ++c) o[c] = F(s[0][c], s[1][c], s[2][c]);
}
// Scalar instructions read the first channel of their (replicate-swizzled) source.
template <float (*F)(float)>
void Scalar(Src s, Out o) {
  // Channel 0 can stand for the whole source because a replicate swizzle has already copied the
  // chosen channel everywhere: for c0.w, s[0][0] holds c0's w.
  const float v = F(s[0][0]);
  for (float& x : o) x = v;
}
// Passes on only the first three channels of each source, which must agree with kXyz in the reads
// field of the dp3 row.
void Dp3(Src s, Out o) {
  const float v = a::Dp3(s[0][0], s[0][1], s[0][2], s[1][0], s[1][1], s[1][2]);
  for (float& x : o) x = v;
}
void Dp4(Src s, Out o) {
  const float v = a::Dp4(s[0][0], s[0][1], s[0][2], s[0][3], s[1][0], s[1][1], s[1][2], s[1][3]);
  for (float& x : o) x = v;
}
// These four fill the output channels themselves because the channels differ from one another,
// hence the Fixed shape in their rows.
void ExpP(Src s, Out o) { a::ExpP(s[0][0], o); }
void LogP(Src s, Out o) { a::LogP(s[0][0], o); }
void Lit(Src s, Out o) { a::Lit(s[0], o); }
void Dst(Src s, Out o) { a::Dst(s[0], s[1], o); }

using enum ResultShape;

// Write-mask sets for vsMasks: one bit per mask value.
constexpr std::uint16_t Masks(std::initializer_list<unsigned> masks) {
  // Masks({0x2, 0x3}) sets bits 2 and 3, giving 0xC, so frc in a vertex shader may write .y or
  // .xy. The largest mask, 0xF, uses bit 15, so 16 bits hold every case. The cast is needed
  // because the operators widen to unsigned int.
  std::uint16_t bits = 0;
  for (unsigned m : masks) bits = static_cast<std::uint16_t>(bits | (1u << m));
  return bits;
}

// The reads sets have one entry per source and one bit per channel, with bit 0 for x. The scalar
// evaluators read channel 0 although this names channel 3; the two agree only while the source
// swizzle repeats one channel, which scalarSource marks.
constexpr std::array<std::uint8_t, 3> kOneChannel = {0x8, 0, 0};  // the replicate swizzle's
// For two-source instructions that use x, y and z of both; the last entry is 0 because there is no
// third source.
constexpr std::array<std::uint8_t, 3> kXyz = {0x7, 0x7, 0};
constexpr std::array<std::uint8_t, 3> kXyzw = {0xF, 0xF, 0};

// One row per mnemonic; vs_1_1 availability is vsSlots > 0 (dcl and def aside), ps_1_x
// availability the range psMin..psMax.
constexpr OpcodeInfo kOpcodes[] = {
    {.opcode = Opcode::Nop, .name = "nop", .hasDst = false, .vsSlots = 1, .psMin = 1, .psMax = 4},
    {.opcode = Opcode::Mov, .name = "mov", .srcCount = 1, .vsSlots = 1, .psMin = 1, .psMax = 4,
     .shape = Componentwise, .evaluate = Unary<a::Mov>},
    {.opcode = Opcode::Add, .name = "add", .srcCount = 2, .vsSlots = 1, .psMin = 1, .psMax = 4,
     .shape = Componentwise, .evaluate = Binary<a::Add>},
    {.opcode = Opcode::Sub, .name = "sub", .srcCount = 2, .vsSlots = 1, .psMin = 1, .psMax = 4,
     .shape = Componentwise, .evaluate = Binary<a::Sub>},
    {.opcode = Opcode::Mad, .name = "mad", .srcCount = 3, .vsSlots = 1, .psMin = 1, .psMax = 4,
     .shape = Componentwise, .evaluate = Ternary<a::Mad>},
    {.opcode = Opcode::Mul, .name = "mul", .srcCount = 2, .vsSlots = 1, .psMin = 1, .psMax = 4,
     .shape = Componentwise, .evaluate = Binary<a::Mul>},
    {.opcode = Opcode::Rcp, .name = "rcp", .srcCount = 1, .vsSlots = 1, .scalarSource = true,
     .shape = Replicated, .reads = kOneChannel, .evaluate = Scalar<a::Rcp>},
    {.opcode = Opcode::Rsq, .name = "rsq", .srcCount = 1, .vsSlots = 1, .scalarSource = true,
     .shape = Replicated, .reads = kOneChannel, .evaluate = Scalar<a::Rsq>},
    {.opcode = Opcode::Dp3, .name = "dp3", .srcCount = 2, .vsSlots = 1, .psMin = 1, .psMax = 4,
     .shape = Replicated, .reads = kXyz, .evaluate = Dp3},
    {.opcode = Opcode::Dp4, .name = "dp4", .srcCount = 2, .vsSlots = 1, .psMin = 2, .psMax = 4,
     .shape = Replicated, .reads = kXyzw, .evaluate = Dp4},
    {.opcode = Opcode::Min, .name = "min", .srcCount = 2, .vsSlots = 1, .shape = Componentwise,
     .evaluate = Binary<a::Min>},
    {.opcode = Opcode::Max, .name = "max", .srcCount = 2, .vsSlots = 1, .shape = Componentwise,
     .evaluate = Binary<a::Max>},
    {.opcode = Opcode::Slt, .name = "slt", .srcCount = 2, .vsSlots = 1, .shape = Componentwise,
     .evaluate = Binary<a::Slt>},
    {.opcode = Opcode::Sge, .name = "sge", .srcCount = 2, .vsSlots = 1, .shape = Componentwise,
     .evaluate = Binary<a::Sge>},
    {.opcode = Opcode::Exp, .name = "exp", .srcCount = 1, .vsSlots = 10, .scalarSource = true,
     .shape = Replicated, .reads = kOneChannel, .evaluate = Scalar<a::Exp>},
    {.opcode = Opcode::Log, .name = "log", .srcCount = 1, .vsSlots = 10, .scalarSource = true,
     .shape = Replicated, .reads = kOneChannel, .evaluate = Scalar<a::Log>},
    {.opcode = Opcode::Lit, .name = "lit", .srcCount = 1, .vsSlots = 3, .shape = Fixed,
     .reads = {0xB, 0, 0}, .evaluate = Lit},
    {.opcode = Opcode::Dst, .name = "dst", .srcCount = 2, .vsSlots = 1, .shape = Fixed,
     .reads = {0x6, 0xA, 0}, .evaluate = Dst},
    {.opcode = Opcode::Lrp, .name = "lrp", .srcCount = 3, .psMin = 1, .psMax = 4, .shape = Componentwise,
     .evaluate = Ternary<a::Lrp>},
    {.opcode = Opcode::Frc, .name = "frc", .srcCount = 1, .vsSlots = 3, .shape = Componentwise,
     .vsMasks = Masks({0x2, 0x3}), .evaluate = Unary<a::Frc>},
    {.opcode = Opcode::M4x4, .name = "m4x4", .srcCount = 2, .vsSlots = 4, .shape = Matrix, .reads = kXyzw,
     .matrixRows = 4, .matrixTerms = 4, .vsMasks = Masks({0xF})},
    {.opcode = Opcode::M4x3, .name = "m4x3", .srcCount = 2, .vsSlots = 3, .shape = Matrix, .reads = kXyzw,
     .matrixRows = 3, .matrixTerms = 4, .vsMasks = Masks({0x7})},
    {.opcode = Opcode::M3x4, .name = "m3x4", .srcCount = 2, .vsSlots = 4, .shape = Matrix, .reads = kXyz,
     .matrixRows = 4, .matrixTerms = 3, .vsMasks = Masks({0xF})},
    {.opcode = Opcode::M3x3, .name = "m3x3", .srcCount = 2, .vsSlots = 3, .shape = Matrix, .reads = kXyz,
     .matrixRows = 3, .matrixTerms = 3, .vsMasks = Masks({0x7})},
    {.opcode = Opcode::M3x2, .name = "m3x2", .srcCount = 2, .vsSlots = 2, .shape = Matrix, .reads = kXyz,
     .matrixRows = 2, .matrixTerms = 3, .vsMasks = Masks({0x3})},
    {.opcode = Opcode::Dcl, .name = "dcl"},
    {.opcode = Opcode::TexCoord, .name = "texcoord", .psMin = 1, .psMax = 3, .texture = true},
    {.opcode = Opcode::TexCoord, .name = "texcrd", .srcCount = 1, .psMin = 4, .psMax = 4, .texture = true},
    {.opcode = Opcode::TexKill, .name = "texkill", .psMin = 1, .psMax = 4, .texture = true},
    {.opcode = Opcode::Tex, .name = "tex", .psMin = 1, .psMax = 3, .texture = true},
    {.opcode = Opcode::Tex, .name = "texld", .srcCount = 1, .psMin = 4, .psMax = 4, .texture = true},
    {.opcode = Opcode::TexBem, .name = "texbem", .srcCount = 1, .psMin = 1, .psMax = 3, .texture = true},
    {.opcode = Opcode::TexBemL, .name = "texbeml", .srcCount = 1, .psMin = 1, .psMax = 3, .texture = true},
    {.opcode = Opcode::TexReg2Ar, .name = "texreg2ar", .srcCount = 1, .psMin = 1, .psMax = 3, .texture = true},
    {.opcode = Opcode::TexReg2Gb, .name = "texreg2gb", .srcCount = 1, .psMin = 1, .psMax = 3, .texture = true},
    {.opcode = Opcode::TexM3x2Pad, .name = "texm3x2pad", .srcCount = 1, .psMin = 1, .psMax = 3, .texture = true},
    {.opcode = Opcode::TexM3x2Tex, .name = "texm3x2tex", .srcCount = 1, .psMin = 1, .psMax = 3, .texture = true},
    {.opcode = Opcode::TexM3x3Pad, .name = "texm3x3pad", .srcCount = 1, .psMin = 1, .psMax = 3, .texture = true},
    {.opcode = Opcode::TexM3x3Tex, .name = "texm3x3tex", .srcCount = 1, .psMin = 1, .psMax = 3, .texture = true},
    {.opcode = Opcode::TexM3x3Spec, .name = "texm3x3spec", .srcCount = 2, .psMin = 1, .psMax = 3, .texture = true},
    {.opcode = Opcode::TexM3x3VSpec, .name = "texm3x3vspec", .srcCount = 1, .psMin = 1, .psMax = 3, .texture = true},
    {.opcode = Opcode::ExpP, .name = "expp", .srcCount = 1, .vsSlots = 1, .scalarSource = true, .shape = Fixed,
     .reads = kOneChannel, .evaluate = ExpP},
    {.opcode = Opcode::LogP, .name = "logp", .srcCount = 1, .vsSlots = 1, .scalarSource = true, .shape = Fixed,
     .reads = kOneChannel, .evaluate = LogP},
    {.opcode = Opcode::Cnd, .name = "cnd", .srcCount = 3, .psMin = 1, .psMax = 4, .shape = Componentwise,
     .evaluate = Ternary<a::Cnd>},
    {.opcode = Opcode::Def, .name = "def", .psMin = 1, .psMax = 4},
    {.opcode = Opcode::TexReg2Rgb, .name = "texreg2rgb", .srcCount = 1, .psMin = 2, .psMax = 3, .texture = true},
    {.opcode = Opcode::TexDp3Tex, .name = "texdp3tex", .srcCount = 1, .psMin = 2, .psMax = 3, .texture = true},
    {.opcode = Opcode::TexM3x2Depth, .name = "texm3x2depth", .srcCount = 1, .psMin = 3, .psMax = 3, .texture = true},
    {.opcode = Opcode::TexDp3, .name = "texdp3", .srcCount = 1, .psMin = 2, .psMax = 3, .texture = true},
    {.opcode = Opcode::TexM3x3, .name = "texm3x3", .srcCount = 1, .psMin = 2, .psMax = 3, .texture = true},
    {.opcode = Opcode::TexDepth, .name = "texdepth", .psMin = 4, .psMax = 4, .texture = true},
    {.opcode = Opcode::Cmp, .name = "cmp", .srcCount = 3, .psMin = 2, .psMax = 4, .shape = Componentwise,
     .evaluate = Ternary<a::Cmp>},
    // bem's result needs the destination stage's bump matrix: the pixel machine computes it.
    {.opcode = Opcode::Bem, .name = "bem", .srcCount = 2, .psMin = 4, .psMax = 4, .shape = Fixed},
    {.opcode = Opcode::Phase, .name = "phase", .hasDst = false, .psMin = 4, .psMax = 4},
};

// def has no vs_1_1 slot cost but exists in vs_1_1, as does dcl.
bool InVertexShader(const OpcodeInfo& info) {
  return info.vsSlots > 0 || info.opcode == Opcode::Def || info.opcode == Opcode::Dcl;
}

bool InVersion(const OpcodeInfo& info, const Version& version) {
  if (version.kind == ShaderKind::Vertex) {
    return InVertexShader(info);
  }
  // psMin of 0 marks a row as absent from pixel shaders, as for rcp. Both ends of the range count:
  // texcrd, with 4 to 4, is found in ps_1_4 and not in ps_1_3.
  return info.psMin != 0 && version.minor >= info.psMin && version.minor <= info.psMax;
}

// The position in this array is the usage number itself, so color is 10. Reordering or inserting
// names would change what both UsageName and UsageFromName give.
constexpr const char* kUsageNames[] = {"position", "blendweight", "blendindices", "normal",
                                       "psize",    "texcoord",    "tangent",      "binormal",
                                       "tessfactor", "positiont", "color",        "fog",
                                       "depth",    "sample"};

}  // namespace

std::span<const OpcodeInfo> OpcodeTable() { return kOpcodes; }

// The opcode alone does not pick a row, since TexCoord and Tex have two each. Their pixel ranges,
// 1 to 3 and 4 to 4, do not overlap, so at most one row matches; a new row for an existing opcode
// must keep that true. Comment has no row and gives null.
const OpcodeInfo* FindOpcode(Opcode opcode, const Version& version) {
  for (const OpcodeInfo& info : kOpcodes) {
    if (info.opcode == opcode && InVersion(info, version)) {
      return &info;
    }
  }
  return nullptr;
}

// The comparison is exact, so case matters and suffixes such as "_sat" must be removed first. In
// ps_1_4 "tex" gives null while "texld" finds its row.
const OpcodeInfo* FindOpcodeByName(std::string_view name, const Version& version) {
  for (const OpcodeInfo& info : kOpcodes) {
    if (name == info.name && InVersion(info, version)) {
      return &info;
    }
  }
  return nullptr;
}

// Lets a caller tell a misspelled mnemonic from one the version lacks: if FindOpcodeByName gives
// null and this does not, the instruction exists in some other version.
const OpcodeInfo* FindOpcodeByNameAnyVersion(std::string_view name) {
  for (const OpcodeInfo& info : kOpcodes) {
    if (name == info.name) {
      return &info;
    }
  }
  return nullptr;
}

// Works on plain floats, so the caller applies source swizzles and modifiers beforehand, and the
// write mask, shift and saturation afterwards. Sources beyond the instruction's own count are not
// read. When it returns false, out is left untouched.
bool Evaluate(Opcode opcode, const float (&src)[3][4], float (&out)[4]) {
  for (const OpcodeInfo& info : kOpcodes) {
    // The first row with this opcode decides, without a version. That is enough because the
    // opcodes with two rows have no evaluator in either. Matrix, texture and bem rows also end
    // here with false.
    if (info.opcode == opcode) {
      if (info.evaluate == nullptr) return false;
      info.evaluate(src, out);
      return true;
    }
  }
  return false;
}

// Valid indices run from 0 to one less than the count, so 0 means that the version has no
// registers of that type.
unsigned RegisterCount(const Version& version, RegType type) {
  if (version.kind == ShaderKind::Vertex) {
    switch (type) {
      case RegType::Temp: return 12;
      case RegType::Input: return 16;
      case RegType::Const: return 96;
      case RegType::Addr: return 1;
      case RegType::RastOut: return 3;
      case RegType::AttrOut: return 2;
      case RegType::TexCrdOut: return 8;
    }
    // Reached only by a type value outside the enumerators; 0 then makes every index invalid.
    return 0;
  }
  const bool ps14 = version.minor >= 4;
  switch (type) {
    case RegType::Temp: return ps14 ? 6 : 2;
    case RegType::Input: return 2;
    case RegType::Const: return 8;
    // In pixel shaders this type is the texture registers, t0 to t3 before ps_1_4 and t0 to t5 in
    // it.
    case RegType::Addr: return ps14 ? 6 : 4;
    case RegType::RastOut:
    case RegType::AttrOut:
    // Pixel shaders of these versions have no output registers; the colour result is left in r0.
    case RegType::TexCrdOut: return 0;
  }
  return 0;
}

const char* UsageName(std::uint8_t usage) {
  // Usage numbers from 14 up have no name, so callers must handle null, as FormatInstruction does
  // by writing "unknown".
  return usage < std::size(kUsageNames) ? kUsageNames[usage] : nullptr;
}

// Matches the bare name only: "texcoord1" gives nullopt, so the index digits must be split off
// first.
std::optional<std::uint8_t> UsageFromName(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kUsageNames); ++i) {
    if (name == kUsageNames[i]) {
      return static_cast<std::uint8_t>(i);
    }
  }
  return std::nullopt;
}

unsigned CountSlots(const Shader& shader) {
  unsigned slots = 0;
  for (const Instruction& in : shader.instructions) {
    const OpcodeInfo* info = FindOpcode(in.opcode, shader.version);
    // Def and dcl set up registers and phase is a marker, so none of them costs a slot, though all
    // have rows. An opcode the version does not know is skipped too, so the count does not show
    // that a shader is valid.
    if (info == nullptr || in.opcode == Opcode::Def || in.opcode == Opcode::Dcl ||
        in.opcode == Opcode::Phase || in.opcode == Opcode::Comment) {
      continue;
    }
    if (shader.version.IsPixel()) {
      // A co-issued instruction shares the slot of the one it is paired with: mul, +add, mad
      // counts 1 + 0 + 1 = 2.
      slots += in.coissue ? 0u : 1u;
    } else {
      // Vertex instructions can cost several slots: an m4x4 followed by a mov counts 4 + 1 = 5.
      slots += info->vsSlots;
    }
  }
  return slots;
}

}  // namespace sm1
