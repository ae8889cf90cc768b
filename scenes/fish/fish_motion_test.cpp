// The Fish scene's motion: speck field, camera path, water heights, fish placement, pose
// weights and speck heights, as plain functions of time.
#include "fish_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "crt_random.h"

namespace fish {
namespace {

// Failures are reported at these lines, not at the caller's, so looping callers set a SCOPED_TRACE
// to tell which case failed.
void ExpectNear(const D3DXVECTOR3& actual, double x, double y, double z, double tolerance) {
  EXPECT_NEAR(actual.x, x, tolerance);
  EXPECT_NEAR(actual.y, y, tolerance);
  EXPECT_NEAR(actual.z, z, tolerance);
}

// The expected specks are rebuilt from a recorded run of the generator, which fixes both the
// number of draws and the axis each one feeds.
TEST(FishSpeckField, ThreeDrawsPerSpeckInTheOrderZYX) {
  crt::srand(1);
  // One draw more than the field uses; the extra one is what the generator must return next.
  std::vector<int> draws(3 * kSpeckCount + 1);
  for (int& draw : draws) {
    draw = crt::rand();
  }
  // Restarting from the same seed makes the field consume the very numbers recorded above.
  crt::srand(1);
  const std::array<Speck, kSpeckCount> specks = MakeSpeckField();
  EXPECT_EQ(crt::rand(), draws.back()) << "the field takes exactly 3000 draws";

  const float scale = 1.0f / 65535.0f;
  // Repeats the field's arithmetic in single precision, step by step, so the comparisons below can
  // be exact.
  const auto value = [&](std::size_t k) { return static_cast<float>(draws[k] % 65535) * scale; };
  for (std::size_t i = 0; i < specks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(specks[i].z, value(3 * i) * 1000.0f - 500.0f);
    EXPECT_EQ(specks[i].y, value(3 * i + 1) * 5000.0f - 1500.0f);
    EXPECT_EQ(specks[i].x, value(3 * i + 2) * 5000.0f - 1500.0f);
  }
}

// The upper bounds are exclusive because the largest factor is 32767 / 65535, just below one half:
// z stays under 0, and x and y under 1000.
TEST(FishSpeckField, RangesAndTheSameFieldOnEveryRun) {
  crt::srand(1);
  const std::array<Speck, kSpeckCount> first = MakeSpeckField();
  crt::srand(1);
  const std::array<Speck, kSpeckCount> second = MakeSpeckField();
  for (std::size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(first[i].z, -500.0f);
    EXPECT_LT(first[i].z, 0.0f);
    EXPECT_GE(first[i].x, -1500.0f);
    EXPECT_LT(first[i].x, 1000.0f);
    EXPECT_GE(first[i].y, -1500.0f);
    EXPECT_LT(first[i].y, 1000.0f);
    EXPECT_EQ(first[i].x, second[i].x);
    EXPECT_EQ(first[i].y, second[i].y);
    EXPECT_EQ(first[i].z, second[i].z);
  }
  // The generator's first value from seed 1 is 41: (41 / 65535) * 1000 - 500.
  EXPECT_NEAR(first[0].z, 41.0 / 65535.0 * 1000.0 - 500.0, 1e-4);
}

// Each segment's formula is restated in double precision and tried on both sides of the first two
// cuts, where the eye jumps and a wrong comparison would show. At 9.5, for example, the eye's
// height is 117.5 by the first segment and -220 by the second.
TEST(FishCamera, SegmentsAndTheirBounds) {
  struct Case {
    const char* label;
    float t;
    double eyeX, eyeY, eyeZ, targetX, targetY, targetZ;
  };
  const auto below = [](double t) {  // the first segment, in double
    const double a = 0.45 * t, r = 500.0 - 55.0 * t;
    return Case{"", static_cast<float>(t), r * std::sin(a) + 100.0 * std::cos(a), r * std::cos(a) - 100.0 * std::sin(a),
                65.0 * t - 500.0, 10.0 * t, 0.0, 0.0};
  };
  const auto turning = [](double t) {  // the second segment
    const double a = 0.1 * (t - 10.0), m = 10.0 * (t - 19.2) - 200.0, l = t - 134.4 + 170.0;
    return Case{"", static_cast<float>(t), m * std::cos(a) + l * std::sin(a), l * std::cos(a) - m * std::sin(a),
                -220.0, 0.0, 120.0 * (t - 5.0) - 600.0, 0.0};
  };
  // The two last segments share the eye's path and differ only in the target, so the caller passes
  // the target's y.
  const auto rising = [](double t, double targetY) {  // the third and fourth segments
    return Case{"", static_cast<float>(t), 550.0 - 50.0 * (t - 19.2), 114.0 * (t - 5.0) - 350.0,
                60.0 * (t - 19.2) - 100.0, 0.0, targetY, 0.0};
  };
  // The largest float below the cut, the last time that still belongs to the earlier segment.
  const float justBefore95 = std::nextafter(9.5f, 0.0f);
  const float justBefore192 = std::nextafter(19.2f, 0.0f);
  std::vector<Case> cases = {
      {"t = 0: below the fish, looking at the origin", 0.0f, 100.0, 500.0, -500.0, 0.0, 0.0, 0.0},
      {"t = 10: the second segment", 10.0f, -292.0, 45.6, -220.0, 0.0, 0.0, 0.0},
  };
  Case c = below(justBefore95);
  c.label = "just before 9.5: still the first segment";
  cases.push_back(c);
  c = turning(9.5);
  c.label = "9.5 belongs to the second segment";
  cases.push_back(c);
  c = turning(justBefore192);
  c.label = "just before 19.2: still the second segment";
  cases.push_back(c);
  // The cast to float in the helper turns 19.2 into the same value as kSecondCut, so this case
  // lands exactly on the bound.
  c = rising(19.2, 120.0 * (19.2 - 5.0) - 600.0);
  c.label = "19.2 belongs to the third segment";
  cases.push_back(c);
  // The fish itself stopped at 20.95 with y = 1314, while the target is already at 120 * 16 - 600
  // = 1320.
  c = rising(21.0, 120.0 * (21.0 - 5.0) - 600.0);
  c.label = "21: the target still follows the leading fish's path";
  cases.push_back(c);
  c = rising(21.95, 1434.0);
  c.label = "21.95 belongs to the fourth segment";
  cases.push_back(c);
  c = rising(25.0, 1434.0);
  c.label = "25: the target has stopped";
  cases.push_back(c);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    const CameraPose camera = CameraAt(k.t, false);
    ExpectNear(camera.eye, k.eyeX, k.eyeY, k.eyeZ, 2e-3);
    ExpectNear(camera.target, k.targetX, k.targetY, k.targetZ, 2e-3);
    EXPECT_EQ(camera.fov, 45.0f);
  }
  // Both segments give about 1434 here, too close for the tolerance above to separate; the exact
  // comparison asks for the later segment's constant.
  EXPECT_EQ(CameraAt(21.95f, false).target.y, 1434.0f);
}

// The times lie before the first cut and after the last change of the path below the surface, and
// the one linear pan must hold for them all.
TEST(FishCamera, AboveTheSurfaceOnePanWhateverTheTime) {
  for (float t : {0.0f, 5.0f, 23.4f, 30.0f, 42.6f}) {
    SCOPED_TRACE(t);
    const CameraPose camera = CameraAt(t, true);
    const double time = t;
    ExpectNear(camera.eye, -20.0, 50.0 * time - 40.0, 300.0, 1e-3);
    ExpectNear(camera.target, 30.0, 30.0 * time + 200.0, -250.0, 1e-3);
    EXPECT_EQ(camera.fov, 20.0f);
  }
  // The bound is strict: 5 itself still counts as below the surface, and the next float above it
  // does not.
  EXPECT_FALSE(IsAboveSurface(0.0f));
  EXPECT_FALSE(IsAboveSurface(5.0f));
  EXPECT_TRUE(IsAboveSurface(std::nextafter(5.0f, 10.0f)));
  EXPECT_TRUE(IsAboveSurface(10.0f));
}

TEST(FishWater, HeightsAtTheSampleVertices) {
  EXPECT_NEAR(WaterHeight(0.0f, 0.0f, 0.0f, false), 511.3328, 1e-2);
  // At this vertex the first wave train has distance 0 and, at time 0, adds nothing, so the value
  // shows the second train alone.
  EXPECT_NEAR(WaterHeight(1000.0f, 1000.0f, 0.0f, false), 482.1741, 1e-2);
  // Above the surface the same waves ride on -380.
  EXPECT_NEAR(WaterHeight(0.0f, 0.0f, 0.0f, true), 511.3328 - 880.0, 1e-2);
  for (float t : {0.0f, 3.3f, 17.0f, 40.0f}) {
    // The samples lie on the diagonal x = y, which holds both wave centres, so one coordinate
    // serves for both arguments.
    for (float x : {-2500.0f, -600.0f, 0.0f, 1000.0f, 2500.0f}) {
      SCOPED_TRACE(testing::Message() << "t " << t << " x " << x);
      const double time = t, at = x;
      const double expected = 500.0 + 18.0 * std::sin(5.0 * time + 0.025 * std::hypot(at - 1000.0, at - 1000.0)) +
                              30.0 * std::sin(4.0 * time + 0.01 * std::hypot(at + 600.0, at + 600.0));
      EXPECT_NEAR(WaterHeight(x, x, t, false), expected, 2e-2);
      // The two amplitudes, 18 and 30, can add up to no more than 48.
      EXPECT_LE(std::abs(WaterHeight(x, x, t, false) - 500.0f), 48.0f);
    }
  }
}

// At 9.5 the fish leaves the x axis, where it had nearly reached 95, and reappears at y = 120 *
// 4.5 - 600 = -60. At 20.95 the second stretch ends at 1314, where the fish then stays.
TEST(FishLeader, PositionAlongItsPath) {
  struct Case {
    const char* label;
    float t;
    double x, y;
  };
  const Case cases[] = {
      {"t = 0", 0.0f, 0.0, 0.0},
      {"t = 5: along x", 5.0f, 50.0, 0.0},
      {"9.5 exactly: the second stretch", 9.5f, 0.0, -60.0},
      {"t = 15: along y", 15.0f, 0.0, 600.0},
      {"just before 20.95", std::nextafter(20.95f, 0.0f), 0.0, 1314.0},
      {"20.95 exactly: stopped", 20.95f, 0.0, 1314.0},
      {"t = 40: stopped", 40.0f, 0.0, 1314.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    ExpectNear(LeadingFishPosition(k.t), k.x, k.y, 0.0, 1e-3);
  }
  // Asks for the stopped position's constant itself, which the tolerance above cannot tell from
  // the end of the moving stretch.
  EXPECT_EQ(LeadingFishPosition(20.95f).y, 1314.0f);
}

TEST(FishSchool, RowZeroAtTenAndTheSway) {
  // Row 0 never sways, since sin 0 is 0 and removes the time from the formula.
  EXPECT_EQ(SchoolSway(0, 10.0f), 0.0f);
  // With no sway, y is the centre 20 * 10 + 600 = 800 plus the row's offset of -160.
  ExpectNear(SchoolFishPosition(0, 10.0f), 0.0, 640.0, -140.0, 1e-4);
  for (int row = 0; row < kSchoolSize; ++row) {
    SCOPED_TRACE(row);
    const double t = 13.0;
    const double s = std::sin(row + t * std::sin(row));
    const SchoolFish& fish = kSchool[static_cast<std::size_t>(row)];
    const double x = fish.x, y = fish.y, z = fish.z;
    ExpectNear(SchoolFishPosition(row, 13.0f), x + 40.0 * s, 20.0 * t + 600.0 + y + 40.0 * s, z + 15.0 * s, 1e-3);
  }
  EXPECT_EQ(SchoolFade(20.95f), 1.0f);
  EXPECT_NEAR(SchoolFade(21.45f), 0.5f, 1e-5);
  // At 23.4 the factor is 1 - 2.45 = -1.45; DrawFish relies on the values below 0 to keep the
  // school invisible.
  EXPECT_LT(SchoolFade(23.4f), -1.0f);  // not clamped
}

// At time 0 every sine is 0, so only the constant part of each weight is left; the rates have no
// influence here.
TEST(FishPose, WeightsAtZeroWithAllRatesOne) {
  const PoseWeights w = WeightsAt(0.0f, kLeadingRates);
  EXPECT_EQ(w.twist, 0.0f);
  EXPECT_FLOAT_EQ(w.leftFin, 0.4f);
  EXPECT_FLOAT_EQ(w.rightFin, 0.4f);
  EXPECT_FLOAT_EQ(w.dorsalFins, 0.3f);
  EXPECT_EQ(w.bellyFin, 0.0f);
  EXPECT_EQ(w.frontFin, 0.0f);
  EXPECT_FLOAT_EQ(w.mouth, 0.5f);
}

TEST(FishPose, WeightsUseEachRateForItsOwnMovement) {
  // Seven different rates, so a weight that used another movement's rate would get a different
  // sine and miss its expected value.
  const FishRates rates{1.1f, 1.2f, 1.3f, 1.4f, 1.5f, 1.6f, 1.7f};
  const double t = 2.5;
  const PoseWeights w = WeightsAt(2.5f, rates);
  EXPECT_NEAR(w.twist, 2.0 * std::sin(1.7 * t * 1.1), 1e-5);
  EXPECT_NEAR(w.leftFin, 0.4 * (std::sin(3.0 * t * 1.2) + 1.0), 1e-5);
  EXPECT_NEAR(w.rightFin, 0.3 * std::sin(2.0 * t * 1.3) + 0.4, 1e-5);
  EXPECT_NEAR(w.dorsalFins, 0.3 * (std::sin(t * 1.4) + 1.0), 1e-5);
  EXPECT_NEAR(w.bellyFin, 0.5 * std::sin(1.4 * t * 1.5), 1e-5);
  EXPECT_NEAR(w.frontFin, 0.8 * std::sin(2.1 * t * 1.6), 1e-5);
  EXPECT_NEAR(w.mouth, 0.5 * (std::sin(1.3 * t * 1.7) + 1.0), 1e-5);
}

TEST(FishSpecks, RiseAndWrap) {
  struct Case {
    const char* label;
    float storedZ;
    float t;
    float z;
  };
  const Case cases[] = {
      {"t = 0: where it was placed", -100.0f, 0.0f, -100.0f},
      {"stored at -100, t = 5: 300 - 560", -100.0f, 5.0f, -260.0f},
      {"exactly 200 stays", -200.0f, 5.0f, 200.0f},
      {"t = 42.6 near the top: six subtractions", -0.5f, 42.6f, 3408.0f - 0.5f - 6.0f * 560.0f},
      {"t = 42.6 near the bottom: five", -499.0f, 42.6f, 3408.0f - 499.0f - 5.0f * 560.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    EXPECT_NEAR(SpeckHeight(k.storedZ, k.t), k.z, 1e-3);
  }
  for (float t = 0.0f; t < 43.0f; t += 0.37f) {
    for (float stored : {-499.9f, -250.0f, -0.01f}) {
      const float z = SpeckHeight(stored, t);
      EXPECT_LE(z, 200.0f);
      // A wrapped speck was above 200 before its last subtraction, so it ends above -360. One not
      // yet wrapped has only risen from its stored height, which is above -500.
      EXPECT_GT(z, t * 80.0f + stored > 200.0f ? -360.0f : -500.0f);
    }
  }
}

}  // namespace
}  // namespace fish
