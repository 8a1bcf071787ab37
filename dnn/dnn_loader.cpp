/*
 * Turns a symbol JSON tree into plain specs and keeps owned copies of two named tables. Every text
 * form ends in parse, which settles the version and then runs read_v1, read_state and read_layers;
 * for version 2 read_variable_length follows, because it looks its token up among the tensors just
 * read. The specs are cleared and refilled by each parse, while the tables are replaced only by
 * their own setters, so the two can be loaded in either order.
 */
#include "dnn/dnn_loader.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "dnn/dnn_util.h"
#include "foundation/qntp_errout.h"

namespace qn::dnn {

namespace {

// The longest run without input a description may ask for: a decoder that never produces its
// stop token then still ends in bounded time.
constexpr double kMaxTimeout = 1048576.0;

const cJSON *member(const cJSON *object, const char *key) {
  return cJSON_GetObjectItemCaseSensitive(object, key);
}

// Null stands for absent and for the wrong kind alike, so callers test one pointer. The text
// belongs to the JSON tree, so whatever must outlive the tree is copied into a std::string.
const char *string_member(const cJSON *object, const char *key) {
  const cJSON *m = member(object, key);
  return cJSON_IsString(m) && m->valuestring ? m->valuestring : nullptr;
}

const cJSON *number_member(const cJSON *object, const char *key) {
  const cJSON *m = member(object, key);
  return cJSON_IsNumber(m) ? m : nullptr;
}

// The integer value of a JSON number when it lies in [lo, hi]; a value outside (or NaN) is bad.
bool integer_in(const cJSON *number, double lo, double hi, double *out) {
  if (!number) return false;
  // The fraction is dropped toward zero before the range test: 2.9 gives 2, and -0.5 passes a
  // lower bound of 0.
  double v = std::trunc(number->valuedouble);
  // Both comparisons are false for NaN, so the negated form refuses it; testing v < lo || v > hi
  // would let it through. On failure *out keeps its old value.
  if (!(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

// Tables are copied key by key so that the loader owns them; a key the copy refuses (empty or
// repeated) fails the copy after all keys were tried.
bool copy_table(const QNTP_str2doublearray *from, QNTP_str2doublearray **to) {
  if (!from) return false;
  QNTP_str2doublearray *copy = QNTP_str2doublearray_new();
  if (!copy) return false;
  bool ok = true;
  uint32_t n = QNTP_str2doublearray_nrkeys(from);
  // Table positions count from 1, here and in the index accessors below.
  for (uint32_t i = 1; i <= n; ++i) {
    const char *key = QNTP_str2doublearray_key(from, i);
    QNTP_doublearray *values = QNTP_str2doublearray_val(from, i);
    if (!key || !values) {
      ok = false;
      continue;
    }
    // The copy starts empty and is filled in source order, so an accepted key must land on the
    // same position i as in the source.
    if (QNTP_str2doublearray_add(copy, key, -1, values) != i) ok = false;
  }
  // The earlier table is dropped even when ok is false: after a failed copy *to holds the keys
  // that were accepted, not the previous table.
  QNTP_str2doublearray_delete(*to);
  *to = copy;
  return ok;
}

}  // namespace

// Arrays are converted recursively. An object, a boolean or a JSON null matches no branch and
// yields a default SpecValue rather than an error.
SpecValue SpecValue::from_json(const cJSON *value) {
  SpecValue v;
  if (cJSON_IsNumber(value)) {
    // Narrowing to float keeps whole numbers exact only up to 16777216; 16777217 would be stored
    // as 16777216.
    v.number = static_cast<float>(value->valuedouble);
  } else if (cJSON_IsString(value)) {
    if (value->valuestring) v.text = value->valuestring;
  } else if (cJSON_IsArray(value)) {
    for (const cJSON *e = value->child; e; e = e->next) v.items.push_back(from_json(e));
  }
  return v;
}

Loader::Loader() = default;

Loader::~Loader() {
  QNTP_str2doublearray_delete(parameters_);
  QNTP_str2doublearray_delete(initial_conditions_);
}

void Loader::clear_specs() {
  tensors_.clear();
  layers_.clear();
  // The reset matters because read_variable_length writes only when a block is valid; without it a
  // block from an earlier description would survive.
  variable_length_ = VariableLengthSpec();
  input_.clear();
  output_.clear();
}

bool Loader::parse_symbol_json(const char *text, size_t length) {
  // Payloads of data-base objects are not NUL-terminated: the parser is bounded by the length.
  return util::with_json(text, length, [this](const cJSON *root) { return parse(root); });
}

bool Loader::parse_symbol_json(const char *text) {
  if (!text) return false;
  return parse_symbol_json(text, std::strlen(text));
}

int32_t Loader::parse_version(const cJSON *value) {
  if (cJSON_IsNumber(value)) {
    double v;
    return integer_in(value, INT32_MIN, INT32_MAX, &v) ? static_cast<int32_t>(v) : 0;
  }
  if (cJSON_IsObject(value)) {
    const cJSON *major = number_member(value, "major");
    const cJSON *minor = number_member(value, "minor");
    if (major && minor && major->valuedouble == 1.0 && minor->valuedouble == 0.0) return 1;
  }
  return 0;
}

bool Loader::parse(const cJSON *object) {
  if (!object) return false;
  // Cleared first, so that version() reads 0 after a failure further down; only a completed read
  // sets it again.
  version_ = 0;
  const cJSON *v = member(object, "symbol_version");
  if (!v) return false;
  if (cJSON_IsNumber(v)) {
    if (v->valuedouble == 2.0) return parse(2, object);
    if (v->valuedouble == 1.0) return parse(1, object);
    return false;
  }
  if (cJSON_IsObject(v)) {
    // A version object needs a numeric "minor" as well: every description in use carries
    // "minor": 0, and one without it is not known to be version 1.0.
    const cJSON *major = number_member(v, "major");
    const cJSON *minor = number_member(v, "minor");
    if (!major || major->valuedouble != 1.0 || !minor || minor->valuedouble != 0.0) return false;
    return parse(1, object);
  }
  return false;
}

// Here the caller decides the version and "symbol_version" is not looked at.
bool Loader::parse(int32_t version, const cJSON *object) {
  if (!object || (version != 1 && version != 2)) return false;
  // The old specs are gone from here on, so a failed read leaves empty or partly filled lists, not
  // the previous description.
  clear_specs();
  if (!read_v1(object)) return false;
  if (version == 2) {
    const cJSON *block = member(object, "variable_length");
    // A block that is not an object or not valid does not fail the parse; it leaves the token
    // tensor name empty, which Net takes as no block.
    if (cJSON_IsObject(block)) read_variable_length(block);
  }
  version_ = version;
  return true;
}

bool Loader::read_v1(const cJSON *object) {
  const cJSON *state = member(object, "state");
  const cJSON *layers = member(object, "layers");
  const char *input = string_member(object, "input");
  const char *output = string_member(object, "output");
  if (!cJSON_IsArray(state) || !cJSON_IsArray(layers) || !input || !output) return false;
  bool ok = read_state(state);
  // The layers are read even after a bad state list, so their faults are met in the same pass. The
  // two names are stored only when both lists were good; whether they name declared tensors is
  // left to Net.
  if (!read_layers(layers)) ok = false;
  if (!ok) return false;
  input_ = input;
  output_ = output;
  return true;
}

bool Loader::read_state(const cJSON *state) {
  bool ok = true;
  for (const cJSON *e = state->child; e; e = e->next) {
    // An element that is not an object gets a null name and so falls into the same failure branch
    // as a missing one. A size of 0 passes here, but Net::add_state_tensor refuses it.
    const char *name = cJSON_IsObject(e) ? string_member(e, "name") : nullptr;
    double size = 0, offset = 0;
    // Sizes beyond 2^53 are not exact in a JSON number and could never be allocated.
    if (!name || !integer_in(number_member(e, "size"), 0, 9007199254740992.0, &size) ||
        !integer_in(number_member(e, "offset"), INT32_MIN, INT32_MAX, &offset)) {
      ok = false;
      continue;
    }
    bool repeated = false;
    // The first declaration of a name is kept, and a second one makes the read fail.
    for (const TensorSpec &t : tensors_)
      if (t.name == name) repeated = true;
    if (repeated) {
      ok = false;
      continue;
    }
    TensorSpec t;
    t.name = name;
    t.size = static_cast<uint64_t>(size);
    t.offset = static_cast<int32_t>(offset);
    tensors_.push_back(std::move(t));
  }
  return ok;
}

// Repeated layer names are not looked for here; Net::add_layer refuses them.
bool Loader::read_layers(const cJSON *layers) {
  bool ok = true;
  for (const cJSON *e = layers->child; e; e = e->next) {
    if (!cJSON_IsObject(e)) {
      ok = false;
      continue;
    }
    const cJSON *properties = member(e, "properties");
    const char *name = string_member(e, "name");
    const char *type = string_member(e, "type");
    if (!cJSON_IsArray(properties) || !name || !type) {
      ok = false;
      continue;
    }
    LayerSpec spec;
    spec.name = name;
    spec.type = type;
    for (const cJSON *p = properties->child; p; p = p->next) {
      if (!cJSON_IsObject(p)) {
        QNTP_errout_write("ERROR: Loader::load_symbol layer property is not an object\n", -1);
        ok = false;
        // Only this layer's remaining properties are skipped; the loop over the layers goes on,
        // with the read already marked as failed.
        break;
      }
      // An empty object carries no property and is passed over.
      const cJSON *first = p->child;
      // One object carries one property: its first member gives key and value, and further members
      // are ignored.
      if (!first || !first->string) continue;
      spec.properties.emplace(first->string, SpecValue::from_json(first));
    }
    layers_.push_back(std::move(spec));
  }
  return ok;
}

void Loader::read_variable_length(const cJSON *block) {
  double start = 0, stop = 0, timeout = 0;
  const char *token = string_member(block, "token_tensor");
  if (!token || !integer_in(number_member(block, "start_token"), 0, INT32_MAX, &start) ||
      !integer_in(number_member(block, "stop_token"), 0, INT32_MAX, &stop) ||
      !integer_in(number_member(block, "timeout"), 0, kMaxTimeout, &timeout))
    return;
  // An empty name could not be told from an absent block, since emptiness is the mark for "none".
  if (!*token) return;
  bool found = false;
  // The token must be a declared tensor holding a single value.
  for (const TensorSpec &t : tensors_)
    if (t.name == token && t.size == 1) found = true;
  if (!found) return;
  // Written only after all checks have passed, so the spec is either complete or still at its
  // defaults.
  variable_length_.token_tensor = token;
  variable_length_.start_token = static_cast<int32_t>(start);
  variable_length_.stop_token = static_cast<int32_t>(stop);
  variable_length_.timeout = static_cast<uint64_t>(timeout);
}

bool Loader::set_parameters_lookup(const QNTP_str2doublearray *table) {
  if (!table) return false;
  // Set before the copy: the flag tells that a table was offered, not that all its keys were
  // accepted.
  parameters_set_ = true;
  return copy_table(table, &parameters_);
}

bool Loader::set_initial_conditions_lookup(const QNTP_str2doublearray *table) {
  if (!table) return false;
  initial_conditions_set_ = true;
  return copy_table(table, &initial_conditions_);
}

QNTP_doublearray *Loader::get_parameter(const std::string &name) const {
  return parameters_ ? QNTP_str2doublearray_lookup(parameters_, name.c_str(), static_cast<int32_t>(name.size()))
                     : nullptr;
}

QNTP_doublearray *Loader::get_initial_conditions(const std::string &name) const {
  return initial_conditions_ ? QNTP_str2doublearray_lookup(initial_conditions_, name.c_str(),
                                                           static_cast<int32_t>(name.size()))
                             : nullptr;
}

const char *Loader::parameter_key(uint32_t index) const {
  return parameters_ ? QNTP_str2doublearray_key(parameters_, index) : nullptr;
}

const char *Loader::initial_conditions_key(uint32_t index) const {
  return initial_conditions_ ? QNTP_str2doublearray_key(initial_conditions_, index) : nullptr;
}

QNTP_doublearray *Loader::parameter_idx(uint32_t index) const {
  return parameters_ ? QNTP_str2doublearray_val(parameters_, index) : nullptr;
}

QNTP_doublearray *Loader::initial_conditions_idx(uint32_t index) const {
  return initial_conditions_ ? QNTP_str2doublearray_val(initial_conditions_, index) : nullptr;
}

uint32_t Loader::no_parameters() const {
  // The 0 without a table lets a loop from 1 to the count run zero times.
  return parameters_ ? QNTP_str2doublearray_nrkeys(parameters_) : 0;
}

uint32_t Loader::no_initial_conditions() const {
  return initial_conditions_ ? QNTP_str2doublearray_nrkeys(initial_conditions_) : 0;
}

}  // namespace qn::dnn
