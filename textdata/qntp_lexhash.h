// Text lexicon: a word dictionary with the list of entry strings of each word, read from a
// line-oriented text (a data base object or a user lexicon file).
//
// Entry string: its first white-space field is the pronunciation (phones joined by "_"); further
// fields are named by a prefix ("entry_", "compound_", "freq_", ...). Lookups interpret only
// "entry_": the text after it up to white space is the entry's selector, and an entry without
// one matches every selector.
#ifndef QN_TEXTDATA_QNTP_LEXHASH_H
#define QN_TEXTDATA_QNTP_LEXHASH_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_dict.h"
#include "foundation/qntp_dystrarray.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_complkp.h"
#include "textdata/qntp_phoneset.h"

#ifdef __cplusplus
extern "C" {
#endif

// User lexicon files are read in pieces of at most this many bytes, each ending after the first
// line feed: a longer line is read as several lines.
#define QNTP_LEXHASH_LINE_SZ 254

typedef struct QNTP_lexhash {
  QNTP_dict *words;           // word -> 1-based index
  QNTP_voidparray *entries;   // position i - 1: QNTP_dystrarray of the entries of word i
} QNTP_lexhash;

QNTP_lexhash *QNTP_lexhash_new(uint32_t size);
void QNTP_lexhash_delete(QNTP_lexhash *lexicon);
// 1 added or ignored (empty, comment), 0 rejected (no word, or nothing after it).
int QNTP_lexhash_loadline(QNTP_lexhash *lexicon, const char *line, int32_t len);
// The whole file (limit < 0) or until limit bytes were read; never NULL for a NULL-free call.
QNTP_lexhash *QNTP_lexhash_loadcustom(FILE *file, int32_t limit);

// How the lines of a user lexicon are checked as they are read. A line is refused when it holds
// a word and no pronunciation, or when its pronunciation uses a phone that the phone set lacks
// (its parts between "_", "." and "+", less their stress digits; a part of capitals stands for
// an archiphone and passes): such an entry would be spoken as pauses. Every refused line is
// reported once, as "user lexicon FILE, line N: REASON" (the unknown phones each named once),
// at WARN to the logger (module "LEXICON") and to report; a line of blanks is ignored like an
// empty one. Every field but the counts may be 0 or NULL.
typedef struct QNTP_lexhash_check {
  const QNTP_phoneset *phoneset;  // the phones a pronunciation may use; NULL: not checked
  const char *path;               // the file's name in the messages
  QNTP_logger *logger;
  void (*report)(void *user, const char *message);
  void *user;
  int32_t lines;    // out: the lines read
  int32_t refused;  // out: the lines refused
} QNTP_lexhash_check;

// QNTP_lexhash_loadcustom with the check (NULL: none, the lines taken as loadcustom takes them);
// the counts start from 0.
QNTP_lexhash *QNTP_lexhash_loaduser(FILE *file, int32_t limit, QNTP_lexhash_check *check);
// The object text: the first line is a header and is skipped.
QNTP_lexhash *QNTP_deserialise_lexhash(const char *text);
// Words in the dictionary.
uint32_t QNTP_lexhash_sz(const QNTP_lexhash *lexicon);

// First entry of the word that matches the selector (any entry without a selector).
const char *QNTP_lexhash_lookup(const QNTP_lexhash *lexicon, const char *word,
                                const char *selector);
// With a non-empty word: a fresh lookup; with NULL or "": the next entry of the context's word.
const char *QNTP_lexhashlkp_lookup(const QNTP_lexhash *lexicon, QNTP_complkp_lkp *context,
                                   const char *word, const char *selector);
// First entry of the longest prefix of text (length bytes; negative: the whole text) that is a
// word; *length becomes the prefix length. NULL when none is.
const char *QNTP_lexhash_longestword_lookup(const QNTP_lexhash *lexicon, const char *text,
                                            int32_t *length);

// 1 when the entry has no "entry_" field or its selector equals selector.
int QNTP_lexentry_matches(const char *entry, const char *selector);

#ifdef __cplusplus
}
#endif

#endif
