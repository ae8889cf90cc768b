// Golden frames of one scene: every frame of that scene from the start of the show is run at
// 60 frames per second, drawing skipped but for the golden ones, and each golden frame is
// compared with its committed picture (see golden_image.h). Header-only, for scene tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "capture_options.h"
#include "d3d9_host.h"
#include "d3d9_test_support.h"
#include "frame.h"
#include "golden_image.h"
#include "schedule.h"

namespace tools {

struct SceneGoldens {
  shell::SceneId scene;
  const char* name;                 // "sea": pictures scenes/sea/golden/sea-<seconds>.png
  std::span<const double> times;    // music times of the golden frames, ascending
  const char* dataProbe;            // a data file that must exist for the test to run
};

// Draws the goldens with the given vertex processing and checks them. Frames of the other
// scenes are left out: a scene's frames depend only on its own earlier frames.
template <typename Scene>
void CheckSceneGoldens(const SceneGoldens& goldens, bool software) {
  namespace fs = std::filesystem;
  constexpr double kFps = 60.0;
  if (!fs::exists(fs::path("data") / goldens.dataProbe)) {
    GTEST_SKIP() << "no data directory below the working directory (run from the build directory)";
  }
  const std::string mode = software ? "sw" : "hw";
  // Released on every way out, after the scene's resources (declared before the scene).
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
  const fs::path saved = fs::current_path();
  fs::current_path("data");
  auto scene = std::make_unique<Scene>();
  fs::current_path(saved);
  const char* source = std::getenv("QUIL_SOURCE_DIR");
  const fs::path goldenDir = fs::path(source != nullptr ? source : ".") / "scenes" / goldens.name / "golden";
  shell::Display display;

  std::size_t next = 0;
  long long golden = capture::NearestFrame(goldens.times[0], kFps);
  d3d9::BackBufferImage image;
  for (long long n = 0; next < goldens.times.size(); ++n) {
    const float t = capture::FrameTime(n, kFps);
    const shell::ScheduledScene scheduled = shell::SelectScene(t);
    if (scheduled.scene != goldens.scene) {
      ASSERT_NE(n, golden) << "a golden time outside the " << goldens.name << " scene";
      continue;
    }
    d3d9::SetDrawSkipping(shell::device, n != golden);
    shell::BeginFrame(display);
    scene->Render(&display, scheduled.localTime, scheduled.variant);
    shell::device->Present(nullptr, nullptr, nullptr, nullptr);
    if (n != golden) {
      continue;
    }
    const std::string name = std::string(goldens.name) + "-" + std::to_string(static_cast<int>(goldens.times[next]));
    SCOPED_TRACE(name + " " + mode);
    ASSERT_EQ(d3d9::ReadBackBuffer(shell::device, &image), D3D_OK);
    GoldenCheck check;
    check.goldenPath = (goldenDir / (name + ".png")).string();
    check.outputDir = std::string("test-output/") + goldens.name;
    check.name = name + "-" + mode;
    // The two vertex processing modes share the pictures: they may differ by rounding along
    // triangle edges, nowhere else.
    check.tolerance = 12;
    check.pixelBudget = 800 * 600 / 200;
    std::string message;
    EXPECT_TRUE(MatchesGolden(check, {image.width, image.height, image.pixels}, &message)) << message;
    if (++next < goldens.times.size()) {
      golden = capture::NearestFrame(goldens.times[next], kFps);
    }
  }
}

}  // namespace tools
