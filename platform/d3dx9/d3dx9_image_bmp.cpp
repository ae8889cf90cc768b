// Our own BMP reader: uncompressed 8-bit palettised (to L8), 24-bit and 32-bit (to X8R8G8B8)
// Windows bitmaps, rows bottom-up or top-down. Every read goes through a bounds-checked cursor.
#include "d3dx9_image.h"

namespace d3dx9 {
namespace {

constexpr std::uint32_t kCompressionRgb = 0;
constexpr std::uint32_t kCompressionBitfields = 3;

// A bounds-checked reader over the file's bytes; the first error wins and later reads give 0.
class Cursor {
 public:
  Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // True when `bytes` bytes remain from the current offset; otherwise records that the file
  // ends inside `what`.
  bool Need(std::uint64_t bytes, const char* what) {
    if (!ok_) {
      return false;
    }
    if (bytes > size_ - offset_) {
      Fail(D3DXERR_INVALIDDATA, "the file ends at byte " + std::to_string(size_) + " inside " + what + " (" +
                                    std::to_string(bytes) + " bytes needed from byte " + std::to_string(offset_) +
                                    ")");
      return false;
    }
    return true;
  }
  std::uint16_t U16(const char* what) {
    if (!Need(2, what)) {
      return 0;
    }
    const std::uint8_t* p = data_ + offset_;
    offset_ += 2;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
  std::uint32_t U32(const char* what) {
    if (!Need(4, what)) {
      return 0;
    }
    const std::uint8_t* p = data_ + offset_;
    offset_ += 4;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  std::int32_t I32(const char* what) { return static_cast<std::int32_t>(U32(what)); }
  // Moves to an absolute offset at or before the end of the file.
  void Seek(std::uint64_t offset, const char* what) {
    if (!ok_) {
      return;
    }
    if (offset > size_) {
      Fail(D3DXERR_INVALIDDATA, std::string(what) + " should start at byte " + std::to_string(offset) +
                                    ", past the end of the file at byte " + std::to_string(size_));
      return;
    }
    offset_ = static_cast<std::size_t>(offset);
  }
  // The next `bytes` bytes, or null (with the error recorded) when they are not all there.
  const std::uint8_t* Take(std::uint64_t bytes, const char* what) {
    if (!Need(bytes, what)) {
      return nullptr;
    }
    const std::uint8_t* at = data_ + offset_;
    offset_ += static_cast<std::size_t>(bytes);
    return at;
  }
  void Fail(HRESULT result, const std::string& message) {
    if (ok_) {
      ok_ = false;
      error_.result = result;
      error_.message = message;
    }
  }
  std::size_t Offset() const { return offset_; }
  bool Ok() const { return ok_; }
  const ImageError& Error() const { return error_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
  bool ok_ = true;
  ImageError error_;
};

struct Header {
  std::uint32_t fileSize = 0;   // as the file header gives it; not trusted
  std::uint32_t imageSize = 0;  // as the bitmap header gives it (0: not given); not trusted
  std::uint32_t dataOffset = 0;
  std::uint32_t headerSize = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: rows stored top-down
  std::uint32_t bitCount = 0;
  std::uint32_t compression = kCompressionRgb;
  std::uint32_t colorsUsed = 0;
  std::uint32_t masks[3] = {0, 0, 0};  // red, green, blue, for bit-field 32-bit files
  bool core = false;                   // 12-byte header: 16-bit sizes, 3-byte palette entries
};

void ReadHeader(Cursor& in, Header* header) {
  const std::uint16_t magic = in.U16("the file header");
  if (in.Ok() && magic != 0x4D42) {  // "BM"
    in.Fail(D3DXERR_INVALIDDATA, "not a BMP file (it does not start with \"BM\")");
  }
  header->fileSize = in.U32("the file header");  // the bytes that are there count
  in.U32("the file header");  // reserved
  header->dataOffset = in.U32("the file header");
  header->headerSize = in.U32("the bitmap header");
  if (!in.Ok()) {
    return;
  }
  const std::size_t headerStart = in.Offset() - 4;
  if (header->headerSize == 12) {
    header->core = true;
    header->width = in.U16("the bitmap header");
    header->height = in.U16("the bitmap header");
    const std::uint16_t planes = in.U16("the bitmap header");
    header->bitCount = in.U16("the bitmap header");
    if (in.Ok() && planes != 1) {
      in.Fail(D3DXERR_INVALIDDATA, "the bitmap header gives " + std::to_string(planes) + " planes where 1 is expected");
    }
    return;
  }
  if (header->headerSize < 40) {
    in.Fail(D3DXERR_INVALIDDATA, "a bitmap header of " + std::to_string(header->headerSize) +
                                     " bytes, which is no known BMP header size");
    return;
  }
  header->width = in.I32("the bitmap header");
  header->height = in.I32("the bitmap header");
  const std::uint16_t planes = in.U16("the bitmap header");
  header->bitCount = in.U16("the bitmap header");
  header->compression = in.U32("the bitmap header");
  header->imageSize = in.U32("the bitmap header");  // may be 0 for uncompressed rows
  in.I32("the bitmap header");  // horizontal resolution
  in.I32("the bitmap header");  // vertical resolution
  header->colorsUsed = in.U32("the bitmap header");
  in.U32("the bitmap header");  // important colours
  if (in.Ok() && planes != 1) {
    in.Fail(D3DXERR_INVALIDDATA, "the bitmap header gives " + std::to_string(planes) + " planes where 1 is expected");
  }
  if (header->compression == kCompressionBitfields) {
    // The masks follow a 40-byte header and sit inside the longer ones at the same place.
    for (std::uint32_t& mask : header->masks) {
      mask = in.U32("the colour masks");
    }
  }
  // The palette follows the header as its size field gives it.
  if (header->headerSize > 40) {
    in.Seek(headerStart + header->headerSize, "the data after the bitmap header");
  }
}

// Checks the header's values; on success stores the row order and the size of the image.
void CheckHeader(Cursor& in, const Header& header) {
  if (!in.Ok()) {
    return;
  }
  if (header.width <= 0 || header.height == 0) {
    in.Fail(D3DXERR_INVALIDDATA, "the bitmap header gives a size of " + std::to_string(header.width) + " x " +
                                     std::to_string(header.height) + " pixels");
    return;
  }
  const std::int64_t rows = header.height < 0 ? -header.height : header.height;
  if (header.width > kMaxImageSide || rows > kMaxImageSide) {
    in.Fail(D3DERR_NOTAVAILABLE, "the image is " + std::to_string(header.width) + " x " + std::to_string(rows) +
                                     " pixels, larger than " + std::to_string(kMaxImageSide) + " on a side");
    return;
  }
  if (header.bitCount != 8 && header.bitCount != 24 && header.bitCount != 32) {
    in.Fail(D3DERR_NOTAVAILABLE, std::to_string(header.bitCount) +
                                     "-bit BMP files are not supported (only 8, 24 and 32 bits per pixel)");
    return;
  }
  const bool plainMasks = header.masks[0] == 0x00FF0000u && header.masks[1] == 0x0000FF00u &&
                          header.masks[2] == 0x000000FFu;
  const bool supported = header.compression == kCompressionRgb ||
                         (header.compression == kCompressionBitfields && header.bitCount == 32 && plainMasks);
  if (!supported) {
    const char* kind = header.compression == 1 || header.compression == 2 ? " (run-length encoded)" : "";
    in.Fail(D3DERR_NOTAVAILABLE, "BMP compression " + std::to_string(header.compression) + kind +
                                     " is not supported (only uncompressed rows)");
    return;
  }
  if (header.bitCount == 8 && header.colorsUsed > 256) {
    in.Fail(D3DXERR_INVALIDDATA, "the bitmap header gives " + std::to_string(header.colorsUsed) +
                                     " palette entries, more than the 256 that 8 bits can index");
  }
}

// The size fields are not needed to read the rows, but a file whose fields disagree with its
// bytes has likely been damaged, and the picture read from it may not be the one written.
// The last row's padding may be left out of the sizes; a version 5 header may put a colour
// profile after the rows.
void WarnAboutSizes(const Header& header, std::size_t size, std::uint64_t stride, std::uint64_t rowBytes,
                    std::uint32_t rows, ImageSink& sink) {
  const std::uint64_t padded = stride * rows;
  const std::uint64_t unpadded = stride * (rows - 1) + rowBytes;
  const std::uint64_t rowsEnd = header.dataOffset + padded;
  if (header.fileSize != size) {
    sink.Warn("the file header gives a file size of " + std::to_string(header.fileSize) + " bytes, but the file has " +
              std::to_string(size));
  }
  if (header.imageSize != 0 && header.imageSize != padded && header.imageSize != unpadded) {
    sink.Warn("the bitmap header gives an image size of " + std::to_string(header.imageSize) +
              " bytes, but the pixel rows take " + std::to_string(padded));
  }
  if (header.headerSize < 124 && rowsEnd + 3 < size) {
    sink.Warn("the pixel rows end at byte " + std::to_string(rowsEnd) + ", " + std::to_string(size - rowsEnd) +
              " bytes before the end of the file");
  }
}

}  // namespace

bool DecodeBmp(const std::uint8_t* data, std::size_t size, ImageSink& sink, ImageError* error) {
  Cursor in(data, size);
  Header header;
  ReadHeader(in, &header);
  CheckHeader(in, header);

  // Palette entries as luminance; entries the file does not give read as black.
  std::uint8_t luminance[256] = {};
  if (in.Ok() && header.bitCount == 8) {
    const std::uint32_t entries = header.colorsUsed == 0 ? 256 : header.colorsUsed;
    const std::uint32_t entryBytes = header.core ? 3 : 4;
    const std::uint8_t* palette = in.Take(std::uint64_t{entries} * entryBytes, "the palette");
    for (std::uint32_t i = 0; palette != nullptr && i < entries; ++i) {
      const std::uint8_t* entry = palette + i * entryBytes;  // blue, green, red[, unused]
      luminance[i] = Luminance(entry[2], entry[1], entry[0]);
    }
  }

  const auto width = static_cast<std::uint32_t>(header.width);
  const bool topDown = header.height < 0;
  const auto rows = static_cast<std::uint32_t>(topDown ? -header.height : header.height);
  const std::uint32_t bytesPerPixel = header.bitCount / 8;
  // Rows are padded to a multiple of 4 bytes; the last row's padding need not be there.
  const std::uint64_t rowBytes = std::uint64_t{width} * bytesPerPixel;
  const std::uint64_t stride = (rowBytes + 3) & ~std::uint64_t{3};
  in.Seek(header.dataOffset, "the pixel rows");
  const std::uint8_t* pixels = in.Take(stride * (rows - 1) + rowBytes, "the pixel rows");
  if (!in.Ok()) {
    *error = in.Error();
    return false;
  }

  const D3DFORMAT format = header.bitCount == 8 ? D3DFMT_L8 : D3DFMT_X8R8G8B8;
  std::size_t pitch = 0;
  std::uint8_t* target = sink.Begin(width, rows, format, &pitch, error);
  if (target == nullptr) {
    return false;
  }
  WarnAboutSizes(header, size, stride, rowBytes, rows, sink);
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::uint32_t fileRow = topDown ? y : rows - 1 - y;
    const std::uint8_t* src = pixels + stride * fileRow;
    std::uint8_t* dst = target + y * pitch;
    if (header.bitCount == 8) {
      for (std::uint32_t x = 0; x < width; ++x) {
        dst[x] = luminance[src[x]];
      }
    } else {
      for (std::uint32_t x = 0; x < width; ++x, src += bytesPerPixel, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 0xFF;
      }
    }
  }
  return true;
}

}  // namespace d3dx9
