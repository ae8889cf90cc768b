// The spectrum of the music: a 512-point FFT (KissFFT) of the mono mix, Hann-windowed.
#include <algorithm>
#include <array>
#include <cmath>

#include "bass_internal.h"
#include "kiss_fftr.h"

namespace bass {
namespace {

constexpr std::size_t kFftSize = 2 * kSpectrumSize;
constexpr double kPi = 3.14159265358979323846;
// |X[k]| x 2/N: with the window's mean of 1/2, a full-scale sine centred in a bin reads 0.5.
constexpr float kMagnitudeScale = 2.0f / static_cast<float>(kFftSize);

}  // namespace

struct SpectrumAnalyzer::Plan {
  kiss_fftr_cfg config = nullptr;
  std::array<float, kFftSize> window{};  // periodic Hann: 0.5 - 0.5 cos(2 pi n / N)
  std::array<float, kFftSize> input{};
  std::array<kiss_fft_cpx, kFftSize / 2 + 1> output{};
};

SpectrumAnalyzer::SpectrumAnalyzer() : plan_(std::make_unique<Plan>()) {
  plan_->config = kiss_fftr_alloc(static_cast<int>(kFftSize), 0, nullptr, nullptr);
  for (std::size_t n = 0; n < kFftSize; ++n) {
    plan_->window[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(n) / kFftSize));
  }
}

SpectrumAnalyzer::~SpectrumAnalyzer() { kiss_fftr_free(plan_->config); }

void SpectrumAnalyzer::Compute(const Pcm& pcm, std::uint64_t frame, float magnitudes[kSpectrumSize]) {
  Plan& plan = *plan_;
  if (plan.config == nullptr) {  // KissFFT could not allocate its tables
    std::fill(magnitudes, magnitudes + kSpectrumSize, 0.0f);
    return;
  }
  const std::uint64_t frames = pcm.Frames();
  const float* samples = pcm.samples.data();
  for (std::size_t n = 0; n < kFftSize; ++n) {
    float mono = 0.0f;
    if (frame < frames && n < frames - frame) {
      const std::size_t index = 2 * static_cast<std::size_t>(frame + n);
      mono = 0.5f * (samples[index] + samples[index + 1]);
    }
    plan.input[n] = mono * plan.window[n];
  }
  kiss_fftr(plan.config, plan.input.data(), plan.output.data());
  for (std::size_t k = 0; k < kSpectrumSize; ++k) {
    magnitudes[k] = std::hypot(plan.output[k].r, plan.output[k].i) * kMagnitudeScale;
  }
}

void SpectrumAt(const Pcm& pcm, std::uint64_t frame, float magnitudes[kSpectrumSize]) {
  thread_local SpectrumAnalyzer analyzer;
  analyzer.Compute(pcm, frame, magnitudes);
}

}  // namespace bass
