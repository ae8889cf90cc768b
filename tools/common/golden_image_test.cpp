// The golden-frame helper: PNG round trip, the per-channel comparison, the diff picture, and
// the files and message of a frame that does not match.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "golden_image.h"
#include "png_writer.h"

namespace {

namespace fs = std::filesystem;

class GoldenImageTest : public ::testing::Test {
 protected:
  // The checks compare unless a test asks for new goldens, even while the suite is run with
  // QUIL_UPDATE_GOLDEN=1 to re-make the scenes' pictures.
  void SetUp() override {
    if (const char* update = std::getenv("QUIL_UPDATE_GOLDEN")) {
      savedUpdate_ = update;
    }
    unsetenv("QUIL_UPDATE_GOLDEN");
    // A folder of each test's own: CTest runs the tests of this fixture at the same time.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder_ = fs::temp_directory_path() / ("quil-golden-image-test-" + test + "-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    image_.width = 4;
    image_.height = 3;
    image_.pixels = {0xFF000000u, 0xFFFFFFFFu, 0xFF102030u, 0xFF808080u, 0xFFFF0000u, 0xFF00FF00u,
                     0xFF0000FFu, 0xFF123456u, 0xFFFEDCBAu, 0xFF010101u, 0xFF7F7F7Fu, 0xFFABCDEFu};
  }
  void TearDown() override {
    fs::remove_all(folder_);
    if (savedUpdate_.has_value()) {
      setenv("QUIL_UPDATE_GOLDEN", savedUpdate_->c_str(), 1);
    } else {
      unsetenv("QUIL_UPDATE_GOLDEN");
    }
  }

  // Returns the path even when writing fails. EXPECT is used because gtest's ASSERT macros only
  // work in functions returning void.
  std::string Write(const std::string& name, const tools::ArgbImage& image) {
    const std::string path = (folder_ / name).string();
    std::string error;
    EXPECT_TRUE(base::WritePngRgb(path, image.width, image.height, image.pixels, &error)) << error;
    return path;
  }

