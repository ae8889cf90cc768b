// The Fish scene's motion as plain functions of the scene's local time: camera path, water
// heights, fish placement and pose weights, speck field and speck heights. No device access;
// all arithmetic in single precision, angles in radians, world z up.
#pragma once

#include <array>
#include <cmath>

#include "d3dx9.h"
#include "sine.h"

namespace fish {

// The rates of one fish's seven movements, in the order of its deltas' weights below.
struct FishRates {
  float twist;
  float leftFin;
  float rightFin;
  float dorsalFins;
  float bellyFin;
  float frontFin;
  float mouth;
};

// The weights with which Animate adds the seven deltas, in the order it adds them.
struct PoseWeights {
  float twist;
  float leftFin;
  float rightFin;
  float dorsalFins;
  float bellyFin;
  float frontFin;
  float mouth;
};

// One fish of the school: its rates and its offset from the school's centre.
struct SchoolFish {
  FishRates rates;
  float x;
  float y;
  float z;
};

struct Speck {
  float x;
  float y;
  float z;
};

struct CameraPose {
  D3DXVECTOR3 eye;
  D3DXVECTOR3 target;
  float fov;  // vertical field of view of the sky dome pass, degrees
};

inline constexpr int kSchoolSize = 12;
inline constexpr int kSpeckCount = 1000;

// The leading fish below the surface, and above it.
inline constexpr FishRates kLeadingRates{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr FishRates kAboveSurfaceRates{0.3f, 0.3f, 0.4f, 0.1f, 0.5f, 0.8f, 0.4f};

// Drawn in this order.
inline constexpr std::array<SchoolFish, kSchoolSize> kSchool{{
    {{1.33f, 1.1f, 1.0f, 1.0f, 1.4f, 1.0f, 1.7f}, 0.0f, -160.0f, -140.0f},
    {{1.6f, 1.3f, 0.19f, 1.19f, 1.3f, 0.8f, 1.7f}, -300.0f, 160.0f, 70.0f},
    {{1.9f, 1.4f, 1.0f, 1.0f, 1.4f, 1.0f, 1.7f}, -204.0f, -100.0f, 110.0f},
    {{1.39f, 1.8f, 1.43f, 1.65f, 1.4f, 1.9f, 1.7f}, -240.0f, 200.0f, -150.0f},
    {{1.7f, 1.7f, 1.0f, 1.0f, 1.4f, 1.0f, 1.7f}, -100.0f, -260.0f, -340.0f},
    {{1.6f, 1.3f, 1.0f, 1.45f, 1.4f, 3.0f, 1.7f}, 42.0f, 260.0f, -140.0f},
    {{1.5f, 1.2f, 1.45f, 1.0f, 1.4f, 1.0f, 1.7f}, 91.0f, 60.0f, -170.0f},
    {{1.4f, 1.12f, 1.0f, 5.0f, 1.4f, 1.0f, 1.7f}, -230.0f, -60.0f, 290.0f},
    {{1.312f, 1.9f, 1.0f, 1.0f, 1.4f, 1.0f, 1.7f}, -180.0f, -130.0f, 190.0f},
    {{1.2f, 1.1f, 1.0f, 1.12f, 1.4f, 1.2f, 1.7f}, -190.0f, -190.0f, -240.0f},
    {{1.12f, 3.1f, 1.67f, 1.0f, 1.24f, 1.4f, 1.7f}, 80.0f, 300.0f, -270.0f},
    {{1.342f, 1.1f, 1.87f, 1.0f, 2.4f, 1.4f, 1.7f}, -50.0f, -280.0f, 140.0f},
}};

// Times of the scene's cuts and changes, seconds of local time.
inline constexpr float kSchoolArrives = 9.5f;   // first camera cut; the school is drawn after it
inline constexpr float kSecondCut = 19.2f;
inline constexpr float kLeaderStops = 20.95f;   // the leading fish stops; the school fades after it
inline constexpr float kCameraStops = 21.95f;   // the camera's target stops
inline constexpr float kSpecksFollow = 10.0f;   // the specks move with the school after it

// A variant above 5 is the second showing: camera above the surface, sand floor, overlay.
inline bool IsAboveSurface(float variant) { return variant > 5.0f; }

// The camera of the frame at time t. Below the surface a path of four segments (each bound
// belongs to the later one); above it one slow pan.
CameraPose CameraAt(float t, bool aboveSurface);

// Height of the water surface at stored vertex (x, y): two circular wave trains about a base
// of 500 (-380 above the surface), centred on (1000, 1000) and (-600, -600). Inline, with the
// toolkit's sine, so that a loop over the vertices vectorises.
inline float WaterHeight(float x, float y, float t, bool aboveSurface) {
  const float base = aboveSurface ? -380.0f : 500.0f;
  const float d1 = std::sqrt((x - 1000.0f) * (x - 1000.0f) + (y - 1000.0f) * (y - 1000.0f));
  const float d2 = std::sqrt((x + 600.0f) * (x + 600.0f) + (y + 600.0f) * (y + 600.0f));
  return base + 18.0f * gfx::Sine(5.0f * t + 0.025f * d1) + 30.0f * gfx::Sine(4.0f * t + 0.01f * d2);
}

// Where the leading fish is moved to below the surface.
D3DXVECTOR3 LeadingFishPosition(float t);

// The weights of the seven deltas for a fish with these rates at time t.
PoseWeights WeightsAt(float t, const FishRates& rates);

// The school's centre along y: 20 t + 600.
float SchoolCentreY(float t);
// The sway of school row i: sin(i + t sin i).
float SchoolSway(int row, float t);
// Where school row i is: its offset, plus the sway 40 s, 40 s, 15 s, plus the centre along y.
D3DXVECTOR3 SchoolFishPosition(int row, float t);
// The colour factor of the school after the leading fish stops: 1 - (t - 20.95), unclamped,
// so it passes 0 a second later and goes on falling.
float SchoolFade(float t);

// The speck field: three generator draws per entry, in index order, giving z, then y, then x:
// z in [-500, 0), x and y in [-1500, 1000). Draws 3000 numbers from crt::rand.
std::array<Speck, kSpeckCount> MakeSpeckField();
// The drawn height of a speck stored at storedZ: risen by 80 t, then lowered by 560 as often
// as needed to end at 200 or below.
float SpeckHeight(float storedZ, float t);

}  // namespace fish
