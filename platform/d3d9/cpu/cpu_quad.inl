// A 2x2 quad's pixels as one 128-bit vector (top row, then bottom row), loaded from and stored
// to its two rows. The kernel files include this inside their anonymous namespace before they
// define LoadQuads and StoreQuads on it, so each compiles its own copy for its instruction set.

inline __m128i LoadQuad(const std::uint32_t* const rows[2]) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[0])),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[1])));
}
inline void StoreQuad(std::uint32_t* const rows[2], __m128i a) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[0]), a);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[1]), _mm_unpackhi_epi64(a, a));
}
