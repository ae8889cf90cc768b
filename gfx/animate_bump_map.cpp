#include "animate_bump_map.h"

#include <cmath>
#include <cstring>
#include <string>

#include "windows.h"

namespace gfx {
namespace {

constexpr int kMask = kBumpSide - 1;

// Nearest integer, ties to even (the default rounding mode).
int RoundToEven(float value) { return static_cast<int>(std::lrint(value)); }

// out[x] = row[(x + shift) & 127] for a shift of 0..127: the row turned left by shift.
void Rotate(const std::uint8_t* row, int shift, std::uint8_t* out) {
  const auto head = static_cast<std::size_t>(kBumpSide - shift);
  std::memcpy(out, row + shift, head);
  std::memcpy(out + head, row, static_cast<std::size_t>(shift));
}

}  // namespace

BumpOffsets BumpOffsetsAt(float t) {
  return {RoundToEven(25.0f * t), RoundToEven(25.0f * std::sin(t)), RoundToEven(-30.0f * t),
          RoundToEven(34.0f * t)};
}

void AnimateBumpMap(Texture* texture, const std::uint8_t* texels1, const std::uint8_t* texels2, float t) {
  if (texture == nullptr || texture->image == nullptr || texels1 == nullptr || texels2 == nullptr) {
    return;
  }
  D3DSURFACE_DESC desc{};
  if (FAILED(texture->image->GetLevelDesc(0, &desc)) || desc.Format != D3DFMT_L8 ||
      desc.Width != static_cast<UINT>(kBumpSide) || desc.Height != static_cast<UINT>(kBumpSide)) {
    return;
  }
  const BumpOffsets o = BumpOffsetsAt(t);
  D3DLOCKED_RECT locked{};
  if (FAILED(texture->image->LockRect(0, &locked, nullptr, 0))) {
    return;
  }
  // Each source row is turned into a scratch row first, so that the averaging loop runs over
  // plain contiguous bytes (and vectorises) with no wrap inside it.
  const int shift1 = o.a & kMask;
  const int shift2 = o.c & kMask;
  std::uint8_t row1[kBumpSide];
  std::uint8_t row2[kBumpSide];
  auto* out = static_cast<std::uint8_t*>(locked.pBits);
  for (int y = 0; y < kBumpSide; ++y) {
    Rotate(texels1 + ((y + o.s) & kMask) * kBumpSide, shift1, row1);
    Rotate(texels2 + ((y + o.f) & kMask) * kBumpSide, shift2, row2);
    // An L8 level of this size has a pitch of 128 bytes; the pitch is honoured all the same.
    std::uint8_t* target = out + static_cast<std::ptrdiff_t>(y) * locked.Pitch;
    for (int x = 0; x < kBumpSide; ++x) {
      target[x] = static_cast<std::uint8_t>((row2[x] + row1[x]) >> 1);
    }
  }
  texture->image->UnlockRect(0);
  texture->BuildBumpMap();
}

std::vector<std::uint8_t> CopyBumpHeights(Texture& source, const char* path, const char* owner, const char* caption) {
  std::vector<std::uint8_t> heights(static_cast<std::size_t>(kBumpSide) * kBumpSide, 0);
  D3DSURFACE_DESC desc{};
  D3DLOCKED_RECT locked{};
  if (source.image == nullptr || FAILED(source.image->GetLevelDesc(0, &desc)) || desc.Format != D3DFMT_L8 ||
      desc.Width != static_cast<UINT>(kBumpSide) || desc.Height != static_cast<UINT>(kBumpSide) ||
      FAILED(source.image->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) {
    const std::string text = std::string("\"") + path + "\" is not a 128 x 128 image with one byte per texel; the " +
                             owner + "'s bump map stays flat.";
    MessageBoxA(nullptr, text.c_str(), caption, MB_OK);
    return heights;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(locked.pBits);
  for (int y = 0; y < kBumpSide; ++y) {
    std::memcpy(heights.data() + static_cast<std::size_t>(y) * kBumpSide,
                bytes + static_cast<std::ptrdiff_t>(y) * locked.Pitch, static_cast<std::size_t>(kBumpSide));
  }
  source.image->UnlockRect(0);
  return heights;
}

}  // namespace gfx
