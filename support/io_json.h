// JSON access for the class-based layer: qn::io::JSON owns or borrows one parsed cJSON tree, the
// functions of qn::io::json fetch a member with a kind check and one uniform set of messages,
// and json::ValueUpdater copies an object of name-to-number members into a map. Every message
// goes to the logger "JSON". Nothing here throws, except a reversible map's assign refusing a
// code held by two names, which ValueUpdater passes on to its caller.
#ifndef QN_SUPPORT_IO_JSON_H
#define QN_SUPPORT_IO_JSON_H

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

#include <cjson/cJSON.h>

#include "support/gen_logger.h"
#include "support/gen_reversible_map.h"
#include "support/gen_unicode_string.h"

namespace qn::io {

class JSON {
 public:
  // Takes the pointer and the flag as they are; an owned tree is freed with this object.
  explicit JSON(cJSON *tree = nullptr, bool owns = false) : tree_(tree), owns_(owns) {}
  // Parses a NUL-terminated text and owns the result; a null or unparsable text leaves a null
  // tree ("jsonstr was null", "jsonstr could not be parsed").
  explicit JSON(const char *text);
  // A deep copy, owned by the copy.
  JSON(const JSON &other);
  JSON(JSON &&other) noexcept;
  JSON &operator=(const JSON &other);
  JSON &operator=(JSON &&other) noexcept;
  ~JSON();

  cJSON *tree() const { return tree_; }
  bool owns() const { return owns_; }
  // A borrowing view of the object member name (null tree when it is missing or no object); it
  // must not outlive this tree.
  JSON child_object(const std::string &name, bool required) const;

 private:
  void release();
  cJSON *tree_;
  bool owns_;
};

// The formatted tree, or "{}" for a null one.
std::ostream &operator<<(std::ostream &out, const JSON &json);

namespace json {

using Check = bool (*)(const cJSON *);

bool chk_is_object(const cJSON *node);
bool chk_is_number(const cJSON *node);
bool chk_is_string(const cJSON *node);
// A number whose integer value is 0 or more.
bool chk_is_positive(const cJSON *node);

// The member name of parent (exact, case-sensitive) when check passes, else null. A member of
// the wrong kind is always reported; a missing one (or a null parent) only when required.
cJSON *get_valid_object(const cJSON *parent, const std::string &name, Check check, bool required);
cJSON *get_valid_object(const JSON &parent, const std::string &name, Check check, bool required);

// The logger of this family.
std::shared_ptr<gen::Logger> logger();

namespace detail {
inline void store(std::map<gen::UnicodeString, std::int32_t> &values, const char *key,
                  std::int32_t value) {
  values[gen::UnicodeString(key, gen::unicode::NONE)] = value;
}
inline void store(gen::ReversibleMap<gen::UnicodeString> &values, const char *key,
                  std::int32_t value) {
  values.assign({gen::UnicodeString(key, gen::unicode::NONE), value});
}
inline void store(gen::ReversibleMap<std::string> &values, const char *key, std::int32_t value) {
  values.assign({std::string(key), value});
}
}  // namespace detail

// Fills values from the object member name of parent: every member whose value is a number is
// stored as name -> integer value (cJSON's integer field), in document order; other members are
// skipped. error() tells that the object was missing (in either mode) or, when not required,
// that a member was not a number.
template <class T>
class ValueUpdater {
 public:
  ValueUpdater(const cJSON *parent, const std::string &name, T &values, bool required) {
    const cJSON *object = get_valid_object(parent, name, chk_is_object, required);
    if (!object) {
      error_ = true;
      return;
    }
    for (const cJSON *member = object->child; member; member = member->next) {
      const char *key = member->string ? member->string : "";
      // The member itself is tested, not the first member of its name.
      if (!chk_is_number(member)) {
        logger()->error("'{0}' is not the correct type", key);
        if (!required) {
          logger()->warn("'{0}' object has an error in '{1}'", name, key);
          error_ = true;
        }
        continue;
      }
      detail::store(values, key, static_cast<std::int32_t>(member->valueint));
    }
  }
  ValueUpdater(const JSON &parent, const std::string &name, T &values, bool required)
      : ValueUpdater(parent.tree(), name, values, required) {}

  bool error() const { return error_; }

 private:
  bool error_ = false;
};

}  // namespace json
}  // namespace qn::io

template <>
struct fmt::formatter<qn::io::JSON> : fmt::ostream_formatter {};

#endif
