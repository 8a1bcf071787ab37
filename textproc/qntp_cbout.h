// Callback output: the last stage of the channel types that deliver spurts. It hands every
// finished spurt, in order, to the channel's phrase callback, and offers that callback readers
// that turn a token's pronunciation and part of speech into small code arrays through the
// voice's phone and part-of-speech maps.
#ifndef QN_TEXTPROC_QNTP_CBOUT_H
#define QN_TEXTPROC_QNTP_CBOUT_H

#include <stdint.h>

#include "foundation/qntp_hashstrarray.h"
#include "textproc/qntp_tpc.h"

#ifdef __cplusplus
extern "C" {
#endif

struct QNTP_cbout {
  const char *name;                  // "cbout"
  QNTP_tpc *channel;                 // borrowed
  uint32_t done;                     // 1 after creation and reset, 0 while a pass is delivered
  QNTP_hashstrarray *phonemap;       // "TPOBJ_KTPHONEMAP:DEFAULT", borrowed, may be NULL
  QNTP_hashstrarray *posmap;         // "TPOBJ_KTPOSMAP:DEFAULT", borrowed, may be NULL
  QNTP_dystr *logtext;               // only with module logging on
};

QNTP_cbout *QNTP_cbout_new(QNTP_tpc *channel);
void QNTP_cbout_reset(QNTP_cbout *stage, QNTP_tpc *channel);
void QNTP_cbout_reset_tpdb(QNTP_cbout *stage, QNTP_tpc *channel);
void QNTP_cbout_delete(QNTP_cbout *stage);
// Delivers the spurts of one pass; returns 0.
int QNTP_cbout_process(QNTP_cbout *stage, QNTP_toxspstream *spurts, int flag);

// Readers for the phrase callback.
QNTP_array *QNTP_cbout_tokens(QNTP_toxspurt *spurt);
uint32_t QNTP_cbout_sptid(QNTP_toxspurt *spurt);
const char *QNTP_cbout_tpc_jobid(QNTP_cbout *stage);
int QNTP_cbout_isempty(QNTP_toxtoken *token);
int QNTP_cbout_nsyl(QNTP_toxtoken *token);
int QNTP_cbout_bidx(QNTP_toxtoken *token);
int QNTP_cbout_phones(QNTP_cbout *stage, QNTP_toxtoken *token, unsigned char *out, int capacity);
int QNTP_cbout_stress(QNTP_cbout *stage, QNTP_toxtoken *token, unsigned char *out, int capacity);
int QNTP_cbout_phtype(QNTP_cbout *stage, QNTP_toxtoken *token, unsigned char *out, int capacity);
// The phone count of the syllable at position (the pronunciation's start when NULL) in *count;
// returns where the next syllable starts, or the end of the text.
const char *QNTP_cbout_syl(QNTP_toxtoken *token, int *count, const char *position);
int QNTP_cbout_pos(QNTP_cbout *stage, QNTP_toxtoken *token, unsigned char *out, int capacity);
int QNTP_cbout_wordpos(QNTP_toxtoken *token, int16_t *first, int16_t *second);

#ifdef __cplusplus
}
#endif

#endif
