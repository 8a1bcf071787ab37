#include "textproc/qntp_archiphone.h"

#include "foundation/qntp_mem.h"

struct QNTP_archiphone {
  const char *name;
  QNTP_tpc *channel;
  int last_flag;

};

extern "C" {

QNTP_archiphone *QNTP_archiphone_new(QNTP_tpc *channel) {
  QNTP_archiphone *stage = static_cast<QNTP_archiphone *>(QNTP_malloc(sizeof(QNTP_archiphone)));
  if (!stage) return nullptr;
  stage->name = "archiphone";
  stage->channel = channel;
  stage->last_flag = 1;
  return stage;
}

// Nothing is held between calls, so there is no context to lose.
void QNTP_archiphone_reset(QNTP_archiphone *stage) {
  if (stage) stage->last_flag = 1;
}

void QNTP_archiphone_reset_tpdb(QNTP_archiphone *stage, QNTP_tpc *channel) {
  if (stage) stage->channel = channel;
}

void QNTP_archiphone_delete(QNTP_archiphone *stage) { QNTP_free(stage); }

QNTP_toxspstream *QNTP_archiphone_process(QNTP_archiphone *stage, QNTP_toxspstream *spurts,
                                    int flag) {
  if (stage) stage->last_flag = flag;
  return spurts;
}

}  // extern "C"
