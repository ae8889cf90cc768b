// The fixed-function pipeline as Direct3D 9 defines it for the states the device supports:
// which programs a draw needs (the state keys), the values they read (per-draw constants),
// and the CPU vertex stage used for software vertex processing.
//
// No light can be set on this device, so lighting is the ambient and emissive terms alone:
//   lighting on:  diffuse.rgb = saturate(Ca x AMBIENT + Ce), diffuse.a = Cd.a, specular = 0
//   lighting off: diffuse = vertex colour 0 or opaque white, specular = colour 1 or (0,0,0,1)
// where Ca, Cd, Ce come from the material or from a vertex colour per the *MATERIALSOURCE
// states (a colour source counts only with COLORVERTEX on and the colour in the vertex).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "d3d9_vertex_layout.h"
#include "d3d9types.h"

namespace d3d9 {

struct DeviceState;

// Where a lighting input comes from after COLORVERTEX and the vertex format are considered.
enum class ColorSource : std::uint8_t { Material, Diffuse, Specular };

struct VertexStageKey {
  bool pretransformed = false;
  bool lighting = false;
  bool hasDiffuse = false;
  bool hasSpecular = false;
  ColorSource ambientSource = ColorSource::Material;
  ColorSource diffuseSource = ColorSource::Material;
  ColorSource emissiveSource = ColorSource::Material;
  // Per texture coordinate register oTn: the components of the vertex coordinate set routed to
  // it (D3DTSS_TEXCOORDINDEX of stage n), 0 when that set is absent and oTn reads (0, 0, 0, 1).
  std::array<std::uint8_t, kMaxTexCoordSets> texCoordComponents{};
  std::array<std::uint8_t, kMaxTexCoordSets> texCoordSource{};  // the set routed to oTn

  bool operator==(const VertexStageKey&) const = default;
};

// What a texture stage samples.
enum class TextureKind : std::uint8_t { None, Color, Bump };

struct StageKey {
  std::uint8_t colorOp = D3DTOP_DISABLE;
  std::uint8_t colorArg[3] = {};  // ARG0, ARG1, ARG2 (D3DTA_* with modifiers)
  std::uint8_t alphaOp = D3DTOP_DISABLE;
  std::uint8_t alphaArg[3] = {};
  std::uint8_t resultArg = D3DTA_CURRENT;
  TextureKind texture = TextureKind::None;

  bool operator==(const StageKey&) const = default;
};

struct PixelStageKey {
  std::array<StageKey, 8> stages{};
  std::uint8_t stageCount = 0;  // stages that take part; the cascade ends before the rest
  bool specularEnable = false;
  std::uint8_t alphaFunc = D3DCMP_ALWAYS;  // ALWAYS when the alpha test is off

  bool operator==(const PixelStageKey&) const = default;
};

struct FixedFunctionKey {
  VertexStageKey vertex;
  PixelStageKey pixel;
  bool operator==(const FixedFunctionKey&) const = default;
};

struct FixedFunctionKeyHash {
  std::size_t operator()(const FixedFunctionKey& key) const;
};

// The keys of a draw with the fixed-function pipeline. Write what they cannot do to *problem
// (left alone when all is supported); the draw still goes ahead with the nearest behaviour.
// Stage n of the pixel cascade reads texture coordinate register n: the vertex stage routes
// the coordinate set of the stage's TEXCOORDINDEX there, for a pixel shader's tn as well.
VertexStageKey MakeVertexStageKey(const DeviceState& state, const VertexLayout& layout, std::string* problem);
PixelStageKey MakePixelStageKey(const DeviceState& state, const std::array<TextureKind, 8>& boundTextures,
                                std::string* problem);
FixedFunctionKey MakeFixedFunctionKey(const DeviceState& state, const VertexLayout& layout,
                                      const std::array<TextureKind, 8>& boundTextures,
                                      std::string* problem);

// The vertex key that stands for a vertex shader: all eight oTn registers, 4 components each.
VertexStageKey VertexShaderOutputKey();

// Per-draw values of the fixed-function programs, computed once on the CPU so that hardware
// and software vertex processing see the same numbers.
struct FixedFunctionConstants {
  float worldViewProjection[16];  // world x view x projection, row-major (p x M)
  float materialAmbient[4];
  float materialDiffuse[4];
  float materialEmissive[4];
  float ambient[4];               // the AMBIENT render state as floats
  float lightingFromMaterial[4];  // saturate(Ma x AMBIENT + Me).rgb, Md.a
  float textureFactor[4];
  float alphaReference;           // ALPHAREF / 255
  float viewport[4];              // X, Y, Width, Height of the viewport in pixels
  float depthRange[2];            // MinZ, MaxZ
  float bumpMatrix[8][4];         // BUMPENVMAT00, 01, 10, 11 of each stage
  float bumpLuminance[8][2];      // BUMPENVLSCALE, BUMPENVLOFFSET of each stage
  float stageConstant[8][4];      // D3DTSS_CONSTANT of each stage
};

FixedFunctionConstants MakeFixedFunctionConstants(const DeviceState& state);

// The CPU vertex stage's output for one vertex, interleaved: clip position (4), diffuse (4),
// specular (4), then 4 floats for each texture coordinate register 0..7 that the key fills.
std::size_t TransformedVertexFloats(const VertexStageKey& key);

// Runs the fixed-function vertex stage over count vertices of the stream starting at byte
// offset firstByte, stride bytes apart, writing count x TransformedVertexFloats floats to out.
// The caller guarantees that the bytes exist.
void ProcessVerticesOnCpu(const VertexStageKey& key, const VertexLayout& layout,
                          const FixedFunctionConstants& constants, const std::uint8_t* stream,
                          std::size_t firstByte, std::size_t stride, std::size_t count, float* out);

// GLSL 4.50 sources of the fixed-function programs. The vertex stage either computes from the
// raw vertex (hardware vertex processing) or passes through the CPU's transformed vertices.
std::string FixedVertexShaderGlsl(const VertexStageKey& key, bool passThrough);
std::string FixedPixelShaderGlsl(const PixelStageKey& key);

// GLSL statements of the alpha test (D3DCMP_* func, ALWAYS: none) on the vec4 `colour`, which
// compares its 8-bit alpha with `u_alphaReference` and discards the pixel when it fails.
std::string AlphaTestGlsl(std::uint8_t alphaFunc, const char* colour);

}  // namespace d3d9
