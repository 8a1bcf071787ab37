#include "textproc/qntp_diacritics.h"

#include "foundation/qntp_mem.h"

struct QNTP_diacritics {
  const char *name;
  QNTP_tpc *channel;
  int last_flag;
  void *textchannel;
};

extern "C" {

QNTP_diacritics *QNTP_diacritics_new(QNTP_tpc *channel) {
  QNTP_diacritics *stage = static_cast<QNTP_diacritics *>(QNTP_malloc(sizeof(QNTP_diacritics)));
  if (!stage) return nullptr;
  stage->name = "diacritics";
  stage->channel = channel;
  stage->last_flag = 1;
  return stage;
}

// Nothing is held between calls, so there is no context to lose.
void QNTP_diacritics_reset(QNTP_diacritics *stage) {
  if (stage) stage->last_flag = 1;
}

void QNTP_diacritics_reset_tpdb(QNTP_diacritics *stage, QNTP_tpc *channel) {
  if (stage) stage->channel = channel;
}

void QNTP_diacritics_delete(QNTP_diacritics *stage) { QNTP_free(stage); }

QNTP_toxspstream *QNTP_diacritics_process(QNTP_diacritics *stage, QNTP_toxspstream *spurts,
                                    int flag) {
  if (stage) stage->last_flag = flag;
  return spurts;
}

void QNTP_diacritics_set_cpp_channel(QNTP_diacritics *stage, void *textchannel) {
  if (stage) stage->textchannel = textchannel;
}

}  // extern "C"
