// libFuzzer target: the assembler, and the decoder on what it encodes, must never crash.
// (Token streams from outside are fed by sm1_tokens_fuzz.)
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sm1_text.h"
#include "sm1_tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const sm1::AssembleResult result = sm1::Assemble(source);
  if (result.shader) {
    const std::vector<std::uint32_t> tokens = sm1::Encode(*result.shader);
    const sm1::DecodeResult decoded = sm1::Decode(tokens);
    if (!decoded.shader) __builtin_trap();  // what the assembler encodes must decode
    (void)sm1::Disassemble(*decoded.shader);
  }
  return 0;
}
