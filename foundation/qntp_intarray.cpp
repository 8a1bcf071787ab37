/*
 * Gives the untyped QNTP_array an interface for signed 32-bit integers. Creation, growth and
 * element access are passed on to that array or to the shared typed helpers, while searching,
 * summing, text output and storage are worked out here. A stored array is its count followed by
 * its elements; a caller sizes the buffer with QNTP_intarray_write_sz before QNTP_intarray_write
 * fills it, and QNTP_intarray_read takes the same layout back from a file.
 */
#include "foundation/qntp_intarray.h"

#include <cstdio>

#include "foundation/qntp_file.h"
#include "foundation/qntp_storedio.h"
#include "foundation/qntp_typedarray_internal.h"

namespace t = qn::tp::typed;

namespace {

// An empty or zero-length array prints as "[]"; the separator goes before each element but the
// first, so none trails.
void print_sep(const QNTP_intarray *a, QNTP_dystr *out, const char *sep) {
  if (!a || !out) return;
  QNTP_dystr_append(out, "[", 1);
  for (uint32_t i = 0; i < a->count; ++i) {
    if (i) QNTP_dystr_append(out, sep, -1);
    QNTP_dystr_appendint(out, t::data<int32_t>(a)[i]);
  }
  QNTP_dystr_append(out, "]", 1);
}

}  // namespace

