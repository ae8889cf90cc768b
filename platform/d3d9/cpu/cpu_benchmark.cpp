// Fill-rate figures of the software rasterizer, SSE2 and AVX2 side by side, each beside its
// goal. Usage: quil-d3d9-cpu-benchmark [repetitions [layer|program|overlay]]; "layer" runs the
// single-thread layer of the widest instruction set alone, "program" its ps_1_1 twin alone,
// "overlay" the overlay alone, for profilers.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cpu_raster.h"
#include "d3d9types.h"
#include "sm1_text.h"
#include "sm1_pixel_machine.h"

namespace {

using d3d9::cpu::DrawState;
using d3d9::cpu::IndexData;
using d3d9::cpu::InstructionSet;
using d3d9::cpu::Renderer;
using d3d9::cpu::RendererOptions;
using d3d9::cpu::Texture;
using d3d9::cpu::VertexData;

// The viewport and clears follow these two constants, but the 800x400 divisors and texts in main
// are literals, and so are the quad's rows 100 to 500. A change of size has to touch them all.
constexpr int kWidth = 800;
constexpr int kHeight = 600;
// Counted in floats, not bytes. PushVertex writes the groups in this order, four floats each, so
// the coordinate set starts at float 12, the offset that Vertices sets.
constexpr std::uint32_t kStride = 16;  // position, diffuse, specular, one coordinate set

// Owns the memory of a run. The renderer's target, the vertex and index views and the draw states
// hold raw pointers into it, so the vectors must not grow or be freed while a draw can still use
// them.
struct Scene {
  std::vector<std::uint32_t> color = std::vector<std::uint32_t>(kWidth * kHeight);
  std::vector<float> depth = std::vector<float>(kWidth * kHeight);
  std::vector<std::uint32_t> texels;
  Texture texture;
  Texture detail;
  std::vector<float> quadVertices;
  std::vector<float> whiteQuadVertices;  // the same quad in white: the colour is the texel's
  std::vector<float> meshVertices;
  // Two triangles sharing the diagonal from corner 0 to corner 2. This fits any four vertices
  // pushed around the rectangle in turn, so the quads and the overlay share it.
  std::vector<std::uint16_t> quadIndices = {0, 1, 2, 0, 2, 3};
  // An overlay as the show draws its titles: a 1024x512 image over the 800x400 picture between
  // the letterbox bars, minified and so sampled by point.
  std::vector<std::uint32_t> imageTexels;
  Texture image;
  std::vector<float> overlayVertices;
  std::vector<std::uint16_t> meshIndices;
};

// Takes x, y and z as they should be after the perspective division and multiplies them by w
// beforehand: x = -0.9 with w = 3 is stored as -2.7 and divides back to -0.9. So w leaves the
// place on screen alone and affects only how colours and coordinates are interpolated. The shade
// goes into diffuse alpha too.
void PushVertex(std::vector<float>* out, float x, float y, float z, float w, float shade, float u, float v) {
  const float vertex[kStride] = {x * w, y * w, z * w, w, shade, shade, shade, shade, 0, 0, 0, 1, u, v, 0, 1};
  out->insert(out->end(), vertex, vertex + kStride);
}

// A rectangle of the screen from pixel rows y1 to y2, full width, texture repeated twice, in
// one diffuse shade.
void Quad(std::vector<float>* out, float y1, float y2, float shade = 0.7f) {
  // Pixel rows count downwards while clip-space y points up: row 100 of 600 gives 1 - 200/600 =
  // 0.667, and row 500 gives -0.667.
  auto ny = [](float y) { return 1.0f - 2.0f * y / kHeight; };
  PushVertex(out, -1, ny(y1), 0.5f, 1, shade, 0, 0);
  PushVertex(out, 1, ny(y1), 0.5f, 1, shade, 2.0f, 0);
  PushVertex(out, 1, ny(y2), 0.5f, 1, shade, 2.0f, 1.2f);
  PushVertex(out, -1, ny(y2), 0.5f, 1, shade, 0, 1.2f);
}

// Fills a new Scene. It appends to the vertex and index vectors, so it must run only once per
// scene. The fixed seed gives every instruction set the same texels and mesh within a run of the
// program.
void Prepare(Scene& s, Renderer& renderer) {
  std::mt19937 random(1);
  const int size = 256;
  // Room for two mip levels in one block: 65536 texels of 256x256, then 16384 of 128x128, which is
  // why the second level starts at size * size.
  s.texels.resize(static_cast<std::size_t>(size * size + size * size / 4));
  for (std::uint32_t& t : s.texels) {
    t = static_cast<std::uint32_t>(random()) | 0xFF000000u;
  }
  const Texture::Level levels[2] = {
      {256, 256, 1024, reinterpret_cast<const std::uint8_t*>(s.texels.data()), 1},
      {128, 128, 512, reinterpret_cast<const std::uint8_t*>(s.texels.data() + size * size), 1}};
  // Only the first level goes to this texture, so it has nothing to mip-map; the detail texture
  // gets both levels from the same block.
  renderer.UpdateTexture(s.texture, D3DFMT_A8R8G8B8, std::span(levels, 1));
  renderer.UpdateTexture(s.detail, D3DFMT_A8R8G8B8, levels);
  s.imageTexels.resize(1024 * 512);
  for (std::uint32_t& t : s.imageTexels) {
    t = static_cast<std::uint32_t>(random()) & 0x3F3F3F3Fu;  // a dim picture, as added titles are
  }
  const Texture::Level image{1024, 512, 4096, reinterpret_cast<const std::uint8_t*>(s.imageTexels.data()), 1};
  renderer.UpdateTexture(s.image, D3DFMT_X8R8G8B8, std::span(&image, 1));
  // The corners span the whole of clip space; the viewport in OverlayState squeezes them into the
  // 400 rows of the picture. Across, 1024 texels fall on 800 pixels, 1.28 a pixel, and the same
  // ratio holds down the rows.
  for (const auto& [x, y, u, v] : {std::array<float, 4>{-1, 1, 0, 0}, {1, 1, 1, 0}, {1, -1, 1, 1}, {-1, -1, 0, 1}}) {
    PushVertex(&s.overlayVertices, x, y, 0.0f, 1.0f, 1.0f, u, v);
  }
  Quad(&s.quadVertices, 100, 500);
  Quad(&s.whiteQuadVertices, 100, 500, 1.0f);
  // A mesh: a grid of 40 x 25 cells in perspective, two triangles per cell.
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const int cols = 40, rows = 25;
  // Both loops include the last value because 40 x 25 cells need 41 x 26 = 1066 vertices, well
  // within 16-bit indices. w grows from 1 in the first row to 3 in the last, and the random z
  // gives the depth test varied values.
  for (int y = 0; y <= rows; ++y) {
    for (int x = 0; x <= cols; ++x) {
      const float w = 1.0f + 2.0f * static_cast<float>(y) / rows;
      PushVertex(&s.meshVertices, -0.9f + 1.8f * static_cast<float>(x) / cols, -0.9f + 1.8f * static_cast<float>(y) / rows,
                 unit(random), w, 0.5f + 0.5f * unit(random), static_cast<float>(x) / 8, static_cast<float>(y) / 8);
    }
  }
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      // Vertices lie row by row, 41 to a row. The first cell gives the triangles 0, 1, 41 and 1,
      // 42, 41; both wind the same way.
      const auto i = static_cast<std::uint16_t>(y * (cols + 1) + x);
      const auto below = static_cast<std::uint16_t>(i + cols + 1);
      s.meshIndices.insert(s.meshIndices.end(), {i, static_cast<std::uint16_t>(i + 1), below, static_cast<std::uint16_t>(i + 1),
                                                 static_cast<std::uint16_t>(below + 1), below});
    }
  }
}

