#include "wave_surface.h"

#include <cmath>

namespace gfx {

void ComputeWaveSurface(const Vertex* rest, Vertex* target, int count, float time, Wave* waves) {
  for (int k = 0; k < 4; ++k) {
    waves[k].steepAmplitude = waves[k].amplitude * waves[k].steepness;
  }
  const Wave w0 = waves[0];
  const Wave w1 = waves[1];
  const Wave w2 = waves[2];
  const Wave w3 = waves[3];
  const Wave wave[4] = {w0, w1, w2, w3};
  for (int i = 0; i < count; ++i) {
    const float X = rest[i].x;
    const float Y = rest[i].y;
    float px = X;
    float py = Y;
    float pz = -15.0f;
    float nx = 0.0f;
    float ny = 0.0f;
    float nz = 1.0f;
    for (const Wave& w : wave) {
      const float theta = w.frequency * (w.directionX * X + w.directionY * Y) + w.speed * time;
      const float c = std::cos(theta);
      const float s = std::sin(theta);
      px += w.directionX * w.steepAmplitude * c;
      py += w.directionY * w.steepAmplitude * c;
      pz += w.amplitude * s;
      const float wa = w.frequency * w.amplitude;
      nx -= w.directionX * wa * c;
      ny -= w.directionY * wa * c;
      nz -= w.steepness * wa * s;
    }
    const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
    Vertex& out = target[i];
    out.x = px;
    out.y = py;
    out.z = pz;
    if (length > 0.0f) {
      out.nx = nx / length;
      out.ny = ny / length;
      out.nz = nz / length;
    } else {
      out.nx = 0.0f;
      out.ny = 0.0f;
      out.nz = 1.0f;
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
