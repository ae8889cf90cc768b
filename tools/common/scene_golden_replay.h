// Golden frames of one scene: the show is brought to each golden frame by the show's one
// replay on the 60 frames-per-second clock (the state a run of every frame from 0 gives it),
// the frame is drawn with the music's spectrum at its time, and compared with its committed
// picture (see golden_image.h). Header-only, for scene tests.
//
// The pictures are the CPU backend's: it draws them exactly, the same bytes in both vertex
// processing modes (both run the vertex stage on the processor). The OpenGL backend is held to
// the same pictures within a tolerance. QUIL_UPDATE_GOLDEN=1 rewrites them from the CPU
// backend; the OpenGL checks then compare with what is on disk.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bass_host.h"
#include "capture_options.h"
#include "d3d9_host.h"
#include "d3d9_test_support.h"
#include "golden_files.h"
#include "golden_image.h"
#include "png_writer.h"
#include "music.h"
#include "replay.h"
#include "schedule.h"
#include "show.h"

namespace tools {

// A golden frame where the OpenGL backend is allowed more differing pixels than the scene's
// budget; each one says why in the scene's test.
struct GlAllowance {
  double time = 0.0;
  long long pixelBudget = 0;
};

struct SceneGoldens {
  shell::SceneId scene;
  const char* name;                 // "sea": pictures scenes/sea/golden/sea-<seconds>.png
  std::span<const double> times;    // music times of the golden frames, ascending
  const char* dataProbe;            // a data file that must exist for the test to run
  // The OpenGL backend may differ from the pictures by `glTolerance` in each channel anywhere,
  // and by more in at most `glPixelBudget` pixels (rounding along triangle edges, filtering),
  // or the budget of the frame's allowance.
  int glTolerance = 12;
  long long glPixelBudget = 800 * 600 / 200;
  std::span<const GlAllowance> glAllowances = {};

  long long GlPixelBudgetAt(double time) const {
    for (const GlAllowance& allowance : glAllowances) {
      if (allowance.time == time) {
        return allowance.pixelBudget;
      }
    }
    return glPixelBudget;
  }
};

namespace golden_detail {

inline bool HaveData(const SceneGoldens& goldens) {
  return std::filesystem::exists(std::filesystem::path("data") / goldens.dataProbe);
}

inline std::string FrameName(const SceneGoldens& goldens, double time) {
  return std::string(goldens.name) + "-" + std::to_string(static_cast<int>(time));
}

inline std::string GoldenPath(const SceneGoldens& goldens, double time) {
  return (base::SourceTreePath("scenes") / goldens.name / "golden" / (FrameName(goldens, time) + ".png")).string();
}

inline std::string OutputDir(const SceneGoldens& goldens) { return std::string("test-output/") + goldens.name; }

}  // namespace golden_detail

// Draws the golden frames with one backend and vertex processing mode into *frames, one per
// golden time. Fails the test (fatally) when the device, the music or the schedule fails.
inline void DrawSceneGoldens(const SceneGoldens& goldens, d3d9::BackendKind backend, bool software,
                             std::vector<ArgbImage>* frames) {
  namespace fs = std::filesystem;
  frames->clear();
  bass::Pcm music;
  std::string error;
  ASSERT_TRUE(bass::DecodeMp3File("data/music.mp3", &music, &error)) << error;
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
      backend, software ? D3DCREATE_SOFTWARE_VERTEXPROCESSING : D3DCREATE_HARDWARE_VERTEXPROCESSING);
  ASSERT_NE(shell::device, nullptr);
  shell::Display display;
  const fs::path saved = fs::current_path();
  fs::current_path("data");
  auto loaded = std::make_unique<show::Show>(display);
  fs::current_path(saved);

  show::Replay replay(*loaded, show::FrameClock{60.0}, show::Replay::Mode::Seek);
  const show::FrameHook spectrum = [&music](long long n, float) {
    bass::SpectrumAt(music, capture::FrameSample(n, 60.0), shell::Spectrum);
  };
  d3d9::BackBufferImage image;
  for (double time : goldens.times) {
    const long long frame = replay.clock().Nearest(time);
    ASSERT_EQ(shell::SelectScene(replay.clock().TimeOf(frame)).scene, goldens.scene)
        << "the golden time " << time << " lies outside the " << goldens.name << " scene";
    replay.SkipTo(frame, spectrum);
    replay.Step(spectrum);
    ASSERT_EQ(d3d9::ReadBackBuffer(shell::device, &image), D3D_OK);
    frames->push_back({image.width, image.height, image.pixels});
  }
  loaded.reset();
}

