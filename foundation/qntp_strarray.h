// Array of C texts over QNTP_array: the result of every split into lines, words or fields, and a
// stored object of data-base files.
//
// Two kinds of array:
// - owning: every element is its own allocated copy, freed when the element goes;
// - block: the elements point into one block of consecutive NUL-terminated texts (arrays read
//   from data), and the array owns only that block, kept in its own field. Edits that would free
//   an element of a block array (replace) are refused; elements can still be removed, and new
//   texts can't be added to it, because nothing would free them.
#ifndef QN_FOUNDATION_QNTP_STRARRAY_H
#define QN_FOUNDATION_QNTP_STRARRAY_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_array.h"

#ifdef __cplusplus
extern "C" {
#endif

// arr comes first, so &a->arr (or the handle itself, cast) may be given to the QNTP_array
// operations; arr.owns is 1 for an owning array, 0 for a block array.
typedef struct QNTP_strarray {
  QNTP_array arr;
  char *block;
} QNTP_strarray;

// Text lengths below 0 mean "up to the NUL".
QNTP_strarray *QNTP_strarray_new(void);
QNTP_strarray *QNTP_strarray_new_custom(uint32_t grow_step, uint32_t init_capacity);
QNTP_strarray *QNTP_strarray_newcustom(int64_t reserve, uint32_t grow_step, uint32_t init_capacity);
// Takes over block, which holds n consecutive NUL-terminated texts. With n < 1 the block is not
// taken (the caller keeps it) and the array is empty.
QNTP_strarray *QNTP_strarray_new_const(char *block, int64_t n);
void QNTP_strarray_clear(QNTP_strarray *a);
void QNTP_strarray_delete(QNTP_strarray *a);
uint32_t QNTP_strarray_sz(const QNTP_strarray *a);
char *QNTP_strarray_idx(const QNTP_strarray *a, int64_t i);
int QNTP_strarray_add(QNTP_strarray *a, const char *text, int64_t n);
// Appends the pointer itself; the owning array frees it later.
int QNTP_strarray_add_nocopy(QNTP_strarray *a, char *text);
int QNTP_strarray_replace(QNTP_strarray *a, int64_t i, const char *text, int64_t n);
int QNTP_strarray_insert_item(QNTP_strarray *a, const char *text, int64_t n, int64_t position);
int QNTP_strarray_remove_item(QNTP_strarray *a, int64_t i);
// 1 when some element begins with the first n bytes of text (strncmp).
int QNTP_strarray_has_str(const QNTP_strarray *a, const char *text, int64_t n);
// A new text, freed with QNTP_free.
char *QNTP_strarray_join(const QNTP_strarray *a, const char *separator);
QNTP_strarray *QNTP_strarray_split(const char *text, int64_t n, const char *delimiter, int64_t dlen);
QNTP_strarray *QNTP_strarray_split_chars(const char *text, int64_t n, const char *set);
QNTP_strarray *QNTP_strarray_split_ws(const char *text, int64_t n);

// Stored form: u32 count, u32 block size, the block. read returns 2 + the block size, or 0 with
// *out NULL when the file does not hold a whole, well-formed array.
int64_t QNTP_strarray_read(FILE *f, QNTP_strarray **out, int swap);
uint64_t QNTP_strarray_write_sz(const QNTP_strarray *a);
char *QNTP_strarray_write(const QNTP_strarray *a, char *buffer, int swap);

#ifdef __cplusplus
}
#endif

#endif