// The base that the other states copy and alter: texel times diffuse, added to the target. It
// keeps the address of the texture, which must outlive the state.
DrawState LayerState(const Texture& texture) {
  DrawState s;
  s.viewport = {0, 0, kWidth, kHeight, 0.0f, 1.0f};
  s.cullMode = D3DCULL_NONE;
  s.stages[0].colorOp = D3DTOP_MODULATE;
  s.stages[0].colorArg[1] = D3DTA_TEXTURE;
  s.stages[0].colorArg[2] = D3DTA_DIFFUSE;
  // Alpha comes from the texel alone, so the shade that PushVertex puts into diffuse alpha has no
  // effect here.
  s.stages[0].alphaOp = D3DTOP_SELECTARG1;
  s.stages[0].alphaArg[1] = D3DTA_TEXTURE;
  s.stages[1].colorOp = D3DTOP_DISABLE;
  s.textures[0] = &texture;
  s.samplers[0].magFilter = D3DTEXF_LINEAR;
  s.samplers[0].minFilter = D3DTEXF_LINEAR;
  // Without a depth test, repeated draws of the same quad are not rejected and need no depth clear
  // between them.
  s.depthEnable = false;
  s.blend = {true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD};
  return s;
}

// A view, not a copy: it is valid only while the vector keeps its storage. The count is derived
// from the size, so 64 floats make 4 vertices.
VertexData Vertices(const std::vector<float>& floats) {
  VertexData v;
  v.floats = floats.data();
  v.count = static_cast<std::uint32_t>(floats.size() / kStride);
  v.stride = kStride;
  v.texCoord[0] = 12;
  return v;
}

