/*
 * Runs shader model 1 vertex and pixel programs on the CPU. A vertex program is first translated
 * by Create into flat ops whose operands are slot numbers in one register file; Run then loads
 * vertices in batches of up to kLanes, RunBatch executes each op across the batch, and Run copies
 * the results out. The slot numbers from Create and the workspace sized from slotCount_ must
 * agree. A pixel program is only validated by its Create and then interpreted instruction by
 * instruction, one pixel at a time, by a PixelMachine built afresh for each run.
 */
#include "sm1_vm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "sm1_math.h"

namespace d3dx9::sm1 {

namespace {

// Vertices processed side by side. Each register component occupies this many consecutive floats,
// so every slot offset below is a multiple of it.
constexpr std::size_t kLanes = VertexProgram::kLanes;

// Maps an output register to its position in the caller's output array, or -1 for anything that is
// not an output, temps included. Attribute output 1 gives kOutD0 + 1 and texture coordinate output
// 3 gives kOutT0 + 3. Create relies on -1 to leave outputSlot_ and outputMask_ alone.
int OutputIndex(RegType type, unsigned index) {
  switch (type) {
    case RegType::RastOut: return index <= kRastPts ? static_cast<int>(index) : -1;
    case RegType::AttrOut: return index < 2 ? static_cast<int>(kOutD0 + index) : -1;
    case RegType::TexCrdOut: return index < 8 ? static_cast<int>(kOutT0 + index) : -1;
    default: return -1;
  }
}

}  // namespace

// ---- vertex programs -----------------------------------------------------------------------

std::optional<VertexProgram> VertexProgram::Create(const Shader& shader, std::string* error) {
  // Error text is optional: a null pointer drops the message, but the empty result still reports
  // the failure.
  auto fail = [&](std::string message) -> std::optional<VertexProgram> {
    if (error != nullptr) *error = std::move(message);
    return std::nullopt;
  };
  if (shader.version != Version::Vs11()) {
    return fail("not a vs_1_1 program");
  }
  VertexProgram program;
  // -1 marks a register the program never touches. Run skips loading such inputs and substitutes
  // defaults for such outputs.
  program.inputSlot_.fill(-1);
  program.outputSlot_.fill(-1);
  std::map<std::pair<RegType, unsigned>, std::uint16_t> slots;
  std::uint16_t next = 0;
  // Gives each distinct register a slot the first time it is seen and returns the same slot
  // afterwards, so the register file holds only what the program uses. The first sighting also
  // records inputs, constants and outputs in the tables Run uses to fill and drain the slots.
  // Callers range-check the index beforehand, since it subscripts fixed arrays.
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
  // kGather + 0 to kGather + 2 stand for the gathered copies of sources 0 to 2, and this is the
  // fourth scratch slot. The high values keep placeholders apart from real slots until the
  // register total is known.
  constexpr std::uint16_t kResult = 0xFF03;

  for (const Instruction& in : shader.instructions) {
    switch (in.opcode) {
      case Opcode::Comment:
      case Opcode::Nop: continue;
      case Opcode::Def:
        if (in.dst.index >= 96) return fail("def register out of range");
        // Only recorded here. Run lays these values over the caller's constants on each call, so
        // they win over whatever was passed in.
        program.defs_.emplace_back(in.dst.index, in.values);
        continue;
      case Opcode::Dcl:
        if (in.dst.index >= 16) return fail("dcl register out of range");
        program.inputs_.push_back({in.dst.index, in.usage, in.usageIndex});
        continue;
      default: break;
    }
    const OpcodeInfo* info = FindOpcode(in.opcode, shader.version);
    // Everything that gets past the switch above must write a register, because the code below
    // uses in.dst unconditionally.
    if (info == nullptr || !in.hasDst) {
      return fail("instruction " + std::to_string(static_cast<unsigned>(in.opcode)) + " cannot run in vs_1_1");
    }
    Op op;
    op.opcode = in.opcode;
    op.mask = in.dst.mask;
    op.srcCount = in.srcCount;
    const DstParam& d = in.dst;
    // Constants and inputs are read-only to the program. That lets Run broadcast constants once
    // per call instead of once per batch.
    if (d.index >= RegisterCount(shader.version, d.type) || d.type == RegType::Const || d.type == RegType::Input) {
      return fail("destination register out of range");
    }
    // a0 has no slot. It lives in the workspace as one integer per lane, so the op carries a flag
    // instead of a destination slot.
    if (d.type == RegType::Addr) {
      if (in.opcode != Opcode::Mov) return fail("a0 is written only by mov");
      op.toAddress = true;
    } else {
      op.dstSlot = slotFor(d.type, d.index);
      const int out = OutputIndex(d.type, d.index);
      // Collects one bit per output the program writes, numbered as in OutputIndex.
      if (out >= 0) program.outputMask_ |= 1u << out;
    }
    for (unsigned i = 0; i < in.srcCount; ++i) {
      const SrcParam& s = in.src[i];
      Operand& o = op.src[i];
      // Unpacks the swizzle to one source component per destination component, so execution only
      // has to index an array.
      for (unsigned c = 0; c < 4; ++c) o.swizzle[c] = static_cast<std::uint8_t>(SwizzleAt(s.swizzle, c));
      if (s.modifier == SrcMod::Neg) {
        o.sign = -1.0f;
      } else if (s.modifier != SrcMod::None) {
        return fail("source modifier not available in vs_1_1");
      }
      // A relative constant is known only at run time and may differ per vertex. The operand
      // therefore points at a gather slot, one per source position so that two relative sources in
      // one op do not collide. It skips the alias test below because the gathered copy is never
      // the destination.
      if (s.relative) {
        if (s.type != RegType::Const) return fail("relative addressing of a non-constant");
        o.relative = true;
        o.relativeBase = s.index;
        o.slot = static_cast<std::uint16_t>(kGather + i);
        continue;
      }
      if (s.type != RegType::Temp && s.type != RegType::Input && s.type != RegType::Const) {
        return fail("source register cannot be read");
      }
      if (s.index >= RegisterCount(shader.version, s.type)) return fail("source register out of range");
      o.slot = slotFor(s.type, s.index);
      // Marks an op that reads the register it writes. Components are written one after another,
      // so in mov r0.xy, r0.yx the write to x would destroy the value y still needs.
      if (!op.toAddress && o.slot == op.dstSlot) op.aliased = true;
    }
    // Matrix instructions become one dot product per row.
    unsigned rows = 0;
    // rows stays 0 for ordinary instructions, which are emitted as a single op. M3 forms use
    // three-term products and M4 forms four-term ones.
    Opcode rowOp = Opcode::Dp4;
    switch (in.opcode) {
      case Opcode::M4x4: rows = 4; break;
      case Opcode::M4x3: rows = 3; break;
      case Opcode::M3x4: rows = 4; rowOp = Opcode::Dp3; break;
      case Opcode::M3x3: rows = 3; rowOp = Opcode::Dp3; break;
      case Opcode::M3x2: rows = 2; rowOp = Opcode::Dp3; break;
      default: break;
    }
    if (rows == 0) {
      program.ops_.push_back(op);
      continue;
    }
    // The second source names the first matrix row and the following rows sit in consecutive
    // registers. With c4 as the source, m3x3 reads c4, c5 and c6.
    const SrcParam& matrix = in.src[1];
    for (unsigned r = 0; r < rows; ++r) {
      // Row r produces component r alone, so a masked-out component needs neither an op nor a slot
      // for its matrix row.
      if ((op.mask & (1u << r)) == 0) continue;
      Op row = op;
      row.opcode = rowOp;
      row.mask = static_cast<std::uint8_t>(1u << r);
      // The rows share one vector source. If row 0 of m3x3 r0.xyz, r0, c4 wrote r0.x directly, row
      // 1 would read the changed x. Aliased rows therefore collect in the scratch result, and the
      // single-op alias handling is switched off for them.
      row.aliased = false;
      if (op.aliased) row.dstSlot = kResult;
      Operand& m = row.src[1];
      if (matrix.relative) {
        // The row offset goes into the base. At run time a0 is added to it, so each row gathers
        // its own constant.
        m.relativeBase = static_cast<std::uint16_t>(matrix.index + r);
      } else {
        if (matrix.index + r >= 96u) return fail("matrix rows run past c95");
        m.slot = slotFor(matrix.type, matrix.index + r);
      }
      program.ops_.push_back(row);
    }
    // Copies the collected rows to the real destination once all of them have read their sources.
    // The identity swizzle keeps component r in place.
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
  // The register count is now final, so scratch starts right behind it. Five slots follow: three
  // gathers, one result and one for dot products. With 7 registers in use, scratch begins at slot
  // 7 and slotCount_ is 12.
  program.scratchSlot_ = next;
  program.slotCount_ = next + 5u;
  for (Op& op : program.ops_) {
    auto fix = [&](std::uint16_t& slot) {
      // Keeps the placeholder's offset: with scratch at 7, kResult becomes slot 10. Real slots lie
      // below kGather and pass through unchanged.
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
  // Four floats make one register; a trailing partial register is ignored.
  const std::size_t constantCount = constants.size() / 4;
  ws.constants.assign(constants.begin(), constants.begin() + static_cast<std::ptrdiff_t>(constantCount * 4));
  for (const auto& [reg, value] : defs_) {
    if (reg < constantCount) std::copy(value.begin(), value.end(), ws.constants.begin() + reg * 4);
  }
  // assign both sizes and clears the workspace, so one workspace can be reused across programs
  // with different slot counts. Clearing makes temps and unwritten output components start at
  // zero.
  ws.registers.assign(slotCount_ * 4 * kLanes, 0.0f);
  ws.address.assign(kLanes, 0);
  float* regs = ws.registers.data();
  // Directly addressed constants are copied into every lane so that ops can treat them like any
  // other register. A register beyond the supplied constants reads as zero.
  for (const auto& [slot, reg] : constantSlots_) {
    for (unsigned c = 0; c < 4; ++c) {
      const float value = reg < constantCount ? ws.constants[reg * 4u + c] : 0.0f;
      std::fill_n(regs + (slot * 4u + c) * kLanes, kLanes, value);
    }
  }
  // Fog starts at 1 rather than 0, so a program that writes only other components of the fog
  // register still delivers 1 in x.
  if (outputSlot_[kOutFog] >= 0) {
    std::fill_n(regs + static_cast<std::size_t>(outputSlot_[kOutFog]) * 4 * kLanes, kLanes, 1.0f);
  }

  for (std::size_t base = 0; base < count; base += kLanes) {
    // The last batch may be partial. Lane spacing stays at kLanes, and only the loop bounds
    // shrink.
    const std::size_t lanes = std::min(kLanes, count - base);
    for (unsigned r = 0; r < 16; ++r) {
      if (inputSlot_[r] < 0) continue;
      float* dst = regs + static_cast<std::size_t>(inputSlot_[r]) * 4 * kLanes;
      const VertexInputStream& in = inputs[r];
      // A stream without data counts as having no components, so the register becomes (0, 0, 0,
      // 1).
      const unsigned n = in.data != nullptr ? std::min(in.components, 4u) : 0u;
      for (unsigned c = 0; c < 4; ++c) {
        float* lane = dst + c * kLanes;
        if (c < n) {
          const auto* bytes = reinterpret_cast<const unsigned char*>(in.data) + base * in.stride;
          for (std::size_t i = 0; i < lanes; ++i) {
            // Transposes the caller's vertex-by-vertex layout into lanes. memcpy is used because
            // stream pointer and stride need not be aligned for float.
            std::memcpy(&lane[i], bytes + i * in.stride + c * sizeof(float), sizeof(float));
          }
        } else {
          // Missing components default to 0, except w, which is 1. A three-component position thus
          // arrives as (x, y, z, 1).
          std::fill_n(lane, lanes, c == 3 ? 1.0f : 0.0f);
        }
      }
    }
    RunBatch(lanes, ws);
    for (unsigned k = 0; k < kVertexOutputCount; ++k) {
      const VertexOutputStream& out = outputs[k];
      if (out.data == nullptr) continue;
      // Fog and point size are scalars, so only their first component is stored and a caller may
      // provide a single float per vertex.
      const unsigned n = (k == kOutFog || k == kOutPts) ? 1u : 4u;
      auto* bytes = reinterpret_cast<unsigned char*>(out.data) + base * out.stride;
      // The two colour outputs are clamped on the way out; the register itself keeps the unclamped
      // value.
      const bool saturate = k == kOutD0 || k == kOutD1;
      for (unsigned c = 0; c < n; ++c) {
        // The program never writes this output, so there is no slot to read. The caller still gets
        // defined values: 1 for fog and 0 for the rest.
        if (outputSlot_[k] < 0) {
          const float value = k == kOutFog ? 1.0f : 0.0f;
          for (std::size_t i = 0; i < lanes; ++i) std::memcpy(bytes + i * out.stride + c * sizeof(float), &value, sizeof(float));
          continue;
        }
        const float* lane = regs + (static_cast<std::size_t>(outputSlot_[k]) * 4 + c) * kLanes;
        for (std::size_t i = 0; i < lanes; ++i) {
          const float value = saturate ? math::Saturate(lane[i]) : lane[i];
          std::memcpy(bytes + i * out.stride + c * sizeof(float), &value, sizeof(float));
        }
      }
    }
  }
}

// Runs a single vertex through the batch path by presenting each array as a stream of one element
// with a 16-byte stride. It builds a new workspace per call, so Run with a reused workspace suits
// larger counts better.
void VertexProgram::RunOne(std::span<const float> constants, const float (&inputs)[16][4],
                           float (&outputs)[kVertexOutputCount][4]) const {
  std::array<VertexInputStream, 16> in{};
  for (unsigned r = 0; r < 16; ++r) in[r] = {inputs[r], 4 * sizeof(float), 4};
  std::array<VertexOutputStream, kVertexOutputCount> out{};
  for (unsigned k = 0; k < kVertexOutputCount; ++k) out[k] = {outputs[k], 4 * sizeof(float)};
  // Run stores only x for fog and point size, so the other three components would otherwise keep
  // the caller's old contents.
  for (auto& o : outputs) std::fill(std::begin(o), std::end(o), 0.0f);
  VertexWorkspace workspace;
  Run(constants, in, 1, out, workspace);
}

// Executes all ops in program order over the first n lanes. Run must have sized the workspace and
// loaded inputs and constants. Finishing one op for every lane before starting the next is valid
// because lanes never read each other.
void VertexProgram::RunBatch(std::size_t n, VertexWorkspace& ws) const {
  float* regs = ws.registers.data();
  std::int32_t* address = ws.address.data();
  const std::size_t constantCount = ws.constants.size() / 4;
  // Component c of a slot is a contiguous run of kLanes floats: slot 2, component 1 starts at 9 *
  // kLanes.
  auto lane = [&](std::size_t slot, unsigned c) { return regs + (slot * 4 + c) * kLanes; };
  // The fifth scratch slot holds scalar results until they are replicated, so no destination is
  // written while sources are still being read.
  float* dot = lane(scratchSlot_ + 4, 0);

  for (const Op& op : ops_) {
    for (unsigned i = 0; i < op.srcCount; ++i) {
      const Operand& o = op.src[i];
      if (!o.relative) continue;
      float* gathered = lane(o.slot, 0);
      for (std::size_t l = 0; l < n; ++l) {
        // The sum is formed in 64 bits and may be negative. An address outside the constants
        // yields zeros instead of an access: a0 = -3 with base 2 gives -1 and therefore 0. All
        // four components are gathered, since swizzle and sign are applied later when the operand
        // is read.
        const std::int64_t reg = std::int64_t{address[l]} + o.relativeBase;
        const bool inside = reg >= 0 && static_cast<std::size_t>(reg) < constantCount;
        for (unsigned c = 0; c < 4; ++c) {
          gathered[c * kLanes + l] = inside ? ws.constants[static_cast<std::size_t>(reg) * 4 + c] : 0.0f;
        }
      }
    }
    // An aliased op writes to the scratch result first and is copied to its destination at the end
    // of the loop body.
    const std::size_t target = op.aliased ? scratchSlot_ + 3 : op.dstSlot;
    auto src = [&](unsigned i, unsigned c) { return lane(op.src[i].slot, op.src[i].swizzle[c]); };
    const float s0 = op.src[0].sign;
    const float s1 = op.src[1].sign;
    const float s2 = op.src[2].sign;
    // Calls f once for each component the write mask selects, passing the destination lanes.
    // Masked-out components keep their old values.
    auto perComponent = [&](auto&& f) {
      for (unsigned c = 0; c < 4; ++c) {
        if ((op.mask & (1u << c)) == 0) continue;
        float* d = lane(target, c);
        f(d, c);
      }
    };
    auto replicate = [&]() {
      perComponent([&](float* d, unsigned) { std::copy_n(dot, n, d); });
    };
    switch (op.opcode) {
      case Opcode::Mov:
        if (op.toAddress) {
          // Only the first swizzled component feeds a0. Flooring matters below zero: -1.5 becomes
          // -2, whereas a plain cast would give -1.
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
          for (std::size_t l = 0; l < n; ++l) d[l] = s0 * a[l];
        });
        break;
      case Opcode::Add:
        perComponent([&](float* d, unsigned c) {
          const float* a = src(0, c);
          const float* b = src(1, c);
          for (std::size_t l = 0; l < n; ++l) d[l] = s0 * a[l] + s1 * b[l];
        });
        break;
      case Opcode::Sub:
        perComponent([&](float* d, unsigned c) {
          const float* a = src(0, c);
          const float* b = src(1, c);
          for (std::size_t l = 0; l < n; ++l) d[l] = s0 * a[l] - s1 * b[l];
        });
        break;
      case Opcode::Mul:
        perComponent([&](float* d, unsigned c) {
          const float* a = src(0, c);
          const float* b = src(1, c);
          // Both operand signs combine into one factor outside the lane loop, so two negated
          // sources cancel.
          const float s = s0 * s1;
          for (std::size_t l = 0; l < n; ++l) d[l] = s * (a[l] * b[l]);
        });
        break;
      case Opcode::Mad:
        perComponent([&](float* d, unsigned c) {
          const float* a = src(0, c);
          const float* b = src(1, c);
          const float* e = src(2, c);
          const float s = s0 * s1;
          for (std::size_t l = 0; l < n; ++l) d[l] = s * (a[l] * b[l]) + s2 * e[l];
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
          switch (code) {
            case Opcode::Min: for (std::size_t l = 0; l < n; ++l) d[l] = math::Min(s0 * a[l], s1 * b[l]); break;
            case Opcode::Max: for (std::size_t l = 0; l < n; ++l) d[l] = math::Max(s0 * a[l], s1 * b[l]); break;
            case Opcode::Slt: for (std::size_t l = 0; l < n; ++l) d[l] = math::Slt(s0 * a[l], s1 * b[l]); break;
            default: for (std::size_t l = 0; l < n; ++l) d[l] = math::Sge(s0 * a[l], s1 * b[l]); break;
          }
        });
        break;
      }
      case Opcode::Frc:
        perComponent([&](float* d, unsigned c) {
          const float* a = src(0, c);
          for (std::size_t l = 0; l < n; ++l) d[l] = math::Frc(s0 * a[l]);
        });
        break;
      case Opcode::Dp3:
      case Opcode::Dp4: {
        // Dp3 ignores w. Terms accumulate lane by lane in the dot scratch slot, the combined sign
        // is applied once at the end, and the sum then goes to each masked component.
        const unsigned terms = op.opcode == Opcode::Dp3 ? 3 : 4;
        const float s = s0 * s1;
        {
          const float* a = src(0, 0);
          const float* b = src(1, 0);
          for (std::size_t l = 0; l < n; ++l) dot[l] = a[l] * b[l];
        }
        for (unsigned c = 1; c < terms; ++c) {
          const float* a = src(0, c);
          const float* b = src(1, c);
          for (std::size_t l = 0; l < n; ++l) dot[l] += a[l] * b[l];
        }
        for (std::size_t l = 0; l < n; ++l) dot[l] *= s;
        replicate();
        break;
      }
      case Opcode::Rcp:
      case Opcode::Rsq:
      case Opcode::Exp:
      case Opcode::Log: {
        // Scalar instructions read just the first swizzled component and replicate the result
        // across the write mask.
        const float* a = src(0, 0);
        switch (op.opcode) {
          case Opcode::Rcp: for (std::size_t l = 0; l < n; ++l) dot[l] = math::Rcp(s0 * a[l]); break;
          case Opcode::Rsq: for (std::size_t l = 0; l < n; ++l) dot[l] = math::Rsq(s0 * a[l]); break;
          case Opcode::Exp: for (std::size_t l = 0; l < n; ++l) dot[l] = math::Exp2(s0 * a[l]); break;
          default: for (std::size_t l = 0; l < n; ++l) dot[l] = math::Log2(s0 * a[l]); break;
        }
        replicate();
        break;
      }
      case Opcode::ExpP:
      case Opcode::LogP:
      case Opcode::Lit:
      case Opcode::Dst: {
        float* d[4] = {lane(target, 0), lane(target, 1), lane(target, 2), lane(target, 3)};
        for (std::size_t l = 0; l < n; ++l) {
          // These instructions compute their components differently from one another, so each lane
          // builds a full four-component result before the mask decides what is stored.
          float result[4];
          if (op.opcode == Opcode::ExpP) {
            math::ExpP(s0 * src(0, 0)[l], result);
          } else if (op.opcode == Opcode::LogP) {
            math::LogP(s0 * src(0, 0)[l], result);
          } else {
            float a[4];
            for (unsigned c = 0; c < 4; ++c) a[c] = s0 * src(0, c)[l];
            if (op.opcode == Opcode::Lit) {
              math::Lit(a, result);
            } else {
              float b[4];
              for (unsigned c = 0; c < 4; ++c) b[c] = s1 * src(1, c)[l];
              math::Dst(a, b, result);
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
    if (op.aliased) {
      // Copies only masked components, because the others in the scratch slot are left over from
      // earlier ops.
      for (unsigned c = 0; c < 4; ++c) {
        if (op.mask & (1u << c)) std::copy_n(lane(target, c), n, lane(op.dstSlot, c));
      }
    }
  }
}

// ---- pixel programs ------------------------------------------------------------------------

std::optional<PixelProgram> PixelProgram::Create(const Shader& shader, std::string* error) {
  if (!shader.version.IsPixel()) {
    if (error != nullptr) *error = "not a pixel shader";
    return std::nullopt;
  }
  for (const Instruction& in : shader.instructions) {
    // Comments and phase markers carry no registers to check and are skipped again when the
    // program runs.
    if (in.opcode == Opcode::Comment || in.opcode == Opcode::Phase) continue;
    // PixelMachine::Run dereferences this lookup without testing it, so an unknown opcode has to
    // be refused here.
    if (FindOpcode(in.opcode, shader.version) == nullptr) {
      if (error != nullptr) *error = "instruction not available in " + shader.version.Name();
      return std::nullopt;
    }
    auto bad = [&](RegType type, unsigned index) {
      return index >= RegisterCount(shader.version, type) || RegisterCount(shader.version, type) == 0;
    };
    if (in.hasDst && bad(in.dst.type, in.dst.index)) {
      if (error != nullptr) *error = "register out of range";
      return std::nullopt;
    }
    for (unsigned i = 0; i < in.srcCount; ++i) {
      // Pixel programs have no address register to index with, so a relative source is refused
      // along with an index outside the register file.
      if (bad(in.src[i].type, in.src[i].index) || in.src[i].relative) {
        if (error != nullptr) *error = "register out of range";
        return std::nullopt;
      }
    }
  }
  return PixelProgram(shader);
}

namespace {

// Four components that start at zero, which is why registers and results not otherwise set read as
// zero.
struct Vec4 {
  float v[4] = {0, 0, 0, 0};
  float& operator[](unsigned i) { return v[i]; }
  float operator[](unsigned i) const { return v[i]; }
};

// Holds the registers and progress of one pixel's execution. It keeps references to the shader and
// inputs, so both must outlive it, and it is meant for a single Run because nothing resets its
// state.
class PixelMachine {
 public:
  PixelMachine(const Shader& shader, const PixelInputs& inputs) : shader_(shader), in_(inputs) {
    ps14_ = shader.version.minor >= 4;
    // Defined constants are collected up front, so they apply wherever the def stands in the
    // program. defined_ makes them take precedence over the caller's constants.
    for (const Instruction& i : shader.instructions) {
      if (i.opcode == Opcode::Def && i.dst.index < 8) {
        for (unsigned c = 0; c < 4; ++c) defs_[i.dst.index][c] = i.values[c];
        defined_[i.dst.index] = true;
      }
    }
  }

  PixelResult Run() {
    const auto& code = shader_.instructions;
    // A texkill ends the loop early, and the remaining instructions have no effect on the result.
    for (std::size_t i = 0; i < code.size() && !result_.killed; ++i) {
      const Instruction& in = code[i];
      if (in.opcode == Opcode::Def || in.opcode == Opcode::Comment || in.opcode == Opcode::Phase ||
          in.opcode == Opcode::Nop) {
        continue;
      }
      const OpcodeInfo* info = FindOpcode(in.opcode, shader_.version);
      if (info->texture) {
        Texture(in);
        continue;
      }
      Vec4 value = Arithmetic(in);
      // The co-issue flag sits on the second instruction of a pair, so the first has to look
      // ahead. The extra increment keeps the second from executing again on the next pass.
      if (i + 1 < code.size() && code[i + 1].coissue) {
        // A co-issued pair reads its sources before either writes.
        const Vec4 second = Arithmetic(code[i + 1]);
        Write(in.dst, value);
        Write(code[i + 1].dst, second);
        ++i;
        continue;
      }
      Write(in.dst, value);
    }
    // r0 is the pixel's colour. After a kill it holds whatever had been computed by then, and the
    // killed flag is returned with it.
    for (unsigned c = 0; c < 4; ++c) result_.color[c] = r_[0][c];
    return result_;
  }

 private:
  // Fetches a register before swizzle and modifier, applying the range of its kind: input colours
  // are clamped to 0..1 and constants to -1..1, so a constant of 3 reads as 1.
  Vec4 Register(RegType type, unsigned index) const {
    Vec4 out;
    switch (type) {
      case RegType::Temp: return r_[index];
      case RegType::Input:
        for (unsigned c = 0; c < 4; ++c) out[c] = math::Saturate(in_.color[index][c]);
        return out;
      case RegType::Const:
        for (unsigned c = 0; c < 4; ++c) {
          const float value = defined_[index] ? defs_[index][c] : in_.constants[index][c];
          out[c] = std::clamp(value, -1.0f, 1.0f);
        }
        return out;
      case RegType::Addr:
        // From ps_1_4 on, this register type is the interpolated coordinate itself. Earlier
        // versions read t_, which holds what texture instructions wrote.
        if (ps14_) {
          for (unsigned c = 0; c < 4; ++c) out[c] = in_.texcoord[index][c];
          return out;
        }
        return t_[index];
      default: return out;
    }
  }

  Vec4 Read(const SrcParam& s) const {
    const Vec4 raw = Register(s.type, s.index);
    Vec4 out;
    for (unsigned c = 0; c < 4; ++c) {
      // The swizzle picks the component first and the modifier then acts on it. For 0.75, Bias
      // gives 0.25, Sign gives 0.5 and Comp gives 0.25. The Dz and Dw modifiers fall through
      // unchanged here because Projected handles them.
      float x = raw[SwizzleAt(s.swizzle, c)];
      switch (s.modifier) {
        case SrcMod::Neg: x = -x; break;
        case SrcMod::Bias: x = x - 0.5f; break;
        case SrcMod::BiasNeg: x = -(x - 0.5f); break;
        case SrcMod::Sign: x = 2.0f * (x - 0.5f); break;
        case SrcMod::SignNeg: x = -2.0f * (x - 0.5f); break;
        case SrcMod::Comp: x = 1.0f - x; break;
        case SrcMod::X2: x = 2.0f * x; break;
        case SrcMod::X2Neg: x = -2.0f * x; break;
        case SrcMod::Abs: x = std::fabs(x); break;
        case SrcMod::AbsNeg: x = -std::fabs(x); break;
        default: break;
      }
      out[c] = x;
    }
    return out;
  }

  void Write(const DstParam& d, const Vec4& value) {
    // Only temps and texture registers can be written; a write to any other type is dropped.
    Vec4* reg = d.type == RegType::Temp ? &r_[d.index] : d.type == kTexture ? &t_[d.index] : nullptr;
    if (reg == nullptr) return;
    // The shift is a power of two: 1 doubles and -1 halves. Saturation follows the scaling, so
    // 0.75 with shift 1 and saturate is stored as 1 rather than 1.5.
    const float scale = std::ldexp(1.0f, d.shift);
    for (unsigned c = 0; c < 4; ++c) {
      if ((d.mask & (1u << c)) == 0) continue;
      float x = value[c] * scale;
      if (d.modifiers & kSaturate) x = math::Saturate(x);
      (*reg)[c] = x;
    }
  }

  // Computes a result without storing it, which lets Run evaluate both halves of a co-issued pair
  // before writing either. Mask, shift and saturate are left to Write.
  Vec4 Arithmetic(const Instruction& in) const {
    Vec4 a;
    Vec4 b;
    Vec4 e;
    if (in.srcCount > 0) a = Read(in.src[0]);
    if (in.srcCount > 1) b = Read(in.src[1]);
    if (in.srcCount > 2) e = Read(in.src[2]);
    Vec4 out;
    switch (in.opcode) {
      case Opcode::Mov: return a;
      case Opcode::Add: for (unsigned c = 0; c < 4; ++c) out[c] = a[c] + b[c]; return out;
      case Opcode::Sub: for (unsigned c = 0; c < 4; ++c) out[c] = a[c] - b[c]; return out;
      case Opcode::Mul: for (unsigned c = 0; c < 4; ++c) out[c] = a[c] * b[c]; return out;
      case Opcode::Mad: for (unsigned c = 0; c < 4; ++c) out[c] = a[c] * b[c] + e[c]; return out;
      // The first source is the weight of the second: a = 0.25, b = 1, e = 0 gives 0.25.
      case Opcode::Lrp: for (unsigned c = 0; c < 4; ++c) out[c] = a[c] * b[c] + (1.0f - a[c]) * e[c]; return out;
      case Opcode::Dp3: {
        const float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
        return Vec4{{d, d, d, d}};
      }
      case Opcode::Dp4: {
        const float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
        return Vec4{{d, d, d, d}};
      }
      // The comparison is strict, so exactly 0.5 selects the third source. Cmp below includes its
      // boundary, so 0 selects the second.
      case Opcode::Cnd: for (unsigned c = 0; c < 4; ++c) out[c] = a[c] > 0.5f ? b[c] : e[c]; return out;
      case Opcode::Cmp: for (unsigned c = 0; c < 4; ++c) out[c] = a[c] >= 0.0f ? b[c] : e[c]; return out;
      case Opcode::Bem: {
        // The destination register number selects the stage whose matrix is used. Elements 0 and 2
        // contribute to u, 1 and 3 to v, and the remaining components pass through from the first
        // source.
        const float* m = in_.stages[in.dst.index & 7].bumpMatrix;
        out = a;
        out[0] = a[0] + m[0] * b[0] + m[2] * b[1];
        out[1] = a[1] + m[1] * b[0] + m[3] * b[1];
        return out;
      }
      default: return out;
    }
  }

  Vec4 Sample(unsigned stage, const Vec4& coord) const {
    // Opaque black is the result when no sampler is set.
    Vec4 out{{0, 0, 0, 1}};
    if (in_.sampler != nullptr) in_.sampler(in_.samplerUser, stage, coord.v, out.v);
    return out;
  }

  Vec4 Coord(unsigned stage) const {
    Vec4 out;
    for (unsigned c = 0; c < 4; ++c) out[c] = in_.texcoord[stage & 7][c];
    return out;
  }

  static float Dot3(const Vec4& a, const Vec4& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

  // Executes one texture instruction. The destination register number doubles as the stage for
  // coordinates, sampler and bump state. Cases that produce a value fall out to the Write at the
  // end; kills and matrix pads return early because they have no value to store.
  void Texture(const Instruction& in) {
    const unsigned m = in.dst.index;
    const Vec4 coord = Coord(m);
    Vec4 out;
    auto source = [&]() { return Read(in.src[0]); };
    switch (in.opcode) {
      case Opcode::Tex:
        if (ps14_) {
          out = Sample(m, Projected(in.src[0]));
        } else {
          out = Sample(m, coord);
        }
        break;
      case Opcode::TexCoord:
        if (ps14_) {
          out = Projected(in.src[0]);
        } else {
          // Before ps_1_4 the coordinate is used as a colour, so it is clamped to 0..1 and w is
          // forced to 1.
          out = Vec4{{math::Saturate(coord[0]), math::Saturate(coord[1]), math::Saturate(coord[2]), 1.0f}};
        }
        break;
      case Opcode::TexKill: {
        const Vec4 v = ps14_ ? Register(in.dst.type, in.dst.index) : coord;
        // One negative value among the first three is enough; zero does not kill and w is ignored.
        if (v[0] < 0.0f || v[1] < 0.0f || v[2] < 0.0f) result_.killed = true;
        return;
      }
      case Opcode::TexBem:
      case Opcode::TexBemL: {
        // The matrix belongs to the destination stage.
        const Vec4 du = source();
        const PixelStageState& st = in_.stages[m & 7];
        Vec4 c = coord;
        c[0] = coord[0] + st.bumpMatrix[0] * du[0] + st.bumpMatrix[2] * du[1];
        c[1] = coord[1] + st.bumpMatrix[1] * du[0] + st.bumpMatrix[3] * du[1];
        out = Sample(m, c);
        if (in.opcode == Opcode::TexBemL) {
          // The luminance factor is not clamped.
          const float l = du[2] * st.luminanceScale + st.luminanceOffset;
          for (unsigned k = 0; k < 4; ++k) out[k] *= l;
        }
        break;
      }
      case Opcode::TexReg2Ar: {
        const Vec4 s = source();
        // Alpha serves as u and red as v. The next case takes green and blue instead.
        out = Sample(m, Vec4{{s[3], s[0], 0, 1}});
        break;
      }
      case Opcode::TexReg2Gb: {
        const Vec4 s = source();
        out = Sample(m, Vec4{{s[1], s[2], 0, 1}});
        break;
      }
      case Opcode::TexReg2Rgb: {
        const Vec4 s = source();
        out = Sample(m, Vec4{{s[0], s[1], s[2], 1}});
        break;
      }
      case Opcode::TexDp3Tex: out = Sample(m, Vec4{{Dot3(coord, source()), 0, 0, 1}}); break;
      case Opcode::TexDp3: {
        const float d = Dot3(coord, source());
        out = Vec4{{d, d, d, d}};
        break;
      }
      case Opcode::TexM3x2Pad:
      case Opcode::TexM3x3Pad:
        // Each pad stores one row of a matrix product for a later instruction. A 3x2 sequence has
        // one pad and a 3x3 sequence two, filling pad_[0] and then pad_[1].
        pad_[padCount_++ & 1] = Dot3(coord, source());
        return;
      case Opcode::TexM3x2Tex:
      case Opcode::TexM3x2Depth: {
        const float u = pad_[0];
        const float v = Dot3(coord, source());
        // The sequence ends here, so the counter restarts and the next matrix begins at pad_[0]
        // again.
        padCount_ = 0;
        if (in.opcode == Opcode::TexM3x2Depth) {
          out = Vec4{{v != 0.0f ? u / v : 1.0f, 0, 0, 0}};
        } else {
          out = Sample(m, Vec4{{u, v, 0, 1}});
        }
        break;
      }
      case Opcode::TexM3x3Tex:
      case Opcode::TexM3x3:
      case Opcode::TexM3x3Spec:
      case Opcode::TexM3x3VSpec: {
        // The two pads give x and y, and this instruction's own row gives z. The result is used as
        // a value, a lookup coordinate or a normal, depending on the opcode.
        const Vec4 n{{pad_[0], pad_[1], Dot3(coord, source()), 1}};
        padCount_ = 0;
        if (in.opcode == Opcode::TexM3x3) {
          out = n;
        } else if (in.opcode == Opcode::TexM3x3Tex) {
          out = Sample(m, n);
        } else {
          Vec4 eye;
          if (in.opcode == Opcode::TexM3x3Spec) {
            eye = Read(in.src[1]);
          } else {
            // The eye vector is spread over the w components of this stage and the two before it,
            // the stages that hold the matrix rows.
            eye = Vec4{{Coord(m - 2)[3], Coord(m - 1)[3], coord[3], 0}};
          }
          const float nn = Dot3(n, n);
          const float ne = Dot3(n, eye);
          // Reflects the eye vector about the normal. Dividing by n·n means the normal need not
          // have unit length: n = (0, 0, 2) and eye = (1, 0, 1) give k = 1 and the reflection (-1,
          // 0, 1). A zero normal gives k = 0, which avoids the division.
          const float k = nn != 0.0f ? 2.0f * ne / nn : 0.0f;
          out = Sample(m, Vec4{{k * n[0] - eye[0], k * n[1] - eye[1], k * n[2] - eye[2], 1}});
        }
        break;
      }
      case Opcode::TexDepth: return;
      default: return;
    }
    Write(in.dst, out);
  }

  // ps_1_4 coordinates with the _dz/_dw divide.
  Vec4 Projected(const SrcParam& s) const {
    // The modifier is removed before reading because the divide needs the whole swizzled vector,
    // not one component at a time. With Dz, (2, 4, 2, 1) becomes (1, 2, 2, 1): only x and y are
    // scaled.
    SrcParam plain = s;
    plain.modifier = SrcMod::None;
    Vec4 v = Read(plain);
    if (s.modifier == SrcMod::Dz || s.modifier == SrcMod::Dw) {
      const float d = s.modifier == SrcMod::Dz ? v[2] : v[3];
      const float inv = math::Rcp(d);
      v[0] *= inv;
      v[1] *= inv;
    }
    return v;
  }

  const Shader& shader_;
  const PixelInputs& in_;
  bool ps14_ = false;
  Vec4 r_[6];
  Vec4 t_[8];
  float defs_[8][4] = {};
  bool defined_[8] = {};
  // First rows of a matrix sequence in progress, with padCount_ tracking which one comes next.
  float pad_[2] = {0, 0};
  unsigned padCount_ = 0;
  PixelResult result_;
};

}  // namespace

// The machine is a temporary, so registers start at zero for each pixel and nothing carries over
// between calls.
PixelResult PixelProgram::Run(const PixelInputs& inputs) const { return PixelMachine(shader_, inputs).Run(); }

}  // namespace d3dx9::sm1
