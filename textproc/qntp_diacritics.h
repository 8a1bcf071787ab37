// Diacritics stage of the text-processing channel, in its pass-through form:
// every spurt passes unchanged.
// The channel calls it through the stage pattern of textproc/qntp_tpc.h only, so the full stage
// replaces this family without the channel changing.
#ifndef QN_TEXTPROC_QNTP_DIACRITICS_H
#define QN_TEXTPROC_QNTP_DIACRITICS_H

#include "textproc/qntp_tpc.h"

#ifdef __cplusplus
extern "C" {
#endif

QNTP_diacritics *QNTP_diacritics_new(QNTP_tpc *channel);
void QNTP_diacritics_reset(QNTP_diacritics *stage);
void QNTP_diacritics_reset_tpdb(QNTP_diacritics *stage, QNTP_tpc *channel);
void QNTP_diacritics_delete(QNTP_diacritics *stage);
// The spurts to hand on: the same spurts in the same order.
QNTP_toxspstream *QNTP_diacritics_process(QNTP_diacritics *stage, QNTP_toxspstream *spurts,
                                    int flag);
void QNTP_diacritics_set_cpp_channel(QNTP_diacritics *stage, void *textchannel);

#ifdef __cplusplus
}
#endif

#endif
