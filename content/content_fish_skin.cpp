#include "content_images.h"

namespace content {
Image MakeFishSkin(bool) {
  Image image(512, 256, 3);
  for (int y = 0; y < 256; ++y) for (int x = 0; x < 512; ++x) for (int c = 0; c < 3; ++c) image.At(x, y, c) = ((x / 32 + y / 32) & 1) ? 0.8f : 0.3f;
  return image;
}
}  // namespace content
