/*
 * Builds a growable text on top of a byte array and keeps a NUL as the last counted byte, so a
 * text of length L has count L + 1. Appends come down to writing over that NUL and putting a new
 * one after the added bytes; short ones do so directly, the rest through one shared routine that
 * reserves once for all its pieces. Deletions and insertions go to the array's range functions
 * with bounds cut so that the NUL stays last. Number and JSON output is formatted into small local
 * buffers and then appended like any other text.
 */
#include "foundation/qntp_dystr.h"

#include <cstdio>
#include <cstring>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"

namespace {

// Borrows its bytes: a piece stays valid only while the buffer that text points into does.
struct Piece {
  const char *text;
  uint64_t len;
};

// Resolves a (text, n) pair to a byte count; n < 0 means up to the NUL. A NULL text is only
// acceptable with no bytes to copy.
bool piece_len(const char *text, int64_t n, uint64_t *len) {
  if (!text) {
    *len = 0;
    // NULL with n of 0 or below counts as an empty piece; NULL with a positive n is refused.
    return n <= 0;
  }
  *len = n < 0 ? std::strlen(text) : static_cast<uint64_t>(n);
  return true;
}

// Tests against capacity, not count, since a reservation that moves the buffer affects its unused
// tail too.
bool inside(const QNTP_array *a, const char *p) {
  const char *base = static_cast<const char *>(a->data);
  return p && base && p >= base && p < base + a->capacity;
}

// Writes the pieces over the NUL in one reservation. Pieces may come from the string itself; the
// reservation can move the buffer, so such pieces are copied out first.
int append_pieces(QNTP_dystr *s, const Piece *pieces, int k) {
  if (!s || !s->arr) return 0;
  QNTP_array *a = s->arr;
  uint64_t total = 0;
  bool any_inside = false;
  // The limit is tested after each piece and before any write, so an oversized request leaves the
  // string as it was.
  for (int i = 0; i < k; ++i) {
    total += pieces[i].len;
    if (total > QNTP_ARRAY_MAX_BYTES) return 0;
    if (pieces[i].len && inside(a, pieces[i].text)) any_inside = true;
  }
  if (total == 0) return 1;
  char *tmp = nullptr;
  if (any_inside) {
    // One overlapping piece sends all of them through tmp, in order, so the later copy has a
    // single source.
    tmp = static_cast<char *>(QNTP_malloc(static_cast<size_t>(total)));
    if (!tmp) return 0;
    uint64_t at = 0;
    for (int i = 0; i < k; ++i) {
      QNTP_memcpy(tmp + at, pieces[i].text, static_cast<size_t>(pieces[i].len));
      at += pieces[i].len;
    }
  }
  if (!QNTP_array_extend(a, static_cast<int64_t>(total))) {
    QNTP_free(tmp);
    return 0;
  }
  // Taken only after the reservation, which may have moved the data. With "ab" (count 3) and "cde"
  // appended, dst is offset 2, the old NUL; count becomes 6 and the new NUL goes to offset 5.
  char *dst = static_cast<char *>(a->data) + (a->count - 1);
  if (tmp) {
    QNTP_memcpy(dst, tmp, static_cast<size_t>(total));
  } else {
    for (int i = 0; i < k; ++i) {
      QNTP_memcpy(dst, pieces[i].text, static_cast<size_t>(pieces[i].len));
      dst += pieces[i].len;
    }
  }
  a->count += static_cast<uint32_t>(total);
  static_cast<char *>(a->data)[a->count - 1] = '\0';
  QNTP_free(tmp);
  return 1;
}

// Sets the text length, keeping the NUL after it; len never exceeds the current length.
void set_len(QNTP_dystr *s, uint64_t len) {
  s->arr->count = static_cast<uint32_t>(len + 1);
  static_cast<char *>(s->arr->data)[len] = '\0';
}

// A count of 0 means no NUL is stored; it reads as length 0 instead of wrapping around.
uint64_t text_len(const QNTP_dystr *s) { return s->arr->count ? s->arr->count - 1 : 0; }

}  // namespace

