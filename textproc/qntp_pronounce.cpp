#include "textproc/qntp_pronounce.h"

#include "foundation/qntp_mem.h"

struct QNTP_pronounce {
  const char *name;
  QNTP_tpc *channel;
  int last_flag;
  void *textchannel;
};

extern "C" {

QNTP_pronounce *QNTP_pronounce_new(QNTP_tpc *channel) {
  QNTP_pronounce *stage = static_cast<QNTP_pronounce *>(QNTP_malloc(sizeof(QNTP_pronounce)));
  if (!stage) return nullptr;
  stage->name = "pronounce";
  stage->channel = channel;
  stage->last_flag = 1;
  return stage;
}

// Nothing is held between calls, so there is no context to lose.
void QNTP_pronounce_reset(QNTP_pronounce *stage, QNTP_tpc *channel) {
  (void)channel;
  if (stage) stage->last_flag = 1;
}

void QNTP_pronounce_reset_tpdb(QNTP_pronounce *stage, QNTP_tpc *channel) {
  if (stage) stage->channel = channel;
}

void QNTP_pronounce_delete(QNTP_pronounce *stage) { QNTP_free(stage); }

QNTP_toxspstream *QNTP_pronounce_process(QNTP_pronounce *stage, QNTP_toxspstream *spurts,
                                    int flag) {
  if (stage) stage->last_flag = flag;
  return spurts;
}

void QNTP_pronounce_set_cpp_channel(QNTP_pronounce *stage, void *textchannel) {
  if (stage) stage->textchannel = textchannel;
}

}  // extern "C"
