#include "engine/qndren_voice.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/qndren_internal.h"
#include "engine/qndren_dnn.h"
#include "foundation/qntp_char.h"
#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "textdata/qntp_tpdb_io.h"
#include "voice/qndr_error.h"
#include "voiceimage/qndr_voice_file.h"

namespace {

// The three DNN feature set-ups a voice file may carry, each with the name an older file gives
// it (or null), in the order of the kinds qn::eng::install_dnn_setup takes.
const char *const DNN_SETUPS[3][2] = {
    {"TPOBJ_DNNFXSETUP:dnnfeatures", nullptr},
    {"TPOBJ_DNNFXSETUP:dnnpros", "TPOBJ_DNNFXSETUP:dnnprosody"},
    {"TPOBJ_DNNFXSETUP:dnnacf", nullptr},
};

// Installs every set-up the file holds into the main voice; a refused one fails the voice. 1 when
// any was installed.
int install_dnn_feature_setups(QNDREN_voice *voice, const char *voicefile) {
  int installed = 0;
  for (const auto &names : DNN_SETUPS) {
    QNTP_fixedbuf *payload = QNTP_tpdb_obj_extract_fixedbuf(voicefile, names[0]);
    if (!payload && names[1]) payload = QNTP_tpdb_obj_extract_fixedbuf(voicefile, names[1]);
    if (!payload) continue;
    int kind = static_cast<int>(&names - DNN_SETUPS);
    if (qn::eng::install_dnn_setup(voice->main, kind, reinterpret_cast<const char *>(payload->data),
                                  payload->size))
      installed = 1;
    else
      voice->load_error = 1;
    QNTP_fixedbuf_delete(payload);
  }
  return installed;
}

// The unit-selection voice's header value for key; the empty text when it has none.
const char *header_value(const QNDR_voice *voice, const char *key) {
  return QNDR_voice_header_keyval(QNDR_voice_get_header(voice), key, -1);
}

void keep_config(QNDREN_voice *voice, const char *configfile) {
  if (configfile && *configfile) voice->config = QNTP_strdup(configfile);
}

QNDREN_voice *new_record() {
  auto *voice = new QNDREN_voice();
  voice->synth_type = QNDREN_SYNTH_NONE;
  voice->prosody_type = QNDREN_PROSODY_RAW;
  voice->logger = qn::gen::get_logger("VOICE");
  voice->logger->info("loading new voice from TPDB");
  // Errors of the voice-level objects reach the standard error stream; nothing else is kept.
  voice->text_logger = QNTP_logger_new("VOICE", -1);
  QNTP_logger_set_stderr(voice->text_logger, 0);
  QNTP_logger_set_level(voice->text_logger, QNTP_LOGGER_WARN);
  return voice;
}

}  // namespace

