// CPU execution of vs_1_1 programs.
//
// `VertexProgram` runs a vs_1_1 program over whole batches of vertices: the program is decoded
// once into a flat list of operations on a structure-of-arrays register file (each register
// component is a run of consecutive lanes), so every operation is a simple loop over the lanes
// that the compiler vectorises. Running allocates nothing once a `VertexWorkspace` has been
// used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sm1_tokens.h"

namespace sm1 {

// Output registers of a vertex shader, in this order everywhere below.
enum VertexOutput : unsigned {
  kOutPos = 0,
  kOutFog = 1,
  kOutPts = 2,
  kOutD0 = 3,
  kOutD1 = 4,
  kOutT0 = 5,  // .. kOutT0 + 7
  kVertexOutputCount = 13,
};

// One input register's data: `components` floats (1 to 4) per vertex, vertices `stride`
// bytes apart. Missing components read as (x, 0, 0, 1); an input without data reads
// (0, 0, 0, 1).
struct VertexInputStream {
  const float* data = nullptr;
  std::size_t stride = 0;
  unsigned components = 0;
};

// Where one output register goes: 4 floats per vertex (1 for oFog and oPts), `stride` bytes
// apart. A null pointer drops the output.
struct VertexOutputStream {
  float* data = nullptr;
  std::size_t stride = 0;
};

// The instruction sets the lanes' loops are compiled for, narrowest first. Every one gives the
// same results (a NaN may carry another sign or payload: which operand's NaN an operation passes
// on follows the compiler's operand order).
enum class VertexInstructionSet : std::uint8_t { kBaseline, kAvx2, kAvx512 };
// The widest one this processor runs.
VertexInstructionSet WidestVertexInstructionSet();

// Scratch memory for running vertex programs; reuse one per thread.
class VertexWorkspace {
 public:
  // The widest instruction set the programs run with (to compare them; the processor's own
  // limit always holds).
  VertexInstructionSet instructionSet = VertexInstructionSet::kAvx512;
  std::vector<float> registers;
  std::vector<float> constants;
  std::vector<std::int32_t> address;
};

struct InputDeclaration {
  unsigned reg;          // v#
  std::uint8_t usage;    // D3DDECLUSAGE
  std::uint8_t usageIndex;
};

class VertexProgram {
 public:
  // Number of lanes processed together.
  static constexpr std::size_t kLanes = 64;

  // Decodes a validated vs_1_1 shader. Fails (with a message) for pixel shaders and for
  // register numbers outside vs_1_1's ranges.
  static std::optional<VertexProgram> Create(const Shader& shader, std::string* error);

  // Runs `count` vertices. `constants` holds `constantCount` registers of 4 floats (the
  // device's vertex constants); `def` values override them. Relative reads outside
  // [0, constantCount) give (0, 0, 0, 0). oD0 and oD1 are saturated to [0, 1]; outputs the
  // program never writes come out as 0, except oFog, which is 1.
  void Run(std::span<const float> constants, std::span<const VertexInputStream, 16> inputs,
           std::size_t count, std::span<const VertexOutputStream, kVertexOutputCount> outputs,
           VertexWorkspace& workspace) const;

  // One vertex: inputs[v#] as 4 floats, outputs[kOut*] as 4 floats (convenience for tools
  // and tests).
  void RunOne(std::span<const float> constants, const float (&inputs)[16][4],
              float (&outputs)[kVertexOutputCount][4]) const;

  const std::vector<InputDeclaration>& Inputs() const { return inputs_; }
  // Bit kOut* set for every output register the program writes.
  unsigned OutputMask() const { return outputMask_; }

  struct Operand {
    std::uint16_t slot = 0;
    std::array<std::uint8_t, 4> swizzle{};
    float sign = 1.0f;
    bool relative = false;
    std::uint16_t relativeBase = 0;
  };
  struct Op {
    Opcode opcode = Opcode::Nop;
    std::uint16_t dstSlot = 0;
    std::uint8_t mask = 0;
    bool toAddress = false;  // mov a0.x
    bool aliased = false;    // the destination is also a source: compute into scratch first
    std::uint8_t srcCount = 0;
    std::array<Operand, 3> src{};
  };

 private:
  VertexProgram() = default;
  void RunBatch(std::size_t lanes, VertexWorkspace& workspace) const;

  std::vector<Op> ops_;
  std::vector<InputDeclaration> inputs_;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> constantSlots_;  // (slot, c#)
  std::vector<std::pair<std::uint16_t, std::array<float, 4>>> defs_;    // (c#, value)
  std::array<int, 16> inputSlot_{};   // -1 when unused
  std::array<int, kVertexOutputCount> outputSlot_{};
  unsigned outputMask_ = 0;
  std::size_t slotCount_ = 0;
  std::size_t scratchSlot_ = 0;  // 3 slots for gathered relative operands, 1 for aliased results
};

}  // namespace sm1
