// Growable array of signed 32-bit integers over QNTP_array (grow step 8, initial capacity 64).
#ifndef QN_FOUNDATION_QNTP_INTARRAY_H
#define QN_FOUNDATION_QNTP_INTARRAY_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_array.h"
#include "foundation/qntp_dystr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef QNTP_array QNTP_intarray;

QNTP_intarray *QNTP_intarray_new(void);
QNTP_intarray *QNTP_intarray_newcustom(int64_t reserve, uint32_t grow_step, uint32_t init_capacity);
QNTP_intarray *QNTP_intarray_new_sz(uint32_t init_capacity);
QNTP_intarray *QNTP_intarray_from_int(const int32_t *values, int64_t n);
void QNTP_intarray_clear(QNTP_intarray *a);
void QNTP_intarray_delete(QNTP_intarray *a);
uint32_t QNTP_intarray_sz(const QNTP_intarray *a);
int QNTP_intarray_extend(QNTP_intarray *a, int64_t n);
int QNTP_intarray_extendsz(QNTP_intarray *a, int64_t n);
int QNTP_intarray_resize(QNTP_intarray *a, int64_t n);
int QNTP_intarray_delete_range(QNTP_intarray *a, int64_t start, int64_t n);
int QNTP_intarray_add(QNTP_intarray *a, int32_t value);
int QNTP_intarray_insert_item(QNTP_intarray *a, int32_t value, int64_t position);
int QNTP_intarray_insert_range(QNTP_intarray *a, const int32_t *values, int64_t n, int64_t position);
int32_t QNTP_intarray_idx(const QNTP_intarray *a, int64_t i);
// i == count gives the address just past the last element; larger i gives NULL.
int32_t *QNTP_intarray_idxptr(const QNTP_intarray *a, int64_t i);
int QNTP_intarray_replace(QNTP_intarray *a, int64_t i, int32_t value);
// Always 0, whether or not an element was removed.
int QNTP_intarray_remove_item(QNTP_intarray *a, int64_t i);
// n copies written from element 0 onward, count += n (as QNTP_array_fill).
int QNTP_intarray_fill(QNTP_intarray *a, int32_t value, int64_t n);
int32_t QNTP_intarray_sum(const QNTP_intarray *a);
int32_t QNTP_intarray_max(const QNTP_intarray *a);
int QNTP_intarray_has_int(const QNTP_intarray *a, int32_t value);
void QNTP_intarray_copy(const QNTP_intarray *src, QNTP_intarray *dst);
void QNTP_intarray_print(const QNTP_intarray *a, QNTP_dystr *out);
void QNTP_intarray_printl(const QNTP_intarray *a, QNTP_dystr *out);
void QNTP_intarray_printrange(const QNTP_intarray *a, QNTP_dystr *out);
void QNTP_intarray_printf(const QNTP_intarray *a);

// Stored form: u32 count, then count 4-byte values. read returns 1 + 4 x count, or 0 with *out
// NULL when the file does not hold a whole array.
int64_t QNTP_intarray_read(FILE *f, QNTP_intarray **out, int swap);
uint64_t QNTP_intarray_write_sz(const QNTP_intarray *a);
char *QNTP_intarray_write(const QNTP_intarray *a, char *buffer, int swap);

#ifdef __cplusplus
}
#endif

#endif
