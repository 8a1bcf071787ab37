// "mdense" (MDense): a dense layer of C channels. The input is projected to K = C x H values
// (weights: I rows of K, channel c in columns c x H to c x H + H - 1), squashed with the fast
// hyperbolic tangent as one array of K, weighted by a per-value factor and summed over the
// channels into H outputs, then the optional activation. The projection accumulates in
// increasing input order per column, like "dense".
#ifndef QN_DNN_DNN_LAYERS_MDENSE_H
#define QN_DNN_DNN_LAYERS_MDENSE_H

#include "dnn/dnn_layer.h"

namespace qn::dnn::layers {

class MDense : public Layer {
 public:
  MDense(const Net *net, const std::string &name);
  QNDNN_LAYER_OPERATIONS

 private:
  std::string input_, output_, weights_, biases_, factor_, memory_;
  int32_t activation_ = 0;
  uint64_t channels_ = 1;
  QNDNN_tensor *out_ = nullptr, *memory_t_ = nullptr, *biases_t_ = nullptr;
  const float *x_ = nullptr, *w_ = nullptr, *factor_data_ = nullptr;
  float *y_ = nullptr, *memory_data_ = nullptr;
  uint64_t i_ = 0, h_ = 0, k_ = 0;
};

}  // namespace qn::dnn::layers

#endif
