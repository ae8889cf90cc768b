// The renderer's front end: draw records, homogeneous clipping, triangle set-up in fixed point,
// binning into tiles and the worker threads that drain the bins. All of it runs in the same
// order on every machine; only the tile kernels differ per instruction set, and they agree.
#include <emmintrin.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <set>
#include <thread>

#include "cpu_internal.h"
#include "d3d9_pipeline_tables.h"
#include "d3d9types.h"
#include "sm1_tokens.h"

namespace d3d9::cpu {

// Turns draws and clears into per-tile work lists and has a pool of threads drain them. A draw is
// compiled into a record, its vertices are projected and classified once each, and every surviving
// triangle is set up, stored in the Frame and its index pushed to the tiles its box touches;
// clears go into the same bins, so a bin keeps the order of the calls. Two Frames alternate: one
// records while the other, once submitted, is drawn by the workers. The calling thread joins in
// whenever it has to wait, taking tiles from the same atomic counter. Picture scaling borrows the
// same threads and counter, so it first waits for the submitted frame. Textures carry the number
// of the last batch that read them, which decides whether new texels may overwrite a copy.
bool ProcessorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

// All four subsets are required together because the AVX-512 kernel is compiled with exactly these
// enabled, and the compiler may pick instructions from any of them.
bool ProcessorHasAvx512() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
         __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512vl") != 0;
#else
  return false;
#endif
}

// Auto would fall to the default name, but the renderer resolves it to a concrete set in its
// constructor, so ActiveInstructionSet does not return it.
const char* InstructionSetName(InstructionSet set) {
  switch (set) {
    case InstructionSet::Avx512: return "AVX-512";
    case InstructionSet::Avx2: return "AVX2";
    default: return "SSE2";
  }
}

namespace {

// The processors this process may run on: under taskset or a container's CPU set that is fewer
// than the machine has, and more workers than processors only take turns.
int ProcessorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Clipping a convex polygon against one plane adds at most one vertex, so a triangle cut by all
// seven planes has at most 3 + 7 = 10; the rest is margin.
constexpr int kMaxClipVertices = 16;

// A corner in homogeneous clip space. Only the first componentCount attributes are filled, packed
// in the order Compile handed out the slots.
struct ClipVertex {
  float position[4];
  float attributes[kMaxComponents];
};

// D3DTOP_DISABLE passes because it is a valid alpha operation beside an active colour operation;
// Compile ends the stages on a disabled colour operation before asking here.
bool SupportedOp(std::uint32_t op) {
  return op >= D3DTOP_DISABLE && op <= D3DTOP_LERP && op != D3DTOP_PREMODULATE;
}

// Whether the operation reads an argument that names `selector` (D3DTA_TEXTURE, _SPECULAR...).
bool OpReads(std::uint32_t op, const std::uint8_t args[3], std::uint32_t selector) {
  const TextureOpInfo* info = FindTextureOp(op);
  // An operation that is not in the table counts as reading nothing.
  if (info == nullptr) {
    return false;
  }
  const bool used[3] = {info->readsArg0, info->readsArg1, info->readsArg2};
  for (int i = 0; i < 3; ++i) {
    // The mask strips the complement and alpha-replicate bits, so a modified argument still counts
    // as a read of its source.
    if (used[i] && (args[i] & D3DTA_SELECTMASK) == selector) {
      return true;
    }
  }
  return false;
}

bool OpReadsTexture(std::uint32_t op, const std::uint8_t args[3]) {
  const TextureOpInfo* info = FindTextureOp(op);
  return info != nullptr && TextureOpReadsTexture(*info, {args[0], args[1], args[2]});
}

void ResolveBlend(std::uint32_t source, std::uint32_t destination, std::uint32_t* s, std::uint32_t* d) {
  // The two BOTH factors are given as the source and settle both sides, so the destination passed
  // in is ignored. In the last branch each side outside the known range falls back to ONE on its
  // own.
  if (source == D3DBLEND_BOTHSRCALPHA) {
    *s = D3DBLEND_SRCALPHA;
    *d = D3DBLEND_INVSRCALPHA;
  } else if (source == D3DBLEND_BOTHINVSRCALPHA) {
    *s = D3DBLEND_INVSRCALPHA;
    *d = D3DBLEND_SRCALPHA;
  } else {
    *s = source >= D3DBLEND_ZERO && source <= D3DBLEND_INVBLENDFACTOR ? source : D3DBLEND_ONE;
    *d = destination >= D3DBLEND_ZERO && destination <= D3DBLEND_INVBLENDFACTOR ? destination : D3DBLEND_ONE;
  }
}

std::uint32_t ResolveBlendOp(std::uint32_t op) {
  return op >= D3DBLENDOP_ADD && op <= D3DBLENDOP_MAX ? op : D3DBLENDOP_ADD;
}

// Whether the lane machine runs every instruction of a pixel shader.
bool VectorizableProgram(const sm1::Shader& shader) {
  using sm1::Opcode;
  // A false result does not reject the draw: Compile then leaves vectorProgram off and the program
  // is run once per pixel with all inputs.
  if (shader.version.minor < 1 || shader.version.minor > 4) {
    return false;
  }
  for (const sm1::Instruction& i : shader.instructions) {
    switch (i.opcode) {
      case Opcode::Nop:
      case Opcode::Mov:
      case Opcode::Add:
      case Opcode::Sub:
      case Opcode::Mad:
      case Opcode::Mul:
      case Opcode::Dp3:
      case Opcode::Dp4:
      case Opcode::Lrp:
      case Opcode::Cnd:
      case Opcode::Cmp:
      case Opcode::Bem:
      case Opcode::Def:
      case Opcode::Phase:
      case Opcode::Comment:
      case Opcode::Tex:
      case Opcode::TexCoord:
      case Opcode::TexKill:
      case Opcode::TexBem:
      case Opcode::TexBemL: break;
      // An opcode belongs in the list above only if the lane machine implements it, since nothing
      // later checks again.
      default: return false;
    }
  }
  return true;
}

// Which CompiledProgram a shader's instructions are, if any (its textures and samplers aside).
CompiledProgram RecogniseProgram(const sm1::Shader& shader) {
  using sm1::Opcode;
  using sm1::RegType;
  if (shader.version.minor < 1 || shader.version.minor > 3) {
    return CompiledProgram::kNone;
  }
  struct Register {
    RegType type;
    std::uint16_t index;
  };
  constexpr Register kR0{RegType::Temp, 0}, kV0{RegType::Input, 0}, kV1{RegType::Input, 1};
  auto t = [](std::uint16_t index) { return Register{sm1::kTexture, index}; };
  // An instruction writing all of `dst` from plain sources, issued alone.
  auto make = [](Opcode opcode, Register dst, std::initializer_list<Register> sources) {
    sm1::Instruction ins;
    ins.opcode = opcode;
    ins.hasDst = true;
    ins.dst.type = dst.type;
    ins.dst.index = dst.index;
    for (const Register& source : sources) {
      ins.src[ins.srcCount].type = source.type;
      ins.src[ins.srcCount].index = source.index;
      ++ins.srcCount;
    }
    return ins;
  };
  const sm1::Instruction bumpedLookupLit[] = {
      make(Opcode::Tex, t(0), {}),
      make(Opcode::TexBem, t(1), {t(0)}),
      make(Opcode::Mad, kR0, {t(1), kV0, kV1}),
  };
  const sm1::Instruction modulatePlusBumpedLookup[] = {
      make(Opcode::Tex, t(0), {}),
      make(Opcode::Tex, t(1), {}),
      make(Opcode::TexBem, t(2), {t(1)}),
      make(Opcode::Mul, kR0, {t(0), kV0}),
      make(Opcode::Mad, kR0, {t(2), kV1, kR0}),
  };
  auto same = [](const sm1::Instruction& a, const sm1::Instruction& b) {
    if (a.opcode != b.opcode || a.coissue != b.coissue || a.hasDst != b.hasDst || a.srcCount != b.srcCount ||
        !(a.dst == b.dst)) {
      return false;
    }
    for (std::size_t k = 0; k < a.srcCount && k < a.src.size(); ++k) {
      if (!(a.src[k] == b.src[k])) {
        return false;
      }
    }
    return true;
  };
  auto matches = [&](std::span<const sm1::Instruction> pattern) {
    std::size_t next = 0;
    for (const sm1::Instruction& ins : shader.instructions) {
      if (ins.opcode == Opcode::Comment || ins.opcode == Opcode::Nop || ins.opcode == Opcode::Def) {
        continue;  // the programs read no constant
      }
      if (next == pattern.size() || !same(ins, pattern[next])) {
        return false;
      }
      ++next;
    }
    return next == pattern.size();
  };
  if (matches(bumpedLookupLit)) {
    return CompiledProgram::kBumpedLookupLit;
  }
  if (matches(modulatePlusBumpedLookup)) {
    return CompiledProgram::kModulatePlusBumpedLookup;
  }
  return CompiledProgram::kNone;
}

// c0..c7 as the reference machine reads them: a def wins, then clamped to [-1, 1].
void ProgramConstants(const sm1::Shader& shader, const float (&set)[8][4], float (&out)[8][4]) {
  // When a register is defined twice the later def wins, and defs of registers beyond c7 are
  // ignored. Clamping applies to defs as well, so a def of 2.0 is read as 1.0.
  bool defined[8] = {};
  float defs[8][4] = {};
  for (const sm1::Instruction& i : shader.instructions) {
    if (i.opcode == sm1::Opcode::Def && i.dst.index < 8) {
      for (unsigned c = 0; c < 4; ++c) defs[i.dst.index][c] = i.values[c];
      defined[i.dst.index] = true;
    }
  }
  for (int k = 0; k < 8; ++k) {
    for (int c = 0; c < 4; ++c) {
      out[k][c] = std::clamp(defined[k] ? defs[k][c] : set[k][c], -1.0f, 1.0f);
    }
  }
}

// Sutherland-Hodgman against one plane (distance = dot(plane, position) + plane[4] >= 0 is
// inside).
int ClipPolygon(const ClipVertex* in, int count, ClipVertex* out, const float plane[5], int components) {
  auto distance = [plane](const ClipVertex& v) {
    return plane[0] * v.position[0] + plane[1] * v.position[1] + plane[2] * v.position[2] +
           plane[3] * v.position[3] + plane[4];
  };
  int produced = 0;
  for (int i = 0; i < count; ++i) {
    const ClipVertex& a = in[i];
    // The modulo closes the polygon: the last vertex is paired with the first.
    const ClipVertex& b = in[(i + 1) % count];
    const float da = distance(a);
    const float db = distance(b);
    // A vertex exactly on the plane counts as inside, the same test as in Outcode, so both agree
    // on which planes need clipping.
    if (da >= 0.0f) {
      out[produced++] = a;
    }
    if ((da >= 0.0f) != (db >= 0.0f) && produced < kMaxClipVertices) {
      // Always interpolate from the inside vertex so both triangles sharing an edge agree.
      const ClipVertex& from = da >= 0.0f ? a : b;
      const ClipVertex& to = da >= 0.0f ? b : a;
      const float df = da >= 0.0f ? da : db;
      const float dt = da >= 0.0f ? db : da;
      // df is at least zero and dt below zero, so the divisor is positive. With df = 1 and dt =
      // -3, t is 0.25: the new vertex lies a quarter of the way out from the inside vertex.
      const float t = df / (df - dt);
      ClipVertex& v = out[produced++];
      for (int k = 0; k < 4; ++k) {
        v.position[k] = from.position[k] + (to.position[k] - from.position[k]) * t;
      }
      for (int k = 0; k < components; ++k) {
        v.attributes[k] = from.attributes[k] + (to.attributes[k] - from.attributes[k]) * t;
      }
    }
    // One turn can add two vertices, so stopping at 15 keeps the next turn from writing past the
    // 16 entries of out.
    if (produced >= kMaxClipVertices - 1) {
      break;
    }
  }
  return produced;
}

// What a program run over lanes names (see DrawRecord::programUses): the texture
// instructions' stages and, in ps_1_4, every texture register read their coordinate sets.
std::uint32_t ProgramUses(const sm1::Shader& shader) {
  using sm1::Opcode;
  const bool ps14 = shader.version.minor >= 4;
  // r0 is the output register of these shader versions, so it counts as used even when no
  // instruction names it.
  std::uint32_t used = kUsesTemp0;
  // Records one register by its kind. Constants and other kinds set no bit, and the index is
  // folded into its group (six temporaries, eight textures, two colours) so that the shift stays
  // inside it.
  auto note = [&](sm1::RegType type, unsigned index) {
    if (type == sm1::RegType::Temp) {
      used |= kUsesTemp0 << (index % 6u);
    } else if (type == sm1::kTexture) {
      used |= kUsesTexture0 << (index & 7u);
      if (ps14) {
        used |= kUsesCoordSet0 << (index & 7u);
      }
    } else if (type == sm1::RegType::Input) {
      used |= kUsesColor0 << (index & 1u);
    }
  };
  for (const sm1::Instruction& ins : shader.instructions) {
    if (ins.hasDst) {
      note(ins.dst.type, ins.dst.index);
    }
    for (std::size_t k = 0; k < ins.srcCount && k < ins.src.size(); ++k) {
      note(ins.src[k].type, ins.src[k].index);
    }
    // These opcodes take their coordinate set from the number of the destination register: tex t2
    // marks set 2.
    switch (ins.opcode) {
      case Opcode::Tex:
      case Opcode::TexCoord:
      case Opcode::TexKill:
      case Opcode::TexBem:
      case Opcode::TexBemL: used |= kUsesCoordSet0 << (ins.dst.index & 7u); break;
      default: break;
    }
  }
  return used;
}

// The temporaries and texture registers (kUses* bits) that a program over lanes may read before
// it has written all four of their components: they must start at zero, the others need not.
// All of them for ps_1_4 (its phases are not followed here).
std::uint32_t RegistersReadBeforeWritten(const sm1::Shader& shader) {
  using sm1::Opcode;
  if (shader.version.minor >= 4) {
    return ~0u;
  }
  auto bit = [](sm1::RegType type, unsigned index) {
    return type == sm1::RegType::Temp ? static_cast<int>(index % 6u)
           : type == sm1::kTexture    ? 8 + static_cast<int>(index & 7u)
                                      : -1;
  };
  std::uint32_t early = 0;
  std::array<std::uint8_t, 16> written{};
  auto read = [&](sm1::RegType type, unsigned index) {
    const int b = bit(type, index);
    if (b >= 0 && written[static_cast<std::size_t>(b)] != 0xFu) {
      early |= 1u << b;
    }
  };
  auto write = [&](sm1::RegType type, unsigned index, unsigned mask) {
    const int b = bit(type, index);
    if (b >= 0) {
      written[static_cast<std::size_t>(b)] |= static_cast<std::uint8_t>(mask & 0xFu);
    }
  };
  auto reads = [&](const sm1::Instruction& ins) {
    for (std::size_t k = 0; k < ins.srcCount && k < ins.src.size(); ++k) {
      read(ins.src[k].type, ins.src[k].index);
    }
  };
  const auto& code = shader.instructions;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const sm1::Instruction& ins = code[i];
    switch (ins.opcode) {
      case Opcode::Def:
      case Opcode::Comment:
      case Opcode::Nop:
      case Opcode::TexKill: continue;  // reads coordinates, writes nothing
      case Opcode::Tex:
      case Opcode::TexCoord: write(ins.dst.type, ins.dst.index, 0xFu); continue;
      case Opcode::TexBem:
      case Opcode::TexBemL:
        reads(ins);
        write(ins.dst.type, ins.dst.index, 0xFu);
        continue;
      default: break;
    }
    // An instruction and the one issued with it read before either writes.
    const sm1::Instruction* paired = i + 1 < code.size() && code[i + 1].coissue ? &code[i + 1] : nullptr;
    reads(ins);
    if (paired != nullptr) {
      reads(*paired);
    }
    for (const sm1::Instruction* w : {&ins, paired}) {
      if (w != nullptr && w->hasDst) {
        write(w->dst.type, w->dst.index, w->dst.mask);
      }
    }
    i += paired != nullptr ? 1 : 0;
  }
  read(sm1::RegType::Temp, 0);  // the colour
  return early;
}

}  // namespace

