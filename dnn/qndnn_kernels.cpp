/*
 * Adds products of input vectors and a weight matrix onto accumulators, using the widest
 * instruction set the processor has unless another was selected. Entry points without an isa
 * argument read the process-wide selection and mostly hand it to their _isa twin, which drops
 * empty sizes, limits the choice to what the processor runs and dispatches to a kernel. That
 * selection and the once-detected best form are the only shared state. Panels are an optional
 * second copy of the weights: they must be built before a product that takes them, and built again
 * whenever the weights change.
 */
#include "dnn/qndnn_kernels.h"

#include <atomic>

#include "dnn/qndnn_kernels_simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define QNDNN_X86 1
#endif

namespace {

// -1 means nothing was selected yet, so the detected best applies. Relaxed access is enough
// because no other data is published through this value.
std::atomic<int> g_isa{-1};

int detect() {
#ifdef QNDNN_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return QNDNN_KERNEL_AVX2;
  return QNDNN_KERNEL_SSE2;
#else
  return QNDNN_KERNEL_PLAIN;
#endif
}

}  // namespace

namespace qn::dnn::kernels {

void matvec_acc_plain(float *acc, const float *w, uint64_t stride, const float *x, uint64_t rows,
                      uint64_t cols) {
  // Input position outer, output inner: the weights are read row by row in memory order and
  // every output adds its terms in increasing row order.
  for (uint64_t j = 0; j < rows; ++j) {
    const float *wr = w + j * stride;
    const float xj = x[j];
    for (uint64_t i = 0; i < cols; ++i) acc[i] = acc[i] + wr[i] * xj;
  }
}

// Columns in blocks of 16 (four registers), then 4; the rest goes to the plain form.
void matvec_acc_sse2(float *acc, const float *w, uint64_t stride, const float *x, uint64_t rows,
                     uint64_t cols) {
  // i carries over from stage to stage, so each column is handled once. With 23 columns, 0 to 15
  // go in the block of 16, 16 to 19 in a block of 4, and 20 to 22 to the plain form. Without x86
  // support i stays 0 and the plain form takes them all.
  uint64_t i = 0;
#ifdef QNDNN_X86
  for (; i + 16 <= cols; i += 16) {
    // The sums stay in registers over all rows and are written back only afterwards, so acc must
    // not overlap w or x. Unaligned loads and stores let the pointers start at any float.
    __m128 a0 = _mm_loadu_ps(acc + i), a1 = _mm_loadu_ps(acc + i + 4);
    __m128 a2 = _mm_loadu_ps(acc + i + 8), a3 = _mm_loadu_ps(acc + i + 12);
    const float *wr = w + i;
    for (uint64_t j = 0; j < rows; ++j, wr += stride) {
      __m128 xv = _mm_set1_ps(x[j]);
      a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(wr), xv));
      a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(wr + 4), xv));
      a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(wr + 8), xv));
      a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(wr + 12), xv));
    }
    _mm_storeu_ps(acc + i, a0);
    _mm_storeu_ps(acc + i + 4, a1);
    _mm_storeu_ps(acc + i + 8, a2);
    _mm_storeu_ps(acc + i + 12, a3);
  }
  for (; i + 4 <= cols; i += 4) {
    __m128 a0 = _mm_loadu_ps(acc + i);
    const float *wr = w + i;
    for (uint64_t j = 0; j < rows; ++j, wr += stride)
      a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(wr), _mm_set1_ps(x[j])));
    _mm_storeu_ps(acc + i, a0);
  }
#endif
  // Only the column origin moves; rows of W are still stride floats apart.
  if (i < cols) matvec_acc_plain(acc + i, w + i, stride, x, rows, cols - i);
}

// Vector by vector: the SSE2 form too, whose registers are too few to gain by sharing loads.
void matmat_acc_plain(float *acc, const float *w, uint64_t stride, const float *x, uint64_t rows, uint64_t cols,
                      uint64_t count) {
  for (uint64_t q = 0; q < count; ++q) matvec_acc_plain(acc + q * cols, w, stride, x + q * rows, rows, cols);
}

}  // namespace qn::dnn::kernels

