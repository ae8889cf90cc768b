/*
 * Turns float images into JPEG, PNG and BMP bytes, writes bytes to disk, and samples, blurs and
 * shrinks images. The encoders first quantise the whole image through AllBytes, with dither for
 * JPEG and PNG and without it for BMP, then build the file in memory; WriteFile is a separate
 * step. The JPEG and PNG libraries report errors by jumping back into the encoder, which then
 * returns an empty vector, so callers must treat empty bytes as failure.
 */
#include "content_image.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "content_random.h"

namespace content {
namespace {

std::size_t Size(int v) { return static_cast<std::size_t>(v); }

// The % operator keeps the sign of i, so -1 with n = 4 gives -1 and needs n added to become 3. n
// must not be zero.
int WrapIndex(int i, int n) {
  const int m = i % n;
  return m < 0 ? m + n : m;
}

// Interleaved bytes of every channel.
Bytes AllBytes(const Image& image, bool dither) {
  Bytes out(image.data.size());
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      for (int c = 0; c < image.channels; ++c) {
        float d = 0.0f;
        if (dither) {
          // Hashing the position and channel gives each sample its own noise, the same on every
          // run. Two hash values summed, minus 1, make the triangular shape.
          const std::uint64_t h = HashInts(0xD17E4u, x, y, c);
          d = HashToUnit(h) + HashToUnit(Mix64(h)) - 1.0f;
        }
        // Without dither 0.5 gives floor(127.5 + 0.5) = 128; with d = -0.3 it gives floor(127.7) =
        // 127.
        const float v = std::floor(image.At(x, y, c) * 255.0f + 0.5f + d);
        const std::size_t i = (Size(y) * Size(image.width) + Size(x)) * Size(image.channels) + Size(c);
        // The clamp has to come before the cast, because converting an out-of-range float to an
        // integer type is undefined.
        out[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
      }
    }
  }
  return out;
}

// manager must stay the first member: libjpeg only knows a pointer to it, and OnJpegError casts
// that pointer back to the whole struct.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default handler ends the process, so this
// one jumps back to the setjmp in EncodeJpeg.
void OnJpegError(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  std::longjmp(error->jump, 1);
}

void OnPngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Memory output has nothing to flush, but a null callback would make libpng use its own stdio
// flush.
void OnPngFlush(png_structp) {}

void PutU16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

// Low half first, so the value is little-endian as BMP requires: 1078 (0x436) becomes 36 04 00 00.
void PutU32(Bytes& out, std::uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

}  // namespace

float Image::SampleWrap(float x, float y, int c) const {
  // Shifts from pixel centres to whole indices. With width 4 and x = 0.25, fx is -0.25, its floor
  // is -1 and tx is 0.75; x0 wraps to 3 and x1 to 0, so the result is a quarter of pixel 3 plus
  // three quarters of pixel 0. A plain cast would round -0.25 to 0 and pick the wrong pair.
  const float fx = x - 0.5f;
  const float fy = y - 0.5f;
  const float x0f = std::floor(fx);
  const float y0f = std::floor(fy);
  const float tx = fx - x0f;
  const float ty = fy - y0f;
  const int x0 = WrapIndex(static_cast<int>(x0f), width);
  const int y0 = WrapIndex(static_cast<int>(y0f), height);
  const int x1 = WrapIndex(x0 + 1, width);
  const int y1 = WrapIndex(y0 + 1, height);
  const float top = At(x0, y0, c) + (At(x1, y0, c) - At(x0, y0, c)) * tx;
  const float bottom = At(x0, y1, c) + (At(x1, y1, c) - At(x0, y1, c)) * tx;
  return top + (bottom - top) * ty;
}

// Keeps channel 0 only: in an RGB image, pixel 2 is read from byte 6, its red value.
Bytes ToBytes(const Image& image, bool dither) {
  const Bytes all = AllBytes(image, dither);
  Bytes out(Size(image.width) * Size(image.height));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = all[i * Size(image.channels)];
  }
  return out;
}

