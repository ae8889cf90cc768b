#include "planet_scene.h"

#include <cmath>
#include <cstring>
#include <string>

#include "animate_bump_map.h"
#include "music.h"
#include "planet_camera.h"

namespace planet {
namespace {

constexpr std::size_t kBumpBytes = static_cast<std::size_t>(kBumpSide) * kBumpSide;

// The heights of level 0 of a loaded source, 128 rows of 128 bytes. A source of another size
// or format would make the per-frame mix read past its texels, so it is reported and its
// heights are flat (zero) instead.
std::vector<std::uint8_t> CopyHeights(gfx::Texture& source, const char* path) {
  std::vector<std::uint8_t> heights(kBumpBytes, 0);
  D3DSURFACE_DESC desc{};
  D3DLOCKED_RECT locked{};
  if (source.image == nullptr || FAILED(source.image->GetLevelDesc(0, &desc)) || desc.Format != D3DFMT_L8 ||
      desc.Width != static_cast<UINT>(kBumpSide) || desc.Height != static_cast<UINT>(kBumpSide) ||
      FAILED(source.image->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) {
    const std::string text = std::string("\"") + path +
                             "\" is not a 128 x 128 image with one byte per texel; the planet's bump map stays flat.";
    MessageBoxA(nullptr, text.c_str(), "Quil Planet scene", MB_OK);
    return heights;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(locked.pBits);
  for (int y = 0; y < kBumpSide; ++y) {
    std::memcpy(heights.data() + static_cast<std::size_t>(y) * kBumpSide,
                bytes + static_cast<std::ptrdiff_t>(y) * locked.Pitch, static_cast<std::size_t>(kBumpSide));
  }
  source.image->UnlockRect(0);
  return heights;
}

std::unique_ptr<gfx::Mesh> LoadPlanetObject() {
  return std::make_unique<gfx::Mesh>(gfx::Mesh::Load("planetview2.ebr", 0));
}

std::unique_ptr<gfx::VertexShader> LoadVertexShader(const char* path) {
  return std::make_unique<gfx::VertexShader>(path, "main", nullptr, nullptr, "world", "complete");
}

}  // namespace

PlanetScene::PlanetScene() {
  eye = target = spin = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  endScreenImage = std::make_unique<gfx::Texture>("endscreen.png");
  greetsImage = std::make_unique<gfx::Texture>("greets.png");
  titleImage = std::make_unique<gfx::Texture>("title.png");
  titleBlurImage = std::make_unique<gfx::Texture>("title_blur.jpg");
  logoImage = std::make_unique<gfx::Texture>("brastel.jpg");
  envMap = std::make_unique<gfx::Texture>("envmap.jpg");
  bumpSource1 = std::make_unique<gfx::Texture>("planetview_b1.bmp");
  bumpTexels1 = CopyHeights(*bumpSource1, "planetview_b1.bmp");
  bumpSource2 = std::make_unique<gfx::Texture>("planetview_b2.bmp");
  bumpTexels2 = CopyHeights(*bumpSource2, "planetview_b2.bmp");
  bumpTexture = std::make_unique<gfx::Texture>("planetview_b1.bmp");
  bumpTexture->BuildBumpMap();
  planetMesh = LoadPlanetObject();
  planetMesh->ScaleTexCoords(1.5f);
  cloudShell = LoadPlanetObject();
  cloudShell->Scale(1.02f);
  cloudShell2 = LoadPlanetObject();
  cloudShell2->Scale(1.04f);
  spaceSphere = LoadPlanetObject();
  spaceSphere->Scale(20.0f);
  spaceTexture = std::make_unique<gfx::Texture>("rrrymden.jpg");
  cloudTexture = std::make_unique<gfx::Texture>("planetview_skyer.jpg");
  cloudTexture2 = std::make_unique<gfx::Texture>("planetview_skyer2.jpg");
  planetShader = LoadVertexShader("planetview_vsh.txt");
  skyShader = LoadVertexShader("planetview_himmel.txt");
  planetPixelShader = std::make_unique<gfx::PixelShader>("planetview_psh.txt");
  material = std::make_unique<gfx::Material>(1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
  eye = D3DXVECTOR3(80.0f, 80.0f, 0.0f);
  target = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  overlayQuad.CreateQuad(-1.0f, -1.0f, 2.0f, 2.0f);
}

PlanetScene::~PlanetScene() = default;

void PlanetScene::Advance(float t, float variant) { MoveCamera(t, variant, &eye, &target, &spin); }

void PlanetScene::Render(shell::Display* display, float t, float variant) {
  IDirect3DDevice9* device = shell::device;
  AnimateBumpMap(bumpTexture.get(), bumpTexels1.data(), bumpTexels2.data(), t);

  display->Clear(0.0f, 0.0f, 0.0f, 1.0f);
  device->BeginScene();
  display->ResetWorldView();

  Advance(t, variant);
  display->SetCamera(eye.x, eye.y, eye.z, target.x, target.y, target.z, 0.0f, 1.0f, 0.0f);

  display->RotateWorld(0.0f, 0.2f * t, 0.0f);
  display->SetAmbient(1.0f, 1.0f, 1.0f, 1.0f);

  // Space, fixed-function, in whichever material was set last.
  spaceTexture->BindImage(0);
  spaceSphere->Draw();

  // The planet: the bump map on stage 0 bends the environment lookup on stage 1.
  planetShader->Apply();
  bumpTexture->BindBumpMap(0);
  envMap->Bind(1);
  planetPixelShader->Apply();
  device->SetMaterial(material.get());
  planetMesh->Draw();
  bumpTexture->Unbind();
  envMap->Unbind();
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);

  // The cloud shells, added, outer faces only.
  display->SetBlend(D3DBLEND_ONE, D3DBLEND_ONE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  display->RotateWorld(0.12f * t, 0.0f, 0.0f);
  skyShader->Apply();
  cloudTexture->BindImage(0);
  display->SetAmbient(0.6f, 0.6f, 0.6f, 0.6f);
  cloudShell->Draw();
  cloudTexture->Unbind();
  display->RotateWorld(0.08f * t, 0.0f, 0.09f * t);
  skyShader->Apply();  // again, for the new world
  cloudTexture2->BindImage(0);
  display->SetAmbient(0.4f, 0.4f, 0.4f, 0.4f);
  cloudShell2->Draw();
  cloudTexture2->Unbind();
  device->SetVertexShader(nullptr);

  // Overlays: full-viewport quads with all transforms at identity. The logo quad moves, so it
  // is built for the frame; it is released when the frame is done.
  gfx::Mesh logoQuad;
  display->SetBlend(D3DBLEND_ONE, D3DBLEND_ONE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  if (t < 19.2f && variant < 5.0f) {
    display->ResetTransforms();
    display->SetAmbient(1.0f, 1.0f, 1.0f, 1.0f);
    logoQuad.CreateQuad(0.16f * std::sin(t) - 0.91f, -0.75f, 0.3f, 0.4f);
    logoImage->BindImage(0);
    logoQuad.Draw();  // added
    titleBlurImage->BindImage(0);
    display->SetBlend(D3DBLEND_DESTCOLOR, D3DBLEND_ZERO);
    overlayQuad.Draw();  // the picture times the image
  }
  display->ResetTransforms();
  display->SetAmbient(1.0f, 1.0f, 1.0f, 1.0f);
  display->SetBlend(D3DBLEND_ONE, D3DBLEND_ONE);
  display->SetAmbient(1.0f, 1.0f, 1.0f, 1.0f);
  if (variant < 5.0f) {
    titleImage->BindImage(0);
    overlayQuad.Draw();  // added
  } else {
    // The colour packing clamps, so a loud bin gives full white rather than spilling.
    const float v = 10.0f * shell::Spectrum[5] + 0.6f;
    display->SetAmbient(v, v, v, 1.0f);
    gfx::Texture* image = t < 9.6f ? greetsImage.get() : endScreenImage.get();
    image->BindImage(0);
    display->SetBlend(D3DBLEND_DESTCOLOR, D3DBLEND_ONE);
    overlayQuad.Draw();  // picture times image plus picture
    display->SetBlend(D3DBLEND_ONE, D3DBLEND_ONE);
    overlayQuad.Draw();  // plus the image
    display->SetAmbient(1.0f, 1.0f, 1.0f, 1.0f);
  }
  display->SetBlend(D3DBLEND_ONE, D3DBLEND_ZERO);
  device->EndScene();
}

}  // namespace planet
