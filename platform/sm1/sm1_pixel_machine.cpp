/*
 * Interprets a pixel shader on the CPU for one pixel at a time. Create checks opcodes and register
 * indices once, so the interpreter can index its register arrays directly. Each Run builds a fresh
 * machine with zeroed registers, walks the instructions in order and sends each to Texture or
 * Arithmetic by its row in the opcode table. Operands come in through Read, which swizzles and
 * modifies what Register returns, and results leave through Write, which applies shift, saturation
 * and mask. Matrix texture instructions also share the pad rows, so their order matters. Whatever
 * r0 holds at the end is the colour.
 */
#include "sm1_pixel_machine.h"

#include <algorithm>
#include <cmath>

#include "sm1_arithmetic.h"
#include "sm1_opcodes.h"

namespace sm1 {

// Rejects a shader the machine could not run: Run dereferences the FindOpcode row without a null
// test, and Register and Write index fixed arrays unchecked. Comment and Phase skip the lookup
// because Run skips them too. Relative sources fail as well, since the machine has no address
// register to add. A null error pointer just drops the message.
std::optional<PixelProgram> PixelProgram::Create(const Shader& shader, std::string* error) {
  if (!shader.version.IsPixel()) {
    if (error != nullptr) *error = "not a pixel shader";
    return std::nullopt;
  }
  for (const Instruction& in : shader.instructions) {
    if (in.opcode == Opcode::Comment || in.opcode == Opcode::Phase) continue;
    if (FindOpcode(in.opcode, shader.version) == nullptr) {
      if (error != nullptr) *error = "instruction not available in " + shader.version.Name();
      return std::nullopt;
    }
    auto bad = [&](RegType type, unsigned index) {
      return index >= RegisterCount(shader.version, type) || RegisterCount(shader.version, type) == 0;
    };
    if (in.hasDst && bad(in.dst.type, in.dst.index)) {
      if (error != nullptr) *error = "register out of range";
      return std::nullopt;
    }
    for (unsigned i = 0; i < in.srcCount; ++i) {
      if (bad(in.src[i].type, in.src[i].index) || in.src[i].relative) {
        if (error != nullptr) *error = "register out of range";
        return std::nullopt;
      }
    }
  }
  return PixelProgram(shader);
}

namespace {

namespace ar = arithmetic;

// Returned by value throughout, and zero by default, so channels nobody sets read as 0.
struct Vec4 {
  float v[4] = {0, 0, 0, 0};
  float& operator[](unsigned i) { return v[i]; }
  float operator[](unsigned i) const { return v[i]; }
};

// State for a single pixel. It keeps references to the shader and the inputs, so both must outlive
// it; PixelProgram::Run meets this by using it as a temporary within one expression.
class PixelMachine {
 public:
  PixelMachine(const Shader& shader, const PixelInputs& inputs) : shader_(shader), in_(inputs) {
    ps14_ = shader.version.minor >= 4;
    // The def constants are collected before anything executes, so they apply wherever the def
    // stands in the program. Register then prefers them to the caller's value for the same index.
    for (const Instruction& i : shader.instructions) {
      if (i.opcode == Opcode::Def && i.dst.index < 8) {
        for (unsigned c = 0; c < 4; ++c) defs_[i.dst.index][c] = i.values[c];
        defined_[i.dst.index] = true;
      }
    }
  }

