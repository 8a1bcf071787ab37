// Growable array of single-precision floats over QNTP_array (grow step 8, initial capacity 64).
#ifndef QN_FOUNDATION_QNTP_FLOATARRAY_H
#define QN_FOUNDATION_QNTP_FLOATARRAY_H

#include <stdint.h>

#include "foundation/qntp_array.h"
#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_dystr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef QNTP_array QNTP_floatarray;

QNTP_floatarray *QNTP_floatarray_new(void);
QNTP_floatarray *QNTP_floatarray_from_float(const float *values, int64_t n);
void QNTP_floatarray_clear(QNTP_floatarray *a);
void QNTP_floatarray_delete(QNTP_floatarray *a);
uint32_t QNTP_floatarray_sz(const QNTP_floatarray *a);
int QNTP_floatarray_extend(QNTP_floatarray *a, int64_t n);
int QNTP_floatarray_extendsz(QNTP_floatarray *a, int64_t n);
int QNTP_floatarray_resize(QNTP_floatarray *a, int64_t n);
int QNTP_floatarray_delete_range(QNTP_floatarray *a, int64_t start, int64_t n);
int QNTP_floatarray_add(QNTP_floatarray *a, float value);
int QNTP_floatarray_insert_item(QNTP_floatarray *a, float value, int64_t position);
float QNTP_floatarray_idx(const QNTP_floatarray *a, int64_t i);
float *QNTP_floatarray_idxptr(const QNTP_floatarray *a, int64_t i);
int QNTP_floatarray_replace(QNTP_floatarray *a, int64_t i, float value);
// Sets every existing element to the value.
void QNTP_floatarray_fill(QNTP_floatarray *a, float value);
void QNTP_floatarray_copy(const QNTP_floatarray *src, QNTP_floatarray *dst);
// Narrows the first min(n, both counts) doubles into the existing float elements.
int QNTP_floatarray_from_doublearray(QNTP_floatarray *f, const QNTP_doublearray *d, int64_t n);
// The mean absolute value, summed in index order in single precision; an empty array gives
// 0 / 0 (NaN), NULL gives 0.
float QNTP_floatarray_mean_fabs(const QNTP_floatarray *a);
void QNTP_floatarray_print(const QNTP_floatarray *a, QNTP_dystr *out);
void QNTP_floatarray_printl(const QNTP_floatarray *a, QNTP_dystr *out);
void QNTP_floatarray_printf(const QNTP_floatarray *a);
// The values as raw 32-bit floats in the machine's byte order (file opened with mode "w");
// returns the result of closing the file (0 when all was written), EOF when it cannot be opened
// or not every value was written.
int32_t QNTP_floatarray_write(const QNTP_floatarray *a, const char *path);

#ifdef __cplusplus
}
#endif

#endif