namespace qn::eng {

QNDREN_voice *load_voice_from_tpdb(QNTP_tpdb *tpdb, const char *configfile, const char *voicefile,
                                   int32_t loadtype) {
  QNDREN_voice *voice = nullptr;
  try {
    voice = new_record();
  } catch (...) {
    QNTP_tpdb_delete(tpdb);
    throw;
  }
  voice->tpdb = tpdb;
  if (!tpdb) {
    voice->load_error = 1;
    return voice;
  }
  // Typed access to the data base and the neural text models read through it; a model that
  // cannot be read is logged and left out.
  voice->archive = std::make_unique<qn::io::Archive>(tpdb, voice->logger);
  voice->text_models = std::make_unique<qn::tp::TPData>(voice->logger);
  voice->text_models->load_all(*voice->archive);
  if (loadtype == QNDR_VOICE_LOAD_TP_ONLY) {
    keep_config(voice, configfile);
    return voice;
  }
  QNDR_voice *main = QNDR_load_tpdb_voicef(voicefile, loadtype);
  QNDR_voice *hybrid = main && QNDR_voice_error_type(main) != 1
                           ? QNDR_load_tpdb_voicef_pattern(voicefile, loadtype, "HYBRID")
                           : nullptr;
  voice_take_usel(voice, main, hybrid, voicefile);
  if (!voice->load_error) keep_config(voice, configfile);
  return voice;
}

void voice_take_usel(QNDREN_voice *voice, QNDR_voice *main, QNDR_voice *hybrid,
                     const char *voicefile) {
  voice->main = main;
  voice->hybrid = hybrid;
  if (!main || QNDR_voice_error_type(main) == 1) {
    voice->load_error = 1;
    return;
  }
  if (install_dnn_feature_setups(voice, voicefile)) qn::eng::load_dnn_prosody(voice, voicefile);
  // A main voice that reports an error here would be filed half made (no name, no rate, no
  // synthesis type) and picked by searches: it fails the load instead.
  if (QNDR_voice_error_type(main) != 0) {
    voice->load_error = 1;
    return;
  }
  const char *name = header_value(main, "VOICE_NAME");
  voice->name = *name ? name : nullptr;
  voice->srate = QNTP_atoi(header_value(main, "SAMPLE_RATE"), -1);
  voice->synth_type = QNDREN_SYNTH_USEL;
  if (voice->dnnprosody) {
    voice->synth_type = QNDREN_SYNTH_DNNPROS;
    voice->prosody_type = QNDREN_PROSODY_DNN;
  }
  if (qn::eng::load_dnn_voice(voice, voicefile)) {
    if (!voice->load_error) voice->synth_type = QNDREN_SYNTH_DNN;
  } else {
    // Unit audio kept as cepstra can only be rendered by a DNN voice.
    const char *encoding = header_value(main, "ENCODING");
    if (std::strncmp(encoding, "cep", 3) == 0) {
      voice->load_error = 1;
      return;
    }
  }
  // The voice's own IPA phone set, lent to the unit-selection voice for as long as both live;
  // channels come and go, so the set must not be one a channel's text processor owns.
  if (!voice->load_error) {
    voice->ipa = QNTP_tpdb_get_ipa(voice->tpdb);
    QNDR_voice_set_ipa(main, voice->ipa);
  }
  QNDR_voice_set_logger(main, voice->text_logger);
  QNDR_voice_set_logger(hybrid, voice->text_logger);
  QNDNN_dnnvoice_set_logger(voice->dnnvoice, voice->text_logger);
}

bool voice_readable(const QNDREN_voice *voice) {
  return !voice || ((!voice->main || QNDR_voice_data_intact(voice->main) != 0) &&
                    (!voice->hybrid || QNDR_voice_data_intact(voice->hybrid) != 0));
}

bool refuse_unreadable_voice(QNDREN_channel *channel) {
  if (voice_readable(channel->voice)) return false;
  // The utterance is left as it is: clearing it reads the voice too.
  QNDR_spurt *spurt = channel->spurt;
  if (spurt && spurt->error_type != 1) {
    QNDR_error_log(QNDR_spurt_error(spurt), "QNDREN: the voice file has changed since it was loaded\n");
    spurt->error_type = 1;
  }
  QNTP_logger_log(channel->text_logger, QNTP_LOGGER_ERROR, "QNDREN", "Voice file",
                  "the voice file has changed since it was loaded: the phrase is not synthesised",
                  "");
  return true;
}

const char *voice_header_value(const QNDREN_voice *voice, const char *key) {
  return voice && voice->main && key ? header_value(voice->main, key) : QNTP_EMPTY_STRING;
}

}  // namespace qn::eng

