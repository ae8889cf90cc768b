// The tile kernel on AVX-512: sixteen lanes, four 2x2 quads side by side (lanes 4q..4q+3 the
// quad q). Defines the vector vocabulary that cpu_pipeline.inl is written against, then
// includes it. Masks are kept as vectors of all-ones or zero lanes, as on the other paths, and
// turned into mask registers where an instruction wants one. As in the AVX2 file, only this
// file's own functions target the extension (multiplies and adds are never fused: the library
// is built with contraction off).
#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "cpu_internal.h"
#include "d3d9types.h"
#include "sm1_pixel_machine.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl")
#endif

namespace d3d9::cpu {
namespace {

constexpr int kLanes = 16;
constexpr int kGroupWidth = 8;

struct F {
  __m512 v;
};
struct I {
  __m512i v;
};

inline __mmask16 Lanes(__m512i mask) { return _mm512_movepi32_mask(mask); }
inline __m512i Mask(__mmask16 k) { return _mm512_movm_epi32(k); }

inline F operator+(F a, F b) { return {_mm512_add_ps(a.v, b.v)}; }
inline F operator-(F a, F b) { return {_mm512_sub_ps(a.v, b.v)}; }
inline F operator*(F a, F b) { return {_mm512_mul_ps(a.v, b.v)}; }
inline F operator/(F a, F b) { return {_mm512_div_ps(a.v, b.v)}; }
inline I operator+(I a, I b) { return {_mm512_add_epi32(a.v, b.v)}; }
inline I operator-(I a, I b) { return {_mm512_sub_epi32(a.v, b.v)}; }
inline I operator&(I a, I b) { return {_mm512_and_si512(a.v, b.v)}; }
inline I operator|(I a, I b) { return {_mm512_or_si512(a.v, b.v)}; }
inline I operator^(I a, I b) { return {_mm512_xor_si512(a.v, b.v)}; }

inline F SetF(float x) { return {_mm512_set1_ps(x)}; }
inline I SetI(std::int32_t x) { return {_mm512_set1_epi32(x)}; }
inline F LoadF(const float* p) { return {_mm512_loadu_ps(p)}; }
inline I LoadI(const std::int32_t* p) { return {_mm512_loadu_si512(p)}; }
inline void StoreF(float* p, F a) { _mm512_storeu_ps(p, a.v); }
inline void StoreI(std::int32_t* p, I a) { _mm512_storeu_si512(p, a.v); }
// A store past the caches, to an address aligned to the vector; StreamFence orders them.
inline void StreamI(std::int32_t* p, I a) { _mm512_stream_si512(reinterpret_cast<__m512i*>(p), a.v); }
inline void StreamFence() { _mm_sfence(); }

inline F Max(F a, F b) { return {_mm512_max_ps(a.v, b.v)}; }
inline F Min(F a, F b) { return {_mm512_min_ps(a.v, b.v)}; }
inline F CmpGt(F a, F b) { return {_mm512_castsi512_ps(Mask(_mm512_cmp_ps_mask(a.v, b.v, _CMP_GT_OS)))}; }
inline F CmpGe(F a, F b) { return {_mm512_castsi512_ps(Mask(_mm512_cmp_ps_mask(a.v, b.v, _CMP_GE_OS)))}; }
inline F CmpLt(F a, F b) { return {_mm512_castsi512_ps(Mask(_mm512_cmp_ps_mask(a.v, b.v, _CMP_LT_OS)))}; }
inline F CmpLe(F a, F b) { return {_mm512_castsi512_ps(Mask(_mm512_cmp_ps_mask(a.v, b.v, _CMP_LE_OS)))}; }
inline F CmpEq(F a, F b) { return {_mm512_castsi512_ps(Mask(_mm512_cmp_ps_mask(a.v, b.v, _CMP_EQ_OQ)))}; }
inline F CmpNe(F a, F b) { return {_mm512_castsi512_ps(Mask(_mm512_cmp_ps_mask(a.v, b.v, _CMP_NEQ_UQ)))}; }
inline I CmpGtI(I a, I b) { return {Mask(_mm512_cmpgt_epi32_mask(a.v, b.v))}; }
inline I CmpEqI(I a, I b) { return {Mask(_mm512_cmpeq_epi32_mask(a.v, b.v))}; }
inline F AsF(I a) { return {_mm512_castsi512_ps(a.v)}; }
inline I AsI(F a) { return {_mm512_castps_si512(a.v)}; }
// Bit by bit (0xCA: the mask picks a or b), as on the SSE2 path, a mask lane being all ones or
// all zeros: one instruction on the vector, where a blend would first turn it into a mask
// register.
inline I SelectI(I mask, I a, I b) { return {_mm512_ternarylogic_epi32(mask.v, a.v, b.v, 0xCA)}; }
inline F Select(F mask, F a, F b) { return AsF(SelectI(AsI(mask), AsI(a), AsI(b))); }
inline I MinI(I a, I b) { return {_mm512_min_epi32(a.v, b.v)}; }
inline I MaxI(I a, I b) { return {_mm512_max_epi32(a.v, b.v)}; }
inline int MoveMask(F mask) { return static_cast<int>(Lanes(_mm512_castps_si512(mask.v))); }
inline int MoveMaskI(I mask) { return static_cast<int>(Lanes(mask.v)); }

inline F ToFloat(I a) { return {_mm512_cvtepi32_ps(a.v)}; }
inline I Truncate(F a) { return {_mm512_cvttps_epi32(a.v)}; }
// The same steps as the SSE2 floor (so that -0 comes out the same): exact for |x| < 2^22.
inline F Floor(F a) {
  const __m512 t = _mm512_cvtepi32_ps(_mm512_cvttps_epi32(a.v));
  return {_mm512_mask_sub_ps(t, _mm512_cmp_ps_mask(t, a.v, _CMP_GT_OS), t, _mm512_set1_ps(1.0f))};
}
// floor(a) as an integer and as a float, for |a| <= 2^22 (sampling clamps coordinates to
// that). The float may differ from Floor's in the sign of a zero: its one use, a - floor(a),
// becomes a filter weight only through truncation to an integer, 0 either way.
inline I FloorToInt(F a, F* floor) {
  const __m512i whole = _mm512_cvt_roundps_epi32(a.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  *floor = {_mm512_cvtepi32_ps(whole)};
  return {whole};
}

template <int N>
inline I Srl(I a) { return {_mm512_srli_epi32(a.v, N)}; }
template <int N>
inline I Sll(I a) { return {_mm512_slli_epi32(a.v, N)}; }
inline I SllBy(I a, int count) { return {_mm512_sll_epi32(a.v, _mm_cvtsi32_si128(count))}; }
template <int N>
inline I Srl16(I a) { return {_mm512_srli_epi16(a.v, N)}; }
inline I Mul16(I a, I b) { return {_mm512_mullo_epi16(a.v, b.v)}; }
inline I MulLo32(I a, I b) { return {_mm512_mullo_epi32(a.v, b.v)}; }
inline I AddSaturate8(I a, I b) { return {_mm512_adds_epu8(a.v, b.v)}; }

// Without optimisation the gathers are macros whose all-lanes masks convert with a sign change.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
inline I Gather(const std::uint32_t* base, I index) { return {_mm512_i32gather_epi32(index.v, base, 4)}; }

// base[index] and base[index + 1] per lane, as two gathers of eight 64-bit pairs.
inline void GatherPairs(const std::uint32_t* base, I index, I* first, I* second) {
  const __m512i lo = _mm512_i32gather_epi64(_mm512_castsi512_si256(index.v), base, 4);        // lanes 0-7
  const __m512i hi = _mm512_i32gather_epi64(_mm512_extracti64x4_epi64(index.v, 1), base, 4);  // lanes 8-15
  const __m512i even = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  const __m512i odd = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
  first->v = _mm512_permutex2var_epi32(lo, even, hi);
  second->v = _mm512_permutex2var_epi32(lo, odd, hi);
}
#pragma GCC diagnostic pop

inline F QuadDx(F a) {
  return {_mm512_sub_ps(_mm512_permute_ps(a.v, _MM_SHUFFLE(1, 1, 1, 1)), _mm512_permute_ps(a.v, 0))};
}
inline F QuadDy(F a) {
  return {_mm512_sub_ps(_mm512_permute_ps(a.v, _MM_SHUFFLE(2, 2, 2, 2)), _mm512_permute_ps(a.v, 0))};
}

// The pixels of four quads, each from its two rows (rows[q][0] the top, rows[q][1] the bottom).
#include "cpu_quad.inl"

// values[q] in the lanes of quad q, read one by one (they were just stored one by one, and a
// wide load of them would wait for the stores to reach the cache).
inline I ExpandQuads(const std::int32_t* values) {
  const __m128i four = _mm_setr_epi32(values[0], values[1], values[2], values[3]);
  return {_mm512_permutexvar_epi32(_mm512_set_epi32(3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0),
                                   _mm512_castsi128_si512(four))};
}

inline I LoadQuads(const std::uint32_t* const (*rows)[2]) {
  const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(LoadQuad(rows[0])), LoadQuad(rows[1]), 1);
  const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(LoadQuad(rows[2])), LoadQuad(rows[3]), 1);
  return {_mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1)};
}
inline void StoreQuads(std::uint32_t* const (*rows)[2], I a) {
  StoreQuad(rows[0], _mm512_castsi512_si128(a.v));
  StoreQuad(rows[1], _mm512_extracti32x4_epi32(a.v, 1));
  StoreQuad(rows[2], _mm512_extracti32x4_epi32(a.v, 2));
  StoreQuad(rows[3], _mm512_extracti32x4_epi32(a.v, 3));
}

