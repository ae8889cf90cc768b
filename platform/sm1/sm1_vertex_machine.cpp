/*
 * Translates a vs_1_1 program into a flat operation list and executes it over vertices in batches
 * of up to 64. Create gives each register the program uses a slot, splits matrix instructions into
 * dot products and resolves scratch slots. Run then loads the constants, and for each batch
 * transposes the input streams into lanes, calls RunBatch and transposes the output slots back to
 * the caller's streams. RunBatch picks one of up to three builds of the same RunOps loops. The
 * program is not changed by running; registers, address values and the merged constants live in
 * the VertexWorkspace, so concurrent runs need separate workspaces.
 */
#include "sm1_vertex_machine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <map>

#include "sm1_arithmetic.h"
#include "sm1_opcodes.h"

namespace sm1 {

namespace {

namespace ar = arithmetic;

// Gives the VertexOutput number of an output register, or -1 for other register types and for
// indices out of range. The oPos, oFog and oPts indices equal their VertexOutput values, so they
// pass through; oD1 becomes 3 + 1 = 4 and oT3 becomes 5 + 3 = 8.
int OutputIndex(RegType type, unsigned index) {
  switch (type) {
    case RegType::RastOut: return index <= kRastPts ? static_cast<int>(index) : -1;
    case RegType::AttrOut: return index < 2 ? static_cast<int>(kOutD0 + index) : -1;
    case RegType::TexCrdOut: return index < 8 ? static_cast<int>(kOutT0 + index) : -1;
    default: return -1;
  }
}

}  // namespace

// Works in one pass over the instructions, then a fix-up pass. Scratch slots sit after the last
// register slot, whose number is known only once every instruction has been seen, so operations
// carry placeholder slots until then. On failure the result is nullopt and the message goes to
// error when that is not null.
std::optional<VertexProgram> VertexProgram::Create(const Shader& shader, std::string* error) {
  auto fail = [&](std::string message) -> std::optional<VertexProgram> {
    if (error != nullptr) *error = std::move(message);
    return std::nullopt;
  };
  if (shader.version != Version::Vs11()) {
    return fail("not a vs_1_1 program");
  }
  VertexProgram program;
  program.inputSlot_.fill(-1);
  program.outputSlot_.fill(-1);
  std::map<std::pair<RegType, unsigned>, std::uint16_t> slots;
  std::uint16_t next = 0;
  // Numbers registers in order of first use and returns the same slot on later uses, so the
  // register file holds only what the program touches. A first use also records the slot in the
  // table Run needs to load an input or constant, or to store an output. For a lone mov oPos, v0
  // the destination is looked up first: oPos gets slot 0 and v0 slot 1.
  auto slotFor = [&](RegType type, unsigned index) {
    const auto key = std::make_pair(type, index);
    const auto it = slots.find(key);
    if (it != slots.end()) return it->second;
    const std::uint16_t slot = next++;
    slots.emplace(key, slot);
    if (type == RegType::Input) program.inputSlot_[index] = slot;
    if (type == RegType::Const) program.constantSlots_.emplace_back(slot, static_cast<std::uint16_t>(index));
    const int out = OutputIndex(type, index);
    if (out >= 0) program.outputSlot_[static_cast<std::size_t>(out)] = slot;
    return slot;
  };
  // Scratch slots are numbered after all registers; their numbers are fixed up below.
  constexpr std::uint16_t kGather = 0xFF00;
  // The placeholder for the fourth scratch slot, right after the three for relative operands. The
  // fix-up takes every slot number from kGather upwards as a placeholder, so real slot numbers
  // have to stay below it.
  constexpr std::uint16_t kResult = 0xFF03;

  for (const Instruction& in : shader.instructions) {
    switch (in.opcode) {
      case Opcode::Comment:
      case Opcode::Nop: continue;
      case Opcode::Def:
        // A def produces no operation. Its value is set aside, and Run lays it over the caller's
        // constants before anything reads them.
        if (in.dst.index >= 96) return fail("def register out of range");
        program.defs_.emplace_back(in.dst.index, in.values);
        continue;
      case Opcode::Dcl:
        if (in.dst.index >= 16) return fail("dcl register out of range");
        // Declarations are only recorded for callers of Inputs(). Run itself finds its streams by
        // v# number, not by usage.
        program.inputs_.push_back({in.dst.index, in.usage, in.usageIndex});
        continue;
      default: break;
    }
    const OpcodeInfo* info = FindOpcode(in.opcode, shader.version);
    if (info == nullptr || !in.hasDst) {
      return fail("instruction " + std::to_string(static_cast<unsigned>(in.opcode)) + " cannot run in vs_1_1");
    }
    Op op;
    op.opcode = in.opcode;
    op.mask = in.dst.mask;
    op.srcCount = in.srcCount;
    const DstParam& d = in.dst;
    // Constants and inputs are refused as destinations. Run fills the constant slots once before
    // the first batch, so a program that wrote to one would change what later batches read.
    if (d.index >= RegisterCount(shader.version, d.type) || d.type == RegType::Const || d.type == RegType::Input) {
      return fail("destination register out of range");
    }
    if (d.type == RegType::Addr) {
      // RunOps stores to the address lanes only in its Mov case. An address operation keeps
      // dstSlot at 0, which may be some other register's slot, so no other opcode may get through
      // with toAddress set.
      if (in.opcode != Opcode::Mov) return fail("a0 is written only by mov");
      op.toAddress = true;
    } else {
      op.dstSlot = slotFor(d.type, d.index);
      const int out = OutputIndex(d.type, d.index);
      // The bit is set for any write to the register, whichever components the mask selects.
      if (out >= 0) program.outputMask_ |= 1u << out;
    }
    for (unsigned i = 0; i < in.srcCount; ++i) {
      const SrcParam& s = in.src[i];
      Operand& o = op.src[i];
      // Unpacks the two-bit fields so that RunOps can index them directly: the identity swizzle
      // 0xE4 gives 0, 1, 2, 3, and a replicated .w gives 3, 3, 3, 3.
      for (unsigned c = 0; c < 4; ++c) o.swizzle[c] = static_cast<std::uint8_t>(SwizzleAt(s.swizzle, c));
      if (s.modifier == SrcMod::Neg) {
        o.sign = -1.0f;
      } else if (s.modifier != SrcMod::None) {
        return fail("source modifier not available in vs_1_1");
      }
      if (s.relative) {
        if (s.type != RegType::Const) return fail("relative addressing of a non-constant");
        o.relative = true;
        o.relativeBase = s.index;
        // Operand i has its own gather slot, so several relative operands in one instruction do
        // not overwrite each other. The operand then reads like any register, and it needs no
        // alias check because its value has been copied to scratch.
        o.slot = static_cast<std::uint16_t>(kGather + i);
        continue;
      }
      if (s.type != RegType::Temp && s.type != RegType::Input && s.type != RegType::Const) {
        return fail("source register cannot be read");
      }
      if (s.index >= RegisterCount(shader.version, s.type)) return fail("source register out of range");
      o.slot = slotFor(s.type, s.index);
      // An address move is left out because its dstSlot is merely the default 0, which could match
      // a source by chance.
      if (!op.toAddress && o.slot == op.dstSlot) op.aliased = true;
    }
    // Matrix instructions become one dot product per row.
    const unsigned rows = info->matrixRows;
    const Opcode rowOp = info->matrixTerms == 3 ? Opcode::Dp3 : Opcode::Dp4;
    if (rows == 0) {
      program.ops_.push_back(op);
      continue;
    }
    const SrcParam& matrix = in.src[1];
    // Row r reads matrix register index + r and writes only component r; rows outside the write
    // mask produce no operation. For example, m4x3 r0.xyz, r0, c4 becomes dp4 result.x, r0, c4,
    // then .y with c5 and .z with c6, and finally mov r0.xyz, result.
    for (unsigned r = 0; r < rows; ++r) {
      if ((op.mask & (1u << r)) == 0) continue;
      Op row = op;
      row.opcode = rowOp;
      row.mask = static_cast<std::uint8_t>(1u << r);
      row.aliased = false;
      // The rows collect in the result slot because each of them reads the whole source vector.
      // Writing r0.x directly in the first row would change the vector that the second row
      // multiplies.
      if (op.aliased) row.dstSlot = kResult;
      Operand& m = row.src[1];
      if (matrix.relative) {
        // The gather step runs again for each row, so moving the base is enough: c[a0.x + 4]
        // becomes bases 4, 5, 6 and 7 for four rows.
        m.relativeBase = static_cast<std::uint16_t>(matrix.index + r);
      } else {
        if (matrix.index + r >= 96u) return fail("matrix rows run past c95");
        m.slot = slotFor(matrix.type, matrix.index + r);
      }
      program.ops_.push_back(row);
    }
    // The closing move copies only the components in the original mask, so the destination's other
    // components keep their values. Its swizzle must be set explicitly, as a default Operand reads
    // x for all four channels.
    if (op.aliased) {
      Op move;
      move.opcode = Opcode::Mov;
      move.dstSlot = op.dstSlot;
      move.mask = op.mask;
      move.srcCount = 1;
      move.src[0].slot = kResult;
      move.src[0].swizzle = {0, 1, 2, 3};
      program.ops_.push_back(move);
    }
  }
  program.scratchSlot_ = next;
  // The five scratch slots are three for gathered operands, one for aliased results and one whose
  // first component holds scalar results in RunOps.
  program.slotCount_ = next + 5u;
  for (Op& op : program.ops_) {
    // Turns placeholders into real slots. With 9 registers in use, scratch starts at 9: the second
    // gather slot becomes 10, the result slot 12, the scalar slot is 13, and slotCount_ is 14.
    auto fix = [&](std::uint16_t& slot) {
      if (slot >= kGather) slot = static_cast<std::uint16_t>(program.scratchSlot_ + (slot - kGather));
    };
    fix(op.dstSlot);
    for (Operand& o : op.src) fix(o.slot);
  }
  return program;
}

void VertexProgram::Run(std::span<const float> constants, std::span<const VertexInputStream, 16> inputs,
                        std::size_t count, std::span<const VertexOutputStream, kVertexOutputCount> outputs,
                        VertexWorkspace& ws) const {
  // Trailing floats that do not fill a register are ignored.
  const std::size_t constantCount = constants.size() / 4;
  ws.constants.assign(constants.begin(), constants.begin() + static_cast<std::ptrdiff_t>(constantCount * 4));
  // The def values must be in place before the constant slots are filled below. They go into the
  // workspace copy, which relative reads use too, so both kinds of read see them.
  for (const auto& [reg, value] : defs_) {
    if (reg < constantCount) std::copy(value.begin(), value.end(), ws.constants.begin() + reg * 4);
  }
  // Clearing happens once per Run, not per batch. A component of an output register that no
  // operation writes therefore keeps its starting value in every batch. The vectors keep their
  // capacity between runs, which is why reusing a workspace avoids allocation.
  ws.registers.assign(slotCount_ * 4 * kLanes, 0.0f);
  ws.address.assign(kLanes, 0);
  float* regs = ws.registers.data();
  // Each constant component is spread over all 64 lanes, so operations read constants with the
  // same loops as any other register. Registers past the supplied constants read 0.
  for (const auto& [slot, reg] : constantSlots_) {
    for (unsigned c = 0; c < 4; ++c) {
      const float value = reg < constantCount ? ws.constants[reg * 4u + c] : 0.0f;
      std::fill_n(regs + (slot * 4u + c) * kLanes, kLanes, value);
    }
  }
  // Gives the x component of a used oFog its default of 1, in case the program's write mask leaves
  // x out.
  if (outputSlot_[kOutFog] >= 0) {
    std::fill_n(regs + static_cast<std::size_t>(outputSlot_[kOutFog]) * 4 * kLanes, kLanes, 1.0f);
  }
  // Outputs the program never writes are the same for every vertex: filled once, a store of
  // known size each.
  for (unsigned k = 0; k < kVertexOutputCount; ++k) {
    const VertexOutputStream& out = outputs[k];
    if (out.data == nullptr || outputSlot_[k] >= 0) continue;
    auto* bytes = reinterpret_cast<unsigned char*>(out.data);
    if (k == kOutFog || k == kOutPts) {
      const float value = k == kOutFog ? 1.0f : 0.0f;
      for (std::size_t i = 0; i < count; ++i) std::memcpy(bytes + i * out.stride, &value, sizeof value);
    } else {
      const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (std::size_t i = 0; i < count; ++i) std::memcpy(bytes + i * out.stride, zero, sizeof zero);
    }
  }

  for (std::size_t base = 0; base < count; base += kLanes) {
    // The last batch may be short: 150 vertices run as 64, 64 and 22. A count of 0 runs no batch.
    const std::size_t lanes = std::min(kLanes, count - base);
    for (unsigned r = 0; r < 16; ++r) {
      if (inputSlot_[r] < 0) continue;
      float* dst = regs + static_cast<std::size_t>(inputSlot_[r]) * 4 * kLanes;
      const VertexInputStream& in = inputs[r];
      const unsigned n = in.data != nullptr ? std::min(in.components, 4u) : 0u;
      const auto* bytes = reinterpret_cast<const unsigned char*>(in.data) + base * in.stride;
      // Four vertices at a time by a 4x4 transposition, where a vertex's four floats can be
      // read whole: all of them when it has four components, otherwise all but the stream's
      // last vertex when they are at least 16 bytes apart (the extra floats are its own).
      std::size_t whole = 0;
      if (n >= 2 && (n == 4 || in.stride >= 4 * sizeof(float))) {
        // For 22 remaining vertices of a three-component stream with stride 16, readable is 21 and
        // whole is 20, so the last two are copied float by float. With stride 12 the whole-vertex
        // path is not used at all.
        const std::size_t readable = n == 4 || base + lanes < count ? lanes : lanes - 1;
        whole = readable & ~std::size_t{3};
      }
      const __m128 defaults[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_set1_ps(1.0f)};
      for (std::size_t i = 0; i < whole; i += 4) {
        __m128 v0 = _mm_loadu_ps(reinterpret_cast<const float*>(bytes + i * in.stride));
        __m128 v1 = _mm_loadu_ps(reinterpret_cast<const float*>(bytes + (i + 1) * in.stride));
        __m128 v2 = _mm_loadu_ps(reinterpret_cast<const float*>(bytes + (i + 2) * in.stride));
        __m128 v3 = _mm_loadu_ps(reinterpret_cast<const float*>(bytes + (i + 3) * in.stride));
        _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
        const __m128 rows[4] = {v0, v1, v2, v3};
        for (unsigned c = 0; c < 4; ++c) {
          // Components the stream does not have come from the defaults. The extra floats loaded
          // for a two- or three-component vertex belong to other data and are dropped here.
          _mm_storeu_ps(dst + c * kLanes + i, c < n ? rows[c] : defaults[c]);
        }
      }
      // Finishes the vertices from whole onwards. When the fast path was skipped, whole is 0 and
      // this loop loads the entire batch, including the defaults of an input without data.
      for (unsigned c = 0; c < 4; ++c) {
        float* lane = dst + c * kLanes;
        if (c < n) {
          for (std::size_t i = whole; i < lanes; ++i) {
            std::memcpy(&lane[i], bytes + i * in.stride + c * sizeof(float), sizeof(float));
          }
        } else {
          std::fill(lane + whole, lane + lanes, c == 3 ? 1.0f : 0.0f);
        }
      }
    }
    RunBatch(lanes, ws);
    // Each vertex's output is written whole, as one store, rather than a component at a time.
    for (unsigned k = 0; k < kVertexOutputCount; ++k) {
      const VertexOutputStream& out = outputs[k];
      if (out.data == nullptr || outputSlot_[k] < 0) continue;
      const std::size_t n = (k == kOutFog || k == kOutPts) ? 1u : 4u;
      auto* bytes = reinterpret_cast<unsigned char*>(out.data) + base * out.stride;
      const float* reg = regs + static_cast<std::size_t>(outputSlot_[k]) * 4 * kLanes;
      // For oFog and oPts only the register's x component is stored, one float per vertex.
      if (n == 1) {
        for (std::size_t i = 0; i < lanes; ++i) std::memcpy(bytes + i * out.stride, &reg[i], sizeof(float));
        continue;
      }
      const bool saturate = k == kOutD0 || k == kOutD1;
      // Four vertices at a time by a 4x4 transposition. The saturation is Saturate's: the
      // minimum and maximum return their second operand for a NaN, which stays as it is.
      const std::size_t whole = lanes & ~std::size_t{3};
      for (std::size_t i = 0; i < whole; i += 4) {
        __m128 v[4];
        for (std::size_t c = 0; c < 4; ++c) {
          v[c] = _mm_loadu_ps(reg + c * kLanes + i);
          if (saturate) {
            v[c] = _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), v[c]));
          }
        }
        _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
        for (std::size_t j = 0; j < 4; ++j) {
          _mm_storeu_ps(reinterpret_cast<float*>(bytes + (i + j) * out.stride), v[j]);
        }
      }
      for (std::size_t i = whole; i < lanes; ++i) {
        float value[4];
        for (std::size_t c = 0; c < 4; ++c) {
          const float x = reg[c * kLanes + i];
          value[c] = saturate ? ar::Saturate(x) : x;
        }
        std::memcpy(bytes + i * out.stride, value, sizeof value);
      }
    }
  }
}

