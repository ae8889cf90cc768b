// The images of the data directory.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "content_image.h"

namespace content {

// The sky images for the dome (horizon.jpg, horizon2.jpg) run from the zenith in their first
// row to this elevation, in degrees, in their last; the dome mesh maps its v to elevation
// linearly over that range and uses the last row for everything below it.
constexpr float kSkyImageLowestDegrees = -50.0f;

enum class ImageFormat { kJpeg, kPng, kBmpGrey };

struct ImageAsset {
  std::string name;
  ImageFormat format;
  std::function<Image()> make;  // deterministic
};

// Every image file of the data directory, in a fixed order.
std::vector<ImageAsset> ImageAssets();

// Encodes an image asset into its file format.
Bytes EncodeAsset(const ImageAsset& asset, const Image& image);

// The fish skin (fisk1.jpg) and its duller school variant (fisk1dull.jpg), 512 x 256, drawn
// from the fish mesh's side view.
Image MakeFishSkin(bool dull);

}  // namespace content
