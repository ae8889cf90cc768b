// One table per state family: every state the device knows, its name and its default value
// right after CreateDevice. The device core, the trace and the tests all read these tables.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <optional>
#include <string>

#include "d3d9types.h"

namespace d3d9 {

// How a state's value is written in the trace.
enum class ValueKind {
  // Plain decimal. Besides counts and references it covers enums that have no name helper, such as
  // VERTEXBLEND and PATCHEDGESTYLE, and TEXCOORDINDEX, whose generation flags sit in the high
  // bits: 0x00010000 is written as 65536.
  Uint,
  // For values read by bits or bytes: colours, write masks, wrap flags and the clip plane mask.
  Hex,
  // Written as a word for 0 and 1 only; other numbers stay decimal.
  Bool,
  // The DWORD holds the bits of a 32-bit float. Marking such a state Uint would print 1.0f as
  // 1065353216.
  Float,
  // Separate from Bool because ZENABLE has a third setting, D3DZB_USEW, besides off and on.
  ZBuffer,
  FillMode,
  ShadeMode,
  // Blend factors, for the colour pair and the separate alpha pair alike.
  Blend,
  BlendOp,
  Cull,
  // Shared by the depth, alpha and stencil tests, including the counter-clockwise stencil
  // function.
  Cmp,
  // Used for the fail, depth-fail and pass operations of both stencil faces.
  StencilOp,
  // Shared by table fog and vertex fog, which take the same set of modes.
  FogMode,
  MaterialSource,
  Degree,
  TextureOp,
  // A source combined with modifier flags, so it is decoded by bits and not looked up as one enum
  // value. RESULTARG uses it too.
  TextureArg,
  TextureAddress,
  TextureFilter,
};

// One row per render state. The table fills the fields by position, so changing their order means
// changing every row.
struct RenderStateInfo {
  D3DRENDERSTATETYPE state;
  // A string literal with static lifetime, so the pointer can be kept without copying or freeing.
  const char* name;
  // The raw DWORD as the state holds it. For a Float state this is the bit pattern from FloatBits,
  // not a rounded number.
  DWORD defaultValue;
  // Must agree with how defaultValue is encoded, since FormatStateValue goes by the kind alone and
  // has no way to check it.
  ValueKind kind;
};

// Packs a float into the DWORD that Direct3D state values use, keeping its bits: 1.0f becomes
// 0x3F800000 and 64.0f becomes 0x42800000. An ordinary conversion would store 1 and 64, which read
// back as tiny denormal floats. Being constexpr, it lets the tables be built at compile time, and
// bit_cast refuses to compile if the two sizes differ.
constexpr DWORD FloatBits(float value) { return std::bit_cast<DWORD>(value); }

// ZENABLE's default is TRUE only with an automatic depth buffer; the device adjusts it.
inline constexpr RenderStateInfo kRenderStates[] = {
    {D3DRS_ZENABLE, "D3DRS_ZENABLE", D3DZB_TRUE, ValueKind::ZBuffer},
    {D3DRS_FILLMODE, "D3DRS_FILLMODE", D3DFILL_SOLID, ValueKind::FillMode},
    {D3DRS_SHADEMODE, "D3DRS_SHADEMODE", D3DSHADE_GOURAUD, ValueKind::ShadeMode},
    {D3DRS_ZWRITEENABLE, "D3DRS_ZWRITEENABLE", TRUE, ValueKind::Bool},
    {D3DRS_ALPHATESTENABLE, "D3DRS_ALPHATESTENABLE", FALSE, ValueKind::Bool},
    {D3DRS_LASTPIXEL, "D3DRS_LASTPIXEL", TRUE, ValueKind::Bool},
    {D3DRS_SRCBLEND, "D3DRS_SRCBLEND", D3DBLEND_ONE, ValueKind::Blend},
    {D3DRS_DESTBLEND, "D3DRS_DESTBLEND", D3DBLEND_ZERO, ValueKind::Blend},
    {D3DRS_CULLMODE, "D3DRS_CULLMODE", D3DCULL_CCW, ValueKind::Cull},
    {D3DRS_ZFUNC, "D3DRS_ZFUNC", D3DCMP_LESSEQUAL, ValueKind::Cmp},
    {D3DRS_ALPHAREF, "D3DRS_ALPHAREF", 0, ValueKind::Uint},
    {D3DRS_ALPHAFUNC, "D3DRS_ALPHAFUNC", D3DCMP_ALWAYS, ValueKind::Cmp},
    {D3DRS_DITHERENABLE, "D3DRS_DITHERENABLE", FALSE, ValueKind::Bool},
    {D3DRS_ALPHABLENDENABLE, "D3DRS_ALPHABLENDENABLE", FALSE, ValueKind::Bool},
    {D3DRS_FOGENABLE, "D3DRS_FOGENABLE", FALSE, ValueKind::Bool},
    {D3DRS_SPECULARENABLE, "D3DRS_SPECULARENABLE", FALSE, ValueKind::Bool},
    {D3DRS_FOGCOLOR, "D3DRS_FOGCOLOR", 0, ValueKind::Hex},
    {D3DRS_FOGTABLEMODE, "D3DRS_FOGTABLEMODE", D3DFOG_NONE, ValueKind::FogMode},
    {D3DRS_FOGSTART, "D3DRS_FOGSTART", FloatBits(0.0f), ValueKind::Float},
    {D3DRS_FOGEND, "D3DRS_FOGEND", FloatBits(1.0f), ValueKind::Float},
    {D3DRS_FOGDENSITY, "D3DRS_FOGDENSITY", FloatBits(1.0f), ValueKind::Float},
    {D3DRS_RANGEFOGENABLE, "D3DRS_RANGEFOGENABLE", FALSE, ValueKind::Bool},
    {D3DRS_STENCILENABLE, "D3DRS_STENCILENABLE", FALSE, ValueKind::Bool},
    {D3DRS_STENCILFAIL, "D3DRS_STENCILFAIL", D3DSTENCILOP_KEEP, ValueKind::StencilOp},
    {D3DRS_STENCILZFAIL, "D3DRS_STENCILZFAIL", D3DSTENCILOP_KEEP, ValueKind::StencilOp},
    {D3DRS_STENCILPASS, "D3DRS_STENCILPASS", D3DSTENCILOP_KEEP, ValueKind::StencilOp},
    {D3DRS_STENCILFUNC, "D3DRS_STENCILFUNC", D3DCMP_ALWAYS, ValueKind::Cmp},
    {D3DRS_STENCILREF, "D3DRS_STENCILREF", 0, ValueKind::Uint},
    {D3DRS_STENCILMASK, "D3DRS_STENCILMASK", 0xFFFFFFFFu, ValueKind::Hex},
    {D3DRS_STENCILWRITEMASK, "D3DRS_STENCILWRITEMASK", 0xFFFFFFFFu, ValueKind::Hex},
    {D3DRS_TEXTUREFACTOR, "D3DRS_TEXTUREFACTOR", 0xFFFFFFFFu, ValueKind::Hex},
    {D3DRS_WRAP0, "D3DRS_WRAP0", 0, ValueKind::Hex},
    {D3DRS_WRAP1, "D3DRS_WRAP1", 0, ValueKind::Hex},
    {D3DRS_WRAP2, "D3DRS_WRAP2", 0, ValueKind::Hex},
    {D3DRS_WRAP3, "D3DRS_WRAP3", 0, ValueKind::Hex},
    {D3DRS_WRAP4, "D3DRS_WRAP4", 0, ValueKind::Hex},
    {D3DRS_WRAP5, "D3DRS_WRAP5", 0, ValueKind::Hex},
    {D3DRS_WRAP6, "D3DRS_WRAP6", 0, ValueKind::Hex},
    {D3DRS_WRAP7, "D3DRS_WRAP7", 0, ValueKind::Hex},
    {D3DRS_CLIPPING, "D3DRS_CLIPPING", TRUE, ValueKind::Bool},
    {D3DRS_LIGHTING, "D3DRS_LIGHTING", TRUE, ValueKind::Bool},
    {D3DRS_AMBIENT, "D3DRS_AMBIENT", 0, ValueKind::Hex},
    {D3DRS_FOGVERTEXMODE, "D3DRS_FOGVERTEXMODE", D3DFOG_NONE, ValueKind::FogMode},
    {D3DRS_COLORVERTEX, "D3DRS_COLORVERTEX", TRUE, ValueKind::Bool},
    {D3DRS_LOCALVIEWER, "D3DRS_LOCALVIEWER", TRUE, ValueKind::Bool},
    {D3DRS_NORMALIZENORMALS, "D3DRS_NORMALIZENORMALS", FALSE, ValueKind::Bool},
    {D3DRS_DIFFUSEMATERIALSOURCE, "D3DRS_DIFFUSEMATERIALSOURCE", D3DMCS_COLOR1, ValueKind::MaterialSource},
    {D3DRS_SPECULARMATERIALSOURCE, "D3DRS_SPECULARMATERIALSOURCE", D3DMCS_COLOR2, ValueKind::MaterialSource},
    {D3DRS_AMBIENTMATERIALSOURCE, "D3DRS_AMBIENTMATERIALSOURCE", D3DMCS_MATERIAL, ValueKind::MaterialSource},
    {D3DRS_EMISSIVEMATERIALSOURCE, "D3DRS_EMISSIVEMATERIALSOURCE", D3DMCS_MATERIAL, ValueKind::MaterialSource},
    {D3DRS_VERTEXBLEND, "D3DRS_VERTEXBLEND", D3DVBF_DISABLE, ValueKind::Uint},
    {D3DRS_CLIPPLANEENABLE, "D3DRS_CLIPPLANEENABLE", 0, ValueKind::Hex},
    {D3DRS_POINTSIZE, "D3DRS_POINTSIZE", FloatBits(1.0f), ValueKind::Float},
    {D3DRS_POINTSIZE_MIN, "D3DRS_POINTSIZE_MIN", FloatBits(1.0f), ValueKind::Float},
    {D3DRS_POINTSPRITEENABLE, "D3DRS_POINTSPRITEENABLE", FALSE, ValueKind::Bool},
    {D3DRS_POINTSCALEENABLE, "D3DRS_POINTSCALEENABLE", FALSE, ValueKind::Bool},
    {D3DRS_POINTSCALE_A, "D3DRS_POINTSCALE_A", FloatBits(1.0f), ValueKind::Float},
    {D3DRS_POINTSCALE_B, "D3DRS_POINTSCALE_B", FloatBits(0.0f), ValueKind::Float},
    {D3DRS_POINTSCALE_C, "D3DRS_POINTSCALE_C", FloatBits(0.0f), ValueKind::Float},
    {D3DRS_MULTISAMPLEANTIALIAS, "D3DRS_MULTISAMPLEANTIALIAS", TRUE, ValueKind::Bool},
    {D3DRS_MULTISAMPLEMASK, "D3DRS_MULTISAMPLEMASK", 0xFFFFFFFFu, ValueKind::Hex},
    {D3DRS_PATCHEDGESTYLE, "D3DRS_PATCHEDGESTYLE", D3DPATCHEDGE_DISCRETE, ValueKind::Uint},
    {D3DRS_DEBUGMONITORTOKEN, "D3DRS_DEBUGMONITORTOKEN", D3DDMT_ENABLE, ValueKind::Uint},
    {D3DRS_POINTSIZE_MAX, "D3DRS_POINTSIZE_MAX", FloatBits(64.0f), ValueKind::Float},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, "D3DRS_INDEXEDVERTEXBLENDENABLE", FALSE, ValueKind::Bool},
    {D3DRS_COLORWRITEENABLE, "D3DRS_COLORWRITEENABLE", 0x0000000Fu, ValueKind::Hex},
    {D3DRS_TWEENFACTOR, "D3DRS_TWEENFACTOR", FloatBits(0.0f), ValueKind::Float},
    {D3DRS_BLENDOP, "D3DRS_BLENDOP", D3DBLENDOP_ADD, ValueKind::BlendOp},
    {D3DRS_POSITIONDEGREE, "D3DRS_POSITIONDEGREE", D3DDEGREE_CUBIC, ValueKind::Degree},
    {D3DRS_NORMALDEGREE, "D3DRS_NORMALDEGREE", D3DDEGREE_LINEAR, ValueKind::Degree},
    {D3DRS_SCISSORTESTENABLE, "D3DRS_SCISSORTESTENABLE", FALSE, ValueKind::Bool},
    {D3DRS_SLOPESCALEDEPTHBIAS, "D3DRS_SLOPESCALEDEPTHBIAS", FloatBits(0.0f), ValueKind::Float},
    {D3DRS_ANTIALIASEDLINEENABLE, "D3DRS_ANTIALIASEDLINEENABLE", FALSE, ValueKind::Bool},
    {D3DRS_MINTESSELLATIONLEVEL, "D3DRS_MINTESSELLATIONLEVEL", FloatBits(1.0f), ValueKind::Float},
    {D3DRS_MAXTESSELLATIONLEVEL, "D3DRS_MAXTESSELLATIONLEVEL", FloatBits(1.0f), ValueKind::Float},
    {D3DRS_ADAPTIVETESS_X, "D3DRS_ADAPTIVETESS_X", FloatBits(0.0f), ValueKind::Float},
    {D3DRS_ADAPTIVETESS_Y, "D3DRS_ADAPTIVETESS_Y", FloatBits(0.0f), ValueKind::Float},
    {D3DRS_ADAPTIVETESS_Z, "D3DRS_ADAPTIVETESS_Z", FloatBits(1.0f), ValueKind::Float},
    {D3DRS_ADAPTIVETESS_W, "D3DRS_ADAPTIVETESS_W", FloatBits(0.0f), ValueKind::Float},
    {D3DRS_ENABLEADAPTIVETESSELLATION, "D3DRS_ENABLEADAPTIVETESSELLATION", FALSE, ValueKind::Bool},
    {D3DRS_TWOSIDEDSTENCILMODE, "D3DRS_TWOSIDEDSTENCILMODE", FALSE, ValueKind::Bool},
    {D3DRS_CCW_STENCILFAIL, "D3DRS_CCW_STENCILFAIL", D3DSTENCILOP_KEEP, ValueKind::StencilOp},
    {D3DRS_CCW_STENCILZFAIL, "D3DRS_CCW_STENCILZFAIL", D3DSTENCILOP_KEEP, ValueKind::StencilOp},
    {D3DRS_CCW_STENCILPASS, "D3DRS_CCW_STENCILPASS", D3DSTENCILOP_KEEP, ValueKind::StencilOp},
    {D3DRS_CCW_STENCILFUNC, "D3DRS_CCW_STENCILFUNC", D3DCMP_ALWAYS, ValueKind::Cmp},
    {D3DRS_COLORWRITEENABLE1, "D3DRS_COLORWRITEENABLE1", 0x0000000Fu, ValueKind::Hex},
    {D3DRS_COLORWRITEENABLE2, "D3DRS_COLORWRITEENABLE2", 0x0000000Fu, ValueKind::Hex},
    {D3DRS_COLORWRITEENABLE3, "D3DRS_COLORWRITEENABLE3", 0x0000000Fu, ValueKind::Hex},
    {D3DRS_BLENDFACTOR, "D3DRS_BLENDFACTOR", 0xFFFFFFFFu, ValueKind::Hex},
    {D3DRS_SRGBWRITEENABLE, "D3DRS_SRGBWRITEENABLE", FALSE, ValueKind::Bool},
    {D3DRS_DEPTHBIAS, "D3DRS_DEPTHBIAS", FloatBits(0.0f), ValueKind::Float},
    {D3DRS_WRAP8, "D3DRS_WRAP8", 0, ValueKind::Hex},
    {D3DRS_WRAP9, "D3DRS_WRAP9", 0, ValueKind::Hex},
    {D3DRS_WRAP10, "D3DRS_WRAP10", 0, ValueKind::Hex},
    {D3DRS_WRAP11, "D3DRS_WRAP11", 0, ValueKind::Hex},
    {D3DRS_WRAP12, "D3DRS_WRAP12", 0, ValueKind::Hex},
    {D3DRS_WRAP13, "D3DRS_WRAP13", 0, ValueKind::Hex},
    {D3DRS_WRAP14, "D3DRS_WRAP14", 0, ValueKind::Hex},
    {D3DRS_WRAP15, "D3DRS_WRAP15", 0, ValueKind::Hex},
    {D3DRS_SEPARATEALPHABLENDENABLE, "D3DRS_SEPARATEALPHABLENDENABLE", FALSE, ValueKind::Bool},
    {D3DRS_SRCBLENDALPHA, "D3DRS_SRCBLENDALPHA", D3DBLEND_ONE, ValueKind::Blend},
    {D3DRS_DESTBLENDALPHA, "D3DRS_DESTBLENDALPHA", D3DBLEND_ZERO, ValueKind::Blend},
    {D3DRS_BLENDOPALPHA, "D3DRS_BLENDOPALPHA", D3DBLENDOP_ADD, ValueKind::BlendOp},
};

