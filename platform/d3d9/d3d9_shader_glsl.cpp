/*
 * Turns a decoded shader-model-1 program into the text of a complete GLSL shader, with one writer
 * class for vertex programs and one for pixel programs. Each writer first walks the instructions
 * to collect definitions, then walks them again and appends one piece of GLSL per instruction, so
 * a constant read can be resolved wherever its def stands. Sources become expression strings
 * (register, swizzle, modifier), an opcode pattern combines them, and Store adds shift, saturation
 * and mask around the assignment. The opcode table decides the shape of a result, and both stages
 * share the patterns and the helper functions pasted ahead of main. Pixel texture instructions
 * bypass the patterns and carry state from one instruction to the next, so they must be translated
 * in program order.
 */
#include "d3d9_shader_glsl.h"

#include <string_view>
#include <set>

#include "base_util.h"
#include "d3d9_fixed_function.h"
#include "sm1_opcodes.h"

namespace d3d9 {
namespace {

using sm1::DstParam;
using sm1::Instruction;
using sm1::Opcode;
using sm1::OpcodeInfo;
using sm1::RegType;
using sm1::ResultShape;
using sm1::Shader;
using sm1::SrcMod;
using sm1::SrcParam;

// A GLSL float literal: the shortest text that reads back to the same float; the infinities,
// which GLSL cannot spell, as the largest finite floats.
std::string Float(float value) {
  const std::string s = base::FloatLiteral(value);
  if (s == "inf") {
    return "3.40282347e38";
  }
  if (s == "-inf") {
    return "-3.40282347e38";
  }
  return s;
}

// Every component goes through Float, so a def that holds an infinity still gives a literal GLSL
// accepts.
std::string Vec4Literal(const std::array<float, 4>& v) {
  return "vec4(" + Float(v[0]) + ", " + Float(v[1]) + ", " + Float(v[2]) + ", " + Float(v[3]) + ")";
}

// Indexed both by write-mask bit and by swizzle selector: 0 is x, 3 is w.
const char kChannels[] = "xyzw";

// Bit c of the mask selects channel c, in ascending order as a GLSL write mask needs: mask 9
// (binary 1001) gives "xw". A zero mask gives an empty string, which Store takes as nothing to
// write.
std::string Mask(std::uint8_t mask) {
  std::string s;
  for (unsigned c = 0; c < 4; ++c) {
    if ((mask & (1u << c)) != 0) {
      s += kChannels[c];
    }
  }
  return s;
}

// Gives the suffix with its leading dot, to be appended straight to a register name: selectors 3,
// 3, 3, 3 give ".wwww". The identity swizzle gives no suffix, which changes nothing in the value
// and keeps the text short.
std::string Swizzle(std::uint8_t swizzle) {
  std::string s = ".";
  for (unsigned c = 0; c < 4; ++c) {
    s += kChannels[sm1::SwizzleAt(swizzle, c)];
  }
  return s == ".xyzw" ? "" : s;
}

// The arithmetic helpers shared by both stages: sm1_arithmetic.h spelled in GLSL.
const char* kHelpers =
    "const float kFltMax = 3.40282347e38;\n"
    "float smRcp(float x) { return x == 0.0 ? kFltMax : 1.0 / x; }\n"
    "float smRsq(float x) { float a = abs(x); return a == 0.0 ? kFltMax : 1.0 / sqrt(a); }\n"
    "float smLog(float x) { float a = abs(x); return a == 0.0 ? -kFltMax : log2(a); }\n"
    "vec4 smMin(vec4 a, vec4 b) { return mix(b, a, lessThan(a, b)); }\n"
    "vec4 smMax(vec4 a, vec4 b) { return mix(b, a, greaterThanEqual(a, b)); }\n"
    "vec4 smExpP(float v) { float f = floor(v); return vec4(exp2(f), v - f, exp2(v), 1.0); }\n"
    "vec4 smLogP(float v) {\n"
    "  float a = abs(v);\n"
    "  if (a == 0.0) return vec4(-kFltMax, 1.0, -kFltMax, 1.0);\n"
    "  int e; float m = frexp(a, e);\n"
    "  return vec4(float(e - 1), m * 2.0, log2(a), 1.0);\n"
    "}\n"
    "vec4 smLit(vec4 s) {\n"
    "  float power = clamp(s.w, -127.9961, 127.9961);\n"
    "  return vec4(1.0, max(s.x, 0.0), (s.x > 0.0 && s.y > 0.0) ? pow(s.y, power) : 0.0, 1.0);\n"
    "}\n"
    "vec4 smDst(vec4 a, vec4 b) { return vec4(1.0, a.y * b.y, a.z, b.w); }\n";

// Each arithmetic instruction in GLSL, on vec4 sources $0, $1, $2; a Replicated instruction
// gives the one float it spreads. Tested against sm1_arithmetic.h on the GPU.
struct ArithmeticPattern {
  Opcode opcode;
  const char* glsl;
};
// The sources are pasted in as text, so a pattern may put a suffix such as .x directly after a
// placeholder. The mix calls take a boolean vector and so select per component instead of
// blending: cnd at exactly 0.5 takes $2, while cmp at exactly 0 takes $1. A pattern for a
// Replicated opcode must yield a single float, because ArithmeticExpression wraps it in vec4( );
// the others must yield a vec4, because Store may apply a mask to it.
constexpr ArithmeticPattern kArithmeticGlsl[] = {
    {Opcode::Mov, "$0"},
    {Opcode::Add, "$0 + $1"},
    {Opcode::Sub, "$0 - $1"},
    {Opcode::Mul, "$0 * $1"},
    {Opcode::Mad, "$0 * $1 + $2"},
    {Opcode::Lrp, "$0 * $1 + (vec4(1.0) - $0) * $2"},
    {Opcode::Cnd, "mix($2, $1, greaterThan($0, vec4(0.5)))"},
    {Opcode::Cmp, "mix($2, $1, greaterThanEqual($0, vec4(0.0)))"},
    {Opcode::Min, "smMin($0, $1)"},
    {Opcode::Max, "smMax($0, $1)"},
    {Opcode::Slt, "vec4(lessThan($0, $1))"},
    {Opcode::Sge, "vec4(greaterThanEqual($0, $1))"},
    {Opcode::Frc, "$0 - floor($0)"},
    {Opcode::Dp3, "dot($0.xyz, $1.xyz)"},
    {Opcode::Dp4, "dot($0, $1)"},
    {Opcode::Rcp, "smRcp($0.x)"},
    {Opcode::Rsq, "smRsq($0.x)"},
    {Opcode::Exp, "exp2($0.x)"},
    {Opcode::Log, "smLog($0.x)"},
    {Opcode::ExpP, "smExpP($0.x)"},
    {Opcode::LogP, "smLogP($0.x)"},
    {Opcode::Lit, "smLit($0)"},
    {Opcode::Dst, "smDst($0, $1)"},
};

// Replaces $0, $1 and $2 in one pass, copying other characters through, including a $ not followed
// by one of those digits. Inserted text is not scanned again. No parentheses are added around a
// source, so the caller must pass text that binds tighter than any operator in the pattern;
// ApplyModifier delivers that form.
std::string Substitute(std::string_view pattern, const std::string (&src)[3]) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '$' && i + 1 < pattern.size() && pattern[i + 1] >= '0' && pattern[i + 1] <= '2') {
      out += src[pattern[i + 1] - '0'];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace

// Sits outside the unnamed namespace because the header declares it and the tests compare its
// answers with the opcode table. A linear search is enough for a table this small. The returned
// pointer refers to a string literal and stays valid for the whole run.
const char* ArithmeticGlsl(Opcode opcode) {
  for (const ArithmeticPattern& p : kArithmeticGlsl) {
    if (p.opcode == opcode) return p.glsl;
  }
  return nullptr;
}

namespace {

// The GLSL of an arithmetic instruction, shaped by the opcode table: a replicated result is
// spread over vec4, a matrix becomes one dot product per row (rowSource(r) gives row r).
template <typename RowSource>
std::string ArithmeticExpression(const OpcodeInfo& info, const std::string (&src)[3], RowSource&& rowSource) {
  if (info.shape == ResultShape::Matrix) {
    // Rows the instruction lacks stay 0.0, so the result is a full vec4 whatever the row count.
    // Three rows of four terms from c4 give the dots with c4, c5 and c6, then 0.0. Building all
    // rows into one expression also matters when the destination is the source register: the
    // source is read for every row before the single assignment changes it.
    std::string parts[4] = {"0.0", "0.0", "0.0", "0.0"};
    const bool four = info.matrixTerms == 4;
    for (unsigned r = 0; r < info.matrixRows && r < 4; ++r) {
      const std::string row = rowSource(r);
      parts[r] = four ? "dot(" + src[0] + ", " + row + ")" : "dot(" + src[0] + ".xyz, " + row + ".xyz)";
    }
    return "vec4(" + parts[0] + ", " + parts[1] + ", " + parts[2] + ", " + parts[3] + ")";
  }
  const char* pattern = ArithmeticGlsl(info.opcode);
  // An empty string tells the caller there is no arithmetic form: the vertex writer then emits
  // nothing, the pixel writer substitutes a zero vector.
  if (pattern == nullptr) {
    return "";
  }
  const std::string value = Substitute(pattern, src);
  // The parentheses keep the operators of the pattern together when the caller adds more text
  // around the value.
  return info.shape == ResultShape::Replicated ? "vec4(" + value + ")" : "(" + value + ")";
}

// The result must remain usable as an operand and accept a suffix such as .x, so each changed form
// is parenthesised or is a call. With an input of 0.75, Bias gives 0.25, Sign gives 0.5 and Comp
// gives 0.25.
std::string ApplyModifier(const std::string& value, SrcMod modifier) {
  switch (modifier) {
    case SrcMod::None: return value;
    case SrcMod::Neg: return "(-" + value + ")";
    case SrcMod::Bias: return "(" + value + " - vec4(0.5))";
    case SrcMod::BiasNeg: return "(-(" + value + " - vec4(0.5)))";
    case SrcMod::Sign: return "(2.0 * (" + value + " - vec4(0.5)))";
    case SrcMod::SignNeg: return "(-2.0 * (" + value + " - vec4(0.5)))";
    case SrcMod::Comp: return "(vec4(1.0) - " + value + ")";
    case SrcMod::X2: return "(2.0 * " + value + ")";
    case SrcMod::X2Neg: return "(-2.0 * " + value + ")";
    case SrcMod::Abs: return "abs(" + value + ")";
    case SrcMod::AbsNeg: return "(-abs(" + value + "))";
    default: return value;  // _dz, _dw: handled where texture coordinates are read
  }
}

// Writes value (a vec4 expression) to the destination with shift, saturation and mask.
std::string Store(const std::string& target, const DstParam& d, const std::string& value) {
  std::string v = "(" + value + ")";
  if (d.shift != 0) {
    // A positive shift multiplies by a power of two and a negative one divides: 2 gives 4.0, -1
    // gives 0.5. The sign is tested first because shifting by a negative count is undefined in
    // C++.
    const float scale = d.shift > 0 ? static_cast<float>(1 << d.shift) : 1.0f / static_cast<float>(1 << -d.shift);
    v = "(" + v + " * " + Float(scale) + ")";
  }
  // Saturation comes after the scale, so 0.4 with a shift of 2 becomes 1.6 and is stored as 1.0.
  // Clamping first would let 1.6 through.
  if ((d.modifiers & sm1::kSaturate) != 0) {
    v = "clamp(" + v + ", 0.0, 1.0)";
  }
  const std::string mask = Mask(d.mask);
  if (mask.empty()) {
    return "";
  }
  if (mask == "xyzw") {
    return "  " + target + " = " + v + ";\n";
  }
  // The same mask stands on both sides, so each channel receives its own component: for "xw", x
  // gets the x of the value and w gets its w. This is why the value must be a vec4 even when a
  // single channel is written.
  return "  " + target + "." + mask + " = " + v + "." + mask + ";\n";
}

// ---- vertex shaders --------------------------------------------------------------------------

class VertexWriter {
 public:
  explicit VertexWriter(const Shader& shader) : shader_(shader) {}

  std::string Write() {
    std::string declarations = "#version 450 core\n";
    std::string body;
    // Inputs and constants are gathered before any statement is written, because Register consults
    // declared_ and smConst is generated from defs_. The index limits match the sixteen input
    // locations and the 256 constants of the interface.
    for (const Instruction& in : shader_.instructions) {
      if (in.opcode == Opcode::Dcl && in.dst.index < 16) {
        declarations += "layout(location = " + std::to_string(in.dst.index) + ") in vec4 v" +
                        std::to_string(in.dst.index) + ";\n";
        declared_.insert(in.dst.index);
      } else if (in.opcode == Opcode::Def && in.dst.index < 256) {
        defs_.emplace_back(in.dst.index, in.values);
      }
    }
    declarations +=
        "uniform vec4 c[256];\n"
        "uniform vec4 u_viewport;\n"
        "out vec4 v_diffuse;\n"
        "out vec4 v_specular;\n"
        "out vec4 v_texcoord[8];\n";
    // The helpers and smConst must precede main, since GLSL needs a function declared before it is
    // called, and smConst must follow the declaration of c, which it reads.
    declarations += kHelpers;
    // Constant reads: a def overrides the register; relative reads outside the file give 0.
    declarations += "vec4 smConst(int i) {\n";
    // The test is made at run time inside smConst, so a def is also found through a relative read:
    // with a def of c3 and a0 equal to 1, a read of c[a0 + 2] returns the literal and not the
    // uniform.
    for (const auto& [index, value] : defs_) {
      declarations += "  if (i == " + std::to_string(index) + ") return " + Vec4Literal(value) + ";\n";
    }
    declarations += "  return (i >= 0 && i < 256) ? c[i] : vec4(0.0);\n}\n";

    // Registers become local variables that start at a known value, because an uninitialised GLSL
    // local is undefined and a program may read a register, or leave an output channel, that it
    // has not written.
    body += "void main() {\n"
            "  vec4 r0 = vec4(0.0), r1 = vec4(0.0), r2 = vec4(0.0), r3 = vec4(0.0);\n"
            "  vec4 r4 = vec4(0.0), r5 = vec4(0.0), r6 = vec4(0.0), r7 = vec4(0.0);\n"
            "  vec4 r8 = vec4(0.0), r9 = vec4(0.0), r10 = vec4(0.0), r11 = vec4(0.0);\n"
            "  int a0 = 0;\n"
            "  vec4 oPos = vec4(0.0), oD0 = vec4(0.0), oD1 = vec4(0.0);\n"
            "  vec4 oT[8] = vec4[8](vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0));\n"
            "  vec4 oFog = vec4(1.0), oPts = vec4(0.0);\n"
            "  vec4 t;\n";
    for (const Instruction& in : shader_.instructions) {
      body += Statement(in);
    }
    // The outputs are copied only after the last statement, so the program can write its output
    // registers piecemeal and in any order. The position offset is multiplied by oPos.w so that
    // the later division by w leaves the same shift on screen at any depth.
    body +=
        "  v_diffuse = clamp(oD0, 0.0, 1.0);\n"
        "  v_specular = clamp(oD1, 0.0, 1.0);\n"
        "  for (int i = 0; i < 8; ++i) v_texcoord[i] = oT[i];\n"
        "  gl_Position = oPos + vec4(oPos.w * 0.984375 / u_viewport.z, -oPos.w * 0.984375 / u_viewport.w, 0.0, 0.0);\n"
        "}\n";
    return declarations + body;
  }

 private:
  std::string Register(RegType type, unsigned index) const {
    switch (type) {
      case RegType::Temp: return "r" + std::to_string(index);
      // An input without a dcl has no GLSL variable to name, so the read turns into the constant
      // (0, 0, 0, 1) and the shader still compiles.
      case RegType::Input: return declared_.count(index) != 0 ? "v" + std::to_string(index) : "vec4(0.0, 0.0, 0.0, 1.0)";
      case RegType::Const: return ConstantRead(std::to_string(index));
      default: return "vec4(0.0)";
    }
  }

  std::string ConstantRead(const std::string& index) const { return "smConst(" + index + ")"; }

  // rowOffset moves the register index for the rows of a matrix: a source of c4 gives smConst(4)
  // for row 0 and smConst(7) for row 3. The swizzle and modifier of the operand are applied to
  // every row alike.
  std::string Source(const SrcParam& s, unsigned rowOffset = 0) const {
    std::string value;
    // The relative flag is tested before the register type, so a relative operand is read from the
    // constants whatever its type says.
    if (s.relative) {
      value = ConstantRead("a0 + " + std::to_string(s.index + rowOffset));
    } else if (s.type == RegType::Const) {
      value = ConstantRead(std::to_string(s.index + rowOffset));
    } else {
      value = Register(s.type, s.index + rowOffset);
    }
    return ApplyModifier(value + Swizzle(s.swizzle), s.modifier);
  }

  std::string Target(const DstParam& d) const {
    switch (d.type) {
      case RegType::Temp: return "r" + std::to_string(d.index);
      case RegType::RastOut: return d.index == 0 ? "oPos" : d.index == 1 ? "oFog" : "oPts";
      case RegType::AttrOut: return d.index == 0 ? "oD0" : "oD1";
      case RegType::TexCrdOut: return "oT[" + std::to_string(d.index & 7u) + "]";
      // t is a scratch variable declared in main that no output is taken from. A write to any
      // other register type lands there and has no effect, while the text remains valid GLSL.
      default: return "t";
    }
  }

  std::string Statement(const Instruction& in) const {
    const OpcodeInfo* info = sm1::FindOpcode(in.opcode, shader_.version);
    if (info == nullptr || info->shape == ResultShape::None) {
      return "";  // dcl, def, comments and nop
    }
    const std::string src[3] = {in.srcCount > 0 ? Source(in.src[0]) : "", in.srcCount > 1 ? Source(in.src[1]) : "",
                                in.srcCount > 2 ? Source(in.src[2]) : ""};
    // This must come before the general path: a0 is an int and cannot take a vec4, and Target has
    // no name for it. floor is spelled out because int( ) alone truncates towards zero: -0.5 has
    // to give -1, not 0.
    if (in.opcode == Opcode::Mov && in.dst.type == RegType::Addr) {
      return "  a0 = int(floor(" + src[0] + ".x));\n";  // mov a0 floors in vs_1_1
    }
    // The callback reads the second operand again with a row offset, which is how a matrix
    // instruction reaches its consecutive registers. Other shapes do not call it and use src
    // alone.
    const std::string value = ArithmeticExpression(*info, src, [&](unsigned r) { return Source(in.src[1], r); });
    if (value.empty()) {
      return "";
    }
    return Store(Target(in.dst), in.dst, value);
  }

  // A reference, not a copy: the shader must outlive the writer.
  const Shader& shader_;
  // Input registers that have a dcl, filled by the first pass of Write and read by Register.
  std::set<unsigned> declared_;
  // Register index and value of each def, in program order, turned into the tests at the top of
  // smConst.
  std::vector<std::pair<unsigned, std::array<float, 4>>> defs_;
};

// ---- pixel shaders ---------------------------------------------------------------------------

class PixelWriter {
 public:
  PixelWriter(const Shader& shader, std::uint8_t alphaFunc)
      : shader_(shader), alphaFunc_(alphaFunc), ps14_(shader.version.minor >= 4) {}

  std::string Write() {
    std::string s =
        "#version 450 core\n"
        "in vec4 v_diffuse;\n"
        "in vec4 v_specular;\n"
        "in vec4 v_texcoord[8];\n"
        "uniform vec4 u_psConstant[8];\n"
        "uniform sampler2D u_sampler[8];\n"
        "uniform vec4 u_bumpMatrix[8];\n"
        "uniform vec2 u_bumpLuminance[8];\n"
        "uniform float u_alphaReference;\n"
        "out vec4 o_color;\n";
    s += kHelpers;
    s += "void main() {\n"
         "  vec4 r0 = vec4(0.0), r1 = vec4(0.0), r2 = vec4(0.0), r3 = vec4(0.0), r4 = vec4(0.0), r5 = vec4(0.0);\n"
         "  vec4 t0 = vec4(0.0), t1 = vec4(0.0), t2 = vec4(0.0), t3 = vec4(0.0);\n"
         "  vec4 v0 = clamp(v_diffuse, 0.0, 1.0), v1 = clamp(v_specular, 0.0, 1.0);\n"
         "  vec4 first, second;\n"
         "  float pad0 = 0.0, pad1 = 0.0;\n";
    // The defs are collected first because Register pastes their values into the text as literals.
    // The limit of 8 keeps the index inside defined_ and defs_.
    for (const Instruction& in : shader_.instructions) {
      if (in.opcode == Opcode::Def && in.dst.index < 8) {
        defined_[in.dst.index] = true;
        defs_[in.dst.index] = in.values;
      }
    }
    const auto& code = shader_.instructions;
    for (std::size_t i = 0; i < code.size(); ++i) {
      const Instruction& in = code[i];
      if (in.opcode == Opcode::Def || in.opcode == Opcode::Comment || in.opcode == Opcode::Phase ||
          in.opcode == Opcode::Nop) {
        continue;
      }
      const sm1::OpcodeInfo* info = sm1::FindOpcode(in.opcode, shader_.version);
      if (info == nullptr) {
        continue;
      }
      if (info->texture) {
        s += Texture(in);
        continue;
      }
      // The flag sits on the second instruction of a pair, hence the look ahead. Both values go
      // into temporaries before either Store: if the first half writes r0.xyz and the second reads
      // r0.x, the second must still see the old r0.
      if (i + 1 < code.size() && code[i + 1].coissue) {
        // A co-issued pair reads its sources before either writes.
        s += "  first = " + Arithmetic(in) + ";\n";
        s += "  second = " + Arithmetic(code[i + 1]) + ";\n";
        s += Store(Target(in.dst), in.dst, "first");
        s += Store(Target(code[i + 1].dst), code[i + 1].dst, "second");
        // The second half has been written together with the first, so the loop must step over it
        // or it would run twice.
        ++i;
        continue;
      }
      s += Store(Target(in.dst), in.dst, Arithmetic(in));
    }
    // The alpha test is placed after the last instruction because it works on the final r0, and
    // before the output is assigned.
    s += AlphaTestGlsl(alphaFunc_, "r0");
    s += "  o_color = r0;\n}\n";
    return s;
  }

 private:
  std::string Register(RegType type, unsigned index) const {
    switch (type) {
      case RegType::Temp: return "r" + std::to_string(index);
      case RegType::Input: return index == 0 ? "v0" : "v1";
      case RegType::Const:
        // A def takes precedence over the uniform of the same number. Its value is clamped here to
        // [-1, 1], the range the uniforms already arrive in, so a def of 2.5 reads as 1.0.
        if (index < 8 && defined_[index]) {
          std::array<float, 4> v = defs_[index];
          for (float& x : v) {
            x = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
          }
          return Vec4Literal(v);
        }
        return "u_psConstant[" + std::to_string(index & 7u) + "]";
      case RegType::Addr:  // t#: coordinates in ps_1_4, texture registers before
        return ps14_ ? "v_texcoord[" + std::to_string(index & 7u) + "]" : "t" + std::to_string(index & 3u);
      default: return "vec4(0.0)";
    }
  }

  std::string Source(const SrcParam& s) const {
    return ApplyModifier(Register(s.type, s.index) + Swizzle(s.swizzle), s.modifier);
  }

  std::string Target(const DstParam& d) const {
    if (d.type == RegType::Temp) {
      return "r" + std::to_string(d.index);
    }
    // Any destination that is not a temporary counts as a texture register; the mask keeps the
    // number within the four declared variables t0 to t3.
    return "t" + std::to_string(d.index & 3u);
  }

  std::string Arithmetic(const Instruction& in) const {
    // Absent operands are filled with zero vectors, so the text built from src stays valid GLSL
    // for any operand count.
    const std::string src[3] = {in.srcCount > 0 ? Source(in.src[0]) : "vec4(0.0)",
                                in.srcCount > 1 ? Source(in.src[1]) : "vec4(0.0)",
                                in.srcCount > 2 ? Source(in.src[2]) : "vec4(0.0)"};
    // bem has no entry in the pattern table because it needs the matrix of its destination stage.
    // The matrix is stored as x, y for the first column and z, w for the second. With a.xy = (0.5,
    // 0.5), b.xy = (1, 2) and a matrix of (0.1, 0.2, 0.3, 0.4), x is 0.5 + 0.1 + 0.6 = 1.2 and y
    // is 0.5 + 0.2 + 0.8 = 1.5. The z and w of a pass through.
    if (in.opcode == Opcode::Bem) {
      const std::string& a = src[0];
      const std::string& b = src[1];
      const std::string m = "u_bumpMatrix[" + std::to_string(in.dst.index & 7u) + "]";
      return "vec4(" + a + ".x + " + m + ".x * " + b + ".x + " + m + ".z * " + b + ".y, " + a + ".y + " + m +
             ".y * " + b + ".x + " + m + ".w * " + b + ".y, " + a + ".zw)";
    }
    const OpcodeInfo* info = sm1::FindOpcode(in.opcode, shader_.version);
    const std::string value =
        info != nullptr ? ArithmeticExpression(*info, src, [](unsigned) { return std::string("vec4(0.0)"); }) : "";
    return value.empty() ? "vec4(0.0)" : value;
  }

  // The parentheses and the .xy let the caller pass any vector expression of two or more
  // components, swizzled or not.
  static std::string Sample(unsigned stage, const std::string& coord) {
    return "texture(u_sampler[" + std::to_string(stage & 7u) + "], (" + coord + ").xy)";
  }

  static std::string Coord(unsigned stage) { return "v_texcoord[" + std::to_string(stage & 7u) + "]"; }

  // ps_1_4 coordinates with the _dz / _dw divide.
  std::string Projected(const SrcParam& s) const {
    // The modifier is taken off a copy, so Source yields the bare register with its swizzle and
    // the divide is written here. smRcp returns the largest finite float for a zero divisor, which
    // avoids a division by zero. The z and w components are passed on undivided.
    SrcParam plain = s;
    plain.modifier = SrcMod::None;
    const std::string v = Source(plain);
    if (s.modifier == SrcMod::Dz) {
      return "vec4(" + v + ".xy * smRcp(" + v + ".z), " + v + ".zw)";
    }
    if (s.modifier == SrcMod::Dw) {
      return "vec4(" + v + ".xy * smRcp(" + v + ".w), " + v + ".zw)";
    }
    return v;
  }

  // The destination index doubles as the texture stage: it picks the sampler, the coordinates, the
  // bump matrix and the luminance pair. The method is not const because the matrix sequences
  // advance padCount_.
  std::string Texture(const Instruction& in) {
    const unsigned m = in.dst.index;
    const std::string coord = Coord(m);
    const std::string target = Target(in.dst);
    // Built on demand, because some of these instructions have no source operand to read.
    auto source = [&]() { return Source(in.src[0]); };
    switch (in.opcode) {
      case Opcode::Tex:
        // Before ps_1_4 a stage samples with its own coordinates. In ps_1_4 the two are
        // independent: a destination of r2 with source t0 samples u_sampler[2] at v_texcoord[0].
        return Store(target, in.dst, ps14_ ? Sample(m, Projected(in.src[0])) : Sample(m, coord));
      case Opcode::TexCoord:
        return Store(target, in.dst, ps14_ ? Projected(in.src[0]) : "vec4(clamp(" + coord + ".xyz, 0.0, 1.0), 1.0)");
      case Opcode::TexKill: {
        // The register tested is the destination operand, since texkill has no source. Only x, y
        // and z count, and a component of exactly 0 keeps the pixel.
        const std::string v = ps14_ ? Register(in.dst.type, in.dst.index) : coord;
        return "  if (any(lessThan(" + v + ".xyz, vec3(0.0)))) discard;\n";
      }
      case Opcode::TexBem:
      case Opcode::TexBemL: {
        // The matrix belongs to the destination stage.
        const std::string mat = "u_bumpMatrix[" + std::to_string(m & 7u) + "]";
        const std::string du = source();
        std::string out = Sample(m, "vec2(" + coord + ".x + " + mat + ".x * " + du + ".x + " + mat + ".z * " + du +
                                        ".y, " + coord + ".y + " + mat + ".y * " + du + ".x + " + mat + ".w * " + du +
                                        ".y)");
        if (in.opcode == Opcode::TexBemL) {
          const std::string l = "u_bumpLuminance[" + std::to_string(m & 7u) + "]";
          // The third source component is scaled by l.x and offset by l.y, then multiplies the
          // sampled colour: 0.5 with a scale of 2 and an offset of 0.25 gives a factor of 1.25.
          out = out + " * (" + du + ".z * " + l + ".x + " + l + ".y)";  // not clamped
        }
        return Store(target, in.dst, out);
      }
      case Opcode::TexReg2Ar: return Store(target, in.dst, Sample(m, "vec2(" + source() + ".w, " + source() + ".x)"));
      case Opcode::TexReg2Gb: return Store(target, in.dst, Sample(m, source() + ".yz"));
      case Opcode::TexReg2Rgb: return Store(target, in.dst, Sample(m, source() + ".xy"));
      case Opcode::TexDp3Tex:
        return Store(target, in.dst, Sample(m, "vec2(dot(" + coord + ".xyz, " + source() + ".xyz), 0.0)"));
      case Opcode::TexDp3: return Store(target, in.dst, "vec4(dot(" + coord + ".xyz, " + source() + ".xyz))");
      case Opcode::TexM3x2Pad:
      case Opcode::TexM3x3Pad: {
        // The first pad of a sequence fills pad0 and the second pad1, by the parity of the count.
        // The instruction that ends the sequence reads them and sets the count back to 0, so the
        // next sequence starts at pad0 again.
        const std::string pad = (padCount_++ & 1u) == 0 ? "pad0" : "pad1";
        return "  " + pad + " = dot(" + coord + ".xyz, " + source() + ".xyz);\n";
      }
      case Opcode::TexM3x2Tex:
      case Opcode::TexM3x2Depth: {
        padCount_ = 0;
        const std::string v = "dot(" + coord + ".xyz, " + source() + ".xyz)";
        if (in.opcode == Opcode::TexM3x2Depth) {
          return Store(target, in.dst, "vec4(" + v + " != 0.0 ? pad0 / " + v + " : 1.0, 0.0, 0.0, 0.0)");
        }
        return Store(target, in.dst, Sample(m, "vec2(pad0, " + v + ")"));
      }
      case Opcode::TexM3x3Tex:
      case Opcode::TexM3x3:
      case Opcode::TexM3x3Spec:
      case Opcode::TexM3x3VSpec: {
        padCount_ = 0;
        // The two earlier rows wait in pad0 and pad1, and this instruction computes the third row
        // itself, completing the transformed vector.
        const std::string n = "vec3(pad0, pad1, dot(" + coord + ".xyz, " + source() + ".xyz))";
        if (in.opcode == Opcode::TexM3x3) {
          return Store(target, in.dst, "vec4(" + n + ", 1.0)");
        }
        if (in.opcode == Opcode::TexM3x3Tex) {
          return Store(target, in.dst, Sample(m, n + ".xy"));
        }
        // The eye vector comes either from the second operand or from the w components of three
        // consecutive stages: an instruction on stage 3 takes them from stages 1, 2 and 3.
        const std::string eye = in.opcode == Opcode::TexM3x3Spec
                                    ? Source(in.src[1]) + ".xyz"
                                    : "vec3(" + Coord(m - 2) + ".w, " + Coord(m - 1) + ".w, " + coord + ".w)";
        // Reflects eye about n. Dividing by dot(n, n) makes normalising n unnecessary: n = (0, 0,
        // 2) and eye = (0.6, 0, 0.8) give k = 2 * 1.6 / 4 = 0.8 and the vector (-0.6, 0, 0.8), as
        // a unit n would. A zero n gives k = 0 instead of a division by zero. The braces form a
        // scope, so a second such instruction can declare the same names again.
        return "  { vec3 n = " + n + "; vec3 eye = " + eye +
               "; float nn = dot(n, n); float k = nn != 0.0 ? 2.0 * dot(n, eye) / nn : 0.0;\n" +
               Store(target, in.dst, Sample(m, "(k * n - eye).xy")) + "  }\n";
      }
      default:
        return "";
    }
  }

  const Shader& shader_;
  std::uint8_t alphaFunc_;
  bool ps14_;
  // Marks which entries of defs_ hold a def; the others are zero-filled and must not be read as
  // constants.
  bool defined_[8] = {};
  std::array<float, 4> defs_[8] = {};
  // Pads seen since the last completed matrix sequence.
  unsigned padCount_ = 0;
};

}  // namespace

// The writer is a temporary that lives for this one call, so its reference to shader cannot
// outlast the argument, and no state passes from one translation to the next.
std::string VertexShaderGlsl(const Shader& shader) { return VertexWriter(shader).Write(); }

std::string PixelShaderGlsl(const Shader& shader, std::uint8_t alphaFunc) {
  return PixelWriter(shader, alphaFunc).Write();
}

}  // namespace d3d9
