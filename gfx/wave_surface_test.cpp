// The Gerstner wave surface and the power warp.
#include "wave_surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using gfx::Vertex;
using gfx::Wave;

// Sixteen vertices fill only a quarter of one 64-lane block, so the tests also cover a block whose
// remaining lanes must not be stored. The z of 3 and the zero normals are inputs the surface
// ignores.
std::vector<Vertex> Grid() {
  std::vector<Vertex> grid;
  for (float y : {0.0f, 37.5f, 250.0f, 500.0f}) {
    for (float x : {0.0f, 12.25f, 125.0f, 499.0f}) {
      grid.push_back({x, y, 3.0f, 0, 0, 0, x / 500.0f, y / 500.0f});
    }
  }
  return grid;
}

// With every amplitude 0, each displacement and normal term is a product with 0, so the sums stay
// at (x, y, -15) and (0, 0, 1) whatever the phase. That is why exact comparison holds here.
TEST(WaveSurface, CalmSeaIsFlatAtMinusFifteen) {
  Wave waves[4] = {{0.5f, 0.1f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f},
                   {0.5f, 0.2f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f},
                   {0.5f, 0.3f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f},
                   {0.5f, 0.4f, 0.0f, 1.0f, -1.0f, 1.0f, 0.0f}};
  const std::vector<Vertex> rest = Grid();
  // Starts as a copy because the call leaves u and v alone; the check on u needs them in place
  // beforehand.
  std::vector<Vertex> target = rest;
  gfx::ComputeWaveSurface(rest.data(), target.data(), static_cast<int>(rest.size()), 3.0f, waves);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    EXPECT_EQ(target[i].x, rest[i].x);
    EXPECT_EQ(target[i].y, rest[i].y);
    EXPECT_EQ(target[i].z, -15.0f);  // whatever the rest vertex's z
    EXPECT_EQ(target[i].nz, 1.0f);
    EXPECT_EQ(target[i].u, rest[i].u);  // texture coordinates untouched
  }
}

// Only the first wave has an amplitude. At the origin and time 0 its phase is 0, so sine is 0 and
// cosine 1: z stays -15, and x stays 0 because steepness 0 removes the horizontal motion. The
// normal sums to (-1, 0, 1), of length sqrt(2), hence (-0.7071, 0, 0.7071).
TEST(WaveSurface, SingleWaveAtTheOrigin) {
  Wave waves[4] = {{0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f},
                   {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f},
                   {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f},
                   {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f}};
  const Vertex rest{0, 0, 0, 0, 0, 0, 0, 0};
  Vertex target{};
  gfx::ComputeWaveSurface(&rest, &target, 1, 0.0f, waves);
  EXPECT_EQ(target.x, 0.0f);
  EXPECT_EQ(target.z, -15.0f);
  const float s = 1.0f / std::sqrt(2.0f);
  EXPECT_NEAR(target.nx, -s, 1e-6f);
  EXPECT_NEAR(target.ny, 0.0f, 1e-6f);
  EXPECT_NEAR(target.nz, s, 1e-6f);
}

TEST(WaveSurface, MatchesAnIndependentEvaluation) {
  Wave waves[4] = {{0.4f, 0.02f, 6.0f, 1.1f, 1.0f, 0.3f, 0.0f},
                   {0.8f, 0.05f, 2.0f, 1.7f, -0.2f, 1.0f, 0.0f},
                   {0.0f, 0.11f, 0.5f, 2.3f, 0.7f, 0.7f, 0.0f},
                   {0.3f, 0.07f, 1.0f, 0.9f, -1.0f, -0.4f, 0.0f}};
  const std::vector<Vertex> rest = Grid();
  std::vector<Vertex> target(rest.size());
  const float t = 7.25f;
  gfx::ComputeWaveSurface(rest.data(), target.data(), static_cast<int>(rest.size()), t, waves);
  // The waves were built with steepAmplitude 0, so a match shows that the call refreshed it.
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(waves[k].steepAmplitude, waves[k].steepness * waves[k].amplitude);
  }
  for (std::size_t i = 0; i < rest.size(); ++i) {
    double p[3] = {rest[i].x, rest[i].y, -15.0};
    double n[3] = {0.0, 0.0, 1.0};
    for (const Wave& w : waves) {
      const double q = w.steepness, f = w.frequency, a = w.amplitude, dx = w.directionX, dy = w.directionY;
      // The phase comes from the rest position, not from the p being summed, so the order of the
      // waves does not matter. At (499, 500) the third wave reaches 0.11 x 699.3 + 2.3 x 7.25 =
      // 93.6 radians, which rounds to 60 quarter turns and so exercises the range reduction; the
      // fourth wave also gives negative phases.
      const double theta = f * (dx * static_cast<double>(rest[i].x) + dy * static_cast<double>(rest[i].y)) + static_cast<double>(w.speed) * static_cast<double>(t);
      p[0] += dx * q * a * std::cos(theta);
      p[1] += dy * q * a * std::cos(theta);
      p[2] += a * std::sin(theta);
      n[0] -= dx * f * a * std::cos(theta);
      n[1] -= dy * f * a * std::cos(theta);
      n[2] -= q * f * a * std::sin(theta);
    }
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    EXPECT_NEAR(target[i].x, p[0], 1e-3);
    EXPECT_NEAR(target[i].y, p[1], 1e-3);
    EXPECT_NEAR(target[i].z, p[2], 1e-3);
    EXPECT_NEAR(target[i].nx, n[0] / length, 1e-5);
    EXPECT_NEAR(target[i].ny, n[1] / length, 1e-5);
    EXPECT_NEAR(target[i].nz, n[2] / length, 1e-5);
  }
}

TEST(PowerWarp, IdentityEndpointsAndNegativeSide) {
  std::vector<Vertex> v = {{0, 500, 1, 2, 3, 4, 5, 6}, {250, 125, 0, 0, 0, 0, 0, 0}, {-500, -125, 0, 0, 0, 0, 0, 0}};
  std::vector<Vertex> same = v;
  // Exponent 1 and scale 1 reduce the warp to r (|x| / r) with the sign put back. It runs on a
  // copy, since the second warp needs the original values in v.
  gfx::PowerWarp(same.data(), 3, 1.0f, 500.0f, 1.0f);
  for (std::size_t i = 0; i < v.size(); ++i) {
    EXPECT_FLOAT_EQ(same[i].x, v[i].x);
    EXPECT_FLOAT_EQ(same[i].y, v[i].y);
  }
  // 500 equals the range, so it maps to 1.6 x 500 = 800; 250 gives 800 x 0.5^1.5, about 282.8, and
  // -125 gives -800 x 0.125 = -100.
  gfx::PowerWarp(v.data(), 3, 1.5f, 500.0f, 1.6f);
  EXPECT_EQ(v[0].x, 0.0f);
  EXPECT_FLOAT_EQ(v[0].y, 800.0f);
  EXPECT_EQ(v[0].z, 1.0f);  // z, normal and texture coordinates stay
  EXPECT_EQ(v[0].v, 6.0f);
  EXPECT_FLOAT_EQ(v[1].x, 800.0f * std::pow(0.5f, 1.5f));
  EXPECT_FLOAT_EQ(v[2].x, -800.0f);
  EXPECT_FLOAT_EQ(v[2].y, -800.0f * std::pow(0.25f, 1.5f));
}

}  // namespace
