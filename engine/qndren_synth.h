// Synthesis of one phrase on a channel: its spurt XML is read into the channel's utterance (words,
// pronunciations, archiphones, syllables, phone values, forced prosody), given prosody from the
// source the channel's prosody type names (the voice's raw prosody model, its DNN prosody network,
// or the caller's prosody function), given its unit-selection features, and rendered into the
// phrase buffer by the channel's synthesis type:
// - "USEL" and "DNNPROS": per unit the lattice stages (rules, pruning, target and join costs,
//   nominees); at the last unit, or at every unit while the lattice pipelines, the decided units
//   are joined into the buffer, the phones take their lengths from the lattice, prosody
//   modification runs and the ready phones are delivered, so that the first audio leaves while
//   later units are still being searched;
// - "DNN": the channel's DNN driver;
// - "EXTERNAL": the caller's audio function fills the buffer in one go.
// A phrase naming an audio-library recording plays the recording instead, and a phrase without
// phones renders its pauses and marks; both are delivered in one call. Every road ends with
// prosody modification and delivery (engine/qndren_deliver.h). A reset of the channel stops the
// unit loop at the next unit and fires no further callbacks.
//
// Stages report into the utterance (its error flag and error buffer); synthesis does not stop on
// a failed stage, it returns the flag at the end and the phrase step then drops the phrase's
// audio. Log lines go to the channel's text logger with the module "QNDREN".
#ifndef QN_ENGINE_QNDREN_SYNTH_H
#define QN_ENGINE_QNDREN_SYNTH_H

#include <stdint.h>

#include "engine/qndren_channel.h"

#ifdef __cplusplus
extern "C" {
#endif

// Synthesises one phrase of spurt XML (NUL-terminated) into the channel's phrase buffer; the
// utterance's error flag afterwards (1: a stage failed), or at once when the channel has no
// synthesis type or was reset. 1 for a null channel.
int QNDREN_channel_tpsynth(QNDREN_channel *channel, const char *xml);
// Reads the XML into the main utterance and computes its unit-selection features, and the same
// for the hybrid utterance when the channel has one; nothing else.
void QNDREN_channel_fx(QNDREN_channel *channel, const char *xml);

#ifdef __cplusplus
}
#endif

#endif
