#include "dnn/qndnn_kernels_simd.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace qn::dnn::kernels {

#if defined(__AVX2__)

// Columns in blocks of 32 (four registers), then 8; the rest goes to the SSE2 form. Within a
// block the rows run in increasing order, so each column's sum is the plain kernel's.
void matvec_acc_avx2(float *acc, const float *w, uint64_t stride, const float *x, uint64_t rows,
                     uint64_t cols) {
  uint64_t i = 0;
  for (; i + 32 <= cols; i += 32) {
    __m256 a0 = _mm256_loadu_ps(acc + i), a1 = _mm256_loadu_ps(acc + i + 8);
    __m256 a2 = _mm256_loadu_ps(acc + i + 16), a3 = _mm256_loadu_ps(acc + i + 24);
    const float *wr = w + i;
    for (uint64_t j = 0; j < rows; ++j, wr += stride) {
      __m256 xv = _mm256_set1_ps(x[j]);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(wr), xv));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(wr + 8), xv));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(wr + 16), xv));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(wr + 24), xv));
    }
    _mm256_storeu_ps(acc + i, a0);
    _mm256_storeu_ps(acc + i + 8, a1);
    _mm256_storeu_ps(acc + i + 16, a2);
    _mm256_storeu_ps(acc + i + 24, a3);
  }
  for (; i + 8 <= cols; i += 8) {
    __m256 a0 = _mm256_loadu_ps(acc + i);
    const float *wr = w + i;
    for (uint64_t j = 0; j < rows; ++j, wr += stride)
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(wr), _mm256_set1_ps(x[j])));
    _mm256_storeu_ps(acc + i, a0);
  }
  if (i < cols) matvec_acc_sse2(acc + i, w + i, stride, x, rows, cols - i);
}

#else

// Built for a processor family without AVX2: never selected; the narrower forms serve.
void matvec_acc_avx2(float *acc, const float *w, uint64_t stride, const float *x, uint64_t rows,
                     uint64_t cols) {
  matvec_acc_sse2(acc, w, stride, x, rows, cols);
}

#endif

}  // namespace qn::dnn::kernels
