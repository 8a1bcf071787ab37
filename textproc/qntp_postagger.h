// Part-of-speech tagger stage of the text-processing channel, in its pass-through form: tokens
// pass unchanged and untagged. The channel runs two instances (before and after the normaliser)
// through the stage pattern of textproc/qntp_tpc.h only, so the full tagger replaces this
// family without the channel changing.
#ifndef QN_TEXTPROC_QNTP_POSTAGGER_H
#define QN_TEXTPROC_QNTP_POSTAGGER_H

#include "textproc/qntp_tpc.h"

#ifdef __cplusplus
extern "C" {
#endif

QNTP_postagger *QNTP_postagger_new(QNTP_tpc *channel);
void QNTP_postagger_reset(QNTP_postagger *stage);
void QNTP_postagger_reset_tpdb(QNTP_postagger *stage, QNTP_tpc *channel);
void QNTP_postagger_delete(QNTP_postagger *stage);
// The pass after the normaliser.
QNTP_toxstream *QNTP_postagger_process(QNTP_postagger *stage, QNTP_toxstream *tokens, int flag);
// The pass before the normaliser, which may use the normaliser's rules to clean words.
QNTP_toxstream *QNTP_postagger_process_prenorm(QNTP_postagger *stage, QNTP_normalise *normaliser,
                                               QNTP_toxstream *tokens, int flag);
// The set string of a tag; "" when there is none.
const char *QNTP_postagger_posset(QNTP_postagger *stage, const char *tag);

#ifdef __cplusplus
}
#endif

#endif
