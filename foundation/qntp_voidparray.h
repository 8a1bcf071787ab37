// Growable array of pointers over QNTP_array; it never frees what its elements point to.
#ifndef QN_FOUNDATION_QNTP_VOIDPARRAY_H
#define QN_FOUNDATION_QNTP_VOIDPARRAY_H

#include <stdint.h>

#include "foundation/qntp_array.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef QNTP_array QNTP_voidparray;

QNTP_voidparray *QNTP_voidparray_new(void);
QNTP_voidparray *QNTP_voidparray_newcustom(int64_t reserve, uint32_t grow_step, uint32_t init_capacity);
void QNTP_voidparray_clear(QNTP_voidparray *a);
void QNTP_voidparray_delete(QNTP_voidparray *a);
uint32_t QNTP_voidparray_sz(const QNTP_voidparray *a);
int QNTP_voidparray_extend(QNTP_voidparray *a, int64_t n);
int QNTP_voidparray_delete_range(QNTP_voidparray *a, int64_t start, int64_t n);
int QNTP_voidparray_add(QNTP_voidparray *a, void *p);
int QNTP_voidparray_insert_item(QNTP_voidparray *a, void *p, int64_t position);
void *QNTP_voidparray_idx(const QNTP_voidparray *a, int64_t i);
void **QNTP_voidparray_idxptr(const QNTP_voidparray *a, int64_t i);
int QNTP_voidparray_replace(QNTP_voidparray *a, int64_t i, void *p);
// The removed pointer; NULL (nothing removed) when i is out of range or the element is NULL.
void *QNTP_voidparray_remove_item(QNTP_voidparray *a, int64_t i);
void *QNTP_voidparray_end(const QNTP_voidparray *a);

#ifdef __cplusplus
}
#endif

#endif
