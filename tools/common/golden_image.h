// Golden-frame checks for pixel tests: a PNG read into 0xAARRGGBB pixels, a per-channel
// comparison with a tolerance and a budget of differing pixels, and a diff picture written
// beside the test output when a frame does not match.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// 0xAARRGGBB pixels, row 0 at the top, width x height entries (as the device reads back).
struct ArgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

// Reads any PNG (grey, palette, RGB, with or without alpha, 8 or 16 bits) as opaque-or-not
// 0xAARRGGBB. False with *error set (naming the file) when it is missing or not a valid PNG.
bool ReadPng(const std::string& path, ArgbImage* image, std::string* error);

struct ImageComparison {
  bool sameSize = false;
  long long differingPixels = 0;  // pixels with a colour channel off by more than the tolerance
  int largestDifference = 0;      // largest difference of one colour channel, 0..255
};

// Compares the red, green and blue channels (alpha is ignored): a pixel differs when one of
// them is off by more than `tolerance`.
ImageComparison CompareImages(const ArgbImage& expected, const ArgbImage& actual, int tolerance);

// A picture of where two same-sized images differ: matching pixels are the expected picture
// at a quarter of its brightness, differing ones bright red. Empty when the sizes differ.
ArgbImage DiffImage(const ArgbImage& expected, const ArgbImage& actual, int tolerance);

struct GoldenCheck {
  std::string goldenPath;  // the committed PNG
  std::string outputDir;   // where actual and diff pictures go when the frame does not match
  std::string name;        // file stem of those pictures, e.g. "planet-hw-20"
  int tolerance = 8;       // per channel
  long long pixelBudget = 0;  // differing pixels allowed
  bool mayUpdate = true;   // false: compared even when QUIL_UPDATE_GOLDEN asks for new goldens
};

// True when `actual` matches the golden within the tolerance and budget. Otherwise false with
// *message saying why, and <outputDir>/<name>-actual.png and, when the sizes agree,
// <name>-diff.png written. With the environment variable QUIL_UPDATE_GOLDEN set to 1 and
// `mayUpdate` the golden is (re)written from `actual` instead and the check passes.
bool MatchesGolden(const GoldenCheck& check, const ArgbImage& actual, std::string* message);

}  // namespace tools
