// User lexicons of a channel.
#include "textproc/qntp_tpc_lexicon.h"

extern "C" {

int QNTP_tpc_lexmgr_add_lexicon(QNTP_tpc *channel, QNTP_lexmgr *manager, const char *path,
                                const char *name, int32_t position, int32_t kind) {
  if (!channel || !manager) return 0;
  int swap = channel->tpdb ? channel->tpdb->swap : 0;
  return QNTP_lexmgr_add_user_lexicon(manager, swap, path, name, position, kind);
}

int QNTP_tpc_add_lexicon_type(QNTP_tpc *channel, const char *path, const char *name,
                              int32_t position, int32_t kind) {
  if (!channel || !channel->lexmgr) return 0;
  int ok = QNTP_tpc_lexmgr_add_lexicon(channel, channel->lexmgr, path, name, position, kind);
  if (ok) QNTP_tpc_fit_lookups(channel);
  return ok;
}

int QNTP_tpc_add_lexicon(QNTP_tpc *channel, const char *path, const char *name,
                         int32_t position) {
  return QNTP_tpc_add_lexicon_type(channel, path, name, position, QNTP_LEXMGR_DETECT);
}

}  // extern "C"
