// Sine and cosine in plain float arithmetic, the same bits in a loop the compiler vectorises
// as in scalar code.
#pragma once

#include <cmath>

namespace gfx {

// sin and cos of x together, for |x| up to a few thousand: x is reduced by the nearest
// multiple of pi/2 (the constant split in three parts so that the reduction stays exact to
// float precision), then minimax polynomials on [-pi/4, pi/4] give both within 2 ulp of the
// exact values. Only arithmetic, no branches, so the vertex loops vectorise.
inline void SinCos(float x, float* sine, float* cosine) {
  constexpr float kTwoOverPi = 0.636619772367581343f;
  constexpr float kPiOver2Hi = 1.5703125f;
  constexpr float kPiOver2Mid = 4.837512969970703125e-4f;
  constexpr float kPiOver2Lo = 7.54978995489188216e-8f;
  const float scaled = x * kTwoOverPi;
  const int quadrant = static_cast<int>(scaled + std::copysign(0.5f, scaled));  // round half away
  const float rounded = static_cast<float>(quadrant);
  const float r = ((x - rounded * kPiOver2Hi) - rounded * kPiOver2Mid) - rounded * kPiOver2Lo;
  const float r2 = r * r;
  const float s = r + r * r2 * (-1.6666654611e-1f + r2 * (8.3321608736e-3f + r2 * -1.9515295891e-4f));
  const float c = 1.0f - 0.5f * r2 +
                  r2 * r2 * (4.166664568298827e-2f + r2 * (-1.388731625493765e-3f + r2 * 2.443315711809948e-5f));
  // Quadrant q turns (sin, cos) by q x 90 degrees: (s, c), (c, -s), (-s, -c), (-c, s).
  const float swap = static_cast<float>(quadrant & 1);
  const float sinSign = 1.0f - 2.0f * static_cast<float>((quadrant >> 1) & 1);
  const float cosSign = 1.0f - 2.0f * static_cast<float>(((quadrant + 1) >> 1) & 1);
  *sine = sinSign * (s + swap * (c - s));
  *cosine = cosSign * (c + swap * (s - c));
}

// sin x alone, from the same steps.
inline float Sine(float x) {
  float sine;
  float cosine;
  SinCos(x, &sine, &cosine);
  return sine;
}

}  // namespace gfx
