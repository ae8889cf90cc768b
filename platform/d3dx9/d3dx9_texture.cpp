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

// Both strings belong to the calling thread and describe its latest load. The accessors return
// references to them, so the text a caller holds changes with the next load on that thread.
thread_local std::string lastError;
thread_local std::string lastWarning;

bool ReadFile(const char* path, std::vector<std::uint8_t>* bytes, ImageError* error) {
  std::error_code ignored;
  // Some platforms let fopen succeed on a directory and fail only at the read, so this is checked
  // first to give a clear reason.
  if (std::filesystem::is_directory(path, ignored)) {
    *error = {D3DXERR_INVALIDDATA, "cannot read the file: it is a directory"};
    return false;
  }
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    // Saved at once, because building the message may run library code that changes errno.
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
    // Catching the failed allocation here keeps the fclose below on the path and lets the message
    // name the size. An empty file passes: zero bytes wanted, zero read, and DecodeImage then
    // reports it as empty.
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

// Decodes straight into level 0 of a new managed texture, then fills each further level from
// the one above it while both are locked; no copy of the image is made. Owns the texture
// until Finish hands it over.
class TextureSink final : public ImageSink {
 public:
  explicit TextureSink(IDirect3DDevice9* device) : device_(device) {}
  // Cleans up after a failed decode or a failed Finish: the level that is still locked is unlocked
  // before the reference is dropped. After a successful Finish texture_ is null and nothing
  // happens.
  ~TextureSink() {
    if (texture_ != nullptr) {
      if (lockedLevel_ >= 0) {
        texture_->UnlockRect(static_cast<UINT>(lockedLevel_));
      }
      texture_->Release();
    }
  }
  TextureSink(const TextureSink&) = delete;
  TextureSink& operator=(const TextureSink&) = delete;

  std::uint8_t* Begin(std::uint32_t width, std::uint32_t height, D3DFORMAT format, std::size_t* pitch,
                      ImageError* error) override {
    // A level count of 0 asks Direct3D for the full mip chain down to 1 x 1, which Finish then
    // fills.
    const HRESULT created = device_->CreateTexture(width, height, 0, 0, format, D3DPOOL_MANAGED, &texture_, nullptr);
    if (FAILED(created)) {
      // The destructor releases whatever is not null, so a failed creation must leave no pointer
      // behind.
      texture_ = nullptr;
      *error = {created, "the device cannot make a " + std::to_string(width) + " x " + std::to_string(height) +
                             " texture of this format"};
      return nullptr;
    }
    format_ = format;
    D3DLOCKED_RECT locked{};
    const HRESULT result = texture_->LockRect(0, &locked, nullptr, 0);
    if (FAILED(result)) {
      *error = {result, "level 0 of the new texture cannot be locked"};
      return nullptr;
    }
    // Set only once the lock has succeeded, so the destructor never unlocks a level that was not
    // locked.
    lockedLevel_ = 0;
    level0_ = locked;
    *pitch = static_cast<std::size_t>(locked.Pitch);
    return static_cast<std::uint8_t*>(locked.pBits);
  }

  void Warn(const std::string& message) override {
    warnings_ += warnings_.empty() ? message : "; " + message;
  }
  const std::string& Warnings() const { return warnings_; }

  // Builds the mip chain below the decoded level 0 and returns the texture with its reference.
  HRESULT Finish(IDirect3DTexture9** texture) {
    // Needs a Begin that succeeded, since it starts from that texture and its locked level 0. The
    // caller's pointer is written only at the very end, so a failure leaves it untouched.
    D3DSURFACE_DESC above{};
    D3DLOCKED_RECT aboveLocked = level0_;  // still locked since Begin
    HRESULT result = texture_->GetLevelDesc(0, &above);
    const UINT levels = texture_->GetLevelCount();
    for (UINT level = 1; level < levels && SUCCEEDED(result); ++level) {
      D3DLOCKED_RECT locked{};
      D3DSURFACE_DESC desc{};
      result = texture_->GetLevelDesc(level, &desc);
      result = SUCCEEDED(result) ? texture_->LockRect(level, &locked, nullptr, 0) : result;
      // lockedLevel_ still names the level above here, which is the one the destructor has to
      // unlock.
      if (FAILED(result)) {
        break;
      }
      HalveLevel(static_cast<const std::uint8_t*>(aboveLocked.pBits), above.Width, above.Height,
                 static_cast<std::size_t>(aboveLocked.Pitch), BytesPerTexel(format_),
                 static_cast<std::uint8_t*>(locked.pBits), static_cast<std::size_t>(locked.Pitch));
      // The level above is given up only after it has been read. The level just written stays
      // locked and becomes the source of the next pass: for 4 x 2 the chain goes on to 2 x 1, then
      // 1 x 1.
      texture_->UnlockRect(level - 1);
      lockedLevel_ = static_cast<int>(level);
      above = desc;
      aboveLocked = locked;
    }
    if (FAILED(result)) {
      return result;
    }
    // The last level of the chain has no further pass to unlock it; with a single level this is
    // level 0.
    texture_->UnlockRect(static_cast<UINT>(lockedLevel_));
    lockedLevel_ = -1;
    *texture = texture_;
    // The reference now belongs to the caller, so the destructor must not release it.
    texture_ = nullptr;
    return D3D_OK;
  }

 private:
  IDirect3DDevice9* device_;
  IDirect3DTexture9* texture_ = nullptr;
  D3DFORMAT format_ = D3DFMT_UNKNOWN;
  int lockedLevel_ = -1;
  D3DLOCKED_RECT level0_{};
  std::string warnings_;
};

HRESULT CreateTexture(IDirect3DDevice9* device, const char* path, IDirect3DTexture9** texture) {
  std::vector<std::uint8_t> bytes;
  ImageError error;
  TextureSink sink(device);
  // The file is decoded only if it was read, and both steps report through the same error. On
  // failure the sink's destructor frees a texture that was already begun.
  if (!ReadFile(path, &bytes, &error) || !DecodeImage(bytes.data(), bytes.size(), sink, &error)) {
    lastError = error.message;
    return error.result;
  }
  const HRESULT result = sink.Finish(texture);
  if (FAILED(result)) {
    lastError = "the texture's mip levels cannot be written";
  } else {
    // Warnings are published only for a load that succeeded; after a failure the string stays
    // empty from the clearing at entry.
    lastWarning = sink.Warnings();
  }
  return result;
}

}  // namespace

