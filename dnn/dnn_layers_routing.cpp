/*
 * Joins, picks, delays or blanks out vectors of state values, with one layer class per operation.
 * A layer starts as names and settings stored by set_property; check_sizes compares the sizes
 * behind the names and reports what does not fit, bind turns the names into tensor pointers, and
 * forward moves the values through those pointers. So forward needs an earlier bind and leaves
 * most size conditions to check_sizes. unbound_copy carries over names and settings but no
 * pointers, so a copy has to be bound before it can run.
 */
#include "dnn/dnn_layers_routing.h"

#include <cstring>
#include <functional>

#include "dnn/dnn_net.h"
#include "dnn/dnn_state.h"
#include "dnn/dnn_util.h"

namespace qn::dnn::layers {

using util::trunc_i32;

// ---- concat ----------------------------------------------------------------------------------

Concat::Concat(const Net *net, const std::string &name) : Layer(net, name) { type_ = "concat"; }

Layer *Concat::unbound_copy() const {
  auto *c = new Concat(net_, name_);
  c->inputs_ = inputs_;
  c->output_ = output_;
  return c;
}

bool Concat::bound() const { return !in_.empty() && out_; }

bool Concat::set_property(const std::string &key, const SpecValue &value) {
  if (key == "input") inputs_ = spec_names(value);
  else if (key == "output") output_ = spec_text(value);
  else return unknown_property("Concat", key);
  return true;
}

// Goes on after a missing input so that one run can report several problems. A missing output ends
// the check at once, because the sum then has nothing to be compared with.
bool Concat::check_sizes(bool verbose) const {
  bool ok = true;
  uint64_t sum = 0;
  std::vector<uint64_t> sizes;
  for (const std::string &name : inputs_) {
    bool ok_i = _check_tensor_in_state("input", name);
    if (!ok_i) ok = false;
    sizes.push_back(state_size(name, ok_i));
    sum += sizes.back();
  }
  if (!_check_tensor_in_state("output", output_)) return false;
  uint64_t o = state_size(output_, true);
  // A larger output is accepted: inputs of 3 and 4 values need 7, and in an output of 8 no input
  // reaches the last value. An output size of 0 skips the comparison.
  if (o && o < sum) {
    std::string names;
    for (const std::string &name : inputs_) names += name + " ";
    // The backspace takes back the blank after the last name on a terminal.
    report("ERROR: '", name_, "' : input sum [", sum, "] ('", names, "\b') must be smaller or same size as output [",
           o, "] ('", output_, "')\n");
    return false;
  }
  if (ok && verbose) {
    for (size_t k = 0; k < inputs_.size(); ++k) listing("    input  : '", inputs_[k], "' (", sizes[k], ")\n");
    listing("    output : '", output_, "' (", o, ")\n");
  }
  return ok;
}

void Concat::bind(State *state) {
  begin_bind(state);
  // Rebuilt from the names on every bind, so that each input is copied once.
  in_.clear();
  for (const std::string &name : inputs_) {
    QNDNN_tensor *t = nullptr;
    _set_tensor_from_state("input", name, &t, nullptr, nullptr, state);
    in_.push_back(t);
  }
  _set_tensor_from_state("output", output_, &out_, nullptr, nullptr, state);
}

// Places the inputs back to back by a running offset, in the order of the names: sizes 3, 4 and 2
// start at 0, 3 and 7. The sum is not compared with the output here; that it fits is settled by
// check_sizes.
void Concat::forward() {
  uint64_t offset = 0;
  for (QNDNN_tensor *t : in_) {
    QNDNN_tensor_copyoffset(t, out_, offset);
    offset += QNDNN_tensor_sz(t);
  }
}

// ---- select ----------------------------------------------------------------------------------

Select::Select(const Net *net, const std::string &name) : Layer(net, name) { type_ = "select"; }

Layer *Select::unbound_copy() const {
  auto *c = new Select(net_, name_);
  c->input_ = input_;
  c->indices_ = indices_;
  c->output_ = output_;
  return c;
}

bool Select::bound() const { return in_ && idx_ && out_; }

bool Select::set_property(const std::string &key, const SpecValue &value) {
  if (key == "input") input_ = spec_text(value);
  else if (key == "indices") indices_ = spec_text(value);
  else if (key == "output") output_ = spec_text(value);
  else return unknown_property("Select", key);
  return true;
}

bool Select::check_sizes(bool verbose) const {
  bool ok_i = _check_tensor_in_state("input", input_);
  bool ok_n = _check_tensor_in_state("indices", indices_);
  if (!_check_tensor_in_state("output", output_)) return false;
  bool ok = ok_i && ok_n;
  uint64_t i = state_size(input_, ok_i), n = state_size(indices_, ok_n), o = state_size(output_, true);
  // Forward writes one value per index, so 3 indices with an output of 5 leave the last 2 values
  // as they were. The index values themselves are not judged here because they may change from
  // step to step.
  if (o && o < n) {
    report("ERROR: '", name_, "' : 'indices' size (", n, ") should not be larger than output size (", o, ").\n");
    return false;
  }
  if (ok && verbose) {
    listing_header();
    listing("    input : '", input_, "' (", i, ")\n", "    indices : '", indices_, "' (", n, ")\n",
            "    output  : '", output_, "' (", o, ")\n");
  }
  return ok;
}

void Select::bind(State *state) {
  begin_bind(state);
  _set_tensor_from_state("input", input_, &in_, nullptr, &i_, state);
  _set_tensor_from_state("indices", indices_, &idx_, nullptr, nullptr, state);
  _set_tensor_from_state("output", output_, &out_, nullptr, nullptr, state);
}

// Takes the number of indices from the tensor and the upper bound from i_, the input size noted by
// bind. With an input of 5 values, index 4 passes and 5 throws. The check sits inside the loop, so
// outputs before the failing index have already been overwritten when the exception leaves.
void Select::forward() {
  const uint64_t n = QNDNN_tensor_sz(idx_);
  const float limit = static_cast<float>(i_);
  for (uint64_t k = 0; k < n; ++k) {
    float v = QNDNN_tensor_idx(idx_, static_cast<int64_t>(k));
    if (v >= limit) {
      report("ERROR: '", name_, "' : one of the indices (", v, ") ", "is out of the input bounds (input size: ", i_,
             ").\n");
      throw std::bad_function_call();
    }
    QNDNN_tensor_set(out_, static_cast<int64_t>(k), QNDNN_tensor_idx(in_, trunc_i32(v)));
  }
}

// ---- fixed_select ----------------------------------------------------------------------------

FixedSelect::FixedSelect(const Net *net, const std::string &name) : Layer(net, name) { type_ = "fixed_select"; }

Layer *FixedSelect::unbound_copy() const {
  auto *c = new FixedSelect(net_, name_);
  c->input_ = input_;
  c->output_ = output_;
  c->positions_ = positions_;
  return c;
}

// The positions come from set_property and not from a tensor; while they are empty the layer does
// not count as bound.
bool FixedSelect::bound() const { return in_ && out_ && !positions_.empty(); }

bool FixedSelect::set_property(const std::string &key, const SpecValue &value) {
  if (key == "input") input_ = spec_text(value);
  else if (key == "indices") positions_ = spec_positions(value);
  else if (key == "output") output_ = spec_text(value);
  else return unknown_property("FixedSelect", key);
  return true;
}

bool FixedSelect::check_sizes(bool verbose) const {
  bool ok_i = _check_tensor_in_state("input", input_);
  bool ok_o = _check_tensor_in_state("output", output_);
  bool ok = ok_i && ok_o;
  if (positions_.empty()) return false;
  uint64_t i = state_size(input_, ok_i), o = state_size(output_, ok_o), p = positions_.size();
  if (o && o < p) {
    report("ERROR: '", name_, "' : 'indices' size (", p, ") should not be larger than output size (", o, ").\n");
    ok = false;
  }
  // Goes on after a bad position so that each one is reported. For an input of 4 values, 3 is the
  // last valid position. A size of 0 skips the test, which would otherwise reject every position.
  if (i) {
    for (uint64_t pos : positions_) {
      if (pos >= i) {
        report("ERROR: '", name_, "' : one of the indices (", pos, ") ", "is out of the input bounds (input size: ", i,
               ").\n");
        ok = false;
      }
    }
  }
  if (ok && verbose) {
    listing_header();
    std::ostringstream list;
    for (size_t k = 0; k < positions_.size(); ++k) list << (k ? ", " : "") << positions_[k];
    listing("    input : '", input_, "' (", i, ")\n", "    indices : [", list.str(), "]\n", "    output  : '",
            output_, "' (", o, ")\n");
  }
  return ok;
}

void FixedSelect::bind(State *state) {
  begin_bind(state);
  _set_tensor_from_state("input", input_, &in_, nullptr, &i_, state);
  _set_tensor_from_state("output", output_, &out_, nullptr, nullptr, state);
}

void FixedSelect::forward() {
  // Every position was checked against the input when the layer was bound.
  for (size_t k = 0; k < positions_.size(); ++k)
    QNDNN_tensor_set(out_, static_cast<int64_t>(k), QNDNN_tensor_idx(in_, static_cast<int64_t>(positions_[k])));
}

// ---- delay -----------------------------------------------------------------------------------

Delay::Delay(const Net *net, const std::string &name) : Layer(net, name) { type_ = "delay"; }

Layer *Delay::unbound_copy() const {
  auto *c = new Delay(net_, name_);
  c->input_ = input_;
  c->memory_ = memory_;
  c->output_ = output_;
  return c;
}

bool Delay::bound() const { return in_data_ && out_data_ && memory_data_; }

bool Delay::set_property(const std::string &key, const SpecValue &value) {
  if (key == "input") input_ = spec_text(value);
  else if (key == "memory") memory_ = spec_text(value);
  else if (key == "output") output_ = spec_text(value);
  else return unknown_property("Delay", key);
  return true;
}

bool Delay::check_sizes(bool verbose) const {
  bool ok_i = _check_tensor_in_state("input", input_);
  bool ok_o = _check_tensor_in_state("output", output_);
  bool ok_m = _check_tensor_in_state("memory", memory_);
  bool ok = ok_i && ok_o && ok_m;
  uint64_t i = state_size(input_, ok_i), o = state_size(output_, ok_o), m = state_size(memory_, ok_m);
  if (i && o && i != o) {
    report("ERROR: '", name_, "' : input ('", input_, "') must be the same size as output ('", output_, "')\n");
    ok = false;
  }
  // The memory holds whole frames of the input's size: 12 values for an input of 4 make a delay of
  // 3 steps, while 10 would leave a partial frame. Testing i first also avoids a division by zero.
  if (i && m && m % i) {
    report("ERROR: '", name_, "' : memory ('", memory_, "') size must be an integer multiple of input ('", input_,
           "') size\n");
    return false;
  }
  if (ok && verbose) {
    listing_header();
    listing("    input  : '", input_, "' (", i, ")\n", "    memory : '", memory_, "' (", m, ")\n", "    output : '",
            output_, "' (", o, ")\n", "    delay  : ", m / i, "\n");
  }
  return ok;
}

void Delay::bind(State *state) {
  begin_bind(state);
  QNDNN_tensor *in = nullptr, *out = nullptr, *memory = nullptr;
  uint64_t m = 0;
  _set_tensor_from_state("input", input_, &in, &in_data_, &i_, state);
  _set_tensor_from_state("output", output_, &out, &out_data_, nullptr, state);
  _set_tensor_from_state("memory", memory_, &memory, &memory_data_, &m, state);
  // Forward copies memory to output, shifts the memory, then stores the input. An output sharing
  // storage with the input would overwrite the new frame before it is stored, and sharing with the
  // memory would mix either of them up with the delay line. The first clash found is the one
  // reported.
  const char *clash = nullptr;
  if (QNDNN_tensor_overlap(in, memory)) clash = "input and memory";
  else if (QNDNN_tensor_overlap(out, memory)) clash = "output and memory";
  else if (QNDNN_tensor_overlap(in, out)) clash = "input and output";
  if (clash) {
    report("ERROR: '", name_, "' : ", clash, " state cannot overlap\n");
    throw std::bad_function_call();
  }
  delay_ = m / i_;
}

// The newest frame lies at the front of the memory and the oldest at the end. With 4 values per
// frame and a delay of 3, oldest is 8: values 8 to 11 go to the output, 0 to 7 move to 4 to 11,
// and the input fills 0 to 3. The output copy must come first, since the shift overwrites the
// oldest frame.
void Delay::forward() {
  const size_t frame = static_cast<size_t>(i_) * sizeof(float);
  const uint64_t oldest = (delay_ - 1) * i_;
  std::memcpy(out_data_, memory_data_ + oldest, frame);
  // Source and target overlap for a delay above 2, which memcpy does not permit. With a delay of 1
  // there is nothing to shift, and the input replaces the frame just sent out.
  if (oldest) std::memmove(memory_data_ + i_, memory_data_, static_cast<size_t>(oldest) * sizeof(float));
  std::memcpy(memory_data_, in_data_, frame);
}

// ---- hold_zero -------------------------------------------------------------------------------

HoldZero::HoldZero(const Net *net, const std::string &name) : Layer(net, name) { type_ = "hold_zero"; }

Layer *HoldZero::unbound_copy() const {
  auto *c = new HoldZero(net_, name_);
  c->input_ = input_;
  c->output_ = output_;
  c->countdown_ = countdown_;
  return c;
}

bool HoldZero::bound() const { return in_ && out_ && count_; }

bool HoldZero::set_property(const std::string &key, const SpecValue &value) {
  if (key == "input") input_ = spec_text(value);
  else if (key == "output") output_ = spec_text(value);
  else if (key == "countdown") countdown_ = spec_text(value);
  else return unknown_property("HoldZero", key);
  return true;
}

bool HoldZero::check_sizes(bool verbose) const {
  bool ok_i = _check_tensor_in_state("input", input_);
  bool ok_o = _check_tensor_in_state("output", output_);
  bool ok_c = _check_tensor_in_state("countdown", countdown_);
  bool ok = ok_i && ok_o && ok_c;
  uint64_t i = state_size(input_, ok_i), o = state_size(output_, ok_o), c = state_size(countdown_, ok_c);
  if (i && o && i != o) {
    report("ERROR: '", name_, "' : input ('", input_, "') must be the same size as output ('", output_, "')\n");
    ok = false;
  }
  if (c >= 2) {
    report("ERROR: '", name_, "' : countdown ('", countdown_, "') must be 1\n");
    ok = false;
  } else if (ok && verbose) {
    listing_header();
    listing("    input     : '", input_, "' (", i, ")\n", "    output    : '", output_, "' (", o, ")\n",
            "    countdown : '", countdown_, "' (", c, ")\n");
  }
  return ok;
}

void HoldZero::bind(State *state) {
  begin_bind(state);
  _set_tensor_from_state("input", input_, &in_, nullptr, nullptr, state);
  _set_tensor_from_state("output", output_, &out_, nullptr, nullptr, state);
  _set_tensor_from_state("count_down", countdown_, &count_, nullptr, nullptr, state);
  // When input and output start at the same address the layer works in place, and forward can
  // leave out the copy.
  differ_ = QNDNN_tensor_ptr(in_) != QNDNN_tensor_ptr(out_);
}

// A countdown of 3 gives three steps of zeros, leaving 2, 1 and 0 behind, and the input passes
// from the fourth step on. In place, the zeros overwrite the input itself; after the countdown the
// values are already where they belong, so nothing is done.
void HoldZero::forward() {
  int32_t c = trunc_i32(QNDNN_tensor_idx(count_, 0));
  if (c > 0) {
    QNDNN_tensor_fill(out_, 0.0f);
    QNDNN_tensor_set(count_, 0, static_cast<float>(c - 1));
  } else if (differ_) {
    QNDNN_tensor_copy(in_, out_);
  }
}

}  // namespace qn::dnn::layers
