// quil-framebench: frame times of stretches of the show, headless at 800x600 on a 60 frames-
// per-second clock, for each vertex processing mode; see kUsage.
//
// What is timed, and how:
// - a drawn frame: the frame (full-screen clear, letterbox, the scene's Render, Present) and a
//   read-back of the back buffer. The device draws through OpenGL, which may finish its work
//   later than the calls return; the read-back waits for the picture, so the pair is bounded
//   by the drawing. A second read-back right after, of a finished picture, gives the cost of
//   the read-back alone, printed beside it.
// - the CPU part: the same frames run with drawing skipped (the device keeps all state, locks
//   and CPU work but clears, draws and presents nothing), in a run of their own with freshly
//   loaded scenes so that carried state is the same.
// - the draws of one frame: the frame run again and again, drawing only its first k draws
//   (k = 0 .. all), each prefix several times; a draw's time is the difference of the medians
//   of the prefixes with and without it, each prefix ended by a read-back.
// Beside wall-clock times it gives processor time of all threads (the renderer rasterises on
// worker threads), which a busy machine does not inflate the way it inflates wall time.
#include <algorithm>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bass_host.h"
#include "capture_options.h"
#include "d3d9_host.h"
#include "data_directory.h"
#include "framebench_options.h"
#include "music.h"
#include "replay.h"
#include "schedule.h"
#include "show.h"
#include "win32_host.h"

namespace {

namespace fs = std::filesystem;

constexpr double kFps = 60.0;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor time of all the process's threads (the renderer's worker threads too), in seconds:
// what a frame costs whatever else the machine is doing.
double ProcessorNow() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Stats {
  double median = 0.0;
  double p99 = 0.0;
  double max = 0.0;
  double mean = 0.0;
};

// Nearest-rank percentiles of samples in milliseconds.
Stats Summarise(std::vector<double> samples) {
  Stats stats;
  if (samples.empty()) {
    return stats;
  }
  std::sort(samples.begin(), samples.end());
  auto rank = [&samples](double fraction) {
    const auto index = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size()))) - 1;
    return samples[std::min(index, samples.size() - 1)];
  };
  stats.median = rank(0.5);
  stats.p99 = rank(0.99);
  stats.max = samples.back();
  double sum = 0.0;
  for (double s : samples) {
    sum += s;
  }
  stats.mean = sum / static_cast<double>(samples.size());
  return stats;
}

double Median(std::vector<double> samples) { return Summarise(std::move(samples)).median; }

// The three scenes, loaded from the data directory (the current directory) in the demo's
// order, with the replay that runs every frame from 0.
struct LoadedShow {
  std::unique_ptr<show::Show> show;
  std::unique_ptr<show::Replay> replay;

  void Load(shell::Display& display) {
    Unload();
    show = std::make_unique<show::Show>(display);
    replay = std::make_unique<show::Replay>(*show, show::FrameClock{kFps}, show::Replay::Mode::EveryFrame);
  }
  void Unload() {
    replay.reset();
    show.reset();
  }
};

// The frames of one stretch: first..last, those of its scene only.
struct StretchFrames {
  framebench::Stretch stretch;
  long long first = 0;
  long long last = -1;
  std::vector<double> frameMs;     // drawn frames, with the read-back
  std::vector<double> processorMs; // the same frames' processor time, all threads
  std::vector<float> frameTimes;    // the music time of each drawn frame
  std::vector<double> readBackMs;  // the read-back alone
  std::vector<double> cpuMs;       // frames with drawing skipped
};

class Bench {
 public:
  Bench(const framebench::Options& options, std::vector<StretchFrames> stretches, bass::Pcm music)
      : options_(options), stretches_(std::move(stretches)), music_(std::move(music)) {
    for (const StretchFrames& s : stretches_) {
      lastFrame_ = std::max(lastFrame_, s.last);
    }
  }

  void RunMode(bool software);

 private:
  // The stretch that draws frame n (its scene is the scheduled one), or null.
  StretchFrames* StretchOf(long long n, float t) {
    const shell::SceneId scheduled = shell::SelectScene(t).scene;
    for (StretchFrames& s : stretches_) {
      if (n >= s.first && n <= s.last && s.stretch.scene == scheduled) {
        return &s;
      }
    }
    return nullptr;
  }

  void Spectrum(long long n) { bass::SpectrumAt(music_, capture::FrameSample(n, kFps), shell::Spectrum); }
  show::FrameHook SpectrumHook() {
    return [this](long long n, float) { Spectrum(n); };
  }

