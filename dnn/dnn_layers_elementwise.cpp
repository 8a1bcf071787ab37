/*
 * Runs four per-element operations on state tensors: a sum, a plain copy, a scale-and-shift, and a
 * normalisation with its inverse. In each class set_property stores tensor names, check_sizes
 * compares the sizes behind those names, and bind resolves them and caches what forward needs. The
 * result is built in the output tensor: the input is copied there first where it has to be, and
 * the rest of the arithmetic is done in place. A changed tensor name therefore has no effect on
 * forward until the layer is bound again.
 */
#include "dnn/dnn_layers_elementwise.h"

#include <functional>

#include "dnn/dnn_net.h"
#include "dnn/dnn_state.h"

namespace qn::dnn::layers {

// ---- add -------------------------------------------------------------------------------------

Add::Add(const Net *net, const std::string &name) : Layer(net, name) { type_ = "add"; }

// Only the configured names travel to the copy. Its cached pointers stay at their null defaults,
// so the copy has to be bound to a state of its own before it runs.
Layer *Add::unbound_copy() const {
  auto *c = new Add(net_, name_);
  c->input_a_ = input_a_;
  c->input_b_ = input_b_;
  c->output_ = output_;
  return c;
}

bool Add::bound() const { return copied_ && added_ && out_ && out_data_; }

bool Add::set_property(const std::string &key, const SpecValue &value) {
  if (key == "input_a") input_a_ = spec_text(value);
  else if (key == "input_b") input_b_ = spec_text(value);
  else if (key == "output") output_ = spec_text(value);
  else return unknown_property("Add", key);
  return true;
}

// Each pair is compared on its own, so one wrong tensor can give two lines: sizes 4, 4 and 8 for
// input_a, input_b and output report both inputs against the output. The three lookups run before
// their results are combined, so that every missing tensor gets its message in one pass.
bool Add::check_sizes(bool verbose) const {
  bool ok_a = _check_tensor_in_state("input_a", input_a_);
  bool ok_b = _check_tensor_in_state("input_b", input_b_);
  bool ok_o = _check_tensor_in_state("output", output_);
  bool ok = ok_a && ok_b && ok_o;
  uint64_t a = state_size(input_a_, ok_a), b = state_size(input_b_, ok_b), o = state_size(output_, ok_o);
  // A failed lookup leaves its size at 0, and the zero tests then skip the comparison, so a
  // missing tensor is not reported again as a mismatch.
  if (a && b && a != b) {
    report("ERROR: '", name_, "' : 'input_a' size (", a, ") does not match 'input_b' size(", b, ").\n");
    ok = false;
  }
  if (a && o && a != o) {
    report("ERROR: '", name_, "' : 'input_a' size (", a, ") does not match 'output' size(", o, ").\n");
    ok = false;
  }
  if (b && o && b != o) {
    report("ERROR: '", name_, "' : 'input_b' size (", b, ") does not match 'output' size(", o, ").\n");
    return false;
  }
  if (ok && verbose) {
    listing_header();
    listing("    input_a : '", input_a_, "' (", a, ")\n", "    input_b : '", input_b_, "' (", b, ")\n",
            "    output  : '", output_, "' (", o, ")\n");
  }
  return ok;
}

// Decides which addend is copied into the output and which is added to it. Normally input_a is
// copied and input_b added; the roles change when input_b shares the output's data.
void Add::bind(State *state) {
  begin_bind(state);
  QNDNN_tensor *a = nullptr, *b = nullptr;
  float *b_data = nullptr;
  uint64_t a_size = 0, b_size = 0;
  _set_tensor_from_state("input_a", input_a_, &a, nullptr, &a_size, state);
  _set_tensor_from_state("input_b", input_b_, &b, &b_data, &b_size, state);
  uint64_t o_size = 0;
  _set_tensor_from_state("output", output_, &out_, &out_data_, &o_size, state);
  copied_ = a;
  added_ = b_data;
  // Summing into the second addend: start from it and add the first, so that nothing is
  // overwritten before it is read.
  if (b_data == out_data_) {
    copied_ = b;
    added_ = QNDNN_tensor_ptr(a);
  }
  // check_sizes has made the three sizes equal, so the size of input_a serves for the whole loop.
  n_ = a_size;
}

// The copy is left out when the copied addend already is the output. With input_a as the output,
// holding 2, and input_b holding 3, the output becomes 5; with all three names the same, 2 becomes
// 4.
void Add::forward() {
  if (QNDNN_tensor_ptr(copied_) != out_data_) QNDNN_tensor_copy(copied_, out_);
  for (uint64_t i = 0; i < n_; ++i) out_data_[i] = out_data_[i] + added_[i];
}

// ---- copy ------------------------------------------------------------------------------------

Copy::Copy(const Net *net, const std::string &name) : Layer(net, name) { type_ = "copy"; }

Layer *Copy::unbound_copy() const {
  auto *c = new Copy(net_, name_);
  c->input_ = input_;
  c->output_ = output_;
  return c;
}

bool Copy::bound() const { return in_ && out_; }

bool Copy::set_property(const std::string &key, const SpecValue &value) {
  if (key == "input") input_ = spec_text(value);
  else if (key == "output") output_ = spec_text(value);
  else return unknown_property("Copy", key);
  return true;
}

// The output may be larger than the input: 8 floats into 10 pass, 8 into 6 are refused. A missing
// output ends the check at once, while a missing input counts as size 0, passes the comparison and
// is caught by the ok_i returned at the end.
bool Copy::check_sizes(bool verbose) const {
  bool ok_i = _check_tensor_in_state("input", input_);
  if (!_check_tensor_in_state("output", output_)) return false;
  uint64_t i = state_size(input_, ok_i), o = state_size(output_, true);
  if (o && o < i) {
    report("ERROR: '", name_, "' : input ('", input_, "') must be smaller or same size as output ('", output_,
           "')\n");
    return false;
  }
  if (ok_i && verbose) {
    listing_header();
    listing("    input  : '", input_, "' (", i, ")\n", "    output : '", output_, "' (", o, ")\n");
  }
  return ok_i;
}

void Copy::bind(State *state) {
  begin_bind(state);
  _set_tensor_from_state("input", input_, &in_, nullptr, nullptr, state);
  _set_tensor_from_state("output", output_, &out_, nullptr, nullptr, state);
  // Data pointers are compared rather than names, so two tensors over the same memory also count
  // as one, and forward then does nothing.
  differ_ = QNDNN_tensor_ptr(in_) != QNDNN_tensor_ptr(out_);
}

void Copy::forward() {
  if (differ_) QNDNN_tensor_copy(in_, out_);
}

// ---- linear ----------------------------------------------------------------------------------

Linear::Linear(const Net *net, const std::string &name) : Layer(net, name) { type_ = "linear"; }

Layer *Linear::unbound_copy() const {
  auto *c = new Linear(net_, name_);
  c->input_ = input_;
  c->coefficient_ = coefficient_;
  c->intercept_ = intercept_;
  c->output_ = output_;
  return c;
}

bool Linear::bound() const { return in_ && out_; }

bool Linear::set_property(const std::string &key, const SpecValue &value) {
  if (key == "input") input_ = spec_text(value);
  else if (key == "coefficient") coefficient_ = spec_text(value);
  else if (key == "intercept") intercept_ = spec_text(value);
  else if (key == "output") output_ = spec_text(value);
  else return unknown_property("Linear", key);
  return true;
}

// An empty coefficient or intercept name means that the term is left out, and nothing is checked
// for it. A name that is set has to resolve, and its tensor must hold exactly one value per input
// element, because forward indexes it over the input's size.
bool Linear::check_sizes(bool verbose) const {
  bool ok_i = _check_tensor_in_state("input", input_);
  bool ok = ok_i;
  bool ok_c = false, ok_t = false;
  if (!coefficient_.empty()) {
    ok_c = _check_tensor_in_state("coefficient", coefficient_);
    if (!ok_c) ok = false;
  }
  if (!intercept_.empty()) {
    ok_t = _check_tensor_in_state("intercept", intercept_);
    if (!ok_t) ok = false;
  }
  bool ok_o = _check_tensor_in_state("output", output_);
  if (!ok_o) ok = false;
  uint64_t i = state_size(input_, ok_i), o = state_size(output_, ok_o);
  uint64_t c = state_size(coefficient_, ok_c), t = state_size(intercept_, ok_t);
  if (o && o < i) {
    report("ERROR: '", name_, "' : 'input' size (", i, ") should not be larger than output size (", o, ").\n");
    ok = false;
  }
  if (c && i && c != i) {
    report("ERROR: '", name_, "' : 'coefficient' size (", c, ") should be equal to the input size (", i, ").\n");
    ok = false;
  }
  if (t && i && t != i) {
    report("ERROR: '", name_, "' : 'intercept' size (", t, ") should be equal to the input size (", i, ").\n");
    return false;
  }
  if (ok && verbose) {
    listing_header();
    listing("    input : '", input_, "' (", i, ")\n", "    coefficient : '", coefficient_, "' (", c, ")\n",
            "    intercept : '", intercept_, "' (", t, ")\n", "    output  : '", output_, "' (", o, ")\n");
  }
  return ok;
}

void Linear::bind(State *state) {
  begin_bind(state);
  _set_tensor_from_state("input", input_, &in_, nullptr, &i_, state);
  _set_tensor_from_state("output", output_, &out_, &out_data_, nullptr, state);
  // Cleared first because bind can run again after a name has been emptied; a pointer kept from
  // the earlier bind would make forward apply a term that is no longer configured.
  coef_ = nullptr;
  icpt_ = nullptr;
  if (!coefficient_.empty()) _set_tensor_from_state("coefficient", coefficient_, nullptr, &coef_, nullptr, state);
  if (!intercept_.empty()) _set_tensor_from_state("intercept", intercept_, nullptr, &icpt_, nullptr, state);
}

// Applies the terms to the copy in the output, multiplication before addition: input 2 with
// coefficient 3 and intercept 1 gives 6, then 7. Both loops stop at the input's size, which
// check_sizes keeps within the output.
void Linear::forward() {
  QNDNN_tensor_copy(in_, out_);
  if (coef_)
    for (uint64_t i = 0; i < i_; ++i) out_data_[i] = out_data_[i] * coef_[i];
  if (icpt_)
    for (uint64_t i = 0; i < i_; ++i) out_data_[i] = out_data_[i] + icpt_[i];
}

// ---- offsetscaling ---------------------------------------------------------------------------

OffsetScaling::OffsetScaling(const Net *net, const std::string &name) : Layer(net, name) {
  type_ = "offsetscaling";
}

Layer *OffsetScaling::unbound_copy() const {
  auto *c = new OffsetScaling(net_, name_);
  c->input_ = input_;
  c->output_ = output_;
  c->memory_ = memory_;
  c->offset_ = offset_;
  c->scaling_ = scaling_;
  c->reverse_ = reverse_;
  return c;
}

bool OffsetScaling::bound() const { return in_ && out_ && memory_data_; }

bool OffsetScaling::set_property(const std::string &key, const SpecValue &value) {
  if (key == "input") input_ = spec_text(value);
  else if (key == "output") output_ = spec_text(value);
  else if (key == "memory") memory_ = spec_text(value);
  else if (key == "offset") offset_ = spec_text(value);
  else if (key == "scaling") scaling_ = spec_text(value);
  else if (key == "reverse") reverse_ = spec_number(value);
  else return unknown_property("OffsetScaling", key);
  return true;
}

bool OffsetScaling::check_sizes(bool verbose) const {
  bool ok_i = _check_tensor_in_state("input", input_);
  bool ok_o = _check_tensor_in_state("output", output_);
  bool ok_m = _check_tensor_in_state("memory", memory_);
  bool ok = ok_i && ok_o && ok_m;
  uint64_t i = state_size(input_, ok_i), o = state_size(output_, ok_o), m = state_size(memory_, ok_m);
  if (o && o < i) {
    report("ERROR: '", name_, "' : 'input' size (", i, ") should not be larger than output size (", o, ").\n");
    ok = false;
  }
  // The memory holds two vectors of the output's size, one behind the other, so an output of 4
  // needs at least 8 floats; more is accepted.
  if (o && 2 * o > m) {
    report("ERROR: '", name_, "' : 'memory' size (", m, ") must be at least double output size (", o, ").\n");
    ok = false;
  }
  uint64_t of = 0;
  // Offset and scaling are optional, but one that is named must match the output size exactly,
  // since bind reads one value of it for each output element.
  if (!offset_.empty()) {
    bool ok_f = _check_tensor_in_param("offset", offset_);
    of = param_size(offset_, ok_f);
    if (!ok_f) {
      ok = false;
    } else if (o && of != o) {
      report("ERROR: '", name_, "' : 'offset' size (", of, ") must be the same as output size (", o, ").\n");
      ok = false;
    }
  }
  if (!scaling_.empty()) {
    if (!_check_tensor_in_param("scaling", scaling_)) return false;
    uint64_t s = param_size(scaling_, true);
    if (o && s != o) {
      report("ERROR: '", name_, "' : 'scaling' size (", s, ") must be the same as output size (", o, ").\n");
      return false;
    }
  }
  if (ok && verbose) {
    listing_header();
    // The scaling is listed with the output's size, because the check above has made the two
    // equal.
    listing("    input : '", input_, "' (", i, ")\n", "    offset : '", offset_, "' (", of, ")\n",
            "    scaling : '", scaling_, "' (", scaling_.empty() ? 0 : o, ")\n", "    output  : '", output_,
            "' (", o, ")\n", "    memory  : '", memory_, "' (", m, ")\n");
  }
  return ok;
}

// Besides resolving the tensors, this fills the memory tensor, so that forward need not ask
// whether an offset or a scaling was given: a missing offset becomes 0 and a missing scaling 1.
// The steps depend on these vectors, so nothing else may write to that tensor between them.
void OffsetScaling::bind(State *state) {
  begin_bind(state);
  _set_tensor_from_state("input", input_, &in_, nullptr, nullptr, state);
  _set_tensor_from_state("output", output_, &out_, &out_data_, &o_, state);
  _set_tensor_from_state("memory", memory_, nullptr, &memory_data_, nullptr, state);
  const float *offset = nullptr, *scaling = nullptr;
  if (!offset_.empty()) _set_tensor_from_param("offset", offset_, nullptr, &offset, nullptr);
  if (!scaling_.empty()) _set_tensor_from_param("scaling", scaling_, nullptr, &scaling, nullptr);
  // Any value that does not equal 0 selects the reverse direction, NaN included, which agrees with
  // the test in forward.
  bool reverse = !(reverse_ == 0.0f);
  // The first o_ floats are the offsets and the next o_ the scales.
  float *off = memory_data_;
  scale_ = memory_data_ + o_;
  // The working vectors: normalising subtracts the offset and divides by the scale (a zero
  // scale counts as 1), de-normalising multiplies and adds back.
  for (uint64_t i = 0; i < o_; ++i) {
    // With offset 10 and scaling 4, normalising stores -10 and 0.25, and reverse stores 10 and 4.
    // The negated offset and the reciprocal leave forward with additions and multiplications only.
    off[i] = offset ? (reverse ? offset[i] : -offset[i]) : 0.0f;
    if (!scaling)
      scale_[i] = 1.0f;
    else if (reverse)
      scale_[i] = scaling[i];
    else
      scale_[i] = scaling[i] == 0.0f ? 1.0f : 1.0f / scaling[i];
  }
}

// The order of the two operations has to fit the vectors that bind prepared. With offset 10 and
// scaling 4, normalising turns 18 into (18 - 10) * 0.25 = 2, and reverse turns 2 into 2 * 4 + 10 =
// 18. The direction is read from reverse_ at each step, while the vectors keep the direction of
// the last bind, so a change of reverse needs a new bind before the next step.
void OffsetScaling::forward() {
  QNDNN_tensor_copy(in_, out_);
  const float *off = memory_data_;
  if (reverse_ == 0.0f) {
    for (uint64_t i = 0; i < o_; ++i) out_data_[i] = (out_data_[i] + off[i]) * scale_[i];
  } else {
    for (uint64_t i = 0; i < o_; ++i) out_data_[i] = out_data_[i] * scale_[i] + off[i];
  }
}

}  // namespace qn::dnn::layers
