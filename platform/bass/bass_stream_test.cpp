// The library's functions with the clock on a time source of the test's own, without and with
// a (hand-driven) sound device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "bass.h"
#include "bass_host.h"
#include "bass_internal.h"
#include "bass_test_mp3.h"

namespace {

using bass::testing::BinFrequency;
using bass::testing::EncodeMp3;
using bass::testing::Sine;

// Each test loads MP3 data encoded on the spot, moves a fake time by hand and checks the byte
// positions, seconds, samples or spectrum that come back. StreamTest initialises the library with
// output disallowed, so positions follow now_ alone. DeviceTest adds a fake output whose samples
// move only when Pull calls the mixer, which shows how latency and the amount handed over limit
// the clock. The library's state is one static object shared by the tests in a process, so
// TearDown has to undo what SetUp installed.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bass::SetTimeSource([this] { return now_; });
    // With output disallowed, BASS_Init leaves the device closed even for device 1, and still
    // returns TRUE.
    bass::SetOutputAllowed(false);
    ASSERT_EQ(BASS_Init(1, 44100, 0, nullptr, nullptr), TRUE);
  }
  void TearDown() override {
    // Comes first because BASS_Free calls the close function of the installed device; with the
    // device already replaced by an empty one it would call CloseOutput instead. The time source
    // is cleared too, since its lambda holds a pointer to this fixture, which is about to be
    // destroyed.
    BASS_Free();
    bass::SetOutputDevice({});
    bass::SetOutputAllowed(true);
    bass::SetTimeSource({});
  }
  // A stream of `seconds` of a sine in bin `bin`, from an MP3 of the given format.
  HSTREAM Load(double seconds, int bin, bass::testing::Mp3Format format = {}) {
    mp3_ = EncodeMp3(Sine(BinFrequency(bin), seconds, format.rate, format.channels, 0.5f), format);
    return BASS_StreamCreateFile(TRUE, mp3_.data(), 0, static_cast<DWORD>(mp3_.size()), BASS_STREAM_PRESCAN);
  }
  // Goes through bytes, so the result is a whole number of frames. Halves and quarters of a second
  // are exact in frames and in float, which lets the tests compare with EXPECT_EQ.
  double Seconds(HSTREAM stream) {
    return static_cast<double>(BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream)));
  }

  // In seconds. The start is arbitrary, as only differences count; steps such as 0.25 and 0.5 add
  // to it without rounding.
  double now_ = 1000.0;
  std::vector<std::uint8_t> mp3_;
};

TEST_F(StreamTest, PlayFromZeroThenFollowTheClockToTheEnd) {
  const HSTREAM stream = Load(2.0, 16);
  ASSERT_NE(stream, 0u);
  EXPECT_EQ(BASS_ChannelGetPosition(stream), 0u);
  ASSERT_EQ(BASS_StreamPlay(stream, FALSE, 0), TRUE);
  now_ += 0.25;  // time passes between the start and the positioning
  // Seeking to 0 drops the quarter second already played, so the following times count from here.
  ASSERT_EQ(BASS_ChannelSetPosition(stream, 0), TRUE);
  EXPECT_EQ(BASS_ChannelGetPosition(stream), 0u);
  now_ += 0.5;
  // 0.5 s * 44100 = 22050 frames, at 4 bytes each 88200.
  EXPECT_EQ(BASS_ChannelGetPosition(stream), 88200u);
  EXPECT_EQ(Seconds(stream), 0.5);
  now_ += 1.0;
  EXPECT_EQ(Seconds(stream), 1.5);
  now_ += 10.0;
  // Taken from the decoded frames and not from the 2 seconds asked for, since the decoded length
  // need not match to the frame. The position stops here although the time has run well past it,
  // and one frame further is refused as a seek target.
  const QWORD end = static_cast<QWORD>(bass::StreamPcm(stream)->Frames()) * bass::kBytesPerFrame;
  EXPECT_EQ(BASS_ChannelGetPosition(stream), end);
  EXPECT_EQ(BASS_ChannelSetPosition(stream, end + 4), FALSE);
}

