#include "textproc/qntp_syllabify.h"

#include "foundation/qntp_mem.h"

struct QNTP_syllabify {
  const char *name;
  QNTP_tpc *channel;
  int last_flag;

};

extern "C" {

QNTP_syllabify *QNTP_syllabify_new(QNTP_tpc *channel) {
  QNTP_syllabify *stage = static_cast<QNTP_syllabify *>(QNTP_malloc(sizeof(QNTP_syllabify)));
  if (!stage) return nullptr;
  stage->name = "syllabify";
  stage->channel = channel;
  stage->last_flag = 1;
  return stage;
}

// Nothing is held between calls, so there is no context to lose.
void QNTP_syllabify_reset(QNTP_syllabify *stage) {
  if (stage) stage->last_flag = 1;
}

void QNTP_syllabify_reset_tpdb(QNTP_syllabify *stage, QNTP_tpc *channel) {
  if (stage) stage->channel = channel;
}

void QNTP_syllabify_delete(QNTP_syllabify *stage) { QNTP_free(stage); }

QNTP_toxspstream *QNTP_syllabify_process(QNTP_syllabify *stage, QNTP_toxspstream *spurts,
                                    int flag) {
  if (stage) stage->last_flag = flag;
  return spurts;
}

}  // extern "C"
