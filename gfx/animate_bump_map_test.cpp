// The moving bump map: offsets rounded to even, negative offsets wrapping, the average of the
// two scrolled images and the bump map rebuilt from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "animate_bump_map.h"
#include "d3d9_test_support.h"
#include "display.h"

namespace {

constexpr int kSide = 128;

TEST(BumpOffsets, RoundToNearestWithTiesToEven) {
  struct Case {
    const char* label;
    float t;
    int a, s, c, f;
  };
  const Case cases[] = {
      {"time zero", 0.0f, 0, 0, 0, 0},
      // 25 x 0.1f is 2.5 in single precision: the tie goes to 2, not 3.
      {"tie of a rounds down to even", 0.1f, 2, 2, -3, 3},
      {"tie of a at 12.5", 0.5f, 12, 12, -15, 17},
      {"tie of a at 37.5 rounds up to even", 1.5f, 38, 25, -45, 51},
      {"negative sine", 4.0f, 100, -19, -120, 136},
      {"end of the first appearance", 38.0f, 950, 7, -1140, 1292},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const gfx::BumpOffsets o = gfx::BumpOffsetsAt(c.t);
    EXPECT_EQ(o.a, c.a);
    EXPECT_EQ(o.s, c.s);
    EXPECT_EQ(o.c, c.c);
    EXPECT_EQ(o.f, c.f);
  }
}

class AnimateBumpMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::device = d3d9::testing::CreateTestDevice(d3d9::BackendKind::Null);
    ASSERT_NE(shell::device, nullptr);
    // Two unrelated patterns, neither symmetric in x or y, so a wrong offset shows.
    for (int i = 0; i < kSide * kSide; ++i) {
      texels1_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i * 7 + (i >> 7) * 13) & 0xFF);
      texels2_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(((i * 31) ^ (i >> 5) ^ (i >> 10)) & 0xFF);
    }
  }
  void TearDown() override {
    shell::device->Release();
    shell::device = nullptr;
  }

  static std::vector<std::uint8_t> ReadLevel(IDirect3DTexture9* texture, std::size_t bytes) {
    std::vector<std::uint8_t> out(bytes);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::memcpy(out.data(), locked.pBits, bytes);
    texture->UnlockRect(0);
    return out;
  }

  std::vector<std::uint8_t> texels1_ = std::vector<std::uint8_t>(kSide * kSide);
  std::vector<std::uint8_t> texels2_ = std::vector<std::uint8_t>(kSide * kSide);
};

// The heights written and the du/dv map rebuilt from them, texel by texel, against the
// formula with the offsets spelled out.
TEST_F(AnimateBumpMapTest, AveragesTheScrolledImagesAndRebuildsTheBumpMap) {
  struct Case {
    const char* label;
    float t;
    int a, s, c, f;
  };
  const Case cases[] = {
      {"no scroll", 0.0f, 0, 0, 0, 0},
      {"c negative", 1.0f, 25, 21, -30, 34},
      {"s and c negative", 4.0f, 100, -19, -120, 136},
      {"offsets of many turns", 37.9f, 948, 5, -1137, 1289},
  };
  gfx::Texture texture("data/planetview_b1.bmp");
  ASSERT_EQ(texture.width, kSide);
  ASSERT_EQ(texture.height, kSide);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    gfx::AnimateBumpMap(&texture, texels1_.data(), texels2_.data(), c.t);
    std::vector<int> expected(kSide * kSide);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const int second = texels2_[static_cast<std::size_t>(((y + c.f) & 127) * 128 + ((x + c.c) & 127))];
        const int first = texels1_[static_cast<std::size_t>(((y + c.s) & 127) * 128 + ((x + c.a) & 127))];
        expected[static_cast<std::size_t>(y * kSide + x)] = (second + first) >> 1;
      }
    }
    const std::vector<std::uint8_t> heights = ReadLevel(texture.image, kSide * kSide);
    int wrongHeights = 0;
    for (std::size_t i = 0; i < heights.size(); ++i) {
      wrongHeights += heights[i] != expected[i] ? 1 : 0;
    }
    EXPECT_EQ(wrongHeights, 0);

    const std::vector<std::uint8_t> bump = ReadLevel(texture.bumpMap, 2 * kSide * kSide);
    auto clamp = [](int d) { return d > 127 ? 127 : (d < -127 ? -127 : d); };
    int wrongTexels = 0;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const int h = expected[static_cast<std::size_t>(y * kSide + x)];
        const int right = expected[static_cast<std::size_t>(y * kSide + ((x + 1) & 127))];
        const int below = expected[static_cast<std::size_t>(((y + 1) & 127) * kSide + x)];
        const std::size_t at = 2 * static_cast<std::size_t>(y * kSide + x);
        wrongTexels += static_cast<std::int8_t>(bump[at]) != clamp(h - right) ? 1 : 0;
        wrongTexels += static_cast<std::int8_t>(bump[at + 1]) != clamp(h - below) ? 1 : 0;
      }
    }
    EXPECT_EQ(wrongTexels, 0);
  }
}

// A texture that is not 128 x 128 with one byte per texel would be written past its end: it is
// left as it is.
TEST_F(AnimateBumpMapTest, LeavesATextureOfAnotherSizeOrFormatUntouched) {
  gfx::Texture texture("data/brastel.jpg");  // 256 x 128, four bytes a texel
  ASSERT_GT(texture.width, 0);
  const std::size_t bytes = static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height) * 4;
  const std::vector<std::uint8_t> before = ReadLevel(texture.image, bytes);
  gfx::AnimateBumpMap(&texture, texels1_.data(), texels2_.data(), 3.0f);
  EXPECT_EQ(ReadLevel(texture.image, bytes), before);
}

}  // namespace
