// Private structures shared by the renderer's front end (clipping, set-up, binning, threads)
// and the per-instruction-set tile kernels.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "cpu_raster.h"

namespace d3d9::cpu {

// Tiles are kTileWidth x kTileHeight pixels: wide ones cross fewer small triangles than square
// ones of the same area. 256 x 64 (40 tiles in an 800x600 frame) measured faster on two
// threads than 128 x 64, 128 x 128, 200 x 64 or 256 x 32.
constexpr int kTileWidth = 256;
constexpr int kTileHeight = 64;
constexpr int kSubpixelBits = 4;       // screen positions are snapped to 1/16 pixel
constexpr int kMaxTargetSize = 4096;   // the fixed-point edge functions need |x| < 2^13 pixels
constexpr int kMaxLevels = 16;

// A texture level in the sampling layout: one 0xAARRGGBB word per texel, rows `width` apart,
// stored at `offset` words into Texture::Data::texels. V8U8 stores du + 128 in red and dv + 128
// in green (blue and alpha 255); the samplers decode them as signed.
struct LevelLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t offset = 0;
  std::uint64_t version = ~std::uint64_t{0};
};

struct Texture::Data {
  std::vector<std::uint32_t> texels;
  std::array<LevelLayout, kMaxLevels> levels{};
  // The same sizes and offsets as flat tables for per-lane look-ups.
  std::array<std::uint32_t, kMaxLevels> widths{};
  std::array<std::uint32_t, kMaxLevels> heights{};
  std::array<std::uint32_t, kMaxLevels> offsets{};
  int levelCount = 0;
  bool powerOfTwo = false;  // every level's width and height
  int log2Width0 = 0;
  bool signedRG = false;  // V8U8
  std::uint32_t format = 0;
  mutable std::uint64_t lastBatch = ~std::uint64_t{0};  // the batch of the last draw that read it
};

// Linear magnification, point minification, no mip-maps, bias or clamp, wrapping a power of two
// both ways: the commonest sampling, which the kernels' fastest loops have compiled in.
// (D3DTEXF_NONE is 0, LINEAR 2; D3DTADDRESS_WRAP is 1.)
inline bool SamplesMagLinearWrap(const Texture::Data& t, const SamplerState& s) {
  const bool mipmapped = s.mipFilter != 0 && t.levelCount > 1;
  return t.levelCount != 0 && s.minFilter < 2 && s.magFilter >= 2 && !mipmapped && s.mipLodBias == 0.0f &&
         s.maxMipLevel == 0 && t.powerOfTwo && s.addressU == 1 && s.addressV == 1;
}

// Decoding of a stored texel channel: unsigned c / 255, or for signed red and green
// max((c - 128) / 127, -1).
constexpr float kInv255 = 1.0f / 255.0f;
constexpr float kInv127 = 1.0f / 127.0f;

// Converts the levels whose version changed (all of them when the format or sizes did).
// Returns false, leaving the texture empty, for an unsupported format or missing bytes.
bool ConvertTexture(Texture::Data& data, std::uint32_t format, std::span<const Texture::Level> levels);

// Sampling helpers shared by every path (the scalar one serves pixel programs).
// lambda: the level of detail before bias and clamps, in log2 texels of level 0.
void SampleScalar(const Texture::Data& texture, const SamplerState& sampler, float u, float v, float lambda,
                  float rgba[4]);
// log2 of a positive float by exponent and a fixed polynomial: the same bits everywhere.
float Log2Approx(float x);

// Which interpolated inputs a draw's pixels read.
enum AttributeSlot : int { kSlotDiffuse = 0, kSlotSpecular = 1, kSlotTexCoord0 = 2, kSlotCount = 10 };
// The most floats a vertex's stored components take: four per slot.
constexpr int kMaxComponents = 4 * kSlotCount;

// A compiled fixed-function stage (after the cascade rules).
struct CompiledStage {
  std::uint8_t colorOp = 0;
  std::uint8_t colorArg[3] = {};
  std::uint8_t alphaOp = 0;
  std::uint8_t alphaArg[3] = {};
  bool toTemp = false;
  bool hasTexture = false;
  bool signedTexture = false;
  bool bumpPending = false;       // the previous stage was a bump stage: offset this sample
  bool bumpLuminance = false;     // ... and scale it by the luminance factor
  std::uint8_t texSlot = 0;       // attribute slot of the coordinates
};