// Also a view. The third value counts triangles, not indices: the quad's 6 indices give 2, the
// mesh's 6000 give 2000.
IndexData Indices(const std::vector<std::uint16_t>& indices) {
  return {indices.data(), true, static_cast<std::uint32_t>(indices.size() / 3), 0};
}

// The overlay's state as the device gives it: depth tested against a cleared buffer, the
// image's texels times a white diffuse, added.
DrawState OverlayState(const Texture& image) {
  DrawState s = LayerState(image);
  s.viewport = {0, 100, kWidth, 400, 0.0f, 1.0f};
  // The image is minified, so this filter is the one that counts; the linear magnification filter
  // from LayerState stays set but does not come into play.
  s.samplers[0].minFilter = D3DTEXF_POINT;
  s.depthEnable = true;
  return s;
}

// A ps_1_1 program of two textures and the diffuse colour, for the program layer.
struct ProgramLayer {
  sm1::Shader shader;
  std::optional<sm1::PixelProgram> program;
  // The program computes 2 x t0 x t1 x diffuse: texels of 1 and 0.5 under a diffuse of 0.7 give
  // 0.7.
  ProgramLayer() {
    sm1::AssembleResult assembled =
        sm1::Assemble("ps.1.1\ntex t0\ntex t1\nmul r0, t0, t1\nmul_x2 r0, r0, v0\n");
    shader = std::move(*assembled.shader);
    std::string error;
    program = sm1::PixelProgram::Create(shader, &error);
  }
  // The returned state points at this object's program and shader and at the scene's textures, so
  // both objects must stay in place while it is used. Starting from LayerState keeps blending and
  // filtering equal to the fixed-function layer.
  DrawState State(const Scene& s) const {
    DrawState state = LayerState(s.texture);
    state.pixelProgram = &*program;
    state.pixelShader = &shader;
    state.textures[1] = &s.detail;
    state.samplers[1] = state.samplers[0];
    return state;
  }
};

// The whole-frame-like stack: clear, an opaque background, the mesh with depth, three blended
// layers with mip-mapping, alpha blending and two stages, and a layer drawn by a program.
void DrawFrame(Scene& s, Renderer& r, const ProgramLayer& program) {
  // Depth has to be reset here because the mesh is tested against it in every repetition.
  r.Clear(0, 0, kWidth, kHeight, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f);
  DrawState background = LayerState(s.texture);
  background.blend.enable = false;
  std::vector<float>& quad = s.quadVertices;
  r.Draw(background, Vertices(quad), Indices(s.quadIndices));
  DrawState mesh = LayerState(s.detail);
  mesh.blend.enable = false;
  mesh.depthEnable = true;
  mesh.samplers[0].mipFilter = D3DTEXF_POINT;
  r.Draw(mesh, Vertices(s.meshVertices), Indices(s.meshIndices));
  DrawState additive = LayerState(s.texture);
  r.Draw(additive, Vertices(quad), Indices(s.quadIndices));
  DrawState alpha = LayerState(s.detail);
  alpha.blend = {true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD};
  alpha.samplers[0].mipFilter = D3DTEXF_LINEAR;
  r.Draw(alpha, Vertices(quad), Indices(s.quadIndices));
  DrawState twoStages = LayerState(s.texture);
  // Adds the two colours and subtracts a half: 0.6 and 0.7 give 0.8. Alpha passes through from the
  // first stage.
  twoStages.stages[1].colorOp = D3DTOP_ADDSIGNED;
  twoStages.stages[1].colorArg[1] = D3DTA_TEXTURE;
  twoStages.stages[1].colorArg[2] = D3DTA_CURRENT;
  twoStages.stages[1].alphaOp = D3DTOP_SELECTARG2;
  twoStages.stages[1].alphaArg[2] = D3DTA_CURRENT;
  twoStages.textures[1] = &s.detail;
  twoStages.samplers[1] = twoStages.samplers[0];
  r.Draw(twoStages, Vertices(quad), Indices(s.quadIndices));
  r.Draw(program.State(s), Vertices(quad), Indices(s.quadIndices));
  r.Finish();
}

