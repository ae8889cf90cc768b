#include "fish_scene.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace fish {
namespace {

constexpr float kSpeckSize = 7.0f;
constexpr float kSandDepth = -450.0f;  // the sand and the overlay lie this far along z

gfx::Mesh LoadSkyDome() {
  gfx::Mesh dome = gfx::Mesh::Load("skydome.ebr", 0);
  dome.Scale(8.0f);
  dome.Translate(0.0f, 0.0f, 600.0f);
  return dome;
}

gfx::Mesh LoadWaterPlane() {
  gfx::Mesh plane = gfx::Mesh::Load("waterplane.ebr", 0);
  plane.Translate(-250.0f, -250.0f, 0.0f);
  plane.Scale(10.0f);
  return plane;
}

void SetCamera(shell::Display* display, const CameraPose& camera) {
  display->SetCamera(camera.eye.x, camera.eye.y, camera.eye.z, camera.target.x, camera.target.y,
                     camera.target.z, 0.0f, 0.0f, 1.0f);
}

}  // namespace

FishScene::BumpTexture::BumpTexture(const char* path) : gfx::Texture(path) { BuildBumpMap(); }

FishScene::FishScene()
    : specks(MakeSpeckField()),
      speckBatch(kSpeckCount),
      baseShape(LoadBody()),
      twistDelta(LoadDelta("fisk_twist1.ebr")),
      leftFinDelta(LoadDelta("fisk_leftfinn.ebr")),
      rightFinDelta(LoadDelta("fisk_rightfinn.ebr")),
      dorsalFinsDelta(LoadDelta("fisk_ryggfinner.ebr")),
      mouthDelta(LoadDelta("fisk_munn.ebr")),
      bellyFinDelta(LoadDelta("fisk_bellyfinn.ebr")),
      frontFinDelta(LoadDelta("fisk_frontfinn.ebr")),
      overlayTexture("lik.jpg"),
      sandTexture("sand.jpg"),
      fishTexture("fisk1.jpg"),
      fishDullTexture("fisk1dull.jpg"),
      fishBumpTexture("fiskbump.bmp"),
      causticsTexture("fisk_caustics.jpg"),
      speckTexture("speccy.jpg"),
      material(1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f),
      fishShader("fisk_vsh.txt", "main", nullptr, nullptr, "world", "complete"),
      fishPixelShader("fisk_psh.txt"),
      waterShader("fiskevann_vsh.txt", "main", nullptr, nullptr, "world", "complete"),
      skyDome(LoadSkyDome()),
      waterPlane(LoadWaterPlane()),
      horizonEnvTexture("horizon-env.jpg"),
      horizonTexture("horizon.jpg") {}

gfx::Shape FishScene::LoadBody() {
  LoadBase("fisk.ebr");
  return LoadShape("fisk.ebr");
}

void FishScene::Animate(float t, const FishRates& rates) {
  const PoseWeights w = WeightsAt(t, rates);
  Reset(baseShape);
  AddDelta(twistDelta, w.twist);
  AddDelta(leftFinDelta, w.leftFin);
  AddDelta(rightFinDelta, w.rightFin);
  AddDelta(dorsalFinsDelta, w.dorsalFins);
  AddDelta(bellyFinDelta, w.bellyFin);
  AddDelta(frontFinDelta, w.frontFin);
  AddDelta(mouthDelta, w.mouth);
  Commit();
}

void FishScene::UpdateWater(float t, bool aboveSurface) {
  gfx::Vertex* v = waterPlane.vertices.Lock();
  if (v == nullptr) {
    return;
  }
  // In blocks of flat arrays, so that the height loop runs over contiguous floats and
  // vectorises.
  const int count = waterPlane.vertices.count;
  constexpr int kBlock = 64;
  float x[kBlock];
  float y[kBlock];
  float z[kBlock];
  for (int first = 0; first < count; first += kBlock) {
    const int n = std::min(kBlock, count - first);
    for (int i = 0; i < n; ++i) {
      x[i] = v[first + i].x;
      y[i] = v[first + i].y;
    }
    for (int i = 0; i < n; ++i) {
      z[i] = WaterHeight(x[i], y[i], t, aboveSurface);
    }
    for (int i = 0; i < n; ++i) {
      v[first + i].z = z[i];
    }
  }
  waterPlane.vertices.Unlock();
  waterPlane.ComputeNormals();
}

void FishScene::Advance(float t, float variant) { UpdateWater(t, IsAboveSurface(variant)); }

void FishScene::PlaceSpecks(float t) {
  speckBatch.Lock();
  for (int i = 0; i < kSpeckCount; ++i) {
    const Speck& speck = specks[static_cast<std::size_t>(i)];
    speckBatch.SetQuad(i, speck.x, speck.y, SpeckHeight(speck.z, t), kSpeckSize);
  }
  speckBatch.Unlock();
}

