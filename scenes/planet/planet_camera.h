// The Planet scene's camera: a flight along x until 19.2 s, then cuts between seeded random
// viewpoints, each turning about the three axes. eye, target and spin are carried from frame
// to frame by the caller; nothing here keeps state of its own.
#pragma once

#include "d3dx9.h"

namespace planet {

// Local times (seconds) at which the cuts end; the last entry lies above every time the scene
// is given, so every search finds an entry.
inline constexpr float cutTimes[21] = {19.2f, 19.8f, 21.0f, 22.2f, 23.4f, 24.0f, 24.2f,
                                       24.4f, 24.6f, 25.8f, 27.0f, 28.2f, 29.4f, 30.6f,
                                       31.8f, 33.0f, 34.2f, 35.4f, 36.6f, 37.8f, 240.0f};

// The cut shown at t: the smallest i with t + 0.065 < cutTimes[i] (strict; single precision).
// 21 for a time beyond the table, which the scene is never given.
int CutIndex(float t);

// One frame's camera at local time t:
// - t < 19.2: eye.x = 200 - 7 t, the rest unchanged;
// - otherwise the cut's values from crt::srand(i) and nine crt::rand() draws r1..r9 scaled by
//   k = 1/32767: eye = r1..r3 k 50 + b (b = 90 for odd i, 40 for even), target =
//   r4..r6 k 80 - 40, spin = r7..r9 k;
// - variant above 5: eye.x = 20 t + 40;
// - eye is then turned in place by t spin.x about x, t spin.y about y and t spin.z about z.
// The generator state is the process-wide one.
void MoveCamera(float t, float variant, D3DXVECTOR3* eye, D3DXVECTOR3* target, D3DXVECTOR3* spin);

}  // namespace planet
