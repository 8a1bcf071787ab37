/*
 * Converts between UTF-8 and UTF-16 and builds the string, mutable string and character set
 * operations on top. Text is held as UTF-16 units, so lengths, ranges and indexes count units, and
 * a surrogate pair counts as two. Methods that take a range first pass it through clip(), which is
 * why their loops index without further checks. Strict decoding refuses malformed input as a
 * whole, while literal() and format() replace its bad bytes and carry on.
 */
#include "host/platform/platform_string.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace qn::gen::platform {

namespace {

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Picks the shortest form that fits: U+20AC becomes E2 82 AC. The code point is not checked, so
// callers must replace lone surrogates first.
void put_utf8(char32_t cp, std::string *out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void put_utf16(char32_t cp, std::u16string *out) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    // The remaining 20 bits split into two tens: U+1F600 leaves 0xF600, which gives D83D and DE00.
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes one well-formed sequence at bytes[*i]; false (with *i unchanged) on any malformed
// form: a stray continuation byte, a cut sequence, an overlong form, a surrogate or a value
// above U+10FFFF.
bool decode_utf8(const unsigned char *b, std::size_t n, std::size_t *i, char32_t *cp) {
  unsigned char c = b[*i];
  if (c < 0x80) {
    *cp = c;
    *i += 1;
    return true;
  }
  std::size_t len;
  char32_t v, min;
  // C0 and C1 could only start overlong forms, and leads above F4 only values past U+10FFFF, so
  // neither is accepted as a lead.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, v = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, v = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, v = c & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // Callers keep *i below n, so the subtraction cannot wrap.
  if (n - *i < len) return false;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char t = b[*i + k];
    if ((t & 0xC0) != 0x80) return false;
    v = (v << 6) | (t & 0x3F);
  }
  // The lead byte alone does not rule out every overlong form: E0 80 80 decodes to 0, below the
  // minimum of 0x800, and is refused here.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  *cp = v;
  *i += len;
  return true;
}

}  // namespace

// A surrogate without its partner becomes U+FFFD, so the result is valid UTF-8 for any input. The
// reserve is only a starting size, since one unit can need three bytes.
std::string utf16_to_utf8(const char16_t *units, std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    char16_t u = units[i];
    if (is_high(u) && i + 1 < n && is_low(units[i + 1])) {
      char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      put_utf8(cp, &out);
      ++i;
    } else if (is_high(u) || is_low(u)) {
      put_utf8(0xFFFD, &out);
    } else {
      put_utf8(u, &out);
    }
  }
  return out;
}

bool utf8_to_utf16(const char *bytes, std::size_t n, std::u16string *out) {
  std::u16string units;
  // Enough for any input: no sequence yields more units than it has bytes. The result is built
  // aside so that *out stays unchanged on failure.
  units.reserve(n);
  const auto *b = reinterpret_cast<const unsigned char *>(bytes);
  std::size_t i = 0;
  while (i < n) {
    char32_t cp;
    if (!decode_utf8(b, n, &i, &cp)) return false;
    put_utf16(cp, &units);
  }
  *out = std::move(units);
  return true;
}

String::String(std::u16string units) {
  // Empty text leaves units_ unset, so code that dereferences it must first know that the length
  // is not zero.
  if (!units.empty()) units_ = std::make_shared<const std::u16string>(std::move(units));
}

String String::from_utf16(const char16_t *units, std::size_t n) {
  if (!units || n == 0) return String();
  return String(std::u16string(units, n));
}

// Null or empty input gives an empty string; nullopt is kept for malformed bytes.
std::optional<String> String::from_utf8(const char *bytes, std::size_t n) {
  if (!bytes || n == 0) return String();
  std::u16string units;
  if (!utf8_to_utf16(bytes, n, &units)) return std::nullopt;
  return String(std::move(units));
}

String String::literal(const char *text) {
  if (!text) return String();
  std::u16string units;
  const auto *b = reinterpret_cast<const unsigned char *>(text);
  std::size_t n = std::char_traits<char>::length(text), i = 0;
  while (i < n) {
    char32_t cp;
    if (decode_utf8(b, n, &i, &cp)) {
      put_utf16(cp, &units);
    } else {
      // Only one byte is skipped, so decoding picks up again at the next good one. A cut sequence
      // E2 82 at the end therefore gives two U+FFFD.
      units.push_back(0xFFFD);
      ++i;
    }
  }
  return String(std::move(units));
}

String String::from_chars(char16_t a) { return String(std::u16string(1, a)); }

String String::from_chars(char16_t a, char16_t b) {
  std::u16string units;
  units.push_back(a);
  units.push_back(b);
  return String(std::move(units));
}

String String::format(const char *fmt, ...) {
  char small[128];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  if (n < 0) return String();
  // The count leaves out the terminator, so 127 characters still fit and 128 take the second pass.
  if (static_cast<std::size_t>(n) < sizeof small) return literal(small);
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  va_start(args, fmt);
  std::vsnprintf(&big[0], big.size(), fmt, args);
  va_end(args);
  return literal(big.c_str());
}

// An index outside the string gives 0, which looks the same as a stored zero unit.
char16_t String::at(int64_t index) const {
  if (index < 0 || index >= length()) return 0;
  return (*units_)[static_cast<std::size_t>(index)];
}

