// The layer contract of the network runtime, the base helpers every layer uses, and the registry
// that makes a layer from its type name.
//
// Life of a layer:
// 1. Made by Layer_NewByName (network, type, name); every property starts at its default.
// 2. Configured by set_property, one key at a time; an unknown key writes
//    "WARN: <Class> unknown string property '<key>'" and returns false.
// 3. Validated by check_sizes against the network: every tensor property must name a state
//    tensor (or a parameter) of non-zero size, and the sizes must agree with the class's rules;
//    every problem is one "ERROR: '<layer>' : ..." line on the standard error stream. With
//    verbose set and no problem, a listing of the layer goes to the standard output.
// 4. Copied by unbound_copy for each executor; the network's own layers are templates and are
//    never bound.
// 5. Bound by bind (state): check_sizes (false) first, std::bad_function_call when it fails;
//    then every tensor is resolved and its pointer and size cached. Everything forward needs is
//    resolved here, so forward looks nothing up, checks nothing it could check here, and never
//    allocates. bind may be called again (after a property change): it re-resolves everything.
// 6. Run by forward, once per executor step, in network order. Whatever lasts from step to step
//    lives in state tensors, so a state reset restores a network exactly.
#ifndef QN_DNN_DNN_LAYER_H
#define QN_DNN_DNN_LAYER_H

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "dnn/dnn_spec.h"
#include "dnn/qndnn_activation.h"
#include "dnn/qndnn_tensor.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_errout.h"

namespace qn::dnn {

class Net;
class State;

// Writes the pieces, streamed in order (sizes as unsigned decimals, floats in the stream's
// default format), as one write to the standard error stream.
template <class... Parts>
void report(const Parts &...parts) {
  std::ostringstream s;
  (s << ... << parts);
  QNTP_errout_write(s.str().c_str(), -1);
}

// The same as a printed dump (the layer listings, asked for with check_sizes (true)).
template <class... Parts>
void listing(const Parts &...parts) {
  std::ostringstream s;
  (s << ... << parts);
  const std::string text = s.str();
  QNTP_dump_write(text.c_str(), static_cast<int64_t>(text.size()));
}

class Layer {
 public:
  Layer(const Net *net, std::string name);
  virtual ~Layer();
  Layer(const Layer &) = delete;
  Layer &operator=(const Layer &) = delete;

  // A new layer of the same class, network, name and configuration, not bound; the caller owns it.
  virtual Layer *unbound_copy() const = 0;
  virtual bool bound() const = 0;
  // Throws std::bad_function_call when the layer cannot be bound to this state.
  virtual void bind(State *state) = 0;
  virtual void forward() = 0;
  // False (and no message) in the base; the classes warn about keys they do not know.
  virtual bool set_property(const std::string &key, const SpecValue &value);
  virtual bool check_sizes(bool verbose) const = 0;
  // The registry name ("dense", ...); "(none)" in the base.
  virtual const std::string &type() const;

  const std::string &name() const { return name_; }
  const Net *net() const { return net_; }
  State *state() const { return state_; }

 protected:
  // The property key is a plain text so that checking, which every bind repeats, builds no
  // string. The state tensor of that name exists in the network with a size above 0; otherwise the
  // "not set", "size is 0" or "tensor not in network state" line and false.
  bool _check_tensor_in_state(const char *key, const std::string &tensor) const;
  // The same for the network's parameters ("does not exist in network parameters").
  bool _check_tensor_in_param(const char *key, const std::string &tensor) const;
  // Resolves the name in the state: tensor and data out when given, size out always. A missing
  // name writes "does not exist in network state" and throws std::bad_function_call.
  bool _set_tensor_from_state(const char *key, const std::string &tensor, QNDNN_tensor **t,
                              float **data, uint64_t *size, State *state) const;
  // The same in the network's parameters, which every executor shares and none writes.
  bool _set_tensor_from_param(const char *key, const std::string &tensor, QNDNN_tensor **t,
                              const float **data, uint64_t *size) const;
  bool _set_ptr_and_size_from_tensor(QNDNN_tensor *t, float **data, uint64_t *size) const;

  // Size of a checked tensor: the network's size when the check passed, else 0.
  uint64_t state_size(const std::string &tensor, bool ok) const;
  uint64_t param_size(const std::string &tensor, bool ok) const;
  // "WARN: <cls> unknown string property '<key>'" and false.
  bool unknown_property(const char *cls, const std::string &key) const;
  // check_sizes (false) or throw; then the state is stored.
  void begin_bind(State *state);
  // "'<name>' (<type>):" on the standard output.
  void listing_header() const;

  const Net *net_;
  State *state_ = nullptr;
  std::string type_;
  std::string name_;
};

// Property kinds: how a layer reads a value.
inline const std::string &spec_text(const SpecValue &v) { return v.text; }
inline float spec_number(const SpecValue &v) { return v.number; }
// Every element's text in order; a value that is not a list gives an empty list.
std::vector<std::string> spec_names(const SpecValue &v);
// Every element's number truncated to an unsigned integer; a negative or NaN element becomes
// the largest value, so that no bounds check can pass it.
std::vector<uint64_t> spec_positions(const SpecValue &v);
// The activation code of the text, 0 for "(none)" and unknown names (which set_property refuses).
int32_t spec_activation(const SpecValue &v);
// Stores the activation the value names; false (the field unchanged) for "(none)" and unknown
// names, which every class refuses.
bool assign_activation(int32_t *field, const SpecValue &value);
// A number that does not compare equal to 0 (NaN included).
inline bool spec_flag(const SpecValue &v) { return !(v.number == 0.0f); }

// The operations every layer class overrides, declared once for all of them.
#define QNDNN_LAYER_OPERATIONS                                                   \
  Layer *unbound_copy() const override;                                          \
  bool bound() const override;                                                   \
  void bind(State *state) override;                                              \
  void forward() override;                                                       \
  bool set_property(const std::string &key, const SpecValue &value) override;   \
  bool check_sizes(bool verbose) const override;

// A new layer of the class registered under the type (exact comparison), or null.
Layer *Layer_NewByName(const Net *net, const std::string &type, const std::string &name);

}  // namespace qn::dnn

#endif
