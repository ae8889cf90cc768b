// Golden frames of the Planet scene at music times 5, 20, 30, 120 and 128 s, drawn through
// OpenGL in both vertex processing modes. Every Planet frame from 0 is run at 60 frames per
// second (drawing skipped but for the golden ones), so the camera state carried from frame to
// frame is that of a real run; the spectrum of a golden frame is the music's at its time.
// Frames of the other scenes are left out: nothing of theirs reaches the Planet's own state,
// and each Planet frame sets all the device state it draws with but the material of its first
// draw, which the Planet frame before it leaves.
//
// QUIL_UPDATE_GOLDEN=1 rewrites the pictures in scenes/planet/golden (QUIL_SOURCE_DIR).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bass_host.h"
#include "capture_options.h"
#include "d3d9_host.h"
#include "d3d9_test_support.h"
#include "frame.h"
#include "golden_image.h"
#include "music.h"
#include "planet_test_support.h"
#include "schedule.h"

namespace {

constexpr double kFps = 60.0;
constexpr double kGoldenTimes[] = {5.0, 20.0, 30.0, 120.0, 128.0};

std::string GoldenDir() {
  const char* source = std::getenv("QUIL_SOURCE_DIR");
  return (std::filesystem::path(source != nullptr ? source : ".") / "scenes" / "planet" / "golden").string();
}

class PlanetGoldenTest : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override {
    scene_.reset();
    if (shell::device != nullptr) {
      shell::device->Release();
      shell::device = nullptr;
    }
  }
  std::unique_ptr<planet::PlanetScene> scene_;
};

TEST_P(PlanetGoldenTest, FramesMatchTheGoldenPictures) {
  const bool software = GetParam();
  const std::string mode = software ? "sw" : "hw";
  bass::Pcm music;
  std::string error;
  ASSERT_TRUE(bass::DecodeMp3File("data/music.mp3", &music, &error)) << error;

  shell::device = d3d9::testing::CreateTestDevice(
      d3d9::BackendKind::OpenGL,
      software ? D3DCREATE_SOFTWARE_VERTEXPROCESSING : D3DCREATE_HARDWARE_VERTEXPROCESSING);
  ASSERT_NE(shell::device, nullptr);
  scene_ = planet::testing::LoadPlanetScene();
  shell::Display display;

  std::vector<long long> goldenFrames;
  for (double t : kGoldenTimes) {
    goldenFrames.push_back(capture::NearestFrame(t, kFps));
  }
  std::size_t next = 0;
  d3d9::BackBufferImage image;
  for (long long n = 0; next < goldenFrames.size(); ++n) {
    const float t = capture::FrameTime(n, kFps);
    const shell::ScheduledScene scheduled = shell::SelectScene(t);
    if (scheduled.scene != shell::SceneId::Planet) {
      continue;
    }
    const bool golden = n == goldenFrames[next];
    d3d9::SetDrawSkipping(shell::device, !golden);
    if (golden) {
      bass::SpectrumAt(music, capture::FrameSample(n, kFps), shell::Spectrum);
    }
    shell::BeginFrame(display);
    scene_->Render(&display, scheduled.localTime, scheduled.variant);
    shell::device->Present(nullptr, nullptr, nullptr, nullptr);
    if (!golden) {
      continue;
    }
    const std::string name = "planet-" + std::to_string(static_cast<int>(kGoldenTimes[next]));
    SCOPED_TRACE(name + " " + mode);
    ASSERT_EQ(d3d9::ReadBackBuffer(shell::device, &image), D3D_OK);
    tools::GoldenCheck check;
    check.goldenPath = GoldenDir() + "/" + name + ".png";
    check.outputDir = "test-output/planet";
    check.name = name + "-" + mode;
    // The two vertex processing modes share the pictures: they differ by rounding along a few
    // triangle edges only (a handful of pixels, by up to 42 in one channel).
    check.tolerance = 6;
    check.pixelBudget = 600;
    std::string message;
    EXPECT_TRUE(tools::MatchesGolden(check, {image.width, image.height, image.pixels}, &message)) << message;
    ++next;
  }
}

INSTANTIATE_TEST_SUITE_P(VertexProcessing, PlanetGoldenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                           return mode.param ? "Software" : "Hardware";
                         });

}  // namespace
