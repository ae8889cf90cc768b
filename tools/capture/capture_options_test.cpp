/*
 * Checks option parsing and the calculations beside it by calling them directly, without rendering
 * a frame or starting ffmpeg. The parsing tests build an argv by hand, pass its length and compare
 * the resulting Options fields, or expect a refusal with a message. The others compare frame
 * numbers, sample positions, arguments and progress text with values worked out beforehand.
 */
#include "capture_options.h"

#include <gtest/gtest.h>

namespace {

TEST(CaptureOptions, ParsesEveryOption) {
  const char* argv[] = {"quil-capture", "--time", "10", "--time", "20.5", "--out", "dir", "--fps",
                        "30", "--sw", "--trace", "t.txt", "--data", "d", "--every", "2"};
  capture::Options options;
  std::string error;
  // The count is written by hand and must match argv. ASSERT stops the test here on failure, so
  // the checks below never look at half-filled options.
  ASSERT_TRUE(capture::ParseOptions(16, argv, &options, &error)) << error;
  // Both times survive in the order given, which shows that --time appends and does not overwrite.
  EXPECT_EQ(options.times, (std::vector<double>{10.0, 20.5}));
  EXPECT_EQ(options.outDir, "dir");
  EXPECT_EQ(options.fps, 30.0);
  EXPECT_TRUE(options.software);
  EXPECT_EQ(options.tracePath, "t.txt");
  EXPECT_EQ(options.dataDir, "d");
  EXPECT_EQ(options.every, 2.0);
}

TEST(CaptureOptions, ParsesVideoOptions) {
  const char* argv[] = {"quil-capture", "--video", "show.mp4", "--until", "12.5", "--music", "m.mp3",
                        "--hashes", "h.txt"};
  capture::Options options;
  std::string error;
  ASSERT_TRUE(capture::ParseOptions(9, argv, &options, &error)) << error;
  EXPECT_EQ(options.videoPath, "show.mp4");
  EXPECT_EQ(options.until, 12.5);
  EXPECT_EQ(options.musicPath, "m.mp3");
  EXPECT_EQ(options.hashPath, "h.txt");
}

TEST(CaptureOptions, ParsesTheContactSheet) {
  const char* argv[] = {"quil-capture", "--every", "4", "--sheet", "show.png"};
  capture::Options options;
  std::string error;
  ASSERT_TRUE(capture::ParseOptions(5, argv, &options, &error)) << error;
  EXPECT_EQ(options.sheetPath, "show.png");
  // An empty value is still a value to the parser, so this refusal comes from TakeOption's own
  // check.
  const char* empty[] = {"quil-capture", "--sheet", ""};
  EXPECT_FALSE(capture::ParseOptions(3, empty, &options, &error));
}

TEST(CaptureOptions, ParsesTheBackend) {
  for (const char* name : {"cpu", "gl", "null"}) {
    SCOPED_TRACE(name);
    const char* argv[] = {"quil-capture", "--backend", name, "--time", "1"};
    capture::Options options;
    std::string error;
    ASSERT_TRUE(capture::ParseOptions(5, argv, &options, &error)) << error;
    EXPECT_EQ(options.backend, name);
  }
}

TEST(CaptureOptions, RejectsBadCommandLines) {
  // The rows cover a missing value, text that is no number, a negative, numbers out of range, an
  // unknown option, an empty path and an unknown backend.
  const std::vector<std::vector<const char*>> bad = {
      {"quil-capture", "--time"},        {"quil-capture", "--time", "abc"},
      {"quil-capture", "--time", "-1"},  {"quil-capture", "--fps", "0"},
      {"quil-capture", "--every", "0"},  {"quil-capture", "--bogus"},
      {"quil-capture", "--video"},       {"quil-capture", "--video", ""},
      {"quil-capture", "--until", "x"},  {"quil-capture", "--backend", "vulkan"},
      {"quil-capture", "--backend"},
  };
  for (const auto& args : bad) {
    // Names the last argument of the failing row in the test output.
    SCOPED_TRACE(args.back());
    capture::Options options;
    std::string error;
    EXPECT_FALSE(capture::ParseOptions(static_cast<int>(args.size()), args.data(), &options, &error));
    // A refusal without a message would leave the user with no reason, so both are required.
    EXPECT_FALSE(error.empty());
  }
}

TEST(CaptureOptions, NearestFrameAndNames) {
  EXPECT_EQ(capture::NearestFrame(10.0, 60.0), 600);
  EXPECT_EQ(capture::NearestFrame(20.5, 60.0), 1230);
  EXPECT_EQ(capture::NearestFrame(0.009, 60.0), 1);  // 0.54 frames rounds to frame 1
  // 20.5 has an exact float value, so plain equality is sound here.
  EXPECT_EQ(capture::FrameTime(1230, 60.0), 20.5f);
  EXPECT_EQ(capture::FrameFileName(10.0), "frame-10.000.png");
  EXPECT_EQ(capture::FrameFileName(20.5), "frame-20.500.png");
}

TEST(CaptureOptions, ClockArithmetic) {
  // As in the demo's loop, the first frame whose time reaches the end is the last one: 133.9
  // in single precision is just below 133.9, so at 60 fps that is frame 8035, not 8034.
  EXPECT_EQ(capture::LastFrame(133.9, 60.0), 8035);
  // The search starts at frame 58 and stops at 60, whose time is exactly 2.0 and so no longer
  // below the end.
  EXPECT_EQ(capture::LastFrame(2.0, 30.0), 60);
  // The start would be -2 without the clamp to 0; frame 0 already reaches an end of 0.
  EXPECT_EQ(capture::LastFrame(0.0, 60.0), 0);
  EXPECT_EQ(capture::FrameSample(1, 60.0), 735u);
  // 8035 x 735, with no rounding involved.
  EXPECT_EQ(capture::FrameSample(8035, 60.0), 5905725u);
  EXPECT_EQ(capture::FrameSample(1, 30000.0 / 1001.0), 1471u);  // 1471.47
}

TEST(CaptureOptions, FfmpegCommandLine) {
  const std::vector<std::string> args = capture::FfmpegArguments("out dir/show.mp4", 29.97, 800, 600, 3);
  // front and back are undefined on an empty vector, so this has to stop the test.
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.front(), "ffmpeg");
  EXPECT_EQ(args.back(), "out dir/show.mp4");  // one argument, spaces and all: no shell
  // Returns the argument following the given flag, passing over the first skip matches. The &&
  // lowers skip only when the flag matches, so skip counts occurrences and not positions; this is
  // how the second -i is reached.
  auto after = [&args](const std::string& flag, int skip = 0) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == flag && skip-- == 0) {
        return args[i + 1];
      }
    }
    return std::string("(missing)");
  };
  EXPECT_EQ(after("-framerate"), "29.97");
  EXPECT_EQ(after("-video_size"), "800x600");
  EXPECT_EQ(after("-i"), "pipe:0");
  // The descriptor passed as 3 above must appear as the second input.
  EXPECT_EQ(after("-i", 1), "pipe:3");
  EXPECT_EQ(after("-c:v"), "libx264");
  EXPECT_EQ(after("-c:a"), "aac");
}

TEST(CaptureOptions, ProgressLine) {
  // Half of 24 marks is 12, and 50 frames in 10 s is 5 fps, leaving 10 s for the other 50.
  EXPECT_EQ(capture::ProgressLine(50, 100, 10.0), "[############............] 50/100 frames  5.0 fps  0:10 left");
  // Zero elapsed time gives no rate, so the line ends after the frame count.
  EXPECT_EQ(capture::ProgressLine(0, 100, 0.0), "[........................] 0/100 frames");
  // 26 characters are the 24 marks and two brackets; the rate and time after them are not
  // compared.
  EXPECT_EQ(capture::ProgressLine(8035, 8035, 100.0).substr(0, 26), "[########################]");
}

}  // namespace
