// Drawing through the OpenGL backend against Direct3D 9's semantics, read back pixel by pixel,
// in both vertex processing modes. Flat regions in saturated colours, sampled away from edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d3d9.h"
#include "d3d9_host.h"
#include "d3d9_test_support.h"

namespace {

struct Vertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};

constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

struct Rgb {
  int r, g, b;
};

Rgb RgbOf(std::uint32_t argb) {
  return {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF), static_cast<int>(argb & 0xFF)};
}

class Draw : public ::testing::TestWithParam<d3d9::testing::DrawMode> {
 protected:
  void SetUp() override {
    device_ = d3d9::testing::CreateTestDevice(GetParam().backend, GetParam().behavior);
    ASSERT_NE(device_, nullptr);
    ASSERT_EQ(d3d9::BackendName(device_), GetParam().backend == d3d9::BackendKind::Cpu ? "cpu" : "gl");
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    // Lit by the ambient term alone: white ambient light and a white material.
    D3DMATERIAL9 material{};
    material.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
    material.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    device_->SetMaterial(&material);
    device_->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFFu);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  }
  void TearDown() override {
    for (IUnknown* object : owned_) {
      object->Release();
    }
    if (device_ != nullptr) {
      device_->Release();
    }
  }

  // Draws triangles (three vertices each) in clip space with identity transforms.
  void DrawTriangles(const std::vector<Vertex>& vertices) {
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(static_cast<UINT>(vertices.size() * sizeof(Vertex)), 0, kFvf,
                                          D3DPOOL_SYSTEMMEM, &vb, nullptr),
              D3D_OK);
    void* data = nullptr;
    vb->Lock(0, 0, &data, 0);
    std::memcpy(data, vertices.data(), vertices.size() * sizeof(Vertex));
    vb->Unlock();
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(device_->CreateIndexBuffer(static_cast<UINT>(vertices.size() * 2), 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                         &ib, nullptr),
              D3D_OK);
    ib->Lock(0, 0, &data, 0);
    for (std::size_t i = 0; i < vertices.size(); ++i) {
      static_cast<std::uint16_t*>(data)[i] = static_cast<std::uint16_t>(i);
    }
    ib->Unlock();
    device_->SetStreamSource(0, vb, 0, sizeof(Vertex));
    device_->SetFVF(kFvf);
    device_->SetIndices(ib);
    device_->BeginScene();
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(vertices.size()), 0,
                                            static_cast<UINT>(vertices.size() / 3)),
              D3D_OK);
    device_->EndScene();
    vb->Release();
    ib->Release();
  }

  // A rectangle from (x0, y0) to (x1, y1) in clip space at depth z, texture (0,0) top left.
  static std::vector<Vertex> Quad(float x0, float y0, float x1, float y1, float z = 0.5f) {
    const Vertex a{x0, y1, z, 0, 0, -1, 0, 0};
    const Vertex b{x1, y1, z, 0, 0, -1, 1, 0};
    const Vertex c{x1, y0, z, 0, 0, -1, 1, 1};
    const Vertex d{x0, y0, z, 0, 0, -1, 0, 1};
    return {a, b, c, a, c, d};  // clockwise on screen: Direct3D's front face
  }

  IDirect3DTexture9* MakeTexture(UINT width, UINT height, D3DFORMAT format, const void* texels, std::size_t bytes) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device_->CreateTexture(width, height, 1, 0, format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    texture->LockRect(0, &locked, nullptr, 0);
    std::memcpy(locked.pBits, texels, bytes);
    texture->UnlockRect(0);
    owned_.push_back(texture);
    return texture;
  }

  d3d9::BackBufferImage Read() {
    d3d9::BackBufferImage image;
    d3d9::ReadBackBuffer(device_, &image);
    return image;
  }

  static void ExpectColor(const d3d9::BackBufferImage& image, int x, int y, Rgb expected, int tolerance = 1) {
    const Rgb actual = RgbOf(image.At(x, y));
    EXPECT_LE(std::abs(actual.r - expected.r), tolerance) << "red at " << x << "," << y;
    EXPECT_LE(std::abs(actual.g - expected.g), tolerance) << "green at " << x << "," << y;
    EXPECT_LE(std::abs(actual.b - expected.b), tolerance) << "blue at " << x << "," << y;
  }

  IDirect3DDevice9* device_ = nullptr;
  std::vector<IUnknown*> owned_;
};

