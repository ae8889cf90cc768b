// Deterministic randomness for generated content: the same seed gives the same numbers on every
// machine. Nothing here reads the clock or the process-wide C generator.
#pragma once

#include <cstdint>

namespace content {

// Mixes a 64-bit value into a well-spread 64-bit hash (a fixed finaliser).
constexpr std::uint64_t Mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

// Hash of integer lattice coordinates and a seed.
constexpr std::uint64_t HashInts(std::uint32_t seed, std::int32_t a, std::int32_t b = 0,
                                 std::int32_t c = 0) {
  std::uint64_t h = Mix64(seed + 0x9E3779B97F4A7C15ull);
  h = Mix64(h ^ static_cast<std::uint32_t>(a));
  h = Mix64(h ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(b)) << 21));
  h = Mix64(h ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(c)) << 42));
  return h;
}

// A value in [0, 1) from the top 24 bits of a hash (exact in float).
constexpr float HashToUnit(std::uint64_t h) {
  return static_cast<float>(h >> 40) * (1.0f / 16777216.0f);
}

// A small sequential generator (splitmix64 stepping).
class Rng {
 public:
  explicit constexpr Rng(std::uint64_t seed) : state_(seed) {}

  constexpr std::uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    return Mix64(state_);
  }
  // Uniform in [0, 1), 24-bit resolution.
  constexpr float Unit() { return HashToUnit(Next()); }
  // Uniform in [lo, hi).
  constexpr float Range(float lo, float hi) { return lo + (hi - lo) * Unit(); }
  // Uniform integer in [0, n), n > 0.
  constexpr int Below(int n) {
    return static_cast<int>((Next() >> 33) % static_cast<std::uint64_t>(n));
  }

 private:
  std::uint64_t state_;
};

}  // namespace content
