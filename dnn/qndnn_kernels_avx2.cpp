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

// Q vectors by 16 columns of W (two registers per vector) over n of its rows: row_at(t, &j) gives
// the t-th row's floats and sets j to its index, the x element it takes. Each weight load serves
// the Q sums, and every sum adds its rows in the order row_at gives them.
template <int Q, typename RowAt>
void block16_over(float *acc, const float *x, uint64_t rows, uint64_t cols, uint64_t n, RowAt row_at) {
  // (Every loop over the vectors unrolled, so that the sums stay in registers.)
  __m256 a[Q][2];
#pragma GCC unroll 8
  for (int q = 0; q < Q; ++q) {
    a[q][0] = _mm256_loadu_ps(acc + q * cols);
    a[q][1] = _mm256_loadu_ps(acc + q * cols + 8);
  }
  for (uint64_t t = 0; t < n; ++t) {
    uint64_t j;
    const float *wr = row_at(t, &j);
    const __m256 w0 = _mm256_loadu_ps(wr), w1 = _mm256_loadu_ps(wr + 8);
#pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) {
      const __m256 xv = _mm256_broadcast_ss(x + q * rows + j);
      a[q][0] = _mm256_add_ps(a[q][0], _mm256_mul_ps(w0, xv));
      a[q][1] = _mm256_add_ps(a[q][1], _mm256_mul_ps(w1, xv));
    }
  }
#pragma GCC unroll 8
  for (int q = 0; q < Q; ++q) {
    _mm256_storeu_ps(acc + q * cols, a[q][0]);
    _mm256_storeu_ps(acc + q * cols + 8, a[q][1]);
  }
}

// Every row of W in increasing order, its rows stride floats apart (a panel's rows are kPanelCols
// apart, in memory order).
template <int Q>
void block16(float *acc, const float *w, uint64_t stride, const float *x, uint64_t rows, uint64_t cols) {
  block16_over<Q>(acc, x, rows, cols, rows, [w, stride](uint64_t t, uint64_t *j) {
    *j = t;
    return w + t * stride;
  });
}

// Blocks of 16 columns (two registers) for four vectors at once, so that each weight load
// serves four sums; the vectors left over and the columns past the last block go one by one
// through the matrix-vector form. Every sum still adds its rows in increasing order.
void matmat_acc_avx2(float *acc, const float *w, uint64_t stride, const float *x, uint64_t rows, uint64_t cols,
                     uint64_t count) {
  uint64_t i = 0;
  for (; i + 16 <= cols; i += 16) {
    uint64_t q = 0;
    for (; q + 4 <= count; q += 4) block16<4>(acc + q * cols + i, w + i, stride, x + q * rows, rows, cols);
    for (; q < count; ++q) matvec_acc_avx2(acc + q * cols + i, w + i, stride, x + q * rows, rows, 16);
  }
  if (i < cols)
    for (uint64_t q = 0; q < count; ++q)
      matvec_acc_avx2(acc + q * cols + i, w + i, stride, x + q * rows, rows, cols - i);
}


// Six vectors at a time (twelve sums in registers), then four, then one by one. The last panel,
// when the columns do not fill it, sums into a copy of its columns padded with zeros (the
// padding's sums are dropped).
template <int Q>
void last_panel(float *acc, const float *panel, const float *x, uint64_t rows, uint64_t cols, uint64_t used) {
  float part[Q * kPanelCols] = {};
  for (int q = 0; q < Q; ++q)
    for (uint64_t k = 0; k < used; ++k) part[q * kPanelCols + k] = acc[q * cols + k];
  block16<Q>(part, panel, kPanelCols, x, rows, kPanelCols);
  for (int q = 0; q < Q; ++q)
    for (uint64_t k = 0; k < used; ++k) acc[q * cols + k] = part[q * kPanelCols + k];
}

void matmat_acc_panels_avx2(float *acc, const float *, const float *panels, uint64_t, const float *x,
                            uint64_t rows, uint64_t cols, uint64_t count) {
  uint64_t i = 0;
  for (; i + kPanelCols <= cols; i += kPanelCols) {
    const float *panel = panels + i * rows;
    uint64_t q = 0;
    for (; q + 6 <= count; q += 6) block16<6>(acc + q * cols + i, panel, kPanelCols, x + q * rows, rows, cols);
    for (; q + 4 <= count; q += 4) block16<4>(acc + q * cols + i, panel, kPanelCols, x + q * rows, rows, cols);
    for (; q < count; ++q) block16<1>(acc + q * cols + i, panel, kPanelCols, x + q * rows, rows, cols);
  }
  if (i < cols) {
    const float *panel = panels + i * rows;
    uint64_t q = 0;
    for (; q + 6 <= count; q += 6) last_panel<6>(acc + q * cols + i, panel, x + q * rows, rows, cols, cols - i);
    for (; q < count; ++q) last_panel<1>(acc + q * cols + i, panel, x + q * rows, rows, cols, cols - i);
  }
}

