/*
 * Converts shader model 1 programs (vs_1_1 and ps_1_1 to ps_1_4) between Direct3D token streams
 * and Shader objects, and checks them against the rules of their version. The opcode table drives
 * this work: a lookup by opcode and version gives operand counts, slot costs and availability.
 * Encode and Decode mirror each other's bit layout, so a change to one needs the same change in
 * the other. Decode checks only that the stream is well formed; register limits, write masks and
 * instruction order are left to Validate, which walks the instructions once in order.
 */
#include "sm1_tokens.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

namespace d3dx9::sm1 {

namespace {

constexpr std::uint32_t kEndToken = 0x0000FFFFu;
constexpr std::uint32_t kPhaseToken = 0x0000FFFDu;
// Fills the low 16 bits of a comment token; the payload length in tokens sits in the bits above.
constexpr std::uint32_t kCommentOpcode = 0xFFFEu;
// Set on parameter tokens and clear on instruction tokens, which is how Decode notices that an
// operand is missing.
constexpr std::uint32_t kParamBit = 0x80000000u;
// Marks an instruction that is paired with the one before it.
constexpr std::uint32_t kCoissueBit = 0x40000000u;

// Columns: opcode, mnemonic, destination, sources, vs_1_1 slots, first and last ps_1_x
// minor version, texture instruction, scalar source.
constexpr OpcodeInfo kOpcodes[] = {
    {Opcode::Nop, "nop", false, 0, 1, 1, 4, false, false},
    {Opcode::Mov, "mov", true, 1, 1, 1, 4, false, false},
    {Opcode::Add, "add", true, 2, 1, 1, 4, false, false},
    {Opcode::Sub, "sub", true, 2, 1, 1, 4, false, false},
    {Opcode::Mad, "mad", true, 3, 1, 1, 4, false, false},
    {Opcode::Mul, "mul", true, 2, 1, 1, 4, false, false},
    {Opcode::Rcp, "rcp", true, 1, 1, 0, 0, false, true},
    {Opcode::Rsq, "rsq", true, 1, 1, 0, 0, false, true},
    {Opcode::Dp3, "dp3", true, 2, 1, 1, 4, false, false},
    {Opcode::Dp4, "dp4", true, 2, 1, 2, 4, false, false},
    {Opcode::Min, "min", true, 2, 1, 0, 0, false, false},
    {Opcode::Max, "max", true, 2, 1, 0, 0, false, false},
    {Opcode::Slt, "slt", true, 2, 1, 0, 0, false, false},
    {Opcode::Sge, "sge", true, 2, 1, 0, 0, false, false},
    {Opcode::Exp, "exp", true, 1, 10, 0, 0, false, true},
    {Opcode::Log, "log", true, 1, 10, 0, 0, false, true},
    {Opcode::Lit, "lit", true, 1, 3, 0, 0, false, false},
    {Opcode::Dst, "dst", true, 2, 1, 0, 0, false, false},
    {Opcode::Lrp, "lrp", true, 3, 0, 1, 4, false, false},
    {Opcode::Frc, "frc", true, 1, 3, 0, 0, false, false},
    {Opcode::M4x4, "m4x4", true, 2, 4, 0, 0, false, false},
    {Opcode::M4x3, "m4x3", true, 2, 3, 0, 0, false, false},
    {Opcode::M3x4, "m3x4", true, 2, 4, 0, 0, false, false},
    {Opcode::M3x3, "m3x3", true, 2, 3, 0, 0, false, false},
    {Opcode::M3x2, "m3x2", true, 2, 2, 0, 0, false, false},
    {Opcode::Dcl, "dcl", true, 0, 0, 0, 0, false, false},
    {Opcode::TexCoord, "texcoord", true, 0, 0, 1, 3, true, false},
    {Opcode::TexCoord, "texcrd", true, 1, 0, 4, 4, true, false},
    {Opcode::TexKill, "texkill", true, 0, 0, 1, 4, true, false},
    {Opcode::Tex, "tex", true, 0, 0, 1, 3, true, false},
    {Opcode::Tex, "texld", true, 1, 0, 4, 4, true, false},
    {Opcode::TexBem, "texbem", true, 1, 0, 1, 3, true, false},
    {Opcode::TexBemL, "texbeml", true, 1, 0, 1, 3, true, false},
    {Opcode::TexReg2Ar, "texreg2ar", true, 1, 0, 1, 3, true, false},
    {Opcode::TexReg2Gb, "texreg2gb", true, 1, 0, 1, 3, true, false},
    {Opcode::TexM3x2Pad, "texm3x2pad", true, 1, 0, 1, 3, true, false},
    {Opcode::TexM3x2Tex, "texm3x2tex", true, 1, 0, 1, 3, true, false},
    {Opcode::TexM3x3Pad, "texm3x3pad", true, 1, 0, 1, 3, true, false},
    {Opcode::TexM3x3Tex, "texm3x3tex", true, 1, 0, 1, 3, true, false},
    {Opcode::TexM3x3Spec, "texm3x3spec", true, 2, 0, 1, 3, true, false},
    {Opcode::TexM3x3VSpec, "texm3x3vspec", true, 1, 0, 1, 3, true, false},
    {Opcode::ExpP, "expp", true, 1, 1, 0, 0, false, true},
    {Opcode::LogP, "logp", true, 1, 1, 0, 0, false, true},
    {Opcode::Cnd, "cnd", true, 3, 0, 1, 4, false, false},
    {Opcode::Def, "def", true, 0, 0, 1, 4, false, false},
    {Opcode::TexReg2Rgb, "texreg2rgb", true, 1, 0, 2, 3, true, false},
    {Opcode::TexDp3Tex, "texdp3tex", true, 1, 0, 2, 3, true, false},
    {Opcode::TexM3x2Depth, "texm3x2depth", true, 1, 0, 3, 3, true, false},
    {Opcode::TexDp3, "texdp3", true, 1, 0, 2, 3, true, false},
    {Opcode::TexM3x3, "texm3x3", true, 1, 0, 2, 3, true, false},
    {Opcode::TexDepth, "texdepth", true, 0, 0, 4, 4, true, false},
    {Opcode::Cmp, "cmp", true, 3, 0, 2, 4, false, false},
    {Opcode::Bem, "bem", true, 2, 0, 4, 4, false, false},
    {Opcode::Phase, "phase", false, 0, 0, 4, 4, false, false},
};

// def takes a vs_1_1 slot count of 0 but exists in vs_1_1: it is listed by this flag instead.
bool InVertexShader(const OpcodeInfo& info) {
  // dcl also has a slot count of 0 in the table and needs the same exception as def.
  return info.vsSlots > 0 || info.opcode == Opcode::Def || info.opcode == Opcode::Dcl;
}

// psMin 0 means that the row does not exist in pixel shaders. Some opcodes have two rows with
// separate ranges: TexCoord is "texcoord" in ps_1_1 to ps_1_3 and "texcrd" in ps_1_4. The ranges
// must not overlap, because the lookups return the first match.
bool InVersion(const OpcodeInfo& info, const Version& version) {
  if (version.kind == ShaderKind::Vertex) {
    return InVertexShader(info);
  }
  return info.psMin != 0 && version.minor >= info.psMin && version.minor <= info.psMax;
}

// The position in this array is the usage number stored in a dcl token (texcoord is 5), so the
// order must not change.
constexpr const char* kUsageNames[] = {"position", "blendweight", "blendindices", "normal",
                                       "psize",    "texcoord",    "tangent",      "binormal",
                                       "tessfactor", "positiont", "color",        "fog",
                                       "depth",    "sample"};

// The register type is split in the token: its low three bits go to bits 28 to 30 and the next two
// to bits 11 and 12. The register index keeps bits 0 to 10.
std::uint32_t RegTypeBits(RegType type) {
  const auto t = static_cast<std::uint32_t>(type);
  return ((t & 7u) << 28) | ((t & 0x18u) << 8);
}

// The mask sits at bit 16, the result modifiers at bit 20 and the shift at bit 24. The shift is a
// signed four-bit number, so -1 is stored as 0xF. The mask is not trimmed here and must fit four
// bits, or it would spill into the modifiers.
std::uint32_t EncodeDst(const DstParam& d) {
  return kParamBit | RegTypeBits(d.type) | (d.index & 0x7FFu) | (std::uint32_t{d.mask} << 16) |
         (std::uint32_t{d.modifiers & 0xFu} << 20) |
         ((static_cast<std::uint32_t>(d.shift) & 0xFu) << 24);
}

// Relative addressing is bit 13; the swizzle takes bits 16 to 23, two bits per channel, and the
// modifier starts at bit 24.
std::uint32_t EncodeSrc(const SrcParam& s) {
  return kParamBit | RegTypeBits(s.type) | (s.index & 0x7FFu) | (s.relative ? 0x2000u : 0u) |
         (std::uint32_t{s.swizzle} << 16) | (static_cast<std::uint32_t>(s.modifier) << 24);
}

// The inverse of RegTypeBits. It can yield types 0 to 31, more than shader model 1 has, so Decode
// tests the range afterwards.
RegType DecodeType(std::uint32_t token) {
  return static_cast<RegType>(((token >> 28) & 7u) | ((token >> 8) & 0x18u));
}

}  // namespace

// vs_1_1 gives 0xFFFE0101 and ps_1_4 gives 0xFFFF0104.
std::uint32_t Version::Token() const {
  const std::uint32_t base = kind == ShaderKind::Vertex ? 0xFFFE0000u : 0xFFFF0000u;
  return base | (std::uint32_t{major} << 8) | minor;
}

// Writes one character per number, so major and minor must both be below 10.
std::string Version::Name() const {
  std::string name = kind == ShaderKind::Vertex ? "vs_" : "ps_";
  name += static_cast<char>('0' + major);
  name += '_';
  name += static_cast<char>('0' + minor);
  return name;
}

// Accepts just the five versions handled here; a vs_2_0 token, 0xFFFE0200, gives no value.
std::optional<Version> VersionFromToken(std::uint32_t token) {
  const std::uint32_t high = token & 0xFFFF0000u;
  const auto major = static_cast<std::uint8_t>((token >> 8) & 0xFFu);
  const auto minor = static_cast<std::uint8_t>(token & 0xFFu);
  if (high == 0xFFFE0000u && major == 1 && minor == 1) {
    return Version::Vs11();
  }
  if (high == 0xFFFF0000u && major == 1 && minor >= 1 && minor <= 4) {
    return Version::Ps(minor);
  }
  return std::nullopt;
}

// The span refers to the static table, so it stays valid for the life of the program.
std::span<const OpcodeInfo> OpcodeTable() { return kOpcodes; }

// Returns the row that applies to this version, or null if the version lacks the opcode. Decode
// relies on this to get the right operand count: the Tex opcode has no source in ps_1_1 but one in
// ps_1_4.
const OpcodeInfo* FindOpcode(Opcode opcode, const Version& version) {
  for (const OpcodeInfo& info : kOpcodes) {
    if (info.opcode == opcode && InVersion(info, version)) {
      return &info;
    }
  }
  return nullptr;
}

// Respects the version as well, so "texld" is found for ps_1_4 and gives null for ps_1_1.
const OpcodeInfo* FindOpcodeByName(std::string_view name, const Version& version) {
  for (const OpcodeInfo& info : kOpcodes) {
    if (name == info.name && InVersion(info, version)) {
      return &info;
    }
  }
  return nullptr;
}

// Lets a caller tell a misspelt name from a real instruction that FindOpcodeByName did not find
// because the version lacks it.
const OpcodeInfo* FindOpcodeByNameAnyVersion(std::string_view name) {
  for (const OpcodeInfo& info : kOpcodes) {
    if (name == info.name) {
      return &info;
    }
  }
  return nullptr;
}

// A result of 0 means that the version has no such register file, and the validator treats that as
// neither readable nor writable. For pixel shaders RegType::Addr stands for the texture registers
// t#, not for an address register.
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
    return 0;
  }
  const bool ps14 = version.minor >= 4;
  switch (type) {
    case RegType::Temp: return ps14 ? 6 : 2;
    case RegType::Input: return 2;
    case RegType::Const: return 8;
    case RegType::Addr: return ps14 ? 6 : 4;
    case RegType::RastOut:
    case RegType::AttrOut:
    case RegType::TexCrdOut: return 0;
  }
  return 0;
}

