// The device core against the documented Direct3D 9 behaviour, on the Null backend.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d3d9.h"
#include "d3d9_host.h"
#include "d3d9_resources.h"
#include "d3d9_test_support.h"

namespace {

// Gives each test a new device on the Null backend, so a state that one test changes cannot reach
// the next. The tests expect a render target of 800 x 600 pixels, which the device from
// CreateTestDevice has.
class DeviceCore : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = d3d9::testing::CreateTestDevice(d3d9::BackendKind::Null);
    // A fatal failure here makes GoogleTest skip the test body but still run TearDown, which is
    // why TearDown checks for null before it releases.
    ASSERT_NE(device_, nullptr);
  }
  void TearDown() override {
    if (device_ != nullptr) {
      device_->Release();
    }
  }
  IDirect3DDevice9* device_ = nullptr;
};

// One row of the defaults table. The name serves only the failure message; state is cast back to
// the enumeration at the call.
struct NamedValue {
  const char* name;
  DWORD state;
  DWORD expected;
};

// Every value is compared as the raw DWORD the device stores. A float state therefore holds the
// bits of the float: FOGEND is expected as 0x3F800000, the bits of 1.0f, not as the integer 1.
TEST_F(DeviceCore, RenderStateDefaults) {
  const NamedValue cases[] = {
      {"ZENABLE with auto depth", D3DRS_ZENABLE, D3DZB_TRUE},
      {"ZWRITEENABLE", D3DRS_ZWRITEENABLE, TRUE},
      {"ZFUNC", D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
      {"ALPHABLENDENABLE", D3DRS_ALPHABLENDENABLE, FALSE},
      {"SRCBLEND", D3DRS_SRCBLEND, D3DBLEND_ONE},
      {"DESTBLEND", D3DRS_DESTBLEND, D3DBLEND_ZERO},
      {"CULLMODE", D3DRS_CULLMODE, D3DCULL_CCW},
      {"LIGHTING", D3DRS_LIGHTING, TRUE},
      {"AMBIENT", D3DRS_AMBIENT, 0},
      {"COLORVERTEX", D3DRS_COLORVERTEX, TRUE},
      {"DIFFUSEMATERIALSOURCE", D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
      {"AMBIENTMATERIALSOURCE", D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
      {"SPECULARENABLE", D3DRS_SPECULARENABLE, FALSE},
      {"FOGENABLE", D3DRS_FOGENABLE, FALSE},
      {"ALPHATESTENABLE", D3DRS_ALPHATESTENABLE, FALSE},
      {"ALPHAFUNC", D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
      {"TEXTUREFACTOR", D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu},
      {"COLORWRITEENABLE", D3DRS_COLORWRITEENABLE, 0xFu},
      {"FOGEND", D3DRS_FOGEND, std::bit_cast<DWORD>(1.0f)},
      {"BLENDOP", D3DRS_BLENDOP, D3DBLENDOP_ADD},
  };
  for (const NamedValue& c : cases) {
    SCOPED_TRACE(c.name);
    // A filler that no row expects, so a getter that returned D3D_OK without writing its result
    // would fail the comparison.
    DWORD value = 0xDEADBEEF;
    ASSERT_EQ(device_->GetRenderState(static_cast<D3DRENDERSTATETYPE>(c.state), &value), D3D_OK);
    EXPECT_EQ(value, c.expected);
  }
}

TEST_F(DeviceCore, TextureStageAndSamplerDefaults) {
  struct StageCase {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE type;
    DWORD expected;
  };
  // Stage 0 starts switched on and the later stages disabled, so rows from both kinds are needed.
  // TEXCOORDINDEX has no single default: each stage starts with its own number, 1 for stage 1 and
  // 5 for stage 5.
  const StageCase stageCases[] = {
      {0, D3DTSS_COLOROP, D3DTOP_MODULATE},     {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
      {1, D3DTSS_COLOROP, D3DTOP_DISABLE},      {7, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
      {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},     {3, D3DTSS_COLORARG2, D3DTA_CURRENT},
      {1, D3DTSS_BUMPENVMAT00, 0},              {1, D3DTSS_TEXCOORDINDEX, 1},
      {5, D3DTSS_TEXCOORDINDEX, 5},             {0, D3DTSS_RESULTARG, D3DTA_CURRENT},
  };
  for (const StageCase& c : stageCases) {
    SCOPED_TRACE(std::to_string(c.stage) + "/" + std::to_string(c.type));
    DWORD value = 0xDEADBEEF;
    ASSERT_EQ(device_->GetTextureStageState(c.stage, c.type, &value), D3D_OK);
    EXPECT_EQ(value, c.expected);
  }
  // The first and the last sampler the device accepts; InvalidCallsAreRefused checks that 16 is
  // turned down.
  for (DWORD sampler : {0u, 15u}) {
    DWORD value = 0;
    device_->GetSamplerState(sampler, D3DSAMP_ADDRESSU, &value);
    EXPECT_EQ(value, D3DTADDRESS_WRAP);
    device_->GetSamplerState(sampler, D3DSAMP_MAGFILTER, &value);
    EXPECT_EQ(value, D3DTEXF_POINT);
    device_->GetSamplerState(sampler, D3DSAMP_MIPFILTER, &value);
    EXPECT_EQ(value, D3DTEXF_NONE);
  }
}

TEST_F(DeviceCore, TransformMaterialViewportAndTextureDefaults) {
  D3DMATRIX matrix;
  for (D3DTRANSFORMSTATETYPE type : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_TEXTURE0}) {
    ASSERT_EQ(device_->GetTransform(type, &matrix), D3D_OK);
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(matrix.m[r][c], r == c ? 1.0f : 0.0f);
      }
    }
  }
  D3DMATERIAL9 material;
  // Filled with 0xFF bytes so that GetMaterial has to overwrite every field. The comparison with a
  // zeroed material is by bytes, so it would also reject a negative zero.
  std::memset(&material, 0xFF, sizeof material);
  device_->GetMaterial(&material);
  const D3DMATERIAL9 zero{};
  EXPECT_EQ(std::memcmp(&material, &zero, sizeof material), 0);
  D3DVIEWPORT9 viewport{};
  device_->GetViewport(&viewport);
  EXPECT_EQ(viewport.X, 0u);
  EXPECT_EQ(viewport.Width, 800u);
  EXPECT_EQ(viewport.Height, 600u);
  EXPECT_EQ(viewport.MaxZ, 1.0f);
  // A non-null starting value, never dereferenced, shows that GetTexture writes null for an empty
  // stage instead of leaving the pointer alone. The vertex shader below is checked the same way.
  IDirect3DBaseTexture9* texture = reinterpret_cast<IDirect3DBaseTexture9*>(1);
  device_->GetTexture(0, &texture);
  EXPECT_EQ(texture, nullptr);
  IDirect3DVertexShader9* vs = reinterpret_cast<IDirect3DVertexShader9*>(1);
  device_->GetVertexShader(&vs);
  EXPECT_EQ(vs, nullptr);
}

// Each value set here differs from its default (CULLMODE starts as CCW, COLOROP of stage 1 as
// DISABLE, MAGFILTER as POINT), so a Present that reset the state would be noticed.
TEST_F(DeviceCore, SetGetRoundTripAndStatesSurvivePresent) {
  ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
  ASSERT_EQ(device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE), D3D_OK);
  ASSERT_EQ(device_->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR), D3D_OK);
  D3DMATERIAL9 material{};
  material.Ambient = {0.5f, 0.25f, 1.0f, 1.0f};
  ASSERT_EQ(device_->SetMaterial(&material), D3D_OK);
  device_->BeginScene();
  device_->EndScene();
  device_->Present(nullptr, nullptr, nullptr, nullptr);
  DWORD value = 0;
  device_->GetRenderState(D3DRS_CULLMODE, &value);
  EXPECT_EQ(value, D3DCULL_NONE);
  device_->GetTextureStageState(1, D3DTSS_COLOROP, &value);
  EXPECT_EQ(value, D3DTOP_MODULATE);
  device_->GetSamplerState(1, D3DSAMP_MAGFILTER, &value);
  EXPECT_EQ(value, D3DTEXF_LINEAR);
  D3DMATERIAL9 back{};
  device_->GetMaterial(&back);
  // 0.25 has an exact binary form and passes through unconverted, so an exact comparison is right.
  EXPECT_EQ(back.Ambient.g, 0.25f);
}

// Vectors are rows multiplied from the left, so the matrix written first in the product acts on a
// point first, and the translation sits in the fourth row.
TEST_F(DeviceCore, MultiplyTransformPutsTheNewMatrixFirst) {
  D3DMATRIX scale{};
  scale._11 = 2.0f;
  scale._22 = 2.0f;
  scale._33 = 2.0f;
  scale._44 = 1.0f;
  D3DMATRIX translate{};
  translate._11 = translate._22 = translate._33 = translate._44 = 1.0f;
  translate._41 = 5.0f;
  device_->SetTransform(D3DTS_WORLD, &translate);
  device_->MultiplyTransform(D3DTS_WORLD, &scale);  // world = scale x translate
  D3DMATRIX world;
  device_->GetTransform(D3DTS_WORLD, &world);
  // A point at x = 1 is scaled to 2, then moved to 7.
  EXPECT_EQ(world._11, 2.0f);
  // This check tells the order. The fourth row of scale is (0, 0, 0, 1), which picks the
  // translation unchanged, 5; the opposite product would give 5 x 2 = 10. _11 is 2 either way.
  EXPECT_EQ(world._41, 5.0f);
}

TEST_F(DeviceCore, InvalidCallsAreRefused) {
  EXPECT_EQ(device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(1), 0), D3DERR_INVALIDCALL);
  // One past the last stage: stages run from 0 to 7, as samplers run from 0 to 15 in the next
  // call.
  EXPECT_EQ(device_->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_DISABLE), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetSamplerState(16, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(1), nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetMaterial(nullptr), D3DERR_INVALIDCALL);
  // Only the width is out of range: 0 + 801 passes the 800-pixel target by one, while 100 + 400 =
  // 500 fits into the height of 600.
  const D3DVIEWPORT9 tooWide{0, 100, 801, 400, 0.0f, 1.0f};
  EXPECT_EQ(device_->SetViewport(&tooWide), D3DERR_INVALIDCALL);
  // The order of the scene calls matters. No scene is open yet, so EndScene fails; then one opens,
  // a second BeginScene inside it fails, and the final EndScene closes the first, which the failed
  // call has left open.
  EXPECT_EQ(device_->EndScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->BeginScene(), D3D_OK);
  EXPECT_EQ(device_->BeginScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->EndScene(), D3D_OK);
  // A count of 1 with no rectangle array contradicts itself; clearing the whole viewport takes a
  // count of 0.
  EXPECT_EQ(device_->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  // A failed call changes nothing.
  D3DVIEWPORT9 viewport{};
  device_->GetViewport(&viewport);
  EXPECT_EQ(viewport.Width, 800u);
}

TEST_F(DeviceCore, TraceWritesOneLinePerCall) {
  std::vector<std::string> lines;
  // The sink receives a view, and emplace_back makes a string of its own from it. The lambda
  // refers to the local vector, which is destroyed before TearDown releases the device, so the
  // sink has to be removed within the test.
  d3d9::SetTraceSink(device_, [&lines](std::string_view line) { lines.emplace_back(line); });
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
  device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device_->SetRenderState(D3DRS_AMBIENT, 0xFF666666u);
  device_->SetTexture(1, nullptr);
  const float fogStart = 0.1f;
  DWORD fogStartBits;
  // SetRenderState takes floats as their bits in a DWORD. Converting the value instead of copying
  // the bits would turn 0.1 into 0.
  std::memcpy(&fogStartBits, &fogStart, sizeof fogStartBits);
  device_->SetRenderState(D3DRS_FOGSTART, fogStartBits);
  device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
  // An empty sink ends the trace. The SetRenderState call after it must leave no line, so exactly
  // the eight earlier calls are expected.
  d3d9::SetTraceSink(device_, {});
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  const std::vector<std::string> expected = {
      "SetRenderState D3DRS_SRCBLEND D3DBLEND_DESTCOLOR",
      "SetTextureStageState 0 D3DTSS_COLORARG2 D3DTA_DIFFUSE",
      "SetSamplerState 0 D3DSAMP_MAGFILTER D3DTEXF_LINEAR",
      "SetRenderState D3DRS_AMBIENT 0xFF666666",
      "SetTexture 1 null",
      "SetRenderState D3DRS_FOGSTART 0.1",  // the shortest text that reads back exactly
      "SetRenderState D3DRS_ALPHAFUNC D3DCMP_GREATEREQUAL",
      "SetTextureStageState 1 D3DTSS_COLOROP D3DTOP_MODULATE2X",
  };
  // Comparing whole vectors checks the text, the order and the number of lines together.
  EXPECT_EQ(lines, expected);
}

TEST_F(DeviceCore, BoundTextureOutlivesTheCallersRelease) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 0, 0, D3DFMT_L8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  // Levels 0 asked for the full chain: 4x4, 2x2 and 1x1 make three.
  EXPECT_EQ(texture->GetLevelCount(), 3u);
  device_->SetTexture(0, texture);
  // Gives up the reference from CreateTexture. From here on the binding to stage 0 alone keeps the
  // texture alive, so the local pointer must not be used again.
  texture->Release();
  IDirect3DBaseTexture9* bound = nullptr;
  device_->GetTexture(0, &bound);
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->GetLevelCount(), 3u);
  // Returns the reference that GetTexture added; the binding keeps its own until SetTexture puts
  // null in its place.
  bound->Release();
  device_->SetTexture(0, nullptr);
}

