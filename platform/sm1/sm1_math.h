// The arithmetic of shader model 1 instructions on one component, shared by the CPU vertex
// program, the pixel reference evaluator and the compiler's constant folder so that all three
// agree bit for bit. Single precision throughout.
#pragma once

#include <cfloat>
#include <cmath>

namespace sm1::math {

// 1/x; 0 (either sign) gives the largest finite float rather than infinity, so that a later
// multiply by 0 stays finite.
inline float Rcp(float x) { return x == 0.0f ? FLT_MAX : 1.0f / x; }

// 1/sqrt(|x|); 0 gives the largest finite float.
inline float Rsq(float x) {
  const float a = std::fabs(x);
  return a == 0.0f ? FLT_MAX : 1.0f / std::sqrt(a);
}

// 2^x at full precision.
inline float Exp2(float x) { return std::exp2(x); }

// log2(|x|); 0 gives -FLT_MAX.
inline float Log2(float x) {
  const float a = std::fabs(x);
  return a == 0.0f ? -FLT_MAX : std::log2(a);
}

inline float Frc(float x) { return x - std::floor(x); }

inline float Slt(float a, float b) { return a < b ? 1.0f : 0.0f; }
inline float Sge(float a, float b) { return a >= b ? 1.0f : 0.0f; }
inline float Min(float a, float b) { return a < b ? a : b; }
inline float Max(float a, float b) { return a >= b ? a : b; }

// vs_1_1 expp: (2^floor(v), v - floor(v), 2^v, 1).
inline void ExpP(float v, float out[4]) {
  const float f = std::floor(v);
  out[0] = std::exp2(f);
  out[1] = v - f;
  out[2] = std::exp2(v);
  out[3] = 1.0f;
}

// vs_1_1 logp: (exponent, mantissa in [1, 2), log2|v|, 1); 0 gives (-FLT_MAX, 1, -FLT_MAX, 1).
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

inline float Saturate(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

}  // namespace sm1::math
