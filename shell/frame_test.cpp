// The frame and the frame loop: letterbox, schedule dispatch, end of show and Escape.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "d3d9_host.h"
#include "fish_scene.h"
#include "frame.h"
#include "planet_scene.h"
#include "sea_scene.h"
#include "win32_host.h"

namespace {

// Holds a Display and the three scenes. Each test calls Create itself because the backend differs:
// OpenGL where pixels are read back, Null where only the calls and counts matter.
class FrameTest : public ::testing::Test {
 protected:
  void Create(d3d9::BackendKind backend) {
    win32::SetHeadless(true);
    d3d9::SetBackendKind(backend);
    display_.Create(GetModuleHandleA(nullptr), 800, 600, 0, 0, true, "Quil Test");
    ASSERT_NE(shell::device, nullptr);
    // The scenes load their files from the data directory, as the demo's start-up does.
    const bool inData = SetCurrentDirectoryA("data") != FALSE;
    planet_ = std::make_unique<planet::PlanetScene>();
    fish_ = std::make_unique<fish::FishScene>();
    sea_ = std::make_unique<sea::SeaScene>();
    // Goes back up only if the change into data succeeded, so the next test starts from the same
    // directory.
    if (inData) {
      SetCurrentDirectoryA("..");
    }
    // Scenes holds references, so the three objects must exist first. The member is declared after
    // them and is therefore destroyed before them.
    scenes_ = std::make_unique<shell::Scenes>(shell::Scenes{*planet_, *sea_, *fish_});
  }
  void TearDown() override {
    if (shell::device != nullptr) {
      display_.Destroy();
      // Destroy leaves the global pointer set, so it is cleared here to keep the null check above
      // meaningful.
      shell::device = nullptr;
    }
  }
  std::vector<std::string> TraceFrame(float t) {
    std::vector<std::string> lines;
    d3d9::SetTraceSink(shell::device, [&lines](std::string_view line) { lines.emplace_back(line); });
    shell::DrawFrame(display_, *scenes_, t);
    // The sink writes to the local vector by reference, so it must be detached before this
    // function returns.
    d3d9::SetTraceSink(shell::device, {});
    return lines;
  }

  shell::Display display_;
  std::unique_ptr<planet::PlanetScene> planet_;
  std::unique_ptr<sea::SeaScene> sea_;
  std::unique_ptr<fish::FishScene> fish_;
  std::unique_ptr<shell::Scenes> scenes_;
};

TEST_F(FrameTest, LetterboxLeavesBlackBandsAboveAndBelow) {
  Create(d3d9::BackendKind::OpenGL);
  shell::BeginFrame(display_);
  EXPECT_EQ(display_.aspect, 2.0f);
  // White over black shows the viewport's limits: only rows 100..499 may change.
  display_.Clear(1.0f, 1.0f, 1.0f, 1.0f);  // what a scene's own clear reaches
  d3d9::BackBufferImage image;
  ASSERT_EQ(d3d9::ReadBackBuffer(shell::device, &image), D3D_OK);
  for (int x : {0, 400, 799}) {
    // Rows 99 and 500 are the ones directly outside the letterbox, where an error of one row would
    // show.
    for (int y : {0, 50, 99, 500, 550, 599}) {
      // The bands were cleared with alpha 0, yet opaque black is expected, because the X8R8G8B8
      // back buffer stores no alpha.
      EXPECT_EQ(image.At(x, y), 0xFF000000u) << x << "," << y;
    }
    for (int y : {100, 300, 499}) {
      EXPECT_EQ(image.At(x, y), 0xFFFFFFFFu) << x << "," << y;
    }
  }
}

TEST_F(FrameTest, FrameOrderAndSceneDispatch) {
  Create(d3d9::BackendKind::Null);
  const std::vector<std::string> frameStart = {
      "SetViewport {0 0 800 600 0 1}",
      "Clear 0 null 0x00000003 0x00000000 1 0",
      "SetViewport {0 100 800 400 0 1}",
  };
  const std::vector<std::string> frame = TraceFrame(20.0f);
  // An assertion, because the range below needs at least three lines. More than four also means
  // calls were made between the frame's start and Present.
  ASSERT_GT(frame.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(frame.begin(), frame.begin() + 3), frameStart);
  EXPECT_EQ(std::count(frame.begin(), frame.end(), "BeginScene"), 1);  // one scene draws
  EXPECT_EQ(frame.back(), "Present");
  // From 134.73 no scene draws: only the black clear is presented.
  const std::vector<std::string> none = TraceFrame(134.73f);
  EXPECT_EQ(std::count(none.begin(), none.end(), "BeginScene"), 0);
  EXPECT_EQ(none.back(), "Present");
  // The letterbox viewport stays set after the frame even though no scene rendered.
  D3DVIEWPORT9 viewport{};
  shell::device->GetViewport(&viewport);
  EXPECT_EQ(viewport.Y, 100u);
  EXPECT_EQ(viewport.Height, 400u);
}

TEST_F(FrameTest, LoopDrawsTheFrameThatReachesTheEndThenStops) {
  Create(d3d9::BackendKind::Null);
  float now = 0.0f;
  int spectrumReads = 0;
  // The clock steps before it returns, so the first frame is at 1. After the frame at 133 the loop
  // condition still holds, and after 134 it does not.
  const shell::LoopResult result = shell::RunFrameLoop(
      display_, *scenes_, [&now] { return now += 1.0f; }, [&spectrumReads] { ++spectrumReads; });
  EXPECT_EQ(result.frames, 134);  // t = 1 .. 134; the frame at 134 >= 133.9 is still drawn
  EXPECT_EQ(result.lastTime, 134.0f);
  EXPECT_EQ(spectrumReads, 134);
}

TEST_F(FrameTest, EscapeBeforeTheFirstFrameDrawsNothing) {
  Create(d3d9::BackendKind::Null);
  // Pressed before the loop starts, so the first condition check sees it and the clock is not
  // read.
  win32::InjectKeyPress(VK_ESCAPE);
  int clockReads = 0;
  const shell::LoopResult result = shell::RunFrameLoop(
      display_, *scenes_, [&clockReads] { ++clockReads; return 1.0f; }, [] {});
  EXPECT_EQ(result.frames, 0);
  EXPECT_EQ(clockReads, 0);
}

TEST_F(FrameTest, EscapeMidShowEndsTheLoopAfterThatFrame) {
  Create(d3d9::BackendKind::Null);
  float now = 0.0f;
  const shell::LoopResult result = shell::RunFrameLoop(
      display_, *scenes_,
      [&now] {
        now += 1.0f;
        // The key arrives during the fifth clock read, after the loop condition was checked, so
        // frame five is still drawn and the next check ends the loop.
        if (now == 5.0f) {
          win32::InjectKeyPress(VK_ESCAPE);
        }
        return now;
      },
      [] {});
  EXPECT_EQ(result.frames, 5);
}

}  // namespace
