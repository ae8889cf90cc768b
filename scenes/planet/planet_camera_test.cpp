// The Planet camera: the flight, the cut chosen for t + 0.065, the seeded cut values and the
// turning eye, and the closing appearance that carries the last cut's state.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "crt_random.h"
#include "planet_camera.h"

namespace {

constexpr float kScale = 1.0f / 32767.0f;

struct Vec {
  double x, y, z;
};

// Undoes the three turns of one frame (about z, then y, then x, each by t x spin).
Vec Unturn(const D3DXVECTOR3& eye, float t, const D3DXVECTOR3& spin) {
  double x = double{eye.x}, y = double{eye.y}, z = double{eye.z};
  double co = std::cos(double{t} * double{spin.z}), si = std::sin(double{t} * double{spin.z});
  const double x3 = x * co - y * si;
  y = y * co + x * si;
  x = x3;
  co = std::cos(double{t} * double{spin.y});
  si = std::sin(double{t} * double{spin.y});
  const double x2 = x * co + z * si;
  z = z * co - x * si;
  x = x2;
  co = std::cos(double{t} * double{spin.x});
  si = std::sin(double{t} * double{spin.x});
  const double y1 = y * co + z * si;
  z = z * co - y * si;
  return {x, y1, z};
}

TEST(PlanetCamera, FliesInAlongXBefore19_2) {
  for (float t : {0.0f, 5.0f, 12.5f, 19.1f, std::nextafter(19.2f, 0.0f)}) {
    SCOPED_TRACE(t);
    D3DXVECTOR3 eye(80.0f, 80.0f, 0.0f), target(0.0f, 0.0f, 0.0f), spin(0.0f, 0.0f, 0.0f);
    planet::MoveCamera(t, 0.0f, &eye, &target, &spin);
    EXPECT_EQ(eye.x, 200.0f - 7.0f * t);
    EXPECT_EQ(eye.y, 80.0f);
    EXPECT_EQ(eye.z, 0.0f);
    EXPECT_EQ(target.x, 0.0f);
    EXPECT_EQ(target.y, 0.0f);
    EXPECT_EQ(target.z, 0.0f);
  }
}

TEST(PlanetCamera, CutIsTheFirstEntryAboveTPlus0_065) {
  struct Case {
    const char* label;
    float t;
    int cut;
  };
  const Case cases[] = {
      {"start of the cut stretch", 19.2f, 1},
      {"inside cut 1", 19.5f, 1},
      {"inside cut 5", 23.5f, 5},
      {"short cut 7", 24.2f, 7},
      {"last cut", 38.3f, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(planet::CutIndex(c.t), c.cut);
  }
  // At every listed time, the t whose t + 0.065 equals it exactly already shows the next cut,
  // and the float just below still shows this one.
  for (int i = 1; i < 20; ++i) {
    SCOPED_TRACE("cut " + std::to_string(i));
    float t = planet::cutTimes[i] - 0.065f;
    for (int step = 0; step < 16 && t + 0.065f < planet::cutTimes[i]; ++step) {
      t = std::nextafter(t, 1000.0f);
    }
    for (int step = 0; step < 16 && t + 0.065f > planet::cutTimes[i]; ++step) {
      t = std::nextafter(t, 0.0f);
    }
    ASSERT_EQ(t + 0.065f, planet::cutTimes[i]);
    EXPECT_EQ(planet::CutIndex(t), i + 1);
    EXPECT_EQ(planet::CutIndex(std::nextafter(t, 0.0f)), i);
  }
}

// Every cut against srand(i) and nine rand values: target and spin exactly, the eye before
// its turns within [90, 140] on odd cuts and [40, 90] on even ones.
TEST(PlanetCamera, CutsTakeTheirSeededValues) {
  for (int i = 1; i <= 20; ++i) {
    SCOPED_TRACE("cut " + std::to_string(i));
    const float t = planet::cutTimes[i] - 0.1f;
    ASSERT_EQ(planet::CutIndex(t), i);
    crt::srand(static_cast<unsigned>(i));
    float r[9];
    for (float& value : r) {
      value = static_cast<float>(crt::rand()) * kScale;
    }
    D3DXVECTOR3 eye(1.0f, 2.0f, 3.0f), target(0.0f, 0.0f, 0.0f), spin(0.0f, 0.0f, 0.0f);
    planet::MoveCamera(t, 0.0f, &eye, &target, &spin);
    EXPECT_FLOAT_EQ(target.x, r[3] * 80.0f - 40.0f);
    EXPECT_FLOAT_EQ(target.y, r[4] * 80.0f - 40.0f);
    EXPECT_FLOAT_EQ(target.z, r[5] * 80.0f - 40.0f);
    EXPECT_FLOAT_EQ(spin.x, r[6]);
    EXPECT_FLOAT_EQ(spin.y, r[7]);
    EXPECT_FLOAT_EQ(spin.z, r[8]);
    const float base = i % 2 == 1 ? 90.0f : 40.0f;
    const Vec unturned = Unturn(eye, t, spin);
    EXPECT_NEAR(unturned.x, double{r[0] * 50.0f + base}, 2e-3);
    EXPECT_NEAR(unturned.y, double{r[1] * 50.0f + base}, 2e-3);
    EXPECT_NEAR(unturned.z, double{r[2] * 50.0f + base}, 2e-3);
    for (double v : {unturned.x, unturned.y, unturned.z}) {
      EXPECT_GE(v, double{base} - 2e-3);
      EXPECT_LE(v, double{base} + 50.0 + 2e-3);
    }
    // The cut's values do not depend on what the camera held: the same frame again is the same.
    D3DXVECTOR3 again = eye;
    planet::MoveCamera(t, 0.0f, &again, &target, &spin);
    EXPECT_EQ(again.x, eye.x);
    EXPECT_EQ(again.y, eye.y);
    EXPECT_EQ(again.z, eye.z);
  }
}

// The closing appearance: target and spin of cut 20 stay; eye.x is 20 t + 40 before the
// turns; eye.y and eye.z come from the frame before, turned again.
TEST(PlanetCamera, SecondAppearanceKeepsCut20AndSetsEyeX) {
  D3DXVECTOR3 eye(80.0f, 80.0f, 0.0f), target(0.0f, 0.0f, 0.0f), spin(0.0f, 0.0f, 0.0f);
  planet::MoveCamera(38.38f, 0.0f, &eye, &target, &spin);
  const D3DXVECTOR3 cutTarget = target;
  const D3DXVECTOR3 cutSpin = spin;
  for (float t : {0.0f, 5.0f, 5.0f + 1.0f / 60.0f, 18.7f}) {
    SCOPED_TRACE(t);
    const D3DXVECTOR3 before = eye;
    planet::MoveCamera(t, 10.0f, &eye, &target, &spin);
    EXPECT_EQ(target.x, cutTarget.x);
    EXPECT_EQ(target.y, cutTarget.y);
    EXPECT_EQ(target.z, cutTarget.z);
    EXPECT_EQ(spin.x, cutSpin.x);
    EXPECT_EQ(spin.y, cutSpin.y);
    EXPECT_EQ(spin.z, cutSpin.z);
    const Vec unturned = Unturn(eye, t, spin);
    EXPECT_NEAR(unturned.x, 20.0 * double{t} + 40.0, 2e-3);
    EXPECT_NEAR(unturned.y, double{before.y}, 2e-3);
    EXPECT_NEAR(unturned.z, double{before.z}, 2e-3);
  }
}

}  // namespace