// Eight pixels of each row as four quads: pairs of row 0 and row 1 alternate.
inline I LoadGroup(const std::uint32_t* row0, const std::uint32_t* row1) {
  const __m512i r0 = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0)));
  const __m512i r1 = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1)));
  return {_mm512_permutex2var_epi64(r0, _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0), r1)};
}
inline void StoreGroup(std::uint32_t* row0, std::uint32_t* row1, I a) {
  const __m512i rows = _mm512_permutexvar_epi64(_mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0), a.v);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row0), _mm512_castsi512_si256(rows));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row1), _mm512_extracti64x4_epi64(rows, 1));
}

}  // namespace

namespace {
#include "cpu_pipeline.inl"
}  // namespace

void DrawTileAvx512(const Frame& frame, int tx, int ty, std::uint32_t begin, std::uint32_t end, bool last) {
  DrawTile(frame, tx, ty, begin, end, last);
}
namespace {

// corner + (1 +- ndc) * half, in double precision.
inline __m512d ScreenCoordinate(__m256 ndc, double corner, double half, bool down) {
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d d = _mm512_cvtps_pd(ndc);
  return _mm512_add_pd(_mm512_set1_pd(corner),
                       _mm512_mul_pd(down ? _mm512_sub_pd(one, d) : _mm512_add_pd(one, d), _mm512_set1_pd(half)));
}

// a and b trade lanes where `lanes` is set.
inline void SwapWhere(__mmask8 lanes, __m256i* a, __m256i* b) {
  const __m256i first = *a;
  *a = _mm256_mask_blend_epi32(lanes, *a, *b);
  *b = _mm256_mask_blend_epi32(lanes, *b, first);
}
inline void SwapWhere(__mmask8 lanes, __m256* a, __m256* b) {
  const __m256 first = *a;
  *a = _mm256_mask_blend_ps(lanes, *a, *b);
  *b = _mm256_mask_blend_ps(lanes, *b, first);
}

// floor(s * 16 + 0.5), 0 outside `near`.
inline __m256i ToSubpixels(__m512d s, __mmask8 near) {
  const __m512d scaled = _mm512_add_pd(
      _mm512_mul_pd(_mm512_maskz_mov_pd(near, s), _mm512_set1_pd(double{1 << kSubpixelBits})), _mm512_set1_pd(0.5));
  return _mm512_cvt_roundpd_epi32(scaled, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

}  // namespace

// Without optimisation the gathers below are macros whose masks convert with a sign change.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"

// Sixteen vertices a time, each lane taking the scalar projection's steps in its order.
void ProjectVerticesAvx512(const ProjectionJob& job) {
  const ProjectedVertices& out = *job.out;
  const __m512i lane = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i offsets = _mm512_mullo_epi32(lane, _mm512_set1_epi32(static_cast<std::int32_t>(job.stride)));
  const __m512d limit = _mm512_set1_pd(16384.0);
  const __m512d negativeLimit = _mm512_set1_pd(-16384.0);
  for (std::size_t first = 0; first < job.count; first += kLanes) {
    const std::size_t count = std::min<std::size_t>(kLanes, job.count - first);
    const __mmask16 live = static_cast<__mmask16>((1u << count) - 1u);
    const float* base = job.positions + first * job.stride;
    const __m512 x = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), live, offsets, base, 4);
    const __m512 y = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), live, offsets, base + 1, 4);
    const __m512 z = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), live, offsets, base + 2, 4);
    const __m512 w = _mm512_mask_i32gather_ps(_mm512_set1_ps(1.0f), live, offsets, base + 3, 4);
    __m512i outside = _mm512_setzero_si512();
    for (int p = 0; p < 7; ++p) {
      const float* pl = job.planes[p];
      __m512 d = _mm512_mul_ps(_mm512_set1_ps(pl[0]), x);
      d = _mm512_add_ps(d, _mm512_mul_ps(_mm512_set1_ps(pl[1]), y));
      d = _mm512_add_ps(d, _mm512_mul_ps(_mm512_set1_ps(pl[2]), z));
      d = _mm512_add_ps(d, _mm512_mul_ps(_mm512_set1_ps(pl[3]), w));
      d = _mm512_add_ps(d, _mm512_set1_ps(pl[4]));
      const __mmask16 in = _mm512_cmp_ps_mask(d, _mm512_setzero_ps(), _CMP_GE_OQ);
      outside = _mm512_mask_or_epi32(outside, static_cast<__mmask16>(~in), outside, _mm512_set1_epi32(1 << p));
    }
    const __m512 inv = _mm512_div_ps(_mm512_set1_ps(1.0f), w);
    const __m512 nx = _mm512_mul_ps(x, inv);
    const __m512 ny = _mm512_mul_ps(y, inv);
    __m256i fx[2], fy[2];
    __mmask16 valid = 0;
    for (int h = 0; h < 2; ++h) {
      const __m256 hx = h == 0 ? _mm512_castps512_ps256(nx) : _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(nx), 1));
      const __m256 hy = h == 0 ? _mm512_castps512_ps256(ny) : _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(ny), 1));
      const __m512d sx = ScreenCoordinate(hx, job.x, job.halfWidth, false);
      const __m512d sy = ScreenCoordinate(hy, job.y, job.halfHeight, true);
      // Within the guard band's reach, and not NaN.
      const __mmask8 near = _mm512_cmp_pd_mask(sx, limit, _CMP_LT_OQ) & _mm512_cmp_pd_mask(sx, negativeLimit, _CMP_GT_OQ) &
                            _mm512_cmp_pd_mask(sy, limit, _CMP_LT_OQ) & _mm512_cmp_pd_mask(sy, negativeLimit, _CMP_GT_OQ);
      valid = static_cast<__mmask16>(valid | (static_cast<unsigned>(near) << (8 * h)));
      fx[h] = ToSubpixels(sx, near);
      fy[h] = ToSubpixels(sy, near);
    }
    const __m512i screenX = _mm512_inserti64x4(_mm512_castsi256_si512(fx[0]), fx[1], 1);
    const __m512i screenY = _mm512_inserti64x4(_mm512_castsi256_si512(fy[0]), fy[1], 1);
    const __m512 depth = _mm512_add_ps(_mm512_set1_ps(job.minZ),
                                       _mm512_mul_ps(_mm512_mul_ps(z, inv), _mm512_set1_ps(job.depthScale)));
    outside = _mm512_mask_or_epi32(outside, static_cast<__mmask16>(~valid), outside, _mm512_set1_epi32(kInvalidVertex));
    // In pairs: lanes 0-7 of both, then 8-15.
    const __m512i low = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
    const __m512i high = _mm512_add_epi32(low, _mm512_set1_epi32(8));
    const __m512i q = _mm512_castps_si512(_mm512_maskz_mov_ps(valid, inv));
    const __m512i zz = _mm512_castps_si512(_mm512_maskz_mov_ps(valid, depth));
    const __mmask16 pairsLow = static_cast<__mmask16>(count >= 8 ? 0xFFFFu : (1u << (2 * count)) - 1u);
    const __mmask16 pairsHigh = static_cast<__mmask16>(count <= 8 ? 0u : count >= 16 ? 0xFFFFu : (1u << (2 * (count - 8))) - 1u);
    std::int32_t* xy = out.xy + 2 * first;
    auto* qz = reinterpret_cast<std::int32_t*>(out.qz + 2 * first);
    _mm512_mask_storeu_epi32(xy, pairsLow, _mm512_permutex2var_epi32(screenX, low, screenY));
    _mm512_mask_storeu_epi32(xy + kLanes, pairsHigh, _mm512_permutex2var_epi32(screenX, high, screenY));
    _mm512_mask_storeu_epi32(qz, pairsLow, _mm512_permutex2var_epi32(q, low, zz));
    _mm512_mask_storeu_epi32(qz + kLanes, pairsHigh, _mm512_permutex2var_epi32(q, high, zz));
    _mm512_mask_cvtepi32_storeu_epi8(out.outside + first, live, outside);
  }
}

