// Named double arrays: a table from names to arrays of doubles. Network weights, biases, initial
// conditions and normalisation vectors travel in it, inside data base objects and as files.
//
// Stored form: a u32 total size (these 4 bytes included), the compact dictionary of the names,
// then for each index from 1 to the count the stored double array (u32 count, the doubles).
#ifndef QN_FOUNDATION_QNTP_STR2DOUBLEARRAY_H
#define QN_FOUNDATION_QNTP_STR2DOUBLEARRAY_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_dict.h"
#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_pyholder.h"
#include "foundation/qntp_voidparray.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_str2doublearray {
  QNTP_dict *names;           // build form when made empty, read form when read
  QNTP_voidparray *arrays;    // owned QNTP_doublearray per index; slot 0 is always NULL
  uint32_t count;
} QNTP_str2doublearray;

QNTP_str2doublearray *QNTP_str2doublearray_new(void);
void QNTP_str2doublearray_delete(QNTP_str2doublearray *table);
// Stores a copy of the array under the name and returns the name's index; 0xFFFFFFFF for a NULL
// table or array, 0 for a name the dictionary refuses.
uint32_t QNTP_str2doublearray_add(QNTP_str2doublearray *table, const char *name, int32_t len,
                                  const QNTP_doublearray *array);
const char *QNTP_str2doublearray_key(const QNTP_str2doublearray *table, int64_t index);
QNTP_doublearray *QNTP_str2doublearray_val(const QNTP_str2doublearray *table, int64_t index);
QNTP_doublearray *QNTP_str2doublearray_lookup(const QNTP_str2doublearray *table, const char *name,
                                              int32_t len);
uint32_t QNTP_str2doublearray_nrkeys(const QNTP_str2doublearray *table);

uint64_t QNTP_str2doublearray_write_sz(const QNTP_str2doublearray *table);
// The address after the stored form; NULL for a NULL table.
char *QNTP_str2doublearray_write(const QNTP_str2doublearray *table, char *buffer, int swap);
// The sum of the part readers' results; 0 with *out NULL on any failure.
int64_t QNTP_str2doublearray_read(FILE *file, QNTP_str2doublearray **out, int swap);
QNTP_str2doublearray *QNTP_str2doublearray_new_fromfile(const char *path, int swap);
int QNTP_str2doublearray_tofile(const QNTP_str2doublearray *table, const char *path, int swap);

QNTP_str2doublearray *QNTPPy_str2doublearray_load(const char *path);
// NULL holder: the stored size (0 for a NULL table); otherwise writes unswapped, returns 0.
uint64_t QNTPPy_str2doublearray_write(const QNTP_str2doublearray *table, QNTPPy_holder *holder);

#ifdef __cplusplus
}
#endif

#endif
