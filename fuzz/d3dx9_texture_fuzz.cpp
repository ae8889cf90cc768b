// libFuzzer target: D3DXCreateTextureFromFileA on arbitrary file contents (BMP, PNG, JPEG or
// none of them), on a device that keeps textures without drawing. Every level of a texture
// that loads is read back.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "d3d9_test_support.h"
#include "d3dx9.h"
#include "d3dx9_texture_host.h"

namespace {

IDirect3DDevice9* Device() {
  static IDirect3DDevice9* device = d3d9::testing::CreateTestDevice(d3d9::BackendKind::Null);
  return device;
}

const std::string& FilePath() {
  static const std::string path = "/tmp/quil-texture-fuzz-" + std::to_string(getpid());
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(FilePath().c_str(), "wb");
  if (file == nullptr) {
    std::abort();
  }
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  IDirect3DTexture9* texture = nullptr;
  const HRESULT result = D3DXCreateTextureFromFileA(Device(), FilePath().c_str(), &texture);
  if (FAILED(result)) {
    if (texture != nullptr || d3dx9::LastTextureError().empty()) {
      std::abort();
    }
    return 0;
  }
  unsigned sum = 0;
  for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    if (FAILED(texture->GetLevelDesc(level, &desc)) || FAILED(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY))) {
      std::abort();
    }
    const auto* bytes = static_cast<const std::uint8_t*>(locked.pBits);
    const std::size_t count = static_cast<std::size_t>(locked.Pitch) * desc.Height;
    sum += bytes[0] + bytes[count - 1];
    texture->UnlockRect(level);
  }
  texture->Release();
  return sum == 0xFFFFFFFFu ? 1 : 0;
}