// The smallest and largest index of a span, which bounds the vertices a draw processes: at the
// ends of the 16-bit range, over part of a buffer, with none, in 32 bits, and again after the
// buffer is changed.
TEST_F(DeviceCore, IndexRangeOfASpan) {
  struct Case {
    D3DFORMAT format;
    std::vector<std::uint32_t> indices;
    UINT start, count, min, max;
  };
  // Twenty values, placed so that moving a span by one element changes its result. Nine from
  // position 4 are 9, 5, 4, 8, 6, 12, 2, 10, 11, giving 2 to 12; a tenth takes in the 1 and lowers
  // the minimum. 0xFFFF counts as an ordinary index, and an empty span gives 0 and 0.
  const std::vector<std::uint32_t> sixteen = {7, 0xFFFF, 3, 0, 9, 5, 4, 8, 6, 12, 2, 10, 11, 1, 65534, 13, 14, 15, 16, 17};
  const Case cases[] = {
      {D3DFMT_INDEX16, sixteen, 0, 20, 0, 0xFFFF},
      {D3DFMT_INDEX16, sixteen, 4, 9, 2, 12},
      {D3DFMT_INDEX16, sixteen, 4, 10, 1, 12},
      {D3DFMT_INDEX16, sixteen, 5, 15, 1, 65534},
      {D3DFMT_INDEX16, sixteen, 20, 0, 0, 0},
      {D3DFMT_INDEX32, {70000, 5, 0x7FFFFFFF, 65536}, 0, 4, 5, 0x7FFFFFFF},
      {D3DFMT_INDEX32, {70000, 5, 0x7FFFFFFF, 65536}, 3, 1, 65536, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.format == D3DFMT_INDEX16 ? "16" : "32") << " bits from " << c.start
                                    << ", " << c.count);
    const UINT size = c.format == D3DFMT_INDEX16 ? 2u : 4u;
    IDirect3DIndexBuffer9* buffer = nullptr;
    ASSERT_EQ(device_->CreateIndexBuffer(static_cast<UINT>(c.indices.size()) * size, 0, c.format, D3DPOOL_MANAGED,
                                         &buffer, nullptr),
              D3D_OK);
    // Writes the whole buffer through Lock and Unlock with add subtracted from each index. A
    // failed ASSERT_EQ in here returns from the lambda only, not from the test.
    auto fill = [&](std::uint32_t add) {
      void* data = nullptr;
      ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
      auto* bytes = static_cast<std::uint8_t*>(data);
      for (std::size_t i = 0; i < c.indices.size(); ++i) {
        const std::uint32_t value = c.indices[i] - add;
        const std::uint16_t narrow = static_cast<std::uint16_t>(value);
        // Copies two or four bytes, from the narrowed or the full value. The cast gives both
        // branches of the conditional a common pointer type.
        std::memcpy(bytes + i * size, size == 2 ? static_cast<const void*>(&narrow) : &value, size);
      }
      buffer->Unlock();
    };
    fill(0);
    // IndexRange is not part of the Direct3D interface, so the test goes to the device's own
    // buffer class.
    const auto* indices = static_cast<const d3d9::IndexBuffer*>(buffer);
    const d3d9::IndexBuffer::Range range = indices->IndexRange(c.start, c.count);
    EXPECT_EQ(range.min, c.min);
    EXPECT_EQ(range.max, c.max);
    // Spans with a minimum of 0 are left out, as 0 - 1 would wrap around. The 0 at position 3 does
    // wrap, to 0xFFFF, but the spans that get here start at position 4 or later and never read it.
    if (c.count != 0 && c.min > 0) {
      fill(1);  // every index one less: the cached range must not be given
      const d3d9::IndexBuffer::Range changed = indices->IndexRange(c.start, c.count);
      EXPECT_EQ(changed.min, c.min - 1);
      EXPECT_EQ(changed.max, c.max - 1);
    }
    buffer->Release();
  }
}

