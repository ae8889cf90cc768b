// The tile kernel on AVX2: eight lanes, two 2x2 quads side by side (lanes 0-3 the left quad,
// 4-7 the right one). Defines the vector vocabulary that cpu_pipeline.inl is written against,
// then includes it. Only this file's own functions target AVX2 (and not FMA, which would change
// results): the library code it shares through headers stays plain, so that the linker never
// picks an AVX2 copy of a shared inline function for a processor without it.
#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "cpu_internal.h"
#include "d3d9types.h"
#include "sm1_pixel_machine.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("avx2")
#endif

namespace d3d9::cpu {
namespace {

constexpr int kLanes = 8;
constexpr int kGroupWidth = 4;

struct F {
  __m256 v;
};
struct I {
  __m256i v;
};

inline F operator+(F a, F b) { return {_mm256_add_ps(a.v, b.v)}; }
inline F operator-(F a, F b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline F operator*(F a, F b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline F operator/(F a, F b) { return {_mm256_div_ps(a.v, b.v)}; }
inline I operator+(I a, I b) { return {_mm256_add_epi32(a.v, b.v)}; }
inline I operator-(I a, I b) { return {_mm256_sub_epi32(a.v, b.v)}; }
inline I operator&(I a, I b) { return {_mm256_and_si256(a.v, b.v)}; }
inline I operator|(I a, I b) { return {_mm256_or_si256(a.v, b.v)}; }
inline I operator^(I a, I b) { return {_mm256_xor_si256(a.v, b.v)}; }

inline F SetF(float x) { return {_mm256_set1_ps(x)}; }
inline I SetI(std::int32_t x) { return {_mm256_set1_epi32(x)}; }
inline F LoadF(const float* p) { return {_mm256_loadu_ps(p)}; }
inline I LoadI(const std::int32_t* p) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))}; }
inline void StoreF(float* p, F a) { _mm256_storeu_ps(p, a.v); }
inline void StoreI(std::int32_t* p, I a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.v); }
// A store past the caches, to an address aligned to the vector; StreamFence orders them.
inline void StreamI(std::int32_t* p, I a) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), a.v); }
inline void StreamFence() { _mm_sfence(); }

inline F Max(F a, F b) { return {_mm256_max_ps(a.v, b.v)}; }
inline F Min(F a, F b) { return {_mm256_min_ps(a.v, b.v)}; }
inline F CmpGt(F a, F b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OS)}; }
inline F CmpGe(F a, F b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GE_OS)}; }
inline F CmpLt(F a, F b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OS)}; }
inline F CmpLe(F a, F b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LE_OS)}; }
inline F CmpEq(F a, F b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ)}; }
inline F CmpNe(F a, F b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_NEQ_UQ)}; }
inline I CmpGtI(I a, I b) { return {_mm256_cmpgt_epi32(a.v, b.v)}; }
inline I CmpEqI(I a, I b) { return {_mm256_cmpeq_epi32(a.v, b.v)}; }
inline F AsF(I a) { return {_mm256_castsi256_ps(a.v)}; }
inline I AsI(F a) { return {_mm256_castps_si256(a.v)}; }
inline F Select(F mask, F a, F b) { return {_mm256_blendv_ps(b.v, a.v, mask.v)}; }
inline I SelectI(I mask, I a, I b) { return {_mm256_blendv_epi8(b.v, a.v, mask.v)}; }
inline I MinI(I a, I b) { return {_mm256_min_epi32(a.v, b.v)}; }
inline I MaxI(I a, I b) { return {_mm256_max_epi32(a.v, b.v)}; }
inline int MoveMask(F mask) { return _mm256_movemask_ps(mask.v); }
inline int MoveMaskI(I mask) { return _mm256_movemask_ps(_mm256_castsi256_ps(mask.v)); }

inline F ToFloat(I a) { return {_mm256_cvtepi32_ps(a.v)}; }
inline I Truncate(F a) { return {_mm256_cvttps_epi32(a.v)}; }
// The same steps as the SSE2 floor (so that -0 comes out the same): exact for |x| < 2^22.
inline F Floor(F a) {
  const __m256 t = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(a.v));
  return {_mm256_sub_ps(t, _mm256_and_ps(_mm256_cmp_ps(t, a.v, _CMP_GT_OS), _mm256_set1_ps(1.0f)))};
}
// floor(a) as an integer and as a float, for |a| <= 2^22 (sampling clamps coordinates to
// that). The float may differ from Floor's in the sign of a zero: its one use, a - floor(a),
// becomes a filter weight only through truncation to an integer, 0 either way.
inline I FloorToInt(F a, F* floor) {
  *floor = {_mm256_floor_ps(a.v)};
  return {_mm256_cvttps_epi32(floor->v)};
}

