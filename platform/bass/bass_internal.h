// Parts of the audio layer shared between its files: the music clock, resampling, the
// spectrum and the sound device. Not for use outside platform/bass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bass_host.h"

namespace bass {

// Seconds from the current time source (see SetTimeSource).
double Now();

// The position of one stream, in sample frames at kRate. Without a sound device it follows the
// time source from the last start or seek. With a device, the device's reports (Sync) anchor it
// to what is audible. Reported positions never go backwards except through Seek, and stop at
// the stream's length. Not thread-safe: the caller serialises access.
class StreamClock {
 public:
  static constexpr std::uint64_t kEndless = std::numeric_limits<std::uint64_t>::max();

  explicit StreamClock(std::uint64_t lengthFrames) : length_(lengthFrames) {}

  // Starts the clock from the current position; does nothing while running.
  void Play(double now);
  // Stops the clock at its current position; does nothing while stopped.
  void Pause(double now);
  // Moves to `frame` (at most the length). Playing goes on from there.
  void Seek(std::uint64_t frame, double now);
  // A device report: `audibleFrame` (may be negative before the first samples reach the
  // speaker) is being heard at `now`, and nothing past `writtenFrame` has been handed to the
  // device yet, so the clock never runs beyond it.
  void Sync(double audibleFrame, std::uint64_t writtenFrame, double now);
  // The audible position at `now`.
  std::uint64_t Position(double now);

  bool playing() const { return playing_; }
  std::uint64_t length() const { return length_; }

 private:
  std::uint64_t length_;
  bool playing_ = false;
  double anchorFrame_ = 0.0;  // the position at anchorTime_
  double anchorTime_ = 0.0;
  double ceiling_ = std::numeric_limits<double>::infinity();
  std::uint64_t floor_ = 0;  // the last position reported
};

// Reads a whole file (at most the size that DecodeMp3 accepts). False with *error set to the
// reason, without the file name.
bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error);

// Converts interleaved audio of `channels` (1 or 2) channels at `rate` Hz to kRate Hz stereo.
// The output has round(frames x kRate / rate) frames; a windowed-sinc filter with its cut-off
// below both Nyquist rates keeps the band and removes images, with no delay.
std::vector<float> ToOutputFormat(const std::vector<float>& samples, long rate, int channels);

// A 512-point real FFT planned once, with its window and buffers. One object per thread.
class SpectrumAnalyzer {
 public:
  SpectrumAnalyzer();
  ~SpectrumAnalyzer();
  SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
  SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

  // See SpectrumAt in bass_host.h.
  void Compute(const Pcm& pcm, std::uint64_t frame, float magnitudes[kSpectrumSize]);

 private:
  struct Plan;
  std::unique_ptr<Plan> plan_;
};

// The sound device. Open calls `mix` from the device's thread whenever it needs `frames`
// stereo frames at kRate, with the time source's time of the request and the device's latency
// in frames: how long before the first frame written is heard.
using MixFunction = std::function<void(float* out, std::size_t frames, double now, double latencyFrames)>;
// False (and one line on standard error) when no device can be opened; there is then no
// output and the caller runs on the time source. *latencyFrames is what `mix` will be given.
bool OpenOutput(MixFunction mix, double* latencyFrames);
// Stops the device; no call of `mix` is running or will run when it returns.
void CloseOutput();

// The device that BASS_Init opens and BASS_Free closes: OpenOutput and CloseOutput unless
// replaced. Tests replace them with a device that they drive by hand.
struct OutputDevice {
  std::function<bool(MixFunction, double*)> open;
  std::function<void()> close;
};
void SetOutputDevice(OutputDevice device);

}  // namespace bass