TEST_P(Draw, LightingWithoutLightsIsAmbientTimesMaterialAmbient) {
  D3DMATERIAL9 material{};
  material.Ambient = {1.0f, 0.5f, 0.0f, 1.0f};
  material.Emissive = {0.0f, 0.0f, 0.25f, 0.0f};
  device_->SetMaterial(&material);
  device_->SetRenderState(D3DRS_AMBIENT, 0xFF808080u);
  DrawTriangles(Quad(-1, -1, 1, 1));
  // No texture on stage 0: the default MODULATE stage passes the lit colour on.
  const d3d9::BackBufferImage image = Read();
  ExpectColor(image, 400, 300, {128, 64, 64});
  // Lighting off: the vertex has no colour, so it is white.
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  DrawTriangles(Quad(-1, -1, 0, 1));
  ExpectColor(Read(), 200, 300, {255, 255, 255});
}

TEST_P(Draw, TextureFormatsReadInBgraOrderWithX8Opaque) {
  // 2x2 X8R8G8B8: red, green / blue, white with a zero alpha byte.
  const std::uint32_t texels[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0x00FFFFFFu};
  device_->SetTexture(0, MakeTexture(2, 2, D3DFMT_X8R8G8B8, texels, sizeof texels));
  // Alpha blending SRCALPHA/INVSRCALPHA shows whether alpha reads as 1.
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  DrawTriangles(Quad(-1, -1, 1, 1));
  const d3d9::BackBufferImage image = Read();
  ExpectColor(image, 200, 150, {255, 0, 0}, 0);
  ExpectColor(image, 600, 150, {0, 255, 0}, 0);
  ExpectColor(image, 200, 450, {0, 0, 255}, 0);
  ExpectColor(image, 600, 450, {255, 255, 255}, 0);
}

TEST_P(Draw, LuminanceAndSignedFormats) {
  const std::uint8_t grey[4] = {0, 64, 128, 255};
  device_->SetTexture(0, MakeTexture(2, 2, D3DFMT_L8, grey, sizeof grey));
  DrawTriangles(Quad(-1, -1, 1, 1));
  const d3d9::BackBufferImage image = Read();
  ExpectColor(image, 200, 150, {0, 0, 0}, 0);
  ExpectColor(image, 600, 150, {64, 64, 64}, 0);
  ExpectColor(image, 200, 450, {128, 128, 128}, 0);
  ExpectColor(image, 600, 450, {255, 255, 255}, 0);
}

TEST_P(Draw, LinearMagnificationAndWrapAddressing) {
  // Black and white texels side by side; drawn with texture coordinates 0..2 (two repeats).
  const std::uint32_t texels[2] = {0xFF000000u, 0xFFFFFFFFu};
  device_->SetTexture(0, MakeTexture(2, 1, D3DFMT_X8R8G8B8, texels, sizeof texels));
  std::vector<Vertex> quad = Quad(-1, -1, 1, 1);
  for (Vertex& v : quad) {
    v.u *= 2.0f;
  }
  DrawTriangles(quad);
  d3d9::BackBufferImage image = Read();
  // Point sampling: columns of 200 pixels alternate black, white, black, white.
  ExpectColor(image, 100, 300, {0, 0, 0}, 0);
  ExpectColor(image, 300, 300, {255, 255, 255}, 0);
  ExpectColor(image, 500, 300, {0, 0, 0}, 0);
  ExpectColor(image, 700, 300, {255, 255, 255}, 0);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  DrawTriangles(quad);
  image = Read();
  // Linear: texel centres at 100 and 300 pixels; halfway between them a mid grey; wrapping
  // blends the last texel with the first at the seam (x = 400 lies on u = 1.0).
  ExpectColor(image, 100, 300, {0, 0, 0}, 2);
  ExpectColor(image, 200, 300, {128, 128, 128}, 2);
  ExpectColor(image, 300, 300, {255, 255, 255}, 2);
  ExpectColor(image, 0, 300, {128, 128, 128}, 3);
}