extern "C" {

// With a NULL text, n is only a reservation: NULL and 100 give an empty string with room asked for
// 100 bytes. With "abc" and 3, the text goes in first, room for 3 more is requested, and the NUL
// comes last, giving count 4.
QNTP_dystr *QNTP_dystr_newcustom(const char *text, int64_t n, uint32_t grow_step, uint32_t init_capacity) {
  uint64_t len = 0;
  if (text && !piece_len(text, n, &len)) return nullptr;
  QNTP_dystr *s = static_cast<QNTP_dystr *>(QNTP_malloc(sizeof(QNTP_dystr)));
  if (!s) return nullptr;
  s->arr = QNTP_array_new(grow_step, init_capacity, 1, 0);
  bool ok = s->arr != nullptr;
  if (ok && text) ok = QNTP_array_append(s->arr, text, static_cast<int64_t>(len));
  // The length doubles as a capacity hint: room for that many more bytes.
  int64_t reserve = text ? static_cast<int64_t>(len) : n;
  if (ok && reserve > 0) ok = QNTP_array_extend(s->arr, reserve);
  if (ok) ok = QNTP_array_append(s->arr, "", 1);
  if (!ok) {
    QNTP_array_delete(s->arr);
    QNTP_free(s);
    return nullptr;
  }
  return s;
}

QNTP_dystr *QNTP_dystr_new(const char *text, int64_t n) { return QNTP_dystr_newcustom(text, n, 8, 256); }

void QNTP_dystr_delete(QNTP_dystr *s) {
  if (!s) return;
  QNTP_array_delete(s->arr);
  QNTP_free(s);
}

void QNTP_dystr_clear(QNTP_dystr *s) {
  if (!s || !s->arr) return;
  QNTP_array *a = s->arr;
  QNTP_array_clear(a);
  // A buffer the clearing kept takes the NUL in place; one it let go is made again.
  if (a->data && a->capacity > 0) {
    static_cast<char *>(a->data)[0] = '\0';
    a->count = 1;
    return;
  }
  QNTP_array_append(a, "", 1);
}

int QNTP_dystr_replace(QNTP_dystr *s, const char *text, int64_t n) {
  if (!s || !s->arr) return 0;
  uint64_t len;
  if (!piece_len(text, n, &len) || len > QNTP_ARRAY_MAX_BYTES - 1) return 0;
  // QNTP_array_replace re-bases a source inside our buffer; it reserves old count + len bytes, and
  // the old count is at least 1 (the NUL), so the new NUL always fits.
  if (!QNTP_array_replace(s->arr, text, static_cast<int64_t>(len))) return 0;
  // The replaced array holds just the text bytes, so the string has no terminator until this
  // append.
  return QNTP_array_append(s->arr, "", 1);
}

int QNTP_dystr_truncate(QNTP_dystr *s, int64_t n) {
  if (!s || !s->arr) return 0;
  // A negative n or one at or past the end is a success that changes nothing; truncation never
  // lengthens the text.
  if (n < 0 || static_cast<uint64_t>(n) >= text_len(s)) return 1;
  set_len(s, static_cast<uint64_t>(n));
  return 1;
}

uint32_t QNTP_dystr_sz(const QNTP_dystr *s) {
  if (!s || !s->arr) return 0;
  return static_cast<uint32_t>(text_len(s));
}

// The pointer leads into the string's own buffer, so a later call that moves that buffer leaves it
// stale.
char *QNTP_dystr_cstr(const QNTP_dystr *s) {
  if (!s || !s->arr) return nullptr;
  return static_cast<char *>(s->arr->data);
}

int QNTP_dystr_extend(QNTP_dystr *s, int64_t n) {
  if (!s || !s->arr) return 0;
  return QNTP_array_extend(s->arr, n);
}

int QNTP_dystr_append(QNTP_dystr *s, const char *text, int64_t n) {
  Piece p[1];
  if (!piece_len(text, n, &p[0].len)) return 0;
  p[0].text = text;
  // Most appends are short and fit the buffer as it is: written straight over the NUL.
  if (s && s->arr && p[0].len > 0) {
    QNTP_array *a = s->arr;
    uint64_t count = a->count;
    // The old NUL's slot is reused, so count + len already includes the new NUL: "ab" (count 3)
    // plus "cd" needs 5 bytes. A source inside the buffer takes the slower path, which copies it
    // out first.
    if (count > 0 && count + p[0].len <= a->capacity && !inside(a, text)) {
      char *d = static_cast<char *>(a->data);
      std::memcpy(d + count - 1, text, static_cast<size_t>(p[0].len));
      count += p[0].len;
      d[count - 1] = '\0';
      a->count = static_cast<uint32_t>(count);
      return 1;
    }
  }
  return append_pieces(s, p, 1);
}

// Both lengths are resolved before anything is written, and the shared reservation makes the
// append all or nothing.
int QNTP_dystr_append2(QNTP_dystr *s, const char *t1, int64_t n1, const char *t2, int64_t n2) {
  Piece p[2] = {{t1, 0}, {t2, 0}};
  if (!piece_len(t1, n1, &p[0].len) || !piece_len(t2, n2, &p[1].len)) return 0;
  return append_pieces(s, p, 2);
}

int QNTP_dystr_append3(QNTP_dystr *s, const char *t1, int64_t n1, const char *t2, int64_t n2,
                       const char *t3, int64_t n3) {
  Piece p[3] = {{t1, 0}, {t2, 0}, {t3, 0}};
  if (!piece_len(t1, n1, &p[0].len) || !piece_len(t2, n2, &p[1].len) || !piece_len(t3, n3, &p[2].len))
    return 0;
  return append_pieces(s, p, 3);
}

int QNTP_dystr_append4(QNTP_dystr *s, const char *t1, int64_t n1, const char *t2, int64_t n2,
                       const char *t3, int64_t n3, const char *t4, int64_t n4) {
  Piece p[4] = {{t1, 0}, {t2, 0}, {t3, 0}, {t4, 0}};
  if (!piece_len(t1, n1, &p[0].len) || !piece_len(t2, n2, &p[1].len) || !piece_len(t3, n3, &p[2].len) ||
      !piece_len(t4, n4, &p[3].len))
    return 0;
  return append_pieces(s, p, 4);
}

int QNTP_dystr_appendint(QNTP_dystr *s, int32_t value) {
  if (!s) return 0;
  char buf[32] = {0};
  QNTP_itoa(value, buf, 31);
  return QNTP_dystr_append(s, buf, -1);
}

int QNTP_dystr_appendfloat(QNTP_dystr *s, int precision, char conversion, float value) {
  if (!s) return 0;
  char buf[32] = {0};
  QNTP_ftoa(buf, 31, precision, conversion, value);
  return QNTP_dystr_append(s, buf, -1);
}

// The chain stops at the first failing step, but parts already appended stay in the string.
int QNTP_dystr_append2intCR(QNTP_dystr *s, const char *text, int64_t n, int32_t value) {
  return QNTP_dystr_append(s, text, n) && QNTP_dystr_appendint(s, value) && QNTP_dystr_append(s, "\n", 1);
}

int QNTP_dystr_append_json(QNTP_dystr *s, const char *text) {
  if (!s) return 0;
  if (!text) text = "";
  int ok = QNTP_dystr_append(s, "\"", 1);
  const char *run = text;
  for (const char *p = text;; ++p) {
    // Unsigned, so that bytes from 0x80 up are not taken for negative values below 0x20 and
    // escaped; they are copied unchanged.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c != 0 && c != '"' && c != '\\' && c >= 0x20) continue;
    // Plain bytes are gathered and appended as one run when an escape or the end is reached. For
    // a"b the runs are a and b, with the escaped quote between them.
    if (p > run) ok &= QNTP_dystr_append(s, run, p - run);
    if (c == 0) break;
    char esc[8];
    switch (c) {
      case '"': std::memcpy(esc, "\\\"", 3); break;
      case '\\': std::memcpy(esc, "\\\\", 3); break;
      case '\b': std::memcpy(esc, "\\b", 3); break;
      case '\f': std::memcpy(esc, "\\f", 3); break;
      case '\n': std::memcpy(esc, "\\n", 3); break;
      case '\r': std::memcpy(esc, "\\r", 3); break;
      case '\t': std::memcpy(esc, "\\t", 3); break;
      default: std::snprintf(esc, sizeof esc, "\\u%04x", c); break;
    }
    ok &= QNTP_dystr_append(s, esc, -1);
    run = p + 1;
  }
  return ok & QNTP_dystr_append(s, "\"", 1);
}

int QNTP_dystr_delete_upto(QNTP_dystr *s, int64_t n) {
  if (!s || !s->arr) return 0;
  if (n <= 0) return 1;
  uint64_t len = text_len(s);
  // Capped at the text length so that the NUL survives: n = 10 on "hello" deletes 5 bytes.
  uint64_t k = static_cast<uint64_t>(n) < len ? static_cast<uint64_t>(n) : len;
  return QNTP_array_delete_range(s->arr, 0, static_cast<int64_t>(k));
}

// A negative start moves to 0 without shortening n: on "hello", start -2 with n 3 leaves "lo".
// Start 3 with n 10 gives an end of 6, cut to 5, and leaves "hel".
int QNTP_dystr_delete_range(QNTP_dystr *s, int64_t start, int64_t n) {
  if (!s || !s->arr) return 0;
  if (n < 1) return 1;
  int64_t c = s->arr->count;
  // The array's own range rule, then cut at the NUL so that it always stays.
  int64_t len = (start > c - n) ? c - start : n;
  int64_t b = start > 0 ? start : 0;
  int64_t e = (len > c - b) ? c : b + len;
  if (e > c - 1) e = c - 1;
  if (e <= b) return 1;
  return QNTP_array_delete_range(s->arr, b, e - b);
}

int QNTP_dystr_insert_range(QNTP_dystr *s, const char *text, int64_t n, int64_t position) {
  if (!s || !s->arr || !text) return 0;
  // Unlike the appends, this stops at a NUL even when n is larger.
  uint64_t len = n < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(n));
  if (len == 0) return 1;
  int64_t tl = static_cast<int64_t>(text_len(s));
  if (position < 0) position = 0;
  // The furthest position is the NUL's own offset, so text inserted there still ends up before it.
  if (position > tl) position = tl;
  // The array copies a source that lies in its own buffer before it moves anything.
  return QNTP_array_insert_range(s->arr, text, static_cast<int64_t>(len), position);
}

