// Host-side controls of the audio layer that the original interface does not have: the time
// source of the music clock, whether a sound device may be opened, decoding without a stream,
// and the spectrum at a chosen position. Used by tools and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bass.h"

namespace bass {

// Every stream plays at this rate, in stereo, whatever its file's own rate and channel count.
inline constexpr int kRate = 44100;
// Positions are counted in bytes of 16-bit stereo at kRate: 4 bytes a sample frame, 176400 a
// second.
inline constexpr QWORD kBytesPerFrame = 4;
inline constexpr double kBytesPerSecond = 176400.0;
// BASS_ChannelGetData with BASS_DATA_FFT512 writes this many magnitudes.
inline constexpr std::size_t kSpectrumSize = 256;

// Decoded music: kRate Hz stereo, samples interleaved left, right; nominally -1 to 1.
struct Pcm {
  std::vector<float> samples;
  std::uint64_t Frames() const { return samples.size() / 2; }
};

// Seconds on a monotonic clock; the music clock reads nothing else, so tests and tools can run
// it on time of their own. An empty function restores the process's steady clock.
using TimeSource = std::function<double()>;
void SetTimeSource(TimeSource source);

// Whether BASS_Init may open a sound device (true unless set). Tools and tests turn it off so
// they never touch the sound system; streams then run on the time source alone.
void SetOutputAllowed(bool allowed);
// Whether BASS_Init opened a sound device that plays the streams.
bool HasOutputDevice();

// Decodes a whole MP3 file (or bytes) to kRate Hz stereo: encoder delay and padding removed
// where the file records them, other rates resampled, mono copied to both channels. False with
// *error set (the reason, without the file name) for a missing, empty, truncated or damaged
// file, or one that is not MPEG audio; *pcm is then empty.
bool DecodeMp3File(const std::string& path, Pcm* pcm, std::string* error);
bool DecodeMp3(const std::uint8_t* bytes, std::size_t size, Pcm* pcm, std::string* error);

// Why the last BASS_StreamCreateFile returned 0, e.g. "music.mp3: no such file"; "" after a
// success.
const std::string& LastLoadError();

// The decoded samples of a stream; null for handle 0 and for handles that are not streams.
const Pcm* StreamPcm(HSTREAM handle);

// What BASS_ChannelGetData(BASS_DATA_FFT512) gives when `frame` is the audible position: the
// 256 magnitudes of a 512-point FFT of the samples from `frame` on, channels averaged to mono,
// Hann-windowed, scaled by 2/512, so a full-scale sine centred in bin k reads 0.5 in entry k.
// Samples past the end count as 0. Safe to call from several threads.
void SpectrumAt(const Pcm& pcm, std::uint64_t frame, float magnitudes[kSpectrumSize]);

}  // namespace bass
