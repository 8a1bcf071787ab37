// Abbreviation dictionary: a written word (Dr) -> its expansion and a one-bit flag, kept as an
// entry text of one flag character ('t' or 'f') and the expansion, cut to 253 bytes.
//
// Text form (user files): the abbreviation, white space, a flag field (set when it begins with
// '1'), white space, and the expansion to the end of the line (inner blanks kept, the line end
// dropped). Empty lines, lines beginning with '#' and lines of fewer than three fields are
// skipped. Byte form (TPOBJ_ABBREV payload): the word-to-strings map in its stored form.
#ifndef QN_TEXTDATA_QNTP_ABBDICT_H
#define QN_TEXTDATA_QNTP_ABBDICT_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_hashstrarray.h"
#include "textdata/qntp_tpdb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QNTP_ABBDICT_MAX_EXPANSION 253
// Text lines are read this many bytes at most at a time; a longer line continues as the next.
#define QNTP_ABBDICT_LINE_SZ 254

typedef struct QNTP_abbdict {
  QNTP_hashstrarray *map;
} QNTP_abbdict;

QNTP_abbdict *QNTP_abbdict_new(int32_t capacity);
void QNTP_abbdict_delete(QNTP_abbdict *dict);
int QNTP_abbdict_add(QNTP_abbdict *dict, const char *word, int32_t wordlen,
                     const char *expansion, int32_t explen, int flag);
const char *QNTP_abbdict_lookup(const QNTP_abbdict *dict, const char *word, int32_t wordlen,
                                int *flag);
uint32_t QNTP_abbdict_sz(const QNTP_abbdict *dict);

// One text line; 1 when it added an entry.
int QNTP_abbrev_loadline(QNTP_abbdict *dict, const char *line, int32_t len);
QNTP_abbdict *QNTP_abbrev_loadcustom(FILE *file, int32_t limit);
QNTP_abbdict *QNTP_deserialise_abbrev(const char *text);
QNTP_abbdict *QNTP_abbrev_readtxt(const char *path);
int QNTP_abbrev_writetxt(const QNTP_abbdict *dict, const char *path);
QNTP_abbdict *QNTP_abbrev_load(FILE *file, int swap);
QNTP_abbdict *QNTPPy_abbrev_load(const char *path);
uint64_t QNTPPy_abbrev_write(const QNTP_abbdict *dict, QNTP_fixedbuf *out);

int QNTP_tpdb_replace_abbreviations(QNTP_tpdb *db, const char *path, const char *name);
int QNTP_tpdb_replace_custom_abbreviations(QNTP_tpdb *db, const char *path);

#ifdef __cplusplus
}
#endif

#endif