TEST_F(StreamTest, FileOfAnotherRatePlaysAtTheRightSpeed) {
  // 22050 Hz mono, so loading has to double the rate and the channels.
  const HSTREAM stream = Load(2.0, 16, {22050, 1, 64, true});
  ASSERT_NE(stream, 0u);
  BASS_StreamPlay(stream, FALSE, 0);
  BASS_ChannelSetPosition(stream, 176400);  // one second, whatever the file's own format
  EXPECT_EQ(Seconds(stream), 1.0);
  now_ += 0.5;
  EXPECT_EQ(Seconds(stream), 1.5);
  float spectrum[512] = {};
  BASS_ChannelGetData(stream, spectrum, BASS_DATA_FFT512);
  // Samples taken as 44100 Hz without conversion would sound an octave higher and put the peak at
  // bin 32.
  EXPECT_EQ(std::max_element(spectrum, spectrum + 256) - spectrum, 16);
}

TEST_F(StreamTest, NeverGoesBackwardsWhenTheTimeSourceDoes) {
  const HSTREAM stream = Load(2.0, 16);
  BASS_StreamPlay(stream, FALSE, 0);
  now_ += 1.0;
  const QWORD before = BASS_ChannelGetPosition(stream);
  now_ -= 0.5;
  // Computed from the time alone, the position would fall back from 1 s to 0.5 s.
  EXPECT_EQ(BASS_ChannelGetPosition(stream), before);
}

TEST_F(StreamTest, SpectrumIsThatOfTheAudibleSamplesAndLeavesTheUpperHalfAlone) {
  const HSTREAM stream = Load(2.0, 24);
  BASS_StreamPlay(stream, FALSE, 0);
  now_ += 0.75;
  float spectrum[512];
  std::fill(spectrum, spectrum + 512, -1.0f);
  // 512 analysed frames of 4 bytes, not the size of the 256 floats written.
  EXPECT_EQ(BASS_ChannelGetData(stream, spectrum, BASS_DATA_FFT512), 2048u);
  float expected[256];
  // 0.75 s * 44100 = 33075, the frame audible now.
  bass::SpectrumAt(*bass::StreamPcm(stream), 33075, expected);
  EXPECT_TRUE(std::equal(spectrum, spectrum + 256, expected));
  EXPECT_NEAR(spectrum[24], 0.25f, 0.02f);
  // The -1 filled in beforehand shows that nothing past the 256 magnitudes is written, even though
  // the buffer holds 512.
  EXPECT_TRUE(std::all_of(spectrum + 256, spectrum + 512, [](float v) { return v == -1.0f; }));
}

TEST_F(StreamTest, HandleZeroIsASilentClockStartedByPlay) {
  EXPECT_EQ(BASS_ChannelGetPosition(0), 0u);
  now_ += 5.0;
  EXPECT_EQ(BASS_ChannelGetPosition(0), 0u);  // not started yet
  EXPECT_EQ(BASS_StreamPlay(0, FALSE, 0), TRUE);
  EXPECT_EQ(BASS_ChannelSetPosition(0, 0), TRUE);
  now_ += 133.9;
  // The position is rounded down to a whole frame, about 0.00002 s, so the comparison needs the
  // few float steps that EXPECT_FLOAT_EQ allows.
  EXPECT_FLOAT_EQ(BASS_ChannelBytes2Seconds(0, BASS_ChannelGetPosition(0)), 133.9f);
  float spectrum[512];
  std::fill(spectrum, spectrum + 512, -1.0f);
  BASS_ChannelGetData(0, spectrum, BASS_DATA_FFT512);
  EXPECT_TRUE(std::all_of(spectrum, spectrum + 256, [](float v) { return v == 0.0f; }));
  EXPECT_EQ(spectrum[256], -1.0f);
}