// Null for a number past the end of the table, which CheckDcl uses to detect an unknown usage.
const char* UsageName(std::uint8_t usage) {
  return usage < std::size(kUsageNames) ? kUsageNames[usage] : nullptr;
}

std::optional<std::uint8_t> UsageFromName(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kUsageNames); ++i) {
    if (name == kUsageNames[i]) {
      return static_cast<std::uint8_t>(i);
    }
  }
  return std::nullopt;
}

// ---- encoding ------------------------------------------------------------------------------

std::vector<std::uint32_t> Encode(const Shader& shader) {
  std::vector<std::uint32_t> tokens;
  // An estimate that avoids most regrowth; the 2 stands for the version and end tokens. A long
  // comment can still make the vector grow.
  tokens.reserve(shader.instructions.size() * 4 + 2);
  tokens.push_back(shader.version.Token());
  for (const Instruction& in : shader.instructions) {
    switch (in.opcode) {
      case Opcode::Comment: {
        // at() throws std::out_of_range if the instruction names a comment that does not exist.
        const auto& payload = shader.comments.at(in.commentIndex);
        // The length has 15 bits, so a payload may have at most 0x7FFF tokens. A longer one would
        // reach bit 31, and Decode refuses a comment token with that bit set.
        tokens.push_back(kCommentOpcode | (static_cast<std::uint32_t>(payload.size()) << 16));
        tokens.insert(tokens.end(), payload.begin(), payload.end());
        continue;
      }
      case Opcode::Phase: tokens.push_back(kPhaseToken); continue;
      // Skipped because a single end token is written after the loop; one in the middle would cut
      // the program short.
      case Opcode::End: continue;
      default: break;
    }
    tokens.push_back(static_cast<std::uint32_t>(in.opcode) | (in.coissue ? kCoissueBit : 0u));
    if (in.opcode == Opcode::Dcl) {
      // The usage token comes before the register token, and Decode reads them in that order.
      tokens.push_back(kParamBit | (in.usage & 0x1Fu) | (std::uint32_t{in.usageIndex & 0xFu} << 16));
      tokens.push_back(EncodeDst(in.dst));
      continue;
    }
    if (in.opcode == Opcode::Def) {
      tokens.push_back(EncodeDst(in.dst));
      // The four values are raw float bits, not parameter tokens, so bit 31 is simply the sign
      // here.
      for (float v : in.values) {
        tokens.push_back(std::bit_cast<std::uint32_t>(v));
      }
      continue;
    }
    if (in.hasDst) {
      tokens.push_back(EncodeDst(in.dst));
    }
    for (unsigned i = 0; i < in.srcCount; ++i) {
      tokens.push_back(EncodeSrc(in.src[i]));
    }
  }
  tokens.push_back(kEndToken);
  return tokens;
}

