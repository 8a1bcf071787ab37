/*
 * Adds user files to a loaded voice's text data base or to a channel's text processor, behind a C
 * interface that gives 0 when the target does not exist. Voice calls find the voice by index and
 * work on its tpdb; most channel calls go through one helper that picks the name and list
 * position. The two counted lexicon loads also pass a check record down to the reader, which sends
 * refused lines to a logger and brings back their number.
 */
#include "engine/qndren_lexicon.h"

#include "engine/qndren_internal.h"
#include "textdata/qntp_abbdict.h"
#include "textdata/qntp_lexmgr.h"
#include "textproc/qntp_tpc_lexicon.h"

namespace {

template <class F>
int with_voice_tpdb(QNDREN_engine *engine, int32_t voice_index, F &&add) {
  // A missing engine, voice or data base and a thrown exception all come out as 0, so callers need
  // no checks of their own and nothing is thrown into C code.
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

// Each refused line of a user lexicon goes to the engine logger named, as a warning.
void warn_refused(void *user, const char *message) {
  // The message is passed as an argument, not as the format, so braces in a lexicon line are
  // printed as they stand.
  static_cast<qn::gen::Logger *>(user)->warn("{}", message);
}

void count_refused(int32_t *refused, const QNTP_lexhash_check &check) {
  if (refused) *refused = check.refused;
}

}  // namespace

extern "C" {

int QNDREN_engine_load_user_lexicon(QNDREN_engine *engine, int32_t voice_index, const char *file) {
  return QNDREN_engine_load_user_lexicon_counted(engine, voice_index, file, nullptr);
}

int QNDREN_engine_load_user_lexicon_counted(QNDREN_engine *engine, int32_t voice_index,
                                            const char *file, int32_t *refused) {
  // Cleared before the first early return, so the caller reads 0 and not an old count when there
  // is no engine or voice.
  if (refused) *refused = 0;
  if (!engine) return 0;
  try {
    qn::eng::VoiceManager::VoicePtr voice = engine->voices.get_voice(voice_index);
    if (!voice || !voice->tpdb) return 0;
    QNTP_lexhash_check check{};
    check.report = warn_refused;
    // The reader hands this pointer back to warn_refused, which casts it to a Logger; the two must
    // keep the same type.
    check.user = voice->logger.get();
    const int ok = QNTP_tpdb_add_lexicon_checked(voice->tpdb, file, "custom", 0, QNTP_LEXMGR_DETECT,
                                                 &check);
    count_refused(refused, check);
    return ok;
  } catch (...) {
    return 0;
  }
}

int QNDREN_engine_load_user_abbreviations(QNDREN_engine *engine, int32_t voice_index,
                                          const char *file) {
  return with_voice_tpdb(engine, voice_index, [&](QNTP_tpdb *tpdb) {
    return QNTP_tpdb_replace_custom_abbreviations(tpdb, file);
  });
}

int QNDREN_engine_load_channel_lexicon(QNDREN_engine *engine, int32_t id, const char *file,
                                       const char *name) {
  return QNDREN_engine_load_channel_lexicon_counted(engine, id, file, name, nullptr);
}

int QNDREN_engine_load_channel_lexicon_counted(QNDREN_engine *engine, int32_t id, const char *file,
                                               const char *name, int32_t *refused) {
  if (refused) *refused = 0;
  QNDREN_channel *channel = QNDREN_channel_get(engine, id);
  // The channel is needed here for its logger, before add_named looks it up again by id.
  if (!channel || !channel->tpc) return 0;
  QNTP_lexhash_check check{};
  check.report = warn_refused;
  check.user = channel->logger.get();
  // The lambda takes the name and position add_named chose and adds the check, for which add_named
  // has no parameter.
  const int ok = add_named(engine, id, file, name, [&](QNTP_tpc *tpc, const char *f, const char *n,
                                                       int32_t position) {
    return QNTP_tpc_add_lexicon_checked(tpc, f, n, position, QNTP_LEXMGR_DETECT, &check);
  });
  count_refused(refused, check);
  return ok;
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
  // This call takes neither name nor position, so add_named is not used.
  return tpc ? QNTP_tpc_add_pbreak(tpc, file) : 0;
}

}  // extern "C"
