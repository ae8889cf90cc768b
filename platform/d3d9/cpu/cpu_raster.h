// A software rasterizer for the device's draws: triangles lists of vertices already transformed
// to clip space, fixed-function texture stages or a ps_1_x program, alpha test, depth test and
// blending into 32-bit colour and float depth buffers in memory.
//
// Every state field holds the Direct3D 9 enumeration value or float the device keeps, so a
// backend fills these structs straight from its state. The rasterizer owns no device state.
//
// Conventions:
// - Pixel (i, j) has its centre at screen coordinates (i, j); row 0 is the top of the picture.
//   Screen x = X + (1 + x/w) * Width / 2, y = Y + (1 - y/w) * Height / 2, both snapped to
//   1/16 pixel; the top-left fill rule decides pixels whose centre lies on an edge.
// - Triangles are clipped in homogeneous space against the near (z = 0) and far (z = w) planes
//   and a guard band; pixels outside the viewport are never written.
// - Depth is a 32-bit float per pixel: MinZ + z/w * (MaxZ - MinZ), interpolated linearly on the
//   screen (colours and texture coordinates are interpolated perspective-correctly).
// - Colour is one 32-bit word per pixel, 0xAARRGGBB. A colour computed as a float in [0, 1] is
//   stored as floor(c * 255 + 0.5). Blending works on those 8-bit values: a factor f and value v
//   give round(v * f / 255) per term, the terms are summed (or subtracted) and clamped to 0..255;
//   MIN and MAX compare the unweighted values.
// - Triangles are always filled: there is no wireframe or point fill mode.
// - Results are the same bytes on every machine, for any thread count and instruction set.
//
// Work is deferred: Draw and Clear record commands and bin triangles into tiles, Finish draws
// them with the worker threads. Submit starts drawing what was recorded and returns at once, so
// that the caller can record the next frame while the workers draw this one; the target's
// memory is complete after the next Finish. Draw copies everything it is given except textures
// and pixel programs, which must stay alive and unchanged until the next Finish (UpdateTexture
// takes care of the textures: a texture that a submitted frame still reads gets its new texels
// in a second copy). Work not finished when the renderer is destroyed is dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace sm1 {
class PixelProgram;
struct Shader;
}

namespace d3d9::cpu {

constexpr int kStageCount = 8;
constexpr int kTexCoordSetCount = 8;

// A texture converted once to the layout the samplers read. Owned by the caller; give it new
// contents with Renderer::UpdateTexture.
class Texture {
 public:
  // One level's source bytes in the Direct3D format, rows `pitch` bytes apart; `version` changes
  // whenever the bytes do (a level whose version is unchanged is not converted again).
  struct Level {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t pitch = 0;
    const std::uint8_t* bytes = nullptr;
    std::uint64_t version = 0;
  };

  Texture();
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  // Formats: D3DFMT_A8R8G8B8, X8R8G8B8 (alpha reads 1), R5G6B5 (alpha 1), L8 (L, L, L, 1) and
  // V8U8 (du in red, dv in green, signed: byte / 127 with -128 read as -1; blue and alpha 1).
  static bool SupportsFormat(std::uint32_t d3dFormat);
  // Whether stage operations treat this texture as a bump map (V8U8).
  bool IsBumpMap() const;
  bool Empty() const;

  struct Data;
  // The current copy: the one draws recorded from now on read.
  Data& data() { return *copies_[current_]; }
  const Data& data() const { return *copies_[current_]; }
  // The other copy (made on first use), which becomes the current one.
  Data& Flip();

