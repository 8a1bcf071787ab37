/*
 * Reduces a vector of scores to a single index, either by a random draw weighted by the scores or
 * by taking the largest. SamplePDF passes the scores through power_score into the cdf tensor,
 * turns them there into running sums, and compares those with a scaled random number from the
 * bound state. Argmax makes one scan over the input. Both need bind first, and the input size it
 * records sets the length of their loops.
 */
#include "dnn/dnn_layers_sampling.h"

#include <cstring>

#include "dnn/dnn_net.h"
#include "dnn/dnn_state.h"
#include "dnn/dnn_util.h"

namespace qn::dnn::layers {

using util::bits_of;
using util::float_of;

namespace {

// The float's bit pattern read as an integer is a piecewise-linear base-2 logarithm; scaling it
// by 1 + boost and reading it back as a float approximates 0.957 x score^(1 + boost).
float power_score(float score, float exponent) {
  // The unsigned addition wraps, so it subtracts 0x3F800001, one more than the bits of 1.0; scores
  // below 1 thus give negative numbers. Score 4 gives 16777215, and with exponent 2 the final
  // result is about 15.3, which is 0.957 x 16.
  int32_t a = static_cast<int32_t>(bits_of(score) + 0xC07FFFFFu);
  float g = static_cast<float>(a) * exponent;
  g = g + 1064631168.0f;  // 0x4E7DD3EE; as an integer 0x3F74FB80
  return float_of(static_cast<uint32_t>(util::trunc_i32(g)));
}

}  // namespace

// ---- sample_pdf ------------------------------------------------------------------------------

SamplePDF::SamplePDF(const Net *net, const std::string &name) : Layer(net, name) { type_ = "sample_pdf"; }

Layer *SamplePDF::unbound_copy() const {
  auto *c = new SamplePDF(net_, name_);
  c->input_ = input_;
  c->cdf_ = cdf_;
  c->output_ = output_;
  c->boost_ = boost_;
  c->floor_ = floor_;
  return c;
}

bool SamplePDF::bound() const { return in_data_ && cdf_data_ && out_; }

bool SamplePDF::set_property(const std::string &key, const SpecValue &value) {
  if (key == "input") input_ = spec_text(value);
  else if (key == "cdf") cdf_ = spec_text(value);
  else if (key == "output") output_ = spec_text(value);
  else if (key == "boost") boost_ = spec_number(value);
  else if (key == "floor") floor_ = spec_number(value);
  else return unknown_property("SamplePDF", key);
  return true;
}

bool SamplePDF::check_sizes(bool verbose) const {
  bool ok_i = _check_tensor_in_state("input", input_);
  bool ok_o = _check_tensor_in_state("output", output_);
  bool ok_c = _check_tensor_in_state("cdf", cdf_);
  bool ok = ok_i && ok_o && ok_c;
  uint64_t n = state_size(input_, ok_i), o = state_size(output_, ok_o), c = state_size(cdf_, ok_c);
  // The cdf may be longer than the input; forward uses its first n values.
  if (c && c < n) {
    report("ERROR: '", name_, "' : cdf ('", cdf_, "') size must be at least the same size as input ('", input_,
           "') size\n");
    ok = false;
  }
  if (o >= 2) {
    report("ERROR: '", name_, "' : 'output' size (", o, ") is not 1.\n");
    ok = false;
  } else if (ok && verbose) {
    listing_header();
    listing("    input  : '", input_, "' (", n, ")\n", "    output : '", output_, "' (", o, ")\n",
            "    cdf    : '", cdf_, "' (", c, ")\n", "    boost  : ", boost_, "\n", "    floor  : ", floor_, "\n");
  }
  return ok;
}

void SamplePDF::bind(State *state) {
  begin_bind(state);
  // Fetched through a local, since the address of in_data_, a pointer to const float, does not
  // convert to float **.
  float *in = nullptr;
  _set_tensor_from_state("input", input_, nullptr, &in, &n_, state);
  in_data_ = in;
  _set_tensor_from_state("output", output_, &out_, nullptr, nullptr, state);
  _set_tensor_from_state("cdf", cdf_, nullptr, &cdf_data_, nullptr, state);
}

// Powers 0.1, 0.3 and 0.6 with a floor of 0.2 sum to 1, so 0.2 is taken off each and negatives
// become 0; the running sums are 0, 0.1 and 0.5. A draw of 0.5 makes the target 0.25 and selects
// index 2. The floor needs the full sum, hence the two passes.
void SamplePDF::forward() {
  const float exponent = boost_ + 1.0f;
  float s = 0.0f;
  for (uint64_t i = 0; i < n_; ++i) {
    float p = power_score(in_data_[i], exponent);
    cdf_data_[i] = p;
    s = s + p;
  }
  const float t = s * floor_;
  float c = 0.0f;
  for (uint64_t i = 0; i < n_; ++i) {
    float d = cdf_data_[i] - t;
    if (0.0f > d) d = 0.0f;
    c = d + c;
    cdf_data_[i] = c;
  }
  const float total = cdf_data_[n_ - 1];
  // One draw per step, also when there is nothing to choose from, so that the generator's
  // position depends only on the number of steps.
  const float r = state_->urand();
  if (n_ == 1) {
    QNDNN_tensor_set(out_, 0, 0.0f);
    return;
  }
  const float target = total * r;
  // The last index is the fallback, so the loop need not test it; it also results when the floor
  // has removed the whole mass and the total is 0. The strict comparison passes over leading
  // entries without mass even for a target of 0.
  uint64_t result = n_ - 1;
  for (uint64_t i = 0; i + 1 < n_; ++i) {
    if (cdf_data_[i] > target) {
      result = i;
      break;
    }
  }
  QNDNN_tensor_set(out_, 0, static_cast<float>(result));
}

// ---- argmax ----------------------------------------------------------------------------------

Argmax::Argmax(const Net *net, const std::string &name) : Layer(net, name) { type_ = "argmax"; }

Layer *Argmax::unbound_copy() const {
  auto *c = new Argmax(net_, name_);
  c->input_ = input_;
  c->output_ = output_;
  c->activation_ = activation_;
  return c;
}

bool Argmax::bound() const { return in_ && in_data_ && out_; }

bool Argmax::set_property(const std::string &key, const SpecValue &value) {
  if (key == "input") input_ = spec_text(value);
  else if (key == "output") output_ = spec_text(value);
  else if (key == "activation") return assign_activation(&activation_, value);
  else return unknown_property("Argmax", key);
  return true;
}

bool Argmax::check_sizes(bool verbose) const {
  bool ok = _check_tensor_in_state("input", input_);
  if (!_check_tensor_in_state("output", output_)) return false;
  uint64_t n = state_size(input_, ok), o = state_size(output_, true);
  if (o >= 2) {
    report("ERROR: '", name_, "' : 'output' size (", o, ") is not 1.\n");
    return false;
  }
  if (ok && verbose) {
    listing_header();
    listing("    input  : '", input_, "' (", n, ")\n", "    output : '", output_, "' (", o, ")\n");
    if (activation_) listing("    activation  : '", QNDNN_activation_name(activation_), "'\n");
  }
  return ok;
}

void Argmax::bind(State *state) {
  begin_bind(state);
  _set_tensor_from_state("input", input_, &in_, &in_data_, &n_, state);
  _set_tensor_from_state("output", output_, &out_, nullptr, nullptr, state);
}

// The activation overwrites the input tensor, so whatever reads it later sees the changed values.
// An empty input leaves the output as it was.
void Argmax::forward() {
  if (activation_) QNDNN_activation(activation_, in_data_, in_data_, n_);
  if (n_ == 0) return;
  float best = in_data_[0];
  uint64_t index = 0;
  for (uint64_t i = 1; i < n_; ++i) {
    // Strictly greater keeps the earlier index on a tie: 2, 5, 5 gives 1.
    if (in_data_[i] > best) {
      index = i;
      best = in_data_[i];
    }
  }
  QNDNN_tensor_set(out_, 0, static_cast<float>(index));
}

}  // namespace qn::dnn::layers