bool CopyRowsAvx512(const RowCopy& copy) {
  const int components = copy.components;
  if (components > 2 * kLanes) {
    return false;
  }
  if (components == 0 || copy.count == 0) {
    return true;  // no rows (and perhaps no room for them)
  }
  // Components 0-15 of a row in the first vector, 16-31 in the second, each picked from the
  // vertex's floats 0-47 (in three vectors) or a default.
  constexpr int kReach = 3 * kLanes;
  alignas(64) std::int32_t sources[2 * kLanes] = {};
  alignas(64) float constants[2 * kLanes] = {};
  std::uint32_t constant = 0;  // components from a default
  std::uint32_t third = 0;     // components from floats 32-47
  for (int c = 0; c < components; ++c) {
    const std::int32_t at = copy.source[c];
    if (at >= kReach) {
      return false;
    }
    sources[c] = std::max(at, 0) % 32;
    constants[c] = copy.fallback[c];
    constant |= (at < 0 ? 1u : 0u) << c;
    third |= (at >= 32 ? 1u : 0u) << c;
  }
  const int vectors = components > kLanes ? 2 : 1;
  __m512i from[2];
  __m512 fallback[2];
  __mmask16 fromDefault[2], fromThird[2];
  for (int h = 0; h < 2; ++h) {
    from[h] = _mm512_load_si512(sources + kLanes * h);
    fallback[h] = _mm512_load_ps(constants + kLanes * h);
    fromDefault[h] = static_cast<__mmask16>(constant >> (kLanes * h));
    fromThird[h] = static_cast<__mmask16>(third >> (kLanes * h));
  }
  // Only a vertex's own floats are read (a masked load touches no other).
  auto ownOf = [&](std::size_t begin) -> __mmask16 {
    const std::size_t own = copy.stride > begin ? std::min<std::size_t>(copy.stride - begin, kLanes) : 0;
    return static_cast<__mmask16>(own >= kLanes ? 0xFFFFu : (1u << own) - 1u);
  };
  const __mmask16 own0 = ownOf(0), own1 = ownOf(kLanes), own2 = third != 0 ? ownOf(2 * kLanes) : 0;
  // Rows are put together in a buffer the caches hold, then stored in whole lines.
  constexpr std::size_t kChunk = 128;  // vertices
  alignas(64) float staged[kChunk * 2 * kLanes + 2 * kLanes];
  float* out = copy.to;
  for (std::size_t first = 0; first < copy.count; first += kChunk) {
    const std::size_t n = std::min(kChunk, copy.count - first);
    for (std::size_t v = 0; v < n; ++v) {
      const float* vertex = copy.vertices + (first + v) * copy.stride;
      const __m512 a = _mm512_maskz_loadu_ps(own0, vertex);
      const __m512 b = _mm512_maskz_loadu_ps(own1, vertex + kLanes);
      const __m512 c = _mm512_maskz_loadu_ps(own2, vertex + 2 * kLanes);
      float* row = staged + v * static_cast<std::size_t>(components);
      for (int h = 0; h < vectors; ++h) {
        __m512 part = _mm512_permutex2var_ps(a, from[h], b);
        part = _mm512_mask_permutexvar_ps(part, fromThird[h], from[h], c);
        _mm512_storeu_ps(row + kLanes * h, _mm512_mask_blend_ps(fromDefault[h], part, fallback[h]));
      }
    }
    const std::size_t floats = n * static_cast<std::size_t>(components);
    if (!copy.stream) {
      std::memcpy(out, staged, floats * sizeof(float));
    } else {
      std::size_t k = 0;
      for (; k < floats && reinterpret_cast<std::uintptr_t>(out + k) % 64 != 0; ++k) {
        int bits;
        std::memcpy(&bits, staged + k, sizeof bits);
        _mm_stream_si32(reinterpret_cast<int*>(out + k), bits);
      }
      for (; k + kLanes <= floats; k += kLanes) {
        _mm512_stream_ps(out + k, _mm512_loadu_ps(staged + k));
      }
      for (; k < floats; ++k) {
        int bits;
        std::memcpy(&bits, staged + k, sizeof bits);
        _mm_stream_si32(reinterpret_cast<int*>(out + k), bits);
      }
    }
    out += floats;
  }
  return true;
}

