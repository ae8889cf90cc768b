// What drawing costs through the device: the CPU vertex stage alone, and whole draws on the
// OpenGL backend (state flush, upload, draw, waited for) of a textured full-viewport quad and
// of an 81 x 81 grid, in both vertex processing modes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "d3d9.h"
#include "d3d9_device.h"
#include "d3d9_fixed_function.h"
#include "d3d9_host.h"
#include "d3d9_test_support.h"
#include "d3d9_vertex_layout.h"

namespace {

// Filled buffers are raw copies of this struct, so the members must stay in the order Direct3D
// lays out for kFvf: position, normal, then one pair of texture coordinates. That makes 8 floats,
// a stride of 32 bytes.
struct Vertex {
  float x, y, z, nx, ny, nz, u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
// 81 points a side give 6561 vertices and 80 x 80 x 2 = 12800 triangles. Indices are 16-bit, so a
// side above 256 would make them wrap.
constexpr int kSide = 81;

std::vector<Vertex> Grid() {
  std::vector<Vertex> grid;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // Dividing by kSide - 1 puts the last column exactly on 1: x = 0, 40, 80 give -1, 0, 1.
      const float fx = -1.0f + 2.0f * static_cast<float>(x) / (kSide - 1);
      const float fy = -1.0f + 2.0f * static_cast<float>(y) / (kSide - 1);
      grid.push_back({fx, fy, 0.5f, 0, 0, 1, fx, fy});
    }
  }
  return grid;
}

std::vector<std::uint16_t> GridIndices() {
  std::vector<std::uint16_t> indices;
  for (int y = 0; y + 1 < kSide; ++y) {
    for (int x = 0; x + 1 < kSide; ++x) {
      // The first cell has a = 0, b = 1, c = 81, d = 82 and yields triangles 0 1 81 and 1 82 81,
      // which share the edge b-c and wind the same way.
      const auto a = static_cast<std::uint16_t>(y * kSide + x);
      const auto b = static_cast<std::uint16_t>(a + 1);
      const auto c = static_cast<std::uint16_t>(a + kSide);
      const auto d = static_cast<std::uint16_t>(c + 1);
      indices.insert(indices.end(), {a, b, c, b, d, c});
    }
  }
  return indices;
}

