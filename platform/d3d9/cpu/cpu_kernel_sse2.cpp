// The tile kernel on SSE2: four lanes, one 2x2 quad of pixels. Defines the vector vocabulary
// that cpu_pipeline.inl is written against, then includes it.
#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "cpu_internal.h"
#include "d3d9types.h"
#include "sm1_pixel_machine.h"

namespace d3d9::cpu {
namespace {

constexpr int kLanes = 4;
constexpr int kGroupWidth = 2;  // a group is kGroupWidth x 2 pixels, in 2x2 quads

struct F {
  __m128 v;
};
struct I {
  __m128i v;
};

inline F operator+(F a, F b) { return {_mm_add_ps(a.v, b.v)}; }
inline F operator-(F a, F b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F operator*(F a, F b) { return {_mm_mul_ps(a.v, b.v)}; }
inline F operator/(F a, F b) { return {_mm_div_ps(a.v, b.v)}; }
inline I operator+(I a, I b) { return {_mm_add_epi32(a.v, b.v)}; }
inline I operator-(I a, I b) { return {_mm_sub_epi32(a.v, b.v)}; }
inline I operator&(I a, I b) { return {_mm_and_si128(a.v, b.v)}; }
inline I operator|(I a, I b) { return {_mm_or_si128(a.v, b.v)}; }
inline I operator^(I a, I b) { return {_mm_xor_si128(a.v, b.v)}; }

inline F SetF(float x) { return {_mm_set1_ps(x)}; }
inline I SetI(std::int32_t x) { return {_mm_set1_epi32(x)}; }
inline F LoadF(const float* p) { return {_mm_loadu_ps(p)}; }
inline I LoadI(const std::int32_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
inline void StoreF(float* p, F a) { _mm_storeu_ps(p, a.v); }
inline void StoreI(std::int32_t* p, I a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v); }
// A store past the caches, to an address aligned to the vector; StreamFence orders them.
inline void StreamI(std::int32_t* p, I a) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), a.v); }
inline void StreamFence() { _mm_sfence(); }

// a > b ? a : b and a < b ? a : b, lane by lane (the second operand when either is NaN).
inline F Max(F a, F b) { return {_mm_max_ps(a.v, b.v)}; }
inline F Min(F a, F b) { return {_mm_min_ps(a.v, b.v)}; }
inline F CmpGt(F a, F b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
inline F CmpGe(F a, F b) { return {_mm_cmpge_ps(a.v, b.v)}; }
inline F CmpLt(F a, F b) { return {_mm_cmplt_ps(a.v, b.v)}; }
inline F CmpLe(F a, F b) { return {_mm_cmple_ps(a.v, b.v)}; }
inline F CmpEq(F a, F b) { return {_mm_cmpeq_ps(a.v, b.v)}; }
inline F CmpNe(F a, F b) { return {_mm_cmpneq_ps(a.v, b.v)}; }
inline I CmpGtI(I a, I b) { return {_mm_cmpgt_epi32(a.v, b.v)}; }
inline I CmpEqI(I a, I b) { return {_mm_cmpeq_epi32(a.v, b.v)}; }
inline F AsF(I a) { return {_mm_castsi128_ps(a.v)}; }
inline I AsI(F a) { return {_mm_castps_si128(a.v)}; }
// mask ? a : b, with all-ones or all-zeros lanes in mask.
inline F Select(F mask, F a, F b) { return {_mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v))}; }
inline I SelectI(I mask, I a, I b) {
  return {_mm_or_si128(_mm_and_si128(mask.v, a.v), _mm_andnot_si128(mask.v, b.v))};
}
inline I MinI(I a, I b) { return SelectI(CmpGtI(a, b), b, a); }
inline I MaxI(I a, I b) { return SelectI(CmpGtI(a, b), a, b); }
inline int MoveMask(F mask) { return _mm_movemask_ps(mask.v); }
inline int MoveMaskI(I mask) { return _mm_movemask_ps(_mm_castsi128_ps(mask.v)); }

