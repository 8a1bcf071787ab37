#include "textproc/qntp_homtagger.h"

#include "foundation/qntp_mem.h"

struct QNTP_homtagger {
  const char *name;
  QNTP_tpc *channel;
  int last_flag;
};

extern "C" {

QNTP_homtagger *QNTP_homtagger_new(QNTP_tpc *channel) {
  QNTP_homtagger *stage = static_cast<QNTP_homtagger *>(QNTP_malloc(sizeof(QNTP_homtagger)));
  if (!stage) return nullptr;
  stage->name = "homtagger";
  stage->channel = channel;
  stage->last_flag = 1;
  return stage;
}

// Nothing is held between calls, so there is no context to lose.
void QNTP_homtagger_reset(QNTP_homtagger *stage) {
  if (stage) stage->last_flag = 1;
}

void QNTP_homtagger_reset_tpdb(QNTP_homtagger *stage, QNTP_tpc *channel) {
  if (stage) stage->channel = channel;
}

void QNTP_homtagger_delete(QNTP_homtagger *stage) { QNTP_free(stage); }

QNTP_toxspstream *QNTP_homtagger_process(QNTP_homtagger *stage, QNTP_toxspstream *spurts,
                                    int flag) {
  if (stage) stage->last_flag = flag;
  return spurts;
}

}  // extern "C"
