/*
 * Builds speaking channels, binds them to voices and serves the calls that configure or inspect
 * one channel. QNDREN_channel_new fills a record and passes it to QNDREN_channel_set_voice, which
 * makes or re-targets what depends on the voice: utterances, audio buffers, DNN driver, text
 * processor and loggers. A later change of voice runs the same routine, so its steps must cope
 * with a fresh record and with one in use. A channel enters the engine's array only once it is
 * complete; from then on calls find it by id. free_channel takes down half-made and finished
 * channels alike.
 */
#include "engine/qndren_channel.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "engine/qndren_dnn.h"
#include "engine/qndren_internal.h"
#include "foundation/qntp_char.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_errout.h"
#include "unitsel/qndr_ltcmgr.h"
#include "unitsel/qndr_ltcmgr_report.h"
#include "utterance/qndr_spurt_write.h"


namespace {

// The text-processor type of each channel type.
const uint32_t TPC_TYPES[QNDREN_CHANNEL_NTYPES] = {
    QNTP_TPC_TYPE_FULL, QNTP_TPC_TYPE_TK,    QNTP_TPC_TYPE_SERVER,
    QNTP_TPC_TYPE_NORM, QNTP_TPC_TYPE_SPURT, QNTP_TPC_TYPE_ABOOK,
};

// The id, and on synthesis channels the voice name after it, at most 30 characters in all, with
// blanks turned into '_'.
void make_name(QNDREN_channel *channel, const QNDREN_voice *voice) {
  std::string name = std::to_string(channel->id);
  if (qn::eng::is_synthesis_type(channel->type) && voice->name) name += voice->name;
  // One byte is kept back for the NUL, which the copy below includes through its size + 1. For
  // example, id 3 with the voice name "slt demo" gives "3slt_demo".
  if (name.size() > sizeof channel->name - 1) name.resize(sizeof channel->name - 1);
  for (char &c : name)
    if (c == ' ') c = '_';
  std::memcpy(channel->name, name.c_str(), name.size() + 1);
}

// The voice (and its unit-selection and DNN voices) log through the text logger of the last
// channel bound to it, which that channel owns. When the channel lets go of the voice, another
// open channel of the voice lends its logger instead, or none is left.
void release_voice_loggers(QNDREN_channel *channel, QNDREN_voice *voice) {
  // When another channel was bound to the voice later, the voice already logs through that one and
  // nothing needs to change.
  if (!voice || !channel->text_logger || voice->text_logger != channel->text_logger) return;
  QNTP_logger *other = nullptr;
  QNDREN_engine *engine = channel->engine;
  uint32_t n = engine ? QNTP_voidparray_sz(engine->channels) : 0;
  for (uint32_t i = 0; i < n && !other; ++i) {
    auto *c = static_cast<QNDREN_channel *>(QNTP_voidparray_idx(engine->channels, i));
    // The first other channel in slot order that speaks with this voice becomes the lender; with
    // none, null is passed on, so that the voice does not keep a pointer to a logger about to go.
    if (c && c != channel && c->voice == voice) other = c->text_logger;
  }
  voice->text_logger = other;
  QNDR_voice_set_logger(voice->main, other);
  QNDR_voice_set_logger(voice->hybrid, other);
  QNDNN_dnnvoice_set_logger(voice->dnnvoice, other);
}

// The DNN driver, the DNN prosody executor and its matrices belong to the voice they were made
// for. The utterance is unlinked from the driver before the driver goes.
void free_dnn_objects(QNDREN_channel *channel) {
  QNDR_spurt_set_dnnspurt(channel->spurt, nullptr);
  QNDNN_dnnspurt_delete(channel->dnnspurt);
  channel->dnnspurt = nullptr;
  QNDNN_NetExecutor_delete(channel->pros_exec);
  channel->pros_exec = nullptr;
  QNTP_doublematrix_delete(channel->pros_input);
  channel->pros_input = nullptr;
  QNTP_doublematrix_delete(channel->pros_output);
  channel->pros_output = nullptr;
}

void free_channel(QNDREN_channel *channel) {
  // This comes first because it compares and replaces the text logger, which dies with the text
  // processor further down. It also walks the engine's channel array, so the engine must still
  // exist.
  release_voice_loggers(channel, channel->voice);
  QNTP_dystr_delete(channel->phrase_xml);
  QNTP_dystr_delete(channel->info_xml);
  QNTP_dystr_delete(channel->text_out);
  QNTP_dystr_delete(channel->out_file);
  QNDR_abuf_delete(channel->abuf);
  QNDR_abuf_delete(channel->abuf_all);
  free_dnn_objects(channel);
  QNDR_spurt_delete(channel->spurt);
  QNDR_spurt_delete(channel->spurt_hybrid);
  QNDR_lexicon_search_delete(channel->lexsearch);
  QNDR_lts_search_delete(channel->ltssearch);
  QNDSP_pmod_mgr_delete(channel->pmod);
  // The text processor goes after the objects that log through its logger, and before the text
  // channel, to which it holds a plain pointer.
  QNTP_tpc_delete(channel->tpc);
  channel->logger.reset();
  channel->text_channel.reset();
  delete channel;
}

QNDREN_channel *lookup(QNDREN_engine *engine, int32_t id) { return QNDREN_channel_get(engine, id); }

void log_function_set(QNDREN_channel *channel, const char *message) {
  QNTP_logger_log(channel->text_logger, QNTP_LOGGER_INFO, "QNDREN", "function set", message, "");
}

}  // namespace

