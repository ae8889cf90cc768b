#include "capture_options.h"

#include <gtest/gtest.h>

namespace {

TEST(CaptureOptions, ParsesEveryOption) {
  const char* argv[] = {"quil-capture", "--time", "10", "--time", "20.5", "--out", "dir", "--fps",
                        "30", "--sw", "--trace", "t.txt", "--data", "d", "--every", "2"};
  capture::Options options;
  std::string error;
  ASSERT_TRUE(capture::ParseOptions(16, argv, &options, &error)) << error;
  EXPECT_EQ(options.times, (std::vector<double>{10.0, 20.5}));
  EXPECT_EQ(options.outDir, "dir");
  EXPECT_EQ(options.fps, 30.0);
  EXPECT_TRUE(options.software);
  EXPECT_EQ(options.tracePath, "t.txt");
  EXPECT_EQ(options.dataDir, "d");
  EXPECT_EQ(options.every, 2.0);
}

TEST(CaptureOptions, RejectsBadCommandLines) {
  const std::vector<std::vector<const char*>> bad = {
      {"quil-capture", "--time"},        {"quil-capture", "--time", "abc"},
      {"quil-capture", "--time", "-1"},  {"quil-capture", "--fps", "0"},
      {"quil-capture", "--every", "0"},  {"quil-capture", "--bogus"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args.back());
    capture::Options options;
    std::string error;
    EXPECT_FALSE(capture::ParseOptions(static_cast<int>(args.size()), args.data(), &options, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(CaptureOptions, NearestFrameAndNames) {
  EXPECT_EQ(capture::NearestFrame(10.0, 60.0), 600);
  EXPECT_EQ(capture::NearestFrame(20.5, 60.0), 1230);
  EXPECT_EQ(capture::NearestFrame(0.009, 60.0), 1);  // 0.54 frames rounds to frame 1
  EXPECT_EQ(capture::FrameTime(1230, 60.0), 20.5f);
  EXPECT_EQ(capture::FrameFileName(10.0), "frame-10.000.png");
  EXPECT_EQ(capture::FrameFileName(20.5), "frame-20.500.png");
}

}  // namespace
