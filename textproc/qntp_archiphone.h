// Archiphone stage of the text-processing channel, in its pass-through form:
// every spurt passes unchanged.
// The channel calls it through the stage pattern of textproc/qntp_tpc.h only, so the full stage
// replaces this family without the channel changing.
#ifndef QN_TEXTPROC_QNTP_ARCHIPHONE_H
#define QN_TEXTPROC_QNTP_ARCHIPHONE_H

#include "textproc/qntp_tpc.h"

#ifdef __cplusplus
extern "C" {
#endif

QNTP_archiphone *QNTP_archiphone_new(QNTP_tpc *channel);
void QNTP_archiphone_reset(QNTP_archiphone *stage);
void QNTP_archiphone_reset_tpdb(QNTP_archiphone *stage, QNTP_tpc *channel);
void QNTP_archiphone_delete(QNTP_archiphone *stage);
// The spurts to hand on: the same spurts in the same order.
QNTP_toxspstream *QNTP_archiphone_process(QNTP_archiphone *stage, QNTP_toxspstream *spurts,
                                    int flag);

#ifdef __cplusplus
}
#endif

#endif
