// The arithmetic of the distance metrics that the cost evaluations of a search inline: the metric
// functions of qndr_dm.cpp and the prepared cost terms of qndr_cfmgr_plan.cpp compute their
// values through these same functions, so that both give the same bits.
#ifndef QN_UNITSEL_QNDR_DM_INTERNAL_H
#define QN_UNITSEL_QNDR_DM_INTERNAL_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "unitsel/qndr_dm.h"

namespace qn::us::dm {

// 32-bit wrapping arithmetic without undefined behaviour.
inline int32_t wsub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wadd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int64_t absd(int32_t a, int32_t b) {
  int64_t d = wsub(a, b);
  return d < 0 ? -d : d;
}

// abs: the distance of two values.
inline float abs_value(int32_t a0, int32_t b0) { return static_cast<float>(absd(a0, b0)); }

// eqs: 0 for equal values, else 1.
inline float eqs_value(int32_t a0, int32_t b0) { return a0 == b0 ? 0.0f : 1.0f; }

// lsf, lsf12: the summed distance of six values. Each distance is that of absd, the wrapped
// difference's magnitude, which 32 unsigned bits hold whole (2^31 for the most negative one);
// the sum is of integers, so its order does not matter and the compiler may add them side by side.
inline float sum_abs6(const int32_t *a, const int32_t *b) {
#if defined(__SSE2__) && defined(__x86_64__)
  // Four distances, then two, as 32-bit magnitudes ((d ^ sign) - sign), widened to 64 bits and
  // added.
  __m128i d4 = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(b)));
  __m128i d2 = _mm_sub_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + 4)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + 4)));
  const __m128i s4 = _mm_srai_epi32(d4, 31), s2 = _mm_srai_epi32(d2, 31);
  d4 = _mm_sub_epi32(_mm_xor_si128(d4, s4), s4);
  d2 = _mm_sub_epi32(_mm_xor_si128(d2, s2), s2);
  const __m128i zero = _mm_setzero_si128();
  __m128i s = _mm_add_epi64(_mm_unpacklo_epi32(d4, zero), _mm_unpackhi_epi32(d4, zero));
  s = _mm_add_epi64(s, _mm_unpacklo_epi32(d2, zero));
  const uint64_t sum = static_cast<uint64_t>(_mm_cvtsi128_si64(s)) +
                       static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
  return static_cast<float>(static_cast<int64_t>(sum));
#else
  uint64_t s = 0;
  for (int i = 0; i < 6; ++i) {
    const uint32_t d = static_cast<uint32_t>(a[i]) - static_cast<uint32_t>(b[i]);
    const uint32_t sign = static_cast<uint32_t>(static_cast<int32_t>(d) >> 31);
    s += (d ^ sign) - sign;
  }
  return static_cast<float>(static_cast<int64_t>(s));
#endif
}

// The fast logarithm of the semitone distance, in float arithmetic: the exponent of r's bit
// pattern, and a polynomial of its mantissa taken as a number from 1 to 2.
inline float fastlog(float r) {
  uint32_t bits;
  memcpy(&bits, &r, 4);
  float e = static_cast<float>(static_cast<int32_t>(bits) >> 23);
  uint32_t mbits = (bits & 0x007fffffu) | 0x3f800000u;
  float m;
  memcpy(&m, &mbits, 4);
  float c = r > 0.0f ? -89.97075653076172f : -INFINITY;
  return (e * 0.6931472f + c) +
         m * ((((0.031104017f * m - 0.28873995f) * m + 1.1306262f) * m - 2.4612222f) * m + 3.529305f);
}

// absst: the distance of two F0 values in semitones, squared beyond 2; scale is 10^exponent of
// the feature.
inline float absst_value(int32_t a0, int32_t b0, int32_t scale) {
  if (a0 == b0) return 0.0f;
  // Values below 20 Hz are unvoiced: they count as 1 in the ratio.
  int64_t floor = 20LL * scale;
  int32_t x = a0 >= floor ? a0 : 1, y = b0 >= floor ? b0 : 1;
  float r = static_cast<float>(static_cast<double>(x) / static_cast<double>(y));
  float s = fabsf(17.31234f * fastlog(r));
  return s <= 2.0f ? s : (s - 1.0f) * (s - 1.0f) + 1.0f;
}

// kij: the summed spectral change of both sides, 1e9 for a side kept out.
inline float kij_value(int32_t a0, int32_t b0) {
  int32_t s = wadd(a0, b0);
  if (a0 < 0 || b0 < 0 || s < 0) return 1e9f;
  return s < 1000000000 ? static_cast<float>(s) : 1e9f;
}

}  // namespace qn::us::dm

#endif
