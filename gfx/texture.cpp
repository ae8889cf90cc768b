/*
 * Loads an image into a managed Direct3D texture, pairs it with a same-sized signed two-channel
 * texture, and turns the image's heights into slopes in that second texture. The constructor
 * settles the pointers and sizes that the other methods rely on; a failed load falls back to a
 * small grey texture, so later calls still have something to bind. BuildBumpMap may be run again
 * whenever level 0 of the image has been rewritten. The bind methods record the stage they used,
 * and both Unbind and SetModulate read that record.
 */
#include "texture.h"

#include <bit>
#include <cstdint>
#include <string>

#include "d3dx9.h"
#include "d3dx9_texture_host.h"
#include "display.h"

namespace gfx {
namespace {

constexpr UINT kPlaceholderSide = 8;
constexpr std::uint32_t kPlaceholderTexel = 0xFF808080u;

void ShowMessage(const std::string& text) { MessageBoxA(nullptr, text.c_str(), "Quil Texture class", MB_OK); }

// An 8 x 8 mid grey texture with its full chain, for an image that could not be loaded.
IDirect3DTexture9* Placeholder() {
  IDirect3DTexture9* texture = nullptr;
  // A level count of 0 asks Direct3D for the full mip chain, which for a side of 8 is four levels:
  // 8, 4, 2 and 1.
  if (FAILED(shell::device->CreateTexture(kPlaceholderSide, kPlaceholderSide, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED,
                                          &texture, nullptr))) {
    return nullptr;
  }
  for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    if (FAILED(texture->GetLevelDesc(level, &desc)) || FAILED(texture->LockRect(level, &locked, nullptr, 0))) {
      continue;
    }
    for (UINT y = 0; y < desc.Height; ++y) {
      // Rows are stepped by the locked pitch in bytes, because the driver may pad a row beyond
      // Width * 4; the cast to 32-bit texels comes after that step.
      auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) +
                                                   static_cast<std::size_t>(y) * static_cast<std::size_t>(locked.Pitch));
      for (UINT x = 0; x < desc.Width; ++x) {
        row[x] = kPlaceholderTexel;
      }
    }
    texture->UnlockRect(level);
  }
  return texture;
}

inline std::uint8_t Clamped(int difference) {
  // Two byte heights differ by -255 to 255, which does not fit a signed byte. The limits are
  // symmetric, so -128 is never stored and opposite slopes keep equal size: 200 becomes 127 and
  // -200 becomes -127.
  const int clamped = difference > 127 ? 127 : (difference < -127 ? -127 : difference);
  return static_cast<std::uint8_t>(clamped);  // two's complement: -127 is 0x81
}

// The forward differences of one texel, written as du, dv.
inline void PutTexel(std::uint8_t* out, int c, int right, int below) {
  out[0] = Clamped(c - right);
  out[1] = Clamped(c - below);
}

// One pass over the map; Height(row, x) reads the height of texel x of a row. The last column
// is done apart so that the inner loop has no wrap test.
template <typename Height>
void Differences(const std::uint8_t* texels, std::size_t pitch, int w, int h, std::uint8_t* out, Height height) {
  // Needs w and h of at least 1, which BuildBumpMap checks first. With h = 1 the row below is the
  // row itself, so dv is 0; with w = 1 the inner loop does not run and the last call compares the
  // texel with itself, so du is 0.
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = texels + static_cast<std::size_t>(y) * pitch;
    const std::uint8_t* below = texels + static_cast<std::size_t>(y + 1 == h ? 0 : y + 1) * pitch;
    std::uint8_t* o = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 2;
    for (int x = 0; x + 1 < w; ++x) {
      PutTexel(o + 2 * x, height(row, x), height(row, x + 1), height(below, x));
    }
    PutTexel(o + 2 * (w - 1), height(row, w - 1), height(row, 0), height(below, w - 1));
  }
}

}  // namespace

Texture::Texture(const char* path) {
  const std::string name = path == nullptr ? "(null)" : path;
  if (FAILED(D3DXCreateTextureFromFileA(shell::device, path, &image))) {
    const std::string& reason = d3dx9::LastTextureError();
    ShowMessage("Cannot load the image file \"" + name + "\": " +
                (reason.empty() ? "unknown error" : reason) + ". It is drawn as grey.");
    // Placeholder calls through the device pointer, so without a device the image is set to null
    // here and the size query below returns early.
    image = shell::device == nullptr ? nullptr : Placeholder();
  } else if (const std::string& warning = d3dx9::LastTextureWarning(); !warning.empty()) {
    ShowMessage("The image file \"" + name + "\" is damaged: " + warning + ". It is drawn as it was read.");
  }
  D3DSURFACE_DESC desc{};
  // The size is read back from the texture rather than the file, so after a failed load it is the
  // placeholder's 8 x 8. The null test must come first, as it guards the call.
  if (image == nullptr || FAILED(image->GetLevelDesc(0, &desc))) {
    return;
  }
  width = static_cast<int>(desc.Width);
  height = static_cast<int>(desc.Height);
  if (FAILED(shell::device->CreateTexture(desc.Width, desc.Height, 1, 0, D3DFMT_V8U8, D3DPOOL_MANAGED, &bumpMap,
                                          nullptr))) {
    // The destructor and BuildBumpMap both test this pointer for null, so a failed creation must
    // leave it null.
    bumpMap = nullptr;
    ShowMessage("Cannot create the " + std::to_string(width) + " x " + std::to_string(height) + " bump map of \"" + name + "\"; it stays unbound.");
  }
}

