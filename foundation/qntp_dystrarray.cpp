#include "foundation/qntp_dystrarray.h"

#include <cstdio>
#include <cstring>

#include "foundation/qntp_errout.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_storedio.h"

namespace {

const uint64_t kNone = UINT64_MAX;

uint8_t *bytes(const QNTP_array *a) { return static_cast<uint8_t *>(a->data); }

// Size of the entry for a text of n bytes: even, at least n + 3.
uint64_t entry_size_for(uint64_t n) { return 2 * ((n + 2) / 2) + 2; }

// Position after the entry at pos, or kNone for a length byte of 0 (a broken array). A long entry
// runs over its text and the NULs after it, up to the next non-zero byte or the end. Short entries
// are always stepped by their length byte, never by scanning: a fill left with old bytes by
// QNTP_dystrarray_clearcustom (or read from a file) would send a scan into the middle of the entry.
uint64_t step(const QNTP_array *a, uint64_t pos) {
  const uint8_t *d = bytes(a);
  uint64_t end = a->count;
  uint8_t len = d[pos];
  if (len == 0) return kNone;
  if (len < QNTP_DYSTRARRAY_LONG) return pos + len;
  uint64_t p = pos + 1;
  while (p < end && d[p] != 0) ++p;
  while (p < end && d[p] == 0) ++p;
  return p;
}

// Byte position of entry i, or kNone when there is no such entry.
// Short entries, nearly all of them, are stepped here by their length byte; a long one goes
// through step.
uint64_t find(const QNTP_array *a, int64_t i) {
  if (!a || i < 0 || !a->data) return kNone;
  const uint8_t *d = bytes(a);
  const uint64_t end = a->count;
  uint64_t pos = 0;
  for (int64_t k = 0; k < i; ++k) {
    if (pos >= end) return kNone;
    uint8_t len = d[pos];
    if (len == 0) return kNone;
    if (len < QNTP_DYSTRARRAY_LONG) {
      pos += len;
    } else {
      pos = step(a, pos);
    }
  }
  return pos < end ? pos : kNone;
}

// Size of the existing entry at pos, never past the end of the bytes in use.
uint64_t entry_size_at(const QNTP_array *a, uint64_t pos) {
  uint64_t next = step(a, pos);
  if (next == kNone) return 0;
  return (next > a->count ? a->count : next) - pos;
}

bool inside(const QNTP_array *a, const char *p) {
  const char *base = static_cast<const char *>(a->data);
  return p && base && p >= base && p < base + a->capacity;
}

// Appends n entries of the given size: length byte = size, then size - 1 zeros.
int add_empty(QNTP_array *a, int64_t n, uint64_t size) {
  if (n <= 0) return 1;
  if (size < 2 || size >= QNTP_DYSTRARRAY_LONG) return 0;
  if (static_cast<uint64_t>(n) > QNTP_ARRAY_MAX_BYTES / size) return 0;
  uint64_t total = static_cast<uint64_t>(n) * size;
  uint64_t start = a->count;
  if (!QNTP_array_resize(a, static_cast<int64_t>(start + total))) return 0;
  uint8_t *d = bytes(a) + start;
  QNTP_memset(d, 0, static_cast<size_t>(total));
  for (int64_t k = 0; k < n; ++k) d[static_cast<uint64_t>(k) * size] = static_cast<uint8_t>(size);
  return 1;
}

// A copy of a source that lies inside the array, which the edit may move or overwrite.
char *detach(const QNTP_array *a, const char *text, uint64_t len, bool *copied) {
  *copied = false;
  if (len == 0 || !inside(a, text)) return const_cast<char *>(text);
  char *tmp = static_cast<char *>(QNTP_malloc(static_cast<size_t>(len)));
  if (!tmp) return nullptr;
  QNTP_memcpy(tmp, text, static_cast<size_t>(len));
  *copied = true;
  return tmp;
}

uint64_t text_len(const char *text, int64_t n) {
  return n < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(n));
}

// Replace (keep = false) or append to (keep = true) the text of the entry at byte pos.
int edit_at(QNTP_array *a, uint64_t pos, const char *text, int64_t n, bool keep) {
  if (!a || !text || pos == kNone || pos >= a->count) return 0;
  uint64_t size = entry_size_at(a, pos);
  if (size < 2) return 0;
  uint64_t piece = text_len(text, n);
  uint64_t old = keep ? strnlen(reinterpret_cast<const char *>(bytes(a) + pos + 1), static_cast<size_t>(size - 1)) : 0;
  uint64_t total = old + piece;
  if (total > QNTP_ARRAY_MAX_BYTES) return 0;
  bool copied;
  const char *src = detach(a, text, piece, &copied);
  if (!src) return 0;
  if (total + 2 > size) {
    uint64_t grow = (total - size + 4) & ~static_cast<uint64_t>(1);
    if (!QNTP_array_insert_range(a, nullptr, static_cast<int64_t>(grow), static_cast<int64_t>(pos + size))) {
      if (copied) QNTP_free(const_cast<char *>(src));
      return 0;
    }
    size += grow;
  }
  uint8_t *d = bytes(a) + pos;
  d[0] = static_cast<uint8_t>(size < QNTP_DYSTRARRAY_LONG ? size : QNTP_DYSTRARRAY_LONG);
  QNTP_memcpy(d + 1 + old, src, static_cast<size_t>(piece));
  QNTP_memset(d + 1 + total, 0, static_cast<size_t>(size - 1 - total));
  if (copied) QNTP_free(const_cast<char *>(src));
  return 1;
}

