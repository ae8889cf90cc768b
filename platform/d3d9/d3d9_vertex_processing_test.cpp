// Hardware and software vertex processing on the CPU backend: both run the vertex stage on the
// processor, so a scene of draws must read back the same bytes in either mode. Each scene draws
// a lit, perspective, partly clipped mesh the way the demo's draws are built: fixed-function
// lighting with texture stages, a vs_1_1 program, and a ps_1_1 program with texbem.
// (Through OpenGL the modes differ by rounding along edges; that is not checked here.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "d3d9.h"
#include "d3d9_host.h"
#include "d3d9_test_support.h"
#include "d3dx9.h"

namespace {

// The field order must match kMeshFvf, since the vertices are copied into the buffer as raw bytes.
// The size, 12 + 12 + 4 + 8 + 8 = 44 bytes, is also the stream's stride.
struct MeshVertex {
  float x, y, z;
  float nx, ny, nz;
  D3DCOLOR diffuse;
  float u0, v0;
  float u1, v1;
};

constexpr DWORD kMeshFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX2;
// 24 cells need 25 vertices a side: 625 vertices and 1152 triangles, well within 16-bit indices.
constexpr int kCells = 24;  // the mesh is kCells x kCells quads

// SetTextureStageState takes a DWORD even for the bump matrix entries, which are floats. The bits
// are copied unchanged; a numeric conversion would turn 0.08 into 0.
DWORD FloatBits(float value) {
  DWORD bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A device on the CPU backend with a wavy mesh, textures and transforms made, on which a scene
// sets its state and draws.
class SceneDevice {
 public:
  // The behavior flags choose hardware or software vertex processing and are the only difference
  // between two scenes of one test. If no device can be made, device_ stays null and nothing else
  // is set up, so callers check device() first.
  explicit SceneDevice(DWORD behavior) {
    device_ = d3d9::testing::CreateTestDevice(d3d9::BackendKind::Cpu, behavior);
    if (device_ == nullptr) {
      return;
    }
    EXPECT_EQ(d3d9::BackendName(device_), "cpu");
    MakeMesh();
    MakeTextures();
    D3DXMATRIX view;
    D3DXMATRIX projection;
    const D3DXVECTOR3 eye(0.0f, 0.6f, -2.4f);
    const D3DXVECTOR3 at(0.0f, 0.0f, 0.0f);
    const D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    // One radian of vertical view and an aspect of 2, to match the 800x400 viewport. The near
    // plane at 1 is what cuts the mesh at placement 1.
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 2.0f, 1.0f, 20.0f);
    view_ = view;
    projection_ = projection;
    device_->SetTransform(D3DTS_VIEW, &view_);
    device_->SetTransform(D3DTS_PROJECTION, &projection_);
    // The demo's letterbox: the picture is drawn in the middle 800x400.
    const D3DVIEWPORT9 whole{0, 0, 800, 600, 0.0f, 1.0f};
    device_->SetViewport(&whole);
    // Clear reaches no further than the viewport, so the full-size viewport comes first to clear
    // the bars and all of the depth buffer. The second clear then needs to touch the colour alone.
    // The test counts pixels that differ from both clear colours, so a change here must be made
    // there too.
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    const D3DVIEWPORT9 letterbox{0, 100, 800, 400, 0.0f, 1.0f};
    device_->SetViewport(&letterbox);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040u, 1.0f, 0);
    device_->SetStreamSource(0, vertices_, 0, sizeof(MeshVertex));
    device_->SetFVF(kMeshFvf);
    device_->SetIndices(indices_);
  }
  ~SceneDevice() {
    // The objects made through the device are released before the device itself.
    for (IUnknown* object : owned_) {
      object->Release();
    }
    if (device_ != nullptr) {
      device_->Release();
    }
  }
  // A copy would release the same objects a second time.
  SceneDevice(const SceneDevice&) = delete;
  SceneDevice& operator=(const SceneDevice&) = delete;

  IDirect3DDevice9* device() const { return device_; }
  IDirect3DTexture9* colorTexture() const { return colorTexture_; }
  IDirect3DTexture9* detailTexture() const { return detailTexture_; }
  IDirect3DTexture9* bumpTexture() const { return bumpTexture_; }

