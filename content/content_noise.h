// Procedural noise for generated images: gradient noise in 2D (optionally periodic, so images
// tile) and 3D (for maps sampled on a sphere), fractal sums of it, and cellular noise.
// All functions are pure; their results depend only on the arguments.
#pragma once

#include <cstdint>

namespace content {

// Gradient noise at (x, y) on a unit lattice, in about [-1, 1]. The lattice wraps every
// periodX cells along x and periodY cells along y (a period of 0 means no wrap), so the noise
// repeats with those periods.
float Noise2(float x, float y, int periodX, int periodY, std::uint32_t seed);

// Gradient noise at (x, y, z) on a unit lattice, in about [-1, 1]; no period.
float Noise3(float x, float y, float z, std::uint32_t seed);

// Fractal sum of Noise2: octave k has frequency 2^k and weight gain^k; the periods double with
// the frequency, so the sum repeats with periodX, periodY. Normalised to about [-1, 1].
float Fbm2(float x, float y, int periodX, int periodY, int octaves, float gain,
           std::uint32_t seed);

// Fractal sum of Noise3, normalised to about [-1, 1].
float Fbm3(float x, float y, float z, int octaves, float gain, std::uint32_t seed);

// Cellular noise: one feature point per unit cell, the cells wrapping every period cells on
// both axes. f1 and f2 are the distances to the nearest and second-nearest points; id is a
// hash of the nearest point's cell.
struct Cells {
  float f1;
  float f2;
  std::uint64_t id;
};
Cells Cellular2(float x, float y, int period, std::uint32_t seed);

// Hermite smooth step of x between edges e0 and e1, clamped to [0, 1].
float SmoothStep(float e0, float e1, float x);

}  // namespace content