void ClassifyTrianglesAvx512(TriangleBlock& block) {
  const int indexCount = 3 * block.count;
  __m512i raw[3];
  for (int v = 0; v < 3; ++v) {
    const int left = std::clamp(indexCount - kLanes * v, 0, kLanes);
    const __mmask16 lanes = static_cast<__mmask16>(left >= kLanes ? 0xFFFFu : (1u << left) - 1u);
    const std::size_t at = block.first * 3 + static_cast<std::size_t>(kLanes * v);
    if (block.sixteenBit) {
      const auto* p = static_cast<const std::uint16_t*>(block.indices) + at;
      raw[v] = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(lanes, p));
    } else {
      const auto* p = static_cast<const std::uint32_t*>(block.indices) + at;
      raw[v] = _mm512_maskz_loadu_epi32(lanes, p);
    }
  }
  const __mmask16 live = static_cast<__mmask16>((1u << block.count) - 1u);
  const __m512i three = _mm512_set1_epi32(3);
  const __m512i lane = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  __m512i corner[3];
  __mmask16 valid = live;
  __m512i all = _mm512_set1_epi32(-1);  // clip codes outside in every corner
  __m512i any = _mm512_setzero_si512();
  for (int k = 0; k < 3; ++k) {
    // Index 3t + k of the 48, from the three vectors.
    const __m512i at = _mm512_add_epi32(_mm512_mullo_epi32(lane, three), _mm512_set1_epi32(k));
    __m512i index = _mm512_permutex2var_epi32(raw[0], at, raw[1]);
    index = _mm512_mask_permutexvar_epi32(index, _mm512_cmpge_epi32_mask(at, _mm512_set1_epi32(32)), at, raw[2]);
    // Relative to the range, in 64 bits (an index plus the bias may leave 32), then checked.
    const __m512i lo = _mm512_add_epi64(_mm512_cvtepu32_epi64(_mm512_castsi512_si256(index)), _mm512_set1_epi64(block.bias));
    const __m512i hi =
        _mm512_add_epi64(_mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(index, 1)), _mm512_set1_epi64(block.bias));
    const __m512i span = _mm512_set1_epi64(static_cast<std::int64_t>(block.span));
    const __mmask8 inLo = _mm512_cmpge_epi64_mask(lo, _mm512_setzero_si512()) & _mm512_cmplt_epi64_mask(lo, span);
    const __mmask8 inHi = _mm512_cmpge_epi64_mask(hi, _mm512_setzero_si512()) & _mm512_cmplt_epi64_mask(hi, span);
    valid = static_cast<__mmask16>(valid & (inLo | (static_cast<unsigned>(inHi) << 8)));
    corner[k] = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi64_epi32(lo)), _mm512_cvtepi64_epi32(hi), 1);
  }
  for (int k = 0; k < 3; ++k) {
    const __m512i code = _mm512_and_si512(
        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), valid, corner[k], block.outside, 1), _mm512_set1_epi32(0xFF));
    all = _mm512_and_si512(all, code);
    any = _mm512_or_si512(any, code);
  }
  const __m512i planes = _mm512_set1_epi32(~static_cast<std::int32_t>(kInvalidVertex) & 0xFF);
  // Outside one plane in every corner: nothing to draw.
  const __mmask16 rejected = _mm512_test_epi32_mask(all, planes);
  const __mmask16 kept = static_cast<__mmask16>(valid & ~rejected);
  const __mmask16 fast = static_cast<__mmask16>(kept & _mm512_testn_epi32_mask(any, any));
  // Across a plane; not where only a corner's placement fails (dropped, as set-up drops it).
  block.clip = static_cast<unsigned>(kept & ~fast & _mm512_test_epi32_mask(any, planes));
  block.fastCount = __builtin_popcount(fast);
  const __m512i components = _mm512_set1_epi32(static_cast<std::int32_t>(block.components));
  const __m512i rowsFirst = _mm512_set1_epi32(static_cast<std::int32_t>(block.rowsFirst));
  for (int k = 0; k < 3; ++k) {
    _mm512_mask_compressstoreu_epi32(block.fastCorner[k], fast, corner[k]);
    _mm512_mask_compressstoreu_epi32(block.fastRow[k], fast,
                                     _mm512_add_epi32(rowsFirst, _mm512_mullo_epi32(corner[k], components)));
  }
}