extern "C" {

int QNDNN_kernel_best_isa(void) {
  // The static local makes detection run once, even when several threads make the first call
  // together.
  static const int best = detect();
  return best;
}

int QNDNN_kernel_isa(void) {
  int isa = g_isa.load(std::memory_order_relaxed);
  return isa < 0 ? QNDNN_kernel_best_isa() : isa;
}

int QNDNN_kernel_set_isa(int isa) {
  int best = QNDNN_kernel_best_isa();
  // Out of range on either side means the best form, so passing -1 undoes an earlier selection.
  // Asking for AVX2 (2) where SSE2 (1) is the best stores and returns 1.
  if (isa < QNDNN_KERNEL_PLAIN || isa > best) isa = best;
  g_isa.store(isa, std::memory_order_relaxed);
  return isa;
}

void QNDNN_kernel_matvec_acc_isa(int isa, float *acc, const float *w, uint64_t stride,
                                 const float *x, uint64_t rows, uint64_t cols) {
  if (rows == 0 || cols == 0) return;
  // Keeps a caller's explicit choice from reaching instructions the processor lacks. A negative
  // value is not raised to the best here, unlike in QNDNN_kernel_set_isa: it ends in the default
  // case, the plain form.
  if (isa > QNDNN_kernel_best_isa()) isa = QNDNN_kernel_best_isa();
  switch (isa) {
    case QNDNN_KERNEL_AVX2:
      qn::dnn::kernels::matvec_acc_avx2(acc, w, stride, x, rows, cols);
      return;
    case QNDNN_KERNEL_SSE2:
      qn::dnn::kernels::matvec_acc_sse2(acc, w, stride, x, rows, cols);
      return;
    default:
      qn::dnn::kernels::matvec_acc_plain(acc, w, stride, x, rows, cols);
  }
}

void QNDNN_kernel_matmat_acc_isa(int isa, float *acc, const float *w, uint64_t stride,
                                 const float *x, uint64_t rows, uint64_t cols, uint64_t count) {
  if (rows == 0 || cols == 0 || count == 0) return;
  if (isa > QNDNN_kernel_best_isa()) isa = QNDNN_kernel_best_isa();
  switch (isa) {
    case QNDNN_KERNEL_AVX2:
      qn::dnn::kernels::matmat_acc_avx2(acc, w, stride, x, rows, cols, count);
      return;
    case QNDNN_KERNEL_SSE2:
      for (uint64_t q = 0; q < count; ++q)
        qn::dnn::kernels::matvec_acc_sse2(acc + q * cols, w, stride, x + q * rows, rows, cols);
      return;
    default:
      qn::dnn::kernels::matmat_acc_plain(acc, w, stride, x, rows, cols, count);
  }
}

void QNDNN_kernel_matmat_acc(float *acc, const float *w, uint64_t stride, const float *x,
                             uint64_t rows, uint64_t cols, uint64_t count) {
  QNDNN_kernel_matmat_acc_isa(QNDNN_kernel_isa(), acc, w, stride, x, rows, cols, count);
}

uint64_t QNDNN_kernel_panels_size(uint64_t rows, uint64_t cols) {
  constexpr uint64_t P = qn::dnn::kernels::kPanelCols;
  // Columns are rounded up to whole panels: 10 rows of 20 columns take 10 * 32 = 320 floats.
  return rows * ((cols + P - 1) / P * P);
}

void QNDNN_kernel_make_panels(float *panels, const float *w, uint64_t stride, uint64_t rows, uint64_t cols) {
  constexpr uint64_t P = qn::dnn::kernels::kPanelCols;
  if (!panels || !w) return;
  // The panel that starts at column i begins at i * rows, since the panels before it hold i
  // columns of every row. With 10 rows, row 2 of column 17 lands at 16 * 10 + 2 * 16 + 1 = 193.
  for (uint64_t i = 0; i < cols; i += P)
    for (uint64_t j = 0; j < rows; ++j)
      for (uint64_t k = 0; k < P; ++k) panels[i * rows + j * P + k] = i + k < cols ? w[j * stride + i + k] : 0.0f;
}

void QNDNN_kernel_matmat_acc_panels_isa(int isa, float *acc, const float *w, const float *panels,
                                        uint64_t stride, const float *x, uint64_t rows, uint64_t cols,
                                        uint64_t count) {
  if (rows == 0 || cols == 0 || count == 0) return;
  if (isa > QNDNN_kernel_best_isa()) isa = QNDNN_kernel_best_isa();
  // Only the AVX2 form reads panels. In every other case the product comes from w, which must
  // therefore be valid even when panels are given.
  if (isa == QNDNN_KERNEL_AVX2 && panels) {
    qn::dnn::kernels::matmat_acc_panels_avx2(acc, w, panels, stride, x, rows, cols, count);
    return;
  }
  QNDNN_kernel_matmat_acc_isa(isa, acc, w, stride, x, rows, cols, count);
}

void QNDNN_kernel_matmat_acc_panels(float *acc, const float *w, const float *panels, uint64_t stride,
                                    const float *x, uint64_t rows, uint64_t cols, uint64_t count) {
  QNDNN_kernel_matmat_acc_panels_isa(QNDNN_kernel_isa(), acc, w, panels, stride, x, rows, cols, count);
}

// Without the listing kernel, w and x are both moved on to row from, while the vectors stay rows
// apart in x. With rows 8, from 2 and to 5, three rows are added per vector, starting at w + 2 *
// stride and x + 2.
void QNDNN_kernel_matmat_acc_panels_nz(float *acc, const float *w, const float *panels, uint64_t stride,
                                       const float *x, uint64_t rows, uint64_t from, uint64_t to, uint64_t cols,
                                       uint64_t count) {
  // A range reaching past rows is not cut short: the whole call leaves acc untouched.
  if (from >= to || to > rows || cols == 0 || count == 0) return;
  int isa = QNDNN_kernel_isa();
  if (isa > QNDNN_kernel_best_isa()) isa = QNDNN_kernel_best_isa();
  // The listing kernel keeps the row indices in a fixed array of kMaxListedRows 16-bit entries, so
  // larger ranges take the loop below.
  if (isa == QNDNN_KERNEL_AVX2 && panels && to <= qn::dnn::kernels::kMaxListedRows) {
    qn::dnn::kernels::matmat_acc_panels_nz_avx2(acc, panels, x, rows, from, to, cols, count);
    return;
  }
  // Every row, vector by vector.
  for (uint64_t q = 0; q < count; ++q)
    QNDNN_kernel_matvec_acc_isa(isa, acc + q * cols, w + from * stride, stride, x + q * rows + from, to - from, cols);
}

void QNDNN_kernel_matvec_acc(float *acc, const float *w, uint64_t stride, const float *x,
                             uint64_t rows, uint64_t cols) {
  QNDNN_kernel_matvec_acc_isa(QNDNN_kernel_isa(), acc, w, stride, x, rows, cols);
}

void QNDNN_kernel_matmat_few_acc_isa(int isa, float *acc, const float *w, uint64_t stride,
                                     const float *x, uint64_t rows, uint64_t cols, uint64_t count) {
  if (rows == 0 || cols == 0 || count == 0) return;
  if (isa > QNDNN_kernel_best_isa()) isa = QNDNN_kernel_best_isa();
  // Sharing weight loads among one to three leftover vectors exists only for AVX2; the other forms
  // use the ordinary matrix-matrix path.
  if (isa == QNDNN_KERNEL_AVX2)
    qn::dnn::kernels::matmat_few_avx2(acc, w, stride, x, rows, cols, count);
  else
    QNDNN_kernel_matmat_acc_isa(isa, acc, w, stride, x, rows, cols, count);
}

void QNDNN_kernel_matmat_few_acc(float *acc, const float *w, uint64_t stride, const float *x,
                                 uint64_t rows, uint64_t cols, uint64_t count) {
  QNDNN_kernel_matmat_few_acc_isa(QNDNN_kernel_isa(), acc, w, stride, x, rows, cols, count);
}

}  // extern "C"