TEST_F(StreamTest, PauseHoldsThePositionAndPlayResumesOrRestarts) {
  const HSTREAM stream = Load(3.0, 16);
  ASSERT_NE(stream, 0u);
  EXPECT_EQ(BASS_ChannelPause(stream), FALSE);  // not playing yet
  ASSERT_EQ(BASS_ChannelPlay(stream, FALSE), TRUE);
  now_ += 0.5;
  EXPECT_EQ(BASS_ChannelPause(stream), TRUE);
  EXPECT_EQ(BASS_ChannelGetPosition(stream), 88200u);
  now_ += 1.0;
  EXPECT_EQ(BASS_ChannelGetPosition(stream), 88200u);
  EXPECT_EQ(BASS_ChannelPause(stream), FALSE);  // paused already
  // A seek while paused moves the position, which holds until playing resumes.
  ASSERT_EQ(BASS_ChannelSetPosition(stream, BASS_ChannelSeconds2Bytes(stream, 2.0f)), TRUE);
  now_ += 1.0;
  EXPECT_EQ(Seconds(stream), 2.0);
  EXPECT_EQ(BASS_ChannelPlay(stream, FALSE), TRUE);
  now_ += 0.25;
  EXPECT_EQ(Seconds(stream), 2.25);
  // Without a flush, playing a running stream must not move or re-anchor its clock.
  EXPECT_EQ(BASS_ChannelPlay(stream, FALSE), TRUE);  // playing already: goes on
  now_ += 0.25;
  EXPECT_EQ(Seconds(stream), 2.5);
  EXPECT_EQ(BASS_ChannelPlay(stream, TRUE), TRUE);  // from the beginning
  EXPECT_EQ(BASS_ChannelGetPosition(stream), 0u);
  now_ += 0.5;
  EXPECT_EQ(Seconds(stream), 0.5);
}

TEST_F(StreamTest, TheSilentClockPausesAndSeeksToo) {
  ASSERT_EQ(BASS_ChannelPlay(0, FALSE), TRUE);
  now_ += 10.0;
  EXPECT_EQ(BASS_ChannelPause(0), TRUE);
  now_ += 5.0;
  EXPECT_EQ(Seconds(0), 10.0);
  // Handle 0 has no stream and no length, so conversion and seek accept it without an end check.
  ASSERT_EQ(BASS_ChannelSetPosition(0, BASS_ChannelSeconds2Bytes(0, 60.0f)), TRUE);
  now_ += 5.0;
  EXPECT_EQ(Seconds(0), 60.0);
  EXPECT_EQ(BASS_ChannelPlay(0, FALSE), TRUE);
  now_ += 1.5;
  EXPECT_EQ(Seconds(0), 61.5);
  // Stream handles start at 1, so the lookup of 0 finds nothing and gives the same value as an
  // unknown handle.
  EXPECT_EQ(BASS_ChannelGetLength(0), ~QWORD{0});  // endless
}

