// Clear and read-back on the OpenGL backend, headless.
#include <gtest/gtest.h>

#include "d3d9.h"
#include "d3d9_host.h"
#include "d3d9_test_support.h"

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with its own device and no
// viewport or render state carries over.
class GlClear : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = d3d9::testing::CreateTestDevice(d3d9::BackendKind::OpenGL);
    ASSERT_NE(device_, nullptr) << "no headless OpenGL 4.5 device";
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp has failed, and then there is no device to
    // release.
    if (device_ != nullptr) {
      device_->Release();
    }
  }
  d3d9::BackBufferImage Read() {
    d3d9::BackBufferImage image;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns an image.
    EXPECT_EQ(d3d9::ReadBackBuffer(device_, &image), D3D_OK);
    return image;
  }
  IDirect3DDevice9* device_ = nullptr;
};

TEST_F(GlClear, ClearsOnlyTheViewport) {
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FFu, 1.0f, 0), D3D_OK);
  // Covers columns 100 to 399 and rows 200 to 249. The probes below take two opposite corners and
  // the middle, then the pixels just past each of the four edges.
  const D3DVIEWPORT9 viewport{100, 200, 300, 50, 0.0f, 1.0f};
  ASSERT_EQ(device_->SetViewport(&viewport), D3D_OK);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00FF8000u, 1.0f, 0), D3D_OK);
  const d3d9::BackBufferImage image = Read();
  ASSERT_EQ(image.width, 800);
  ASSERT_EQ(image.height, 600);
  struct Probe {
    int x;
    int y;
    std::uint32_t expected;
  };
  // X8R8G8B8 reads back with alpha 0xFF whatever the clear colour's alpha.
  const Probe probes[] = {
      {100, 200, 0xFFFF8000u}, {399, 249, 0xFFFF8000u}, {250, 225, 0xFFFF8000u},
      {99, 200, 0xFF0000FFu},  {400, 200, 0xFF0000FFu}, {100, 199, 0xFF0000FFu},
      {100, 250, 0xFF0000FFu}, {0, 0, 0xFF0000FFu},     {799, 599, 0xFF0000FFu},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    EXPECT_EQ(image.At(p.x, p.y), p.expected);
  }
}

TEST_F(GlClear, RectanglesAreClippedToTheViewport) {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  const D3DVIEWPORT9 viewport{0, 100, 800, 400, 0.0f, 1.0f};
  device_->SetViewport(&viewport);
  // Spans columns 10 to 19 over the full height; the viewport cuts it to rows 100 to 499. Column
  // 20 stays black because x2 is exclusive.
  const D3DRECT rect{10, 0, 20, 600};
  ASSERT_EQ(device_->Clear(1, &rect, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0), D3D_OK);
  const d3d9::BackBufferImage image = Read();
  EXPECT_EQ(image.At(15, 50), 0xFF000000u);
  EXPECT_EQ(image.At(15, 100), 0xFFFFFFFFu);
  EXPECT_EQ(image.At(15, 499), 0xFFFFFFFFu);
  EXPECT_EQ(image.At(15, 500), 0xFF000000u);
  EXPECT_EQ(image.At(20, 300), 0xFF000000u);
}

TEST_F(GlClear, ReadBackAfterPresentGivesThePresentedFrame) {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456u, 1.0f, 0);
  device_->Present(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Read().At(400, 300), 0xFF123456u);
}

}  // namespace

namespace {

// While skipping is on, Clear still reports success but must not touch the pixels, whereas state
// calls must take effect.
TEST_F(GlClear, SkippedFramesLeaveThePictureAlone) {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF112233u, 1.0f, 0);
  d3d9::SetDrawSkipping(device_, true);
  EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0), D3D_OK);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);  // state still follows
  d3d9::SetDrawSkipping(device_, false);
  EXPECT_EQ(Read().At(10, 10), 0xFF112233u);
  // Zero is no D3DCULL value, so a GetRenderState that wrote nothing would fail the comparison.
  DWORD cull = 0;
  device_->GetRenderState(D3DRS_CULLMODE, &cull);
  EXPECT_EQ(cull, D3DCULL_CW);
}

}  // namespace
