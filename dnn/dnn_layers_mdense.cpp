/*
 * Runs a dense layer whose output is a weighted sum of several tanh channels. A forward step
 * starts from the biases, adds the input times the weights to get one value per channel and
 * output, squashes these with tanh in the memory tensor, then scales them by the factors and sums
 * over the channels into the output. The optional activation comes last. The channel count must be
 * set before the size check and the binding, since both derive the block size from it.
 */
#include "dnn/dnn_layers_mdense.h"

#include <cmath>
#include <cstring>

#include "dnn/dnn_net.h"
#include "dnn/dnn_state.h"
#include "dnn/qndnn_kernels.h"

namespace qn::dnn::layers {

MDense::MDense(const Net *net, const std::string &name) : Layer(net, name) { type_ = "mdense"; }

// Copies only the tensor names and settings; the data pointers and the sizes found by bind are
// left out, so the copy must be bound before it can run.
Layer *MDense::unbound_copy() const {
  auto *c = new MDense(net_, name_);
  c->input_ = input_;
  c->output_ = output_;
  c->weights_ = weights_;
  c->biases_ = biases_;
  c->factor_ = factor_;
  c->memory_ = memory_;
  c->activation_ = activation_;
  c->channels_ = channels_;
  return c;
}

bool MDense::bound() const { return out_ && memory_t_ && biases_t_ && w_ && factor_data_ && x_ && y_; }

bool MDense::set_property(const std::string &key, const SpecValue &value) {
  if (key == "input") input_ = spec_text(value);
  else if (key == "output") output_ = spec_text(value);
  else if (key == "weights") weights_ = spec_text(value);
  else if (key == "biases") biases_ = spec_text(value);
  else if (key == "factor") factor_ = spec_text(value);
  else if (key == "memory") memory_ = spec_text(value);
  else if (key == "activation") return assign_activation(&activation_, value);
  else if (key == "nochannels") {
    float c = std::trunc(spec_number(value));
    // Truncation comes first, so 2.7 gives 2 channels and 0.9 is refused as 0. The negated
    // comparison also refuses NaN, which would pass a plain "less than 1" test.
    if (!(c >= 1.0f)) {
      report("WARN: MDense number of channels cannot be less than 1\n");
      return false;
    }
    // No parameter table can hold more channels than this; refusing keeps every product of sizes
    // within 64 bits.
    if (c > 2147483647.0f) return false;
    channels_ = static_cast<uint64_t>(c);
  } else return unknown_property("MDense", key);
  return true;
}

bool MDense::check_sizes(bool verbose) const {
  bool ok_i = _check_tensor_in_state("input", input_);
  bool ok_o = _check_tensor_in_state("output", output_);
  bool ok_m = _check_tensor_in_state("memory", memory_);
  bool ok_w = _check_tensor_in_param("weights", weights_);
  bool ok_b = _check_tensor_in_param("biases", biases_);
  bool ok_f = _check_tensor_in_param("factor", factor_);
  bool ok = ok_i && ok_o && ok_m && ok_w && ok_b && ok_f;
  uint64_t i = state_size(input_, ok_i), h = state_size(output_, ok_o), m = state_size(memory_, ok_m);
  uint64_t w = param_size(weights_, ok_w), b = param_size(biases_, ok_b), f = param_size(factor_, ok_f);
  // With 4 inputs, 3 outputs and 2 channels, k is 6: weights must hold 24 values, biases and
  // factor 6 each, and memory at least 6.
  const uint64_t c = channels_, k = c * h;
  if (w && i && h && w != k * i) {
    report("ERROR: '", name_, "' : 'input' size (", i, "),", " number of channels (", c, ")", " and 'output' size (",
           h, ")", " do not match 'weights' size (", w, ")", " weight size should be ", k * i, "\n");
    ok = false;
  }
  if (b && h && b != k) {
    report("ERROR: '", name_, "' : 'output' size (", h, ")", " and 'biases' size (", b, ")",
           " do not match, should be output_sz * no_channels (", c, ")\n");
    ok = false;
  }
  if (m && h && m < k) {
    report("ERROR: '", name_, "' : 'output' size (", h, ")", " and 'memory' size (", m, ")",
           " do not match, should be at least output_sz * no_channels (", c, ")\n");
    ok = false;
  }
  if (f && h && f != k) {
    report("ERROR: '", name_, "' : 'output' size (", h, ")", " and 'factor' size (", f, ")",
           " do not match, should be output_sz * no_channels (", c, ")\n");
    return false;
  }
  if (ok && verbose) {
    listing_header();
    listing("    input       : '", input_, "' (", i, ")\n", "    output      : '", output_, "' (", h, ")\n",
            "    weights     : '", weights_, "' (", i, " x ", k, ")\n", "    factor      : '", factor_, "' (", f,
            ")\n", "    biases      : '", biases_, "' (", b, ")\n", "    memory      : '", memory_, "' (", m, ")\n",
            "    no channels : ", c, "\n");
    if (activation_) listing("    activation  : '", QNDNN_activation_name(activation_), "'\n");
  }
  return ok;
}

void MDense::bind(State *state) {
  begin_bind(state);
  float *x = nullptr;
  _set_tensor_from_state("input", input_, nullptr, &x, &i_, state);
  x_ = x;
  _set_tensor_from_state("output", output_, &out_, &y_, &h_, state);
  _set_tensor_from_state("memory", memory_, &memory_t_, &memory_data_, nullptr, state);
  _set_tensor_from_param("weights", weights_, nullptr, &w_, nullptr);
  _set_tensor_from_param("factor", factor_, nullptr, &factor_data_, nullptr);
  _set_tensor_from_param("biases", biases_, &biases_t_, nullptr, nullptr);
  // Needs h_ from the output binding above.
  k_ = channels_ * h_;
}

void MDense::forward() {
  // Overwrites the first k_ values of memory, so no result of the previous step enters this one.
  std::memcpy(memory_data_, QNDNN_tensor_ptr(biases_t_), static_cast<size_t>(k_) * sizeof(float));
  QNDNN_kernel_matvec_acc(memory_data_, w_, k_, x_, i_, k_);
  QNDNN_activation(QNDNN_ACTIVATION_TANH, memory_data_, memory_data_, k_);
  // The loop below accumulates, so the old output must be cleared first.
  QNDNN_tensor_fill(out_, 0.0f);
  // Channels lie one after another in blocks of h_ values. With h_ 2, factors 1, 2, 3, 4 and
  // memory 0.5, 0.5, -0.5, 0.25, the outputs are 0.5 - 1.5 = -1 and 1 + 1 = 2.
  for (uint64_t c = 0; c < channels_; ++c) {
    const float *fc = factor_data_ + c * h_, *mc = memory_data_ + c * h_;
    for (uint64_t j = 0; j < h_; ++j) y_[j] = y_[j] + (fc[j] * mc[j]);
  }
  if (activation_) QNDNN_activation(activation_, y_, y_, h_);
}

}  // namespace qn::dnn::layers
