// The join search's walk with eight AVX2 lanes per block of left nominees (built with -mavx2 and
// without FMA): each lane computes what the walk pair by pair computes for its pair, the same
// 32-bit sums and the same float operations in the same order.
#include "unitsel/qndr_ltcmgr_scan.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace {

using namespace qn::us::scan;

struct Avx2Lanes {
  struct Block {
    float first[kLanes];
    __m256 base, sum, tc;
    uint32_t consecutive;
  };

  static __m256i col(const int32_t *c, int j) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c + kLanes * j));
  }

  static void keys(Block &b, const int32_t *c, const Right &r) {
    b.tc = _mm256_add_ps(_mm256_set1_ps(r.rtgt), _mm256_castsi256_ps(col(c, kColCum)));
    b.consecutive = 0;
    if (r.keyed) {
      const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi32(col(c, kColSptid), _mm256_set1_epi32(r.sptid)),
                                            _mm256_cmpeq_epi32(col(c, kColEdge), _mm256_set1_epi32(r.edge)));
      b.consecutive = static_cast<uint32_t>(
          _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(same, col(c, kColKeyed)))));
    }
  }

  static void firsts(Block &b, const int32_t *c, const Right &r) {
    // Six distances below 2^28 each: their 32-bit sum is exact, as the 64-bit one is.
    __m256i acc = _mm256_add_epi32(_mm256_abs_epi32(_mm256_sub_epi32(col(c, 0), _mm256_set1_epi32(r.first[0]))),
                                   _mm256_abs_epi32(_mm256_sub_epi32(col(c, 1), _mm256_set1_epi32(r.first[1]))));
    acc = _mm256_add_epi32(acc, _mm256_add_epi32(_mm256_abs_epi32(_mm256_sub_epi32(col(c, 2), _mm256_set1_epi32(r.first[2]))),
                                                 _mm256_abs_epi32(_mm256_sub_epi32(col(c, 3), _mm256_set1_epi32(r.first[3])))));
    acc = _mm256_add_epi32(acc, _mm256_add_epi32(_mm256_abs_epi32(_mm256_sub_epi32(col(c, 4), _mm256_set1_epi32(r.first[4]))),
                                                 _mm256_abs_epi32(_mm256_sub_epi32(col(c, 5), _mm256_set1_epi32(r.first[5])))));
    const __m256 first = _mm256_mul_ps(_mm256_set1_ps(r.w), _mm256_cvtepi32_ps(acc));
    _mm256_storeu_ps(b.first, first);
    const __m256 cum = _mm256_castsi256_ps(col(c, kColCum));
    b.base = _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(r.rbase), cum), _mm256_castsi256_ps(col(c, kColPen)));
    b.sum = _mm256_add_ps(b.base, first);
  }

  static uint32_t acting(const Block &b, float best, bool settled) {
    const __m256 b8 = _mm256_set1_ps(best);
    if (settled) return b.consecutive | static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(b.tc, b8, _CMP_GE_OQ)));
    const __m256 acts = _mm256_or_ps(_mm256_cmp_ps(b.base, b8, _CMP_NLT_UQ), _mm256_cmp_ps(b.sum, b8, _CMP_LT_OQ));
    return b.consecutive | static_cast<uint32_t>(_mm256_movemask_ps(acts));
  }
};

}  // namespace

namespace qn::us::scan {

Found walk_avx2(const Join &j, const Right &r, float best, int32_t back) { return walk<Avx2Lanes>(j, r, best, back); }

}  // namespace qn::us::scan

#else

namespace qn::us::scan {

Found walk_avx2(const Join &, const Right &, float best, int32_t back) { return Found{best, back}; }

}  // namespace qn::us::scan

#endif