 private:
  std::unique_ptr<Data> copies_[2];
  int current_ = 0;
};

// D3DSAMP_* values of one sampler.
struct SamplerState {
  std::uint32_t addressU = 1;     // D3DTADDRESS_WRAP, MIRROR, CLAMP, BORDER, MIRRORONCE
  std::uint32_t addressV = 1;
  std::uint32_t magFilter = 1;    // D3DTEXF_POINT; LINEAR and ANISOTROPIC filter linearly
  std::uint32_t minFilter = 1;
  std::uint32_t mipFilter = 0;    // D3DTEXF_NONE: level 0 only; POINT: nearest level; LINEAR: blend two
  std::uint32_t maxMipLevel = 0;  // D3DSAMP_MAXMIPLEVEL: the largest level used is this one
  float mipLodBias = 0.0f;        // D3DSAMP_MIPMAPLODBIAS as a float
  std::uint32_t borderColor = 0;  // D3DCOLOR
};

// One fixed-function texture stage: D3DTSS_* values.
struct TextureStage {
  std::uint8_t colorOp = 1;             // D3DTOP_*; DISABLE ends the cascade
  std::uint8_t colorArg[3] = {1, 2, 1};  // ARG0, ARG1, ARG2: D3DTA_* with COMPLEMENT/ALPHAREPLICATE
  std::uint8_t alphaOp = 1;
  std::uint8_t alphaArg[3] = {1, 2, 1};
  std::uint8_t resultArg = 1;   // D3DTA_CURRENT or D3DTA_TEMP
  std::uint8_t texCoordSet = 0;  // D3DTSS_TEXCOORDINDEX (the set number only)
  float bumpMatrix[4] = {0, 0, 0, 0};  // BUMPENVMAT00, 01, 10, 11
  float luminanceScale = 0.0f;         // BUMPENVLSCALE
  float luminanceOffset = 0.0f;        // BUMPENVLOFFSET
  float constant[4] = {0, 0, 0, 0};    // D3DTSS_CONSTANT as r, g, b, a in [0, 1]
};

// The vertices of a draw: `count` vertices of `stride` floats each. Each vertex holds its clip
// position (x, y, z, w) at float 0, and diffuse and specular colours (r, g, b, a, already
// saturated) and texture coordinate sets (4 floats each) at the offsets given; an offset of -1
// reads diffuse (1, 1, 1, 1), specular (0, 0, 0, 1), a coordinate set (0, 0, 0, 1).
struct VertexData {
  const float* floats = nullptr;
  std::uint32_t count = 0;
  std::uint32_t stride = 0;
  std::int32_t diffuse = 4;
  std::int32_t specular = 8;
  std::array<std::int32_t, kTexCoordSetCount> texCoord{-1, -1, -1, -1, -1, -1, -1, -1};
};

// A triangle list: 3 x triangleCount indices of 16 or 32 bits; each index plus indexBias picks
// a vertex. Triangles with a vertex outside the vertex data are skipped.
struct IndexData {
  const void* indices = nullptr;
  bool sixteenBit = true;
  std::uint32_t triangleCount = 0;
  std::int64_t indexBias = 0;
  // The smallest and largest index (before the bias) when the caller has found them, which
  // saves the renderer a pass over the indices; lowest > highest: not known. Triangles naming
  // an index outside them are skipped.
  std::uint32_t lowest = 1;
  std::uint32_t highest = 0;
};

struct Viewport {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float minZ = 0.0f;
  float maxZ = 1.0f;
};

struct BlendState {
  bool enable = false;  // D3DRS_ALPHABLENDENABLE
  std::uint32_t source = 2;       // D3DBLEND_* (BOTHSRCALPHA and BOTHINVSRCALPHA set both factors)
  std::uint32_t destination = 1;
  std::uint32_t op = 1;           // D3DBLENDOP_*
  bool separateAlpha = false;     // D3DRS_SEPARATEALPHABLENDENABLE
  std::uint32_t sourceAlpha = 2;
  std::uint32_t destinationAlpha = 1;
  std::uint32_t opAlpha = 1;
  std::uint32_t factor = 0xFFFFFFFFu;  // D3DRS_BLENDFACTOR, a D3DCOLOR
};

// Everything a draw reads besides its vertices, indices and textures.
struct DrawState {
  // Pixel stage: the program when set, otherwise the fixed-function stages. The cascade ends at
  // the first stage whose COLOROP is DISABLE, at stageCount, or at the first stage whose
  // operations read a texture that is not bound (that stage takes no part either).
  // A ps_1_x program: the decoded shader (run over SIMD lanes when it uses only the arithmetic
  // instructions, tex, texcoord/texcrd, texkill, texbem, texbeml and bem) and the same shader
  // as the reference machine, which runs it per pixel otherwise. Both must outlive the next
  // Finish. The shader alone is not enough; the program alone is (per pixel).
  const sm1::PixelProgram* pixelProgram = nullptr;
  const sm1::Shader* pixelShader = nullptr;
  float pixelConstants[8][4] = {};  // c0..c7 of the program as set (clamped to [-1, 1] when read)
  std::array<TextureStage, kStageCount> stages{};
  std::uint8_t stageCount = kStageCount;
  float textureFactor[4] = {1, 1, 1, 1};  // D3DRS_TEXTUREFACTOR as r, g, b, a
  bool specularEnable = false;

