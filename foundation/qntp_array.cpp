/*
 * Keeps fixed-size elements in one contiguous buffer that grows on demand, and packs finished
 * element lists into a small read-only block. Adding operations that run out of room go through
 * grow, which moves the buffer, so a pointer from QNTP_array_idx is good only until the next
 * growth or clear. Capacity counts the elements there is room for, count those in use. When the
 * owning flag is set, the elements are themselves pointers, released before their slots are
 * dropped by clear, delete or range deletion. The packed array is built once, and its readers
 * decode its variable-width header through QNTP_carray_info.
 */
#include "foundation/qntp_array.h"

#include <cstring>

#include "foundation/qntp_mem.h"

namespace {

// Only the low 32 bits of elem_size take part, so that multiplying by a 32-bit count or index
// cannot overflow 64 bits.
uint64_t esz(const QNTP_array *a) { return a->elem_size & 0xFFFFFFFFu; }

char *at(const QNTP_array *a, uint64_t i) { return static_cast<char *>(a->data) + i * esz(a); }

// Grows the buffer so that it holds total elements. Sizes are checked in 64 bits against the
// array's byte limit; on failure nothing changes.
int grow(QNTP_array *a, uint64_t total) {
  uint64_t cap = a->capacity;
  if (total <= cap) return 1;
  uint64_t step = a->grow_step;
  // The step doubles at most once per growth, when it is below 1/32 of the capacity. With a step
  // of 16 and a capacity of 1024, 16 < 32 gives a step of 32, so asking for 1025 elements yields a
  // capacity of 1056. A request larger than the step is met exactly.
  if (step < cap / 32) step *= 2;
  uint64_t g = total - cap > step ? total - cap : step;
  uint64_t new_cap = cap + g;
  uint64_t bytes = new_cap * esz(a);
  // The product above may have wrapped for a huge total, so the limit is also tested by division,
  // which cannot wrap. The capacity must fit its 32-bit field as well.
  if (new_cap > UINT32_MAX || (esz(a) != 0 && new_cap > QNTP_ARRAY_MAX_BYTES / esz(a)) ||
      bytes > QNTP_ARRAY_MAX_BYTES)
    return 0;
  // The buffer always moves (callers that append from it rely on the old one living until the
  // copy is made). The elements past the old capacity start zeroed; those before it are copied,
  // not cleared first.
  const uint64_t old_bytes = a->data ? cap * esz(a) : 0;
  // A zero-byte request still takes one byte, so data is non-null after a successful growth.
  void *nb = QNTP_malloc_unfilled(bytes == 0 ? 1 : static_cast<size_t>(bytes));
  if (!nb) return 0;
  if (old_bytes) std::memcpy(nb, a->data, static_cast<size_t>(old_bytes));
  std::memset(static_cast<char *>(nb) + old_bytes, 0,
              static_cast<size_t>((bytes == 0 ? 1 : bytes) - old_bytes));
  QNTP_free(a->data);
  a->data = nb;
  a->capacity = static_cast<uint32_t>(new_cap);
  // The new step is stored only now, so a failed growth leaves it as it was.
  if (step != a->grow_step) a->grow_step = static_cast<uint32_t>(step);
  return 1;
}

// Releases the pointers in slots from (included) to to (excluded), skipping null ones. The slots
// keep their old values, so the caller must drop or overwrite them. Elements must be at least as
// large as a pointer.
void free_owned(QNTP_array *a, uint64_t from, uint64_t to) {
  if (!a->owns || !a->data) return;
  for (uint64_t i = from; i < to; ++i) {
    void *p = *reinterpret_cast<void **>(at(a, i));
    if (p) QNTP_free(p);
  }
}

}  // namespace