template <int N>
inline I Srl(I a) { return {_mm256_srli_epi32(a.v, N)}; }
template <int N>
inline I Sll(I a) { return {_mm256_slli_epi32(a.v, N)}; }
inline I SllBy(I a, int count) { return {_mm256_sll_epi32(a.v, _mm_cvtsi32_si128(count))}; }
template <int N>
inline I Srl16(I a) { return {_mm256_srli_epi16(a.v, N)}; }
inline I Mul16(I a, I b) { return {_mm256_mullo_epi16(a.v, b.v)}; }
inline I MulLo32(I a, I b) { return {_mm256_mullo_epi32(a.v, b.v)}; }
inline I AddSaturate8(I a, I b) { return {_mm256_adds_epu8(a.v, b.v)}; }

inline I Gather(const std::uint32_t* base, I index) {
  return {_mm256_i32gather_epi32(reinterpret_cast<const int*>(base), index.v, 4)};
}

// base[index] and base[index + 1] per lane, as four 64-bit gathers' worth of two.
inline void GatherPairs(const std::uint32_t* base, I index, I* first, I* second) {
  const auto* b = reinterpret_cast<const long long*>(base);
  const __m256i lo = _mm256_i32gather_epi64(b, _mm256_castsi256_si128(index.v), 4);       // lanes 0-3
  const __m256i hi = _mm256_i32gather_epi64(b, _mm256_extracti128_si256(index.v, 1), 4);  // lanes 4-7
  const __m256 a = _mm256_shuffle_ps(_mm256_castsi256_ps(lo), _mm256_castsi256_ps(hi), _MM_SHUFFLE(2, 0, 2, 0));
  const __m256 c = _mm256_shuffle_ps(_mm256_castsi256_ps(lo), _mm256_castsi256_ps(hi), _MM_SHUFFLE(3, 1, 3, 1));
  first->v = _mm256_permute4x64_epi64(_mm256_castps_si256(a), _MM_SHUFFLE(3, 1, 2, 0));
  second->v = _mm256_permute4x64_epi64(_mm256_castps_si256(c), _MM_SHUFFLE(3, 1, 2, 0));
}

inline F QuadDx(F a) {
  return {_mm256_sub_ps(_mm256_permute_ps(a.v, _MM_SHUFFLE(1, 1, 1, 1)), _mm256_permute_ps(a.v, 0))};
}
inline F QuadDy(F a) {
  return {_mm256_sub_ps(_mm256_permute_ps(a.v, _MM_SHUFFLE(2, 2, 2, 2)), _mm256_permute_ps(a.v, 0))};
}

// The pixels of two quads, each from its two rows (rows[q][0] the top, rows[q][1] the bottom).
#include "cpu_quad.inl"

inline I LoadQuads(const std::uint32_t* const (*rows)[2]) {
  return {_mm256_set_m128i(LoadQuad(rows[1]), LoadQuad(rows[0]))};
}
// values[q] in the lanes of quad q, read one by one (they were just stored one by one, and a
// wide load of them would wait for the stores to reach the cache).
inline I ExpandQuads(const std::int32_t* values) {
  return {_mm256_set_m128i(_mm_set1_epi32(values[1]), _mm_set1_epi32(values[0]))};
}
inline void StoreQuads(std::uint32_t* const (*rows)[2], I a) {
  StoreQuad(rows[0], _mm256_castsi256_si128(a.v));
  StoreQuad(rows[1], _mm256_extracti128_si256(a.v, 1));
}

inline I LoadGroup(const std::uint32_t* row0, const std::uint32_t* row1) {
  const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0));
  const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1));
  return {_mm256_set_m128i(_mm_unpackhi_epi64(r0, r1), _mm_unpacklo_epi64(r0, r1))};
}
inline void StoreGroup(std::uint32_t* row0, std::uint32_t* row1, I a) {
  const __m128i q0 = _mm256_castsi256_si128(a.v);
  const __m128i q1 = _mm256_extracti128_si256(a.v, 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row0), _mm_unpacklo_epi64(q0, q1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row1), _mm_unpackhi_epi64(q0, q1));
}

}  // namespace

namespace {
#include "cpu_pipeline.inl"
}  // namespace

void DrawTileAvx2(const Frame& frame, int tx, int ty, std::uint32_t begin, std::uint32_t end, bool last) {
  DrawTile(frame, tx, ty, begin, end, last);
}
void ScaleRowsAvx2(const ScaleJob& job, int begin, int end, std::uint32_t* scratch) {
  ScaleRows(job, begin, end, scratch);
}

}  // namespace d3d9::cpu
