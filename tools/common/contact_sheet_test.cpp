// The contact sheet of a capture: where the thumbnails and labels of a two-frame capture go,
// that a thumbnail is the letterboxed picture shrunk, and the labels' text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "contact_sheet.h"
#include "golden_image.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr std::uint32_t kGround = 0xFF202226u;

// An 800 x 600 frame: blue bars above and below the 800 x 400 letterbox, which is `fill` with
// a white 8 x 8 block at its top left corner.
std::vector<std::uint32_t> Frame(std::uint32_t fill) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight, 0xFF0000FFu);
  for (int y = 100; y < 500; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool corner = y < 108 && x < 8;
      pixels[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] = corner ? 0xFFFFFFFFu : fill;
    }
  }
  return pixels;
}

std::uint32_t At(const tools::ArgbImage& image, int x, int y) {
  return image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)];
}

int Brightness(std::uint32_t p) { return static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)); }

// Columns [first, last] that hold label ink in the rows [top, bottom); first > last when none.
std::pair<int, int> InkColumns(const tools::ArgbImage& image, int left, int right, int top, int bottom) {
  std::pair<int, int> span{right, left - 1};
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      if (Brightness(At(image, x, y)) > Brightness(kGround) + 90) {
        span.first = std::min(span.first, x);
        span.second = std::max(span.second, x);
      }
    }
  }
  return span;
}

class TwoFrameSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sheet_.Add(0.0, kWidth, kHeight, Frame(0xFFFF0000u)));
    ASSERT_TRUE(sheet_.Add(12.5, kWidth, kHeight, Frame(0xFF00FF00u)));
    std::string error;
    ASSERT_TRUE(sheet_.Render(&image_, &error)) << error;
    layout_ = tools::SheetLayout::For(2, 800, 400);
  }

  tools::ContactSheet sheet_;
  tools::ArgbImage image_;
  tools::SheetLayout layout_;
};

TEST_F(TwoFrameSheet, HasOneRowOfTwoQuarterSizeThumbnails) {
  EXPECT_EQ(layout_.thumbWidth, 200);
  EXPECT_EQ(layout_.thumbHeight, 100);
  EXPECT_EQ(layout_.columns, 2);
  EXPECT_EQ(layout_.rows, 1);
  const int m = tools::SheetLayout::kMargin;
  EXPECT_EQ(image_.width, 2 * m + 2 * 200 + tools::SheetLayout::kGap);
  EXPECT_EQ(image_.height, 2 * m + 100 + tools::SheetLayout::kLabelHeight);
  EXPECT_EQ(layout_.CellLeft(0), m);
  EXPECT_EQ(layout_.CellLeft(1), m + 200 + tools::SheetLayout::kGap);
  EXPECT_EQ(layout_.CellTop(1), m);
}

TEST_F(TwoFrameSheet, ThumbnailsAreTheLetterboxedPicturesInOrder) {
  const std::uint32_t fills[] = {0xFFFF0000u, 0xFF00FF00u};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const int left = layout_.CellLeft(i);
    const int top = layout_.CellTop(i);
    // The white block of the picture's corner is the thumbnail's 2 x 2 corner: the bars are
    // cut away and the picture is not flipped.
    EXPECT_EQ(At(image_, left, top), 0xFFFFFFFFu);
    EXPECT_EQ(At(image_, left + 1, top + 1), 0xFFFFFFFFu);
    EXPECT_EQ(At(image_, left + 2, top), fills[i]);
    // Every other thumbnail pixel is the picture's colour, bottom row and right column too.
    for (int y = 0; y < 100; ++y) {
      for (int x = (y < 2 ? 2 : 0); x < 200; ++x) {
        ASSERT_EQ(At(image_, left + x, top + y), fills[i]) << x << ", " << y;
      }
    }
    // Ground right around it.
    EXPECT_EQ(At(image_, left - 1, top + 50), kGround);
    EXPECT_EQ(At(image_, left + 200, top + 50), kGround);
    EXPECT_EQ(At(image_, left + 100, top - 1), kGround);
  }
}