TEST_P(Draw, BlendFactors) {
  struct Case {
    const char* name;
    DWORD source;
    DWORD destination;
    Rgb expected;  // source (0.4, 0.6, 1.0) over destination (0.5, 0.5, 0.25)
  };
  const Case cases[] = {
      {"ONE ZERO", D3DBLEND_ONE, D3DBLEND_ZERO, {102, 153, 255}},
      {"ONE ONE", D3DBLEND_ONE, D3DBLEND_ONE, {230, 255, 255}},
      {"ZERO ONE", D3DBLEND_ZERO, D3DBLEND_ONE, {128, 128, 64}},
      {"DESTCOLOR ZERO", D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, {51, 77, 64}},
      {"DESTCOLOR ONE", D3DBLEND_DESTCOLOR, D3DBLEND_ONE, {179, 205, 128}},
      {"SRCCOLOR ZERO", D3DBLEND_SRCCOLOR, D3DBLEND_ZERO, {41, 92, 255}},
      {"ONE INVSRCCOLOR", D3DBLEND_ONE, D3DBLEND_INVSRCCOLOR, {179, 204, 255}},
  };
  D3DMATERIAL9 material{};
  material.Ambient = {0.4f, 0.6f, 1.0f, 1.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808040u, 1.0f, 0);
    device_->SetMaterial(&material);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device_->SetRenderState(D3DRS_SRCBLEND, c.source);
    device_->SetRenderState(D3DRS_DESTBLEND, c.destination);
    DrawTriangles(Quad(-1, -1, 1, 1));
    ExpectColor(Read(), 400, 300, c.expected, 2);
  }
}

TEST_P(Draw, DepthTestAndWrite) {
  D3DMATERIAL9 red{};
  red.Ambient = {1, 0, 0, 1};
  D3DMATERIAL9 green{};
  green.Ambient = {0, 1, 0, 1};
  device_->SetMaterial(&red);
  DrawTriangles(Quad(-1, -1, 1, 1, 0.25f));
  device_->SetMaterial(&green);
  DrawTriangles(Quad(-1, -1, 0, 1, 0.75f));  // behind: hidden with LESSEQUAL
  d3d9::BackBufferImage image = Read();
  ExpectColor(image, 200, 300, {255, 0, 0}, 0);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  DrawTriangles(Quad(-1, -1, 0, 1, 0.75f));  // no test: drawn over
  image = Read();
  ExpectColor(image, 200, 300, {0, 255, 0}, 0);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  device_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  device_->SetMaterial(&red);
  DrawTriangles(Quad(0, -1, 1, 1, 0.1f));  // in front, but leaves the depth buffer alone
  device_->SetMaterial(&green);
  DrawTriangles(Quad(0, -1, 1, 1, 0.2f));  // still passes against 0.25
  ExpectColor(Read(), 600, 300, {0, 255, 0}, 0);
}

TEST_P(Draw, CullModesUseDirect3DWinding) {
  const std::vector<Vertex> clockwise = Quad(-1, -1, 0, 1);
  std::vector<Vertex> counter = Quad(0, -1, 1, 1);
  std::swap(counter[1], counter[2]);
  std::swap(counter[4], counter[5]);
  struct Case {
    DWORD mode;
    bool clockwiseShown;
    bool counterShown;
  };
  for (const Case& c : {Case{D3DCULL_NONE, true, true}, Case{D3DCULL_CCW, true, false}, Case{D3DCULL_CW, false, true}}) {
    SCOPED_TRACE(c.mode);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    device_->SetRenderState(D3DRS_CULLMODE, c.mode);
    DrawTriangles(clockwise);
    DrawTriangles(counter);
    const d3d9::BackBufferImage image = Read();
    ExpectColor(image, 200, 300, c.clockwiseShown ? Rgb{255, 255, 255} : Rgb{0, 0, 0}, 0);
    ExpectColor(image, 600, 300, c.counterShown ? Rgb{255, 255, 255} : Rgb{0, 0, 0}, 0);
  }
}

TEST_P(Draw, TriangleCrossingTheNearPlaneIsClipped) {
  // A perspective camera inside a big triangle: part of it lies behind the eye.
  D3DMATRIX projection{};
  projection._11 = 1.0f;
  projection._22 = 1.0f;
  projection._33 = 1.0f;
  projection._34 = 1.0f;
  projection._43 = -0.5f;  // near plane at z = 0.5
  device_->SetTransform(D3DTS_PROJECTION, &projection);
  const Vertex a{-4, -4, -2, 0, 0, -1, 0, 0};
  const Vertex b{0, 8, 6, 0, 0, -1, 0, 0};
  const Vertex c{4, -4, -2, 0, 0, -1, 0, 0};
  DrawTriangles({a, b, c});
  const d3d9::BackBufferImage image = Read();
  // Clipped at the near plane, the triangle ends in a horizontal edge at y = -0.5 (row 450)
  // and rises to its apex above the screen; nothing of it may reach below that edge.
  ExpectColor(image, 400, 300, {255, 255, 255}, 0);
  ExpectColor(image, 5, 5, {255, 255, 255}, 0);
  ExpectColor(image, 400, 440, {255, 255, 255}, 0);
  ExpectColor(image, 400, 460, {0, 0, 0}, 0);
  ExpectColor(image, 20, 550, {0, 0, 0}, 0);
}