  // Per stage: the texture (null when none is bound) and its sampler.
  std::array<const Texture*, kStageCount> textures{};
  std::array<SamplerState, kStageCount> samplers{};

  std::uint32_t cullMode = 3;  // D3DCULL_NONE, CW, CCW (clockwise on screen is the front)
  Viewport viewport;
  bool depthEnable = true;        // D3DRS_ZENABLE
  bool depthWrite = true;         // D3DRS_ZWRITEENABLE
  std::uint32_t depthFunc = 4;    // D3DCMP_LESSEQUAL
  bool alphaTest = false;         // D3DRS_ALPHATESTENABLE
  std::uint32_t alphaFunc = 8;    // D3DCMP_ALWAYS; compares the 8-bit alpha with alphaRef
  std::uint32_t alphaRef = 0;     // 0..255
  BlendState blend;
  std::uint32_t colorWriteMask = 0xF;  // D3DCOLORWRITEENABLE: 1 red, 2 green, 4 blue, 8 alpha
};

// The memory drawn into; owned by the caller. A target without alpha (X8R8G8B8) reads alpha 1
// for blending and stores alpha 255.
struct Target {
  std::uint32_t* color = nullptr;  // width x height words, pitch words apart
  float* depth = nullptr;          // null: no depth buffer (depth test and write are off)
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t colorPitch = 0;  // in pixels
  std::size_t depthPitch = 0;  // in pixels
  bool hasAlpha = true;
};

enum class InstructionSet { Auto, Sse2, Avx2, Avx512 };

struct RendererOptions {
  int threads = 0;  // 0: one per processor this process may run on
  // Auto: the widest the processor has (AVX-512 F/BW/DQ/VL, else AVX2, else SSE2); a set the
  // processor lacks falls back the same way.
  InstructionSet instructionSet = InstructionSet::Auto;
};

class Renderer {
 public:
  explicit Renderer(const RendererOptions& options = {});
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Draws into `target` from now on (finishes the work recorded for the previous one).
  void SetTarget(const Target& target);

  // D3DCLEAR_TARGET and/or D3DCLEAR_ZBUFFER over the rectangle [x1, x2) x [y1, y2), clipped to
  // the target. Write masks do not apply.
  void Clear(int x1, int y1, int x2, int y2, std::uint32_t flags, std::uint32_t color, float z);

  // Records one triangle-list draw.
  void Draw(const DrawState& state, const VertexData& vertices, const IndexData& indices);

  // Converts a texture's levels (format: a D3DFORMAT value). Returns false for an unsupported
  // format or missing bytes; the texture is then empty and samples as (0, 0, 0, 1). Recorded
  // draws that read the texture are drawn first.
  bool UpdateTexture(Texture& texture, std::uint32_t d3dFormat, std::span<const Texture::Level> levels);

  // Starts drawing everything recorded on the worker threads (after the work submitted before
  // is done) and returns without waiting. With one thread it is Finish.
  void Submit();

  // Waits for the work submitted so far; what was recorded since stays recorded.
  void FinishSubmitted();

  // Draws everything recorded and submitted; the target's memory is complete when it returns.
  void Finish();

  // Scales a picture of width x height words (0xAARRGGBB, rows `pitch` words apart) into one
  // of destinationWidth x destinationHeight with bilinear filtering as a GPU's linear filter
  // does (pixel centres, edges clamped, 8-bit weights), on all threads. Work submitted before
  // is finished first; recorded work stays recorded.
  void Scale(const std::uint32_t* source, int width, int height, std::size_t pitch, std::uint32_t* destination,
             int destinationWidth, int destinationHeight, std::size_t destinationPitch);

  // Copies `bytes` bytes on all threads, after finishing all work: a picture just drawn lies
  // in the caches of the threads that drew it. The ranges must not overlap.
  void Copy(const void* source, std::size_t bytes, void* destination);

  InstructionSet ActiveInstructionSet() const;
  int ThreadCount() const;
  // Problems met so far (unsupported states), one per line, each reported once.
  std::string Problems() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether this processor runs the AVX2 path, and the AVX-512 one.
bool ProcessorHasAvx2();
bool ProcessorHasAvx512();

// "SSE2", "AVX2" or "AVX-512".
const char* InstructionSetName(InstructionSet set);

}  // namespace d3d9::cpu
