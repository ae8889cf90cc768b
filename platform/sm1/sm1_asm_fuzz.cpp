// libFuzzer target: the assembler, and the decoder on what it encodes, must never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sm1_pixel_machine.h"
#include "sm1_text.h"
#include "sm1_vertex_machine.h"

// Feeds each fuzz input through the code twice: first as assembler source, whose result is
// encoded, decoded and disassembled, then as raw tokens. A raw shader that decodes and validates
// also runs once on the vertex or pixel machine, whichever its version names.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const sm1::AssembleResult result = sm1::Assemble(source);
  if (result.shader) {
    const std::vector<std::uint32_t> tokens = sm1::Encode(*result.shader);
    const sm1::DecodeResult decoded = sm1::Decode(tokens);
    if (!decoded.shader) __builtin_trap();  // what the assembler encodes must decode
    (void)sm1::Disassemble(*decoded.shader);
  }
  // The bytes as a token stream too.
  std::vector<std::uint32_t> raw(size / 4);
  // Bytes are joined low byte first, so FF FF 00 00 gives 0x0000FFFF on any host; size / 4 drops
  // one to three trailing bytes.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    raw[i] = static_cast<std::uint32_t>(data[4 * i]) | static_cast<std::uint32_t>(data[4 * i + 1]) << 8 |
             static_cast<std::uint32_t>(data[4 * i + 2]) << 16 | static_cast<std::uint32_t>(data[4 * i + 3]) << 24;
  }
  const sm1::DecodeResult decoded = sm1::Decode(raw);
  // Both machines get only shaders with no validation messages, and Create may still refuse one.
  if (decoded.shader && sm1::Validate(*decoded.shader).empty()) {
    std::string error;
    if (!decoded.shader->version.IsPixel()) {
      if (auto program = sm1::VertexProgram::Create(*decoded.shader, &error)) {
        float inputs[16][4] = {};
        float outputs[sm1::kVertexOutputCount][4];
        std::vector<float> constants(96 * 4, 0.5f);
        program->RunOne(constants, inputs, outputs);
      }
    } else if (auto program = sm1::PixelProgram::Create(*decoded.shader, &error)) {
      (void)program->Run(sm1::PixelInputs{});
    }
  }
  return 0;
}