// Runs a batch of one vertex through the same path as Run, with each stream pointing at one row of
// the arrays. The workspace is local, so each call allocates; use Run with a kept workspace for
// repeated work.
void VertexProgram::RunOne(std::span<const float> constants, const float (&inputs)[16][4],
                           float (&outputs)[kVertexOutputCount][4]) const {
  std::array<VertexInputStream, 16> in{};
  for (unsigned r = 0; r < 16; ++r) in[r] = {inputs[r], 4 * sizeof(float), 4};
  std::array<VertexOutputStream, kVertexOutputCount> out{};
  for (unsigned k = 0; k < kVertexOutputCount; ++k) out[k] = {outputs[k], 4 * sizeof(float)};
  // Run stores just one float for oFog and oPts, so this is what makes their other three floats 0.
  for (auto& o : outputs) std::fill(std::begin(o), std::end(o), 0.0f);
  VertexWorkspace workspace;
  Run(constants, in, 1, out, workspace);
}

namespace {

// The lanes' loops, compiled once per instruction set below.
[[gnu::always_inline]] inline void RunOps(std::span<const VertexProgram::Op> ops, std::size_t scratchSlot,
                                          std::size_t n, VertexWorkspace& ws) {
  using Op = VertexProgram::Op;
  using Operand = VertexProgram::Operand;
  constexpr std::size_t kLanes = VertexProgram::kLanes;
  float* regs = ws.registers.data();
  std::int32_t* address = ws.address.data();
  const std::size_t constantCount = ws.constants.size() / 4;
  // Returns the run of kLanes floats that holds component c of a slot. Slot 2, component y starts
  // at float (2 * 4 + 1) * 64 = 576.
  auto lane = [&](std::size_t slot, unsigned c) { return regs + (slot * 4 + c) * kLanes; };
  // Scalar results are built here first, so all source reads are finished before any destination
  // component is written.
  float* dot = lane(scratchSlot + 4, 0);

  for (const Op& op : ops) {
    // Relative operands are fetched before the operation, lane by lane, because each vertex can
    // have its own address value.
    for (unsigned i = 0; i < op.srcCount; ++i) {
      const Operand& o = op.src[i];
      if (!o.relative) continue;
      float* gathered = lane(o.slot, 0);
      for (std::size_t l = 0; l < n; ++l) {
        // The sum is signed so that a negative address can be tested: with a0.x = -5, c[a0.x + 4]
        // gives register -1, which is outside and reads as zeros.
        const std::int64_t reg = std::int64_t{address[l]} + o.relativeBase;
        const bool inside = reg >= 0 && static_cast<std::size_t>(reg) < constantCount;
        for (unsigned c = 0; c < 4; ++c) {
          gathered[c * kLanes + l] = inside ? ws.constants[static_cast<std::size_t>(reg) * 4 + c] : 0.0f;
        }
      }
    }
    // Components are computed one after another over all lanes, so writing in place could spoil a
    // later read. With r0 = (1, 2), mov r0.xy, r0.yx done in place would set x to 2 and then copy
    // that new x into y, giving (2, 2); through scratch it gives (2, 1).
    const std::size_t target = op.aliased ? scratchSlot + 3 : op.dstSlot;
    // A swizzle costs nothing per lane: it only selects which component's lanes the pointer starts
    // at.
    auto src = [&](unsigned i, unsigned c) { return lane(op.src[i].slot, op.src[i].swizzle[c]); };
    // Negation is a multiplication by 1 or -1 in each loop, which keeps the loops free of
    // branches.
    const float s0 = op.src[0].sign;
    const float s1 = op.src[1].sign;
    const float s2 = op.src[2].sign;
    auto perComponent = [&](auto&& f) {
      for (unsigned c = 0; c < 4; ++c) {
        if ((op.mask & (1u << c)) == 0) continue;
        float* d = lane(target, c);
        f(d, c);
      }
    };
    // Copies the scalar result to each component in the write mask.
    auto replicate = [&]() {
      perComponent([&](float* d, unsigned) { std::copy_n(dot, n, d); });
    };
    switch (op.opcode) {
      case Opcode::Mov:
        if (op.toAddress) {
          // Only the channel that the swizzle selects for x is used. Rounding is towards minus
          // infinity, so -0.5 gives address -1, not 0.
          const float* a = src(0, 0);
          for (std::size_t l = 0; l < n; ++l) {
            // vs_1_1 rounds down; far-out values are clamped to keep the index arithmetic sane.
            const float f = std::floor(std::clamp(s0 * a[l], -65536.0f, 65536.0f));
            address[l] = static_cast<std::int32_t>(f);
          }
          break;
        }
        perComponent([&](float* d, unsigned c) {
          const float* a = src(0, c);
          for (std::size_t l = 0; l < n; ++l) d[l] = ar::Mov(s0 * a[l]);
        });
        break;
      case Opcode::Add:
        perComponent([&](float* d, unsigned c) {
          const float* a = src(0, c);
          const float* b = src(1, c);
          for (std::size_t l = 0; l < n; ++l) d[l] = ar::Add(s0 * a[l], s1 * b[l]);
        });
        break;
      case Opcode::Sub:
        perComponent([&](float* d, unsigned c) {
          const float* a = src(0, c);
          const float* b = src(1, c);
          for (std::size_t l = 0; l < n; ++l) d[l] = ar::Sub(s0 * a[l], s1 * b[l]);
        });
        break;
      case Opcode::Mul:
        perComponent([&](float* d, unsigned c) {
          const float* a = src(0, c);
          const float* b = src(1, c);
          for (std::size_t l = 0; l < n; ++l) d[l] = ar::Mul(s0 * a[l], s1 * b[l]);
        });
        break;
      case Opcode::Mad:
        perComponent([&](float* d, unsigned c) {
          const float* a = src(0, c);
          const float* b = src(1, c);
          const float* e = src(2, c);
          for (std::size_t l = 0; l < n; ++l) d[l] = ar::Mad(s0 * a[l], s1 * b[l], s2 * e[l]);
        });
        break;
      case Opcode::Min:
      case Opcode::Max:
      case Opcode::Slt:
      case Opcode::Sge: {
        const Opcode code = op.opcode;
        perComponent([&](float* d, unsigned c) {
          const float* a = src(0, c);
          const float* b = src(1, c);
          // The opcode is chosen outside the lane loops, so each loop stays a single operation
          // without a branch per vertex.
          switch (code) {
            case Opcode::Min: for (std::size_t l = 0; l < n; ++l) d[l] = ar::Min(s0 * a[l], s1 * b[l]); break;
            case Opcode::Max: for (std::size_t l = 0; l < n; ++l) d[l] = ar::Max(s0 * a[l], s1 * b[l]); break;
            case Opcode::Slt: for (std::size_t l = 0; l < n; ++l) d[l] = ar::Slt(s0 * a[l], s1 * b[l]); break;
            default: for (std::size_t l = 0; l < n; ++l) d[l] = ar::Sge(s0 * a[l], s1 * b[l]); break;
          }
        });
        break;
      }
      case Opcode::Frc:
        perComponent([&](float* d, unsigned c) {
          const float* a = src(0, c);
          for (std::size_t l = 0; l < n; ++l) d[l] = ar::Frc(s0 * a[l]);
        });
        break;
      case Opcode::Dp3: {
        const float* ax = src(0, 0);
        const float* ay = src(0, 1);
        const float* az = src(0, 2);
        const float* bx = src(1, 0);
        const float* by = src(1, 1);
        const float* bz = src(1, 2);
        for (std::size_t l = 0; l < n; ++l) {
          dot[l] = ar::Dp3(s0 * ax[l], s0 * ay[l], s0 * az[l], s1 * bx[l], s1 * by[l], s1 * bz[l]);
        }
        replicate();
        break;
      }
      case Opcode::Dp4: {
        const float* ax = src(0, 0);
        const float* ay = src(0, 1);
        const float* az = src(0, 2);
        const float* aw = src(0, 3);
        const float* bx = src(1, 0);
        const float* by = src(1, 1);
        const float* bz = src(1, 2);
        const float* bw = src(1, 3);
        for (std::size_t l = 0; l < n; ++l) {
          dot[l] = ar::Dp4(s0 * ax[l], s0 * ay[l], s0 * az[l], s0 * aw[l], s1 * bx[l], s1 * by[l], s1 * bz[l],
                           s1 * bw[l]);
        }
        replicate();
        break;
      }
      case Opcode::Rcp:
      case Opcode::Rsq:
      case Opcode::Exp:
      case Opcode::Log: {
        // These opcodes take one scalar, read through the swizzle's first channel: for rcp r0,
        // c0.w that channel is 3, so c0.w is used.
        const float* a = src(0, 0);
        switch (op.opcode) {
          case Opcode::Rcp: for (std::size_t l = 0; l < n; ++l) dot[l] = ar::Rcp(s0 * a[l]); break;
          case Opcode::Rsq: for (std::size_t l = 0; l < n; ++l) dot[l] = ar::Rsq(s0 * a[l]); break;
          case Opcode::Exp: for (std::size_t l = 0; l < n; ++l) dot[l] = ar::Exp(s0 * a[l]); break;
          default: for (std::size_t l = 0; l < n; ++l) dot[l] = ar::Log(s0 * a[l]); break;
        }
        replicate();
        break;
      }
      case Opcode::ExpP:
      case Opcode::LogP:
      case Opcode::Lit:
      case Opcode::Dst: {
        // These opcodes yield four different components from one vertex's inputs, so they run
        // vertex by vertex. All four are computed into result, and the mask is applied on storing.
        float* d[4] = {lane(target, 0), lane(target, 1), lane(target, 2), lane(target, 3)};
        for (std::size_t l = 0; l < n; ++l) {
          float result[4];
          if (op.opcode == Opcode::ExpP) {
            ar::ExpP(s0 * src(0, 0)[l], result);
          } else if (op.opcode == Opcode::LogP) {
            ar::LogP(s0 * src(0, 0)[l], result);
          } else {
            float a[4];
            for (unsigned c = 0; c < 4; ++c) a[c] = s0 * src(0, c)[l];
            if (op.opcode == Opcode::Lit) {
              ar::Lit(a, result);
            } else {
              float b[4];
              for (unsigned c = 0; c < 4; ++c) b[c] = s1 * src(1, c)[l];
              ar::Dst(a, b, result);
            }
          }
          for (unsigned c = 0; c < 4; ++c) {
            if (op.mask & (1u << c)) d[c][l] = result[c];
          }
        }
        break;
      }
      default: break;
    }
    // Moves the finished components from scratch to the real destination. Only masked ones are
    // copied, as the others were never computed in the scratch slot.
    if (op.aliased) {
      for (unsigned c = 0; c < 4; ++c) {
        if (op.mask & (1u << c)) std::copy_n(lane(target, c), n, lane(op.dstSlot, c));
      }
    }
  }
}

void RunOpsBaseline(std::span<const VertexProgram::Op> ops, std::size_t scratchSlot, std::size_t n,
                    VertexWorkspace& ws) {
  RunOps(ops, scratchSlot, n, ws);
}

#if defined(__x86_64__) || defined(__i386__)
// Only these two functions target the extensions; the helpers they inline stay plain in every
// other function, and the library is built without fused multiply-adds, so all three give the
// same bytes.
[[gnu::target("avx2")]] void RunOpsAvx2(std::span<const VertexProgram::Op> ops, std::size_t scratchSlot,
                                         std::size_t n, VertexWorkspace& ws) {
  RunOps(ops, scratchSlot, n, ws);
}

[[gnu::target("avx512f,avx512bw,avx512dq,avx512vl")]] void RunOpsAvx512(std::span<const VertexProgram::Op> ops,
                                                                         std::size_t scratchSlot, std::size_t n,
                                                                         VertexWorkspace& ws) {
  RunOps(ops, scratchSlot, n, ws);
}
#endif

}  // namespace

