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

#include "textproc/qntp_tpc.h"

#ifdef __cplusplus
extern "C" {
#endif

QNTP_phrasing *QNTP_phrasing_new(QNTP_tpc *channel);
void QNTP_phrasing_reset(QNTP_phrasing *stage);
void QNTP_phrasing_reset_tpdb(QNTP_phrasing *stage, QNTP_tpc *channel);
void QNTP_phrasing_delete(QNTP_phrasing *stage);
// Spurts made of the tokens (with by_utterance: those of closed utterances); the array is the
// stage's own, reused on the next call.
QNTP_toxspstream *QNTP_phrasing_process(QNTP_phrasing *stage, QNTP_toxstream *tokens, int flag);
// Breaks and spurts without grouping; returns the spurt list.
QNTP_toxspstream *QNTP_phrasing_process_tokens(QNTP_phrasing *stage, QNTP_toxstream *tokens,
                                               int flag);
// Adds a user phrase-break file to the channel's own table; 0 when it cannot be read.
int QNTP_phrasing_add_pbreak(QNTP_phrasing *stage, const char *path);
void QNTP_phrasing_set_by_utt(QNTP_tpc *channel);
void QNTP_phrasing_unset_by_utt(QNTP_tpc *channel);
int QNTP_phrasing_get_by_utt(QNTP_tpc *channel);

#ifdef __cplusplus
}
#endif

#endif