TEST(DeviceCreation, ChecksItsArguments) {
  win32::SetHeadless(true);
  d3d9::SetBackendKind(d3d9::BackendKind::Null);
  IDirect3D9* direct3d = Direct3DCreate9(31);
  ASSERT_NE(direct3d, nullptr);
  // Zeroing the structure leaves the automatic depth buffer off, which the ZENABLE check below
  // depends on.
  D3DPRESENT_PARAMETERS params{};
  params.BackBufferWidth = 800;
  params.BackBufferHeight = 600;
  params.BackBufferFormat = D3DFMT_X8R8G8B8;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  IDirect3DDevice9* device = nullptr;
  // Exactly one kind of vertex processing must be named: no flag is refused here and both together
  // in the next call, while the loop below shows that each one alone works.
  EXPECT_EQ(direct3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &params, &device), D3DERR_INVALIDCALL);
  EXPECT_EQ(direct3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                   D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                   &params, &device),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device, nullptr);
  for (DWORD flags : {D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3DCREATE_HARDWARE_VERTEXPROCESSING}) {
    ASSERT_EQ(direct3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, flags, &params, &device), D3D_OK);
    // Without an automatic depth buffer the depth test starts off.
    DWORD z = 1;
    // z starts at 1, so reading D3DZB_FALSE proves that the call wrote it.
    device->GetRenderState(D3DRS_ZENABLE, &z);
    EXPECT_EQ(z, D3DZB_FALSE);
    device->Release();
  }
  direct3d->Release();
}

