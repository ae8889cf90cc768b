// The prepared draw the core hands to backends: what it resolves from the state, that
// unchanged state keeps its versions, and the CPU vertex stage's routing of coordinate sets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "d3d9_device.h"
#include "d3d9_pipeline_tables.h"

namespace {

// What a backend saw of one draw.
struct Seen {
  std::uint64_t fixedConstants = 0;
  std::uint64_t vertexConstants = 0;
  std::uint64_t pixelConstants = 0;
  std::uint64_t sampler0 = 0;
  d3d9::OutputDesc output;
  d3d9::PixelStageKey pixelKey;
  d3d9::VertexInput vertexInput = d3d9::VertexInput::Stream;
  std::vector<float> transformed;  // the first vertex, when the core transformed them
  std::array<std::int8_t, 8> texCoordSlot{};
};

class RecordingBackend final : public d3d9::Backend {
 public:
  // The vector is borrowed through a raw pointer, so it has to outlive the device that owns this
  // backend.
  RecordingBackend(std::vector<Seen>* seen, bool runsVertexStage) : seen_(seen), runsVertexStage_(runsVertexStage) {}
  void Clear(const D3DRECT&, DWORD, D3DCOLOR, float, DWORD) override {}
  void Draw(const d3d9::PreparedDraw& draw) override {
    Seen s;
    s.fixedConstants = draw.fixedConstantsVersion;
    s.vertexConstants = draw.vertexConstantsVersion;
    s.pixelConstants = draw.pixelConstantsVersion;
    s.sampler0 = draw.textures[0].samplerVersion;
    s.output = draw.output;
    s.pixelKey = draw.pixelKey;
    s.vertexInput = draw.vertexInput;
    // Transformed data exists only when the core ran the vertex stage. The first floatsPerVertex
    // floats are exactly the first vertex, which is enough to check the layout.
    if (draw.vertexInput == d3d9::VertexInput::Transformed) {
      s.transformed.assign(draw.transformed.data, draw.transformed.data + draw.transformed.floatsPerVertex);
      s.texCoordSlot = draw.transformed.texCoordSlot;
    }
    seen_->push_back(s);
  }
  // A constructor argument because the answer steers the core: with false the CPU vertex stage
  // runs even when software processing was not asked for.
  bool RunsVertexStage() const override { return runsVertexStage_; }
  void Present() override {}
  void ReadBackBuffer(d3d9::BackBufferImage*) override {}
  void Finish() override {}
  void ForgetResource(std::uint64_t) override {}
  std::string Description() const override { return "recording"; }
  const char* Name() const override { return "recording"; }

 private:
  std::vector<Seen>* seen_;
  bool runsVertexStage_;
};

// Position and two texture coordinate sets of two floats.
struct Vertex {
  float x, y, z;
  float u0, v0;
  float u1, v1;
};
// Must describe Vertex exactly: 12 bytes of position and two sets of 8 bytes, 28 in all, which is
// the stride given to SetStreamSource.
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_TEX2;

// Owns a device with one bound triangle. Tests call Create themselves instead of relying on SetUp,
// because each chooses whether the backend has a vertex stage and whether vertex processing is in
// software.
class PreparedDraw : public ::testing::Test {
 protected:
  void Create(bool runsVertexStage, bool software) {
    IDirect3D9* direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    d3d9::TargetDesc target;
    target.width = 800;
    target.height = 600;
    target.depthFormat = D3DFMT_D24S8;
    device_ = new d3d9::Device(direct3d, std::make_unique<RecordingBackend>(&seen_, runsVertexStage), target,
                               /*autoDepthStencil=*/true, software);
    direct3d->Release();
    // Only the first vertex has coordinates other than zero, and its four values differ, so a
    // swapped set or component shows in Seen::transformed.
    const Vertex triangle[3] = {{0, 0, 0, 0.25f, 0.5f, 0.75f, 1.0f}, {1, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0}};
    device_->CreateVertexBuffer(sizeof triangle, 0, kFvf, D3DPOOL_MANAGED, &vb_, nullptr);
    void* data = nullptr;
    vb_->Lock(0, 0, &data, 0);
    std::memcpy(data, triangle, sizeof triangle);
    vb_->Unlock();
    device_->CreateIndexBuffer(6, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib_, nullptr);
    ib_->Lock(0, 0, &data, 0);
    const std::uint16_t indices[3] = {0, 1, 2};
    std::memcpy(data, indices, sizeof indices);
    ib_->Unlock();
    device_->SetStreamSource(0, vb_, 0, sizeof(Vertex));
    device_->SetIndices(ib_);
    device_->SetFVF(kFvf);
    device_->BeginScene();
  }
  // Does nothing until Create has run. It leaves the pointers set after releasing them, so a test
  // that calls it by hand must call Create again or clear device_ before the fixture's own
  // TearDown runs.
  void TearDown() override {
    if (device_ != nullptr) {
      device_->EndScene();
      vb_->Release();
      ib_->Release();
      device_->Release();
    }
  }
  // The reference points into seen_, and the next draw may reallocate that vector. A test that
  // draws more than once therefore has to copy the result.
  const Seen& Draw() {
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3D_OK);
    return seen_.back();
  }

