#include "cpu_raster.h"

#include <gtest/gtest.h>

#include <vector>

namespace d3d9::cpu {
namespace {

TEST(CpuRasterTest, ClearIsLimitedToItsRectangle) {
  std::vector<std::uint32_t> color(64 * 32, 0x11223344u);
  std::vector<float> depth(64 * 32, 0.5f);
  Renderer renderer({1, InstructionSet::Auto});
  renderer.SetTarget({color.data(), depth.data(), 64, 32, 64, 64, true});
  renderer.Clear(8, 4, 20, 10, 3, 0xFF00FF00u, 1.0f);
  renderer.Finish();
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      const bool inside = x >= 8 && x < 20 && y >= 4 && y < 10;
      ASSERT_EQ(color[static_cast<std::size_t>(y * 64 + x)], inside ? 0xFF00FF00u : 0x11223344u) << x << "," << y;
      ASSERT_EQ(depth[static_cast<std::size_t>(y * 64 + x)], inside ? 1.0f : 0.5f);
    }
  }
}

}  // namespace
}  // namespace d3d9::cpu