// The next test passes the same flags and parameters and gets a device from the null backend, so
// what is refused here is OpenGL without a window.
TEST(DeviceCreation, OpenGlDeviceNeedsAWindow) {
  win32::SetHeadless(true);
  d3d9::SetBackendKind(d3d9::BackendKind::OpenGL);
  IDirect3D9* direct3d = Direct3DCreate9(31);
  D3DPRESENT_PARAMETERS params{};
  params.BackBufferWidth = 800;
  params.BackBufferHeight = 600;
  params.BackBufferFormat = D3DFMT_X8R8G8B8;
  IDirect3DDevice9* device = nullptr;
  EXPECT_EQ(direct3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                   &params, &device),
            D3DERR_INVALIDCALL);
  direct3d->Release();
}

TEST(DeviceCreation, QuilBackendChoosesTheBackendWhenTheProgramDoesNot) {
  struct Case {
    const char* text;
    bool valid;
    d3d9::BackendKind kind;
  };
  // Names must match exactly: capitals, an empty text and a trailing space all fail, and kind then
  // still reads Automatic.
  const Case cases[] = {{"cpu", true, d3d9::BackendKind::Cpu},     {"gl", true, d3d9::BackendKind::OpenGL},
                        {"null", true, d3d9::BackendKind::Null},   {"GL", false, d3d9::BackendKind::Automatic},
                        {"", false, d3d9::BackendKind::Automatic}, {"cpu ", false, d3d9::BackendKind::Automatic}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    d3d9::BackendKind kind = d3d9::BackendKind::Automatic;
    EXPECT_EQ(d3d9::ParseBackendKind(c.text, &kind), c.valid);
    EXPECT_EQ(kind, c.kind);
  }

  win32::SetHeadless(true);
  // With the kind left at Automatic, the environment variable makes the choice. The final 1 passed
  // to setenv replaces any value already set outside the test.
  d3d9::SetBackendKind(d3d9::BackendKind::Automatic);
  setenv("QUIL_BACKEND", "null", 1);
  IDirect3D9* direct3d = Direct3DCreate9(31);
  D3DPRESENT_PARAMETERS params{};
  params.BackBufferWidth = 800;
  params.BackBufferHeight = 600;
  params.BackBufferFormat = D3DFMT_X8R8G8B8;
  IDirect3DDevice9* device = nullptr;
  // Only the null backend draws without a window.
  ASSERT_EQ(direct3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device),
            D3D_OK);
  EXPECT_EQ(d3d9::BackendName(device), "null");
  device->Release();
  // The environment belongs to the whole process, so the variable is removed before other tests
  // create devices.
  unsetenv("QUIL_BACKEND");
  EXPECT_EQ(d3d9::BackendName(nullptr), "none");
  d3d9::SetBackendKind(d3d9::BackendKind::Null);
  direct3d->Release();
}