int edit(QNTP_array *a, int64_t i, const char *text, int64_t n, bool keep) {
  return edit_at(a, find(a, i), text, n, keep);
}

// A stored array must step cleanly to its end, and every text must end in a NUL inside it, so
// that texts read in place never run past the buffer.
bool well_formed(const QNTP_array *a) {
  const uint8_t *d = bytes(a);
  uint64_t end = a->count;
  uint64_t pos = 0;
  while (pos < end) {
    uint8_t len = d[pos];
    if (len == 0) return false;
    uint64_t next = step(a, pos);
    if (len < QNTP_DYSTRARRAY_LONG) {
      if (len < 2 || next > end || d[next - 1] != 0) return false;
    } else if (next == pos + 1 || d[next - 1] != 0) {
      return false;
    }
    pos = next;
  }
  return true;
}

}  // namespace

extern "C" {

QNTP_dystrarray *QNTP_dystrarray_newcustom(int64_t n, int64_t reserve, int64_t entry_size, uint32_t grow_step,
                                           uint32_t init_capacity) {
  if (n > 0 && (entry_size < 2 || entry_size >= QNTP_DYSTRARRAY_LONG)) return nullptr;
  QNTP_array *a = QNTP_array_new(grow_step, init_capacity, 1, 0);
  if (!a) return nullptr;
  int64_t need = n > 0 ? n * entry_size : 0;
  if (n > 0 && n > static_cast<int64_t>(QNTP_ARRAY_MAX_BYTES) / entry_size) need = -1;
  int ok = need >= 0 && QNTP_array_extend(a, need > reserve ? need : reserve) &&
           add_empty(a, n, static_cast<uint64_t>(entry_size));
  if (!ok) {
    QNTP_array_delete(a);
    return nullptr;
  }
  return a;
}

QNTP_dystrarray *QNTP_dystrarray_new(int64_t n) { return QNTP_dystrarray_newcustom(n, 0, 2, 64, 512); }

QNTP_dystrarray *QNTP_dystrarray_newprealloc(int64_t reserve) {
  return QNTP_dystrarray_newcustom(0, reserve, 2, 64, 512);
}

int QNTP_dystrarray_clear(QNTP_dystrarray *a, int64_t n) {
  if (!a) return 0;
  QNTP_array_clear(a);
  return add_empty(a, n, 2);
}

int QNTP_dystrarray_clearcustom(QNTP_dystrarray *a, int64_t n, int64_t entry_size) {
  if (!a) return 0;
  QNTP_array_clear(a);
  if (n <= 0) return 1;
  if (entry_size < 2 || entry_size >= QNTP_DYSTRARRAY_LONG) return 0;
  if (n > static_cast<int64_t>(QNTP_ARRAY_MAX_BYTES) / entry_size) return 0;
  // Only the length byte and the empty text's NUL are written: the fill keeps the buffer's bytes,
  // so that per-token clearing costs two bytes per entry.
  if (!QNTP_array_resize(a, n * entry_size)) return 0;
  uint8_t *d = bytes(a);
  for (int64_t k = 0; k < n; ++k) {
    d[k * entry_size] = static_cast<uint8_t>(entry_size);
    d[k * entry_size + 1] = 0;
  }
  return 1;
}

void QNTP_dystrarray_delete(QNTP_dystrarray *a) { QNTP_array_delete(a); }

int QNTP_dystrarray_copy(const QNTP_dystrarray *src, QNTP_dystrarray *dst) {
  if (!src || !dst) return 0;
  if (src == dst) return 1;
  if (!QNTP_array_resize(dst, src->count)) return 0;
  QNTP_memcpy(dst->data, src->data, src->count);
  return 1;
}

uint32_t QNTP_dystrarray_sz(const QNTP_dystrarray *a) {
  if (!a || a->count == 0 || !a->data) return 0;
  uint64_t pos = 0;
  uint32_t n = 0;
  while (pos < a->count) {
    uint64_t next = step(a, pos);
    if (next == kNone) {
      QNTP_errout_printf("Internal structure of dystrarray corrupted: expected size %d, found %d.\n",
                         static_cast<int>(a->count), static_cast<int>(pos));
      return 0;
    }
    ++n;
    pos = next;
  }
  return n;
}

int QNTP_dystrarray_add(QNTP_dystrarray *a, const char *text, int64_t n) {
  if (!a || !text) return 0;
  uint64_t len = text_len(text, n);
  uint64_t size = entry_size_for(len);
  if (size > QNTP_ARRAY_MAX_BYTES) return 0;
  bool copied;
  const char *src = detach(a, text, len, &copied);
  if (!src) return 0;
  int ok = QNTP_array_extend(a, static_cast<int64_t>(size));
  if (ok) {
    uint8_t *d = bytes(a) + a->count;
    d[0] = static_cast<uint8_t>(size < QNTP_DYSTRARRAY_LONG ? size : QNTP_DYSTRARRAY_LONG);
    QNTP_memcpy(d + 1, src, static_cast<size_t>(len));
    QNTP_memset(d + 1 + len, 0, static_cast<size_t>(size - 1 - len));
    a->count += static_cast<uint32_t>(size);
  }
  if (copied) QNTP_free(const_cast<char *>(src));
  return ok;
}

int QNTP_dystrarray_add_delim(QNTP_dystrarray *a, const char *text, int64_t n, char delimiter) {
  if (!a || !text) return 0;
  uint64_t left = n < 0 ? std::strlen(text) : static_cast<uint64_t>(n);
  const char *p = text;
  int ok = 1;
  for (;;) {
    const char *d = static_cast<const char *>(std::memchr(p, delimiter, static_cast<size_t>(left)));
    if (!d) break;
    uint64_t piece = static_cast<uint64_t>(d - p);
    ok &= QNTP_dystrarray_add(a, p, static_cast<int64_t>(piece));
    left -= piece + 1;
    p = d + 1;
  }
  ok &= QNTP_dystrarray_add(a, p, static_cast<int64_t>(left));
  return ok;
}

const char *QNTP_dystrarray_idx(const QNTP_dystrarray *a, int64_t i) {
  uint64_t pos = find(a, i);
  if (pos == kNone) return nullptr;
  return reinterpret_cast<const char *>(bytes(a) + pos + 1);
}

const char *QNTP_dystrarray_next(const QNTP_dystrarray *a, const char *text) {
  if (!a || !text || !a->data) return nullptr;
  const char *base = static_cast<const char *>(a->data);
  if (text <= base || text > base + a->count) return nullptr;
  uint64_t pos = static_cast<uint64_t>(text - base) - 1;
  uint64_t next = step(a, pos);
  if (next == kNone || next >= a->count) return nullptr;
  return base + next + 1;
}

int QNTP_dystrarray_remove(QNTP_dystrarray *a, int64_t i) {
  uint64_t pos = find(a, i);
  if (pos == kNone) return 0;
  uint64_t size = entry_size_at(a, pos);
  if (size == 0) return 0;
  return QNTP_array_delete_range(a, static_cast<int64_t>(pos), static_cast<int64_t>(size));
}

int QNTP_dystrarray_replace(QNTP_dystrarray *a, int64_t i, const char *text, int64_t n) {
  return edit(a, i, text, n, false);
}

int QNTP_dystrarray_append(QNTP_dystrarray *a, int64_t i, const char *text, int64_t n) {
  return edit(a, i, text, n, true);
}

const char *QNTP_dystrarray_replace_text(QNTP_dystrarray *a, const char *entry, const char *text,
                                         int64_t n) {
  if (!a || !entry || !a->data) return nullptr;
  const char *base = static_cast<const char *>(a->data);
  if (entry <= base || entry > base + a->count) return nullptr;
  uint64_t pos = static_cast<uint64_t>(entry - base) - 1;
  if (bytes(a)[pos] == 0 || !edit_at(a, pos, text, n, false)) return nullptr;
  // The edit grows the array after the entry, never before it: the entry keeps its offset.
  return static_cast<const char *>(a->data) + pos + 1;
}

int64_t QNTP_dystrarray_read(FILE *f, QNTP_dystrarray **out, int swap) {
  if (!out) return 0;
  *out = nullptr;
  uint32_t count;
  if (!qn::io::read_u32(f, &count, swap)) return 0;
  QNTP_array *a = QNTP_array_new(1, 512, 1, 0);
  if (!a) return 0;
  if (!qn::io::read_elems(f, a, count, swap) || !well_formed(a)) {
    QNTP_array_delete(a);
    return 0;
  }
  *out = a;
  return 1 + static_cast<int64_t>(count);
}

uint64_t QNTP_dystrarray_write_sz(const QNTP_dystrarray *a) { return 4 + static_cast<uint64_t>(a ? a->count : 0); }

char *QNTP_dystrarray_write(const QNTP_dystrarray *a, char *buffer, int swap) {
  if (!buffer) return nullptr;
  int32_t count = static_cast<int32_t>(a ? a->count : 0);
  char *p = QNTP_int_write(&count, buffer, 1, swap);
  if (count > 0) QNTP_memcpy(p, a->data, static_cast<size_t>(count));
  return p + count;
}

}  // extern "C"
