#include "wave_surface.h"

#include <cmath>

namespace gfx {
namespace {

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

}  // namespace

void ComputeWaveSurface(const Vertex* rest, Vertex* target, int count, float time, Wave* waves) {
  for (int k = 0; k < 4; ++k) {
    waves[k].steepAmplitude = waves[k].amplitude * waves[k].steepness;
  }
  // Vertices go through in blocks: gathered into flat arrays of a fixed length, so that every
  // inner loop runs a known number of times over contiguous floats and vectorises. The lanes
  // past the last vertex of the final block are computed and never stored.
  constexpr int kBlock = 64;
  alignas(32) float X[kBlock];
  alignas(32) float Y[kBlock];
  alignas(32) float px[kBlock];
  alignas(32) float py[kBlock];
  alignas(32) float pz[kBlock];
  alignas(32) float nx[kBlock];
  alignas(32) float ny[kBlock];
  alignas(32) float nz[kBlock];
  for (int first = 0; first < count; first += kBlock) {
    const int n = count - first < kBlock ? count - first : kBlock;
    for (int i = 0; i < kBlock; ++i) {
      const Vertex& v = rest[first + (i < n ? i : 0)];
      X[i] = v.x;
      Y[i] = v.y;
    }
    for (int i = 0; i < kBlock; ++i) {
      px[i] = X[i];
      py[i] = Y[i];
      pz[i] = -15.0f;
      nx[i] = 0.0f;
      ny[i] = 0.0f;
      nz[i] = 1.0f;
    }
    for (int k = 0; k < 4; ++k) {
      const Wave w = waves[k];
      const float dxQA = w.directionX * w.steepAmplitude;
      const float dyQA = w.directionY * w.steepAmplitude;
      const float wa = w.frequency * w.amplitude;
      const float dxWA = w.directionX * wa;
      const float dyWA = w.directionY * wa;
      const float qWA = w.steepness * wa;
      const float phase = w.speed * time;
      for (int i = 0; i < kBlock; ++i) {
        const float theta = w.frequency * (w.directionX * X[i] + w.directionY * Y[i]) + phase;
        float sine;
        float cosine;
        SinCos(theta, &sine, &cosine);
        px[i] += dxQA * cosine;
        py[i] += dyQA * cosine;
        pz[i] += w.amplitude * sine;
        nx[i] -= dxWA * cosine;
        ny[i] -= dyWA * cosine;
        nz[i] -= qWA * sine;
      }
    }
    for (int i = 0; i < kBlock; ++i) {
      // A zero normal (only steep, large waves can sum to one) becomes (0, 0, 1).
      const float lengthSquared = nx[i] * nx[i] + ny[i] * ny[i] + nz[i] * nz[i];
      const float flat = lengthSquared > 0.0f ? 0.0f : 1.0f;
      const float inverse = 1.0f / std::sqrt(lengthSquared + flat);
      nx[i] *= inverse;
      ny[i] *= inverse;
      nz[i] = nz[i] * inverse + flat;
    }
    for (int i = 0; i < n; ++i) {
      Vertex& out = target[first + i];
      out.x = px[i];
      out.y = py[i];
      out.z = pz[i];
      out.nx = nx[i];
      out.ny = ny[i];
      out.nz = nz[i];
    }
  }
}

namespace {

float Warp(float value, float exponent, float range, float scale) {
  const float magnitude = scale * range * std::pow(std::fabs(value) / range, exponent);
  return value < 0.0f ? -magnitude : magnitude;
}

}  // namespace

void PowerWarp(Vertex* vertices, int count, float exponent, float range, float scale) {
  for (int i = 0; i < count; ++i) {
    vertices[i].x = Warp(vertices[i].x, exponent, range, scale);
    vertices[i].y = Warp(vertices[i].y, exponent, range, scale);
  }
}

}  // namespace gfx
