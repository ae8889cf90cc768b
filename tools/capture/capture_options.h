// Command line of quil-capture.
#pragma once

#include <string>
#include <vector>

namespace capture {

struct Options {
  std::vector<double> times;   // music times to write, in seconds
  double every = 0.0;          // > 0: also a frame every this many seconds over the show
  double fps = 60.0;           // the fixed frame rate of the clock
  bool software = false;       // software vertex processing
  std::string outDir = "frames";
  std::string tracePath;       // empty: no trace
  std::string dataDir = "data";
  bool help = false;
};

// Parses argv; false with *error set on a bad command line.
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error);

extern const char* const kUsage;

// The frame index whose time n / fps is nearest to t.
long long NearestFrame(double t, double fps);

// The time of frame n, as the frame loop sees it (single precision).
float FrameTime(long long n, double fps);

// "frame-10.000.png"
std::string FrameFileName(double t);

}  // namespace capture
