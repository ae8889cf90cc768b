// Display: colour packing, camera and world composition, creation and destruction, headless.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "d3d9_host.h"
#include "display.h"
#include "win32_host.h"

namespace {

// Goes through PackColor so that rounding, clamping and byte order are checked together. In the
// negative row, 0.25 x 255 = 63.75 rounds to 64, which is the 0x40 in the green byte, while red
// and blue clamp to 0 without disturbing it.
TEST(PackColor, RoundsHalfToEvenAndClamps) {
  // Inputs are listed red, green, blue, alpha, but the expected value has alpha in its top byte.
  struct Case {
    const char* name;
    float r, g, b, a;
    D3DCOLOR expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"all zero", 0, 0, 0, 0, 0x00000000u},
      {"opaque black", 0, 0, 0, 1, 0xFF000000u},
      {"white", 1, 1, 1, 1, 0xFFFFFFFFu},
      {"0.5 is 127.5, ties to even 128", 0.5f, 0.5f, 0.5f, 0.5f, 0x80808080u},
      {"ambient 0.4 packs 102", 0.4f, 0.4f, 0.4f, 0.4f, 0x66666666u},
      {"0.6 packs 153", 0.6f, 0.6f, 0.6f, 1.0f, 0xFF999999u},
      {"ARGB order", 1.0f, 0.0f, 0.0f, 0.0f, 0x00FF0000u},
      {"1.2 clamps to 255 instead of spilling", 1.2f, 1.2f, 1.2f, 1.0f, 0xFFFFFFFFu},
      {"negative clamps to 0", -0.5f, 0.25f, -3.0f, 1.0f, 0xFF004000u},
      {"NaN gives 0", nan, 1.0f, 1.0f, 1.0f, 0xFF00FFFFu},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell::PackColor(c.r, c.g, c.b, c.a), c.expected);
  }
}

// Gives each test its own full-screen 800 x 600 Display on the Null backend, so that the tests can
// set state through Display and read it back from the global device.
class DisplayOnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // Headless mode and the backend are chosen before Create, because that call makes the window
    // and the device.
    win32::SetHeadless(true);
    d3d9::SetBackendKind(d3d9::BackendKind::Null);
    display_.Create(GetModuleHandleA(nullptr), 800, 600, 0, 0, true, "Quil Test");
    ASSERT_NE(shell::device, nullptr);
  }
  void TearDown() override { display_.Destroy(); }
  // Reads the matrix back from the device rather than from Display, which keeps no copy of its
  // transforms.
  D3DMATRIX Get(D3DTRANSFORMSTATETYPE type) {
    D3DMATRIX m{};
    shell::device->GetTransform(type, &m);
    return m;
  }
  shell::Display display_;
};

TEST_F(DisplayOnDevice, CreationSetsItsInitialState) {
  EXPECT_EQ(display_.aspect, 4.0f / 3.0f);
  EXPECT_NE(display_.window, nullptr);
  DWORD value = 0;
  shell::device->GetRenderState(D3DRS_CULLMODE, &value);
  EXPECT_EQ(value, D3DCULL_NONE);
  shell::device->GetRenderState(D3DRS_ZENABLE, &value);
  EXPECT_EQ(value, D3DZB_TRUE);
  // Expects the count to have been 0 before SetUp, whose full-screen Create lowered it by one.
  EXPECT_EQ(win32::CursorDisplayCount(), -1);  // full screen hides the cursor
}

TEST_F(DisplayOnDevice, CameraProjectionFollowsTheAspect) {
  // Stands in for BeginFrame, which sets this aspect for the letterbox.
  display_.aspect = 2.0f;
  display_.SetCamera(0, 0, -10, 0, 0, 0, 0, 1, 0);
  const D3DMATRIX letterbox = Get(D3DTS_PROJECTION);
  EXPECT_FLOAT_EQ(letterbox._11, letterbox._22 / 2.0f);
  // The y scale is the cotangent of half the field of view: 45 degrees halves to pi/8, giving
  // about 2.4142, and aspect 2 makes the x scale about 1.2071.
  EXPECT_FLOAT_EQ(letterbox._22, 1.0f / std::tan(3.14159265f / 8.0f));
  // This is far / (far - near) with near 1 and far 10000.
  EXPECT_FLOAT_EQ(letterbox._33, 10000.0f / 9999.0f);
  // A 1 here copies view-space z into w, as a left-handed perspective matrix does.
  EXPECT_EQ(letterbox._34, 1.0f);
  // 45 degrees by SetCameraFov: the same y scale, and the x scale of aspect 4/3 always.
  display_.SetCameraFov(0, 0, -10, 0, 0, 0, 0, 1, 0, 45.0f);
  const D3DMATRIX fov = Get(D3DTS_PROJECTION);
  EXPECT_FLOAT_EQ(fov._22, letterbox._22);
  EXPECT_FLOAT_EQ(fov._11, 0.75f * fov._22);
  const D3DMATRIX view = Get(D3DTS_VIEW);
  // With the eye at z = -10 looking along +z, the view matrix shifts the world by +10.
  EXPECT_FLOAT_EQ(view._43, 10.0f);
}