struct Renderer::Impl {
  explicit Impl(const RendererOptions& options) {
    const bool avx2 = ProcessorHasAvx2();
    const bool avx512 = avx2 && ProcessorHasAvx512();
    isa = options.instructionSet == InstructionSet::Auto ? InstructionSet::Avx512 : options.instructionSet;
    if (isa == InstructionSet::Avx512 && !avx512) {
      isa = InstructionSet::Avx2;
    }
    if (isa == InstructionSet::Avx2 && !avx2) {
      isa = InstructionSet::Sse2;
    }
    kernel = isa == InstructionSet::Avx512 ? &DrawTileAvx512 : isa == InstructionSet::Avx2 ? &DrawTileAvx2 : &DrawTileSse2;
    scaleKernel = isa == InstructionSet::Avx512 ? &ScaleRowsAvx512
                  : isa == InstructionSet::Avx2 ? &ScaleRowsAvx2
                                                : &ScaleRowsSse2;
    threads = options.threads > 0 ? options.threads : ProcessorsAvailable();
    threads = std::min(threads, 64);
    for (int i = 1; i < threads; ++i) {
      workers.emplace_back([this, i] { WorkerLoop(i - 1); });
    }
  }

  ~Impl() {
    FinishSubmitted();
    StopStreaming();
    {
      std::lock_guard<std::mutex> lock(mutex);
      quit = true;
    }
    wake.notify_all();
    for (std::thread& t : workers) {
      t.join();
    }
  }

  void Problem(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    // The set keeps one copy of each text, so a problem that recurs with every draw is reported
    // once.
    problems.insert(text);
  }

  bool HasWork() const { return !recorded->draws.empty() || !recorded->clears.empty(); }

  // Marks a texture as read by the frame being recorded and returns the copy it reads.
  const Texture::Data* Use(const Texture& texture) {
    // Stamps the texture with the batch being recorded; Writable compares this stamp to learn
    // whether pending work still reads the copy.
    texture.data().lastBatch = batch;
    return &texture.data();
  }

  void SetTarget(const Target& target) {
    Finish();
    if (target.width > static_cast<std::uint32_t>(kMaxTargetSize) ||
        target.height > static_cast<std::uint32_t>(kMaxTargetSize) || target.color == nullptr) {
      Problem("the target is missing or larger than 4096 pixels; nothing is drawn");
      recorded->target = Target{};
    } else {
      recorded->target = target;
    }
    recorded->tilesX = static_cast<int>((recorded->target.width + kTileWidth - 1) / kTileWidth);
    recorded->tilesY = static_cast<int>((recorded->target.height + kTileHeight - 1) / kTileHeight);
    const auto tiles = static_cast<std::size_t>(recorded->tilesX * recorded->tilesY);
    MakeTiles(*recorded, tiles);
    lastDrawer = std::make_unique<std::atomic<int>[]>(tiles);
    for (std::size_t i = 0; i < tiles; ++i) {
      lastDrawer[i].store(-1, std::memory_order_relaxed);
    }
  }

  static void MakeTiles(Frame& f, std::size_t tiles) {
    if (f.bins.size() < tiles) {
      f.bins.resize(tiles);
    }
    if (f.progress == nullptr || f.progress->count < f.bins.size()) {
      f.progress = std::make_unique<FrameProgress>(f.bins.size());
    }
  }

  // Whether a triangle covers no pixel centre of the rectangle [x1, x2) x [y1, y2): one of its
  // edge functions is negative all over it.
  static bool MissesRect(const TriangleSetup& t, int x1, int y1, int x2, int y2) {
    for (int e = 0; e < 3; ++e) {
      if (EdgeRangeOver(t, e, x1, y1, x2, y2).high < 0) {
        return true;
      }
    }
    return false;
  }

  // Bins a clear, or a triangle (`setup` given), into the tiles its box meets; a triangle whose
  // box spans several tiles skips those it covers no pixel of. A triangle can be drawn at the
  // next publication, a clear only when `drawableNow` (otherwise with what follows it).
  void AddToTiles(int x1, int y1, int x2, int y2, std::uint32_t entry, const TriangleSetup* setup = nullptr,
                  bool drawableNow = false) {
    const int tx1 = x1 / kTileWidth;
    const int ty1 = y1 / kTileHeight;
    const int tx2 = (x2 - 1) / kTileWidth;
    const int ty2 = (y2 - 1) / kTileHeight;
    const bool triangle = (entry & kClearBit) == 0;
    const bool testTiles = setup != nullptr && (tx1 != tx2 || ty1 != ty2);
    for (int ty = ty1; ty <= ty2; ++ty) {
      for (int tx = tx1; tx <= tx2; ++tx) {
        if (testTiles && MissesRect(*setup, std::max(x1, tx * kTileWidth), std::max(y1, ty * kTileHeight),
                                    std::min(x2, (tx + 1) * kTileWidth), std::min(y2, (ty + 1) * kTileHeight))) {
          continue;
        }
        const auto tile = static_cast<std::size_t>(ty * recorded->tilesX + tx);
        std::vector<std::uint32_t>& bin = recorded->bins[tile];
        MakeRoom(bin, 1);
        bin.push_back(entry);
        if (triangle || drawableNow) {
          recorded->progress->recording[tile].drawable = static_cast<std::uint32_t>(bin.size());
        }
      }
    }
  }

