/*
 * Makes test audio in memory and turns it into MP3 data, so tests need no stored sound files. Sine
 * and Sweep return interleaved float samples, which EncodeMp3 runs through one LAME session from
 * set-up to close. The result can go to WriteFile, with TempPath supplying a name. The only state
 * kept between calls is the counter behind those names.
 */
#include "bass_test_mp3.h"

#include <lame/lame.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace bass::testing {
namespace {
constexpr double kPi = 3.14159265358979323846;
}

double BinFrequency(int bin) { return bin * 44100.0 / 512.0; }

std::vector<float> Sine(double frequency, double seconds, int rate, int channels, float amplitude) {
  // Rounds to the nearest frame, so a product just under a whole number does not lose one: 0.5 s
  // at 44100 Hz gives 22050 frames.
  const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
  const auto stride = static_cast<std::size_t>(channels);
  std::vector<float> samples(frames * stride);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value = static_cast<float>(static_cast<double>(amplitude) * std::sin(2.0 * kPi * frequency * static_cast<double>(i) / rate));
    for (std::size_t c = 0; c < stride; ++c) {
      samples[i * stride + c] = value;
    }
  }
  return samples;
}

std::vector<float> Sweep(double from, double to, double seconds, int rate) {
  const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
  std::vector<float> samples(frames * 2);
  const double growth = std::log(to / from) / seconds;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The phase is the integral of the rising frequency from * exp(growth * t), which keeps the
    // wave continuous. Growth is a divisor here, so from and to must be positive and differ.
    const double phase = 2.0 * kPi * from * (std::exp(growth * t) - 1.0) / growth;
    samples[2 * i] = samples[2 * i + 1] = static_cast<float>(0.5 * std::sin(phase));
  }
  return samples;
}

std::vector<std::uint8_t> EncodeMp3(const std::vector<float>& samples, const Mp3Format& format) {
  lame_global_flags* lame = lame_init();
  if (lame == nullptr) {
    return {};
  }
  lame_set_in_samplerate(lame, format.rate);
  lame_set_out_samplerate(lame, format.rate);
  lame_set_num_channels(lame, format.channels);
  lame_set_mode(lame, format.channels == 1 ? MONO : JOINT_STEREO);
  lame_set_brate(lame, format.kbps);
  lame_set_bWriteVbrTag(lame, format.lameTag ? 1 : 0);
  // The tag copy below writes at offset 0, so no ID3 tag may come before the first MPEG frame.
  lame_set_write_id3tag_automatic(lame, 0);
  std::vector<std::uint8_t> out;
  if (lame_init_params(lame) < 0) {
    lame_close(lame);
    return out;
  }
  const int frames = static_cast<int>(samples.size() / static_cast<std::size_t>(format.channels));
  // LAME's documented worst case: 1.25 x samples + 7200 bytes.
  out.resize(static_cast<std::size_t>(frames) * 5 / 4 + 7200 + 16384);
  // The encode and the flush share this room: 44100 frames give 55125 + 7200 + 16384 = 78709
  // bytes.
  const int capacity = static_cast<int>(out.size());
  int bytes = 0;
  if (format.channels == 2) {
    bytes = lame_encode_buffer_interleaved_ieee_float(lame, samples.data(), frames, out.data(), capacity);
  } else {
    bytes = lame_encode_buffer_ieee_float(lame, samples.data(), samples.data(), frames, out.data(), capacity);
  }
  if (bytes >= 0) {
    // LAME holds back samples until the flush, which appends them after the bytes already written.
    // A failure of either call becomes -1 for the single exit below.
    const int flushed = lame_encode_flush(lame, out.data() + bytes, capacity - bytes);
    bytes = flushed >= 0 ? bytes + flushed : -1;
  }
  if (bytes < 0) {
    lame_close(lame);
    return {};
  }
  out.resize(static_cast<std::size_t>(bytes));
  if (format.lameTag) {
    // The tag goes into the first frame, which LAME left empty for it.
    std::vector<std::uint8_t> tag(8192);
    // The tag describes the whole stream, so it is fetched after the flush and before the handle
    // is closed.
    const std::size_t tagBytes = lame_get_lametag_frame(lame, tag.data(), tag.size());
    std::copy(tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(std::min(tagBytes, out.size())), out.begin());
  }
  lame_close(lame);
  return out;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

std::string TempPath(const std::string& suffix) {
  // The process id separates programs running at once, and the atomic counter separates calls and
  // threads within one.
  static std::atomic<int> counter{0};
  const auto name = "quil-bass-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + suffix;
  return (std::filesystem::temp_directory_path() / name).string();
}

}  // namespace bass::testing
