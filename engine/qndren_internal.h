// The records behind the engine's handles and the engine's own steps on them, shared by the
// engine's sources and its tests. Callers of the engine include engine/qndren.h alone and see
// only the opaque handles.
#ifndef QN_ENGINE_QNDREN_INTERNAL_H
#define QN_ENGINE_QNDREN_INTERNAL_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "audio/qndr_abuf.h"
#include "audio/qndr_abuf_library.h"
#include "dnn/qndnn_executor.h"
#include "engine/eng_voice_manager.h"
#include "engine/qndren_channel.h"
#include "engine/qndren_engine.h"
#include "engine/qndren_interrupt.h"
#include "engine/qndren_speak.h"
#include "engine/qndren_voice.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_voidparray.h"
#include "support/gen_logger.h"
#include "synth/qndnn_dnnvoice.h"
#include "synth/qndsp_pmod.h"
#include "textdata/qntp_paramdbmgr.h"
#include "textdata/qntp_phoneset.h"
#include "textdata/qntp_tpdb.h"
#include "textmodels/io_archive.h"
#include "textmodels/tp_channel.h"
#include "textmodels/tp_data.h"
#include "textproc/qntp_tpc.h"
#include "utterance/qndr_spurt.h"
#include "voice/qndr_voice.h"

#include "voice/qndr_lexicon.h"
#include "voice/qndr_lts.h"

struct QNDREN_engine {
  qn::eng::VoiceManager voices;  // first member
  QNTP_voidparray *channels;     // slot i: channel id i + 1, null when closed; not owning
  int32_t chunk_size;            // the largest piece of text one text-processor call receives
  std::shared_ptr<qn::gen::Logger> logger;  // "ENGINE"
  // Every call looks its channel up in the table while other threads may open or close
  // channels (which moves the table's storage): the table's slots are read and written under
  // this lock, held only for that. Openings are serialised among themselves by the second, so
  // that the slot an opening chose stays free while its channel is being made.
  std::mutex channels_lock;
  std::mutex opening_lock;
};

struct QNDREN_voice {
  char *config;                  // owned copy of a non-empty configuration path, or null
  QNDR_voice *main;              // owned unit-selection voice, or null (load type 4)
  QNDR_voice *hybrid;            // owned, the voice object named "HYBRID", or null
  QNDNN_dnnprosody *dnnprosody;  // owned, or null
  QNDNN_dnnvoice *dnnvoice;      // owned, or null
  QNTP_tpdb *tpdb;               // owned
  const char *name;              // "VOICE_NAME" of the main voice's header, borrowed; or null
  // Owned: the logger of the voice-level objects (main, hybrid and DNN voice), shared by every
  // channel of the voice and never one channel's, since a channel may let go of the voice, or
  // be closed, while others speak with it on their own threads.
  QNTP_logger *text_logger;
  int32_t synth_type;            // QNDREN_SYNTH_TYPE
  int32_t prosody_type;          // QNDREN_PROSODY_TYPE
  int32_t srate;
  int32_t load_error;            // 1: the voice manager discards the voice
  // The voice's own IPA phone set, made once from its data base when a unit-selection voice is
  // loaded, and lent to that voice for as long as both live (owned).
  QNTP_phoneset *ipa;
  std::shared_ptr<qn::gen::Logger> logger;  // "VOICE"
  // Typed access to the data base, and the neural text models read through it (shared with the
  // text channels of the voice's channels).
  std::unique_ptr<qn::io::Archive> archive;
  std::unique_ptr<qn::tp::TPData> text_models;
};

