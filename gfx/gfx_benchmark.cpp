// CPU kernels of the toolkit, on the sizes the scenes use: an 81 x 81 water grid and a fish
// of 1,200 vertices with seven deltas.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "billboard_batch.h"
#include "d3d9_test_support.h"
#include "display.h"
#include "mesh.h"
#include "morph_mesh.h"
#include "wave_surface.h"

namespace {

// Gives 81 x 81 = 6561 vertices and 80 x 80 x 6 = 38,400 indices; the largest index, 6560, fits in
// 16 bits.
constexpr int kGridSide = 81;

// A flat square of 500 units in the plane z = 0 with a step of 500 / 80 = 6.25, texture
// coordinates from 0 to 1 and the starting normal (0, 1, 0).
std::vector<gfx::Vertex> GridVertices() {
  std::vector<gfx::Vertex> grid;
  for (int y = 0; y < kGridSide; ++y) {
    for (int x = 0; x < kGridSide; ++x) {
      const float fx = 500.0f * static_cast<float>(x) / (kGridSide - 1);
      const float fy = 500.0f * static_cast<float>(y) / (kGridSide - 1);
      grid.push_back({fx, fy, 0, 0, 1, 0, fx / 500.0f, fy / 500.0f});
    }
  }
  return grid;
}

std::vector<std::uint16_t> GridIndices() {
  std::vector<std::uint16_t> indices;
  for (int y = 0; y + 1 < kGridSide; ++y) {
    for (int x = 0; x + 1 < kGridSide; ++x) {
      const auto a = static_cast<std::uint16_t>(y * kGridSide + x);
      const auto b = static_cast<std::uint16_t>(a + 1);
      const auto c = static_cast<std::uint16_t>(a + kGridSide);
      const auto d = static_cast<std::uint16_t>(c + 1);
      // The first cell gives 0, 81, 1 and 1, 81, 82.
      indices.insert(indices.end(), {a, c, b, b, c, d});
    }
  }
  return indices;
}

// Holds the global device for one benchmark. Declare it before any mesh: locals are destroyed in
// reverse order, so the buffers are then released while the device still exists.
struct DeviceScope {
  DeviceScope() { shell::device = d3d9::testing::CreateTestDevice(d3d9::BackendKind::Null); }
  ~DeviceScope() {
    shell::device->Release();
    shell::device = nullptr;
  }
};

// Works on plain arrays, so it needs no device.
void BM_ComputeWaveSurface(benchmark::State& state) {
  const std::vector<gfx::Vertex> rest = GridVertices();
  std::vector<gfx::Vertex> target = rest;
  gfx::Wave waves[4] = {{0.4f, 0.02f, 6.0f, 1.1f, 1.0f, 0.3f, 0.0f},
                        {0.8f, 0.05f, 2.0f, 1.7f, -0.2f, 1.0f, 0.0f},
                        {0.3f, 0.11f, 0.5f, 2.3f, 0.7f, 0.7f, 0.0f},
                        {0.3f, 0.07f, 1.0f, 0.9f, -1.0f, -0.4f, 0.0f}};
  float t = 0.0f;
  for (auto _ : state) {
    gfx::ComputeWaveSurface(rest.data(), target.data(), static_cast<int>(rest.size()), t, waves);
    // Advances a sixtieth of a second per pass, so the surface is computed for a new time on each
    // one.
    t += 1.0f / 60.0f;
    benchmark::DoNotOptimize(target.data());
  }
}
BENCHMARK(BM_ComputeWaveSurface)->Unit(benchmark::kMicrosecond);

void BM_ComputeNormals(benchmark::State& state) {
  DeviceScope scope;
  const std::vector<gfx::Vertex> vertices = GridVertices();
  const std::vector<std::uint16_t> indices = GridIndices();
  gfx::Mesh mesh(gfx::VertexBuffer(static_cast<int>(vertices.size())), gfx::IndexBuffer(static_cast<int>(indices.size())));
  std::copy(vertices.begin(), vertices.end(), mesh.vertices.Lock());
  mesh.vertices.Unlock();
  std::copy(indices.begin(), indices.end(), mesh.indices.Lock());
  mesh.indices.Unlock();
  for (auto _ : state) {
    // The vertices are not refilled between passes, so each pass adds the face normals to the unit
    // normals left by the one before. A cell triangle contributes (0, 0, -39.0625), and an inner
    // vertex touches six of them.
    mesh.ComputeNormals();
  }
}
BENCHMARK(BM_ComputeNormals)->Unit(benchmark::kMicrosecond);

void BM_MorphPose(benchmark::State& state) {
  DeviceScope scope;
  constexpr int kVertices = 1200;
  gfx::MorphMesh morph;
  // Nothing is drawn here, so three indices are enough to make the index buffer valid.
  morph.mesh = gfx::Mesh(gfx::VertexBuffer(kVertices), gfx::IndexBuffer(3));
  morph.vertexCount = kVertices;
  morph.work.assign(kVertices, gfx::Vertex{});
  gfx::Shape base(kVertices, gfx::Vertex{0, 0, 0, 0, 1, 0, 0, 0});
  std::vector<gfx::Shape> deltas(7, gfx::Shape(kVertices, gfx::Vertex{0.1f, 0.2f, 0.3f, 0.01f, 0.02f, 0.03f, 0, 0}));
  float t = 0.0f;
  for (auto _ : state) {
    // One pass is a full pose: start again from the base shape, add seven weighted deltas, then
    // commit. Without the reset the deltas would pile up from pass to pass.
    morph.Reset(base);
    for (const gfx::Shape& delta : deltas) {
      morph.AddDelta(delta, std::sin(t));
    }
    morph.Commit();
    t += 0.01f;
  }
}
BENCHMARK(BM_MorphPose)->Unit(benchmark::kMicrosecond);

void BM_ThousandBillboards(benchmark::State& state) {
  DeviceScope scope;
  gfx::BillboardBatch batch(1000);
  for (auto _ : state) {
    // Locking and unlocking are inside the timed loop because a scene pays for them every frame
    // too. The batch fills 4000 vertices per pass.
    batch.Lock();
    for (int i = 0; i < 1000; ++i) {
      batch.SetQuad(i, static_cast<float>(i), 2.0f, 3.0f, 4.0f);
    }
    batch.Unlock();
  }
}
BENCHMARK(BM_ThousandBillboards)->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