TEST_F(StreamTest, LengthAndSecondsToBytesFollowTheDecodedSamples) {
  // Each Load replaces mp3_, but the earlier streams stay usable because they own their decoded
  // samples.
  for (const bass::testing::Mp3Format format : {bass::testing::Mp3Format{}, bass::testing::Mp3Format{22050, 1, 64, true}}) {
    SCOPED_TRACE(format.rate);
    const HSTREAM stream = Load(1.5, 16, format);
    ASSERT_NE(stream, 0u);
    const bass::Pcm* pcm = bass::StreamPcm(stream);
    EXPECT_EQ(BASS_ChannelGetLength(stream), pcm->Frames() * 4);
    EXPECT_NEAR(static_cast<double>(BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetLength(stream))), 1.5, 0.001);
    // Seeking to the last byte position of the decoded samples is allowed, one frame more is not.
    EXPECT_EQ(BASS_ChannelSetPosition(stream, BASS_ChannelGetLength(stream)), TRUE);
    EXPECT_EQ(BASS_ChannelSetPosition(stream, BASS_ChannelGetLength(stream) + 4), FALSE);
  }
  const HSTREAM stream = Load(1.0, 16);
  struct Case {
    float seconds;
    QWORD bytes;
  };
  // Whole sample frames, rounded down.
  for (const Case& c : {Case{0.0f, 0}, Case{1.0f, 176400}, Case{0.5f, 88200}, Case{1.5f / 44100.0f, 4},
                        Case{0.99f / 44100.0f, 0}, Case{60.0f, 60u * 176400u}, Case{133.9f, 5904989u * 4u}}) {
    SCOPED_TRACE(c.seconds);
    // The result is not capped at the stream's length: 60 s is converted although this stream
    // lasts 1 s. The float nearest 133.9 is slightly below it, giving 5904989.73 frames, hence
    // 5904989 and not 5904990.
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(stream, c.seconds), c.bytes);
  }
  EXPECT_EQ(BASS_ChannelSeconds2Bytes(stream, -1.0f), ~QWORD{0});
  // NaN fails every comparison, so it is caught by the negated test !(pos >= 0).
  EXPECT_EQ(BASS_ChannelSeconds2Bytes(stream, std::nanf("")), ~QWORD{0});
  EXPECT_EQ(BASS_ChannelSeconds2Bytes(777, 1.0f), ~QWORD{0});
  EXPECT_EQ(BASS_ChannelGetLength(777), ~QWORD{0});
  EXPECT_EQ(BASS_ChannelPause(777), FALSE);
  EXPECT_EQ(BASS_ChannelPlay(777, FALSE), FALSE);
}

TEST_F(StreamTest, UnknownHandlesAreRefused) {
  // Handles count up and BASS_Free does not reset the counter, so this number stays unknown only
  // while fewer than 777 streams have been loaded in the process.
  const DWORD unknown = 777;
  float spectrum[256] = {};
  EXPECT_EQ(BASS_StreamPlay(unknown, FALSE, 0), FALSE);
  EXPECT_EQ(BASS_ChannelSetPosition(unknown, 0), FALSE);
  EXPECT_EQ(BASS_ChannelGetPosition(unknown), ~QWORD{0});
  EXPECT_EQ(BASS_ChannelBytes2Seconds(unknown, 0), -1.0f);
  EXPECT_EQ(BASS_ChannelGetData(unknown, spectrum, BASS_DATA_FFT512), 0xFFFFFFFFu);
  // The request is checked before the handle, so even handle 0 is refused.
  EXPECT_EQ(BASS_ChannelGetData(0, spectrum, 1024), 0xFFFFFFFFu);  // raw sample data: not offered
  EXPECT_EQ(bass::StreamPcm(unknown), nullptr);
}

TEST_F(StreamTest, FailedLoadsReturnZeroWithTheReason) {
  EXPECT_EQ(BASS_StreamCreateFile(FALSE, "no-such-music.mp3", 0, 0, BASS_STREAM_PRESCAN), 0u);
  EXPECT_EQ(bass::LastLoadError(), "no-such-music.mp3: no such file");
  const char text[] = "not music";
  EXPECT_EQ(BASS_StreamCreateFile(TRUE, text, 0, sizeof text, 0), 0u);
  // A substring search, because the stored reason starts with a name for the source, here "music
  // in memory".
  EXPECT_NE(bass::LastLoadError().find("not an MP3 file"), std::string::npos);
  EXPECT_EQ(BASS_StreamCreateFile(FALSE, nullptr, 0, 0, 0), 0u);
}