  // The three placements every scene draws the mesh at: turned in front of the camera, close
  // enough that the near plane cuts it, and far off to the side across the viewport's edge.
  static constexpr int kPlacements = 3;
  D3DXMATRIX World(int placement) const {
    D3DXMATRIX rotation;
    D3DXMATRIX translation;
    D3DXMATRIX world;
    // Any value other than 0 and 1 gives the third placement, so callers count from 0 up to
    // kPlacements - 1.
    switch (placement) {
      case 0:
        D3DXMatrixRotationYawPitchRoll(&rotation, 0.5f, -0.3f, 0.1f);
        D3DXMatrixTranslation(&translation, 0.0f, 0.0f, 0.5f);
        break;
      case 1:
        D3DXMatrixRotationYawPitchRoll(&rotation, -0.2f, 1.2f, 0.0f);
        D3DXMatrixTranslation(&translation, -0.8f, -0.2f, -1.1f);
        break;
      default:
        D3DXMatrixRotationYawPitchRoll(&rotation, 1.1f, 0.4f, -0.3f);
        D3DXMatrixTranslation(&translation, 2.6f, 0.5f, 3.0f);
        break;
    }
    // D3DX matrices act on row vectors, so the left factor applies first: the mesh turns about its
    // own origin and is then moved. Swapped, it would swing around the world's origin.
    D3DXMatrixMultiply(&world, &rotation, &translation);
    return world;
  }

  // world x view x projection, transposed into four vertex shader constants from c0.
  void SetTransformConstants(const D3DXMATRIX& world) {
    D3DXMATRIX worldView;
    D3DXMATRIX all;
    D3DXMatrixMultiply(&worldView, &world, &view_);
    D3DXMatrixMultiply(&all, &worldView, &projection_);
    float columns[16];
    for (int row = 0; row < 4; ++row) {
      for (int column = 0; column < 4; ++column) {
        // m4x4 takes the dot product of the position with each of c0 to c3, so each register must
        // hold a column of the row-vector matrix. For example c0.w, at columns[3], gets
        // all.m[3][0], the translation part of x.
        columns[row * 4 + column] = all.m[column][row];
      }
    }
    device_->SetVertexShaderConstantF(0, columns, 4);
  }

