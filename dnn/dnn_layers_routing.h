// Layers that move values between state tensors without arithmetic on them:
// - "concat" (Concat): the "input" list joined end to end into the output.
// - "select" (Select): output[k] = input[indices[k]], the positions held as floats in a state
//   tensor and checked at every step (an index past the input throws std::bad_function_call).
// - "fixed_select" (FixedSelect): the same with positions fixed in the description, checked
//   against the input when the layer is bound.
// - "delay" (Delay): the input of D = memory / input steps earlier, the delay line in "memory".
// - "hold_zero" (HoldZero): zeros while the one-float "countdown" state tensor counts down, then
//   the input.
// Everything that lasts from step to step is in state tensors, so a state reset restores it.
#ifndef QN_DNN_DNN_LAYERS_ROUTING_H
#define QN_DNN_DNN_LAYERS_ROUTING_H

#include <vector>

#include "dnn/dnn_layer.h"

namespace qn::dnn::layers {

class Concat : public Layer {
 public:
  Concat(const Net *net, const std::string &name);
  QNDNN_LAYER_OPERATIONS

 private:
  std::vector<std::string> inputs_;
  std::string output_;
  std::vector<QNDNN_tensor *> in_;
  QNDNN_tensor *out_ = nullptr;
};

class Select : public Layer {
 public:
  Select(const Net *net, const std::string &name);
  QNDNN_LAYER_OPERATIONS

 private:
  std::string input_, indices_, output_;
  QNDNN_tensor *in_ = nullptr, *idx_ = nullptr, *out_ = nullptr;
  uint64_t i_ = 0;
};

class FixedSelect : public Layer {
 public:
  FixedSelect(const Net *net, const std::string &name);
  QNDNN_LAYER_OPERATIONS

 private:
  std::string input_, output_;
  std::vector<uint64_t> positions_;
  QNDNN_tensor *in_ = nullptr, *out_ = nullptr;
  uint64_t i_ = 0;
};

class Delay : public Layer {
 public:
  Delay(const Net *net, const std::string &name);
  QNDNN_LAYER_OPERATIONS

 private:
  std::string input_, memory_, output_;
  float *in_data_ = nullptr, *out_data_ = nullptr, *memory_data_ = nullptr;
  uint64_t i_ = 0, delay_ = 0;
};

class HoldZero : public Layer {
 public:
  HoldZero(const Net *net, const std::string &name);
  QNDNN_LAYER_OPERATIONS

 private:
  std::string input_, output_, countdown_;
  QNDNN_tensor *in_ = nullptr, *out_ = nullptr, *count_ = nullptr;
  bool differ_ = false;
};

}  // namespace qn::dnn::layers

#endif
