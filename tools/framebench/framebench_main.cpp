// quil-framebench: frame times of stretches of the show, headless at 800x600 on a 60 frames-
// per-second clock, for each vertex processing mode and backend; see kUsage.
//
// What is timed, and how:
// - a drawn frame: the frame (full-screen clear, letterbox, the scene's Render, Present) and a
//   read-back of the back buffer. A backend may finish its work later than the calls return
//   (OpenGL, and the CPU backend's workers); the read-back waits for the picture, so the pair
//   is bounded by the drawing. A second read-back right after, of a finished picture, gives the
//   cost of the read-back alone, printed beside it.
// - each backend runs the same frames on a device of its own, with scenes of its own loaded on
//   it; the devices live side by side and the drawn frames are run in turns, kTurnFrames on one
//   backend and then the same frames on the next, so that a slow spell of a busy machine falls
//   on every backend alike. Their figures are printed side by side, the CPU backend's beside
//   its goals.
// - a frame with no draws: the full-screen clear, the letterbox viewport, an empty scene,
//   Present and the read-back, many times over.
// - the CPU part: the same frames run with drawing skipped (the device keeps all state, locks
//   and CPU work but clears, draws and presents nothing), in a run of their own with freshly
//   loaded scenes so that carried state is the same; once per mode, on the first backend.
// - the draws of one frame: the frame run again and again, drawing only its first k draws
//   (k = 0 .. all), each prefix several times; a draw's time is the difference of the medians
//   of the prefixes with and without it, each prefix ended by a read-back.
// Beside wall-clock times it gives processor time of all threads (the CPU backend rasterises on
// worker threads), which a busy machine does not inflate the way it inflates wall time.
#include <algorithm>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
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
#include "processor_clock.h"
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

// A backend a run times. OpenGL runs first, so that a machine without OpenGL says so before
// the CPU backend's run.
struct BackendChoice {
  d3d9::BackendKind kind;
  const char* name;  // "gl", "cpu": the column heads
};

// The CPU backend's goals: a frame's median, 99th percentile and worst time, the factor by
// which its median beats OpenGL's, and a frame with no draws.
constexpr double kGoalMedianMs = 4.0;
constexpr double kGoalP99Ms = 8.3;
constexpr double kGoalWorstMs = 16.0;
constexpr double kGoalSpeedUp = 3.0;
constexpr double kGoalEmptyFrameMs = 0.4;

constexpr int kEmptyFrames = 200;  // frames with no draws timed per backend (after a few unmeasured)
// Drawn frames a backend runs before the next one takes its turn: about half a second of OpenGL
// on the project's machine, shorter than the spells in which a shared machine is slower.
constexpr std::size_t kTurnFrames = 32;

// The frames of one stretch: first..last, those of its scene only.
struct StretchFrames {
  framebench::Stretch stretch;
  long long first = 0;
  long long last = -1;
  std::vector<double> cpuMs;  // frames with drawing skipped (the same on every backend)
};

// What one backend gave for one stretch.
struct StretchTimes {
  std::vector<double> frameMs;      // drawn frames, with the read-back
  std::vector<double> processorMs;  // the same frames' processor time, all threads
  std::vector<float> frameTimes;    // the music time of each drawn frame
  std::vector<double> readBackMs;   // the read-back alone
  bool holdsFirstFrame = false;     // frameMs[0] is the run's first drawn frame
};

// The draws of the profiled frame on one backend.
struct DrawProfile {
  float time = 0.0f;
  std::vector<std::string> labels;  // what each draw is
  std::vector<double> prefixMs;     // medians of the prefixes of 0..all draws
  std::vector<double> prefixProcessorMs;
};

// One backend's run in one vertex processing mode, with the device and scenes it runs on.
struct BackendRun {
  BackendChoice backend;
  std::string description;
  shell::Display display;
  LoadedShow scenes;
  // The device the shell's globals name while this run's frames are run.
  IDirect3D9* direct3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  void Enter() const {
    shell::direct3d = direct3d;
    shell::device = device;
  }
  std::vector<StretchTimes> stretches;  // one per stretch of the bench
  std::vector<double> emptyFrameMs;
  std::vector<double> emptyFrameProcessorMs;
  DrawProfile profile;
};

// The worst frame, the run's first frame aside.
double Worst(const StretchTimes& times) {
  double worst = 0.0;
  for (std::size_t i = times.holdsFirstFrame ? 1 : 0; i < times.frameMs.size(); ++i) {
    worst = std::max(worst, times.frameMs[i]);
  }
  return worst;
}

