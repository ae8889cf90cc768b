#include "wave_surface.h"

#include <cmath>

#include "sine.h"

namespace gfx {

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