// Texture stages need two defaults because stage 0 starts out active while the later ones start
// disabled. The two DWORD columns sit side by side, so swapping them in a row would still compile
// and would silently exchange the defaults.
struct TextureStageStateInfo {
  D3DTEXTURESTAGESTATETYPE type;
  const char* name;
  // Differs from the next column in two rows only: COLOROP starts as MODULATE and ALPHAOP as
  // SELECTARG1 here, while both are DISABLE for the other stages.
  DWORD defaultStage0;
  // Applies to stages 1 to 7. The 0 in the TEXCOORDINDEX row is not the value for those stages:
  // stage 3, for example, starts with 3, so code that fills in defaults has to treat that row
  // separately.
  DWORD defaultOtherStages;  // TEXCOORDINDEX: the stage's own index instead
  ValueKind kind;
};

// The type values have gaps, so a row's position is not its type: CONSTANT is the last row but has
// value 32. Look rows up with FindTextureStageState instead of indexing by type. The bump matrix
// and luminance rows hold floats and go through FloatBits, though 0.0f happens to be all zero
// bits.
inline constexpr TextureStageStateInfo kTextureStageStates[] = {
    {D3DTSS_COLOROP, "D3DTSS_COLOROP", D3DTOP_MODULATE, D3DTOP_DISABLE, ValueKind::TextureOp},
    {D3DTSS_COLORARG1, "D3DTSS_COLORARG1", D3DTA_TEXTURE, D3DTA_TEXTURE, ValueKind::TextureArg},
    {D3DTSS_COLORARG2, "D3DTSS_COLORARG2", D3DTA_CURRENT, D3DTA_CURRENT, ValueKind::TextureArg},
    {D3DTSS_ALPHAOP, "D3DTSS_ALPHAOP", D3DTOP_SELECTARG1, D3DTOP_DISABLE, ValueKind::TextureOp},
    {D3DTSS_ALPHAARG1, "D3DTSS_ALPHAARG1", D3DTA_TEXTURE, D3DTA_TEXTURE, ValueKind::TextureArg},
    {D3DTSS_ALPHAARG2, "D3DTSS_ALPHAARG2", D3DTA_CURRENT, D3DTA_CURRENT, ValueKind::TextureArg},
    {D3DTSS_BUMPENVMAT00, "D3DTSS_BUMPENVMAT00", FloatBits(0.0f), FloatBits(0.0f), ValueKind::Float},
    {D3DTSS_BUMPENVMAT01, "D3DTSS_BUMPENVMAT01", FloatBits(0.0f), FloatBits(0.0f), ValueKind::Float},
    {D3DTSS_BUMPENVMAT10, "D3DTSS_BUMPENVMAT10", FloatBits(0.0f), FloatBits(0.0f), ValueKind::Float},
    {D3DTSS_BUMPENVMAT11, "D3DTSS_BUMPENVMAT11", FloatBits(0.0f), FloatBits(0.0f), ValueKind::Float},
    {D3DTSS_TEXCOORDINDEX, "D3DTSS_TEXCOORDINDEX", 0, 0, ValueKind::Uint},
    {D3DTSS_BUMPENVLSCALE, "D3DTSS_BUMPENVLSCALE", FloatBits(0.0f), FloatBits(0.0f), ValueKind::Float},
    {D3DTSS_BUMPENVLOFFSET, "D3DTSS_BUMPENVLOFFSET", FloatBits(0.0f), FloatBits(0.0f), ValueKind::Float},
    {D3DTSS_TEXTURETRANSFORMFLAGS, "D3DTSS_TEXTURETRANSFORMFLAGS", D3DTTFF_DISABLE, D3DTTFF_DISABLE, ValueKind::Uint},
    {D3DTSS_COLORARG0, "D3DTSS_COLORARG0", D3DTA_CURRENT, D3DTA_CURRENT, ValueKind::TextureArg},
    {D3DTSS_ALPHAARG0, "D3DTSS_ALPHAARG0", D3DTA_CURRENT, D3DTA_CURRENT, ValueKind::TextureArg},
    {D3DTSS_RESULTARG, "D3DTSS_RESULTARG", D3DTA_CURRENT, D3DTA_CURRENT, ValueKind::TextureArg},
    {D3DTSS_CONSTANT, "D3DTSS_CONSTANT", 0, 0, ValueKind::Hex},
};

