// Values that travel between the host and the plug-in: nothing, booleans, numbers of a stated
// type, strings, arrays, dictionaries keyed by strings, and URLs naming files; and a bundle, a
// directory whose resources lie in "Contents/Resources". A Value is immutable and shared:
// copying it retains it, dropping the last copy releases it.
//
// Numbers keep the type they were made with and can be read as any other type; a read converts
// as a C cast would, except that a value outside the target's range (or not a number) gives the
// nearest value the target holds (0 for NaN), never undefined behaviour. Booleans read as the
// numbers 0 and 1. Reading a number from a value of another kind fails.
#ifndef QN_HOST_PLATFORM_PLATFORM_VALUE_H
#define QN_HOST_PLATFORM_PLATFORM_VALUE_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/platform/platform_string.h"

namespace qn::gen::platform {

class Value;
class Dictionary;

// A file-system location: an absolute or relative path and whether it names a directory.
class URL {
 public:
  URL() = default;
  static URL file_path(const std::string &path, bool is_directory);
  // This URL with one more path component; the component may not hold a '/'.
  std::optional<URL> append_component(const std::string &name, bool is_directory) const;
  const std::string &file_system_path() const { return path_; }
  bool is_directory() const { return directory_; }
  bool empty() const { return path_.empty(); }
  bool operator==(const URL &o) const { return path_ == o.path_ && directory_ == o.directory_; }

 private:
  std::string path_;
  bool directory_ = false;
};

enum class NumberType { SInt8, SInt16, SInt32, SInt64, Float32, Float64, PointerSize };

class Value {
 public:
  enum class Kind { Null, Boolean, Number, String, Array, Dictionary, URL };

  Value() = default;  // nothing
  static Value boolean(bool b);
  static Value number_int8(int8_t v);
  static Value number_int16(int16_t v);
  static Value number_int32(int32_t v);
  static Value number_int64(int64_t v);
  static Value number_float(float v);
  static Value number_double(double v);
  static Value number_pointer(intptr_t v);
  static Value string(const String &s);
  static Value array(std::vector<Value> items);
  static Value dictionary(Dictionary d);
  static Value url(const URL &u);

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  // The type a number was made with (SInt8 for a boolean).
  std::optional<NumberType> number_type() const;

  // False, with *out unchanged, when the value is neither a number nor a boolean.
  bool get_int8(int8_t *out) const;
  bool get_int32(int32_t *out) const;
  bool get_int64(int64_t *out) const;
  bool get_float(float *out) const;
  bool get_double(double *out) const;
  bool get_pointer(intptr_t *out) const;
  // A boolean as itself, a number as "not zero"; false for every other kind.
  bool truth() const;

  // Null when the value is of another kind.
  const String *as_string() const;
  const std::vector<Value> *as_array() const;
  const Dictionary *as_dictionary() const;
  const URL *as_url() const;

  long retain_count() const { return payload_.use_count(); }

 private:
  struct Payload;
  explicit Value(std::shared_ptr<const Payload> p) : payload_(std::move(p)) {}
  std::shared_ptr<const Payload> payload_;
};

// Values by string key.
class Dictionary {
 public:
  void set(const String &key, Value value);
  void set(const char *key, Value value);
  // The value of the key, or null when it has none.
  const Value *get(const String &key) const;
  const Value *get(const char *key) const;
  std::size_t count() const { return entries_.size(); }

 private:
  std::map<std::u16string, Value> entries_;
};

// A plug-in bundle: a directory with its resources in Contents/Resources.
class Bundle {
 public:
  // No bundle when the path is not an existing directory.
  static std::optional<Bundle> open(const std::string &path);
  const URL &url() const { return url_; }
  // Contents/Resources inside the bundle.
  URL resources_url() const;
  // The named resource in Contents/Resources when it exists there as a regular file.
  std::optional<URL> resource(const std::string &name) const;

 private:
  URL url_;
};

}  // namespace qn::gen::platform

#endif
