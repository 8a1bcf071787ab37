/*
 * Builds a network from a description, tables and an interface text, and makes the states, layer
 * copies and executors that run it. A description passes through the loader into specs, which are
 * then applied with the same add and set methods that serve building by hand. Order matters:
 * tensors must be declared before the input, the output or an initial condition can name them, and
 * a layer must exist before its properties are set. Tables go through the loader's copy into
 * tensors kept by name, and load_tpdb chains all these steps for one model.
 */
#include "dnn/dnn_net.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "dnn/dnn_executor.h"
#include "dnn/dnn_state.h"
#include "dnn/dnn_util.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_fixedbuf.h"
#include "textdata/qntp_tpdb_io.h"

namespace qn::dnn {

using util::append;
using util::json_string;

namespace {

// The test against it is len >= kMaxModelName, so the longest accepted name has 63 characters.
constexpr size_t kMaxModelName = 64;

// Lets load_tpdb report an unreadable file as an error of its own, apart from a readable file that
// lacks the model. A file that exists but may not be read also gives false.
bool can_read(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// A stored named-double-array table from an object's payload, through a memory stream so that
// the table reader checks its counts against the payload's own bytes.
QNTP_str2doublearray *read_table(const QNTP_fixedbuf *payload) {
  // An empty payload is refused before fmemopen, which need not accept a buffer of size zero.
  if (!payload || payload->size == 0) return nullptr;
  FILE *f = fmemopen(payload->data, payload->size, "rb");
  if (!f) return nullptr;
  QNTP_str2doublearray *table = nullptr;
  int64_t n = QNTP_str2doublearray_read(f, &table, 0);
  std::fclose(f);
  // A result of 0 means the read failed; a table may have been begun by then, so it is deleted
  // here instead of reaching the caller.
  if (n == 0) {
    QNTP_str2doublearray_delete(table);
    return nullptr;
  }
  return table;
}

}  // namespace

Net::Net() : state_names_(QNTP_strarray_new()), layer_names_(QNTP_strarray_new()) {}

Net::~Net() {
  // The maps hold owning raw pointers, so the tensors are freed by hand. This runs in the
  // destructor body, before the member tables_ is destroyed, so a parameter view goes before the
  // floats it points into. The layers are also cleared here, while the rest of the network still
  // exists.
  for (auto &kv : initial_conditions_) QNDNN_tensor_delete(kv.second);
  for (auto &kv : parameters_) QNDNN_tensor_delete(kv.second);
  layers_.clear();
  QNTP_strarray_delete(state_names_);
  QNTP_strarray_delete(layer_names_);
}

bool Net::add_state_tensor(const std::string &name, int32_t offset, uint64_t size) {
  // All refusals come before the first write, so the size map, the offset map and the name list
  // stay in step.
  if (size == 0 || size > kMaxStateFloats || sizes_.count(name)) return false;
  sizes_[name] = size;
  offsets_[name] = offset;
  // The maps iterate by name, while this list is filled in the order of declaration.
  QNTP_strarray_add(state_names_, name.c_str(), static_cast<int64_t>(name.size()));
  return true;
}

bool Net::set_input_tensor(const std::string &name) {
  // The tensor has to be declared already; a refused name leaves the earlier choice in place.
  if (!has_state_tensor(name)) return false;
  input_ = name;
  return true;
}

bool Net::set_output_tensor(const std::string &name) {
  if (!has_state_tensor(name)) return false;
  output_ = name;
  return true;
}

bool Net::add_layer(const std::string &type, const std::string &name) {
  // Unique names are what make the search for the first match in set_layer_property reach the
  // intended layer.
  if (has_layer(name)) return false;
  std::unique_ptr<Layer> layer(Layer_NewByName(this, type, name));
  if (!layer) return false;
  // The order of these calls is the order of layers_, which new_layers keeps when it copies them.
  layers_.push_back(std::move(layer));
  QNTP_strarray_add(layer_names_, name.c_str(), static_cast<int64_t>(name.size()));
  return true;
}

// False has two meanings here: no layer has the name, or the layer itself refused the property.
bool Net::set_layer_property(const std::string &layer, const std::string &key, const SpecValue &value) {
  for (auto &l : layers_)
    if (l->name() == layer) return l->set_property(key, value);
  return false;
}

bool Net::set_layer_property(const std::string &layer, const std::string &key, const std::string &text) {
  return set_layer_property(layer, key, SpecValue(text));
}

bool Net::set_layer_property(const std::string &layer, const std::string &key, float number) {
  return set_layer_property(layer, key, SpecValue(number));
}

bool Net::set_initial_condition(const std::string &name, const QNTP_doublearray *values) {
  // The length must match exactly: a tensor declared with size 4 takes neither 3 nor 5 values.
  if (!values || !has_state_tensor(name) || QNTP_doublearray_sz(values) != tensor_size(name)) return false;
  auto it = initial_conditions_.find(name);
  if (it != initial_conditions_.end()) {
    // Erasing the map entry alone would leak the tensor, since the map stores a plain pointer.
    QNDNN_tensor_delete(it->second);
    initial_conditions_.erase(it);
  }
  QNDNN_tensor *t = QNDNN_tensor_new(tensor_size(name), 0, nullptr, 0);
  if (!t) {
    QNTP_errout_printf("ERROR Net::set_initial_condition: failed to allocate memory for '%s'\n", name.c_str());
    return true;
  }
  QNDNN_tensor_copy_from_doublearray(values, t);
  initial_conditions_[name] = t;
  return true;
}

// ---- loading ---------------------------------------------------------------------------------

bool Net::load_json(const char *text) { return text ? load_json(text, std::strlen(text)) : false; }

bool Net::load_json(const char *text, size_t length) {
  return util::with_json(text, length, [this](const cJSON *root) { return load_json(root); });
}

// Nothing already in the network is cleared, so a second description adds to the first and fails
// on a tensor or layer name that is already in use.
bool Net::load_json(const cJSON *object) {
  if (!loader_.parse(object)) return false;
  symbol_version_ = loader_.version();
  bool ok = true;
  for (const TensorSpec &t : loader_.tensors()) {
    if (!add_state_tensor(t.name, t.offset, t.size)) ok = false;
  }
  // Bad tensors stop the load here, after each was tried, because the input and output names below
  // are checked against the declared ones.
  if (!ok) return false;
  if (!set_input_tensor(loader_.input())) ok = false;
  if (!set_output_tensor(loader_.output())) ok = false;
  for (const LayerSpec &spec : loader_.layers()) {
    if (!add_layer(spec.type, spec.name)) {
      ok = false;
      // Skipping the properties is essential for a repeated name: set_layer_property searches by
      // name and would change the earlier layer that owns it.
      continue;
    }
    // A property the layer refuses does not fail the load; the size checks at bind time judge.
    for (const auto &kv : spec.properties) set_layer_property(spec.name, kv.first, kv.second);
  }
  if (!ok) return false;
  // Judged last, once everything else was accepted. A version 1 description never fills the block,
  // so a VariableOutLenNet refuses it.
  return accept_variable_length(loader_.variable_length());
}

// The name is empty for an absent block and for an invalid one, so a version 2 description with a
// bad block still loads into a plain network.
bool Net::accept_variable_length(const VariableLengthSpec &spec) { return spec.token_tensor.empty(); }

// The refusal comes before the assignments, so a rejected description leaves the token settings as
// they were.
bool VariableOutLenNet::accept_variable_length(const VariableLengthSpec &spec) {
  if (spec.token_tensor.empty()) return false;
  start_token_ = spec.start_token;
  stop_token_ = spec.stop_token;
  timeout_ = spec.timeout;
  token_tensor_ = spec.token_tensor;
  return true;
}

// One routine serves both tables, with params choosing the loader's copy, the target map and how
// strict a failed allocation is.
bool Net::load_table(const QNTP_str2doublearray *table, bool params) {
  if (!table) return false;
  bool copied = params ? loader_.set_parameters_lookup(table) : loader_.set_initial_conditions_lookup(table);
  // A table with a refused key stops here, before any tensor is made or replaced.
  if (!copied) return false;
  std::map<std::string, QNDNN_tensor *> &into = params ? parameters_ : initial_conditions_;
  uint32_t n = params ? loader_.no_parameters() : loader_.no_initial_conditions();
  for (uint32_t i = 1; i <= n; ++i) {
    const char *key = params ? loader_.parameter_key(i) : loader_.initial_conditions_key(i);
    const QNTP_doublearray *values = params ? loader_.parameter_idx(i) : loader_.initial_conditions_idx(i);
    if (!key) continue;
    // Tensors are replaced key by key: a name in the new table displaces its old tensor, and names
    // found only in an earlier load stay.
    auto it = into.find(key);
    if (it != into.end()) {
      QNDNN_tensor_delete(it->second);
      into.erase(it);
    }
    QNDNN_tensor *t = QNDNN_tensor_new(QNTP_doublearray_sz(values), 0, nullptr, 0);
    if (!t) {
      QNTP_errout_printf("%sfailed to allocate memory for '%s'\n",
                         params ? "ERROR in loading QNDNN network parameters: "
                                : "ERROR in loading QNDNN network initial conditions: ",
                         key);
      // A parameter without memory fails the load, while an initial condition is only reported and
      // left out.
      if (params) return false;
      continue;
    }
    QNDNN_tensor_copy_from_doublearray(values, t);
    into[key] = t;
  }
  return true;
}

bool Net::load_parameters_lookup(const QNTP_str2doublearray *table) { return load_table(table, true); }

bool Net::load_initial_conditions_lookup(const QNTP_str2doublearray *table) { return load_table(table, false); }

bool Net::load_interfacexml(const char *text, size_t length) {
  // The text is taken with its length and needs no NUL, which suits payloads handed over straight
  // from a data base.
  if (!text || length == 0) return false;
  interface_.set_logger(logger_);
  return interface_.parse(text, length);
}

void Net::set_logger(QNTP_logger *logger) {
  logger_ = logger;
  // Passed on at once, so the interface reports to the same logger as the network, and a null
  // silences both.
  interface_.set_logger(logger);
}

void Net::log(int32_t level, const char *title, const char *message, const std::string &detail) const {
  // Only the logger is optional: messages that load_tpdb sends through QNTP_errout_printf do not
  // pass through here.
  if (logger_) QNTP_logger_log(logger_, level, "QNDNN", title, message, detail.c_str());
}

// The symbols are required; parameters, initial conditions and interface may each be absent. An
// object that is present but cannot be decoded fails the load, and each step returns at once, so
// later objects are not read after a failure.
bool Net::load_tpdb(const char *file, const char *model) {
  // Checked first because the strings built below must not be constructed from a null pointer.
  if (!file || !model) {
    log(QNTP_LOGGER_ERROR, "File load error", "tpdbfn or modelname is NULL", "");
    return false;
  }
  if (!can_read(file)) {
    QNTP_errout_printf("ERROR: Net::load_tpdb '%s' does not exist\n", file);
    log(QNTP_LOGGER_ERROR, "File load error", "TPDB does not exist", file);
    return false;
  }
  size_t len = std::strlen(model);
  if (len >= kMaxModelName) {
    QNTP_errout_printf("ERROR: Net::load_tpdb modelname '%s' is longer (%d) than max length (%d)\n", model,
                       static_cast<int>(len), static_cast<int>(kMaxModelName));
    log(QNTP_LOGGER_ERROR, "File load error", "modelname too long", model);
    return false;
  }
  // Both values go through json_string, so a quote or backslash in a file name does not break the
  // detail text.
  const std::string detail = "{\"TPDB file\":" + json_string(file) + ",\"Model name\":" + json_string(model) + "}";
  log(QNTP_LOGGER_DEBUG, "Model loading", "Searching model from TPDB", detail);
  const std::string m(model);

  QNTP_fixedbuf *symbols = QNTP_tpdb_obj_extract_fixedbuf(file, ("TPOBJ_QNDRDNNSYMBOLS:" + m).c_str());
  // An absent model is logged at debug level and a broken one at error level, though both return
  // false.
  if (!symbols) {
    log(QNTP_LOGGER_DEBUG, "Model loading", "Model not in TPDB", detail);
    return false;
  }
  // The payload is the text up to its end or a NUL inside it; it is not NUL-terminated.
  const char *text = reinterpret_cast<const char *>(symbols->data);
  // The scan stops at the payload's size: 100 bytes with a NUL at offset 60 give 60 characters,
  // and without a NUL all 100. An empty payload gives 0 and counts as a failed load.
  size_t text_len = symbols->size ? strnlen(text, symbols->size) : 0;
  bool loaded = text_len > 0 && load_json(text, text_len);
  // Freed only after load_json, because text points into this buffer.
  QNTP_fixedbuf_delete(symbols);
  if (!loaded) {
    log(QNTP_LOGGER_ERROR, "Model loading", "symbol failed to load", detail);
    return false;
  }

  QNTP_fixedbuf *params = QNTP_tpdb_obj_extract_fixedbuf(file, ("TPOBJ_STR2DBLARRAY:" + m + ":params").c_str());
  if (!params) {
    log(QNTP_LOGGER_DEBUG, "Model loading", "no parameters", detail);
  } else {
    QNTP_str2doublearray *table = read_table(params);
    QNTP_fixedbuf_delete(params);
    // read_table also gives null for an empty payload, so an empty parameter object is an error
    // while a missing one is not.
    if (!table) {
      log(QNTP_LOGGER_ERROR, "Model loading", "parameters were corrupted", detail);
      return false;
    }
    bool ok = load_parameters_lookup(table);
    // The table can go now: the loader made its own copy, and the tensors were filled from that
    // copy.
    QNTP_str2doublearray_delete(table);
    if (!ok) {
      log(QNTP_LOGGER_ERROR, "Model loading", "load parameters lookup failed", detail);
      return false;
    }
  }

  QNTP_fixedbuf *init = QNTP_tpdb_obj_extract_fixedbuf(file, ("TPOBJ_STR2DBLARRAY:" + m + ":init").c_str());
  if (!init) {
    log(QNTP_LOGGER_DEBUG, "Model loading", "no initial conditions", detail);
  } else {
    QNTP_str2doublearray *table = read_table(init);
    QNTP_fixedbuf_delete(init);
    if (!table) {
      log(QNTP_LOGGER_ERROR, "Model loading", "initial conditions were corrupted", detail);
      return false;
    }
    // The result is not tested, so once the table could be decoded the load goes on to the
    // interface.
    load_initial_conditions_lookup(table);
    QNTP_str2doublearray_delete(table);
  }

  QNTP_fixedbuf *xml = QNTP_tpdb_obj_extract_fixedbuf(file, ("TPOBJ_DNNINTERFACE:" + m).c_str());
  if (!xml) {
    log(QNTP_LOGGER_DEBUG, "Model loading", "no interface xml", detail);
    // The interface is the last and an optional part, so without it the load is already complete.
    return true;
  }
  // An interface object that is present must parse: an empty or unreadable one fails the whole
  // load, even though it is logged only at debug level.
  bool ok = xml->size > 0 && load_interfacexml(reinterpret_cast<const char *>(xml->data), xml->size);
  QNTP_fixedbuf_delete(xml);
  if (!ok) {
    log(QNTP_LOGGER_DEBUG, "Model loading", "interface xml failed to load", detail);
    return false;
  }
  return true;
}

// ---- queries ---------------------------------------------------------------------------------

bool Net::has_state_tensor(const std::string &name) const { return sizes_.count(name) != 0; }

uint64_t Net::tensor_size(const std::string &name) const {
  auto it = sizes_.find(name);
  // 0 is unambiguous here, because add_state_tensor never accepts that size.
  return it == sizes_.end() ? 0 : it->second;
}

int32_t Net::tensor_offset(const std::string &name) const {
  auto it = offsets_.find(name);
  // Unlike a size, an offset of 0 can also be a declared value; has_state_tensor tells the two
  // cases apart.
  return it == offsets_.end() ? 0 : it->second;
}

std::vector<std::string> Net::state_tensor_names() const {
  std::vector<std::string> out;
  // Reads the name list rather than the size map, so the order is that of declaration, while print
  // goes by name.
  for (uint32_t i = 0; i < QNTP_strarray_sz(state_names_); ++i) out.emplace_back(QNTP_strarray_idx(state_names_, i));
  return out;
}

bool Net::has_layer(const std::string &name) const {
  for (const auto &l : layers_)
    if (l->name() == name) return true;
  return false;
}

std::vector<std::string> Net::layer_names() const {
  std::vector<std::string> out;
  for (const auto &l : layers_) out.push_back(l->name());
  return out;
}

QNDNN_tensor *Net::initial_condition(const std::string &name) const {
  // load_table stores each key of its table without asking whether it is declared, so names that
  // are no state tensors are filtered out here.
  if (!has_state_tensor(name)) return nullptr;
  auto it = initial_conditions_.find(name);
  return it == initial_conditions_.end() ? nullptr : it->second;
}

QNDNN_tensor *Net::get_parameter(const std::string &name) const {
  // Parameters have no declaration to check against; a name is known once a tensor was loaded for
  // it.
  auto it = parameters_.find(name);
  return it == parameters_.end() ? nullptr : it->second;
}

uint64_t Net::parameter_size(const std::string &name) const { return QNDNN_tensor_sz(get_parameter(name)); }

bool Net::check_sizes(bool verbose) const {
  bool ok = true;
  for (const auto &l : layers_)
    if (!l->check_sizes(verbose)) ok = false;
  return ok;
}

Symbol *Net::interface_input() const {
  // With two or more symbols there is no single answer, so null is returned instead of the first
  // one.
  return interface_.loaded() && interface_.no_inputs() == 1 ? interface_.input(0) : nullptr;
}

Symbol *Net::interface_output() const {
  return interface_.loaded() && interface_.no_outputs() == 1 ? interface_.output(0) : nullptr;
}

uint32_t Net::history_length() const {
  // The test keeps a negative length from wrapping: -1 cast to uint32_t would read as 4294967295.
  return interface_.history_length() > 0 ? static_cast<uint32_t>(interface_.history_length()) : 0;
}

// ---- factories and listings ------------------------------------------------------------------

State *Net::new_state() const { return new State(this); }

std::vector<std::unique_ptr<Layer>> Net::new_layers() const {
  std::vector<std::unique_ptr<Layer>> out;
  // Each call makes fresh unbound copies owned by the returned vector, so binding them in one
  // executor touches neither the templates nor another executor.
  for (const auto &l : layers_) out.emplace_back(l->unbound_copy());
  return out;
}

Executor *Net::new_executor() const { return new Executor(this); }

// Being virtual, the call gives the variable-length executor even through a Net pointer. The
// result is a plain pointer from new, which the caller has to delete.
Executor *VariableOutLenNet::new_executor() const { return new VariableOutLenExecutor(this); }

void Net::print(QNTP_dystr *out) const {
  if (!out) return;
  append(out, "State tensors:\n");
  // Iterating the map lists the tensors sorted by name, while the layers below come in their
  // stored order.
  for (const auto &kv : sizes_)
    append(out, "    '" + kv.first + "' (size: " + std::to_string(kv.second) +
                    ", offset: " + std::to_string(tensor_offset(kv.first)) + ")\n");
  append(out, "Layers:\n");
  for (const auto &l : layers_) append(out, "    '" + l->name() + "' (" + l->type() + ")\n");
}

// The same content as print, as JSON on one line: a tensor h of size 4 and offset 0 without layers
// gives {"state_tensors":[{"name":"h","size":4,"offset":0}],"layers":[]}.
void Net::printl(QNTP_dystr *out) const {
  if (!out) return;
  std::string s = "{\"state_tensors\":[";
  bool first = true;
  for (const auto &kv : sizes_) {
    if (!first) s += ",";
    first = false;
    s += "{\"name\":" + json_string(kv.first) + ",\"size\":" + std::to_string(kv.second) +
         ",\"offset\":" + std::to_string(tensor_offset(kv.first)) + "}";
  }
  s += "],\"layers\":[";
  // Set again for the second list; otherwise the layer array would begin with a comma whenever
  // there are tensors.
  first = true;
  for (const auto &l : layers_) {
    if (!first) s += ",";
    first = false;
    s += "{\"name\":" + json_string(l->name()) + ",\"type\":" + json_string(l->type()) + "}";
  }
  s += "]}";
  append(out, s);
}

void Net::dump() const {
  util::print_dump([this](QNTP_dystr *s) { print(s); });
}

}  // namespace qn::dnn
