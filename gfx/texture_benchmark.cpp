// Bump-map building on the 128 x 128 height map that the Planet and Sea scenes rebuild every
// frame, and the loading of every image of a data directory (JPEG, PNG and BMP, with their
// mip chains). The directory is the first argument left after the benchmark's own options,
// else $QUIL_DATA_DIR, else the build's data directory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "d3d9_test_support.h"
#include "d3dx9.h"
#include "display.h"
#include "texture.h"
#include "win32_host.h"

namespace {

std::string dataDirectory = QUIL_DEFAULT_DATA_DIR;

// Declare this before any texture in a benchmark: locals are destroyed in reverse order, so the
// textures are released while the device still exists.
struct DeviceScope {
  DeviceScope() { shell::device = d3d9::testing::CreateTestDevice(d3d9::BackendKind::Null); }
  ~DeviceScope() {
    shell::device->Release();
    shell::device = nullptr;
  }
};

std::vector<std::string> ImageFiles() {
  std::vector<std::string> files;
  std::error_code error;
  // With the error_code overload a directory that cannot be opened gives an empty range instead of
  // an exception, and the caller reports the empty list.
  for (const auto& entry : std::filesystem::directory_iterator(dataDirectory, error)) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".jpg" || extension == ".jpeg" || extension == ".png" || extension == ".bmp") {
      files.push_back(entry.path().string());
    }
  }
  // Directory order is unspecified; sorting makes the load order the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

// A 128 x 128 grey BMP of varied heights, written to a temporary file.
std::string HeightMapFile() {
  std::vector<std::uint8_t> file = {'B', 'M'};
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
  };
  auto put16 = [&](std::uint32_t v) {
    file.push_back(static_cast<std::uint8_t>(v));
    file.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  // File size: 14 + 40 bytes of headers, 256 palette entries of 4 bytes and 16384 texels, 17462 in
  // total. The pixels start at 1078, and rows of 128 bytes need no padding to a multiple of 4.
  put32(14 + 40 + 1024 + 128 * 128);
  put32(0);
  put32(14 + 40 + 1024);
  put32(40);
  put32(128);
  put32(128);
  put16(1);
  put16(8);
  for (int i = 0; i < 6; ++i) {
    put32(0);
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    // Multiplying by 0x010101 copies the index into blue, green and red, so palette entry i is
    // grey level i.
    put32(i * 0x010101u);
  }
  std::uint32_t seed = 12345;
  for (int i = 0; i < 128 * 128; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the low bits of such a generator repeat after short periods.
    // The fixed seed gives the same heights on each run.
    file.push_back(static_cast<std::uint8_t>(seed >> 16));
  }
  const std::string path = (std::filesystem::temp_directory_path() / "quil-bench-height.bmp").string();
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);
  return path;
}

void BM_BuildBumpMap128(benchmark::State& state) {
  DeviceScope scope;
  const std::string path = HeightMapFile();
  gfx::Texture texture(path.c_str());
  // The constructor has already read the file, so it can go before the timed loop.
  std::filesystem::remove(path);
  for (auto _ : state) {
    texture.BuildBumpMap();
  }
  // Counts texels, so the reported rate is texels per second.
  state.SetItemsProcessed(state.iterations() * 128 * 128);
}
BENCHMARK(BM_BuildBumpMap128)->Unit(benchmark::kMicrosecond);

void BM_LoadDataDirectoryImages(benchmark::State& state) {
  DeviceScope scope;
  const std::vector<std::string> files = ImageFiles();
  if (files.empty()) {
    state.SkipWithError(("no images in " + dataDirectory).c_str());
    return;
  }
  for (auto _ : state) {
    for (const std::string& file : files) {
      IDirect3DTexture9* texture = nullptr;
      if (FAILED(D3DXCreateTextureFromFileA(shell::device, file.c_str(), &texture))) {
        state.SkipWithError(("cannot load " + file).c_str());
        return;
      }
      // Released inside the timed loop, so its cost is part of the measurement and textures do not
      // pile up over the iterations.
      texture->Release();
    }
  }
  state.counters["images"] = static_cast<double>(files.size());
}
BENCHMARK(BM_LoadDataDirectoryImages)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  win32::SetHeadless(true);
  // Initialize removes the options it recognises from argv, so it must run before argv[1] is read
  // as a directory. The directory in turn must be set before the benchmarks run, since ImageFiles
  // reads it then.
  benchmark::Initialize(&argc, argv);
  if (argc > 1) {
    dataDirectory = argv[1];
  } else if (const char* fromEnvironment = std::getenv("QUIL_DATA_DIR")) {
    dataDirectory = fromEnvironment;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
