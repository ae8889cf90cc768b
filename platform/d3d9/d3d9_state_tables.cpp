/*
 * Turns raw Direct3D 9 state numbers into readable text and finds the rows of the state tables
 * declared in the header. A row found by state carries a ValueKind, and FormatStateValue uses that
 * kind to pick the helper that reads the DWORD. The helpers for plain enums return a literal or
 * null, and NamedOr turns a null into the family name with the number, so an unrecognised value
 * still shows up in the text. Nothing here keeps mutable state, so the functions can be called in
 * any order.
 */
#include "d3d9_state_tables.h"

#include "base_util.h"
#include "d3d9_pipeline_tables.h"

namespace d3d9 {
namespace {

std::string Hex(DWORD value) { return base::HexText(value); }

// Keeps the raw number in decimal when no name fits: family "D3DCULL" with value 7 gives
// "D3DCULL(7)".
std::string Unknown(const char* family, DWORD value) {
  return std::string(family) + "(" + std::to_string(value) + ")";
}

std::string FloatText(float value) { return base::FloatText(value); }

// The name comes from the row FindBlendFactor returns, so there is no second list of blend names
// to keep in step here. No row means null, which NamedOr handles.
const char* BlendName(DWORD value) {
  const BlendFactorInfo* info = FindBlendFactor(value);
  return info != nullptr ? info->name : nullptr;
}

const char* BlendOpName(DWORD value) {
  switch (value) {
    case D3DBLENDOP_ADD: return "D3DBLENDOP_ADD";
    case D3DBLENDOP_SUBTRACT: return "D3DBLENDOP_SUBTRACT";
    case D3DBLENDOP_REVSUBTRACT: return "D3DBLENDOP_REVSUBTRACT";
    case D3DBLENDOP_MIN: return "D3DBLENDOP_MIN";
    case D3DBLENDOP_MAX: return "D3DBLENDOP_MAX";
    default: return nullptr;
  }
}

// D3DCULL_NONE is 1, not 0, so a zeroed DWORD has no name here and is written as "D3DCULL(0)".
const char* CullName(DWORD value) {
  switch (value) {
    case D3DCULL_NONE: return "D3DCULL_NONE";
    case D3DCULL_CW: return "D3DCULL_CW";
    case D3DCULL_CCW: return "D3DCULL_CCW";
    default: return nullptr;
  }
}

// Works like BlendName, with the comparison rows as the source of the names.
const char* CmpName(DWORD value) {
  const CompareFuncInfo* info = FindCompareFunc(value);
  return info != nullptr ? info->name : nullptr;
}

const char* ZBufferName(DWORD value) {
  switch (value) {
    case D3DZB_FALSE: return "D3DZB_FALSE";
    case D3DZB_TRUE: return "D3DZB_TRUE";
    case D3DZB_USEW: return "D3DZB_USEW";
    default: return nullptr;
  }
}

const char* FillModeName(DWORD value) {
  switch (value) {
    case D3DFILL_POINT: return "D3DFILL_POINT";
    case D3DFILL_WIREFRAME: return "D3DFILL_WIREFRAME";
    case D3DFILL_SOLID: return "D3DFILL_SOLID";
    default: return nullptr;
  }
}

const char* ShadeModeName(DWORD value) {
  switch (value) {
    case D3DSHADE_FLAT: return "D3DSHADE_FLAT";
    case D3DSHADE_GOURAUD: return "D3DSHADE_GOURAUD";
    case D3DSHADE_PHONG: return "D3DSHADE_PHONG";
    default: return nullptr;
  }
}

const char* StencilOpName(DWORD value) {
  switch (value) {
    case D3DSTENCILOP_KEEP: return "D3DSTENCILOP_KEEP";
    case D3DSTENCILOP_ZERO: return "D3DSTENCILOP_ZERO";
    case D3DSTENCILOP_REPLACE: return "D3DSTENCILOP_REPLACE";
    case D3DSTENCILOP_INCRSAT: return "D3DSTENCILOP_INCRSAT";
    case D3DSTENCILOP_DECRSAT: return "D3DSTENCILOP_DECRSAT";
    case D3DSTENCILOP_INVERT: return "D3DSTENCILOP_INVERT";
    case D3DSTENCILOP_INCR: return "D3DSTENCILOP_INCR";
    case D3DSTENCILOP_DECR: return "D3DSTENCILOP_DECR";
    default: return nullptr;
  }
}

const char* FogModeName(DWORD value) {
  switch (value) {
    case D3DFOG_NONE: return "D3DFOG_NONE";
    case D3DFOG_EXP: return "D3DFOG_EXP";
    case D3DFOG_EXP2: return "D3DFOG_EXP2";
    case D3DFOG_LINEAR: return "D3DFOG_LINEAR";
    default: return nullptr;
  }
}

const char* MaterialSourceName(DWORD value) {
  switch (value) {
    case D3DMCS_MATERIAL: return "D3DMCS_MATERIAL";
    case D3DMCS_COLOR1: return "D3DMCS_COLOR1";
    case D3DMCS_COLOR2: return "D3DMCS_COLOR2";
    default: return nullptr;
  }
}

// The degree values are 1, 2, 3 and 5, so 4 falls to the default and ends up as "D3DDEGREE(4)".
const char* DegreeName(DWORD value) {
  switch (value) {
    case D3DDEGREE_LINEAR: return "D3DDEGREE_LINEAR";
    case D3DDEGREE_QUADRATIC: return "D3DDEGREE_QUADRATIC";
    case D3DDEGREE_CUBIC: return "D3DDEGREE_CUBIC";
    case D3DDEGREE_QUINTIC: return "D3DDEGREE_QUINTIC";
    default: return nullptr;
  }
}

const char* TextureOpName(DWORD value) {
  const TextureOpInfo* info = FindTextureOp(value);
  return info != nullptr ? info->name : nullptr;
}

// A texture argument is a source in the low bits plus optional modifier flags, so it can't be a
// single enum lookup. It builds its own string and its own fallback instead of going through
// NamedOr. For example 0x12 selects source 2 with the 0x10 flag and gives
// "D3DTA_TEXTURE|D3DTA_COMPLEMENT".
std::string TextureArgText(DWORD value) {
  std::string text;
  switch (value & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: text = "D3DTA_DIFFUSE"; break;
    case D3DTA_CURRENT: text = "D3DTA_CURRENT"; break;
    case D3DTA_TEXTURE: text = "D3DTA_TEXTURE"; break;
    case D3DTA_TFACTOR: text = "D3DTA_TFACTOR"; break;
    case D3DTA_SPECULAR: text = "D3DTA_SPECULAR"; break;
    case D3DTA_TEMP: text = "D3DTA_TEMP"; break;
    case D3DTA_CONSTANT: text = "D3DTA_CONSTANT"; break;
    // The whole value is reported, not just the masked source, so the modifier bits aren't lost:
    // 0x17 gives "D3DTA(23)".
    default: return Unknown("D3DTA", value);
  }
  if ((value & D3DTA_COMPLEMENT) != 0) {
    text += "|D3DTA_COMPLEMENT";
  }
  if ((value & D3DTA_ALPHAREPLICATE) != 0) {
    text += "|D3DTA_ALPHAREPLICATE";
  }
  // A bit outside the source and the two modifiers discards the text built so far. 0x42 has a
  // valid source 2, but the extra 0x40 makes the result "D3DTA(66)" rather than a name that hides
  // the bit.
  if ((value & ~(D3DTA_SELECTMASK | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE)) != 0) {
    return Unknown("D3DTA", value);
  }
  return text;
}

const char* TextureAddressName(DWORD value) {
  switch (value) {
    case D3DTADDRESS_WRAP: return "D3DTADDRESS_WRAP";
    case D3DTADDRESS_MIRROR: return "D3DTADDRESS_MIRROR";
    case D3DTADDRESS_CLAMP: return "D3DTADDRESS_CLAMP";
    case D3DTADDRESS_BORDER: return "D3DTADDRESS_BORDER";
    case D3DTADDRESS_MIRRORONCE: return "D3DTADDRESS_MIRRORONCE";
    default: return nullptr;
  }
}

const char* TextureFilterName(DWORD value) {
  switch (value) {
    case D3DTEXF_NONE: return "D3DTEXF_NONE";
    case D3DTEXF_POINT: return "D3DTEXF_POINT";
    case D3DTEXF_LINEAR: return "D3DTEXF_LINEAR";
    case D3DTEXF_ANISOTROPIC: return "D3DTEXF_ANISOTROPIC";
    default: return nullptr;
  }
}

// The null check must come first, because building a std::string from a null pointer is undefined
// behaviour.
std::string NamedOr(const char* name, const char* family, DWORD value) {
  return name != nullptr ? std::string(name) : Unknown(family, value);
}

}  // namespace

// A linear scan compares the state field, so row order doesn't matter and gaps in the enum cost
// nothing. If a state were listed twice, the first row would win.
const RenderStateInfo* FindRenderState(D3DRENDERSTATETYPE state) {
  for (const RenderStateInfo& info : kRenderStates) {
    if (info.state == state) {
      return &info;
    }
  }
  return nullptr;
}

const TextureStageStateInfo* FindTextureStageState(D3DTEXTURESTAGESTATETYPE type) {
  for (const TextureStageStateInfo& info : kTextureStageStates) {
    if (info.type == type) {
      return &info;
    }
  }
  return nullptr;
}

const SamplerStateInfo* FindSamplerState(D3DSAMPLERSTATETYPE type) {
  for (const SamplerStateInfo& info : kSamplerStates) {
    if (info.type == type) {
      return &info;
    }
  }
  return nullptr;
}

// The same DWORD reads differently by kind: 1 is "1" as Uint, "TRUE" as Bool and "D3DZB_TRUE" as
// ZBuffer. The kind should therefore come from the row of the state being written.
std::string FormatStateValue(ValueKind kind, DWORD value) {
  switch (kind) {
    case ValueKind::Uint: return std::to_string(value);
    case ValueKind::Hex: return Hex(value);
    case ValueKind::Bool:
      // Only 1 and 0 get words. Another nonzero value such as 2 is written as "2", which keeps
      // what was actually set visible.
      return value == TRUE ? "TRUE" : value == FALSE ? "FALSE" : std::to_string(value);
    // Float states travel as bit patterns, so the bits are reinterpreted, not converted:
    // 0x3F800000 becomes 1.0f, not 1065353216.
    case ValueKind::Float: return FloatText(std::bit_cast<float>(value));
    case ValueKind::ZBuffer: return NamedOr(ZBufferName(value), "D3DZB", value);
    case ValueKind::FillMode: return NamedOr(FillModeName(value), "D3DFILL", value);
    case ValueKind::ShadeMode: return NamedOr(ShadeModeName(value), "D3DSHADE", value);
    case ValueKind::Blend: return NamedOr(BlendName(value), "D3DBLEND", value);
    case ValueKind::BlendOp: return NamedOr(BlendOpName(value), "D3DBLENDOP", value);
    case ValueKind::Cull: return NamedOr(CullName(value), "D3DCULL", value);
    case ValueKind::Cmp: return NamedOr(CmpName(value), "D3DCMP", value);
    case ValueKind::StencilOp: return NamedOr(StencilOpName(value), "D3DSTENCILOP", value);
    case ValueKind::FogMode: return NamedOr(FogModeName(value), "D3DFOG", value);
    case ValueKind::MaterialSource: return NamedOr(MaterialSourceName(value), "D3DMCS", value);
    case ValueKind::Degree: return NamedOr(DegreeName(value), "D3DDEGREE", value);
    case ValueKind::TextureOp: return NamedOr(TextureOpName(value), "D3DTOP", value);
    case ValueKind::TextureArg: return TextureArgText(value);
    case ValueKind::TextureAddress: return NamedOr(TextureAddressName(value), "D3DTADDRESS", value);
    case ValueKind::TextureFilter: return NamedOr(TextureFilterName(value), "D3DTEXF", value);
  }
  // Reached only by a kind outside the enum. With no default label in the switch, a compiler can
  // warn when a new ValueKind has no case.
  return std::to_string(value);
}

std::optional<const char*> TransformName(D3DTRANSFORMSTATETYPE state) {
  switch (state) {
    case D3DTS_VIEW: return "D3DTS_VIEW";
    case D3DTS_PROJECTION: return "D3DTS_PROJECTION";
    case D3DTS_TEXTURE0: return "D3DTS_TEXTURE0";
    case D3DTS_TEXTURE1: return "D3DTS_TEXTURE1";
    case D3DTS_TEXTURE2: return "D3DTS_TEXTURE2";
    case D3DTS_TEXTURE3: return "D3DTS_TEXTURE3";
    case D3DTS_TEXTURE4: return "D3DTS_TEXTURE4";
    case D3DTS_TEXTURE5: return "D3DTS_TEXTURE5";
    case D3DTS_TEXTURE6: return "D3DTS_TEXTURE6";
    case D3DTS_TEXTURE7: return "D3DTS_TEXTURE7";
    // D3DTS_WORLD is world matrix 0, with value 256. The further world matrices, from 257 up,
    // match no case and give nullopt.
    case D3DTS_WORLD: return "D3DTS_WORLD";
  }
  return std::nullopt;
}

const char* FormatName(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_UNKNOWN: return "D3DFMT_UNKNOWN";
    case D3DFMT_R8G8B8: return "D3DFMT_R8G8B8";
    case D3DFMT_A8R8G8B8: return "D3DFMT_A8R8G8B8";
    case D3DFMT_X8R8G8B8: return "D3DFMT_X8R8G8B8";
    case D3DFMT_R5G6B5: return "D3DFMT_R5G6B5";
    case D3DFMT_L8: return "D3DFMT_L8";
    case D3DFMT_V8U8: return "D3DFMT_V8U8";
    case D3DFMT_D24S8: return "D3DFMT_D24S8";
    case D3DFMT_D24X8: return "D3DFMT_D24X8";
    case D3DFMT_D16: return "D3DFMT_D16";
    case D3DFMT_INDEX16: return "D3DFMT_INDEX16";
    case D3DFMT_INDEX32: return "D3DFMT_INDEX32";
  }
  // Unlike NamedOr, this fallback drops the number, so two unlisted formats give the same text.
  return "D3DFMT_?";
}

const char* PoolName(D3DPOOL pool) {
  switch (pool) {
    case D3DPOOL_DEFAULT: return "D3DPOOL_DEFAULT";
    case D3DPOOL_MANAGED: return "D3DPOOL_MANAGED";
    case D3DPOOL_SYSTEMMEM: return "D3DPOOL_SYSTEMMEM";
    case D3DPOOL_SCRATCH: return "D3DPOOL_SCRATCH";
  }
  return "D3DPOOL_?";
}

}  // namespace d3d9
