// libFuzzer target: the BMP reader on arbitrary bytes. It must fail cleanly or decode an
// image whose texels fill exactly width x height x bytes per texel.
#include <cstdlib>

#include "d3dx9_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  d3dx9::DecodedImage image;
  d3dx9::ImageError error;
  if (d3dx9::DecodeBmp(data, size, image, &error)) {
    const std::size_t bytesPerTexel = d3dx9::BytesPerTexel(image.format);
    if (image.width == 0 || image.height == 0 || image.width > d3dx9::kMaxImageSide ||
        image.height > d3dx9::kMaxImageSide ||
        image.texels.size() != std::size_t{image.width} * image.height * bytesPerTexel) {
      std::abort();
    }
  } else if (error.message.empty() || SUCCEEDED(error.result)) {
    std::abort();
  }
  return 0;
}
