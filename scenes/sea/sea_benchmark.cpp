// The processor work of a Sea frame on the scene's own data, on a device that draws nothing:
// the moving bump map, the wave surface, the two together, and a whole frame's device calls
// without drawing.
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
#include "sea_scene.h"
#include "win32_host.h"

#ifndef QUIL_DEFAULT_DATA_DIR
#define QUIL_DEFAULT_DATA_DIR "data"
#endif

namespace {

shell::Display* display = nullptr;
sea::SeaScene* scene = nullptr;

constexpr float kTime = 7.0f;  // in the first appearance
constexpr float kStep = 1.0f / 60.0f;

void BM_SeaBumpMap(benchmark::State& state) {
  float t = kTime;
  for (auto _ : state) {
    scene->UpdateBumpMap(t);
    t += kStep;
  }
}
BENCHMARK(BM_SeaBumpMap)->Unit(benchmark::kMicrosecond);

void BM_SeaWaves(benchmark::State& state) {
  float t = kTime;
  for (auto _ : state) {
    scene->UpdateWaves(t);
    t += kStep;
  }
  state.counters["vertices"] = scene->waterMesh->VertexCount();
}
BENCHMARK(BM_SeaWaves)->Unit(benchmark::kMicrosecond);

// What a frame computes on the processor.
void BM_SeaCpuPart(benchmark::State& state) {
  float t = kTime;
  for (auto _ : state) {
    scene->UpdateBumpMap(t);
    scene->UpdateWaves(t);
    t += kStep;
  }
}
BENCHMARK(BM_SeaCpuPart)->Unit(benchmark::kMicrosecond);

// A whole frame with every device call, nothing drawn: first and closing appearance.
void BM_SeaFrameNoDrawing(benchmark::State& state) {
  const bool closing = state.range(0) != 0;
  float t = closing ? 90.0f : kTime;
  for (auto _ : state) {
    scene->Render(display, t, closing ? 10.0f : 0.0f);
    t += kStep;
  }
}
BENCHMARK(BM_SeaFrameNoDrawing)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* fromEnvironment = std::getenv("QUIL_DATA_DIR");
  const std::string dataDir = argc > 1 ? argv[1] : fromEnvironment != nullptr ? fromEnvironment : QUIL_DEFAULT_DATA_DIR;
  if (!std::filesystem::exists(std::filesystem::path(dataDir) / "waterplane.ebr")) {
    std::fprintf(stderr, "quil-sea-benchmark: no Sea scene data in %s\n", dataDir.c_str());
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
  auto seaScene = std::make_unique<sea::SeaScene>();
  std::filesystem::current_path(saved);
  scene = seaScene.get();

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  seaScene.reset();
  display->Destroy();
  return 0;
}