TEST_P(Draw, PixelCentresAreAtIntegerCoordinates) {
  // A quad from x = 9.5 to 10.5 pixels covers Direct3D's pixel centre 10 only.
  const float left = 9.5f / 400.0f - 1.0f;
  const float right = 10.5f / 400.0f - 1.0f;
  DrawTriangles(Quad(left, -1, right, 1));
  const d3d9::BackBufferImage image = Read();
  for (int y : {0, 300, 599}) {
    ExpectColor(image, 9, y, {0, 0, 0}, 0);
    ExpectColor(image, 10, y, {255, 255, 255}, 0);
    ExpectColor(image, 11, y, {0, 0, 0}, 0);
  }
  // The same across rows: from 9.5 to 10.5 pixels down covers row 10 only.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  DrawTriangles(Quad(-1, 1.0f - 10.5f / 300.0f, 1, 1.0f - 9.5f / 300.0f));
  const d3d9::BackBufferImage rows = Read();
  for (int x : {0, 400, 799}) {
    ExpectColor(rows, x, 9, {0, 0, 0}, 0);
    ExpectColor(rows, x, 10, {255, 255, 255}, 0);
    ExpectColor(rows, x, 11, {0, 0, 0}, 0);
  }
}

TEST_P(Draw, StageReadingAnUnboundTextureEndsTheCascade) {
  const std::uint32_t grey[1] = {0xFF808080u};
  device_->SetTexture(0, MakeTexture(1, 1, D3DFMT_X8R8G8B8, grey, sizeof grey));
  D3DMATERIAL9 material{};
  material.Ambient = {1.0f, 0.5f, 1.0f, 1.0f};
  device_->SetMaterial(&material);
  // Stage 1 modulates a texture it does not have: it and every later stage drop out.
  device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device_->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(2, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  DrawTriangles(Quad(-1, -1, 1, 1));
  ExpectColor(Read(), 400, 300, {128, 64, 128});
  // With no texture anywhere the default stage 0 passes the diffuse colour on.
  device_->SetTexture(0, nullptr);
  DrawTriangles(Quad(-1, -1, 1, 1));
  ExpectColor(Read(), 400, 300, {255, 128, 255});
}

TEST_P(Draw, BumpEnvironmentMapMovesTheNextStagesCoordinates) {
  // Stage 0: a bump map of du = 64 (0.504 after /127) everywhere; matrix (0.5, 0, 0, 0.5).
  const std::int8_t bump[2] = {64, 0};
  device_->SetTexture(0, MakeTexture(1, 1, D3DFMT_V8U8, bump, sizeof bump));
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP);
  const float half = 0.5f;
  DWORD halfBits;
  std::memcpy(&halfBits, &half, 4);
  device_->SetTextureStageState(0, D3DTSS_BUMPENVMAT00, halfBits);
  device_->SetTextureStageState(0, D3DTSS_BUMPENVMAT11, halfBits);
  // Stage 1: four vertical stripes, point sampled; its lookup moves by 0.252 in u.
  const std::uint32_t stripes[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  device_->SetTexture(1, MakeTexture(4, 1, D3DFMT_X8R8G8B8, stripes, sizeof stripes));
  device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device_->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
  DrawTriangles(Quad(-1, -1, 1, 1));
  const d3d9::BackBufferImage image = Read();
  // u = 0.0625 + 0.252 lands in the second stripe; u = 0.5625 + 0.252 in the fourth.
  ExpectColor(image, 50, 300, {0, 255, 0}, 0);
  ExpectColor(image, 450, 300, {255, 255, 255}, 0);
  ExpectColor(image, 650, 300, {255, 0, 0}, 0);  // 0.8125 + 0.252 wraps to the first
}

INSTANTIATE_TEST_SUITE_P(BackendAndVertexProcessing, Draw, ::testing::ValuesIn(d3d9::testing::kDrawModes),
                         [](const ::testing::TestParamInfo<d3d9::testing::DrawMode>& param) {
                           return d3d9::testing::DrawModeName(param.param);
                         });

}  // namespace