// Reads the version, then one instruction per round until the end token. The result holds either a
// shader or an error that names the token index, not both. A stream without an end token is an
// error.
DecodeResult Decode(std::span<const std::uint32_t> tokens) {
  DecodeResult result;
  // Drops any shader from the result and returns a copy, so each error path can end with `return
  // fail(...)`.
  auto fail = [&](std::size_t at, std::string what) {
    result.shader.reset();
    result.error = "token " + std::to_string(at) + ": " + std::move(what);
    return result;
  };
  if (tokens.empty()) {
    return fail(0, "expected a version token, found the end of the data");
  }
  const std::optional<Version> version = VersionFromToken(tokens[0]);
  if (!version) {
    return fail(0, "expected a vs_1_1 or ps_1_1..ps_1_4 version token");
  }
  Shader shader;
  shader.version = *version;
  std::size_t pos = 1;
  // Yields the token only if it exists and has the parameter bit. This catches a stream that is
  // cut off as well as an instruction that starts where an operand should be.
  auto param = [&](std::size_t at) -> std::optional<std::uint32_t> {
    if (at >= tokens.size() || (tokens[at] & kParamBit) == 0) {
      return std::nullopt;
    }
    return tokens[at];
  };
  while (true) {
    if (pos >= tokens.size()) {
      return fail(pos, "expected an instruction or the end token, found the end of the data");
    }
    const std::uint32_t token = tokens[pos];
    if (token == kEndToken) {
      break;
    }
    Instruction in;
    if ((token & 0xFFFFu) == kCommentOpcode) {
      const std::size_t length = (token >> 16) & 0x7FFFu;
      // pos is below tokens.size() here, so the subtraction cannot wrap. Comparing the length with
      // what remains also avoids an overflow in pos + length.
      if ((token & kParamBit) != 0 || length > tokens.size() - pos - 1) {
        return fail(pos, "comment of " + std::to_string(length) + " tokens runs past the end");
      }
      in.opcode = Opcode::Comment;
      in.commentIndex = static_cast<std::uint32_t>(shader.comments.size());
      shader.comments.emplace_back(tokens.begin() + static_cast<std::ptrdiff_t>(pos + 1),
                                   tokens.begin() + static_cast<std::ptrdiff_t>(pos + 1 + length));
      shader.instructions.push_back(in);
      pos += 1 + length;
      continue;
    }
    // Tested before the general instruction check, because this whole-token marker has no operands
    // and no row lookup is needed for it.
    if (token == kPhaseToken) {
      if (shader.version != Version::Ps(4)) {
        return fail(pos, "phase marker outside ps_1_4");
      }
      in.opcode = Opcode::Phase;
      shader.instructions.push_back(in);
      ++pos;
      continue;
    }
    // Besides the opcode, only the co-issue bit may be set. Later shader models put an instruction
    // length in bits 24 to 27, and such tokens are refused here.
    if ((token & kParamBit) != 0 || (token & 0x3FFF0000u) != 0) {
      return fail(pos, "expected an instruction token, found 0x" + [&] {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%08X", token);
        return std::string(buffer);
      }());
    }
    const auto opcode = static_cast<Opcode>(token & 0xFFFFu);
    const OpcodeInfo* info = FindOpcode(opcode, shader.version);
    // A plain phase token was handled above. One that carries the co-issue bit does not match
    // there, so it arrives here and is refused.
    if (info == nullptr || opcode == Opcode::Phase) {
      return fail(pos, "opcode " + std::to_string(token & 0xFFFFu) + " is not a " +
                           shader.version.Name() + " instruction");
    }
    in.opcode = opcode;
    in.coissue = (token & kCoissueBit) != 0;
    // Shader model 1 tokens do not carry their operand count, so the table decides how many tokens
    // to read. A wrong count there would shift the reading of the rest of the stream.
    in.hasDst = info->hasDst;
    in.srcCount = info->srcCount;
    std::size_t at = pos + 1;
    if (opcode == Opcode::Dcl) {
      const auto usage = param(at);
      const auto dst = param(at + 1);
      if (!usage || !dst) {
        return fail(at, "dcl needs a usage token and a destination token");
      }
      in.usage = static_cast<std::uint8_t>(*usage & 0x1Fu);
      in.usageIndex = static_cast<std::uint8_t>((*usage >> 16) & 0xFu);
      in.dst.type = DecodeType(*dst);
      in.dst.index = static_cast<std::uint16_t>(*dst & 0x7FFu);
      in.dst.mask = static_cast<std::uint8_t>((*dst >> 16) & 0xFu);
      // Steps over three tokens: the instruction, the usage and the register.
      pos = at + 2;
      shader.instructions.push_back(in);
      continue;
    }
    if (in.hasDst) {
      const auto dst = param(at);
      if (!dst) {
        return fail(at, std::string("expected the destination of ") + info->name);
      }
      in.dst.type = DecodeType(*dst);
      in.dst.index = static_cast<std::uint16_t>(*dst & 0x7FFu);
      in.dst.mask = static_cast<std::uint8_t>((*dst >> 16) & 0xFu);
      in.dst.modifiers = static_cast<std::uint8_t>((*dst >> 20) & 0xFu);
      const auto shift = static_cast<std::uint8_t>((*dst >> 24) & 0xFu);
      // Sign-extends the four-bit field: 1 stays 1, 0xF becomes -1 and 8 becomes -8.
      in.dst.shift = static_cast<std::int8_t>(shift >= 8 ? shift - 16 : shift);
      ++at;
    }
    if (opcode == Opcode::Def) {
      // `at` is at most tokens.size(), because the destination before it was read successfully, so
      // the subtraction cannot wrap. The values do not go through param(), which would refuse
      // every positive number for its clear sign bit.
      if (tokens.size() - at < 4) {
        return fail(at, "def needs four values");
      }
      for (unsigned i = 0; i < 4; ++i) {
        in.values[i] = std::bit_cast<float>(tokens[at + i]);
      }
      pos = at + 4;
      shader.instructions.push_back(in);
      continue;
    }
    for (unsigned i = 0; i < in.srcCount; ++i) {
      const auto src = param(at);
      if (!src) {
        return fail(at, std::string("expected source ") + std::to_string(i + 1) + " of " + info->name);
      }
      SrcParam& s = in.src[i];
      s.type = DecodeType(*src);
      s.index = static_cast<std::uint16_t>(*src & 0x7FFu);
      s.relative = (*src & 0x2000u) != 0;
      s.swizzle = static_cast<std::uint8_t>((*src >> 16) & 0xFFu);
      const auto mod = (*src >> 24) & 0xFu;
      // The field has room for 16 values. Those past the last enumerator are refused before the
      // cast, so later switches on SrcMod see known values.
      if (mod > static_cast<std::uint32_t>(SrcMod::Not)) {
        return fail(at, "unknown source modifier " + std::to_string(mod));
      }
      s.modifier = static_cast<SrcMod>(mod);
      ++at;
    }
    // Types 0 to 6 are the ones RegisterCount knows. The test waits until the operands are read,
    // so a missing operand is reported first.
    if (in.hasDst && static_cast<unsigned>(in.dst.type) > 6) {
      return fail(pos + 1, "register type " + std::to_string(static_cast<unsigned>(in.dst.type)) +
                               " is not a shader model 1 register");
    }
    for (unsigned i = 0; i < in.srcCount; ++i) {
      if (static_cast<unsigned>(in.src[i].type) > 6) {
        return fail(pos + 1, "register type " + std::to_string(static_cast<unsigned>(in.src[i].type)) +
                                 " is not a shader model 1 register");
      }
    }
    pos = at;
    shader.instructions.push_back(in);
  }
  if (pos + 1 != tokens.size()) {
    // Trailing data after the end token is ignored, as the runtime does.
  }
  result.shader = std::move(shader);
  return result;
}

