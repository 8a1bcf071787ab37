/*
 * Normalises UTF-8 text to one Unicode form as it is stored, and walks it by code point or by
 * grapheme cluster. New text goes through append, which decodes a piece with utf8proc, counts it,
 * encodes it again and puts the bytes in front of the closing NUL. That NUL is part of the byte
 * size, so a walk ends at num_bytes() - 1. Iterators hold a byte position and ask the string for
 * the next start and for a copy of the piece.
 */
#include "support/gen_unicode_string.h"

#include <cstring>
#include <ostream>
#include <string_view>
#include <vector>

#include <utf8proc.h>

#include "support/gen_logger.h"
#include "foundation/qntp_char.h"

namespace qn::gen {
namespace {

// utf8proc's own option sets for the four normal forms; NONE only decodes and re-encodes.
utf8proc_option_t options_of(unicode::Form form) {
  switch (form) {
    case unicode::NFC: return utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
    case unicode::NFD: return utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
    case unicode::NFKC:
      return utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT);
    case unicode::NFKD:
      return utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT);
    default: return UTF8PROC_STABLE;
  }
}

void log_error(const char *format, long long code) {
  get_logger("UTF8")->error(fmt::runtime(format), code);
}

}  // namespace

namespace unicode {

Form string2form(const std::string &text) {
  if (text == "NFC") return NFC;
  if (text == "NFD") return NFD;
  if (text == "NFKC") return NFKC;
  if (text == "NFKD") return NFKD;
  return NONE;
}

}  // namespace unicode

// Sets up the rule the other methods lean on: bytes_ holds at least the closing NUL, so
// num_bytes() is 1 for an empty text and num_bytes() - 1 cannot wrap.
UnicodeString::UnicodeString(unicode::Form form)
    : form_(form), codepoints_(0), graphemes_(0), width_(0) {
  bytes_.push_back('\0');
}

UnicodeString::UnicodeString(const char *text, unicode::Form form) : UnicodeString(form) {
  if (text) append(text, std::strlen(text));
}

UnicodeString::UnicodeString(const char *text, std::size_t length, unicode::Form form)
    : UnicodeString(form) {
  append(text, length);
}

UnicodeString::UnicodeString(const std::string &text, unicode::Form form) : UnicodeString(form) {
  append(text.data(), text.size());
}

UnicodeString::UnicodeString(const UnicodeString &other) = default;

UnicodeString::UnicodeString(const UnicodeString &other, unicode::Form form)
    : UnicodeString(form) {
  append(other.c_str(), other.num_bytes() - 1);
}

UnicodeString::UnicodeString(UnicodeString &&other)
    : form_(other.form_),
      bytes_(other.bytes_),
      codepoints_(other.codepoints_),
      graphemes_(other.graphemes_),
      width_(other.width_) {
  other.form_ = unicode::NONE;
  other.codepoints_ = other.graphemes_ = other.width_ = 0;
}

// Copies first and swaps afterwards, so a failed allocation leaves this string as it was, and
// assigning a string to itself works.
UnicodeString &UnicodeString::operator=(const UnicodeString &other) {
  UnicodeString copy(other);
  swap(copy);
  return *this;
}

UnicodeString &UnicodeString::operator=(UnicodeString &&other) noexcept {
  swap(other);
  return *this;
}

UnicodeString::~UnicodeString() = default;

void UnicodeString::swap(UnicodeString &other) noexcept {
  std::swap(form_, other.form_);
  std::swap(codepoints_, other.codepoints_);
  std::swap(graphemes_, other.graphemes_);
  std::swap(width_, other.width_);
  bytes_.swap(other.bytes_);
}

void UnicodeString::clear() {
  // Shrinking keeps the storage and the first byte of the old text, which is why byte 0 is then
  // set to NUL by hand. The form stays.
  bytes_.resize(1);
  bytes_[0] = '\0';
  codepoints_ = graphemes_ = width_ = 0;
}

// Each piece is normalised and counted on its own, without looking at the text before it. Example
// in NFC: the two bytes C3 A9 decode to e and U+0301, so n is 2; the code points grow by 2, the
// graphemes by 1 and the width by 1 + 0; encoding composes the pair and m is 2 bytes again.
UnicodeString &UnicodeString::append(const char *bytes, std::size_t length) {
  if (!bytes || length == 0) return *this;
  const utf8proc_option_t options = options_of(form_);
  const utf8proc_uint8_t *in = reinterpret_cast<const utf8proc_uint8_t *>(bytes);
  const utf8proc_ssize_t len = static_cast<utf8proc_ssize_t>(length);
  utf8proc_ssize_t n = utf8proc_decompose(in, len, nullptr, 0, options);
  if (n < 0) {
    log_error("failed to determine required size of unicode string, error code {}", n);
    return *this;
  }
  // The extra element serves twice: it is the zero looked at after the last code point, and it
  // gives utf8proc_reencode the spare room it requires behind the data.
  std::vector<utf8proc_int32_t> c(static_cast<std::size_t>(n) + 1, 0);
  utf8proc_ssize_t got = utf8proc_decompose(in, len, c.data(), n, options);
  if (got < 0) {
    log_error("failed to normalise string, error code {}", got);
    return *this;
  }
  // Counted on the decoded sequence, before composition; c[n] is zero, so the last code point
  // always ends a cluster.
  codepoints_ += static_cast<std::uint64_t>(n);
  utf8proc_int32_t state = 0;
  for (utf8proc_ssize_t i = 0; i < n; ++i) {
    if (utf8proc_grapheme_break_stateful(c[i], c[i + 1], &state)) ++graphemes_;
    width_ += static_cast<std::uint64_t>(utf8proc_charwidth(c[i]));
  }
  // Works in place: from here on the memory of c holds m bytes of UTF-8 and no longer code points.
  utf8proc_ssize_t m = utf8proc_reencode(c.data(), n, options);
  if (m < 0) {
    log_error("failed to covert code points to chars, error code {}", m);
    return *this;
  }
  bytes_.insert(bytes_.size() - 1, reinterpret_cast<const char *>(c.data()),
                static_cast<std::size_t>(m));
  // NUL code points at the end of the piece would leave several terminators.
  while (bytes_.size() >= 2 && bytes_[bytes_.size() - 2] == '\0') bytes_.pop_back();
  return *this;
}

