/*
 * Checks a decoded shader against the rules of its version and collects diagnostics instead of
 * stopping at the first problem. Validator walks the instructions once in program order, and the
 * state it builds up on the way (components written, inputs declared, a0 written, phase, slot
 * counts) is what rules such as read-before-write rest on. For an ordinary instruction the sources
 * are checked first and the destination's write is recorded last. Finish then judges what the
 * whole program must show, a complete position or colour output. ValidateTokens puts the decoder
 * in front of the same path.
 */
#include "sm1_validator.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "sm1_opcodes.h"

namespace sm1 {

namespace {

// The Addr type is shared: it prints as t in a pixel shader and as a in a vertex shader. RegName
// names the three output types itself before it falls back on this letter.
char RegLetter(const Version& version, RegType type) {
  switch (type) {
    case RegType::Temp: return 'r';
    case RegType::Input: return 'v';
    case RegType::Const: return 'c';
    case RegType::Addr: return version.IsPixel() ? 't' : 'a';
    default: return 'o';
  }
}

std::string RegName(const Version& version, RegType type, unsigned index) {
  switch (type) {
    case RegType::RastOut: return index == 0 ? "oPos" : index == 1 ? "oFog" : index == 2 ? "oPts" : "o?";
    case RegType::AttrOut: return "oD" + std::to_string(index);
    case RegType::TexCrdOut: return "oT" + std::to_string(index);
    default: return std::string(1, RegLetter(version, type)) + std::to_string(index);
  }
}

// Decides what takes an arithmetic slot and closes the texture section of a pixel shader. Def,
// Dcl, Phase and Nop do neither, so a nop between two texture instructions raises no order error.
bool IsArithmetic(const OpcodeInfo& info) {
  return !info.texture && info.opcode != Opcode::Def && info.opcode != Opcode::Dcl &&
         info.opcode != Opcode::Phase && info.opcode != Opcode::Nop;
}

// Holds the state of one walk over one shader. Nothing resets that state at the start of Run, and
// Run moves the diagnostics out, so an instance serves a single Run. The shader is held by
// reference and must outlive it.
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
  void Error(const Instruction& in, std::string message) {
    diagnostics_.push_back({in.line, in.column, std::move(message)});
  }

  bool IsVs() const { return !version_.IsPixel(); }
  bool IsPs14() const { return version_.IsPixel() && version_.minor >= 4; }

