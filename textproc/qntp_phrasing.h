// Phrasing stage of the text-processing channel, in its pass-through form: the tokens of each
// pass become one spurt, numbered from the channel's spurt counter. The channel calls it through
// the stage pattern of textproc/qntp_tpc.h only, so the full phrasing stage replaces this family
// without the channel changing.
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
// The spurts made of the tokens; the array is the stage's own, reused on the next call.
QNTP_toxspstream *QNTP_phrasing_process(QNTP_phrasing *stage, QNTP_toxstream *tokens, int flag);
// Adds a user phrase-break file; 0 when it cannot be used (always, in this form).
int QNTP_phrasing_add_pbreak(QNTP_phrasing *stage, const char *path);

#ifdef __cplusplus
}
#endif

#endif
