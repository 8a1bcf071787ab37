// UTF-8 text kept in one Unicode normal form, chosen when the string is made. Every appended
// piece is normalised to that form (through utf8proc) and counted: graphemes, code points and
// display width. A string can be walked by grapheme or by code point; each step is a small
// string of the same form. Bad input is logged on the logger "UTF8" and not appended; only
// running out of memory throws.
#ifndef QN_SUPPORT_GEN_UNICODE_STRING_H
#define QN_SUPPORT_GEN_UNICODE_STRING_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include <fmt/ostream.h>

#include "support/gen_small_vector.h"

namespace qn::gen {

class UnicodeString;

namespace unicode {

enum Form { NONE = 0, NFC = 1, NFD = 2, NFKC = 3, NFKD = 4 };

// "NFC", "NFD", "NFKC", "NFKD" exactly; anything else is NONE.
Form string2form(const std::string &text);

class CodepointIterator;
class GraphemeIterator;

}  // namespace unicode

class UnicodeString {
 public:
  explicit UnicodeString(unicode::Form form = unicode::NONE);
  UnicodeString(const char *text, unicode::Form form = unicode::NONE);
  UnicodeString(const char *text, std::size_t length, unicode::Form form = unicode::NONE);
  UnicodeString(const std::string &text, unicode::Form form = unicode::NONE);
  UnicodeString(const UnicodeString &other);
  // The other's text normalised to form and counted anew.
  UnicodeString(const UnicodeString &other, unicode::Form form);
  UnicodeString(UnicodeString &&other);
  UnicodeString &operator=(const UnicodeString &other);
  UnicodeString &operator=(UnicodeString &&other) noexcept;
  ~UnicodeString();

  void clear();
  // Normalises the bytes to this string's form and appends them; null bytes or length 0 do nothing.
  UnicodeString &append(const char *bytes, std::size_t length);

  const char *c_str() const { return bytes_.data(); }
  std::size_t num_bytes() const { return bytes_.size(); }
  std::uint64_t length() const { return graphemes_; }
  std::uint64_t size() const { return graphemes_; }
  std::uint64_t num_codepoints() const { return codepoints_; }
  std::uint64_t character_width() const { return width_; }
  unicode::Form form() const { return form_; }
  // Bytes the storage can hold before it grows (32 while inline).
  std::size_t capacity() const { return bytes_.capacity(); }

  // Byte positions of the next code point or grapheme cluster; num_bytes() for a bad position.
  std::size_t next_codepoint_start(std::size_t position) const;
  std::size_t next_grapheme_start(std::size_t position) const;
  UnicodeString codepoint(std::size_t position) const;
  UnicodeString grapheme(std::size_t position) const;

  unicode::CodepointIterator codepoint_begin() const;
  unicode::CodepointIterator codepoint_end() const;
  unicode::GraphemeIterator grapheme_begin() const;
  unicode::GraphemeIterator grapheme_end() const;

  // Byte-wise on the NUL-terminated texts; the form is not compared.
  bool operator<(const UnicodeString &other) const;
  bool operator==(const UnicodeString &other) const;
  bool operator!=(const UnicodeString &other) const { return !(*this == other); }

  void swap(UnicodeString &other) noexcept;

 private:
  // The piece from position up to end, in this string's form; empty at or past the NUL.
  UnicodeString piece(std::size_t position, std::size_t end) const;
  // Length of the code point at position and its value, or 0 when none can be read there.
  std::size_t read_codepoint(std::size_t position, std::int32_t *cp) const;

  unicode::Form form_;
  SmallVector<char, 32> bytes_;
  std::uint64_t codepoints_;
  std::uint64_t graphemes_;
  std::uint64_t width_;
};

// Prints u"text".
std::ostream &operator<<(std::ostream &out, const UnicodeString &text);

namespace unicode {

// Walks a string (borrowed, it must outlive the iterator) piece by piece.
template <bool Grapheme>
class PieceIterator {
 public:
  PieceIterator(const UnicodeString *text, std::size_t position);
  const UnicodeString &operator*() const { return piece_; }
  const UnicodeString *operator->() const { return &piece_; }
  PieceIterator &operator++();
  bool operator==(const PieceIterator &other) const {
    return text_ == other.text_ && position_ == other.position_;
  }
  bool operator!=(const PieceIterator &other) const { return !(*this == other); }
  std::size_t position() const { return position_; }

 private:
  void load();
  const UnicodeString *text_;
  std::size_t position_;
  UnicodeString piece_;
};

class CodepointIterator : public PieceIterator<false> {
 public:
  using PieceIterator<false>::PieceIterator;
};
class GraphemeIterator : public PieceIterator<true> {
 public:
  using PieceIterator<true>::PieceIterator;
};

}  // namespace unicode
}  // namespace qn::gen

namespace std {
template <>
struct hash<qn::gen::UnicodeString> {
  std::size_t operator()(const qn::gen::UnicodeString &text) const noexcept;
};
}  // namespace std

template <>
struct fmt::formatter<qn::gen::UnicodeString> : fmt::ostream_formatter {};

#endif