// ---- validation ----------------------------------------------------------------------------

namespace {

// Addr is the one type whose letter depends on the shader kind: t# for pixel shaders, a# for
// vertex shaders.
char RegLetter(const Version& version, RegType type) {
  switch (type) {
    case RegType::Temp: return 'r';
    case RegType::Input: return 'v';
    case RegType::Const: return 'c';
    case RegType::Addr: return version.IsPixel() ? 't' : 'a';
    default: return 'o';
  }
}

// Builds the name used in messages. Index 0 to 2 of RastOut have names of their own, and any other
// index shows as "o?".
std::string RegName(const Version& version, RegType type, unsigned index) {
  switch (type) {
    case RegType::RastOut: return index == 0 ? "oPos" : index == 1 ? "oFog" : index == 2 ? "oPts" : "o?";
    case RegType::AttrOut: return "oD" + std::to_string(index);
    case RegType::TexCrdOut: return "oT" + std::to_string(index);
    default: return std::string(1, RegLetter(version, type)) + std::to_string(index);
  }
}

// nop is left out, so it neither uses one of the eight arithmetic places nor ends the texture part
// of a pixel shader.
bool IsArithmetic(const OpcodeInfo& info) {
  return !info.texture && info.opcode != Opcode::Def && info.opcode != Opcode::Dcl &&
         info.opcode != Opcode::Phase && info.opcode != Opcode::Nop;
}

// Checks the instructions in program order, with the fields recording what earlier ones declared,
// wrote or used. It keeps a reference to the shader, which must outlive it, and is meant for one
// Run, since Run moves the diagnostics out and the state is not reset.
class Validator {
 public:
  explicit Validator(const Shader& shader) : shader_(shader), version_(shader.version) {}

