// Homograph tagger stage of the text-processing channel, in its pass-through form:
// every spurt passes unchanged.
// The channel calls it through the stage pattern of textproc/qntp_tpc.h only, so the full stage
// replaces this family without the channel changing.
#ifndef QN_TEXTPROC_QNTP_HOMTAGGER_H
#define QN_TEXTPROC_QNTP_HOMTAGGER_H

#include "textproc/qntp_tpc.h"

#ifdef __cplusplus
extern "C" {
#endif

QNTP_homtagger *QNTP_homtagger_new(QNTP_tpc *channel);
void QNTP_homtagger_reset(QNTP_homtagger *stage);
void QNTP_homtagger_reset_tpdb(QNTP_homtagger *stage, QNTP_tpc *channel);
void QNTP_homtagger_delete(QNTP_homtagger *stage);
// The spurts to hand on: the same spurts in the same order.
QNTP_toxspstream *QNTP_homtagger_process(QNTP_homtagger *stage, QNTP_toxspstream *spurts,
                                    int flag);

#ifdef __cplusplus
}
#endif

#endif
