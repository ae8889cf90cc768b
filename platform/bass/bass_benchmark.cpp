// Costs of the audio layer: the per-frame queries of the music player, and decoding a whole
// show-length MP3 at load (at the output rate, and at 48 kHz, which is resampled).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>

#include "bass.h"
#include "bass_host.h"
#include "bass_test_mp3.h"

namespace {

constexpr double kShowSeconds = 136.0;

// Music-like test audio: a sweep, a chord and a little noise, so the encoder spends its bits as
// on real music. One encoding per rate, made once.
const std::vector<std::uint8_t>& ShowMp3(int rate) {
  static std::map<int, std::vector<std::uint8_t>> cache;
  std::vector<std::uint8_t>& mp3 = cache[rate];
  if (mp3.empty()) {
    std::vector<float> samples = bass::testing::Sweep(60.0, 12000.0, kShowSeconds, rate);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < samples.size(); i += 2) {
      const double t = static_cast<double>(i / 2) / rate;
      seed = seed * 1664525u + 1013904223u;
      const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.05;
      const double chord = 0.15 * (std::sin(2 * 3.14159265 * 220.0 * t) + std::sin(2 * 3.14159265 * 277.2 * t));
      samples[i] = static_cast<float>(0.5 * static_cast<double>(samples[i]) + chord + noise);
      samples[i + 1] = static_cast<float>(0.5 * static_cast<double>(samples[i + 1]) + chord - noise);
    }
    mp3 = bass::testing::EncodeMp3(samples, {rate, 2, 192, true});
  }
  return mp3;
}

void BM_Decode136sMp3(benchmark::State& state) {
  const std::vector<std::uint8_t>& mp3 = ShowMp3(static_cast<int>(state.range(0)));
  bass::Pcm pcm;
  std::string error;
  for (auto _ : state) {
    if (!bass::DecodeMp3(mp3.data(), mp3.size(), &pcm, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(pcm.samples.data());
  }
  state.counters["seconds_of_music"] = static_cast<double>(pcm.Frames()) / bass::kRate;
}
BENCHMARK(BM_Decode136sMp3)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);

// What Music::GetTime and Music::UpdateSpectrum do each frame, on the process's steady clock.
void BM_GetTimeAndUpdateSpectrum(benchmark::State& state) {
  const std::vector<std::uint8_t>& mp3 = ShowMp3(44100);
  bass::SetOutputAllowed(false);
  BASS_Init(1, 44100, 0, nullptr, nullptr);
  const HSTREAM stream =
      BASS_StreamCreateFile(TRUE, mp3.data(), 0, static_cast<DWORD>(mp3.size()), BASS_STREAM_PRESCAN);
  BASS_StreamPlay(stream, FALSE, 0);
  BASS_ChannelSetPosition(stream, 60 * 176400);
  float spectrum[512] = {};
  for (auto _ : state) {
    const float t = BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream));
    BASS_ChannelGetData(stream, spectrum, BASS_DATA_FFT512);
    benchmark::DoNotOptimize(t);
    benchmark::DoNotOptimize(spectrum);
  }
  BASS_Free();
}
BENCHMARK(BM_GetTimeAndUpdateSpectrum)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