  std::vector<Diagnostic> Run() {
    for (const Instruction& in : shader_.instructions) {
      Check(in);
    }
    Finish();
    return std::move(diagnostics_);
  }

 private:
  // Records the message and lets checking go on, so one run can report several problems.
  void Error(const Instruction& in, std::string message) {
    diagnostics_.push_back({in.line, in.column, std::move(message)});
  }

  bool IsVs() const { return !version_.IsPixel(); }
  bool IsPs14() const { return version_.IsPixel() && version_.minor >= 4; }

  void Check(const Instruction& in) {
    if (in.opcode == Opcode::Comment || in.opcode == Opcode::End) {
      return;
    }
    const OpcodeInfo* info = FindOpcode(in.opcode, version_);
    if (info == nullptr) {
      Error(in, "instruction " + std::to_string(static_cast<unsigned>(in.opcode)) +
                    " is not available in " + version_.Name());
      return;
    }
    // The order flag and both counters restart, since ps_1_4 limits apply per phase. written_ is
    // kept, so a register written in the first phase counts as written in the second.
    if (in.opcode == Opcode::Phase) {
      if (phase_ == 2) {
        Error(in, "a ps_1_4 shader has at most one phase marker");
      }
      phase_ = 2;
      seenArithmetic_ = false;
      texCount_ = 0;
      arithCount_ = 0;
      return;
    }
    if (in.opcode == Opcode::Def) {
      CheckDef(in);
      return;
    }
    if (in.opcode == Opcode::Dcl) {
      CheckDcl(in);
      return;
    }
    // Reached by everything except comments, def, dcl and phase, so those may stand in front
    // without breaking the rule that declarations come first.
    seenCode_ = true;
    if (version_.IsPixel()) {
      CheckPixelOrder(in, *info);
    }
    // Sources are read before the destination is written.
    CheckSources(in, *info);
    if (in.hasDst) {
      CheckDst(in, *info);
    }
  }

  void CheckDef(const Instruction& in) {
    if (in.dst.type != RegType::Const || in.dst.index >= RegisterCount(version_, RegType::Const)) {
      Error(in, "def needs a constant register c0..c" +
                    std::to_string(RegisterCount(version_, RegType::Const) - 1));
    }
    // The order rule for def applies to pixel shaders; in a vertex shader def is accepted at any
    // place.
    if (seenCode_ && version_.IsPixel()) {
      Error(in, "def must come before the first instruction");
    }
  }

  void CheckDcl(const Instruction& in) {
    if (!IsVs()) {
      Error(in, "dcl is not available in " + version_.Name());
      return;
    }
    if (seenCode_) {
      Error(in, "dcl must come before the first instruction");
    }
    // Returning here keeps the index below 16 for the bit shifts that follow.
    if (in.dst.type != RegType::Input || in.dst.index >= 16) {
      Error(in, "dcl needs an input register v0..v15");
      return;
    }
    if (UsageName(in.usage) == nullptr) {
      Error(in, "unknown dcl usage " + std::to_string(in.usage));
    }
    if (declaredInputs_ & (1u << in.dst.index)) {
      Error(in, "v" + std::to_string(in.dst.index) + " is declared twice");
    }
    declaredInputs_ |= 1u << in.dst.index;
  }

  // Enforces that texture instructions come before arithmetic ones, and counts both kinds. The
  // limits are 4 texture instructions, or 6 per phase in ps_1_4, and 8 arithmetic ones, again per
  // phase in ps_1_4.
  void CheckPixelOrder(const Instruction& in, const OpcodeInfo& info) {
    if (info.texture) {
      if (seenArithmetic_) {
        Error(in, std::string(info.name) + ": texture instructions must come before arithmetic instructions" +
                      (IsPs14() ? " in each phase" : ""));
      }
      ++texCount_;
      const unsigned limit = IsPs14() ? 6 : 4;
      // Equality rather than greater-than gives one message per shader or phase, not one for each
      // further instruction.
      if (texCount_ == limit + 1) {
        Error(in, "more than " + std::to_string(limit) + " texture instructions" + (IsPs14() ? " in a phase" : ""));
      }
    } else if (IsArithmetic(info)) {
      seenArithmetic_ = true;
      // A co-issued instruction shares the place of its partner, so a pair counts once.
      if (!in.coissue) {
        ++arithCount_;
      }
      // The co-issue test stops a partner of the ninth instruction from repeating the message
      // while the count is still 9.
      if (arithCount_ == 9 && !in.coissue) {
        Error(in, std::string("more than 8 arithmetic instructions") + (IsPs14() ? " in a phase" : ""));
      }
    }
  }

