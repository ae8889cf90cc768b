// The demo's music and its only clock: a thin layer of free functions over the audio library,
// with its error messages. Called in the order Init, Load, Play at start-up, GetTime and
// UpdateSpectrum once a frame, Free at shutdown.
#pragma once

#include "windows.h"

namespace shell {

// Entries 0..255 hold the FFT magnitudes of what is playing, refreshed by UpdateSpectrum;
// entries 256..511 are never written and stay 0.
extern float Spectrum[512];

namespace Music {

// Starts the audio output; "BASS error" on failure. The window owns later message boxes.
// Without sound no device is opened and the clock runs silently in real time.
void Init(HWND ownerWindow, bool sound = true);
// Opens the stream; "BASS error, file not found?" when that fails.
void Load(const char* fileName);
// Starts playing, then positions the stream at seconds x 176400 bytes.
void Play(double seconds);
// The playback position in seconds.
float GetTime();
// Pausing holds the position (and the silent clock) until Resume; both return false when
// there was nothing to do (already paused, or already playing).
bool Pause();
bool Resume();
bool IsPaused();
// Moves the audible position to `seconds` (rounded down to a whole sample), playing or not.
void SetTime(double seconds);
void UpdateSpectrum(float* destination);
void Free();

}  // namespace Music
}  // namespace shell
