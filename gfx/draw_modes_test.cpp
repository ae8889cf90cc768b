// The same lit, textured, blended meshes drawn with hardware and with software vertex
// processing give the same picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "d3d9_host.h"
#include "d3d9_test_support.h"
#include "display.h"
#include "mesh.h"
#include "shader_program.h"
#include "wave_surface.h"
#include "win32_host.h"

#include <filesystem>
#include <fstream>

namespace {

// A 41 x 41 grid over [-200, 200]^2 moved by waves, seen by a perspective camera.
gfx::Mesh WavyGrid() {
  // With 41 points a side the step is 400 / 40 = 10 units. The grid has 41 x 41 = 1681 vertices,
  // so every index fits in 16 bits.
  constexpr int kSide = 41;
  std::vector<gfx::Vertex> rest;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const float fx = -200.0f + 400.0f * static_cast<float>(x) / (kSide - 1);
      const float fy = -200.0f + 400.0f * static_cast<float>(y) / (kSide - 1);
      // The texture coordinate grows by 1 every 8 vertices, so it runs from 0 to 40 / 8 = 5 across
      // the grid.
      rest.push_back({fx, fy, 0, 0, 0, 1, static_cast<float>(x) / 8.0f, static_cast<float>(y) / 8.0f});
    }
  }
  gfx::Wave waves[4] = {{0.5f, 0.05f, 8.0f, 1.0f, 1.0f, 0.2f, 0.0f},
                        {0.5f, 0.08f, 4.0f, 1.0f, -0.3f, 1.0f, 0.0f},
                        {0.0f, 0.1f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f},
                        {0.0f, 0.1f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f}};
  std::vector<std::uint16_t> indices;
  for (int y = 0; y + 1 < kSide; ++y) {
    for (int x = 0; x + 1 < kSide; ++x) {
      const auto a = static_cast<std::uint16_t>(y * kSide + x);
      const auto b = static_cast<std::uint16_t>(a + 1);
      const auto c = static_cast<std::uint16_t>(a + kSide);
      const auto d = static_cast<std::uint16_t>(c + 1);
      // The two triangles of a cell share the diagonal b-c and wind the same way. The first cell
      // gives 0, 41, 1 and 1, 41, 42.
      indices.insert(indices.end(), {a, c, b, b, c, d});
    }
  }
  gfx::Mesh mesh(gfx::VertexBuffer(static_cast<int>(rest.size())), gfx::IndexBuffer(static_cast<int>(indices.size())));
  gfx::Vertex* v = mesh.vertices.Lock();
  // Copying first gives every field a value, so whatever the wave function leaves unwritten keeps
  // its rest value.
  std::copy(rest.begin(), rest.end(), v);
  gfx::ComputeWaveSurface(rest.data(), v, static_cast<int>(rest.size()), 1.5f, waves);
  mesh.vertices.Unlock();
  std::copy(indices.begin(), indices.end(), mesh.indices.Lock());
  mesh.indices.Unlock();
  return mesh;
}

// A vertex shader with the intrinsics the scenes use: lighting, a reflection, sin and cos.
constexpr const char* kShaderSource = R"(
float4x4 world;
float4x4 complete;
float4 eye = {0, -300, 120, 0};
float4 light = {0.3, -0.5, 0.8, 0};
float phase = 0.7;
struct Output { float4 position : POSITION; float4 diffuse : COLOR0; float4 specular : COLOR1; float2 uv : TEXCOORD0; };
Output main(float3 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0) {
  Output o;
  o.position = mul(float4(position, 1), complete);
  float3 w = mul(float4(position, 1), world).xyz;
  float3 n = normalize(mul(normal, (float3x3)world));
  float3 toEye = normalize(eye.xyz - w);
  float3 r = reflect(-toEye, n);
  float glint = pow(saturate(dot(r, normalize(light.xyz))), 8);
  o.diffuse = float4(saturate(dot(n, normalize(light.xyz))) * float3(0.8, 0.7, 0.5) + 0.2, 1);
  o.specular = float4(glint, glint, glint, 0) * (0.5 + 0.5 * sin(w.x * 0.05 + phase));
  o.uv = uv + float2(cos(w.y * 0.02), sin(w.x * 0.02)) * 0.1;
  return o;
}
)";

