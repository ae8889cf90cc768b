/*
 * Turns the command line into an Options record and supplies the fixed-clock arithmetic, names and
 * texts that the capture run works from. Each parsed option goes through one function, which
 * validates its value and stores it in the matching field, so a bad value stops parsing with a
 * message. The clock functions hold no state: frame index, time and music sample are each computed
 * afresh from n and fps, so errors do not add up over the show. The rest formats file names, the
 * ffmpeg argument list and the progress line.
 */
#include "capture_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "command_line.h"
#include "d3d9_host.h"

namespace capture {

// The defaults quoted here live elsewhere (60 and "frames" in Options, the show's end in the shell
// code), so change both together.
const char* const kUsage =
    "usage: quil-capture [options]\n"
    "Renders the show headless on a fixed frame-rate clock and writes chosen frames as PNG,\n"
    "or the whole show as a video with its music. Every frame from time 0 is run, so state\n"
    "carried from frame to frame is as in the demo. The music comes from the decoded file:\n"
    "frame n is at n / fps seconds and its spectrum is that of the samples there.\n"
    "\n"
    "  --time T      write the frame nearest to music time T seconds (repeatable)\n"
    "  --every S     also write a frame every S seconds from 0 to the end of the show\n"
    "  --out DIR     folder for the PNG files (default: frames); files are named\n"
    "                frame-T.png with T in seconds to three decimals, e.g. frame-10.000.png\n"
    "  --fps N       frames per second of the clock (default: 60)\n"
    "  --sw          software vertex processing (default: hardware)\n"
    "  --backend B   draw with cpu (the rasterizer), gl (OpenGL) or null (nothing); default:\n"
    "                $QUIL_BACKEND, else gl on a GPU, else cpu\n"
    "  --video FILE  render the show up to its end (or --until) at the frame rate of the clock,\n"
    "                800x600, and encode it with its music to FILE (H.264 and AAC, e.g. an .mp4)\n"
    "                through the ffmpeg program; a progress bar goes to standard error\n"
    "  --until T     end the show at T seconds instead of 133.9 (for --video and --hashes)\n"
    "  --music FILE  the music (default: music.mp3 in the data directory)\n"
    "  --hashes FILE write a line 'frame N t=T pixels=HASH spectrum=HASH' for every frame\n"
    "                run, with 64-bit FNV-1a hashes of its pixels and of its spectrum\n"
    "  --sheet FILE  also write a contact sheet of the written frames to FILE (PNG): their\n"
    "                letterboxed pictures at a quarter size in rows, each labelled with its time\n"
    "  --trace FILE  write every device call of the written frames to FILE, one call a line,\n"
    "                each frame introduced by a line '# frame N t=SECONDS'\n"
    "  --data DIR    the data directory to load (default: data below the current directory,\n"
    "                then beside the program, then the installed one)\n"
    "  --help        show this text\n";

namespace {

// Accepts the text only if strtod consumes all of it: "" and "10s" fail, and so do "inf" and
// "nan", which strtod itself would take. *value is overwritten even on failure.
bool ParseNumber(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(*value);
}

}  // namespace

namespace {

enum OptionId { kHelp, kSoftware, kTime, kEvery, kFps, kUntil, kOut, kTrace, kData, kVideo, kMusic, kHashes, kSheet, kBackend };

// The flag tells whether the option takes a value; the id selects its case in TakeOption.
constexpr base::LongOption kOptions[] = {
    {"help", false, kHelp, 'h'}, {"sw", false, kSoftware},   {"time", true, kTime},
    {"every", true, kEvery},     {"fps", true, kFps},        {"until", true, kUntil},
    {"out", true, kOut},         {"trace", true, kTrace},    {"data", true, kData},
    {"video", true, kVideo},     {"music", true, kMusic},    {"hashes", true, kHashes},
    {"sheet", true, kSheet},      {"backend", true, kBackend},
};

// Stores one option. `text` is not read for --help and --sw, which take no value. On failure
// *error is set and the options stored earlier stay as they were.
bool TakeOption(Options* options, int id, const std::string& arg, const char* text, std::string* error) {
  switch (id) {
    case kHelp:
      options->help = true;
      return true;
    case kSoftware:
      options->software = true;
      return true;
    case kBackend:
      // The parsed kind is dropped: this only checks the name, and Run parses the stored text
      // again.
      if (d3d9::BackendKind kind; !d3d9::ParseBackendKind(text, &kind)) {
        *error = arg + " must be cpu, gl or null, not '" + text + "'";
        return false;
      }
      options->backend = text;
      return true;
    case kTime:
    case kEvery:
    case kFps:
    case kUntil: {
      double number = 0.0;
      if (!ParseNumber(text, &number) || number < 0.0) {
        *error = arg + " needs a number of 0 or more, not '" + text + "'";
        return false;
      }
      if (id == kTime) {
        options->times.push_back(number);
      } else if (id == kUntil) {
        options->until = number;
      } else if (id == kEvery) {
        // Zero passes the shared check above, but Run adds this step to its time until the show's
        // end and would never get there.
        if (number <= 0.0) {
          *error = "--every needs a number above 0";
          return false;
        }
        options->every = number;
      } else {
        // Run skips ahead by the rate cut to a whole number of frames, so a rate below 1 would
        // give steps of zero frames.
        if (number < 1.0 || number > 1000.0) {
          *error = "--fps needs a rate from 1 to 1000";
          return false;
        }
        options->fps = number;
      }
      return true;
    }
    default: {
      // An empty string in Options means "not given", so an empty value would silently count as a
      // missing option.
      if (*text == '\0') {
        *error = arg + " needs a non-empty value";
        return false;
      }
      // Ids without an arm of their own end in hashPath, which is right only for kHashes; a new
      // text option needs its own arm.
      std::string& target = id == kOut     ? options->outDir
                            : id == kTrace ? options->tracePath
                            : id == kData  ? options->dataDir
                            : id == kVideo ? options->videoPath
                            : id == kMusic ? options->musicPath
                            : id == kSheet ? options->sheetPath
                                           : options->hashPath;
      target = text;
      return true;
    }
  }
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
  return base::ParseLongOptions(
      argc, argv, kOptions,
      [options](int id, const std::string& arg, const char* value, std::string* message) {
        return TakeOption(options, id, arg, value, message);
      },
      error);
}

// At 60 fps, 10.01 s gives 600.6 and so frame 601, while 10.0 and 10.005 s both give frame 600.
long long NearestFrame(double t, double fps) { return std::llround(t * fps); }

float FrameTime(long long n, double fps) { return static_cast<float>(static_cast<double>(n) / fps); }

// Starts up to two frames below the estimate, because rounding to single precision can lift an
// earlier frame's time up to `end`, then steps forward to the first frame that reaches it. For 10
// s at 60 fps it starts at 598 and returns 600; for an end of 0 it returns 0, so one frame still
// runs.
long long LastFrame(double end, double fps) {
  long long n = std::max(0LL, static_cast<long long>(std::floor(end * fps)) - 2);
  while (static_cast<double>(FrameTime(n, fps)) < end) {
    ++n;
  }
  return n;
}

// Rounding from the start of the show, not adding a rounded step per frame, keeps music and
// picture together: at 24 fps a frame lasts 1837.5 samples, so frame 1 is at 1838 and frame 2 at
// exactly 3675. n must not be negative.
std::uint64_t FrameSample(long long n, double fps) {
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(n) * 44100.0 / fps));
}

