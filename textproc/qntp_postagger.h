// Part-of-speech tagger stage of the text-processing channel. The channel runs two instances:
// the one before the normaliser tags raw token texts with the PRENORM tables, the one after it
// tags normalised texts with the DEFAULT tables. Pass 0 guesses each word alone, later passes
// refine each tag from its neighbours; the last token of a non-final chunk is held back so that
// its right neighbour is known when it is tagged.
#ifndef QN_TEXTPROC_QNTP_POSTAGGER_H
#define QN_TEXTPROC_QNTP_POSTAGGER_H

#include "textdata/qntp_toxstream.h"
#include "textproc/qntp_tpenv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_postagger QNTP_postagger;
typedef struct QNTP_normalise QNTP_normalise;

QNTP_postagger *QNTP_postagger_new(QNTP_tpenv *env);
void QNTP_postagger_reset(QNTP_postagger *stage);
void QNTP_postagger_reset_tpdb(QNTP_postagger *stage, QNTP_tpenv *env);
void QNTP_postagger_delete(QNTP_postagger *stage);
// The pass after the normaliser (DEFAULT tables, normalised texts).
QNTP_toxstream *QNTP_postagger_process(QNTP_postagger *stage, QNTP_toxstream *tokens, int flag);
// The pass before the normaliser (PRENORM tables, token texts); the normaliser's rule set may
// clean words first.
QNTP_toxstream *QNTP_postagger_process_prenorm(QNTP_postagger *stage, QNTP_normalise *normaliser,
                                               QNTP_toxstream *tokens, int flag);
// type 1: PRENORM, else DEFAULT.
QNTP_toxstream *QNTP_postagger_process_type(QNTP_postagger *stage, QNTP_normalise *normaliser,
                                            QNTP_toxstream *tokens, int type, int flag);
// The set string of a tag in the DEFAULT POS-set table; "" when there is none.
const char *QNTP_postagger_posset(QNTP_postagger *stage, const char *tag);

#ifdef __cplusplus
}
#endif

#endif
