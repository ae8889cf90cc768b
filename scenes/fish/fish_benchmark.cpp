// The processor work of a Fish frame on the scene's own data, on a device that draws nothing:
// the water plane's heights and normals, the thirteen poses of the body, the thousand speck
// quads, the three together, and a whole frame's device calls without drawing.
//
// Reads the data directory named by the first argument, else $QUIL_DATA_DIR, else the
// build's data directory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "d3d9_host.h"
#include "fish_scene.h"
#include "win32_host.h"

#ifndef QUIL_DEFAULT_DATA_DIR
#define QUIL_DEFAULT_DATA_DIR "data"
#endif

namespace {

shell::Display* display = nullptr;
fish::FishScene* scene = nullptr;

// A time of the first showing with the school drawn, and frames around it.
constexpr float kTime = 15.0f;
constexpr float kStep = 1.0f / 60.0f;

void BM_FishWater(benchmark::State& state) {
  float t = kTime;
  for (auto _ : state) {
    scene->UpdateWater(t, false);
    t += kStep;
  }
  state.counters["vertices"] = scene->waterPlane.VertexCount();
}
BENCHMARK(BM_FishWater)->Unit(benchmark::kMicrosecond);

void BM_FishPoses(benchmark::State& state) {
  float t = kTime;
  for (auto _ : state) {
    scene->Animate(t, fish::kLeadingRates);
    for (const fish::SchoolFish& row : fish::kSchool) {
      scene->Animate(t, row.rates);
    }
    t += kStep;
  }
  state.counters["vertices"] = scene->vertexCount;
}
BENCHMARK(BM_FishPoses)->Unit(benchmark::kMicrosecond);

void BM_FishSpecks(benchmark::State& state) {
  display->SetCamera(0.0f, -200.0f, -220.0f, 0.0f, 600.0f, 0.0f, 0.0f, 0.0f, 1.0f);
  float t = kTime;
  for (auto _ : state) {
    scene->PlaceSpecks(t);
    t += kStep;
  }
}
BENCHMARK(BM_FishSpecks)->Unit(benchmark::kMicrosecond);

// What a frame computes on the processor: water, 13 poses, specks.
void BM_FishCpuPart(benchmark::State& state) {
  display->SetCamera(0.0f, -200.0f, -220.0f, 0.0f, 600.0f, 0.0f, 0.0f, 0.0f, 1.0f);
  float t = kTime;
  for (auto _ : state) {
    scene->UpdateWater(t, false);
    scene->Animate(t, fish::kLeadingRates);
    for (const fish::SchoolFish& row : fish::kSchool) {
      scene->Animate(t, row.rates);
    }
    scene->PlaceSpecks(t);
    t += kStep;
  }
}
BENCHMARK(BM_FishCpuPart)->Unit(benchmark::kMicrosecond);

// A whole frame with every device call, nothing drawn: below the surface with the school,
// and above it.
void BM_FishFrameNoDrawing(benchmark::State& state) {
  const bool above = state.range(0) != 0;
  float t = above ? 30.0f : kTime;
  for (auto _ : state) {
    scene->Render(display, t, above ? 10.0f : 0.0f);
    t += kStep;
  }
}
BENCHMARK(BM_FishFrameNoDrawing)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* fromEnvironment = std::getenv("QUIL_DATA_DIR");
  const std::string dataDir = argc > 1 ? argv[1] : fromEnvironment != nullptr ? fromEnvironment : QUIL_DEFAULT_DATA_DIR;
  if (!std::filesystem::exists(std::filesystem::path(dataDir) / "fisk.ebr")) {
    std::fprintf(stderr, "quil-fish-benchmark: no Fish scene data in %s\n", dataDir.c_str());
    return 1;
  }
  win32::SetHeadless(true);
  d3d9::SetBackendKind(d3d9::BackendKind::Null);
  auto owner = std::make_unique<shell::Display>();
  display = owner.get();
  display->Create(GetModuleHandleA(nullptr), 800, 600, 0, 0, true, "Quil Benchmark");
  display->aspect = 2.0f;
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dataDir);
  auto fishScene = std::make_unique<fish::FishScene>();
  std::filesystem::current_path(saved);
  scene = fishScene.get();

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fishScene.reset();
  display->Destroy();
  return 0;
}