Texture::~Texture() {
  if (bumpMap != nullptr) {
    bumpMap->Release();
  }
  if (image != nullptr) {
    image->Release();
  }
}

void Texture::Bind(int s) {
  shell::device->SetTexture(static_cast<DWORD>(s), image);
  // The stage has to be stored before SetModulate, which takes its stage from the member and not
  // from an argument.
  stage = s;
  SetModulate();
  SetBumpMatrix(s, 1.0f, 0.0f, 0.0f, 1.0f);
  shell::device->SetSamplerState(static_cast<DWORD>(s), D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
}

void Texture::BindImage(int s) {
  shell::device->SetTexture(static_cast<DWORD>(s), image);
  stage = s;
  SetModulate();
  shell::device->SetSamplerState(static_cast<DWORD>(s), D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
}

void Texture::BindBumpMap(int s) {
  shell::device->SetTexture(static_cast<DWORD>(s), bumpMap);
  stage = s;
  SetModulate();
  shell::device->SetSamplerState(static_cast<DWORD>(s), D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
}

void Texture::Unbind() { shell::device->SetTexture(static_cast<DWORD>(stage), nullptr); }

void Texture::SetModulate() {
  const auto s = static_cast<DWORD>(stage);
  shell::device->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MODULATE);
  shell::device->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  shell::device->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  shell::device->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

void Texture::SetBumpMatrix(int s, float m00, float m01, float m10, float m11) {
  const auto st = static_cast<DWORD>(s);
  // SetTextureStageState takes a DWORD, so the float's bits are passed unchanged: 1.0f goes in as
  // 0x3F800000, where an ordinary conversion would send the integer 1.
  shell::device->SetTextureStageState(st, D3DTSS_BUMPENVMAT00, std::bit_cast<DWORD>(m00));
  shell::device->SetTextureStageState(st, D3DTSS_BUMPENVMAT01, std::bit_cast<DWORD>(m01));
  shell::device->SetTextureStageState(st, D3DTSS_BUMPENVMAT10, std::bit_cast<DWORD>(m10));
  shell::device->SetTextureStageState(st, D3DTSS_BUMPENVMAT11, std::bit_cast<DWORD>(m11));
}

void Texture::BuildBumpMap() {
  if (image == nullptr || bumpMap == nullptr || width <= 0 || height <= 0) {
    return;
  }
  D3DSURFACE_DESC desc{};
  // The image pointer and sizes are public and can change after construction. A level of another
  // size would make the pass below read outside the locked rows, so the map is then left as it
  // was.
  if (FAILED(image->GetLevelDesc(0, &desc)) || desc.Width != static_cast<UINT>(width) ||
      desc.Height != static_cast<UINT>(height)) {
    return;
  }
  D3DLOCKED_RECT source{};
  D3DLOCKED_RECT target{};
  if (FAILED(image->LockRect(0, &source, nullptr, 0))) {
    return;
  }
  if (FAILED(bumpMap->LockRect(0, &target, nullptr, 0))) {
    // The image is already locked here and must be unlocked before leaving, or a later lock of the
    // same level could fail.
    image->UnlockRect(0);
    return;
  }
  const auto* texels = static_cast<const std::uint8_t*>(source.pBits);
  const auto pitch = static_cast<std::size_t>(source.Pitch);
  auto* out = static_cast<std::uint8_t*>(target.pBits);
  // The format is chosen once per map, and each case hands Differences its own height reader, so
  // no format test runs per texel.
  switch (desc.Format) {
    case D3DFMT_L8:
      Differences(texels, pitch, width, height, out, [](const std::uint8_t* row, int x) { return int{row[x]}; });
      break;
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8:
      Differences(texels, pitch, width, height, out, [](const std::uint8_t* row, int x) {
        const std::uint8_t* p = row + 4 * x;  // blue, green, red, alpha
        // The weights add up to 256, so the shift by 8 divides by their sum and 128 rounds to
        // nearest. White stays in range: (256 * 255 + 128) >> 8 = 255.
        return (77 * p[2] + 150 * p[1] + 29 * p[0] + 128) >> 8;
      });
      break;
    default:
      Differences(texels, pitch, width, height, out, [](const std::uint8_t*, int) { return 0; });
      break;
  }
  bumpMap->UnlockRect(0);
  image->UnlockRect(0);
}

// The parameters take ambient first, but D3DMATERIAL9 starts with Diffuse, so the initialiser
// swaps the two groups.
Material::Material(float ambientRed, float ambientGreen, float ambientBlue, float ambientAlpha, float diffuseRed,
                   float diffuseGreen, float diffuseBlue, float diffuseAlpha)
    : D3DMATERIAL9{{diffuseRed, diffuseGreen, diffuseBlue, diffuseAlpha},
                   {ambientRed, ambientGreen, ambientBlue, ambientAlpha},
                   {0.0f, 0.0f, 0.0f, 0.0f},
                   {0.0f, 0.0f, 0.0f, 0.0f},
                   0.0f} {}

}  // namespace gfx
