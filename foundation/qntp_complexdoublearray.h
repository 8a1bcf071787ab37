// Growable array of complex doubles (real part, then imaginary part) over QNTP_array.
#ifndef QN_FOUNDATION_QNTP_COMPLEXDOUBLEARRAY_H
#define QN_FOUNDATION_QNTP_COMPLEXDOUBLEARRAY_H

#include <stdint.h>

#include "foundation/qntp_array.h"
#include "foundation/qntp_dystr.h"

#ifdef __cplusplus
extern "C" {
#endif

// Elements are pairs of doubles kept in the general QNTP_array record. The typedef is only an
// alias, so the compiler accepts an array of another element type here, and callers must keep the
// types apart themselves.
typedef QNTP_array QNTP_complexdoublearray;

// One element, laid out as a C99 double complex.
typedef struct QNTP_complexdouble {
  // The field order is part of the layout: with re first, the buffer reads as a plain run of
  // doubles, element i having its real part at 2i and its imaginary part at 2i + 1.
  double re;
  double im;
} QNTP_complexdouble;

QNTP_complexdoublearray *QNTP_complexdoublearray_new(void);
void QNTP_complexdoublearray_clear(QNTP_complexdoublearray *a);
void QNTP_complexdoublearray_delete(QNTP_complexdoublearray *a);
uint32_t QNTP_complexdoublearray_sz(const QNTP_complexdoublearray *a);
int QNTP_complexdoublearray_extend(QNTP_complexdoublearray *a, int64_t n);
int QNTP_complexdoublearray_extendsz(QNTP_complexdoublearray *a, int64_t n);
int QNTP_complexdoublearray_delete_range(QNTP_complexdoublearray *a, int64_t start, int64_t n);
int QNTP_complexdoublearray_add(QNTP_complexdoublearray *a, double re, double im);
int QNTP_complexdoublearray_insert_item(QNTP_complexdoublearray *a, double re, double im, int64_t position);
// The element comes back by value, so changing the result leaves the array as it was.
QNTP_complexdouble QNTP_complexdoublearray_idx(const QNTP_complexdoublearray *a, int64_t i);
QNTP_complexdouble *QNTP_complexdoublearray_idxptr(const QNTP_complexdoublearray *a, int64_t i);
int QNTP_complexdoublearray_replace(QNTP_complexdoublearray *a, int64_t i, double re, double im);
// Sets every existing element; returns the buffer (NULL when empty).
QNTP_complexdouble *QNTP_complexdoublearray_fill(QNTP_complexdoublearray *a, double re, double im);
void QNTP_complexdoublearray_print(const QNTP_complexdoublearray *a, QNTP_dystr *out);
void QNTP_complexdoublearray_printf(const QNTP_complexdoublearray *a);

#ifdef __cplusplus
}
#endif

#endif