  // Draws the mesh at one placement: the world transform for fixed-function processing, the
  // constants for a vertex shader.
  void DrawMesh(int placement) {
    // Both forms of the transform are set on each draw, so a scene can switch between a vertex
    // shader and fixed-function processing without further setup.
    const D3DXMATRIX world = World(placement);
    device_->SetTransform(D3DTS_WORLD, &world);
    SetTransformConstants(world);
    device_->BeginScene();
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, (kCells + 1) * (kCells + 1), 0,
                                            kCells * kCells * 2),
              D3D_OK);
    device_->EndScene();
  }

  // The returned shader stays owned by this object, so the scene must not release it. When the
  // source does not assemble, the failure is recorded and null is returned.
  IDirect3DVertexShader9* VertexShader(const char* source) {
    IDirect3DVertexShader9* shader = nullptr;
    if (const std::vector<DWORD> code = Assemble(source); !code.empty()) {
      EXPECT_EQ(device_->CreateVertexShader(code.data(), &shader), D3D_OK);
    }
    return Own(shader);
  }

  IDirect3DPixelShader9* PixelShader(const char* source) {
    IDirect3DPixelShader9* shader = nullptr;
    if (const std::vector<DWORD> code = Assemble(source); !code.empty()) {
      EXPECT_EQ(device_->CreatePixelShader(code.data(), &shader), D3D_OK);
    }
    return Own(shader);
  }

  d3d9::BackBufferImage Read() {
    d3d9::BackBufferImage image;
    EXPECT_EQ(d3d9::ReadBackBuffer(device_, &image), D3D_OK);
    return image;
  }

 private:
  // Takes over the reference that a Create call handed out and releases it in the destructor. Null
  // passes through unrecorded, so callers need not test for a failed creation.
  template <typename T>
  T* Own(T* object) {
    if (object != nullptr) {
      owned_.push_back(object);
    }
    return object;
  }

  static std::vector<DWORD> Assemble(const char* source) {
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT hr =
        D3DXAssembleShader(source, static_cast<UINT>(std::strlen(source)), nullptr, nullptr, 0, &code, &errors);
    // The assembler's message goes into the failure text, so a mistake in a shader source can be
    // read from the test log. The check does not stop the test; the caller sees empty tokens
    // instead.
    EXPECT_EQ(hr, D3D_OK) << (errors != nullptr ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    std::vector<DWORD> tokens;
    if (code != nullptr) {
      const auto* begin = static_cast<const DWORD*>(code->GetBufferPointer());
      // The buffer size is in bytes, hence the division to get a count of tokens. They are copied
      // out because the buffer is released next.
      tokens.assign(begin, begin + code->GetBufferSize() / sizeof(DWORD));
      code->Release();
    }
    if (errors != nullptr) {
      errors->Release();
    }
    return tokens;
  }

  // A wavy sheet over [-1, 1]^2 in x and z with its normals, colours varying over it (alpha
  // too) and two coordinate sets: the sheet once, and four times over turned a little.
  void MakeMesh() {
    std::vector<MeshVertex> vertices;
    // Both loops include kCells, since a row of 24 quads has 25 vertices.
    for (int j = 0; j <= kCells; ++j) {
      for (int i = 0; i <= kCells; ++i) {
        const float s = static_cast<float>(i) / kCells;
        const float t = static_cast<float>(j) / kCells;
        const float x = 2.0f * s - 1.0f;
        const float z = 2.0f * t - 1.0f;
        const float y = 0.15f * std::sin(5.0f * x) * std::cos(4.0f * z);
        // The slopes are the exact derivatives of y: 0.15 * 5 = 0.75 along x and 0.15 * 4 = 0.6
        // along z. The normal of such a height field is (-dydx, 1, -dydz) divided by its length,
        // so these lines must change together with the formula for y.
        const float dydx = 0.75f * std::cos(5.0f * x) * std::cos(4.0f * z);
        const float dydz = -0.6f * std::sin(5.0f * x) * std::sin(4.0f * z);
        const float length = std::sqrt(dydx * dydx + 1.0f + dydz * dydz);
        const auto channel = [](float value) { return static_cast<D3DCOLOR>(std::lround(255.0f * value)); };
        // Packed as ARGB. Each value stays within 0..1, so no channel spills into its neighbour:
        // alpha runs from 0.4 to 1, or 102 to 255, and green maps heights of -0.15..0.15 onto
        // 0..1.
        const D3DCOLOR diffuse = (channel(0.4f + 0.6f * t) << 24) | (channel(s) << 16) | (channel(0.5f + 0.5f * y / 0.15f) << 8) |
                                 channel(1.0f - s * t);
        // The second set leaves 0..1, reaching (4.7, 3.3) at s = t = 1, which brings the sampler's
        // address modes into play.
        vertices.push_back({x, y, z, -dydx / length, 1.0f / length, -dydz / length, diffuse, s, t,
                            4.0f * s + 0.7f * t, 4.0f * t - 0.7f * s});
      }
    }
    std::vector<std::uint16_t> indices;
    for (int j = 0; j < kCells; ++j) {
      for (int i = 0; i < kCells; ++i) {
        // Vertices were stored row by row, 25 to a row. The first cell gives the triangles 0, 25,
        // 26 and 0, 26, 1, which share a diagonal and the same winding.
        const auto at = [](int column, int row) { return static_cast<std::uint16_t>(row * (kCells + 1) + column); };
        indices.insert(indices.end(), {at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i + 1, j)});
      }
    }
    const auto vertexBytes = static_cast<UINT>(vertices.size() * sizeof(MeshVertex));
    // ASSERT rather than EXPECT, because the Lock below needs a buffer to work on.
    ASSERT_EQ(device_->CreateVertexBuffer(vertexBytes, 0, kMeshFvf, D3DPOOL_MANAGED, &vertices_, nullptr), D3D_OK);
    Own(vertices_);
    void* data = nullptr;
    vertices_->Lock(0, 0, &data, 0);
    std::memcpy(data, vertices.data(), vertexBytes);
    vertices_->Unlock();
    const auto indexBytes = static_cast<UINT>(indices.size() * sizeof(std::uint16_t));
    ASSERT_EQ(device_->CreateIndexBuffer(indexBytes, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices_, nullptr), D3D_OK);
    Own(indices_);
    indices_->Lock(0, 0, &data, 0);
    std::memcpy(data, indices.data(), indexBytes);
    indices_->Unlock();
  }

  IDirect3DTexture9* MakeTexture(UINT size, D3DFORMAT format, const void* texels, std::size_t texelBytes) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device_->CreateTexture(size, size, 1, 0, format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    if (texture == nullptr) {
      return nullptr;
    }
    D3DLOCKED_RECT locked{};
    texture->LockRect(0, &locked, nullptr, 0);
    const std::size_t rowBytes = size * texelBytes;
    for (UINT row = 0; row < size; ++row) {
      // Copied row by row because the locked pitch may be larger than a row's own bytes. The
      // source is packed tightly: 128 bytes a row at 4 bytes a texel, 64 for the bump map.
      std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + row * static_cast<std::size_t>(locked.Pitch),
                  static_cast<const std::uint8_t*>(texels) + row * rowBytes, rowBytes);
    }
    texture->UnlockRect(0);
    return Own(texture);
  }

  void MakeTextures() {
    constexpr UINT kSize = 32;
    std::vector<std::uint32_t> color(kSize * kSize);
    std::vector<std::uint32_t> detail(kSize * kSize);
    std::vector<std::int8_t> bump(kSize * kSize * 2);
    for (UINT y = 0; y < kSize; ++y) {
      for (UINT x = 0; x < kSize; ++x) {
        const std::size_t i = y * kSize + x;
        const bool check = ((x / 4) + (y / 4)) % 2 == 0;
        // Squares of 4x4 texels in two colours at about half alpha. The varying term fills only
        // the low five bits of green, which are clear in both base colours, so the OR acts as an
        // addition.
        color[i] = 0x80000000u | (check ? 0x00E0C040u : 0x002060C0u) | ((x * 7) & 0x1Fu) << 8;
        // With x and y below 32, each product is at most 248 and stays inside its own byte.
        detail[i] = 0xFF000000u | ((x * 8) << 16) | ((y * 8) << 8) | ((x ^ y) * 8);
        // Two signed bytes a texel, the u offset first and then v, as V8U8 stores them. The factor
        // of 100 keeps both within the range of a signed byte.
        bump[2 * i] = static_cast<std::int8_t>(std::lround(100.0 * std::sin(0.4 * x + 0.2 * y)));
        bump[2 * i + 1] = static_cast<std::int8_t>(std::lround(100.0 * std::cos(0.3 * y - 0.25 * x)));
      }
    }
    colorTexture_ = MakeTexture(kSize, D3DFMT_A8R8G8B8, color.data(), 4);
    detailTexture_ = MakeTexture(kSize, D3DFMT_X8R8G8B8, detail.data(), 4);
    bumpTexture_ = MakeTexture(kSize, D3DFMT_V8U8, bump.data(), 2);
  }

  IDirect3DDevice9* device_ = nullptr;
  // Holds the one reference to each buffer, texture and shader made here; the typed pointers below
  // are plain views of the same objects.
  std::vector<IUnknown*> owned_;
  IDirect3DVertexBuffer9* vertices_ = nullptr;
  IDirect3DIndexBuffer9* indices_ = nullptr;
  IDirect3DTexture9* colorTexture_ = nullptr;
  IDirect3DTexture9* detailTexture_ = nullptr;
  IDirect3DTexture9* bumpTexture_ = nullptr;
  // Kept besides being set on the device, because SetTransformConstants multiplies them into each
  // draw's shader constants.
  D3DXMATRIX view_{};
  D3DXMATRIX projection_{};
};

