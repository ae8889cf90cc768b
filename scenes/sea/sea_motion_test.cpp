// The Sea scene's motion functions: the wave table, which camera a frame uses, where each
// camera stands and looks, and the bird's flight.
#include "sea_motion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sea {
namespace {

TEST(SeaWaveTable, ValuesWithTheDirectionsAsSingleSquareRoots) {
  const std::array<gfx::Wave, 4> waves = MakeWaveTable();
  // Holds each direction twice, as the number under the root and as the finished root, so that a
  // wrong square and a wrong root both show up.
  struct Row {
    float steepness, frequency, amplitude, speed;
    float squareX, squareY;  // the directions are the square roots of these floats
    float directionX, directionY;  // and come out as these
  };
  const Row rows[] = {
      {0.61f, 0.033f, 3.0f, 1.0f, 1.85f, 2.12f, 1.3601471f, 1.4560219f},
      {0.81f, 0.005f, 17.0f, 0.8f, 2.3f, 1.8f, 1.5165751f, 1.3416407f},
      {0.65f, 0.0391f, 2.5f, 1.3f, 1.6f, 2.4f, 1.2649111f, 1.5491934f},
      {0.27f, 0.0891f, 2.0f, 1.5f, 0.8f, 0.4f, 0.8944272f, 0.6324555f},
  };
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(testing::Message() << "wave " << k);
    const gfx::Wave& w = waves[k];
    const Row& r = rows[k];
    EXPECT_EQ(w.steepness, r.steepness);
    EXPECT_EQ(w.frequency, r.frequency);
    EXPECT_EQ(w.amplitude, r.amplitude);
    EXPECT_EQ(w.speed, r.speed);
    // Exact equality holds because both sides take the single-precision root of the same float;
    // the literal roots below are compared with EXPECT_FLOAT_EQ, which allows 4 units in the last
    // place.
    EXPECT_EQ(w.directionX, std::sqrt(r.squareX));
    EXPECT_EQ(w.directionY, std::sqrt(r.squareY));
    EXPECT_FLOAT_EQ(w.directionX, r.directionX);
    EXPECT_FLOAT_EQ(w.directionY, r.directionY);
    EXPECT_EQ(w.steepAmplitude, 0.0f) << "left for the wave surface to fill";
  }
}

