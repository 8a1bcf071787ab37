#include "textproc/qntp_phrasing.h"

#include "foundation/qntp_mem.h"
#include "foundation/qntp_voidparray.h"

struct QNTP_phrasing {
  const char *name;
  QNTP_tpc *channel;
  int last_flag;
  QNTP_voidparray *spurts;
};

extern "C" {

QNTP_phrasing *QNTP_phrasing_new(QNTP_tpc *channel) {
  QNTP_phrasing *p = static_cast<QNTP_phrasing *>(QNTP_malloc(sizeof(QNTP_phrasing)));
  if (!p) return nullptr;
  p->spurts = QNTP_voidparray_new();
  if (!p->spurts) {
    QNTP_free(p);
    return nullptr;
  }
  p->name = "phrasing";
  p->channel = channel;
  p->last_flag = 1;
  return p;
}

// Every pass is turned into spurts at once, so nothing is held to lose.
void QNTP_phrasing_reset(QNTP_phrasing *stage) {
  if (!stage) return;
  stage->last_flag = 1;
  QNTP_voidparray_clear(stage->spurts);
}

void QNTP_phrasing_reset_tpdb(QNTP_phrasing *stage, QNTP_tpc *channel) {
  if (stage) stage->channel = channel;
}

void QNTP_phrasing_delete(QNTP_phrasing *stage) {
  if (!stage) return;
  QNTP_voidparray_delete(stage->spurts);
  QNTP_free(stage);
}

QNTP_toxspstream *QNTP_phrasing_process(QNTP_phrasing *stage, QNTP_toxstream *tokens, int flag) {
  if (!stage) return nullptr;
  stage->last_flag = flag;
  QNTP_voidparray_clear(stage->spurts);
  QNTP_tpc *channel = stage->channel;
  uint32_t n = QNTP_voidparray_sz(tokens);
  if (!channel || n == 0) return stage->spurts;
  QNTP_toxspurt *spurt = QNTP_toxpool_spurt(channel->toxpool);
  if (!spurt) return stage->spurts;
  QNTP_toxspurt_clear(spurt);
  QNTP_toxspurt_setparent(spurt, stage);
  // A spurt's first token stands for the pause before the phrase. A stream that goes on from
  // the previous pass starts with a word, so that word must not take the lead token's place.
  QNTP_toxtoken *first = static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(tokens, 0));
  const char *text = QNTP_toxtoken_get(first);
  if (text && text[0]) {
    QNTP_toxtoken *lead = QNTP_toxpool_token(channel->toxpool);
    if (!lead) {
      QNTP_toxspurt_setparent(spurt, nullptr);
      return stage->spurts;
    }
    QNTP_toxtoken_clear(lead);
    QNTP_toxtoken_setparent(lead, spurt);
    QNTP_toxspurt_add(spurt, lead);
  }
  for (uint32_t i = 0; i < n; ++i)
    QNTP_toxspurt_add(spurt, static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(tokens, i)));
  channel->spurt_counter += 1;
  QNTP_toxspurt_setid(spurt, channel->spurt_counter);
  QNTP_toxspurt_set_jobid(spurt, channel->jobid);
  QNTP_voidparray_add(stage->spurts, spurt);
  return stage->spurts;
}

int QNTP_phrasing_add_pbreak(QNTP_phrasing *stage, const char *path) {
  (void)stage;
  (void)path;
  return 0;
}

}  // extern "C"