std::string GoalText(double value, double goal, bool atMost, const char* unit) {
  char text[64];
  const bool met = atMost ? value <= goal : value >= goal;
  std::snprintf(text, sizeof text, "goal %s %g%s: %s", atMost ? "<=" : ">=", goal, unit, met ? "met" : "NOT MET");
  return text;
}

class Bench {
 public:
  Bench(const framebench::Options& options, std::vector<StretchFrames> stretches, bass::Pcm music)
      : options_(options), stretches_(std::move(stretches)), music_(std::move(music)) {
    for (const StretchFrames& s : stretches_) {
      lastFrame_ = std::max(lastFrame_, s.last);
    }
    if (options_.gl) {
      backends_.push_back({d3d9::BackendKind::OpenGL, "gl"});
    }
    if (options_.cpu) {
      backends_.push_back({d3d9::BackendKind::Cpu, "cpu"});
    }
  }

  void RunMode(bool software);

 private:
  // The stretch that draws frame n (its scene is the scheduled one), or -1.
  int StretchOf(long long n, float t) const {
    const shell::SceneId scheduled = shell::SelectScene(t).scene;
    for (std::size_t i = 0; i < stretches_.size(); ++i) {
      const StretchFrames& s = stretches_[i];
      if (n >= s.first && n <= s.last && s.stretch.scene == scheduled) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  void Spectrum(long long n) { bass::SpectrumAt(music_, capture::FrameSample(n, kFps), shell::Spectrum); }
  show::FrameHook SpectrumHook() {
    return [this](long long n, float) { Spectrum(n); };
  }

  long long ProfileFrame() const;
  // A frame drawn and timed, and the stretch it belongs to.
  struct DrawnFrame {
    long long n;
    int stretch;
  };
  std::vector<DrawnFrame> DrawnFrames() const;
  void CpuPass(BackendRun* run);
  void DrawPass();
  void DrawFrames(BackendRun* run, const DrawnFrame* frames, std::size_t count, bool holdsFirst);
  void EmptyFrames(BackendRun* run);
  void ProfileDraws(long long n, BackendRun* run);
  void PrintHead() const;
  void PrintStretch(const char* title, const std::vector<const StretchTimes*>& times,
                    const std::vector<double>& cpuMs) const;
  void Print(bool software) const;
  void PrintDraws() const;
  bool HasBoth() const { return backends_.size() == 2; }
  int CpuColumn() const {
    for (std::size_t i = 0; i < backends_.size(); ++i) {
      if (backends_[i].kind == d3d9::BackendKind::Cpu) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  const framebench::Options& options_;
  std::vector<StretchFrames> stretches_;
  bass::Pcm music_;
  long long lastFrame_ = -1;
  std::vector<BackendChoice> backends_;
  std::deque<BackendRun> runs_;  // of the mode being run, one per backend (they do not move)
  // Processor time of all the process's threads (the renderer's worker threads too): what a
  // frame costs whatever else the machine is doing. The threads are listed again before each
  // run of timed frames, outside the times.
  framebench::ProcessorClock processor_;
};

long long Bench::ProfileFrame() const {
  long long frame = capture::NearestFrame(options_.profileTime, kFps);
  if (options_.profileTime < 0.0 && !stretches_.empty()) {
    const StretchFrames& first = stretches_.front();
    frame = (first.first + first.last) / 2;
  }
  return frame;
}

void Bench::CpuPass(BackendRun* run) {
  show::Replay& replay = *run->scenes.replay;
  const show::FrameHook spectrum = SpectrumHook();
  d3d9::SetDrawSkipping(shell::device, true);
  while (replay.next() <= lastFrame_) {
    const long long n = replay.next();
    const float t = replay.clock().TimeOf(n);
    const double start = Now();
    replay.Step(spectrum);
    const double ms = (Now() - start) * 1000.0;
    if (const int s = StretchOf(n, t); s >= 0) {
      stretches_[static_cast<std::size_t>(s)].cpuMs.push_back(ms);
    }
  }
  d3d9::SetDrawSkipping(shell::device, false);
}

// The frames drawn and timed: those of the stretches, every options_.every-th of each.
std::vector<Bench::DrawnFrame> Bench::DrawnFrames() const {
  std::vector<DrawnFrame> frames;
  for (long long n = 0; n <= lastFrame_; ++n) {
    const int index = StretchOf(n, capture::FrameTime(n, kFps));
    if (index >= 0 && (n - stretches_[static_cast<std::size_t>(index)].first) % options_.every == 0) {
      frames.push_back({n, index});
    }
  }
  return frames;
}

// Every backend draws the frames, in turns of kTurnFrames; the backend that starts a turn
// alternates, so that none always runs just after another.
void Bench::DrawPass() {
  const std::vector<DrawnFrame> frames = DrawnFrames();
  std::vector<double> seconds(runs_.size(), 0.0);
  for (BackendRun& run : runs_) {
    run.stretches.assign(stretches_.size(), StretchTimes{});
  }
  for (std::size_t begin = 0, turn = 0; begin < frames.size(); begin += kTurnFrames, ++turn) {
    const std::size_t count = std::min(kTurnFrames, frames.size() - begin);
    for (std::size_t k = 0; k < runs_.size(); ++k) {
      const std::size_t b = (k + turn) % runs_.size();
      BackendRun& run = runs_[b];
      run.Enter();
      const double start = Now();
      DrawFrames(&run, frames.data() + begin, count, begin == 0);
      seconds[b] += Now() - start;
    }
  }
  std::printf("  drawn runs of frames 0-%lld, in turns of %zu drawn frames:", lastFrame_, kTurnFrames);
  for (std::size_t b = 0; b < runs_.size(); ++b) {
    std::printf("%s %s %.1f s", b == 0 ? "" : ",", runs_[b].backend.name, seconds[b]);
  }
  std::printf("\n");
  std::fflush(stdout);
}

// Runs `run`'s show up to each of the frames (ascending, past those it has run) and times it;
// holdsFirst: the first of them is the run's first drawn frame.
void Bench::DrawFrames(BackendRun* run, const DrawnFrame* frames, std::size_t count, bool holdsFirst) {
  show::Replay& replay = *run->scenes.replay;
  const show::FrameHook spectrum = SpectrumHook();
  d3d9::BackBufferImage image;
  processor_.ListThreads();
  for (std::size_t i = 0; i < count; ++i) {
    const long long n = frames[i].n;
    const float t = replay.clock().TimeOf(n);
    StretchTimes& s = run->stretches[static_cast<std::size_t>(frames[i].stretch)];
    replay.SkipTo(n, spectrum);
    // The processor clock is read outside the wall times: it reads every thread's clock.
    const double processorStart = processor_.Seconds();
    const double start = Now();
    replay.Step(spectrum);
    d3d9::ReadBackBuffer(shell::device, &image);
    const double drawnAt = Now();
    s.processorMs.push_back((processor_.Seconds() - processorStart) * 1000.0);
    const double readStart = Now();
    d3d9::ReadBackBuffer(shell::device, &image);
    const double readAt = Now();
    s.holdsFirstFrame = s.holdsFirstFrame || (holdsFirst && i == 0);
    s.frameMs.push_back((drawnAt - start) * 1000.0);
    s.frameTimes.push_back(t);
    s.readBackMs.push_back((readAt - readStart) * 1000.0);
  }
}

// Frames that draw nothing: the show's full clear and letterbox, an empty scene, Present, and
// the read-back that waits for them.
void Bench::EmptyFrames(BackendRun* run) {
  d3d9::BackBufferImage image;
  const D3DVIEWPORT9 fullScreen{0, 0, 800, 600, 0.0f, 1.0f};
  const D3DVIEWPORT9 letterbox{0, 100, 800, 400, 0.0f, 1.0f};
  constexpr int kUnmeasured = 5;
  processor_.ListThreads();
  for (int i = 0; i < kUnmeasured + kEmptyFrames; ++i) {
    const double processorStart = processor_.Seconds();
    const double start = Now();
    shell::device->SetViewport(&fullScreen);
    shell::device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    shell::device->SetViewport(&letterbox);
    shell::device->BeginScene();
    shell::device->EndScene();
    shell::device->Present(nullptr, nullptr, nullptr, nullptr);
    d3d9::ReadBackBuffer(shell::device, &image);
    if (i >= kUnmeasured) {
      const double end = Now();
      run->emptyFrameProcessorMs.push_back((processor_.Seconds() - processorStart) * 1000.0);
      run->emptyFrameMs.push_back((end - start) * 1000.0);
    }
  }
}

// Draws of the frame at n: what each one is, then its time by prefix differences.
void Bench::ProfileDraws(long long n, BackendRun* run) {
  DrawProfile* profile = &run->profile;
  const float t = capture::FrameTime(n, kFps);
  profile->time = t;
  Spectrum(n);
  d3d9::BackBufferImage image;
  // What is bound at each draw, from the call trace.
  std::vector<std::string>& labels = profile->labels;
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
    run->scenes.show->DrawFrame(t);
    d3d9::ReadBackBuffer(shell::device, &image);
    d3d9::SetTraceSink(shell::device, {});
  }
  const int draws = static_cast<int>(labels.size());
  // The prefixes take turns, so that a slow moment of a busy machine falls on all of them.
  std::vector<std::vector<double>> runs(static_cast<std::size_t>(draws) + 1);
  std::vector<std::vector<double>> processorRuns(static_cast<std::size_t>(draws) + 1);
  processor_.ListThreads();
  for (int r = 0; r < options_.repeat; ++r) {
    for (int k = 0; k <= draws; ++k) {
      int drawIndex = 0;
      // Only the draw calls past the first k are skipped; clears and Present go on.
      d3d9::SetTraceSink(shell::device, [&drawIndex, k](std::string_view line) {
        const bool draw = line.starts_with("DrawIndexedPrimitive");
        d3d9::SetDrawSkipping(shell::device, draw && drawIndex >= k);
        drawIndex += draw ? 1 : 0;
      });
      const double processorStart = processor_.Seconds();
      const double start = Now();
      run->scenes.show->DrawFrame(t);
      d3d9::SetTraceSink(shell::device, {});
      d3d9::SetDrawSkipping(shell::device, false);
      d3d9::ReadBackBuffer(shell::device, &image);
      runs[static_cast<std::size_t>(k)].push_back((Now() - start) * 1000.0);
      processorRuns[static_cast<std::size_t>(k)].push_back((processor_.Seconds() - processorStart) * 1000.0);
    }
  }
  for (std::size_t k = 0; k < runs.size(); ++k) {
    profile->prefixMs.push_back(Median(runs[k]));
    profile->prefixProcessorMs.push_back(Median(processorRuns[k]));
  }
}

// The column heads: one per backend, then the CPU backend's goal.
void Bench::PrintHead() const {
  std::printf("    %-38s", "");
  for (const BackendRun& run : runs_) {
    std::printf(" %12s", run.backend.name);
  }
  std::printf("\n");
}

// One row: a figure per backend, and the goal of the CPU backend's figure when it has one.
struct Row {
  const char* label;
  std::vector<double> values;  // per backend, in milliseconds
  double goal = -1.0;          // < 0: none; an upper bound in milliseconds
};

void PrintRow(const Row& row, int cpuColumn) {
  std::printf("    %-38s", row.label);
  for (double value : row.values) {
    std::printf(" %9.2f ms", value);
  }
  if (row.goal >= 0.0 && cpuColumn >= 0) {
    std::printf("   cpu %s", GoalText(row.values[static_cast<std::size_t>(cpuColumn)], row.goal, true, " ms").c_str());
  }
  std::printf("\n");
}

// The figures of one stretch (or of all), a column per backend.
void Bench::PrintStretch(const char* title, const std::vector<const StretchTimes*>& times,
                         const std::vector<double>& cpuMs) const {
  std::printf("  %s\n", title);
  PrintHead();
  Row median{"frame + read-back, median", {}, kGoalMedianMs};
  Row p99{"frame + read-back, p99", {}, kGoalP99Ms};
  Row worst{"worst frame (the first aside)", {}, kGoalWorstMs};
  Row mean{"mean", {}};
  Row processorMedian{"processor time (all threads), median", {}};
  Row processorP99{"processor time (all threads), p99", {}};
  Row readBack{"read-back alone, median", {}};
  for (const StretchTimes* t : times) {
    const Stats frame = Summarise(t->frameMs);
    const Stats processor = Summarise(t->processorMs);
    median.values.push_back(frame.median);
    p99.values.push_back(frame.p99);
    worst.values.push_back(Worst(*t));
    mean.values.push_back(frame.mean);
    processorMedian.values.push_back(processor.median);
    processorP99.values.push_back(processor.p99);
    readBack.values.push_back(Summarise(t->readBackMs).median);
  }
  const int cpu = CpuColumn();
  for (const Row* row : {&median, &p99, &worst, &mean, &processorMedian, &processorP99, &readBack}) {
    PrintRow(*row, cpu);
  }
  if (HasBoth()) {
    const double glMedian = median.values[cpu == 0 ? 1 : 0];
    const double cpuMedian = median.values[static_cast<std::size_t>(cpu)];
    const double ratio = cpuMedian > 0.0 ? glMedian / cpuMedian : 0.0;
    std::printf("    %-38s %12.2fx   cpu %s\n", "GL median / CPU median", ratio,
                GoalText(ratio, kGoalSpeedUp, false, "x").c_str());
  }
  const Stats cpuPart = Summarise(cpuMs);
  std::printf("    CPU part (drawing skipped)  median %.3f ms  p99 %.3f ms  max %.3f ms  (%zu frames)\n", cpuPart.median,
              cpuPart.p99, cpuPart.max, cpuMs.size());
}

void Bench::Print(bool software) const {
  for (std::size_t i = 0; i < stretches_.size(); ++i) {
    const StretchFrames& s = stretches_[i];
    std::vector<const StretchTimes*> times;
    for (const BackendRun& run : runs_) {
      times.push_back(&run.stretches[i]);
    }
    char title[96];
    std::snprintf(title, sizeof title, "%-6s %7.3f-%7.3f s  %5zu frames drawn", framebench::SceneName(s.stretch.scene),
                  s.stretch.from, s.stretch.to, times.front()->frameMs.size());
    PrintStretch(title, times, s.cpuMs);
    for (const BackendRun& run : runs_) {
      const StretchTimes& t = run.stretches[i];
      std::vector<std::size_t> order(t.frameMs.size());
      for (std::size_t k = 0; k < order.size(); ++k) {
        order[k] = k;
      }
      const std::size_t shown = std::min<std::size_t>(5, order.size());
      std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(),
                        [&t](std::size_t a, std::size_t b) { return t.processorMs[a] > t.processorMs[b]; });
      std::printf("    slowest (processor), %-4s", run.backend.name);
      for (std::size_t k = 0; k < shown; ++k) {
        std::printf("  %.3f s %.0f ms", static_cast<double>(t.frameTimes[order[k]]), t.processorMs[order[k]]);
      }
      std::printf("\n");
    }
  }
  // The whole of the chosen stretches, each backend's frames as one sample.
  std::vector<StretchTimes> all(runs_.size());
  std::vector<double> allCpu;
  for (std::size_t b = 0; b < runs_.size(); ++b) {
    for (const StretchTimes& t : runs_[b].stretches) {
      all[b].frameMs.insert(all[b].frameMs.end(), t.frameMs.begin(), t.frameMs.end());
      all[b].processorMs.insert(all[b].processorMs.end(), t.processorMs.begin(), t.processorMs.end());
      all[b].readBackMs.insert(all[b].readBackMs.end(), t.readBackMs.begin(), t.readBackMs.end());
      // Stretches are in show order: the run's first frame comes first here too.
      all[b].holdsFirstFrame = all[b].holdsFirstFrame || t.holdsFirstFrame;
    }
  }
  for (const StretchFrames& s : stretches_) {
    allCpu.insert(allCpu.end(), s.cpuMs.begin(), s.cpuMs.end());
  }
  std::vector<const StretchTimes*> allTimes;
  for (const StretchTimes& t : all) {
    allTimes.push_back(&t);
  }
  char title[96];
  std::snprintf(title, sizeof title, "all stretches, %s vertex processing  %5zu frames drawn",
                software ? "software" : "hardware", all.front().frameMs.size());
  PrintStretch(title, allTimes, allCpu);

  std::printf("  frame with no draws (clear, present, read-back), %d frames\n", kEmptyFrames);
  PrintHead();
  Row emptyMedian{"wall, median", {}, kGoalEmptyFrameMs};
  Row emptyP99{"wall, p99", {}};
  Row emptyProcessor{"processor time (all threads), median", {}};
  for (const BackendRun& run : runs_) {
    emptyMedian.values.push_back(Summarise(run.emptyFrameMs).median);
    emptyP99.values.push_back(Summarise(run.emptyFrameMs).p99);
    emptyProcessor.values.push_back(Summarise(run.emptyFrameProcessorMs).median);
  }
  for (const Row* row : {&emptyMedian, &emptyP99, &emptyProcessor}) {
    PrintRow(*row, CpuColumn());
  }
  PrintDraws();
}

// The draws of the profiled frame, side by side when every backend saw the same draws.
void Bench::PrintDraws() const {
  bool same = true;
  std::vector<const BackendRun*> all;
  for (const BackendRun& run : runs_) {
    same = same && run.profile.labels.size() == runs_.front().profile.labels.size();
    all.push_back(&run);
  }
  std::vector<std::vector<const BackendRun*>> tables;
  if (same) {
    tables.push_back(all);
  } else {
    for (const BackendRun* run : all) {
      tables.push_back({run});
    }
  }
  for (const std::vector<const BackendRun*>& table : tables) {
    const DrawProfile& profile = table.front()->profile;
    std::printf("  draws of the frame at %.3f s (median of %d runs per prefix, call tracing on):\n",
                static_cast<double>(profile.time), options_.repeat);
    std::printf("    %-66s", "");
    for (const BackendRun* run : table) {
      std::printf(" %4s wall %4s processor", run->backend.name, run->backend.name);
    }
    std::printf("\n");
    auto row = [&table](const std::string& name, std::size_t k, bool difference) {
      std::printf("    %-66s", name.c_str());
      for (const BackendRun* run : table) {
        const DrawProfile& p = run->profile;
        const double wall = difference ? p.prefixMs[k + 1] - p.prefixMs[k] : p.prefixMs[k];
        const double processor = difference ? p.prefixProcessorMs[k + 1] - p.prefixProcessorMs[k] : p.prefixProcessorMs[k];
        std::printf(" %6.2f ms %11.2f ms", wall, processor);
      }
      std::printf("\n");
    };
    row("frame with no draw (clears, state, present, read-back)", 0, false);
    for (std::size_t k = 0; k < profile.labels.size(); ++k) {
      char name[96];
      std::snprintf(name, sizeof name, "draw %2zu %s", k + 1, profile.labels[k].c_str());
      row(name, k, true);
    }
    row("whole frame", profile.labels.size(), false);
  }
}

void Bench::RunMode(bool software) {
  for (StretchFrames& s : stretches_) {
    s.cpuMs.clear();
  }
  runs_.clear();
  shell::deviceBehaviorFlags =
      software ? D3DCREATE_SOFTWARE_VERTEXPROCESSING : D3DCREATE_HARDWARE_VERTEXPROCESSING;
  std::printf("%s vertex processing\n", software ? "software" : "hardware");
  const long long profileFrame = ProfileFrame();
  if (StretchOf(profileFrame, capture::FrameTime(profileFrame, kFps)) < 0 && options_.profileTime >= 0.0) {
    std::printf("  (the frame at %.3f s is not one of the chosen stretches)\n", options_.profileTime);
  }
  for (const BackendChoice& backend : backends_) {
    BackendRun& run = runs_.emplace_back();
    run.backend = backend;
    d3d9::SetBackendKind(backend.kind);
    run.display.Create(GetModuleHandleA(nullptr), 800, 600, 0, 0, true, "Quil Test");
    run.direct3d = shell::direct3d;
    run.device = shell::device;
    run.description = d3d9::BackendDescription(shell::device);
    std::printf("  %-4s %s\n", backend.name, run.description.c_str());
    std::fflush(stdout);
    double start = Now();
    run.scenes.Load(run.display);
    std::printf("       scenes loaded in %.2f s\n", Now() - start);
    // The processor part is the backend's only in how little a skipped draw costs: once per mode.
    if (runs_.size() == 1) {
      start = Now();
      CpuPass(&run);
      std::printf("       CPU run of frames 0-%lld (drawing skipped) in %.1f s\n", lastFrame_, Now() - start);
      std::fflush(stdout);
      run.scenes.Load(run.display);
    }
  }
  DrawPass();
  for (BackendRun& run : runs_) {
    run.Enter();
    EmptyFrames(&run);
    ProfileDraws(profileFrame, &run);
    run.scenes.Unload();
    run.display.Destroy();
  }
  Print(software);
  std::fflush(stdout);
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
  std::printf("quil-framebench: 800x600, %g frames per second, every %d%s frame of the stretches drawn, backends: %s\n",
              kFps, options.every, options.every == 1 ? "st" : "th",
              options.gl && options.cpu ? "gl and cpu" : options.gl ? "gl" : "cpu");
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
