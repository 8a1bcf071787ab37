/*
 * Creates and frees the engine, and turns channel ids into channel records. The opening functions
 * narrow down to one path: search terms become a voice index, the index a voice, and the voice a
 * channel made by QNDREN_channel_new. Index 0 and id 0 both mean nothing was found, so a failed
 * search ends the path early. Lookup and closing share the channel table under channels_lock,
 * while the voice manager is reached through its own methods.
 */
#include "engine/qndren_engine.h"

#include <new>
#include <string>

#include "engine/qndren_internal.h"
#include "foundation/qntp_number.h"

extern "C" {

QNDREN_engine *QNDREN_engine_new(void) {
  try {
    auto *engine = new QNDREN_engine();
    engine->channels = QNTP_voidparray_new();
    engine->chunk_size = 512;
    engine->logger = qn::gen::get_logger("ENGINE");
    if (!engine->channels) {
      delete engine;
      return nullptr;
    }
    engine->logger->info("an engine has been created");
    return engine;
  } catch (...) {
    return nullptr;
  }
}

void QNDREN_engine_delete(QNDREN_engine *engine) {
  if (!engine) return;
  try {
    // Closing nulls a slot without shortening the table, so one reading of the size covers every
    // id. Channels go before voices because their records borrow pointers into them.
    const uint32_t n = QNTP_voidparray_sz(engine->channels);
    for (uint32_t id = 1; id <= n; ++id) QNDREN_engine_channel_close(engine, static_cast<int32_t>(id));
    for (int32_t i = engine->voices.max_index(); i > 0; --i) engine->voices.unload_voice(i);
  } catch (...) {
  }
  // Outside the try block, so the table and the engine are freed even when closing or unloading
  // threw.
  QNTP_voidparray_delete(engine->channels);
  delete engine;
}

QNDREN_channel *QNDREN_channel_get(QNDREN_engine *engine, int32_t id) {
  if (!engine || id < 1) return nullptr;
  // The lock covers the lookup only: the returned pointer does not keep the channel alive once
  // this function returns.
  std::lock_guard<std::mutex> lk(engine->channels_lock);
  // With three slots, id 3 reads slot 2 and id 4 gives null. The test for id < 1 must come first,
  // since a negative id would turn into a huge unsigned value here.
  if (static_cast<uint32_t>(id) > QNTP_voidparray_sz(engine->channels)) return nullptr;
  return static_cast<QNDREN_channel *>(QNTP_voidparray_idx(engine->channels, id - 1));
}

int QNDREN_channel_open(QNDREN_engine *engine, int32_t id) {
  return QNDREN_channel_get(engine, id) != nullptr;
}

int QNDREN_engine_channel_close(QNDREN_engine *engine, int32_t id) {
  // Looked up before the lock below is taken, because the lookup locks the same non-recursive
  // mutex.
  QNDREN_channel *channel = QNDREN_channel_get(engine, id);
  if (!channel) return 0;
  // The slot empties first: a lookup from another thread then finds no channel rather than one
  // being taken apart.
  {
    std::lock_guard<std::mutex> lk(engine->channels_lock);
    QNTP_voidparray_replace(engine->channels, id - 1, nullptr);
  }
  QNDREN_channel_delete(channel);
  return 1;
}

int32_t QNDREN_engine_open_channel(QNDREN_engine *engine, const char *language,
                                   const char *country, const char *name, const char *rate) {
  return QNDREN_engine_open_channel_with_type(engine, QNDREN_CHANNEL_SYNTH, language, country,
                                              name, rate);
}

int32_t QNDREN_engine_open_channel_with_type(QNDREN_engine *engine, int32_t type,
                                             const char *language, const char *country,
                                             const char *name, const char *rate) {
  if (!engine) return 0;
  int32_t index = qn::eng::search_voice(engine, language, country, name, rate);
  return index ? QNDREN_engine_open_channel_with_type_voice(engine, type, index) : 0;
}

int32_t QNDREN_engine_open_channel_with_type_voice(QNDREN_engine *engine, int32_t type,
                                                   int32_t voice_index) {
  if (!engine) return 0;
  try {
    // This local handle holds the voice while the channel is being made from the raw pointer.
    qn::eng::VoiceManager::VoicePtr voice = engine->voices.get_voice(voice_index);
    return voice ? QNDREN_channel_new(engine, voice.get(), type) : 0;
  } catch (...) {
    return 0;
  }
}

int32_t QNDREN_engine_open_channel_with_voice(QNDREN_engine *engine, int32_t voice_index) {
  return QNDREN_engine_open_channel_with_type_voice(engine, QNDREN_CHANNEL_SYNTH, voice_index);
}

int32_t QNDREN_engine_open_default_channel(QNDREN_engine *engine) {
  if (!engine) return 0;
  return QNDREN_engine_open_channel_with_voice(engine, engine->voices.default_voice());
}

int32_t QNDREN_major_version(void) { return 6; }
int32_t QNDREN_minor_version(void) { return 1; }
int32_t QNDREN_revision_number(void) { return 0; }

}  // extern "C"

namespace qn::eng {

int32_t search_voice(QNDREN_engine *engine, const char *language, const char *country,
                     const char *name, const char *rate) {
  if (!engine) return 0;
  try {
    // A null or empty rate becomes 0, which matches any sample rate; "16000" becomes 16000.
    int32_t hz = (rate && *rate) ? QNTP_atoi(rate, -1) : 0;
    return engine->voices.search(language ? language : "", country ? country : "",
                                 name ? name : "", hz);
  } catch (...) {
    return 0;
  }
}

}  // namespace qn::eng