// Times that agree to three decimals get the same name.
std::string FrameFileName(double t) {
  char name[64];
  std::snprintf(name, sizeof name, "frame-%.3f.png", t);
  return name;
}

// The order matters: options before an -i describe that input, and the two -map entries rely on
// the video being input 0 and the music input 1. The first element is the program's own name, and
// the list is passed without a shell, so paths need no quoting.
std::vector<std::string> FfmpegArguments(const std::string& output, double fps, int width, int height,
                                         int audioFd) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.10g", fps);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  return {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostats", "-y",
          // Video: the back buffer's 0xAARRGGBB words are B, G, R, A bytes; alpha is unused.
          "-f", "rawvideo", "-pixel_format", "bgr0", "-video_size", size, "-framerate", rate, "-i", "pipe:0",
          "-f", "f32le", "-ar", "44100", "-ac", "2", "-i", "pipe:" + std::to_string(audioFd),
          "-map", "0:v:0", "-map", "1:a:0",
          // veryfast at CRF 16 keeps the quality of fast at CRF 18 (0.6 dB PSNR below it over the
          // show) in half the encoder's time, which on two cores is most of a capture's.
          "-c:v", "libx264", "-preset", "veryfast", "-crf", "16", "-pix_fmt", "yuv420p",
          "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", output};
}

std::string ProgressLine(long long done, long long total, double elapsedSeconds) {
  constexpr int kWidth = 24;
  // An empty total counts as finished, which also avoids dividing by zero. For 1234 of 8035 the
  // fraction is 0.154, giving 3 '#' and 21 '.'.
  const double fraction = total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0) : 1.0;
  const int filled = static_cast<int>(fraction * kWidth);
  std::string line(1, '[');
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(kWidth - filled), '.');
  line += ']';
  const double fps = elapsedSeconds > 0.0 ? static_cast<double>(done) / elapsedSeconds : 0.0;
  char text[96];
  if (fps > 0.0) {
    // Rounded up, so 0:00 appears only when no frames are left: 6801 frames at 52.3 fps take
    // 130.04 s, shown as 2:11. Before the first frame the rate is 0 and no estimate is given.
    const auto left = static_cast<long long>(std::ceil(static_cast<double>(total - done) / fps));
    std::snprintf(text, sizeof text, " %lld/%lld frames  %.1f fps  %lld:%02lld left", done, total, fps, left / 60,
                  left % 60);
  } else {
    std::snprintf(text, sizeof text, " %lld/%lld frames", done, total);
  }
  return line + text;
}

}  // namespace capture
