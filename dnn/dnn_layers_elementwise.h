// Element-wise layers over state tensors:
// - "add" (Add): output = input_a + input_b; writing the sum over either addend works.
// - "copy" (Copy): input copied into output (as many floats as the smaller holds).
// - "linear" (Linear): y = x * coefficient + intercept, per element, both optional state tensors
//   (so they can come from initial conditions or be set at run time).
// - "offsetscaling" (OffsetScaling): y = (x - offset) / scaling, or with "reverse"
//   y = x * scaling + offset, offset and scaling from the parameters; bind writes the working
//   vectors into the "memory" state tensor, where a state reset keeps them.
#ifndef QN_DNN_DNN_LAYERS_ELEMENTWISE_H
#define QN_DNN_DNN_LAYERS_ELEMENTWISE_H

#include "dnn/dnn_layer.h"

namespace qn::dnn::layers {

class Add : public Layer {
 public:
  Add(const Net *net, const std::string &name);
  QNDNN_LAYER_OPERATIONS

 private:
  std::string input_a_, input_b_, output_;
  QNDNN_tensor *copied_ = nullptr;
  const float *added_ = nullptr;
  QNDNN_tensor *out_ = nullptr;
  float *out_data_ = nullptr;
  uint64_t n_ = 0;
};

class Copy : public Layer {
 public:
  Copy(const Net *net, const std::string &name);
  QNDNN_LAYER_OPERATIONS

 private:
  std::string input_, output_;
  QNDNN_tensor *in_ = nullptr, *out_ = nullptr;
  bool differ_ = false;
};

class Linear : public Layer {
 public:
  Linear(const Net *net, const std::string &name);
  QNDNN_LAYER_OPERATIONS

 private:
  std::string input_, coefficient_, intercept_, output_;
  QNDNN_tensor *in_ = nullptr, *out_ = nullptr;
  uint64_t i_ = 0;
  float *out_data_ = nullptr, *coef_ = nullptr, *icpt_ = nullptr;
};

class OffsetScaling : public Layer {
 public:
  OffsetScaling(const Net *net, const std::string &name);
  QNDNN_LAYER_OPERATIONS

 private:
  std::string input_, output_, memory_, offset_, scaling_;
  float reverse_ = 0.0f;
  QNDNN_tensor *in_ = nullptr, *out_ = nullptr;
  float *out_data_ = nullptr, *memory_data_ = nullptr, *scale_ = nullptr;
  uint64_t o_ = 0;
};

}  // namespace qn::dnn::layers

#endif