// A single default column is enough here, as the table makes no difference between samplers,
// unlike the texture stages.
struct SamplerStateInfo {
  D3DSAMPLERSTATETYPE type;
  const char* name;
  // Enum, integer, colour or float bits, depending on kind. MIPMAPLODBIAS is the float among the
  // sampler states.
  DWORD defaultValue;
  ValueKind kind;
};

// Types run from 1 to 13 and the rows follow that order, so row 0 holds type 1. Using a type
// directly as an index would read the next state's row, and type 13 would read past the end. With
// MIPFILTER at D3DTEXF_NONE, a fresh sampler uses no mipmaps until that state is set.
inline constexpr SamplerStateInfo kSamplerStates[] = {
    {D3DSAMP_ADDRESSU, "D3DSAMP_ADDRESSU", D3DTADDRESS_WRAP, ValueKind::TextureAddress},
    {D3DSAMP_ADDRESSV, "D3DSAMP_ADDRESSV", D3DTADDRESS_WRAP, ValueKind::TextureAddress},
    {D3DSAMP_ADDRESSW, "D3DSAMP_ADDRESSW", D3DTADDRESS_WRAP, ValueKind::TextureAddress},
    {D3DSAMP_BORDERCOLOR, "D3DSAMP_BORDERCOLOR", 0, ValueKind::Hex},
    {D3DSAMP_MAGFILTER, "D3DSAMP_MAGFILTER", D3DTEXF_POINT, ValueKind::TextureFilter},
    {D3DSAMP_MINFILTER, "D3DSAMP_MINFILTER", D3DTEXF_POINT, ValueKind::TextureFilter},
    {D3DSAMP_MIPFILTER, "D3DSAMP_MIPFILTER", D3DTEXF_NONE, ValueKind::TextureFilter},
    {D3DSAMP_MIPMAPLODBIAS, "D3DSAMP_MIPMAPLODBIAS", FloatBits(0.0f), ValueKind::Float},
    {D3DSAMP_MAXMIPLEVEL, "D3DSAMP_MAXMIPLEVEL", 0, ValueKind::Uint},
    {D3DSAMP_MAXANISOTROPY, "D3DSAMP_MAXANISOTROPY", 1, ValueKind::Uint},
    {D3DSAMP_SRGBTEXTURE, "D3DSAMP_SRGBTEXTURE", FALSE, ValueKind::Bool},
    {D3DSAMP_ELEMENTINDEX, "D3DSAMP_ELEMENTINDEX", 0, ValueKind::Uint},
    {D3DSAMP_DMAPOFFSET, "D3DSAMP_DMAPOFFSET", 0, ValueKind::Uint},
};

