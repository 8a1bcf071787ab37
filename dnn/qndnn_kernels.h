// The arithmetic kernels under the matrix and recurrent layers, with a plain form and SIMD forms
// (SSE2, AVX2) chosen at run time.
//
// Contract: every form computes, for each output column i < cols,
//     acc[i] = acc[i] + w[j * stride + i] * x[j]   for j = 0, 1, ..., rows - 1 in that order,
// each product and each sum rounded to float on its own (no fused multiply-add). The SIMD forms
// vectorise across columns only, so the sum of every column is built in exactly the plain order
// and all forms give the same bits on every processor. Nothing is allocated.
//
// The matrix-matrix form runs the same product for count input vectors at once: each of its
// outputs is exactly the matrix-vector form's for that vector (same terms, same order), only the
// weights are read once for several vectors.
#ifndef QN_DNN_QNDNN_KERNELS_H
#define QN_DNN_QNDNN_KERNELS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNDNN_KERNEL_ISA {
  QNDNN_KERNEL_PLAIN = 0,
  QNDNN_KERNEL_SSE2 = 1,
  QNDNN_KERNEL_AVX2 = 2
} QNDNN_KERNEL_ISA;

// The best form this processor runs.
int QNDNN_kernel_best_isa(void);
// The form in use (the best one unless set otherwise).
int QNDNN_kernel_isa(void);
// Selects a form for the whole process (a form the processor lacks falls back to the best it
// has); returns the form now in use. Meant for tests and benchmarks that compare the forms.
int QNDNN_kernel_set_isa(int isa);

// acc[0, cols) += x[0, rows) . W, W being rows rows of stride floats of which the first cols are
// used; see the contract above.
void QNDNN_kernel_matvec_acc(float *acc, const float *w, uint64_t stride, const float *x,
                             uint64_t rows, uint64_t cols);
// The same with a chosen form, whatever is in use.
void QNDNN_kernel_matvec_acc_isa(int isa, float *acc, const float *w, uint64_t stride,
                                 const float *x, uint64_t rows, uint64_t cols);

// For q < count: acc[q * cols, (q + 1) * cols) += x[q * rows, (q + 1) * rows) . W, each vector as
// QNDNN_kernel_matvec_acc would do it.
void QNDNN_kernel_matmat_acc(float *acc, const float *w, uint64_t stride, const float *x,
                             uint64_t rows, uint64_t cols, uint64_t count);
void QNDNN_kernel_matmat_acc_isa(int isa, float *acc, const float *w, uint64_t stride,
                                 const float *x, uint64_t rows, uint64_t cols, uint64_t count);

// The weights laid out once for the widest matrix-matrix form: panels of 16 columns, each
// panel's rows one after another (rows x 16 floats, the rows in order), so that a product reads
// them in memory order; the last panel is filled up with zero columns.
// QNDNN_kernel_panels_size(rows, cols) floats.
uint64_t QNDNN_kernel_panels_size(uint64_t rows, uint64_t cols);
void QNDNN_kernel_make_panels(float *panels, const float *w, uint64_t stride, uint64_t rows, uint64_t cols);
// QNDNN_kernel_matmat_acc with the panels of W beside it (NULL: W alone): the same sums.
void QNDNN_kernel_matmat_acc_panels(float *acc, const float *w, const float *panels, uint64_t stride,
                                    const float *x, uint64_t rows, uint64_t cols, uint64_t count);
void QNDNN_kernel_matmat_acc_panels_isa(int isa, float *acc, const float *w, const float *panels,
                                        uint64_t stride, const float *x, uint64_t rows, uint64_t cols,
                                        uint64_t count);
// For q < count: acc[q * cols, (q + 1) * cols) += the terms of rows from..to of x[q * rows, ...) . W,
// in increasing row order, each vector's sums as QNDNN_kernel_matmat_acc_panels makes them, but a
// row that is zero in every vector of a group the kernel takes together is passed over. Its terms
// are all zeros, and a zero added leaves a sum as it is unless the sum is -0: so the outputs are
// the same wherever every weight is finite and no accumulator holds -0 to start with (a sum of
// finite terms that starts elsewhere never becomes -0). The caller answers for that.
void QNDNN_kernel_matmat_acc_panels_nz(float *acc, const float *w, const float *panels, uint64_t stride,
                                       const float *x, uint64_t rows, uint64_t from, uint64_t to, uint64_t cols,
                                       uint64_t count);
// The matrix-matrix form tuned for any count, small ones included (one to a few vectors each
// sharing the weights read): exactly QNDNN_kernel_matmat_acc's outputs.
void QNDNN_kernel_matmat_few_acc(float *acc, const float *w, uint64_t stride, const float *x,
                                 uint64_t rows, uint64_t cols, uint64_t count);
void QNDNN_kernel_matmat_few_acc_isa(int isa, float *acc, const float *w, uint64_t stride,
                                     const float *x, uint64_t rows, uint64_t cols, uint64_t count);

#ifdef __cplusplus
}
#endif

#endif
