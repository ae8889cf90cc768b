/*
 * Reduces Direct3D 9's fixed-function state to keys and constants, then carries out the pipeline
 * from them. The keys hold what changes the shape of the work, such as operations, sources and
 * texture kinds, while the constants hold plain numbers, so a new material colour needs no new
 * shader. Vertex work exists twice, as a CPU loop and as generated GLSL, and the two must agree on
 * formulas and on how texture registers are packed. Pixel work is GLSL alone, one block of text
 * for each stage of the cascade. State that cannot be drawn is reported through a problem string,
 * and a key is still returned.
 */
#include "d3d9_fixed_function.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base_util.h"
#include "d3d9_device.h"
#include "d3d9_pipeline_tables.h"

namespace d3d9 {
namespace {

// A vertex colour is used only if COLORVERTEX is on and the layout really has that colour. COLOR1
// on a vertex without diffuse therefore falls back to the material, and later code may read the
// chosen attribute without checking for it.
ColorSource ResolveSource(DWORD materialSource, bool colorVertex, bool hasDiffuse, bool hasSpecular) {
  if (colorVertex && materialSource == D3DMCS_COLOR1 && hasDiffuse) {
    return ColorSource::Diffuse;
  }
  if (colorVertex && materialSource == D3DMCS_COLOR2 && hasSpecular) {
    return ColorSource::Specular;
  }
  return ColorSource::Material;
}

// The operations the pipeline draws; the rest end the cascade before their stage.
bool SupportedOp(DWORD op) {
  const TextureOpInfo* info = FindTextureOp(op);
  return info != nullptr && info->form != TextureOpForm::Unsupported;
}

bool OpReadsTexture(DWORD op, const DWORD (&args)[3]) {
  const TextureOpInfo* info = FindTextureOp(op);
  return info != nullptr && TextureOpReadsTexture(*info, args);
}

void ColorFromMaterial(const D3DCOLORVALUE& c, float* out) {
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  out[3] = c.a;
}

void ColorFromPacked(DWORD argb, float* out) {
  const std::array<float, 4> color = base::ColorFromPacked(argb);
  std::copy(color.begin(), color.end(), out);
}

std::string GlslFloat(float value) { return base::FloatLiteral(value); }

// The argument order matters for NaN: the comparison inside max fails and yields 0, so a NaN never
// reaches the output.
float Saturate(float v) { return std::min(1.0f, std::max(0.0f, v)); }

}  // namespace

std::size_t FixedFunctionKeyHash::operator()(const FixedFunctionKey& key) const {
  // FNV-1a over the key's fields; keys are small plain structs.
  std::size_t hash = 1469598103934665603ull;
  auto mix = [&hash](std::uint64_t value) {
    hash ^= value;
    hash *= 1099511628211ull;
  };
  const VertexStageKey& v = key.vertex;
  // The four flags take bits 0 to 3 and the sources start at bits 4, 6 and 8. A field added to the
  // key should be mixed in here as well, or keys that differ only in it will share a hash.
  mix(static_cast<std::uint64_t>(v.pretransformed) | (static_cast<std::uint64_t>(v.lighting) << 1) |
      (static_cast<std::uint64_t>(v.hasDiffuse) << 2) | (static_cast<std::uint64_t>(v.hasSpecular) << 3) |
      (static_cast<std::uint64_t>(v.ambientSource) << 4) | (static_cast<std::uint64_t>(v.diffuseSource) << 6) |
      (static_cast<std::uint64_t>(v.emissiveSource) << 8));
  for (std::size_t reg = 0; reg < kMaxTexCoordSets; ++reg) {
    // Two components read from set 3 mix as 0x302.
    mix(v.texCoordComponents[reg] | (static_cast<std::uint64_t>(v.texCoordSource[reg]) << 8));
  }
  const PixelStageKey& p = key.pixel;
  mix(p.stageCount | (static_cast<std::uint64_t>(p.specularEnable) << 8) |
      (static_cast<std::uint64_t>(p.alphaFunc) << 16));
  // Stages from stageCount on are skipped; MakePixelStageKey never writes them, so they hold
  // nothing that tells two keys apart.
  for (std::uint8_t s = 0; s < p.stageCount; ++s) {
    const StageKey& st = p.stages[s];
    // Eight one-byte fields fill one 64-bit word exactly, which is why the result argument and
    // texture kind need a second mix.
    mix(st.colorOp | (static_cast<std::uint64_t>(st.colorArg[0]) << 8) |
        (static_cast<std::uint64_t>(st.colorArg[1]) << 16) | (static_cast<std::uint64_t>(st.colorArg[2]) << 24) |
        (static_cast<std::uint64_t>(st.alphaOp) << 32) | (static_cast<std::uint64_t>(st.alphaArg[0]) << 40) |
        (static_cast<std::uint64_t>(st.alphaArg[1]) << 48) | (static_cast<std::uint64_t>(st.alphaArg[2]) << 56));
    mix(st.resultArg | (static_cast<std::uint64_t>(st.texture) << 16));
  }
  return hash;
}

// Writes to problem only when fog is on and otherwise leaves the caller's text alone, so the
// caller should pass an empty string and test it afterwards.
VertexStageKey MakeVertexStageKey(const DeviceState& state, const VertexLayout& layout, std::string* problem) {
  VertexStageKey v;
  v.pretransformed = layout.pretransformed;
  // Pretransformed vertices are never lit, even with LIGHTING on; their own colours pass through.
  v.lighting = !layout.pretransformed && state.RenderState(D3DRS_LIGHTING) != FALSE;
  v.hasDiffuse = layout.diffuse.present;
  v.hasSpecular = layout.specular.present;
  const bool colorVertex = state.RenderState(D3DRS_COLORVERTEX) != FALSE;
  v.ambientSource = ResolveSource(state.RenderState(D3DRS_AMBIENTMATERIALSOURCE), colorVertex, v.hasDiffuse, v.hasSpecular);
  v.diffuseSource = ResolveSource(state.RenderState(D3DRS_DIFFUSEMATERIALSOURCE), colorVertex, v.hasDiffuse, v.hasSpecular);
  v.emissiveSource = ResolveSource(state.RenderState(D3DRS_EMISSIVEMATERIALSOURCE), colorVertex, v.hasDiffuse, v.hasSpecular);
  for (std::size_t reg = 0; reg < kMaxTexCoordSets; ++reg) {
    // TEXCOORDINDEX belongs to the vertex side: it routes a coordinate set to register n
    // whether stage n's colour operations or a pixel shader read it.
    const DWORD texCoordIndex = state.StageState(static_cast<DWORD>(reg), D3DTSS_TEXCOORDINDEX);
    // The high half of TEXCOORDINDEX selects generated coordinates and is dropped here: 0x00020001
    // reads set 1. The modulo keeps the index inside layout.texCoords for any value an application
    // sets.
    const std::size_t set = (texCoordIndex & 0xFFFFu) % kMaxTexCoordSets;
    v.texCoordSource[reg] = static_cast<std::uint8_t>(set);
    // Zero marks a register that nothing fills. The CPU loop then writes no floats for it, and the
    // vertex shader outputs a constant instead.
    v.texCoordComponents[reg] =
        layout.texCoords[set].present ? static_cast<std::uint8_t>(layout.texCoords[set].components) : 0;
  }
  if (state.RenderState(D3DRS_FOGENABLE) != FALSE) {
    *problem = "fog is not drawn";
  }
  return v;
}

// Describes vertices already run through an application's vertex shader: every register is filled
// with four components and maps to itself. With eight registers, TransformedVertexFloats gives 12
// + 8 * 4 = 44 floats.
VertexStageKey VertexShaderOutputKey() {
  VertexStageKey v;
  v.texCoordComponents.fill(4);
  for (std::size_t reg = 0; reg < kMaxTexCoordSets; ++reg) {
    v.texCoordSource[reg] = static_cast<std::uint8_t>(reg);
  }
  return v;
}

// Walks the stages from 0 and stops at the first one that is disabled, not supported or reads an
// unbound texture. Later stages are dropped even if they are valid: with a texture on stage 0 only
// and MODULATE on stages 0 and 1, stageCount is 1 whatever stage 2 asks for. If several problems
// arise, the last one written is the one reported.
PixelStageKey MakePixelStageKey(const DeviceState& state, const std::array<TextureKind, 8>& boundTextures,
                                std::string* problem) {
  PixelStageKey p;
  p.specularEnable = state.RenderState(D3DRS_SPECULARENABLE) != FALSE;
  // A disabled test becomes ALWAYS, for which AlphaTestGlsl emits no code, so the key needs no
  // separate enable flag.
  p.alphaFunc = static_cast<std::uint8_t>(
      state.RenderState(D3DRS_ALPHATESTENABLE) != FALSE ? state.RenderState(D3DRS_ALPHAFUNC) : D3DCMP_ALWAYS);
  for (DWORD s = 0; s < kTextureStageCount; ++s) {
    const DWORD colorOp = state.StageState(s, D3DTSS_COLOROP);
    if (colorOp == D3DTOP_DISABLE) {
      break;
    }
    const DWORD colorArgs[3] = {state.StageState(s, D3DTSS_COLORARG0), state.StageState(s, D3DTSS_COLORARG1),
                                state.StageState(s, D3DTSS_COLORARG2)};
    const DWORD alphaOp = state.StageState(s, D3DTSS_ALPHAOP);
    const DWORD alphaArgs[3] = {state.StageState(s, D3DTSS_ALPHAARG0), state.StageState(s, D3DTSS_ALPHAARG1),
                                state.StageState(s, D3DTSS_ALPHAARG2)};
    // An unsupported alpha operation drops the whole stage, not just its alpha half.
    if (!SupportedOp(colorOp) || !SupportedOp(alphaOp)) {
      *problem = "a texture stage operation that is not drawn (stage " + std::to_string(s) + ")";
      break;
    }
    // A stage that reads a texture that is not bound ends the cascade.
    const bool readsTexture = OpReadsTexture(colorOp, colorArgs) || OpReadsTexture(alphaOp, alphaArgs);
    // Unlike an unsupported operation, this leaves problem untouched. The default stage 0 ends
    // here when no texture is bound, and the shader then passes the diffuse colour on.
    if (readsTexture && boundTextures[s] == TextureKind::None) {
      break;
    }
    StageKey& stage = p.stages[s];
    stage.colorOp = static_cast<std::uint8_t>(colorOp);
    stage.alphaOp = static_cast<std::uint8_t>(alphaOp);
    for (int i = 0; i < 3; ++i) {
      // The selector and the COMPLEMENT and ALPHAREPLICATE flags all fit in the low byte, so the
      // cast keeps the modifiers that ArgExpression looks for.
      stage.colorArg[i] = static_cast<std::uint8_t>(colorArgs[i]);
      stage.alphaArg[i] = static_cast<std::uint8_t>(alphaArgs[i]);
    }
    // Modifier bits are removed because the shader generator compares this value with D3DTA_TEMP
    // for equality.
    stage.resultArg = static_cast<std::uint8_t>(state.StageState(s, D3DTSS_RESULTARG) & D3DTA_SELECTMASK);
    const DWORD texCoordIndex = state.StageState(s, D3DTSS_TEXCOORDINDEX);
    // The stage is kept and only reported; the vertex key has already reduced the same state to a
    // plain set index.
    if ((texCoordIndex & 0xFFFF0000u) != 0 || (texCoordIndex & 0xFFFFu) >= kMaxTexCoordSets) {
      *problem = "generated texture coordinates are not drawn";
    }
    if (state.StageState(s, D3DTSS_TEXTURETRANSFORMFLAGS) != D3DTTFF_DISABLE) {
      *problem = "texture coordinate transforms are not drawn";
    }
    stage.texture = boundTextures[s];
    // Set once the stage is completely filled, so the count never covers a stage that was
    // abandoned by a break above.
    p.stageCount = static_cast<std::uint8_t>(s + 1);
  }
  return p;
}

// Both halves share one problem string, and a text from the pixel side replaces one from the
// vertex side.
FixedFunctionKey MakeFixedFunctionKey(const DeviceState& state, const VertexLayout& layout,
                                      const std::array<TextureKind, 8>& boundTextures,
                                      std::string* problem) {
  FixedFunctionKey key;
  key.vertex = MakeVertexStageKey(state, layout, problem);
  key.pixel = MakePixelStageKey(state, boundTextures, problem);
  return key;
}

FixedFunctionConstants MakeFixedFunctionConstants(const DeviceState& state) {
  FixedFunctionConstants c{};
  D3DMATRIX worldView{};
  D3DMATRIX wvp{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // Direct3D multiplies row vectors from the left, so the order is world, view, projection;
      // swapping the operands would apply the transforms in reverse.
      worldView.m[i][j] = state.world.m[i][0] * state.view.m[0][j] + state.world.m[i][1] * state.view.m[1][j] +
                          state.world.m[i][2] * state.view.m[2][j] + state.world.m[i][3] * state.view.m[3][j];
    }
  }
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      wvp.m[i][j] = worldView.m[i][0] * state.projection.m[0][j] + worldView.m[i][1] * state.projection.m[1][j] +
                    worldView.m[i][2] * state.projection.m[2][j] + worldView.m[i][3] * state.projection.m[3][j];
    }
  }
  // The rows stay contiguous. Loaded as the columns of a GLSL mat4, they make the shader's matrix
  // * vector equal to Direct3D's vector * matrix.
  std::memcpy(c.worldViewProjection, &wvp.m[0][0], sizeof c.worldViewProjection);
  ColorFromMaterial(state.material.Ambient, c.materialAmbient);
  ColorFromMaterial(state.material.Diffuse, c.materialDiffuse);
  ColorFromMaterial(state.material.Emissive, c.materialEmissive);
  ColorFromPacked(state.RenderState(D3DRS_AMBIENT), c.ambient);
  for (int i = 0; i < 3; ++i) {
    // The lit colour is the same for every vertex when no source is a vertex colour, so it is
    // worked out once here. A material ambient of 0.5 under an ambient light of 128/255 with no
    // emissive part gives 0.251.
    c.lightingFromMaterial[i] = Saturate(c.materialAmbient[i] * c.ambient[i] + c.materialEmissive[i]);
  }
  // Alpha comes from the diffuse material; the ambient and emissive alphas play no part.
  c.lightingFromMaterial[3] = c.materialDiffuse[3];
  ColorFromPacked(state.RenderState(D3DRS_TEXTUREFACTOR), c.textureFactor);
  // Stays on the 0 to 255 scale, because AlphaTestGlsl scales the pixel's alpha up to it before
  // comparing.
  c.alphaReference = static_cast<float>(state.RenderState(D3DRS_ALPHAREF) & 0xFFu);
  c.viewport[0] = static_cast<float>(state.viewport.X);
  c.viewport[1] = static_cast<float>(state.viewport.Y);
  c.viewport[2] = static_cast<float>(state.viewport.Width);
  c.viewport[3] = static_cast<float>(state.viewport.Height);
  c.depthRange[0] = state.viewport.MinZ;
  c.depthRange[1] = state.viewport.MaxZ;
  for (DWORD s = 0; s < kTextureStageCount; ++s) {
    // Stage states are DWORDs that hold float bits here. The order 00, 01, 10, 11 becomes x, y, z,
    // w in the pixel shader, which uses x and z for the u offset and y and w for v.
    c.bumpMatrix[s][0] = std::bit_cast<float>(state.StageState(s, D3DTSS_BUMPENVMAT00));
    c.bumpMatrix[s][1] = std::bit_cast<float>(state.StageState(s, D3DTSS_BUMPENVMAT01));
    c.bumpMatrix[s][2] = std::bit_cast<float>(state.StageState(s, D3DTSS_BUMPENVMAT10));
    c.bumpMatrix[s][3] = std::bit_cast<float>(state.StageState(s, D3DTSS_BUMPENVMAT11));
    c.bumpLuminance[s][0] = std::bit_cast<float>(state.StageState(s, D3DTSS_BUMPENVLSCALE));
    c.bumpLuminance[s][1] = std::bit_cast<float>(state.StageState(s, D3DTSS_BUMPENVLOFFSET));
    ColorFromPacked(state.StageState(s, D3DTSS_CONSTANT), c.stageConstant[s]);
  }
  return c;
}

