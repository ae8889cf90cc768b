/*
 * Supplies the two vertex stages a draw can go through: one hands the raw stream on to the
 * backend, the other transforms the vertices on the CPU first. The CPU stage turns the index range
 * into a vertex count and first byte, then fills one float buffer through the vertex shader or,
 * without one, the fixed-function transform. The draw points into that buffer instead of owning a
 * copy, so it must be consumed before the same stage runs again.
 */
#include "d3d9_vertex_stage.h"

#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "d3d9_state_tables.h"
#include "sm1_vertex_machine.h"

namespace d3d9 {
namespace {

class BackendVertexStage final : public VertexStage {
 public:
  bool Run(const VertexStageInput& input, PreparedDraw* draw) override {
    draw->vertexInput = VertexInput::Stream;
    draw->stream = input.stream;
    return true;
  }
};

// QUIL_CPU_SIMD (sse2, avx2 or avx512) narrows the vertex programs' instruction set as it does
// the rasterizer's (which reports a name it does not know); all give the same bytes.
sm1::VertexInstructionSet VertexInstructionSetFromEnvironment() {
  const char* simd = std::getenv("QUIL_CPU_SIMD");
  const std::string_view name = simd != nullptr ? simd : "";
  if (name == "sse2") {
    return sm1::VertexInstructionSet::kBaseline;
  }
  if (name == "avx2") {
    return sm1::VertexInstructionSet::kAvx2;
  }
  // Reached for "avx512", when the variable is unset and for any other text; the comparison is
  // exact, so "AVX2" lands here too.
  return sm1::VertexInstructionSet::kAvx512;
}

class CpuVertexStage final : public VertexStage {
 public:
  explicit CpuVertexStage(LogOnceFunction logOnce) : logOnce_(std::move(logOnce)) {
    workspace_.instructionSet = VertexInstructionSetFromEnvironment();
  }

  bool Run(const VertexStageInput& input, PreparedDraw* draw) override {
    const StreamVertices& stream = input.stream;
    // Both ends are inclusive: indices 4 to 9 give 6 vertices. Widening before the subtraction
    // keeps the + 1 from wrapping in 32 bits; maxIndex must not be below minIndex.
    const std::size_t count = static_cast<std::size_t>(input.maxIndex) - input.minIndex + 1;
    // Signed because the base may be negative: base -10 with minIndex 12 starts at vertex 2. The
    // sum itself must not be negative, since the next line converts it to an unsigned offset.
    const long long firstVertex = static_cast<long long>(input.baseVertexIndex) + input.minIndex;
    const std::size_t firstByte = stream.offset + static_cast<std::size_t>(firstVertex) * stream.stride;
    TransformedVertices& out = draw->transformed;
    out.count = count;
    out.firstVertex = firstVertex;
    if (input.shader != nullptr) {
      out.floatsPerVertex = 12 + 4 * kTexCoordRegisterCount;
      for (std::size_t reg = 0; reg < kTexCoordRegisterCount; ++reg) {
        out.texCoordSlot[reg] = static_cast<std::int8_t>(reg);
      }
      // Must come before RunShader, which takes its output pointers from vertices_ and does not
      // grow it.
      Reserve(count * out.floatsPerVertex);
      if (!RunShader(*input.shader, input.shaderConstants, stream, firstByte, count, out.floatsPerVertex)) {
        return false;
      }
    } else {
      out.floatsPerVertex = TransformedVertexFloats(*input.key);
      std::int8_t slot = 0;
      for (std::size_t reg = 0; reg < kTexCoordRegisterCount; ++reg) {
        // Sets in use are packed without gaps: component counts 2, 0, 3 give slots 0, -1, 1.
        out.texCoordSlot[reg] = input.key->texCoordComponents[reg] != 0 ? slot++ : std::int8_t{-1};
      }
      Reserve(count * out.floatsPerVertex);
      ProcessVerticesOnCpu(*input.key, *stream.layout, *input.fixedConstants, stream.buffer->Bytes().data(),
                           firstByte, stream.stride, count, vertices_.data());
    }
    out.data = vertices_.data();
    draw->vertexInput = VertexInput::Transformed;
    draw->stream = stream;
    return true;
  }

 private:
  void Reserve(std::size_t floats) {
    // Grows only, so the buffer may hold stale floats past this draw's; count and floatsPerVertex
    // tell how much is current.
    if (vertices_.size() < floats) {
      vertices_.resize(floats);
    }
  }

  // Runs the vertex shader into vertices_: clip position, oD0, oD1, oT0..oT7.
  bool RunShader(const VertexShader& shader, const Vec4* constants, const StreamVertices& stream,
                 std::size_t firstByte, std::size_t count, std::size_t floatsPerVertex) {
    auto found = programs_.find(shader.Id());
    if (found == programs_.end()) {
      std::string error;
      std::optional<sm1::VertexProgram> program = sm1::VertexProgram::Create(shader.Program(), &error);
      if (!program) {
        logOnce_("a vertex shader cannot run on the CPU: " + error);
      }
      // A failed build is stored as an empty optional, so later draws with this shader return
      // false without building or logging again. Ids are unique in the process, so a new shader at
      // a freed one's address cannot pick up the old program.
      found = programs_.emplace(shader.Id(), std::move(program)).first;
    }
    if (!found->second) {
      return false;
    }
    const sm1::VertexProgram& program = *found->second;
    const std::uint8_t* bytes = stream.buffer->Bytes().data() + firstByte;
    std::array<sm1::VertexInputStream, 16> inputs{};
    for (const sm1::InputDeclaration& declared : program.Inputs()) {
      const VertexAttribute attribute = AttributeForUsage(*stream.layout, declared.usage, declared.usageIndex);
      if (!attribute.present || declared.reg >= 16) {
        continue;
      }
      if (attribute.packedColor) {
        logOnce_("packed colours are not read by vertex shaders on the CPU; the input reads (0, 0, 0, 1)");
        continue;
      }
      inputs[declared.reg] = {reinterpret_cast<const float*>(bytes + attribute.offset), stream.stride,
                              attribute.components};
    }
    // The stride is in bytes, while the offsets added to out below count floats: out + 4 lies 16
    // bytes in.
    const std::size_t stride = floatsPerVertex * sizeof(float);
    float* out = vertices_.data();
    std::array<sm1::VertexOutputStream, sm1::kVertexOutputCount> outputs{};
    outputs[sm1::kOutPos] = {out, stride};
    outputs[sm1::kOutD0] = {out + 4, stride};
    outputs[sm1::kOutD1] = {out + 8, stride};
    for (std::size_t reg = 0; reg < kTexCoordRegisterCount; ++reg) {
      outputs[sm1::kOutT0 + reg] = {out + 12 + 4 * reg, stride};
    }
    const std::span<const float> registers(&constants[0][0], kVertexShaderConstantCount * 4);
    program.Run(registers, inputs, count, outputs, workspace_);
    return true;
  }

  LogOnceFunction logOnce_;
  std::vector<float> vertices_;
  std::unordered_map<std::uint64_t, std::optional<sm1::VertexProgram>> programs_;
  sm1::VertexWorkspace workspace_;
};

}  // namespace

std::unique_ptr<VertexStage> CreateBackendVertexStage() { return std::make_unique<BackendVertexStage>(); }

std::unique_ptr<VertexStage> CreateCpuVertexStage(LogOnceFunction logOnce) {
  return std::make_unique<CpuVertexStage>(std::move(logOnce));
}

}  // namespace d3d9
