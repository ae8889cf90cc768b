// The arithmetic of shader model 1 instructions, one definition per instruction, on values
// whose source modifiers are already applied. The CPU vertex and pixel machines and the HLSL
// compiler's constant folder call these, so they agree bit for bit; the GLSL writer is tested
// against them. Single precision throughout: each function rounds as the float operations it
// is written with, one rounding per operation (the baseline x86-64 target has no fused
// multiply-add to contract them into), and says what it does at 0 and at the edges.
#pragma once

#include <cfloat>
#include <cmath>

namespace sm1::arithmetic {

// mov: the value itself.
constexpr float Mov(float a) { return a; }

// add, sub, mul, mad: a + b, a - b, a * b, a * b + c (two roundings, never fused).
constexpr float Add(float a, float b) { return a + b; }
constexpr float Sub(float a, float b) { return a - b; }
constexpr float Mul(float a, float b) { return a * b; }
constexpr float Mad(float a, float b, float c) { return a * b + c; }

// lrp: t * a + (1 - t) * b, in that order of operations.
constexpr float Lrp(float t, float a, float b) { return t * a + (1.0f - t) * b; }

// cnd: a if the condition is above one half, else b. cmp: a if the condition is at least 0
// (so -0 picks a), else b. A NaN condition picks b in both.
constexpr float Cnd(float condition, float a, float b) { return condition > 0.5f ? a : b; }
constexpr float Cmp(float condition, float a, float b) { return condition >= 0.0f ? a : b; }

// min and max pick the first operand on ties and the second when either is NaN.
constexpr float Min(float a, float b) { return a < b ? a : b; }
constexpr float Max(float a, float b) { return a >= b ? a : b; }

// slt and sge: 1 or 0 (a NaN operand gives 0).
constexpr float Slt(float a, float b) { return a < b ? 1.0f : 0.0f; }
constexpr float Sge(float a, float b) { return a >= b ? 1.0f : 0.0f; }

// dp3 and dp4: products summed from x to w, left to right.
constexpr float Dp3(float ax, float ay, float az, float bx, float by, float bz) {
  return ax * bx + ay * by + az * bz;
}
constexpr float Dp4(float ax, float ay, float az, float aw, float bx, float by, float bz, float bw) {
  return ax * bx + ay * by + az * bz + aw * bw;
}

// rcp: 1/x; 0 (either sign) gives the largest finite float rather than infinity, so that a
// later multiply by 0 stays finite.
constexpr float Rcp(float x) { return x == 0.0f ? FLT_MAX : 1.0f / x; }

// rsq: 1/sqrt(|x|); 0 gives the largest finite float.
inline float Rsq(float x) {
  const float a = std::fabs(x);
  return a == 0.0f ? FLT_MAX : 1.0f / std::sqrt(a);
}

// exp: 2^x at full precision.
inline float Exp(float x) { return std::exp2(x); }

// log: log2(|x|); 0 gives -FLT_MAX.
inline float Log(float x) {
  const float a = std::fabs(x);
  return a == 0.0f ? -FLT_MAX : std::log2(a);
}

// frc: x - floor(x), in [0, 1) for finite x (can round up to 1 for tiny negative x).
inline float Frc(float x) { return x - std::floor(x); }

// expp (vs_1_1): (2^floor(v), v - floor(v), 2^v, 1).
inline void ExpP(float v, float out[4]) {
  const float f = std::floor(v);
  out[0] = std::exp2(f);
  out[1] = v - f;
  out[2] = std::exp2(v);
  out[3] = 1.0f;
}

// logp (vs_1_1): (exponent, mantissa in [1, 2), log2|v|, 1); 0 gives (-FLT_MAX, 1, -FLT_MAX, 1).
inline void LogP(float v, float out[4]) {
  const float a = std::fabs(v);
  if (a == 0.0f) {
    out[0] = -FLT_MAX;
    out[1] = 1.0f;
    out[2] = -FLT_MAX;
    out[3] = 1.0f;
    return;
  }
  int exponent = 0;
  const float mantissa = std::frexp(a, &exponent);  // in [0.5, 1)
  out[0] = static_cast<float>(exponent - 1);
  out[1] = mantissa * 2.0f;
  out[2] = std::log2(a);
  out[3] = 1.0f;
}

// lit of (N.L, N.H, -, power): (1, max(N.L, 0), N.L > 0 && N.H > 0 ? N.H^power : 0, 1), the
// power clamped to +-127.9961.
inline void Lit(const float s[4], float out[4]) {
  const float power = std::fmax(-127.9961f, std::fmin(127.9961f, s[3]));
  out[0] = 1.0f;
  out[1] = std::fmax(s[0], 0.0f);
  out[2] = (s[0] > 0.0f && s[1] > 0.0f) ? std::pow(s[1], power) : 0.0f;
  out[3] = 1.0f;
}

// dst: (1, a.y * b.y, a.z, b.w).
inline void Dst(const float a[4], const float b[4], float out[4]) {
  out[0] = 1.0f;
  out[1] = a[1] * b[1];
  out[2] = a[2];
  out[3] = b[3];
}

// The _sat result modifier and the clamp of vertex colour outputs: [0, 1]; NaN passes through.
constexpr float Saturate(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

}  // namespace sm1::arithmetic