  // True only if all the asked components were written. After a write to r0.xyz, a read of r0.w
  // fails.
  bool Written(RegType type, unsigned index, unsigned components) const {
    const auto it = written_.find({type, index});
    const unsigned have = it == written_.end() ? 0u : it->second;
    return (have & components) == components;
  }

  // Masks add up over several writes, so r0.xyz followed by r0.w makes the whole register count as
  // written.
  void MarkWritten(RegType type, unsigned index, unsigned mask) { written_[{type, index}] |= mask; }

  // Components of a source read by an instruction (channels of the write mask, or all for
  // dot products and matrices).
  static unsigned ReadComponents(const Instruction& in, unsigned srcIndex) {
    // First finds the channels that the instruction uses, then maps them through the swizzle to
    // register components. For `mov r0.xy, r1.wzyx` the channels are x and y, which select w and
    // z, so the result is 0xC.
    unsigned channels = in.hasDst ? in.dst.mask : 0xFu;
    switch (in.opcode) {
      case Opcode::Dp3:
      case Opcode::M3x2:
      case Opcode::M3x3:
      // Dot products and matrix instructions read a fixed set of channels whatever the write mask:
      // a dp3 that writes only .x still needs x, y and z.
      case Opcode::M3x4: channels = 0x7; break;
      case Opcode::Dp4:
      case Opcode::M4x4:
      case Opcode::M4x3: channels = 0xF; break;
      // lit uses x, y and w of its source and ignores z.
      case Opcode::Lit: channels = 0xB; break;
      // dst uses y and z of the first source, and y and w of the second.
      case Opcode::Dst: channels = srcIndex == 0 ? 0x6u : 0xAu; break;
      case Opcode::Rcp:
      case Opcode::Rsq:
      case Opcode::Exp:
      case Opcode::Log:
      case Opcode::ExpP:
      case Opcode::LogP: channels = 0x8; break;  // one component: the replicate swizzle's
      default: break;
    }
    unsigned components = 0;
    for (unsigned c = 0; c < 4; ++c) {
      if (channels & (1u << c)) {
        components |= 1u << SwizzleAt(in.src[srcIndex].swizzle, c);
      }
    }
    return components;
  }

  // Checks each source in turn and collects the distinct registers for CheckReadPorts. A source
  // that cannot be read or is out of range is dropped after its message, so the later checks do
  // not work on a bad register.
  void CheckSources(const Instruction& in, const OpcodeInfo& info) {
    std::set<std::pair<RegType, unsigned>> ports;
    for (unsigned i = 0; i < in.srcCount; ++i) {
      const SrcParam& s = in.src[i];
      const unsigned count = RegisterCount(version_, s.type);
      const std::string name = RegName(version_, s.type, s.index);
      // A vertex shader uses a0 only through relative addressing and cannot read its output
      // registers. The >= comparison depends on the output types coming last in RegType.
      if (count == 0 || (IsVs() && (s.type == RegType::Addr || s.type >= RegType::RastOut))) {
        Error(in, std::string(info.name) + ": " + name + " cannot be read");
        continue;
      }
      // With relative addressing the final register depends on a0 at run time, so the written
      // index is not compared with the limit.
      if (!s.relative && s.index >= count) {
        Error(in, std::string(info.name) + ": " + name + " is out of range (" + version_.Name() + " has " +
                      std::to_string(count) + ")");
        continue;
      }
      if (s.relative && (!IsVs() || s.type != RegType::Const)) {
        Error(in, std::string(info.name) + ": relative addressing works on vertex shader constants only");
      }
      if (s.relative && !addressWritten_) {
        Error(in, std::string(info.name) + ": a0 is read before it is written");
      }
      CheckSourceModifier(in, info, s);
      if (info.scalarSource && IsVs()) {
        const unsigned c = SwizzleAt(s.swizzle, 0);
        // The instruction takes a single value, so the four swizzle fields must all name the same
        // component, whichever it is.
        if (s.swizzle != ReplicateSwizzle(c)) {
          Error(in, std::string(info.name) + " needs a replicate swizzle (.x, .y, .z or .w) on its source");
        }
      }
      if (version_.IsPixel() && !info.texture) {
        CheckPixelSwizzle(in, info, s);
      }
      if (in.opcode == Opcode::Cnd && i == 0 && version_.IsPixel() && !IsPs14() &&
          !(s.type == RegType::Temp && s.index == 0 && s.swizzle == ReplicateSwizzle(3))) {
        Error(in, "cnd: the condition of " + version_.Name() + " must be r0.a");
      }
      // Tracks the registers that start without a value: r#, and before ps_1_4 also t#, which
      // texture instructions fill. Texture instructions themselves are exempt from this test.
      if (s.type == RegType::Temp || (version_.IsPixel() && !IsPs14() && s.type == kTexture)) {
        if (!Written(s.type, s.index, ReadComponents(in, i)) && !info.texture) {
          Error(in, std::string(info.name) + ": " + name + " is read before it is written");
        }
      }
      if (IsVs() && s.type == RegType::Input && (declaredInputs_ & (1u << s.index)) == 0) {
        Error(in, std::string(info.name) + ": " + name + " is read but not declared with dcl");
      }
      if (IsPs14() && s.type == RegType::Input && phase_ != 2 && !info.texture) {
        // v# is available in the second phase only; a shader without a phase marker has one
        // phase, which counts as the second.
        if (HasPhaseMarker()) {
          Error(in, std::string(info.name) + ": " + name + " can be read only after the phase marker");
        }
      }
      if (IsPs14() && s.type == kTexture && !info.texture) {
        Error(in, std::string(info.name) + ": ps_1_4 texture coordinates t# are read by texld and texcrd only");
      }
      if (!info.texture) {
        // A set counts a register once however often it is read: `mul r0, c1, c1` uses one
        // constant. Relative reads are entered under 0xFFFF, so c[a0.x] next to c3 counts as two
        // constants and breaks the vs_1_1 limit of one.
        ports.insert({s.relative ? RegType::Const : s.type, s.relative ? 0xFFFFu : s.index});
      }
    }
    if (!info.texture) {
      CheckReadPorts(in, info, ports);
    }
  }

