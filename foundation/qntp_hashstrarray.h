// Word-to-strings map: a word dictionary and a string array of values kept in step, the value of
// the word with index i being value i - 1. Abbreviation lists, part-of-speech sets, phone-set
// tables and tagging data live in it.
//
// Stored form: the compact dictionary of the words followed by the stored string array of the
// values, with no header of its own. Text form: one "word value" pair per line; lines that begin
// with "#", are shorter than 2 bytes or have fewer than two fields are skipped; a word that comes
// again replaces its earlier value.
#ifndef QN_FOUNDATION_QNTP_HASHSTRARRAY_H
#define QN_FOUNDATION_QNTP_HASHSTRARRAY_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_dict.h"
#include "foundation/qntp_pyholder.h"
#include "foundation/qntp_strarray.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_hashstrarray {
  QNTP_dict *dict;
  QNTP_strarray *values;
} QNTP_hashstrarray;

QNTP_hashstrarray *QNTP_hashstrarray_new(int32_t size);
void QNTP_hashstrarray_delete(QNTP_hashstrarray *map);
uint32_t QNTP_hashstrarray_sz(const QNTP_hashstrarray *map);
// The word with index i + 1; NULL when i is out of range.
const char *QNTP_hashstrarray_key(const QNTP_hashstrarray *map, int64_t i);
// Value i; NULL when out of range.
const char *QNTP_hashstrarray_entry(const QNTP_hashstrarray *map, int64_t i);
// Lengths below 0: up to the NUL. 1 for a new word, 0 when a known word's value was replaced (and
// for a NULL map, a word that cannot be added, or a map read from a file, which never changes).
int QNTP_hashstrarray_add(QNTP_hashstrarray *map, const char *word, int32_t wlen,
                          const char *value, int32_t vlen);
const char *QNTP_hashstrarray_lookup(const QNTP_hashstrarray *map, const char *word, int32_t len);

QNTP_hashstrarray *QNTP_deserialise_hashstrarray(const char *text);
QNTP_hashstrarray *QNTP_hashstrarray_readtxt(const char *path);

// The sum of the dictionary's and the string array's reader results; 0 with *out NULL when
// either part is missing or malformed.
int64_t QNTP_hashstrarray_read(FILE *file, QNTP_hashstrarray **out, int swap);
uint64_t QNTP_hashstrarray_write_sz(const QNTP_hashstrarray *map);
char *QNTP_hashstrarray_write(const QNTP_hashstrarray *map, char *buffer, int swap);

QNTP_hashstrarray *QNTPPy_hashstrarray_load(const char *path);
// NULL holder: the stored size; otherwise writes unswapped into holder->buffer and returns 1.
uint64_t QNTPPy_hashstrarray_write(const QNTP_hashstrarray *map, QNTPPy_holder *holder);

#ifdef __cplusplus
}
#endif

#endif
