#include "textproc/qntp_postagger.h"

#include "foundation/qntp_char.h"
#include "foundation/qntp_mem.h"

struct QNTP_postagger {
  const char *name;
  QNTP_tpc *channel;
  int last_flag;
};

extern "C" {

QNTP_postagger *QNTP_postagger_new(QNTP_tpc *channel) {
  QNTP_postagger *p = static_cast<QNTP_postagger *>(QNTP_malloc(sizeof(QNTP_postagger)));
  if (!p) return nullptr;
  p->name = "postagger";
  p->channel = channel;
  p->last_flag = 1;
  return p;
}

// No token is held back in this form, so nothing can be lost at a reset.
void QNTP_postagger_reset(QNTP_postagger *stage) {
  if (stage) stage->last_flag = 1;
}

void QNTP_postagger_reset_tpdb(QNTP_postagger *stage, QNTP_tpc *channel) {
  if (stage) stage->channel = channel;
}

void QNTP_postagger_delete(QNTP_postagger *stage) { QNTP_free(stage); }

QNTP_toxstream *QNTP_postagger_process(QNTP_postagger *stage, QNTP_toxstream *tokens, int flag) {
  if (stage) stage->last_flag = flag;
  return tokens;
}

QNTP_toxstream *QNTP_postagger_process_prenorm(QNTP_postagger *stage, QNTP_normalise *normaliser,
                                               QNTP_toxstream *tokens, int flag) {
  (void)normaliser;
  return QNTP_postagger_process(stage, tokens, flag);
}

const char *QNTP_postagger_posset(QNTP_postagger *stage, const char *tag) {
  (void)stage;
  (void)tag;
  return QNTP_EMPTY_STRING;
}

}  // extern "C"
