#include "music.h"

#include <cmath>

#include "bass.h"

namespace shell {

float Spectrum[512] = {};

namespace Music {
namespace {

HSTREAM stream = 0;
HWND owner = nullptr;

}  // namespace

void Init(HWND ownerWindow) {
  owner = ownerWindow;
  if (BASS_Init(1, 44100, 0, ownerWindow, nullptr) == FALSE) {
    MessageBoxA(owner, "BASS error", "BASS", MB_OK);
  }
}

void Load(const char* fileName) {
  stream = BASS_StreamCreateFile(FALSE, fileName, 0, 0, BASS_STREAM_PRESCAN);
  if (stream == 0) {
    MessageBoxA(owner, "BASS error, file not found?", "BASS", MB_OK);
  }
}

void Play(double seconds) {
  if (BASS_StreamPlay(stream, FALSE, 0) == FALSE) {
    MessageBoxA(owner, "BASS error, can not play stream?", "BASS", MB_OK);
  }
  // 176400 is the byte rate of 16-bit stereo at 44100 Hz, whatever the file's own format.
  const auto bytes = static_cast<long long>(std::llround(seconds * 176400.0));
  BASS_ChannelSetPosition(stream, static_cast<QWORD>(bytes) & 0xFFFFFFFFu);
}

float GetTime() {
  const QWORD position = BASS_ChannelGetPosition(stream);
  return BASS_ChannelBytes2Seconds(stream, position);
}

void UpdateSpectrum(float* destination) { BASS_ChannelGetData(stream, destination, BASS_DATA_FFT512); }

void Free() { BASS_Free(); }

}  // namespace Music
}  // namespace shell
