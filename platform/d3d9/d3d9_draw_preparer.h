// Turns the device state into the prepared draw that backends consume. Each part is derived
// again only when a Set* call marked the state behind it dirty, so a draw whose state did not
// change costs the vertex stage alone.
#pragma once

#include <cstdint>
#include <memory>

#include "d3d9_prepared_draw.h"
#include "d3d9_vertex_stage.h"

namespace d3d9 {

struct DeviceState;
struct TargetDesc;

enum DirtyBits : std::uint32_t {
  kDirtyLayout = 1u << 0,           // FVF or vertex declaration
  kDirtyVertexKey = 1u << 1,        // fixed-function vertex states, vertex shader
  kDirtyPixelKey = 1u << 2,         // texture stage states, pixel shader, alpha test
  kDirtyFixedConstants = 1u << 3,   // transforms, material, factors, bump matrices, viewport
  kDirtyVertexConstants = 1u << 4,
  kDirtyPixelConstants = 1u << 5,
  kDirtyTextures = 1u << 6,         // bound textures
  kDirtyOutput = 1u << 7,           // blend, depth, cull, colour write, viewport
  kDirtyAll = 0xFFu,
};

// What a Set* call dirties.
constexpr std::uint32_t kDirtyOnRenderState =
    kDirtyVertexKey | kDirtyPixelKey | kDirtyFixedConstants | kDirtyOutput;
constexpr std::uint32_t kDirtyOnStageState = kDirtyVertexKey | kDirtyPixelKey | kDirtyFixedConstants;

// The part of a draw call that changes with every call.
struct DrawRange {
  UINT startIndex = 0;
  UINT primitiveCount = 0;
  INT baseVertexIndex = 0;
  UINT minIndex = 0;
  UINT maxIndex = 0;
};

class DrawPreparer {
 public:
  DrawPreparer(std::unique_ptr<VertexStage> vertexStage, LogOnceFunction logOnce);

  void MarkDirty(std::uint32_t bits) { dirty_ |= bits; }
  void MarkSamplerDirty(DWORD sampler) { dirtySamplers_ |= 1u << sampler; }

  // The layout of the FVF or declaration in force.
  const VertexLayout& Layout(const DeviceState& state);

  // The draw, valid until the next call; null when it cannot go ahead (the reason is logged).
  const PreparedDraw* Prepare(const DeviceState& state, const TargetDesc& target, const DrawRange& range);

 private:
  std::unique_ptr<VertexStage> vertexStage_;
  LogOnceFunction logOnce_;
  std::uint32_t dirty_ = kDirtyAll;
  std::uint32_t dirtySamplers_ = 0xFFu;
  std::uint64_t nextVersion_ = 1;
  VertexLayout layout_;
  FixedFunctionConstants fixedConstants_{};
  std::array<Vec4, 8> pixelConstants_{};
  PreparedDraw draw_;
};

// The sampler states of a stage as the prepared draw carries them.
SamplerDesc SamplerDescOf(const DeviceState& state, DWORD sampler);
// Blend, depth, cull, colour write, alpha test and viewport of the state.
OutputDesc OutputDescOf(const DeviceState& state, bool hasDepthBuffer);

}  // namespace d3d9