// The CPU backend draws every golden frame exactly, and the same bytes with hardware and with
// software vertex processing; the software run draws on one thread with SSE2, the hardware
// one with every thread and the widest instruction set, so the check holds those equal too.
// With QUIL_UPDATE_GOLDEN=1 it writes the pictures instead.
inline void CheckCpuSceneGoldens(const SceneGoldens& goldens) {
  if (!golden_detail::HaveData(goldens)) {
    GTEST_SKIP() << "no data directory below the working directory (run from the build directory)";
  }
  std::vector<ArgbImage> hardware;
  std::vector<ArgbImage> software;
  {
    SCOPED_TRACE("cpu hardware vertex processing");
    DrawSceneGoldens(goldens, d3d9::BackendKind::Cpu, false, &hardware);
  }
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  {
    SCOPED_TRACE("cpu software vertex processing, one thread, SSE2");
    setenv("QUIL_CPU_SIMD", "sse2", 1);
    setenv("QUIL_CPU_THREADS", "1", 1);
    DrawSceneGoldens(goldens, d3d9::BackendKind::Cpu, true, &software);
    unsetenv("QUIL_CPU_SIMD");
    unsetenv("QUIL_CPU_THREADS");
  }
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_EQ(hardware.size(), goldens.times.size());
  ASSERT_EQ(software.size(), goldens.times.size());
  for (std::size_t i = 0; i < goldens.times.size(); ++i) {
    const std::string name = golden_detail::FrameName(goldens, goldens.times[i]);
    SCOPED_TRACE(name + " cpu");
    GoldenCheck check;
    check.goldenPath = golden_detail::GoldenPath(goldens, goldens.times[i]);
    check.outputDir = golden_detail::OutputDir(goldens);
    check.name = name + "-cpu-hw";
    check.tolerance = 0;
    check.pixelBudget = 0;
    std::string message;
    EXPECT_TRUE(MatchesGolden(check, hardware[i], &message)) << message;
    if (software[i].pixels != hardware[i].pixels) {
      const ImageComparison comparison = CompareImages(hardware[i], software[i], 0);
      const std::string stem = check.outputDir + "/" + name + "-cpu-sw";
      std::filesystem::create_directories(check.outputDir);
      std::string error;
      base::WritePngRgb(stem + "-actual.png", software[i].width, software[i].height, software[i].pixels, &error);
      const ArgbImage diff = DiffImage(hardware[i], software[i], 0);
      base::WritePngRgb(stem + "-diff.png", diff.width, diff.height, diff.pixels, &error);
      ADD_FAILURE() << "software vertex processing on one thread with SSE2 differs from hardware vertex processing "
                       "on every thread with the widest instruction set in "
                    << comparison.differingPixels
                    << " pixels (largest difference " << comparison.largestDifference << "); see " << stem
                    << "-actual.png and " << stem << "-diff.png";
    }
  }
}

// The OpenGL backend draws every golden frame within the scene's tolerance and pixel budget.
inline void CheckGlSceneGoldens(const SceneGoldens& goldens, bool software) {
  if (!golden_detail::HaveData(goldens)) {
    GTEST_SKIP() << "no data directory below the working directory (run from the build directory)";
  }
  const std::string mode = software ? "sw" : "hw";
  std::vector<ArgbImage> frames;
  DrawSceneGoldens(goldens, d3d9::BackendKind::OpenGL, software, &frames);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_EQ(frames.size(), goldens.times.size());
  for (std::size_t i = 0; i < goldens.times.size(); ++i) {
    const std::string name = golden_detail::FrameName(goldens, goldens.times[i]);
    SCOPED_TRACE(name + " gl " + mode);
    GoldenCheck check;
    check.goldenPath = golden_detail::GoldenPath(goldens, goldens.times[i]);
    check.outputDir = golden_detail::OutputDir(goldens);
    check.name = name + "-gl-" + mode;
    check.tolerance = goldens.glTolerance;
    check.pixelBudget = goldens.GlPixelBudgetAt(goldens.times[i]);
    check.mayUpdate = false;
    std::string message;
    EXPECT_TRUE(MatchesGolden(check, frames[i], &message)) << message;
  }
}

}  // namespace tools
