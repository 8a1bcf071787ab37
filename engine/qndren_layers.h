// The engine's calls into synthesis layers that are not part of the tree yet: DNN feature
// set-ups, the lattice's table of chosen units, DNN voices, prosody models and the DNN driver,
// and prosody modification. Each function does what the engine needs of its layer and, until
// that layer exists, answers "none": no object, no value, a refusal. So a voice has no DNN
// models, a channel has no DNN driver, and prosody modification leaves the audio as it is (it
// only settles the phones whose audio is in, so that delivery can go on).
#ifndef QN_ENGINE_QNDREN_LAYERS_H
#define QN_ENGINE_QNDREN_LAYERS_H

#include <cstdint>

#include "engine/qndren_internal.h"

namespace qn::eng::layers {

// ---- unit selection ----
// Installs a DNN feature set-up (the payload of "TPOBJ_DNNFXSETUP:<kind>") as the voice's main
// (kind 0), prosody-model (1) or acoustic-model (2) DNN feature manager; 0 when refused.
int install_dnn_setup(QNDR_voice *voice, int kind, const char *payload, uint32_t size);
// The input width of that DNN feature manager; -1 when the voice has none.
int32_t dnn_setup_dim(const QNDR_voice *voice, int kind);
// The text table of the units the lattice chose; null without a lattice.
const char *lattice_result(QNDR_spurt *spurt);

// ---- DNN voices, prosody models, the DNN driver and prosody modification ----
// Loads the DNN prosody model of the voice file into the voice when the file has one that reads
// (a model that does not read is dropped); fails the voice when the main voice has neither DNN
// input nor DNN prosody features. 1 when the voice has a model afterwards.
int load_dnn_prosody(QNDREN_voice *voice, const char *voicefile);
void dnn_prosody_delete(QNDNN_dnnprosody *model);
// The prosody of the channel's utterance from the voice's DNN prosody network (features, the
// network run over them, the widened F0 and durations written into the phones); 0 when the voice
// has no network to run.
int dnn_prosody(QNDREN_channel *channel);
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
// DNN synthesis of the channel's utterance into its phrase buffer, delivering as it goes.
void synth_dnn(QNDREN_channel *channel);
QNDSP_pmod_mgr *pmod_mgr_new(int32_t srate);
void pmod_mgr_delete(QNDSP_pmod_mgr *manager);
void pmod_mgr_reset(QNDSP_pmod_mgr *manager);
// Prosody modification of the audio in the phrase buffer after a synthesis step (final: the
// audio may be treated as complete). Afterwards the phones whose modification is done are at
// progress 4.
void pmod(QNDR_spurt *spurt, QNDR_abuf *buffer, QNDSP_pmod_mgr *manager, int final);

}  // namespace qn::eng::layers

#endif
