// libFuzzer target: MP3 loading must refuse or decode any bytes without a crash, a hang or an
// out-of-bounds access.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bass_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bass::Pcm pcm;
  std::string error;
  if (bass::DecodeMp3(data, size, &pcm, &error)) {
    float spectrum[bass::kSpectrumSize];
    bass::SpectrumAt(pcm, pcm.Frames() / 2, spectrum);
  }
  return 0;
}
