// Fixed-record output: renders finished phrases as line records meant to fill a fixed-size
// client structure of the KT firm. Sentences are made of phrases, phrases of words, words of
// phones and syllables; every count is held to a configured maximum, and phone names and
// part-of-speech tags become the client's codes through the voice's two KT tables. It reads the
// syllabified pronunciations ("spron" of the "lex" tag), so it goes after syllabification. No
// channel type builds it; it follows the stage pattern so that it can be placed there.
//
// Record lines are "key value\n"; a sentence is written once a sentence-final phrase (break type
// 4) or a limit closes it, so phrases may wait across calls.
#ifndef QN_TEXTPROC_QNTP_KTOUT_H
#define QN_TEXTPROC_QNTP_KTOUT_H

#include <stdint.h>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_hashstrarray.h"
#include "textdata/qntp_toxstream.h"
#include "textproc/qntp_tpenv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_ktout {
  const char *name;        // "ktout": configuration section and log module
  QNTP_tpenv *env;       // borrowed
  uint32_t clean;          // 1 after a reset or a call with a non-zero flag, else 0
  QNTP_dystr *output;      // the records completed by the last call
  // The pending sentence. Its phrases are rendered as they arrive: the channel releases spurts
  // after every pass, so nothing of them may be kept for a later call.
  QNTP_dystr *pending;     // PHRASE blocks of the pending sentence
  QNTP_dystr *work;        // one word's lines while they are put together
  uint32_t words;          // counts of the pending sentence
  uint32_t syllables;
  uint32_t phrases;
  int32_t start_pos;       // first character position of the pending sentence, -1 for none
  int32_t end_pos;         // its last, -1 for none
  uint32_t sentence;       // number of the next sentence written, from 0, never reset
  QNTP_hashstrarray *phonemap;  // "TPOBJ_KTPHONEMAP:DEFAULT", borrowed, may be NULL
  QNTP_hashstrarray *posmap;    // "TPOBJ_KTPOSMAP:DEFAULT", borrowed, may be NULL
  int32_t max_phone_word;
  int32_t max_chars_word;
  int32_t max_pos_word;
  int32_t max_phrase_sentence;
  int32_t max_word_sentence;
  int32_t max_syllable_sentence;
} QNTP_ktout;

QNTP_ktout *QNTP_ktout_new(QNTP_tpenv *env);
// Drops the pending sentence; warns "KTout context lost" when phrases were pending and the last
// call was not final.
void QNTP_ktout_reset(QNTP_ktout *stage);
// Fetches the two KT tables of the channel's (new) data base.
void QNTP_ktout_reset_tpdb(QNTP_ktout *stage, QNTP_tpenv *env);
void QNTP_ktout_delete(QNTP_ktout *stage);
// The records of the sentences completed by this call ("" when none); valid until the next call.
const char *QNTP_ktout_process(QNTP_ktout *stage, QNTP_toxspstream *spurts, int flag);

#ifdef __cplusplus
}
#endif

#endif
