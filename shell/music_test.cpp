// The music player's messages and clock: a missing or damaged file, a failed start, and the
// time that GetTime reports, on a time source of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bass_host.h"
#include "bass_test_mp3.h"
#include "music.h"
#include "win32_host.h"

namespace {

class MusicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::SetHeadless(true);
    win32::ClearShownMessages();
    bass::SetOutputAllowed(false);
    bass::SetTimeSource([this] { return now_; });
  }
  void TearDown() override {
    shell::Music::Free();
    bass::SetTimeSource({});
    bass::SetOutputAllowed(true);
    std::filesystem::remove(path_);
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const win32::ShownMessage& message : win32::ShownMessages()) {
      EXPECT_EQ(message.caption, "BASS");
      texts.push_back(message.text);
    }
    return texts;
  }

  double now_ = 50.0;
  // One name per process: CTest runs the tests of this file side by side.
  std::string path_ = (std::filesystem::temp_directory_path() /
                       ("quil-music-test-" + std::to_string(::getpid()) + ".mp3")).string();
};

TEST_F(MusicTest, MissingOrDamagedFileShowsTheMessageAndTheShowGoesOnInSilence) {
  struct Case {
    const char* label;
    const char* contents;  // null: no file at all
  };
  for (const Case& c : {Case{"missing", nullptr}, Case{"empty", ""}, Case{"text", "this is not music\n"},
                        Case{"damaged header", "\xFF\xFB\x90\x00 and then nothing"}}) {
    SCOPED_TRACE(c.label);
    win32::ClearShownMessages();
    std::filesystem::remove(path_);
    if (c.contents != nullptr) {
      std::ofstream(path_, std::ios::binary) << c.contents;
    }
    shell::Music::Init(nullptr);
    shell::Music::Load(path_.c_str());
    shell::Music::Play(0.0);
    EXPECT_EQ(Texts(), std::vector<std::string>{"BASS error, file not found?"});

    EXPECT_EQ(shell::Music::GetTime(), 0.0f);
    now_ += 2.5;
    EXPECT_EQ(shell::Music::GetTime(), 2.5f);  // the silent clock runs, so the show can end
    float spectrum[512];
    std::fill(spectrum, spectrum + 512, 7.0f);
    shell::Music::UpdateSpectrum(spectrum);
    EXPECT_TRUE(std::all_of(spectrum, spectrum + 256, [](float v) { return v == 0.0f; }));
    EXPECT_EQ(spectrum[256], 7.0f);
    shell::Music::Free();
  }
}

TEST_F(MusicTest, PlayPositionsAtSecondsTimes176400Bytes) {
  shell::Music::Init(nullptr);
  shell::Music::Load(path_.c_str());  // no file: the silent stream, 176400 bytes a second
  shell::Music::Play(1.0);
  EXPECT_EQ(shell::Music::GetTime(), 1.0f);
  now_ += 0.25;
  EXPECT_EQ(shell::Music::GetTime(), 1.25f);
  shell::Music::Play(0.0);
  EXPECT_EQ(shell::Music::GetTime(), 0.0f);
}

TEST_F(MusicTest, PauseResumeAndSetTimeMoveTheClock) {
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "no music: the silent clock" : "music");
    std::filesystem::remove(path_);
    if (!silent) {
      // A real stream: the test tone written where the demo's music would be.
      const std::vector<std::uint8_t> mp3 = bass::testing::EncodeMp3(
          bass::testing::Sine(1000.0, 3.0, 44100, 2, 0.5f), bass::testing::Mp3Format{});
      std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(mp3.data()),
                                                   static_cast<std::streamsize>(mp3.size()));
    }
    shell::Music::Init(nullptr);
    shell::Music::Load(path_.c_str());
    shell::Music::Play(0.0);
    now_ += 0.5;
    EXPECT_EQ(shell::Music::GetTime(), 0.5f);
    EXPECT_TRUE(shell::Music::Pause());
    EXPECT_FALSE(shell::Music::Pause());
    EXPECT_TRUE(shell::Music::IsPaused());
    now_ += 2.0;
    EXPECT_EQ(shell::Music::GetTime(), 0.5f);
    shell::Music::SetTime(2.0);
    EXPECT_EQ(shell::Music::GetTime(), 2.0f);
    EXPECT_TRUE(shell::Music::Resume());
    EXPECT_FALSE(shell::Music::Resume());
    now_ += 0.25;
    EXPECT_EQ(shell::Music::GetTime(), 2.25f);
    shell::Music::SetTime(1.0);  // playing: on from there
    now_ += 0.5;
    EXPECT_EQ(shell::Music::GetTime(), 1.5f);
    shell::Music::Free();
    EXPECT_FALSE(shell::Music::IsPaused());
  }
  EXPECT_TRUE(Texts().empty() || Texts() == std::vector<std::string>{"BASS error, file not found?"});
}

TEST_F(MusicTest, SecondInitShowsBassError) {
  shell::Music::Init(nullptr);
  shell::Music::Init(nullptr);  // the library is already running: a real failure
  EXPECT_EQ(Texts(), std::vector<std::string>{"BASS error"});
}

}  // namespace
