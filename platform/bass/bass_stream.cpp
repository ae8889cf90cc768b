// Silent playback clock: until streams decode, every stream is the silent handle 0 whose
// position follows a monotonic real-time clock from BASS_StreamPlay.
#include <chrono>
#include <cstring>

#include "bass.h"

namespace {

using Clock = std::chrono::steady_clock;

struct SilentClock {
  bool running = false;
  Clock::time_point start;
  QWORD startBytes = 0;
};

SilentClock silent;

constexpr double kBytesPerSecond = 44100.0 * 2 * 2;

}  // namespace

BOOL BASS_Init(int, DWORD, DWORD, HWND, const GUID*) { return TRUE; }

HSTREAM BASS_StreamCreateFile(BOOL, const void*, DWORD, DWORD, DWORD) { return 0; }

BOOL BASS_StreamPlay(HSTREAM, BOOL, DWORD) {
  silent.running = true;
  silent.start = Clock::now();
  silent.startBytes = 0;
  return TRUE;
}

BOOL BASS_ChannelSetPosition(DWORD, QWORD pos) {
  silent.start = Clock::now();
  silent.startBytes = pos;
  return TRUE;
}

QWORD BASS_ChannelGetPosition(DWORD) {
  if (!silent.running) {
    return silent.startBytes;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - silent.start).count();
  return silent.startBytes + (static_cast<QWORD>(seconds * kBytesPerSecond) & ~QWORD{3});
}

float BASS_ChannelBytes2Seconds(DWORD, QWORD pos) {
  return static_cast<float>(static_cast<double>(pos) / kBytesPerSecond);
}

DWORD BASS_ChannelGetData(DWORD, void* buffer, DWORD length) {
  if (buffer != nullptr && length == BASS_DATA_FFT512) {
    std::memset(buffer, 0, 256 * sizeof(float));
    return 256 * sizeof(float);
  }
  return 0xFFFFFFFFu;
}

BOOL BASS_Free() {
  silent.running = false;
  return TRUE;
}
