#include "textproc/qntp_jpaccent.h"

#include "foundation/qntp_mem.h"

struct QNTP_jpaccent {
  const char *name;
  QNTP_tpc *channel;
  int last_flag;

};

extern "C" {

QNTP_jpaccent *QNTP_jpaccent_new(QNTP_tpc *channel) {
  QNTP_jpaccent *stage = static_cast<QNTP_jpaccent *>(QNTP_malloc(sizeof(QNTP_jpaccent)));
  if (!stage) return nullptr;
  stage->name = "jpaccent";
  stage->channel = channel;
  stage->last_flag = 1;
  return stage;
}

// Nothing is held between calls, so there is no context to lose.
void QNTP_jpaccent_reset(QNTP_jpaccent *stage, QNTP_tpc *channel) {
  (void)channel;
  if (stage) stage->last_flag = 1;
}

void QNTP_jpaccent_reset_tpdb(QNTP_jpaccent *stage, QNTP_tpc *channel) {
  if (stage) stage->channel = channel;
}

void QNTP_jpaccent_delete(QNTP_jpaccent *stage) { QNTP_free(stage); }

QNTP_toxspstream *QNTP_jpaccent_process(QNTP_jpaccent *stage, QNTP_toxspstream *spurts,
                                    int flag) {
  if (stage) stage->last_flag = flag;
  return spurts;
}

}  // extern "C"
