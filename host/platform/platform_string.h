// Text as the host hands it over: a sequence of UTF-16 code units. Lengths, indices and ranges
// count code units, so a character beyond the Basic Multilingual Plane is two units (a surrogate
// pair) and a range may start or end inside one. A String is immutable and shares its units:
// copying one retains it, dropping the last copy releases it. MutableString builds text by
// appending. CharacterSet holds code points and answers membership.
//
// Conversion to UTF-8 writes U+FFFD for every surrogate that is not part of a pair, so any range
// of any string converts; conversion from UTF-8 refuses malformed input (overlong forms,
// surrogates, values above U+10FFFF, cut sequences) and gives no string.
//
// Every index and range argument is clipped to the string: out-of-range reads give 0 or an empty
// result, never a fault.
#ifndef QN_HOST_PLATFORM_PLATFORM_STRING_H
#define QN_HOST_PLATFORM_PLATFORM_STRING_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qn::gen::platform {

// A stretch of code units; location kNotFound (with length 0) is the answer of a failed search.
struct Range {
  static constexpr int64_t kNotFound = -1;
  int64_t location = kNotFound;
  int64_t length = 0;
  bool found() const { return location != kNotFound; }
  int64_t end() const { return location + length; }
};

// Options of String::find; the search is always literal (unit by unit, case-sensitive).
enum FindOptions : unsigned {
  kFindDefault = 0,
  kFindBackwards = 1,  // the last occurrence in the range instead of the first
  kFindAnchored = 2,   // only at the start of the range (at its end with kFindBackwards)
};

class CharacterSet;

class String {
 public:
  String() = default;  // the empty string

  // A copy of n units.
  static String from_utf16(const char16_t *units, std::size_t n);
  static String from_utf16(const std::u16string &units) { return from_utf16(units.data(), units.size()); }
  // No string when the bytes are not well-formed UTF-8.
  static std::optional<String> from_utf8(const char *bytes, std::size_t n);
  static std::optional<String> from_utf8(const std::string &bytes) { return from_utf8(bytes.data(), bytes.size()); }
  // Text known to be ASCII or valid UTF-8 (literals, formatted numbers); malformed bytes become
  // U+FFFD rather than failing.
  static String literal(const char *text);
  // A string of one or of two units.
  static String from_chars(char16_t a);
  static String from_chars(char16_t a, char16_t b);
  // printf-style formatting of numbers and ASCII text into a new string.
  static String format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

  int64_t length() const { return units_ ? static_cast<int64_t>(units_->size()) : 0; }
  bool empty() const { return length() == 0; }
  // The unit at index, 0 outside the string.
  char16_t at(int64_t index) const;
  const char16_t *data() const { return units_ ? units_->data() : nullptr; }

  // The units of range, clipped to the string.
  String substring(Range range) const;
  String substring(int64_t location, int64_t length) const { return substring(Range{location, length}); }

  // The occurrence of needle within range (clipped to the string); not found for an empty
  // needle.
  Range find(const String &needle, Range within, unsigned options = kFindDefault) const;
  Range find(const String &needle) const { return find(needle, Range{0, length()}); }
  // The first character within range that belongs to set: length 2 for a surrogate pair that
  // lies wholly in the range, else 1.
  Range find_first_of(const CharacterSet &set, Range within) const;

  // -1, 0 or 1 by code units, a shorter prefix first.
  int compare(const String &other) const;
  bool operator==(const String &other) const { return compare(other) == 0; }
  bool operator!=(const String &other) const { return compare(other) != 0; }
  bool equals_ascii(const char *text) const;

  // The whole string, or a range of it, as UTF-8.
  std::string utf8() const { return utf8(Range{0, length()}); }
  std::string utf8(Range range) const;
  std::u16string u16() const { return units_ ? *units_ : std::u16string(); }

  // How many strings share these units (0 for the empty string that holds none).
  long retain_count() const { return units_.use_count(); }

 private:
  explicit String(std::u16string units);
  Range clip(Range r) const;

  std::shared_ptr<const std::u16string> units_;
};

class MutableString {
 public:
  MutableString() = default;
  explicit MutableString(const String &start) : units_(start.u16()) {}

  MutableString &append(const String &text);
  MutableString &append(char16_t unit);
  MutableString &append_ascii(const char *text);
  // False, and nothing appended, when the bytes are not well-formed UTF-8.
  bool append_utf8(const char *bytes, std::size_t n);

  int64_t length() const { return static_cast<int64_t>(units_.size()); }
  void clear() { units_.clear(); }
  // An immutable copy of the text so far.
  String copy() const { return String::from_utf16(units_); }

 private:
  std::u16string units_;
};

class CharacterSet {
 public:
  CharacterSet() = default;
  // The code points of the text (surrogate pairs joined, lone surrogates as themselves).
  static CharacterSet of_characters(const String &text);
  static CharacterSet of_ascii(const char *text) { return of_characters(String::literal(text)); }

  bool contains(char32_t code_point) const;
  bool empty() const { return points_.empty(); }

 private:
  std::vector<char32_t> points_;  // sorted, unique
};

// UTF-16 to UTF-8 for a whole buffer, with U+FFFD for lone surrogates.
std::string utf16_to_utf8(const char16_t *units, std::size_t n);
// UTF-8 to UTF-16; false for malformed input.
bool utf8_to_utf16(const char *bytes, std::size_t n, std::u16string *out);

}  // namespace qn::gen::platform

#endif
