// Syllabification stage of the text-processing channel, the last before output. Per spurt it
// joins the "phonemes" of all its words into one phone array, syllabifies the whole spurt at
// once by maximum onset with TPOBJ_SYLMAX:DEFAULT (so consonants may move across word
// boundaries where a pronunciation allows it), writes each word's syllabified pronunciation back
// as the "spron" attribute of its "lex" tag, applies the play-language transform of
// textproc/qntp_slang.h, counts words and syllables per spurt, and fills the utterance figures
// of spurts that phrasing grouped into utterances.
#ifndef QN_TEXTPROC_QNTP_SYLLABIFY_H
#define QN_TEXTPROC_QNTP_SYLLABIFY_H

#include "textdata/qntp_toxstream.h"
#include "textproc/qntp_tpenv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_syllabify QNTP_syllabify;

QNTP_syllabify *QNTP_syllabify_new(QNTP_tpenv *env);
// The stage holds nothing between calls, so a reset loses no context.
void QNTP_syllabify_reset(QNTP_syllabify *stage);
// Fetches the syllable data and the accent of the channel's (new) data base.
void QNTP_syllabify_reset_tpdb(QNTP_syllabify *stage, QNTP_tpenv *env);
void QNTP_syllabify_delete(QNTP_syllabify *stage);
// The stage's output list holding the same spurts in the same order.
QNTP_toxspstream *QNTP_syllabify_process(QNTP_syllabify *stage, QNTP_toxspstream *spurts,
                                         int flag);

#ifdef __cplusplus
}
#endif

#endif