  std::vector<Seen> seen_;
  d3d9::Device* device_ = nullptr;
  IDirect3DVertexBuffer9* vb_ = nullptr;
  IDirect3DIndexBuffer9* ib_ = nullptr;
};

TEST_F(PreparedDraw, UnchangedStateKeepsItsVersionsAndAChangeMovesOnlyItsOwn) {
  Create(/*runsVertexStage=*/true, /*software=*/false);
  const Seen first = Draw();
  // Setting values the state already has changes nothing.
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  const Seen same = Draw();
  EXPECT_EQ(same.fixedConstants, first.fixedConstants);
  EXPECT_EQ(same.vertexConstants, first.vertexConstants);
  EXPECT_EQ(same.pixelConstants, first.pixelConstants);
  EXPECT_EQ(same.sampler0, first.sampler0);

  D3DMATRIX world{};
  // A scale of 2 differs from the initial identity, so the world matrix really changes, while the
  // shader constants and the sampler must not notice.
  world._11 = world._22 = world._33 = world._44 = 2.0f;
  device_->SetTransform(D3DTS_WORLD, &world);
  const Seen moved = Draw();
  EXPECT_NE(moved.fixedConstants, first.fixedConstants);
  EXPECT_EQ(moved.vertexConstants, first.vertexConstants);
  EXPECT_EQ(moved.sampler0, first.sampler0);

  // Magnification defaults to point filtering, so this really changes the sampler. The results are
  // compared with moved, which already includes the new world matrix.
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  const float constant[4] = {1, 2, 3, 4};
  device_->SetVertexShaderConstantF(3, constant, 1);
  const Seen later = Draw();
  EXPECT_NE(later.sampler0, moved.sampler0);
  EXPECT_NE(later.vertexConstants, moved.vertexConstants);
  EXPECT_EQ(later.fixedConstants, moved.fixedConstants);
  EXPECT_EQ(later.pixelConstants, moved.pixelConstants);
}