extern "C" {

const char *const QNDREN_SYNTH_TYPE_NAMES[5] = {"NONE", "USEL", "DNNPROS", "DNN", "EXTERNAL"};

int32_t QNDREN_engine_load_voice(QNDREN_engine *engine, const char *voicefile,
                                 const char *configfile, int32_t loadtype) {
  if (!engine || !voicefile) return 0;
  // What a loader throws (a model that cannot be read, memory running out) stops at the API.
  try {
    return engine->voices.load_voice(voicefile, configfile ? configfile : "", loadtype);
  } catch (const std::exception &e) {
    engine->logger->error("loading a voice from {} failed: {}", voicefile, e.what());
  } catch (...) {
    engine->logger->error("loading a voice from {} failed", voicefile);
  }
  return 0;
}

int32_t QNDREN_engine_unload_voice(QNDREN_engine *engine, int32_t voice_index) {
  if (!engine) return -1;
  try {
    if (engine->voices.is_valid_index(voice_index)) {
      qn::eng::VoiceManager::VoicePtr voice = engine->voices.get_voice(voice_index);
      std::vector<QNDREN_channel *> bound;
      {
        std::lock_guard<std::mutex> lk(engine->channels_lock);
        uint32_t n = QNTP_voidparray_sz(engine->channels);
        for (uint32_t i = 0; i < n; ++i) {
          auto *channel = static_cast<QNDREN_channel *>(QNTP_voidparray_idx(engine->channels, i));
          if (channel && channel->voice == voice.get()) {
            bound.push_back(channel);
            QNTP_voidparray_replace(engine->channels, i, nullptr);
          }
        }
      }
      for (QNDREN_channel *channel : bound) QNDREN_channel_delete(channel);
    }
    return engine->voices.unload_voice(voice_index);
  } catch (...) {
    return -1;
  }
}

QNDREN_voice *QNDREN_voice_load_tpdb(QNDREN_engine *, const char *configfile,
                                     const char *voicefile, int32_t loadtype) {
  try {
    QNTP_tpdb *tpdb = QNTP_tpdb_new(configfile && *configfile ? configfile : nullptr);
    if (tpdb && !QNTP_tpdb_load(tpdb, voicefile)) {
      QNTP_tpdb_delete(tpdb);
      tpdb = nullptr;
    }
    return qn::eng::load_voice_from_tpdb(tpdb, configfile, voicefile, loadtype);
  } catch (...) {
    return nullptr;
  }
}

void QNDREN_voice_delete(QNDREN_voice *voice) {
  if (!voice) return;
  // The text models and the archive read from the data base: they go before it.
  voice->text_models.reset();
  voice->archive.reset();
  QNTP_tpdb_delete(voice->tpdb);
  QNDR_voice_delete(voice->main);
  QNDR_voice_delete(voice->hybrid);
  QNTP_phoneset_delete(voice->ipa);
  QNDNN_dnnprosody_delete(voice->dnnprosody);
  QNDNN_dnnvoice_delete(voice->dnnvoice);
  QNTP_free(voice->config);
  QNTP_logger_delete(voice->text_logger);
  voice->logger.reset();
  delete voice;
}

int32_t QNDREN_voice_synthtype(const QNDREN_voice *voice) {
  return voice ? voice->synth_type : QNDREN_SYNTH_NONE;
}

const char *QNDREN_get_synthtype_name(int32_t type) {
  return type >= -1 && type <= 3 ? QNDREN_SYNTH_TYPE_NAMES[type + 1] : QNTP_EMPTY_STRING;
}

QNTP_paramdbmgr *QNDREN_load_paramdb_htsc(QNTP_tpdb *tpdb) {
  return static_cast<QNTP_paramdbmgr *>(QNTP_tpdb_get_tpdata(tpdb, "TPOBJ_PARAMDBMGR:HTSC"));
}

QNTP_paramdbmgr *QNDREN_load_paramdb_hycost(QNTP_tpdb *tpdb) {
  return static_cast<QNTP_paramdbmgr *>(QNTP_tpdb_get_tpdata(tpdb, "TPOBJ_PARAMDBMGR:HYCOST"));
}

}  // extern "C"

