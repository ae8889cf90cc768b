/*
 * Works from its arguments alone and keeps nothing between calls, so frames can be evaluated in
 * any order. Variant and time choose a camera, and CameraAt turns that choice into a pose.
 */
#include "sea_motion.h"

#include <cmath>

namespace sea {

std::array<gfx::Wave, 4> MakeWaveTable() {
  // steepness, frequency, amplitude, speed, directionX, directionY, steepAmplitude
  return {{
      {0.61f, 0.033f, 3.0f, 1.0f, std::sqrt(1.85f), std::sqrt(2.12f), 0.0f},
      {0.81f, 0.005f, 17.0f, 0.8f, std::sqrt(2.3f), std::sqrt(1.8f), 0.0f},
      {0.65f, 0.0391f, 2.5f, 1.3f, std::sqrt(1.6f), std::sqrt(2.4f), 0.0f},
      {0.27f, 0.0891f, 2.0f, 1.5f, std::sqrt(0.8f), std::sqrt(0.4f), 0.0f},
  }};
}

Camera SkyCamera(float t, float variant) {
  if (IsClosing(variant)) {
    return Camera::C;
  }
  return t < kSecondShot ? Camera::A : Camera::B;
}

// Before the closing appearance both cameras agree, which is why Render sets the view again for
// the sea only when closing.
Camera SeaCamera(float t, float variant) { return IsClosing(variant) ? Camera::D : SkyCamera(t, variant); }

CameraPose CameraAt(Camera camera, float t) {
  const float s = std::sin(t);
  const float swing = -30.0f - 30.0f * s;
  // Starts with the target and field of view that A, C and D share; the eye height stays 0 until
  // the switch sets it, and B also replaces target y and the field of view.
  CameraPose pose{D3DXVECTOR3(swing, swing, 0.0f),
                  D3DXVECTOR3(150.0f + 30.0f * s, 150.0f + 30.0f * std::sin(0.88f * t), 70.0f + 5.0f * s), 34.0f};
  switch (camera) {
    case Camera::A:
      pose.eye.z = 200.0f;
      break;
    case Camera::B:
      pose.eye.z = 100.0f + 0.1f / (t + 5.0f);
      pose.target.y = 150.0f + 30.0f * s;
      pose.fov = 38.0f;
      break;
    case Camera::C:
      pose.eye.z = 146.0f;
      break;
    case Camera::D:
      pose.eye.z = 156.0f;
      break;
  }
  return pose;
}

D3DXVECTOR3 BirdPosition(float t) {
  return D3DXVECTOR3(300.0f - 10.0f * t, 10.0f * t, t < kSecondShot ? 160.0f : 100.0f);
}

float BirdTurn(float t) { return 0.4f * std::sin(0.5f * t); }

}  // namespace sea