extern "C" {

QNTP_intarray *QNTP_intarray_new(void) { return QNTP_array_new(8, 64, 4, 0); }

QNTP_intarray *QNTP_intarray_newcustom(int64_t reserve, uint32_t grow_step, uint32_t init_capacity) {
  QNTP_array *a = QNTP_array_new(grow_step, init_capacity, 4, 0);
  // A reserve that cannot be met destroys the new array, so the caller gets NULL and not an array
  // with too little room.
  if (a && !QNTP_array_extend(a, reserve)) {
    QNTP_array_delete(a);
    return nullptr;
  }
  return a;
}

QNTP_intarray *QNTP_intarray_new_sz(uint32_t init_capacity) { return QNTP_array_new(8, init_capacity, 4, 0); }

QNTP_intarray *QNTP_intarray_from_int(const int32_t *values, int64_t n) { return t::from(values, n); }

void QNTP_intarray_clear(QNTP_intarray *a) { QNTP_array_clear(a); }
void QNTP_intarray_delete(QNTP_intarray *a) { QNTP_array_delete(a); }
uint32_t QNTP_intarray_sz(const QNTP_intarray *a) { return QNTP_array_sz(a); }
int QNTP_intarray_extend(QNTP_intarray *a, int64_t n) { return QNTP_array_extend(a, n); }
int QNTP_intarray_extendsz(QNTP_intarray *a, int64_t n) { return QNTP_array_extendsz(a, n); }
int QNTP_intarray_resize(QNTP_intarray *a, int64_t n) { return QNTP_array_resize(a, n); }
int QNTP_intarray_delete_range(QNTP_intarray *a, int64_t start, int64_t n) {
  return QNTP_array_delete_range(a, start, n);
}
int QNTP_intarray_add(QNTP_intarray *a, int32_t value) { return t::add(a, value); }
int QNTP_intarray_insert_item(QNTP_intarray *a, int32_t value, int64_t position) {
  return t::insert_item(a, value, position);
}
int QNTP_intarray_insert_range(QNTP_intarray *a, const int32_t *values, int64_t n, int64_t position) {
  return QNTP_array_insert_range(a, values, n, position);
}
int32_t QNTP_intarray_idx(const QNTP_intarray *a, int64_t i) { return t::idx<int32_t>(a, i); }
int32_t *QNTP_intarray_idxptr(const QNTP_intarray *a, int64_t i) { return t::idxptr<int32_t>(a, i); }
int QNTP_intarray_replace(QNTP_intarray *a, int64_t i, int32_t value) { return t::replace(a, i, value); }

int QNTP_intarray_remove_item(QNTP_intarray *a, int64_t i) {
  // The range test comes first, so an index outside the array changes nothing.
  if (t::in_range(a, i)) QNTP_array_delete_range(a, i, 1);
  return 0;
}

int QNTP_intarray_fill(QNTP_intarray *a, int32_t value, int64_t n) { return QNTP_array_fill(a, &value, n); }

int32_t QNTP_intarray_sum(const QNTP_intarray *a) {
  if (!a) return 0;
  uint32_t s = 0;  // wraps like the 32-bit sum it stands for, without signed overflow
  for (uint32_t i = 0; i < a->count; ++i) s += static_cast<uint32_t>(t::data<int32_t>(a)[i]);
  // INT32_MAX plus 1 comes back as INT32_MIN.
  return static_cast<int32_t>(s);
}

int32_t QNTP_intarray_max(const QNTP_intarray *a) {
  // The 0 for an empty array can also be a real maximum; the size tells them apart.
  if (!a || a->count == 0) return 0;
  const int32_t *d = t::data<int32_t>(a);
  // Starting from the first element and not from 0 keeps all-negative arrays right: -5 and -2 give
  // -2.
  int32_t m = d[0];
  for (uint32_t i = 1; i < a->count; ++i)
    if (d[i] > m) m = d[i];
  return m;
}

int QNTP_intarray_has_int(const QNTP_intarray *a, int32_t value) {
  if (!a) return 0;
  for (uint32_t i = 0; i < a->count; ++i)
    if (t::data<int32_t>(a)[i] == value) return 1;
  return 0;
}

void QNTP_intarray_copy(const QNTP_intarray *src, QNTP_intarray *dst) { t::copy<int32_t>(src, dst); }

void QNTP_intarray_print(const QNTP_intarray *a, QNTP_dystr *out) { print_sep(a, out, ", "); }
void QNTP_intarray_printl(const QNTP_intarray *a, QNTP_dystr *out) { print_sep(a, out, ","); }

// Shortens runs of consecutive values: 1, 2, 3, 5, 7, 8 prints as "[1 ... 3, 5, 7, 8]".
void QNTP_intarray_printrange(const QNTP_intarray *a, QNTP_dystr *out) {
  if (!a || !out) return;
  const int32_t *d = t::data<int32_t>(a);
  QNTP_dystr_append(out, "[", 1);
  uint32_t i = 0;
  while (i < a->count) {
    // A run: each value one more than the one before (compared in 64 bits, so INT32_MAX ends it).
    uint32_t j = i;
    while (j + 1 < a->count && static_cast<int64_t>(d[j + 1]) == static_cast<int64_t>(d[j]) + 1) ++j;
    if (i) QNTP_dystr_append(out, ", ", 2);
    QNTP_dystr_appendint(out, d[i]);
    // A run of two is written as two plain values, since dots would stand for nothing between
    // them.
    if (j == i + 1) {
      QNTP_dystr_append(out, ", ", 2);
      QNTP_dystr_appendint(out, d[j]);
    } else if (j > i + 1) {
      QNTP_dystr_append(out, " ... ", 5);
      QNTP_dystr_appendint(out, d[j]);
    }
    // j is the last index of the run, so i moves on by at least one.
    i = j + 1;
  }
  QNTP_dystr_append(out, "]", 1);
}

void QNTP_intarray_printf(const QNTP_intarray *a) {
  if (!a) return;
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  QNTP_intarray_print(a, s);
  QNTP_dystr_printf(s);
  QNTP_dystr_delete(s);
}

int64_t QNTP_intarray_read(FILE *f, QNTP_intarray **out, int swap) {
  if (!out) return 0;
  *out = nullptr;
  uint32_t count;
  if (!qn::io::read_u32(f, &count, swap)) return 0;
  QNTP_array *a = QNTP_intarray_new();
  if (!a) return 0;
  // A failed read discards the partly filled array; the caller's pointer is set only when all
  // elements are in.
  if (!qn::io::read_elems(f, a, count, swap)) {
    QNTP_array_delete(a);
    return 0;
  }
  *out = a;
  // Not a byte count: three elements give 13 though they take 16 bytes. The added 1 keeps an empty
  // array apart from the failure result 0.
  return 1 + 4 * static_cast<int64_t>(count);
}

// The size is widened to 64 bits before the multiplication, so large arrays do not wrap.
uint64_t QNTP_intarray_write_sz(const QNTP_intarray *a) { return 4 + 4 * static_cast<uint64_t>(QNTP_array_sz(a)); }

char *QNTP_intarray_write(const QNTP_intarray *a, char *buffer, int swap) {
  if (!buffer) return nullptr;
  int32_t count = static_cast<int32_t>(QNTP_array_sz(a));
  char *p = QNTP_int_write(&count, buffer, 1, swap);
  if (count > 0) p = QNTP_int_write(t::data<int32_t>(a), p, count, swap);
  return p;
}

}  // extern "C"
