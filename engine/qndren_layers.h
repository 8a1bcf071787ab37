// The engine's calls into synthesis layers: the voice image with its voice files and load types
// (voiceimage/qndr_voice_file.h), and those not part of the tree yet: DNN feature set-ups and
// lattice controls of unit selection, the spurt XML writer, voice-level lexicon searches, DNN
// voices, prosody models, the DNN driver and prosody modification, and the neural text models
// with the archive they are read from. Each function does what the engine needs of its layer
// and, until that layer exists, answers "none": no object, no value, a refusal. So a voice has no
// DNN models and no neural text models, and a channel has no searches, DNN driver or
// prosody-modification state.
#ifndef QN_ENGINE_QNDREN_LAYERS_H
#define QN_ENGINE_QNDREN_LAYERS_H

#include <cstdint>
#include <string>

#include "engine/qndren_internal.h"

namespace qn::eng::layers {

// ---- utterance ----
// Writes the utterance's spurt XML anew from its records as synthesis left them (into
// QNDR_spurt_spurtxml).
void spurt_set_spurtxml(QNDR_spurt *spurt);

// ---- voice image: voice files and load types ----
// The unit-selection voice of a voice file under a load type (0 to 3), read from the file's
// voice image; with a pattern, the voice object whose name matches it ("HYBRID"). Null when the
// file has none or it cannot be read.
QNDR_voice *load_usel_voice(const char *voicefile, int32_t load_type, const char *pattern);
// One value of the unit-selection voice header of a file that is not loaded; false when the file
// has no readable header (value untouched) or lacks the key (value empty).
bool voice_file_header_value(const char *voicefile, const char *key, std::string &value);

// ---- unit selection ----
// Installs a DNN feature set-up (the payload of "TPOBJ_DNNFXSETUP:<kind>") as the voice's main
// (kind 0), prosody-model (1) or acoustic-model (2) DNN feature manager; 0 when refused.
int install_dnn_setup(QNDR_voice *voice, int kind, const char *payload, uint32_t size);
// The input width of that DNN feature manager; -1 when the voice has none.
int32_t dnn_setup_dim(const QNDR_voice *voice, int kind);
// The lattice's pipelining control block of the utterance (entry 1 on/off, 2 minimum, 3
// maximum); null without a lattice.
int32_t *lattice_control(QNDR_spurt *spurt);
// The text table of the units the lattice chose; null without a lattice.
const char *lattice_result(QNDR_spurt *spurt);

// ---- voice-level lexicon and letter-to-sound searches of a synthesis channel ----
QNDR_lexicon_search *lexicon_search_new();
void lexicon_search_delete(QNDR_lexicon_search *search);
QNDR_lts_search *lts_search_new();
void lts_search_delete(QNDR_lts_search *search);

// ---- DNN voices, prosody models, the DNN driver and prosody modification ----
// Loads the DNN prosody model of the voice file into the voice when the file has one that reads
// (a model that does not read is dropped); fails the voice when the main voice has neither DNN
// input nor DNN prosody features. 1 when the voice has a model afterwards.
int load_dnn_prosody(QNDREN_voice *voice, const char *voicefile);
void dnn_prosody_delete(QNDNN_dnnprosody *model);
// Loads the DNN voice of the voice file into the voice when the file has one and checks it
// against the voice (sample rates, unless its vocoder is "SRLPCVOC", whose rate the voice then
// takes; half-phone units; DNN features), failing the voice when it does not fit. 1 when the
// voice has a DNN voice afterwards.
int load_dnn_voice(QNDREN_voice *voice, const char *voicefile);
void dnn_voice_delete(QNDNN_dnnvoice *dnnvoice);
void dnn_voice_set_logger(QNDNN_dnnvoice *dnnvoice, QNTP_logger *logger);
// A DNN driver for the channel's DNN voice, linked to its utterance, with the engine's frame and
// vocoder callbacks on the channel; null without a DNN voice.
QNDNN_dnnspurt *dnn_driver_new(QNDREN_channel *channel);
void dnn_driver_delete(QNDNN_dnnspurt *driver);
void dnn_driver_set_logger(QNDNN_dnnspurt *driver, QNTP_logger *logger);
void dnn_driver_override_vocoder_type(QNDNN_dnnspurt *driver, int32_t type);
QNDSP_pmod_mgr *pmod_mgr_new(int32_t srate);
void pmod_mgr_delete(QNDSP_pmod_mgr *manager);
void pmod_mgr_reset(QNDSP_pmod_mgr *manager);
// Prosody modification of the phones whose audio is in the buffer (final: the phrase is done).
void pmod(QNDR_spurt *spurt, QNDR_abuf *buffer, QNDSP_pmod_mgr *manager, int final);
// The utterance's prosody-modification requests from its phones' chosen values, and the last phone
// whose requests are all set.
void pmdmgr_set_requests_byusel(QNDR_spurt *spurt);
int32_t pmdmgr_pidx_all_requests_set(QNDR_spurt *spurt);
// Hands the phrase buffer's ready phones to the audio callback, at least minimum samples at a time
// (the delivery of the speaking layer); nothing until it exists.
void deliver(QNDREN_channel *channel, int32_t minimum);
// The widening of DNN prosody F0 the voice's cost functions give.
float dnnpros_widen(const QNDR_voice *voice);

// ---- neural text models ----
// Builds the voice's archive over its data base and its neural text models from it.
void load_text_models(QNDREN_voice *voice);
// Gives the voice's text models to the channel's text-model channel.
void give_text_models(QNDREN_channel *channel, QNDREN_voice *voice);
void delete_text_models(QNDREN_voice *voice);

}  // namespace qn::eng::layers

#endif
