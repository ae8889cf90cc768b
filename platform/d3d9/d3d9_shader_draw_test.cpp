// Drawing with vertex and pixel shaders: translated to GLSL (hardware vertex processing) or run
// on the CPU (software), read back pixel by pixel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d3d9.h"
#include "d3d9_host.h"
#include "d3d9_test_support.h"
#include "d3dx9.h"

namespace {

// Position, normal and one coordinate set, 32 bytes in the order kFvf states. The shaders declare
// the position as v0 and the coordinates as v2.
struct Vertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};

constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// Runs each test for a backend and vertex processing mode taken from the parameter. SetUp creates
// and clears the device; a test binds its state, calls DrawQuad and checks single pixels through
// PixelAt. Objects passed to Own are released in TearDown, ahead of the device.
class ShaderDraw : public ::testing::TestWithParam<d3d9::testing::DrawMode> {
 protected:
  void SetUp() override {
    device_ = d3d9::testing::CreateTestDevice(GetParam().backend, GetParam().behavior);
    ASSERT_NE(device_, nullptr);
    // Makes sure the pixels come from the backend asked for and not from another one in its place.
    ASSERT_EQ(d3d9::BackendName(device_), GetParam().backend == d3d9::BackendKind::Cpu ? "cpu" : "gl");
    // Opaque black at depth 1: the quad's depth of 0.5 passes, and pixels it does not cover stay
    // 0xFF000000.
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  }
  void TearDown() override {
    for (IUnknown* object : owned_) {
      object->Release();
    }
    device_->Release();
  }

  // Takes over the caller's reference and returns the same pointer, so that a new object can go
  // straight into a Set call.
  template <typename T>
  T* Own(T* object) {
    owned_.push_back(object);
    return object;
  }

  // Assembles the source and creates the shader from its tokens. The checks are EXPECT because
  // fatal assertions need a function that returns void; a failed assembly prints the assembler's
  // text. Both buffers are released here, the shader later through Own.
  IDirect3DVertexShader9* Vs(const std::string& source) {
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT hr = D3DXAssembleShader(source.c_str(), static_cast<UINT>(source.size()), nullptr, nullptr, 0, &code, &errors);
    EXPECT_EQ(hr, D3D_OK) << (errors != nullptr ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    IDirect3DVertexShader9* shader = nullptr;
    if (code != nullptr) {
      EXPECT_EQ(device_->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), D3D_OK);
      code->Release();
    }
    if (errors != nullptr) {
      errors->Release();
    }
    return Own(shader);
  }

  IDirect3DPixelShader9* Ps(const std::string& source) {
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT hr = D3DXAssembleShader(source.c_str(), static_cast<UINT>(source.size()), nullptr, nullptr, 0, &code, &errors);
    EXPECT_EQ(hr, D3D_OK) << (errors != nullptr ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    IDirect3DPixelShader9* shader = nullptr;
    if (code != nullptr) {
      EXPECT_EQ(device_->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), D3D_OK);
      code->Release();
    }
    if (errors != nullptr) {
      errors->Release();
    }
    return Own(shader);
  }

  // The single memcpy relies on the tight pitch of these textures: rows follow each other without
  // padding, so bytes has to be width x height x bytes per texel.
  IDirect3DTexture9* MakeTexture(UINT width, UINT height, D3DFORMAT format, const void* texels, std::size_t bytes) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device_->CreateTexture(width, height, 1, 0, format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    texture->LockRect(0, &locked, nullptr, 0);
    std::memcpy(locked.pBits, texels, bytes);
    texture->UnlockRect(0);
    return Own(texture);
  }