void BM_SoftwareVertexStageGrid(benchmark::State& state) {
  const std::vector<Vertex> grid = Grid();
  d3d9::DeviceState deviceState;
  d3d9::ResetToDefaults(&deviceState, true, 800, 600);
  deviceState.fvf = kFvf;
  const d3d9::VertexLayout layout = d3d9::LayoutFromFvf(kFvf);
  std::string problem;
  const d3d9::FixedFunctionKey key = d3d9::MakeFixedFunctionKey(deviceState, layout, {}, &problem);
  const d3d9::FixedFunctionConstants constants = d3d9::MakeFixedFunctionConstants(deviceState);
  // Sized once, before the timed loop, so that allocation is not measured; the floats per vertex
  // depend on the key.
  std::vector<float> out(grid.size() * d3d9::TransformedVertexFloats(key.vertex));
  for (auto _ : state) {
    d3d9::ProcessVerticesOnCpu(key.vertex, layout, constants, reinterpret_cast<const std::uint8_t*>(grid.data()), 0,
                               sizeof(Vertex), grid.size(), out.data());
    // Keeps the compiler from dropping the transform as work whose result nobody reads.
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SoftwareVertexStageGrid)->Unit(benchmark::kMicrosecond);

// One draw of the given geometry per iteration, waited for. The vertex buffer is rewritten
// every time (as the scenes do for moving meshes), so the upload is part of the cost.
void DrawLoop(benchmark::State& state, DWORD behavior, const std::vector<Vertex>& vertices,
              const std::vector<std::uint16_t>& indices) {
  IDirect3DDevice9* device = d3d9::testing::CreateTestDevice(d3d9::BackendKind::OpenGL, behavior);
  if (device == nullptr) {
    state.SkipWithError("no OpenGL device");
    return;
  }
  IDirect3DVertexBuffer9* vb = nullptr;
  device->CreateVertexBuffer(static_cast<UINT>(vertices.size() * sizeof(Vertex)), 0, kFvf, D3DPOOL_SYSTEMMEM, &vb, nullptr);
  IDirect3DIndexBuffer9* ib = nullptr;
  device->CreateIndexBuffer(static_cast<UINT>(indices.size() * 2), 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib, nullptr);
  void* data = nullptr;
  ib->Lock(0, 0, &data, 0);
  std::memcpy(data, indices.data(), indices.size() * 2);
  ib->Unlock();
  IDirect3DTexture9* texture = nullptr;
  device->CreateTexture(256, 256, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
  D3DLOCKED_RECT locked{};
  texture->LockRect(0, &locked, nullptr, 0);
  for (int i = 0; i < 256 * 256; ++i) {
    // Indexing straight through relies on the pitch being exactly 256 x 4 bytes. The multiplier is
    // odd, so the low 24 bits differ for every i and no two texels are equal; the OR then sets the
    // top byte.
    static_cast<std::uint32_t*>(locked.pBits)[i] = static_cast<std::uint32_t>(i) * 2654435761u | 0xFF000000u;
  }
  texture->UnlockRect(0);
  device->SetTexture(0, texture);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  // The grid's triangles wind counter-clockwise on screen, which Direct3D's default mode culls,
  // while the quad's wind clockwise; without culling both get drawn.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // No light is enabled here, so the lit colour comes from the ambient term: white ambient light
  // times the material's white ambient.
  device->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFFu);
  D3DMATERIAL9 material{};
  material.Ambient = {1, 1, 1, 1};
  device->SetMaterial(&material);
  device->SetStreamSource(0, vb, 0, sizeof(Vertex));
  device->SetFVF(kFvf);
  device->SetIndices(ib);
  for (auto _ : state) {
    vb->Lock(0, 0, &data, 0);
    std::memcpy(data, vertices.data(), vertices.size() * sizeof(Vertex));
    vb->Unlock();
    device->BeginScene();
    // The primitive count is in triangles: 6 indices make 2 for the quad, 38400 make 12800 for the
    // grid.
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(vertices.size()), 0,
                                 static_cast<UINT>(indices.size() / 3));
    device->EndScene();
    // Waiting inside the loop charges each iteration with its own drawing instead of just queueing
    // it. Nothing calls Present, so showing a frame is not part of the time.
    d3d9::FinishDrawing(device);
  }
  texture->Release();
  vb->Release();
  ib->Release();
  device->Release();
}

// Four vertices cover the whole viewport, so filling pixels dominates the vertex work. Texture
// coordinates up to 4 and 2 repeat the texture four times across and twice down under the default
// wrap addressing.
void BM_DrawTexturedQuad(benchmark::State& state) {
  const std::vector<Vertex> quad = {{-1, 1, 0.5f, 0, 0, 1, 0, 0}, {1, 1, 0.5f, 0, 0, 1, 4, 0},
                                    {1, -1, 0.5f, 0, 0, 1, 4, 2}, {-1, -1, 0.5f, 0, 0, 1, 0, 2}};
  DrawLoop(state, static_cast<DWORD>(state.range(0)), quad, {0, 1, 2, 0, 2, 3});
}
// Each Arg is a device creation flag that the function reads back through state.range(0), which is
// why the runs are labelled 64 and 32.
BENCHMARK(BM_DrawTexturedQuad)
    ->Arg(D3DCREATE_HARDWARE_VERTEXPROCESSING)
    ->Arg(D3DCREATE_SOFTWARE_VERTEXPROCESSING)
    ->ArgName("vp(64=hw,32=sw)")
    ->Unit(benchmark::kMicrosecond);

// Covers the same area as the quad with 6561 vertices instead of 4, so the difference between the
// two shows the cost of vertices and their upload. The geometry is built before the timed loop
// starts.
void BM_DrawGrid(benchmark::State& state) {
  DrawLoop(state, static_cast<DWORD>(state.range(0)), Grid(), GridIndices());
}
BENCHMARK(BM_DrawGrid)
    ->Arg(D3DCREATE_HARDWARE_VERTEXPROCESSING)
    ->Arg(D3DCREATE_SOFTWARE_VERTEXPROCESSING)
    ->ArgName("vp(64=hw,32=sw)")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