// Gives the size of one vertex as ProcessVerticesOnCpu writes it: four floats each for clip
// position, diffuse and specular, then four for each filled register however many components it
// had. Two filled registers make 20. Callers should size the output with this, since the loop
// steps by the same number.
std::size_t TransformedVertexFloats(const VertexStageKey& key) {
  std::size_t floats = 12;
  for (std::uint8_t components : key.texCoordComponents) {
    if (components != 0) {
      floats += 4;
    }
  }
  return floats;
}

namespace {

// Colours come either as a packed DWORD or as floats. Missing float components keep the defaults,
// so three floats give alpha 1. The memcpy calls avoid any demand on the alignment of the vertex
// data.
void ReadColor(const std::uint8_t* vertex, const VertexAttribute& attribute, float* out) {
  if (attribute.packedColor) {
    DWORD argb;
    std::memcpy(&argb, vertex + attribute.offset, 4);
    ColorFromPacked(argb, out);
    return;
  }
  float values[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  std::memcpy(values, vertex + attribute.offset, attribute.components * sizeof(float));
  std::memcpy(out, values, sizeof values);
}

const float* SourceColor(ColorSource source, const float* material, const float* diffuse, const float* specular) {
  switch (source) {
    case ColorSource::Diffuse: return diffuse;
    case ColorSource::Specular: return specular;
    case ColorSource::Material: return material;
  }
  return material;
}

}  // namespace

// Reads count vertices starting at firstByte and writes count * TransformedVertexFloats(key)
// floats to out. Nothing is bounds-checked, so the caller must provide both ranges. The formulas
// mirror FixedVertexShaderGlsl without passThrough, and a change to one belongs in the other. Its
// output is laid out for that shader's passThrough form.
void ProcessVerticesOnCpu(const VertexStageKey& key, const VertexLayout& layout,
                          const FixedFunctionConstants& constants, const std::uint8_t* stream,
                          std::size_t firstByte, std::size_t stride, std::size_t count, float* out) {
  const std::size_t floatsPerVertex = TransformedVertexFloats(key);
  const float* m = constants.worldViewProjection;
  // Decided once for all vertices; if every source is the material, the colour computed in
  // MakeFixedFunctionConstants is copied instead.
  const bool perVertexLighting = key.lighting && (key.ambientSource != ColorSource::Material ||
                                                  key.diffuseSource != ColorSource::Material ||
                                                  key.emissiveSource != ColorSource::Material);
  for (std::size_t i = 0; i < count; ++i, out += floatsPerVertex) {
    const std::uint8_t* vertex = stream + firstByte + i * stride;
    // A position of three floats keeps w = 1, which the matrix product needs for its translation
    // row to count.
    float p[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    std::memcpy(p, vertex + layout.position.offset, layout.position.components * sizeof(float));
    if (key.pretransformed) {
      // Pixel coordinates and 1/w back to clip space through the viewport.
      const float w = p[3] != 0.0f ? 1.0f / p[3] : 1.0f;
      const float depthScale = constants.depthRange[1] - constants.depthRange[0];
      // Inverts the viewport mapping: in a viewport 800 wide starting at 0, pixel 600 becomes 600
      // * 2 / 800 - 1 = 0.5. Multiplying by w cancels the later perspective divide. The y line is
      // flipped because pixel rows count downwards.
      out[0] = ((p[0] - constants.viewport[0]) * 2.0f / constants.viewport[2] - 1.0f) * w;
      out[1] = (1.0f - (p[1] - constants.viewport[1]) * 2.0f / constants.viewport[3]) * w;
      // The depth range is taken out here because the viewport applies it again after the vertex
      // stage. Equal MinZ and MaxZ would divide by zero, so depth becomes 0.
      out[2] = (depthScale != 0.0f ? (p[2] - constants.depthRange[0]) / depthScale : 0.0f) * w;
      out[3] = w;
    } else {
      for (int j = 0; j < 4; ++j) {
        out[j] = p[0] * m[0 * 4 + j] + p[1] * m[1 * 4 + j] + p[2] * m[2 * 4 + j] + p[3] * m[3 * 4 + j];
      }
    }
    // These stand in for colours the layout lacks: opaque white diffuse and black specular. The
    // generated shader spells out the same two values.
    float diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float specular[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (layout.diffuse.present) {
      ReadColor(vertex, layout.diffuse, diffuse);
    }
    if (layout.specular.present) {
      ReadColor(vertex, layout.specular, specular);
    }
    float* outDiffuse = out + 4;
    float* outSpecular = out + 8;
    if (!key.lighting) {
      for (int j = 0; j < 4; ++j) {
        outDiffuse[j] = Saturate(diffuse[j]);
        outSpecular[j] = Saturate(specular[j]);
      }
    } else if (!perVertexLighting) {
      // Only ambient and emissive light are computed, so lit vertices carry no specular, and its
      // alpha is zero as well.
      std::memcpy(outDiffuse, constants.lightingFromMaterial, 4 * sizeof(float));
      std::memset(outSpecular, 0, 4 * sizeof(float));
    } else {
      // Each pointer leads to the material constant or to this vertex's own colour, so the formula
      // below is that of lightingFromMaterial with sources that vary by vertex.
      const float* ca = SourceColor(key.ambientSource, constants.materialAmbient, diffuse, specular);
      const float* cd = SourceColor(key.diffuseSource, constants.materialDiffuse, diffuse, specular);
      const float* ce = SourceColor(key.emissiveSource, constants.materialEmissive, diffuse, specular);
      for (int j = 0; j < 3; ++j) {
        outDiffuse[j] = Saturate(ca[j] * constants.ambient[j] + ce[j]);
      }
      outDiffuse[3] = Saturate(cd[3]);
      std::memset(outSpecular, 0, 4 * sizeof(float));
    }
    // Filled registers are packed without gaps: if only 0 and 2 are filled, they start at floats
    // 12 and 16. The passThrough shader counts its slots the same way, and both must change
    // together.
    float* texOut = out + 12;
    for (std::size_t reg = 0; reg < kMaxTexCoordSets; ++reg) {
      const std::uint8_t components = key.texCoordComponents[reg];
      if (components == 0) {
        continue;
      }
      // Coordinates are widened to four floats, so a pair (u, v) is written as (u, v, 0, 1).
      float t[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      std::memcpy(t, vertex + layout.texCoords[key.texCoordSource[reg]].offset, components * sizeof(float));
      std::memcpy(texOut, t, sizeof t);
      texOut += 4;
    }
  }
}

// ---- GLSL -----------------------------------------------------------------------------------

namespace {

const char* SourceExpression(ColorSource source, const char* material) {
  switch (source) {
    case ColorSource::Diffuse: return "a_diffuse";
    case ColorSource::Specular: return "a_specular";
    case ColorSource::Material: return material;
  }
  return material;
}

}  // namespace

// Builds the vertex shader for raw vertices or, with passThrough, for vertices already processed,
// which arrive in clip space. The half-pixel shift at the end is multiplied by clip.w to survive
// the perspective divide. Clip space is two units wide, so 63/128 of a pixel is 2 * 63/128 =
// 0.984375 divided by the viewport width. The viewport uniform is therefore needed in every
// variant. The a_texcoord array takes locations 4 to 11.
std::string FixedVertexShaderGlsl(const VertexStageKey& key, bool passThrough) {
  std::string s =
      "#version 450 core\n"
      "layout(location = 0) in vec4 a_position;\n"
      "layout(location = 2) in vec4 a_diffuse;\n"
      "layout(location = 3) in vec4 a_specular;\n"
      "layout(location = 4) in vec4 a_texcoord[8];\n"
      "uniform mat4 u_worldViewProjection;\n"
      "uniform vec4 u_materialAmbient;\n"
      "uniform vec4 u_materialDiffuse;\n"
      "uniform vec4 u_materialEmissive;\n"
      "uniform vec4 u_ambient;\n"
      "uniform vec4 u_lightingFromMaterial;\n"
      "uniform vec4 u_viewport;\n"
      "uniform vec2 u_depthRange;\n"
      "out vec4 v_diffuse;\n"
      "out vec4 v_specular;\n"
      "out vec4 v_texcoord[8];\n"
      "void main() {\n";
  if (passThrough) {
    s += "  vec4 clip = a_position;\n"
         "  v_diffuse = a_diffuse;\n"
         "  v_specular = a_specular;\n";
  } else {
    if (key.pretransformed) {
      s += "  float w = a_position.w != 0.0 ? 1.0 / a_position.w : 1.0;\n"
           "  float depthScale = u_depthRange.y - u_depthRange.x;\n"
           "  vec4 clip = vec4(((a_position.x - u_viewport.x) * 2.0 / u_viewport.z - 1.0) * w,\n"
           "                   (1.0 - (a_position.y - u_viewport.y) * 2.0 / u_viewport.w) * w,\n"
           "                   (depthScale != 0.0 ? (a_position.z - u_depthRange.x) / depthScale : 0.0) * w, w);\n";
    } else {
      s += "  vec4 clip = u_worldViewProjection * a_position;\n";
    }
    // An attribute with no array behind it reads as OpenGL's current value, by default (0, 0, 0,
    // 1), which would turn a missing diffuse black. The literal keeps it white.
    const std::string diffuse = key.hasDiffuse ? "a_diffuse" : "vec4(1.0)";
    const std::string specular = key.hasSpecular ? "a_specular" : "vec4(0.0, 0.0, 0.0, 1.0)";
    if (!key.lighting) {
      s += "  v_diffuse = clamp(" + diffuse + ", 0.0, 1.0);\n";
      s += "  v_specular = clamp(" + specular + ", 0.0, 1.0);\n";
    } else if (key.ambientSource == ColorSource::Material && key.diffuseSource == ColorSource::Material &&
               key.emissiveSource == ColorSource::Material) {
      s += "  v_diffuse = u_lightingFromMaterial;\n"
           "  v_specular = vec4(0.0);\n";
    } else {
      // No fallback is needed here: ResolveSource names a vertex colour only when the layout has
      // it.
      s += std::string("  vec4 ca = ") + SourceExpression(key.ambientSource, "u_materialAmbient") + ";\n";
      s += std::string("  vec4 cd = ") + SourceExpression(key.diffuseSource, "u_materialDiffuse") + ";\n";
      s += std::string("  vec4 ce = ") + SourceExpression(key.emissiveSource, "u_materialEmissive") + ";\n";
      s += "  v_diffuse = vec4(clamp(ca.rgb * u_ambient.rgb + ce.rgb, 0.0, 1.0), clamp(cd.a, 0.0, 1.0));\n"
           "  v_specular = vec4(0.0);\n";
    }
  }
  int slot = 0;
  for (std::size_t reg = 0; reg < kMaxTexCoordSets; ++reg) {
    const std::string index = std::to_string(reg);
    if (key.texCoordComponents[reg] == 0) {
      // The pixel shader may read any register, so an unfilled one still gets a defined value.
      s += "  v_texcoord[" + index + "] = vec4(0.0, 0.0, 0.0, 1.0);\n";
      continue;
    }
    // Software processing packs the registers it fills one after the other; the raw vertex
    // has set k at attribute a_texcoord[k].
    const std::string source = passThrough ? std::to_string(slot++) : std::to_string(key.texCoordSource[reg]);
    s += "  v_texcoord[" + index + "] = a_texcoord[" + source + "];\n";
  }
  // Direct3D samples pixels at integer coordinates, OpenGL at their centres: move the
  // geometry right and down by a shade under half a pixel (63/128). The shade keeps edges that
  // fall exactly on pixel centres off them, so that Direct3D's top-left fill rule decides, not
  // OpenGL's, which sees the top of the picture as its bottom.
  s += "  gl_Position = clip + vec4(clip.w * 0.984375 / u_viewport.z, -clip.w * 0.984375 / u_viewport.w, 0.0, 0.0);\n"
       "}\n";
  return s;
}

namespace {

// Applies the modifiers in a fixed order, replicate before complement, so a texture argument with
// both on stage 1 becomes (vec4(1.0) - tex1.aaaa). Replication is skipped for alpha because the
// caller takes only .a from the result, which it would not change.
std::string ArgExpression(std::uint8_t arg, int stage, bool alphaContext) {
  std::string value;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: value = "diffuse"; break;
    case D3DTA_CURRENT: value = "current"; break;
    case D3DTA_TEXTURE: value = "tex" + std::to_string(stage); break;
    case D3DTA_TFACTOR: value = "u_textureFactor"; break;
    case D3DTA_SPECULAR: value = "specular"; break;
    case D3DTA_TEMP: value = "temp"; break;
    case D3DTA_CONSTANT: value = "u_stageConstant[" + std::to_string(stage) + "]"; break;
    default: value = "vec4(0.0)"; break;
  }
  if ((arg & D3DTA_ALPHAREPLICATE) != 0 && !alphaContext) {
    value = value + ".aaaa";
  }
  if ((arg & D3DTA_COMPLEMENT) != 0) {
    value = "(vec4(1.0) - " + value + ")";
  }
  return value;
}

// Scale x (k1 a1 + k2 a2 + k12 a1 a2 + bias) with the terms that are there.
std::string AffineExpression(const TextureOpInfo& info) {
  std::string sum;
  int terms = 0;
  // Only the sign of a coefficient reaches the text, so k1, k2 and k12 must be -1, 0 or 1; any
  // other size has to go into scale. With k1 = 1 and k2 = -1 the sum reads a1 - a2.
  auto add = [&](float k, const char* term) {
    if (k == 0.0f) {
      return;
    }
    sum += terms == 0 ? (k < 0.0f ? "-" : "") : (k < 0.0f ? " - " : " + ");
    sum += term;
    ++terms;
  };
  add(info.k1, "a1");
  add(info.k2, "a2");
  add(info.k12, "a1 * a2");
  if (info.bias != 0.0f) {
    sum += std::string(info.bias < 0.0f ? " - " : " + ") + "vec4(" + GlslFloat(std::fabs(info.bias)) + ")";
    ++terms;
  }
  if (info.scale == 1.0f) {
    return sum;
  }
  // Several terms need brackets, or the scale would multiply only the first.
  return GlslFloat(info.scale) + " * " + (terms == 1 ? sum : "(" + sum + ")");
}

// The result of an operation on vec4 arguments a0, a1, a2; rgb and alpha are taken from it.
std::string OpExpression(std::uint8_t op, int stage) {
  const TextureOpInfo* info = FindTextureOp(op);
  if (info == nullptr) {
    return "current";
  }
  const std::string tex = "tex" + std::to_string(stage);
  switch (info->form) {
    case TextureOpForm::Affine: return AffineExpression(*info);
    case TextureOpForm::Blend:
      switch (info->blendAlpha) {
        // GLSL's mix weights its second argument by the factor, hence a1 comes second: a factor of
        // 0.25 gives 0.25 a1 + 0.75 a2.
        case BlendAlphaSource::Diffuse: return "mix(a2, a1, diffuse.a)";
        case BlendAlphaSource::Texture: return "mix(a2, a1, " + tex + ".a)";
        case BlendAlphaSource::Factor: return "mix(a2, a1, u_textureFactor.a)";
        case BlendAlphaSource::Current: return "mix(a2, a1, current.a)";
        case BlendAlphaSource::None: return "a1";
      }
      return "a1";
    case TextureOpForm::BlendPremultiplied: return "a1 + a2 * (1.0 - " + tex + ".a)";
    case TextureOpForm::ModulateAlphaAddColor: return "vec4(a1.rgb + a1.a * a2.rgb, a1.a)";
    case TextureOpForm::ModulateColorAddAlpha: return "vec4(a1.rgb * a2.rgb + vec3(a1.a), a1.a)";
    case TextureOpForm::ModulateInvAlphaAddColor: return "vec4((1.0 - a1.a) * a2.rgb + a1.rgb, a1.a)";
    case TextureOpForm::ModulateInvColorAddAlpha: return "vec4((vec3(1.0) - a1.rgb) * a2.rgb + vec3(a1.a), a1.a)";
    // Each channel is expanded from 0..1 to -1..1 first. Two arguments of (0.5, 0.5, 1.0) are both
    // the vector (0, 0, 1), and their product is 1.
    case TextureOpForm::DotProduct3: return "vec4(dot(a1.rgb * 2.0 - vec3(1.0), a2.rgb * 2.0 - vec3(1.0)))";
    case TextureOpForm::MultiplyAdd: return "a0 + a1 * a2";
    case TextureOpForm::Lerp: return "mix(a2, a1, a0)";
    case TextureOpForm::Disable:
    case TextureOpForm::BumpEnvMap:
    case TextureOpForm::BumpEnvMapLuminance:
    case TextureOpForm::Unsupported: return "current";
  }
  return "current";
}

}  // namespace

// Writes the cascade as straight-line code in which current starts as the diffuse colour and temp
// as zero. With no stages, the diffuse colour goes straight to the specular and alpha test steps.
// The key should come from MakePixelStageKey, whose early stop ensures that a stage that reads a
// texture has one bound.
std::string FixedPixelShaderGlsl(const PixelStageKey& key) {
  std::string s =
      "#version 450 core\n"
      "in vec4 v_diffuse;\n"
      "in vec4 v_specular;\n"
      "in vec4 v_texcoord[8];\n"
      "uniform sampler2D u_sampler[8];\n"
      "uniform vec4 u_textureFactor;\n"
      "uniform vec4 u_stageConstant[8];\n"
      "uniform vec4 u_bumpMatrix[8];\n"
      "uniform vec2 u_bumpLuminance[8];\n"
      "uniform float u_alphaReference;\n"
      "out vec4 o_color;\n"
      "void main() {\n"
      "  vec4 diffuse = v_diffuse;\n"
      "  vec4 specular = v_specular;\n"
      "  vec4 current = diffuse;\n"
      "  vec4 temp = vec4(0.0);\n"
      "  vec4 a0, a1, a2, result;\n"
      "  vec2 bumpOffset = vec2(0.0);\n"
      "  float bumpScale = 1.0;\n";
  // These flags live in the generator, not in the shader: they tell the next stage's text to use
  // the bumpOffset and bumpScale that this stage computed.
  bool bumpPending = false;
  bool bumpLuminance = false;
  for (int i = 0; i < key.stageCount; ++i) {
    const StageKey& stage = key.stages[static_cast<std::size_t>(i)];
    const std::string n = std::to_string(i);
    const std::string coord = "v_texcoord[" + n + "].xy";
    s += "  // stage " + n + "\n";
    if (stage.texture != TextureKind::None) {
      if (bumpPending) {
        // The previous stage's bump map moves this stage's coordinates by its matrix.
        s += "  vec4 tex" + n + " = texture(u_sampler[" + n + "], " + coord + " + bumpOffset);\n";
        if (bumpLuminance) {
          s += "  tex" + n + " *= bumpScale;\n";
        }
      } else {
        s += "  vec4 tex" + n + " = texture(u_sampler[" + n + "], " + coord + ");\n";
      }
    } else {
      // The variable is declared even without a texture, so any expression that names it still
      // compiles.
      s += "  vec4 tex" + n + " = vec4(1.0);\n";
    }
    // Cleared after this stage has sampled and before it may set them again, so an offset reaches
    // only the stage right after the bump map.
    bumpPending = false;
    bumpLuminance = false;
    if (stage.colorOp == D3DTOP_BUMPENVMAP || stage.colorOp == D3DTOP_BUMPENVMAPLUMINANCE) {
      const std::string m = "u_bumpMatrix[" + n + "]";
      // With the matrix (0.5, 0, 0, 0.5) and a texel of (0.504, 0), the offset is (0.252, 0).
      s += "  bumpOffset = vec2(" + m + ".x * tex" + n + ".r + " + m + ".z * tex" + n + ".g, " + m +
           ".y * tex" + n + ".r + " + m + ".w * tex" + n + ".g);\n";
      if (stage.colorOp == D3DTOP_BUMPENVMAPLUMINANCE) {
        s += "  bumpScale = clamp(tex" + n + ".b * u_bumpLuminance[" + n + "].x + u_bumpLuminance[" + n +
             "].y, 0.0, 1.0);\n";
        bumpLuminance = true;
      }
      bumpPending = true;
      continue;  // the bump stage itself leaves the colour as it was
    }
    const std::string target = stage.resultArg == D3DTA_TEMP ? "temp" : "current";
    s += "  a0 = " + ArgExpression(stage.colorArg[0], i, false) + ";\n";
    s += "  a1 = " + ArgExpression(stage.colorArg[1], i, false) + ";\n";
    s += "  a2 = " + ArgExpression(stage.colorArg[2], i, false) + ";\n";
    // Colour is finished before a0 to a2 are reused for alpha. Both halves go into result, so the
    // alpha arguments still see current and temp as they were before the stage.
    s += "  result.rgb = clamp((" + OpExpression(stage.colorOp, i) + ").rgb, 0.0, 1.0);\n";
    // The dot product also replaces alpha, whatever the alpha operation says.
    if (stage.colorOp == D3DTOP_DOTPRODUCT3) {
      s += "  result.a = result.r;\n";
    } else if (stage.alphaOp == D3DTOP_DISABLE) {
      // With alpha disabled, the register being written keeps its own alpha: temp.a for a stage
      // that writes temp.
      s += "  result.a = " + target + ".a;\n";
    } else {
      s += "  a0 = " + ArgExpression(stage.alphaArg[0], i, true) + ";\n";
      s += "  a1 = " + ArgExpression(stage.alphaArg[1], i, true) + ";\n";
      s += "  a2 = " + ArgExpression(stage.alphaArg[2], i, true) + ";\n";
      s += "  result.a = clamp((" + OpExpression(stage.alphaOp, i) + ").a, 0.0, 1.0);\n";
    }
    s += "  " + target + " = result;\n";
  }
  // Specular is added after the whole cascade and to rgb only, so it has no effect on the alpha
  // test that follows.
  if (key.specularEnable) {
    s += "  current.rgb = clamp(current.rgb + specular.rgb, 0.0, 1.0);\n";
  }
  s += AlphaTestGlsl(key.alphaFunc, "current");
  s += "  o_color = current;\n"
       "}\n";
  return s;
}

// Returns statements to paste into main, so the shader must declare u_alphaReference and must not
// have its own variable called alpha in that scope. Alpha is rounded to a whole number before the
// test: 0.5 becomes floor(127.5 + 0.5) = 128, which passes GREATEREQUAL against 128.
std::string AlphaTestGlsl(std::uint8_t alphaFunc, const char* colour) {
  const CompareFuncInfo* info = FindCompareFunc(alphaFunc);
  if (info == nullptr || (info->passLess && info->passEqual && info->passGreater)) {
    return "";  // ALWAYS, and values outside the enumeration
  }
  // The three outcomes form an index into the operators: less and equal give 1 + 2 = 3, "<=", and
  // less and greater give 1 + 4 = 5, "!=". Index 0 is NEVER, whose compare text "false" discards
  // every pixel; index 7 has already returned above.
  const int outcomes = (info->passLess ? 1 : 0) | (info->passEqual ? 2 : 0) | (info->passGreater ? 4 : 0);
  static constexpr const char* kOperators[8] = {nullptr, "<", "==", "<=", ">", "!=", ">=", nullptr};
  const std::string compare = kOperators[outcomes] == nullptr
                                  ? std::string("false")
                                  : std::string("alpha ") + kOperators[outcomes] + " u_alphaReference";
  // The test compares 8-bit alpha with ALPHAREF.
  return std::string("  float alpha = floor(clamp(") + colour + ".a, 0.0, 1.0) * 255.0 + 0.5);\n" +
         "  if (!(" + compare + ")) discard;\n";
}

}  // namespace d3d9
