// quil-capture: the show rendered headless on a fixed frame-rate clock: chosen frames written
// as PNG files (optionally with a trace of their device calls), the whole show encoded as a
// video with its music, or a hash of every frame. The music comes from the decoded file: frame
// n is at n / fps seconds and its spectrum is that of the samples there, so captures are exact
// and repeatable.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bass_host.h"
#include "capture_options.h"
#include "capture_video.h"
#include "contact_sheet.h"
#include "d3d9_host.h"
#include "data_directory.h"
#include "music.h"
#include "png_writer.h"
#include "replay.h"
#include "schedule.h"
#include "show.h"
#include "win32_host.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 800;
constexpr int kHeight = 600;

// The signal that asked the capture to stop (SIGINT or SIGTERM), 0 while none has.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal) { stopSignal = signal; }

// Ctrl-C and SIGTERM end the capture at the next frame, so that the video can be closed.
void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// 64-bit FNV-1a of a byte range, continuing from `hash`.
std::uint64_t Fnv1a(const void* data, std::size_t size, std::uint64_t hash = 0xcbf29ce484222325ull) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  }
  return hash;
}

// The progress bar on standard error: redrawn in place on a terminal, a line every tenth of
// the way otherwise.
class Progress {
 public:
  explicit Progress(long long total) : total_(total), start_(Seconds()), terminal_(::isatty(STDERR_FILENO) != 0) {}

  void Update(long long done) {
    const double now = Seconds();
    const bool last = done == total_;
    if (terminal_) {
      if (!last && now - shown_ < 0.25) {
        return;
      }
      std::fprintf(stderr, "\r%s  ", capture::ProgressLine(done, total_, now - start_).c_str());
      if (last) {
        std::fputc('\n', stderr);
      }
    } else {
      const long long tenth = total_ > 0 ? done * 10 / total_ : 10;
      if (tenth == shownTenth_) {
        return;
      }
      shownTenth_ = tenth;
      std::fprintf(stderr, "%s\n", capture::ProgressLine(done, total_, now - start_).c_str());
    }
    shown_ = now;
    std::fflush(stderr);
  }

 private:
  long long total_;
  double start_;
  bool terminal_;
  double shown_ = 0.0;
  long long shownTenth_ = 0;
};

// The music of the capture, decoded; empty (silence, a zero spectrum) when it cannot be.
bass::Pcm LoadMusic(const std::string& path) {
  bass::Pcm pcm;
  std::string error;
  if (!bass::DecodeMp3File(path, &pcm, &error)) {
    std::fprintf(stderr, "quil-capture: %s: %s; the music is silent and the spectrum zero\n", path.c_str(),
                 error.c_str());
  }
  return pcm;
}

// The music heard over `frames` frames, exactly: cut or padded with silence.
std::vector<float> VideoAudio(const bass::Pcm& music, long long frames, double fps) {
  std::vector<float> audio(2 * capture::FrameSample(frames, fps), 0.0f);
  std::copy_n(music.samples.begin(), std::min(audio.size(), music.samples.size()), audio.begin());
  return audio;
}