TEST_F(DisplayOnDevice, WorldCallsActOutermostFirst) {
  // ResetWorld, TranslateWorld(p), RotateWorld: rotate about the object's origin, then move.
  display_.ResetWorld();
  display_.TranslateWorld(10.0f, 0.0f, 0.0f);
  display_.RotateWorld(0.0f, 0.0f, 3.14159265f / 2.0f);  // roll: +x to +y
  // With row vectors, the first row is where the x axis goes and the fourth is the translation, so
  // their sum is the image of (1, 0, 0).
  const D3DMATRIX world = Get(D3DTS_WORLD);
  // The point (1, 0, 0) -> rotated (0, 1, 0) -> moved (10, 1, 0).
  const float x = world._11 + world._41;
  const float y = world._12 + world._42;
  EXPECT_NEAR(x, 10.0f, 1e-5f);
  EXPECT_NEAR(y, 1.0f, 1e-5f);
  // Before this the world matrix had _41 = 10 and _11 near 0, so both checks below would notice if
  // it were left unchanged.
  display_.ResetTransforms();
  for (D3DTRANSFORMSTATETYPE type : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION}) {
    EXPECT_EQ(Get(type)._41, 0.0f);
    EXPECT_EQ(Get(type)._11, 1.0f);
  }
}

TEST_F(DisplayOnDevice, BlendAmbientAndShaderOperations) {
  display_.SetBlend(D3DBLEND_DESTCOLOR, D3DBLEND_ZERO);
  DWORD value = 0;
  shell::device->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
  EXPECT_EQ(value, TRUE);
  shell::device->GetRenderState(D3DRS_SRCBLEND, &value);
  EXPECT_EQ(value, D3DBLEND_DESTCOLOR);
  shell::device->GetRenderState(D3DRS_DESTBLEND, &value);
  EXPECT_EQ(value, D3DBLEND_ZERO);
  display_.SetAmbient(0.4f, 0.4f, 0.4f, 0.4f);
  shell::device->GetRenderState(D3DRS_AMBIENT, &value);
  EXPECT_EQ(value, 0x66666666u);
  display_.ClearShaders();
  // A non-null marker that is never dereferenced: GetPixelShader has to overwrite it, so the check
  // cannot pass on the initial value.
  IDirect3DPixelShader9* ps = reinterpret_cast<IDirect3DPixelShader9*>(1);
  shell::device->GetPixelShader(&ps);
  EXPECT_EQ(ps, nullptr);
}

// A windowed Create leaves the cursor counter alone, but Destroy raises it regardless, so it ends
// one higher. Comparing with the count at the start keeps the test independent of what ran
// earlier.
TEST(DisplayDestroy, ShowsTheCursorEvenWhenCreateDidNotHideIt) {
  win32::SetHeadless(true);
  d3d9::SetBackendKind(d3d9::BackendKind::Null);
  const int before = win32::CursorDisplayCount();
  shell::Display display;
  display.Create(GetModuleHandleA(nullptr), 800, 600, 0, 0, false, "Quil Windowed");
  EXPECT_EQ(win32::CursorDisplayCount(), before);
  display.Destroy();
  EXPECT_EQ(win32::CursorDisplayCount(), before + 1);
}

TEST(DisplayDestroy, DestroysTheWindowOfEitherKind) {
  win32::SetHeadless(true);
  d3d9::SetBackendKind(d3d9::BackendKind::Null);
  // Windows are counted relative to this value, so windows that already exist do not matter.
  const int before = win32::LiveWindowCount();
  for (bool windowed : {false, true}) {
    SCOPED_TRACE(windowed ? "windowed" : "full screen");
    shell::Display display;
    if (windowed) {
      display.CreateWindowed(GetModuleHandleA(nullptr), 800, 600, "Quil Window");
    } else {
      display.Create(GetModuleHandleA(nullptr), 800, 600, 0, 0, true, "Quil Test");
    }
    // Stops the test when there is no window, since the counts below would then mean nothing.
    ASSERT_NE(display.window, nullptr);
    EXPECT_EQ(win32::LiveWindowCount(), before + 1);
    display.Destroy();
    EXPECT_EQ(display.window, nullptr);
    EXPECT_EQ(win32::LiveWindowCount(), before);
  }
}

// CreateWindowed sizes the back buffer from its arguments, where a windowed Create would use the
// desktop's size. The cursor counter then follows each real switch: down by one, unchanged on the
// repeat, and back up.
TEST(DisplayWindowed, HasABackBufferOfItsOwnSizeAndSwitchesToFullScreen) {
  win32::SetHeadless(true);
  d3d9::SetBackendKind(d3d9::BackendKind::Null);
  const int cursor = win32::CursorDisplayCount();
  shell::Display display;
  display.CreateWindowed(GetModuleHandleA(nullptr), 800, 600, "Quil Window");
  EXPECT_FALSE(display.IsFullScreen());
  EXPECT_EQ(win32::CursorDisplayCount(), cursor);
  D3DVIEWPORT9 viewport{};
  shell::device->GetViewport(&viewport);  // the default viewport covers the back buffer
  EXPECT_EQ(viewport.Width, 800u);
  EXPECT_EQ(viewport.Height, 600u);
  display.SetFullScreen(true);
  EXPECT_TRUE(display.IsFullScreen());
  EXPECT_EQ(win32::CursorDisplayCount(), cursor - 1);
  display.SetFullScreen(true);  // no change: the cursor count stays
  EXPECT_EQ(win32::CursorDisplayCount(), cursor - 1);
  display.SetFullScreen(false);
  EXPECT_EQ(win32::CursorDisplayCount(), cursor);
  display.Destroy();
}

}  // namespace