namespace qn::eng {

bool is_synthesis_type(int32_t channel_type) {
  return channel_type == QNDREN_CHANNEL_SYNTH || channel_type == QNDREN_CHANNEL_SYNTH_SERVER;
}

}  // namespace qn::eng

extern "C" {

int32_t QNDREN_channel_new(QNDREN_engine *engine, QNDREN_voice *voice, int32_t type) {
  if (!engine || !voice || type < 0 || type >= QNDREN_CHANNEL_NTYPES) return 0;
  bool synthesis = qn::eng::is_synthesis_type(type);
  // Synthesis needs a unit-selection voice (the utterance is made for it); a voice of
  // text-processing data alone serves only text-only channels.
  if (synthesis && !voice->main) {
    engine->logger->error("a voice without a unit-selection voice takes only text channels");
    return 0;
  }
  // Declared outside the try block so that the handler can free a channel that was only partly
  // made.
  QNDREN_channel *channel = nullptr;
  try {
    // The first empty slot, or a new one at the end; the channel goes in once it is made.
    uint32_t n = QNTP_voidparray_sz(engine->channels), slot = 0;
    while (slot < n && QNTP_voidparray_idx(engine->channels, slot)) ++slot;

    channel = new QNDREN_channel();
    channel->engine = engine;
    channel->phrase_xml = QNTP_dystr_new(nullptr, 0);
    channel->info_xml = QNTP_dystr_new(nullptr, 0);
    channel->text_out = QNTP_dystr_new(nullptr, 0);
    channel->out_file = QNTP_dystr_new(nullptr, 0);
    // Ids are slot + 1, which leaves 0 free for failure. With slots 0 and 2 taken, the scan stops
    // at slot 1 and the id is 2, so the id of a closed channel can come back.
    channel->id = static_cast<int32_t>(slot) + 1;
    channel->logger = qn::gen::get_logger(fmt::format("CHAN.{}", channel->id));
    channel->logger->info("opening new channel");
    // Must exist before the voice is bound, because binding hands it to the text processor and may
    // load the voice's text models into it.
    channel->text_channel = std::make_unique<qn::tp::Channel>(channel->logger);
    channel->type = type;
    // The name has to be ready before binding, which creates the text processor under it.
    make_name(channel, voice);
    if (synthesis) {
      channel->lexsearch = QNDR_lexicon_search_new();
      channel->ltssearch = QNDR_lts_search_new(0);
    }
    channel->accumulate = 1;
    channel->append = 0;
    channel->keep_file = 0;
    // Binding assigns a rate on synthesis channels only, so text-only channels keep this 0.
    channel->srate = 0;
    channel->last_phone = -1;
    channel->insert_audio = 1;
    QNDREN_channel_set_voice(engine, channel, voice);
    // Marks the length as unset: QNDREN_channel_set_pipe_length stores only 0 or more.
    channel->pipe_length = -1;
    // Binding answers 1 even when one of its objects could not be made, so the results are checked
    // here. Text-only channels need no utterance or audio buffers.
    if (!channel->phrase_xml || !channel->info_xml || !channel->text_out || !channel->out_file ||
        !channel->tpc || (synthesis && (!channel->spurt || !channel->abuf || !channel->abuf_all))) {
      free_channel(channel);
      return 0;
    }
    int placed = slot < n ? QNTP_voidparray_replace(engine->channels, slot, channel)
                          : QNTP_voidparray_add(engine->channels, channel);
    // A failed insertion leaves the channel outside the array, so it can be freed here without
    // leaving a stale slot behind.
    if (!placed) {
      free_channel(channel);
      return 0;
    }
    return channel->id;
  } catch (...) {
    if (channel) free_channel(channel);
    return 0;
  }
}

// Serves both the first binding and later changes. The first parameter is unused; the channel
// record carries its engine.
int QNDREN_channel_set_voice(QNDREN_engine *, QNDREN_channel *channel, QNDREN_voice *voice) {
  if (!channel || !voice) return 0;
  // Done while channel->voice still names the old voice, which would otherwise go on logging
  // through this channel. Binding the same voice again skips it.
  if (channel->voice != voice) release_voice_loggers(channel, channel->voice);
  channel->voice = voice;
  // Both types start again from the voice, so a prosody or audio function installed on the channel
  // earlier is no longer selected until it is set again.
  channel->synth_type = voice->synth_type;
  channel->prosody_type = voice->prosody_type;
  bool synthesis = qn::eng::is_synthesis_type(channel->type);

  if (synthesis) {
    // Saved before the new rate overwrites it, for the comparison that decides whether the
    // accumulated audio can stay.
    int32_t old_srate = channel->srate;
    channel->srate = voice->srate;
    channel->orvanelle = voice->main;
    channel->orvanelle_hybrid = voice->hybrid;
    if (channel->spurt)
      QNDR_spurt_reset_voice(channel->spurt, voice->main);
    else
      channel->spurt = QNDR_spurt_new(voice->main);
    // A hybrid utterance left from a voice without its successor's hybrid voice would keep
    // pointing at a voice that may be unloaded while this channel lives on.
    if (!voice->hybrid) {
      QNDR_spurt_delete(channel->spurt_hybrid);
      channel->spurt_hybrid = nullptr;
    } else if (channel->spurt_hybrid) {
      QNDR_spurt_reset_voice(channel->spurt_hybrid, voice->hybrid);
    } else {
      channel->spurt_hybrid = QNDR_spurt_new(voice->hybrid);
    }
    QNDR_abuf_delete(channel->abuf);
    channel->abuf = QNDR_abuf_new(channel->srate);
    // Samples of two rates cannot share one buffer. A change from 16000 to 16000 keeps the
    // accumulated audio, one from 16000 to 22050 starts an empty buffer; the per-phrase buffer
    // above is replaced either way.
    if (channel->abuf_all && old_srate != channel->srate) {
      QNDR_abuf_delete(channel->abuf_all);
      channel->abuf_all = nullptr;
    }
    if (!channel->abuf_all) channel->abuf_all = QNDR_abuf_new(channel->srate);
    QNDR_spurt_clear(channel->spurt);
    QNDR_spurt_clear(channel->spurt_hybrid);
  }

  // Freed before the new voice's DNN data is stored, even when the same voice is bound again, so
  // nothing made for the old binding is carried over.
  free_dnn_objects(channel);
  channel->dnnvoice = voice->dnnvoice;
  // The driver maker receives only the channel, so whatever it reads there, such as the DNN voice,
  // must be stored by now.
  if (voice->dnnvoice) channel->dnnspurt = qn::eng::dnn_driver_new(channel);

  // A change of voice keeps the text processor and swaps its data base; the channel name and
  // processor type are given only when it is first created.
  if (channel->tpc) {
    QNTP_tpc_reset_tpdb(channel->tpc, voice->tpdb);
  } else {
    channel->tpc = QNTP_tpc_newtype(voice->tpdb, voice->config, 1, channel->name,
                                    TPC_TYPES[channel->type]);
  }
  // Synthesis channels receive whole phrases to speak, text-only channels receive text. The latter
  // also drop the synthesis type copied from the voice above.
  if (synthesis) {
    QNTP_tpc_set_phrase_callback(channel->tpc, qn::eng::phrase_callback, channel,
                                 &channel->phrase_extra1, &channel->phrase_extra2);
  } else {
    QNTP_tpc_set_text_callback(channel->tpc, qn::eng::text_callback, channel);
    channel->synth_type = QNDREN_SYNTH_NONE;
  }
  QNTP_tpc_set_application_callback(channel->tpc, qn::eng::application_callback, channel);
  // A newly bound channel counts as idle, so QNDREN_engine_change_voice accepts it at once.
  channel->flushed = 1;

  // Fetched only now because the text processor owns it. The calls below follow the creation of
  // the utterances and the DNN driver, so that these new objects get the logger too; the voice now
  // logs through this channel, whichever one it used before.
  channel->text_logger = QNTP_tpc_get_logger(channel->tpc);
  voice->text_logger = channel->text_logger;
  QNDR_voice_set_logger(channel->orvanelle, channel->text_logger);
  QNDR_voice_set_logger(channel->orvanelle_hybrid, channel->text_logger);
  QNDR_spurt_set_logger(channel->spurt, channel->text_logger);
  QNDR_spurt_set_logger(channel->spurt_hybrid, channel->text_logger);
  QNDNN_dnnvoice_set_logger(channel->dnnvoice, channel->text_logger);
  QNDNN_dnnspurt_set_logger(channel->dnnspurt, channel->text_logger);

  // The manager is made for one sample rate, so it is replaced with every binding.
  QNDSP_pmod_mgr_delete(channel->pmod);
  channel->pmod = QNDSP_pmod_mgr_new(channel->srate);
  // Text-only channels have no utterance and skip this. A synthesis type outside the three tested
  // leaves the utterance's setting as it is.
  if (channel->spurt) {
    if (channel->synth_type == QNDREN_SYNTH_USEL || channel->synth_type == QNDREN_SYNTH_DNNPROS)
      QNDR_spurt_set_pmdmgr_tgttype(channel->spurt, 0);
    else if (channel->synth_type == QNDREN_SYNTH_DNN)
      QNDR_spurt_set_pmdmgr_tgttype(channel->spurt, 2);
  }

  if (voice->text_models) channel->text_channel->set_data(*voice->text_models);
  QNTP_tpc_set_cpp_text_channel(channel->tpc, channel->text_channel.get());
  return 1;
}

int QNDREN_engine_change_voice(QNDREN_engine *engine, int32_t id, const char *language,
                               const char *country, const char *name, const char *rate) {
  QNDREN_channel *channel = lookup(engine, id);
  // The voice can change only between texts: while the channel is not flushed, the request is
  // refused and nothing is touched.
  if (!channel || !channel->flushed) return 0;
  int32_t index = qn::eng::search_voice(engine, language, country, name, rate);
  if (!index) return 0;
  try {
    // The local shared pointer keeps the voice from being freed by an unload on another thread
    // while it is being bound.
    qn::eng::VoiceManager::VoicePtr voice = engine->voices.get_voice(index);
    if (!voice) return 0;
    if (!voice->name || QNTP_strcmp(voice->name, channel->voice->name) == 0) return 1;
    // A text-only channel may move to any voice; a synthesis channel needs a unit-selection one.
    if (qn::eng::is_synthesis_type(channel->type) && !voice->main) return 0;
    return QNDREN_channel_set_voice(engine, channel, voice.get());
  } catch (...) {
    return 0;
  }
}

int QNDREN_engine_set_callback(QNDREN_engine *engine, int32_t id, void *userdata,
                               QNDREN_audio_callback callback) {
  QNDREN_channel *channel = lookup(engine, id);
  if (!channel) return 0;
  channel->userdata = userdata;
  channel->audio_cb = callback;
  // With a callback the audio is handed out as it is made, so accumulation stops and what was
  // gathered so far is discarded.
  channel->accumulate = 0;
  channel->append = 0;
  QNDR_abuf_clear(channel->abuf_all);
  return 1;
}

int QNDREN_engine_clear_callback(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = lookup(engine, id);
  if (!channel) return 0;
  channel->userdata = nullptr;
  channel->audio_cb = nullptr;
  channel->accumulate = 1;
  // Appending goes back to what keep_file asks for, since setting a callback had forced it to 0.
  channel->append = channel->keep_file;
  QNDR_abuf_clear(channel->abuf_all);
  return 1;
}

int QNDREN_engine_set_text_callback(QNDREN_engine *engine, int32_t id, void *userdata,
                                    QNDREN_text_callback callback) {
  QNDREN_channel *channel = lookup(engine, id);
  if (!channel) return 0;
  // The audio and text callbacks share this one pointer, so setting or clearing either replaces it
  // for both. The application callback has its own.
  channel->userdata = userdata;
  channel->text_cb = callback;
  channel->accumulate = 0;
  QNTP_dystr_clear(channel->text_out);
  return 1;
}

int QNDREN_engine_clear_text_callback(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = lookup(engine, id);
  if (!channel) return 0;
  channel->userdata = nullptr;
  channel->text_cb = nullptr;
  channel->accumulate = 1;
  QNTP_dystr_clear(channel->text_out);
  return 1;
}

int QNDREN_engine_set_application_callback(QNDREN_engine *engine, int32_t id, void *userdata,
                                           QNDREN_application_callback callback) {
  QNDREN_channel *channel = lookup(engine, id);
  if (!channel) return 0;
  channel->app_userdata = userdata;
  channel->app_cb = callback;
  return 1;
}

int QNDREN_engine_clear_application_callback(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = lookup(engine, id);
  if (!channel) return 0;
  channel->app_userdata = nullptr;
  channel->app_cb = nullptr;
  return 1;
}

void *QNDREN_engine_get_channel_userdata(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = lookup(engine, id);
  return channel ? channel->userdata : nullptr;
}

void *QNDREN_engine_get_channel_application_userdata(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = lookup(engine, id);
  return channel ? channel->app_userdata : nullptr;
}

int QNDREN_engine_channel_reset(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = lookup(engine, id);
  if (!channel) return 0;
  // Restarts the text processor under the same name. The channel stays open with its voice and
  // callbacks, and the abort flag is left raised.
  QNTP_tpc_reset(channel->tpc, 1, channel->name);
  channel->metadata = 0;
  channel->abort = 1;
  return 1;
}

// Frees the record but does not touch the engine's array: the caller must empty the slot, or a
// later lookup would return a dangling pointer. Exceptions stop here because the function has C
// linkage.
void QNDREN_channel_delete(QNDREN_channel *channel) {
  if (!channel) return;
  try {
    free_channel(channel);
  } catch (...) {
  }
}

QNDR_voice *QNDREN_channel_get_orvanelle(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = lookup(engine, id);
  return channel ? channel->orvanelle : nullptr;
}

QNDR_voice *QNDREN_channel_get_orvanelle_hybrid(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = lookup(engine, id);
  return channel ? channel->orvanelle_hybrid : nullptr;
}

QNDNN_dnnspurt *QNDREN_channel_get_dnnspurt(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = lookup(engine, id);
  return channel ? channel->dnnspurt : nullptr;
}

QNDR_spurt *QNDREN_engine_chan_get_last_spurt_struct(QNDREN_engine *engine, int32_t id) {
  return QNDREN_channel_spurt(lookup(engine, id));
}

QNDR_spurt *QNDREN_channel_spurt(QNDREN_channel *channel) {
  return channel ? channel->spurt : nullptr;
}

const char *QNDREN_engine_chan_get_last_spurt(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = lookup(engine, id);
  if (!channel || !channel->spurt) return nullptr;
  // The XML is written on request, from the utterance as it stands now. The returned text belongs
  // to the utterance and must not be freed by the caller.
  QNDR_spurt_set_spurtxml(channel->spurt);
  return QNTP_dystr_cstr(QNDR_spurt_spurtxml(channel->spurt));
}

const char *QNDREN_engine_chan_get_last_tpspurt(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = lookup(engine, id);
  // Unlike the call above, this returns text already stored in the channel, which is valid no
  // longer than the channel itself.
  return channel ? QNTP_dystr_cstr(channel->phrase_xml) : nullptr;
}

const char *QNDREN_engine_chan_get_last_units(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = lookup(engine, id);
  if (!channel || !channel->spurt) return nullptr;
  return TEMP_lattice_result(channel->spurt);
}

QNTP_logger *QNDREN_engine_channel_logger(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = lookup(engine, id);
  return channel ? channel->text_logger : nullptr;
}

const char *QNDREN_channel_get_voice_info(QNDREN_engine *engine, int32_t id, const char *key) {
  QNDREN_channel *channel = lookup(engine, id);
  if (!channel || !key) return QNTP_EMPTY_STRING;
  return qn::eng::voice_header_value(channel->voice, key);
}

int32_t QNDREN_channel_synth_get_type(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = lookup(engine, id);
  return channel ? channel->synth_type : QNDREN_SYNTH_NONE;
}

int QNDREN_channel_synth_type_usel(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = lookup(engine, id);
  return channel && channel->synth_type == QNDREN_SYNTH_USEL;
}

int QNDREN_channel_set_pipe_length(QNDREN_engine *engine, int32_t id, int32_t samples) {
  QNDREN_channel *channel = lookup(engine, id);
  if (!channel || channel->synth_type != QNDREN_SYNTH_DNN) return 0;
  // Negative lengths become 0, so the initial -1 cannot be restored through this call.
  channel->pipe_length = samples > 0 ? samples : 0;
  return 1;
}

int QNDREN_channel_set_phone_min_max(QNDREN_engine *engine, int32_t id, int32_t pipe_min,
                                     int32_t pipe_max) {
  QNDREN_channel *channel = lookup(engine, id);
  // Refused for parametric DNN synthesis and for text-only channels, which have no utterance to
  // hold the limits.
  if (!channel || channel->synth_type == QNDREN_SYNTH_DNN || !channel->spurt) return 0;
  QNDR_ltc_vtbctrl *control = QNDR_ltcmgr_vtbctrl(channel->spurt);
  // A maximum below 1 is the way to switch the limits off; the minimum is then ignored.
  if (pipe_max < 1) {
    if (control) control->pipe = 0;
    return 1;
  }
  if (control) control->pipe = 1;
  // The minimum must be at least 1 and below the maximum, which a maximum of 1 makes impossible.
  // It is therefore raised to 2, so the request 1, 1 ends as 1, 2.
  if (pipe_max == 1) {
    QNTP_errout_printf("WARN: %d is an invalid value for pipe_max. The value has been replaced by "
                       "something sensible.\n",
                       pipe_max);
    pipe_max = 2;
  }
  if (pipe_min >= pipe_max || pipe_min < 1) {
    QNTP_errout_printf("WARN: %d is an invalid value for pipe_min. The value has been replaced by "
                       "something sensible.\n",
                       pipe_min);
    // A positive minimum that is too large drops to just below the maximum, any other becomes 1:
    // 5, 3 gives 2, 3 and 0, 3 gives 1, 3.
    pipe_min = pipe_min > 0 ? pipe_max - 1 : 1;
  }
  int32_t unittype = QNDR_voice_unittype(channel->orvanelle);
  if (control && unittype == 0) {
    control->min = pipe_min;
    control->max = pipe_max;
  } else if (control && unittype == 2) {
    // This unit type counts the limits in halves of the caller's units, so 2, 4 is stored as 4, 8.
    // Unit types other than the two tested keep their former limits.
    control->min = 2 * pipe_min;
    control->max = 2 * pipe_max;
  }
  return 1;
}

int QNDREN_channel_set_prosody_function(QNDREN_channel *channel, void *userdata,
                                        QNDREN_prosody_function function) {
  if (!channel) return 0;
  channel->prosody_userdata = userdata;
  channel->prosody_fn = function;
  // Changing the type is what selects the function; the next binding to a voice puts the voice's
  // own type back.
  channel->prosody_type = QNDREN_PROSODY_EXTERNAL;
  log_function_set(channel, "overriding prosody modelling function");
  return 1;
}

int QNDREN_channel_set_audio_function(QNDREN_channel *channel, void *userdata,
                                      QNDREN_audio_function function) {
  if (!channel) return 0;
  channel->audio_userdata = userdata;
  channel->audio_fn = function;
  // Replaces the voice's synthesis type, so a DNN channel also stops accepting a pipe length until
  // a voice is bound again.
  channel->synth_type = QNDREN_SYNTH_EXTERNAL;
  log_function_set(channel, "overriding audio synthesis function");
  return 1;
}

int QNDREN_engine_channel_set_prosody_function(QNDREN_engine *engine, int32_t id, void *userdata,
                                               QNDREN_prosody_function function) {
  // An id without a channel passes null on, which the called function answers with 0.
  return QNDREN_channel_set_prosody_function(lookup(engine, id), userdata, function);
}

int QNDREN_engine_channel_set_audio_function(QNDREN_engine *engine, int32_t id, void *userdata,
                                             QNDREN_audio_function function) {
  return QNDREN_channel_set_audio_function(lookup(engine, id), userdata, function);
}

void QNDREN_channel_override_vocoder_type(QNDREN_engine *engine, int32_t id, int32_t type) {
  QNDREN_channel *channel = lookup(engine, id);
  // The override sits in the driver, which every binding makes anew, so it must be repeated after
  // a change of voice.
  if (channel && channel->dnnspurt) QNDNN_dnnspurt_override_vocoder_type(channel->dnnspurt, type);
}

void QNDREN_channel_set_abuf_append(QNDREN_channel *channel, int on) {
  // Despite the function's name this sets accumulate, not the append field. Setting or clearing an
  // audio or text callback later overwrites it.
  if (channel) channel->accumulate = on != 0;
}

void QNDREN_engine_channel_set_normaliser_tracing(QNDREN_engine *engine, int32_t id, int on) {
  QNDREN_channel *channel = lookup(engine, id);
  // Works on synthesis and text-only channels alike, since both have a text processor.
  if (channel) QNTP_tpc_set_normaliser_tracing(channel->tpc, on);
}

}  // extern "C"
