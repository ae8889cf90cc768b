// A draw as the device core hands it to a backend: everything already resolved from the
// Direct3D state (vertex stage output or program, textures and samplers, pixel key or program,
// constants, blend, depth, cull, viewport, alpha test, colour write). Backends read only this,
// never the device state. The core re-derives each part only when the state behind it changed;
// the *Version counters let a backend skip uploads of values it already has.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "d3d9_fixed_function.h"
#include "d3d9_resources.h"
#include "d3d9_vertex_layout.h"
#include "d3d9types.h"

namespace d3d9 {

using Vec4 = std::array<float, 4>;

constexpr std::size_t kStageCount = 8;
constexpr std::size_t kTexCoordRegisterCount = 8;  // oT0..oT7 / t0..t7

// The sampler states of one stage, as Direct3D values.
struct SamplerDesc {
  DWORD addressU = D3DTADDRESS_WRAP;
  DWORD addressV = D3DTADDRESS_WRAP;
  DWORD magFilter = D3DTEXF_POINT;
  DWORD minFilter = D3DTEXF_POINT;
  DWORD mipFilter = D3DTEXF_NONE;
  DWORD maxMipLevel = 0;   // the most detailed level that may be used
  float mipLodBias = 0.0f;
  D3DCOLOR borderColor = 0;
  bool operator==(const SamplerDesc&) const = default;
};

struct PreparedTexture {
  const Texture* texture = nullptr;  // null: no texture bound to the stage
  TextureKind kind = TextureKind::None;
  SamplerDesc sampler;
  std::uint64_t samplerVersion = 0;  // changes whenever sampler does
};

// Blend factors with BOTHSRCALPHA / BOTHINVSRCALPHA already split into source and destination;
// the alpha factors equal the colour ones unless separate alpha blending is on.
struct BlendDesc {
  bool enable = false;
  DWORD source = D3DBLEND_ONE;
  DWORD destination = D3DBLEND_ZERO;
  DWORD op = D3DBLENDOP_ADD;
  DWORD sourceAlpha = D3DBLEND_ONE;
  DWORD destinationAlpha = D3DBLEND_ZERO;
  DWORD opAlpha = D3DBLENDOP_ADD;
  D3DCOLOR factor = 0xFFFFFFFFu;
  bool operator==(const BlendDesc&) const = default;
};

struct DepthDesc {
  bool test = false;   // false also when the target has no depth buffer
  bool write = false;
  DWORD func = D3DCMP_LESSEQUAL;
  bool operator==(const DepthDesc&) const = default;
};

// Blend, depth and the rest of the output merger, with the rasterizer's settings.
struct OutputDesc {
  BlendDesc blend;
  DepthDesc depth;
  DWORD cull = D3DCULL_CCW;        // D3DCULL_*: CCW removes counter-clockwise triangles on screen
  DWORD fillMode = D3DFILL_SOLID;
  DWORD colorWrite = 0xFu;         // bit 0 red, 1 green, 2 blue, 3 alpha
  DWORD alphaFunc = D3DCMP_ALWAYS; // ALWAYS when the alpha test is off
  DWORD alphaReference = 0;        // 0..255
  D3DVIEWPORT9 viewport{};
};

// Where the vertex stage ran.
enum class VertexInput : std::uint8_t {
  // The backend runs the vertex stage: fixed-function (vertexKey with fixedConstants) or the
  // vertex shader with vertexConstants, over the raw vertices of `stream`.
  Stream,
  // The core ran it on the CPU: `transformed` holds the result.
  Transformed,
};

struct StreamVertices {
  const VertexBuffer* buffer = nullptr;
  UINT offset = 0;  // bytes from the start of the buffer to vertex 0
  UINT stride = 0;
  const VertexLayout* layout = nullptr;
};

// The CPU vertex stage's output, interleaved floats, one vertex after the other: clip position
// (x, y, z, w) at 0, diffuse (r, g, b, a) at 4 and specular at 8, both saturated, then 4 floats
// per texture coordinate register in the slots texCoordSlot names.
struct TransformedVertices {
  const float* data = nullptr;
  std::size_t floatsPerVertex = 12;
  std::size_t count = 0;
  // The vertex an index i refers to is data[(baseVertexIndex + i - firstVertex) x floatsPerVertex].
  long long firstVertex = 0;
  // Slot of register oTn in a vertex (float offset 12 + 4 x slot), or -1: the register reads
  // (0, 0, 0, 1).
  std::array<std::int8_t, kTexCoordRegisterCount> texCoordSlot{};
};

struct PreparedDraw {
  // Geometry: triangle list of primitiveCount triangles, indices from startIndex.
  const IndexBuffer* indices = nullptr;
  UINT startIndex = 0;
  UINT primitiveCount = 0;
  INT baseVertexIndex = 0;
  UINT minIndex = 0;  // smallest and largest index read; all reach inside the vertex buffer
  UINT maxIndex = 0;

  // Vertex stage.
  VertexInput vertexInput = VertexInput::Stream;
  StreamVertices stream;               // Stream
  TransformedVertices transformed;     // Transformed
  VertexStageKey vertexKey;            // fixed-function vertex stage; with a vertex shader, all
                                       // eight oTn registers with 4 components
  const VertexShader* vertexShader = nullptr;  // null: fixed-function vertex processing
  const Vec4* vertexConstants = nullptr;       // kVertexShaderConstantCount registers
  std::uint64_t vertexConstantsVersion = 0;

  // Pixel stage: the fixed-function stage cascade or a pixel shader.
  PixelStageKey pixelKey;               // with a pixel shader only alphaFunc is set
  const PixelShader* pixelShader = nullptr;
  const Vec4* pixelConstants = nullptr;  // 8 registers, already clamped to [-1, 1]
  std::uint64_t pixelConstantsVersion = 0;
  std::array<PreparedTexture, kStageCount> textures{};

  // Changes whenever vertexKey, pixelKey, vertexShader, pixelShader or vertexInput may have:
  // a backend may keep the program it chose for the last value.
  std::uint64_t programVersion = 0;

  // Values of the fixed-function programs (transforms, material, texture factor, bump-map
  // matrices, alpha reference, viewport): read by both stages.
  const FixedFunctionConstants* fixedConstants = nullptr;
  std::uint64_t fixedConstantsVersion = 0;

  OutputDesc output;
};

}  // namespace d3d9
