// Writes a test MP3 for the tools' tests: a sweep from 100 Hz to 10 kHz, 44100 Hz stereo.
//   quil_bass_make_test_mp3 FILE SECONDS
#include <cstdio>
#include <cstdlib>

#include "bass_test_mp3.h"

int main(int argc, char** argv) {
  const double seconds = argc == 3 ? std::atof(argv[2]) : 0.0;
  if (seconds <= 0.0 || seconds > 600.0) {
    std::fprintf(stderr, "usage: quil_bass_make_test_mp3 FILE SECONDS (up to 600)\n");
    return 2;
  }
  const auto mp3 = bass::testing::EncodeMp3(bass::testing::Sweep(100.0, 10000.0, seconds, 44100), {});
  if (mp3.empty() || !bass::testing::WriteFile(argv[1], mp3)) {
    std::fprintf(stderr, "quil_bass_make_test_mp3: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