  void CpuPass();
  void DrawPass();
  void ProfileDraws(long long n);
  void Print(bool software) const;

  const framebench::Options& options_;
  std::vector<StretchFrames> stretches_;
  bass::Pcm music_;
  long long lastFrame_ = -1;
  shell::Display display_;
  LoadedShow scenes_;
};

void Bench::CpuPass() {
  show::Replay& replay = *scenes_.replay;
  const show::FrameHook spectrum = SpectrumHook();
  d3d9::SetDrawSkipping(shell::device, true);
  while (replay.next() <= lastFrame_) {
    const long long n = replay.next();
    const float t = replay.clock().TimeOf(n);
    const double start = Now();
    replay.Step(spectrum);
    const double ms = (Now() - start) * 1000.0;
    if (StretchFrames* s = StretchOf(n, t)) {
      s->cpuMs.push_back(ms);
    }
  }
  d3d9::SetDrawSkipping(shell::device, false);
}

void Bench::DrawPass() {
  show::Replay& replay = *scenes_.replay;
  const show::FrameHook spectrum = SpectrumHook();
  d3d9::BackBufferImage image;
  for (long long n = 0; n <= lastFrame_; ++n) {
    const float t = replay.clock().TimeOf(n);
    StretchFrames* s = StretchOf(n, t);
    const bool drawn = s != nullptr && (n - s->first) % options_.every == 0;
    if (!drawn) {
      continue;
    }
    replay.SkipTo(n, spectrum);
    const double start = Now();
    const double processorStart = ProcessorNow();
    replay.Step(spectrum);
    d3d9::ReadBackBuffer(shell::device, &image);
    const double drawnAt = Now();
    s->processorMs.push_back((ProcessorNow() - processorStart) * 1000.0);
    d3d9::ReadBackBuffer(shell::device, &image);
    const double readAt = Now();
    s->frameMs.push_back((drawnAt - start) * 1000.0);
    s->frameTimes.push_back(t);
    s->readBackMs.push_back((readAt - drawnAt) * 1000.0);
  }
}

// Draws of the frame at n: what each one is, then its time by prefix differences.
void Bench::ProfileDraws(long long n) {
  const float t = capture::FrameTime(n, kFps);
  Spectrum(n);
  d3d9::BackBufferImage image;
  // What is bound at each draw, from the call trace.
  std::vector<std::string> labels;
  {
    std::string stream = "vb?", vs = "fixed", ps = "fixed", stage0 = "null", stage1 = "null";
    auto lastWord = [](std::string_view line) { return std::string(line.substr(line.rfind(' ') + 1)); };
    d3d9::SetTraceSink(shell::device, [&](std::string_view line) {
      if (line.starts_with("SetStreamSource")) {
        const std::size_t from = line.find(' ', line.find(' ') + 1) + 1;
        stream = std::string(line.substr(from, line.find(' ', from) - from));
      } else if (line.starts_with("SetVertexShader ")) {
        vs = lastWord(line) == "null" ? "fixed" : lastWord(line);
      } else if (line.starts_with("SetPixelShader ")) {
        ps = lastWord(line) == "null" ? "fixed" : lastWord(line);
      } else if (line.starts_with("SetTexture 0 ")) {
        stage0 = lastWord(line);
      } else if (line.starts_with("SetTexture 1 ")) {
        stage1 = lastWord(line);
      } else if (line.starts_with("DrawIndexedPrimitive")) {
        char label[160];
        std::snprintf(label, sizeof label, "%6s triangles  %-6s %-8s vertex %-6s pixel %-6s", lastWord(line).c_str(),
                      stream.c_str(), stage0.c_str(), vs.c_str(), ps.c_str());
        labels.emplace_back(label);
      }
    });
    scenes_.show->DrawFrame(t);
    d3d9::ReadBackBuffer(shell::device, &image);
    d3d9::SetTraceSink(shell::device, {});
  }
  const int draws = static_cast<int>(labels.size());
  // The prefixes take turns, so that a slow moment of a busy machine falls on all of them.
  std::vector<std::vector<double>> runs(static_cast<std::size_t>(draws) + 1);
  std::vector<std::vector<double>> processorRuns(static_cast<std::size_t>(draws) + 1);
  for (int r = 0; r < options_.repeat; ++r) {
    for (int k = 0; k <= draws; ++k) {
      int drawIndex = 0;
      // Only the draw calls past the first k are skipped; clears and Present go on.
      d3d9::SetTraceSink(shell::device, [&drawIndex, k](std::string_view line) {
        const bool draw = line.starts_with("DrawIndexedPrimitive");
        d3d9::SetDrawSkipping(shell::device, draw && drawIndex >= k);
        drawIndex += draw ? 1 : 0;
      });
      const double start = Now();
      const double processorStart = ProcessorNow();
      scenes_.show->DrawFrame(t);
      d3d9::SetTraceSink(shell::device, {});
      d3d9::SetDrawSkipping(shell::device, false);
      d3d9::ReadBackBuffer(shell::device, &image);
      runs[static_cast<std::size_t>(k)].push_back((Now() - start) * 1000.0);
      processorRuns[static_cast<std::size_t>(k)].push_back((ProcessorNow() - processorStart) * 1000.0);
    }
  }
  std::vector<double> prefixMs;
  std::vector<double> prefixProcessorMs;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    prefixMs.push_back(Median(runs[k]));
    prefixProcessorMs.push_back(Median(processorRuns[k]));
  }
  std::printf("  draws of the frame at %.3f s (median of %d runs per prefix, call tracing on):\n",
              static_cast<double>(t), options_.repeat);
  std::printf("    %-66s %9s %10s\n", "", "wall", "processor");
  std::printf("    %-66s %6.2f ms %7.2f ms\n", "frame with no draw (clears, state, present, read-back)", prefixMs[0],
              prefixProcessorMs[0]);
  for (int k = 0; k < draws; ++k) {
    const auto at = static_cast<std::size_t>(k);
    char name[96];
    std::snprintf(name, sizeof name, "draw %2d %s", k + 1, labels[at].c_str());
    std::printf("    %-66s %6.2f ms %7.2f ms\n", name, prefixMs[at + 1] - prefixMs[at],
                prefixProcessorMs[at + 1] - prefixProcessorMs[at]);
  }
  const auto all = static_cast<std::size_t>(draws);
  std::printf("    %-66s %6.2f ms %7.2f ms\n", "whole frame", prefixMs[all], prefixProcessorMs[all]);
}

