// Test helpers: image files made in memory. BMP bytes are laid out by hand, field by field,
// so that tests can damage any of them; PNG and JPEG go through libpng and libjpeg.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace d3dx9::testing {

inline void PutU16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  PutU16(out, value & 0xFFFFu);
  PutU16(out, value >> 16);
}

// A Windows bitmap as stored, field by field.
struct Bmp {
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: top-down rows
  std::uint16_t bitCount = 24;
  std::uint16_t planes = 1;
  std::uint32_t headerSize = 40;  // 12 writes the short header with 16-bit sizes
  std::uint32_t compression = 0;
  std::uint32_t colorsUsed = 0;
  std::vector<std::uint32_t> masks = {};    // written after a 40-byte header when not empty
  std::vector<std::uint32_t> palette = {};  // 0x00RRGGBB entries
  std::vector<std::uint8_t> pixels = {};    // rows as stored, padding included
  std::int64_t dataOffset = -1;        // -1: right after the palette
};

inline std::vector<std::uint8_t> Encode(const Bmp& bmp) {
  const std::uint32_t entryBytes = bmp.headerSize == 12 ? 3 : 4;
  const auto paletteStart = static_cast<std::uint32_t>(14 + bmp.headerSize + 4 * bmp.masks.size());
  const auto defaultOffset = static_cast<std::uint32_t>(paletteStart + entryBytes * bmp.palette.size());
  const auto dataOffset = bmp.dataOffset < 0 ? defaultOffset : static_cast<std::uint32_t>(bmp.dataOffset);
  std::vector<std::uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  PutU32(out, static_cast<std::uint32_t>(defaultOffset + bmp.pixels.size()));
  PutU32(out, 0);
  PutU32(out, dataOffset);
  PutU32(out, bmp.headerSize);
  if (bmp.headerSize == 12) {
    PutU16(out, static_cast<std::uint32_t>(bmp.width));
    PutU16(out, static_cast<std::uint32_t>(bmp.height));
    PutU16(out, bmp.planes);
    PutU16(out, bmp.bitCount);
  } else {
    PutU32(out, static_cast<std::uint32_t>(bmp.width));
    PutU32(out, static_cast<std::uint32_t>(bmp.height));
    PutU16(out, bmp.planes);
    PutU16(out, bmp.bitCount);
    PutU32(out, bmp.compression);
    PutU32(out, static_cast<std::uint32_t>(bmp.pixels.size()));
    PutU32(out, 2835);
    PutU32(out, 2835);
    PutU32(out, bmp.colorsUsed);
    PutU32(out, 0);
    out.resize(14 + bmp.headerSize, 0);  // the rest of a longer header
  }
  for (std::uint32_t mask : bmp.masks) {
    PutU32(out, mask);
  }
  for (std::uint32_t entry : bmp.palette) {
    out.push_back(static_cast<std::uint8_t>(entry));
    out.push_back(static_cast<std::uint8_t>(entry >> 8));
    out.push_back(static_cast<std::uint8_t>(entry >> 16));
    if (entryBytes == 4) {
      out.push_back(0);
    }
  }
  out.resize(dataOffset > out.size() ? dataOffset : out.size(), 0);
  out.insert(out.end(), bmp.pixels.begin(), bmp.pixels.end());
  return out;
}

// Rows given top first, rowBytes each, stored as a BMP stores them: each padded with zeros to
// a multiple of 4 bytes, bottom row first unless topDown.
inline std::vector<std::uint8_t> StoredRows(const std::vector<std::uint8_t>& rows, std::size_t rowBytes, bool topDown) {
  const std::size_t count = rows.size() / rowBytes;
  const std::size_t stride = (rowBytes + 3) & ~std::size_t{3};
  std::vector<std::uint8_t> out(stride * count, 0);
  for (std::size_t y = 0; y < count; ++y) {
    const std::size_t stored = topDown ? y : count - 1 - y;
    std::memcpy(out.data() + stored * stride, rows.data() + y * rowBytes, rowBytes);
  }
  return out;
}

// An 8-bit grey palette: entry i is (i, i, i).
inline std::vector<std::uint32_t> GreyPalette() {
  std::vector<std::uint32_t> palette(256);
  for (std::uint32_t i = 0; i < 256; ++i) {
    palette[i] = i * 0x010101u;
  }
  return palette;
}

// 32-bit texels in memory order (blue, green, red, alpha) from 0xAARRGGBB values.
inline std::vector<std::uint8_t> Argb(const std::vector<std::uint32_t>& values) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t v : values) {
    PutU32(out, v);
  }
  return out;
}

// A PNG of the given colour type and bit depth; rows top first in PNG's own packing.
// palette holds 0x00RRGGBB entries, trns the raw tRNS bytes (alpha per palette entry, or the
// 16-bit key values). Empty on a libpng error.
inline std::vector<std::uint8_t> EncodePng(std::uint32_t width, std::uint32_t height, int colorType, int bitDepth,
                                           const std::vector<std::uint8_t>& rows,
                                           const std::vector<std::uint32_t>& palette = {},
                                           const std::vector<std::uint8_t>& trns = {}, bool interlaced = false) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_color> colors;
  for (std::uint32_t entry : palette) {
    colors.push_back({static_cast<png_byte>(entry >> 16), static_cast<png_byte>(entry >> 8), static_cast<png_byte>(entry)});
  }
  std::vector<png_bytep> rowPointers(height);
  const std::size_t rowBytes = height == 0 ? 0 : rows.size() / height;
  for (std::uint32_t y = 0; y < height; ++y) {
    rowPointers[y] = const_cast<png_bytep>(rows.data() + y * rowBytes);
  }
  png_color_16 key{};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, std::size_t length) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, bitDepth, colorType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!colors.empty()) {
    png_set_PLTE(png, info, colors.data(), static_cast<int>(colors.size()));
  }
  if (!trns.empty()) {
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
    } else {
      auto value = [&](std::size_t i) { return static_cast<png_uint_16>((trns[2 * i] << 8) | trns[2 * i + 1]); };
      key.gray = value(0);
      if (trns.size() >= 6) {
        key.red = value(0);
        key.green = value(1);
        key.blue = value(2);
      }
      png_set_tRNS(png, info, nullptr, 0, &key);
    }
  }
  png_set_rows(png, info, rowPointers.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A baseline JPEG of 1 (grey) or 3 (red, green, blue) components a pixel, rows top first.
inline std::vector<std::uint8_t> EncodeJpeg(std::uint32_t width, std::uint32_t height, int components,
                                            const std::vector<std::uint8_t>& pixels, int quality = 100) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t rowBytes = std::size_t{width} * static_cast<std::size_t>(components);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + info.next_scanline * rowBytes);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

}  // namespace d3dx9::testing