TEST_F(StreamTest, InitTwiceFailsAndFreeEndsEveryStream) {
  const HSTREAM stream = Load(0.5, 16);
  ASSERT_NE(stream, 0u);
  EXPECT_EQ(BASS_Init(1, 44100, 0, nullptr, nullptr), FALSE);
  EXPECT_EQ(BASS_Free(), TRUE);
  EXPECT_EQ(BASS_ChannelGetPosition(stream), ~QWORD{0});
  EXPECT_EQ(BASS_Free(), FALSE);
  EXPECT_EQ(BASS_Init(-2, 44100, 0, nullptr, nullptr), FALSE);
  // The refused device -2 must not have marked the library as initialised, or this call would
  // fail.
  EXPECT_EQ(BASS_Init(1, 44100, 0, nullptr, nullptr), TRUE);
}

// A device driven by the test: it pulls samples when the test says so.
class DeviceTest : public StreamTest {
 protected:
  // Does not call the base SetUp, which would initialise the library without a device and make the
  // BASS_Init here fail. The device has to be installed first, because BASS_Init takes its copy of
  // it. TearDown is inherited.
  void SetUp() override {
    bass::SetTimeSource([this] { return now_; });
    bass::SetOutputAllowed(true);
    bass::SetOutputDevice({[this](bass::MixFunction mix, double* latency) {
                             mix_ = std::move(mix);
                             *latency = kLatency;
                             return true;
                           },
                           [this] { mix_ = {}; }});
    ASSERT_EQ(BASS_Init(1, 44100, 0, nullptr, nullptr), TRUE);
    ASSERT_TRUE(bass::HasOutputDevice());
  }
  // The buffer starts at zero because the mixer adds to what it finds there.
  std::vector<float> Pull(std::size_t frames) {
    std::vector<float> out(2 * frames, 0.0f);
    mix_(out.data(), frames, now_, kLatency);
    return out;
  }

  // In frames, about 46 ms: what the mixer hands over is heard this much later.
  static constexpr double kLatency = 2048.0;
  bass::MixFunction mix_;
};

TEST_F(DeviceTest, ThePositionIsWhatTheDeviceHasMadeAudible) {
  const HSTREAM stream = Load(2.0, 16);
  ASSERT_NE(stream, 0u);
  EXPECT_EQ(Pull(1024), std::vector<float>(2048, 0.0f));  // not playing: silence
  BASS_StreamPlay(stream, FALSE, 0);
  BASS_ChannelSetPosition(stream, 0);
  now_ += 0.1;
  // 0.1 s is 4410 frames, more than the latency, yet the clock may not pass the frames handed
  // over, still none.
  EXPECT_EQ(BASS_ChannelGetPosition(stream), 0u);  // nothing written yet

  const std::vector<float>& samples = bass::StreamPcm(stream)->samples;
  const std::vector<float> first = Pull(1024);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), samples.begin()));
  // Frame -1024 is heard now; frame 0 once 1024 frames have played.
  EXPECT_EQ(BASS_ChannelGetPosition(stream), 0u);
  // From frame -1024, 1536 frames further is frame 512.
  now_ += 1536.0 / 44100.0;
  EXPECT_EQ(BASS_ChannelGetPosition(stream), 512u * 4u);
  now_ += 1.0;  // the device stalls: no further than what it was given
  EXPECT_EQ(BASS_ChannelGetPosition(stream), 1024u * 4u);

  // A seek: the device goes on from there, and the clock waits for it.
  BASS_ChannelSetPosition(stream, 44100u * 4u);
  const std::vector<float> afterSeek = Pull(1024);
  EXPECT_TRUE(std::equal(afterSeek.begin(), afterSeek.end(), samples.begin() + 2 * 44100));
  // The mixer now reports frame 45124 - 2048 = 43076 as heard, which lies before the seek target,
  // so the position stays at the target.
  EXPECT_EQ(BASS_ChannelGetPosition(stream), 44100u * 4u);
}