inline F ToFloat(I a) { return {_mm_cvtepi32_ps(a.v)}; }
inline I Truncate(F a) { return {_mm_cvttps_epi32(a.v)}; }
// Exact for |x| < 2^22.
inline F Floor(F a) {
  const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(a.v));
  return {_mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, a.v), _mm_set1_ps(1.0f)))};
}
// floor(a) as an integer and as a float, for |a| <= 2^22 (sampling clamps coordinates to
// that). The float may differ from Floor's in the sign of a zero: its one use, a - floor(a),
// becomes a filter weight only through truncation to an integer, 0 either way.
inline I FloorToInt(F a, F* floor) {
  *floor = Floor(a);
  return {_mm_cvttps_epi32(floor->v)};
}

template <int N>
inline I Srl(I a) { return {_mm_srli_epi32(a.v, N)}; }
template <int N>
inline I Sll(I a) { return {_mm_slli_epi32(a.v, N)}; }
inline I SllBy(I a, int count) { return {_mm_sll_epi32(a.v, _mm_cvtsi32_si128(count))}; }
template <int N>
inline I Srl16(I a) { return {_mm_srli_epi16(a.v, N)}; }
// The low 16 bits of each 16-bit product.
inline I Mul16(I a, I b) { return {_mm_mullo_epi16(a.v, b.v)}; }
inline I MulLo32(I a, I b) {
  const __m128i even = _mm_mul_epu32(a.v, b.v);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a.v, 32), _mm_srli_epi64(b.v, 32));
  return {_mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                             _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)))};
}
inline I AddSaturate8(I a, I b) { return {_mm_adds_epu8(a.v, b.v)}; }

inline I Gather(const std::uint32_t* base, I index) {
  alignas(16) std::int32_t i[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(i), index.v);
  return {_mm_setr_epi32(static_cast<std::int32_t>(base[i[0]]), static_cast<std::int32_t>(base[i[1]]),
                         static_cast<std::int32_t>(base[i[2]]), static_cast<std::int32_t>(base[i[3]]))};
}

// base[index] and base[index + 1] per lane.
inline void GatherPairs(const std::uint32_t* base, I index, I* first, I* second) {
  alignas(16) std::int32_t i[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(i), index.v);
  const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + i[0]));
  const __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + i[1]));
  const __m128i p2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + i[2]));
  const __m128i p3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + i[3]));
  const __m128i lo = _mm_unpacklo_epi64(p0, p1);  // a0 b0 a1 b1
  const __m128i hi = _mm_unpacklo_epi64(p2, p3);  // a2 b2 a3 b3
  first->v = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
  second->v = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(3, 1, 3, 1)));
}

// Per quad, the right neighbour minus the left one (top row) and the lower minus the upper (left
// column), the same in all four lanes.
inline F QuadDx(F a) {
  return {_mm_sub_ps(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(1, 1, 1, 1)), _mm_shuffle_ps(a.v, a.v, 0))};
}
inline F QuadDy(F a) {
  return {_mm_sub_ps(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(2, 2, 2, 2)), _mm_shuffle_ps(a.v, a.v, 0))};
}

// The pixels of a quad from its two rows (rows[0][0] the top, rows[0][1] the bottom).
#include "cpu_quad.inl"

inline I LoadQuads(const std::uint32_t* const (*rows)[2]) { return {LoadQuad(rows[0])}; }
// values[q] in the lanes of quad q.
inline I ExpandQuads(const std::int32_t* values) { return {_mm_set1_epi32(values[0])}; }
inline void StoreQuads(std::uint32_t* const (*rows)[2], I a) { StoreQuad(rows[0], a.v); }

// A group's pixels from two rows of kGroupWidth pixels.
inline I LoadGroup(const std::uint32_t* row0, const std::uint32_t* row1) {
  return {_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1)))};
}
inline void StoreGroup(std::uint32_t* row0, std::uint32_t* row1, I a) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), a.v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(row1), _mm_unpackhi_epi64(a.v, a.v));
}

}  // namespace

namespace {
#include "cpu_pipeline.inl"
}  // namespace

void DrawTileSse2(const Frame& frame, int tx, int ty, std::uint32_t begin, std::uint32_t end, bool last) {
  DrawTile(frame, tx, ty, begin, end, last);
}
void ScaleRowsSse2(const ScaleJob& job, int begin, int end, std::uint32_t* scratch) {
  ScaleRows(job, begin, end, scratch);
}

}  // namespace d3d9::cpu