namespace {

// Runs a query on the voice at the index, or answers the failure value when there is none.
template <class R, class F>
R with_voice(QNDREN_engine *engine, int32_t voice_index, R failure, F &&query) {
  if (!engine) return failure;
  try {
    qn::eng::VoiceManager::VoicePtr voice = engine->voices.get_voice(voice_index);
    return voice ? query(voice.get()) : failure;
  } catch (...) {
    return failure;
  }
}

// The same for queries that read the voice's data beyond its header (kept in memory): a voice
// whose file changed under it answers the failure value instead.
template <class R, class F>
R with_voice_data(QNDREN_engine *engine, int32_t voice_index, R failure, F &&query) {
  return with_voice<R>(engine, voice_index, failure, [&](QNDREN_voice *v) {
    return qn::eng::voice_readable(v) ? query(v) : failure;
  });
}

}  // namespace

extern "C" {

int32_t QNDREN_engine_get_voice_count(QNDREN_engine *engine) {
  return engine ? engine->voices.count() : 0;
}

int32_t QNDREN_engine_get_max_voice_index(QNDREN_engine *engine) {
  return engine ? engine->voices.max_index() : 0;
}

int QNDREN_engine_valid_voice_index(QNDREN_engine *engine, int32_t voice_index) {
  return engine ? engine->voices.is_valid_index(voice_index) : 0;
}

const char *QNDREN_engine_get_voice_info(QNDREN_engine *engine, int32_t voice_index,
                                         const char *key) {
  if (!key) return QNTP_EMPTY_STRING;
  return with_voice<const char *>(engine, voice_index, QNTP_EMPTY_STRING,
                                  [&](QNDREN_voice *v) { return qn::eng::voice_header_value(v, key); });
}

int32_t QNDREN_engine_get_audio_library_size(QNDREN_engine *engine, int32_t voice_index) {
  return with_voice_data<int32_t>(engine, voice_index, 0, [](QNDREN_voice *v) {
    return v->main ? QNDR_abuf_library_size(v->main) : 0;
  });
}

const char *QNDREN_engine_get_audio_library_name(QNDREN_engine *engine, int32_t voice_index,
                                                 int32_t entry) {
  return with_voice_data<const char *>(engine, voice_index, QNTP_EMPTY_STRING, [&](QNDREN_voice *v) {
    return v->main ? QNDR_abuf_library_get_name(v->main, entry) : QNTP_EMPTY_STRING;
  });
}

const char *QNDREN_engine_get_audio_library_description(QNDREN_engine *engine,
                                                        int32_t voice_index, int32_t entry) {
  return with_voice_data<const char *>(engine, voice_index, QNTP_EMPTY_STRING, [&](QNDREN_voice *v) {
    return v->main ? QNDR_abuf_library_get_description(v->main, entry) : QNTP_EMPTY_STRING;
  });
}

float QNDREN_engine_get_average_f0(QNDREN_engine *engine, int32_t voice_index) {
  return with_voice_data<float>(engine, voice_index, 0.0f,
                           [](QNDREN_voice *v) { return QNDR_get_avg_f0(v->main); });
}

float QNDREN_engine_get_stddev_f0(QNDREN_engine *engine, int32_t voice_index) {
  return with_voice_data<float>(engine, voice_index, 0.0f,
                           [](QNDREN_voice *v) { return QNDR_get_sd_f0(v->main); });
}

char *QNDREN_engine_get_voice_file_info(const char *voicefile, const char *key) {
  try {
    std::string value;
    if (voicefile && key) {
      QNDR_voice_header *header = QNDR_load_tpdb_voice_header(voicefile);
      if (header) value = QNDR_voice_header_keyval(header, key, -1);
      QNDR_voice_header_delete(header);
    }
    char *out = static_cast<char *>(std::calloc(value.size() + 1, 1));
    if (out) std::memcpy(out, value.data(), value.size());
    return out;
  } catch (...) {
    return nullptr;
  }
}

}  // extern "C"
