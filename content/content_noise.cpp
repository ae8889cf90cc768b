/*
 * Hashes lattice coordinates with a seed and turns each hash into a gradient or a feature point
 * near the sampled position. Noise2 and Noise3 blend gradient dots from the surrounding corners,
 * Fbm2 and Fbm3 call them once per octave with a shifted seed, and Cellular2 compares distances to
 * points. Tiling comes from Wrap, which folds the cell index before hashing while offsets and
 * distances keep the unfolded position.
 */
#include "content_noise.h"

#include <algorithm>
#include <cmath>

#include "content_random.h"

namespace content {
namespace {

// The % operator keeps the sign of i, so a negative remainder is lifted by one period: -1 with
// period 8 gives 7.
int Wrap(int i, int period) {
  if (period <= 0) {
    return i;
  }
  const int m = i % period;
  return m < 0 ? m + period : m;
}

// Quintic fade, so the noise has continuous second derivatives across cells.
float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

// Dot of a pseudo-random unit gradient (one of 16 directions) with (dx, dy).
float Grad2(std::uint32_t seed, int ix, int iy, float dx, float dy) {
  const std::uint64_t h = HashInts(seed, ix, iy);
  // The top four bits choose a multiple of a sixteenth turn (4 gives 1.571, a quarter turn); the
  // second term adds a finer offset from the same hash.
  const float angle = static_cast<float>(h >> 60) * (6.28318531f / 16.0f) +
                      HashToUnit(h) * 0.39f;
  return std::cos(angle) * dx + std::sin(angle) * dy;
}

// Dot of one of the 12 cube-edge gradients, chosen by hash % 12, with (dx, dy, dz).
float Grad3(std::uint64_t hash, float dx, float dy, float dz) {
  switch (hash % 12) {
    case 0: return dx + dy;
    case 1: return -dx + dy;
    case 2: return dx - dy;
    case 3: return -dx - dy;
    case 4: return dx + dz;
    case 5: return -dx + dz;
    case 6: return dx - dz;
    case 7: return -dx - dz;
    case 8: return dy + dz;
    case 9: return -dy + dz;
    case 10: return dy - dz;
    default: return -dy - dz;
  }
}

}  // namespace

float Noise2(float x, float y, int periodX, int periodY, std::uint32_t seed) {
  const float fx = std::floor(x);
  const float fy = std::floor(y);
  const int ix = static_cast<int>(fx);
  const int iy = static_cast<int>(fy);
  const float dx = x - fx;
  const float dy = y - fy;
  const int x0 = Wrap(ix, periodX);
  // Wrapped after adding 1, so with period 4 the right corners of cell 3 are the left corners of
  // cell 0 and no seam shows.
  const int x1 = Wrap(ix + 1, periodX);
  const int y0 = Wrap(iy, periodY);
  const int y1 = Wrap(iy + 1, periodY);
  const float n00 = Grad2(seed, x0, y0, dx, dy);
  const float n10 = Grad2(seed, x1, y0, dx - 1.0f, dy);
  const float n01 = Grad2(seed, x0, y1, dx, dy - 1.0f);
  const float n11 = Grad2(seed, x1, y1, dx - 1.0f, dy - 1.0f);
  const float u = Fade(dx);
  const float v = Fade(dy);
  return 1.41f * Lerp(Lerp(n00, n10, u), Lerp(n01, n11, u), v);
}

float Noise3(float x, float y, float z, std::uint32_t seed) {
  const float fx = std::floor(x);
  const float fy = std::floor(y);
  const float fz = std::floor(z);
  const int ix = static_cast<int>(fx);
  const int iy = static_cast<int>(fy);
  const int iz = static_cast<int>(fz);
  const float dx = x - fx;
  const float dy = y - fy;
  const float dz = z - fz;
  const float u = Fade(dx);
  const float v = Fade(dy);
  const float w = Fade(dz);
  // HashInts(seed, x, y, z) step by step, sharing the steps that corners have in common.
  const std::uint64_t hs = Mix64(seed + 0x9E3779B97F4A7C15ull);
  float corners[2][2][2];
  for (int i = 0; i < 2; ++i) {
    // The cast to 32 bits comes before the widening, so a negative coordinate does not set the
    // upper half of the word.
    const std::uint64_t hx = Mix64(hs ^ static_cast<std::uint32_t>(ix + i));
    for (int j = 0; j < 2; ++j) {
      const std::uint64_t hxy =
          Mix64(hx ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(iy + j)) << 21));
      for (int k = 0; k < 2; ++k) {
        const std::uint64_t h =
            Mix64(hxy ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(iz + k)) << 42));
        corners[k][j][i] = Grad3(h, dx - static_cast<float>(i), dy - static_cast<float>(j),
                                 dz - static_cast<float>(k));
      }
    }
  }
  const float z0 = Lerp(Lerp(corners[0][0][0], corners[0][0][1], u),
                        Lerp(corners[0][1][0], corners[0][1][1], u), v);
  const float z1 = Lerp(Lerp(corners[1][0][0], corners[1][0][1], u),
                        Lerp(corners[1][1][0], corners[1][1][1], u), v);
  return 0.95f * Lerp(z0, z1, w);
}

