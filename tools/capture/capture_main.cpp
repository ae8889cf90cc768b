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
#include <string>

#include "bass_host.h"
#include "capture_options.h"
#include "capture_video.h"
#include "contact_sheet.h"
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

namespace fs = std::filesystem;

constexpr int kWidth = 800;
constexpr int kHeight = 600;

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
  const long long lastFrame = std::max(wanted.empty() ? 0 : wanted.rbegin()->first, wholeShow ? showFrames - 1 : 0);

  const std::string musicPath =
      fs::absolute(options.musicPath.empty() ? fs::path(options.dataDir) / "music.mp3" : fs::path(options.musicPath));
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
  if (!SetCurrentDirectoryA(options.dataDir.c_str())) {
    std::fprintf(stderr, "quil-capture: no data directory at %s; files are looked up here\n",
                 options.dataDir.c_str());
  }
  shell::Display display;
  display.Create(GetModuleHandleA(nullptr), kWidth, kHeight, 0, 0, true, "Quil Test");
  planet::PlanetScene planetScene;
  fish::FishScene fishScene;
  sea::SeaScene seaScene;
  shell::Scenes scenes{planetScene, seaScene, fishScene};
  std::fprintf(stderr, "quil-capture: %s, %s vertex processing, %g frames per second\n",
               d3d9::BackendDescription(shell::device).c_str(), options.software ? "software" : "hardware",
               options.fps);

  const bool readEveryFrame = wholeShow;
  Progress progress(lastFrame + 1);
  d3d9::BackBufferImage image;
  tools::ContactSheet sheet;
  int written = 0;
  double renderSeconds = 0.0;
  double readSeconds = 0.0;
  const double started = Seconds();
  for (long long n = 0; n <= lastFrame; ++n) {
    const float t = capture::FrameTime(n, options.fps);
    bass::SpectrumAt(music, capture::FrameSample(n, options.fps), shell::Spectrum);
    const auto [first, last] = wanted.equal_range(n);
    const bool capturing = first != last;
    if (capturing && trace.is_open()) {
      trace << "# frame " << n << " t=" << t << '\n';
      d3d9::SetTraceSink(shell::device, [&trace](std::string_view line) { trace << line << '\n'; });
    }
    // Frames whose pictures nobody reads are run for their state alone.
    d3d9::SetDrawSkipping(shell::device, !capturing && !readEveryFrame);
    // The device draws asynchronously: the read-back's time includes finishing the drawing.
    const double renderStart = Seconds();
    shell::DrawFrame(display, scenes, t);
    renderSeconds += Seconds() - renderStart;
    d3d9::SetTraceSink(shell::device, {});
    if (capturing || readEveryFrame) {
      const double readStart = Seconds();
      d3d9::ReadBackBuffer(shell::device, &image);
      readSeconds += Seconds() - readStart;
    }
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
      if (!tools::WritePngRgb(path.string(), image.width, image.height, image.pixels, &error)) {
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
  display.Destroy();
  if (!options.sheetPath.empty()) {
    std::string error;
    if (!sheet.Write(fs::absolute(options.sheetPath).string(), &error)) {
      std::fprintf(stderr, "quil-capture: %s\n", error.c_str());
      return 1;
    }
    std::fprintf(stderr, "quil-capture: wrote a contact sheet of %d frames to %s\n", sheet.Count(),
                 options.sheetPath.c_str());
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
  return Run(options);
}
