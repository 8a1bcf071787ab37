// Compact dictionary: the stored, read-only form of a word dictionary, one block used in place.
//
// Stored form (little-endian, byte-swapped when asked): six u32 header fields (size, bszdat,
// bszbct, bszlkp, bctsz, datasz) and a block of datasz bytes holding the word-offset table
// (size entries of bszlkp bytes), the bucket-offset table (bctsz entries of bszbct bytes) and the
// bucket data. Each bucket is a run of entries (length byte L of 1 to 254, the L word bytes, a
// NUL, the word's index in bszdat bytes) closed by a 0 byte. Words are placed by QNTP_hash_code.
#ifndef QN_FOUNDATION_QNTP_CDICT_H
#define QN_FOUNDATION_QNTP_CDICT_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_pyholder.h"

#ifdef __cplusplus
extern "C" {
#endif

struct QNTP_dict;

#define QNTP_CDICT_HEADER_BYTES 24u
#define QNTP_CDICT_MAX_WORD 254u

typedef struct QNTP_cdict {
  uint32_t size;    // number of words
  uint32_t bszdat;  // byte width of an index in the bucket data
  uint32_t bszbct;  // byte width of a bucket offset
  uint32_t bszlkp;  // byte width of a word offset
  uint32_t bctsz;   // number of buckets, a power of two
  uint32_t datasz;  // bytes of the block
  uint8_t *block;
  uint8_t *lkp;  // word-offset table inside the block
  uint8_t *bct;  // bucket-offset table inside the block
  uint8_t *dat;  // bucket data inside the block
} QNTP_cdict;

// Built from the hash of a build- or image-form dictionary; NULL when a word is longer than 254
// bytes, the dictionary has no hash, or the form would not fit its 32-bit sizes.
QNTP_cdict *QNTP_cdict_new(const struct QNTP_dict *dict);
// The word's stored index, 0 when absent; a length below 1 finds nothing.
uint32_t QNTP_cdict_word(const QNTP_cdict *cd, const char *word, int32_t len);
// The text of word index (1 to size), read in place; the empty text when out of range.
const char *QNTP_cdict_idx(const QNTP_cdict *cd, int64_t index);
uint32_t QNTP_cdict_sz(const QNTP_cdict *cd);
void QNTP_cdict_delete(QNTP_cdict *cd);

// Reads and checks a stored compact dictionary. Returns 6 plus the block bytes read and sets *out;
// on any failure (short file, bad widths or bucket count, an offset, length or index that does not
// fit the block) returns 0 and sets *out to NULL.
int64_t QNTP_cdict_read(FILE *file, QNTP_cdict **out, int swap);
uint64_t QNTP_cdict_write_sz(const QNTP_cdict *cd);
// Writes header and block; returns the address after the block (buffer unchanged for NULL cd).
char *QNTP_cdict_write(const QNTP_cdict *cd, char *buffer, int swap);

QNTP_cdict *QNTPPy_cdict_load(const char *path);
// NULL holder: the stored size; otherwise writes unswapped into holder->buffer and returns 0.
uint64_t QNTPPy_cdict_write(const QNTP_cdict *cd, QNTPPy_holder *holder);
void TEMP_cdict_print(const QNTP_cdict *cd);

#ifdef __cplusplus
}
#endif

#endif
