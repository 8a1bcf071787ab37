// One named set of a parameter data base: text keys mapped to double matrices of one column
// count, with the sample rate and frame size at which the rows were computed, so that a frame
// count converts to seconds as frames x frame size / sample rate.
#ifndef QN_TEXTDATA_QNTP_PARAMDBSET_H
#define QN_TEXTDATA_QNTP_PARAMDBSET_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_dict.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_voidparray.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_paramdbset {
  QNTP_dict *keys;             // 1-based index in insertion order
  QNTP_voidparray *matrices;   // owned QNTP_doublematrix, element i - 1 for key index i
  uint32_t framesz;
  uint32_t srate;
} QNTP_paramdbset;

QNTP_paramdbset *QNTP_paramdbset_new(uint32_t srate, uint32_t framesz);
void QNTP_paramdbset_delete(QNTP_paramdbset *set);
// 1 when added, the set then owning the matrix; 0 (the caller keeps the matrix) when the key is
// already there or the matrix's column count differs from the last one added.
int QNTP_paramdbset_add(QNTP_paramdbset *set, const char *key, QNTP_doublematrix *matrix);
QNTP_doublematrix *QNTP_paramdbset_lookup_data(const QNTP_paramdbset *set, const char *key);
// 1 <= i <= number of keys; NULL otherwise.
QNTP_doublematrix *QNTP_paramdbset_idx_data(const QNTP_paramdbset *set, int64_t i);
// The key of index i (1-based); NULL when out of range.
const char *QNTP_paramdbset_lookup_idx(const QNTP_paramdbset *set, int64_t i);
uint32_t QNTP_paramdbset_sz(const QNTP_paramdbset *set);
uint32_t QNTP_paramdbset_srate(const QNTP_paramdbset *set);
uint32_t QNTP_paramdbset_framesz(const QNTP_paramdbset *set);

// Stored form: u32 frame size, u32 sample rate, the keys as a stored dictionary, then one
// stored matrix per key in index order. read returns the bytes read, 0 with *out NULL when the
// file does not hold a whole, consistent set.
int64_t QNTP_paramdbset_read(FILE *file, QNTP_paramdbset **out, int swap);
uint64_t QNTP_paramdbset_write_sz(const QNTP_paramdbset *set);
// The position after what was written; the buffer itself when nothing could be written.
char *QNTP_paramdbset_write(const QNTP_paramdbset *set, char *buffer, int swap);

#ifdef __cplusplus
}
#endif

#endif