void FishScene::Render(shell::Display* display, float t, float variant) {
  const bool aboveSurface = IsAboveSurface(variant);
  Advance(t, variant);

  display->Clear(0.0f, 0.0f, 0.0f, 1.0f);
  shell::device->BeginScene();

  const CameraPose camera = CameraAt(t, aboveSurface);
  display->ResetWorldView();
  display->SetCameraFov(camera.eye.x, camera.eye.y, camera.eye.z, camera.target.x, camera.target.y,
                        camera.target.z, 0.0f, 0.0f, 1.0f, camera.fov);

  DrawSky(display);

  // The above-surface frame's two quads live for this frame only.
  gfx::Mesh sandQuad;
  gfx::Mesh overlayQuad;
  if (aboveSurface) {
    sandQuad.CreateQuad(-1000.0f, 400.0f, 2000.0f, 2000.0f);
    sandQuad.ScaleTexCoords(10.0f);
    sandTexture.BindImage(0);
    display->TranslateWorld(0.0f, 0.0f, kSandDepth);
    sandQuad.Draw();  // with the sky's camera and additive blending
    // Off until the fish: the surface and the overlay are laid over the sand regardless of depth.
    shell::device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    overlayQuad.CreateQuad(30.0f * std::sin(t), 30.0f * std::sin(1.2f * t) + 500.0f,
                           60.0f * std::sin(1.3f * t) + 1300.0f, 60.0f * std::sin(0.9f * t) + 1300.0f);
    overlayTexture.BindImage(0);
  }

  // From here on the projection is the display's own (45 degrees, its aspect).
  display->ResetWorldView();
  SetCamera(display, camera);

  // The water surface, added to the frame.
  waterShader.Apply();
  waterShader.SetVector("eye", camera.eye);
  horizonEnvTexture.BindImage(0);
  display->SetBlend(D3DBLEND_ONE, D3DBLEND_ONE);
  waterPlane.Draw();

  if (aboveSurface) {
    // The frame so far is multiplied by the overlay's soft light.
    display->ClearShaders();
    display->TranslateWorld(0.0f, 0.0f, kSandDepth);
    display->SetBlend(D3DBLEND_ZERO, D3DBLEND_SRCCOLOR);
    overlayTexture.BindImage(0);
    overlayQuad.Draw();
  }

  display->SetBlend(D3DBLEND_ONE, D3DBLEND_ZERO);
  shell::device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);

  DrawFish(display, t, aboveSurface, camera);
  DrawSpecks(display, t);

  shell::device->EndScene();
}

void FishScene::DrawSky(shell::Display* display) {
  // Fixed-function: the frame before this one left no shader bound.
  horizonTexture.BindImage(0);
  shell::device->SetMaterial(&material);
  display->SetBlend(D3DBLEND_ONE, D3DBLEND_ONE);
  display->SetAmbient(1.0f, 1.0f, 1.0f, 1.0f);
  skyDome.Draw();  // the world transform is the identity here
  horizonTexture.Unbind();
}

void FishScene::DrawFish(shell::Display* display, float t, bool aboveSurface, const CameraPose& camera) {
  display->ResetWorldView();
  SetCamera(display, camera);
  fishShader.Apply();  // "world" keeps this identity for every fish
  fishShader.SetVector("eye", camera.eye);
  fishPixelShader.Apply();
  fishTexture.BindImage(0);
  fishBumpTexture.BindBumpMap(1);
  causticsTexture.Bind(2);
  fishShader.SetVector("aa", D3DXVECTOR3(1.0f, 1.0f, 1.0f));

  // The leading fish, drawn from both sides.
  const D3DXVECTOR3 leader = LeadingFishPosition(t);
  display->ResetWorld();
  display->TranslateWorld(leader.x, leader.y, leader.z);
  if (aboveSurface) {
    display->ResetWorld();
    display->TranslateWorld(30.0f, 30.0f * t + 200.0f, -250.0f);
    display->RotateWorld(0.0f, 0.03f * t, 0.0f);
    Animate(t, kAboveSurfaceRates);
  } else {
    Animate(t, kLeadingRates);
  }
  fishShader.SetMatrices(nullptr, nullptr, nullptr, "complete");
  mesh.Draw();

  shell::device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  if (t > kLeaderStops) {
    // The school fades: the shader's colours scale by f and the blend turns them into
    // transparency. f is not clamped; once it is below 0 the shader's colours clamp to black
    // and the school leaves the frame unchanged.
    const float f = SchoolFade(t);
    fishShader.SetVector("aa", D3DXVECTOR3(f, f, f));
    display->SetBlend(D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCCOLOR);
  }
  if (t > kSchoolArrives) {
    fishDullTexture.BindImage(0);
    const float centreY = SchoolCentreY(t);
    for (int row = 0; row < kSchoolSize; ++row) {
      const SchoolFish& fish = kSchool[static_cast<std::size_t>(row)];
      Animate(t, fish.rates);  // the shared body holds this fish's pose until the next Animate
      display->ResetWorld();
      display->TranslateWorld(0.0f, centreY, 0.0f);
      const float s = SchoolSway(row, t);
      display->TranslateWorld(fish.x + 40.0f * s, fish.y + 40.0f * s, fish.z + 15.0f * s);
      fishShader.SetMatrices(nullptr, nullptr, nullptr, "complete");
      mesh.Draw();
    }
  }
  shell::device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  display->SetBlend(D3DBLEND_ONE, D3DBLEND_ZERO);
}

void FishScene::DrawSpecks(shell::Display* display, float t) {
  display->ResetWorld();
  if (t > kSpecksFollow) {
    display->TranslateWorld(0.0f, SchoolCentreY(t), 0.0f);  // along with the school
  }
  fishTexture.Unbind();
  fishBumpTexture.Unbind();
  causticsTexture.Unbind();
  display->ClearShaders();
  display->SetAmbient(0.6f, 0.6f, 0.6f, 1.0f);

  PlaceSpecks(t);
  speckTexture.BindImage(0);
  display->SetBlend(D3DBLEND_ONE, D3DBLEND_ONE);
  speckBatch.Draw();  // all quads in one call
  speckTexture.Unbind();
}

}  // namespace fish