  PixelResult Run() {
    const auto& code = shader_.instructions;
    for (std::size_t i = 0; i < code.size() && !result_.killed; ++i) {
      const Instruction& in = code[i];
      if (in.opcode == Opcode::Def || in.opcode == Opcode::Comment || in.opcode == Opcode::Phase ||
          in.opcode == Opcode::Nop) {
        continue;
      }
      const OpcodeInfo* info = FindOpcode(in.opcode, shader_.version);
      if (info->texture) {
        Texture(in);
        continue;
      }
      Vec4 value = Arithmetic(in, *info);
      if (i + 1 < code.size() && code[i + 1].coissue) {
        // A co-issued pair reads its sources before either writes.
        const OpcodeInfo* secondInfo = FindOpcode(code[i + 1].opcode, shader_.version);
        const Vec4 second = secondInfo != nullptr ? Arithmetic(code[i + 1], *secondInfo) : Vec4{};
        Write(in.dst, value);
        Write(code[i + 1].dst, second);
        ++i;
        continue;
      }
      Write(in.dst, value);
    }
    // A killed pixel gets here too, with r0 as it stood when texkill ended the loop; callers tell
    // it apart by the killed flag.
    for (unsigned c = 0; c < 4; ++c) result_.color[c] = r_[0][c];
    return result_;
  }

 private:
  Vec4 Register(RegType type, unsigned index) const {
    Vec4 out;
    switch (type) {
      case RegType::Temp: return r_[index];
      case RegType::Input:
        for (unsigned c = 0; c < 4; ++c) out[c] = ar::Saturate(in_.color[index][c]);
        return out;
      case RegType::Const:
        for (unsigned c = 0; c < 4; ++c) {
          // Both sources go through the same clamp, so a def of 3 reads as 1 just like a caller's
          // constant of 3.
          const float value = defined_[index] ? defs_[index][c] : in_.constants[index][c];
          out[c] = std::clamp(value, -1.0f, 1.0f);
        }
        return out;
      case RegType::Addr:
        // In ps_1_4 a t# register is the interpolated coordinate itself, unclamped. Earlier
        // versions read t_, which holds what a texture instruction wrote there.
        if (ps14_) {
          for (unsigned c = 0; c < 4; ++c) out[c] = in_.texcoord[index][c];
          return out;
        }
        return t_[index];
      default: return out;
    }
  }

  Vec4 Read(const SrcParam& s) const {
    const Vec4 raw = Register(s.type, s.index);
    Vec4 out;
    for (unsigned c = 0; c < 4; ++c) {
      // The swizzle picks the channel first and the modifier then acts on the picked value. _dz
      // and _dw fall to the default here because Projected handles them.
      float x = raw[SwizzleAt(s.swizzle, c)];
      switch (s.modifier) {
        case SrcMod::Neg: x = -x; break;
        case SrcMod::Bias: x = x - 0.5f; break;
        case SrcMod::BiasNeg: x = -(x - 0.5f); break;
        case SrcMod::Sign: x = 2.0f * (x - 0.5f); break;
        case SrcMod::SignNeg: x = -2.0f * (x - 0.5f); break;
        case SrcMod::Comp: x = 1.0f - x; break;
        case SrcMod::X2: x = 2.0f * x; break;
        case SrcMod::X2Neg: x = -2.0f * x; break;
        case SrcMod::Abs: x = std::fabs(x); break;
        case SrcMod::AbsNeg: x = -std::fabs(x); break;
        default: break;
      }
      out[c] = x;
    }
    return out;
  }

  void Write(const DstParam& d, const Vec4& value) {
    Vec4* reg = d.type == RegType::Temp ? &r_[d.index] : d.type == kTexture ? &t_[d.index] : nullptr;
    if (reg == nullptr) return;
    // The shift is a power of two: 2 multiplies by 4, -1 halves. Scaling comes before saturation,
    // so 0.25 with _x4_sat gives 1, and channels outside the mask keep their old value.
    const float scale = std::ldexp(1.0f, d.shift);
    for (unsigned c = 0; c < 4; ++c) {
      if ((d.mask & (1u << c)) == 0) continue;
      float x = value[c] * scale;
      if (d.modifiers & kSaturate) x = ar::Saturate(x);
      (*reg)[c] = x;
    }
  }

