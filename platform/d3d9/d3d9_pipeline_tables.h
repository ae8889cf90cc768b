// One table per enumeration of the pixel pipeline: each D3DTOP (its arguments, whether it reads
// the stage's texture, its arithmetic), each D3DBLEND factor and each D3DCMP function, written
// once. The GLSL writer, the CPU pipeline, the trace and the validation all read these tables.
// Header-only and free of device types, so any pipeline can include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "d3d9types.h"

namespace d3d9 {

// ---- D3DTOP ---------------------------------------------------------------------------------

// How an operation combines its arguments a0, a1, a2 (each after its D3DTA modifiers: the
// complement 1 - x and, for colour, the alpha replicate). The stage saturates the result to
// [0, 1]; rgb and alpha are computed apart from the same formula unless a form says otherwise.
enum class TextureOpForm : std::uint8_t {
  Disable,                   // colour: the cascade ends here; alpha: the stage keeps the alpha
  Affine,                    // scale x (k1 a1 + k2 a2 + k12 a1 a2 + bias)
  Blend,                     // a1 f + a2 (1 - f) = mix(a2, a1, f), f the alpha of `blendAlpha`
  BlendPremultiplied,        // a1 + a2 (1 - alpha of the stage's texture)
  ModulateAlphaAddColor,     // rgb a1.rgb + a1.a a2.rgb;       alpha a1.a
  ModulateColorAddAlpha,     // rgb a1.rgb a2.rgb + a1.a;        alpha a1.a
  ModulateInvAlphaAddColor,  // rgb (1 - a1.a) a2.rgb + a1.rgb;  alpha a1.a
  ModulateInvColorAddAlpha,  // rgb (1 - a1.rgb) a2.rgb + a1.a;  alpha a1.a
  // The stage's (du, dv) sample times its BUMPENVMAT moves the next stage's coordinates; the
  // stage leaves the colour and alpha as they were.
  BumpEnvMap,
  // As BumpEnvMap, and the next stage's sample is scaled by saturate(l x LSCALE + LOFFSET),
  // l the third channel of this stage's sample.
  BumpEnvMapLuminance,
  // dot(2 a1.rgb - 1, 2 a2.rgb - 1) in all four channels, whatever the alpha operation says.
  DotProduct3,
  MultiplyAdd,  // a0 + a1 a2
  Lerp,         // a0 a1 + (1 - a0) a2 = mix(a2, a1, a0)
  Unsupported,  // not drawn: the cascade ends before the stage
};

// The alpha that a Blend form mixes by.
enum class BlendAlphaSource : std::uint8_t { None, Diffuse, Texture, Factor, Current };

struct TextureOpInfo {
  D3DTEXTUREOP op;
  const char* name;
  TextureOpForm form;
  bool readsArg0;
  bool readsArg1;
  bool readsArg2;
  bool readsTexture;  // reads the stage's texture whatever its arguments name
  // Affine: scale x (k1 a1 + k2 a2 + k12 a1 a2 + bias); k1, k2 and k12 are -1, 0 or 1.
  float scale;
  float k1;
  float k2;
  float k12;
  float bias;
  BlendAlphaSource blendAlpha;  // Blend
};

namespace table_detail {
constexpr TextureOpInfo Op(D3DTEXTUREOP op, const char* name, TextureOpForm form, bool a0, bool a1, bool a2,
                           bool texture = false) {
  return {op, name, form, a0, a1, a2, texture, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, BlendAlphaSource::None};
}
constexpr TextureOpInfo Affine(D3DTEXTUREOP op, const char* name, bool a1, bool a2, float scale, float k1, float k2,
                               float k12, float bias) {
  return {op, name, TextureOpForm::Affine, false, a1, a2, false, scale, k1, k2, k12, bias, BlendAlphaSource::None};
}
constexpr TextureOpInfo Blend(D3DTEXTUREOP op, const char* name, BlendAlphaSource alpha) {
  return {op,   name, TextureOpForm::Blend, false, true, true, alpha == BlendAlphaSource::Texture,
          1.0f, 0.0f, 0.0f,                 0.0f,  0.0f, alpha};
}
}  // namespace table_detail

// Indexed by op - 1 (D3DTOP_DISABLE is 1).
inline constexpr TextureOpInfo kTextureOps[] = {
    table_detail::Op(D3DTOP_DISABLE, "D3DTOP_DISABLE", TextureOpForm::Disable, false, false, false),
    table_detail::Affine(D3DTOP_SELECTARG1, "D3DTOP_SELECTARG1", true, false, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f),
    table_detail::Affine(D3DTOP_SELECTARG2, "D3DTOP_SELECTARG2", false, true, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f),
    table_detail::Affine(D3DTOP_MODULATE, "D3DTOP_MODULATE", true, true, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f),
    table_detail::Affine(D3DTOP_MODULATE2X, "D3DTOP_MODULATE2X", true, true, 2.0f, 0.0f, 0.0f, 1.0f, 0.0f),
    table_detail::Affine(D3DTOP_MODULATE4X, "D3DTOP_MODULATE4X", true, true, 4.0f, 0.0f, 0.0f, 1.0f, 0.0f),
    table_detail::Affine(D3DTOP_ADD, "D3DTOP_ADD", true, true, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f),
    table_detail::Affine(D3DTOP_ADDSIGNED, "D3DTOP_ADDSIGNED", true, true, 1.0f, 1.0f, 1.0f, 0.0f, -0.5f),
    table_detail::Affine(D3DTOP_ADDSIGNED2X, "D3DTOP_ADDSIGNED2X", true, true, 2.0f, 1.0f, 1.0f, 0.0f, -0.5f),
    table_detail::Affine(D3DTOP_SUBTRACT, "D3DTOP_SUBTRACT", true, true, 1.0f, 1.0f, -1.0f, 0.0f, 0.0f),
    table_detail::Affine(D3DTOP_ADDSMOOTH, "D3DTOP_ADDSMOOTH", true, true, 1.0f, 1.0f, 1.0f, -1.0f, 0.0f),
    table_detail::Blend(D3DTOP_BLENDDIFFUSEALPHA, "D3DTOP_BLENDDIFFUSEALPHA", BlendAlphaSource::Diffuse),
    table_detail::Blend(D3DTOP_BLENDTEXTUREALPHA, "D3DTOP_BLENDTEXTUREALPHA", BlendAlphaSource::Texture),
    table_detail::Blend(D3DTOP_BLENDFACTORALPHA, "D3DTOP_BLENDFACTORALPHA", BlendAlphaSource::Factor),
    table_detail::Op(D3DTOP_BLENDTEXTUREALPHAPM, "D3DTOP_BLENDTEXTUREALPHAPM", TextureOpForm::BlendPremultiplied,
                     false, true, true, true),
    table_detail::Blend(D3DTOP_BLENDCURRENTALPHA, "D3DTOP_BLENDCURRENTALPHA", BlendAlphaSource::Current),
    table_detail::Op(D3DTOP_PREMODULATE, "D3DTOP_PREMODULATE", TextureOpForm::Unsupported, false, true, true),
    table_detail::Op(D3DTOP_MODULATEALPHA_ADDCOLOR, "D3DTOP_MODULATEALPHA_ADDCOLOR",
                     TextureOpForm::ModulateAlphaAddColor, false, true, true),
    table_detail::Op(D3DTOP_MODULATECOLOR_ADDALPHA, "D3DTOP_MODULATECOLOR_ADDALPHA",
                     TextureOpForm::ModulateColorAddAlpha, false, true, true),
    table_detail::Op(D3DTOP_MODULATEINVALPHA_ADDCOLOR, "D3DTOP_MODULATEINVALPHA_ADDCOLOR",
                     TextureOpForm::ModulateInvAlphaAddColor, false, true, true),
    table_detail::Op(D3DTOP_MODULATEINVCOLOR_ADDALPHA, "D3DTOP_MODULATEINVCOLOR_ADDALPHA",
                     TextureOpForm::ModulateInvColorAddAlpha, false, true, true),
    table_detail::Op(D3DTOP_BUMPENVMAP, "D3DTOP_BUMPENVMAP", TextureOpForm::BumpEnvMap, false, false, false, true),
    table_detail::Op(D3DTOP_BUMPENVMAPLUMINANCE, "D3DTOP_BUMPENVMAPLUMINANCE", TextureOpForm::BumpEnvMapLuminance,
                     false, false, false, true),
    table_detail::Op(D3DTOP_DOTPRODUCT3, "D3DTOP_DOTPRODUCT3", TextureOpForm::DotProduct3, false, true, true),
    table_detail::Op(D3DTOP_MULTIPLYADD, "D3DTOP_MULTIPLYADD", TextureOpForm::MultiplyAdd, true, true, true),
    table_detail::Op(D3DTOP_LERP, "D3DTOP_LERP", TextureOpForm::Lerp, true, true, true),
};

// The row of a D3DTOP, or null for a value outside the enumeration.
constexpr const TextureOpInfo* FindTextureOp(DWORD op) {
  constexpr DWORD kCount = sizeof kTextureOps / sizeof kTextureOps[0];
  return op >= 1 && op <= kCount ? &kTextureOps[op - 1] : nullptr;
}

// True when the operation, with these ARG0, ARG1, ARG2 values, samples the stage's texture.
constexpr bool TextureOpReadsTexture(const TextureOpInfo& info, const DWORD (&args)[3]) {
  const bool reads[3] = {info.readsArg0, info.readsArg1, info.readsArg2};
  bool texture = info.readsTexture;
  for (int i = 0; i < 3; ++i) {
    texture = texture || (reads[i] && (args[i] & D3DTA_SELECTMASK) == D3DTA_TEXTURE);
  }
  return texture;
}

// ---- D3DBLEND -------------------------------------------------------------------------------

// What a blend factor takes its value from.
enum class BlendOperand : std::uint8_t {
  Zero,
  One,
  Source,                // the pixel's colour (rgb) or alpha
  Destination,           // the render target's
  Constant,              // BLENDFACTOR
  SourceAlphaSaturate,   // rgb min(As, 1 - Ad), alpha 1
};

struct BlendFactorInfo {
  D3DBLEND blend;
  const char* name;
  BlendOperand operand;
  bool alpha;     // the operand's alpha in all four channels instead of its colour
  bool inverted;  // 1 - the value
  // BOTHSRCALPHA / BOTHINVSRCALPHA: valid as a source factor only, where it also sets the
  // destination factor to this.
  D3DBLEND bothDestination;
};

// Indexed by blend - 1 (D3DBLEND_ZERO is 1).
inline constexpr BlendFactorInfo kBlendFactors[] = {
    {D3DBLEND_ZERO, "D3DBLEND_ZERO", BlendOperand::Zero, false, false, D3DBLEND_ZERO},
    {D3DBLEND_ONE, "D3DBLEND_ONE", BlendOperand::One, false, false, D3DBLEND_ZERO},
    {D3DBLEND_SRCCOLOR, "D3DBLEND_SRCCOLOR", BlendOperand::Source, false, false, D3DBLEND_ZERO},
    {D3DBLEND_INVSRCCOLOR, "D3DBLEND_INVSRCCOLOR", BlendOperand::Source, false, true, D3DBLEND_ZERO},
    {D3DBLEND_SRCALPHA, "D3DBLEND_SRCALPHA", BlendOperand::Source, true, false, D3DBLEND_ZERO},
    {D3DBLEND_INVSRCALPHA, "D3DBLEND_INVSRCALPHA", BlendOperand::Source, true, true, D3DBLEND_ZERO},
    {D3DBLEND_DESTALPHA, "D3DBLEND_DESTALPHA", BlendOperand::Destination, true, false, D3DBLEND_ZERO},
    {D3DBLEND_INVDESTALPHA, "D3DBLEND_INVDESTALPHA", BlendOperand::Destination, true, true, D3DBLEND_ZERO},
    {D3DBLEND_DESTCOLOR, "D3DBLEND_DESTCOLOR", BlendOperand::Destination, false, false, D3DBLEND_ZERO},
    {D3DBLEND_INVDESTCOLOR, "D3DBLEND_INVDESTCOLOR", BlendOperand::Destination, false, true, D3DBLEND_ZERO},
    {D3DBLEND_SRCALPHASAT, "D3DBLEND_SRCALPHASAT", BlendOperand::SourceAlphaSaturate, false, false, D3DBLEND_ZERO},
    {D3DBLEND_BOTHSRCALPHA, "D3DBLEND_BOTHSRCALPHA", BlendOperand::Source, true, false, D3DBLEND_INVSRCALPHA},
    {D3DBLEND_BOTHINVSRCALPHA, "D3DBLEND_BOTHINVSRCALPHA", BlendOperand::Source, true, true, D3DBLEND_SRCALPHA},
    {D3DBLEND_BLENDFACTOR, "D3DBLEND_BLENDFACTOR", BlendOperand::Constant, false, false, D3DBLEND_ZERO},
    {D3DBLEND_INVBLENDFACTOR, "D3DBLEND_INVBLENDFACTOR", BlendOperand::Constant, false, true, D3DBLEND_ZERO},
};

constexpr const BlendFactorInfo* FindBlendFactor(DWORD blend) {
  constexpr DWORD kCount = sizeof kBlendFactors / sizeof kBlendFactors[0];
  return blend >= 1 && blend <= kCount ? &kBlendFactors[blend - 1] : nullptr;
}

// ---- D3DCMP ---------------------------------------------------------------------------------

// A comparison of a new value with a reference passes when the outcome it names holds.
struct CompareFuncInfo {
  D3DCMPFUNC func;
  const char* name;
  bool passLess;
  bool passEqual;
  bool passGreater;
};

// Indexed by func - 1 (D3DCMP_NEVER is 1).
inline constexpr CompareFuncInfo kCompareFuncs[] = {
    {D3DCMP_NEVER, "D3DCMP_NEVER", false, false, false},
    {D3DCMP_LESS, "D3DCMP_LESS", true, false, false},
    {D3DCMP_EQUAL, "D3DCMP_EQUAL", false, true, false},
    {D3DCMP_LESSEQUAL, "D3DCMP_LESSEQUAL", true, true, false},
    {D3DCMP_GREATER, "D3DCMP_GREATER", false, false, true},
    {D3DCMP_NOTEQUAL, "D3DCMP_NOTEQUAL", true, false, true},
    {D3DCMP_GREATEREQUAL, "D3DCMP_GREATEREQUAL", false, true, true},
    {D3DCMP_ALWAYS, "D3DCMP_ALWAYS", true, true, true},
};

constexpr const CompareFuncInfo* FindCompareFunc(DWORD func) {
  constexpr DWORD kCount = sizeof kCompareFuncs / sizeof kCompareFuncs[0];
  return func >= 1 && func <= kCount ? &kCompareFuncs[func - 1] : nullptr;
}

// Whether value passes against reference under the function; values outside the enumeration
// pass (ALWAYS).
template <typename T>
constexpr bool ComparePasses(DWORD func, T value, T reference) {
  const CompareFuncInfo* info = FindCompareFunc(func);
  if (info == nullptr) {
    return true;
  }
  return value < reference ? info->passLess : value == reference ? info->passEqual : info->passGreater;
}

namespace table_detail {
template <typename Row, std::size_t N, typename Value>
constexpr bool IndexedByValue(const Row (&rows)[N], Value value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (value(rows[i]) != i + 1) {
      return false;
    }
  }
  return true;
}
}  // namespace table_detail

static_assert(table_detail::IndexedByValue(kTextureOps, [](const TextureOpInfo& r) { return DWORD{r.op}; }));
static_assert(table_detail::IndexedByValue(kBlendFactors, [](const BlendFactorInfo& r) { return DWORD{r.blend}; }));
static_assert(table_detail::IndexedByValue(kCompareFuncs, [](const CompareFuncInfo& r) { return DWORD{r.func}; }));

}  // namespace d3d9