struct QNDREN_channel {
  QNDREN_engine *engine;  // borrowed
  QNDREN_voice *voice;    // the bound voice, kept alive by voice_hold
  // A voice reached by a voice tag may be unloaded while the channel still speaks with it: the
  // channel holds it until it binds another one or closes. Empty for a voice the voice manager
  // does not know (one a test made by hand).
  qn::eng::VoiceManager::VoicePtr voice_hold;
  int32_t id;
  char name[31];          // at most 30 characters
  int32_t type;           // QNDREN_CHANNEL_TYPE
  int32_t synth_type;     // QNDREN_SYNTH_TYPE
  int32_t prosody_type;   // QNDREN_PROSODY_TYPE
  QNDR_spurt *spurt;         // owned, synthesis channels
  QNDR_spurt *spurt_hybrid;  // owned, when the voice has a hybrid voice
  QNDNN_dnnvoice *dnnvoice;  // borrowed
  QNDNN_dnnspurt *dnnspurt;  // owned, when the voice has a DNN voice
  QNDR_abuf *abuf;           // owned: the phrase being synthesised
  QNDR_abuf *abuf_all;       // owned: everything while accumulation is on
  QNDR_lexicon_search *lexsearch;  // owned, synthesis channels
  QNDR_lts_search *ltssearch;      // owned, synthesis channels
  QNDR_voice *orvanelle;         // borrowed main unit-selection voice
  QNDR_voice *orvanelle_hybrid;  // borrowed
  int32_t srate;                 // 0 on text-only channels
  int32_t accumulate;
  int32_t append;
  int32_t keep_file;
  void *userdata;      // audio and text callbacks
  void *app_userdata;  // application callback
  QNDREN_audio_callback audio_cb;
  QNDREN_text_callback text_cb;
  QNDREN_application_callback app_cb;
  QNTP_tpc *tpc;             // owned
  QNTP_logger *text_logger;  // borrowed from the text processor
  QNTP_dystr *phrase_xml;    // owned
  QNTP_dystr *info_xml;      // owned
  QNTP_dystr *text_out;      // owned
  int32_t metadata;
  QNDNN_NetExecutor *pros_exec;    // owned, made on first use
  QNTP_doublematrix *pros_input;   // owned
  QNTP_doublematrix *pros_output;  // owned
  QNTP_dystr *out_file;            // owned
  int32_t out_format;              // 0 raw, 1 RIFF, 2 AIFF
  int32_t out_written;       // samples written to the output file since it was named
  int32_t failed_phrases;    // phrases whose synthesis failed since the channel was opened
  int32_t last_phone;
  int32_t flushed;
  int32_t abort;
  int32_t pipe_length;
  QNDSP_pmod_mgr *pmod;  // owned
  QNDREN_prosody_function prosody_fn;
  void *prosody_userdata;
  QNDREN_audio_function audio_fn;
  void *audio_userdata;
  // Audio tags in the text insert the files they name (1, the default); a caller speaking text
  // it does not trust turns this off.
  int32_t insert_audio;
  int phrase_extra1;  // handed to the phrase callback at registration; nothing reads them
  int phrase_extra2;
  std::shared_ptr<qn::gen::Logger> logger;  // "CHAN.<id>"
  std::unique_ptr<qn::tp::Channel> text_channel;
};

// The engine's own steps on its records, below the caller's functions of engine/qndren.h: the
// channel table's records, making, binding and freeing channels and voices, the phrase steps
// that synthesis, speaking and interruption share, and the views inside a channel that the
// engine's suites and tools look through. Synthesis of one phrase is engine/qndren_synth.h, the
// DNN road engine/qndren_dnn.h.
extern "C" {

// Channel table.
// The channel record of an open id; null for id < 1, an id past the table or a closed slot.
QNDREN_channel *QNDREN_channel_get(QNDREN_engine *engine, int32_t id);

// Channels (engine/qndren_channel.cpp).
// Making and binding. QNDREN_channel_new takes the lowest free slot and returns the new id; 0
// (and no slot taken) for a null engine or voice, a channel type outside 0 to 5, or a synthesis
// type on a voice without a unit-selection voice.
int32_t QNDREN_channel_new(QNDREN_engine *engine, QNDREN_voice *voice, int32_t type);
// Binds the channel to the voice (the engine argument is not used); 1, 0 for a null record or
// voice.
int QNDREN_channel_set_voice(QNDREN_engine *engine, QNDREN_channel *channel, QNDREN_voice *voice);
// Frees the channel with everything it owns; null is ignored. The engine's channel close calls
// it and empties the slot.
void QNDREN_channel_delete(QNDREN_channel *channel);
// The channel's unit-selection voices, DNN driver and utterances.
QNDR_voice *QNDREN_channel_get_orvanelle(QNDREN_engine *engine, int32_t id);
QNDR_voice *QNDREN_channel_get_orvanelle_hybrid(QNDREN_engine *engine, int32_t id);
QNDNN_dnnspurt *QNDREN_channel_get_dnnspurt(QNDREN_engine *engine, int32_t id);
QNDR_spurt *QNDREN_engine_chan_get_last_spurt_struct(QNDREN_engine *engine, int32_t id);
QNDR_spurt *QNDREN_channel_spurt(QNDREN_channel *channel);
// External prosody and audio functions on a channel record (the by-id forms are the caller's).
int QNDREN_channel_set_prosody_function(QNDREN_channel *channel, void *userdata,
                                        QNDREN_prosody_function function);
int QNDREN_channel_set_audio_function(QNDREN_channel *channel, void *userdata,
                                      QNDREN_audio_function function);
void QNDREN_channel_set_abuf_append(QNDREN_channel *channel, int on);

// Speaking (engine/qndren_speak.cpp).
// The phrase step for spurt XML that did not come from text processing; nothing for a null
// channel.
void QNDREN_engine_process_spurt(QNDREN_channel *channel, const char *xml, int32_t length);

// Voices (engine/qndren_voice.cpp).
// The loader the voice manager calls for a file not yet loaded. Never null (unless memory runs
// out); failure is the record's load error flag. The engine argument is not used.
QNDREN_voice *QNDREN_voice_load_tpdb(QNDREN_engine *engine, const char *configfile,
                                     const char *voicefile, int32_t loadtype);
void QNDREN_voice_delete(QNDREN_voice *voice);
int32_t QNDREN_voice_synthtype(const QNDREN_voice *voice);  // -1 for null
// The loaded objects "TPOBJ_PARAMDBMGR:HTSC" and "TPOBJ_PARAMDBMGR:HYCOST", or null.
QNTP_paramdbmgr *QNDREN_load_paramdb_htsc(QNTP_tpdb *tpdb);
QNTP_paramdbmgr *QNDREN_load_paramdb_hycost(QNTP_tpdb *tpdb);

// Interruption (engine/qndren_interrupt.cpp).
// The interruption itself on a channel record, each mark added only when its flag is set. 1 when
// the edited phrase went to synthesis, 0 when nothing was synthesised (null channel or a refusal
// as above).
int QNDREN_engine_process_interrupt(QNDREN_channel *channel, const char *xml, int32_t length,
                                    float time, int32_t boundary_type, int32_t interrupt_type,
                                    int32_t add_cut_mark, int32_t add_end_mark);

}  // extern "C"

