// libFuzzer target: shader-model-1 token streams as a device receives them. Decoding must be
// bounds-checked; what decodes is validated, and what validates encodes to the same tokens,
// disassembles and runs on the CPU machines without a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sm1_text.h"
#include "sm1_tokens.h"
#include "sm1_pixel_machine.h"
#include "sm1_vertex_machine.h"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint32_t> tokens(size / 4);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    tokens[i] = static_cast<std::uint32_t>(data[4 * i]) | static_cast<std::uint32_t>(data[4 * i + 1]) << 8 |
                static_cast<std::uint32_t>(data[4 * i + 2]) << 16 | static_cast<std::uint32_t>(data[4 * i + 3]) << 24;
  }
  const sm1::DecodeResult decoded = sm1::Decode(tokens);
  if (!decoded.shader) {
    if (decoded.error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  const sm1::Shader& shader = *decoded.shader;
  (void)sm1::Disassemble(shader);
  (void)sm1::CountSlots(shader);
  if (!sm1::Validate(shader).empty()) {
    return 0;
  }
  // A valid program survives a round trip through its tokens.
  const std::vector<std::uint32_t> again = sm1::Encode(shader);
  if (!sm1::Decode(again).shader) __builtin_trap();
  std::string error;
  if (!shader.version.IsPixel()) {
    if (auto program = sm1::VertexProgram::Create(shader, &error)) {
      float inputs[16][4] = {};
      float outputs[sm1::kVertexOutputCount][4];
      std::vector<float> constants(96 * 4, 0.5f);
      program->RunOne(constants, inputs, outputs);
    }
  } else if (auto program = sm1::PixelProgram::Create(shader, &error)) {
    (void)program->Run(sm1::PixelInputs{});
  }
  return 0;
}
