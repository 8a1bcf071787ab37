// The activation kernel: eight element-wise or whole-array functions over 32-bit floats, applied
// in place by the layers to their outputs.
//
// Contract: the arithmetic is fixed step by step (the fast power of two, the polynomial constants
// as bit patterns, which elements take which path), so network outputs are reproducible:
// - "tanh" and "sigmoid" send the first 4 x floor(n / 4) elements through the block path, which
//   divides with the processor's packed reciprocal estimate (SSE rcpps), and the rest through
//   the single path, which divides exactly; equal inputs can differ in the last bits by path.
// - "softmax" sums in index order with one float accumulator.
// - "true_tanh" and "true_sigmoid" call the platform's tanhf and double exp.
// In and out may be the same array; partly overlapping arrays are not supported. Nothing is
// allocated.
#ifndef QN_DNN_QNDNN_ACTIVATION_H
#define QN_DNN_QNDNN_ACTIVATION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNDNN_ACTIVATION_FUNCTION {
  QNDNN_ACTIVATION_NONE = 0,
  QNDNN_ACTIVATION_LINEAR = 1,
  QNDNN_ACTIVATION_RELU = 2,
  QNDNN_ACTIVATION_TANH = 3,
  QNDNN_ACTIVATION_SIGMOID = 4,
  QNDNN_ACTIVATION_SOFTMAX = 5,
  QNDNN_ACTIVATION_TRUE_TANH = 6,
  QNDNN_ACTIVATION_TRUE_SIGMOID = 7
} QNDNN_ACTIVATION_FUNCTION;

#define QNDNN_ACTIVATION_COUNT 8

// "(none)", "linear", "relu", "tanh", "sigmoid", "softmax", "true_tanh", "true_sigmoid".
extern const char *const QNDNN_ACTIVATION_NAMES[QNDNN_ACTIVATION_COUNT];

// The code of the name (exact comparison); 0 for null, an empty name or any other text.
QNDNN_ACTIVATION_FUNCTION QNDNN_netactivation_by_name(const char *name);
// The name of a code; "(none)" for a code outside 0 to 7.
const char *QNDNN_activation_name(int32_t code);
// out[i] = f(in[i]) for the n elements ("softmax": over the whole array). A code outside 1 to 7
// returns at once without writing, even when out is not in.
void QNDNN_activation(int32_t code, const float *in, float *out, uint64_t n);

// The fast power of two shared by "tanh", "sigmoid" and "softmax": 2^t within a relative error
// of 7.5e-5 for t clamped to [-50, 50] (E(0) is 0.9999252, not 1).
float QNDNN_fast_exp2(float t);
// The packed reciprocal estimate of four floats, as the block path uses it.
void QNDNN_rcp4(const float *in, float *out);

#ifdef __cplusplus
}
#endif

#endif
