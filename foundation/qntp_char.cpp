/*
 * Classifies, compares, scans, copies and splits byte strings. The leading-run scans share
 * count_leading and differ in their stop test and in how they turn the caller's n into a bound;
 * the copies that end at a separator share copy_until in the same way. Field splitting rests on
 * field_at, which the field lookups and the number readers call again from the end of the last
 * field. No state is kept between calls, and the duplicating functions hand ownership of their
 * result to the caller.
 */
#include "foundation/qntp_char.h"

#include <cstring>

#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"

extern "C" {

// is_ws and is_nl compare bytes directly and do not read QNTP_WSPACE or QNTP_NEWLINE, so a change
// to either text must be repeated there. The quote and escape tests do read their texts, through
// in_class.
const char QNTP_WSPACE[] = " \n\t\r";
const char QNTP_NEWLINE[] = "\n\r";
const char QNTP_EOL[] = "\n";
const char QNTP_EMPTY_STRING[] = "";
const char QNTP_HYPHEN[] = "-";
const char QNTP_QUOTE[] = "\"'";
const char QNTP_ESCAPE_CHAR[] = "\\";

}  // extern "C"

namespace {

// strchr would report the terminator itself for a NUL byte; a NUL belongs to no class.
inline bool in_class(const char *cls, char c) { return c != '\0' && std::strchr(cls, c) != nullptr; }

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_nl(char c) { return c == '\n' || c == '\r'; }
inline bool is_dig(char c) { return c >= '0' && c <= '9'; }

// Two bytes match when equal, or when one's signed value plus 32 is the other's. The rule is
// deliberately wider than letters; stored keywords were compared this way and must stay so.
inline bool fold_eq(char a, char b) {
  if (a == b) return true;
  // Without this guard a NUL would match a space (0 + 32) and the byte 0xE0 (-32 + 32).
  if (a == '\0' || b == '\0') return false;
  int sa = static_cast<signed char>(a);
  int sb = static_cast<signed char>(b);
  // 'A' (65) matches 'a' (97), but '[' (91) also matches '{' (123), and 0xC0 (-64) matches 0xE0
  // (-32).
  return sa + 32 == sb || sb + 32 == sa;
}

// Bound for scans where n = -1 means "no bound" and any other n < 1 means nothing.
inline int64_t bound_minus_one(int32_t n) {
  if (n == -1) return INT64_MAX;
  return n < 1 ? 0 : n;
}

// Counts the bytes before the first one that stop accepts, before a NUL, or up to n, whichever
// comes first. The bound is tested before the byte is read, so n = 0 reads nothing.
template <typename Pred>
int32_t count_leading(const char *t, int64_t n, Pred stop) {
  if (!t) return 0;
  int64_t i = 0;
  while (i < n && t[i] != '\0' && !stop(t[i])) ++i;
  return static_cast<int32_t>(i);
}

// Saturates instead of wrapping, so a huge length never turns negative.
int32_t clamp32(size_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

}  // namespace

extern "C" {

int QNTP_is_whitespace(char c) { return is_ws(c) ? 1 : 0; }
int QNTP_is_newline(char c) { return is_nl(c) ? 1 : 0; }
int QNTP_is_eol(char c) { return c == '\n' ? 1 : 0; }
int QNTP_is_quote(char c) { return in_class(QNTP_QUOTE, c) ? 1 : 0; }
int QNTP_is_escape(char c) { return in_class(QNTP_ESCAPE_CHAR, c) ? 1 : 0; }
int QNTP_is_digit(char c) { return is_dig(c) ? 1 : 0; }
int QNTP_is_matching_quote(char c) { return QNTP_is_quote(c) ? static_cast<signed char>(c) : 0; }
int QNTP_is_empty_str(const char *text) { return (!text || text[0] == '\0') ? 1 : 0; }

int QNTP_strcmp(const char *a, const char *b) {
  // NULL sorts before every text, the empty one included, and two NULLs are equal.
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  return std::strcmp(a, b);
}

int QNTP_strncmp(const char *a, const char *b, int32_t n) {
  // The NULL tests come before the bound, so NULL against a text gives -1 even when n is 0.
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  if (n < 1) return 0;
  return std::strncmp(a, b, static_cast<size_t>(n));
}

char *QNTP_strstr(const char *text, const char *needle) {
  if (!text || !needle) return nullptr;
  return const_cast<char *>(std::strstr(text, needle));
}

int QNTP_strcmp_nocase(const char *a, const char *b) {
  if (!a || !b) return 0;
  size_t i = 0;
  for (;; ++i) {
    // Texts of different length meet here at the shorter one's NUL and give 0; only when both end
    // together is the result 1.
    if (a[i] == '\0' || b[i] == '\0') return (a[i] == '\0' && b[i] == '\0') ? 1 : 0;
    if (!fold_eq(a[i], b[i])) return 0;
  }
}

int QNTP_strncmp_nocase(const char *a, const char *b, int32_t n) {
  if (!a || !b || n < 0) return 0;
  for (int32_t i = 0; i < n; ++i) {
    // Two texts that both end before n bytes count as equal; the bytes after the NUL are not read.
    if (a[i] == '\0' || b[i] == '\0') return (a[i] == '\0' && b[i] == '\0') ? 1 : 0;
    if (!fold_eq(a[i], b[i])) return 0;
  }
  return 1;
}

int QNTP_str_starts_with(const char *text, const char *prefix) {
  if (!text || !prefix) return 0;
  // An empty prefix compares zero bytes and so matches every text.
  size_t lp = std::strlen(prefix);
  return std::strncmp(text, prefix, lp) == 0 ? 1 : 0;
}

int QNTP_str_ends_with(const char *text, const char *suffix) {
  if (!text || !suffix) return 0;
  size_t lt = std::strlen(text), ls = std::strlen(suffix);
  // Keeps text + lt - ls from pointing before the start of the text.
  if (ls > lt) return 0;
  return std::memcmp(text + lt - ls, suffix, ls) == 0 ? 1 : 0;
}

char *QNTP_strnchr(const char *text, int32_t n, char c) {
  if (!text || n < 1) return nullptr;
  const void *p = std::memchr(text, static_cast<unsigned char>(c), static_cast<size_t>(n));
  return static_cast<char *>(const_cast<void *>(p));
}

char *QNTP_strnstr(const char *text, int32_t text_len, const char *needle, int32_t needle_len) {
  if (!text) return nullptr;
  if (!needle) return const_cast<char *>(text);
  int64_t nl = needle_len < 0 ? static_cast<int64_t>(std::strlen(needle)) : needle_len;
  // The length is tested first, so a needle of length 0 is never read.
  if (nl == 0 || needle[0] == '\0') return const_cast<char *>(text);
  if (nl > text_len) return nullptr;
  // The last start still leaves room for the whole needle: text_len 5 and nl 2 try offsets 0 to 3.
  for (int64_t i = 0; i <= text_len - nl; ++i) {
    if (std::strncmp(text + i, needle, static_cast<size_t>(nl)) == 0) return const_cast<char *>(text + i);
  }
  return nullptr;
}

int32_t QNTP_strlen(const char *text) { return text ? clamp32(std::strlen(text)) : 0; }

int32_t QNTP_strnlen(const char *text, int32_t n) {
  if (!text || n == 0) return 0;
  if (n < 0) return QNTP_strlen(text);
  return static_cast<int32_t>(::strnlen(text, static_cast<size_t>(n)));
}

int32_t QNTP_strlen_ws(const char *text, int32_t n) {
  return count_leading(text, n < 1 ? 0 : n, [](char c) { return !is_ws(c); });
}
int32_t QNTP_strlen_nws(const char *text, int32_t n) {
  return count_leading(text, n < 1 ? 0 : n, [](char c) { return is_ws(c); });
}
int32_t QNTP_strlen_newline(const char *text, int32_t n) {
  return count_leading(text, n < 1 ? 0 : n, [](char c) { return is_nl(c); });
}
int32_t QNTP_strlen_eol(const char *text, int32_t n) {
  return count_leading(text, bound_minus_one(n), [](char c) { return c == '\n'; });
}
int32_t QNTP_strlen_quote(const char *text, int32_t n) {
  return count_leading(text, bound_minus_one(n), [](char c) { return in_class(QNTP_QUOTE, c); });
}
int32_t QNTP_strlen_char(const char *text, int32_t n, char ch) {
  return count_leading(text, bound_minus_one(n), [ch](char c) { return c == ch; });
}
// These three map n < 1 to 0 themselves, because QNTP_strlen_char would take -1 as no bound.
int32_t QNTP_strlen_equals(const char *text, int32_t n) { return QNTP_strlen_char(text, n < 1 ? 0 : n, '='); }
int32_t QNTP_strlen_colon(const char *text, int32_t n) { return QNTP_strlen_char(text, n < 1 ? 0 : n, ':'); }
int32_t QNTP_strlen_comma(const char *text, int32_t n) { return QNTP_strlen_char(text, n < 1 ? 0 : n, ','); }
int32_t QNTP_strlen_digit(const char *text, int32_t n) {
  return count_leading(text, n < 1 ? 0 : n, [](char c) { return is_dig(c); });
}
int32_t QNTP_strlen_nondigit(const char *text, int32_t n) {
  return count_leading(text, n < 1 ? 0 : n, [](char c) { return !is_dig(c); });
}

int32_t QNTP_charcount(const char *text, int32_t n, char c) {
  if (!text || n == 0 || c == '\0') return 0;
  // Any negative n lifts the bound here, not just -1 as in bound_minus_one.
  int64_t lim = n < 0 ? INT64_MAX : n;
  int32_t k = 0;
  for (int64_t i = 0; i < lim && text[i] != '\0'; ++i)
    if (text[i] == c) ++k;
  return k;
}

uint32_t QNTP_strlen_strliteral(const char *text, int32_t n) {
  if (!text || n == 0) return 0xFFFFFFFFu;
  int64_t lim = n < 0 ? static_cast<int64_t>(std::strlen(text)) : n;
  char q = text[0];
  if (!in_class(QNTP_QUOTE, q)) {
    int64_t i = 0;
    while (i < lim && text[i] != '\0' && !in_class(QNTP_QUOTE, text[i])) ++i;
    return static_cast<uint32_t>(i);
  }
  // Bounds of 1 and 2 are settled before text[1] is read, so the byte past a bound of 1 is not
  // touched.
  if (lim == 1) return 0;
  if (lim == 2) return 2;
  // A lone opening quote at the end of the text: the literal stops at the NUL after it.
  if (text[1] == '\0') return 1;
  bool prev_escaped = false;  // whether text[i - 1] is escaped
  // Looks one byte back for the closing quote, so the returned i already counts it. For "ab"
  // followed by a space, i = 4 sees the quote at 3 and returns 4. The other kind of quote does not
  // end the literal.
  for (int64_t i = 2; i < lim; ++i) {
    if (text[i] == '\0') return static_cast<uint32_t>(i);
    char p = text[i - 1];
    if (p == q && !prev_escaped) return static_cast<uint32_t>(i);
    // A backslash escapes the next byte only when it is not escaped itself, so two in a row cancel
    // out and a quote after them closes the literal.
    prev_escaped = in_class(QNTP_ESCAPE_CHAR, p) && !prev_escaped;
  }
  // Reached when the closing quote is the last byte within the bound, and also when the literal is
  // still open there.
  return static_cast<uint32_t>(lim);
}

char *QNTP_strdup(const char *text) {
  if (!text) return nullptr;
  size_t len = std::strlen(text);
  char *p = static_cast<char *>(QNTP_malloc(len + 1));
  // Copies no terminator; the extra byte is already zero because QNTP_malloc returns zero-filled
  // memory.
  if (p) std::memcpy(p, text, len);
  return p;
}

char *QNTP_strndup(const char *text, int32_t n) {
  if (!text) return nullptr;
  size_t len = n < 0 ? std::strlen(text) : ::strnlen(text, static_cast<size_t>(n));
  char *p = static_cast<char *>(QNTP_malloc(len + 1));
  if (p) std::memcpy(p, text, len);
  return p;
}

}  // extern "C"

namespace {
// Copies up to the first byte that stop accepts and always terminates dst, even for a NULL src or
// n < 1. Leading separators are not skipped, so a src that begins with one gives an empty text.
template <typename Stop>
char *copy_until(char *dst, const char *src, int32_t n, Stop stop) {
  if (!dst) return nullptr;
  int32_t i = 0;
  if (src && n > 0) {
    while (i < n && src[i] != '\0' && !stop(src[i])) {
      dst[i] = src[i];
      ++i;
    }
  }
  dst[i] = '\0';
  return dst;
}
}  // namespace

extern "C" {

char *QNTP_strcpy_ws(char *dst, const char *src, int32_t n) {
  return copy_until(dst, src, n, [](char c) { return is_ws(c); });
}

char *QNTP_strcpy_newline(char *dst, const char *src, int32_t n) {
  return copy_until(dst, src, n, [](char c) { return is_nl(c); });
}

char *QNTP_str_strip(char *dst, const char *src, int32_t n) {
  if (!dst) return nullptr;
  if (!src) {
    dst[0] = '\0';
    return dst;
  }
  size_t len = n < 0 ? std::strlen(src) : ::strnlen(src, static_cast<size_t>(n));
  size_t b = 0, e = len;
  while (b < e && is_ws(src[b])) ++b;
  while (e > b && is_ws(src[e - 1])) --e;
  // memmove, because dst may be src and the ranges then overlap. The NUL is written after the
  // move, since in place it could otherwise overwrite a byte still to be copied.
  std::memmove(dst, src + b, e - b);
  dst[e - b] = '\0';
  return dst;
}

char *QNTP_asciilower(char *text) {
  if (!text) return nullptr;
  for (char *p = text; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + ('a' - 'A'));
  return text;
}

char *QNTP_asciiupper(char *text) {
  if (!text) return nullptr;
  for (char *p = text; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - ('a' - 'A'));
  return text;
}

char *QNTP_asciireplace(char *text, char from, char to) {
  if (!text || from == '\0') return text;
  // The loop tests the next byte, not the one just written, so replacing with NUL still reaches
  // the end: "a,b,c" with ',' to NUL becomes three texts.
  for (char *p = text; *p; ++p)
    if (*p == from) *p = to;
  return text;
}

int32_t QNTP_no_strings(const char *text, int32_t n) {
  if (!text || n <= 0) return 0;
  int32_t k = 0;
  bool in_field = false;
  for (int32_t i = 0; i < n && text[i] != '\0'; ++i) {
    bool ws = is_ws(text[i]);
    // Counts only the step from white space, or from the start, into a field, so " ab  c" gives 2.
    if (!ws && !in_field) ++k;
    in_field = !ws;
  }
  return k;
}

int32_t QNTP_strfield_len(const char *text, int32_t n) { return QNTP_no_strings(text, n); }

namespace {
// The field at or after offset `from` and before `n` (stopping at a NUL): its offset, or -1.
int64_t field_at(const char *text, int64_t n, int64_t from, int32_t *len) {
  // A start inside a field yields the rest of that field, so callers that step on must pass the
  // end of the previous one. On -1, *len is left unset.
  int64_t i = from;
  while (i < n && text[i] != '\0' && is_ws(text[i])) ++i;
  if (i >= n || text[i] == '\0') return -1;
  int64_t j = i;
  while (j < n && text[j] != '\0' && !is_ws(text[j])) ++j;
  *len = static_cast<int32_t>(j - i);
  return i;
}
}  // namespace

char *QNTP_strfield(const char *text, int32_t n, int32_t k, int32_t *len) {
  int32_t dummy;
  int32_t *l = len ? len : &dummy;
  *l = 0;
  if (!text || k < 0 || n < 1) return nullptr;
  int64_t pos = 0;
  int32_t flen = 0;
  // Walks from field 0 each time, so the cost grows with k. In "ab cd" with k = 1, field 0 is at 0
  // with length 2, the search resumes at 2 and finds field 1 at 3.
  for (int32_t f = 0;; ++f) {
    pos = field_at(text, n, pos, &flen);
    if (pos < 0) return nullptr;
    if (f == k) break;
    pos += flen;
  }
  *l = flen;
  return const_cast<char *>(text + pos);
}

char *QNTP_strfield_next(const char *text, int32_t n, const char *pos, int32_t *len) {
  int32_t dummy;
  int32_t *l = len ? len : &dummy;
  *l = 0;
  if (!text || !pos || n < 1 || pos < text) return nullptr;
  // The bound n counts from text, not from pos, so pos must point into the same buffer.
  int64_t from = pos - text;
  if (from >= n) return nullptr;
  int32_t flen = 0;
  int64_t at = field_at(text, n, from, &flen);
  if (at < 0) return nullptr;
  *l = flen;
  return const_cast<char *>(text + at);
}

}  // extern "C"

namespace {
template <typename T>
int32_t fields_to_numbers(const char *text, int32_t n, int32_t max, T *out) {
  if (!text || !out || max < 1) return 0;
  int64_t lim = n < 0 ? static_cast<int64_t>(std::strlen(text)) : n;
  // Keeps each field length within int32_t.
  if (lim > INT32_MAX) lim = INT32_MAX;
  int32_t stored = 0;
  int64_t pos = 0;
  int32_t flen = 0;
  while (stored < max) {
    pos = field_at(text, lim, pos, &flen);
    if (pos < 0) break;
    out[stored++] = static_cast<T>(QNTP_atod(text + pos, flen));
    pos += flen;
  }
  return stored;
}
}  // namespace

extern "C" {

int32_t QNTP_strfield_floats(const char *text, int32_t n, int32_t max, float *out) {
  return fields_to_numbers(text, n, max, out);
}

int32_t QNTP_strfield_doubles(const char *text, int32_t n, int32_t max, double *out) {
  return fields_to_numbers(text, n, max, out);
}

}  // extern "C"