std::size_t UnicodeString::read_codepoint(std::size_t position, std::int32_t *cp) const {
  // The closing NUL is still readable: it answers length 1 and value 0, which lets the walks step
  // onto it and stop.
  if (position >= num_bytes()) return 0;
  const utf8proc_uint8_t *at = reinterpret_cast<const utf8proc_uint8_t *>(c_str()) + position;
  utf8proc_int32_t value = -1;
  utf8proc_ssize_t got =
      utf8proc_iterate(at, static_cast<utf8proc_ssize_t>(num_bytes() - position), &value);
  if (got <= 0 || value < 0) return 0;
  *cp = value;
  return static_cast<std::size_t>(got);
}

std::size_t UnicodeString::next_codepoint_start(std::size_t position) const {
  std::int32_t cp;
  std::size_t len = read_codepoint(position, &cp);
  if (!len) {
    get_logger("UTF8")->error("failed to read codepoints");
    return num_bytes();
  }
  return position + len;
}

// Reads on until utf8proc reports a break between two neighbours. With the bytes 65 CC 81 78 00, a
// start at 0 passes U+0301 at 1 and returns 3, where x begins. From 3 the NUL at 4 breaks the
// cluster, so the last cluster ends at num_bytes() - 1.
std::size_t UnicodeString::next_grapheme_start(std::size_t position) const {
  std::int32_t previous;
  std::size_t len = read_codepoint(position, &previous);
  if (!len) {
    get_logger("UTF8")->error("failed to read codepoints");
    return num_bytes();
  }
  std::size_t p = position + len;
  utf8proc_int32_t state = 0;
  while (p < num_bytes()) {
    std::int32_t current;
    len = read_codepoint(p, &current);
    if (!len) {
      get_logger("UTF8")->error("failed to read codepoints");
      return num_bytes();
    }
    if (utf8proc_grapheme_break_stateful(previous, current, &state)) return p;
    previous = current;
    p += len;
  }
  return p;
}

UnicodeString UnicodeString::piece(std::size_t position, std::size_t end) const {
  UnicodeString out(form_);
  // A start on the NUL gives an empty piece, and so does an end that does not lie behind the
  // start. append gives the piece its own counts.
  if (position + 1 < num_bytes() && end > position && end <= num_bytes())
    out.append(c_str() + position, end - position);
  return out;
}

UnicodeString UnicodeString::codepoint(std::size_t position) const {
  return piece(position, next_codepoint_start(position));
}

UnicodeString UnicodeString::grapheme(std::size_t position) const {
  return piece(position, next_grapheme_start(position));
}

bool UnicodeString::operator<(const UnicodeString &other) const {
  return QNTP_strcmp(c_str(), other.c_str()) < 0;
}

bool UnicodeString::operator==(const UnicodeString &other) const {
  return QNTP_strcmp(c_str(), other.c_str()) == 0;
}

std::ostream &operator<<(std::ostream &out, const UnicodeString &text) {
  return out << "u\"" << text.c_str() << "\"";
}

namespace unicode {

template <bool Grapheme>
PieceIterator<Grapheme>::PieceIterator(const UnicodeString *text, std::size_t position)
    : text_(text), position_(position), piece_(NONE) {
  load();
}

// The piece is cut out ahead of time, so a reference taken from operator* changes its contents
// with the next step. At the end of the text the piece is empty.
template <bool Grapheme>
void PieceIterator<Grapheme>::load() {
  if (!text_ || position_ + 1 >= text_->num_bytes()) {
    piece_ = UnicodeString(NONE);
    return;
  }
  piece_ = Grapheme ? text_->grapheme(position_) : text_->codepoint(position_);
}

template <bool Grapheme>
PieceIterator<Grapheme> &PieceIterator<Grapheme>::operator++() {
  if (!text_) return *this;
  position_ = Grapheme ? text_->next_grapheme_start(position_)
                       : text_->next_codepoint_start(position_);
  // A bad position answers num_bytes(); the walk ends at the NUL like every other.
  if (position_ >= text_->num_bytes()) position_ = text_->num_bytes() - 1;
  load();
  return *this;
}

template class PieceIterator<false>;
template class PieceIterator<true>;

}  // namespace unicode

unicode::CodepointIterator UnicodeString::codepoint_begin() const {
  return unicode::CodepointIterator(this, 0);
}
unicode::CodepointIterator UnicodeString::codepoint_end() const {
  return unicode::CodepointIterator(this, num_bytes() - 1);
}
unicode::GraphemeIterator UnicodeString::grapheme_begin() const {
  return unicode::GraphemeIterator(this, 0);
}
unicode::GraphemeIterator UnicodeString::grapheme_end() const {
  return unicode::GraphemeIterator(this, num_bytes() - 1);
}

}  // namespace qn::gen

// Hashes up to the first NUL, the same text that operator== compares, so equal strings of
// different forms get the same hash.
std::size_t std::hash<qn::gen::UnicodeString>::operator()(
    const qn::gen::UnicodeString &text) const noexcept {
  return std::hash<std::string_view>()(std::string_view(text.c_str()));
}