// Fixed-function lighting (ambient and emissive, colours from the material and the vertex)
// into three texture stages, blended over what is drawn before.
void DrawFixedFunction(SceneDevice& scene) {
  IDirect3DDevice9* device = scene.device();
  D3DMATERIAL9 material{};
  material.Ambient = {0.9f, 0.8f, 0.7f, 1.0f};
  material.Diffuse = {1.0f, 1.0f, 1.0f, 0.6f};
  material.Emissive = {0.05f, 0.1f, 0.0f, 0.0f};
  device->SetMaterial(&material);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  device->SetRenderState(D3DRS_AMBIENT, 0xFFB0B0B0u);
  // With COLOR1 as the source, the vertex colour stands in for the material's ambient and diffuse
  // colours, while emissive still comes from the material. As the scene sets up no light, red for
  // a vertex red of 1 is 0.05 + 176/255, about 0.74. Alpha comes from the diffuse source, here the
  // vertex.
  device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
  device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xC0408020u);
  device->SetTexture(0, scene.colorTexture());
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetTexture(1, scene.detailTexture());
  device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
  // ADDSIGNED is arg1 + arg2 - 0.5, so detail texels below one half darken the result and those
  // above brighten it.
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADDSIGNED);
  device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  // The second alpha argument is the current value by default, so stage 0's alpha passes through
  // and the detail texture's has no say.
  device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  device->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
  // Blends by the interpolated vertex alpha: at 0.4 the result is 40% of the current colour and
  // 60% of the texture factor. Neither argument reads a texture, so stage 2 needs none.
  device->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_BLENDDIFFUSEALPHA);
  device->SetTextureStageState(2, D3DTSS_COLORARG1, D3DTA_CURRENT);
  device->SetTextureStageState(2, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  device->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(2, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  scene.DrawMesh(0);
  scene.DrawMesh(1);
  // Switched on after the first two draws, which are opaque, so that the third blends over them.
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  scene.DrawMesh(2);
  // Lighting off: the vertex colours themselves, added on top.
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  // A disabled colour stage ends the chain, so stage 2 drops out as well.
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  scene.DrawMesh(0);
}

// A vs_1_1 program: the transform from constants, a light term from the normal, coordinates
// computed from the position; fixed-function pixel stages take its outputs. (The vertex
// programs read no packed D3DCOLOR input: the CPU vertex machine does not convert them.)
void DrawVertexProgram(SceneDevice& scene) {
  IDirect3DDevice9* device = scene.device();
  // c0 to c3 belong to the transform that DrawMesh loads, so the program's own constants start at
  // c8. The light term is the normal's dot product with c8, held at 0 or above by c8.w. A normal
  // of (0, 1, 0) gives 0.8, and with r1 = (0.5, 1, 0.5) the colour becomes (0.65, 1.05, 0.65). The
  // first coordinates add two thirds of x and z to the mesh's own set.
  device->SetVertexShader(scene.VertexShader(
      "vs.1.1\n"
      "dcl_position v0\n"
      "dcl_normal v3\n"
      "dcl_texcoord v7\n"
      "def c8, 0.3, 0.8, -0.5, 0\n"
      "def c9, 0.25, 0.5, 1.5, 1\n"
      "m4x4 oPos, v0, c0\n"
      "dp3 r0.x, v3, c8\n"
      "max r0.x, r0.x, c8.w\n"
      "mad r1, v3, c9.y, c9.y\n"
      "mad oD0.xyz, r1, r0.x, c9.x\n"
      "mov oD0.w, v7.y\n"
      "rcp r2.x, c9.z\n"
      "mul r3.xy, v0.xz, r2.x\n"
      "add oT0.xy, r3.xy, v7.xy\n"
      "mad oT1.xy, v3.xz, c9.y, c9.y\n"));
  // Placement 0 is drawn with one winding culled and the other two with both sides showing, so the
  // scene runs with and without culling.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  device->SetTexture(0, scene.colorTexture());
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetTexture(1, scene.detailTexture());
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  // The complement makes this stage multiply by 1 - detail.
  device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT);
  device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  device->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  scene.DrawMesh(0);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  scene.DrawMesh(1);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // These factors give source * dest + dest * source alpha, or dest * (source + alpha): a source
  // of 0.5 with alpha 0.4 scales the picture below by 0.9.
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHA);
  scene.DrawMesh(2);
}

