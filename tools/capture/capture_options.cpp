#include "capture_options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace capture {

const char* const kUsage =
    "usage: quil-capture [options]\n"
    "Renders the show headless on a fixed frame-rate clock and writes chosen frames as PNG.\n"
    "Every frame from time 0 is run, so state carried from frame to frame is as in the demo.\n"
    "\n"
    "  --time T      write the frame nearest to music time T seconds (repeatable)\n"
    "  --every S     also write a frame every S seconds from 0 to the end of the show\n"
    "  --out DIR     folder for the PNG files (default: frames); files are named\n"
    "                frame-T.png with T in seconds to three decimals, e.g. frame-10.000.png\n"
    "  --fps N       frames per second of the clock (default: 60)\n"
    "  --sw          software vertex processing (default: hardware)\n"
    "  --trace FILE  write every device call of the written frames to FILE, one call a line,\n"
    "                each frame introduced by a line '# frame N t=SECONDS'\n"
    "  --data DIR    the data directory to load (default: data)\n"
    "  --help        show this text\n";

namespace {

bool ParseNumber(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(*value);
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char** out) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    const char* text = nullptr;
    if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--sw") {
      options->software = true;
    } else if (arg == "--time" || arg == "--every" || arg == "--fps") {
      double number = 0.0;
      if (!value(&text)) {
        return false;
      }
      if (!ParseNumber(text, &number) || number < 0.0) {
        *error = arg + " needs a number of 0 or more, not '" + text + "'";
        return false;
      }
      if (arg == "--time") {
        options->times.push_back(number);
      } else if (arg == "--every") {
        if (number <= 0.0) {
          *error = "--every needs a number above 0";
          return false;
        }
        options->every = number;
      } else {
        if (number < 1.0 || number > 1000.0) {
          *error = "--fps needs a rate from 1 to 1000";
          return false;
        }
        options->fps = number;
      }
    } else if (arg == "--out" || arg == "--trace" || arg == "--data") {
      if (!value(&text)) {
        return false;
      }
      (arg == "--out" ? options->outDir : arg == "--trace" ? options->tracePath : options->dataDir) = text;
    } else {
      *error = "unknown argument '" + arg + "'";
      return false;
    }
  }
  return true;
}

long long NearestFrame(double t, double fps) { return std::llround(t * fps); }

float FrameTime(long long n, double fps) { return static_cast<float>(static_cast<double>(n) / fps); }

std::string FrameFileName(double t) {
  char name[64];
  std::snprintf(name, sizeof name, "frame-%.3f.png", t);
  return name;
}

}  // namespace capture
