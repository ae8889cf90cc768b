/*
 * Turns decoded shaders and diagnostics into text. Disassemble writes the version line, then one
 * line per instruction through FormatInstruction, which joins a mnemonic with operands built from
 * register, mask, swizzle and modifier pieces. The shader version goes down to nearly every helper
 * because it decides register letters, channel letters and mnemonic spelling. The text has to be
 * valid assembler input, since the golden test assembles it again and compares the tokens.
 */
#include <charconv>

#include "sm1_text.h"

namespace sm1 {

namespace {

// Shortest text that reads back as the same float.
std::string FormatFloat(float value) {
  // to_chars writes no terminating null, so the string must end at result.ptr. A float's shortest
  // form fits easily in 32 characters, and the output does not depend on the locale.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

const char* Channels(const Version& version) { return version.IsPixel() ? "rgba" : "xyzw"; }

std::string RegisterName(const Version& version, RegType type, unsigned index) {
  switch (type) {
    case RegType::Temp: return "r" + std::to_string(index);
    case RegType::Input: return "v" + std::to_string(index);
    case RegType::Const: return "c" + std::to_string(index);
    // One register type serves two roles: texture registers in pixel shaders, the address register
    // in vertex shaders.
    case RegType::Addr: return (version.IsPixel() ? "t" : "a") + std::to_string(index);
    case RegType::RastOut:
      return index == kRastPos ? "oPos" : index == kRastFog ? "oFog" : index == kRastPts ? "oPts" : "o" + std::to_string(index);
    case RegType::AttrOut: return "oD" + std::to_string(index);
    case RegType::TexCrdOut: return "oT" + std::to_string(index);
  }
  return "?" + std::to_string(index);
}

std::string MaskText(const Version& version, std::uint8_t mask) {
  if (mask == kMaskAll) {
    return "";
  }
  // Bit 0 is the first channel, so mask 0x5 gives ".xz" in a vertex shader and ".rb" in a pixel
  // shader.
  std::string text = ".";
  for (unsigned c = 0; c < 4; ++c) {
    if (mask & (1u << c)) {
      text += Channels(version)[c];
    }
  }
  return text;
}

// The shortest swizzle text that expands back to `swizzle` when the last letter repeats.
std::string SwizzleText(const Version& version, std::uint8_t swizzle) {
  if (swizzle == kIdentitySwizzle) {
    return "";
  }
  unsigned length = 4;
  // Drops trailing repeats only: x,y,y,y becomes ".xy" and x,y,x,x becomes ".xyx". Stopping at
  // length 1 keeps one letter for a replicate swizzle such as ".w".
  while (length > 1 && SwizzleAt(swizzle, length - 1) == SwizzleAt(swizzle, length - 2)) {
    --length;
  }
  std::string text = ".";
  for (unsigned c = 0; c < length; ++c) {
    text += Channels(version)[SwizzleAt(swizzle, c)];
  }
  return text;
}

std::string DstText(const Version& version, const DstParam& d) {
  return RegisterName(version, d.type, d.index) + MaskText(version, d.mask);
}

std::string SrcText(const Version& version, const SrcParam& s) {
  // A relative operand is written as a constant register whatever s.type holds, with s.index as
  // the offset added to a0.x.
  std::string reg = s.relative ? "c[a0.x + " + std::to_string(s.index) + "]" : RegisterName(version, s.type, s.index);
  std::string prefix;
  std::string suffix;
  switch (s.modifier) {
    case SrcMod::None: break;
    case SrcMod::Neg: prefix = "-"; break;
    case SrcMod::Bias: suffix = "_bias"; break;
    case SrcMod::BiasNeg: prefix = "-"; suffix = "_bias"; break;
    case SrcMod::Sign: suffix = "_bx2"; break;
    case SrcMod::SignNeg: prefix = "-"; suffix = "_bx2"; break;
    case SrcMod::Comp: prefix = "1-"; break;
    case SrcMod::X2: suffix = "_x2"; break;
    case SrcMod::X2Neg: prefix = "-"; suffix = "_x2"; break;
    case SrcMod::Dz: suffix = "_dz"; break;
    case SrcMod::Dw: suffix = "_dw"; break;
    case SrcMod::Abs: suffix = "_abs"; break;
    case SrcMod::AbsNeg: prefix = "-"; suffix = "_abs"; break;
    case SrcMod::Not: prefix = "!"; break;
  }
  // The modifier suffix goes between register and swizzle: SignNeg on r0 with a replicated first
  // channel gives "-r0_bx2.r" in a pixel shader.
  return prefix + reg + suffix + SwizzleText(version, s.swizzle);
}

std::string MnemonicText(const Version& version, const Instruction& in) {
  // The lookup needs the version because one opcode can have two spellings: Tex is "tex" up to
  // ps_1_3 and "texld" in ps_1_4. An opcode the version lacks is printed by number.
  const OpcodeInfo* info = FindOpcode(in.opcode, version);
  std::string name = info != nullptr ? info->name : "op" + std::to_string(static_cast<unsigned>(in.opcode));
  if (!in.hasDst) {
    return name;
  }
  // The shift is a signed power of two, so 2 means times 4 and -3 means divided by 8. It comes
  // before the other suffixes, as in "mul_x2_sat".
  switch (in.dst.shift) {
    case 1: name += "_x2"; break;
    case 2: name += "_x4"; break;
    case 3: name += "_x8"; break;
    case -1: name += "_d2"; break;
    case -2: name += "_d4"; break;
    case -3: name += "_d8"; break;
    default: break;
  }
  if (in.dst.modifiers & kSaturate) name += "_sat";
  if (in.dst.modifiers & kPartialPrecision) name += "_pp";
  if (in.dst.modifiers & kCentroid) name += "_centroid";
  return name;
}

}  // namespace

std::string FormatInstruction(const Version& version, const Instruction& in) {
  switch (in.opcode) {
    case Opcode::Phase: return "phase";
    case Opcode::Comment: return "// comment";
    case Opcode::Dcl: {
      const char* usage = UsageName(in.usage);
      std::string text = std::string("dcl_") + (usage != nullptr ? usage : "unknown");
      // Index 0 is left implicit: "dcl_texcoord" for 0, "dcl_texcoord1" for 1.
      if (in.usageIndex != 0) {
        text += std::to_string(in.usageIndex);
      }
      return text + " " + DstText(version, in.dst);
    }
    case Opcode::Def: {
      std::string text = "def " + DstText(version, in.dst);
      for (float v : in.values) {
        text += ", " + FormatFloat(v);
      }
      return text;
    }
    default: break;
  }
  std::string text = (in.coissue ? "+" : "") + MnemonicText(version, in);
  bool first = true;
  // Puts a space before the first operand and a comma before later ones, so instructions with and
  // without a destination share the same path.
  auto add = [&](const std::string& operand) {
    text += first ? " " : ", ";
    text += operand;
    first = false;
  };
  if (in.hasDst) {
    add(DstText(version, in.dst));
  }
  for (unsigned i = 0; i < in.srcCount; ++i) {
    add(SrcText(version, in.src[i]));
  }
  return text;
}

std::string Disassemble(const Shader& shader) {
  std::string text = shader.version.Name() + "\n";
  for (const Instruction& in : shader.instructions) {
    if (in.opcode == Opcode::Comment) {
      // Comment payloads live in the shader, not in the instruction, so FormatInstruction alone
      // cannot describe them; at() throws if the index is out of range.
      const auto& payload = shader.comments.at(in.commentIndex);
      std::string tag;
      if (!payload.empty()) {
        for (unsigned b = 0; b < 4; ++b) {
          // Reads the first word low byte first, so 0x42415443 gives "CTAB". Unprintable bytes
          // become dots, which also keeps a newline from ending the comment line early.
          const char c = static_cast<char>((payload[0] >> (8 * b)) & 0xFFu);
          tag += (c >= 32 && c < 127) ? c : '.';
        }
      }
      text += "// comment of " + std::to_string(payload.size()) + " tokens" + (tag.empty() ? "" : " '" + tag + "'") + "\n";
      continue;
    }
    text += FormatInstruction(shader.version, in);
    text += '\n';
  }
  return text;
}

// The file argument is only a label put before each position and is never opened. No diagnostics
// give an empty string.
std::string FormatDiagnostics(std::string_view file, const std::vector<Diagnostic>& diagnostics) {
  std::string text;
  for (const Diagnostic& d : diagnostics) {
    text += file;
    text += "(" + std::to_string(d.line) + "," + std::to_string(d.column) + "): error: " + d.message + "\n";
  }
  return text;
}

}  // namespace sm1
