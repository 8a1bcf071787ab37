// Part-of-speech data: the tag set that guesses a word's part of speech from a default tag,
// word-shape patterns and a dictionary of words and context keys, the three-word context window
// the tagger slides over a token list, and the registry entries of the tag set (TPOBJ_POSTAGS)
// and of the POS-set table (TPOBJ_POSSETS, a QNTP_hashstrarray from a tag to its set string).
#ifndef QN_TEXTDATA_QNTP_POS_H
#define QN_TEXTDATA_QNTP_POS_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_dict.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_dystrarray.h"
#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_hashstrarray.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_strarray.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_tpdb.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_pos {
  char *default_tag;           // owned
  QNTP_dystrarray *patterns;   // kind letter (P prefix, S suffix, W whole word) + pattern text
  QNTP_dystrarray *pattern_tags;
  QNTP_dict *dict;             // single words and composed context keys
  QNTP_strarray *key_tags;     // tag of dictionary index i at position i - 1
  QNTP_dystr *scratch;
  uint32_t npatterns;          // entries of patterns (the packed array counts bytes)
} QNTP_pos;

// The window over a token list: the middle word's position (-1 empty), then the previous,
// middle and next words and their tags, all borrowed.
typedef struct QNTP_pos_ctxt {
  int32_t position;
  const char *prev_word;
  const char *word;
  const char *next_word;
  const char *prev_tag;
  const char *tag;
  const char *next_tag;
} QNTP_pos_ctxt;

// Cleans a word before its single-word guess: writes the cleaned word into out and returns 1, or
// returns 0 to keep the word as it is. The tagger's pass before normalisation hands one in that
// maps punctuation through the normaliser's rule set and strips it.
typedef int (*QNTP_pos_clean_fn)(void *context, const char *word, QNTP_dystr *out);
typedef struct QNTP_pos_cleaner {
  QNTP_pos_clean_fn clean;
  void *context;
} QNTP_pos_cleaner;

QNTP_pos *QNTP_pos_new(int32_t strings, int32_t entries);
void QNTP_pos_delete(QNTP_pos *pos);

// Text form (sections separated by empty or '#' lines: default tag, patterns, ignored,
// dictionary). NULL for a NULL text or lack of memory.
QNTP_pos *QNTP_deserialise_pos(const char *text);
// Prints "Can't open file: %s\n" and gives NULL when the file cannot be opened.
QNTP_pos *QNTP_postags_readtxt(const char *path);

// Stored form: default tag as a short string, patterns, pattern tags, dictionary, key tags.
// NULL when the stream does not hold a whole, consistent form.
QNTP_pos *QNTP_pos_read(FILE *stream, int swap);
QNTP_pos *QNTPPy_pos_load(const char *path);
// NULL buffer (or one without bytes): the stored size; else writes unswapped and returns 1; 0
// when the buffer is too small or nothing can be written.
int64_t QNTPPy_postags_write(QNTP_pos *pos, QNTP_fixedbuf *buffer);
int64_t QNTP_pos_write_sz(QNTP_pos *pos);
int64_t QNTP_pos_write(QNTP_pos *pos, char *buffer, int swap);

// The escaped and unescaped forms of a word inside composed keys; both append to out.
void QNTP_pos_sanitize_word(const char *word, int32_t length, QNTP_dystr *out);
void QNTP_pos_unsanitize_word(const char *word, int32_t length, QNTP_dystr *out);

// Authoring lookup without a window.
const char *QNTP_pos_getpos(QNTP_dystr *scratch, QNTP_pos *pos, const char *previous,
                            const char *word, const char **single);
// Kinds 0 prefix, 1 suffix (word strictly longer), 2 whole word. "" when nothing matches.
const char *QNTP_regexpostagger_match(const char *word, QNTP_strarray *patterns,
                                      QNTP_intarray *kinds, QNTP_strarray *tags);
QNTP_dict *TEMP_pos_dict(QNTP_tpdb *tpdb);

// The window.
void QNTP_pos_init_ctxt(QNTP_pos_ctxt *window);
int32_t QNTP_pos_load_ctxt(QNTP_pos_ctxt *window, QNTP_voidparray *tokens, QNTP_dystrarray *tags,
                           int use_text, int32_t i);
// The middle word's tag for context form 0 (single word) to 5; stored as the window's tag.
// cleaner may be NULL.
const char *QNTP_pos_getpos_ctxt(QNTP_dystr *scratch, const QNTP_pos_cleaner *cleaner,
                                 QNTP_pos *pos, QNTP_pos_ctxt *window, int form);

#ifdef __cplusplus
}
#endif

#endif
