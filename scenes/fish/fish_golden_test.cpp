// Golden frames of the Fish scene at music times 62, 70 and 78 s (first showing: the lone
// fish, the school arriving, the school before it fades) and 105 s (second showing, above the
// surface), drawn through OpenGL in both vertex processing modes. Every Fish frame from the
// start of the show is run at 60 frames per second, drawing skipped but for the golden ones,
// so the water normals that each frame carries into the next are those of a real run. Frames
// of the other scenes are left out: they touch nothing the Fish scene owns, and every Fish
// frame sets the device state it draws with, relying only on the shaders being cleared, which
// its own frames do as the Sea's do.
//
// QUIL_UPDATE_GOLDEN=1 rewrites the pictures in scenes/fish/golden (QUIL_SOURCE_DIR).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "capture_options.h"
#include "d3d9_host.h"
#include "d3d9_test_support.h"
#include "fish_scene.h"
#include "frame.h"
#include "golden_image.h"
#include "schedule.h"

namespace {

namespace fs = std::filesystem;

constexpr double kFps = 60.0;
constexpr double kGoldenTimes[] = {62.0, 70.0, 78.0, 105.0};

std::string GoldenDir() {
  const char* source = std::getenv("QUIL_SOURCE_DIR");
  return (fs::path(source != nullptr ? source : ".") / "scenes" / "fish" / "golden").string();
}

class FishGoldenTest : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override {
    scene_.reset();  // its resources before the device
    if (shell::device != nullptr) {
      shell::device->Release();
      shell::device = nullptr;
    }
  }
  std::unique_ptr<fish::FishScene> scene_;
};

TEST_P(FishGoldenTest, FramesMatchTheGoldenPictures) {
  if (!fs::exists("data/fisk.ebr")) {
    GTEST_SKIP() << "no data directory below the working directory (run from the build directory)";
  }
  const bool software = GetParam();
  const std::string mode = software ? "sw" : "hw";
  shell::device = d3d9::testing::CreateTestDevice(
      d3d9::BackendKind::OpenGL, software ? D3DCREATE_SOFTWARE_VERTEXPROCESSING : D3DCREATE_HARDWARE_VERTEXPROCESSING);
  ASSERT_NE(shell::device, nullptr);
  const fs::path saved = fs::current_path();
  fs::current_path("data");
  scene_ = std::make_unique<fish::FishScene>();
  fs::current_path(saved);
  shell::Display display;

  std::size_t next = 0;
  long long golden = capture::NearestFrame(kGoldenTimes[0], kFps);
  d3d9::BackBufferImage image;
  for (long long n = 0; next < std::size(kGoldenTimes); ++n) {
    const float t = capture::FrameTime(n, kFps);
    const shell::ScheduledScene scheduled = shell::SelectScene(t);
    if (scheduled.scene != shell::SceneId::Fish) {
      ASSERT_NE(n, golden) << "a golden time outside the Fish scene";
      continue;
    }
    d3d9::SetDrawSkipping(shell::device, n != golden);
    shell::BeginFrame(display);
    scene_->Render(&display, scheduled.localTime, scheduled.variant);
    shell::device->Present(nullptr, nullptr, nullptr, nullptr);
    if (n != golden) {
      continue;
    }
    const std::string name = "fish-" + std::to_string(static_cast<int>(kGoldenTimes[next]));
    SCOPED_TRACE(name + " " + mode);
    ASSERT_EQ(d3d9::ReadBackBuffer(shell::device, &image), D3D_OK);
    tools::GoldenCheck check;
    check.goldenPath = GoldenDir() + "/" + name + ".png";
    check.outputDir = "test-output/fish";
    check.name = name + "-" + mode;
    // The two vertex processing modes share the pictures: they may differ by rounding along
    // triangle edges, nowhere else.
    check.tolerance = 12;
    check.pixelBudget = 800 * 600 / 200;
    std::string message;
    EXPECT_TRUE(tools::MatchesGolden(check, {image.width, image.height, image.pixels}, &message)) << message;
    if (++next < std::size(kGoldenTimes)) {
      golden = capture::NearestFrame(kGoldenTimes[next], kFps);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(VertexProcessing, FishGoldenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Software" : "Hardware";
                         });

}  // namespace
