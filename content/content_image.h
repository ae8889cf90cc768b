// Float images and their encoders. Pixel (0, 0) is the top left; values are nominally 0 to 1.
// Conversion to bytes: floor(v * 255 + 0.5 + d) clamped to 0..255, where d is an optional
// deterministic triangular dither in (-1, 1) that keeps smooth gradients free of banding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace content {

using Bytes = std::vector<std::uint8_t>;

struct Image {
  Image() = default;
  Image(int w, int h, int c) : width(w), height(h), channels(c),
      data(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(c), 0.0f) {}

  float& At(int x, int y, int c = 0) {
    return data[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                    static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
  }
  float At(int x, int y, int c = 0) const {
    return data[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                    static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
  }
  // Bilinear sample at pixel coordinates (centres at integer + 0.5), wrapping at the edges.
  float SampleWrap(float x, float y, int c = 0) const;

  int width = 0;
  int height = 0;
  int channels = 0;  // 1 (grey) or 3 (RGB)
  std::vector<float> data;
};

// One channel of an image as bytes, with the rounding stated above.
Bytes ToBytes(const Image& image, bool dither);

// Encoders. Grey images become grey JPEG/PNG; RGB stays RGB. Quality is 1..100.
Bytes EncodeJpeg(const Image& image, int quality);
Bytes EncodePng(const Image& image);
// 8-bit BMP with a grey palette (entry i = (i, i, i)), rows bottom-up; the image must be grey.
Bytes EncodeBmpGrey(const Image& image);

// Writes bytes to a file; false with *error set when it cannot.
bool WriteFile(const std::string& path, const Bytes& bytes, std::string* error);

// Separable Gaussian blur; wrap selects wrap-around edges, else clamped edges.
Image Blur(const Image& image, float sigma, bool wrap);

// Averages factor x factor blocks (for supersampled drawing).
Image Downsample(const Image& image, int factor);

}  // namespace content
