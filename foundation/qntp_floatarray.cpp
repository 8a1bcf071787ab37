/*
 * Gives the general array a float interface: calls that do not touch values go straight to
 * QNTP_array, and those that do go through the typed templates with float as the element type. The
 * conversion, mean and output functions loop over the elements themselves, taking the array's
 * count as the number of floats. The two print functions append to a caller's string, and the
 * printf form builds such a string, prints it and deletes it.
 */
#include "foundation/qntp_floatarray.h"

#include <cmath>
#include <cstdio>

#include "foundation/qntp_typedarray_internal.h"

namespace t = qn::tp::typed;

extern "C" {

QNTP_floatarray *QNTP_floatarray_new(void) { return QNTP_array_new(8, 64, 4, 0); }
QNTP_floatarray *QNTP_floatarray_from_float(const float *values, int64_t n) { return t::from(values, n); }
void QNTP_floatarray_clear(QNTP_floatarray *a) { QNTP_array_clear(a); }
void QNTP_floatarray_delete(QNTP_floatarray *a) { QNTP_array_delete(a); }
uint32_t QNTP_floatarray_sz(const QNTP_floatarray *a) { return QNTP_array_sz(a); }
int QNTP_floatarray_extend(QNTP_floatarray *a, int64_t n) { return QNTP_array_extend(a, n); }
int QNTP_floatarray_extendsz(QNTP_floatarray *a, int64_t n) { return QNTP_array_extendsz(a, n); }
int QNTP_floatarray_resize(QNTP_floatarray *a, int64_t n) { return QNTP_array_resize(a, n); }
int QNTP_floatarray_delete_range(QNTP_floatarray *a, int64_t start, int64_t n) {
  return QNTP_array_delete_range(a, start, n);
}
int QNTP_floatarray_add(QNTP_floatarray *a, float value) { return t::add(a, value); }
int QNTP_floatarray_insert_item(QNTP_floatarray *a, float value, int64_t position) {
  return t::insert_item(a, value, position);
}
float QNTP_floatarray_idx(const QNTP_floatarray *a, int64_t i) { return t::idx<float>(a, i); }
float *QNTP_floatarray_idxptr(const QNTP_floatarray *a, int64_t i) { return t::idxptr<float>(a, i); }
int QNTP_floatarray_replace(QNTP_floatarray *a, int64_t i, float value) { return t::replace(a, i, value); }
void QNTP_floatarray_fill(QNTP_floatarray *a, float value) { t::fill_existing(a, value); }
void QNTP_floatarray_copy(const QNTP_floatarray *src, QNTP_floatarray *dst) { t::copy<float>(src, dst); }

// The float array is not grown, so give it its size first: with 3 floats, 5 doubles and n = 4,
// three values are converted. The result is 0 only for a NULL array; an n of 0 or less converts
// nothing and still gives 1.
int QNTP_floatarray_from_doublearray(QNTP_floatarray *f, const QNTP_doublearray *d, int64_t n) {
  if (!f || !d) return 0;
  int64_t k = n;
  if (k > static_cast<int64_t>(f->count)) k = f->count;
  if (k > static_cast<int64_t>(d->count)) k = d->count;
  for (int64_t i = 0; i < k; ++i) t::data<float>(f)[i] = static_cast<float>(t::data<double>(d)[i]);
  return 1;
}

float QNTP_floatarray_mean_fabs(const QNTP_floatarray *a) {
  if (!a) return 0.0f;
  float sum = 0.0f;
  const float *d = t::data<float>(a);
  // Keep the order and the float sum: adding in another order or in double can change the last
  // bits of the mean.
  for (uint32_t i = 0; i < a->count; ++i) sum += std::fabs(d[i]);
  return sum / static_cast<float>(a->count);
}

void QNTP_floatarray_print(const QNTP_floatarray *a, QNTP_dystr *out) {
  if (!out) return;
  QNTP_dystr_append(out, "[", 1);
  // A NULL array prints like an empty one, as "[]".
  for (uint32_t i = 0; a && i < a->count; ++i) {
    if (i) QNTP_dystr_append(out, ", ", 2);
    QNTP_dystr_appendfloat(out, 6, 'f', t::data<float>(a)[i]);
  }
  QNTP_dystr_append(out, "]", 1);
}

void QNTP_floatarray_printl(const QNTP_floatarray *a, QNTP_dystr *out) {
  if (!out) return;
  // Room for the widest float in fixed notation: 39 digits, sign, point, 6 decimals, quotes.
  char buf[64];
  QNTP_dystr_append(out, "[", 1);
  for (uint32_t i = 0; a && i < a->count; ++i) {
    // Gives a list of quoted numbers without spaces, such as ["1.000000","-0.500000"]. With the
    // comma an item takes at most 50 bytes.
    int k = std::snprintf(buf, sizeof buf, "%s\"%.6f\"", i ? "," : "", static_cast<double>(t::data<float>(a)[i]));
    // snprintf returns the length the full text would have had, so the count is held to what buf
    // can contain.
    if (k > 0) QNTP_dystr_append(out, buf, k < static_cast<int>(sizeof buf) ? k : static_cast<int>(sizeof buf) - 1);
  }
  QNTP_dystr_append(out, "]", 1);
}

void QNTP_floatarray_printf(const QNTP_floatarray *a) {
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  QNTP_floatarray_print(a, s);
  QNTP_dystr_printf(s);
  QNTP_dystr_delete(s);
}

int32_t QNTP_floatarray_write(const QNTP_floatarray *a, const char *path) {
  if (!a || !path) return EOF;
  FILE *f = std::fopen(path, "w");
  if (!f) return EOF;
  size_t n = a->count;
  // An empty array skips fwrite and leaves an empty file, which counts as success.
  bool written = n == 0 || std::fwrite(a->data, sizeof(float), n, f) == n;
  // Closing flushes what stdio still holds, so a full disk may show only here; the file is closed
  // after a short write too.
  int closed = std::fclose(f);
  // A short write is a failure even when the close succeeds.
  return written ? closed : EOF;
}

}  // extern "C"