namespace qn::eng {

// The voice search of the opening functions and of voice changes: null terms are empty, the rate
// text is decimal (null or empty: any). A voice index, or 0.
int32_t search_voice(QNDREN_engine *engine, const char *language, const char *country,
                     const char *name, const char *rate);

// The voice loader over a data base the caller has already opened with the voice's
// configuration; the record owns it from then on, also when loading fails.
QNDREN_voice *load_voice_from_tpdb(QNTP_tpdb *tpdb, const char *configfile, const char *voicefile,
                                   int32_t loadtype);
// The steps of voice loading that follow a unit-selection voice: the voice takes main and hybrid
// (either may be null for main only in a failure), installs the DNN feature set-ups, loads the
// DNN models and decides name, sample rate and synthesis and prosody types. Sets the load error
// flag on failure.
void voice_take_usel(QNDREN_voice *voice, QNDR_voice *main, QNDR_voice *hybrid,
                     const char *voicefile);
// Whether the voice can read its files: a voice that reads its file after loading (load types
// 1 to 3) cannot once the file was changed in place (qndr_voice.h, QNDR_voice_data_intact).
bool voice_readable(const QNDREN_voice *voice);
// Before anything of a phrase reads the channel's voice: true, with the utterance's error set
// and a log line, when the voice cannot read its files; the phrase is then refused.
bool refuse_unreadable_voice(QNDREN_channel *channel);
// The main voice's header value for key, "" when there is none.
const char *voice_header_value(const QNDREN_voice *voice, const char *key);

bool is_synthesis_type(int32_t channel_type);

// Feeds text to the channel's text processor in pieces of the engine's chunk size (the last with
// the final flag), skipping the rest once the channel is reset; the flushed flag follows final.
void feed_text(QNDREN_channel *channel, const char *text, int32_t length, int32_t final);
// The callbacks every channel registers with its text processor, the channel as user pointer.
void phrase_callback(QNTP_cbout *output, void *userdata, QNTP_toxspurt *spurt, int *extra1,
                     int *extra2);
int text_callback(void *userdata, const char *text, int length);
int application_callback(void *userdata, const char *tag, int length);

// The value of an element's attribute in one application tag: the element's name (as "<voice")
// must be in the tag, and after it the attribute (as "name=") preceded by white space and
// followed by a quote; the value runs to the matching quote, all within the tag. At most max
// bytes of it are kept. False when the tag holds no such quoted value (no NUL inside it).
bool tag_value(std::string_view tag, std::string_view element, std::string_view attribute,
               size_t max, std::string &value);
// The phrase step for spurt XML of length bytes that did not come from text processing: copied
// into the phrase XML, synthesised, its audio added to the accumulated buffer and output file.
void process_spurt(QNDREN_channel *channel, const char *xml, int32_t length);
// Hands the phones that are ready (at least min_samples new samples unless the phrase is done;
// 0: only when it is done) to the audio callback with their transcription and moves the
// buffer's delivery marks on.
void deliver(QNDREN_channel *channel, int32_t min_samples);
// Delivers the whole buffer of a phrase without phones in one call.
void deliver_whole(QNDREN_channel *channel, QNDR_abuf *buffer);
// Visemes and phone ids of the buffer's PHONE items from item first on, from the text
// processor's phone maps.
void set_phone_maps(QNDREN_channel *channel, QNDR_abuf *buffer, int32_t first);
// Adds a phrase's audio to the accumulated buffer (accumulation on) and to the output file (one
// named). False when the file could not be written; the audio is then not counted as written.
bool add_audio(QNDREN_channel *channel, const QNDR_abuf *buffer);

}  // namespace qn::eng

#endif
