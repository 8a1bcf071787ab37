// Read-only compact array of texts: a compact QNTP_carray of pointers into one text block that
// it owns (the block starts at element 0's text).
#ifndef QN_FOUNDATION_QNTP_STRCARRAY_H
#define QN_FOUNDATION_QNTP_STRCARRAY_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_array.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef QNTP_carray QNTP_strcarray;

// Takes over block (n consecutive NUL-terminated texts, n > 0); NULL (block not taken) otherwise.
QNTP_strcarray *QNTP_strcarray_new_const(char *block, int64_t n);
const char *QNTP_strcarray_idx(const QNTP_strcarray *c, int64_t i);
uint32_t QNTP_strcarray_sz(const QNTP_strcarray *c);
void QNTP_strcarray_delete(QNTP_strcarray *c);

// Same stored form as QNTP_strarray. *out is NULL for a count of 0 and on any failure.
int64_t QNTP_strcarray_read(FILE *f, QNTP_strcarray **out, int swap);
uint64_t QNTP_strcarray_write_sz(const QNTP_strcarray *c);
char *QNTP_strcarray_write(const QNTP_strcarray *c, char *buffer, int swap);

#ifdef __cplusplus
}
#endif

#endif