// block16 over the listed rows of a panel only, in the list's (increasing) order.
template <int Q>
void block16_listed(float *acc, const float *w, const float *x, uint64_t rows, uint64_t cols, const uint16_t *list,
                    uint64_t listed) {
  block16_over<Q>(acc, x, rows, cols, listed, [w, list](uint64_t t, uint64_t *j) {
    *j = list[t];
    return w + *j * kPanelCols;
  });
}

// Q vectors over every panel, the rows in the list only.
template <int Q>
void panels_listed(float *acc, const float *panels, const float *x, uint64_t rows, uint64_t cols,
                   const uint16_t *list, uint64_t listed) {
  uint64_t i = 0;
  for (; i + kPanelCols <= cols; i += kPanelCols)
    block16_listed<Q>(acc + i, panels + i * rows, x, rows, cols, list, listed);
  if (i < cols) {
    const uint64_t used = cols - i;
    float part[Q * kPanelCols] = {};
    for (int q = 0; q < Q; ++q)
      for (uint64_t k = 0; k < used; ++k) part[q * kPanelCols + k] = acc[q * cols + i + k];
    block16_listed<Q>(part, panels + i * rows, x, rows, kPanelCols, list, listed);
    for (int q = 0; q < Q; ++q)
      for (uint64_t k = 0; k < used; ++k) acc[q * cols + i + k] = part[q * kPanelCols + k];
  }
}

// Groups of six vectors, then four, then one by one; each group's rows from..to that are not zero
// in every vector of the group, listed once for all the panels.
void matmat_acc_panels_nz_avx2(float *acc, const float *panels, const float *x, uint64_t rows, uint64_t from,
                               uint64_t to, uint64_t cols, uint64_t count) {
  uint16_t list[kMaxListedRows];
  uint64_t q = 0;
  while (q < count) {
    const int group = count - q >= 6 ? 6 : count - q >= 4 ? 4 : 1;
    const float *xq = x + q * rows;
    uint64_t listed = 0, j = from;
    // Eight rows at a time: the rows any vector's value is not zero in (or NaN), as a bit mask.
    const __m256 zero = _mm256_setzero_ps();
    for (; j + 8 <= to; j += 8) {
      __m256 used = _mm256_cmp_ps(_mm256_loadu_ps(xq + j), zero, _CMP_NEQ_UQ);
      for (int v = 1; v < group; ++v)
        used = _mm256_or_ps(used, _mm256_cmp_ps(_mm256_loadu_ps(xq + v * rows + j), zero, _CMP_NEQ_UQ));
      for (unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(used)); mask; mask &= mask - 1)
        list[listed++] = static_cast<uint16_t>(j + static_cast<uint64_t>(__builtin_ctz(mask)));
    }
    for (; j < to; ++j) {
      bool used = false;
      for (int v = 0; v < group; ++v) used = used || xq[v * rows + j] != 0.0f;
      list[listed] = static_cast<uint16_t>(j);
      listed += used ? 1 : 0;
    }
    float *aq = acc + q * cols;
    if (group == 6) panels_listed<6>(aq, panels, xq, rows, cols, list, listed);
    else if (group == 4) panels_listed<4>(aq, panels, xq, rows, cols, list, listed);
    else panels_listed<1>(aq, panels, xq, rows, cols, list, listed);
    q += static_cast<uint64_t>(group);
  }
}