Bytes EncodeJpeg(const Image& image, int quality) {
  const Bytes pixels = AllBytes(image, true);
  jpeg_compress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = OnJpegError;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = image.channels;
  info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Picks its settings from in_color_space, so that must be set first; it also resets the fields
  // changed below, so they must follow it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  info.dct_method = JDCT_ISLOW;  // integer DCT: the same bytes on every machine
  info.optimize_coding = TRUE;
  if (image.channels == 3) {
    // Full-resolution chroma keeps thin coloured lines and text edges clean.
    info.comp_info[0].h_samp_factor = 1;
    // The defaults give luma factors of 2 x 2 against 1 x 1 for chroma; with luma at 1 x 1 too, no
    // channel is reduced.
    info.comp_info[0].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = Size(image.width) * Size(image.channels);
  while (info.next_scanline < info.image_height) {
    // libjpeg takes non-const rows but only reads them when compressing.
    auto* row = const_cast<JSAMPLE*>(pixels.data() + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

Bytes EncodePng(const Image& image) {
  const Bytes pixels = AllBytes(image, true);
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) {
    return {};
  }
  png_infop info = png_create_info_struct(png);
  // libpng errors in the calls below land here a second time. pixels and out are constructed
  // before this point, so the early return still destroys them normally.
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, OnPngWrite, OnPngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               image.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = Size(image.width) * Size(image.channels);
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, pixels.data() + Size(y) * stride);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes EncodeBmpGrey(const Image& image) {
  const Bytes grey = ToBytes(image, false);
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 gives (5 + 3) & ~3 = 8.
  const std::uint32_t rowBytes = (static_cast<std::uint32_t>(image.width) + 3u) & ~3u;
  // File header, info header and 256 palette entries of 4 bytes: 1078 bytes, which is also the
  // offset of the pixels.
  const std::uint32_t headerBytes = 14 + 40 + 256 * 4;
  const std::uint32_t pixelBytes = rowBytes * static_cast<std::uint32_t>(image.height);
  Bytes out;
  out.reserve(headerBytes + pixelBytes);
  out.push_back('B');
  out.push_back('M');
  PutU32(out, headerBytes + pixelBytes);
  PutU32(out, 0);
  PutU32(out, headerBytes);
  PutU32(out, 40);
  PutU32(out, static_cast<std::uint32_t>(image.width));
  PutU32(out, static_cast<std::uint32_t>(image.height));  // positive: rows bottom-up
  PutU16(out, 1);
  PutU16(out, 8);
  PutU32(out, 0);  // no compression
  PutU32(out, pixelBytes);
  PutU32(out, 2835);  // 72 dpi
  PutU32(out, 2835);
  PutU32(out, 256);
  PutU32(out, 256);
  for (std::uint32_t i = 0; i < 256; ++i) {
    const auto g = static_cast<std::uint8_t>(i);
    out.push_back(g);
    out.push_back(g);
    out.push_back(g);
    out.push_back(0);
  }
  for (int y = image.height - 1; y >= 0; --y) {
    const auto* row = grey.data() + Size(y) * Size(image.width);
    out.insert(out.end(), row, row + image.width);
    out.insert(out.end(), rowBytes - static_cast<std::uint32_t>(image.width), 0);
  }
  return out;
}

bool WriteFile(const std::string& path, const Bytes& bytes, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Buffered data may reach the disk only at fclose, so its result counts as well. The file is
  // closed even after a short write, and a partial file can remain at path.
  const bool closed = std::fclose(file) == 0;
  if (!ok || !closed) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

Image Blur(const Image& image, float sigma, bool wrap) {
  // Three sigmas on each side hold nearly all the weight: sigma 0.7 gives a radius of 3 and 7
  // taps. sigma must be above zero, since the weights divide by its square.
  const int radius = std::max(1, static_cast<int>(std::ceil(sigma * 3.0f)));
  std::vector<float> kernel(Size(2 * radius + 1));
  float total = 0.0f;
  for (int i = -radius; i <= radius; ++i) {
    const float w = std::exp(-0.5f * static_cast<float>(i * i) / (sigma * sigma));
    kernel[Size(i + radius)] = w;
    total += w;
  }
  // Weights that sum to 1 keep flat areas at their level.
  for (float& w : kernel) {
    w /= total;
  }
  const auto index = [wrap](int i, int n) { return wrap ? WrapIndex(i, n) : std::clamp(i, 0, n - 1); };
  // Each output value is the sum over the taps in order from -radius to radius, as the plain
  // double loop would add them; the loops run over whole rows so that they vectorise.
  const std::size_t channels = Size(image.channels);
  const std::size_t rowFloats = Size(image.width) * channels;
  Image pass(image.width, image.height, image.channels);
  // One row with radius extra pixels on each side, filled by the edge rule, so the inner loop
  // needs no edge test.
  std::vector<float> padded(Size(image.width + 2 * radius) * channels);
  for (int y = 0; y < image.height; ++y) {
    const float* in = &image.data[Size(y) * rowFloats];
    for (int x = -radius; x < image.width + radius; ++x) {
      for (std::size_t c = 0; c < channels; ++c) {
        padded[Size(x + radius) * channels + c] = in[Size(index(x, image.width)) * channels + c];
      }
    }
    float* out = &pass.data[Size(y) * rowFloats];
    for (int i = -radius; i <= radius; ++i) {
      const float weight = kernel[Size(i + radius)];
      // Padded pixel p holds image pixel p - radius, so starting at i + radius makes out pixel x
      // read image pixel x + i.
      const float* tap = &padded[Size(i + radius) * channels];
      for (std::size_t k = 0; k < rowFloats; ++k) {
        out[k] += weight * tap[k];
      }
    }
  }
  Image out(image.width, image.height, image.channels);
  for (int y = 0; y < image.height; ++y) {
    float* row = &out.data[Size(y) * rowFloats];
    for (int i = -radius; i <= radius; ++i) {
      const float weight = kernel[Size(i + radius)];
      // The vertical pass applies the edge rule once per row, so it needs no padding. It reads
      // pass and writes out, because rows already blurred must not feed later ones.
      const float* tap = &pass.data[Size(index(y + i, image.height)) * rowFloats];
      for (std::size_t k = 0; k < rowFloats; ++k) {
        row[k] += weight * tap[k];
      }
    }
  }
  return out;
}

Image Downsample(const Image& image, int factor) {
  // Integer division drops leftover pixels: width 10 with factor 4 gives 2, and columns 8 and 9
  // are ignored.
  Image out(image.width / factor, image.height / factor, image.channels);
  const float scale = 1.0f / static_cast<float>(factor * factor);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      for (int c = 0; c < image.channels; ++c) {
        float sum = 0.0f;
        for (int j = 0; j < factor; ++j) {
          for (int i = 0; i < factor; ++i) {
            sum += image.At(x * factor + i, y * factor + j, c);
          }
        }
        out.At(x, y, c) = sum * scale;
      }
    }
  }
  return out;
}

}  // namespace content