  // Scans the whole shader, because the marker may come after the instruction being checked, when
  // phase_ is still 1.
  bool HasPhaseMarker() const {
    return std::any_of(shader_.instructions.begin(), shader_.instructions.end(),
                       [](const Instruction& i) { return i.opcode == Opcode::Phase; });
  }

  void CheckReadPorts(const Instruction& in, const OpcodeInfo& info,
                      const std::set<std::pair<RegType, unsigned>>& ports) {
    // Distinct registers of one type that an instruction may read. In vs_1_1 these are three r#,
    // one v# and one c#, so `add r0, v0, v1` is refused. For t# the limit is two in ps_1_1, three
    // in ps_1_2 and ps_1_3, and one in ps_1_4.
    auto limit = [&](RegType type) -> unsigned {
      if (IsVs()) {
        return type == RegType::Temp ? 3u : 1u;
      }
      if (type == RegType::Temp) return IsPs14() ? 3u : 2u;
      if (type == kTexture) return IsPs14() ? 1u : version_.minor >= 2 ? 3u : 2u;
      return 2u;
    };
    for (RegType type : {RegType::Temp, RegType::Input, RegType::Const, kTexture}) {
      const auto used = static_cast<unsigned>(std::count_if(
          ports.begin(), ports.end(), [&](const auto& p) { return p.first == type; }));
      if (used > limit(type)) {
        const char letter = RegLetter(version_, type);
        Error(in, std::string(info.name) + ": reads " + std::to_string(used) + " different " + letter +
                      "# registers; " + version_.Name() + " allows " + std::to_string(limit(type)));
      }
    }
  }

  // No modifier and plain negation pass in every version. Vertex shaders allow nothing else; pixel
  // shaders add the bias, sign and complement forms, and ps_1_4 also _x2 and the projective _dz
  // and _dw.
  void CheckSourceModifier(const Instruction& in, const OpcodeInfo& info, const SrcParam& s) {
    const SrcMod m = s.modifier;
    if (m == SrcMod::None || m == SrcMod::Neg) {
      return;
    }
    const std::string what = std::string(info.name) + ": source modifier ";
    if (IsVs()) {
      Error(in, what + "other than negation is not available in vs_1_1");
      return;
    }
    switch (m) {
      case SrcMod::Bias:
      case SrcMod::BiasNeg:
      case SrcMod::Sign:
      case SrcMod::SignNeg:
      case SrcMod::Comp: return;
      case SrcMod::X2:
      case SrcMod::X2Neg:
        if (!IsPs14()) Error(in, what + "_x2 needs ps_1_4");
        return;
      case SrcMod::Dz:
      case SrcMod::Dw:
        if (!IsPs14() || !(in.opcode == Opcode::Tex || in.opcode == Opcode::TexCoord)) {
          Error(in, what + "_dz/_dw works only on ps_1_4 texld and texcrd");
        }
        return;
      default: Error(in, what + "is not available in " + version_.Name()); return;
    }
  }

  // The selectors grow with the version: .a in ps_1_1, .b from ps_1_2, and .r and .g in ps_1_4.
  // The unchanged order is allowed in all of them.
  void CheckPixelSwizzle(const Instruction& in, const OpcodeInfo& info, const SrcParam& s) {
    const std::uint8_t sw = s.swizzle;
    bool ok = sw == kIdentitySwizzle || sw == ReplicateSwizzle(3);
    if (version_.minor >= 2) ok = ok || sw == ReplicateSwizzle(2);
    if (IsPs14()) ok = ok || sw == ReplicateSwizzle(0) || sw == ReplicateSwizzle(1);
    if (!ok) {
      Error(in, std::string(info.name) + ": " + version_.Name() + " allows only the source selectors " +
                    (IsPs14() ? ".r .g .b .a" : version_.minor >= 2 ? ".b .a" : ".a"));
    }
  }

  // Runs after CheckSources, so a register's first write does not excuse a read in the same
  // instruction. A destination that is not writable or out of range returns early and is not
  // recorded.
  void CheckDst(const Instruction& in, const OpcodeInfo& info) {
    const DstParam& d = in.dst;
    const std::string name = RegName(version_, d.type, d.index);
    const std::string op = info.name;
    const unsigned count = RegisterCount(version_, d.type);
    if (count == 0 || d.type == RegType::Const || (IsVs() && d.type == RegType::Input) ||
        (version_.IsPixel() && d.type == RegType::Input)) {
      Error(in, op + ": " + name + " cannot be written");
      return;
    }
    if (d.index >= count) {
      Error(in, op + ": " + name + " is out of range (" + version_.Name() + " has " + std::to_string(count) + ")");
      return;
    }
    if (d.mask == 0) {
      Error(in, op + ": empty write mask");
    }
    if (IsVs()) {
      if (d.modifiers != 0 || d.shift != 0) {
        Error(in, op + ": result modifiers are not available in vs_1_1");
      }
      if (d.type == RegType::Addr) {
        if (in.opcode != Opcode::Mov || d.mask != 0x1) {
          Error(in, op + ": a0 is written only by mov a0.x");
        }
        // Set even after the message above, so that a wrong write to a0 does not also report each
        // later relative read.
        addressWritten_ = true;
      }
      if (d.type == RegType::RastOut && d.index == kRastPos) {
        // Collects the components over the whole shader; Finish needs all four, but one
        // instruction need not write them together.
        positionMask_ |= d.mask;
      }
      CheckVsMask(in, op);
    } else {
      CheckPixelDst(in, info);
    }
    // Recorded even if the mask or a modifier was refused, which avoids follow-on messages about
    // reading an unwritten register.
    if (d.type == RegType::Temp || d.type == kTexture) {
      MarkWritten(d.type, d.index, d.mask);
    }
  }

