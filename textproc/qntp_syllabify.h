// Syllabification stage of the text-processing channel, in its pass-through form:
// every spurt passes unchanged.
// The channel calls it through the stage pattern of textproc/qntp_tpc.h only, so the full stage
// replaces this family without the channel changing.
#ifndef QN_TEXTPROC_QNTP_SYLLABIFY_H
#define QN_TEXTPROC_QNTP_SYLLABIFY_H

#include "textproc/qntp_tpc.h"

#ifdef __cplusplus
extern "C" {
#endif

QNTP_syllabify *QNTP_syllabify_new(QNTP_tpc *channel);
void QNTP_syllabify_reset(QNTP_syllabify *stage);
void QNTP_syllabify_reset_tpdb(QNTP_syllabify *stage, QNTP_tpc *channel);
void QNTP_syllabify_delete(QNTP_syllabify *stage);
// The spurts to hand on: the same spurts in the same order.
QNTP_toxspstream *QNTP_syllabify_process(QNTP_syllabify *stage, QNTP_toxspstream *spurts,
                                    int flag);

#ifdef __cplusplus
}
#endif

#endif