float Fbm2(float x, float y, int periodX, int periodY, int octaves, float gain,
           std::uint32_t seed) {
  float sum = 0.0f;
  float weight = 1.0f;
  float total = 0.0f;
  float scale = 1.0f;
  for (int k = 0; k < octaves; ++k) {
    // With periodX 4 the octaves wrap at 4, 8 and 16 cells while scale is 1, 2 and 4, so each
    // repeats after 4 units of x.
    const int px = periodX > 0 ? periodX << k : 0;
    const int py = periodY > 0 ? periodY << k : 0;
    sum += weight * Noise2(x * scale, y * scale, px, py, seed + static_cast<std::uint32_t>(k) * 101u);
    total += weight;
    weight *= gain;
    scale *= 2.0f;
  }
  // Dividing by the summed weights needs at least one octave; the result is not clamped.
  return sum / total * 1.6f;
}

float Fbm3(float x, float y, float z, int octaves, float gain, std::uint32_t seed) {
  float sum = 0.0f;
  float weight = 1.0f;
  float total = 0.0f;
  float scale = 1.0f;
  for (int k = 0; k < octaves; ++k) {
    // Each octave is rotated a little so lattice axes do not line up between octaves.
    const float rx = x * 0.8f - z * 0.6f;
    // Needs the old x, hence the separate rx. The turn is about the y axis and adds up from octave
    // to octave.
    const float rz = x * 0.6f + z * 0.8f;
    x = rx;
    z = rz;
    sum += weight * Noise3(x * scale, y * scale, z * scale,
                           seed + static_cast<std::uint32_t>(k) * 101u);
    total += weight;
    weight *= gain;
    scale *= 2.0f;
  }
  return sum / total * 1.6f;
}

Cells Cellular2(float x, float y, int period, std::uint32_t seed) {
  const float fx = std::floor(x);
  const float fy = std::floor(y);
  const int ix = static_cast<int>(fx);
  const int iy = static_cast<int>(fy);
  Cells cells{1e9f, 1e9f, 0};
  // Two cells each way cover everything within distance 2. A point in the sample's own cell is at
  // most 1.42 away, so the nearest one cannot be missed.
  for (int j = -2; j <= 2; ++j) {
    for (int i = -2; i <= 2; ++i) {
      const int cx = Wrap(ix + i, period);
      const int cy = Wrap(iy + j, period);
      const std::uint64_t h = HashInts(seed, cx, cy);
      // The unwrapped index keeps distances continuous over the border: with period 8, cell 8 has
      // the hash of cell 0 but its point lies beyond x = 8.
      const float px = static_cast<float>(ix + i) + HashToUnit(h);
      const float py = static_cast<float>(iy + j) + HashToUnit(Mix64(h));
      const float d = std::hypot(px - x, py - y);
      if (d < cells.f1) {
        // The old nearest distance moves to f2 before f1 is overwritten; distances 0.9, 0.4, 0.6
        // end as f1 = 0.4, f2 = 0.6.
        cells.f2 = cells.f1;
        cells.f1 = d;
        cells.id = h;
      } else if (d < cells.f2) {
        cells.f2 = d;
      }
    }
  }
  return cells;
}

float SmoothStep(float e0, float e1, float x) {
  // The edges must differ. With e0 above e1 the step falls instead: edges 1 and 0 at x = 0.25 give
  // t = 0.75.
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

}  // namespace content