TEST_F(DeviceTest, PauseStopsTheSamplesAndPlayGoesOnFromTheHeardOne) {
  const HSTREAM stream = Load(2.0, 16);
  const std::vector<float>& samples = bass::StreamPcm(stream)->samples;
  BASS_ChannelPlay(stream, FALSE);
  Pull(4096);  // frames 0..4095 handed over; with the latency, frame 2048 is heard now
  const QWORD heard = BASS_ChannelGetPosition(stream);
  EXPECT_EQ(heard, 2048u * 4u);
  ASSERT_EQ(BASS_ChannelPause(stream), TRUE);
  EXPECT_EQ(Pull(1024), std::vector<float>(2048, 0.0f));  // nothing more is handed over
  now_ += 1.0;
  EXPECT_EQ(BASS_ChannelGetPosition(stream), heard);
  ASSERT_EQ(BASS_ChannelPlay(stream, FALSE), TRUE);
  // The device goes on from the sample that was heard when the pause came.
  const std::vector<float> resumed = Pull(512);
  // The device had already taken frames up to 4095; resuming sets its read position back to 2048,
  // so those not yet heard at the pause are handed over again.
  EXPECT_TRUE(std::equal(resumed.begin(), resumed.end(), samples.begin() + 2 * 2048));
  EXPECT_EQ(BASS_ChannelGetPosition(stream), heard);  // and the clock waits for it
}

TEST_F(DeviceTest, ASeekWhilePausedIsHeardExactlyFromThere) {
  const HSTREAM stream = Load(2.0, 16);
  const std::vector<float>& samples = bass::StreamPcm(stream)->samples;
  BASS_ChannelPlay(stream, FALSE);
  Pull(2048);
  BASS_ChannelPause(stream);
  const QWORD target = BASS_ChannelSeconds2Bytes(stream, 1.25f);
  ASSERT_EQ(target, 55125u * 4u);
  ASSERT_EQ(BASS_ChannelSetPosition(stream, target), TRUE);
  EXPECT_EQ(BASS_ChannelGetPosition(stream), target);
  BASS_ChannelPlay(stream, FALSE);
  const std::vector<float> next = Pull(1024);
  EXPECT_TRUE(std::equal(next.begin(), next.end(), samples.begin() + 2 * 55125));
  // Heard after the device's latency: the position moves on from the target, never before it.
  EXPECT_EQ(BASS_ChannelGetPosition(stream), target);
  now_ += (kLatency + 100.0) / 44100.0;
  // The read position goes from 56149 to 58197; less the latency, frame 56149 is heard, past the
  // target 55125.
  Pull(2048);
  EXPECT_GT(BASS_ChannelGetPosition(stream), target);
}

TEST_F(DeviceTest, PastTheEndTheDeviceGetsSilenceAndTheClockStops) {
  const HSTREAM stream = Load(0.5, 16);
  const std::uint64_t frames = bass::StreamPcm(stream)->Frames();
  BASS_StreamPlay(stream, FALSE, 0);
  BASS_ChannelSetPosition(stream, (frames - 100) * 4);
  const std::vector<float> last = Pull(1024);
  // Only 100 frames were left, which fill the first 200 floats.
  EXPECT_TRUE(std::all_of(last.begin() + 200, last.end(), [](float v) { return v == 0.0f; }));
  // The read position runs on past the end during these pulls. Were it to stop there, each pull
  // would anchor the clock 2048 frames before the end.
  for (int i = 0; i < 4; ++i) {
    now_ += 1024.0 / 44100.0;
    Pull(1024);
  }
  now_ += 1.0;
  EXPECT_EQ(BASS_ChannelGetPosition(stream), frames * 4);
}

// Uses no fixture and no fake device, so BASS_Init tries the real output; the result must be TRUE
// whether or not that opens.
TEST(StreamOutput, InitSucceedsWithOrWithoutASoundDevice) {
  bass::SetOutputAllowed(true);
  EXPECT_EQ(BASS_Init(1, 44100, 0, nullptr, nullptr), TRUE);
  EXPECT_EQ(BASS_Free(), TRUE);
}

}  // namespace
