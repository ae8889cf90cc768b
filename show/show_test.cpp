// The frame and the frame loop: letterbox, schedule dispatch, end of show and Escape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "crt_random.h"
#include "d3d9_host.h"
#include "player.h"
#include "show.h"
#include "show_test_support.h"
#include "win32_host.h"

namespace {

class FrameTest : public show::testing::ShowFixture {
 protected:
  std::vector<std::string> TraceFrame(float t) {
    std::vector<std::string> lines;
    d3d9::SetTraceSink(shell::device, [&lines](std::string_view line) { lines.emplace_back(line); });
    show_->DrawFrame(t);
    // The sink holds a reference to the local vector, so it must be removed before this function
    // returns.
    d3d9::SetTraceSink(shell::device, {});
    return lines;
  }
  // A transport on a clock of the test's own.
  show::LoopResult RunLoop(const std::function<float()>& clock, const std::function<void()>& spectrum) {
    // The spectrum callback only notifies the test and leaves the array it is given unfilled. The
    // clock must either reach the end of the show or inject Escape, as those below do, for the
    // loop to finish.
    show::Transport transport{clock, [&spectrum](float*) { spectrum(); }, [] {}, [] {}, [](double) {}};
    show::Player player(*show_, transport, show::PlayerOptions{});
    return player.Run();
  }
};

// The scenes draw from the C runtime's generator as they load: a second show in the process
// loads as the first did, whatever drew from the generator in between.
TEST_F(FrameTest, EveryShowLoadsTheSameWhateverRanBefore) {
  if (!HaveData()) {
    GTEST_SKIP() << "no data directory below the working directory";
  }
  Create(d3d9::BackendKind::Cpu);
  auto fishFrame = [this] {
    show_->DrawFrame(62.0f);  // the Fish scene with its specks
    d3d9::BackBufferImage image;
    EXPECT_EQ(d3d9::ReadBackBuffer(shell::device, &image), D3D_OK);
    return image.pixels;
  };
  const std::vector<std::uint32_t> first = fishFrame();
  show_.reset();
  // Moves the generator on by 100 draws. Unless the Show constructor seeded it again, the second
  // load would start from another point in the sequence.
  for (int i = 0; i < 100; ++i) {
    crt::rand();
  }
  const std::filesystem::path start = std::filesystem::current_path();
  // The scenes load their files relative to the working directory, so it is data only while the
  // Show is constructed and is put back afterwards.
  ASSERT_NE(SetCurrentDirectoryA("data"), FALSE);
  show_ = std::make_unique<show::Show>(display_);
  std::filesystem::current_path(start);
  EXPECT_TRUE(fishFrame() == first) << "the second show drew another picture";
}

TEST_F(FrameTest, LetterboxLeavesBlackBandsAboveAndBelow) {
  Create(d3d9::BackendKind::OpenGL);
  show::BeginFrame(display_);
  EXPECT_EQ(display_.aspect, 2.0f);
  display_.Clear(1.0f, 1.0f, 1.0f, 1.0f);  // what a scene's own clear reaches
  d3d9::BackBufferImage image;
  ASSERT_EQ(d3d9::ReadBackBuffer(shell::device, &image), D3D_OK);
  // Rows 99 and 100, and 499 and 500, lie on either side of the letterbox edges: it starts at row
  // 100 and is 400 high, so row 499 is its last.
  for (int x : {0, 400, 799}) {
    for (int y : {0, 50, 99, 500, 550, 599}) {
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
  // Guards the begin() + 3 below; BeginFrame alone accounts for three lines, before the scene and
  // Present add theirs.
  ASSERT_GT(frame.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(frame.begin(), frame.begin() + 3), frameStart);
  EXPECT_EQ(std::count(frame.begin(), frame.end(), "BeginScene"), 1);  // one scene draws
  EXPECT_EQ(frame.back(), "Present");
  // From 134.73 no scene draws: only the black clear is presented.
  const std::vector<std::string> none = TraceFrame(134.73f);
  EXPECT_EQ(std::count(none.begin(), none.end(), "BeginScene"), 0);
  EXPECT_EQ(none.back(), "Present");
  // The letterbox is still set after Present, which is why BeginFrame must widen the viewport
  // before it clears.
  D3DVIEWPORT9 viewport{};
  shell::device->GetViewport(&viewport);
  EXPECT_EQ(viewport.Y, 100u);
  EXPECT_EQ(viewport.Height, 400u);
}

TEST_F(FrameTest, AdvancingTheCarriedStateMakesNoDeviceCallThatDraws) {
  Create(d3d9::BackendKind::Null);
  // The last time, 134.8, lies past 134.73, where no scene is scheduled, so the None case is
  // advanced as well.
  for (float t : {5.0f, 20.0f, 45.0f, 70.0f, 90.0f, 105.0f, 125.0f, 134.8f}) {
    SCOPED_TRACE(t);
    std::vector<std::string> lines;
    d3d9::SetTraceSink(shell::device, [&lines](std::string_view line) { lines.emplace_back(line); });
    show_->AdvanceCarried(t);
    d3d9::SetTraceSink(shell::device, {});
    for (const std::string& line : lines) {
      // Draw, Clear and Present may not occur anywhere in a line, while Set is refused only at its
      // start. Other calls, such as buffer locks, are allowed, and an empty trace passes.
      EXPECT_TRUE(line.find("Draw") == std::string::npos && line.find("Clear") == std::string::npos &&
                  line.find("Present") == std::string::npos && line.find("Set") != 0)
          << line;
    }
  }
}

TEST_F(FrameTest, LoopDrawsTheFrameThatReachesTheEndThenStops) {
  Create(d3d9::BackendKind::Null);
  float now = 0.0f;
  int spectrumReads = 0;
  // The clock steps one second per read, so the count also shows that it is read once a frame: two
  // reads a frame would reach 134 after only 67 frames.
  const show::LoopResult result = RunLoop([&now] { return now += 1.0f; }, [&spectrumReads] { ++spectrumReads; });
  EXPECT_EQ(result.frames, 134);  // t = 1 .. 134; the frame at 134 >= 133.9 is still drawn
  EXPECT_EQ(result.lastTime, 134.0f);
  EXPECT_EQ(spectrumReads, 134);
}

TEST_F(FrameTest, EscapeBeforeTheFirstFrameDrawsNothing) {
  Create(d3d9::BackendKind::Null);
  // The key press is already waiting when the loop starts. Zero clock reads below show that Escape
  // is acted on before a frame asks for its time.
  win32::InjectKeyPress(VK_ESCAPE);
  int clockReads = 0;
  const show::LoopResult result = RunLoop([&clockReads] { ++clockReads; return 1.0f; }, [] {});
  EXPECT_EQ(result.frames, 0);
  EXPECT_EQ(clockReads, 0);
}

TEST_F(FrameTest, EscapeMidShowEndsTheLoopAfterThatFrame) {
  Create(d3d9::BackendKind::Null);
  float now = 0.0f;
  const show::LoopResult result = RunLoop(
      [&now] {
        now += 1.0f;
        // The press arrives during the fifth clock read, inside a frame that has already begun.
        // That frame is finished and the sixth never starts, hence 5 frames. Small whole numbers
        // are exact in a float, so the equality test is reliable.
        if (now == 5.0f) {
          win32::InjectKeyPress(VK_ESCAPE);
        }
        return now;
      },
      [] {});
  EXPECT_EQ(result.frames, 5);
}

}  // namespace
