// A contact sheet of captured frames for reviewing the show at a glance: a thumbnail of each
// frame's letterboxed picture, in rows, each labelled with its time in the content's font.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "golden_image.h"

namespace tools {

// Where things go on a sheet, in pixels. Cell i sits in row i / columns, column i % columns;
// its thumbnail's top left corner is CellLeft(i), CellTop(i) and its label's baseline lies
// LabelBaseline() below the thumbnail's top.
struct SheetLayout {
  static constexpr int kShrink = 4;          // a thumbnail pixel averages kShrink x kShrink
  static constexpr int kMaxColumns = 6;
  static constexpr int kMargin = 12;         // around the sheet
  static constexpr int kGap = 10;            // between cells, across and down
  static constexpr int kLabelHeight = 22;    // below each thumbnail
  static constexpr int kLabelPixelSize = 14;

  int count = 0;         // frames on the sheet
  int thumbWidth = 0;
  int thumbHeight = 0;
  int columns = 0;       // min(count, kMaxColumns), at least 1
  int rows = 0;

  // The layout of `count` frames whose letterboxed pictures are pictureWidth x pictureHeight.
  static SheetLayout For(int count, int pictureWidth, int pictureHeight);

  int Width() const;
  int Height() const;
  int CellLeft(int index) const;
  int CellTop(int index) const;
  int LabelBaseline() const { return thumbHeight + kLabelHeight - 6; }
};

// "0 s", "2.5 s", "12.25 s": the time to at most three decimals, trailing zeros dropped.
std::string SheetLabel(double seconds);

// The band of a frame that the show draws into: the centred rows of height width / 2 (the
// letterbox of an 800 x 600 frame is 800 x 400 from row 100), or the whole frame when it is
// already wider than that.
struct PictureBand {
  int top = 0;
  int height = 0;
};
PictureBand LetterboxBand(int frameWidth, int frameHeight);

class ContactSheet {
 public:
  // Adds a frame (0xAARRGGBB, row 0 at the top): its letterboxed picture, shrunk by
  // SheetLayout::kShrink with a box filter, is kept; the frame itself is not. Every frame
  // must have the size of the first; false (and nothing added) otherwise.
  bool Add(double seconds, int width, int height, const std::vector<std::uint32_t>& pixels);

  int Count() const { return static_cast<int>(thumbs_.size()); }

  // The sheet: dark grey ground, thumbnails in rows in the order added, a light label under
  // each. False with *error set when there is no frame or the label font cannot be loaded.
  bool Render(ArgbImage* sheet, std::string* error) const;

  // Render, then a PNG file. False with *error set when either fails.
  bool Write(const std::string& path, std::string* error) const;

 private:
  struct Thumb {
    double seconds = 0.0;
    std::vector<std::uint32_t> pixels;
  };
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  int thumbWidth_ = 0;
  int thumbHeight_ = 0;
  std::vector<Thumb> thumbs_;
};

}  // namespace tools
