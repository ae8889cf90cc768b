/*
 * Turns scene time into camera, fish and speck placement by closed formulas, so any frame can be
 * computed without the one before it. FishScene asks for these values afresh each frame and
 * applies them to its meshes and transforms. Only MakeSpeckField depends on outside state, the
 * crt::rand sequence; its result is kept and later read through SpeckHeight.
 */
#include "fish_motion.h"

#include <cmath>

#include "crt_random.h"

namespace fish {

CameraPose CameraAt(float t, bool aboveSurface) {
  if (aboveSurface) {
    return {D3DXVECTOR3(-20.0f, 50.0f * t - 40.0f, 300.0f), D3DXVECTOR3(30.0f, 30.0f * t + 200.0f, -250.0f),
            20.0f};
  }
  if (t < kSchoolArrives) {
    // Circling in towards the leading fish while rising.
    const float a = 0.45f * t;
    // Falls through 0 at about t = 9.09 and reaches -22.5 at the cut; the 100-unit sideways term
    // keeps the eye off the z axis.
    const float r = 500.0f - 55.0f * t;
    const float sinA = std::sin(a);
    const float cosA = std::cos(a);
    return {D3DXVECTOR3(r * sinA + 100.0f * cosA, r * cosA - 100.0f * sinA, 65.0f * t - 500.0f),
            D3DXVECTOR3(10.0f * t, 0.0f, 0.0f), 45.0f};
  }
  const float followY = 120.0f * (t - 5.0f) - 600.0f;  // the leading fish until it stops
  if (t < kSecondCut) {
    // Below the fish, turning slowly about the z axis.
    const float a = 0.1f * (t - 10.0f);
    const float m = 10.0f * (t - kSecondCut) - 200.0f;
    const float l = t - 134.4f + 170.0f;
    const float sinA = std::sin(a);
    const float cosA = std::cos(a);
    return {D3DXVECTOR3(m * cosA + l * sinA, l * cosA - m * sinA, -220.0f), D3DXVECTOR3(0.0f, followY, 0.0f),
            45.0f};
  }
  const D3DXVECTOR3 eye(550.0f - 50.0f * (t - kSecondCut), 114.0f * (t - 5.0f) - 350.0f,
                        60.0f * (t - kSecondCut) - 100.0f);
  if (t < kCameraStops) {
    return {eye, D3DXVECTOR3(0.0f, followY, 0.0f), 45.0f};
  }
  // followY at 21.95 is 120 * 16.95 - 600 = 1434, so the target halts without a jump, 120 beyond
  // the fish.
  return {eye, D3DXVECTOR3(0.0f, 1434.0f, 0.0f), 45.0f};
}

D3DXVECTOR3 LeadingFishPosition(float t) {
  if (t < kSchoolArrives) {
    return D3DXVECTOR3(10.0f * t, 0.0f, 0.0f);
  }
  // The jump from (95, 0, 0) to (0, -60, 0) at 9.5 coincides with the camera cut.
  if (t < kLeaderStops) {
    return D3DXVECTOR3(0.0f, 120.0f * (t - 5.0f) - 600.0f, 0.0f);
  }
  return D3DXVECTOR3(0.0f, 1314.0f, 0.0f);
}

PoseWeights WeightsAt(float t, const FishRates& rates) {
  // Positional, so the order must match PoseWeights.
  return {
      2.0f * std::sin(1.7f * t * rates.twist),
      0.4f * (std::sin(3.0f * t * rates.leftFin) + 1.0f),
      0.3f * std::sin(2.0f * t * rates.rightFin) + 0.4f,
      0.3f * (std::sin(t * rates.dorsalFins) + 1.0f),
      0.5f * std::sin(1.4f * t * rates.bellyFin),
      0.8f * std::sin(2.1f * t * rates.frontFin),
      0.5f * (std::sin(1.3f * t * rates.mouth) + 1.0f),
  };
}

float SchoolCentreY(float t) { return 20.0f * t + 600.0f; }

float SchoolSway(int row, float t) {
  const auto i = static_cast<float>(row);
  // Row 0 gives sin(0) = 0 at every t, so that fish never sways.
  return std::sin(i + t * std::sin(i));
}

D3DXVECTOR3 SchoolFishPosition(int row, float t) {
  const SchoolFish& fish = kSchool[static_cast<std::size_t>(row)];
  const float s = SchoolSway(row, t);
  // DrawFish builds this same offset itself; change both together.
  return D3DXVECTOR3(fish.x + 40.0f * s, SchoolCentreY(t) + (fish.y + 40.0f * s), fish.z + 15.0f * s);
}

float SchoolFade(float t) { return 1.0f - (t - kLeaderStops); }

std::array<Speck, kSpeckCount> MakeSpeckField() {
  // The float nearest to 1/65535. The generator stays below 32768, so the modulo never
  // changes a value and every factor stays below one half.
  constexpr float kScale = 1.0f / 65535.0f;
  const auto next = [] { return static_cast<float>(crt::rand() % 65535) * kScale; };
  std::array<Speck, kSpeckCount> specks{};
  for (Speck& speck : specks) {
    speck.z = next() * 1000.0f - 500.0f;
    speck.y = next() * 5000.0f - 1500.0f;
    speck.x = next() * 5000.0f - 1500.0f;
  }
  return specks;
}

float SpeckHeight(float storedZ, float t) {
  float z = 80.0f * t + storedZ;
  // Each subtraction is exact for the heights of the show (under 2^23 in magnitude).
  while (z > 200.0f) {
    // For example, storedZ = -500 at t = 10 gives 300, drawn at -260.
    z -= 560.0f;
  }
  return z;
}

}  // namespace fish
