// PNG through libpng: every colour type and bit depth to 8-bit blue, green, red, alpha.
// libpng reports errors by longjmp, so the two functions that call into it hold no object
// with a destructor; the caller owns every allocation.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "d3dx9_image.h"

namespace d3dx9 {
namespace {

// Shared state of one decode: libpng gets its address both as the error pointer and as the read
// pointer, so the callbacks reach it without globals. It must outlive the png_struct, and offset
// never passes size.
struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
  char message[200];  // the first error libpng or the reader reported
  char warning[200];  // the first warning libpng reported
  long warnings;      // how many there were
};

void ReadFromMemory(png_structp png, png_bytep out, std::size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // Comparing with the remainder cannot wrap, because offset stays at or below size: with size 100
  // and offset 90, a request for 20 exceeds 10 and fails. png_error does not return, so the copy
  // below is not reached.
  if (length > source->size - source->offset) {
    png_error(png, "the file ends before the image data does");
  }
  std::memcpy(out, source->data + source->offset, length);
  source->offset += length;
}

void OnError(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  if (source->message[0] == '\0') {
    std::snprintf(source->message, sizeof source->message, "%s", message);
  }
  // Lands in whichever of ReadHeader or ReadRows is running, since each sets the jump buffer again
  // on entry; a buffer set by a function that has returned must not be jumped to.
  png_longjmp(png, 1);
}

// Damage libpng reads past (a bad checksum of an ancillary chunk, data after the image...),
// kept for the caller.
void OnWarning(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  if (source->warnings++ == 0) {
    std::snprintf(source->warning, sizeof source->warning, "%s", message);
  }
}

// Sizes are in pixels as the header gives them; rowBytes is the length of a row after the
// transforms.
struct PngLayout {
  png_uint_32 width;
  png_uint_32 height;
  bool alpha;
  std::size_t rowBytes;
};

// Reads the header and sets the transforms to 8-bit BGRA (alpha 0xFF where the file has none).
bool ReadHeader(png_structp png, png_infop info, PngLayout* layout) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_read_info(png, info);
  const png_byte colorType = png_get_color_type(png, info);
  const png_byte bitDepth = png_get_bit_depth(png, info);
  layout->width = png_get_image_width(png, info);
  layout->height = png_get_image_height(png, info);
  // A tRNS chunk counts as alpha because it is expanded into a fourth channel below; adding filler
  // as well would be wrong.
  layout->alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(png);
  }
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
    png_set_tRNS_to_alpha(png);
  }
  if (bitDepth == 16) {
    png_set_scale_16(png);  // v * 255 / 65535, rounded to nearest
  }
  // Palette types carry the colour bit too, so only grey and grey with alpha are widened to three
  // colour channels here.
  if ((colorType & PNG_COLOR_MASK_COLOR) == 0) {
    png_set_gray_to_rgb(png);
  }
  png_set_bgr(png);
  if (!layout->alpha) {
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  // Has to come before png_read_update_info; it lets png_read_image merge the passes of an
  // interlaced file into whole rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  layout->rowBytes = png_get_rowbytes(png, info);
  return true;
}

bool ReadRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) {
    return false;
  }
  png_read_image(png, rows);
  // Reads on to the end chunk, so a file cut short after its last row still fails, and late
  // warnings are counted before Decode looks at them.
  png_read_end(png, nullptr);
  return true;
}

bool Decode(png_structp png, png_infop info, PngSource* source, ImageSink& sink, ImageError* error) {
  png_set_read_fn(png, source, ReadFromMemory);
  PngLayout layout{};
  if (!ReadHeader(png, info, &layout)) {
    *error = {D3DXERR_INVALIDDATA, std::string("damaged PNG file: ") + source->message};
    return false;
  }
  if (layout.width > kMaxImageSide || layout.height > kMaxImageSide) {
    *error = {D3DERR_NOTAVAILABLE, "the image is " + std::to_string(layout.width) + " x " +
                                       std::to_string(layout.height) + " pixels, larger than " +
                                       std::to_string(kMaxImageSide) + " on a side"};
    return false;
  }
  // ReadRows writes this many bytes into each row of the sink, which is only promised 4 per pixel:
  // a width of 3 must give exactly 12.
  if (layout.rowBytes != std::size_t{layout.width} * 4) {
    *error = {D3DXERR_INVALIDDATA, "a PNG layout of " + std::to_string(layout.rowBytes) + " bytes a row, not 4 per pixel"};
    return false;
  }
  // Owned here rather than in ReadRows, so a longjmp does not skip its destructor.
  std::vector<png_bytep> rows;
  try {
    rows.resize(layout.height);
  } catch (const std::bad_alloc&) {
    *error = {E_OUTOFMEMORY, "out of memory for the PNG rows"};
    return false;
  }
  std::size_t pitch = 0;
  std::uint8_t* target =
      sink.Begin(layout.width, layout.height, layout.alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, &pitch, error);
  if (target == nullptr) {
    return false;
  }
  // Steps by the sink's pitch, which may be larger than rowBytes.
  for (std::size_t y = 0; y < rows.size(); ++y) {
    rows[y] = target + y * pitch;
  }
  if (!ReadRows(png, rows.data())) {
    *error = {D3DXERR_INVALIDDATA, std::string("damaged PNG file: ") + source->message};
    return false;
  }
  if (source->warnings > 0) {
    std::string text = std::string("PNG warning: ") + source->warning;
    // Three warnings give "(and 2 more warnings)", two give "(and 1 more warning)".
    if (source->warnings > 1) {
      text += " (and " + std::to_string(source->warnings - 1) + " more warning" + (source->warnings > 2 ? "s" : "") + ")";
    }
    sink.Warn(text);
  }
  return true;
}

}  // namespace

bool DecodePng(const std::uint8_t* data, std::size_t size, ImageSink& sink, ImageError* error) {
  PngSource source{data, size, 0, {}, {}, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, OnError, OnWarning);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  // Covers failure of either create call; the destroy function accepts a null png.
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    *error = {E_OUTOFMEMORY, "out of memory for the PNG reader"};
    return false;
  }
  const bool ok = Decode(png, info, &source, sink, error);
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

}  // namespace d3dx9