TEST_F(TwoFrameSheet, EachThumbnailIsLabelledBelowWithItsTime) {
  const int labelTop = layout_.CellTop(0) + 100;
  const int labelBottom = labelTop + tools::SheetLayout::kLabelHeight;
  const auto first = InkColumns(image_, layout_.CellLeft(0), layout_.CellLeft(1), labelTop, labelBottom);
  const auto second = InkColumns(image_, layout_.CellLeft(1), image_.width, labelTop, labelBottom);
  ASSERT_LE(first.first, first.second) << "no label under the first frame";
  ASSERT_LE(second.first, second.second) << "no label under the second frame";
  // Labels start at their cell's left edge; "12.5 s" is wider than "0 s".
  EXPECT_LT(first.first - layout_.CellLeft(0), 8);
  EXPECT_LT(second.first - layout_.CellLeft(1), 8);
  const int firstWidth = first.second - first.first;
  const int secondWidth = second.second - second.first;
  EXPECT_GT(secondWidth, firstWidth + 15);
  EXPECT_LT(secondWidth, 200);
  // Nothing but ground in the margins outside thumbnails and labels.
  for (int x = 0; x < image_.width; ++x) {
    ASSERT_EQ(At(image_, x, 0), kGround) << x;
    ASSERT_EQ(At(image_, x, image_.height - 1), kGround) << x;
  }
}

TEST(ContactSheet, LabelsAreSecondsWithoutTrailingZeros) {
  const struct {
    double seconds;
    const char* label;
  } cases[] = {{0.0, "0 s"}, {2.0, "2 s"}, {2.5, "2.5 s"}, {12.25, "12.25 s"}, {0.1234, "0.123 s"}, {133.9, "133.9 s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(tools::SheetLabel(c.seconds), c.label);
  }
}

TEST(ContactSheet, SevenFramesWrapIntoASecondRow) {
  const tools::SheetLayout layout = tools::SheetLayout::For(7, 800, 400);
  EXPECT_EQ(layout.columns, tools::SheetLayout::kMaxColumns);
  EXPECT_EQ(layout.rows, 2);
  EXPECT_EQ(layout.CellLeft(6), layout.CellLeft(0));
  EXPECT_EQ(layout.CellTop(6), layout.CellTop(0) + 100 + tools::SheetLayout::kLabelHeight + tools::SheetLayout::kGap);
}

TEST(ContactSheet, RefusesAFrameOfAnotherSizeAndAnEmptySheet) {
  tools::ContactSheet sheet;
  tools::ArgbImage image;
  std::string error;
  EXPECT_FALSE(sheet.Render(&image, &error));
  EXPECT_FALSE(error.empty());
  ASSERT_TRUE(sheet.Add(1.0, kWidth, kHeight, Frame(0xFF808080u)));
  EXPECT_FALSE(sheet.Add(2.0, 640, 480, std::vector<std::uint32_t>(640 * 480)));
  EXPECT_FALSE(sheet.Add(2.0, kWidth, kHeight, std::vector<std::uint32_t>(10)));
  EXPECT_EQ(sheet.Count(), 1);
}

TEST(ContactSheet, WritesAPngOfTheRenderedSheet) {
  tools::ContactSheet sheet;
  ASSERT_TRUE(sheet.Add(4.0, kWidth, kHeight, Frame(0xFF336699u)));
  const std::string path = (std::filesystem::temp_directory_path() / "quil-contact-sheet-test.png").string();
  std::string error;
  ASSERT_TRUE(sheet.Write(path, &error)) << error;
  tools::ArgbImage read;
  ASSERT_TRUE(tools::ReadPng(path, &read, &error)) << error;
  tools::ArgbImage rendered;
  ASSERT_TRUE(sheet.Render(&rendered, &error)) << error;
  const tools::ImageComparison comparison = tools::CompareImages(rendered, read, 0);
  EXPECT_TRUE(comparison.sameSize);
  EXPECT_EQ(comparison.differingPixels, 0);
  std::filesystem::remove(path);
}

}  // namespace
