// Gated recurrent units, one step per forward. The hidden state is the output tensor: each step
// reads it as the previous state and overwrites it with the new one, so it lasts in the state
// block and is reset with it. Gate order everywhere is z (update), r (reset), candidate, each a
// block of H values, in weight rows, bias vectors and the "zrh" and "recur" tensors; weight
// matrices hold n rows of 3H columns.
// - "gru" (GRU): intermediates in a "working_mem" state tensor of six slots of H values; the
//   reset gate applies before the recurrent product, or after it with "reset_after" (then the
//   biases hold 6H values: input biases, then recurrent biases). The recurrent activation
//   (sigmoid by default) is applied to z and r as two arrays of H.
// - "gru2" (GRU2): the reset gate always after; the gate values stay in "zrh" and "recur", where
//   other layers may read them; the sigmoid runs over z and r as one array of 2H.
// - "gru3" (GRU3): "gru2" for an input that already holds the 3H projected gate inputs.
// Products are accumulated per output column in increasing row order, each product and sum
// rounded on its own, so results are fixed bit for bit. Bias and input sizes are checked
// against H when the layer is bound.
#ifndef QN_DNN_DNN_LAYERS_GRU_H
#define QN_DNN_DNN_LAYERS_GRU_H

#include "dnn/dnn_layer.h"

namespace qn::dnn::layers {

class GRU : public Layer {
 public:
  GRU(const Net *net, const std::string &name);
  QNDNN_LAYER_OPERATIONS

 private:
  std::string input_, output_, input_weights_, recurrent_weights_, biases_, working_mem_;
  float reset_after_ = 0.0f;
  int32_t activation_ = 0;
  int32_t recurrent_activation_ = QNDNN_ACTIVATION_SIGMOID;
  const float *x_ = nullptr, *wx_ = nullptr, *wh_ = nullptr, *b_ = nullptr;
  float *h_ = nullptr, *mem_ = nullptr;
  uint64_t i_ = 0, h_size_ = 0;
  bool after_ = false;
};

// GRU2 and GRU3 share their step; GRU3 has no input weights and copies its input into zrh.
class GRU2 : public Layer {
 public:
  GRU2(const Net *net, const std::string &name);
  QNDNN_LAYER_OPERATIONS

 protected:
  GRU2(const Net *net, const std::string &name, bool projected);
  bool projected_;  // GRU3: the input holds the projected gate inputs
  std::string input_, output_, input_weights_, recurrent_weights_, biases_, zrh_, recur_;
  int32_t activation_ = 0;
  const float *x_ = nullptr, *wx_ = nullptr, *wh_ = nullptr, *b_ = nullptr;
  float *h_ = nullptr, *zrh_data_ = nullptr, *recur_data_ = nullptr;
  uint64_t i_ = 0, h_size_ = 0;
};

class GRU3 : public GRU2 {
 public:
  GRU3(const Net *net, const std::string &name);
  Layer *unbound_copy() const override;
  bool set_property(const std::string &key, const SpecValue &value) override;
};

// The second half of a GRU2/GRU3 step, shared with the sparse recurrent layer: from zrh holding
// the input part of the gates and recur the recurrent part, the new state into h and zrh's
// candidate block.
void gru_gates_step(float *zrh, const float *recur, float *h, uint64_t hs, int32_t activation);

}  // namespace qn::dnn::layers

#endif