  void Clear(int x1, int y1, int x2, int y2, std::uint32_t flags, std::uint32_t color, float z) {
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, static_cast<int>(recorded->target.width));
    y2 = std::min(y2, static_cast<int>(recorded->target.height));
    flags &= D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
    if (recorded->target.depth == nullptr) {
      flags &= ~static_cast<std::uint32_t>(D3DCLEAR_ZBUFFER);
    }
    if (x1 >= x2 || y1 >= y2 || flags == 0) {
      return;
    }
    if (!recorded->target.hasAlpha) {
      color |= 0xFF000000u;
    }
    MakeRoom(recorded->clears, 1);
    recorded->clears.push_back({{x1, y1, x2, y2}, flags, color, z});
    // A clear of part of the target (a scene's, within its viewport) is drawn into next: it is
    // published at once, and the drawing threads clear while the first draw is recorded. One of
    // the whole target waits, since in a tile nothing is drawn into (a letterbox bar) it is the
    // last entry, whose pixels go past the caches.
    const bool part = x1 > 0 || y1 > 0 || x2 < static_cast<int>(recorded->target.width) ||
                      y2 < static_cast<int>(recorded->target.height);
    AddToTiles(x1, y1, x2, y2, kClearBit | static_cast<std::uint32_t>(recorded->clears.size() - 1), nullptr, part);
    if (part) {
      Publish();
    }
  }

  // Recognises one stage of texture times diffuse (plain arguments) and how it makes alpha.
  static void SingleModulate(DrawRecord& r) {
    const CompiledStage& st = r.stages[0];
    // The arguments are compared whole, modifier bits included, so a complemented or
    // alpha-replicated texture or diffuse does not qualify. Either order does, since
    // multiplication commutes.
    auto pair = [](std::uint8_t a, std::uint8_t b) {
      return (a == D3DTA_TEXTURE && b == D3DTA_DIFFUSE) || (a == D3DTA_DIFFUSE && b == D3DTA_TEXTURE);
    };
    auto plain = [](std::uint8_t a) { return a == D3DTA_TEXTURE || a == D3DTA_DIFFUSE; };
    if (r.stageCount != 1 || !st.hasTexture || st.bumpPending || st.toTemp || st.colorOp != D3DTOP_MODULATE ||
        !pair(st.colorArg[1], st.colorArg[2])) {
      return;
    }
    std::uint8_t alphaArg = 0;
    switch (st.alphaOp) {
      case D3DTOP_DISABLE: r.singleModulateAlpha = kAlphaCurrent; break;
      case D3DTOP_MODULATE:
        if (!pair(st.alphaArg[1], st.alphaArg[2])) {
          return;
        }
        r.singleModulateAlpha = kAlphaProduct;
        break;
      case D3DTOP_SELECTARG1:
      case D3DTOP_SELECTARG2:
        alphaArg = st.alphaArg[st.alphaOp == D3DTOP_SELECTARG1 ? 1 : 2];
        if (!plain(alphaArg)) {
          return;
        }
        r.singleModulateAlpha = alphaArg == D3DTA_TEXTURE ? kAlphaTexture : kAlphaDiffuse;
        break;
      default: return;
    }
    // Set last, so each early return above leaves the record unmarked.
    r.singleModulate = true;
  }

  // Whether every vertex of a fixed-function draw has the same diffuse colour, bit for bit.
  static void FindConstantDiffuse(DrawRecord& r, const VertexData& vertices) {
    r.constantDiffuse = false;
    const std::int32_t offset = vertices.diffuse;
    if (offset < 0 || static_cast<std::uint32_t>(offset) + 4 > vertices.stride) {
      r.constantDiffuse = true;  // every vertex reads the default white
      std::fill(std::begin(r.diffuse), std::end(r.diffuse), 1.0f);
      return;
    }
    if (vertices.count == 0) {
      return;  // no vertex to read (and no triangle to draw)
    }
    const float* first = vertices.floats + offset;
    for (std::uint32_t i = 1; i < vertices.count; ++i) {
      if (std::memcmp(first, first + static_cast<std::size_t>(i) * vertices.stride, sizeof r.diffuse) != 0) {
        return;
      }
    }
    std::memcpy(r.diffuse, first, sizeof r.diffuse);
    r.constantDiffuse = true;
  }

  // Whether the single MODULATE stage's colour is its texel word (see DrawRecord::copiesTexels).
  static void FindTexelCopy(DrawRecord& r) {
    r.copiesTexels = false;
    if (!r.singleModulate || !r.constantDiffuse || r.state.specularEnable || r.diffuse[0] != 1.0f ||
        r.diffuse[1] != 1.0f || r.diffuse[2] != 1.0f) {
      return;
    }
    const Texture::Data* texture = r.textures[0];
    if (texture == nullptr || texture->levelCount == 0 || texture->signedRG) {
      return;
    }
    // Linear mip-mapping blends two levels' decoded texels.
    const SamplerState& sampler = r.state.samplers[0];
    if (sampler.mipFilter != D3DTEXF_NONE && sampler.mipFilter != D3DTEXF_POINT && texture->levelCount > 1) {
      return;
    }
    switch (r.singleModulateAlpha) {
      case kAlphaProduct:
        if (r.diffuse[3] != 1.0f) {
          return;
        }
        r.copiesTexelAlpha = true;
        break;
      case kAlphaTexture: r.copiesTexelAlpha = true; break;
      default: {
        // floor(clamp(a) * 255 + 0.5), as the kernels round.
        const float a = std::min(std::max(r.diffuse[3], 0.0f), 1.0f);
        r.copiesTexelAlpha = false;
        r.copyAlpha = static_cast<std::uint32_t>(a * 255.0f + 0.5f) << 24;
        break;
      }
    }
    r.copiesTexels = true;
  }

  // Fills the record's compiled fields; returns false when the draw cannot write anything.
  bool Compile(DrawRecord& r) {
    const DrawState& s = r.state;
    const Target& t = recorded->target;
    const Viewport& vp = s.viewport;
    r.scissor[0] = static_cast<int>(std::min<std::uint32_t>(vp.x, t.width));
    r.scissor[1] = static_cast<int>(std::min<std::uint32_t>(vp.y, t.height));
    r.scissor[2] = static_cast<int>(std::min<std::uint64_t>(std::uint64_t{vp.x} + vp.width, t.width));
    r.scissor[3] = static_cast<int>(std::min<std::uint64_t>(std::uint64_t{vp.y} + vp.height, t.height));
    if (r.scissor[0] >= r.scissor[2] || r.scissor[1] >= r.scissor[3]) {
      return false;
    }
    r.depthScale = vp.maxZ - vp.minZ;
    r.depthTest = s.depthEnable && t.depth != nullptr;
    r.depthWrite = r.depthTest && s.depthWrite;
    const bool alphaTest = s.alphaTest && s.alphaFunc != D3DCMP_ALWAYS;
    r.earlyDepth = r.depthTest && !alphaTest && s.pixelProgram == nullptr;
    r.blendIsNone = true;
    r.blendIsAdd = false;
    if (s.blend.enable) {
      ResolveBlend(s.blend.source, s.blend.destination, &r.blendSrc, &r.blendDst);
      r.blendOp = ResolveBlendOp(s.blend.op);
      if (s.blend.separateAlpha) {
        ResolveBlend(s.blend.sourceAlpha, s.blend.destinationAlpha, &r.blendSrcA, &r.blendDstA);
        r.blendOpA = ResolveBlendOp(s.blend.opAlpha);
      } else {
        r.blendSrcA = r.blendSrc;
        r.blendDstA = r.blendDst;
        r.blendOpA = r.blendOp;
      }
      r.blendIsNone = r.blendSrc == D3DBLEND_ONE && r.blendDst == D3DBLEND_ZERO && r.blendSrcA == D3DBLEND_ONE &&
                      r.blendDstA == D3DBLEND_ZERO && r.blendOp == D3DBLENDOP_ADD && r.blendOpA == D3DBLENDOP_ADD;
      r.blendIsAdd = r.blendSrc == D3DBLEND_ONE && r.blendDst == D3DBLEND_ONE && r.blendSrcA == D3DBLEND_ONE &&
                     r.blendDstA == D3DBLEND_ONE && r.blendOp == D3DBLENDOP_ADD && r.blendOpA == D3DBLENDOP_ADD;
      // Source times destination: DESTCOLOR with ZERO, or ZERO with SRCCOLOR, for all channels.
      auto multiplies = [](std::uint32_t source, std::uint32_t destination, std::uint32_t op) {
        return op == D3DBLENDOP_ADD && ((source == D3DBLEND_DESTCOLOR && destination == D3DBLEND_ZERO) ||
                                        (source == D3DBLEND_ZERO && destination == D3DBLEND_SRCCOLOR));
      };
      r.blendIsMultiply = multiplies(r.blendSrc, r.blendDst, r.blendOp) && multiplies(r.blendSrcA, r.blendDstA, r.blendOpA);
    }
    auto readsSourceAlpha = [](std::uint32_t factor) {
      return factor == D3DBLEND_SRCALPHA || factor == D3DBLEND_INVSRCALPHA || factor == D3DBLEND_SRCALPHASAT;
    };
    r.alphaUnused = !t.hasAlpha && !alphaTest && !readsSourceAlpha(r.blendSrc) && !readsSourceAlpha(r.blendDst);
    if ((s.colorWriteMask & 0xFu) == 0 && !r.depthWrite) {
      return false;
    }

    // Attribute slots.
    int next = 0;
    r.slotFirst.fill(-1);
    r.slotComponents.fill(0);
    auto use = [&](int slot, int components) {
      if (r.slotFirst[static_cast<std::size_t>(slot)] < 0) {
        r.slotFirst[static_cast<std::size_t>(slot)] = static_cast<std::int16_t>(next);
        r.slotComponents[static_cast<std::size_t>(slot)] = static_cast<std::uint8_t>(components);
        next += components;
      }
    };
    r.stageCount = 0;
    r.usesTemp = false;
    if (s.pixelProgram != nullptr) {
      // A program over lanes gets the inputs it names; one run per pixel gets all of them.
      r.vectorProgram = s.pixelShader != nullptr && VectorizableProgram(*s.pixelShader);
      // The draw's own depth writes move the stored depth one way only under a comparison that
      // does not pass both nearer and farther values.
      const CompareFuncInfo* func = FindCompareFunc(s.depthFunc);
      const bool oneWay = func != nullptr && !(func->passLess && func->passGreater);
      r.earlyRejects = r.vectorProgram && r.depthTest && oneWay;
      r.programUses = r.vectorProgram ? ProgramUses(*s.pixelShader) : ~0u;
      r.programZeroed = r.vectorProgram ? RegistersReadBeforeWritten(*s.pixelShader) : ~0u;
      if ((r.programUses & kUsesColor0) != 0) {
        use(kSlotDiffuse, 4);
      }
      if ((r.programUses & (kUsesColor0 << 1)) != 0) {
        use(kSlotSpecular, 4);
      }
      for (int set = 0; set < kTexCoordSetCount; ++set) {
        if ((r.programUses & (kUsesCoordSet0 << set)) != 0) {
          use(kSlotTexCoord0 + set, 4);
        }
      }
    } else {
      if (!r.constantDiffuse) {
        use(kSlotDiffuse, 4);  // a constant one is read from the record instead
      }
      bool specular = s.specularEnable;
      bool bumpPending = false;
      bool bumpLuminance = false;
      const int count = std::min<int>(s.stageCount, kStageCount);
      for (int i = 0; i < count; ++i) {
        const TextureStage& st = s.stages[static_cast<std::size_t>(i)];
        if (st.colorOp == D3DTOP_DISABLE) {
          break;
        }
        if (!SupportedOp(st.colorOp) || !SupportedOp(st.alphaOp)) {
          Problem("a texture stage operation that is not drawn (stage " + std::to_string(i) + ")");
          break;
        }
        const Texture* texture = s.textures[static_cast<std::size_t>(i)];
        const bool hasTexture = texture != nullptr && !texture->Empty();
        if (!hasTexture && (OpReadsTexture(st.colorOp, st.colorArg) || OpReadsTexture(st.alphaOp, st.alphaArg))) {
          break;
        }
        CompiledStage& c = r.stages[static_cast<std::size_t>(i)];
        c.colorOp = st.colorOp;
        c.alphaOp = st.alphaOp;
        for (int k = 0; k < 3; ++k) {
          c.colorArg[k] = st.colorArg[k];
          c.alphaArg[k] = st.alphaArg[k];
        }
        c.toTemp = (st.resultArg & D3DTA_SELECTMASK) == D3DTA_TEMP;
        c.hasTexture = hasTexture;
        c.signedTexture = hasTexture && texture->IsBumpMap();
        r.textures[static_cast<std::size_t>(i)] = hasTexture ? Use(*texture) : nullptr;
        c.bumpPending = bumpPending;
        c.bumpLuminance = bumpLuminance;
        const bool bump = st.colorOp == D3DTOP_BUMPENVMAP || st.colorOp == D3DTOP_BUMPENVMAPLUMINANCE;
        bumpPending = bump;
        bumpLuminance = st.colorOp == D3DTOP_BUMPENVMAPLUMINANCE;
        if (hasTexture) {
          const int set = st.texCoordSet % kTexCoordSetCount;
          use(kSlotTexCoord0 + set, 2);
          c.texSlot = static_cast<std::uint8_t>(kSlotTexCoord0 + set);
        }
        if (!bump) {
          specular = specular || OpReads(st.colorOp, st.colorArg, D3DTA_SPECULAR) ||
                     (st.colorOp != D3DTOP_DOTPRODUCT3 && OpReads(st.alphaOp, st.alphaArg, D3DTA_SPECULAR));
          r.usesTemp = r.usesTemp || c.toTemp || OpReads(st.colorOp, st.colorArg, D3DTA_TEMP) ||
                       OpReads(st.alphaOp, st.alphaArg, D3DTA_TEMP);
        }
        r.stageCount = i + 1;
      }
      if (specular) {
        use(kSlotSpecular, 4);
      }
      SingleModulate(r);
    }
    if (s.pixelProgram != nullptr) {
      if (r.vectorProgram) {
        ProgramConstants(*s.pixelShader, s.pixelConstants, r.programConstants);
      }
      for (std::size_t i = 0; i < kStageCount; ++i) {
        r.textures[i] = s.textures[i] != nullptr ? Use(*s.textures[i]) : nullptr;
      }
      r.compiledProgram = r.vectorProgram ? RecogniseProgram(*s.pixelShader) : CompiledProgram::kNone;
      const unsigned sampled = r.compiledProgram == CompiledProgram::kBumpedLookupLit ? 2u : 3u;
      for (unsigned i = 0; i < sampled && r.compiledProgram != CompiledProgram::kNone; ++i) {
        const Texture::Data* texture = r.textures[i];
        if (texture == nullptr || !SamplesMagLinearWrap(*texture, s.samplers[i])) {
          r.compiledProgram = CompiledProgram::kNone;
        }
      }
      // Shaded as soon as their pixels are found, compiled programs test depth once, before.
      if (r.compiledProgram != CompiledProgram::kNone) {
        r.earlyDepth = r.depthTest && !alphaTest;
        r.earlyRejects = false;
      }
    }
    r.componentCount = next;
    return true;
  }

  void Draw(const DrawState& state, const VertexData& vertices, const IndexData& indices) {
    if (recorded->target.color == nullptr || indices.indices == nullptr || vertices.floats == nullptr ||
        indices.triangleCount == 0 || vertices.stride < 4) {
      return;
    }
    MakeRoom(recorded->draws, 1);
    recorded->draws.emplace_back();
    DrawRecord& record = recorded->draws.back();
    record.state = state;
    if (state.pixelProgram == nullptr) {
      FindConstantDiffuse(record, vertices);
    }
    if (!Compile(record)) {
      recorded->draws.pop_back();
      return;
    }
    if (state.pixelProgram == nullptr) {
      FindTexelCopy(record);
    }
    const auto drawIndex = static_cast<std::uint32_t>(recorded->draws.size() - 1);

    // Where each stored component comes from in a vertex (-1: a constant default).
    std::array<std::int32_t, kMaxComponents> source{};
    std::array<float, kMaxComponents> fallback{};
    for (int slot = 0; slot < kSlotCount; ++slot) {
      const int first = record.slotFirst[static_cast<std::size_t>(slot)];
      if (first < 0) {
        continue;
      }
      std::int32_t offset = -1;
      float defaults[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      if (slot == kSlotDiffuse) {
        offset = vertices.diffuse;
        defaults[0] = defaults[1] = defaults[2] = 1.0f;
      } else if (slot == kSlotSpecular) {
        offset = vertices.specular;
      } else {
        offset = vertices.texCoord[static_cast<std::size_t>(slot - kSlotTexCoord0)];
      }
      if (offset >= 0 && static_cast<std::uint32_t>(offset) + 4 > vertices.stride) {
        offset = -1;
      }
      for (int k = 0; k < record.slotComponents[static_cast<std::size_t>(slot)]; ++k) {
        source[static_cast<std::size_t>(first + k)] = offset < 0 ? -1 : offset + k;
        fallback[static_cast<std::size_t>(first + k)] = defaults[k];
      }
    }
    const int components = record.componentCount;
    const DrawRecord& r = record;
    const ClipPlanes planes = PlanesOf(r.state.viewport);
    // The vertices the triangles name, [lowest, highest].
    const std::size_t indexCount = std::size_t{indices.triangleCount} * 3;
    auto indexAt = [&](std::size_t at) -> std::int64_t {
      const std::int64_t raw = indices.sixteenBit ? static_cast<const std::uint16_t*>(indices.indices)[at]
                                                  : static_cast<const std::uint32_t*>(indices.indices)[at];
      return raw + indices.indexBias;
    };
    // Over the raw indices first, unless the caller knows their span (a loop the compiler
    // vectorises); only when some lie outside the data are they looked at one by one.
    std::uint32_t rawLowest = indices.lowest;
    std::uint32_t rawHighest = indices.highest;
    if (rawLowest > rawHighest && indices.sixteenBit) {
      IndexSpan(static_cast<const std::uint16_t*>(indices.indices), indexCount, &rawLowest, &rawHighest);
    } else if (rawLowest > rawHighest) {
      IndexSpan(static_cast<const std::uint32_t*>(indices.indices), indexCount, &rawLowest, &rawHighest);
    }
    std::int64_t lowest = rawLowest + indices.indexBias;
    std::int64_t highest = rawHighest + indices.indexBias;
    if (lowest < 0 || highest >= static_cast<std::int64_t>(vertices.count)) {
      lowest = static_cast<std::int64_t>(vertices.count);
      highest = -1;
      for (std::size_t at = 0; at < indexCount; ++at) {
        const std::int64_t index = indexAt(at);
        if (index >= 0 && index < static_cast<std::int64_t>(vertices.count)) {
          lowest = std::min(lowest, index);
          highest = std::max(highest, index);
        }
      }
    }
    if (highest < lowest) {
      Publish();
      return;
    }
    // Each vertex of the range is projected and classified against the planes once, however
    // many triangles share it, and its stored components are gathered once into a row of the
    // frame's attributes, which its triangles name.
    const auto span = static_cast<std::size_t>(highest - lowest + 1);
    const float* first = vertices.floats + static_cast<std::size_t>(lowest) * vertices.stride;
    ProjectVertices(r, planes, first, vertices.stride, span);
    const std::size_t rowsFirst = AddRows(span, components);
    CopyRows(first, vertices.stride, span, components, source, fallback, rowsFirst);
    const ProjectedVertices& screen = projection;
    // On AVX-512 the triangles that need no clipping are set up eight at a time.
    const bool batched = isa == InstructionSet::Avx512;
    SetUpBatch pending;
    pending.screen = &projection;
    pending.cullMode = r.state.cullMode;
    std::copy_n(r.scissor, 4, pending.scissor);
    pending.draw = drawIndex;
    auto triangle = [&](std::size_t tri) {
      std::size_t corner[3];
      bool valid = true;
      for (std::size_t k = 0; k < 3; ++k) {
        const std::int64_t index = indexAt(tri * 3 + k);
        if (index < lowest || index > highest) {  // within [0, count), and the range given
          valid = false;
          break;
        }
        corner[k] = static_cast<std::size_t>(index - lowest);
      }
      if (!valid) {
        return;
      }
      const unsigned o0 = screen.outside[corner[0]];
      const unsigned o1 = screen.outside[corner[1]];
      const unsigned o2 = screen.outside[corner[2]];
      if ((o0 & o1 & o2 & ~unsigned{kInvalidVertex}) != 0) {
        return;
      }
      const std::uint32_t row[3] = {RowOf(rowsFirst, corner[0], components), RowOf(rowsFirst, corner[1], components),
                                    RowOf(rowsFirst, corner[2], components)};
      if ((o0 | o1 | o2) == 0 && batched) {
        for (std::size_t k = 0; k < 3; ++k) {
          pending.corner[k][pending.count] = static_cast<std::int32_t>(corner[k]);
          pending.row[k][pending.count] = row[k];
        }
        if (++pending.count == SetUpBatch::kSize) {
          SetUpBatched(pending);
        }
        return;
      }
      if ((o0 | o1 | o2) == 0) {
        ScreenCorners c;
        for (std::size_t k = 0; k < 3; ++k) {
          c.fx[k] = screen.xy[2 * corner[k]];
          c.fy[k] = screen.xy[2 * corner[k] + 1];
          c.q[k] = screen.qz[2 * corner[k]];
          c.z[k] = screen.qz[2 * corner[k] + 1];
        }
        SetUpTriangle(r, drawIndex, c, row);
        return;
      }
      if (((o0 | o1 | o2) & ~unsigned{kInvalidVertex}) == 0) {
        return;  // inside every plane, yet a corner cannot be placed on the screen
      }
      SetUpBatched(pending);  // the triangles before this one come first in the bins
      ClipVertex polygon[kMaxClipVertices];
      for (int k = 0; k < 3; ++k) {
        ClipVertex& out = polygon[k];
        const float* position = first + corner[k] * vertices.stride;
        for (int c = 0; c < 4; ++c) {
          out.position[c] = position[c];
        }
        std::copy_n(recorded->attributes.data() + row[k], components, out.attributes);
      }
      ClipAndSetUp(r, planes, drawIndex, polygon, components);
    };
    if (!batched) {
      for (std::size_t tri = 0; tri < indices.triangleCount; ++tri) {
        triangle(tri);
      }
    } else {
      // Sixteen triangles classified at a time; a block with one to clip goes one by one.
      TriangleBlock block;
      block.indices = indices.indices;
      block.sixteenBit = indices.sixteenBit;
      block.bias = indices.indexBias - lowest;
      block.span = static_cast<std::uint32_t>(span);
      block.outside = projection.outside;
      block.rowsFirst = static_cast<std::uint32_t>(rowsFirst);
      block.components = static_cast<std::uint32_t>(components);
      for (std::size_t tri = 0; tri < indices.triangleCount; tri += 16) {
        block.first = tri;
        block.count = static_cast<int>(std::min<std::size_t>(16, indices.triangleCount - tri));
        ClassifyTrianglesAvx512(block);
        if (block.clip != 0) {
          for (std::size_t k = tri; k < tri + static_cast<std::size_t>(block.count); ++k) {
            triangle(k);
          }
          continue;
        }
        for (int taken = 0; taken < block.fastCount;) {
          const int n = std::min(SetUpBatch::kSize - pending.count, block.fastCount - taken);
          for (int k = 0; k < 3; ++k) {
            std::copy_n(block.fastCorner[k] + taken, n, pending.corner[k] + pending.count);
            std::copy_n(block.fastRow[k] + taken, n, pending.row[k] + pending.count);
          }
          taken += n;
          pending.count += n;
          if (pending.count == SetUpBatch::kSize) {
            SetUpBatched(pending);
          }
        }
      }
    }
    SetUpBatched(pending);
    Publish();
  }

  template <typename Index>
  static void IndexSpan(const Index* indices, std::size_t count, std::uint32_t* lowest, std::uint32_t* highest) {
    std::uint32_t low = UINT32_MAX;
    std::uint32_t high = 0;
    for (std::size_t i = 0; i < count; ++i) {
      low = std::min<std::uint32_t>(low, indices[i]);
      high = std::max<std::uint32_t>(high, indices[i]);
    }
    *lowest = low;
    *highest = high;
  }

  // A vertex on the screen: position in 1/16 pixels, 1/w and depth; `valid` is false when it
  // lies too far out (or is NaN), which drops its triangles.
  struct ScreenVertex {
    std::int32_t fx = 0, fy = 0;
    float q = 0.0f, z = 0.0f;
    bool valid = false;
  };
  // A triangle's corners on the screen, all valid.
  struct ScreenCorners {
    std::int32_t fx[3], fy[3];
    float q[3], z[3];
  };

  static ScreenVertex Project(const DrawRecord& r, const float* p) {
    const Viewport& vp = r.state.viewport;
    const double halfW = 0.5 * vp.width;
    const double halfH = 0.5 * vp.height;
    // Draw projects a vertex before looking at its Outcode, so w may be zero or negative here.
    // Such a vertex fails the w plane, and its triangles are rejected or clipped and projected
    // anew, so this result goes unused.
    const float inv = 1.0f / p[3];
    const double sx = vp.x + (1.0 + static_cast<double>(p[0] * inv)) * halfW;
    // Subtracted, unlike x: clip-space y points up while rows count downward.
    const double sy = vp.y + (1.0 - static_cast<double>(p[1] * inv)) * halfH;
    ScreenVertex out;
    // Clipping keeps positions within the guard band; anything else (NaN) is dropped.
    if (!(std::fabs(sx) < 16384.0 && std::fabs(sy) < 16384.0)) {
      return out;
    }
    // Rounds to the nearest sixteenth: 10.3 becomes 164.8, then 165. floor is used because a plain
    // cast rounds negative values toward zero: -0.3 gives -5 here, but a cast would give -4.
    out.fx = static_cast<std::int32_t>(std::floor(sx * (1 << kSubpixelBits) + 0.5));
    out.fy = static_cast<std::int32_t>(std::floor(sy * (1 << kSubpixelBits) + 0.5));
    out.q = inv;
    out.z = vp.minZ + (p[2] * inv) * r.depthScale;
    out.valid = true;
    return out;
  }

  // The clipping planes of a draw: a*x + b*y + c*z + d*w + e >= 0 is inside.
  struct ClipPlanes {
    // The row number is also the bit number in an Outcode, so the two must stay in step.
    float planes[7][5];
  };

  static ClipPlanes PlanesOf(const Viewport& vp) {
    // The guard band keeps screen positions within +-8192 pixels of the target.
    const float guard = std::max(1.0f, 4096.0f / static_cast<float>(std::max(vp.width, vp.height)));
    return {{
        {0, 0, 1, 0, 0},          // near: z >= 0
        {0, 0, -1, 1, 0},         // far: z <= w
        {0, 0, 0, 1, -1e-6f},     // w > 0
        {-1, 0, 0, guard, 0},     // x <= guard w
        {1, 0, 0, guard, 0},
        {0, -1, 0, guard, 0},
        {0, 1, 0, guard, 0},
    }};
  }

  static unsigned Outcode(const ClipPlanes& clip, const float* pos) {
    unsigned bits = 0;
    for (int p = 0; p < 7; ++p) {
      const float* pl = clip.planes[p];
      const float d = pl[0] * pos[0] + pl[1] * pos[1] + pl[2] * pos[2] + pl[3] * pos[3] + pl[4];
      // The negated test puts NaN outside, so a vertex with a NaN position sets the bits of the
      // planes it spoils.
      if (!(d >= 0.0f)) {
        bits |= 1u << p;
      }
    }
    return bits;
  }

  // Projects `count` vertices from `first` into `projection`: Project's and Outcode's steps, on
  // AVX-512 sixteen vertices at a time.
  void ProjectVertices(const DrawRecord& r, const ClipPlanes& planes, const float* first, std::size_t stride,
                       std::size_t count) {
    if (projectionRoom < count) {
      projectionRoom = std::max(count, 2 * projectionRoom);
      // The clip codes' bytes, and three more: a classification reads four at a time.
      projectionStore.reset(new std::int32_t[projectionRoom * 4 + (projectionRoom + 3) / 4 + 1]());
      std::int32_t* base = projectionStore.get();
      projection.xy = base;
      projection.qz = reinterpret_cast<float*>(base + 2 * projectionRoom);
      projection.outside = reinterpret_cast<std::uint8_t*>(base + 4 * projectionRoom);
    }
    const Viewport& vp = r.state.viewport;
    ProjectionJob job;
    job.positions = first;
    job.stride = stride;
    job.count = count;
    std::memcpy(job.planes, planes.planes, sizeof job.planes);
    job.x = vp.x;
    job.y = vp.y;
    job.halfWidth = 0.5 * vp.width;
    job.halfHeight = 0.5 * vp.height;
    job.minZ = vp.minZ;
    job.depthScale = r.depthScale;
    job.out = &projection;
    if (isa == InstructionSet::Avx512) {
      ProjectVerticesAvx512(job);
      return;
    }
    for (std::size_t v = 0; v < count; ++v) {
      const float* position = first + v * stride;
      const ScreenVertex s = Project(r, position);
      projection.xy[2 * v] = s.fx;
      projection.xy[2 * v + 1] = s.fy;
      projection.qz[2 * v] = s.q;
      projection.qz[2 * v + 1] = s.z;
      projection.outside[v] = static_cast<std::uint8_t>(Outcode(planes, position) | (s.valid ? 0u : kInvalidVertex));
    }
  }

  // Where the row of vertex `k` of the range lies in the frame's attributes.
  static std::uint32_t RowOf(std::size_t rowsFirst, std::size_t k, int components) {
    return static_cast<std::uint32_t>(rowsFirst + k * static_cast<std::size_t>(components));
  }

  // The stored components of `count` vertices into consecutive rows from `rowsFirst`: from
  // vertex float source[c], or fallback[c] where source[c] < 0.
  void CopyRows(const float* first, std::size_t stride, std::size_t count, int components,
                const std::array<std::int32_t, kMaxComponents>& source,
                const std::array<float, kMaxComponents>& fallback, std::size_t rowsFirst) {
    // With drawing threads the rows go past the caches, as the triangles do: another core reads
    // them, and written through the caches their lines would first be taken back from that
    // core, which read the same memory two frames ago (the stores then queue behind those
    // transfers and stall the recording).
    const bool streamRows = !workers.empty();
    float* row = recorded->attributes.data() + rowsFirst;
    if (isa == InstructionSet::Avx512 &&
        CopyRowsAvx512({first, stride, count, components, source.data(), fallback.data(), row, streamRows})) {
      return;
    }
    for (std::size_t v = 0; v < count; ++v, row += components) {
      const float* vertex = first + v * stride;
      for (int c = 0; c < components; ++c) {
        const std::int32_t from = source[static_cast<std::size_t>(c)];
        const float value = from < 0 ? fallback[static_cast<std::size_t>(c)] : vertex[from];
        if (streamRows) {
          int bits;
          std::memcpy(&bits, &value, sizeof bits);
          _mm_stream_si32(reinterpret_cast<int*>(row + c), bits);
        } else {
          row[c] = value;
        }
      }
    }
  }

  // Clips a triangle that crosses a plane (its vertices already known not to lie all outside
  // one) and sets up the triangles of the polygon that remains.
  void ClipAndSetUp(const DrawRecord& r, const ClipPlanes& clip, std::uint32_t drawIndex, ClipVertex* polygon,
                    int components) {
    const auto& planes = clip.planes;
    unsigned outside = 0;
    for (int k = 0; k < 3; ++k) {
      outside |= Outcode(clip, polygon[k].position);
    }
    int count = 3;
    if (outside != 0) {
      ClipVertex scratch[kMaxClipVertices];
      ClipVertex* in = polygon;
      ClipVertex* out = scratch;
      for (int p = 0; p < 7 && count >= 3; ++p) {
        if ((outside & (1u << p)) == 0) {
          continue;
        }
        count = ClipPolygon(in, count, out, planes[p], components);
        std::swap(in, out);
      }
      if (count < 3) {
        return;
      }
      if (in != polygon) {
        std::copy(in, in + count, polygon);
      }
    }
    // The polygon's corners get rows of their own.
    const std::size_t rowsFirst = AddRows(static_cast<std::size_t>(count), components);
    auto rowOf = [&](int k) {
      return static_cast<std::uint32_t>(rowsFirst + static_cast<std::size_t>(k) * static_cast<std::size_t>(components));
    };
    for (int k = 0; k < count; ++k) {
      std::copy_n(polygon[k].attributes, components, recorded->attributes.data() + rowOf(k));
    }
    for (int i = 1; i + 1 < count; ++i) {
      const ClipVertex* corner[3] = {&polygon[0], &polygon[i], &polygon[i + 1]};
      ScreenCorners c;
      bool valid = true;
      for (int k = 0; k < 3; ++k) {
        const ScreenVertex v = Project(r, corner[k]->position);
        valid = valid && v.valid;
        c.fx[k] = v.fx;
        c.fy[k] = v.fy;
        c.q[k] = v.q;
        c.z[k] = v.z;
      }
      if (!valid) {
        continue;
      }
      const std::uint32_t rows[3] = {rowOf(0), rowOf(i), rowOf(i + 1)};
      SetUpTriangle(r, drawIndex, c, rows);
    }
  }

  // Room for `count` rows of `components` floats at the end of the frame's attributes; returns
  // where the first begins.
  std::size_t AddRows(std::size_t count, int components) {
    const std::size_t first = recorded->attributes.size();
    const std::size_t floats = count * static_cast<std::size_t>(components);
    MakeRoom(recorded->attributes, floats);
    recorded->attributes.resize(first + floats);
    return first;
  }

  // rows[k]: where corner k's stored components lie in the frame's attributes.
  void SetUpTriangle(const DrawRecord& r, std::uint32_t drawIndex, const ScreenCorners& corners,
                     const std::uint32_t (&rows)[3]) {
    const std::int32_t* fx = corners.fx;
    const std::int32_t* fy = corners.fy;
    const float* q = corners.q;
    const float* z = corners.z;
    const std::int64_t area = static_cast<std::int64_t>(fx[1] - fx[0]) * (fy[2] - fy[0]) -
                              static_cast<std::int64_t>(fy[1] - fy[0]) * (fx[2] - fx[0]);
    if (area == 0) {
      return;
    }
    // area > 0: clockwise on the screen, the front.
    const std::uint32_t cull = r.state.cullMode;
    if ((cull == D3DCULL_CW && area > 0) || (cull == D3DCULL_CCW && area < 0)) {
      return;
    }
    int order[3] = {0, 1, 2};
    if (area < 0) {
      std::swap(order[1], order[2]);
    }
    TriangleSetup t;
    int xmin = INT32_MAX, ymin = INT32_MAX, xmax = INT32_MIN, ymax = INT32_MIN;
    for (int e = 0; e < 3; ++e) {
      const int a = order[e];
      const int b = order[(e + 1) % 3];
      const std::int64_t dx = fx[b] - fx[a];
      const std::int64_t dy = fy[b] - fy[a];
      const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
      t.edgeA[e] = static_cast<std::int32_t>(-dy * (1 << kSubpixelBits));
      t.edgeB[e] = static_cast<std::int32_t>(dx * (1 << kSubpixelBits));
      t.edgeC[e] = dy * fx[a] - dx * fy[a] - (topLeft ? 0 : 1);
      xmin = std::min(xmin, fx[a]);
      xmax = std::max(xmax, fx[a]);
      ymin = std::min(ymin, fy[a]);
      ymax = std::max(ymax, fy[a]);
    }
    constexpr int kOne = 1 << kSubpixelBits;
    // Pixels whose centres (multiples of 16) lie within the box.
    t.box[0] = std::max(r.scissor[0], (xmin + kOne - 1) >> kSubpixelBits);
    t.box[1] = std::max(r.scissor[1], (ymin + kOne - 1) >> kSubpixelBits);
    t.box[2] = std::min(r.scissor[2], (xmax >> kSubpixelBits) + 1);
    t.box[3] = std::min(r.scissor[3], (ymax >> kSubpixelBits) + 1);
    if (t.box[0] >= t.box[2] || t.box[1] >= t.box[3]) {
      return;
    }
    const int i0 = order[0];
    const int i1 = order[1];
    const int i2 = order[2];
    const double x0 = fx[i0] / 16.0, y0 = fy[i0] / 16.0;
    const double x1 = fx[i1] / 16.0 - x0, y1 = fy[i1] / 16.0 - y0;
    const double x2 = fx[i2] / 16.0 - x0, y2 = fy[i2] / 16.0 - y0;
    const double area2 = x1 * y2 - x2 * y1;
    const double s1x = y2 / area2, s1y = -x2 / area2;
    const double s2x = -y1 / area2, s2y = x1 / area2;
    t.x0 = static_cast<float>(x0);
    t.y0 = static_cast<float>(y0);
    const double dq1 = static_cast<double>(q[i1]) - static_cast<double>(q[i0]);
    const double dq2 = static_cast<double>(q[i2]) - static_cast<double>(q[i0]);
    t.q[0] = q[i0];
    t.q[1] = static_cast<float>(s1x * dq1 + s2x * dq2);
    t.q[2] = static_cast<float>(s1y * dq1 + s2y * dq2);
    t.s1[0] = static_cast<float>(s1x * static_cast<double>(q[i1]));
    t.s1[1] = static_cast<float>(s1y * static_cast<double>(q[i1]));
    t.s2[0] = static_cast<float>(s2x * static_cast<double>(q[i2]));
    t.s2[1] = static_cast<float>(s2y * static_cast<double>(q[i2]));
    const double dz1 = static_cast<double>(z[i1]) - static_cast<double>(z[i0]);
    const double dz2 = static_cast<double>(z[i2]) - static_cast<double>(z[i0]);
    t.z[0] = z[i0];
    t.z[1] = static_cast<float>(s1x * dz1 + s2x * dz2);
    t.z[2] = static_cast<float>(s1y * dz1 + s2y * dz2);
    t.draw = drawIndex;
    t.rows[0] = rows[i0];
    t.rows[1] = rows[i1];
    t.rows[2] = rows[i2];
    AddTriangle(t);
  }

  // Appends a set-up triangle to the frame and to the bins of the tiles it covers.
  void AddTriangle(const TriangleSetup& t) {
    MakeRoom(recorded->triangles, 1);
    // Past the caches: the recording thread never reads it again, and the drawing threads
    // fetch it ahead (Publish orders these stores before the bins' lengths).
    recorded->triangles.emplace_back();
    StreamCopy(&recorded->triangles.back(), t);
    AddToTiles(t.box[0], t.box[1], t.box[2], t.box[3], static_cast<std::uint32_t>(recorded->triangles.size() - 1), &t);
    if (++setUpSincePublished >= kPublishEvery) {
      Publish();
    }
  }

  // Sets up the triangles gathered in `pending` (on AVX-512) and adds those drawn, in order.
  void SetUpBatched(SetUpBatch& pending) {
    if (pending.count == 0) {
      return;
    }
    TriangleSetup staged[SetUpBatch::kSize];
    const unsigned drawn = SetUpTrianglesAvx512(pending, staged);
    for (int i = 0; i < pending.count; ++i) {
      if ((drawn >> i & 1u) != 0) {
        AddTriangle(staged[i]);
      }
    }
    pending.count = 0;
  }

  // ---- drawing while recording -----------------------------------------------------------
  // The workers draw what is recorded of a frame while the recording thread goes on: a tile's
  // entries are published after each draw (and every kPublishEvery triangles of a long one),
  // all but the clears after its last triangle, which wait to learn whether they end the
  // tile. Closing the frame publishes every bin whole.

  // Each publication looks at every tile and wakes the workers; with the set-up done eight
  // triangles at a time, publishing every 4,096 rather than every 1,024 took 1.4% off a frame.
  static constexpr int kPublishEvery = 4096;

  // Room for `more` elements in a vector of the frame being recorded. Growing it moves its
  // elements, so the workers first stop drawing the frame (they take it up again at the next
  // publication); the vectors keep their room from frame to frame, so that happens only in the
  // first frames.
  template <typename Vector>
  void MakeRoom(Vector& v, std::size_t more) {
    if (v.size() + more > v.capacity()) {
      StopStreaming();
      v.reserve(std::max(2 * v.capacity(), v.size() + more));
    }
  }

  void Signal() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++publications;
    }
    publishedMore.notify_all();
  }

  // Copies a triangle with stores that go past the caches.
  static void StreamCopy(TriangleSetup* to, const TriangleSetup& from) {
    static_assert(sizeof(TriangleSetup) % 16 == 0);
    auto* out = reinterpret_cast<__m128i*>(to);
    const auto* in = reinterpret_cast<const __m128i*>(&from);
    for (std::size_t i = 0; i < sizeof(TriangleSetup) / 16; ++i) {
      _mm_stream_si128(out + i, _mm_loadu_si128(in + i));
    }
  }

  // Lets the workers draw what is recorded of the frame, when they are not busy with a
  // submitted one.
  void Publish() {
    _mm_sfence();  // the streamed triangles and rows are in memory before their tiles are published
    setUpSincePublished = 0;
    if (workers.empty() || submitted) {
      return;
    }
    bool any = false;
    const auto tiles = static_cast<std::size_t>(recorded->tilesX * recorded->tilesY);
    for (std::size_t i = 0; i < tiles; ++i) {
      TileRecording& t = recorded->progress->recording[i];
      if (t.drawable != t.announced) {
        t.announced = t.drawable;
        recorded->progress->tiles[i].published.store(t.drawable);
        any = true;
      }
    }
    if (!any) {
      return;
    }
    if (workersOn == nullptr) {
      Launch(*recorded);
    } else {
      Signal();
    }
  }

  // Publishes every bin of `work` whole: nothing more is recorded into it.
  void Close(Frame& work) {
    _mm_sfence();
    const auto tiles = static_cast<std::size_t>(work.tilesX * work.tilesY);
    for (std::size_t i = 0; i < tiles; ++i) {
      work.progress->tiles[i].published.store(static_cast<std::uint32_t>(work.bins[i].size()));
    }
    work.progress->closed.store(true);
    Signal();
  }

  // Whether the published entries of `tile` not yet drawn are all clears.
  static bool OnlyClearsPending(const Frame& work, int tile) {
    const TileProgress& t = work.progress->tiles[static_cast<std::size_t>(tile)];
    const std::uint32_t* bin = work.bins[static_cast<std::size_t>(tile)].data();
    const std::uint32_t end = t.published.load();
    for (std::uint32_t k = t.drawn.load(); k < end; ++k) {
      if ((bin[k] & kClearBit) == 0) {
        return false;
      }
    }
    return true;
  }

  // Thread `index` draws the published entries of `tile` not yet drawn, unless another thread
  // is drawing them; returns whether it drew any.
  bool DrawPublished(const Frame& work, int tile, int index) {
    TileProgress& t = work.progress->tiles[static_cast<std::size_t>(tile)];
    bool drew = false;
    // More may be published while this thread draws, or while another one holds the tile and
    // is about to let it go: look again after letting it go.
    while (t.drawn.load() < t.published.load() && !t.busy.exchange(true)) {
      // Closed first: then `published` is the whole bin.
      const bool last = work.progress->closed.load();
      const std::uint32_t begin = t.drawn.load();
      const std::uint32_t end = t.published.load();
      if (begin < end) {
        std::atomic<int>& drawer = lastDrawer[static_cast<std::size_t>(tile)];
        if (drawer.load(std::memory_order_relaxed) != index) {
          drawer.store(index, std::memory_order_relaxed);  // written only when it changes: read by all
        }
        kernel(work, tile % work.tilesX, tile / work.tilesX, begin, end, last);
        t.drawn.store(end);
        drew = true;
      }
      t.busy.store(false);
    }
    return drew;
  }

  // Copies the colour of `tile` of the closed frame `work` to its copyTo, if it is wanted there,
  // the tile is drawn whole and no other thread has copied it; returns whether it did. The
  // thread that drew the tile last comes to it first: its pixels are in that processor's
  // caches, and they stay there for the next frame's drawing.
  bool CopyFinished(const Frame& work, int tile) {
    // In the one order of these atomics: a tile another thread held when the recording thread
    // looked (after asking for the copy) is copied by that thread, which sees the request once
    // it lets the tile go.
    std::uint32_t* to = work.progress->copyTo.load();
    if (to == nullptr) {
      return false;
    }
    TileProgress& t = work.progress->tiles[static_cast<std::size_t>(tile)];
    if (t.copied.load(std::memory_order_relaxed) || t.busy.load() ||
        t.drawn.load() != work.bins[static_cast<std::size_t>(tile)].size() || t.copied.exchange(true)) {
      return false;
    }
    CopyTile(work.target, tile % work.tilesX, tile / work.tilesX, to);
    return true;
  }

  static void CopyTile(const Target& target, int tx, int ty, std::uint32_t* to) {
    const int x1 = tx * kTileWidth;
    const int x2 = std::min(x1 + kTileWidth, static_cast<int>(target.width));
    const int y1 = ty * kTileHeight;
    const int y2 = std::min(y1 + kTileHeight, static_cast<int>(target.height));
    for (int y = y1; y < y2; ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * target.colorPitch + static_cast<std::size_t>(x1);
      std::memcpy(to + at, target.color + at, static_cast<std::size_t>(x2 - x1) * sizeof(std::uint32_t));
    }
  }

  // Draws what is published of `work` until it is closed and drawn whole, or until the
  // recording thread stops the workers. Thread `index` of `threads` (the recording thread is
  // the last) goes through the tiles from its own share of them onwards, so that the threads
  // seldom meet on one tile. It draws into the tiles it drew last (and those nobody has drawn
  // yet) first, whose pixels lie in its own processor's caches, and into the others only when
  // there is nothing of its own to draw: a tile that changes threads has its lines fetched from
  // the other core, by the clear at the start of the next frame at the latest. While the frame
  // is recorded it does not take up another's tile for clears alone (a frame's first entries),
  // which would move every tile to the one thread that draws then.
  void DrainLoop(const Frame& work, int index) {
    const int tiles = work.tilesX * work.tilesY;
    const int first = static_cast<int>(static_cast<std::int64_t>(tiles) * index / threads);
    for (;;) {
      const std::uint64_t seen = publications.load();
      const bool closed = work.progress->closed.load();
      bool drew = false;
      for (int pass = 0; pass < 2 && !drew; ++pass) {
        for (int i = 0; i < tiles; ++i) {
          if (stop.load()) {
            return;
          }
          const int tile = first + i < tiles ? first + i : first + i - tiles;
          if (pass == 0) {
            const int drawer = lastDrawer[static_cast<std::size_t>(tile)].load(std::memory_order_relaxed);
            if (drawer >= 0 && drawer != index) {
              continue;
            }
          } else if (!closed && OnlyClearsPending(work, tile)) {
            continue;  // left to its own thread, which draws into it when the frame is closed
          }
          drew = DrawPublished(work, tile, index) || drew;
          if (closed) {
            drew = CopyFinished(work, tile) || drew;
          }
        }
      }
      if (drew) {
        continue;
      }
      if (closed) {
        return;
      }
      // Not polled for: publications come while the recording thread records, which polling
      // would slow down.
      std::unique_lock<std::mutex> lock(mutex);
      publishedMore.wait(lock, [&] { return stop.load() || publications.load() != seen; });
    }
  }

  // The workers stop drawing the frame being recorded, if they are.
  void StopStreaming() {
    if (workersOn != recorded) {
      return;
    }
    stop.store(true);
    Signal();
    Retire();
    stop.store(false);
  }

  // A place where a thread waits for another: an idle worker for its next job, the recording
  // thread for the workers' end of one. It polls for a while before it sleeps, as long as its
  // waits there have been short: waking a sleeping thread takes 20-30 microseconds on a virtual
  // machine, and the next job often comes sooner (between two frames of a video or a benchmark,
  // 70-90 microseconds). Between the frames of the player, paced to the display, a worker's
  // wait lasts milliseconds and polling would only burn processor time.
  struct Waiter {
    static constexpr std::chrono::microseconds kPoll{200};
    static constexpr std::chrono::microseconds kShort{1000};  // a wait worth polling for next time
    bool polls = true;

    // Returns once `ready` holds (polled) or `sleep` has returned.
    template <typename Ready, typename Sleep>
    void Wait(Ready ready, Sleep sleep) {
      const auto start = std::chrono::steady_clock::now();
      if (polls && Poll(ready, start + kPoll)) {
        return;
      }
      sleep();
      polls = std::chrono::steady_clock::now() - start < kShort;
    }

    template <typename Ready>
    static bool Poll(Ready ready, std::chrono::steady_clock::time_point until) {
      for (;;) {
        for (int i = 0; i < 32; ++i) {
          if (ready()) {
            return true;
          }
          _mm_pause();
        }
        if (std::chrono::steady_clock::now() >= until) {
          return false;
        }
      }
    }
  };

  void WorkerLoop(int index) {
    std::vector<std::uint32_t> workerScratch;
    std::uint64_t seen = 0;
    // What follows a frame (a read-back, a scaling for the window, the next frame) and what
    // follows the others (the next frame) come after waits of their own lengths.
    Waiter afterFrame, afterOther;
    bool drewFrame = false;
    for (;;) {
      (drewFrame ? afterFrame : afterOther)
          .Wait([&] { return generation.load(std::memory_order_acquire) != seen; },
                [&] {
                  std::unique_lock<std::mutex> lock(mutex);
                  wake.wait(lock, [&] { return quit || generation != seen; });
                });
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (quit) {
          return;
        }
        seen = generation;
      }
      drewFrame = scaling == nullptr && copying == nullptr;
      if (scaling != nullptr) {
        RunScale(workerScratch);
      } else if (copying != nullptr) {
        RunCopy(index);
      } else {
        DrainLoop(*active, index);
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
      }
      done.notify_all();
    }
  }

  // Wakes the workers on `work`, or on `scaling` or `copying` when one is set.
  void Start(const Frame& work) {
    // The counter can be reset without the lock because the workers are idle until generation
    // changes.
    nextTile.store(0, std::memory_order_relaxed);
    if (workers.empty()) {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      active = &work;
      finished = 0;
      ++generation;
    }
    wake.notify_all();
  }

  void WaitForWorkers() {
    if (!workers.empty()) {
      // The last worker's last tile often ends within microseconds.
      forWorkers.Wait([&] { return finished.load(std::memory_order_acquire) == workers.size(); },
                      [&] {
                        std::unique_lock<std::mutex> lock(mutex);
                        done.wait(lock, [&] { return finished == workers.size(); });
                      });
    }
  }

  // The workers draw `work` (they must be idle).
  void Launch(const Frame& work) {
    Start(work);
    workersOn = workers.empty() ? nullptr : &work;
  }

  // Waits for the workers to leave the frame they draw.
  void Retire() {
    WaitForWorkers();
    workersOn = nullptr;
  }

  static constexpr int kScaleBand = 16;  // destination rows a thread takes at a time

  void RunScale(std::vector<std::uint32_t>& row) {
    const ScaleJob& job = *scaling;
    row.resize(static_cast<std::size_t>(job.sourceWidth) + 16);
    for (;;) {
      // The tile counter serves as a band counter here. For 100 rows the bands are 0 to 6, the
      // last one covering rows 96 to 99.
      const int band = nextTile.fetch_add(1, std::memory_order_relaxed);
      const int begin = band * kScaleBand;
      if (begin >= scaleRows) {
        return;
      }
      scaleKernel(job, begin, std::min(begin + kScaleBand, scaleRows), row.data());
    }
  }

  void Scale(const std::uint32_t* source, int width, int height, std::size_t pitch, std::uint32_t* destination,
             int destinationWidth, int destinationHeight, std::size_t destinationPitch) {
    FinishSubmitted();
    StopStreaming();
    if (source == nullptr || destination == nullptr || width <= 0 || height <= 0 || destinationWidth <= 0 ||
        destinationHeight <= 0) {
      return;
    }
    // The source position of a destination pixel centre, split into a texel and the weight of
    // the next one, both clamped to the picture.
    auto table = [](int from, int to, std::vector<std::int32_t>& first, std::vector<std::int32_t>& second,
                    std::vector<std::int32_t>& weight) {
      const auto count = static_cast<std::size_t>(to);
      first.assign(count, 0);
      second.assign(count, 0);
      weight.assign(count, 0);
      const double step = static_cast<double>(from) / static_cast<double>(to);
      for (std::size_t i = 0; i < count; ++i) {
        const double position = (static_cast<double>(i) + 0.5) * step - 0.5;
        const double floor = std::floor(position);
        const int texel = static_cast<int>(floor);
        first[i] = std::clamp(texel, 0, from - 1);
        second[i] = std::clamp(texel + 1, 0, from - 1);
        weight[i] = static_cast<std::int32_t>(std::lround((position - floor) * 256.0));
      }
    };
    // The sizes change only when the window does: the tables are made again only then.
    const std::array<int, 4> sizes{width, height, destinationWidth, destinationHeight};
    if (sizes != scaleSizes) {
      table(width, destinationWidth, column0, column1, columnWeight);
      table(height, destinationHeight, row0, row1, rowWeight);
      scaleSizes = sizes;
    }
    ScaleJob job;
    job.source = source;
    job.sourcePitch = pitch;
    job.destination = destination;
    job.destinationPitch = destinationPitch;
    job.sourceWidth = width;
    job.width = destinationWidth;
    job.column0 = column0.data();
    job.column1 = column1.data();
    job.columnWeight = columnWeight.data();
    job.row0 = row0.data();
    job.row1 = row1.data();
    job.rowWeight = rowWeight.data();
    scaling = &job;
    scaleRows = destinationHeight;
    Start(*recorded);
    RunScale(scaleScratch);
    WaitForWorkers();
    scaling = nullptr;
  }

  static constexpr std::size_t kCopyBand = 64 * 1024;  // bytes a thread copies at a time

  void RunCopy(int index) {
    const CopyJob& job = *copying;
    if (job.tiles != nullptr) {
      // Thread `index` copies the tiles it drew last (the recording thread those nobody drew).
      const Frame& work = *job.tiles;
      for (int tile = 0; tile < work.tilesX * work.tilesY; ++tile) {
        const int drawer = lastDrawer[static_cast<std::size_t>(tile)].load(std::memory_order_relaxed);
        if (drawer == index || (drawer < 0 && index == threads - 1)) {
          CopyTile(work.target, tile % work.tilesX, tile / work.tilesX, reinterpret_cast<std::uint32_t*>(job.to));
        }
      }
      return;
    }
    for (;;) {
      const auto band = static_cast<std::size_t>(nextTile.fetch_add(1, std::memory_order_relaxed));
      const std::size_t begin = band * kCopyBand;
      if (begin >= job.bytes) {
        return;
      }
      std::memcpy(job.to + begin, job.from + begin, std::min(kCopyBand, job.bytes - begin));
    }
  }

  // Whether [source, source + bytes) is the whole colour buffer of `target`.
  static bool IsWholeColour(const Target& target, const void* source, std::size_t bytes) {
    return source == target.color && bytes == std::size_t{target.height} * target.colorPitch * sizeof(std::uint32_t);
  }

  void Copy(const void* source, std::size_t bytes, void* destination) {
    // A read-back of a submitted frame's colour, with nothing recorded since: each tile is
    // copied by the thread that finishes it, from its caches, as the frame is drawn.
    if (submitted && !HasWork() && IsWholeColour(running->target, source, bytes)) {
      running->progress->copyTo.store(static_cast<std::uint32_t*>(destination));
      FinishSubmitted();
      return;
    }
    Finish();
    if (bytes == 0) {
      return;
    }
    // The target's colour goes tile by tile, each from the processor that drew it: copied by
    // another, its lines would have to be taken back from that one's caches when the next
    // frame is drawn into them. (That costs more than the threads' shares being uneven.)
    const bool byTiles = !workers.empty() && IsWholeColour(recorded->target, source, bytes);
    const CopyJob job{static_cast<const char*>(source), static_cast<char*>(destination), bytes,
                      byTiles ? recorded : nullptr};
    copying = &job;
    Start(*recorded);
    RunCopy(threads - 1);
    WaitForWorkers();
    copying = nullptr;
  }

  // Closes `work`, draws it with the workers, and empties it.
  void Complete(Frame& work) {
    Close(work);
    if (workersOn == nullptr) {
      Launch(work);
    }
    DrainLoop(work, threads - 1);
    Retire();
    // The loops above copy every tile; should one have been left, the read-back still gets it.
    if (std::uint32_t* to = work.progress->copyTo.load(); to != nullptr) {
      for (int tile = 0; tile < work.tilesX * work.tilesY; ++tile) {
        if (!work.progress->tiles[static_cast<std::size_t>(tile)].copied.load()) {
          CopyTile(work.target, tile % work.tilesX, tile / work.tilesX, to);
        }
      }
      work.progress->copyTo.store(nullptr);
    }
    for (auto& bin : work.bins) {
      bin.clear();
    }
    for (std::size_t i = 0; i < work.progress->count; ++i) {
      work.progress->tiles[i].published.store(0);
      work.progress->tiles[i].drawn.store(0);
      work.progress->tiles[i].copied.store(false);
      work.progress->recording[i] = TileRecording{};
    }
    work.progress->closed.store(false);
    work.draws.clear();
    work.triangles.clear();
    work.attributes.clear();
    work.clears.clear();
  }

  void FinishSubmitted() {
    if (submitted) {
      Complete(*running);
      submitted = false;
    }
  }

  void Submit() {
    if (!HasWork()) {
      return;
    }
    if (workers.empty()) {
      Finish();
      return;
    }
    FinishSubmitted();
    // The recorded frame becomes the running one (workers that stream it go on drawing it, now
    // whole); recording goes on in the emptied other.
    Close(*recorded);
    std::swap(recorded, running);
    recorded->target = running->target;
    recorded->tilesX = running->tilesX;
    recorded->tilesY = running->tilesY;
    MakeTiles(*recorded, running->bins.size());
    runningBatch = batch;
    ++batch;
    submitted = true;
    if (workersOn == nullptr) {
      Launch(*running);
    }
  }

  void Finish() {
    FinishSubmitted();
    if (!HasWork()) {
      return;
    }
    Complete(*recorded);
    ++batch;
  }

  // The copy of `texture` to convert new texels into: the current one, unless a submitted frame
  // still reads it (then the other, which no unfinished work reads). Work recorded with the
  // current copy is drawn first.
  Texture::Data& Writable(Texture& texture) {
    // With batch 5 running and 6 being recorded, a texture stamped 6 forces both to be drawn and
    // is then converted in place, one stamped 5 gets its other copy, and one stamped 4 is
    // overwritten directly.
    const std::uint64_t last = texture.data().lastBatch;
    if (last == batch && HasWork()) {
      Finish();
    }
    if (submitted && last == runningBatch) {
      return texture.Flip();
    }
    return texture.data();
  }

  // The vertices of the draw being recorded on the screen, in one block of room.
  ProjectedVertices projection;
  std::unique_ptr<std::int32_t[]> projectionStore;
  std::size_t projectionRoom = 0;
  // Two frames that trade places at Submit: the workers may go on drawing the one they stream.
  Frame frames[2];
  Frame* recorded = &frames[0];  // being recorded
  Frame* running = &frames[1];   // submitted, drawn by the workers while `submitted`
  bool submitted = false;
  std::uint64_t runningBatch = ~std::uint64_t{0};
  const Frame* active = nullptr;  // the frame the workers draw
  const Frame* workersOn = nullptr;  // ... while they draw it (null: they are idle)
  // Read by the drawing threads for every tile they look at: a line apart from the recording
  // thread's counters.
  alignas(64) std::atomic<bool> stop{false};  // the workers leave the frame being recorded
  std::atomic<std::uint64_t> publications{0};
  std::condition_variable publishedMore;
  alignas(64) int setUpSincePublished = 0;  // written with every triangle
  // Per tile of the target, the thread that drew into it last (-1: none yet).
  std::unique_ptr<std::atomic<int>[]> lastDrawer;
  const ScaleJob* scaling = nullptr;  // instead, the picture they scale
  struct CopyJob {
    const char* from;
    char* to;
    std::size_t bytes;
    const Frame* tiles;  // not null: `from` is this frame's target colour, copied by tiles
  };
  const CopyJob* copying = nullptr;  // ... or the bytes they copy
  int scaleRows = 0;
  ScaleKernel scaleKernel = nullptr;
  std::vector<std::int32_t> column0, column1, columnWeight, row0, row1, rowWeight;
  std::array<int, 4> scaleSizes{};  // source and destination sizes the tables were made for
  std::vector<std::uint32_t> scaleScratch;  // the calling thread's source row
  InstructionSet isa = InstructionSet::Sse2;
  TileKernel kernel = nullptr;
  int threads = 1;
  std::uint64_t batch = 0;
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  std::atomic<std::uint64_t> generation{0};  // changed under `mutex`, polled without it
  std::atomic<std::size_t> finished{0};  // changed under `mutex`, polled without it
  Waiter forWorkers;                      // the recording thread's
  bool quit = false;
  std::atomic<int> nextTile{0};
  std::set<std::string> problems;
};