// What a pixel program names: temporaries r0-r5, texture registers t0-t7, colours v0 and v1,
// and the coordinate sets it reads. Registers and inputs it never names are never read.
constexpr std::uint32_t kUsesTemp0 = 1u << 0;
constexpr std::uint32_t kUsesTexture0 = 1u << 8;
constexpr std::uint32_t kUsesColor0 = 1u << 16;
constexpr std::uint32_t kUsesCoordSet0 = 1u << 24;

// Pixel programs the kernels have compiled in, recognised by their instructions (ps_1_1 to 1_3,
// no modifiers, whole registers): the lane machine's steps in the same order, kept in registers
// and shaded where the pixels lie. Only for draws whose sampled stages all have a texture that
// SamplesMagLinearWrap; any other program runs on the lane machine.
enum class CompiledProgram : std::uint8_t {
  kNone,
  kBumpedLookupLit,           // tex t0; texbem t1, t0; mad r0, t1, v0, v1
  kModulatePlusBumpedLookup,  // tex t0; tex t1; texbem t2, t1; mul r0, t0, v0; mad r0, t2, v1, r0
};

// The alpha of a single MODULATE stage: the diffuse alpha unchanged (DISABLE), or clamped:
// the texture's, the diffuse's, or their product; kAlphaNone: not computed (alphaUnused).
enum : std::uint8_t { kAlphaCurrent, kAlphaTexture, kAlphaDiffuse, kAlphaProduct, kAlphaNone };

struct DrawRecord {
  DrawState state;
  // Attribute components stored per triangle: for each slot, the first component index (-1:
  // not stored) and the number of components.
  std::array<std::int16_t, kSlotCount> slotFirst{};
  std::array<std::uint8_t, kSlotCount> slotComponents{};
  int componentCount = 0;
  std::array<CompiledStage, kStageCount> stages{};
  // Per stage: the copy of the bound texture that the draw reads (null when none is bound).
  std::array<const Texture::Data*, kStageCount> textures{};
  int stageCount = 0;
  bool usesTemp = false;
  // The one stage is MODULATE of the texture and the diffuse colour (the demo's commonest),
  // its alpha one of kAlpha*: the kernel takes a path without the general cascade's choices.
  bool singleModulate = false;
  std::uint8_t singleModulateAlpha = 0;
  // Every vertex of the draw has the same diffuse colour, `diffuse`: each pixel's interpolated
  // diffuse is then exactly that value (a0 + b1 * 0 + b2 * 0; clipping keeps equal values
  // equal), so the stages read it here and it is not stored per triangle.
  bool constantDiffuse = false;
  float diffuse[4] = {1, 1, 1, 1};
  // The single MODULATE stage with a white constant diffuse, no specular, and an alpha that is
  // the texture's or a constant, over an unsigned texture whose samples read one level: each
  // pixel's colour is its filtered texel word (c / 255 * 1 rounds back to c), with alpha from
  // the texel or `copyAlpha` (the alpha byte in bits 24-31).
  bool copiesTexels = false;
  bool copiesTexelAlpha = false;
  std::uint32_t copyAlpha = 0;
  bool vectorProgram = false;        // the pixel shader runs over lanes (else per pixel)
  CompiledProgram compiledProgram = CompiledProgram::kNone;  // ... or is one of these
  float programConstants[8][4] = {};  // c0..c7 as the program reads them (def, then clamped)
  std::uint32_t programUses = ~0u;  // kUses* bits: what the program names (all for one per pixel)
  std::uint32_t programZeroed = ~0u;  // kUses* bits of the registers it may read before writing them
  bool earlyDepth = false;  // depth test before shading (no alpha test; no program but a compiled one)
  // A program's vectors are tested before shading too, and dropped where no lane passes; the
  // test after shading stays, and decides. A lane failing the first test fails the second: the
  // vectors of the draw still to be written before it can only move the stored depth the way
  // the comparison goes (toward the viewer for LESS and LESSEQUAL), never back.
  bool earlyRejects = false;
  bool depthTest = false;
  bool depthWrite = false;
  std::uint32_t blendSrc = 2, blendDst = 1, blendOp = 1, blendSrcA = 2, blendDstA = 1, blendOpA = 1;
  bool blendIsAdd = false;   // ONE, ONE, ADD for colour and alpha
  bool blendIsNone = true;   // no blending (ONE, ZERO, ADD)
  bool blendIsMultiply = false;  // source times destination in every channel
  // No pixel depends on the source alpha: the target has none, there is no alpha test, and no
  // colour blend factor reads it. The kernels then leave it out.
  bool alphaUnused = false;
  int scissor[4] = {0, 0, 0, 0};  // x1, y1, x2, y2 (exclusive) of the viewport within the target
  float depthScale = 1.0f;   // MaxZ - MinZ
};