  // A full-viewport quad in clip space, texture (0, 0) at the top left.
  void DrawQuad() {
    // Two triangles with six unshared vertices, so the indices are just 0 to 5. With no vertex
    // shader the default identity transforms leave these positions as they are, and the quad fills
    // the viewport there too.
    const Vertex quad[6] = {{-1, 1, 0.5f, 0, 0, 1, 0, 0}, {1, 1, 0.5f, 0, 0, 1, 1, 0}, {1, -1, 0.5f, 0, 0, 1, 1, 1},
                            {-1, 1, 0.5f, 0, 0, 1, 0, 0}, {1, -1, 0.5f, 0, 0, 1, 1, 1}, {-1, -1, 0.5f, 0, 0, 1, 0, 1}};
    IDirect3DVertexBuffer9* vb = nullptr;
    device_->CreateVertexBuffer(sizeof quad, 0, kFvf, D3DPOOL_SYSTEMMEM, &vb, nullptr);
    void* data = nullptr;
    vb->Lock(0, 0, &data, 0);
    std::memcpy(data, quad, sizeof quad);
    vb->Unlock();
    IDirect3DIndexBuffer9* ib = nullptr;
    device_->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib, nullptr);
    ib->Lock(0, 0, &data, 0);
    for (std::uint16_t i = 0; i < 6; ++i) {
      static_cast<std::uint16_t*>(data)[i] = i;
    }
    ib->Unlock();
    device_->SetStreamSource(0, vb, 0, sizeof(Vertex));
    device_->SetFVF(kFvf);
    device_->SetIndices(ib);
    device_->BeginScene();
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 6, 0, 2), D3D_OK);
    device_->EndScene();
    vb->Release();
    ib->Release();
  }

  // Copies the whole back buffer on each call, so it shows the draws made up to then.
  std::uint32_t PixelAt(int x, int y) {
    d3d9::BackBufferImage image;
    d3d9::ReadBackBuffer(device_, &image);
    return image.At(x, y);
  }

  static void ExpectNear(std::uint32_t actual, std::uint32_t expected, int tolerance = 1) {
    // Blue, green and red are compared; alpha in the top byte is not. The default tolerance of 1
    // allows for rounding, as 0.5 x 255 = 127.5 may become 0x7F or 0x80.
    for (int shift : {0, 8, 16}) {
      const int a = static_cast<int>((actual >> shift) & 0xFFu);
      const int e = static_cast<int>((expected >> shift) & 0xFFu);
      EXPECT_LE(std::abs(a - e), tolerance) << std::hex << "actual 0x" << actual << " expected 0x" << expected;
    }
  }

  // Vertex and pixel shaders have separate registers, so c0 with pixel set is another constant
  // than c0 without.
  void SetConstant(UINT index, float x, float y, float z, float w, bool pixel = false) {
    const float value[4] = {x, y, z, w};
    if (pixel) {
      device_->SetPixelShaderConstantF(index, value, 1);
    } else {
      device_->SetVertexShaderConstantF(index, value, 1);
    }
  }

  IDirect3DDevice9* device_ = nullptr;
  std::vector<IUnknown*> owned_;
};

// Position through, colour from a constant, texture coordinate through: the fixed-function
// pixel stages take the vertex shader's outputs.
constexpr const char* kPassThrough =
    "vs.1.1\n"
    "dcl_position v0\n"
    "dcl_texcoord v2\n"
    "mov oPos, v0\n"
    "mov oD0, c4\n"
    "mov oT0, v2\n";

TEST_P(ShaderDraw, VertexShaderFeedsTheFixedFunctionStages) {
  device_->SetVertexShader(Vs(kPassThrough));
  SetConstant(4, 1.0f, 0.5f, 0.25f, 1.0f);
  DrawQuad();
  ExpectNear(PixelAt(400, 300), 0xFFFF8040u);
  // A texture on stage 0 modulates the shader's colour at its coordinates.
  const std::uint32_t texels[4] = {0xFFFFFFFFu, 0xFF808080u, 0xFF000000u, 0xFFFFFFFFu};
  device_->SetTexture(0, MakeTexture(2, 2, D3DFMT_X8R8G8B8, texels, sizeof texels));
  DrawQuad();
  // The samples hit the centres of three quarters of the 800x600 target, one texel each: white
  // keeps the colour, grey 0x80 halves 0xFF8040 to 0x804020, and black clears it.
  ExpectNear(PixelAt(200, 150), 0xFFFF8040u);
  ExpectNear(PixelAt(600, 150), 0xFF804020u);
  ExpectNear(PixelAt(200, 450), 0xFF000000u);
}

TEST_P(ShaderDraw, MatrixInstructionsAndRelativeAddressing) {
  // c0..c3: the columns of a matrix that halves x and y; a0 picks the colour from c8 + 1.
  device_->SetVertexShader(Vs("vs.1.1\n"
                              "dcl_position v0\n"
                              "def c7, 1, 0, 0, 0\n"
                              "m4x4 oPos, v0, c0\n"
                              "mov a0.x, c7.x\n"
                              "mov oD0, c[a0.x + 8]\n"));
  // m4x4 takes one dot product with v0 per register, so x and y shrink to -0.5 to 0.5. On screen
  // the quad covers x 200 to 600 and y 150 to 450.
  SetConstant(0, 0.5f, 0, 0, 0);
  SetConstant(1, 0, 0.5f, 0, 0);
  SetConstant(2, 0, 0, 1, 0);
  SetConstant(3, 0, 0, 0, 1);
  // c8 is red and c9 green: with a0.x = 1 the read of c[a0.x + 8] has to give green, and red would
  // mean that the address register was ignored.
  SetConstant(8, 1, 0, 0, 1);
  SetConstant(9, 0, 1, 0, 1);
  DrawQuad();
  ExpectNear(PixelAt(400, 300), 0xFF00FF00u, 0);
  ExpectNear(PixelAt(100, 300), 0xFF000000u, 0);  // the halved quad does not reach here
  ExpectNear(PixelAt(250, 200), 0xFF00FF00u, 0);
}

