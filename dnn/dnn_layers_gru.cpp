/*
 * Advances gated recurrent layers by one time step, with the output tensor serving as both the old
 * and the new hidden state. A step forms sums for the update gate, the reset gate and the
 * candidate, from the input and from the old state, and then blends the candidate into the state.
 * The gru class does this in one working tensor and can apply the reset gate before or after the
 * recurrent product. The gru2 and gru3 classes put input sums and recurrent sums into two tensors
 * and hand them to gru_gates_step. The state is overwritten last, since the recurrent products
 * read it.
 */
#include "dnn/dnn_layers_gru.h"

#include <cstring>

#include "dnn/dnn_net.h"
#include "dnn/dnn_state.h"
#include "dnn/qndnn_kernels.h"

namespace qn::dnn::layers {

namespace {

// memmove allows source and destination to overlap: a gru3 layer may name one tensor as both input
// and zrh, and the copy then changes nothing.
void copy_floats(float *dst, const float *src, uint64_t n) {
  std::memmove(dst, src, static_cast<size_t>(n) * sizeof(float));
}

// h = (1 - z) x n + h x z, the old h read before it is overwritten.
inline float update(float z, float n, float h) {
  // The gate z weighs the old state: z = 1 keeps h and z = 0 takes n. With z = 0.25, n = 2 and h =
  // 4 the result is 1.5 + 1 = 2.5.
  float a = (1.0f - z) * n;
  float b = h * z;
  return a + b;
}

// The recurrent-weights relation every class tests: false when it fails.
bool recurrent_ok(const std::string &name, uint64_t size, uint64_t h) {
  // There is one row per state element, with three blocks of H columns, hence exactly 48 weights
  // for an output of 4. A size of 0 belongs to a tensor that has already failed its own check, so
  // it passes here without a second message.
  if (!size || !h || size == 3 * h * h) return true;
  report("ERROR: '", name, "' : 'recurrent_weights' size (", size, ")", " does not match 'output' size (", h, ")",
         " should be ", 3 * h * h, "\n");
  return false;
}

// Each input value has one row of 3 * H weights, so an output of 4 and an input of 10 need exactly
// 120.
bool input_weights_ok(const std::string &name, uint64_t size, uint64_t h, uint64_t i) {
  if (!size || !h || !i || size == 3 * h * i) return true;
  report("ERROR: '", name, "' : 'input_weights' size (", size, ")", " does not match 'output' size (", h, ") and ",
         " 'input' size (", i, "),", " should be ", 3 * h * i, "\n");
  return false;
}

// The gate tensors are work areas of which the first 3 * H floats are used, so unlike the weights
// they may be larger: an output of 4 needs 12 or more.
bool gate_tensor_ok(const std::string &name, const char *key, uint64_t size, uint64_t h) {
  if (!size || !h || size >= 3 * h) return true;
  report("ERROR: '", name, "' : '", key, "' size (", size, ")", " and 'output' size (", h, ") do not match,", " ",
         key, " size should be at least 3 times the output size (", 3 * h, ")\n");
  return false;
}

}  // namespace

// On entry zrh holds the input sums and recur the recurrent sums, each as three blocks of hs
// floats in the order update gate, reset gate, candidate. The caller must have computed recur from
// the old h. The work is done inside zrh, which on return holds the two gates and the new state;
// recur is only read.
void gru_gates_step(float *zrh, const float *recur, float *h, uint64_t hs, int32_t activation) {
  for (uint64_t j = 0; j < 2 * hs; ++j) zrh[j] = recur[j] + zrh[j];
  // The two gates lie side by side, so one call covers both and stops short of the candidate
  // block, which has its own activation.
  QNDNN_activation(QNDNN_ACTIVATION_SIGMOID, zrh, zrh, 2 * hs);
  const float *z = zrh, *r = zrh + hs;
  float *n = zrh + 2 * hs;
  // The reset gate scales the finished recurrent sum, not the state that went into it. With one
  // unit and no activation, recurrent sum 2, reset gate 0.25 and input sum 0.5 give a candidate of
  // 1; an update gate of 0.5 and an old state of 3 then give 0.5 + 1.5 = 2.
  for (uint64_t j = 0; j < hs; ++j) n[j] = (recur[2 * hs + j] * r[j]) + n[j];
  // Code 0 stands for no activation, and the candidate then stays linear.
  if (activation) QNDNN_activation(activation, n, n, hs);
  for (uint64_t j = 0; j < hs; ++j) n[j] = update(z[j], n[j], h[j]);
  copy_floats(h, n, hs);
}

// ---- gru -------------------------------------------------------------------------------------

GRU::GRU(const Net *net, const std::string &name) : Layer(net, name) { type_ = "gru"; }

Layer *GRU::unbound_copy() const {
  auto *c = new GRU(net_, name_);
  c->input_ = input_;
  c->output_ = output_;
  c->input_weights_ = input_weights_;
  c->recurrent_weights_ = recurrent_weights_;
  c->biases_ = biases_;
  c->working_mem_ = working_mem_;
  c->reset_after_ = reset_after_;
  c->activation_ = activation_;
  c->recurrent_activation_ = recurrent_activation_;
  return c;
}

bool GRU::bound() const { return x_ && h_ && wx_ && wh_ && b_ && mem_; }

// The two activation keys pass on the result of assign_activation, so an unknown name is refused
// and the earlier choice stays in force. The other keys store their value unchecked; whether a
// tensor name resolves is seen only in check_sizes.
bool GRU::set_property(const std::string &key, const SpecValue &value) {
  if (key == "input") input_ = spec_text(value);
  else if (key == "output") output_ = spec_text(value);
  else if (key == "input_weights") input_weights_ = spec_text(value);
  else if (key == "recurrent_weights") recurrent_weights_ = spec_text(value);
  else if (key == "biases") biases_ = spec_text(value);
  else if (key == "working_mem") working_mem_ = spec_text(value);
  else if (key == "reset_after") reset_after_ = spec_number(value);
  else if (key == "activation") return assign_activation(&activation_, value);
  else if (key == "recurrent_activation") return assign_activation(&recurrent_activation_, value);
  else return unknown_property("GRU", key);
  return true;
}

bool GRU::check_sizes(bool verbose) const {
  bool ok_i = _check_tensor_in_state("input", input_);
  bool ok_o = _check_tensor_in_state("output", output_);
  bool ok_m = _check_tensor_in_state("working_mem", working_mem_);
  bool ok_x = _check_tensor_in_param("input_weights", input_weights_);
  bool ok_h = _check_tensor_in_param("recurrent_weights", recurrent_weights_);
  bool ok_b = _check_tensor_in_param("biases", biases_);
  bool ok = ok_i && ok_o && ok_m && ok_x && ok_h && ok_b;
  uint64_t i = state_size(input_, ok_i), h = state_size(output_, ok_o), m = state_size(working_mem_, ok_m);
  uint64_t wx = param_size(input_weights_, ok_x), wh = param_size(recurrent_weights_, ok_h);
  uint64_t b = param_size(biases_, ok_b);
  // bind derives after_ by the same test, so the sizes checked here fit the branch that forward
  // takes.
  const bool after = spec_flag(SpecValue(reset_after_));
  // The step divides this tensor into six blocks of H floats, three for the input sums and three
  // for the recurrent part: an output of 4 needs 24.
  if (m && h && m < 6 * h) {
    report("ERROR: '", name_, "' : 'working_mem' size (", m, ")", " and 'output' size (", h, ") do not match,",
           " working memory size must not be less than 6 * output size (", 6 * h, ")\n");
    ok = false;
  }
  if (!input_weights_ok(name_, wx, h, i)) ok = false;
  if (!recurrent_ok(name_, wh, h)) return false;
  // The step reads 3H biases, 6H with reset_after: fewer would be read past their end.
  const uint64_t need = (after ? 6 : 3) * h;
  // For an output of 4 the minimum is 12, or 24 with reset_after; further biases are accepted and
  // not read.
  if (b && h && b < need) {
    report("ERROR: '", name_, "' : 'biases' size (", b, ") and 'output' size (", h,
           ") do not match, biases should be at least ", need, "\n");
    return false;
  }
  if (ok && verbose) {
    listing_header();
    listing("    input                : '", input_, "' (", i, ")\n", "    output               : '", output_, "' (",
            h, ")\n", "    input_weights        : '", input_weights_, "' (", i, " x ", 3 * h, ")\n",
            "    recurrent_weights    : '", recurrent_weights_, "' (", h, " x ", 3 * h, ")\n",
            "    biases               : '", biases_, "' (", b, ")\n", "    reset_after          : ",
            after ? "true" : "false", "\n", "    working_mem          : '", working_mem_, "' (", m, ")\n");
    if (activation_)
      listing("    activation           : '", QNDNN_activation_name(activation_), "'\n",
              "    recurrent activation : '", QNDNN_activation_name(recurrent_activation_), "'\n");
  }
  return ok;
}

void GRU::bind(State *state) {
  begin_bind(state);
  float *x = nullptr;
  _set_tensor_from_state("input", input_, nullptr, &x, &i_, state);
  x_ = x;
  _set_tensor_from_state("output", output_, nullptr, &h_, &h_size_, state);
  _set_tensor_from_param("input_weights", input_weights_, nullptr, &wx_, nullptr);
  _set_tensor_from_param("recurrent_weights", recurrent_weights_, nullptr, &wh_, nullptr);
  _set_tensor_from_param("biases", biases_, nullptr, &b_, nullptr);
  _set_tensor_from_state("working_mem", working_mem_, nullptr, &mem_, nullptr, state);
  after_ = spec_flag(SpecValue(reset_after_));
}

// Blocks s0 to s2 take the input sums and s3 to s5 the recurrent ones, each in the order update
// gate, reset gate, candidate. Then s3 and s4 turn into the gates and s5 into the candidate, while
// h_ keeps the old state until the last loop.
void GRU::forward() {
  const uint64_t hs = h_size_, stride = 3 * hs;
  float *s0 = mem_, *s1 = mem_ + hs, *s2 = mem_ + 2 * hs, *s3 = mem_ + 3 * hs, *s4 = mem_ + 4 * hs,
        *s5 = mem_ + 5 * hs;
  // The three gates' sums lie side by side in the working memory, as their weights do in each
  // row: one product over all their columns streams each row of weights once. Every column
  // still adds its rows in order, so the sums are those of three products of one gate each.
  copy_floats(s0, b_, stride);
  // The product adds to what its target already holds, so the biases copied just before become
  // part of the sums.
  QNDNN_kernel_matvec_acc(s0, wx_, stride, x_, i_, stride);
  if (after_) {
    // The candidate's recurrent sum reads the state itself here, so all three gates share one
    // product too.
    copy_floats(s3, b_ + 3 * hs, stride);
    QNDNN_kernel_matvec_acc(s3, wh_, stride, h_, hs, stride);
  } else {
    // Without reset_after only the columns of the two gates can be computed now, because the
    // candidate's product has to wait for the reset gate. This mode has a single set of biases,
    // already in s0 to s2, so the recurrent sums start from zero.
    std::memset(s3, 0, static_cast<size_t>(2 * hs) * sizeof(float));
    QNDNN_kernel_matvec_acc(s3, wh_, stride, h_, hs, 2 * hs);
  }
  for (uint64_t j = 0; j < hs; ++j) s3[j] = s0[j] + s3[j];
  for (uint64_t j = 0; j < hs; ++j) s4[j] = s1[j] + s4[j];
  QNDNN_activation(recurrent_activation_, s3, s3, hs);
  QNDNN_activation(recurrent_activation_, s4, s4, hs);
  if (!after_) {
    std::memset(s5, 0, static_cast<size_t>(hs) * sizeof(float));
    // From here s4 holds the gated state instead of the reset gate, as the vector for the
    // candidate's product. The weights start 2 * hs floats into each row, at the candidate's
    // columns, while the stride remains the full row. With one unit, state 2, gate 0.5 and weight
    // 3 the sum is 3 * (2 * 0.5) = 3.
    for (uint64_t j = 0; j < hs; ++j) s4[j] = h_[j] * s4[j];
    QNDNN_kernel_matvec_acc(s5, wh_ + 2 * hs, stride, s4, hs, hs);
  } else {
    // The gate scales the finished sum, recurrent bias included: state 2, weight 3, bias 1 and
    // gate 0.5 give 0.5 * (6 + 1) = 3.5.
    for (uint64_t j = 0; j < hs; ++j) s5[j] = s4[j] * s5[j];
  }
  for (uint64_t j = 0; j < hs; ++j) s5[j] = s2[j] + s5[j];
  if (activation_) QNDNN_activation(activation_, s5, s5, hs);
  // Each element needs only its own old value, so the state can be replaced in place once both
  // recurrent products are done.
  for (uint64_t j = 0; j < hs; ++j) h_[j] = update(s3[j], s5[j], h_[j]);
}

// ---- gru2 and gru3 ---------------------------------------------------------------------------

GRU2::GRU2(const Net *net, const std::string &name) : GRU2(net, name, false) {}

// With projected set, the input already holds the three blocks of input sums, so the layer needs
// no input weights.
GRU2::GRU2(const Net *net, const std::string &name, bool projected) : Layer(net, name), projected_(projected) {
  type_ = projected ? "gru3" : "gru2";
}

GRU3::GRU3(const Net *net, const std::string &name) : GRU2(net, name, true) {}

// The class is chosen by projected_, so GRU3 can reuse this method and still get an object with
// its own set_property.
Layer *GRU2::unbound_copy() const {
  GRU2 *c = projected_ ? new GRU3(net_, name_) : new GRU2(net_, name_);
  c->input_ = input_;
  c->output_ = output_;
  c->input_weights_ = input_weights_;
  c->recurrent_weights_ = recurrent_weights_;
  c->biases_ = biases_;
  c->zrh_ = zrh_;
  c->recur_ = recur_;
  c->activation_ = activation_;
  return c;
}

Layer *GRU3::unbound_copy() const { return GRU2::unbound_copy(); }

// A projected layer leaves wx_ null, so that pointer counts only for gru2.
bool GRU2::bound() const { return x_ && h_ && zrh_data_ && recur_data_ && wh_ && (projected_ || wx_); }

bool GRU2::set_property(const std::string &key, const SpecValue &value) {
  if (key == "input") input_ = spec_text(value);
  else if (key == "output") output_ = spec_text(value);
  else if (key == "input_weights") input_weights_ = spec_text(value);
  else if (key == "recurrent_weights") recurrent_weights_ = spec_text(value);
  else if (key == "biases") biases_ = spec_text(value);
  else if (key == "zrh") zrh_ = spec_text(value);
  else if (key == "recur") recur_ = spec_text(value);
  else if (key == "activation") return assign_activation(&activation_, value);
  else return unknown_property("GRU2", key);
  return true;
}

// Repeats the keys of GRU2 without input_weights, so that gru3 refuses this key and the warning
// carries its own class name.
bool GRU3::set_property(const std::string &key, const SpecValue &value) {
  if (key == "input") input_ = spec_text(value);
  else if (key == "output") output_ = spec_text(value);
  else if (key == "recurrent_weights") recurrent_weights_ = spec_text(value);
  else if (key == "biases") biases_ = spec_text(value);
  else if (key == "zrh") zrh_ = spec_text(value);
  else if (key == "recur") recur_ = spec_text(value);
  else if (key == "activation") return assign_activation(&activation_, value);
  else return unknown_property("GRU3", key);
  return true;
}

bool GRU2::check_sizes(bool verbose) const {
  bool ok_i = _check_tensor_in_state("input", input_);
  bool ok_o = _check_tensor_in_state("output", output_);
  bool ok_z = _check_tensor_in_state("zrh", zrh_);
  bool ok_r = _check_tensor_in_state("recur", recur_);
  // A projected layer skips this lookup, and with it the message about a name that was not set.
  bool ok_x = projected_ || _check_tensor_in_param("input_weights", input_weights_);
  bool ok_h = _check_tensor_in_param("recurrent_weights", recurrent_weights_);
  bool ok_b = _check_tensor_in_param("biases", biases_);
  bool ok = ok_i && ok_o && ok_z && ok_r && ok_x && ok_h && ok_b;
  uint64_t i = state_size(input_, ok_i), h = state_size(output_, ok_o);
  uint64_t z = state_size(zrh_, ok_z), r = state_size(recur_, ok_r);
  uint64_t wx = projected_ ? 0 : param_size(input_weights_, ok_x), wh = param_size(recurrent_weights_, ok_h);
  uint64_t b = param_size(biases_, ok_b);
  // The projected input is read 3H values deep.
  if (projected_ && i && h && i < 3 * h) {
    report("ERROR: '", name_, "' : 'input' size (", i, ") and 'output' size (", h,
           ") do not match, input should be at least 3 times the output size (", 3 * h, ")\n");
    ok = false;
  }
  if (!gate_tensor_ok(name_, "zrh", z, h)) ok = false;
  if (!gate_tensor_ok(name_, "recur", r, h)) ok = false;
  if (!projected_ && !input_weights_ok(name_, wx, h, i)) ok = false;
  if (!recurrent_ok(name_, wh, h)) ok = false;
  // Two sets of 3 * H biases are required, 24 values for an output of 4: the first for the input
  // sums, the second for the recurrent sums. A projected layer reads only the second set, which
  // still starts at 3 * H, so the full size applies to it too.
  if (b && h && b != 6 * h) {
    report("ERROR: '", name_, "' : 'output' size (", h, ")", " and 'biases' size (", b, ")",
           " do not match, should be equal\n");
    return false;
  }
  if (ok && verbose) {
    listing_header();
    listing("    input             : '", input_, "' (", i, ")\n", "    output            : '", output_, "' (", h,
            ")\n");
    if (!projected_) listing("    input_weights     : '", input_weights_, "' (", i, " x ", 3 * h, ")\n");
    listing("    recurrent_weights : '", recurrent_weights_, "' (", h, " x ", 3 * h, ")\n",
            "    biases            : '", biases_, "' (", b, ")\n", "    zrh               : '", zrh_, "' (", z,
            ")\n", "    recur             : '", recur_, "' (", r, ")\n");
    if (activation_) listing("    activation        : '", QNDNN_activation_name(activation_), "'\n");
  }
  return ok;
}

void GRU2::bind(State *state) {
  begin_bind(state);
  float *x = nullptr;
  _set_tensor_from_state("input", input_, nullptr, &x, &i_, state);
  x_ = x;
  _set_tensor_from_state("output", output_, nullptr, &h_, &h_size_, state);
  _set_tensor_from_state("zrh", zrh_, nullptr, &zrh_data_, nullptr, state);
  _set_tensor_from_state("recur", recur_, nullptr, &recur_data_, nullptr, state);
  wx_ = nullptr;
  if (!projected_) _set_tensor_from_param("input_weights", input_weights_, nullptr, &wx_, nullptr);
  _set_tensor_from_param("recurrent_weights", recurrent_weights_, nullptr, &wh_, nullptr);
  _set_tensor_from_param("biases", biases_, nullptr, &b_, nullptr);
}

void GRU2::forward() {
  const uint64_t hs = h_size_, cols = 3 * hs;
  if (projected_) {
    // The first 3 * H input values are taken as finished sums, with neither weights nor the first
    // set of biases applied. Working on the copy keeps a separate input tensor unchanged when
    // gru_gates_step overwrites zrh.
    copy_floats(zrh_data_, x_, cols);
  } else {
    copy_floats(zrh_data_, b_, cols);
    QNDNN_kernel_matvec_acc(zrh_data_, wx_, cols, x_, i_, cols);
  }
  // The second set of biases starts the recurrent sums. This product reads the old state, so it
  // has to come before gru_gates_step, which replaces h_.
  copy_floats(recur_data_, b_ + cols, cols);
  QNDNN_kernel_matvec_acc(recur_data_, wh_, cols, h_, hs, cols);
  gru_gates_step(zrh_data_, recur_data_, h_, hs, activation_);
}

}  // namespace qn::dnn::layers
