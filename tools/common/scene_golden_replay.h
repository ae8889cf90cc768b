// Golden frames of one scene: the show is brought to each golden frame by the show's one
// replay on the 60 frames-per-second clock (the state a run of every frame from 0 gives it),
// the frame is drawn with the music's spectrum at its time, and compared with its committed
// picture (see golden_image.h). Header-only, for scene tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "bass_host.h"
#include "capture_options.h"
#include "d3d9_host.h"
#include "d3d9_test_support.h"
#include "golden_image.h"
#include "music.h"
#include "replay.h"
#include "schedule.h"
#include "show.h"

namespace tools {

struct SceneGoldens {
  shell::SceneId scene;
  const char* name;                 // "sea": pictures scenes/sea/golden/sea-<seconds>.png
  std::span<const double> times;    // music times of the golden frames, ascending
  const char* dataProbe;            // a data file that must exist for the test to run
  // The two vertex processing modes share the pictures: they may differ by rounding along
  // triangle edges, nowhere else. Channels may differ by `tolerance` anywhere, and by more in
  // at most `pixelBudget` pixels.
  int tolerance = 12;
  int pixelBudget = 800 * 600 / 200;
};

// Draws the goldens with the given vertex processing and checks them.
inline void CheckSceneGoldens(const SceneGoldens& goldens, bool software) {
  namespace fs = std::filesystem;
  if (!fs::exists(fs::path("data") / goldens.dataProbe)) {
    GTEST_SKIP() << "no data directory below the working directory (run from the build directory)";
  }
  bass::Pcm music;
  std::string error;
  ASSERT_TRUE(bass::DecodeMp3File("data/music.mp3", &music, &error)) << error;
  const std::string mode = software ? "sw" : "hw";
  // Released on every way out, after the scenes' resources (declared before the show).
  struct DeviceRelease {
    ~DeviceRelease() {
      if (shell::device != nullptr) {
        shell::device->Release();
        shell::device = nullptr;
      }
    }
  } release;
  shell::device = d3d9::testing::CreateTestDevice(
      d3d9::BackendKind::OpenGL, software ? D3DCREATE_SOFTWARE_VERTEXPROCESSING : D3DCREATE_HARDWARE_VERTEXPROCESSING);
  ASSERT_NE(shell::device, nullptr);
  shell::Display display;
  const fs::path saved = fs::current_path();
  fs::current_path("data");
  auto loaded = std::make_unique<show::Show>(display);
  fs::current_path(saved);
  const char* source = std::getenv("QUIL_SOURCE_DIR");
  const fs::path goldenDir = fs::path(source != nullptr ? source : ".") / "scenes" / goldens.name / "golden";

  show::Replay replay(*loaded, show::FrameClock{60.0}, show::Replay::Mode::Seek);
  const show::FrameHook spectrum = [&music](long long n, float) {
    bass::SpectrumAt(music, capture::FrameSample(n, 60.0), shell::Spectrum);
  };
  d3d9::BackBufferImage image;
  for (double time : goldens.times) {
    const long long frame = replay.clock().Nearest(time);
    const std::string name = std::string(goldens.name) + "-" + std::to_string(static_cast<int>(time));
    SCOPED_TRACE(name + " " + mode);
    ASSERT_EQ(shell::SelectScene(replay.clock().TimeOf(frame)).scene, goldens.scene)
        << "a golden time outside the " << goldens.name << " scene";
    replay.SkipTo(frame, spectrum);
    replay.Step(spectrum);
    ASSERT_EQ(d3d9::ReadBackBuffer(shell::device, &image), D3D_OK);
    GoldenCheck check;
    check.goldenPath = (goldenDir / (name + ".png")).string();
    check.outputDir = std::string("test-output/") + goldens.name;
    check.name = name + "-" + mode;
    check.tolerance = goldens.tolerance;
    check.pixelBudget = goldens.pixelBudget;
    std::string message;
    EXPECT_TRUE(MatchesGolden(check, {image.width, image.height, image.pixels}, &message)) << message;
  }
  loaded.reset();
}

}  // namespace tools