TEST_P(ShaderDraw, PixelShaderConstantsAreClampedAndUnboundStagesReadOpaqueBlack) {
  device_->SetVertexShader(Vs(kPassThrough));
  SetConstant(4, 1.0f, 1.0f, 1.0f, 1.0f);
  const std::uint32_t grey[1] = {0xFF808080u};
  device_->SetTexture(0, MakeTexture(1, 1, D3DFMT_X8R8G8B8, grey, sizeof grey));
  device_->SetPixelShader(Ps("ps.1.1\n"
                             "tex t0\n"
                             "tex t1\n"
                             "mul r0, t0, c0\n"
                             "add r0.rgb, r0, t1\n"));
  // With grey at 0.502, red is 0.502 x 1, or 0x80; unclamped it would reach 0xFF. Green is 0.251,
  // or 0x40. Blue is negative and ends at 0. Adding the unbound t1 changes nothing because its
  // colour is black.
  SetConstant(0, 2.0f, 0.5f, -1.0f, 1.0f, true);  // 2 reads as 1
  DrawQuad();
  ExpectNear(PixelAt(400, 300), 0xFF804000u);
}

TEST_P(ShaderDraw, TexbemUsesTheDestinationStagesMatrix) {
  device_->SetVertexShader(Vs("vs.1.1\n"
                              "dcl_position v0\n"
                              "dcl_texcoord v2\n"
                              "mov oPos, v0\n"
                              "mov oT0, v2\n"
                              "mov oT1, v2\n"));
  const std::int8_t bump[2] = {64, 0};  // du = 64 / 127
  device_->SetTexture(0, MakeTexture(1, 1, D3DFMT_V8U8, bump, sizeof bump));
  const std::uint32_t stripes[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  device_->SetTexture(1, MakeTexture(4, 1, D3DFMT_X8R8G8B8, stripes, sizeof stripes));
  const float half = 0.5f;
  DWORD bits;
  // SetTextureStageState takes a DWORD, so the float's bit pattern is passed and not its value
  // converted to an integer.
  std::memcpy(&bits, &half, 4);
  // Stage 0's matrix stays at its default of zero. Were it used, u' would equal u and x = 50 would
  // show the first, red stripe.
  device_->SetTextureStageState(1, D3DTSS_BUMPENVMAT00, bits);  // stage 1's matrix, not stage 0's
  device_->SetTextureStageState(1, D3DTSS_BUMPENVMAT11, bits);
  device_->SetPixelShader(Ps("ps.1.1\n"
                             "tex t0\n"
                             "texbem t1, t0\n"
                             "mov r0, t1\n"));
  // Pixel x has u of about x / 800. At 50 the sum 0.0625 + 0.252 = 0.314 falls in the stripe from
  // 0.25 to 0.5; at 450 it is 0.814, in the last quarter.
  DrawQuad();
  // u' = u + 0.5 x 0.504: at u = 0.0625 the second stripe, at 0.5625 the fourth.
  ExpectNear(PixelAt(50, 300), 0xFF00FF00u, 0);
  ExpectNear(PixelAt(450, 300), 0xFFFFFFFFu, 0);
}

// Without a vertex shader, TEXCOORDINDEX still routes a vertex coordinate set to a pixel
// shader's texture register: stage 1 reads the vertex's only set, 0, for t1.
TEST_P(ShaderDraw, TexCoordIndexRoutesACoordinateSetToAPixelShaderRegister) {
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  const std::int8_t bump[2] = {64, 0};  // du = 64 / 127
  device_->SetTexture(0, MakeTexture(1, 1, D3DFMT_V8U8, bump, sizeof bump));
  const std::uint32_t stripes[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  device_->SetTexture(1, MakeTexture(4, 1, D3DFMT_X8R8G8B8, stripes, sizeof stripes));
  const float half = 0.5f;
  DWORD bits;
  std::memcpy(&bits, &half, 4);
  device_->SetTextureStageState(1, D3DTSS_BUMPENVMAT00, bits);
  device_->SetTextureStageState(1, D3DTSS_BUMPENVMAT11, bits);
  // Stage 1 defaults to set 1, which this vertex does not have.
  device_->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
  device_->SetPixelShader(Ps("ps.1.1\n"
                             "tex t0\n"
                             "texbem t1, t0\n"
                             "mov r0, t1\n"));
  DrawQuad();
  // u' = u + 0.5 x 0.504 with u from set 0; a t1 without coordinates would read u' = 0.252,
  // the second stripe, everywhere.
  ExpectNear(PixelAt(50, 300), 0xFF00FF00u, 0);
  ExpectNear(PixelAt(450, 300), 0xFFFFFFFFu, 0);
  ExpectNear(PixelAt(750, 300), 0xFFFF0000u, 0);  // u' = 0.94 + 0.25 wraps to the first stripe
}

// Runs the suite once per entry of kDrawModes; the test names come from DrawModeName, so a failure
// tells its mode.
INSTANTIATE_TEST_SUITE_P(BackendAndVertexProcessing, ShaderDraw, ::testing::ValuesIn(d3d9::testing::kDrawModes),
                         [](const ::testing::TestParamInfo<d3d9::testing::DrawMode>& param) {
                           return d3d9::testing::DrawModeName(param.param);
                         });

}  // namespace
