// Phrase-break table: a key (punctuation, "DEFAULT", "newline", "FORCED", a strength name) to a
// break strength and time for a break before a word and for one after it. Strengths are small
// integers (4 ends an utterance); times are milliseconds.
//
// Text form, one entry per line: key, after strength, after time, before strength, before time,
// times in decimal seconds. Lines beginning with '#' or shorter than 2 bytes are skipped, and so
// is a line with fewer than five fields. "newline" also defines the key "\n", "newlineX2" the key
// "\n\n". A key read again has its values replaced.
#ifndef QN_TEXTDATA_QNTP_PBREAK_H
#define QN_TEXTDATA_QNTP_PBREAK_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_dict.h"
#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_intarray.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_pbreak {
  QNTP_dict *keys;              // entry i addresses position i - 1 of the arrays
  QNTP_intarray *before_strength;
  QNTP_intarray *after_strength;
  QNTP_intarray *before_time;
  QNTP_intarray *after_time;
  int32_t longest_key;          // bytes; no longer substring of punctuation can be a key
} QNTP_pbreak;

QNTP_pbreak *QNTP_pbreak_new(int32_t entries);
void QNTP_pbreak_delete(QNTP_pbreak *table);
// Adds or replaces one entry; 0 for an empty key or lack of memory.
int QNTP_pbreak_set(QNTP_pbreak *table, const char *key, int32_t keylen, int32_t after_strength,
                    int32_t after_time, int32_t before_strength, int32_t before_time);
// Reads the text form into table (a new one when NULL); returns the table, NULL only when none
// could be made.
QNTP_pbreak *QNTP_pbreak_add_text(QNTP_pbreak *table, const char *text, int64_t length);
QNTP_pbreak *QNTP_deserialise_pbreak(const char *text);
// Prints "Can't open file: %s\n" and gives NULL when the file cannot be opened.
QNTP_pbreak *QNTP_pbreak_readtxt(const char *path);
// Prints "Can't open file: %s\n" and returns the table unchanged when the file cannot be opened;
// a NULL table is made when the file can be read.
QNTP_pbreak *QNTP_pbreak_add_rules(QNTP_pbreak *table, const char *path);
// 1 when the key is in the table, with its four values; 0 otherwise (values untouched).
int QNTP_pbreak_lookup(const QNTP_pbreak *table, const char *key, int32_t keylen,
                       int32_t *after_strength, int32_t *after_time, int32_t *before_strength,
                       int32_t *before_time);

// Stored form: dictionary, then before time, after time, before strength, after strength.
QNTP_pbreak *QNTP_pbreak_load(FILE *stream, int swap);
QNTP_pbreak *QNTPPy_pbreak_load(const char *path);
int64_t QNTP_pbreak_write_sz(const QNTP_pbreak *table);
int64_t QNTP_pbreak_write(const QNTP_pbreak *table, char *buffer, int swap);
int64_t QNTPPy_pbreak_write(const QNTP_pbreak *table, QNTP_fixedbuf *buffer);

#ifdef __cplusplus
}
#endif

#endif
