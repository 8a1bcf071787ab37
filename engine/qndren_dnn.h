// The engine's DNN road: prosody from a voice's DNN prosody network (prosody type 1), parametric
// synthesis of a phrase on the channel's DNN driver (synthesis type 2), and the driver's two
// callbacks, which hand the per-phone F0 and energy to the utterance, set how far vocoding may go
// and take the vocoded samples into the phrase buffer with the phones' timings.
//
// The phrase step calls these on a channel whose utterance holds the parsed phrase: the prosody
// network once its phones and their XML prosody are read, synthesis after the features. Where a
// layer these steps use is not in the tree yet (modification requests, prosody modification,
// delivery to the user callback, the cost functions' widening), they go through its stand-in in
// engine/qndren_layers.h. Nothing here throws; a stage that fails reports into the utterance.
#ifndef QN_ENGINE_QNDREN_DNN_H
#define QN_ENGINE_QNDREN_DNN_H

#include "engine/qndren_internal.h"
#include "synth/qndnn_dnnspurt.h"

namespace qn::eng {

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
