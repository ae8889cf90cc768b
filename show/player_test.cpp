// The player's keys, delivered as key events through the window system's queue while the
// frame loop runs, and its pause, seek and loop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "d3d9_host.h"
#include "player.h"
#include "replay.h"
#include "schedule.h"
#include "show_test_support.h"
#include "win32_host.h"

namespace {

struct Key {
  int virtualKey;
  bool alt = false;
};

// A music clock that advances 1/60 s at each read, pauses, and moves where it is told; keys
// are injected at chosen reads.
struct TestTransport {
  double now = 0.0;
  bool paused = false;
  int reads = 0;
  int pauses = 0;
  std::vector<float> drawn;         // the time of every frame the loop drew
  std::vector<double> moves;        // every setTime
  std::map<int, std::vector<Key>> keysAtRead;  // injected when the clock is read that often
  std::function<void()> onPause;
  std::function<void(int read)> onRead;

  show::Transport Make() {
    show::Transport transport;
    transport.time = [this] {
      ++reads;
      if (onRead) {
        onRead(reads);
      }
      if (const auto it = keysAtRead.find(reads); it != keysAtRead.end()) {
        for (const Key& key : it->second) {
          win32::InjectKeyEvent(key.virtualKey, key.alt);
        }
      }
      const auto t = static_cast<float>(now);
      now += 1.0 / 60.0;
      drawn.push_back(t);
      return t;
    };
    transport.spectrum = [](float* spectrum) { std::fill(spectrum, spectrum + 512, 0.0f); };
    transport.pause = [this] {
      paused = true;
      ++pauses;
      if (onPause) {
        onPause();
      }
    };
    transport.resume = [this] { paused = false; };
    transport.setTime = [this](double seconds) {
      now = seconds;
      moves.push_back(seconds);
    };
    return transport;
  }
};

class PlayerTest : public show::testing::ShowFixture {
 protected:
  void SetUp() override { ASSERT_EQ(GetAsyncKeyState(VK_ESCAPE) & 0x8000, 0); }
  show::PlayerOptions Options() {
    show::PlayerOptions options;
    options.screenshotDir = dir_.string();
    options.pausedSleepMs = 1;
    std::filesystem::create_directories(dir_);
    return options;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    ShowFixture::TearDown();
  }
  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("quil-player-test-" + std::to_string(::getpid()));
};

// Each case: keys pressed at one clock read (the loop handles them before the next frame),
// Escape a few reads later, and what the player shows then.
TEST_F(PlayerTest, KeysMoveTheShowAsTheTableSays) {
  Create(d3d9::BackendKind::Null);
  struct Case {
    const char* label;
    double startAt;           // where the clock stands before the keys
    std::vector<Key> keys;
    double expectedShown;     // the frame time shown after the keys (before the next frame)
    bool expectedPaused;
  };
  const double frame = 1.0 / 60.0;
  // The frame on screen when the keys are handled: the one drawn at the first read.
  const Case cases[] = {
      {"Right: 5 s forward", 10.0, {{VK_RIGHT}}, 15.0, false},
      {"Left: 5 s back", 10.0, {{VK_LEFT}}, 5.0, false},
      {"Left near the start stops at 0", 2.0, {{VK_LEFT}}, 0.0, false},
      {"Right near the end stops at the end", 131.0, {{VK_RIGHT}}, 133.9, false},
      {"Page Down: the next section", 40.0, {{VK_NEXT}}, 57.6, false},
      {"Page Up: the start of this section", 45.0, {{VK_PRIOR}}, 38.4, false},
      {"Page Up at a section's start: the one before", 38.5, {{VK_PRIOR}}, 0.0, false},
      {"Home: the start", 70.0, {{VK_HOME}}, 0.0, false},
      {"Space pauses", 20.0, {{VK_SPACE}}, 20.0, true},
      {"Space twice resumes", 20.0, {{VK_SPACE}, {VK_SPACE}}, 20.0, false},
      {"'.' while paused: one frame on", 20.0, {{VK_SPACE}, {VK_OEM_PERIOD}, {VK_OEM_PERIOD}}, 20.0 + 2 * frame, true},
      {"'.' while playing does nothing", 20.0, {{VK_OEM_PERIOD}}, 20.0, false},
      {"a seek while paused stays paused", 20.0, {{VK_SPACE}, {VK_RIGHT}, {VK_OEM_PERIOD}}, 25.0 + frame, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestTransport clock;
    clock.now = c.startAt;
    clock.keysAtRead[1] = c.keys;
    show::Player player(*show_, clock.Make(), Options());
    // The keys are handled before the loop's next frame. Playing, that frame's clock read
    // records what they did and ends the loop; paused, the clock is not read, and Escape
    // comes from elsewhere.
    float shown = -1.0f;
    bool paused = false;
    clock.keysAtRead[2] = {{VK_ESCAPE}};
    clock.onRead = [&](int read) {
      if (read == 2) {
        shown = player.shownTime();
        paused = player.paused();
      }
    };
    std::thread escape;
    if (c.expectedPaused) {
      escape = std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        win32::InjectKeyEvent(VK_ESCAPE);
      });
    }
    const show::LoopResult result = player.Run();
    if (escape.joinable()) {
      escape.join();
      shown = player.shownTime();
      paused = player.paused();
      EXPECT_EQ(result.frames, 1);
    } else {
      EXPECT_EQ(result.frames, 2);
    }
    EXPECT_NEAR(shown, c.expectedShown, 1e-4);
    EXPECT_EQ(paused, c.expectedPaused);
    if (c.expectedPaused) {
      EXPECT_TRUE(clock.paused);
      // The music stands where the picture is.
      ASSERT_FALSE(clock.moves.empty());
      EXPECT_NEAR(clock.moves.back(), c.expectedShown, 1e-4);
    }
  }
}

