// Test signals and MP3 files made on the spot with LAME, for the tests and benchmarks of the
// audio layer and of the tools that use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bass::testing {

// The centre frequency of spectrum bin k at 44100 Hz: k x 44100 / 512.
double BinFrequency(int bin);

// `seconds` of a sine at `amplitude`, interleaved over `channels` identical channels.
std::vector<float> Sine(double frequency, double seconds, int rate, int channels, float amplitude);

// A sweep from `from` to `to` Hz (exponential) at half scale, interleaved stereo; every
// moment has its own spectrum.
std::vector<float> Sweep(double from, double to, double seconds, int rate);

struct Mp3Format {
  int rate = 44100;
  int channels = 2;
  int kbps = 128;
  bool lameTag = true;  // the LAME tag that records the encoder delay, padding and length
};

// The MP3 encoding of interleaved samples; empty if LAME refuses the format.
std::vector<std::uint8_t> EncodeMp3(const std::vector<float>& samples, const Mp3Format& format);

// Writes bytes to a file; false on failure.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A fresh path in the system's temporary folder, ending in `suffix`. The file is not made.
std::string TempPath(const std::string& suffix);

}  // namespace bass::testing
