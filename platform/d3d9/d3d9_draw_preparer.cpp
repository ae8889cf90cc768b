/*
 * Turns device state into the one PreparedDraw that it keeps and reuses between calls. Dirty bits
 * gathered since the last draw choose which parts are rebuilt, and rebuilt programs, constants and
 * changed samplers take a fresh number from one shared counter, so a new version signals new
 * contents. The order matters: layout comes before the vertex key, textures before the pixel key,
 * and both keys before the program version. The vertex stage runs last, on every draw, and decides
 * whether the draw goes ahead.
 */
#include "d3d9_draw_preparer.h"

#include <algorithm>
#include <bit>
#include <string>

#include "d3d9_backend.h"
#include "d3d9_device.h"

namespace d3d9 {
namespace {

// A format with no bytes per texel counts as unbound, so a fixed-function stage that reads it ends
// the cascade.
TextureKind KindOf(const Texture* texture) {
  if (texture == nullptr || BytesPerTexel(texture->Format()) == 0) {
    return TextureKind::None;
  }
  return texture->Format() == D3DFMT_V8U8 ? TextureKind::Bump : TextureKind::Color;
}

// BOTHSRCALPHA and BOTHINVSRCALPHA as a source factor set the destination too.
void ResolveBlend(DWORD source, DWORD destination, DWORD* outSource, DWORD* outDestination) {
  if (source == D3DBLEND_BOTHSRCALPHA) {
    *outSource = D3DBLEND_SRCALPHA;
    *outDestination = D3DBLEND_INVSRCALPHA;
  } else if (source == D3DBLEND_BOTHINVSRCALPHA) {
    *outSource = D3DBLEND_INVSRCALPHA;
    *outDestination = D3DBLEND_SRCALPHA;
  } else {
    *outSource = source;
    *outDestination = destination;
  }
}

}  // namespace

SamplerDesc SamplerDescOf(const DeviceState& state, DWORD sampler) {
  SamplerDesc s;
  s.addressU = state.SamplerState(sampler, D3DSAMP_ADDRESSU);
  s.addressV = state.SamplerState(sampler, D3DSAMP_ADDRESSV);
  s.magFilter = state.SamplerState(sampler, D3DSAMP_MAGFILTER);
  s.minFilter = state.SamplerState(sampler, D3DSAMP_MINFILTER);
  s.mipFilter = state.SamplerState(sampler, D3DSAMP_MIPFILTER);
  s.maxMipLevel = state.SamplerState(sampler, D3DSAMP_MAXMIPLEVEL);
  // The DWORD carries the bits of a float: 0x3F800000 means 1.0, where a numeric conversion would
  // give 1065353216.
  s.mipLodBias = std::bit_cast<float>(state.SamplerState(sampler, D3DSAMP_MIPMAPLODBIAS));
  s.borderColor = state.SamplerState(sampler, D3DSAMP_BORDERCOLOR);
  return s;
}

OutputDesc OutputDescOf(const DeviceState& state, bool hasDepthBuffer) {
  OutputDesc out;
  out.viewport = state.viewport;
  // Without a depth buffer the test is off whatever ZENABLE says. The write flag follows
  // ZWRITEENABLE alone and can be true while the test is off.
  out.depth.test = hasDepthBuffer && state.RenderState(D3DRS_ZENABLE) != D3DZB_FALSE;
  out.depth.write = state.RenderState(D3DRS_ZWRITEENABLE) != FALSE;
  out.depth.func = state.RenderState(D3DRS_ZFUNC);
  out.cull = state.RenderState(D3DRS_CULLMODE);
  out.fillMode = state.RenderState(D3DRS_FILLMODE);
  out.colorWrite = state.RenderState(D3DRS_COLORWRITEENABLE) & 0xFu;
  out.alphaFunc = state.RenderState(D3DRS_ALPHATESTENABLE) != FALSE ? state.RenderState(D3DRS_ALPHAFUNC)
                                                                     : static_cast<DWORD>(D3DCMP_ALWAYS);
  out.alphaReference = state.RenderState(D3DRS_ALPHAREF) & 0xFFu;
  BlendDesc& blend = out.blend;
  blend.enable = state.RenderState(D3DRS_ALPHABLENDENABLE) != FALSE;
  // With blending off, the other fields keep their defaults, so factor changes made meanwhile
  // leave the description the same.
  if (blend.enable) {
    ResolveBlend(state.RenderState(D3DRS_SRCBLEND), state.RenderState(D3DRS_DESTBLEND), &blend.source,
                 &blend.destination);
    blend.op = state.RenderState(D3DRS_BLENDOP);
    // Alpha starts from the already resolved colour factors, so BOTHSRCALPHA carries over to alpha
    // unless separate alpha blending replaces it below.
    blend.sourceAlpha = blend.source;
    blend.destinationAlpha = blend.destination;
    blend.opAlpha = blend.op;
    if (state.RenderState(D3DRS_SEPARATEALPHABLENDENABLE) != FALSE) {
      ResolveBlend(state.RenderState(D3DRS_SRCBLENDALPHA), state.RenderState(D3DRS_DESTBLENDALPHA),
                   &blend.sourceAlpha, &blend.destinationAlpha);
      blend.opAlpha = state.RenderState(D3DRS_BLENDOPALPHA);
    }
    blend.factor = state.RenderState(D3DRS_BLENDFACTOR);
  }
  return out;
}

DrawPreparer::DrawPreparer(std::unique_ptr<VertexStage> vertexStage, LogOnceFunction logOnce)
    : vertexStage_(std::move(vertexStage)), logOnce_(std::move(logOnce)) {}

// The key records which attributes the layout has, so a new layout passes its dirtiness on to the
// vertex key. That bit stays set until Prepare, which makes it harmless to call this on its own
// first.
const VertexLayout& DrawPreparer::Layout(const DeviceState& state) {
  if ((dirty_ & kDirtyLayout) != 0) {
    layout_ = LayoutFromState(state);
    dirty_ &= ~static_cast<std::uint32_t>(kDirtyLayout);
    dirty_ |= kDirtyVertexKey;
  }
  return layout_;
}

// Null comes only from a failed vertex stage; a text in problem is logged and the draw still goes
// ahead.
const PreparedDraw* DrawPreparer::Prepare(const DeviceState& state, const TargetDesc& target,
                                          const DrawRange& range) {
  const VertexLayout& layout = Layout(state);
  PreparedDraw& d = draw_;
  std::string problem;
  if ((dirty_ & kDirtyTextures) != 0) {
    for (std::size_t s = 0; s < kStageCount; ++s) {
      d.textures[s].texture = state.textures[s];
      d.textures[s].kind = KindOf(state.textures[s]);
    }
    // The pixel key holds the texture kinds, so it has to follow any change of binding.
    dirty_ |= kDirtyPixelKey;
  }
  // Clearing the lowest set bit each round visits only the marked samplers: 0b101 gives 0, then 2.
  for (std::uint32_t bits = dirtySamplers_; bits != 0; bits &= bits - 1) {
    const auto s = static_cast<DWORD>(std::countr_zero(bits));
    const SamplerDesc sampler = SamplerDescOf(state, s);
    // The counter starts at 1, so version 0 is never handed out. Testing for it numbers a sampler
    // even when its states equal the struct's initial ones.
    if (!(sampler == d.textures[s].sampler) || d.textures[s].samplerVersion == 0) {
      d.textures[s].sampler = sampler;
      d.textures[s].samplerVersion = nextVersion_++;
    }
  }
  dirtySamplers_ = 0;
  if ((dirty_ & kDirtyVertexKey) != 0) {
    d.vertexShader = state.vertexShader;
    d.vertexKey = d.vertexShader != nullptr ? VertexShaderOutputKey() : MakeVertexStageKey(state, layout, &problem);
  }
  if ((dirty_ & kDirtyPixelKey) != 0) {
    d.pixelShader = state.pixelShader;
    if (d.pixelShader != nullptr) {
      d.pixelKey = PixelStageKey{};
      d.pixelKey.alphaFunc = static_cast<std::uint8_t>(
          state.RenderState(D3DRS_ALPHATESTENABLE) != FALSE ? state.RenderState(D3DRS_ALPHAFUNC) : D3DCMP_ALWAYS);
    } else {
      std::array<TextureKind, kStageCount> kinds{};
      for (std::size_t s = 0; s < kStageCount; ++s) {
        kinds[s] = d.textures[s].kind;
      }
      d.pixelKey = MakePixelStageKey(state, kinds, &problem);
    }
  }
  if ((dirty_ & (kDirtyVertexKey | kDirtyPixelKey)) != 0) {
    d.programVersion = nextVersion_++;
  }
  if ((dirty_ & kDirtyFixedConstants) != 0) {
    fixedConstants_ = MakeFixedFunctionConstants(state);
    d.fixedConstants = &fixedConstants_;
    d.fixedConstantsVersion = nextVersion_++;
  }
  if ((dirty_ & kDirtyVertexConstants) != 0) {
    // This points into the state's own array, whereas pixel constants are a clamped copy.
    d.vertexConstants = state.vertexConstants.data();
    d.vertexConstantsVersion = nextVersion_++;
  }
  if ((dirty_ & kDirtyPixelConstants) != 0) {
    // Pixel shader constants of shader model 1 hold -1 to 1.
    for (std::size_t r = 0; r < pixelConstants_.size(); ++r) {
      for (std::size_t k = 0; k < 4; ++k) {
        pixelConstants_[r][k] = std::clamp(state.pixelConstants[r][k], -1.0f, 1.0f);
      }
    }
    d.pixelConstants = pixelConstants_.data();
    d.pixelConstantsVersion = nextVersion_++;
  }
  if ((dirty_ & kDirtyOutput) != 0) {
    // The target's depth format matters here too, so a change of target shows only once
    // kDirtyOutput is marked.
    d.output = OutputDescOf(state, target.depthFormat != D3DFMT_UNKNOWN);
    if (state.RenderState(D3DRS_STENCILENABLE) != FALSE) {
      logOnce_("the stencil test is not drawn");
    }
  }
  dirty_ = 0;
  if (!problem.empty()) {
    logOnce_(problem);
  }

  // Indices, stream and range have no dirty bits, so they are taken afresh on every call.
  d.indices = state.indices;
  d.startIndex = range.startIndex;
  d.primitiveCount = range.primitiveCount;
  d.baseVertexIndex = range.baseVertexIndex;
  d.minIndex = range.minIndex;
  d.maxIndex = range.maxIndex;

  VertexStageInput input;
  input.stream = {state.streamSource, state.streamOffset, state.streamStride, &layout_};
  input.baseVertexIndex = range.baseVertexIndex;
  input.minIndex = range.minIndex;
  input.maxIndex = range.maxIndex;
  input.key = &d.vertexKey;
  input.fixedConstants = &fixedConstants_;
  input.shader = d.vertexShader;
  input.shaderConstants = d.vertexConstants;
  if (!vertexStage_->Run(input, &d)) {
    return nullptr;
  }
  return &d;
}

}  // namespace d3d9
