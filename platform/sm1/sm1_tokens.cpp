/*
 * Converts shader model 1 programs between the `Shader` form and a stream of 32-bit tokens.
 * `Encode` writes the version, walks the instruction list once and closes with the end token; it
 * takes field values as given, so the caller must supply a well-formed shader. `Decode` walks the
 * other way, asking `FindOpcode` how many operands follow each opcode because the stream does not
 * say, and stops at the first error. Comment payloads live apart from the instructions, in
 * `Shader::comments`, and are reached by index. No state is kept between calls.
 */
#include "sm1_tokens.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <utility>

#include "sm1_opcodes.h"

namespace sm1 {

namespace {

constexpr std::uint32_t kEndToken = 0x0000FFFFu;
constexpr std::uint32_t kPhaseToken = 0x0000FFFDu;
constexpr std::uint32_t kCommentOpcode = 0xFFFEu;
constexpr std::uint32_t kParamBit = 0x80000000u;
constexpr std::uint32_t kCoissueBit = 0x40000000u;

// Splits the five-bit type over two fields: bits 0-2 go to 28-30 and bits 3-4 to 11-12. The types
// in `RegType` end at 6, so they fill just the upper field: `TexCrdOut` (6) gives 0x60000000.
// `DecodeType` is the inverse and must change with it.
std::uint32_t RegTypeBits(RegType type) {
  const auto t = static_cast<std::uint32_t>(type);
  return ((t & 7u) << 28) | ((t & 0x18u) << 8);
}

// The signed shift is stored as a four-bit two's complement number: -1 (_d2) becomes 0xF in bits
// 24-27. The mask is not clipped, so it must fit in four bits or it would spill into the modifier
// bits.
std::uint32_t EncodeDst(const DstParam& d) {
  return kParamBit | RegTypeBits(d.type) | (d.index & 0x7FFu) | (std::uint32_t{d.mask} << 16) |
         (std::uint32_t{d.modifiers & 0xFu} << 20) |
         ((static_cast<std::uint32_t>(d.shift) & 0xFu) << 24);
}

// For example, c[a0.x + 4] with the identity swizzle and no modifier encodes as 0xA0E42004:
// parameter bit and type 2 on top, swizzle 0xE4, then 0x2000 for relative and 4 for the index.
std::uint32_t EncodeSrc(const SrcParam& s) {
  return kParamBit | RegTypeBits(s.type) | (s.index & 0x7FFu) | (s.relative ? 0x2000u : 0u) |
         (std::uint32_t{s.swizzle} << 16) | (static_cast<std::uint32_t>(s.modifier) << 24);
}

RegType DecodeType(std::uint32_t token) {
  return static_cast<RegType>(((token >> 28) & 7u) | ((token >> 8) & 0x18u));
}

}  // namespace

// ps_1_4 gives 0xFFFF0104 and vs_1_1 gives 0xFFFE0101.
std::uint32_t Version::Token() const {
  const std::uint32_t base = kind == ShaderKind::Vertex ? 0xFFFE0000u : 0xFFFF0000u;
  return base | (std::uint32_t{major} << 8) | minor;
}

// Each number becomes a single character, so this holds for 0 to 9.
std::string Version::Name() const {
  std::string name = kind == ShaderKind::Vertex ? "vs_" : "ps_";
  name += static_cast<char>('0' + major);
  name += '_';
  name += static_cast<char>('0' + minor);
  return name;
}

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

// ---- encoding ------------------------------------------------------------------------------

std::vector<std::uint32_t> Encode(const Shader& shader) {
  std::vector<std::uint32_t> tokens;
  // Four tokens per instruction is an estimate that affects capacity alone; a three-source
  // instruction takes five.
  tokens.reserve(shader.instructions.size() * 4 + 2);
  tokens.push_back(shader.version.Token());
  for (const Instruction& in : shader.instructions) {
    switch (in.opcode) {
      case Opcode::Comment: {
        // `at` throws std::out_of_range when the index does not match a stored payload.
        const auto& payload = shader.comments.at(in.commentIndex);
        // The length sits in bits 16-30, so a payload may hold at most 0x7FFF tokens; one more
        // would set bit 31, which `Decode` rejects.
        tokens.push_back(kCommentOpcode | (static_cast<std::uint32_t>(payload.size()) << 16));
        tokens.insert(tokens.end(), payload.begin(), payload.end());
        continue;
      }
      case Opcode::Phase: tokens.push_back(kPhaseToken); continue;
      // Skipped because the end token is written once after the loop; an `End` inside the list
      // therefore does not cut the stream short.
      case Opcode::End: continue;
      default: break;
    }
    tokens.push_back(static_cast<std::uint32_t>(in.opcode) | (in.coissue ? kCoissueBit : 0u));
    if (in.opcode == Opcode::Dcl) {
      // The usage token carries the parameter bit too, since `Decode` reads it through the same
      // check as a register operand.
      tokens.push_back(kParamBit | (in.usage & 0x1Fu) | (std::uint32_t{in.usageIndex & 0xFu} << 16));
      tokens.push_back(EncodeDst(in.dst));
      continue;
    }
    if (in.opcode == Opcode::Def) {
      tokens.push_back(EncodeDst(in.dst));
      for (float v : in.values) {
        // Raw float bits without the parameter bit: here bit 31 is the sign, so 1.0 is stored as
        // 0x3F800000.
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

DecodeResult Decode(std::span<const std::uint32_t> tokens) {
  DecodeResult result;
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
  // Gives nullopt both past the end of the data and when bit 31 is clear, so an instruction that
  // lacks an operand fails instead of swallowing the next opcode token.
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
    // Compares just the low half, as the upper half holds the length. The payload is skipped
    // whole, so its words may look like end or instruction tokens without effect.
    if ((token & 0xFFFFu) == kCommentOpcode) {
      const std::size_t length = (token >> 16) & 0x7FFFu;
      // Subtracting from the size avoids overflow, and `pos` is below the size here, so it cannot
      // wrap. With 9 tokens and a comment at 5, up to 3 payload tokens fit.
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
    if (token == kPhaseToken) {
      if (shader.version != Version::Ps(4)) {
        return fail(pos, "phase marker outside ps_1_4");
      }
      in.opcode = Opcode::Phase;
      shader.instructions.push_back(in);
      ++pos;
      continue;
    }
    // Apart from the opcode, bit 30 alone may be set: 0x40000005 passes as a co-issued mul, while
    // 0x02000005 is refused.
    if ((token & kParamBit) != 0 || (token & 0x3FFF0000u) != 0) {
      return fail(pos, "expected an instruction token, found 0x" + [&] {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%08X", token);
        return std::string(buffer);
      }());
    }
    const auto opcode = static_cast<Opcode>(token & 0xFFFFu);
    const OpcodeInfo* info = FindOpcode(opcode, shader.version);
    // A plain phase token was handled above; one with the co-issue bit still gets this far and is
    // refused.
    if (info == nullptr || opcode == Opcode::Phase) {
      return fail(pos, "opcode " + std::to_string(token & 0xFFFFu) + " is not a " +
                           shader.version.Name() + " instruction");
    }
    in.opcode = opcode;
    in.coissue = (token & kCoissueBit) != 0;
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
      // Sign-extends the four-bit field: 0xF becomes 15 - 16 = -1, while 1 stays 1.
      in.dst.shift = static_cast<std::int8_t>(shift >= 8 ? shift - 16 : shift);
      ++at;
    }
    if (opcode == Opcode::Def) {
      // `at` never exceeds the size here, so the subtraction cannot wrap. The values bypass
      // `param`, which would refuse every float with a clear sign bit.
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
      // The field can hold 14 and 15, which `SrcMod` does not define.
      if (mod > static_cast<std::uint32_t>(SrcMod::Not)) {
        return fail(at, "unknown source modifier " + std::to_string(mod));
      }
      s.modifier = static_cast<SrcMod>(mod);
      ++at;
    }
    // `DecodeType` can yield 0 to 31, but `RegType` names just 0 to 6.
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
    // `at` now lies one past the last operand, where the next instruction starts.
    pos = at;
    shader.instructions.push_back(in);
  }
  if (pos + 1 != tokens.size()) {
    // Trailing data after the end token is ignored, as the runtime does.
  }
  result.shader = std::move(shader);
  return result;
}

}  // namespace sm1