// One triangle after clipping and set-up. Edge i is covered at pixel (px, py) when
// a*px*16 + b*py*16 + c >= 0 (the fill rule is folded into c).
// Two whole cache lines: set-up streams it past the caches in whole lines, and a worker fetches
// exactly those two lines ahead.
struct alignas(64) TriangleSetup {
  std::int32_t edgeA[3];
  std::int32_t edgeB[3];
  std::int64_t edgeC[3];
  std::int32_t box[4];  // x1, y1, x2, y2 (exclusive), within the draw's scissor
  float x0, y0;         // the reference point of the planes below (vertex 0 on the screen)
  float q[3];           // 1/w: q0 + qx * (x - x0) + qy * (y - y0)
  float s1[2];          // screen barycentric 1 times 1/w1: s1x * dx + s1y * dy
  float s2[2];
  float z[3];           // depth after the viewport transform
  std::uint32_t draw;     // index of the DrawRecord
  std::uint32_t rows[3];  // where each vertex's components lie in Frame::attributes (in floats)
};
static_assert(sizeof(TriangleSetup) == 128);

// The smallest and largest values edge `e` of `t` takes at the pixel centres of the rectangle
// [x1, x2) x [y1, y2): the edge function is linear, so they lie at two of its corners.
struct EdgeRange {
  std::int64_t low, high;
};
inline EdgeRange EdgeRangeOver(const TriangleSetup& t, int e, int x1, int y1, int x2, int y2) {
  const std::int64_t a = t.edgeA[e];
  const std::int64_t b = t.edgeB[e];
  const std::int64_t ax1 = a * x1, ax2 = a * (x2 - 1), by1 = b * y1, by2 = b * (y2 - 1);
  return {t.edgeC[e] + std::min(ax1, ax2) + std::min(by1, by2), t.edgeC[e] + std::max(ax1, ax2) + std::max(by1, by2)};
}

struct ClearRecord {
  int rect[4];
  std::uint32_t flags;
  std::uint32_t color;
  float z;
};

// How far a tile's bin is drawn. The recording thread appends to the bin and then raises
// `published`; a thread that holds `busy` draws the entries from `drawn` to it. Entries are
// drawn in order, by one thread at a time, so a tile's pixels do not depend on which thread
// draws which part. A cache line each, so that threads on neighbouring tiles do not share one.
struct alignas(64) TileProgress {
  std::atomic<std::uint32_t> published{0};
  std::atomic<std::uint32_t> drawn{0};
  std::atomic<bool> busy{false};
  std::atomic<bool> copied{false};  // into FrameProgress::copyTo
};

// The recording thread's own view of a tile, apart from the lines the drawing threads touch:
// the bin's length after its last triangle (the clears after it wait, since they may be the
// tile's last entries), and the `published` it last set.
struct TileRecording {
  std::uint32_t drawable = 0;
  std::uint32_t announced = 0;
};

struct FrameProgress {
  explicit FrameProgress(std::size_t tileCount)
      : tiles(std::make_unique<TileProgress[]>(tileCount)),
        recording(std::make_unique<TileRecording[]>(tileCount)),
        count(tileCount) {}
  std::unique_ptr<TileProgress[]> tiles;
  std::unique_ptr<TileRecording[]> recording;
  std::size_t count;
  std::atomic<bool> closed{false};  // nothing more is recorded: every bin is published whole
  // Where the finished frame's colour goes, tile by tile, as each tile is finished (null:
  // nowhere); laid out as the target's.
  std::atomic<std::uint32_t*> copyTo{nullptr};
};

