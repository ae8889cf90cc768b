// The GLSL writer checked against the shader-model-1 opcode table: every instruction with
// arithmetic in the table has a GLSL pattern (and no other), and the GPU running each
// arithmetic instruction draws what the table's arithmetic computes on the CPU (the vertex
// machine for vs_1_1, the pixel machine for ps_1_4).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "d3d9.h"
#include "d3d9_host.h"
#include "d3d9_shader_glsl.h"
#include "d3d9_test_support.h"
#include "sm1_arithmetic.h"
#include "sm1_opcodes.h"
#include "sm1_pixel_machine.h"
#include "sm1_text.h"
#include "sm1_vertex_machine.h"

namespace {

TEST(ShaderGlsl, EveryInstructionWithArithmeticHasAGlslPattern) {
  for (const sm1::OpcodeInfo& info : sm1::OpcodeTable()) {
    SCOPED_TRACE(info.name);
    EXPECT_EQ(d3d9::ArithmeticGlsl(info.opcode) != nullptr, info.evaluate != nullptr);
  }
}

// Sources r1, r2, r3 hold these (loaded from c0..c2, so one constant is read per instruction);
// the matrix rows are c4..c7. Chosen so that most results land inside [0, 1].
constexpr float kSources[3][4] = {{0.3f, 0.6f, 0.2f, 1.6f}, {0.5f, 0.25f, 0.8f, 0.4f}, {0.1f, 0.2f, 0.3f, 0.05f}};
constexpr float kRows[4][4] = {
    {0.1f, 0.2f, 0.3f, 0.1f}, {0.2f, 0.1f, 0.1f, 0.3f}, {0.05f, 0.3f, 0.2f, 0.1f}, {0.3f, 0.1f, 0.05f, 0.2f}};

// The operands of a test instruction: scalar instructions read a replicate (negated where the
// function is more telling below 0), matrices read rows from c4.
std::string Operands(const sm1::OpcodeInfo& info) {
  if (info.shape == sm1::ResultShape::Matrix) return "r1, c4";
  if (info.scalarSource) {
    return info.opcode == sm1::Opcode::Exp || info.opcode == sm1::Opcode::ExpP ? "-r1.x" : "r1.w";
  }
  if (info.opcode == sm1::Opcode::Frc) return "-r1";
  std::string text;
  for (unsigned i = 0; i < info.srcCount; ++i) text += (i == 0 ? "r" : ", r") + std::to_string(i + 1);
  return text;
}

std::string MaskText(const sm1::OpcodeInfo& info) {
  if (info.vsMasks == 0) return "";
  for (unsigned mask = 1; mask < 16; ++mask) {
    if (sm1::VsMaskAllowed(info, static_cast<std::uint8_t>(mask))) {
      std::string text = ".";
      for (unsigned c = 0; c < 4; ++c) {
        if (mask & (1u << c)) text += "xyzw"[c];
      }
      return text;
    }
  }
  return "";
}

std::uint32_t Argb(const float rgb[3]) {
  std::uint32_t pixel = 0xFF000000u;
  for (unsigned c = 0; c < 3; ++c) {
    const float v = sm1::arithmetic::Saturate(rgb[c]);
    pixel |= static_cast<std::uint32_t>(std::lround(v * 255.0f)) << (16 - 8 * c);
  }
  return pixel;
}

class ShaderGlslDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = d3d9::testing::CreateTestDevice(d3d9::BackendKind::OpenGL);
    ASSERT_NE(device_, nullptr);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    for (unsigned i = 0; i < 3; ++i) device_->SetVertexShaderConstantF(i, kSources[i], 1);
    for (unsigned i = 0; i < 4; ++i) device_->SetVertexShaderConstantF(4 + i, kRows[i], 1);
    // A full-viewport quad in clip space.
    const float quad[4][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {1, -1, 0.5f}, {-1, -1, 0.5f}};
    const std::uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    ASSERT_EQ(device_->CreateVertexBuffer(sizeof quad, 0, D3DFVF_XYZ, D3DPOOL_SYSTEMMEM, &vertices_, nullptr), D3D_OK);
    ASSERT_EQ(device_->CreateIndexBuffer(sizeof indices, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices_, nullptr), D3D_OK);
    void* data = nullptr;
    vertices_->Lock(0, 0, &data, 0);
    std::memcpy(data, quad, sizeof quad);
    vertices_->Unlock();
    indices_->Lock(0, 0, &data, 0);
    std::memcpy(data, indices, sizeof indices);
    indices_->Unlock();
    device_->SetStreamSource(0, vertices_, 0, sizeof quad[0]);
    device_->SetFVF(D3DFVF_XYZ);
    device_->SetIndices(indices_);
  }
  void TearDown() override {
    if (vertices_ != nullptr) vertices_->Release();
    if (indices_ != nullptr) indices_->Release();
    if (device_ != nullptr) device_->Release();
  }

  static std::vector<DWORD> Tokens(const std::string& source) {
    const sm1::AssembleResult r = sm1::Assemble(source);
    EXPECT_TRUE(r.shader.has_value()) << sm1::FormatDiagnostics("test", r.diagnostics) << source;
    if (!r.shader) return {};
    const std::vector<std::uint32_t> words = sm1::Encode(*r.shader);
    return std::vector<DWORD>(words.begin(), words.end());
  }

  // Draws a full-viewport quad with the shaders and reads the pixel at the centre.
  std::uint32_t Draw(const std::vector<DWORD>& vs, const std::vector<DWORD>& ps) {
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
    EXPECT_EQ(device_->CreateVertexShader(vs.data(), &vertexShader), D3D_OK);
    if (!ps.empty()) {
      EXPECT_EQ(device_->CreatePixelShader(ps.data(), &pixelShader), D3D_OK);
    }
    device_->SetVertexShader(vertexShader);
    device_->SetPixelShader(pixelShader);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    device_->BeginScene();
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    device_->EndScene();
    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    if (vertexShader != nullptr) vertexShader->Release();
    if (pixelShader != nullptr) pixelShader->Release();
    d3d9::BackBufferImage image;
    d3d9::ReadBackBuffer(device_, &image);
    return image.pixels.empty() ? 0u : image.At(400, 300);
  }

  static void ExpectNear(std::uint32_t actual, std::uint32_t expected) {
    for (int shift : {0, 8, 16}) {
      const int a = static_cast<int>((actual >> shift) & 0xFFu);
      const int e = static_cast<int>((expected >> shift) & 0xFFu);
      EXPECT_LE(std::abs(a - e), 2) << std::hex << "actual 0x" << actual << " expected 0x" << expected;
    }
  }

  IDirect3DDevice9* device_ = nullptr;
  IDirect3DVertexBuffer9* vertices_ = nullptr;
  IDirect3DIndexBuffer9* indices_ = nullptr;
};

