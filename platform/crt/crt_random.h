// The C runtime's pseudo-random generator as the demo relies on it: a linear congruential
// generator with multiplier 214013 and increment 2531011 over a 32-bit state, whose results
// are bits 16 to 30 of the new state (0 to 32767). One process-wide state, seeded with 1.
#pragma once

namespace crt {

constexpr int kRandMax = 32767;

void srand(unsigned int seed);
int rand();

}  // namespace crt