void Bench::Print(bool software) const {
  for (const StretchFrames& s : stretches_) {
    const Stats frame = Summarise(s.frameMs);
    const Stats processor = Summarise(s.processorMs);
    const Stats read = Summarise(s.readBackMs);
    const Stats cpu = Summarise(s.cpuMs);
    std::printf("  %-6s %7.3f-%7.3f s  %5zu frames drawn\n", framebench::SceneName(s.stretch.scene), s.stretch.from,
                s.stretch.to, s.frameMs.size());
    std::printf("    frame + read-back   median %7.2f ms  p99 %7.2f ms  max %7.2f ms  mean %7.2f ms\n", frame.median,
                frame.p99, frame.max, frame.mean);
    std::printf("    processor time      median %7.2f ms  p99 %7.2f ms  (all threads, same frames)\n",
                processor.median, processor.p99);
    std::printf("    read-back alone     median %7.2f ms  p99 %7.2f ms\n", read.median, read.p99);
    std::vector<std::size_t> order(s.frameMs.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      order[i] = i;
    }
    const std::size_t shown = std::min<std::size_t>(5, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(),
                      [&s](std::size_t a, std::size_t b) { return s.processorMs[a] > s.processorMs[b]; });
    std::printf("    slowest (processor)");
    for (std::size_t i = 0; i < shown; ++i) {
      std::printf("  %.3f s %.0f ms", static_cast<double>(s.frameTimes[order[i]]), s.processorMs[order[i]]);
    }
    std::printf("\n");
    std::printf("    CPU part            median %7.3f ms  p99 %7.3f ms  max %7.3f ms  (%zu frames)\n", cpu.median,
                cpu.p99, cpu.max, s.cpuMs.size());
  }
  std::vector<double> all;
  std::vector<double> allCpu;
  for (const StretchFrames& s : stretches_) {
    all.insert(all.end(), s.frameMs.begin(), s.frameMs.end());
    allCpu.insert(allCpu.end(), s.cpuMs.begin(), s.cpuMs.end());
  }
  const Stats frame = Summarise(all);
  const Stats cpu = Summarise(allCpu);
  std::printf("  all stretches (%s): frame + read-back median %.2f ms, p99 %.2f ms; CPU part median %.3f ms, p99 %.3f ms\n",
              software ? "software" : "hardware", frame.median, frame.p99, cpu.median, cpu.p99);
}