// Renders one complete picture with a device of its own and returns the pixels. The scene is fixed
// apart from the two parameters, so two calls with the same withShader differ only in how vertices
// are processed. The device goes into the global shell::device, which the mesh buffers read when
// they are created, so it has to exist before WavyGrid runs and two calls must not overlap.
d3d9::BackBufferImage DrawScene(DWORD behavior, bool withShader = false) {
  shell::device = d3d9::testing::CreateTestDevice(d3d9::BackendKind::OpenGL, behavior);
  EXPECT_NE(shell::device, nullptr);
  shell::Display display;
  // Matches the viewport below: 800 / 400 = 2.
  display.aspect = 2.0f;
  const D3DVIEWPORT9 letterbox{0, 100, 800, 400, 0.0f, 1.0f};
  shell::device->SetViewport(&letterbox);
  display.Clear(0.1f, 0.2f, 0.3f, 1.0f);
  // The first three numbers repeat the eye constant of the shader source, which computes its
  // reflection from there; change them together.
  display.SetCamera(0.0f, -300.0f, 120.0f, 0.0f, 0.0f, -15.0f, 0.0f, 0.0f, 1.0f);
  D3DMATERIAL9 material{};
  material.Ambient = {0.9f, 0.8f, 0.7f, 1.0f};
  material.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  shell::device->SetMaterial(&material);
  display.SetAmbient(1.0f, 1.0f, 1.0f, 1.0f);
  // A checker texture with linear filtering, modulated by the lit colour.
  IDirect3DTexture9* texture = nullptr;
  shell::device->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
  D3DLOCKED_RECT locked{};
  texture->LockRect(0, &locked, nullptr, 0);
  auto* texels = static_cast<std::uint32_t*>(locked.pBits);
  for (int i = 0; i < 64; ++i) {
    // Row plus column decides the colour: texel 9 is row 1, column 1, sum 2, so it gets the first
    // one. The rows are written back to back, 8 texels of 4 bytes each.
    texels[i] = ((i / 8 + i % 8) % 2 == 0) ? 0xFFE0C040u : 0xFF2050A0u;
  }
  texture->UnlockRect(0);
  shell::device->SetTexture(0, texture);
  shell::device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  // Stage 0 multiplies its two arguments by default and takes the texture as the first, so naming
  // the vertex colour as the second is enough.
  shell::device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  gfx::Mesh grid = WavyGrid();
  shell::device->BeginScene();
  display.ResetWorld();
  std::unique_ptr<gfx::VertexShader> shader;
  if (withShader) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "quil-draw-modes-vsh.txt";
    // The shader class takes a path, so the source goes through a temporary file. The unnamed
    // stream is destroyed at the end of this statement, which flushes and closes the file before
    // the next line reads it.
    std::ofstream(path) << kShaderSource;
    shader = std::make_unique<gfx::VertexShader>(path.string().c_str(), "main", nullptr, nullptr, "world", "complete");
    std::filesystem::remove(path);
    EXPECT_NE(shader->shader, nullptr);
    shader->Apply();
    // The second colour the shader writes is added to the picture only while this state is on.
    shell::device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
  }
  grid.Draw();
  // The grid again, turned and moved, added on top.
  display.SetBlend(D3DBLEND_ONE, D3DBLEND_ONE);
  // Matters to the fixed-function picture only, since the shader source has its own constant
  // ambient term of 0.2.
  display.SetAmbient(0.3f, 0.3f, 0.3f, 1.0f);
  display.RotateWorld(0.0f, 0.0f, 0.6f);
  display.TranslateWorld(30.0f, 0.0f, 20.0f);
  if (shader != nullptr) {
    // The world transform has changed since the first draw, and the shader works with the matrices
    // named at its construction, so it is applied again.
    shader->Apply();
  }
  grid.Draw();
  shell::device->EndScene();
  shader.reset();
  d3d9::BackBufferImage image;
  d3d9::ReadBackBuffer(shell::device, &image);
  // The device holds its own reference to a texture that is set on a stage, so this gives up just
  // the one from CreateTexture.
  texture->Release();
  shell::device->Release();
  shell::device = nullptr;
  return image;
}

void ExpectSamePicture(const d3d9::BackBufferImage& hardware, const d3d9::BackBufferImage& software) {
  // A fatal check, because the loop below indexes both pictures with the size of the first.
  ASSERT_EQ(hardware.pixels.size(), software.pixels.size());
  int differing = 0;
  int largest = 0;
  int lit = 0;
  for (std::size_t i = 0; i < hardware.pixels.size(); ++i) {
    const std::uint32_t a = hardware.pixels[i];
    const std::uint32_t b = software.pixels[i];
    int worst = 0;
    for (int shift : {0, 8, 16}) {
      // Compares blue, green and red in turn and keeps the largest gap; alpha is not compared. For
      // 0xFF102030 against 0xFF112330 the gaps are 0, 3 and 1, so worst is 3.
      worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFFu) - static_cast<int>((b >> shift) & 0xFFu)));
    }
    largest = std::max(largest, worst);
    // A gap of 1 is accepted as rounding between the two paths.
    differing += worst > 1 ? 1 : 0;
    lit += a != 0xFF1A334Cu ? 1 : 0;
  }
  EXPECT_GT(lit, 100000);  // the grids cover a good part of the picture
  // Only pixels on triangle edges may fall the other way: a handful at most.
  EXPECT_LE(differing, 200) << "largest difference " << largest;
}

TEST(DrawModes, HardwareAndSoftwareVertexProcessingGiveTheSamePicture) {
  // The arguments may be evaluated in either order, which does no harm as each call creates and
  // releases its own device.
  ExpectSamePicture(DrawScene(D3DCREATE_HARDWARE_VERTEXPROCESSING), DrawScene(D3DCREATE_SOFTWARE_VERTEXPROCESSING));
}

// The same vertex shader translated to GLSL and run on the CPU.
TEST(DrawModes, CompiledVertexShaderRunsTheSameOnBothPaths) {
  win32::ClearShownMessages();
  ExpectSamePicture(DrawScene(D3DCREATE_HARDWARE_VERTEXPROCESSING, true),
                    DrawScene(D3DCREATE_SOFTWARE_VERTEXPROCESSING, true));
  // A message shown during either run fails the test even when the pictures agree.
  EXPECT_TRUE(win32::ShownMessages().empty());
}

}  // namespace
