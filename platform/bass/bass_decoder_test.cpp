// Decoding MP3 files made here with LAME: length, rate and channel conversion, the spectrum of
// what was encoded, and files that must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "bass_host.h"
#include "bass_test_mp3.h"

namespace {

using bass::testing::BinFrequency;
using bass::testing::EncodeMp3;
using bass::testing::Mp3Format;
using bass::testing::Sine;

// Bins are 44100 / 512 = 86.1328125 Hz apart, and 16 of them give this frequency. A sine off the
// centre would spread over neighbouring bins and read less than half its amplitude.
constexpr int kBin = 16;  // 1378.125 Hz, the centre of a bin

// Index of the strongest bin. On a tie the lowest index wins, so an all-zero spectrum gives 0;
// check the level as well.
std::size_t LargestBin(const float* magnitudes) {
  return static_cast<std::size_t>(std::max_element(magnitudes, magnitudes + bass::kSpectrumSize) - magnitudes);
}

TEST(Decoder, SineKeepsItsLengthAndReadsHalfInItsBin) {
  const std::vector<float> source = Sine(BinFrequency(kBin), 1.0, 44100, 2, 1.0f);
  const std::vector<std::uint8_t> mp3 = EncodeMp3(source, {});
  ASSERT_FALSE(mp3.empty());
  bass::Pcm pcm;
  std::string error;
  ASSERT_TRUE(bass::DecodeMp3(mp3.data(), mp3.size(), &pcm, &error)) << error;
  // The tolerance is one MPEG 1 layer III frame, 1152 samples.
  EXPECT_NEAR(static_cast<double>(pcm.Frames()), 44100.0, 1152.0);

  float magnitudes[bass::kSpectrumSize];
  // Frames 20000 to 20511 lie well inside the tone, clear of its start and end.
  bass::SpectrumAt(pcm, 20000, magnitudes);
  EXPECT_EQ(LargestBin(magnitudes), static_cast<std::size_t>(kBin));
  EXPECT_NEAR(magnitudes[kBin], 0.5f, 0.03f);
  EXPECT_LT(magnitudes[kBin + 3], 0.01f);  // the Hann window's leakage is two bins wide
}

TEST(Decoder, OtherRatesAndChannelCountsBecome44100Stereo) {
  struct Case {
    const char* label;
    int rate;
    int channels;
    int kbps;
  };
  for (const Case& c : {Case{"22050 Hz mono", 22050, 1, 64}, Case{"48000 Hz stereo", 48000, 2, 128},
                        Case{"32000 Hz mono", 32000, 1, 64}, Case{"11025 Hz mono", 11025, 1, 32}}) {
    SCOPED_TRACE(c.label);
    const std::vector<float> source = Sine(BinFrequency(kBin), 2.0, c.rate, c.channels, 0.8f);
    const std::vector<std::uint8_t> mp3 = EncodeMp3(source, {c.rate, c.channels, c.kbps, true});
    ASSERT_FALSE(mp3.empty());
    bass::Pcm pcm;
    std::string error;
    ASSERT_TRUE(bass::DecodeMp3(mp3.data(), mp3.size(), &pcm, &error)) << error;
    // Two seconds at 44100 Hz, within one MP3 frame of the file's own rate.
    EXPECT_NEAR(static_cast<double>(pcm.Frames()), 88200.0, 1152.0 * 44100.0 / c.rate);
    float magnitudes[bass::kSpectrumSize];
    // One second in, the middle of the tone. If the rate were not converted, the peak would move:
    // a 22050 Hz file would play at double speed and peak in bin 32 instead of 16.
    bass::SpectrumAt(pcm, 44100, magnitudes);
    EXPECT_EQ(LargestBin(magnitudes), static_cast<std::size_t>(kBin));  // same pitch: same speed
    // Half of the 0.8 amplitude. Mono files read the same, because averaging two equal channels
    // gives back the sample.
    EXPECT_NEAR(magnitudes[kBin], 0.4f, 0.03f);
    if (c.channels == 1) {
      // Samples are interleaved, so these are left and right of frame 44100. They must match
      // exactly, since mono is copied and not filtered per channel.
      EXPECT_EQ(pcm.samples[2 * 44100], pcm.samples[2 * 44100 + 1]);
    }
  }
}

TEST(Decoder, SpectrumIsThatOfTheSamplesAtThePosition) {
  // Silence, then a sine from 1 s: the spectrum at 0.5 s is empty, at 1.5 s the sine's.
  std::vector<float> source = Sine(BinFrequency(40), 2.0, 44100, 2, 0.5f);
  // 2 * 44100 floats are one second of stereo frames.
  std::fill(source.begin(), source.begin() + 2 * 44100, 0.0f);
  const std::vector<std::uint8_t> mp3 = EncodeMp3(source, {});
  bass::Pcm pcm;
  std::string error;
  ASSERT_TRUE(bass::DecodeMp3(mp3.data(), mp3.size(), &pcm, &error)) << error;
  float magnitudes[bass::kSpectrumSize];
  bass::SpectrumAt(pcm, 22050, magnitudes);
  // Not compared with exact zero, because MP3 coding is lossy.
  EXPECT_LT(*std::max_element(magnitudes, magnitudes + bass::kSpectrumSize), 1e-3f);
  bass::SpectrumAt(pcm, 66150, magnitudes);
  EXPECT_EQ(LargestBin(magnitudes), 40u);
  EXPECT_NEAR(magnitudes[40], 0.25f, 0.02f);
  // Only 100 of the 512 samples are real, and they fall on the window's low rising edge, so the
  // bin reads about 0.011 instead of 0.25.
  bass::SpectrumAt(pcm, pcm.Frames() - 100, magnitudes);  // mostly past the end: zeros
  EXPECT_LT(magnitudes[40], 0.05f);
  // Starting past the end must not wrap the unsigned frames - frame. Every input sample is then 0,
  // so the result is exactly 0.
  bass::SpectrumAt(pcm, pcm.Frames() + 1000, magnitudes);
  EXPECT_EQ(*std::max_element(magnitudes, magnitudes + bass::kSpectrumSize), 0.0f);
}

TEST(Decoder, RefusesWhatIsNotACompleteMp3) {
  const std::vector<float> source = Sine(BinFrequency(kBin), 1.0, 44100, 2, 0.5f);
  const std::vector<std::uint8_t> tagged = EncodeMp3(source, {});
  const std::vector<std::uint8_t> untagged = EncodeMp3(source, {44100, 2, 128, false});
  std::vector<std::uint8_t> noise(20000);
  // A fixed seed gives the same bytes on every run. The top byte is used because the low bits of
  // such a generator repeat after short periods.
  std::uint32_t seed = 12345;
  for (auto& byte : noise) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  const std::string text = "ID3 is not enough; this is a text file and no MPEG audio at all.\n";
  struct Case {
    const char* label;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  };
  // The 417 bytes are one unpadded 128 kbps frame at 44100 Hz: 144 * 128000 / 44100, rounded down.
  // The tagged half is caught by the sample count in its tag. The untagged file has no count, so
  // only the check for a partly present last frame can catch it; cutting 200 bytes, less than a
  // frame, leaves that frame's header in place.
  const Case cases[] = {
      {"empty", {}, "empty file"},
      {"text", {text.begin(), text.end()}, "not an MP3 file"},
      {"noise", noise, "not an MP3 file"},
      {"LAME tag only", {tagged.begin(), tagged.begin() + 417}, "not an MP3 file"},
      {"tagged, cut at half", {tagged.begin(), tagged.begin() + static_cast<std::ptrdiff_t>(tagged.size() / 2)},
       "truncated"},
      {"untagged, cut inside a frame", {untagged.begin(), untagged.end() - 200}, "truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    bass::Pcm pcm;
    // Stale samples show that a refused decode empties the output.
    pcm.samples.assign(4, 1.0f);
    std::string error;
    EXPECT_FALSE(bass::DecodeMp3(c.bytes.data(), c.bytes.size(), &pcm, &error));
    // A substring is enough, as some messages go on with details such as sample counts.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_TRUE(pcm.samples.empty());
  }
}

TEST(Decoder, FilesDecodeAsTheirBytesAndMissingOnesAreNamed) {
  const std::vector<std::uint8_t> mp3 = EncodeMp3(Sine(440.0, 0.5, 44100, 2, 0.5f), {});
  const std::string path = bass::testing::TempPath(".mp3");
  ASSERT_TRUE(bass::testing::WriteFile(path, mp3));
  bass::Pcm fromFile;
  bass::Pcm fromMemory;
  std::string error;
  ASSERT_TRUE(bass::DecodeMp3File(path, &fromFile, &error)) << error;
  ASSERT_TRUE(bass::DecodeMp3(mp3.data(), mp3.size(), &fromMemory, &error)) << error;
  // Exact equality holds because the file is read into memory and then takes the same decoding
  // path.
  EXPECT_EQ(fromFile.samples, fromMemory.samples);
  std::filesystem::remove(path);

  // The file was just removed, so the same path now tests a missing file.
  EXPECT_FALSE(bass::DecodeMp3File(path, &fromFile, &error));
  EXPECT_EQ(error, "no such file");
  // A directory can be opened read-only, so it is the file type check that refuses it, not open.
  EXPECT_FALSE(bass::DecodeMp3File(std::filesystem::temp_directory_path().string(), &fromFile, &error));
  EXPECT_EQ(error, "not a regular file");
}

}  // namespace