// The processor is queried once, on the first call, and the answer is kept in a function-local
// static whose initialisation is thread-safe in C++.
VertexInstructionSet WidestVertexInstructionSet() {
#if defined(__x86_64__) || defined(__i386__)
  static const VertexInstructionSet widest = [] {
    __builtin_cpu_init();
    // All four extensions are required together because RunOpsAvx512 is compiled for all four and
    // may use instructions from any of them.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")) {
      return VertexInstructionSet::kAvx512;
    }
    return __builtin_cpu_supports("avx2") ? VertexInstructionSet::kAvx2 : VertexInstructionSet::kBaseline;
  }();
  return widest;
#else
  return VertexInstructionSet::kBaseline;
#endif
}

// Runs the operation list on the first n lanes, where n is at most kLanes. The workspace must
// already have been sized and loaded by Run. Taking the minimum works because VertexInstructionSet
// lists its values from narrowest to widest, so a new value has to keep that order.
void VertexProgram::RunBatch(std::size_t n, VertexWorkspace& ws) const {
  // Never wider than the processor runs, whatever the workspace asks for.
  const VertexInstructionSet isa = std::min(ws.instructionSet, WidestVertexInstructionSet());
#if defined(__x86_64__) || defined(__i386__)
  if (isa == VertexInstructionSet::kAvx512) {
    RunOpsAvx512(ops_, scratchSlot_, n, ws);
    return;
  }
  if (isa == VertexInstructionSet::kAvx2) {
    RunOpsAvx2(ops_, scratchSlot_, n, ws);
    return;
  }
#endif
  (void)isa;
  RunOpsBaseline(ops_, scratchSlot_, n, ws);
}

}  // namespace sm1
