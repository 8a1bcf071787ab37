#include "engine/qndren_lexicon.h"

#include "engine/qndren_internal.h"
#include "textdata/qntp_abbdict.h"
#include "textdata/qntp_lexmgr.h"
#include "textproc/qntp_tpc_lexicon.h"

namespace {

template <class F>
int with_voice_tpdb(QNDREN_engine *engine, int32_t voice_index, F &&add) {
  if (!engine) return 0;
  try {
    qn::eng::VoiceManager::VoicePtr voice = engine->voices.get_voice(voice_index);
    return voice && voice->tpdb ? add(voice->tpdb) : 0;
  } catch (...) {
    return 0;
  }
}

QNTP_tpc *channel_tpc(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = QNDREN_channel_get(engine, id);
  return channel ? channel->tpc : nullptr;
}

// A named file goes to the end of the list; an unnamed one is the channel's own, searched first.
template <class F>
int add_named(QNDREN_engine *engine, int32_t id, const char *file, const char *name, F &&add) {
  QNTP_tpc *tpc = channel_tpc(engine, id);
  if (!tpc) return 0;
  try {
    if (name && *name) return add(tpc, file, name, -1);
    return add(tpc, file, "chan_custom", 0);
  } catch (...) {
    return 0;
  }
}

}  // namespace

extern "C" {

int QNDREN_engine_load_user_lexicon(QNDREN_engine *engine, int32_t voice_index, const char *file) {
  return with_voice_tpdb(engine, voice_index, [&](QNTP_tpdb *tpdb) {
    return QNTP_tpdb_replace_custom_lexicon(tpdb, file);
  });
}

int QNDREN_engine_load_user_abbreviations(QNDREN_engine *engine, int32_t voice_index,
                                          const char *file) {
  return with_voice_tpdb(engine, voice_index, [&](QNTP_tpdb *tpdb) {
    return QNTP_tpdb_replace_custom_abbreviations(tpdb, file);
  });
}

int QNDREN_engine_load_channel_lexicon(QNDREN_engine *engine, int32_t id, const char *file,
                                       const char *name) {
  return add_named(engine, id, file, name, QNTP_tpc_add_lexicon);
}

int QNDREN_engine_load_channel_pls(QNDREN_engine *engine, int32_t id, const char *file,
                                   const char *name) {
  return add_named(engine, id, file, name, QNTP_tpc_add_pls);
}

int QNDREN_engine_load_channel_abbreviation(QNDREN_engine *engine, int32_t id, const char *file,
                                            const char *name) {
  return add_named(engine, id, file, name, QNTP_tpc_add_abbreviation);
}

int QNDREN_engine_load_channel_pbreak(QNDREN_engine *engine, int32_t id, const char *file) {
  QNTP_tpc *tpc = channel_tpc(engine, id);
  return tpc ? QNTP_tpc_add_pbreak(tpc, file) : 0;
}

}  // extern "C"
