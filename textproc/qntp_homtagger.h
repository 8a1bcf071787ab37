// Homograph tagger stage of the text-processing channel: a word spelled like several lexicon
// entries gets the entry the pronunciation stage must use, chosen from the homograph table
// TPOBJ_HOMTAGS:DEFAULT by the neighbouring words and part-of-speech tags, as the "entry"
// attribute of its "lex" tag. An entry may also join the word to its neighbours and split it
// into several tokens.
//
// Table keys, with W the word's norm text and tags cut at their first '_':
//   "[W]"            plain key; only a word that has it is a homograph
//   "[W]next"        norm text of the next real word ("$" at the end or after a strong break)
//   "prev[W]"        norm text of the previous real word ("^" at a spurt start or after a break)
//   "[W]nexttag"     tag of the next real word
//   "prevtag[W]"     tag of the previous real word
//   "[Wowntag]"      the word's own tag
// tried in that order after the plain key; the first present gives the entry text.
//
// Entry text: an optional '+' (join to the previous word), the entry name, an optional '+'
// (join to the next word), then optionally ',' and up to nine comma-separated character
// positions at which the word is split.
#ifndef QN_TEXTPROC_QNTP_HOMTAGGER_H
#define QN_TEXTPROC_QNTP_HOMTAGGER_H

#include <stdint.h>

#include "textdata/qntp_toxstream.h"
#include "textproc/qntp_tpenv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_homtagger QNTP_homtagger;

#define QNTP_HOMTAGGER_MAX_SPLITS 9

QNTP_homtagger *QNTP_homtagger_new(QNTP_tpenv *env);
void QNTP_homtagger_reset(QNTP_homtagger *stage);
void QNTP_homtagger_reset_tpdb(QNTP_homtagger *stage, QNTP_tpenv *env);
void QNTP_homtagger_delete(QNTP_homtagger *stage);
// The stage's output list holding the same spurts in the same order; the incoming list itself
// when the data base has no homograph table.
QNTP_toxspstream *QNTP_homtagger_process(QNTP_homtagger *stage, QNTP_toxspstream *spurts,
                                         int flag);

// Parses an entry text of length bytes (negative: up to the NUL). Returns the start of the
// entry name and sets its length, the two join flags and the split positions (at most
// QNTP_HOMTAGGER_MAX_SPLITS; *nsplits their count). NULL for a NULL entry; any out pointer may
// be NULL.
const char *QNTP_homtagger_unpack_homtag(const char *entry, int32_t length, int32_t *namelen,
                                         int *join_prev, int *join_next, int32_t *nsplits,
                                         int32_t *splits);

#ifdef __cplusplus
}
#endif

#endif
