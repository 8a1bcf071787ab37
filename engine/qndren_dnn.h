// The engine's DNN road: the DNN models of a voice file (the prosody model and the DNN voice),
// a channel's DNN driver, prosody from a voice's DNN prosody network (prosody type 1), parametric
// synthesis of a phrase on the channel's DNN driver (synthesis type 2), and the driver's two
// callbacks, which hand the per-phone F0 and energy to the utterance, set how far vocoding may go
// and take the vocoded samples into the phrase buffer with the phones' timings, modify them and
// deliver them.
//
// The phrase step calls these on a channel whose utterance holds the parsed phrase: the prosody
// network once its phones and their XML prosody are read, synthesis after the features. Nothing
// here throws; a stage that fails reports into the utterance.
#ifndef QN_ENGINE_QNDREN_DNN_H
#define QN_ENGINE_QNDREN_DNN_H

#include "engine/qndren_internal.h"
#include "synth/qndnn_dnnspurt.h"

namespace qn::eng {

// Installs a DNN feature set-up (the payload of "TPOBJ_DNNFXSETUP:<kind>") as the voice's main
// (kind 0), prosody-model (1) or acoustic-model (2) DNN feature manager; 0 when refused.
int install_dnn_setup(QNDR_voice *voice, int kind, const char *payload, uint32_t size);
// The input width of that DNN feature manager; -1 when the voice has none.
int32_t dnn_setup_dim(const QNDR_voice *voice, int kind);
// Loads the DNN prosody model of the voice file into the voice when the file has one that reads
// (a model that does not read is dropped); fails the voice when the main voice has neither DNN
// input nor DNN prosody features. 1 when the voice has a model afterwards.
int load_dnn_prosody(QNDREN_voice *voice, const char *voicefile);
// Loads the DNN voice of the voice file into the voice when the file has one and checks it
// against the voice (sample rates, unless its vocoder is "SRLPCVOC", whose rate the voice then
// takes; half-phone units; DNN features), failing the voice when it does not fit. 1 when the
// voice has a DNN voice afterwards.
int load_dnn_voice(QNDREN_voice *voice, const char *voicefile);
// A DNN driver for the channel's DNN voice, linked to its utterance, with the engine's frame and
// vocoder callbacks on the channel; null without a DNN voice.
QNDNN_dnnspurt *dnn_driver_new(QNDREN_channel *channel);

// Prosody type 1: features, the prosody network over the utterance's DNN prosody input, and its
// durations, F0 halves and energies into the phones; then the forced prosody of the markup.
void dnn_prosody_network(QNDREN_channel *channel);
// Forced durations (held to the voice's longest) and forced F0 contours (their halves' means,
// held to the voice's F0 range) over the phones' prosody.
void forced_prosody(QNDREN_channel *channel);
// Synthesis type 2: the phrase through the channel's DNN driver into its phrase buffer.
void synth_dnn(QNDREN_channel *channel);

// The callbacks installed on a channel's driver, the channel as user pointer.
void dnn_frame_callback(QNDNN_dnnspurt *driver, void *channel);
void dnn_vocoder_callback(QNDNN_dnnspurt *driver, void *channel);

}  // namespace qn::eng

#endif
