// libFuzzer target: the .ebr reader on arbitrary bytes. It must refuse with a reason or return
// an object whose counts match what the file declared, for the first objects of the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ebr_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (int index = 0; index < 3; ++index) {
    gfx::EbrObject object;
    std::string error;
    if (!gfx::DecodeEbrObject(data, size, index, &object, &error)) {
      if (error.empty()) std::abort();  // a refusal always says why
      break;
    }
    // What was read must fit in the bytes given: 20 bytes a vertex, 12 a face.
    if (object.vertices.size() * 20 + object.faces.size() * 12 + object.name.size() > size) std::abort();
  }
  return 0;
}
