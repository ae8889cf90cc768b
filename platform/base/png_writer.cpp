/*
 * Checks the image size, opens the file, then has libpng write an 8-bit RGB header and one
 * converted row at a time. Failures set *error and return false, and libpng's own errors arrive by
 * a jump back to the setjmp point.
 */
#include "png_writer.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace base {

bool WritePngRgb(const std::string& path, int width, int height,
                 const std::vector<std::uint32_t>& pixels, std::string* error) {
  // The sign tests come first because a negative int cast to size_t turns huge; multiplying as
  // size_t avoids int overflow.
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    *error = "image size does not match its pixels";
    return false;
  }
  // The file closes itself on every return below.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (file == nullptr) {
    *error = "cannot open " + path + " for writing";
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    // Also reached with only png created; libpng accepts null pointers here.
    png_destroy_write_struct(&png, &info);
    *error = "out of memory";
    return false;
  }
  // Allocated before setjmp, so a later jump does not skip over its construction and its
  // destructor still runs on return.
  std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
  // Returns 0 when first called; a libpng error in any call below resumes here with a nonzero
  // value.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    *error = "cannot write " + path;
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* source = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t argb = source[x];
      // Bytes go out in R, G, B order: 0xFF112233 becomes 0x11, 0x22, 0x33.
      row[static_cast<std::size_t>(x) * 3 + 0] = static_cast<png_byte>((argb >> 16) & 0xFFu);
      row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<png_byte>((argb >> 8) & 0xFFu);
      row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<png_byte>(argb & 0xFFu);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace base
