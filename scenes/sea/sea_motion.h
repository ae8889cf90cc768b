// The Sea scene's motion as plain functions of the scene's local time: the wave table, the
// choice of camera and where each camera stands and looks, and the bird's flight. No device
// access; all arithmetic in single precision, angles in radians, world z up.
#pragma once

#include <array>

#include "d3dx9.h"
#include "wave_surface.h"

namespace sea {

// A variant above this is the closing appearance (the schedule passes 0 or 10).
inline constexpr float kClosingVariant = 5.0f;
// In the first appearance camera A gives way to camera B, and the bird drops from height 160
// to 100, at this local time; a time equal to it is already the later part.
inline constexpr float kSecondShot = 9.6f;
// Wave 1's directionX from the first closing frame on, for the rest of the run.
inline constexpr float kClosingDirectionX = 0.4f;
// The waves run at this many times the local time.
inline constexpr float kWaveTimeScale = 4.0f;

inline bool IsClosing(float variant) { return variant > kClosingVariant; }

// The four waves of the sea, steepAmplitude 0 (ComputeWaveSurface fills it). The direction
// components are the single-precision square roots of 1.85, 2.12, 2.3, 1.8, 1.6, 2.4, 0.8 and
// 0.4, taken when the table is made; they are not of unit length.
std::array<gfx::Wave, 4> MakeWaveTable();

// A: first appearance before kSecondShot; B: first appearance from then on; C: the closing
// appearance's sky dome; D: the closing appearance's sea and bird.
enum class Camera { A, B, C, D };

struct CameraPose {
  D3DXVECTOR3 eye;
  D3DXVECTOR3 target;
  float fov;  // vertical field of view, degrees
};

// The camera of the sky dome, and the camera of the sea and the bird.
Camera SkyCamera(float t, float variant);
Camera SeaCamera(float t, float variant);

// With S = sin t, every eye swings along x = y: (-30 - 30 S, -30 - 30 S, h) with h = 200 (A),
// 100 + 0.1 / (t + 5) (B), 146 (C) and 156 (D). The target is (150 + 30 S,
// 150 + 30 sin(0.88 t), 70 + 5 S) for A, C and D and (150 + 30 S, 150 + 30 S, 70 + 5 S) for B.
// Fields of view: 38 degrees for B, 34 for the others.
CameraPose CameraAt(Camera camera, float t);

// Where the bird is: (300 - 10 t, 10 t, h), h = 160 before kSecondShot and 100 from then on.
D3DXVECTOR3 BirdPosition(float t);
// The bird's turn about its own y axis: 0.4 sin(0.5 t).
float BirdTurn(float t);

}  // namespace sea