// A ps_1_1 program that bends stage 1's lookup by a bump map on stage 0 (texbem with stage 1's
// matrix), fed once by a vertex program and once by fixed-function processing, where stage 1's
// TEXCOORDINDEX routes coordinate set 1 to t1.
void DrawTexbemProgram(SceneDevice& scene) {
  IDirect3DDevice9* device = scene.device();
  device->SetTexture(0, scene.bumpTexture());
  device->SetTexture(1, scene.colorTexture());
  // texbem adds M00 * du + M10 * dv to u and M01 * du + M11 * dv to v. A bump texel of (100, 0)
  // reads as du = 0.79 or so, which moves the lookup by about 0.063 in u and -0.024 in v.
  device->SetTextureStageState(1, D3DTSS_BUMPENVMAT00, FloatBits(0.08f));
  device->SetTextureStageState(1, D3DTSS_BUMPENVMAT01, FloatBits(-0.03f));
  device->SetTextureStageState(1, D3DTSS_BUMPENVMAT10, FloatBits(0.02f));
  device->SetTextureStageState(1, D3DTSS_BUMPENVMAT11, FloatBits(0.07f));
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // The line starting with a plus sign is issued together with the one before it, writing alpha
  // while that one writes colour. c0 is the tint set below, which must be in place before the
  // first draw.
  device->SetPixelShader(scene.PixelShader(
      "ps.1.1\n"
      "tex t0\n"
      "texbem t1, t0\n"
      "mul r0.rgb, t1, v0\n"
      "+mov r0.a, v0.a\n"
      "add_sat r0.rgb, r0, c0\n"));
  const float tint[4] = {0.1f, 0.0f, 0.15f, 0.0f};
  device->SetPixelShaderConstantF(0, tint, 1);
  // The coordinate sets are crossed: set 1 goes to t0 for the bump map and set 0 to t1 for the
  // bent lookup. The colour maps x, y and z from -1..1 onto 0..1, and alpha is 0.7 * z + 0.7.
  device->SetVertexShader(scene.VertexShader(
      "vs.1.1\n"
      "dcl_position v0\n"
      "dcl_texcoord0 v7\n"
      "dcl_texcoord1 v8\n"
      "def c8, 0.5, 0.5, 0.5, 0.7\n"
      "m4x4 oPos, v0, c0\n"
      "mad oD0, v0.xyzz, c8, c8\n"
      "mov oT0.xy, v8\n"
      "mov oT1.xy, v7\n"));
  scene.DrawMesh(0);
  scene.DrawMesh(2);
  // A null vertex shader returns to fixed-function processing while the pixel shader stays set.
  // The two TEXCOORDINDEX values then cross the sets just as the vertex program did, and with
  // lighting off v0 is the vertex colour.
  device->SetVertexShader(nullptr);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
  device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // Adds the source, weighted by its alpha, to the picture and leaves what is below at full
  // strength.
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  scene.DrawMesh(1);
}