// Eight triangles a time, each lane taking the scalar set-up's steps in its order (the double
// precision steps in the same operations, so the same roundings).
unsigned SetUpTrianglesAvx512(const SetUpBatch& batch, TriangleSetup* out) {
  const ProjectedVertices& screen = *batch.screen;
  const __mmask8 live = static_cast<__mmask8>((1u << batch.count) - 1u);
  const __m256i zero = _mm256_setzero_si256();
  __m256i fx[3], fy[3], row[3];
  __m256 q[3], z[3];
  for (int k = 0; k < 3; ++k) {
    const __m256i corner = _mm256_load_si256(reinterpret_cast<const __m256i*>(batch.corner[k]));
    // Each pair as one 64-bit element: the first in its low half.
    const __m512i xy = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), live, corner, screen.xy, 8);
    const __m512i qz = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), live, corner, screen.qz, 8);
    fx[k] = _mm512_cvtepi64_epi32(xy);
    fy[k] = _mm512_cvtepi64_epi32(_mm512_srli_epi64(xy, 32));
    q[k] = _mm256_castsi256_ps(_mm512_cvtepi64_epi32(qz));
    z[k] = _mm256_castsi256_ps(_mm512_cvtepi64_epi32(_mm512_srli_epi64(qz, 32)));
    row[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(batch.row[k]));
  }
  // The area's sign, exactly: the products of 20-bit differences are exact in double precision.
  const __m512d area =
      _mm512_sub_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm256_sub_epi32(fx[1], fx[0])), _mm512_cvtepi32_pd(_mm256_sub_epi32(fy[2], fy[0]))),
                    _mm512_mul_pd(_mm512_cvtepi32_pd(_mm256_sub_epi32(fy[1], fy[0])), _mm512_cvtepi32_pd(_mm256_sub_epi32(fx[2], fx[0]))));
  const __m512d zeroD = _mm512_setzero_pd();
  const __mmask8 front = _mm512_cmp_pd_mask(area, zeroD, _CMP_GT_OQ);
  const __mmask8 back = _mm512_cmp_pd_mask(area, zeroD, _CMP_LT_OQ);
  unsigned keep = live & (front | back);
  if (batch.cullMode == D3DCULL_CW) {
    keep &= ~static_cast<unsigned>(front);
  } else if (batch.cullMode == D3DCULL_CCW) {
    keep &= ~static_cast<unsigned>(back);
  }
  // Clockwise order: corners 1 and 2 trade places where the area is negative.
  SwapWhere(back, &fx[1], &fx[2]);
  SwapWhere(back, &fy[1], &fy[2]);
  SwapWhere(back, &q[1], &q[2]);
  SwapWhere(back, &z[1], &z[2]);
  SwapWhere(back, &row[1], &row[2]);
  alignas(64) std::int32_t edgeA[3][8], edgeB[3][8];
  alignas(64) std::int64_t edgeC[3][8];
  for (int e = 0; e < 3; ++e) {
    const int a = e;
    const int b = (e + 1) % 3;
    const __m256i dx = _mm256_sub_epi32(fx[b], fx[a]);
    const __m256i dy = _mm256_sub_epi32(fy[b], fy[a]);
    const __mmask8 topLeft = static_cast<__mmask8>(
        _mm256_cmpgt_epi32_mask(zero, dy) | (_mm256_cmpeq_epi32_mask(dy, zero) & _mm256_cmpgt_epi32_mask(dx, zero)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(edgeA[e]), _mm256_slli_epi32(_mm256_sub_epi32(zero, dy), kSubpixelBits));
    _mm256_store_si256(reinterpret_cast<__m256i*>(edgeB[e]), _mm256_slli_epi32(dx, kSubpixelBits));
    const __m512i c = _mm512_sub_epi64(_mm512_mul_epi32(_mm512_cvtepi32_epi64(dy), _mm512_cvtepi32_epi64(fx[a])),
                                       _mm512_mul_epi32(_mm512_cvtepi32_epi64(dx), _mm512_cvtepi32_epi64(fy[a])));
    _mm512_store_si512(edgeC[e], _mm512_mask_sub_epi64(c, static_cast<__mmask8>(~topLeft), c, _mm512_set1_epi64(1)));
  }
  // Pixels whose centres (multiples of 16) lie within the box.
  const __m256i xmin = _mm256_min_epi32(_mm256_min_epi32(fx[0], fx[1]), fx[2]);
  const __m256i xmax = _mm256_max_epi32(_mm256_max_epi32(fx[0], fx[1]), fx[2]);
  const __m256i ymin = _mm256_min_epi32(_mm256_min_epi32(fy[0], fy[1]), fy[2]);
  const __m256i ymax = _mm256_max_epi32(_mm256_max_epi32(fy[0], fy[1]), fy[2]);
  const __m256i roundUp = _mm256_set1_epi32((1 << kSubpixelBits) - 1);
  const __m256i one = _mm256_set1_epi32(1);
  __m256i box[4];
  box[0] = _mm256_max_epi32(_mm256_set1_epi32(batch.scissor[0]), _mm256_srai_epi32(_mm256_add_epi32(xmin, roundUp), kSubpixelBits));
  box[1] = _mm256_max_epi32(_mm256_set1_epi32(batch.scissor[1]), _mm256_srai_epi32(_mm256_add_epi32(ymin, roundUp), kSubpixelBits));
  box[2] = _mm256_min_epi32(_mm256_set1_epi32(batch.scissor[2]), _mm256_add_epi32(_mm256_srai_epi32(xmax, kSubpixelBits), one));
  box[3] = _mm256_min_epi32(_mm256_set1_epi32(batch.scissor[3]), _mm256_add_epi32(_mm256_srai_epi32(ymax, kSubpixelBits), one));
  keep &= static_cast<unsigned>(_mm256_cmplt_epi32_mask(box[0], box[2]) & _mm256_cmplt_epi32_mask(box[1], box[3]));
  if (keep == 0) {
    return 0;
  }
  // The planes of 1/w and depth, from the screen barycentrics.
  const __m512d sixteenth = _mm512_set1_pd(1.0 / 16.0);  // exact: the positions are multiples of it
  const __m512d x0 = _mm512_mul_pd(_mm512_cvtepi32_pd(fx[0]), sixteenth);
  const __m512d y0 = _mm512_mul_pd(_mm512_cvtepi32_pd(fy[0]), sixteenth);
  const __m512d x1 = _mm512_sub_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(fx[1]), sixteenth), x0);
  const __m512d y1 = _mm512_sub_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(fy[1]), sixteenth), y0);
  const __m512d x2 = _mm512_sub_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(fx[2]), sixteenth), x0);
  const __m512d y2 = _mm512_sub_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(fy[2]), sixteenth), y0);
  const __m512d area2 = _mm512_sub_pd(_mm512_mul_pd(x1, y2), _mm512_mul_pd(x2, y1));
  const __m512d sign = _mm512_set1_pd(-0.0);
  auto negate = [sign](__m512d v) { return _mm512_xor_pd(v, sign); };
  const __m512d s1x = _mm512_div_pd(y2, area2);
  const __m512d s1y = _mm512_div_pd(negate(x2), area2);
  const __m512d s2x = _mm512_div_pd(negate(y1), area2);
  const __m512d s2y = _mm512_div_pd(x1, area2);
  auto plane = [&](const __m256* v, float (*into)[8]) {
    const __m512d v0 = _mm512_cvtps_pd(v[0]);
    const __m512d d1 = _mm512_sub_pd(_mm512_cvtps_pd(v[1]), v0);
    const __m512d d2 = _mm512_sub_pd(_mm512_cvtps_pd(v[2]), v0);
    _mm256_store_ps(into[0], v[0]);
    _mm256_store_ps(into[1], _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(s1x, d1), _mm512_mul_pd(s2x, d2))));
    _mm256_store_ps(into[2], _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(s1y, d1), _mm512_mul_pd(s2y, d2))));
  };
  alignas(32) float qPlane[3][8], zPlane[3][8], s1[2][8], s2[2][8], origin[2][8];
  alignas(32) std::int32_t boxes[4][8];
  alignas(32) std::uint32_t rows[3][8];
  plane(q, qPlane);
  plane(z, zPlane);
  const __m512d q1 = _mm512_cvtps_pd(q[1]);
  const __m512d q2 = _mm512_cvtps_pd(q[2]);
  _mm256_store_ps(s1[0], _mm512_cvtpd_ps(_mm512_mul_pd(s1x, q1)));
  _mm256_store_ps(s1[1], _mm512_cvtpd_ps(_mm512_mul_pd(s1y, q1)));
  _mm256_store_ps(s2[0], _mm512_cvtpd_ps(_mm512_mul_pd(s2x, q2)));
  _mm256_store_ps(s2[1], _mm512_cvtpd_ps(_mm512_mul_pd(s2y, q2)));
  _mm256_store_ps(origin[0], _mm512_cvtpd_ps(x0));
  _mm256_store_ps(origin[1], _mm512_cvtpd_ps(y0));
  for (int k = 0; k < 4; ++k) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(boxes[k]), box[k]);
  }
  for (int k = 0; k < 3; ++k) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows[k]), row[k]);
  }
  for (unsigned left = keep; left != 0; left &= left - 1) {
    const int i = __builtin_ctz(left);
    TriangleSetup& t = out[i];
    for (int e = 0; e < 3; ++e) {
      t.edgeA[e] = edgeA[e][i];
      t.edgeB[e] = edgeB[e][i];
      t.edgeC[e] = edgeC[e][i];
      t.q[e] = qPlane[e][i];
      t.z[e] = zPlane[e][i];
      t.rows[e] = rows[e][i];
    }
    for (int k = 0; k < 4; ++k) {
      t.box[k] = boxes[k][i];
    }
    t.x0 = origin[0][i];
    t.y0 = origin[1][i];
    t.s1[0] = s1[0][i];
    t.s1[1] = s1[1][i];
    t.s2[0] = s2[0][i];
    t.s2[1] = s2[1][i];
    t.draw = batch.draw;
  }
  return keep;
}

#pragma GCC diagnostic pop

void ScaleRowsAvx512(const ScaleJob& job, int begin, int end, std::uint32_t* scratch) {
  ScaleRows(job, begin, end, scratch);
}

}  // namespace d3d9::cpu
