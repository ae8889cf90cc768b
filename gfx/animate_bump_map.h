// The moving bump map shared by the Planet and Sea scenes: two scrolling 128 x 128 height
// images averaged into a texture's image, whose du/dv companion is then rebuilt.
#pragma once

#include <cstdint>
#include <vector>

#include "texture.h"

namespace gfx {

// Side of the height images, in texels; rows are this many bytes apart.
inline constexpr int kBumpSide = 128;

// The scroll offsets at time t, each the nearest integer to (ties to even) a = 25 t,
// s = 25 sin t, c = -30 t and f = 34 t, computed in single precision.
struct BumpOffsets {
  int a;
  int s;
  int c;
  int f;
};
BumpOffsets BumpOffsetsAt(float t);

// Rewrites level 0 of texture->image and rebuilds texture->bumpMap (Texture::BuildBumpMap).
// Texel (x, y) becomes
//   (texels2[((y + f) & 127) * 128 + ((x + c) & 127)] +
//    texels1[((y + s) & 127) * 128 + ((x + a) & 127)]) >> 1
// with the offsets of BumpOffsetsAt(t); negative offsets wrap. texels1 and texels2 each hold
// 128 rows of 128 bytes. A texture whose level 0 is not 128 x 128 with one byte per texel
// (D3DFMT_L8) is left untouched, so a wrong image file can never be written past.
void AnimateBumpMap(Texture* texture, const std::uint8_t* texels1, const std::uint8_t* texels2, float t);

// The heights of level 0 of a loaded bump source, kBumpSide rows of kBumpSide bytes, copied
// once so that the per-frame mix reads plain memory. A source of another size or format would
// make the mix read past its texels, so it is reported in a message box (caption `caption`,
// naming `path` and "the <owner>'s bump map") and its heights are flat (zero) instead.
std::vector<std::uint8_t> CopyBumpHeights(Texture& source, const char* path, const char* owner, const char* caption);

}  // namespace gfx
