// Conversion of decoded audio to the output format: any rate to kRate, mono to stereo.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "bass_internal.h"

namespace bass {
namespace {

// Zero crossings of the filter kernel on each side, counted at the lower of the two rates.
constexpr int kZeroCrossings = 16;
// The pass band ends this fraction of the way to the lower Nyquist rate; the rest is the
// filter's transition band.
constexpr double kPassFraction = 0.92;
constexpr double kKaiserBeta = 8.0;
constexpr double kPi = 3.14159265358979323846;

// The modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 50; ++k) {
    const double factor = x / (2.0 * k);
    term *= factor * factor;
    sum += term;
    if (term < sum * 1e-17) {
      break;
    }
  }
  return sum;
}

// One filter per output phase: taps[phase * width + k] weighs input frame i - half + 1 + k for
// the output frame that falls phase/up of the way from input frame i to i + 1. Each phase's
// taps sum to 1, so a constant signal passes unchanged.
struct Filter {
  int up = 1;
  int down = 1;
  int half = 0;
  int width = 0;
  std::vector<float> taps;
};

Filter MakeFilter(long rate) {
  Filter filter;
  const long common = std::gcd(static_cast<long>(kRate), rate);
  filter.up = static_cast<int>(kRate / common);
  filter.down = static_cast<int>(rate / common);
  // The kernel, in input samples, is widened when the output rate is the lower one.
  const double scale = std::min(1.0, static_cast<double>(filter.up) / filter.down);
  const double cutoff = 0.5 * scale * kPassFraction;  // cycles per input sample
  filter.half = static_cast<int>(std::ceil(kZeroCrossings / scale));
  filter.width = 2 * filter.half;
  filter.taps.resize(static_cast<std::size_t>(filter.up) * static_cast<std::size_t>(filter.width));
  const double windowNorm = BesselI0(kKaiserBeta);
  for (int phase = 0; phase < filter.up; ++phase) {
    float* taps = &filter.taps[static_cast<std::size_t>(phase) * static_cast<std::size_t>(filter.width)];
    double sum = 0.0;
    std::vector<double> weights(static_cast<std::size_t>(filter.width));
    for (int k = 0; k < filter.width; ++k) {
      const double t = (k - filter.half + 1) - static_cast<double>(phase) / filter.up;
      const double x = 2.0 * cutoff * t;
      const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
      const double u = t / filter.half;
      const double window = u * u < 1.0 ? BesselI0(kKaiserBeta * std::sqrt(1.0 - u * u)) / windowNorm : 0.0;
      weights[static_cast<std::size_t>(k)] = sinc * window;
      sum += sinc * window;
    }
    for (int k = 0; k < filter.width; ++k) {
      taps[k] = static_cast<float>(weights[static_cast<std::size_t>(k)] / sum);
    }
  }
  return filter;
}

}  // namespace

std::vector<float> ToOutputFormat(const std::vector<float>& samples, long rate, int channels) {
  const std::size_t stride = channels == 1 ? 1 : 2;
  const std::size_t frames = samples.size() / stride;
  if (rate == kRate) {
    if (stride == 2) {
      return samples;
    }
    std::vector<float> stereo(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
      stereo[2 * i] = stereo[2 * i + 1] = samples[i];
    }
    return stereo;
  }

  const Filter filter = MakeFilter(rate);
  const auto up = static_cast<std::uint64_t>(filter.up);
  const auto down = static_cast<std::uint64_t>(filter.down);
  const std::uint64_t outFrames = (frames * up + down / 2) / down;
  std::vector<float> out(outFrames * 2);
  const auto count = static_cast<std::int64_t>(frames);
  for (std::uint64_t j = 0; j < outFrames; ++j) {
    const std::uint64_t position = j * down;
    const auto base = static_cast<std::int64_t>(position / up);
    const std::size_t phase = position % up;
    const float* taps = &filter.taps[phase * static_cast<std::size_t>(filter.width)];
    const std::int64_t first = base - filter.half + 1;
    // Taps that fall before the start or past the end of the input see silence.
    const std::int64_t from = std::max<std::int64_t>(0, -first);
    const std::int64_t to = std::min<std::int64_t>(filter.width, count - first);
    float left = 0.0f;
    float right = 0.0f;
    for (std::int64_t k = from; k < to; ++k) {
      const auto index = static_cast<std::size_t>(first + k) * stride;
      left += taps[k] * samples[index];
      right += taps[k] * samples[index + stride - 1];
    }
    out[2 * j] = left;
    out[2 * j + 1] = right;
  }
  return out;
}

}  // namespace bass