Renderer::Renderer(const RendererOptions& options) : impl_(std::make_unique<Impl>(options)) {}
// Defaulted here because unique_ptr needs the complete Impl to destroy it.
Renderer::~Renderer() = default;

void Renderer::SetTarget(const Target& target) { impl_->SetTarget(target); }

void Renderer::Clear(int x1, int y1, int x2, int y2, std::uint32_t flags, std::uint32_t color, float z) {
  impl_->Clear(x1, y1, x2, y2, flags, color, z);
}

void Renderer::Draw(const DrawState& state, const VertexData& vertices, const IndexData& indices) {
  impl_->Draw(state, vertices, indices);
}

bool Renderer::UpdateTexture(Texture& texture, std::uint32_t d3dFormat, std::span<const Texture::Level> levels) {
  // Writable may draw pending work or switch copies before the conversion is tried, so this can
  // happen even when the format is then refused.
  const bool ok = ConvertTexture(impl_->Writable(texture), d3dFormat, levels);
  if (!ok) {
    impl_->Problem("a texture format or level that is not drawn (format " + std::to_string(d3dFormat) + ")");
  }
  return ok;
}

void Renderer::Submit() { impl_->Submit(); }
void Renderer::FinishSubmitted() { impl_->FinishSubmitted(); }
void Renderer::Finish() { impl_->Finish(); }

void Renderer::Scale(const std::uint32_t* source, int width, int height, std::size_t pitch,
                     std::uint32_t* destination, int destinationWidth, int destinationHeight,
                     std::size_t destinationPitch) {
  impl_->Scale(source, width, height, pitch, destination, destinationWidth, destinationHeight, destinationPitch);
}

void Renderer::Copy(const void* source, std::size_t bytes, void* destination) {
  impl_->Copy(source, bytes, destination);
}

InstructionSet Renderer::ActiveInstructionSet() const { return impl_->isa; }
int Renderer::ThreadCount() const { return impl_->threads; }

std::string Renderer::Problems() const {
  // Locked because Problem inserts under the same mutex. The texts come out in sorted order, and
  // reading does not clear them.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::string text;
  for (const std::string& p : impl_->problems) {
    text += p + "\n";
  }
  return text;
}

}  // namespace d3d9::cpu
