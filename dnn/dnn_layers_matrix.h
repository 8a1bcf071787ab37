// Layers that multiply by, or look up in, a weight table of the network's parameters:
// - "dense" (Dense): output = biases + input . weights, then the activation. weights holds I rows
//   of O floats; row j belongs to input j, so the weight from input j to output i is
//   weights[j * O + i]. Each output adds its terms in increasing j, product and sum rounded
//   separately: the result is fixed bit for bit (the kernels vectorise across outputs only).
// - "conv1d" (Conv1D): a causal convolution over the last kernel frames, which live in the
//   "memory" state tensor, oldest first; weights hold kernel * I rows of O floats.
// - "embedding" (Embedding): the row of weights selected by the index carried in input[0]
//   (truncated toward zero, then clamped to the table, so any value selects a row of it), copied
//   to the output or, with "accumulate", added to it.
#ifndef QN_DNN_DNN_LAYERS_MATRIX_H
#define QN_DNN_DNN_LAYERS_MATRIX_H

#include <vector>

#include "dnn/dnn_layer.h"

namespace qn::dnn::layers {

class Dense : public Layer {
 public:
  Dense(const Net *net, const std::string &name);
  QNDNN_LAYER_OPERATIONS

  // The bound state tensors a step reads and writes, for an executor that runs several steps
  // at once.
  const float *input_data() const { return in_data_; }
  uint64_t input_size() const { return i_; }
  float *output_data() const { return out_data_; }
  uint64_t output_size() const { return o_; }
  // count steps at once, outside the state: out[q * O, (q + 1) * O) = biases + in[q * I, ...) .
  // weights, then the activation, every row exactly as forward makes it.
  void forward_rows(const float *in, float *out, uint64_t count) const;

 private:
  std::string input_, output_, weights_, biases_;
  int32_t activation_ = 0;
  const float *in_data_ = nullptr, *w_ = nullptr;
  QNDNN_tensor *out_ = nullptr, *biases_t_ = nullptr;
  float *out_data_ = nullptr;
  uint64_t i_ = 0, o_ = 0;
  // The weights laid out for the widest matrix-matrix kernel (empty where it does not run).
  std::vector<float> panels_;
  // The blocks' sums pass over inputs that are zero (no weight is infinite or NaN, no bias -0).
  bool zeros_pass_ = false;
};

class Conv1D : public Layer {
 public:
  Conv1D(const Net *net, const std::string &name);
  QNDNN_LAYER_OPERATIONS

 private:
  std::string input_, output_, weights_, biases_, memory_;
  int32_t activation_ = 0;
  const float *in_data_ = nullptr, *w_ = nullptr;
  QNDNN_tensor *out_ = nullptr, *biases_t_ = nullptr;
  float *out_data_ = nullptr, *memory_data_ = nullptr;
  uint64_t i_ = 0, o_ = 0, rows_ = 0, kernel_ = 0;
};

class Embedding : public Layer {
 public:
  Embedding(const Net *net, const std::string &name);
  QNDNN_LAYER_OPERATIONS

 private:
  std::string input_, weights_, output_;
  float accumulate_ = 0.0f;
  const float *in_data_ = nullptr, *w_ = nullptr;
  float *out_data_ = nullptr;
  uint64_t o_ = 0, vocabulary_ = 0;
};

}  // namespace qn::dnn::layers

#endif