TEST(SeaCameras, ChoiceByAppearanceAndTime) {
  struct Case {
    const char* label;
    float t;
    float variant;
    Camera sky;
    Camera sea;
  };
  // The nextafter row is the largest float below 9.6f, so together with the 9.6f row it pins the
  // switch to a strict less-than. The last row shows that the variant is tested before the time: t
  // = 1 would give camera A, but variant 10 gives C and D.
  const Case cases[] = {
      {"first frame", 0.0f, 0.0f, Camera::A, Camera::A},
      {"just before 9.6", std::nextafter(9.6f, 0.0f), 0.0f, Camera::A, Camera::A},
      {"9.6 exactly", 9.6f, 0.0f, Camera::B, Camera::B},
      {"end of the first appearance", 19.2f, 0.0f, Camera::B, Camera::B},
      {"closing, first frame", 86.4f, 10.0f, Camera::C, Camera::D},
      {"closing, end", 96.0f, 10.0f, Camera::C, Camera::D},
      {"closing at a time below 9.6", 1.0f, 10.0f, Camera::C, Camera::D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(SkyCamera(c.t, c.variant), c.sky);
    EXPECT_EQ(SeaCamera(c.t, c.variant), c.sea);
  }
}

// The poses written out in double precision.
CameraPose Expected(Camera camera, double t) {
  const double s = std::sin(t);
  const double swing = -30.0 - 30.0 * s;
  // Indexed by the enum's value, so the entries must stay in the order A, B, C, D.
  const double heights[] = {200.0, 100.0 + 0.1 / (t + 5.0), 146.0, 156.0};
  const double targetY = camera == Camera::B ? 150.0 + 30.0 * s : 150.0 + 30.0 * std::sin(0.88 * t);
  return {D3DXVECTOR3(static_cast<float>(swing), static_cast<float>(swing), static_cast<float>(heights[static_cast<int>(camera)])),
          D3DXVECTOR3(static_cast<float>(150.0 + 30.0 * s), static_cast<float>(targetY), static_cast<float>(70.0 + 5.0 * s)),
          camera == Camera::B ? 38.0f : 34.0f};
}

// The positions need a tolerance because the code under test rounds to single precision before the
// sine. At t = 95.9 the angle 0.88 t is near 84, where neighbouring floats lie about 7.6e-6 apart;
// the factor 30 scales that to about 2.3e-4, still under 1e-3. The field of view is a plain
// constant and must match exactly.
void ExpectPose(const CameraPose& actual, const CameraPose& expected) {
  EXPECT_NEAR(actual.eye.x, expected.eye.x, 1e-3);
  EXPECT_NEAR(actual.eye.y, expected.eye.y, 1e-3);
  EXPECT_NEAR(actual.eye.z, expected.eye.z, 1e-4);
  EXPECT_NEAR(actual.target.x, expected.target.x, 1e-3);
  EXPECT_NEAR(actual.target.y, expected.target.y, 1e-3);
  EXPECT_NEAR(actual.target.z, expected.target.z, 1e-3);
  EXPECT_EQ(actual.fov, expected.fov);
}

TEST(SeaCameras, EyeTargetAndFieldOfView) {
  // Fixed points: at t = 0 every eye is above (-30, -30) and every target is (150, 150, 70).
  ExpectPose(CameraAt(Camera::A, 0.0f), {D3DXVECTOR3(-30, -30, 200), D3DXVECTOR3(150, 150, 70), 34.0f});
  // B's height at t = 0 is 100 + 0.1 / 5 = 100.02.
  ExpectPose(CameraAt(Camera::B, 0.0f), {D3DXVECTOR3(-30, -30, 100.02f), D3DXVECTOR3(150, 150, 70), 38.0f});
  ExpectPose(CameraAt(Camera::C, 0.0f), {D3DXVECTOR3(-30, -30, 146), D3DXVECTOR3(150, 150, 70), 34.0f});
  ExpectPose(CameraAt(Camera::D, 0.0f), {D3DXVECTOR3(-30, -30, 156), D3DXVECTOR3(150, 150, 70), 34.0f});
  // At the top of the swing (sin t = 1) the eye is at (-60, -60) and the target at x 180, z 75;
  // A's target y follows sin(0.88 t), B's follows sin t.
  const float top = 1.5707964f;
  // Target y is 150 + 30 sin(0.88 * 1.5707964) = 150 + 30 * 0.982287, about 179.46862, which tells
  // A's slower sine from B's full 180.
  ExpectPose(CameraAt(Camera::A, top), {D3DXVECTOR3(-60, -60, 200), D3DXVECTOR3(180, 179.46862f, 75), 34.0f});
  ExpectPose(CameraAt(Camera::B, top), {D3DXVECTOR3(-60, -60, 100.015219f), D3DXVECTOR3(180, 180, 75), 38.0f});

  // Every camera is checked at every time, even in pairs the scene does not use, since CameraAt
  // does not look at which appearance the time belongs to.
  for (const float t : {0.5f, 4.0f, 9.6f, 13.25f, 19.2f, 86.4f, 90.0f, 95.9f}) {
    for (const Camera camera : {Camera::A, Camera::B, Camera::C, Camera::D}) {
      SCOPED_TRACE(testing::Message() << "t " << t << " camera " << "ABCD"[static_cast<int>(camera)]);
      ExpectPose(CameraAt(camera, t), Expected(camera, t));
    }
  }
}

TEST(SeaBird, FlightAndHeight) {
  struct Case {
    const char* label;
    float t;
    D3DXVECTOR3 at;
  };
  // Both rows around 9.6 expect the same x and y, 300 - 96 = 204 and 96: one float step in t moves
  // the bird by only about 1e-5, well within the tolerance, while the height jumps from 160 to
  // 100.
  const Case cases[] = {
      {"start", 0.0f, D3DXVECTOR3(300, 0, 160)},
      {"just before 9.6: still high", std::nextafter(9.6f, 0.0f), D3DXVECTOR3(204, 96, 160)},
      {"9.6 exactly: lower", 9.6f, D3DXVECTOR3(204, 96, 100)},
      {"end of the first appearance", 19.2f, D3DXVECTOR3(108, 192, 100)},
      {"closing appearance begins", 86.4f, D3DXVECTOR3(-564, 864, 100)},
      {"closing appearance ends", 96.0f, D3DXVECTOR3(-660, 960, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const D3DXVECTOR3 at = BirdPosition(c.t);
    EXPECT_NEAR(at.x, c.at.x, 1e-3);
    EXPECT_NEAR(at.y, c.at.y, 1e-3);
    // The height is one of two literals rather than a computed value, so it is compared exactly.
    EXPECT_EQ(at.z, c.at.z);
  }
  EXPECT_EQ(BirdTurn(0.0f), 0.0f);
  EXPECT_NEAR(BirdTurn(3.1415927f), 0.4, 1e-6) << "the largest turn, at 0.5 t = pi / 2";
  // Covers the negative side of the swing: sin(4.8) is about -0.996, so the turn is about -0.398.
  EXPECT_NEAR(BirdTurn(9.6f), 0.4 * std::sin(4.8), 1e-6);
}

}  // namespace
}  // namespace sea
