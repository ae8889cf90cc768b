// The one replay: seeking gives exactly the state, and the picture, of running every frame
// from 0 as a capture does; the clock's arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "bass_host.h"
#include "d3d9_host.h"
#include "music.h"
#include "replay.h"
#include "schedule.h"
#include "show_test_support.h"

namespace {

TEST(FrameClock, TimesNearestAndLastFrames) {
  const show::FrameClock clock{60.0};
  EXPECT_EQ(clock.TimeOf(0), 0.0f);
  EXPECT_EQ(clock.TimeOf(2304), 38.4f);  // a section starts on a frame
  EXPECT_EQ(clock.Nearest(10.0), 600);
  EXPECT_EQ(clock.Nearest(10.009), 601);
  // The first frame whose single-precision time reaches the end is the last one drawn.
  const long long last = clock.Last(shell::kShowEnd);
  EXPECT_GE(static_cast<double>(clock.TimeOf(last)), shell::kShowEnd);
  EXPECT_LT(static_cast<double>(clock.TimeOf(last - 1)), shell::kShowEnd);
  EXPECT_EQ(show::FrameClock{30.0}.Last(2.0), 60);
}

class ReplayTest : public show::testing::ShowFixture {};

// One run of every frame, as a capture makes it (drawing skipped but for the chosen frames),
// then seeks to those frames in a shuffled order: the carried state must agree bit for bit
// at every checked frame, and the pictures byte for byte.
TEST_F(ReplayTest, SeekingGivesTheCapturedFrameExactly) {
  if (!HaveData()) {
    GTEST_SKIP() << "no data directory below the working directory";
  }
  Create(d3d9::BackendKind::OpenGL);
  bass::Pcm music;
  std::string error;
  ASSERT_TRUE(bass::DecodeMp3File("data/music.mp3", &music, &error)) << error;
  const show::FrameHook spectrum = [&music](long long n, float) {
    bass::SpectrumAt(music, static_cast<std::uint64_t>(std::llround(static_cast<double>(n) * 44100.0 / 60.0)),
                     shell::Spectrum);
  };
  const show::FrameClock clock{60.0};
  // Pictures: a frame just after a camera cut, the first frames of sections, and frames
  // inside each scene's showings.
  const std::vector<double> pictureTimes = {19.15, 30.0, 38.4, 45.0, 57.6, 70.0, 86.4, 90.0, 105.0, 115.2, 125.0};
  std::map<long long, d3d9::BackBufferImage> captured;
  std::map<long long, show::CarriedState> states;
  for (double t : pictureTimes) {
    captured[clock.Nearest(t)];
  }
  const long long last = captured.rbegin()->first;

  show::Replay everyFrame(*show_, clock, show::Replay::Mode::EveryFrame);
  for (long long n = 0; n <= last; ++n) {
    const bool picture = captured.count(n) != 0;
    if (n % 97 == 0 || picture) {
      states[n] = show_->SaveCarried();  // the state before frame n
    }
    d3d9::SetDrawSkipping(shell::device, !picture);
    everyFrame.Step(spectrum);
    if (picture) {
      ASSERT_EQ(d3d9::ReadBackBuffer(shell::device, &captured[n]), D3D_OK);
    }
  }
  d3d9::SetDrawSkipping(shell::device, false);

  show::Replay seek(*show_, clock, show::Replay::Mode::Seek);
  std::vector<long long> order;
  for (const auto& [n, state] : states) {
    order.push_back(n);
  }
  std::shuffle(order.begin(), order.end(), std::mt19937(15));
  d3d9::BackBufferImage image;
  for (long long n : order) {
    SCOPED_TRACE("frame " + std::to_string(n));
    seek.SkipTo(n, spectrum);
    EXPECT_EQ(seek.next(), n);
    ASSERT_TRUE(show_->SaveCarried() == states[n]);
    if (captured.count(n) != 0) {
      seek.Step(spectrum);
      ASSERT_EQ(d3d9::ReadBackBuffer(shell::device, &image), D3D_OK);
      const std::vector<std::uint32_t>& expected = captured[n].pixels;
      ASSERT_EQ(image.pixels.size(), expected.size());
      const auto mismatch = std::mismatch(image.pixels.begin(), image.pixels.end(), expected.begin());
      EXPECT_TRUE(mismatch.first == image.pixels.end())
          << "first differing pixel " << (mismatch.first - image.pixels.begin());
    }
  }
}

TEST_F(ReplayTest, RestartReturnsToTheStateAsLoaded) {
  Create(d3d9::BackendKind::Null);
  show::Replay replay(*show_, show::FrameClock{60.0}, show::Replay::Mode::Seek);
  replay.SkipTo(replay.clock().Nearest(120.0), {});
  EXPECT_FALSE(show_->SaveCarried() == show_->initialCarried());
  replay.Restart();
  EXPECT_EQ(replay.next(), 0);
  EXPECT_TRUE(show_->SaveCarried() == show_->initialCarried());
}

// Checkpoints taken a little at a time, between frames that move the show elsewhere, are the
// ones a single preparation takes, and the show's own state is left as it was each time.
TEST_F(ReplayTest, CheckpointsTakenInStepsMatchThoseTakenAtOnce) {
  Create(d3d9::BackendKind::Null);
  const long long last = show::FrameClock{60.0}.Last(shell::kShowEnd);
  show::Replay whole(*show_, show::FrameClock{60.0}, show::Replay::Mode::Seek);
  const std::size_t taken = whole.PrepareCheckpoints(last);

  show::Replay steps(*show_, show::FrameClock{60.0}, show::Replay::Mode::Seek);
  steps.SkipTo(steps.clock().Nearest(70.0), {});  // into the Fish scene, whose water is carried
  const show::CarriedState live = show_->SaveCarried();
  int calls = 0;
  while (!steps.PrepareSomeCheckpoints(last, 301)) {
    ++calls;
    ASSERT_TRUE(show_->SaveCarried() == live) << "after call " << calls;
    ASSERT_EQ(steps.next(), steps.clock().Nearest(70.0));
  }
  EXPECT_GT(calls, 5);
  EXPECT_TRUE(show_->SaveCarried() == live);
  EXPECT_EQ(steps.checkpointCount(), taken);

  // Every seek now needs at most one checkpoint interval of carried-state frames, and lands on
  // the state that the whole preparation gives.
  for (const double t : {12.3, 47.0, 80.25, 101.5, 131.0}) {
    SCOPED_TRACE(t);
    const long long frame = whole.clock().Nearest(t);
    // Both replays move the one show: each starts from its own checkpoints.
    whole.Restart();
    whole.SkipTo(frame, {});
    const show::CarriedState expected = show_->SaveCarried();
    steps.Restart();
    steps.SkipTo(frame, {});
    EXPECT_TRUE(show_->SaveCarried() == expected);
  }
  EXPECT_GT(taken, 200u);
}

}  // namespace
