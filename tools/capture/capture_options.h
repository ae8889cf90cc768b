// Command line of quil-capture, and the arithmetic of its fixed frame-rate clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capture {

struct Options {
  std::vector<double> times;   // music times to write, in seconds
  double every = 0.0;          // > 0: also a frame every this many seconds over the show
  double fps = 60.0;           // the fixed frame rate of the clock
  bool software = false;       // software vertex processing
  std::string backend;         // "cpu", "gl" or "null"; empty: the device's own choice
  std::string outDir = "frames";
  std::string tracePath;       // empty: no trace
  std::string dataDir;          // empty: looked for (show/data_directory.h)
  std::string videoPath;       // empty: no video
  std::string hashPath;        // empty: no frame hashes
  std::string musicPath;       // empty: music.mp3 in the data directory
  std::string sheetPath;       // empty: no contact sheet of the written frames
  double until = -1.0;         // < 0: the end of the show
  bool help = false;
};

// Parses argv; false with *error set on a bad command line.
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error);

extern const char* const kUsage;

// The frame index whose time n / fps is nearest to t.
long long NearestFrame(double t, double fps);

// The time of frame n, as the frame loop sees it (single precision).
float FrameTime(long long n, double fps);

// The last frame of a show that ends at `end` seconds: as in the demo's frame loop, the first
// frame whose (single-precision) time reaches `end` is still drawn, and it is the last.
long long LastFrame(double end, double fps);

// The music sample frame (at 44100 Hz) heard at the start of frame n: n x 44100 / fps,
// rounded to the nearest.
std::uint64_t FrameSample(long long n, double fps);

// "frame-10.000.png"
std::string FrameFileName(double t);

// The ffmpeg command line that encodes the video: raw 0xAARRGGBB frames of width x height at
// fps from standard input, 44100 Hz stereo 32-bit float samples from file descriptor
// `audioFd`, to H.264 and AAC in `output`.
std::vector<std::string> FfmpegArguments(const std::string& output, double fps, int width, int height,
                                         int audioFd);

// "[#########...........]  1234/8035 frames  52.3 fps  2:10 left"
std::string ProgressLine(long long done, long long total, double elapsedSeconds);

}  // namespace capture
