// Image file decoding behind D3DXCreateTextureFromFileA: JPEG (libjpeg), PNG (libpng) and our
// own BMP reader, each from the file's bytes in memory into one decoded level 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "d3d9.h"
#include "d3dx9tex.h"

namespace d3dx9 {

// The largest side, in texels, of an image that is loaded.
constexpr std::uint32_t kMaxImageSide = 8192;

// Why a decode failed: result is D3DXERR_INVALIDDATA (damaged, cut short, not an image),
// D3DERR_NOTAVAILABLE (a variant that is not read, or too large) or E_OUTOFMEMORY; message
// says what and where, without the file name.
struct ImageError {
  HRESULT result = D3D_OK;
  std::string message;
};

// Bytes per texel of the formats that decoders write: 1 for D3DFMT_L8, 4 for
// D3DFMT_X8R8G8B8 and D3DFMT_A8R8G8B8 (memory order blue, green, red, alpha: the
// little-endian 0xAARRGGBB value; X is written as 0xFF).
constexpr std::size_t BytesPerTexel(D3DFORMAT format) { return format == D3DFMT_L8 ? 1 : 4; }

// Where a decoder writes level 0. Begin is called at most once, after the header has been read
// and checked (sides 1 to kMaxImageSide); it returns the memory of the top row, later rows
// `*pitch` bytes apart (at least width x BytesPerTexel(format)), or null with error set to
// stop the decode. The decoder fills every texel of every row before it returns true.
// Warn is called, before a decode returns true, once for each sign of damage that the decoder
// read past (the image is whole but may differ from what was written), in words without the
// file name, e.g. "Corrupt JPEG data: 12 extraneous bytes before marker 0xd9".
class ImageSink {
 public:
  virtual std::uint8_t* Begin(std::uint32_t width, std::uint32_t height, D3DFORMAT format, std::size_t* pitch,
                              ImageError* error) = 0;
  virtual void Warn(const std::string& message) = 0;

 protected:
  ~ImageSink() = default;
};

// Level 0 in memory: rows top first, tight (pitch = width x bytes per texel).
struct DecodedImage final : ImageSink {
  std::uint8_t* Begin(std::uint32_t w, std::uint32_t h, D3DFORMAT f, std::size_t* pitch, ImageError* error) override {
    try {
      texels.resize(std::size_t{w} * h * BytesPerTexel(f));
    } catch (const std::bad_alloc&) {
      *error = {E_OUTOFMEMORY, "out of memory for " + std::to_string(w) + " x " + std::to_string(h) + " texels"};
      return nullptr;
    }
    width = w;
    height = h;
    format = f;
    *pitch = std::size_t{w} * BytesPerTexel(f);
    return texels.data();
  }
  void Warn(const std::string& message) override { warnings.push_back(message); }

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  std::vector<std::uint8_t> texels;
  std::vector<std::string> warnings;
};

// Each decoder returns true when the sink holds the whole image, or false with error filled;
// it never reads outside [data, data + size) and never ends the process.
bool DecodeBmp(const std::uint8_t* data, std::size_t size, ImageSink& sink, ImageError* error);
bool DecodePng(const std::uint8_t* data, std::size_t size, ImageSink& sink, ImageError* error);
bool DecodeJpeg(const std::uint8_t* data, std::size_t size, ImageSink& sink, ImageError* error);

// Picks the decoder from the first bytes ("BM", the PNG signature, or FF D8 FF).
bool DecodeImage(const std::uint8_t* data, std::size_t size, ImageSink& sink, ImageError* error);

// Luminance of an 8-bit colour: (77 red + 150 green + 29 blue + 128) >> 8, the weights 0.299,
// 0.587 and 0.114 in 1/256 steps, rounded half up. A grey (v, v, v) gives exactly v.
constexpr std::uint8_t Luminance(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<std::uint8_t>((77u * red + 150u * green + 29u * blue + 128u) >> 8);
}

// The next mip level: each side halved (rounded down, at least 1); each texel is the average
// of the 2x2 block at twice its coordinates, per channel, rounded half up. Along a side of 1
// the block is 1 texel wide; along an odd side the last row or column of the source takes no
// part. bytesPerTexel is 1 or 4.
void HalveLevel(const std::uint8_t* source, std::uint32_t sourceWidth, std::uint32_t sourceHeight,
                std::size_t sourcePitch, std::size_t bytesPerTexel, std::uint8_t* target, std::size_t targetPitch);

}  // namespace d3dx9