extern "C" {

// No buffer is allocated until the first growth. The capacity, count and data fields are not set
// here, so this relies on QNTP_malloc returning zeroed memory.
QNTP_array *QNTP_array_new(uint32_t grow_step, uint32_t init_capacity, uint64_t elem_size, int owns) {
  QNTP_array *a = static_cast<QNTP_array *>(QNTP_malloc(sizeof(QNTP_array)));
  if (!a) return nullptr;
  a->grow_step = grow_step;
  a->init_capacity = init_capacity;
  a->elem_size = elem_size;
  a->owns = owns ? 1 : 0;
  return a;
}

void QNTP_array_clear(QNTP_array *a) {
  if (!a) return;
  free_owned(a, 0, a->count);
  // init_capacity is a threshold for keeping the buffer, not a size reserved up front: a buffer no
  // larger than it is reused, a larger one is given back and the next append starts from capacity
  // 0.
  if (a->capacity <= a->init_capacity) {
    a->count = 0;
    return;
  }
  QNTP_free(a->data);
  a->data = nullptr;
  a->capacity = 0;
  a->count = 0;
}

void QNTP_array_delete(QNTP_array *a) {
  if (!a) return;
  free_owned(a, 0, a->count);
  QNTP_free(a->data);
  QNTP_free(a);
}

uint32_t QNTP_array_sz(const QNTP_array *a) { return a ? a->count : 0; }

// Reserves room for n more elements without changing count. QNTP_array_extendsz is the second half
// of the pair: it moves count over room already reserved.
int QNTP_array_extend(QNTP_array *a, int64_t n) {
  if (!a) return 0;
  if (n < 1) return 1;
  uint64_t total = static_cast<uint64_t>(a->count) + static_cast<uint64_t>(n);
  if (total <= a->capacity) return 1;
  return grow(a, total);
}

int QNTP_array_extendsz(QNTP_array *a, int64_t n) {
  if (!a) return 0;
  if (n < 1) return 1;
  // Fails instead of growing, so pointers into the buffer stay valid across this call. The check
  // also guarantees that the new count fits 32 bits.
  if (static_cast<uint64_t>(a->count) + static_cast<uint64_t>(n) > a->capacity) return 0;
  a->count += static_cast<uint32_t>(n);
  return 1;
}

int QNTP_array_append(QNTP_array *a, const void *src, int64_t n) {
  if (!a) return 0;
  if (n <= 0) return 1;
  if (!src) return 0;
  uint64_t total = static_cast<uint64_t>(a->count) + static_cast<uint64_t>(n);
  const char *s = static_cast<const char *>(src);
  if (total > a->capacity) {
    // The source may lie in our own buffer: remember where, so that it survives the growth.
    const char *base = static_cast<const char *>(a->data);
    // The whole capacity is tested, not just the elements in use, since growth frees all of the
    // old buffer. A source at element 3 of 4-byte elements gives offset 12, which is applied to
    // the new buffer after the move.
    bool inside = base && s >= base && s < base + static_cast<uint64_t>(a->capacity) * esz(a);
    uint64_t off = inside ? static_cast<uint64_t>(s - base) : 0;
    if (!grow(a, total)) return 0;
    if (inside) s = static_cast<const char *>(a->data) + off;
  }
  // A source inside the buffer may overlap the destination, hence a move rather than a copy.
  QNTP_memmove(at(a, a->count), s, static_cast<size_t>(static_cast<uint64_t>(n) * esz(a)));
  a->count = static_cast<uint32_t>(total);
  return 1;
}

int QNTP_array_fill(QNTP_array *a, const void *elem, int64_t n) {
  if (!a) return 0;
  if (n <= 0) return 1;
  if (!elem) return 0;
  uint64_t total = static_cast<uint64_t>(a->count) + static_cast<uint64_t>(n);
  const char *e = static_cast<const char *>(elem);
  const char *base = static_cast<const char *>(a->data);
  bool inside = base && e >= base && e < base + static_cast<uint64_t>(a->capacity) * esz(a);
  uint64_t off = inside ? static_cast<uint64_t>(e - base) : 0;
  // Growing frees the old buffer, which is another reason to save an element that lies in it.
  // Elements of up to 64 bytes fit here, and only larger ones need an allocation that can fail.
  char copy[64];
  void *heap = nullptr;
  if (inside) {
    // Keep the element's bytes: the writes below may overwrite it.
    if (esz(a) <= sizeof copy) {
      QNTP_memcpy(copy, base + off, static_cast<size_t>(esz(a)));
      e = copy;
    } else {
      heap = QNTP_malloc(static_cast<size_t>(esz(a)));
      if (!heap) return 0;
      QNTP_memcpy(heap, base + off, static_cast<size_t>(esz(a)));
      e = static_cast<const char *>(heap);
    }
  }
  if (!grow(a, total)) {
    QNTP_free(heap);
    return 0;
  }
  for (int64_t i = 0; i < n; ++i) QNTP_memcpy(at(a, static_cast<uint64_t>(i)), e, static_cast<size_t>(esz(a)));
  a->count = static_cast<uint32_t>(total);
  QNTP_free(heap);
  return 1;
}

// Appends to an array whose last element is a zero terminator, which must already be there. The
// first new element overwrites it and a new one follows: with "ab" and its NUL, count is 3, and
// appending "cd" writes at 2 and 3, puts the NUL at 4 and makes count 5.
int QNTP_array_append_null(QNTP_array *a, const void *src, int64_t n) {
  if (!a || a->count < 1) return 0;
  if (n <= 0) return 1;
  if (!src) return 0;
  uint64_t total = static_cast<uint64_t>(a->count) + static_cast<uint64_t>(n);
  if (total > a->capacity) return 0;  // the caller extends first
  QNTP_memmove(at(a, a->count - 1), src, static_cast<size_t>(static_cast<uint64_t>(n) * esz(a)));
  QNTP_memset(at(a, a->count - 1 + static_cast<uint64_t>(n)), 0, static_cast<size_t>(esz(a)));
  a->count = static_cast<uint32_t>(total);
  return 1;
}

void *QNTP_array_idx(const QNTP_array *a, uint32_t index) {
  // The bound is count, so reserved but unused slots are not reachable here.
  if (!a || index >= a->count) return nullptr;
  return at(a, index);
}

// Inserts n elements before position, which is clamped to 0..count. A null source is allowed and
// opens a zeroed gap.
int QNTP_array_insert_range(QNTP_array *a, const void *src, int64_t n, int64_t position) {
  if (!a) return 0;
  if (n <= 0) return 1;
  if (position < 0) position = 0;
  if (position > a->count) position = a->count;
  uint64_t total = static_cast<uint64_t>(a->count) + static_cast<uint64_t>(n);
  const char *s = static_cast<const char *>(src);
  const char *base = static_cast<const char *>(a->data);
  bool inside = s && base && s >= base && s < base + static_cast<uint64_t>(a->capacity) * esz(a);
  void *copy = nullptr;
  if (inside) {
    // A source inside the buffer moves with the elements it is inserted among: copy it first.
    copy = QNTP_malloc(static_cast<size_t>(static_cast<uint64_t>(n) * esz(a)));
    if (!copy) return 0;
    QNTP_memcpy(copy, s, static_cast<size_t>(static_cast<uint64_t>(n) * esz(a)));
    s = static_cast<const char *>(copy);
  }
  if (!grow(a, total)) {
    QNTP_free(copy);
    return 0;
  }
  uint64_t pos = static_cast<uint64_t>(position);
  // The tail must move before the gap is written. With 5 elements, position 2 and n 3, elements 2
  // to 4 go to 5 to 7 and slots 2 to 4 are then filled.
  QNTP_memmove(at(a, pos + static_cast<uint64_t>(n)), at(a, pos),
               static_cast<size_t>((a->count - pos) * esz(a)));
  if (s)
    QNTP_memcpy(at(a, pos), s, static_cast<size_t>(static_cast<uint64_t>(n) * esz(a)));
  else
    QNTP_memset(at(a, pos), 0, static_cast<size_t>(static_cast<uint64_t>(n) * esz(a)));
  a->count = static_cast<uint32_t>(total);
  QNTP_free(copy);
  return 1;
}

int QNTP_array_replace(QNTP_array *a, const void *src, int64_t n) {
  if (!a || n < 0) return 0;
  if (n > 0 && !src) return 0;
  uint64_t old = a->count;
  const char *s = static_cast<const char *>(src);
  const char *base = static_cast<const char *>(a->data);
  bool inside = s && base && s >= base && s < base + static_cast<uint64_t>(a->capacity) * esz(a);
  uint64_t off = inside ? static_cast<uint64_t>(s - base) : 0;
  if (!grow(a, old + static_cast<uint64_t>(n))) return 0;
  // Re-base a source that lay in the old buffer.
  if (inside) s = static_cast<const char *>(a->data) + off;
  if (n > 0) QNTP_memmove(a->data, s, static_cast<size_t>(n));
  if (old > static_cast<uint64_t>(n))
    QNTP_memset(static_cast<char *>(a->data) + n, 0, static_cast<size_t>(old - static_cast<uint64_t>(n)));
  a->count = static_cast<uint32_t>(n);
  return 1;
}

int QNTP_array_resize(QNTP_array *a, int64_t n) {
  if (!a || n < 0) return 0;
  if (static_cast<uint64_t>(n) <= a->count) {
    // Shrinking only lowers count; the buffer and its capacity stay.
    a->count = static_cast<uint32_t>(n);
    return 1;
  }
  if (!grow(a, static_cast<uint64_t>(n))) return 0;
  a->count = static_cast<uint32_t>(n);
  return 1;
}

int QNTP_array_delete_range(QNTP_array *a, int64_t start, int64_t n) {
  if (!a) return 0;
  if (n < 1) return 1;
  int64_t c = a->count;
  if (start > 0 && start >= c) return 1;
  // start + n > c, tested without forming a sum or difference that can overflow.
  bool past_end = start < 0 ? start + n > c : n > c - start;
  // Cuts a range that runs past the end: with 10 elements, start 7 and n 5, only 3 are left, so
  // len becomes 3.
  int64_t len = past_end ? c - start : n;
  // Removing everything goes through clear, which may also release the buffer.
  if (start <= 0 && len >= c) {
    QNTP_array_clear(a);
    return 1;
  }
  if (start >= c) return 1;
  int64_t s = start > 0 ? start : 0;
  int64_t e = s + len < c ? s + len : c;
  if (e <= s) return 1;
  // The pointers must be released before the move below overwrites their slots. With 10 elements,
  // start 2 and n 3, elements 5 to 9 then land at 2 to 6 and count becomes 7.
  free_owned(a, static_cast<uint64_t>(s), static_cast<uint64_t>(e));
  QNTP_memmove(at(a, static_cast<uint64_t>(s)), at(a, static_cast<uint64_t>(e)),
               static_cast<size_t>(static_cast<uint64_t>(c - e) * esz(a)));
  a->count = static_cast<uint32_t>(c - (e - s));
  // Clears the vacated slots at the end. They still hold copies of elements that moved down, and
  // with owned pointers a later QNTP_array_extendsz would bring those back as duplicates to be
  // freed twice.
  QNTP_memset(at(a, a->count), 0, static_cast<size_t>(static_cast<uint64_t>(e - s) * esz(a)));
  return 1;
}

int QNTP_array_delete_upto(QNTP_array *a, int64_t n) { return QNTP_array_delete_range(a, 0, n); }

namespace {

// Codes 0, 1 and 2 stand for 1, 2 and 4 bytes: 255 gives 0, 256 gives 1, 65536 gives 2.
int width_code(uint32_t v) { return v < 256 ? 0 : (v < 65536 ? 1 : 2); }
uint32_t code_width(int code) { return code == 0 ? 1 : (code == 1 ? 2 : 4); }

// Assembles the value byte by byte, lowest first, so neither the host's byte order nor the
// alignment of p matters.
uint32_t read_le(const uint8_t *p, uint32_t w) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < w; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

void write_le(uint8_t *p, uint32_t w, uint32_t v) {
  for (uint32_t i = 0; i < w; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Block layout is element size, count, then the elements, without padding. Empty input is refused
// with null. For 300 elements of 4 bytes the size takes 1 byte and the count 2, so the elements
// start at offset 3 and the block has 1203 bytes.
QNTP_carray *QNTP_carray_new(uint32_t elem_size, int owns, const void *elems, int64_t count) {
  if (elem_size == 0 || count <= 0 || count > UINT32_MAX || !elems) return nullptr;
  uint64_t bytes = static_cast<uint64_t>(elem_size) * static_cast<uint64_t>(count);
  if (bytes > QNTP_ARRAY_MAX_BYTES) return nullptr;
  int scode = width_code(elem_size);
  int ccode = width_code(static_cast<uint32_t>(count));
  uint32_t sw = code_width(scode), cw = code_width(ccode);
  QNTP_carray *c = static_cast<QNTP_carray *>(QNTP_malloc(sizeof(QNTP_carray)));
  if (!c) return nullptr;
  c->block = static_cast<uint8_t *>(QNTP_malloc(static_cast<size_t>(sw + cw + bytes)));
  if (!c->block) {
    QNTP_free(c);
    return nullptr;
  }
  // The width codes must be kept outside the block, as the header cannot be read without them. The
  // example of 300 owned 4-byte elements gives 1 | 1 << 4 | 0 << 6 = 17.
  c->flags = static_cast<uint8_t>((owns ? 1 : 0) | (ccode << 4) | (scode << 6));
  write_le(c->block, sw, elem_size);
  write_le(c->block + sw, cw, static_cast<uint32_t>(count));
  QNTP_memcpy(c->block + sw + cw, elems, static_cast<size_t>(bytes));
  return c;
}

// Decodes the header; each output pointer may be null. Unlike QNTP_carray_idx, it needs a non-null
// c with a block, and so do the two size functions built on it.
uint32_t QNTP_carray_info(const QNTP_carray *c, uint32_t *elem_size, uint32_t *count,
                          uint32_t *header_len) {
  uint32_t sw = code_width((c->flags >> 6) & 3), cw = code_width((c->flags >> 4) & 3);
  uint32_t size = read_le(c->block, sw), n = read_le(c->block + sw, cw);
  if (elem_size) *elem_size = size;
  if (count) *count = n;
  if (header_len) *header_len = sw + cw;
  return n;
}

uint32_t QNTP_carray_sz(const QNTP_carray *c) { return QNTP_carray_info(c, nullptr, nullptr, nullptr); }

uint32_t QNTP_carray_szof(const QNTP_carray *c) {
  uint32_t size = 0;
  QNTP_carray_info(c, &size, nullptr, nullptr);
  return size;
}

void *QNTP_carray_idx(const QNTP_carray *c, uint32_t index) {
  if (!c || !c->block) return nullptr;
  uint32_t size, n, hdr;
  QNTP_carray_info(c, &size, &n, &hdr);
  if (index >= n) return nullptr;
  // The header is 2 to 8 bytes long, so the returned element need not be aligned for its type. The
  // 64-bit product keeps large offsets from wrapping.
  return c->block + hdr + static_cast<uint64_t>(index) * size;
}

void QNTP_carray_delete(QNTP_carray *c) {
  if (!c) return;
  if (c->block && (c->flags & 1)) {
    uint32_t size, n, hdr;
    QNTP_carray_info(c, &size, &n, &hdr);
    if (size >= sizeof(void *))
      for (uint32_t i = 0; i < n; ++i) {
        void *p;
        // Copied out rather than read in place because the pointer may be unaligned.
        QNTP_memcpy(&p, c->block + hdr + static_cast<uint64_t>(i) * size, sizeof p);
        if (p) QNTP_free(p);
      }
  }
  QNTP_free(c->block);
  QNTP_free(c);
}

}  // extern "C"