void Bench::RunMode(bool software) {
  for (StretchFrames& s : stretches_) {
    s.frameMs.clear();
    s.processorMs.clear();
    s.frameTimes.clear();
    s.readBackMs.clear();
    s.cpuMs.clear();
  }
  shell::deviceBehaviorFlags =
      software ? D3DCREATE_SOFTWARE_VERTEXPROCESSING : D3DCREATE_HARDWARE_VERTEXPROCESSING;
  display_.Create(GetModuleHandleA(nullptr), 800, 600, 0, 0, true, "Quil Test");
  std::printf("%s vertex processing, %s\n", software ? "software" : "hardware",
              d3d9::BackendDescription(shell::device).c_str());
  std::fflush(stdout);
  double start = Now();
  scenes_.Load(display_);
  std::printf("  scenes loaded in %.2f s\n", Now() - start);
  start = Now();
  CpuPass();
  std::printf("  CPU run of frames 0-%lld in %.1f s\n", lastFrame_, Now() - start);
  std::fflush(stdout);
  scenes_.Load(display_);
  start = Now();
  DrawPass();
  std::printf("  drawn run of frames 0-%lld in %.1f s\n", lastFrame_, Now() - start);
  Print(software);
  long long profileFrame = capture::NearestFrame(options_.profileTime, kFps);
  if (options_.profileTime < 0.0 && !stretches_.empty()) {
    const StretchFrames& first = stretches_.front();
    profileFrame = (first.first + first.last) / 2;
  }
  if (StretchOf(profileFrame, capture::FrameTime(profileFrame, kFps)) == nullptr && options_.profileTime >= 0.0) {
    std::printf("  (the frame at %.3f s is not one of the chosen stretches)\n", options_.profileTime);
  }
  ProfileDraws(profileFrame);
  std::fflush(stdout);
  scenes_.Unload();
  display_.Destroy();
}

int Run(const framebench::Options& options) {
  std::vector<StretchFrames> stretches;
  for (const framebench::Stretch& stretch : framebench::SelectStretches(options)) {
    StretchFrames s;
    s.stretch = stretch;
    s.first = capture::NearestFrame(stretch.from, kFps);
    while (static_cast<double>(capture::FrameTime(s.first, kFps)) < stretch.from) {
      ++s.first;
    }
    s.last = stretch.to >= shell::kShowEnd ? capture::LastFrame(shell::kShowEnd, kFps)
                                           : capture::NearestFrame(stretch.to, kFps);
    while (s.last >= s.first && static_cast<double>(capture::FrameTime(s.last, kFps)) >= stretch.to &&
           stretch.to < shell::kShowEnd) {
      --s.last;
    }
    if (s.last >= s.first) {
      stretches.push_back(s);
    }
  }
  if (stretches.empty()) {
    std::fprintf(stderr, "quil-framebench: no frame of the chosen scene lies between --from and --to\n");
    return 2;
  }
  const show::DataDirectory data = show::FindDataDirectory(options.dataDir);
  if (data.status != show::DataDirectoryStatus::Found) {
    std::fprintf(stderr, "quil-framebench: %s\n", data.message.c_str());
    return 1;
  }
  const std::string dataDir = data.path;
  const std::string musicPath =
      fs::absolute(options.musicPath.empty() ? fs::path(dataDir) / "music.mp3" : fs::path(options.musicPath));
  bass::Pcm music;
  std::string error;
  if (!bass::DecodeMp3File(musicPath, &music, &error)) {
    std::fprintf(stderr, "quil-framebench: %s: %s; the spectrum is zero\n", musicPath.c_str(), error.c_str());
  }
  win32::SetHeadless(true);
  if (!SetCurrentDirectoryA(dataDir.c_str())) {
    std::fprintf(stderr, "quil-framebench: no data directory at %s\n", dataDir.c_str());
    return 1;
  }
  std::printf("quil-framebench: 800x600, %g frames per second, every %d%s frame of the stretches drawn\n", kFps,
              options.every, options.every == 1 ? "st" : "th");
  Bench bench(options, std::move(stretches), std::move(music));
  if (options.hardware) {
    bench.RunMode(false);
  }
  if (options.software) {
    bench.RunMode(true);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  framebench::Options options;
  std::string error;
  if (!framebench::ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "quil-framebench: %s\n%s", error.c_str(), framebench::kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(framebench::kUsage, stdout);
    return 0;
  }
  return Run(options);
}
