#include "content_images.h"

namespace content {

std::vector<ImageAsset> ImageAssets() { return {}; }

Bytes EncodeAsset(const ImageAsset& asset, const Image& image) {
  switch (asset.format) {
    case ImageFormat::kJpeg: return EncodeJpeg(image, 92);
    case ImageFormat::kPng: return EncodePng(image);
    case ImageFormat::kBmpGrey: return EncodeBmpGrey(image);
  }
  return {};
}

}  // namespace content
