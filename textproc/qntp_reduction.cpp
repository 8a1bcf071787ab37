#include "textproc/qntp_reduction.h"

#include "foundation/qntp_mem.h"

struct QNTP_reduction {
  const char *name;
  QNTP_tpc *channel;
  int last_flag;

};

extern "C" {

QNTP_reduction *QNTP_reduction_new(QNTP_tpc *channel) {
  QNTP_reduction *stage = static_cast<QNTP_reduction *>(QNTP_malloc(sizeof(QNTP_reduction)));
  if (!stage) return nullptr;
  stage->name = "reduction";
  stage->channel = channel;
  stage->last_flag = 1;
  return stage;
}

// Nothing is held between calls, so there is no context to lose.
void QNTP_reduction_reset(QNTP_reduction *stage) {
  if (stage) stage->last_flag = 1;
}

void QNTP_reduction_reset_tpdb(QNTP_reduction *stage, QNTP_tpc *channel) {
  if (stage) stage->channel = channel;
}

void QNTP_reduction_delete(QNTP_reduction *stage) { QNTP_free(stage); }

QNTP_toxspstream *QNTP_reduction_process(QNTP_reduction *stage, QNTP_toxspstream *spurts,
                                    int flag) {
  if (stage) stage->last_flag = flag;
  return spurts;
}

}  // extern "C"