// Unset, the device draws with OpenGL on a GPU and with its own rasterizer where OpenGL is a
// software renderer (this machine's, where there is no GPU).
TEST(DeviceCreation, DefaultBackendIsTheRasterizerWhereOpenGlIsSoftware) {
  unsetenv("QUIL_BACKEND");
  // An OpenGL device is made first only to learn which renderer stands behind it. Without one the
  // expected choice cannot be worked out, so the test is skipped.
  IDirect3DDevice9* gl = d3d9::testing::CreateTestDevice(d3d9::BackendKind::OpenGL);
  if (gl == nullptr) {
    GTEST_SKIP() << "no OpenGL here";
  }
  const std::string description = d3d9::BackendDescription(gl);
  gl->Release();
  const bool software = description.find("llvmpipe") != std::string::npos ||
                        description.find("softpipe") != std::string::npos ||
                        description.find("swrast") != std::string::npos;
  IDirect3DDevice9* device = d3d9::testing::CreateTestDevice(d3d9::BackendKind::Automatic);
  ASSERT_NE(device, nullptr);
  // The description is added to the failure message to show which renderer led to the expectation.
  EXPECT_EQ(d3d9::BackendName(device), software ? "cpu" : "gl") << description;
  device->Release();
  // The backend kind is a setting outside any device, so it is put back to Null for whatever runs
  // next.
  d3d9::SetBackendKind(d3d9::BackendKind::Null);
}

}  // namespace
