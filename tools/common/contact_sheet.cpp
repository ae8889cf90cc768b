/*
 * Shrinks captured frames into thumbnails and lays them out on one labelled sheet. Add crops a
 * frame to its LetterboxBand, averages blocks of pixels and keeps only the small result; the first
 * accepted frame fixes the size that later ones must have. Render asks SheetLayout for the places,
 * copies the thumbnails in the order added, draws the labels into a separate ink image and blends
 * that over the sheet. Write renders afresh and passes the pixels on as a PNG.
 */
#include "contact_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "content_image.h"
#include "content_text.h"
#include "png_writer.h"

namespace tools {
namespace {

// 0xAARRGGBB, opaque. The contact sheet test holds its own copy of this value, so change both
// together.
constexpr std::uint32_t kGround = 0xFF202226u;
// Red, green, blue as fractions of full brightness, the order in which Render walks the channels.
constexpr float kInk[3] = {0.92f, 0.92f, 0.88f};

std::uint32_t Channel(std::uint32_t pixel, int shift) { return (pixel >> shift) & 0xFFu; }

}  // namespace

SheetLayout SheetLayout::For(int count, int pictureWidth, int pictureHeight) {
  SheetLayout layout;
  layout.count = count;
  // Whole division drops a remainder: a width of 802 still gives 200. The floor of 1 keeps a
  // picture narrower than kShrink from vanishing.
  layout.thumbWidth = std::max(1, pictureWidth / kShrink);
  layout.thumbHeight = std::max(1, pictureHeight / kShrink);
  // At least one column even for a count of 0, because the next line and the cell functions divide
  // by it.
  layout.columns = std::clamp(count, 1, kMaxColumns);
  // Rounds up: 7 frames in 6 columns give (7 + 5) / 6 = 2 rows.
  layout.rows = std::max(1, (count + layout.columns - 1) / layout.columns);
  return layout;
}

int SheetLayout::Width() const { return 2 * kMargin + columns * thumbWidth + (columns - 1) * kGap; }

int SheetLayout::Height() const { return 2 * kMargin + rows * (thumbHeight + kLabelHeight) + (rows - 1) * kGap; }

int SheetLayout::CellLeft(int index) const { return kMargin + (index % columns) * (thumbWidth + kGap); }

// With thumbnails 100 high, frame 6 starts the second row at 12 + 1 * (100 + 22 + 10) = 144.
int SheetLayout::CellTop(int index) const {
  return kMargin + (index / columns) * (thumbHeight + kLabelHeight + kGap);
}

std::string SheetLabel(double seconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  std::string label = text;
  // Stops at the decimal point at the latest, so zeros of the whole part survive: "10.000" becomes
  // "10." here and "10" below.
  while (label.back() == '0') {
    label.pop_back();
  }
  if (label.back() == '.') {
    label.pop_back();
  }
  // A tiny negative time such as -0.0001 prints as "-0.000" and has shrunk to "-0" by now.
  if (label == "-0") {
    label = "0";
  }
  return label + " s";
}

PictureBand LetterboxBand(int frameWidth, int frameHeight) {
  const int height = frameWidth / 2;
  if (height >= frameHeight) {
    return {0, frameHeight};
  }
  // When the rows left over are odd in number, the extra one falls below the band.
  return {(frameHeight - height) / 2, height};
}

bool ContactSheet::Add(double seconds, int width, int height, const std::vector<std::uint32_t>& pixels) {
  // The signs are tested before the casts, which would turn a negative size into a huge one; the
  // product is taken in size_t so that it cannot overflow an int.
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return false;
  }
  if (thumbs_.empty()) {
    frameWidth_ = width;
    frameHeight_ = height;
    const PictureBand band = LetterboxBand(width, height);
    // Only the thumbnail size is taken from this layout, so the count of 1 is arbitrary; Render
    // makes the real layout once all frames are known.
    const SheetLayout layout = SheetLayout::For(1, width, band.height);
    thumbWidth_ = layout.thumbWidth;
    thumbHeight_ = layout.thumbHeight;
  } else if (width != frameWidth_ || height != frameHeight_) {
    return false;
  }
  const PictureBand band = LetterboxBand(width, height);
  constexpr int k = SheetLayout::kShrink;
  Thumb thumb;
  thumb.seconds = seconds;
  thumb.pixels.resize(static_cast<std::size_t>(thumbWidth_) * static_cast<std::size_t>(thumbHeight_));
  for (int ty = 0; ty < thumbHeight_; ++ty) {
    for (int tx = 0; tx < thumbWidth_; ++tx) {
      std::uint32_t sum[3] = {0, 0, 0};
      int taps = 0;
      for (int j = 0; j < k; ++j) {
        // The clamps here and on x matter only for a picture smaller than one block: at width 3
        // the fourth tap reads column 2 again instead of running past the row.
        const int y = band.top + std::min(ty * k + j, band.height - 1);
        for (int i = 0; i < k; ++i) {
          const int x = std::min(tx * k + i, width - 1);
          const std::uint32_t p = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                         static_cast<std::size_t>(x)];
          sum[0] += Channel(p, 16);
          sum[1] += Channel(p, 8);
          sum[2] += Channel(p, 0);
          ++taps;
        }
      }
      // Rounded to the nearest level.
      const auto average = [&](int c) { return (sum[c] + static_cast<std::uint32_t>(taps / 2)) / static_cast<std::uint32_t>(taps); };
      thumb.pixels[static_cast<std::size_t>(ty) * static_cast<std::size_t>(thumbWidth_) + static_cast<std::size_t>(tx)] =
          0xFF000000u | (average(0) << 16) | (average(1) << 8) | average(2);
    }
  }
  thumbs_.push_back(std::move(thumb));
  return true;
}

