/*
 * Plays one stream through BASS and reports its position in seconds and its spectrum. The
 * functions share the stream handle, the owner window for error boxes and the paused flag, so Init
 * and Load must come before the calls that use the stream. A failed start, load or play shows a
 * message box and execution continues.
 */
#include "music.h"

#include <cmath>

#include "bass.h"

namespace shell {

float Spectrum[512] = {};

namespace Music {
namespace {

HSTREAM stream = 0;
HWND owner = nullptr;
bool paused = false;

}  // namespace

void Init(HWND ownerWindow, bool sound) {
  owner = ownerWindow;
  paused = false;
  if (BASS_Init(sound ? 1 : 0, 44100, 0, ownerWindow, nullptr) == FALSE) {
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

bool Pause() {
  if (paused) {
    return false;
  }
  // The flag follows the library's result, so a failed pause leaves the state as playing.
  paused = BASS_ChannelPause(stream) != FALSE;
  return paused;
}

bool Resume() {
  if (!paused) {
    return false;
  }
  // If playback cannot start, the state remains paused and Resume can be called again.
  paused = BASS_ChannelPlay(stream, FALSE) == FALSE;
  return !paused;
}

bool IsPaused() { return paused; }

void SetTime(double seconds) {
  const QWORD bytes = BASS_ChannelSeconds2Bytes(stream, static_cast<float>(seconds));
  // All bits set is the error value of the conversion; the position is then left alone.
  if (bytes != ~QWORD{0}) {
    BASS_ChannelSetPosition(stream, bytes);
  }
}

void UpdateSpectrum(float* destination) { BASS_ChannelGetData(stream, destination, BASS_DATA_FFT512); }

void Free() {
  BASS_Free();
  stream = 0;
  paused = false;
}

}  // namespace Music
}  // namespace shell
