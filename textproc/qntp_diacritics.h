// Diacritics stage of the text-processing channel: restores the marks of words written without
// them, phrase by phrase, through the diacritics manager of the engine's neural text channel.
// Without that channel, or with a manager that serves no asset, every spurt passes unchanged.
#ifndef QN_TEXTPROC_QNTP_DIACRITICS_H
#define QN_TEXTPROC_QNTP_DIACRITICS_H

#include "textdata/qntp_toxstream.h"
#include "textproc/qntp_tpenv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_diacritics QNTP_diacritics;

QNTP_diacritics *QNTP_diacritics_new(QNTP_tpenv *env);
void QNTP_diacritics_reset(QNTP_diacritics *stage);
// Takes language, region and the engine text channel from the channel again.
void QNTP_diacritics_reset_tpdb(QNTP_diacritics *stage, QNTP_tpenv *env);
void QNTP_diacritics_delete(QNTP_diacritics *stage);
// The spurts to hand on: the input list itself while the stage is inactive, else the stage's
// own list holding the same spurts in the same order.
QNTP_toxspstream *QNTP_diacritics_process(QNTP_diacritics *stage, QNTP_toxspstream *spurts,
                                    int flag);
// textchannel is a qn::tp::Channel (borrowed); NULL detaches it.
void QNTP_diacritics_set_cpp_channel(QNTP_diacritics *stage, void *textchannel);
// 1 when the stage rewrites words: an engine text channel whose diacritics manager has a runner.
int QNTP_diacritics_active(const QNTP_diacritics *stage);

#ifdef __cplusplus
}
#endif

#endif
