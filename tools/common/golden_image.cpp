/*
 * Reads PNG files into 0xAARRGGBB pixels and judges a frame against a stored golden picture.
 * MatchesGolden drives the rest: it either rewrites the golden or loads it with ReadPng, counts
 * the differences with CompareImages and, on a mismatch of equal sizes, has DiffImage picture
 * them. Comparison and diff share LargestChannelDifference and the same strict test against the
 * tolerance, so the pixels counted are the ones painted red.
 */
#include "golden_image.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "golden_files.h"
#include "png_writer.h"

namespace tools {
namespace {

// Signed, so that subtracting two channels may go below zero before abs; unsigned values would
// wrap.
int Channel(std::uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFFu); }

// The shifts stop at red, so alpha never counts: 0xFF00FF00 against 0x0000F000 gives 15, from
// green alone.
int LargestChannelDifference(std::uint32_t a, std::uint32_t b) {
  int largest = 0;
  for (int shift : {16, 8, 0}) {
    largest = std::max(largest, std::abs(Channel(a, shift) - Channel(b, shift)));
  }
  return largest;
}

}  // namespace

bool ReadPng(const std::string& path, ArgbImage* image, std::string* error) {
  png_image png;
  // libpng's simplified API needs the struct zeroed and its version set before the first call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
    *error = path + ": " + png.message;
    return false;
  }
  // BGRA bytes in memory are 0xAARRGGBB words on a little-endian machine.
  png.format = PNG_FORMAT_BGRA;
  // The sizes come from the file's header and decide the allocation below, so they are bounded
  // first; even at the limit it takes 1 GiB. Leaving here skips the finishing read, so the
  // reader's state has to be freed by hand.
  if (png.width == 0 || png.height == 0 || png.width > 16384 || png.height > 16384) {
    png_image_free(&png);
    *error = path + ": unreasonable image size";
    return false;
  }
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(png.width) * png.height);
  // A row stride of 0 means tightly packed rows, top row first, which is the layout ArgbImage
  // expects.
  if (png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr) == 0) {
    *error = path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  // The caller's image is filled only after the whole read has succeeded; a failure leaves it
  // unchanged.
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->pixels = std::move(pixels);
  return true;
}

ImageComparison CompareImages(const ArgbImage& expected, const ArgbImage& actual, int tolerance) {
  ImageComparison result;
  // The vector lengths are compared as well as the dimensions, because the loop indexes both
  // vectors with one counter.
  result.sameSize = expected.width == actual.width && expected.height == actual.height &&
                    expected.pixels.size() == actual.pixels.size();
  if (!result.sameSize) {
    return result;
  }
  for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
    const int difference = LargestChannelDifference(expected.pixels[i], actual.pixels[i]);
    // Differences within the tolerance count here too, so this can be above 0 while
    // differingPixels is 0.
    result.largestDifference = std::max(result.largestDifference, difference);
    if (difference > tolerance) {
      ++result.differingPixels;
    }
  }
  return result;
}

ArgbImage DiffImage(const ArgbImage& expected, const ArgbImage& actual, int tolerance) {
  ArgbImage diff;
  if (expected.width != actual.width || expected.height != actual.height ||
      expected.pixels.size() != actual.pixels.size()) {
    return diff;
  }
  diff.width = expected.width;
  diff.height = expected.height;
  // Appended, not resized then written: GCC 12 at -O3 sees a null dereference in the resize.
  diff.pixels.reserve(expected.pixels.size());
  for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
    const std::uint32_t e = expected.pixels[i];
    // The shift moves the low two bits of each channel into the top of the next, and the mask
    // clears them: a red of 0x01 would otherwise show up as a green of 0x40. Matching pixels stay
    // at or below 0x3F per channel and cannot be mistaken for the red.
    diff.pixels.push_back(LargestChannelDifference(e, actual.pixels[i]) > tolerance ? 0xFFFF0000u
                                                                                   : 0xFF000000u | ((e >> 2) & 0x003F3F3Fu));
  }
  return diff;
}

bool MatchesGolden(const GoldenCheck& check, const ArgbImage& actual, std::string* message) {
  std::string error;
  // An update returns without comparing anything, so the check passes for whatever frame it was
  // given.
  if (check.mayUpdate && base::GoldenUpdateRequested()) {
    std::filesystem::create_directories(std::filesystem::path(check.goldenPath).parent_path());
    if (!base::WritePngRgb(check.goldenPath, actual.width, actual.height, actual.pixels, &error)) {
      *message = error;
      return false;
    }
    return true;
  }
  ArgbImage golden;
  const bool haveGolden = ReadPng(check.goldenPath, &golden, &error);
  ImageComparison comparison;
  if (haveGolden) {
    comparison = CompareImages(golden, actual, check.tolerance);
    // The tolerance judges each pixel and the budget their number; with the default budget of 0 a
    // single differing pixel fails the check.
    if (comparison.sameSize && comparison.differingPixels <= check.pixelBudget) {
      return true;
    }
  }
  std::filesystem::create_directories(check.outputDir);
  const std::string stem = (std::filesystem::path(check.outputDir) / check.name).string();
  std::string writeError;
  // Written before the causes are told apart, so an unreadable golden, a wrong size and differing
  // pixels all leave the frame to look at.
  base::WritePngRgb(stem + "-actual.png", actual.width, actual.height, actual.pixels, &writeError);
  if (!haveGolden) {
    *message = error + " (the frame is in " + stem + "-actual.png)";
    return false;
  }
  // No diff picture in this case: DiffImage would return an empty one.
  if (!comparison.sameSize) {
    *message = check.goldenPath + ": " + std::to_string(golden.width) + " x " + std::to_string(golden.height) +
               ", the frame is " + std::to_string(actual.width) + " x " + std::to_string(actual.height);
    return false;
  }
  const ArgbImage diff = DiffImage(golden, actual, check.tolerance);
  base::WritePngRgb(stem + "-diff.png", diff.width, diff.height, diff.pixels, &writeError);
  *message = std::to_string(comparison.differingPixels) + " pixels differ from " + check.goldenPath +
             " by more than " + std::to_string(check.tolerance) + " (budget " + std::to_string(check.pixelBudget) +
             ", largest difference " + std::to_string(comparison.largestDifference) + "); see " + stem +
             "-actual.png and " + stem + "-diff.png";
  return false;
}

}  // namespace tools
