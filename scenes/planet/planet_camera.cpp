/*
 * Computes one frame's camera. MoveCamera either flies eye.x or takes the cut that CutIndex finds,
 * reseeds the shared generator so that a cut repeats its values in each frame, and then turns eye
 * in place. Where eye.y and eye.z are not set anew, they come from the previous frame, so frames
 * must run in order.
 */
#include "planet_camera.h"

#include <cmath>

#include "crt_random.h"

namespace planet {
namespace {

constexpr float kRandScale = 1.0f / 32767.0f;  // 3.0518509e-05

float NextRandom() { return static_cast<float>(crt::rand()) * kRandScale; }

}  // namespace

int CutIndex(float t) {
  const float shifted = t + 0.065f;
  int i = 0;
  // The bound is tested before the read. A NaN compares false at each entry and ends at 21.
  while (i < 21 && !(shifted < cutTimes[i])) {
    ++i;
  }
  return i;
}

void MoveCamera(float t, float variant, D3DXVECTOR3* eye, D3DXVECTOR3* target, D3DXVECTOR3* spin) {
  if (t < 19.2f) {
    eye->x = 200.0f - 7.0f * t;
  } else {
    const int i = CutIndex(t);
    crt::srand(static_cast<unsigned>(i));
    const float base = (i % 2 == 1) ? 90.0f : 40.0f;
    // Separate statements fix the order of the draws; C++ leaves the order of constructor
    // arguments open.
    const float r1 = NextRandom();
    const float r2 = NextRandom();
    const float r3 = NextRandom();
    const float r4 = NextRandom();
    const float r5 = NextRandom();
    const float r6 = NextRandom();
    const float r7 = NextRandom();
    const float r8 = NextRandom();
    const float r9 = NextRandom();
    *eye = D3DXVECTOR3(r1 * 50.0f + base, r2 * 50.0f + base, r3 * 50.0f + base);
    *target = D3DXVECTOR3(r4 * 80.0f - 40.0f, r5 * 80.0f - 40.0f, r6 * 80.0f - 40.0f);
    *spin = D3DXVECTOR3(r7, r8, r9);
  }
  if (variant > 5.0f) {
    eye->x = 20.0f * t + 40.0f;
  }
  float co = std::cos(t * spin->x);
  float si = std::sin(t * spin->x);
  float x = eye->x;
  float y = eye->y * co - eye->z * si;
  float z = eye->y * si + eye->z * co;
  co = std::cos(t * spin->y);
  si = std::sin(t * spin->y);
  // Held apart because the next line still needs the old x.
  const float x2 = x * co - z * si;
  z = x * si + z * co;
  x = x2;
  co = std::cos(t * spin->z);
  si = std::sin(t * spin->z);
  const float x3 = x * co + y * si;
  y = y * co - x * si;
  *eye = D3DXVECTOR3(x3, y, z);
}

}  // namespace planet