bool ContactSheet::Render(ArgbImage* sheet, std::string* error) const {
  if (thumbs_.empty()) {
    *error = "the contact sheet has no frames";
    return false;
  }
  // Opened before *sheet is touched, so a missing font leaves the caller's image as it was.
  const std::unique_ptr<content::Font> font =
      content::Font::Open(content::FontDirectory() + "/DejaVuSans.ttf", error);
  if (font == nullptr) {
    return false;
  }
  // Multiplying by kShrink undoes the division in For, so the cells get exactly the size of the
  // stored thumbnails.
  const SheetLayout layout = SheetLayout::For(Count(), thumbWidth_ * SheetLayout::kShrink,
                                              thumbHeight_ * SheetLayout::kShrink);
  sheet->width = layout.Width();
  sheet->height = layout.Height();
  sheet->pixels.assign(static_cast<std::size_t>(sheet->width) * static_cast<std::size_t>(sheet->height), kGround);
  content::Image ink(sheet->width, sheet->height, 1);
  for (int i = 0; i < Count(); ++i) {
    const int left = layout.CellLeft(i);
    const int top = layout.CellTop(i);
    const Thumb& thumb = thumbs_[static_cast<std::size_t>(i)];
    for (int y = 0; y < thumbHeight_; ++y) {
      std::copy_n(thumb.pixels.begin() + static_cast<std::ptrdiff_t>(y) * thumbWidth_, thumbWidth_,
                  sheet->pixels.begin() + static_cast<std::ptrdiff_t>(top + y) * sheet->width + left);
    }
    // The text starts 2 pixels in from the thumbnail's left edge.
    font->Draw(ink, SheetLabel(thumb.seconds), static_cast<float>(left + 2),
               static_cast<float>(top + layout.LabelBaseline()), SheetLayout::kLabelPixelSize, 0.0f);
  }
  // The labels lie on the ground only, so blending them over it is enough.
  for (int y = 0; y < sheet->height; ++y) {
    for (int x = 0; x < sheet->width; ++x) {
      const float a = ink.At(x, y);
      // Pixels without ink are skipped, which leaves the thumbnails exactly as copied.
      if (a <= 0.0f) {
        continue;
      }
      std::uint32_t& p = sheet->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(sheet->width) +
                                       static_cast<std::size_t>(x)];
      std::uint32_t out = 0xFF000000u;
      for (int c = 0; c < 3; ++c) {
        const int shift = 16 - 8 * c;
        const float ground = static_cast<float>(Channel(p, shift)) / 255.0f;
        // At half ink over the ground's red of 32, this gives 16 + 117.3, stored as 133.
        const float v = ground * (1.0f - a) + kInk[c] * a;
        // Clamped before the shift, so a channel stays within 0..255 and cannot spill into its
        // neighbour.
        out |= static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)) << shift;
      }
      p = out;
    }
  }
  return true;
}

bool ContactSheet::Write(const std::string& path, std::string* error) const {
  ArgbImage sheet;
  if (!Render(&sheet, error)) {
    return false;
  }
  return WritePngRgb(path, sheet.width, sheet.height, sheet.pixels, error);
}

}  // namespace tools