// One test parameter. The name becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores.
struct Scene {
  const char* name;
  void (*draw)(SceneDevice& scene);
};

// GoogleTest finds this by argument type and prints the scene's name in messages in place of the
// raw bytes of the struct.
void PrintTo(const Scene& scene, std::ostream* out) { *out << scene.name; }

constexpr Scene kScenes[] = {
    {"FixedFunctionLightingAndStages", DrawFixedFunction},
    {"VertexProgram", DrawVertexProgram},
    {"TexbemPixelProgram", DrawTexbemProgram},
};

class CpuVertexProcessing : public ::testing::TestWithParam<Scene> {
 protected:
  static d3d9::BackBufferImage DrawScene(DWORD behavior) {
    // Each call makes its own device and gives it up on return, so no state set by a scene carries
    // over from one mode to the other.
    SceneDevice scene(behavior);
    if (scene.device() == nullptr) {
      // ADD_FAILURE is used because FAIL returns without a value, which a function that returns an
      // image cannot do.
      ADD_FAILURE() << "no device on the CPU backend";
      return {};
    }
    GetParam().draw(scene);
    return scene.Read();
  }
};

TEST_P(CpuVertexProcessing, HardwareAndSoftwareDrawTheSameBytes) {
  const d3d9::BackBufferImage hardware = DrawScene(D3DCREATE_HARDWARE_VERTEXPROCESSING);
  const d3d9::BackBufferImage software = DrawScene(D3DCREATE_SOFTWARE_VERTEXPROCESSING);
  // These stop the test on a mismatch, since the loop below indexes both images by the hardware
  // one's size and the message takes 800 as the row length.
  ASSERT_EQ(hardware.width, 800);
  ASSERT_EQ(hardware.height, 600);
  ASSERT_EQ(software.pixels.size(), hardware.pixels.size());
  // The scene covers much of the picture in many colours, so that the comparison means something.
  std::set<std::uint32_t> colours(hardware.pixels.begin(), hardware.pixels.end());
  long long covered = 0;
  for (std::uint32_t pixel : hardware.pixels) {
    // Pixels of either clear colour count as untouched. At least an eighth of the letterbox, 40000
    // pixels, must be exceeded below.
    covered += (pixel != 0xFF000000u && pixel != 0xFF203040u) ? 1 : 0;
  }
  EXPECT_GT(colours.size(), 1000u);
  EXPECT_GT(covered, 800 * 400 / 8);
  long long differing = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < hardware.pixels.size(); ++i) {
    if (hardware.pixels[i] != software.pixels[i]) {
      // Only the first difference sets this index; later ones just raise the count. Index 1605
      // would be reported as (5, 2).
      first = differing == 0 ? i : first;
      ++differing;
    }
  }
  EXPECT_EQ(differing, 0) << "first at (" << first % 800 << ", " << first / 800 << "): hardware 0x" << std::hex
                          << hardware.pixels[first] << ", software 0x" << software.pixels[first];
}

INSTANTIATE_TEST_SUITE_P(Scenes, CpuVertexProcessing, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<Scene>& param) { return std::string(param.param.name); });

}  // namespace