// vs_1_1: r0 starts at 0.5 everywhere, the instruction writes it, oD0 shows r0.xyz and then
// r0.w; the CPU vertex machine gives the expected colours.
TEST_F(ShaderGlslDraw, VertexInstructionsMatchTheTable) {
  const std::vector<DWORD> pixelPassThrough;
  for (const sm1::OpcodeInfo& info : sm1::OpcodeTable()) {
    if (info.vsSlots == 0 || info.shape == sm1::ResultShape::None) continue;
    for (const char* show : {"r0", "r0.w"}) {
      const std::string source = std::string("vs.1.1\ndcl_position v0\ndef c3, 0.5, 0.5, 0.5, 0.5\nmov oPos, v0\n") +
                                 "mov r0, c3\nmov r1, c0\nmov r2, c1\nmov r3, c2\n" + info.name + " r0" +
                                 MaskText(info) + ", " + Operands(info) + "\nmov oD0, " + show + "\n";
      SCOPED_TRACE(source);
      const std::vector<DWORD> tokens = Tokens(source);
      ASSERT_FALSE(tokens.empty());
      const sm1::DecodeResult decoded = sm1::Decode(std::vector<std::uint32_t>(tokens.begin(), tokens.end()));
      ASSERT_TRUE(decoded.shader);
      const auto program = sm1::VertexProgram::Create(*decoded.shader, nullptr);
      ASSERT_TRUE(program);
      std::vector<float> constants(8 * 4, 0.0f);
      std::memcpy(constants.data(), kSources, sizeof kSources);
      std::memcpy(constants.data() + 16, kRows, sizeof kRows);
      float inputs[16][4] = {};
      float outputs[sm1::kVertexOutputCount][4];
      program->RunOne(constants, inputs, outputs);
      ExpectNear(Draw(tokens, pixelPassThrough), Argb(outputs[sm1::kOutD0]));
    }
  }
}

// ps_1_4: the same with pixel shader constants c0..c2 (inside [-1, 1], as ps_1_x reads them);
// the CPU pixel machine gives the expected colours.
TEST_F(ShaderGlslDraw, PixelInstructionsMatchTheTable) {
  const std::vector<DWORD> vs = Tokens("vs.1.1\ndcl_position v0\nmov oPos, v0\n");
  float psConstants[3][4];
  std::memcpy(psConstants, kSources, sizeof psConstants);
  psConstants[0][2] = 0.0f;   // cmp takes its second source at exactly 0
  psConstants[0][3] = -0.7f;  // and its third below 0
  for (unsigned i = 0; i < 3; ++i) device_->SetPixelShaderConstantF(i, psConstants[i], 1);
  for (const sm1::OpcodeInfo& info : sm1::OpcodeTable()) {
    if (info.psMax != 4 || info.texture || info.shape == sm1::ResultShape::None || info.evaluate == nullptr) continue;
    for (const char* show : {"", "mov r0, r0.a\n"}) {
      std::string operands;
      for (unsigned i = 0; i < info.srcCount; ++i) operands += (i == 0 ? "r" : ", r") + std::to_string(i + 1);
      const std::string source = std::string("ps.1.4\nmov r1, c0\nmov r2, c1\nmov r3, c2\n") + info.name + " r0, " +
                                 operands + "\n" + show;
      SCOPED_TRACE(source);
      const std::vector<DWORD> tokens = Tokens(source);
      ASSERT_FALSE(tokens.empty());
      const sm1::DecodeResult decoded = sm1::Decode(std::vector<std::uint32_t>(tokens.begin(), tokens.end()));
      ASSERT_TRUE(decoded.shader);
      const auto program = sm1::PixelProgram::Create(*decoded.shader, nullptr);
      ASSERT_TRUE(program);
      sm1::PixelInputs in;
      std::memcpy(in.constants, psConstants, sizeof psConstants);
      const sm1::PixelResult expected = program->Run(in);
      ExpectNear(Draw(vs, tokens), Argb(expected.color));
    }
  }
}

}  // namespace
