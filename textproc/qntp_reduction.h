// Reduction stage of the text-processing channel, in its pass-through form:
// every spurt passes unchanged.
// The channel calls it through the stage pattern of textproc/qntp_tpc.h only, so the full stage
// replaces this family without the channel changing.
#ifndef QN_TEXTPROC_QNTP_REDUCTION_H
#define QN_TEXTPROC_QNTP_REDUCTION_H

#include "textproc/qntp_tpc.h"

#ifdef __cplusplus
extern "C" {
#endif

QNTP_reduction *QNTP_reduction_new(QNTP_tpc *channel);
void QNTP_reduction_reset(QNTP_reduction *stage);
void QNTP_reduction_reset_tpdb(QNTP_reduction *stage, QNTP_tpc *channel);
void QNTP_reduction_delete(QNTP_reduction *stage);
// The spurts to hand on: the same spurts in the same order.
QNTP_toxspstream *QNTP_reduction_process(QNTP_reduction *stage, QNTP_toxspstream *spurts,
                                    int flag);

#ifdef __cplusplus
}
#endif

#endif
