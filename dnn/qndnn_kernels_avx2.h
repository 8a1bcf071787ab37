// The AVX2 form of the matrix-vector kernel (qndnn_kernels.h), built for that instruction set
// in a file of its own; called only where the processor has it.
#ifndef QN_DNN_QNDNN_KERNELS_AVX2_H
#define QN_DNN_QNDNN_KERNELS_AVX2_H

#include <stdint.h>

namespace qn::dnn::kernels {

void matvec_acc_avx2(float *acc, const float *w, uint64_t stride, const float *x, uint64_t rows,
                     uint64_t cols);

}  // namespace qn::dnn::kernels

#endif
