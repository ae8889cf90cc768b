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
void Init(HWND ownerWindow);
// Opens the stream; "BASS error, file not found?" when that fails.
void Load(const char* fileName);
// Starts playing, then positions the stream at seconds x 176400 bytes.
void Play(double seconds);
// The playback position in seconds.
float GetTime();
void UpdateSpectrum(float* destination);
void Free();

}  // namespace Music
}  // namespace shell
