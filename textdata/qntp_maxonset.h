// Maximum-onset syllabification data: the nuclei and the legal onsets of a language, and the
// syllabifier that marks syllables and their parts on a phone array with them.
//
// Entries are phone names joined by '_'; nucleus entries of a stress-marked table carry each
// phone's stress digit. An entry ending in "_SB" matches only a sequence with a syllable boundary
// inside it, one ending in "_WB" only a sequence with a word boundary inside it.
#ifndef QN_TEXTDATA_QNTP_MAXONSET_H
#define QN_TEXTDATA_QNTP_MAXONSET_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_dict.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_fixedbuf.h"
#include "textdata/qntp_phonearray.h"
#include "textdata/qntp_tpobj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_maxonset {
  uint32_t stress_marked;  // nucleus keys carry stress digits
  uint32_t max_onset;      // longest onset entry, in phones
  QNTP_dict *onsets;
  uint32_t max_nucleus;    // longest nucleus entry, in phones
  QNTP_dict *nuclei;
} QNTP_maxonset;

QNTP_maxonset *QNTP_maxonset_new(void);
void QNTP_maxonset_delete(QNTP_maxonset *m);

// Text form: one entry per line; "N_" before a nucleus, onsets as written; '#' starts a comment
// line. NULL for a NULL text or lack of memory.
QNTP_maxonset *QNTP_deserialise_maxonset(const char *text);
// The text form from a file; prints "Can't open file: %s\n" and gives NULL when it cannot open it.
QNTP_maxonset *QNTP_maxonset_readtxt(const char *path);

// Stored form: stress marked, max onset, max nucleus (u32 each), then the onset and nucleus
// dictionaries in their stored form. NULL when the stream does not hold a whole, consistent form.
QNTP_maxonset *QNTP_maxonset_load(FILE *stream, int swap);
QNTP_maxonset *QNTPPy_maxonset_load(const char *path);
// NULL buffer: the stored size; else writes unswapped into buffer->data (which must hold that
// size) and returns 1; 0 when nothing can be written.
int64_t QNTPPy_maxonset_write(const QNTP_maxonset *m, QNTP_fixedbuf *buffer);

// Marks syllable ends, parts and part changes on the phone array; scratch is a work buffer for
// the lookup keys (a private one is used when it is NULL). 0 when m or the array is NULL
// (nothing marked), else 1.
int QNTP_maxonset_syllabify(const QNTP_maxonset *m, QNTP_dystr *scratch, QNTP_phonearray *phones);

#ifdef __cplusplus
}
#endif

#endif