// An allocator that leaves the elements a vector grows by as they are, for stores that are
// written right after they grow.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  explicit UninitializedAllocator(const UninitializedAllocator<U>&) {}
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }
};

// Everything recorded since the last Finish. The recording thread writes the vectors' headers
// with every triangle, so they get cache lines of their own, apart from the fields the drawing
// threads read all the time (the target, the tile counts, the progress).
struct Frame {
  Target target;
  int tilesX = 0;
  int tilesY = 0;
  alignas(64) std::vector<DrawRecord> draws;
  std::vector<TriangleSetup, UninitializedAllocator<TriangleSetup>> triangles;
  std::vector<float, UninitializedAllocator<float>> attributes;  // rows of the vertices' components
  std::vector<ClearRecord> clears;
  // Per tile, in order: triangle indices, or kClearBit | clear index.
  std::vector<std::vector<std::uint32_t>> bins;
  alignas(64) std::unique_ptr<FrameProgress> progress;  // one per bin, made with the bins
};

// What a tile kernel reads of a frame, taken once per call: read through the frame's vectors,
// each triangle would fetch the line of headers that the recording thread, on another core,
// has just written again.
struct FrameView {
  Target target;
  const DrawRecord* draws = nullptr;
  const TriangleSetup* triangles = nullptr;
  const float* attributes = nullptr;
  const ClearRecord* clears = nullptr;
};

constexpr std::uint32_t kClearBit = 0x80000000u;

// Draws entries [begin, end) of the bin of tile (tx, ty); `last`: no entry follows them. One
// function per instruction set.
using TileKernel = void (*)(const Frame& frame, int tx, int ty, std::uint32_t begin, std::uint32_t end, bool last);
void DrawTileSse2(const Frame& frame, int tx, int ty, std::uint32_t begin, std::uint32_t end, bool last);
void DrawTileAvx2(const Frame& frame, int tx, int ty, std::uint32_t begin, std::uint32_t end, bool last);
void DrawTileAvx512(const Frame& frame, int tx, int ty, std::uint32_t begin, std::uint32_t end, bool last);

// A draw's vertices on the screen, per vertex: the position in 1/16 pixels, 1/w and the depth
// after the viewport transform (in pairs, which set-up fetches together), and a bit for each
// clipping plane the vertex lies outside (kInvalidVertex: too far out for the screen, or NaN;
// its triangles are dropped unless clipping brings them in).
constexpr std::uint8_t kInvalidVertex = 0x80;
struct ProjectedVertices {
  std::int32_t* xy = nullptr;  // per vertex its x and y, side by side
  float* qz = nullptr;         // per vertex its 1/w and depth, side by side
  std::uint8_t* outside = nullptr;
};
// Projects `count` vertices, whose positions (x, y, z, w) lie `stride` floats apart, against
// the clipping planes (a*x + b*y + c*z + d*w + e >= 0 is inside) and onto the viewport.
struct ProjectionJob {
  const float* positions = nullptr;
  std::size_t stride = 0;
  std::size_t count = 0;
  float planes[7][5] = {};
  double x = 0.0, y = 0.0;  // the viewport's corner
  double halfWidth = 0.0, halfHeight = 0.0;
  float minZ = 0.0f, depthScale = 1.0f;
  const ProjectedVertices* out = nullptr;
};
// The steps of the renderer's scalar projection, sixteen vertices at a time.
void ProjectVerticesAvx512(const ProjectionJob& job);
// Gathers the stored components of `count` vertices (positions `stride` floats apart) into
// consecutive rows of `components` floats at `to`: component c from vertex float source[c], or
// fallback[c] where source[c] < 0. `stream`: the stores go past the caches.
struct RowCopy {
  const float* vertices = nullptr;
  std::size_t stride = 0;
  std::size_t count = 0;
  int components = 0;
  const std::int32_t* source = nullptr;
  const float* fallback = nullptr;
  float* to = nullptr;
  bool stream = false;
};
// On AVX-512, for rows of up to 32 components that all lie in a vertex's first 48 floats;
// returns false, doing nothing, for others.
bool CopyRowsAvx512(const RowCopy& copy);

