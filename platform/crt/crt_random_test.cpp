#include "crt_random.h"

#include <gtest/gtest.h>

namespace {

// Reference sequence worked out by hand from the recurrence for seed 1:
// state 1 -> 2745024 -> 1210316419 -> ..., results bits 16..30.
TEST(CrtRandom, SeedOneSequence) {
  crt::srand(1);
  const int expected[] = {41, 18467, 6334, 26500, 19169};
  for (int value : expected) {
    EXPECT_EQ(crt::rand(), value);
  }
}

TEST(CrtRandom, SameSeedSameSequenceAndRange) {
  for (unsigned seed : {0u, 1u, 7u, 20u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(seed);
    crt::srand(seed);
    int first[16];
    for (int& v : first) {
      v = crt::rand();
      EXPECT_GE(v, 0);
      EXPECT_LE(v, crt::kRandMax);
    }
    crt::srand(seed);
    for (int v : first) {
      EXPECT_EQ(crt::rand(), v);
    }
  }
}

}  // namespace
