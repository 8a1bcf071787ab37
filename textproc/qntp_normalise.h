// Normaliser stage of the text-processing channel, in its pass-through form: every token's
// normalised text is its text. The channel calls it through the stage pattern of
// textproc/qntp_tpc.h only, so the full normaliser replaces this family without the channel
// changing.
#ifndef QN_TEXTPROC_QNTP_NORMALISE_H
#define QN_TEXTPROC_QNTP_NORMALISE_H

#include "textproc/qntp_tpc.h"

#ifdef __cplusplus
extern "C" {
#endif

QNTP_normalise *QNTP_normalise_new(QNTP_tpc *channel);
void QNTP_normalise_reset(QNTP_normalise *normaliser, QNTP_tpc *channel);
void QNTP_normalise_reset_tpdb(QNTP_normalise *normaliser, QNTP_tpc *channel);
void QNTP_normalise_delete(QNTP_normalise *normaliser);
// The tokens to hand on.
QNTP_toxstream *QNTP_normalise_process(QNTP_normalise *normaliser, QNTP_toxstream *tokens,
                                       int flag);
// Installs rules and abbreviations given as texts; the new rule set, NULL when none could be
// installed (the pass-through form has no rules to replace).
QNTP_nrules *QNTP_normalise_override_rules(QNTP_normalise *normaliser, const char *rules,
                                           const char *abbreviations);
// 1 when an override was removed, else 0.
int QNTP_normalise_reset_rules(QNTP_normalise *normaliser);
void QNTP_normaliser_set_tracing(QNTP_normalise *normaliser, int on);
QNTP_toxpool *QNTP_normalise_get_toxpool(QNTP_normalise *normaliser);

#ifdef __cplusplus
}
#endif

#endif