Range String::clip(Range r) const {
  // The intersection of the range with the string, in wide arithmetic so that no sum overflows.
  __int128 len = length();
  __int128 start = std::clamp<__int128>(r.location, 0, len);
  // A negative start loses the part before the string: location -3 with length 5 on ten units
  // gives location 0, length 2. A start past the end gives an empty range at the end.
  __int128 end = r.length > 0 ? std::clamp<__int128>(static_cast<__int128>(r.location) + r.length, start, len) : start;
  return Range{static_cast<int64_t>(start), static_cast<int64_t>(end - start)};
}

String String::substring(Range range) const {
  Range r = clip(range);
  if (r.length == 0) return String();
  // The whole string is returned as a copy that shares the same immutable units.
  if (r.location == 0 && r.length == length()) return *this;
  return String(units_->substr(static_cast<std::size_t>(r.location), static_cast<std::size_t>(r.length)));
}

// Positions in the result count from the start of the string, not of the range. An empty needle is
// never found.
Range String::find(const String &needle, Range within, unsigned options) const {
  Range r = clip(within);
  int64_t nl = needle.length();
  if (nl == 0 || nl > r.length) return Range{};
  const char16_t *hay = data() + r.location;
  const char16_t *pat = needle.data();
  // The last offset where the needle still fits: 7 for three units in a range of ten.
  int64_t last = r.length - nl;
  auto matches = [&](int64_t at) { return std::equal(pat, pat + nl, hay + at); };
  bool backwards = options & kFindBackwards, anchored = options & kFindAnchored;
  // Anchored search tests a single position: the start of the range, or its end when backwards is
  // also set.
  if (anchored) {
    int64_t at = backwards ? last : 0;
    return matches(at) ? Range{r.location + at, nl} : Range{};
  }
  if (backwards) {
    for (int64_t at = last; at >= 0; --at)
      if (matches(at)) return Range{r.location + at, nl};
  } else {
    for (int64_t at = 0; at <= last; ++at)
      if (matches(at)) return Range{r.location + at, nl};
  }
  return Range{};
}

Range String::find_first_of(const CharacterSet &set, Range within) const {
  Range r = clip(within);
  for (int64_t i = r.location; i < r.end(); ++i) {
    char16_t u = (*units_)[static_cast<std::size_t>(i)];
    // A pair counts as one character only when both halves lie in the range; a half cut off by the
    // range's end is looked up as a unit by itself.
    if (is_high(u) && i + 1 < r.end() && is_low((*units_)[static_cast<std::size_t>(i + 1)])) {
      char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                    ((*units_)[static_cast<std::size_t>(i + 1)] - 0xDC00);
      if (set.contains(cp)) return Range{i, 2};
      ++i;
      continue;
    }
    if (set.contains(u)) return Range{i, 1};
  }
  return Range{};
}

// Orders by unit value, not code point: U+1F600 starts with D83D and so sorts before U+FF01. When
// one string begins with the other, the shorter comes first.
int String::compare(const String &other) const {
  int64_t a = length(), b = other.length(), n = std::min(a, b);
  for (int64_t i = 0; i < n; ++i) {
    char16_t x = (*units_)[static_cast<std::size_t>(i)], y = (*other.units_)[static_cast<std::size_t>(i)];
    if (x != y) return x < y ? -1 : 1;
  }
  return a == b ? 0 : (a < b ? -1 : 1);
}

bool String::equals_ascii(const char *text) const {
  if (!text) return false;
  int64_t n = static_cast<int64_t>(std::char_traits<char>::length(text));
  if (n != length()) return false;
  for (int64_t i = 0; i < n; ++i)
    if ((*units_)[static_cast<std::size_t>(i)] != static_cast<unsigned char>(text[i])) return false;
  return true;
}

std::string String::utf8(Range range) const {
  Range r = clip(range);
  if (r.length == 0) return std::string();
  return utf16_to_utf8(data() + r.location, static_cast<std::size_t>(r.length));
}

MutableString &MutableString::append(const String &text) {
  if (text.length() > 0) units_.append(text.data(), static_cast<std::size_t>(text.length()));
  return *this;
}

MutableString &MutableString::append(char16_t unit) {
  units_.push_back(unit);
  return *this;
}

MutableString &MutableString::append_ascii(const char *text) { return append(String::literal(text)); }

// Malformed bytes leave the text as it was. With n of 0 the pointer is not read.
bool MutableString::append_utf8(const char *bytes, std::size_t n) {
  std::u16string more;
  if (n > 0 && !utf8_to_utf16(bytes, n, &more)) return false;
  units_ += more;
  return true;
}

CharacterSet CharacterSet::of_characters(const String &text) {
  CharacterSet set;
  const char16_t *u = text.data();
  int64_t n = text.length();
  for (int64_t i = 0; i < n; ++i) {
    char32_t cp = u[i];
    if (is_high(u[i]) && i + 1 < n && is_low(u[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    }
    set.points_.push_back(cp);
  }
  // contains() uses a binary search, so the points must be sorted before the set is handed out.
  std::sort(set.points_.begin(), set.points_.end());
  set.points_.erase(std::unique(set.points_.begin(), set.points_.end()), set.points_.end());
  return set;
}

bool CharacterSet::contains(char32_t code_point) const {
  return std::binary_search(points_.begin(), points_.end(), code_point);
}

}  // namespace qn::gen::platform
