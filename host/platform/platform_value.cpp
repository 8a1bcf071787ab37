/*
 * Builds shared, immutable values, reads them back with conversion, and resolves file paths and
 * bundle resources. Each factory fills one Payload on the heap, and copies of the Value point at
 * that same Payload; a Value without one is the null value. Numeric reads go through read_number,
 * which finds the stored integer or double and clamps it when the target is an integer. The as_
 * accessors lend a pointer into the Payload, which stays valid only while some Value still holds
 * it.
 */
#include "host/platform/platform_value.h"

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <variant>

namespace qn::gen::platform {

URL URL::file_path(const std::string &path, bool is_directory) {
  URL u;
  u.path_ = path;
  u.directory_ = is_directory;
  return u;
}

std::optional<URL> URL::append_component(const std::string &name, bool is_directory) const {
  // Refusing an empty name or one with a slash means that a success adds exactly one component.
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  URL u;
  u.path_ = path_;
  // A separator goes in only where one is lacking: "/a" and "/a/" with "b" both give "/a/b", and
  // an empty base gives the relative path "b".
  if (!u.path_.empty() && u.path_.back() != '/') u.path_ += '/';
  u.path_ += name;
  u.directory_ = is_directory;
  return u;
}

// Keys match by code units without Unicode normalisation, so a composed and a decomposed accented
// letter are two keys. Setting a key again replaces its value.
void Dictionary::set(const String &key, Value value) { entries_[key.u16()] = std::move(value); }
void Dictionary::set(const char *key, Value value) { set(String::literal(key), std::move(value)); }

// The pointer leads into the map's own node: adding other keys leaves it valid, but setting this
// key again changes the value behind it.
const Value *Dictionary::get(const String &key) const {
  auto it = entries_.find(key.u16());
  return it == entries_.end() ? nullptr : &it->second;
}

const Value *Dictionary::get(const char *key) const { return get(String::literal(key)); }

// A number keeps the widest form of its own type, so that any read can convert from it.
struct Value::Payload {
  Kind kind = Kind::Null;
  NumberType type = NumberType::SInt8;
  // Booleans and integers share the int64_t slot, so the kind cannot be told from the data alone
  // and is stored beside it.
  std::variant<std::monostate, int64_t, double, String, std::vector<Value>, Dictionary, URL> data;
};

namespace {

template <class T>
T saturate(double v) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  // For int64_t the maximum rounds up to 2^63 as a double, so equality must clamp too: 2^63 itself
  // does not fit the cast. Values in range lose their fraction, -3.7 becoming -3.
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

template <class T>
T saturate(int64_t v) {
  // Comparing in int64_t keeps the value whole until it is known to fit: 300 read as int8_t gives
  // 127, where a bare cast would give 44.
  if (v < static_cast<int64_t>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (v > static_cast<int64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

}  // namespace

// The expression's type selects the variant slot, hence the explicit int64_t and double
// conversions in the callers. The payload is filled while still mutable and becomes const on being
// wrapped.
#define QN_VALUE_MAKE(kind_, type_, expr)                  \
  do {                                                     \
    auto p = std::make_shared<Payload>();                  \
    p->kind = kind_;                                       \
    p->type = type_;                                       \
    p->data = expr;                                        \
    return Value(std::shared_ptr<const Payload>(std::move(p))); \
  } while (0)

Value Value::boolean(bool b) { QN_VALUE_MAKE(Kind::Boolean, NumberType::SInt8, int64_t{b ? 1 : 0}); }
Value Value::number_int8(int8_t v) { QN_VALUE_MAKE(Kind::Number, NumberType::SInt8, int64_t{v}); }
Value Value::number_int16(int16_t v) { QN_VALUE_MAKE(Kind::Number, NumberType::SInt16, int64_t{v}); }
Value Value::number_int32(int32_t v) { QN_VALUE_MAKE(Kind::Number, NumberType::SInt32, int64_t{v}); }
Value Value::number_int64(int64_t v) { QN_VALUE_MAKE(Kind::Number, NumberType::SInt64, v); }
Value Value::number_float(float v) { QN_VALUE_MAKE(Kind::Number, NumberType::Float32, double{v}); }
Value Value::number_double(double v) { QN_VALUE_MAKE(Kind::Number, NumberType::Float64, v); }
Value Value::number_pointer(intptr_t v) {
  QN_VALUE_MAKE(Kind::Number, NumberType::PointerSize, static_cast<int64_t>(v));
}
Value Value::string(const String &s) { QN_VALUE_MAKE(Kind::String, NumberType::SInt8, s); }
Value Value::array(std::vector<Value> items) { QN_VALUE_MAKE(Kind::Array, NumberType::SInt8, std::move(items)); }
Value Value::dictionary(Dictionary d) { QN_VALUE_MAKE(Kind::Dictionary, NumberType::SInt8, std::move(d)); }
Value Value::url(const URL &u) { QN_VALUE_MAKE(Kind::URL, NumberType::SInt8, u); }

#undef QN_VALUE_MAKE

Value::Kind Value::kind() const { return payload_ ? payload_->kind : Kind::Null; }

std::optional<NumberType> Value::number_type() const {
  // Strings, arrays and the other kinds carry SInt8 merely as filler, so the kind must be checked
  // before the type means anything.
  if (kind() != Kind::Number && kind() != Kind::Boolean) return std::nullopt;
  return payload_->type;
}

namespace {

// Reads a number payload as T; false for other kinds.
template <class T, class P>
bool read_number(const P &payload, T *out) {
  if (!payload || !out) return false;
  if (const int64_t *i = std::get_if<int64_t>(&payload->data)) {
    if constexpr (std::is_floating_point_v<T>)
      *out = static_cast<T>(*i);
    else
      *out = saturate<T>(*i);
    return true;
  }
  if (const double *d = std::get_if<double>(&payload->data)) {
    if constexpr (std::is_floating_point_v<T>)
      *out = static_cast<T>(*d);
    else
      *out = saturate<T>(*d);
    return true;
  }
  return false;
}

}  // namespace

bool Value::get_int8(int8_t *out) const { return read_number(payload_, out); }
bool Value::get_int32(int32_t *out) const { return read_number(payload_, out); }
bool Value::get_int64(int64_t *out) const { return read_number(payload_, out); }
bool Value::get_float(float *out) const { return read_number(payload_, out); }
bool Value::get_double(double *out) const { return read_number(payload_, out); }
bool Value::get_pointer(intptr_t *out) const { return read_number(payload_, out); }

bool Value::truth() const {
  // Starting from a double covers both stored forms; NaN differs from 0 and so counts as true.
  double d = 0;
  return get_double(&d) && d != 0;
}

const String *Value::as_string() const { return payload_ ? std::get_if<String>(&payload_->data) : nullptr; }
const std::vector<Value> *Value::as_array() const {
  return payload_ ? std::get_if<std::vector<Value>>(&payload_->data) : nullptr;
}
const Dictionary *Value::as_dictionary() const {
  return payload_ ? std::get_if<Dictionary>(&payload_->data) : nullptr;
}
const URL *Value::as_url() const { return payload_ ? std::get_if<URL>(&payload_->data) : nullptr; }

std::optional<Bundle> Bundle::open(const std::string &path) {
  struct stat st;
  // stat follows symbolic links, so a link to a directory opens as a bundle.
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  Bundle b;
  b.url_ = URL::file_path(path, true);
  return b;
}

URL Bundle::resources_url() const {
  // Both names are non-empty and hold no slash, so neither append can come back empty.
  return url_.append_component("Contents", true)->append_component("Resources", true).value();
}

std::optional<URL> Bundle::resource(const std::string &name) const {
  std::optional<URL> u = resources_url().append_component(name, false);
  if (!u) return std::nullopt;
  struct stat st;
  if (stat(u->file_system_path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return u;
}

}  // namespace qn::gen::platform
