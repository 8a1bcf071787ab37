// Pronunciation stage of the text-processing channel, in its pass-through form:
// every spurt passes unchanged, no token gets a pronunciation.
// The channel calls it through the stage pattern of textproc/qntp_tpc.h only, so the full stage
// replaces this family without the channel changing.
#ifndef QN_TEXTPROC_QNTP_PRONOUNCE_H
#define QN_TEXTPROC_QNTP_PRONOUNCE_H

#include "textproc/qntp_tpc.h"

#ifdef __cplusplus
extern "C" {
#endif

QNTP_pronounce *QNTP_pronounce_new(QNTP_tpc *channel);
void QNTP_pronounce_reset(QNTP_pronounce *stage, QNTP_tpc *channel);
void QNTP_pronounce_reset_tpdb(QNTP_pronounce *stage, QNTP_tpc *channel);
void QNTP_pronounce_delete(QNTP_pronounce *stage);
// The spurts to hand on: the same spurts in the same order.
QNTP_toxspstream *QNTP_pronounce_process(QNTP_pronounce *stage, QNTP_toxspstream *spurts,
                                    int flag);
void QNTP_pronounce_set_cpp_channel(QNTP_pronounce *stage, void *textchannel);

#ifdef __cplusplus
}
#endif

#endif