// For "ab\ncd" the first call stores "ab\n" and returns the start of "cd"; the second returns the
// final NUL. There a further call stores an empty text and returns the same pointer, so a loop has
// to test for the NUL itself; NULL signals failure.
const char *QNTP_dystr_readline(QNTP_dystr *s, const char *text) {
  if (!s || !s->arr || !text) return nullptr;
  const char *nl = std::strchr(text, '\n');
  uint64_t len = nl ? static_cast<uint64_t>(nl - text) + 1 : std::strlen(text);
  if (!QNTP_dystr_replace(s, text, static_cast<int64_t>(len))) return nullptr;
  return text + len;
}

void QNTP_dystr_asciilower(QNTP_dystr *s) {
  if (s && s->arr) QNTP_asciilower(QNTP_dystr_cstr(s));
}

void QNTP_dystr_asciiupper(QNTP_dystr *s) {
  if (s && s->arr) QNTP_asciiupper(QNTP_dystr_cstr(s));
}

void QNTP_dystr_asciireplace(QNTP_dystr *s, char from, char to) {
  if (s && s->arr) QNTP_asciireplace(QNTP_dystr_cstr(s), from, to);
}

void QNTP_dystr_asciistrip(QNTP_dystr *s, char c) {
  if (!s || !s->arr) return;
  uint64_t len = text_len(s);
  if (len == 0) return;
  char *d = QNTP_dystr_cstr(s);
  uint64_t w = 0;
  // Compacts in place: w never passes r, so no unread byte is overwritten. Stripping '-' from
  // "a-b-c" ends with w = 3, and the two leftover bytes are zeroed.
  for (uint64_t r = 0; r < len; ++r)
    if (d[r] != c) d[w++] = d[r];
  QNTP_memset(d + w, 0, static_cast<size_t>(len - w));
  set_len(s, w);
}

// Works byte by byte and keeps the length, so a two-byte UTF-8 character turns into two spaces.
void QNTP_dystr_remove_non_ascii(QNTP_dystr *s) {
  if (!s || !s->arr) return;
  unsigned char *d = reinterpret_cast<unsigned char *>(QNTP_dystr_cstr(s));
  uint64_t len = text_len(s);
  for (uint64_t i = 0; i < len; ++i)
    if (d[i] >= 128) d[i] = ' ';
}

void QNTP_dystr_printf(const QNTP_dystr *s) {
  if (!s || !s->arr) return;
  // Passed as an argument, not as the format, so percent signs in the text print as they are;
  // output ends at the first NUL.
  QNTP_dump_printf("%s", QNTP_dystr_cstr(s));
}

}  // extern "C"