// Counts the calling thread only, so work done by other threads would be missing. Only the
// difference of two readings means anything.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Wall time, or with one thread the calling thread's processor time (steadier on a busy
// machine, as all the work runs on that thread).
template <typename Body>
double MedianMs(int repetitions, bool cpuTime, Body body) {
  std::vector<double> times;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuMs();
    body();
    times.push_back(cpuTime ? ThreadCpuMs() - cpuStart
                            : std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // With 50 runs this is entry 25, the upper of the two middle values. It needs at least one
  // repetition, which main's argument check ensures.
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  auto usage = [argv](std::FILE* to) {
    std::fprintf(to, "usage: %s [repetitions (1-100000, default 50) [layer|program|overlay]]\n", argv[0]);
  };
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    usage(stdout);
    return 0;
  }
  const std::string_view mode = argc > 2 ? argv[2] : "";
  char* end = nullptr;
  const long asked = argc > 1 ? std::strtol(argv[1], &end, 10) : 50;
  // end == argv[1] catches text without digits, *end catches a tail as in "50x", and strtol clamps
  // overflowing numbers to values that the range check rejects. Without arguments end stays null
  // and is not read.
  if (argc > 3 || (argc > 1 && (end == argv[1] || *end != '\0' || asked < 1 || asked > 100000)) ||
      (argc > 2 && mode != "layer" && mode != "program" && mode != "overlay")) {
    usage(stderr);
    return 2;
  }
  const int repetitions = static_cast<int>(asked);
  const bool programOnly = mode == "program";
  const bool overlayOnly = mode == "overlay";
  const bool layerOnly = programOnly || overlayOnly || mode == "layer";
  std::vector<InstructionSet> sets = {InstructionSet::Sse2};
  if (d3d9::cpu::ProcessorHasAvx2()) {
    sets.push_back(InstructionSet::Avx2);
  }
  if (d3d9::cpu::ProcessorHasAvx512()) {
    sets.push_back(InstructionSet::Avx512);
  }
  if (layerOnly) {
    // Keeps the last entry, so sets must be filled from the narrowest instruction set to the
    // widest.
    sets.erase(sets.begin(), sets.end() - 1);
  }
  std::printf("software rasterizer, 800x600 target, median of %d runs (one thread: its processor time; more: wall "
              "time, noisy on a shared machine)\n",
              repetitions);
  for (int threads : {1, 0}) {
    if (layerOnly && threads != 1) {
      break;
    }
    for (InstructionSet set : sets) {
      Renderer renderer(RendererOptions{threads, set});
      Scene scene;
      Prepare(scene, renderer);
      renderer.SetTarget({scene.color.data(), scene.depth.data(), kWidth, kHeight, kWidth, kWidth, true});
      const DrawState layer = LayerState(scene.texture);
      const char* name = d3d9::cpu::InstructionSetName(set);
      const DrawState overlay = OverlayState(scene.image);
      // Modes that skip a measurement leave its figure at 0. The depth clear is inside the timed
      // body, so its cost is part of the overlay's time.
      const double overlayMs = layerOnly && !overlayOnly ? 0.0 : MedianMs(repetitions, threads == 1, [&] {
        renderer.Clear(0, 0, kWidth, kHeight, D3DCLEAR_ZBUFFER, 0, 1.0f);
        renderer.Draw(overlay, Vertices(scene.overlayVertices), Indices(scene.quadIndices));
        renderer.Finish();
      });
      if (overlayOnly) {
        std::printf("%s, 1 thread: 800x400 overlay of a 1024x512 image %.3f ms (%.2f ns a pixel)\n", name, overlayMs,
                    overlayMs * 1e6 / (800.0 * 400.0));
        continue;
      }
      // Colour is not cleared between repetitions; each one adds onto the result of the one
      // before.
      const double layerMs = programOnly ? 0.0 : MedianMs(repetitions, threads == 1, [&] {
        renderer.Draw(layer, Vertices(scene.quadVertices), Indices(scene.quadIndices));
        renderer.Finish();
      });
      const double whiteMs = programOnly ? 0.0 : MedianMs(repetitions, threads == 1, [&] {
        renderer.Draw(layer, Vertices(scene.whiteQuadVertices), Indices(scene.quadIndices));
        renderer.Finish();
      });
      // Assembled outside the timed bodies, so only drawing is measured.
      const ProgramLayer program;
      const DrawState programState = program.State(scene);
      const double programMs = layerOnly && !programOnly ? 0.0 : MedianMs(repetitions, threads == 1, [&] {
        renderer.Draw(programState, Vertices(scene.quadVertices), Indices(scene.quadIndices));
        renderer.Finish();
      });
      const double frameMs =
          layerOnly ? 0.0 : MedianMs(repetitions, threads == 1, [&] { DrawFrame(scene, renderer, program); });
      // Milliseconds times 1e6 over 320000 pixels gives nanoseconds a pixel; the goal of 1 ms is
      // 3.125 ns.
      std::printf("%s, %d thread(s): 800x400 bilinear modulated additive layer %.3f ms (goal <= 1 ms on one thread, "
                  "%.1f ns a pixel); in white %.3f ms; the same layer by a ps_1_1 program %.3f ms; an 800x400 overlay "
                  "of a 1024x512 image %.3f ms; frame stack %.3f ms\n",
                  name, renderer.ThreadCount(), layerMs, layerMs * 1e6 / (800.0 * 400.0), whiteMs, programMs, overlayMs,
                  frameMs);
    }
  }
  return 0;
}
