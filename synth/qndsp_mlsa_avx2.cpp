#include "synth/qndsp_mlsa_simd.h"

#include "synth/qndsp_mlsa_lanes.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace qn::dnn::mlsa {

#if defined(__AVX2__)

// Lanes 0 .. 3 and 4 .. 7 in two registers. Each row is read once: this step's next row is the
// following step's own row, whose memory the step does not change.
void fir_avx2(const double *x, const double *b, double *d, double *y, int64_t m, double a, double aa) {
  const __m256d va = _mm256_set1_pd(a), vaa = _mm256_set1_pd(aa);
  const __m256d x0 = _mm256_loadu_pd(x), x1 = _mm256_loadu_pd(x + 4);
  _mm256_storeu_pd(d, x0);
  _mm256_storeu_pd(d + 4, x1);
  __m256d p0 = _mm256_add_pd(_mm256_mul_pd(vaa, x0), _mm256_mul_pd(va, _mm256_loadu_pd(d + kFirLanes)));
  __m256d p1 = _mm256_add_pd(_mm256_mul_pd(vaa, x1), _mm256_mul_pd(va, _mm256_loadu_pd(d + kFirLanes + 4)));
  _mm256_storeu_pd(d + kFirLanes, p0);
  _mm256_storeu_pd(d + kFirLanes + 4, p1);
  __m256d acc0 = _mm256_setzero_pd(), acc1 = _mm256_setzero_pd();
  double *row = d + 2 * kFirLanes;
  __m256d r0 = _mm256_loadu_pd(row), r1 = _mm256_loadu_pd(row + 4);
  for (int64_t i = 2; i <= m; ++i, row += kFirLanes) {
    const __m256d n0 = _mm256_loadu_pd(row + kFirLanes), n1 = _mm256_loadu_pd(row + kFirLanes + 4);
    const __m256d bi = _mm256_set1_pd(b[i]);
    const __m256d c0 = _mm256_add_pd(r0, _mm256_mul_pd(va, _mm256_sub_pd(n0, p0)));
    const __m256d c1 = _mm256_add_pd(r1, _mm256_mul_pd(va, _mm256_sub_pd(n1, p1)));
    acc0 = _mm256_add_pd(acc0, _mm256_mul_pd(c0, bi));
    acc1 = _mm256_add_pd(acc1, _mm256_mul_pd(c1, bi));
    _mm256_storeu_pd(row, p0);
    _mm256_storeu_pd(row + 4, p1);
    p0 = c0;
    p1 = c1;
    r0 = n0;
    r1 = n1;
  }
  // row is now row m + 1.
  _mm256_storeu_pd(row, p0);
  _mm256_storeu_pd(row + 4, p1);
  _mm256_storeu_pd(y, acc0);
  _mm256_storeu_pd(y + 4, acc1);
}

// Each of the four lanes in one register's place of each value.
void energy4_avx2(const double *c, int64_t n, double a, double *g, double *r, double *e) {
  energy_lanes<4>(c, n, a, g, r, e);
}

void energy8_avx2(const double *cA, const double *cB, int64_t n, double a, double *g, double *r, double *e) {
  energy_lanes2<4>(cA, cB, n, a, g, r, e);
}

#else

// Built for a processor family without AVX2: never selected; the plain form serves.
void fir_avx2(const double *x, const double *b, double *d, double *y, int64_t m, double a, double aa) {
  fir_plain(x, b, d, y, m, a, aa);
}

void energy4_avx2(const double *c, int64_t n, double a, double *g, double *r, double *e) {
  energy_lanes<4>(c, n, a, g, r, e);
}

void energy8_avx2(const double *cA, const double *cB, int64_t n, double a, double *g, double *r, double *e) {
  energy_lanes2<4>(cA, cB, n, a, g, r, e);
}

#endif

}  // namespace qn::dnn::mlsa
