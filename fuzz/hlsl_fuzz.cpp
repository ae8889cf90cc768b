// libFuzzer target: the HLSL front end and code generator must report bad input, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hlsl_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const d3dx9::hlsl::CompileResult result = d3dx9::hlsl::Compile(source, {});
  (void)result;
  return 0;
}
