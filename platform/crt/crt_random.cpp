/*
 * Produces a repeatable number sequence from one shared state that wraps modulo 2^32.
 */
#include "crt_random.h"

#include <cstdint>

namespace crt {
namespace {
std::uint32_t state = 1;
}  // namespace

void srand(unsigned int seed) { state = seed; }

int rand() {
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 0x7FFFu);
}

}  // namespace crt
