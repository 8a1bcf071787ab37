/*
 * Holds what the layer classes share: checks of tensor names, the fetching of tensor pointers,
 * readers for property values, and the table that makes a layer from its type name. The _check_
 * methods ask the network, report a problem and return false. The _set_tensor_ methods fetch the
 * real tensors from the state or the parameters and throw when one is missing. begin_bind stands
 * between the two, letting a layer take a state only after its check_sizes has passed.
 */
#include "dnn/dnn_layer.h"

#include <cmath>
#include <functional>

#include "dnn/dnn_layers_elementwise.h"
#include "dnn/dnn_layers_filedump.h"
#include "dnn/dnn_layers_gru.h"
#include "dnn/dnn_layers_matrix.h"
#include "dnn/dnn_layers_mdense.h"
#include "dnn/dnn_layers_routing.h"
#include "dnn/dnn_layers_sampling.h"
#include "dnn/dnn_layers_sparse_gru.h"
#include "dnn/dnn_net.h"
#include "dnn/dnn_state.h"

namespace qn::dnn {

namespace {
const std::string kNoType = "(none)";
}

Layer::Layer(const Net *net, std::string name) : net_(net), type_(kNoType), name_(std::move(name)) {}

Layer::~Layer() = default;

bool Layer::set_property(const std::string &, const SpecValue &) { return false; }

const std::string &Layer::type() const { return type_; }

// Asks the network's declarations rather than a State, so it can run before any state exists.
// has_state_tensor comes first so that an unknown name and a tensor of size 0 get different
// messages; without a network, every name counts as unknown.
bool Layer::_check_tensor_in_state(const char *key, const std::string &tensor) const {
  if (tensor.empty()) {
    report("ERROR: '", name_, "' : '", key, "' not set\n");
    return false;
  }
  if (net_ && net_->has_state_tensor(tensor)) {
    if (net_->tensor_size(tensor) > 0) return true;
    report("ERROR: '", name_, "' : '", key, "' ('", tensor, "') size is 0\n");
    return false;
  }
  report("ERROR: '", name_, "' : '", key, "' ('", tensor, "') tensor not in network state\n");
  return false;
}

bool Layer::_check_tensor_in_param(const char *key, const std::string &tensor) const {
  if (tensor.empty()) {
    report("ERROR: '", name_, "' : '", key, "' not set\n");
    return false;
  }
  const QNDNN_tensor *p = net_ ? net_->get_parameter(tensor) : nullptr;
  if (p) {
    if (QNDNN_tensor_sz(p) > 0) return true;
    report("ERROR: '", name_, "' : '", key, "' ('", tensor, "') size is 0\n");
    return false;
  }
  report("ERROR: '", name_, "' : '", key, "' : '", tensor, "' does not exist in network parameters\n");
  return false;
}

// A missing tensor throws, so the result is true whenever the call returns. Each of t, data and
// size may be null when the caller has no use for it. The pointers are borrowed from the state's
// tensor and must not be used after it is gone.
bool Layer::_set_tensor_from_state(const char *key, const std::string &tensor, QNDNN_tensor **t,
                                   float **data, uint64_t *size, State *state) const {
  QNDNN_tensor *found = state ? state->get_tensor(tensor) : nullptr;
  if (!found) {
    report("ERROR: '", name_, "' : ", key, " : '", tensor, "' does not exist in network state\n");
    throw std::bad_function_call();
  }
  if (t) *t = found;
  if (data) *data = QNDNN_tensor_ptr(found);
  if (size) *size = QNDNN_tensor_sz(found);
  return true;
}

bool Layer::_set_tensor_from_param(const char *key, const std::string &tensor, QNDNN_tensor **t,
                                   const float **data, uint64_t *size) const {
  QNDNN_tensor *found = net_ ? net_->get_parameter(tensor) : nullptr;
  if (!found) {
    report("ERROR: '", name_, "' : ", key, " : '", tensor, "' does not exist in network parameters\n");
    throw std::bad_function_call();
  }
  if (t) *t = found;
  if (data) *data = QNDNN_tensor_ptr(found);
  if (size) *size = QNDNN_tensor_sz(found);
  return true;
}

bool Layer::_set_ptr_and_size_from_tensor(QNDNN_tensor *t, float **data, uint64_t *size) const {
  if (data) *data = QNDNN_tensor_ptr(t);
  if (size) *size = QNDNN_tensor_sz(t);
  return true;
}

// With ok false the lookup is skipped and the size is 0, so the result of an earlier check can be
// passed straight in.
uint64_t Layer::state_size(const std::string &tensor, bool ok) const {
  return ok && net_ ? net_->tensor_size(tensor) : 0;
}

uint64_t Layer::param_size(const std::string &tensor, bool ok) const {
  return ok && net_ ? net_->parameter_size(tensor) : 0;
}

// The constant false lets a set_property end with this call and so refuse the key.
bool Layer::unknown_property(const char *cls, const std::string &key) const {
  report("WARN: ", cls, " unknown string property '", key, "'\n");
  return false;
}

// The check runs before the state is stored, so a throw leaves state_ as it was.
void Layer::begin_bind(State *state) {
  if (!check_sizes(false)) throw std::bad_function_call();
  state_ = state;
}

void Layer::listing_header() const { listing("'", name_, "' (", type(), "):\n"); }

// Reads only the items: a value that has just its own text gives an empty list.
std::vector<std::string> spec_names(const SpecValue &v) {
  std::vector<std::string> out;
  for (const SpecValue &item : v.items) out.push_back(item.text);
  return out;
}

std::vector<uint64_t> spec_positions(const SpecValue &v) {
  std::vector<uint64_t> out;
  for (const SpecValue &item : v.items) {
    // Fractions are cut toward zero: 2.9 gives 2, and -0.5 becomes -0, which passes the test and
    // gives 0, while -1 gives UINT64_MAX. The test must precede the cast, which is undefined for
    // values outside the range of uint64_t. Bad items keep their place, so the result lines up
    // with v.items.
    float f = std::trunc(item.number);
    // 2^64 as a float; anything at or past it, negative or NaN has no position.
    if (!(f >= 0.0f) || f >= 18446744073709551616.0f)
      out.push_back(UINT64_MAX);
    else
      out.push_back(static_cast<uint64_t>(f));
  }
  return out;
}

int32_t spec_activation(const SpecValue &v) { return QNDNN_netactivation_by_name(v.text.c_str()); }

// Code 0 counts as a refusal and leaves the field untouched, so 0 can never be set through here.
bool assign_activation(int32_t *field, const SpecValue &value) {
  int32_t code = spec_activation(value);
  if (code == 0) return false;
  *field = code;
  return true;
}

namespace {

// Gives every layer class a function of the same signature, so that the table can hold them all.
template <class L>
Layer *make(const Net *net, const std::string &name) {
  return new L(net, name);
}

struct Entry {
  const char *type;
  Layer *(*make)(const Net *, const std::string &);
};

// Compared in this order; the first equal name decides.
const Entry kRegistry[] = {
    {"add", make<layers::Add>},
    {"argmax", make<layers::Argmax>},
    {"concat", make<layers::Concat>},
    {"conv1d", make<layers::Conv1D>},
    {"copy", make<layers::Copy>},
    {"delay", make<layers::Delay>},
    {"dense", make<layers::Dense>},
    {"embedding", make<layers::Embedding>},
    {"filedump", make<layers::FileDump>},
    {"fixed_select", make<layers::FixedSelect>},
    {"gru", make<layers::GRU>},
    {"gru2", make<layers::GRU2>},
    {"gru3", make<layers::GRU3>},
    {"hold_zero", make<layers::HoldZero>},
    {"lpc_sparse_gru", make<layers::LPCSparseGRU>},
    {"linear", make<layers::Linear>},
    {"mdense", make<layers::MDense>},
    {"offsetscaling", make<layers::OffsetScaling>},
    {"sample_pdf", make<layers::SamplePDF>},
    {"select", make<layers::Select>},
};

}  // namespace

// The whole name must match, case included, so "gru2" does not stop at "gru". The layer comes from
// new and belongs to the caller; an unknown type gives null.
Layer *Layer_NewByName(const Net *net, const std::string &type, const std::string &name) {
  for (const Entry &e : kRegistry)
    if (type == e.type) return e.make(net, name);
  return nullptr;
}

}  // namespace qn::dnn