  void CheckVsMask(const Instruction& in, const std::string& op) {
    const std::uint8_t mask = in.dst.mask;
    // The matrix instructions produce a fixed number of components and need exactly that mask:
    // three for m4x3 and m3x3, two for m3x2, four for the others.
    std::uint8_t required = 0;
    switch (in.opcode) {
      case Opcode::Frc:
        if (mask != 0x2 && mask != 0x3) Error(in, "frc: vs_1_1 allows only the .y and .xy write masks");
        return;
      case Opcode::M4x4:
      case Opcode::M3x4: required = 0xF; break;
      case Opcode::M4x3:
      case Opcode::M3x3: required = 0x7; break;
      case Opcode::M3x2: required = 0x3; break;
      default: return;
    }
    if (mask != required) {
      // The number of set bits gives the length of the mask text: 0x7 has three, so the message
      // says .xyz.
      Error(in, op + " needs the write mask ." + std::string("xyzw").substr(0, static_cast<std::size_t>(std::popcount(required))));
    }
  }

  void CheckPixelDst(const Instruction& in, const OpcodeInfo& info) {
    const DstParam& d = in.dst;
    const std::string op = info.name;
    // The shift is a power of two: ps_1_4 allows a factor from 1/8 to 8, earlier versions from 1/2
    // to 4.
    const int maxShift = IsPs14() ? 3 : 2;
    const int minShift = IsPs14() ? -3 : -1;
    if (d.shift > maxShift || d.shift < minShift) {
      Error(in, op + ": this shift modifier is not available in " + version_.Name());
    }
    if (d.modifiers & ~kSaturate) {
      Error(in, op + ": only the _sat result modifier is available in " + version_.Name());
    }
    if (info.texture) {
      if (!IsPs14() && d.type != kTexture) {
        Error(in, op + " writes a texture register t#");
      }
      // In ps_1_4 the result of a texture instruction goes to r#. texkill is the exception,
      // because its operand is the register it tests, which may also be t#.
      if (IsPs14() && in.opcode != Opcode::TexKill && d.type != RegType::Temp) {
        Error(in, op + " writes a temporary register r#");
      }
      if (IsPs14() && in.opcode == Opcode::TexKill && d.type != RegType::Temp && d.type != kTexture) {
        Error(in, "texkill needs r# or t#");
      }
      // Stages run in order before ps_1_4, so the source must already be filled: `texbem t1, t0`
      // passes, while t1 from t1 or t2 is refused.
      if (!IsPs14() && in.srcCount > 0 && in.src[0].type == kTexture && in.src[0].index >= d.index) {
        Error(in, op + ": the source texture register must be a lower stage than the destination");
      }
      return;
    }
    if (IsPs14()) {
      if (d.type != RegType::Temp) {
        Error(in, op + ": ps_1_4 arithmetic writes r# only");
      }
      return;
    }
    if (d.mask != 0xF && d.mask != 0x7 && d.mask != 0x8) {
      Error(in, op + ": " + version_.Name() + " allows only the write masks .rgba, .rgb and .a");
    }
    // The two halves of a pair work on colour and alpha, so neither may write all four components.
    if (in.coissue && d.mask == 0xF) {
      Error(in, op + ": a co-issued instruction writes .rgb or .a only");
    }
  }

  // Checks what can be known only at the end: the full position for a vertex shader, all of r0 for
  // a pixel shader. The message is placed at the last instruction, or at a default position if the
  // shader is empty.
  void Finish() {
    Instruction last;
    if (!shader_.instructions.empty()) {
      last = shader_.instructions.back();
    }
    if (IsVs()) {
      if (positionMask_ != 0xF) {
        Error(last, "vs_1_1 shader does not write all of oPos");
      }
    } else if (!Written(RegType::Temp, 0, 0xF)) {
      Error(last, version_.Name() + " shader does not write r0, the pixel colour");
    }
  }

  const Shader& shader_;
  Version version_;
  std::vector<Diagnostic> diagnostics_;
  // Components written so far, as a mask for each pair of register type and index. A register
  // without an entry has not been written.
  std::map<std::pair<RegType, unsigned>, unsigned> written_;
  // Bit n stands for input register vn.
  unsigned declaredInputs_ = 0;
  unsigned positionMask_ = 0;
  bool addressWritten_ = false;
  bool seenCode_ = false;
  bool seenArithmetic_ = false;
  // Counted since the start or, in ps_1_4, since the phase marker; the same holds for arithCount_
  // and seenArithmetic_.
  unsigned texCount_ = 0;
  unsigned arithCount_ = 0;
  // 1 until a phase marker is seen, then 2. A shader without a marker stays at 1, so the v# check
  // also asks HasPhaseMarker.
  int phase_ = 1;
};

}  // namespace

std::vector<Diagnostic> Validate(const Shader& shader) { return Validator(shader).Run(); }

// Counts the instruction slots a shader uses. In a vertex shader the table gives the cost, so m4x4
// counts 4 and frc 3. In a pixel shader an instruction counts 1, and a co-issued one nothing,
// because it shares its partner's slot. Instructions that the version lacks are skipped, so
// validate first if the number must be meaningful.
unsigned CountSlots(const Shader& shader) {
  unsigned slots = 0;
  for (const Instruction& in : shader.instructions) {
    const OpcodeInfo* info = FindOpcode(in.opcode, shader.version);
    if (info == nullptr || in.opcode == Opcode::Def || in.opcode == Opcode::Dcl ||
        in.opcode == Opcode::Phase || in.opcode == Opcode::Comment) {
      continue;
    }
    if (shader.version.IsPixel()) {
      slots += in.coissue ? 0u : 1u;
    } else {
      slots += info->vsSlots;
    }
  }
  return slots;
}

}  // namespace d3dx9::sm1
