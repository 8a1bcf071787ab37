// Japanese accent stage of the text-processing channel, in its pass-through form:
// every spurt passes unchanged.
// The channel calls it through the stage pattern of textproc/qntp_tpc.h only, so the full stage
// replaces this family without the channel changing.
#ifndef QN_TEXTPROC_QNTP_JPACCENT_H
#define QN_TEXTPROC_QNTP_JPACCENT_H

#include "textproc/qntp_tpc.h"

#ifdef __cplusplus
extern "C" {
#endif

QNTP_jpaccent *QNTP_jpaccent_new(QNTP_tpc *channel);
void QNTP_jpaccent_reset(QNTP_jpaccent *stage, QNTP_tpc *channel);
void QNTP_jpaccent_reset_tpdb(QNTP_jpaccent *stage, QNTP_tpc *channel);
void QNTP_jpaccent_delete(QNTP_jpaccent *stage);
// The spurts to hand on: the same spurts in the same order.
QNTP_toxspstream *QNTP_jpaccent_process(QNTP_jpaccent *stage, QNTP_toxspstream *spurts,
                                    int flag);

#ifdef __cplusplus
}
#endif

#endif