// Up to eight triangles, all of whose corners lie inside every clipping plane and on the
// screen, to set up together: corner[k][i] names corner k of triangle i in `screen`, row[k][i]
// its components' row.
struct SetUpBatch {
  static constexpr int kSize = 8;
  const ProjectedVertices* screen = nullptr;
  int count = 0;
  std::uint32_t cullMode = 0;
  int scissor[4] = {};
  std::uint32_t draw = 0;
  alignas(32) std::int32_t corner[3][kSize] = {};
  alignas(32) std::uint32_t row[3][kSize] = {};
};
// Sixteen triangles of a draw's indices, classified by their corners' clip codes: `fast` lanes
// lie inside every plane and on the screen (their corners, relative to the range's first
// vertex, and rows compressed into fastCorner and fastRow, in order), `clip` lanes cross a
// plane; the others name a vertex outside the data or lie outside one plane.
struct TriangleBlock {
  const void* indices = nullptr;  // the draw's, from its first triangle
  bool sixteenBit = true;
  std::int64_t bias = 0;          // added to an index, makes it relative to the range
  std::uint32_t span = 0;         // vertices in the range
  const std::uint8_t* outside = nullptr;  // clip codes of the range (readable 3 bytes past it)
  std::uint32_t rowsFirst = 0;
  std::uint32_t components = 0;
  std::size_t first = 0;  // triangle
  int count = 0;          // 1..16
  // Results.
  unsigned clip = 0;
  int fastCount = 0;
  alignas(64) std::int32_t fastCorner[3][16] = {};
  alignas(64) std::uint32_t fastRow[3][16] = {};
};
void ClassifyTrianglesAvx512(TriangleBlock& block);
// The renderer's set-up of each triangle of `batch`, eight at a time, into out[i]; returns a
// bit for each triangle that is drawn (not culled, not degenerate, not outside the scissor).
unsigned SetUpTrianglesAvx512(const SetUpBatch& batch, TriangleSetup* out);
// A bilinear scaling of one picture into another, by rows: per destination column the two
// source columns and the weight of the second (0..256), per destination row the same for rows.
struct ScaleJob {
  const std::uint32_t* source = nullptr;
  std::size_t sourcePitch = 0;  // in pixels
  std::uint32_t* destination = nullptr;
  std::size_t destinationPitch = 0;
  int sourceWidth = 0;
  int width = 0;  // of the destination
  const std::int32_t* column0 = nullptr;
  const std::int32_t* column1 = nullptr;
  const std::int32_t* columnWeight = nullptr;
  const std::int32_t* row0 = nullptr;
  const std::int32_t* row1 = nullptr;
  const std::int32_t* rowWeight = nullptr;
};

// Scales destination rows [begin, end); `scratch` holds a source row (sourceWidth + 16 words).
using ScaleKernel = void (*)(const ScaleJob& job, int begin, int end, std::uint32_t* scratch);
void ScaleRowsSse2(const ScaleJob& job, int begin, int end, std::uint32_t* scratch);
void ScaleRowsAvx2(const ScaleJob& job, int begin, int end, std::uint32_t* scratch);
void ScaleRowsAvx512(const ScaleJob& job, int begin, int end, std::uint32_t* scratch);

// (a (256 - w) + b w) >> 8 per channel, w in 0..256: the scaler's reference.
inline std::uint32_t Lerp8Scalar(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
  const std::uint32_t m = 0x00FF00FFu;
  const std::uint32_t wa = 256u - w;
  const std::uint32_t rb = (((a & m) * wa + (b & m) * w) >> 8) & m;
  const std::uint32_t ag = ((((a >> 8) & m) * wa + ((b >> 8) & m) * w) >> 8) & m;
  return rb | (ag << 8);
}

// Blends one 8-bit channel: the reference the kernels follow.
inline std::uint32_t MulDiv255(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t t = a * b + 128u;
  return (t + (t >> 8)) >> 8;
}

}  // namespace d3d9::cpu