int Run(const capture::Options& options) {
  std::error_code ec;
  const fs::path outDir = fs::absolute(options.outDir);
  // Resolved now: the data directory becomes the working directory before the frames run.
  const fs::path sheetPath = options.sheetPath.empty() ? fs::path() : fs::absolute(options.sheetPath);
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
  const bool wholeShow = !options.videoPath.empty() || !options.hashPath.empty();
  if (!options.sheetPath.empty() && wanted.empty()) {
    std::fprintf(stderr, "quil-capture: --sheet needs frames to show; give --time or --every\n");
    return 2;
  }
  if (wanted.empty() && !wholeShow) {
    std::fprintf(stderr, "quil-capture: nothing to write; give --time, --every, --video or --hashes (see --help)\n");
    return 2;
  }
  if (!wanted.empty()) {
    fs::create_directories(outDir, ec);
    if (ec) {
      std::fprintf(stderr, "quil-capture: cannot make %s: %s\n", outDir.c_str(), ec.message().c_str());
      return 1;
    }
  }
  std::ofstream trace;
  if (!options.tracePath.empty()) {
    trace.open(fs::absolute(options.tracePath));
    if (!trace) {
      std::fprintf(stderr, "quil-capture: cannot write %s\n", options.tracePath.c_str());
      return 1;
    }
  }
  std::ofstream hashes;
  if (!options.hashPath.empty()) {
    hashes.open(fs::absolute(options.hashPath));
    if (!hashes) {
      std::fprintf(stderr, "quil-capture: cannot write %s\n", options.hashPath.c_str());
      return 1;
    }
  }

  const double end = options.until >= 0.0 ? options.until : shell::kShowEnd;
  const long long showFrames = capture::LastFrame(end, options.fps) + 1;
  long long lastFrame = std::max(wanted.empty() ? 0 : wanted.rbegin()->first, wholeShow ? showFrames - 1 : 0);

  const show::DataDirectory data = show::FindDataDirectory(options.dataDir);
  if (data.status != show::DataDirectoryStatus::Found) {
    std::fprintf(stderr, "quil-capture: %s\n", data.message.c_str());
    return 1;
  }
  const std::string dataDir = data.path;
  const std::string musicPath =
      fs::absolute(options.musicPath.empty() ? fs::path(dataDir) / "music.mp3" : fs::path(options.musicPath));
  const bass::Pcm music = LoadMusic(musicPath);

  capture::VideoEncoder video;
  if (!options.videoPath.empty()) {
    std::string error;
    if (!video.Start(fs::absolute(options.videoPath), options.fps, kWidth, kHeight,
                     VideoAudio(music, showFrames, options.fps), &error)) {
      std::fprintf(stderr, "quil-capture: %s\n", error.c_str());
      return 1;
    }
  }

  win32::SetHeadless(true);
  shell::deviceBehaviorFlags = options.software ? D3DCREATE_SOFTWARE_VERTEXPROCESSING
                                                : D3DCREATE_HARDWARE_VERTEXPROCESSING;
  SetCurrentDirectoryA(dataDir.c_str());
  if (d3d9::BackendKind kind; !options.backend.empty() && d3d9::ParseBackendKind(options.backend, &kind)) {
    d3d9::SetBackendKind(kind);
  }
  shell::Display display;
  display.Create(GetModuleHandleA(nullptr), kWidth, kHeight, 0, 0, true, "Quil Test");
  // After the window, whose layer takes the two signals as Escape for the demo.
  InstallStopHandlers();
  auto loaded = std::make_unique<show::Show>(display);
  std::fprintf(stderr, "quil-capture: %s, %s vertex processing, %g frames per second\n",
               d3d9::BackendDescription(shell::device).c_str(), options.software ? "software" : "hardware",
               options.fps);

  // Every frame from 0 runs through its scene, drawing skipped where no picture is read.
  show::Replay replay(*loaded, show::FrameClock{options.fps}, show::Replay::Mode::EveryFrame);
  const show::FrameHook spectrum = [&music, &options](long long n, float) {
    bass::SpectrumAt(music, capture::FrameSample(n, options.fps), shell::Spectrum);
  };
  const bool readEveryFrame = wholeShow;
  Progress progress(lastFrame + 1);
  d3d9::BackBufferImage image;
  tools::ContactSheet sheet;
  int written = 0;
  double renderSeconds = 0.0;
  double readSeconds = 0.0;
  const double started = Seconds();
  long long done = 0;  // frames run
  while (replay.next() <= lastFrame && stopSignal == 0) {
    if (!readEveryFrame) {
      // To the next frame written, a second at a time so that a signal is seen promptly.
      const long long target = wanted.lower_bound(replay.next())->first;
      while (replay.next() < target && stopSignal == 0) {
        replay.SkipTo(std::min(target, replay.next() + static_cast<long long>(options.fps)), spectrum);
      }
      if (stopSignal != 0) {
        break;
      }
    }
    const long long n = replay.next();
    const float t = replay.clock().TimeOf(n);
    const auto [first, last] = wanted.equal_range(n);
    const bool capturing = first != last;
    if (capturing && trace.is_open()) {
      trace << "# frame " << n << " t=" << t << '\n';
      d3d9::SetTraceSink(shell::device, [&trace](std::string_view line) { trace << line << '\n'; });
    }
    // The device draws asynchronously: the read-back's time includes finishing the drawing.
    const double renderStart = Seconds();
    replay.Step(spectrum);
    renderSeconds += Seconds() - renderStart;
    d3d9::SetTraceSink(shell::device, {});
    done = n + 1;
    const double readStart = Seconds();
    d3d9::ReadBackBuffer(shell::device, &image);
    readSeconds += Seconds() - readStart;
    if (hashes.is_open()) {
      char line[128];
      std::snprintf(line, sizeof line, "frame %lld t=%.9g pixels=%016llx spectrum=%016llx\n", n,
                    static_cast<double>(t),
                    static_cast<unsigned long long>(Fnv1a(image.pixels.data(), image.pixels.size() * 4)),
                    static_cast<unsigned long long>(Fnv1a(shell::Spectrum, sizeof shell::Spectrum)));
      hashes << line;
    }
    if (!options.videoPath.empty() && n < showFrames && !video.AddFrame(image.pixels)) {
      break;  // ffmpeg stopped; Finish says why
    }
    for (auto it = first; it != last; ++it) {
      const fs::path path = outDir / capture::FrameFileName(it->second);
      std::string error;
      if (!base::WritePngRgb(path.string(), image.width, image.height, image.pixels, &error)) {
        std::fprintf(stderr, "quil-capture: %s\n", error.c_str());
        return 1;
      }
      std::printf("%s\n", path.c_str());
      ++written;
      if (!options.sheetPath.empty()) {
        sheet.Add(it->second, image.width, image.height, image.pixels);
      }
    }
    if (wholeShow) {
      progress.Update(n + 1);
    }
  }
  if (stopSignal != 0) {
    // What was made so far is kept whole: the video is closed below as at the end.
    std::fprintf(stderr, "\nquil-capture: stopped by %s after %lld frames\n",
                 stopSignal == SIGINT ? "SIGINT" : "SIGTERM", done);
    lastFrame = done - 1;
  }
  const long long frames = lastFrame + 1;
  if (!options.videoPath.empty()) {
    std::string error;
    if (!video.Finish(&error)) {
      std::fprintf(stderr, "quil-capture: %s; %s is incomplete\n", error.c_str(), options.videoPath.c_str());
      return 1;
    }
    const double total = Seconds() - started;
    std::fprintf(stderr,
                 "quil-capture: %lld frames in %.1f s (%.1f fps, %.2fx real time): issuing the drawing %.0f fps, "
                 "finishing and reading back the pictures %.0f fps, encoder took frames at %.0f fps\n",
                 frames, total, static_cast<double>(frames) / total,
                 static_cast<double>(frames) / options.fps / total, static_cast<double>(frames) / renderSeconds,
                 static_cast<double>(frames) / readSeconds, static_cast<double>(frames) / video.writeSeconds());
    std::fprintf(stderr, "quil-capture: wrote %s\n", fs::absolute(options.videoPath).c_str());
  }
  if (hashes.is_open()) {
    hashes.close();
    std::fprintf(stderr, "quil-capture: wrote the hashes of %lld frames to %s\n", frames, options.hashPath.c_str());
  }
  loaded.reset();
  display.Destroy();
  if (!options.sheetPath.empty()) {
    std::string error;
    if (!sheet.Write(sheetPath.string(), &error)) {
      std::fprintf(stderr, "quil-capture: %s\n", error.c_str());
      return 1;
    }
    std::fprintf(stderr, "quil-capture: wrote a contact sheet of %d frames to %s\n", sheet.Count(),
                 options.sheetPath.c_str());
  }
  if (stopSignal != 0) {
    return 128 + stopSignal;
  }
  if (!wanted.empty()) {
    std::fprintf(stderr, "quil-capture: wrote %d frame%s to %s\n", written, written == 1 ? "" : "s",
                 outDir.c_str());
  }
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
  // A failed encoder shows as a failed write, not as the end of this process.
  std::signal(SIGPIPE, SIG_IGN);
  InstallStopHandlers();  // again after the window is made (see Run)
  return Run(options);
}
