// Phrasing stage of the text-processing channel: decides where speech pauses, records each break
// as a closed "break" tag (type = strength, time = seconds) and cuts the token stream into
// spurts, each led by a token that carries the pause before its phrase. Phrases longer than
// max_phrase_length words are cut where the phrasing rules score best. With by_utterance on,
// spurts are grouped into utterances and numbered inside them.
//
// A break element of the markup adds to the break that the text gives its word: after a full
// stop it still ends the sentence, its time is the pause, and one that names no strength always
// ends a phrase; strength "none" takes the word's break away.
//
// A channel's own phrase-break file goes into a table of the stage's own, looked up before the
// voice's shared table, so that it never reaches other channels of the same voice.
#ifndef QN_TEXTPROC_QNTP_PHRASING_H
#define QN_TEXTPROC_QNTP_PHRASING_H

#include "textdata/qntp_toxstream.h"
#include "textproc/qntp_tpenv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_phrasing QNTP_phrasing;

QNTP_phrasing *QNTP_phrasing_new(QNTP_tpenv *env);
void QNTP_phrasing_reset(QNTP_phrasing *stage);
void QNTP_phrasing_reset_tpdb(QNTP_phrasing *stage, QNTP_tpenv *env);
void QNTP_phrasing_delete(QNTP_phrasing *stage);
// Spurts made of the tokens (with by_utterance: those of closed utterances); the array is the
// stage's own, reused on the next call.
QNTP_toxspstream *QNTP_phrasing_process(QNTP_phrasing *stage, QNTP_toxstream *tokens, int flag);
// Breaks and spurts without grouping; returns the spurt list.
QNTP_toxspstream *QNTP_phrasing_process_tokens(QNTP_phrasing *stage, QNTP_toxstream *tokens,
                                               int flag);
// Adds a user phrase-break file to the channel's own table; 0 when it cannot be read.
int QNTP_phrasing_add_pbreak(QNTP_phrasing *stage, const char *path);
// Grouping of spurts by utterance on (1, once the utterance list could be made) or off; the
// channel's QNTP_phrasing_set_by_utt and its kin forward to these.
void QNTP_phrasing_set_grouping(QNTP_phrasing *stage, int on);
int QNTP_phrasing_grouping(const QNTP_phrasing *stage);

#ifdef __cplusplus
}
#endif

#endif
