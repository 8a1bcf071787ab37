#include "dnn/dnn_layers_matrix.h"

#include <cmath>
#include <cstring>

#include "dnn/dnn_net.h"
#include "dnn/dnn_state.h"
#include "dnn/dnn_util.h"
#include "dnn/qndnn_kernels.h"

namespace qn::dnn::layers {

namespace {

void activation_line(int32_t code) {
  if (code) listing("    activation  : '", QNDNN_activation_name(code), "'\n");
}

// The biases message shared by the dense and convolution layers; false.
bool biases_mismatch(const std::string &name, uint64_t o, uint64_t b) {
  report("ERROR: '", name, "' : 'output' size (", o, ")", " and 'biases' size (", b, ")",
         " do not match, should be equal\n");
  return false;
}

}  // namespace

// ---- dense -----------------------------------------------------------------------------------

Dense::Dense(const Net *net, const std::string &name) : Layer(net, name) { type_ = "dense"; }

Layer *Dense::unbound_copy() const {
  auto *c = new Dense(net_, name_);
  c->input_ = input_;
  c->output_ = output_;
  c->weights_ = weights_;
  c->biases_ = biases_;
  c->activation_ = activation_;
  return c;
}

bool Dense::bound() const { return in_data_ && out_ && out_data_ && w_ && biases_t_; }

bool Dense::set_property(const std::string &key, const SpecValue &value) {
  if (key == "input") input_ = spec_text(value);
  else if (key == "output") output_ = spec_text(value);
  else if (key == "weights") weights_ = spec_text(value);
  else if (key == "biases") biases_ = spec_text(value);
  else if (key == "activation") return assign_activation(&activation_, value);
  else return unknown_property("Dense", key);
  return true;
}

bool Dense::check_sizes(bool verbose) const {
  bool ok_i = _check_tensor_in_state("input", input_);
  bool ok_o = _check_tensor_in_state("output", output_);
  bool ok_w = _check_tensor_in_param("weights", weights_);
  bool ok_b = _check_tensor_in_param("biases", biases_);
  bool ok = ok_i && ok_o && ok_w && ok_b;
  uint64_t i = state_size(input_, ok_i), o = state_size(output_, ok_o);
  uint64_t w = param_size(weights_, ok_w), b = param_size(biases_, ok_b);
  if (i && o && w && i * o != w) {
    report("ERROR: '", name_, "' : 'input' size (", i, ")", " and 'output' size (", o, ")",
           " do not match 'weights' size (", w, ")", " weight size should be ", i * o, "\n");
    ok = false;
  }
  if (o && b && o != b) return biases_mismatch(name_, o, b);
  if (ok && verbose) {
    listing_header();
    listing("    input       : '", input_, "' (", i, ")\n", "    output      : '", output_, "' (", o, ")\n",
            "    weights     : '", weights_, "' (", i, " x ", o, ")\n", "    biases      : '", biases_, "' (",
            b, ")\n");
    activation_line(activation_);
  }
  return ok;
}

void Dense::bind(State *state) {
  begin_bind(state);
  float *in = nullptr;
  _set_tensor_from_state("input", input_, nullptr, &in, &i_, state);
  in_data_ = in;
  _set_tensor_from_state("output", output_, &out_, &out_data_, &o_, state);
  _set_tensor_from_param("weights", weights_, nullptr, &w_, nullptr);
  _set_tensor_from_param("biases", biases_, &biases_t_, nullptr, nullptr);
  // The steps run in blocks read the weights as panels, laid out once here.
  panels_.clear();
  if (w_ && i_ && o_ && QNDNN_kernel_best_isa() >= QNDNN_KERNEL_AVX2) {
    panels_.resize(QNDNN_kernel_panels_size(i_, o_));
    QNDNN_kernel_make_panels(panels_.data(), w_, o_, i_, o_);
  }
  // Inputs that are zero (most of a ReLU's outputs, most of the question answers) add zeros,
  // which leave every sum as it is where the weights are finite and no bias is -0.
  zeros_pass_ = !panels_.empty() && biases_t_ && biases_t_->data && biases_t_->size >= o_;
  for (uint64_t k = 0; zeros_pass_ && k < i_ * o_; ++k) zeros_pass_ = std::isfinite(w_[k]);
  for (uint64_t k = 0; zeros_pass_ && k < o_; ++k) zeros_pass_ = util::bits_of(biases_t_->data[k]) != 0x80000000u;
}

void Dense::forward() {
  QNDNN_tensor_copy(biases_t_, out_);
  QNDNN_kernel_matvec_acc(out_data_, w_, o_, in_data_, i_, o_);
  if (activation_) QNDNN_activation(activation_, out_data_, out_data_, o_);
}

namespace {

// How many leading inputs of a and b hold the same bits, looked at up to limit. Bits, not
// values: -0 and +0 make products of different sign, and a sum of zeros keeps that sign.
uint64_t same_lead(const float *a, const float *b, uint64_t limit) {
  uint64_t k = 0;
  while (k < limit && util::bits_of(a[k]) == util::bits_of(b[k])) ++k;
  return k;
}

}  // namespace

void Dense::forward_rows(const float *in, float *out, uint64_t count) const {
  const float *b = biases_t_->data;
  for (uint64_t q = 0; q < count; ++q) std::memcpy(out + q * o_, b, o_ * sizeof(float));
  const float *panels = panels_.empty() ? nullptr : panels_.data();
  // Adds the terms of inputs from..to of n rows of x (i_ apart) to n rows of acc (o_ apart).
  auto sum = [&](float *acc, const float *x, uint64_t from, uint64_t to, uint64_t n) {
    if (zeros_pass_) {
      QNDNN_kernel_matmat_acc_panels_nz(acc, w_, panels, o_, x, i_, from, to, o_, n);
    } else if (from == 0 && to == i_) {
      QNDNN_kernel_matmat_acc_panels(acc, w_, panels, o_, x, i_, o_, n);
    } else {
      for (uint64_t r = 0; r < n; ++r)
        QNDNN_kernel_matvec_acc(acc + r * o_, w_ + from * o_, o_, x + r * i_ + from, to - from, o_);
    }
  };
  // Consecutive rows that agree in most of their leading inputs (the frames of one phone differ
  // only in their position in it, the last inputs) share the sum over those inputs: each output
  // adds its terms in increasing input order, so the sum up to the point where the rows part is
  // the same for all of them, and each row goes on from a copy of it with its own inputs. Rows
  // that share too little go to the matrix-matrix kernel together, as before.
  uint64_t alone = 0;  // the first row of the run of such rows not yet summed
  uint64_t q = 0;
  while (q < count) {
    uint64_t shared = i_, end = q + 1;
    for (; end < count; ++end) {
      const uint64_t lead = same_lead(in + q * i_, in + end * i_, shared);
      if (2 * lead < i_) break;
      shared = lead;
    }
    if (end - q < 2) {
      ++q;
      continue;
    }
    if (q > alone) sum(out + alone * o_, in + alone * i_, 0, i_, q - alone);
    float *first = out + q * o_;
    sum(first, in + q * i_, 0, shared, 1);
    for (uint64_t r = q + 1; r < end; ++r) std::memcpy(out + r * o_, first, o_ * sizeof(float));
    sum(first, in + q * i_, shared, i_, end - q);
    q = alone = end;
  }
  if (count > alone) sum(out + alone * o_, in + alone * i_, 0, i_, count - alone);
  if (activation_)
    for (uint64_t r = 0; r < count; ++r) QNDNN_activation(activation_, out + r * o_, out + r * o_, o_);
}

// ---- conv1d ----------------------------------------------------------------------------------

Conv1D::Conv1D(const Net *net, const std::string &name) : Layer(net, name) { type_ = "conv1d"; }

Layer *Conv1D::unbound_copy() const {
  auto *c = new Conv1D(net_, name_);
  c->input_ = input_;
  c->output_ = output_;
  c->weights_ = weights_;
  c->biases_ = biases_;
  c->memory_ = memory_;
  c->activation_ = activation_;
  return c;
}

bool Conv1D::bound() const { return in_data_ && out_ && out_data_ && w_ && biases_t_ && memory_data_; }

bool Conv1D::set_property(const std::string &key, const SpecValue &value) {
  if (key == "input") input_ = spec_text(value);
  else if (key == "output") output_ = spec_text(value);
  else if (key == "weights") weights_ = spec_text(value);
  else if (key == "biases") biases_ = spec_text(value);
  else if (key == "memory") memory_ = spec_text(value);
  else if (key == "activation") return assign_activation(&activation_, value);
  else return unknown_property("Conv1D", key);
  return true;
}

bool Conv1D::check_sizes(bool verbose) const {
  bool ok_i = _check_tensor_in_state("input", input_);
  bool ok_o = _check_tensor_in_state("output", output_);
  bool ok_m = _check_tensor_in_state("memory", memory_);
  bool ok_w = _check_tensor_in_param("weights", weights_);
  bool ok_b = _check_tensor_in_param("biases", biases_);
  bool ok = ok_i && ok_o && ok_m && ok_w && ok_b;
  uint64_t i = state_size(input_, ok_i), o = state_size(output_, ok_o), m = state_size(memory_, ok_m);
  uint64_t w = param_size(weights_, ok_w), b = param_size(biases_, ok_b);
  if (i && w && w % i) {
    report("ERROR: '", name_, "' : 'input' size (", i, ")", " does not match 'weights' size (", w, ")",
           " must be an integer multiple\n");
    ok = false;
  }
  if (o && w && w % o) {
    report("ERROR: '", name_, "' : 'output' size (", o, ")", " does not match 'weights' size (", w, ")",
           " must be an integer multiple\n");
    ok = false;
  }
  uint64_t kernel = 0;
  if (i && o && w && w % (i * o)) {
    report("ERROR: '", name_, "' : 'input' size (", i, ")", " and 'output' size (", o, ")",
           " do not match 'weights' size (", w, ")", " must be an integer multiple of the product\n");
    ok = false;
  } else {
    kernel = i && o ? w / i / o : 0;
    if (m && i && o <= w / i && kernel * i > m) {
      report("ERROR: '", name_, "' : 'memory' size (", m, ")", " does not match 'input' size (", i, ")",
             " and calculated kernel size (", kernel, ")", " must be larger than or equal to ", kernel * i,
             "\n");
      ok = false;
    }
  }
  if (o && b && o != b) return biases_mismatch(name_, o, b);
  if (ok && verbose) {
    listing_header();
    listing("    input       : '", input_, "' (", i, ")\n", "    output      : '", output_, "' (", o, ")\n",
            "    weights     : '", weights_, "' (", i * kernel, " x ", o, ")\n", "    biases      : '", biases_,
            "' (", b, ")\n", "    memory      : '", memory_, "' (", m, ")\n", "    kernel size : ", kernel,
            "\n");
    activation_line(activation_);
  }
  return ok;
}

void Conv1D::bind(State *state) {
  begin_bind(state);
  float *in = nullptr;
  uint64_t w = 0;
  _set_tensor_from_state("input", input_, nullptr, &in, &i_, state);
  in_data_ = in;
  _set_tensor_from_state("output", output_, &out_, &out_data_, &o_, state);
  _set_tensor_from_param("weights", weights_, nullptr, &w_, &w);
  _set_tensor_from_param("biases", biases_, &biases_t_, nullptr, nullptr);
  _set_tensor_from_state("memory", memory_, nullptr, &memory_data_, nullptr, state);
  rows_ = w / o_;
  kernel_ = rows_ / i_;
}

void Conv1D::forward() {
  float *newest = memory_data_ + (kernel_ - 1) * i_;
  std::memmove(newest, in_data_, static_cast<size_t>(i_) * sizeof(float));
  QNDNN_tensor_copy(biases_t_, out_);
  QNDNN_kernel_matvec_acc(out_data_, w_, o_, memory_data_, rows_, o_);
  if (activation_) QNDNN_activation(activation_, out_data_, out_data_, o_);
  // The oldest frame drops out; the newest slot is overwritten by the next step's input.
  if (kernel_ > 1)
    std::memmove(memory_data_, memory_data_ + i_, static_cast<size_t>((kernel_ - 1) * i_) * sizeof(float));
}

// ---- embedding -------------------------------------------------------------------------------

Embedding::Embedding(const Net *net, const std::string &name) : Layer(net, name) { type_ = "embedding"; }

Layer *Embedding::unbound_copy() const {
  auto *c = new Embedding(net_, name_);
  c->input_ = input_;
  c->weights_ = weights_;
  c->output_ = output_;
  c->accumulate_ = accumulate_;
  return c;
}

bool Embedding::bound() const { return in_data_ && w_ && out_data_; }

bool Embedding::set_property(const std::string &key, const SpecValue &value) {
  if (key == "input") input_ = spec_text(value);
  else if (key == "weights") weights_ = spec_text(value);
  else if (key == "output") output_ = spec_text(value);
  else if (key == "accumulate") accumulate_ = spec_number(value);
  else return unknown_property("Embedding", key);
  return true;
}

bool Embedding::check_sizes(bool verbose) const {
  bool ok_i = _check_tensor_in_state("input", input_);
  bool ok_o = _check_tensor_in_state("output", output_);
  bool ok_w = _check_tensor_in_param("weights", weights_);
  bool ok = ok_i && ok_o && ok_w;
  uint64_t i = state_size(input_, ok_i), o = state_size(output_, ok_o), w = param_size(weights_, ok_w);
  if (i >= 2) {
    report("ERROR: '", name_, "' : 'input' size (", i, ") is not 1.\n");
    ok = false;
  }
  if (o && w && w % o) {
    report("ERROR: '", name_, "' : weights ('", weights_, "') size must be an integer multiple of output ('",
           output_, "') size\n");
    return false;
  }
  if (ok && verbose) {
    listing_header();
    listing("    input      : '", input_, "' (", i, ")\n", "    weights    : '", weights_, "' (", w / o, " x ", o,
            ")\n", "    output     : '", output_, "' (", o, ")\n", "    vocob size : ", w / o, "\n",
            "    accumulate : ", spec_flag(SpecValue(accumulate_)) ? "true" : "false", "\n");
  }
  return ok;
}

void Embedding::bind(State *state) {
  begin_bind(state);
  float *in = nullptr;
  uint64_t w = 0;
  _set_tensor_from_state("input", input_, nullptr, &in, nullptr, state);
  in_data_ = in;
  _set_tensor_from_state("output", output_, nullptr, &out_data_, &o_, state);
  _set_tensor_from_param("weights", weights_, nullptr, &w_, &w);
  vocabulary_ = w / o_;
}

void Embedding::forward() {
  // NaN and values past the 32-bit range truncate to the most negative integer: row 0.
  int64_t index = util::trunc_i32(in_data_[0]);
  if (index < 0) index = 0;
  if (static_cast<uint64_t>(index) >= vocabulary_) index = static_cast<int64_t>(vocabulary_ - 1);
  const float *row = w_ + static_cast<uint64_t>(index) * o_;
  if (!(accumulate_ == 0.0f)) {
    for (uint64_t i = 0; i < o_; ++i) out_data_[i] = out_data_[i] + row[i];
  } else {
    std::memcpy(out_data_, row, static_cast<size_t>(o_) * sizeof(float));
  }
}

}  // namespace qn::dnn::layers
