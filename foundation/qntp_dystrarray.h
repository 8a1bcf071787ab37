// Packed array of short strings: entries of one length byte, the text and NUL fill, one after
// another in a single byte array, read in place. Tokens keep their field values in one.
#ifndef QN_FOUNDATION_QNTP_DYSTRARRAY_H
#define QN_FOUNDATION_QNTP_DYSTRARRAY_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_array.h"

#ifdef __cplusplus
extern "C" {
#endif

// The array's count is the number of bytes in use, not the number of entries.
typedef QNTP_array QNTP_dystrarray;

// A length byte of this value marks an entry that runs over its text and all NULs after it.
#define QNTP_DYSTRARRAY_LONG 255

QNTP_dystrarray *QNTP_dystrarray_new(int64_t n);
QNTP_dystrarray *QNTP_dystrarray_newcustom(int64_t n, int64_t reserve, int64_t entry_size, uint32_t grow_step,
                                           uint32_t init_capacity);
QNTP_dystrarray *QNTP_dystrarray_newprealloc(int64_t reserve);
int QNTP_dystrarray_clear(QNTP_dystrarray *a, int64_t n);
int QNTP_dystrarray_clearcustom(QNTP_dystrarray *a, int64_t n, int64_t entry_size);
void QNTP_dystrarray_delete(QNTP_dystrarray *a);
int QNTP_dystrarray_copy(const QNTP_dystrarray *src, QNTP_dystrarray *dst);
uint32_t QNTP_dystrarray_sz(const QNTP_dystrarray *a);
int QNTP_dystrarray_add(QNTP_dystrarray *a, const char *text, int64_t n);
int QNTP_dystrarray_add_delim(QNTP_dystrarray *a, const char *text, int64_t n, char delimiter);
const char *QNTP_dystrarray_idx(const QNTP_dystrarray *a, int64_t i);
const char *QNTP_dystrarray_next(const QNTP_dystrarray *a, const char *text);
int QNTP_dystrarray_remove(QNTP_dystrarray *a, int64_t i);
int QNTP_dystrarray_replace(QNTP_dystrarray *a, int64_t i, const char *text, int64_t n);
int QNTP_dystrarray_append(QNTP_dystrarray *a, int64_t i, const char *text, int64_t n);
// Replaces the text of the entry whose text is at entry (an address idx or next gave for the
// array as it is now), without walking to it from the start. Returns the entry's text address
// after the edit (the array may have moved), NULL when entry lies outside the array or memory
// runs out.
const char *QNTP_dystrarray_replace_text(QNTP_dystrarray *a, const char *entry, const char *text,
                                         int64_t n);

// Stored form: u32 byte count, then the entry bytes. read returns 1 + the byte count, 0 when
// nothing could be read; *out is NULL on any failure.
int64_t QNTP_dystrarray_read(FILE *f, QNTP_dystrarray **out, int swap);
uint64_t QNTP_dystrarray_write_sz(const QNTP_dystrarray *a);
char *QNTP_dystrarray_write(const QNTP_dystrarray *a, char *buffer, int swap);

#ifdef __cplusplus
}
#endif

#endif