TEST_F(PreparedDraw, OutputStatesAreResolved) {
  Create(true, false);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // BOTHINVSRCALPHA sets both factors at once: the source becomes INVSRCALPHA and the destination
  // SRCALPHA.
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_BOTHINVSRCALPHA);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);  // replaced by the BOTH* source
  device_->SetRenderState(D3DRS_ALPHAREF, 0x180);           // 8 bits count
  device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);  // the test is off
  // Only the low four bits are channel flags: 0x1F5 & 0xF is 0x5, red and blue.
  device_->SetRenderState(D3DRS_COLORWRITEENABLE, 0x1F5u);
  const Seen off = Draw();
  EXPECT_TRUE(off.output.blend.enable);
  EXPECT_EQ(off.output.blend.source, static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
  EXPECT_EQ(off.output.blend.destination, static_cast<DWORD>(D3DBLEND_SRCALPHA));
  EXPECT_EQ(off.output.blend.sourceAlpha, static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
  EXPECT_EQ(off.output.alphaFunc, static_cast<DWORD>(D3DCMP_ALWAYS));
  EXPECT_EQ(off.output.alphaReference, 0x80u);
  EXPECT_EQ(off.output.colorWrite, 0x5u);
  EXPECT_TRUE(off.output.depth.test);

  // The GREATER stored earlier takes effect only now, without being set again, and has to reach
  // both the output state and the pixel stage key.
  device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  const Seen on = Draw();
  EXPECT_EQ(on.output.alphaFunc, static_cast<DWORD>(D3DCMP_GREATER));
  EXPECT_EQ(on.pixelKey.alphaFunc, D3DCMP_GREATER);
  EXPECT_FALSE(on.output.depth.test);
}

// The CPU vertex stage writes register n from the set that stage n's TEXCOORDINDEX names, for
// a backend without a vertex stage and for software vertex processing alike.
TEST_F(PreparedDraw, CpuVertexStageRoutesCoordinateSetsToRegisters) {
  // The two passes reach the CPU stage for different reasons: first the backend has no vertex
  // stage, then it has one but software processing is requested.
  for (const bool software : {false, true}) {
    SCOPED_TRACE(software ? "software processing" : "backend without a vertex stage");
    // Frees the device of the previous pass; on the first pass there is none.
    TearDown();
    seen_.clear();
    Create(/*runsVertexStage=*/software, software);
    device_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
    device_->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    const Seen& seen = Draw();
    ASSERT_EQ(seen.vertexInput, d3d9::VertexInput::Transformed);
    // Registers 0 and 1 hold sets 1 and 0; 2 and 3 name their own sets, which are absent.
    ASSERT_EQ(seen.texCoordSlot[0], 0);
    ASSERT_EQ(seen.texCoordSlot[1], 1);
    EXPECT_EQ(seen.texCoordSlot[2], -1);
    ASSERT_EQ(seen.transformed.size(), 20u);
    // Coordinate slots start at float 12 and take four floats each, so slot 0 is 12 to 15 and slot
    // 1 is 16 to 19, 20 floats in all. A two-float set is filled up with 0 and 1: set 1 reads
    // 0.75, 1, 0, 1.
    const std::vector<float> t0(seen.transformed.begin() + 12, seen.transformed.begin() + 16);
    const std::vector<float> t1(seen.transformed.begin() + 16, seen.transformed.begin() + 20);
    EXPECT_EQ(t0, (std::vector<float>{0.75f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(t1, (std::vector<float>{0.25f, 0.5f, 0.0f, 1.0f}));
  }
  TearDown();
  // Keeps the fixture's own TearDown from releasing the same objects a second time.
  device_ = nullptr;
}

TEST(PipelineTables, CompareFunctionsPassOnTheOutcomesTheyName) {
  struct Case {
    D3DCMPFUNC func;
    bool less, equal, greater;
  };
  const Case cases[] = {
      {D3DCMP_NEVER, false, false, false},   {D3DCMP_LESS, true, false, false},
      {D3DCMP_EQUAL, false, true, false},    {D3DCMP_LESSEQUAL, true, true, false},
      {D3DCMP_GREATER, false, false, true},  {D3DCMP_NOTEQUAL, true, false, true},
      {D3DCMP_GREATEREQUAL, false, true, true}, {D3DCMP_ALWAYS, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.func));
    EXPECT_EQ(d3d9::ComparePasses(c.func, 1, 2), c.less);
    EXPECT_EQ(d3d9::ComparePasses(c.func, 2, 2), c.equal);
    EXPECT_EQ(d3d9::ComparePasses(c.func, 3, 2), c.greater);
  }
  EXPECT_TRUE(d3d9::ComparePasses(0, 3, 2));  // outside the enumeration: always
}

TEST(PipelineTables, TextureReadsFollowTheArgumentsAnOperationUses) {
  // Index i holds argument i, so the texture is in argument 1 only: SELECTARG1 reads it,
  // SELECTARG2 gets the diffuse colour.
  const DWORD textureFirst[3] = {D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_DIFFUSE};
  // Argument 0 counts only for three-argument operations: MODULATE combines 1 and 2 and ignores
  // the texture here, LERP uses all three. The complement flag must not hide the texture selector.
  const DWORD textureAsArg0[3] = {D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, D3DTA_CURRENT};
  using d3d9::FindTextureOp;
  using d3d9::TextureOpReadsTexture;
  EXPECT_TRUE(TextureOpReadsTexture(*FindTextureOp(D3DTOP_SELECTARG1), textureFirst));
  EXPECT_FALSE(TextureOpReadsTexture(*FindTextureOp(D3DTOP_SELECTARG2), textureFirst));
  EXPECT_FALSE(TextureOpReadsTexture(*FindTextureOp(D3DTOP_MODULATE), textureAsArg0));
  EXPECT_TRUE(TextureOpReadsTexture(*FindTextureOp(D3DTOP_LERP), textureAsArg0));
  // These read the texture whatever their arguments say.
  for (DWORD op : {D3DTOP_BLENDTEXTUREALPHA, D3DTOP_BLENDTEXTUREALPHAPM, D3DTOP_BUMPENVMAP, D3DTOP_BUMPENVMAPLUMINANCE}) {
    const d3d9::TextureOpInfo* info = FindTextureOp(op);
    ASSERT_NE(info, nullptr);
    SCOPED_TRACE(info->name);
    EXPECT_TRUE(TextureOpReadsTexture(*info, textureAsArg0));
  }
  // Operation codes run from DISABLE, which is 1, to LERP, so the values just outside on either
  // side find nothing.
  EXPECT_EQ(FindTextureOp(0), nullptr);
  EXPECT_EQ(FindTextureOp(D3DTOP_LERP + 1), nullptr);
}

}  // namespace