  fs::path folder_;
  tools::ArgbImage image_;
  std::optional<std::string> savedUpdate_;
};

TEST_F(GoldenImageTest, PngRoundTripIsExact) {
  tools::ArgbImage read;
  std::string error;
  ASSERT_TRUE(tools::ReadPng(Write("round.png", image_), &read, &error)) << error;
  EXPECT_EQ(read.width, 4);
  EXPECT_EQ(read.height, 3);
  EXPECT_EQ(read.pixels, image_.pixels);
}

// Covers two different failures: a file that is not there, and one that exists but holds no PNG.
TEST_F(GoldenImageTest, UnreadableFilesSayWhich) {
  tools::ArgbImage read;
  std::string error;
  EXPECT_FALSE(tools::ReadPng((folder_ / "missing.png").string(), &read, &error));
  EXPECT_NE(error.find("missing.png"), std::string::npos);
  const std::string notPng = (folder_ / "text.png").string();
  {
    std::FILE* file = std::fopen(notPng.c_str(), "wb");
    std::fputs("not a picture", file);
    // Closing flushes the buffered text to disk before ReadPng opens the file.
    std::fclose(file);
  }
  EXPECT_FALSE(tools::ReadPng(notPng, &read, &error));
  EXPECT_NE(error.find("text.png"), std::string::npos);
}

TEST_F(GoldenImageTest, ComparisonCountsPixelsOffByMoreThanTheTolerance) {
  tools::ArgbImage other = image_;
  other.pixels[1] = 0xFFFFFFF9u;  // blue off by 6
  other.pixels[5] = 0x0000F000u;  // green off by 15; alpha is not compared
  other.pixels[7] = 0x00123456u;  // alpha alone
  // A tolerance of 6 still accepts the blue that is off by 6, which leaves only the green one; at
  // 5, below, both count.
  const tools::ImageComparison loose = tools::CompareImages(image_, other, 6);
  EXPECT_TRUE(loose.sameSize);
  EXPECT_EQ(loose.differingPixels, 1);
  EXPECT_EQ(loose.largestDifference, 15);
  EXPECT_EQ(tools::CompareImages(image_, other, 5).differingPixels, 2);
  tools::ArgbImage smaller = image_;
  smaller.height = 2;
  // 4 x 2 pixels, so the smaller picture is consistent in itself and is refused for its size
  // alone.
  smaller.pixels.resize(8);
  EXPECT_FALSE(tools::CompareImages(image_, smaller, 6).sameSize);

  const tools::ArgbImage diff = tools::DiffImage(image_, other, 6);
  ASSERT_EQ(diff.pixels.size(), image_.pixels.size());
  EXPECT_EQ(diff.pixels[5], 0xFFFF0000u);
  // This pixel is off by 6, within the tolerance, so it is drawn as a match: 0xFF >> 2 is 0x3F.
  EXPECT_EQ(diff.pixels[1], 0xFF3F3F3Fu);  // white at a quarter
}

TEST_F(GoldenImageTest, MismatchWritesTheFrameAndTheDiff) {
  tools::GoldenCheck check;
  check.goldenPath = Write("golden.png", image_);
  check.outputDir = (folder_ / "out").string();
  check.name = "frame";
  check.tolerance = 4;
  check.pixelBudget = 1;
  std::string message;
  tools::ArgbImage actual = image_;
  // Black to 0x20 is 32 levels, well over the tolerance of 4, so this pixel uses up the whole
  // budget of 1.
  actual.pixels[0] = 0xFF202020u;
  EXPECT_TRUE(tools::MatchesGolden(check, actual, &message)) << "one pixel is within the budget";
  // The second differing pixel, off by up to 48 in blue, takes the count past the budget.
  actual.pixels[2] = 0xFF000000u;
  EXPECT_FALSE(tools::MatchesGolden(check, actual, &message));
  EXPECT_NE(message.find("2 pixels differ"), std::string::npos) << message;
  EXPECT_TRUE(fs::exists(folder_ / "out" / "frame-actual.png"));
  EXPECT_TRUE(fs::exists(folder_ / "out" / "frame-diff.png"));

  check.goldenPath = (folder_ / "none.png").string();
  // The frame itself is the unchanged picture, so only the absent golden can fail this check; the
  // message gets the file name from ReadPng's error.
  EXPECT_FALSE(tools::MatchesGolden(check, image_, &message));
  EXPECT_NE(message.find("none.png"), std::string::npos) << message;
}

// QUIL_UPDATE_GOLDEN=1 rewrites a golden from the frame, except where the check is one that
// compares with goldens another check makes.
TEST_F(GoldenImageTest, UpdateRewritesOnlyGoldensThatMayBeUpdated) {
  // Set after SetUp has removed the variable; TearDown restores the outer value even if an
  // assertion ends the test early.
  setenv("QUIL_UPDATE_GOLDEN", "1", 1);
  tools::GoldenCheck check;
  check.goldenPath = Write("golden.png", image_);
  check.outputDir = (folder_ / "out").string();
  check.name = "frame";
  tools::ArgbImage actual = image_;
  // 0x80 to 0 is 128 levels, beyond the default tolerance of 8, and the default budget allows no
  // such pixel.
  actual.pixels[3] = 0xFF000000u;
  std::string message;
  // The refusal has to come first: once the golden has been rewritten from this frame, the
  // comparison would pass and prove nothing.
  check.mayUpdate = false;
  EXPECT_FALSE(tools::MatchesGolden(check, actual, &message)) << "compared, not written";
  check.mayUpdate = true;
  EXPECT_TRUE(tools::MatchesGolden(check, actual, &message)) << message;
  tools::ArgbImage read;
  std::string error;
  ASSERT_TRUE(tools::ReadPng(check.goldenPath, &read, &error)) << error;
  // Reading the file back shows that the golden itself was replaced, not merely that the check
  // passed.
  EXPECT_EQ(read.pixels, actual.pixels);
}

}  // namespace
