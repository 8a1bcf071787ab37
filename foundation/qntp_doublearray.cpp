/*
 * Gives QNTP_array a double-typed face and adds what depends on the element being a double:
 * widening from float, summing, text output and the stored form. Size changes go to QNTP_array and
 * element access to the shared templates in qn::tp::typed. The float constructor and the reader
 * make an array, size it and fill it, and delete it on failure, so a caller gets a whole array or
 * null.
 */
#include "foundation/qntp_doublearray.h"

#include <cstdio>

#include "foundation/qntp_file.h"
#include "foundation/qntp_storedio.h"
#include "foundation/qntp_typedarray_internal.h"

namespace t = qn::tp::typed;

namespace {

// "%.15f" of the largest double takes 309 digits, the point, 15 decimals and a sign.
const int kFixedDoubleMax = 400;

// snprintf returns the length the whole text needs, not what fitted, so the length is cut to the
// buffer before it is appended. A formatting error gives a negative k and appends nothing.
void append_fmt(QNTP_dystr *out, const char *fmt, double v) {
  char buf[kFixedDoubleMax];
  int k = std::snprintf(buf, sizeof buf, fmt, v);
  if (k > 0) QNTP_dystr_append(out, buf, k < kFixedDoubleMax ? k : kFixedDoubleMax - 1);
}

}  // namespace

