// Phrasing rule table: a two-word context key to a score in thousandths, used to choose where an
// over-long phrase is cut; and the break look-ups the phrasing stage makes in a break table.
//
// Text form, one entry per line: key and value (decimal, read as thousandths). Lines beginning
// with '#' or shorter than 2 bytes are skipped, and so is a line without a value.
#ifndef QN_TEXTDATA_QNTP_PRULES_H
#define QN_TEXTDATA_QNTP_PRULES_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_dict.h"
#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_intarray.h"
#include "textdata/qntp_pbreak.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_prules {
  QNTP_dict *keys;
  QNTP_intarray *values;  // thousandths, position i - 1 for entry i
} QNTP_prules;

QNTP_prules *QNTP_prules_new(int32_t entries);
void QNTP_prules_delete(QNTP_prules *rules);
QNTP_prules *QNTP_deserialise_prules(const char *text);
QNTP_prules *QNTP_prules_readtxt(const char *path);
QNTP_prules *QNTP_prules_load(FILE *stream, int swap);
QNTP_prules *QNTPPy_prules_load(const char *path);
int64_t QNTP_prules_write_sz(const QNTP_prules *rules);
int64_t QNTP_prules_write(const QNTP_prules *rules, char *buffer, int swap);
int64_t QNTPPy_prules_write(const QNTP_prules *rules, QNTP_fixedbuf *buffer);
// The value of a key in thousandths; 0 when absent.
int32_t QNTP_prules_get_prule(const QNTP_prules *rules, const char *key);

// Sets the outputs to strength and time, then raises each to the key's entry (before-word
// columns when before is non-zero) where that is larger. 1 when the key was found.
int QNTP_prules_get_break(const QNTP_pbreak *table, const char *key, int32_t keylen, int before,
                          int32_t strength, int32_t time, int32_t *out_strength, int32_t *out_time);
// Raises strength and time by every substring of the next word's leading punctuation (before
// columns), then of this word's trailing punctuation (after columns). 1 when any was a key.
int QNTP_prules_punc_break(const QNTP_pbreak *table, const char *trailing, const char *leading,
                           int32_t *strength, int32_t *time);
// The same over a stack of tables: the first table that holds a key answers for it.
int QNTP_prules_get_break2(const QNTP_pbreak *first, const QNTP_pbreak *second, const char *key,
                           int32_t keylen, int before, int32_t strength, int32_t time,
                           int32_t *out_strength, int32_t *out_time);
int QNTP_prules_punc_break2(const QNTP_pbreak *first, const QNTP_pbreak *second,
                            const char *trailing, const char *leading, int32_t *strength,
                            int32_t *time);

#ifdef __cplusplus
}
#endif

#endif
