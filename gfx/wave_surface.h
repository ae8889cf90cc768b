// The sea's surface: a flat mesh warped once at set-up and moved every frame by a sum of four
// Gerstner waves, normals from the same sum.
#pragma once

#include "vertex.h"

namespace gfx {

// Seven floats, 28 bytes; the sea keeps four back to back.
struct Wave {
  float steepness;       // Q: share of horizontal, crest-sharpening motion
  float frequency;       // w: radians per unit of distance along the direction
  float amplitude;       // A
  float speed;           // phase change per unit of time
  float directionX;      // not normalised: its length scales frequency and horizontal motion
  float directionY;
  float steepAmplitude;  // Q x A, written by ComputeWaveSurface
};

static_assert(sizeof(Wave) == 28, "a wave is seven floats");

// For each of count vertices, from x and y of rest: position (X, Y, -15) plus the four waves'
// displacements and the normalised normal of the surface, written to target (texture
// coordinates untouched). waves[k].steepAmplitude is refreshed first. A zero normal becomes
// (0, 0, 1). One pass, no allocation.
void ComputeWaveSurface(const Vertex* rest, Vertex* target, int count, float time, Wave* waves);

// x <- s r (x / r)^e, then y likewise, for count vertices. Negative coordinates are mirrored:
// -s r (|x| / r)^e, so the warp stays odd and defined on both sides of 0.
void PowerWarp(Vertex* vertices, int count, float exponent, float range, float scale);

}  // namespace gfx
