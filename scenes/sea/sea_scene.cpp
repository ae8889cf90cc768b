#include "sea_scene.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "animate_bump_map.h"
#include "sea_motion.h"
#include "windows.h"

namespace sea {
namespace {

constexpr std::size_t kBumpBytes = static_cast<std::size_t>(planet::kBumpSide) * planet::kBumpSide;

// The heights of level 0 of a loaded source, 128 rows of 128 bytes. A source of another size
// or format would make the per-frame mix read past its texels, so it is reported and its
// heights are flat (zero) instead.
std::vector<std::uint8_t> CopyHeights(gfx::Texture& source, const char* path) {
  std::vector<std::uint8_t> heights(kBumpBytes, 0);
  D3DSURFACE_DESC desc{};
  D3DLOCKED_RECT locked{};
  const auto side = static_cast<UINT>(planet::kBumpSide);
  if (source.image == nullptr || FAILED(source.image->GetLevelDesc(0, &desc)) || desc.Format != D3DFMT_L8 ||
      desc.Width != side || desc.Height != side ||
      FAILED(source.image->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) {
    const std::string text =
        std::string("\"") + path + "\" is not a 128 x 128 image with one byte per texel; the sea's bump map stays flat.";
    MessageBoxA(nullptr, text.c_str(), "Quil Sea scene", MB_OK);
    return heights;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(locked.pBits);
  for (int y = 0; y < planet::kBumpSide; ++y) {
    std::memcpy(heights.data() + static_cast<std::size_t>(y) * planet::kBumpSide,
                bytes + static_cast<std::ptrdiff_t>(y) * locked.Pitch, static_cast<std::size_t>(planet::kBumpSide));
  }
  source.image->UnlockRect(0);
  return heights;
}

std::unique_ptr<gfx::Mesh> LoadObject(const char* path) {
  return std::make_unique<gfx::Mesh>(gfx::Mesh::Load(path, 0));
}

void SetCamera(shell::Display* display, const CameraPose& camera) {
  display->ResetWorldView();
  display->SetCameraFov(camera.eye.x, camera.eye.y, camera.eye.z, camera.target.x, camera.target.y,
                        camera.target.z, 0.0f, 0.0f, 1.0f, camera.fov);
}

}  // namespace

SeaScene::SeaScene() {
  // The rest plane: a grid on [0, 500] spreads to [0, 800], its lines closer near the origin.
  basePlane = LoadObject("waterplane.ebr");
  if (gfx::Vertex* rest = basePlane->vertices.Lock()) {
    gfx::PowerWarp(rest, basePlane->VertexCount(), 1.5f, 500.0f, 1.6f);
    basePlane->vertices.Unlock();
  }
  waterMesh = LoadObject("waterplane.ebr");
  horizon2Texture = std::make_unique<gfx::Texture>("horizon2.jpg");
  horizonTexture = std::make_unique<gfx::Texture>("horizon.jpg");
  envMap2 = std::make_unique<gfx::Texture>("envmap2.jpg");
  envMap = std::make_unique<gfx::Texture>("envmap.jpg");
  skyDome = LoadObject("skydome.ebr");
  bumpSource1 = std::make_unique<gfx::Texture>("planetview_b1.bmp");
  bumpTexels1 = CopyHeights(*bumpSource1, "planetview_b1.bmp");
  bumpSource2 = std::make_unique<gfx::Texture>("planetview_b2.bmp");
  bumpTexels2 = CopyHeights(*bumpSource2, "planetview_b2.bmp");
  bumpTexture = std::make_unique<gfx::Texture>("planetview_b1.bmp");
  bumpTexture->BuildBumpMap();
  birdMesh = LoadObject("fugl.ebr");
  birdMesh->Scale(0.15f);
  darkMaterial = std::make_unique<gfx::Material>(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  skyDome->Scale(2.0f);
  skyDome->ScaleZ(0.3f);
  waves = MakeWaveTable();
  brightMaterial = std::make_unique<gfx::Material>(1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
  waterShader = std::make_unique<gfx::VertexShader>("waterplane_vsh.txt", "main", nullptr, nullptr, "world", "complete");
  waterPixelShader = std::make_unique<gfx::PixelShader>("waterplane_psh.txt");
}

SeaScene::~SeaScene() = default;

void SeaScene::Advance(float /*t*/, float variant) {
  if (IsClosing(variant)) {
    waves[1].directionX = kClosingDirectionX;  // and so it stays
  }
}

void SeaScene::UpdateBumpMap(float t) {
  planet::AnimateBumpMap(bumpTexture.get(), bumpTexels1.data(), bumpTexels2.data(), t);
}

void SeaScene::UpdateWaves(float t) {
  gfx::Vertex* surface = waterMesh->vertices.Lock();
  const gfx::Vertex* rest = basePlane->vertices.Lock();
  if (surface != nullptr && rest != nullptr) {
    // Both meshes come from the same object of the same file, so the counts agree; the
    // smaller one bounds the loop all the same.
    const int count = std::min(basePlane->VertexCount(), waterMesh->VertexCount());
    gfx::ComputeWaveSurface(rest, surface, count, kWaveTimeScale * t, waves.data());
  }
  if (rest != nullptr) {
    basePlane->vertices.Unlock();
  }
  if (surface != nullptr) {
    waterMesh->vertices.Unlock();
  }
}

void SeaScene::Render(shell::Display* display, float t, float variant) {
  IDirect3DDevice9* device = shell::device;
  const bool closing = IsClosing(variant);
  Advance(t, variant);
  UpdateBumpMap(t);
  UpdateWaves(t);

  display->Clear(0.0f, 0.0f, 0.0f, 0.0f);
  device->BeginScene();
  SetCamera(display, CameraAt(SkyCamera(t, variant), t));

  // The sky dome, fixed-function in white: its texture shows as it is. No blend state is set:
  // the dome takes the one the previous frame left (ONE, ZERO after a Sea frame).
  display->SetAmbient(1.0f, 1.0f, 1.0f, 1.0f);
  device->SetMaterial(brightMaterial.get());
  gfx::Texture* sky = closing ? horizonTexture.get() : horizon2Texture.get();
  sky->BindImage(0);
  if (closing) {
    display->RotateWorld(0.0f, 0.0f, 3.0f);
  }
  skyDome->Draw();
  sky->Unbind();

  // The sea, with the world at identity: the bump map on stage 0 bends the environment lookup
  // on stage 1. Its vectors are set after Apply, which restores the shader's defaults.
  const CameraPose camera = CameraAt(SeaCamera(t, variant), t);
  if (closing) {
    SetCamera(display, camera);
  }
  waterShader->Apply();
  waterShader->SetVector("eye", camera.eye);
  waterShader->SetVector("target", camera.target);
  waterShader->SetVector("const_mount", D3DXVECTOR3(1.0f, 0.0f, 0.0f));
  gfx::Texture* environment = closing ? envMap.get() : envMap2.get();
  bumpTexture->BindBumpMap(0);
  environment->Bind(1);
  waterPixelShader->Apply();
  display->SetBlend(D3DBLEND_ONE, D3DBLEND_ZERO);
  waterMesh->Draw();
  display->SetBlend(D3DBLEND_ONE, D3DBLEND_ZERO);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  environment->Unbind();
  bumpTexture->Unbind();

  // The bird: turned about its own y, then moved into place; black, untextured.
  const D3DXVECTOR3 bird = BirdPosition(t);
  display->TranslateWorld(bird.x, bird.y, bird.z);
  display->RotateWorld(0.0f, BirdTurn(t), 0.0f);
  display->SetAmbient(0.0f, 0.0f, 0.0f, 0.0f);
  device->SetMaterial(darkMaterial.get());
  birdMesh->Draw();

  device->EndScene();
}

}  // namespace sea
