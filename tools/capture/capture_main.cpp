// quil-capture: the show rendered headless on a fixed frame-rate clock, chosen frames written
// as PNG files, optionally with a trace of their device calls.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "capture_options.h"
#include "d3d9_host.h"
#include "fish_scene.h"
#include "frame.h"
#include "music.h"
#include "planet_scene.h"
#include "png_writer.h"
#include "schedule.h"
#include "sea_scene.h"
#include "win32_host.h"

namespace {

int Run(const capture::Options& options) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path outDir = fs::absolute(options.outDir);
  fs::create_directories(outDir, ec);
  if (ec) {
    std::fprintf(stderr, "quil-capture: cannot make %s: %s\n", outDir.c_str(), ec.message().c_str());
    return 1;
  }
  std::ofstream trace;
  if (!options.tracePath.empty()) {
    trace.open(fs::absolute(options.tracePath));
    if (!trace) {
      std::fprintf(stderr, "quil-capture: cannot write %s\n", options.tracePath.c_str());
      return 1;
    }
  }

  // Frames to write, by frame index; several requested times may share one frame.
  std::multimap<long long, double> wanted;
  for (double t : options.times) {
    wanted.emplace(capture::NearestFrame(t, options.fps), t);
  }
  if (options.every > 0.0) {
    for (double t = 0.0; t < shell::kShowEnd; t += options.every) {
      wanted.emplace(capture::NearestFrame(t, options.fps), t);
    }
  }
  if (wanted.empty()) {
    std::fprintf(stderr, "quil-capture: nothing to write; give --time or --every (see --help)\n");
    return 2;
  }

  win32::SetHeadless(true);
  shell::deviceBehaviorFlags = options.software ? D3DCREATE_SOFTWARE_VERTEXPROCESSING
                                                : D3DCREATE_HARDWARE_VERTEXPROCESSING;
  if (!SetCurrentDirectoryA(options.dataDir.c_str())) {
    std::fprintf(stderr, "quil-capture: no data directory at %s; files are looked up here\n",
                 options.dataDir.c_str());
  }
  shell::Display display;
  display.Create(GetModuleHandleA(nullptr), 800, 600, 0, 0, true, "Quil Test");
  planet::PlanetScene planetScene;
  fish::FishScene fishScene;
  sea::SeaScene seaScene;
  shell::Scenes scenes{planetScene, seaScene, fishScene};
  std::fprintf(stderr, "quil-capture: %s, %s vertex processing, %g frames per second\n",
               d3d9::BackendDescription(shell::device).c_str(), options.software ? "software" : "hardware",
               options.fps);

  const long long lastFrame = wanted.rbegin()->first;
  d3d9::BackBufferImage image;
  int written = 0;
  for (long long n = 0; n <= lastFrame; ++n) {
    const float t = capture::FrameTime(n, options.fps);
    const auto [first, last] = wanted.equal_range(n);
    const bool capturing = first != last;
    if (capturing && trace.is_open()) {
      trace << "# frame " << n << " t=" << t << '\n';
      d3d9::SetTraceSink(shell::device, [&trace](std::string_view line) { trace << line << '\n'; });
    }
    shell::DrawFrame(display, scenes, t);
    if (!capturing) {
      continue;
    }
    d3d9::SetTraceSink(shell::device, {});
    d3d9::ReadBackBuffer(shell::device, &image);
    for (auto it = first; it != last; ++it) {
      const fs::path path = outDir / capture::FrameFileName(it->second);
      std::string error;
      if (!tools::WritePngRgb(path.string(), image.width, image.height, image.pixels, &error)) {
        std::fprintf(stderr, "quil-capture: %s\n", error.c_str());
        return 1;
      }
      std::printf("%s\n", path.c_str());
      ++written;
    }
  }
  display.Destroy();
  std::fprintf(stderr, "quil-capture: wrote %d frame%s to %s\n", written, written == 1 ? "" : "s",
               outDir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  capture::Options options;
  std::string error;
  if (!capture::ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "quil-capture: %s\n\n%s", error.c_str(), capture::kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(capture::kUsage, stdout);
    return 0;
  }
  return Run(options);
}
