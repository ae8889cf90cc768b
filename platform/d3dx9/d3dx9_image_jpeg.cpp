// JPEG through libjpeg-turbo, straight into blue, green, red, 0xFF texels. libjpeg reports
// errors by longjmp, so the two functions that call into it hold no object with a destructor;
// the caller owns every allocation.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "d3dx9_image.h"

namespace d3dx9 {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;  // first, so libjpeg's pointer to it is a pointer to the whole
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
  char warning[JMSG_LENGTH_MAX];  // the first warning about damaged data
  long warnings;                  // how many there were
};

[[noreturn]] void OnError(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->jump, 1);
}

// Warnings about damaged data are tolerated, as libjpeg does, and kept for the caller, except
// the end of the file before the end of the image: that picture would be partly made up.
// Levels 0 and above are trace messages.
void OnMessage(j_common_ptr info, int level) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  if (level >= 0) {
    return;
  }
  if (info->err->msg_code == JWRN_JPEG_EOF) {
    (*info->err->format_message)(info, manager->message);
    manager->truncated = true;
    std::longjmp(manager->jump, 1);
  }
  if (manager->warnings++ == 0) {
    (*info->err->format_message)(info, manager->warning);
  }
}

bool ReadHeader(jpeg_decompress_struct* info, ErrorManager* errors, const std::uint8_t* data, std::size_t size) {
  if (setjmp(errors->jump)) {
    return false;
  }
  jpeg_mem_src(info, data, static_cast<unsigned long>(size));
  jpeg_read_header(info, TRUE);
  return true;
}

bool ReadRows(jpeg_decompress_struct* info, ErrorManager* errors, std::uint8_t* texels, std::size_t pitch) {
  if (setjmp(errors->jump)) {
    return false;
  }
  info->out_color_space = JCS_EXT_BGRX;
  jpeg_start_decompress(info);
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = texels + std::size_t{info->output_scanline} * pitch;
    jpeg_read_scanlines(info, &row, 1);
  }
  jpeg_finish_decompress(info);
  return true;
}

std::string Reason(const ErrorManager& errors) {
  return errors.truncated ? std::string("the file ends before the image data does (") + errors.message + ")"
                          : std::string("damaged JPEG file: ") + errors.message;
}

bool Decode(jpeg_decompress_struct* info, ErrorManager* errors, const std::uint8_t* data, std::size_t size,
            ImageSink& sink, ImageError* error) {
  if (!ReadHeader(info, errors, data, size)) {
    *error = {D3DXERR_INVALIDDATA, Reason(*errors)};
    return false;
  }
  if (info->image_width > kMaxImageSide || info->image_height > kMaxImageSide) {
    *error = {D3DERR_NOTAVAILABLE, "the image is " + std::to_string(info->image_width) + " x " +
                                       std::to_string(info->image_height) + " pixels, larger than " +
                                       std::to_string(kMaxImageSide) + " on a side"};
    return false;
  }
  if (info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK) {
    *error = {D3DERR_NOTAVAILABLE, "CMYK JPEG files are not supported (only grey and colour)"};
    return false;
  }
  std::size_t pitch = 0;
  std::uint8_t* target = sink.Begin(info->image_width, info->image_height, D3DFMT_X8R8G8B8, &pitch, error);
  if (target == nullptr) {
    return false;
  }
  if (!ReadRows(info, errors, target, pitch)) {
    *error = {D3DXERR_INVALIDDATA, Reason(*errors)};
    return false;
  }
  if (errors->warnings > 0) {
    std::string text = errors->warning;
    if (errors->warnings > 1) {
      text += " (and " + std::to_string(errors->warnings - 1) + " more warning" + (errors->warnings > 2 ? "s" : "") + ")";
    }
    sink.Warn(text);
  }
  return true;
}

}  // namespace

bool DecodeJpeg(const std::uint8_t* data, std::size_t size, ImageSink& sink, ImageError* error) {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = OnError;
  errors.base.emit_message = OnMessage;
  if (setjmp(errors.jump)) {
    *error = {E_OUTOFMEMORY, std::string("cannot start the JPEG reader: ") + errors.message};
    return false;
  }
  jpeg_create_decompress(&info);
  const bool ok = Decode(&info, &errors, data, size, sink, error);
  jpeg_destroy_decompress(&info);
  return ok;
}

}  // namespace d3dx9
