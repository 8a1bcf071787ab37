/*
 * Gives the shared untyped array an interface for complex elements and prints them as text. Size
 * and lifetime calls forward directly to QNTP_array functions, while calls that carry a value pack
 * re and im into one QNTP_complexdouble and go through the typed templates. Printing appends to a
 * caller's dynamic string; the printf form wraps that with a temporary string of its own.
 */
#include "foundation/qntp_complexdoublearray.h"

#include <cmath>
#include <cstdio>

#include "foundation/qntp_typedarray_internal.h"

namespace t = qn::tp::typed;

namespace {

// Parts at or below this magnitude are not printed.
const double kPrintFloor = 1e-6;

void append_g(QNTP_dystr *out, const char *fmt, double v) {
  char buf[64];
  int k = std::snprintf(buf, sizeof buf, fmt, v);
  // snprintf returns the length the full text would have had, so it is cut to the 63 bytes buf can
  // hold before the NUL; an error (negative) appends nothing.
  if (k > 0) QNTP_dystr_append(out, buf, k < static_cast<int>(sizeof buf) ? k : static_cast<int>(sizeof buf) - 1);
}

}  // namespace

extern "C" {

QNTP_complexdoublearray *QNTP_complexdoublearray_new(void) { return QNTP_array_new(8, 64, 16, 0); }
void QNTP_complexdoublearray_clear(QNTP_complexdoublearray *a) { QNTP_array_clear(a); }
void QNTP_complexdoublearray_delete(QNTP_complexdoublearray *a) { QNTP_array_delete(a); }
uint32_t QNTP_complexdoublearray_sz(const QNTP_complexdoublearray *a) { return QNTP_array_sz(a); }
int QNTP_complexdoublearray_extend(QNTP_complexdoublearray *a, int64_t n) { return QNTP_array_extend(a, n); }
int QNTP_complexdoublearray_extendsz(QNTP_complexdoublearray *a, int64_t n) { return QNTP_array_extendsz(a, n); }
int QNTP_complexdoublearray_delete_range(QNTP_complexdoublearray *a, int64_t start, int64_t n) {
  return QNTP_array_delete_range(a, start, n);
}

int QNTP_complexdoublearray_add(QNTP_complexdoublearray *a, double re, double im) {
  return t::add(a, QNTP_complexdouble{re, im});
}

int QNTP_complexdoublearray_insert_item(QNTP_complexdoublearray *a, double re, double im, int64_t position) {
  return t::insert_item(a, QNTP_complexdouble{re, im}, position);
}

QNTP_complexdouble QNTP_complexdoublearray_idx(const QNTP_complexdoublearray *a, int64_t i) {
  return t::idx<QNTP_complexdouble>(a, i);
}

QNTP_complexdouble *QNTP_complexdoublearray_idxptr(const QNTP_complexdoublearray *a, int64_t i) {
  return t::idxptr<QNTP_complexdouble>(a, i);
}

int QNTP_complexdoublearray_replace(QNTP_complexdoublearray *a, int64_t i, double re, double im) {
  return t::replace(a, i, QNTP_complexdouble{re, im});
}

QNTP_complexdouble *QNTP_complexdoublearray_fill(QNTP_complexdoublearray *a, double re, double im) {
  // A NULL or empty array gives NULL and nothing is written; fill does not add elements.
  if (!a || a->count == 0) return nullptr;
  t::fill_existing(a, QNTP_complexdouble{re, im});
  return t::data<QNTP_complexdouble>(a);
}

void QNTP_complexdoublearray_print(const QNTP_complexdoublearray *a, QNTP_dystr *out) {
  if (!a || !out) return;
  for (uint32_t i = 0; i < a->count; ++i) {
    QNTP_complexdouble z = t::data<QNTP_complexdouble>(a)[i];
    // The separator goes before each element but the first, so none trails.
    if (i) QNTP_dystr_append(out, "   ", 3);
    bool re = std::fabs(z.re) > kPrintFloor, im = std::fabs(z.im) > kPrintFloor;
    if (re) append_g(out, "%g", z.re);
    if (im) {
      // The sign is part of the format text, hence fabs below: (1.5, -2) prints "1.5 - i2". With a
      // suppressed real part the leading space stays, so (0, 2) prints " + i2".
      if (z.im > 0)
        append_g(out, " + i%g", z.im);
      else
        append_g(out, " - i%g", std::fabs(z.im));
    }
    // Keeps an element whose parts were both suppressed visible in the output.
    if (!re && !im) QNTP_dystr_append(out, "0", 1);
  }
}

void QNTP_complexdoublearray_printf(const QNTP_complexdoublearray *a) {
  // The temporary string lives only for this call and is deleted after printing.
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  QNTP_complexdoublearray_print(a, s);
  QNTP_dystr_printf(s);
  QNTP_dystr_delete(s);
}

}  // extern "C"