  void Check(const Instruction& in) {
    if (in.opcode == Opcode::Comment || in.opcode == Opcode::End) {
      return;
    }
    // The table entry drives the later checks, so an opcode the version lacks is reported and
    // skipped whole: its operands are not checked and its destination does not count as written.
    const OpcodeInfo* info = FindOpcode(in.opcode, version_);
    if (info == nullptr) {
      Error(in, "instruction " + std::to_string(static_cast<unsigned>(in.opcode)) +
                    " is not available in " + version_.Name());
      return;
    }
    // The marker starts the second phase: order and slot counts begin again, while written_
    // carries over. A second marker is reported but still resets the counts.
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
    // Set after the def, dcl and phase branches have returned, so those do not count as the first
    // instruction that CheckDef and CheckDcl test for.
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
    // The index must be below 16 before it is used as a shift count further down, so a bad
    // register returns here, while the order and usage errors report and go on.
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

  void CheckPixelOrder(const Instruction& in, const OpcodeInfo& info) {
    if (info.texture) {
      if (seenArithmetic_) {
        Error(in, std::string(info.name) + ": texture instructions must come before arithmetic instructions" +
                      (IsPs14() ? " in each phase" : ""));
      }
      ++texCount_;
      const unsigned limit = IsPs14() ? 6 : 4;
      // Testing for equality reports the overflow once: ps_1_1 complains at its fifth texture
      // instruction and stays silent at the sixth.
      if (texCount_ == limit + 1) {
        Error(in, "more than " + std::to_string(limit) + " texture instructions" + (IsPs14() ? " in a phase" : ""));
      }
    } else if (IsArithmetic(info)) {
      seenArithmetic_ = true;
      // A co-issued instruction shares its partner's slot and adds nothing. The count is thus
      // still 9 at the partner of the ninth instruction, and the coissue test below keeps the
      // error from being given twice.
      if (!in.coissue) {
        ++arithCount_;
      }
      if (arithCount_ == 9 && !in.coissue) {
        Error(in, std::string("more than 8 arithmetic instructions") + (IsPs14() ? " in a phase" : ""));
      }
    }
  }

  // Asks for all the given components, gathered over any number of writes: after writes to .xy
  // (0x3) and .z (0x4) the register has 0x7, so a read of 0x5 passes and one of 0x8 fails.
  bool Written(RegType type, unsigned index, unsigned components) const {
    const auto it = written_.find({type, index});
    const unsigned have = it == written_.end() ? 0u : it->second;
    return (have & components) == components;
  }

  void MarkWritten(RegType type, unsigned index, unsigned mask) { written_[{type, index}] |= mask; }

  // Components of a source read by an instruction: the table's channels for the source (or
  // those of the write mask) through the swizzle.
  static unsigned ReadComponents(const Instruction& in, const OpcodeInfo& info, unsigned srcIndex) {
    // A zero entry in the table means that the write mask decides which channels are read; without
    // a destination all four are taken. With mask .xy (0x3) and swizzle .zwzw, channel 0 maps to z
    // and channel 1 to w, giving 0xC.
    const unsigned fixed = srcIndex < info.reads.size() ? info.reads[srcIndex] : 0u;
    const unsigned channels = fixed != 0 ? fixed : in.hasDst ? in.dst.mask : 0xFu;
    unsigned components = 0;
    for (unsigned c = 0; c < 4; ++c) {
      if (channels & (1u << c)) {
        components |= 1u << SwizzleAt(in.src[srcIndex].swizzle, c);
      }
    }
    return components;
  }

  // An operand that cannot be read or is out of range is dropped with continue, so it causes no
  // follow-up errors and does not count as a read port.
  void CheckSources(const Instruction& in, const OpcodeInfo& info) {
    std::set<std::pair<RegType, unsigned>> ports;
    for (unsigned i = 0; i < in.srcCount; ++i) {
      const SrcParam& s = in.src[i];
      const unsigned count = RegisterCount(version_, s.type);
      const std::string name = RegName(version_, s.type, s.index);
      // This relies on the order of RegType: RastOut and the types after it are refused as sources
      // in a vertex shader. So is a0 as a plain operand, since it is read through the relative
      // flag.
      if (count == 0 || (IsVs() && (s.type == RegType::Addr || s.type >= RegType::RastOut))) {
        Error(in, std::string(info.name) + ": " + name + " cannot be read");
        continue;
      }
      // With relative addressing the index is a base added to a0 at run time, so its range cannot
      // be judged here.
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
      // Scalar instructions must name one component. The first selector is compared with its own
      // replicate: .yyyy passes, while .xyzw starts with x and differs from .xxxx.
      if (info.scalarSource && IsVs()) {
        const unsigned c = SwizzleAt(s.swizzle, 0);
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
      // Below ps_1_4 the t registers are tracked like temporaries, because texture instructions
      // write them before arithmetic reads them.
      if (s.type == RegType::Temp || (version_.IsPixel() && !IsPs14() && s.type == kTexture)) {
        if (!Written(s.type, s.index, ReadComponents(in, info, i)) && !info.texture) {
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
      // The set merges repeats, so mul r0, r1, r1 uses one temporary port. Relative reads go under
      // the key 0xFFFF, apart from direct ones, so c[a0.x] next to c5 counts as two constants and
      // breaks the vertex limit of one.
      if (!info.texture) {
        ports.insert({s.relative ? RegType::Const : s.type, s.relative ? 0xFFFFu : s.index});
      }
    }
    if (!info.texture) {
      CheckReadPorts(in, info, ports);
    }
  }

  bool HasPhaseMarker() const {
    return std::any_of(shader_.instructions.begin(), shader_.instructions.end(),
                       [](const Instruction& i) { return i.opcode == Opcode::Phase; });
  }

  // Counts distinct registers per type. For mad r0, r1, r2, r3 that is three temporaries, accepted
  // in vs_1_1 and ps_1_4 but over the limit of two in ps_1_1 to ps_1_3.
  void CheckReadPorts(const Instruction& in, const OpcodeInfo& info,
                      const std::set<std::pair<RegType, unsigned>>& ports) {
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

  // Source selectors: ps_1_4 has the four replicates; ps_1_1 to ps_1_3 have .a, and .b on an
  // instruction that writes alpha only.
  void CheckPixelSwizzle(const Instruction& in, const OpcodeInfo& info, const SrcParam& s) {
    const std::uint8_t sw = s.swizzle;
    if (sw == kIdentitySwizzle || sw == ReplicateSwizzle(3) || sw == ReplicateSwizzle(2)) {
      if (sw == ReplicateSwizzle(2) && !IsPs14() && !(in.hasDst && in.dst.mask == 0x8)) {
        Error(in, std::string(info.name) + ": in " + version_.Name() +
                      " the .b source selector needs an instruction that writes .a only");
      }
      return;
    }
    if (IsPs14() && (sw == ReplicateSwizzle(0) || sw == ReplicateSwizzle(1))) {
      return;
    }
    Error(in, std::string(info.name) + ": " + version_.Name() + " allows only the source selectors " +
                  (IsPs14() ? ".r .g .b .a" : ".a, and .b in an instruction that writes .a only"));
  }

  // Records the write even when the mask or a modifier is wrong, so one mistake does not bring
  // read-before-write errors later. A register that cannot be written or is out of range returns
  // early and is not recorded.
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
        addressWritten_ = true;
      }
      if (d.type == RegType::RastOut && d.index == kRastPos) {
        // Position may be built in parts: writes to oPos.xyz (0x7) and oPos.w (0x8) add up to the
        // 0xF that Finish asks for.
        positionMask_ |= d.mask;
      }
      CheckVsMask(in, info);
    } else {
      CheckPixelDst(in, info);
    }
    if (d.type == RegType::Temp || d.type == kTexture) {
      MarkWritten(d.type, d.index, d.mask);
    }
  }

  void CheckVsMask(const Instruction& in, const OpcodeInfo& info) {
    // vsMasks has one bit per mask value, so bit 3 allows .xy, and 0 means the instruction has no
    // mask rule.
    if (info.vsMasks == 0 || VsMaskAllowed(info, in.dst.mask)) {
      return;
    }
    std::vector<std::string> allowed;
    for (unsigned mask = 1; mask < 16; ++mask) {
      if ((info.vsMasks >> mask) & 1u) {
        allowed.push_back("." + MaskLetters(mask));
      }
    }
    if (allowed.size() == 1) {
      Error(in, std::string(info.name) + " needs the write mask " + allowed[0]);
      return;
    }
    std::string list;
    // Joins the masks as prose: with vsMasks 0xE, masks 1, 2 and 3 are allowed and the list reads
    // ".x, .y and .xy".
    for (std::size_t k = 0; k < allowed.size(); ++k) {
      list += (k == 0 ? "" : k + 1 == allowed.size() ? " and " : ", ") + allowed[k];
    }
    Error(in, std::string(info.name) + ": vs_1_1 allows only the " + list + " write masks");
  }

  static std::string MaskLetters(unsigned mask) {
    std::string letters;
    for (unsigned c = 0; c < 4; ++c) {
      if (mask & (1u << c)) letters += "xyzw"[c];
    }
    return letters;
  }

  void CheckPixelDst(const Instruction& in, const OpcodeInfo& info) {
    const DstParam& d = in.dst;
    const std::string op = info.name;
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
      if (IsPs14() && in.opcode != Opcode::TexKill && d.type != RegType::Temp) {
        Error(in, op + " writes a temporary register r#");
      }
      if (IsPs14() && in.opcode == Opcode::TexKill && d.type != RegType::Temp && d.type != kTexture) {
        Error(in, "texkill needs r# or t#");
      }
      // The source must come from an earlier stage: t1 reading t0 passes, t1 reading t1 or t2 is
      // reported.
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
    if (in.coissue && d.mask == 0xF) {
      Error(in, op + ": a co-issued instruction writes .rgb or .a only");
    }
  }

  // Must run after the walk, as the last instruction may complete an output. An empty shader has
  // no last instruction, so its error carries the position of a default Instruction.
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
  // Component masks of the temporaries and texture registers written so far; bits are added and
  // never cleared.
  std::map<std::pair<RegType, unsigned>, unsigned> written_;
  unsigned declaredInputs_ = 0;
  unsigned positionMask_ = 0;
  bool addressWritten_ = false;
  bool seenCode_ = false;
  bool seenArithmetic_ = false;
  unsigned texCount_ = 0;
  unsigned arithCount_ = 0;
  // Stays 1 in a shader without a phase marker, which is why the v# rule in CheckSources also asks
  // HasPhaseMarker.
  int phase_ = 1;
};

}  // namespace

std::vector<Diagnostic> Validate(const Shader& shader) { return Validator(shader).Run(); }

std::vector<Diagnostic> ValidateTokens(std::span<const std::uint32_t> tokens) {
  const DecodeResult decoded = Decode(tokens);
  if (!decoded.shader) {
    return {{0, 0, decoded.error}};
  }
  return Validate(*decoded.shader);
}

}  // namespace sm1