  // The table's arithmetic on the read sources; bem adds the destination stage's bump matrix.
  Vec4 Arithmetic(const Instruction& in, const OpcodeInfo& info) const {
    float src[3][4] = {};
    for (unsigned i = 0; i < in.srcCount && i < 3; ++i) {
      const Vec4 value = Read(in.src[i]);
      for (unsigned c = 0; c < 4; ++c) src[i][c] = value[c];
    }
    Vec4 out;
    if (in.opcode == Opcode::Bem) {
      // Only the first two channels are perturbed, with the matrix applied as columns: m[0] and
      // m[2] feed x, m[1] and m[3] feed y. The other two pass through from the first source.
      const float* m = in_.stages[in.dst.index & 7].bumpMatrix;
      const float* a = src[0];
      const float* b = src[1];
      out = Vec4{{a[0] + m[0] * b[0] + m[2] * b[1], a[1] + m[1] * b[0] + m[3] * b[1], a[2], a[3]}};
      return out;
    }
    if (info.evaluate != nullptr) {
      float result[4];
      info.evaluate(src, result);
      for (unsigned c = 0; c < 4; ++c) out[c] = result[c];
    }
    return out;
  }

  Vec4 Sample(unsigned stage, const Vec4& coord) const {
    // Preset to opaque black, which is the result when no sampler is set.
    Vec4 out{{0, 0, 0, 1}};
    if (in_.sampler != nullptr) in_.sampler(in_.samplerUser, stage, coord.v, out.v);
    return out;
  }

  Vec4 Coord(unsigned stage) const {
    Vec4 out;
    for (unsigned c = 0; c < 4; ++c) out[c] = in_.texcoord[stage & 7][c];
    return out;
  }

