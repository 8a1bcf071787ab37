// Growable array of doubles over QNTP_array (grow step 8, initial capacity 64).
#ifndef QN_FOUNDATION_QNTP_DOUBLEARRAY_H
#define QN_FOUNDATION_QNTP_DOUBLEARRAY_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_array.h"
#include "foundation/qntp_dystr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef QNTP_array QNTP_doublearray;

QNTP_doublearray *QNTP_doublearray_new(void);
QNTP_doublearray *QNTP_doublearray_from_double(const double *values, int64_t n);
QNTP_doublearray *QNTP_doublearray_from_float(const float *values, int64_t n);
void QNTP_doublearray_clear(QNTP_doublearray *a);
void QNTP_doublearray_delete(QNTP_doublearray *a);
uint32_t QNTP_doublearray_sz(const QNTP_doublearray *a);
int QNTP_doublearray_extend(QNTP_doublearray *a, int64_t n);
int QNTP_doublearray_extendsz(QNTP_doublearray *a, int64_t n);
int QNTP_doublearray_resize(QNTP_doublearray *a, int64_t n);
int QNTP_doublearray_delete_range(QNTP_doublearray *a, int64_t start, int64_t n);
int QNTP_doublearray_add(QNTP_doublearray *a, double value);
int QNTP_doublearray_insert_item(QNTP_doublearray *a, double value, int64_t position);
double QNTP_doublearray_idx(const QNTP_doublearray *a, int64_t i);
double *QNTP_doublearray_idxptr(const QNTP_doublearray *a, int64_t i);
int QNTP_doublearray_replace(QNTP_doublearray *a, int64_t i, double value);
// Sets every existing element to the value; returns the buffer (NULL when empty).
double *QNTP_doublearray_fill(QNTP_doublearray *a, double value);
// Sum in index order from 0.0.
double QNTP_doublearray_sum(const QNTP_doublearray *a);
void QNTP_doublearray_copy(const QNTP_doublearray *src, QNTP_doublearray *dst);
void QNTP_doublearray_copy_doubles(const double *values, int64_t n, QNTP_doublearray *a);
uint32_t QNTP_doublearray_copy_to_double(const QNTP_doublearray *a, double *dst);
void QNTP_doublearray_print(const QNTP_doublearray *a, QNTP_dystr *out);
void QNTP_doublearray_printl(const QNTP_doublearray *a, QNTP_dystr *out);
void QNTP_doublearray_printf(const QNTP_doublearray *a);
// One value per line with format (default "%.6g"); 1 when the file was written.
int QNTP_doublearray_tofile(const QNTP_doublearray *a, const char *path, const char *format);

// Stored form: u32 count, then count 8-byte values. read returns 1 + 8 x count, or 0 with *out
// NULL when the file does not hold a whole array.
int64_t QNTP_doublearray_read(FILE *f, QNTP_doublearray **out, int swap);
uint64_t QNTP_doublearray_write_sz(const QNTP_doublearray *a);
char *QNTP_doublearray_write(const QNTP_doublearray *a, char *buffer, int swap);
QNTP_doublearray *QNTPPy_doublearray_load(const char *path, int swap);

#ifdef __cplusplus
}
#endif

#endif