// Limits of the device.
constexpr DWORD kRenderStateCount = 256;     // render state values are below this
// Valid stages are 0 to 7, matching the transforms D3DTS_TEXTURE0 to D3DTS_TEXTURE7.
constexpr DWORD kTextureStageCount = 8;
// One more than the highest type, D3DTSS_CONSTANT at 32, so an array of this size can be indexed
// by type directly. It is not the number of rows in kTextureStageStates, which is smaller because
// of the gaps.
constexpr DWORD kTextureStageStateCount = 33;
// Covers sampler indices 0 to 15. The special displacement map and vertex texture samplers are
// numbered from 256 up and fall outside this range.
constexpr DWORD kSamplerCount = 16;
// Again highest type plus one: D3DSAMP_DMAPOFFSET is 13, and slot 0 matches no sampler state.
constexpr DWORD kSamplerStateCount = 14;
// Register indices run from 0 to 255. For a range, start plus count must not exceed this limit:
// start 250 with count 6 just fits, and count 7 does not.
constexpr UINT kVertexShaderConstantCount = 256;
// Far fewer than for vertex shaders, so a range check must use the limit of its own shader type:
// register 40 is in range there but not here.
constexpr UINT kPixelShaderConstantCount = 32;

// Returns a pointer into the constant table, valid for the whole run and not to be freed. Null
// means the state has no row, so check before reading the name or the default; being below
// kRenderStateCount doesn't guarantee a row.
const RenderStateInfo* FindRenderState(D3DRENDERSTATETYPE state);
// Takes no stage number: the row holds both defaults, and the caller picks the column for its
// stage.
const TextureStageStateInfo* FindTextureStageState(D3DTEXTURESTAGESTATETYPE type);
// Null for a type without a row, such as 0. The same row serves each of the samplers.
const SamplerStateInfo* FindSamplerState(D3DSAMPLERSTATETYPE type);

// The value written the way the trace shows it: an enum name, TRUE/FALSE, a float, 0x....
std::string FormatStateValue(ValueKind kind, DWORD value);

// "D3DTS_WORLD", "D3DTS_VIEW", ...; nullopt for a transform the device does not keep.
std::optional<const char*> TransformName(D3DTRANSFORMSTATETYPE state);

// Never null, so the result can go straight into a string. A format without a case gives
// "D3DFMT_?", which makes this text for display and not a key for telling formats apart.
const char* FormatName(D3DFORMAT format);
// Follows the same rule as FormatName, with "D3DPOOL_?" for a value outside the four pools.
const char* PoolName(D3DPOOL pool);

}  // namespace d3d9