TEST_F(PlayerTest, FullScreenKeysAndScreenshot) {
  Create(d3d9::BackendKind::Null);
  TestTransport clock;
  clock.now = 12.5;
  clock.keysAtRead[1] = {{VK_F11}, {VK_F12}, {VK_RETURN, true}, {VK_RETURN, true}, {VK_RETURN}};
  clock.keysAtRead[2] = {{VK_ESCAPE}};
  show::Player player(*show_, clock.Make(), Options());
  ASSERT_TRUE(display_.IsFullScreen());
  player.Run();
  // F11, then Alt+Enter twice: one change left; Enter alone changes nothing.
  EXPECT_FALSE(display_.IsFullScreen());
  const std::filesystem::path saved = player.lastScreenshot();
  EXPECT_EQ(saved.parent_path(), dir_);
  EXPECT_EQ(saved.filename(), "quil-12.500.png");
  EXPECT_TRUE(std::filesystem::exists(saved));
}

TEST_F(PlayerTest, PauseHoldsTheClockAndThePicture) {
  if (!HaveData()) {
    GTEST_SKIP() << "no data directory below the working directory";
  }
  Create(d3d9::BackendKind::OpenGL);
  TestTransport clock;
  clock.now = 30.0;
  clock.keysAtRead[5] = {{VK_SPACE}};
  d3d9::BackBufferImage atPause;
  std::thread escape;
  clock.onPause = [&atPause, &escape] {
    d3d9::ReadBackBuffer(shell::device, &atPause);
    // Escape comes from elsewhere while the loop holds the picture.
    escape = std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      win32::InjectKeyEvent(VK_ESCAPE);
    });
  };
  show::Player player(*show_, clock.Make(), Options());
  const show::LoopResult result = player.Run();
  if (escape.joinable()) {
    escape.join();
  }
  EXPECT_EQ(result.frames, 5);
  EXPECT_EQ(clock.reads, 5);  // the clock was not read while paused
  EXPECT_EQ(clock.pauses, 1);
  EXPECT_TRUE(player.paused());
  EXPECT_NEAR(player.shownTime(), 30.0 + 4.0 / 60.0, 1e-4);
  d3d9::BackBufferImage afterwards;
  ASSERT_EQ(d3d9::ReadBackBuffer(shell::device, &afterwards), D3D_OK);
  ASSERT_FALSE(atPause.pixels.empty());
  EXPECT_TRUE(afterwards.pixels == atPause.pixels);
}

TEST_F(PlayerTest, LoopStartsAgainWithTheStateOfTheFirstFrame) {
  Create(d3d9::BackendKind::Null);
  TestTransport clock;
  show::PlayerOptions options = Options();
  options.loop = true;
  int wraps = 0;
  bool carriedAtFirstFrame = true;
  auto transport = clock.Make();
  const auto step = transport.time;
  transport.time = [&] {
    clock.now += 0.5;  // two frames a second: the show in 268 frames
    return step();
  };
  transport.setTime = [&](double seconds) {
    clock.now = seconds;
    ++wraps;
    carriedAtFirstFrame = carriedAtFirstFrame && show_->SaveCarried() == show_->initialCarried();
    if (wraps == 2) {
      win32::InjectKeyEvent(VK_ESCAPE);
    }
  };
  show::Player player(*show_, transport, options);
  const show::LoopResult result = player.Run();
  EXPECT_EQ(result.loops, 2);
  EXPECT_EQ(wraps, 2);
  EXPECT_TRUE(carriedAtFirstFrame);
  // After the first wrap the show runs from 0 again; Escape follows the second.
  int restarts = 0;
  for (std::size_t i = 1; i < clock.drawn.size(); ++i) {
    if (clock.drawn[i] < clock.drawn[i - 1]) {
      ++restarts;
      EXPECT_LT(clock.drawn[i], 1.0f);
    }
  }
  EXPECT_EQ(restarts, 1);
  EXPECT_GE(static_cast<double>(clock.drawn.back()), shell::kShowEnd);
}

}  // namespace