const std::string& LastTextureError() { return lastError; }
const std::string& LastTextureWarning() { return lastWarning; }

// Chooses the decoder by the first bytes, not by the file name. Each test checks the size before
// it touches data, so short and empty input falls through to the error.
bool DecodeImage(const std::uint8_t* data, std::size_t size, ImageSink& sink, ImageError* error) {
  static constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
    return DecodeBmp(data, size, sink, error);
  }
  if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
    return DecodePng(data, size, sink, error);
  }
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    return DecodeJpeg(data, size, sink, error);
  }
  *error = {D3DXERR_INVALIDDATA, size == 0 ? std::string("the file is empty")
                                           : std::string("not a JPEG, PNG or BMP image (unknown first bytes)")};
  return false;
}

namespace {

// Averages 2 x 2 blocks channel by channel. An odd last column or row is dropped: a width of 3
// gives 1 texel, made from columns 0 and 1. Pitches are in bytes and may exceed the row's texels.
template <std::size_t kChannels>
void Halve(const std::uint8_t* source, std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::size_t sourcePitch,
           std::uint8_t* target, std::size_t targetPitch) {
  const std::uint32_t width = sourceWidth > 1 ? sourceWidth / 2 : 1;
  const std::uint32_t height = sourceHeight > 1 ? sourceHeight / 2 : 1;
  // With a width of 1 the offset is 0, so the only column is counted twice and the divisor of 4
  // stays right; bottom does the same for a height of 1.
  const std::size_t right = sourceWidth > 1 ? kChannels : 0;  // to the block's right column
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* top = source + std::size_t{2} * y * sourcePitch;
    const std::uint8_t* bottom = sourceHeight > 1 ? top + sourcePitch : top;
    std::uint8_t* out = target + y * targetPitch;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t left = std::size_t{2} * x * kChannels;
      for (std::size_t c = 0; c < kChannels; ++c) {
        const unsigned sum = unsigned{top[left + c]} + top[left + right + c] + bottom[left + c] + bottom[left + right + c];
        // Adding 2 before the shift rounds halves up: a sum of 46 gives 48 >> 2 = 12. Four times
        // 255 gives 1022 >> 2 = 255, so the cast loses nothing.
        out[x * kChannels + c] = static_cast<std::uint8_t>((sum + 2) >> 2);
      }
    }
  }
}

}  // namespace

// Any texel size other than 1 is handled as four one-byte channels, so a format with another
// layout needs its own case here.
void HalveLevel(const std::uint8_t* source, std::uint32_t sourceWidth, std::uint32_t sourceHeight,
                std::size_t sourcePitch, std::size_t bytesPerTexel, std::uint8_t* target, std::size_t targetPitch) {
  if (bytesPerTexel == 1) {
    Halve<1>(source, sourceWidth, sourceHeight, sourcePitch, target, targetPitch);
  } else {
    Halve<4>(source, sourceWidth, sourceHeight, sourcePitch, target, targetPitch);
  }
}

}  // namespace d3dx9

HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice9* device, LPCSTR srcFile, IDirect3DTexture9** texture) {
  // Cleared before the arguments are checked, so no message from an earlier load survives any way
  // out of this call.
  d3dx9::lastError.clear();
  d3dx9::lastWarning.clear();
  if (device == nullptr || srcFile == nullptr || texture == nullptr) {
    d3dx9::lastError = "no device, file name or texture pointer";
    return D3DERR_INVALIDCALL;
  }
  try {
    return d3dx9::CreateTexture(device, srcFile, texture);
  } catch (const std::bad_alloc&) {
    // The sink has been destroyed during unwinding by now, so no texture is left behind when the
    // exception becomes a result code.
    d3dx9::lastError = "out of memory";
    return E_OUTOFMEMORY;
  }
}
