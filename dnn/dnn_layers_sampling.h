// Layers that turn a vector of scores into one index, written as a float into a one-float
// output tensor:
// - "sample_pdf" (SamplePDF): draws the index from the distribution of the scores raised to about
//   the power 1 + "boost" (by integer arithmetic on their bit patterns), less a "floor" share of
//   the total mass, using the state's random generator (one draw per step); the running sums are
//   left in the "cdf" state tensor.
// - "argmax" (Argmax): the index of the first largest score, after an optional activation applied
//   in place to the input.
#ifndef QN_DNN_DNN_LAYERS_SAMPLING_H
#define QN_DNN_DNN_LAYERS_SAMPLING_H

#include "dnn/dnn_layer.h"

namespace qn::dnn::layers {

class SamplePDF : public Layer {
 public:
  SamplePDF(const Net *net, const std::string &name);
  QNDNN_LAYER_OPERATIONS

 private:
  std::string input_, cdf_, output_;
  float boost_ = 0.0f, floor_ = 0.0f;
  const float *in_data_ = nullptr;
  uint64_t n_ = 0;
  QNDNN_tensor *out_ = nullptr;
  float *cdf_data_ = nullptr;
};

class Argmax : public Layer {
 public:
  Argmax(const Net *net, const std::string &name);
  QNDNN_LAYER_OPERATIONS

 private:
  std::string input_, output_;
  int32_t activation_ = 0;
  QNDNN_tensor *in_ = nullptr, *out_ = nullptr;
  float *in_data_ = nullptr;
  uint64_t n_ = 0;
};

}  // namespace qn::dnn::layers

#endif
