#include "textproc/qntp_normalise.h"

#include "foundation/qntp_mem.h"
#include "foundation/qntp_voidparray.h"


extern "C" {

QNTP_normalise *QNTP_normalise_new(QNTP_tpc *channel) {
  QNTP_normalise *n = static_cast<QNTP_normalise *>(QNTP_malloc(sizeof(QNTP_normalise)));
  if (!n) return nullptr;
  n->name = "normalise";
  n->channel = channel;
  n->last_flag = 1;
  return n;
}

// Tokens pass straight through, so nothing can be lost at a reset.
void QNTP_normalise_reset(QNTP_normalise *normaliser, QNTP_tpc *channel) {
  (void)channel;
  if (normaliser) normaliser->last_flag = 1;
}

void QNTP_normalise_reset_tpdb(QNTP_normalise *normaliser, QNTP_tpc *channel) {
  if (normaliser) normaliser->channel = channel;
}

void QNTP_normalise_delete(QNTP_normalise *normaliser) { QNTP_free(normaliser); }

QNTP_toxstream *QNTP_normalise_process(QNTP_normalise *normaliser, QNTP_toxstream *tokens,
                                       int flag) {
  if (normaliser) normaliser->last_flag = static_cast<uint32_t>(flag);
  uint32_t n = QNTP_voidparray_sz(tokens);
  for (uint32_t i = 0; i < n; ++i) {
    QNTP_toxtoken *t = static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(tokens, i));
    QNTP_toxtoken_set_norm(t, QNTP_toxtoken_get(t), -1);
  }
  return tokens;
}

QNTP_nrules *QNTP_normalise_override_rules(QNTP_normalise *normaliser, const char *rules,
                                           const char *abbreviations) {
  (void)normaliser;
  (void)rules;
  (void)abbreviations;
  return nullptr;
}

int QNTP_normalise_reset_rules(QNTP_normalise *normaliser) {
  (void)normaliser;
  return 0;
}

void QNTP_normaliser_set_tracing(QNTP_normalise *normaliser, int on) {
  if (normaliser) normaliser->trace = on ? 1 : 0;
}

QNTP_toxpool *QNTP_normalise_get_toxpool(QNTP_normalise *normaliser) {
  return normaliser && normaliser->channel ? normaliser->channel->toxpool : nullptr;
}

}  // extern "C"