extern "C" {

QNTP_doublearray *QNTP_doublearray_new(void) { return QNTP_array_new(8, 64, 8, 0); }
QNTP_doublearray *QNTP_doublearray_from_double(const double *values, int64_t n) { return t::from(values, n); }

// A count of zero or less gives an empty array even when values is null; a positive count with
// null values gives null.
QNTP_doublearray *QNTP_doublearray_from_float(const float *values, int64_t n) {
  QNTP_array *a = QNTP_doublearray_new();
  if (!a || n <= 0) return a;
  if (!values || !QNTP_array_resize(a, n)) {
    QNTP_array_delete(a);
    return nullptr;
  }
  for (int64_t i = 0; i < n; ++i) t::data<double>(a)[i] = static_cast<double>(values[i]);
  return a;
}

void QNTP_doublearray_clear(QNTP_doublearray *a) { QNTP_array_clear(a); }
void QNTP_doublearray_delete(QNTP_doublearray *a) { QNTP_array_delete(a); }
uint32_t QNTP_doublearray_sz(const QNTP_doublearray *a) { return QNTP_array_sz(a); }
int QNTP_doublearray_extend(QNTP_doublearray *a, int64_t n) { return QNTP_array_extend(a, n); }
int QNTP_doublearray_extendsz(QNTP_doublearray *a, int64_t n) { return QNTP_array_extendsz(a, n); }
int QNTP_doublearray_resize(QNTP_doublearray *a, int64_t n) { return QNTP_array_resize(a, n); }
int QNTP_doublearray_delete_range(QNTP_doublearray *a, int64_t start, int64_t n) {
  return QNTP_array_delete_range(a, start, n);
}
int QNTP_doublearray_add(QNTP_doublearray *a, double value) { return t::add(a, value); }
int QNTP_doublearray_insert_item(QNTP_doublearray *a, double value, int64_t position) {
  return t::insert_item(a, value, position);
}
double QNTP_doublearray_idx(const QNTP_doublearray *a, int64_t i) { return t::idx<double>(a, i); }
double *QNTP_doublearray_idxptr(const QNTP_doublearray *a, int64_t i) { return t::idxptr<double>(a, i); }
int QNTP_doublearray_replace(QNTP_doublearray *a, int64_t i, double value) { return t::replace(a, i, value); }

double *QNTP_doublearray_fill(QNTP_doublearray *a, double value) {
  if (!a || a->count == 0) return nullptr;
  t::fill_existing(a, value);
  return t::data<double>(a);
}

// Adding strictly by index makes the rounding repeatable but dependent on order: 1e16, 1, -1e16
// sums to 0, because the 1 is lost in the first addition.
double QNTP_doublearray_sum(const QNTP_doublearray *a) {
  double s = 0.0;
  if (!a) return s;
  for (uint32_t i = 0; i < a->count; ++i) s += t::data<double>(a)[i];
  return s;
}

void QNTP_doublearray_copy(const QNTP_doublearray *src, QNTP_doublearray *dst) { t::copy<double>(src, dst); }

void QNTP_doublearray_copy_doubles(const double *values, int64_t n, QNTP_doublearray *a) {
  // A count of zero or less returns before the resize, so the target keeps its old contents rather
  // than becoming empty.
  if (!values || !a || n <= 0) return;
  if (!QNTP_array_resize(a, n)) return;
  QNTP_memmove(a->data, values, static_cast<size_t>(n) * sizeof(double));
}

// dst must have room for a->count doubles; no capacity is passed in to check against.
uint32_t QNTP_doublearray_copy_to_double(const QNTP_doublearray *a, double *dst) {
  if (!a || !dst) return 0;
  QNTP_memcpy(dst, a->data, sizeof(double) * a->count);
  return a->count;
}

// A null array prints as "[]", like an empty one. The values 1 and 2.5 give [1.000000000000000,
// 2.500000000000000].
void QNTP_doublearray_print(const QNTP_doublearray *a, QNTP_dystr *out) {
  if (!out) return;
  QNTP_dystr_append(out, "[", 1);
  for (uint32_t i = 0; a && i < a->count; ++i) {
    if (i) QNTP_dystr_append(out, ", ", 2);
    append_fmt(out, "%.15f", t::data<double>(a)[i]);
  }
  QNTP_dystr_append(out, "]", 1);
}

void QNTP_doublearray_printl(const QNTP_doublearray *a, QNTP_dystr *out) {
  if (!out) return;
  QNTP_dystr_append(out, "[", 1);
  for (uint32_t i = 0; a && i < a->count; ++i) {
    if (i) QNTP_dystr_append(out, ",", 1);
    append_fmt(out, "\"%.15f\"", t::data<double>(a)[i]);
  }
  QNTP_dystr_append(out, "]", 1);
}

void QNTP_doublearray_printf(const QNTP_doublearray *a) {
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  QNTP_doublearray_print(a, s);
  QNTP_dystr_printf(s);
  QNTP_dystr_delete(s);
}

// The format must consume exactly one double. An empty array still produces a file, holding a
// single newline, and returns 1.
int QNTP_doublearray_tofile(const QNTP_doublearray *a, const char *path, const char *format) {
  if (!a || !path) return 0;
  FILE *f = std::fopen(path, "w");
  if (!f) return 0;
  const char *fmt = format ? format : "%.6g";
  int ok = 1;
  for (uint32_t i = 0; i < a->count; ++i) {
    if (i) std::fputc('\n', f);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int k = std::fprintf(f, fmt, t::data<double>(a)[i]);
#pragma GCC diagnostic pop
    // Printing no characters counts as failure too, so a format that yields empty text stops at
    // the first value.
    if (k <= 0) {
      ok = 0;
      break;
    }
  }
  if (ok) std::fputc('\n', f);
  // Buffered text may reach the disk only at the close, so a write error can first show up here.
  if (std::fclose(f) != 0) ok = 0;
  return ok;
}

int64_t QNTP_doublearray_read(FILE *f, QNTP_doublearray **out, int swap) {
  if (!out) return 0;
  *out = nullptr;
  uint32_t count;
  if (!qn::io::read_u32(f, &count, swap)) return 0;
  QNTP_array *a = QNTP_doublearray_new();
  if (!a) return 0;
  if (!qn::io::read_elems(f, a, count, swap)) {
    QNTP_array_delete(a);
    return 0;
  }
  *out = a;
  // An empty stored array returns 1, which leaves 0 free to mean failure. The result is not the
  // byte size: three values return 25, while QNTP_doublearray_write_sz gives 28.
  return 1 + 8 * static_cast<int64_t>(count);
}

uint64_t QNTP_doublearray_write_sz(const QNTP_doublearray *a) {
  return 4 + 8 * static_cast<uint64_t>(QNTP_array_sz(a));
}

// The buffer must hold QNTP_doublearray_write_sz bytes, since nothing here checks its length.
char *QNTP_doublearray_write(const QNTP_doublearray *a, char *buffer, int swap) {
  if (!buffer) return nullptr;
  int32_t count = static_cast<int32_t>(QNTP_array_sz(a));
  char *p = QNTP_int_write(&count, buffer, 1, swap);
  if (count > 0) p = QNTP_double_write(t::data<double>(a), p, count, swap);
  return p;
}

QNTP_doublearray *QNTPPy_doublearray_load(const char *path, int swap) {
  if (!path) return nullptr;
  FILE *f = std::fopen(path, "rb");
  if (!f) return nullptr;
  QNTP_doublearray *a = nullptr;
  // The return value can be ignored, because a stays null unless a whole array was read.
  QNTP_doublearray_read(f, &a, swap);
  std::fclose(f);
  return a;
}

}  // extern "C"