// The matrix-matrix product for any number of vectors: groups of four as matmat_acc_avx2, then
// the last one to three vectors still sharing each weight load (two vectors in blocks of 32
// columns, three in blocks of 16), so that a few vectors cost less than one by one. The columns
// past the last block go through the matrix-vector form. Every sum adds its rows in increasing
// order.
void matmat_few_avx2(float *acc, const float *w, uint64_t stride, const float *x, uint64_t rows, uint64_t cols,
                     uint64_t count) {
  const uint64_t groups = count / 4 * 4;
  if (groups) matmat_acc_avx2(acc, w, stride, x, rows, cols, groups);
  acc += groups * cols;
  x += groups * rows;
  const uint64_t left = count - groups;
  uint64_t i = 0;
  if (left == 2) {
    float *c0 = acc, *c1 = acc + cols;
    const float *x0 = x, *x1 = x + rows;
    for (; i + 32 <= cols; i += 32) {
      __m256 a00 = _mm256_loadu_ps(c0 + i), a01 = _mm256_loadu_ps(c0 + i + 8);
      __m256 a02 = _mm256_loadu_ps(c0 + i + 16), a03 = _mm256_loadu_ps(c0 + i + 24);
      __m256 a10 = _mm256_loadu_ps(c1 + i), a11 = _mm256_loadu_ps(c1 + i + 8);
      __m256 a12 = _mm256_loadu_ps(c1 + i + 16), a13 = _mm256_loadu_ps(c1 + i + 24);
      const float *wr = w + i;
      for (uint64_t j = 0; j < rows; ++j, wr += stride) {
        const __m256 w0 = _mm256_loadu_ps(wr), w1 = _mm256_loadu_ps(wr + 8);
        const __m256 w2 = _mm256_loadu_ps(wr + 16), w3 = _mm256_loadu_ps(wr + 24);
        __m256 xv = _mm256_set1_ps(x0[j]);
        a00 = _mm256_add_ps(a00, _mm256_mul_ps(w0, xv));
        a01 = _mm256_add_ps(a01, _mm256_mul_ps(w1, xv));
        a02 = _mm256_add_ps(a02, _mm256_mul_ps(w2, xv));
        a03 = _mm256_add_ps(a03, _mm256_mul_ps(w3, xv));
        xv = _mm256_set1_ps(x1[j]);
        a10 = _mm256_add_ps(a10, _mm256_mul_ps(w0, xv));
        a11 = _mm256_add_ps(a11, _mm256_mul_ps(w1, xv));
        a12 = _mm256_add_ps(a12, _mm256_mul_ps(w2, xv));
        a13 = _mm256_add_ps(a13, _mm256_mul_ps(w3, xv));
      }
      _mm256_storeu_ps(c0 + i, a00);
      _mm256_storeu_ps(c0 + i + 8, a01);
      _mm256_storeu_ps(c0 + i + 16, a02);
      _mm256_storeu_ps(c0 + i + 24, a03);
      _mm256_storeu_ps(c1 + i, a10);
      _mm256_storeu_ps(c1 + i + 8, a11);
      _mm256_storeu_ps(c1 + i + 16, a12);
      _mm256_storeu_ps(c1 + i + 24, a13);
    }
  } else if (left == 3) {
    for (; i + 16 <= cols; i += 16) block16<3>(acc + i, w + i, stride, x, rows, cols);
  }
  for (uint64_t q = 0; q < left; ++q)
    matvec_acc_avx2(acc + q * cols + i, w + i, stride, x + q * rows, rows, cols - i);
}

#else

// Built for a processor family without AVX2: never selected; the narrower forms serve.
void matvec_acc_avx2(float *acc, const float *w, uint64_t stride, const float *x, uint64_t rows,
                     uint64_t cols) {
  matvec_acc_sse2(acc, w, stride, x, rows, cols);
}

void matmat_acc_avx2(float *acc, const float *w, uint64_t stride, const float *x, uint64_t rows, uint64_t cols,
                     uint64_t count) {
  for (uint64_t q = 0; q < count; ++q) matvec_acc_sse2(acc + q * cols, w, stride, x + q * rows, rows, cols);
}

void matmat_acc_panels_avx2(float *acc, const float *w, const float *, uint64_t stride, const float *x,
                            uint64_t rows, uint64_t cols, uint64_t count) {
  matmat_acc_avx2(acc, w, stride, x, rows, cols, count);
}

void matmat_few_avx2(float *acc, const float *w, uint64_t stride, const float *x, uint64_t rows, uint64_t cols,
                     uint64_t count) {
  matmat_acc_avx2(acc, w, stride, x, rows, cols, count);
}

void matmat_acc_panels_nz_avx2(float *, const float *, const float *, uint64_t, uint64_t, uint64_t, uint64_t,
                               uint64_t) {}

#endif

}  // namespace qn::dnn::kernels
