// D3DXCreateTextureFromFileA: the file read whole, decoded by kind, then written into a
// managed texture with its full mip chain.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <utility>

#include "d3dx9_image.h"
#include "d3dx9_texture_host.h"
#include "d3dx9tex.h"

namespace d3dx9 {
namespace {

// Larger files are refused before they are read: no image this loader accepts needs more.
constexpr long kMaxFileBytes = 512L * 1024 * 1024;

thread_local std::string lastError;

std::size_t BytesPerTexel(D3DFORMAT format) { return format == D3DFMT_L8 ? 1 : 4; }

bool ReadFile(const char* path, std::vector<std::uint8_t>* bytes, ImageError* error) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    *error = {D3DXERR_INVALIDDATA, "cannot read the file: it is a directory"};
    return false;
  }
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    const int code = errno;
    *error = {D3DXERR_INVALIDDATA, std::string("cannot open the file (") + std::strerror(code) + ")"};
    return false;
  }
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    size = std::ftell(file);
    std::rewind(file);
  }
  bool ok = false;
  if (size < 0) {
    *error = {D3DXERR_INVALIDDATA, "cannot read the file (it has no size)"};
  } else if (size > kMaxFileBytes) {
    *error = {D3DERR_NOTAVAILABLE, "the file is " + std::to_string(size) + " bytes long, more than any image it could hold"};
  } else {
    try {
      bytes->resize(static_cast<std::size_t>(size));
      ok = std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
      if (!ok) {
        *error = {D3DXERR_INVALIDDATA, "cannot read the file"};
      }
    } catch (const std::bad_alloc&) {
      *error = {E_OUTOFMEMORY, "out of memory for the file's " + std::to_string(size) + " bytes"};
    }
  }
  std::fclose(file);
  return ok;
}

// Writes one decoded level into level `level` of the texture.
HRESULT WriteLevel(IDirect3DTexture9* texture, UINT level, const DecodedImage& image) {
  D3DLOCKED_RECT locked{};
  const HRESULT result = texture->LockRect(level, &locked, nullptr, 0);
  if (FAILED(result)) {
    return result;
  }
  const std::size_t rowBytes = std::size_t{image.width} * BytesPerTexel(image.format);
  auto* out = static_cast<std::uint8_t*>(locked.pBits);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(out + std::size_t{y} * static_cast<std::size_t>(locked.Pitch), image.texels.data() + y * rowBytes,
                rowBytes);
  }
  return texture->UnlockRect(level);
}

HRESULT CreateTexture(IDirect3DDevice9* device, const char* path, IDirect3DTexture9** texture) {
  std::vector<std::uint8_t> bytes;
  ImageError error;
  DecodedImage image;
  if (!ReadFile(path, &bytes, &error) || !DecodeImage(bytes.data(), bytes.size(), &image, &error)) {
    lastError = error.message;
    return error.result;
  }
  bytes = {};
  IDirect3DTexture9* created = nullptr;
  HRESULT result = device->CreateTexture(image.width, image.height, 0, 0, image.format, D3DPOOL_MANAGED, &created, nullptr);
  if (FAILED(result)) {
    lastError = "the device cannot make a " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                " texture of this format";
    return result;
  }
  const UINT levels = created->GetLevelCount();
  for (UINT level = 0; level < levels && SUCCEEDED(result); ++level) {
    if (level > 0) {
      image = HalveImage(image);
    }
    result = WriteLevel(created, level, image);
  }
  if (FAILED(result)) {
    created->Release();
    lastError = "the texture's levels cannot be written";
    return result;
  }
  *texture = created;
  return D3D_OK;
}

}  // namespace

const std::string& LastTextureError() { return lastError; }

bool DecodeImage(const std::uint8_t* data, std::size_t size, DecodedImage* image, ImageError* error) {
  static constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
    return DecodeBmp(data, size, image, error);
  }
  if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
    return DecodePng(data, size, image, error);
  }
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    return DecodeJpeg(data, size, image, error);
  }
  *error = {D3DXERR_INVALIDDATA, size == 0 ? std::string("the file is empty")
                                           : std::string("not a JPEG, PNG or BMP image (unknown first bytes)")};
  return false;
}

DecodedImage HalveImage(const DecodedImage& source) {
  DecodedImage out;
  out.width = source.width > 1 ? source.width / 2 : 1;
  out.height = source.height > 1 ? source.height / 2 : 1;
  out.format = source.format;
  const std::size_t channels = BytesPerTexel(source.format);
  out.texels.resize(std::size_t{out.width} * out.height * channels);
  const std::size_t sourceRow = std::size_t{source.width} * channels;
  const std::size_t step = source.width > 1 ? channels : 0;  // to the block's right column
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::uint8_t* top = source.texels.data() + std::size_t{2} * y * sourceRow;
    const std::uint8_t* bottom = source.height > 1 ? top + sourceRow : top;
    std::uint8_t* dst = out.texels.data() + std::size_t{y} * out.width * channels;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::size_t left = std::size_t{2} * x * channels;
      for (std::size_t c = 0; c < channels; ++c) {
        const unsigned sum = unsigned{top[left + c]} + top[left + step + c] + bottom[left + c] + bottom[left + step + c];
        *dst++ = static_cast<std::uint8_t>((sum + 2) >> 2);
      }
    }
  }
  return out;
}

}  // namespace d3dx9

HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice9* device, LPCSTR srcFile, IDirect3DTexture9** texture) {
  d3dx9::lastError.clear();
  if (device == nullptr || srcFile == nullptr || texture == nullptr) {
    d3dx9::lastError = "no device, file name or texture pointer";
    return D3DERR_INVALIDCALL;
  }
  try {
    return d3dx9::CreateTexture(device, srcFile, texture);
  } catch (const std::bad_alloc&) {
    d3dx9::lastError = "out of memory";
    return E_OUTOFMEMORY;
  }
}
