// The forms of the matrix-vector kernel (qndnn_kernels.h) one by one, for the dispatcher. Each
// does the widest column blocks it can and hands the remaining columns to the next narrower
// form, down to the plain one; the AVX2 form lives in a file of its own, the only one built for
// that instruction set, and is called only where the processor has it.
#ifndef QN_DNN_QNDNN_KERNELS_SIMD_H
#define QN_DNN_QNDNN_KERNELS_SIMD_H

#include <stdint.h>

namespace qn::dnn::kernels {

void matvec_acc_plain(float *acc, const float *w, uint64_t stride, const float *x, uint64_t rows, uint64_t cols);
void matvec_acc_sse2(float *acc, const float *w, uint64_t stride, const float *x, uint64_t rows, uint64_t cols);
void matvec_acc_avx2(float *acc, const float *w, uint64_t stride, const float *x, uint64_t rows, uint64_t cols);

// The matrix-matrix forms (count vectors of rows values into count rows of cols sums).
void matmat_acc_plain(float *acc, const float *w, uint64_t stride, const float *x, uint64_t rows, uint64_t cols,
                      uint64_t count);
void matmat_acc_avx2(float *acc, const float *w, uint64_t stride, const float *x, uint64_t rows, uint64_t cols,
                     uint64_t count);
// The same products, the last one to three vectors also sharing their weight loads.
void matmat_few_avx2(float *acc, const float *w, uint64_t stride, const float *x, uint64_t rows, uint64_t cols,
                     uint64_t count);

// Columns per panel of the laid-out weights (QNDNN_kernel_make_panels).
constexpr uint64_t kPanelCols = 16;
// The matrix-matrix form over the panels of the weights (the last one padded with zeros).
void matmat_acc_panels_avx2(float *acc, const float *w, const float *panels, uint64_t stride, const float *x,
                            uint64_t rows, uint64_t cols, uint64_t count);
// The most rows the form that passes over zero rows takes (rows from..to with to at most this).
constexpr uint64_t kMaxListedRows = 4096;
// Over the panels, x's rows from..to (to <= kMaxListedRows), each group of vectors passing
// over the rows that are zero in all of them (see QNDNN_kernel_matmat_acc_panels_nz).
void matmat_acc_panels_nz_avx2(float *acc, const float *panels, const float *x, uint64_t rows, uint64_t from,
                               uint64_t to, uint64_t cols, uint64_t count);

}  // namespace qn::dnn::kernels

#endif