  static float Dot3(const Vec4& a, const Vec4& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

  void Texture(const Instruction& in) {
    const unsigned m = in.dst.index;
    const Vec4 coord = Coord(m);
    Vec4 out;
    // Deferred so that the operand is read only by the cases that have one; tex and texcoord
    // before ps_1_4 carry a destination alone.
    auto source = [&]() { return Read(in.src[0]); };
    switch (in.opcode) {
      case Opcode::Tex:
        if (ps14_) {
          out = Sample(m, Projected(in.src[0]));
        } else {
          out = Sample(m, coord);
        }
        break;
      case Opcode::TexCoord:
        if (ps14_) {
          out = Projected(in.src[0]);
        } else {
          // Only the older form clamps and forces w to 1: (1.5, -0.5, 0.25, 9) becomes (1, 0,
          // 0.25, 1).
          out = Vec4{{ar::Saturate(coord[0]), ar::Saturate(coord[1]), ar::Saturate(coord[2]), 1.0f}};
        }
        break;
      case Opcode::TexKill: {
        // Before ps_1_4 the test uses the raw coordinate of the stage, not the contents of t#. The
        // fourth channel is ignored, and zero does not kill.
        const Vec4 v = ps14_ ? Register(in.dst.type, in.dst.index) : coord;
        if (v[0] < 0.0f || v[1] < 0.0f || v[2] < 0.0f) result_.killed = true;
        return;
      }
      case Opcode::TexBem:
      case Opcode::TexBemL: {
        // The matrix belongs to the destination stage.
        const Vec4 du = source();
        const PixelStageState& st = in_.stages[m & 7];
        Vec4 c = coord;
        c[0] = coord[0] + st.bumpMatrix[0] * du[0] + st.bumpMatrix[2] * du[1];
        c[1] = coord[1] + st.bumpMatrix[1] * du[0] + st.bumpMatrix[3] * du[1];
        out = Sample(m, c);
        if (in.opcode == Opcode::TexBemL) {
          // The luminance factor is not clamped.
          const float l = du[2] * st.luminanceScale + st.luminanceOffset;
          for (unsigned k = 0; k < 4; ++k) out[k] *= l;
        }
        break;
      }
      case Opcode::TexReg2Ar: {
        const Vec4 s = source();
        out = Sample(m, Vec4{{s[3], s[0], 0, 1}});
        break;
      }
      case Opcode::TexReg2Gb: {
        const Vec4 s = source();
        out = Sample(m, Vec4{{s[1], s[2], 0, 1}});
        break;
      }
      case Opcode::TexReg2Rgb: {
        const Vec4 s = source();
        out = Sample(m, Vec4{{s[0], s[1], s[2], 1}});
        break;
      }
      case Opcode::TexDp3Tex: out = Sample(m, Vec4{{Dot3(coord, source()), 0, 0, 1}}); break;
      case Opcode::TexDp3: {
        const float d = Dot3(coord, source());
        out = Vec4{{d, d, d, d}};
        break;
      }
      case Opcode::TexM3x2Pad:
      case Opcode::TexM3x3Pad:
        // Each pad stores one row's dot product for the closing instruction: one pad for the 3x2
        // forms, two for the 3x3 forms. The closing instruction resets padCount_, so the next
        // matrix starts at row 0 again.
        pad_[padCount_++ & 1] = Dot3(coord, source());
        return;
      case Opcode::TexM3x2Tex:
      case Opcode::TexM3x2Depth: {
        const float u = pad_[0];
        const float v = Dot3(coord, source());
        padCount_ = 0;
        if (in.opcode == Opcode::TexM3x2Depth) {
          out = Vec4{{v != 0.0f ? u / v : 1.0f, 0, 0, 0}};
        } else {
          out = Sample(m, Vec4{{u, v, 0, 1}});
        }
        break;
      }
      case Opcode::TexM3x3Tex:
      case Opcode::TexM3x3:
      case Opcode::TexM3x3Spec:
      case Opcode::TexM3x3VSpec: {
        const Vec4 n{{pad_[0], pad_[1], Dot3(coord, source()), 1}};
        padCount_ = 0;
        if (in.opcode == Opcode::TexM3x3) {
          out = n;
        } else if (in.opcode == Opcode::TexM3x3Tex) {
          out = Sample(m, n);
        } else {
          Vec4 eye;
          if (in.opcode == Opcode::TexM3x3Spec) {
            eye = Read(in.src[1]);
          } else {
            // The eye vector is spread over the w channels of three consecutive stages, the last
            // being the destination stage.
            eye = Vec4{{Coord(m - 2)[3], Coord(m - 1)[3], coord[3], 0}};
          }
          const float nn = Dot3(n, n);
          const float ne = Dot3(n, eye);
          // Reflects the eye vector about n; dividing by n.n means n need not be unit length. For
          // n = (0, 0, 2) and eye = (1, 0, 1), k is 1 and the lookup goes to (-1, 0, 1).
          const float k = nn != 0.0f ? 2.0f * ne / nn : 0.0f;
          out = Sample(m, Vec4{{k * n[0] - eye[0], k * n[1] - eye[1], k * n[2] - eye[2], 1}});
        }
        break;
      }
      case Opcode::TexDepth: return;
      default: return;
    }
    Write(in.dst, out);
  }

  // ps_1_4 coordinates with the _dz/_dw divide.
  Vec4 Projected(const SrcParam& s) const {
    SrcParam plain = s;
    plain.modifier = SrcMod::None;
    // Read without the modifier, so the divisor is taken after the swizzle: t0_dw.xyw yields (x,
    // y, w, w) and divides x and y by w.
    Vec4 v = Read(plain);
    if (s.modifier == SrcMod::Dz || s.modifier == SrcMod::Dw) {
      const float d = s.modifier == SrcMod::Dz ? v[2] : v[3];
      const float inv = ar::Rcp(d);
      v[0] *= inv;
      v[1] *= inv;
    }
    return v;
  }

  const Shader& shader_;
  const PixelInputs& in_;
  bool ps14_ = false;
  Vec4 r_[6];
  Vec4 t_[8];
  float defs_[8][4] = {};
  bool defined_[8] = {};
  float pad_[2] = {0, 0};
  unsigned padCount_ = 0;
  PixelResult result_;
};

}  // namespace

PixelResult PixelProgram::Run(const PixelInputs& inputs) const { return PixelMachine(shader_, inputs).Run(); }

}  // namespace sm1
