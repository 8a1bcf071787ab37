// The prosody of a phrase on the DNN road: what the DNN prosody model (synth/qndnn_dnnvoice.h)
// predicted, taken into the utterance's phones; the markup's forced durations and F0 contours over
// them; and the prosody the acoustic network is given once the markup's modification factors are
// applied, its F0 held within the voice's range. The engine runs the networks and calls these on
// the channel's utterance (engine/qndren_dnn.h).
//
// Every function tolerates a NULL utterance and does nothing with it.
#ifndef QN_SYNTH_QNDNN_PROSODY_H
#define QN_SYNTH_QNDNN_PROSODY_H

#include <stdint.h>

#include "foundation/qntp_doublematrix.h"
#include "synth/qndnn_dnnvoice.h"
#include "utterance/qndr_spurt.h"

#ifdef __cplusplus
extern "C" {
#endif

// Network durations shorter than this (seconds) are raised to it.
#define QNDNN_PROSODY_MIN_DUR 0.03

// Phone p's prosody from row p + 1 of the prosody network's output (row 0 is the leading pause),
// for the phones the output has rows for: both F0 halves widened about the voice's mean F0 by the
// factor ((F0 - mean) x widen + mean), the duration at least QNDNN_PROSODY_MIN_DUR, the log
// energy as it is. Computed in double precision, stored as floats.
void QNDNN_prosody_from_network(QNDR_spurt *spurt, const QNDNN_dnnprosody *model,
                                const QNTP_doublematrix *output, double mean_f0, double widen);
// The markup's forced prosody over the phones' (nothing when the utterance has neither forced
// durations nor forced F0): a forced duration above 0 becomes the phone's, held to longest
// seconds; a forced contour is interpolated in place over its 100 points, and each half's given
// points give their mean to that half's F0, raised to lowest and then held to highest Hz (a half
// without given points keeps its F0).
void QNDNN_prosody_forced(QNDR_spurt *spurt, float longest, float lowest, float highest);
// 1 when the phrase sings: some word's last "vstyle" element has a "sing" value that is set (any
// text but a number, or a flag word such as "no", of value 0).
int QNDNN_prosody_singing(const QNDR_spurt *spurt);
// The range the acoustic network's F0 is held to: (1 + sd / mean)^5 of the mean either way, into
// low and high. 0 (and nothing written) for a voice without a positive mean F0 (none, or a damaged
// value), whose F0 is then left alone.
int QNDNN_prosody_f0_range(float mean, float sd, double *low, double *high);
// Phone p's prosody for the acoustic network: its F0 halves, target duration and log energy times
// the phone's modification factors, into values (first-half F0, second-half F0, duration, energy).
// With limit set, an F0 half outside low .. high is held to the bound and the phone's modification
// factor of that half changed so that it gives the bound; what the factor asked for beyond the
// bound (of the unmodified F0 as the range leaves it) goes to the phone's vocoder factor, which
// scales the predicted F0 in the vocoder, so that a factor of 0.4 sounds at 0.4 of the voice's
// pitch however low that is. A network F0 outside the range that no factor asked for stays held.
void QNDNN_prosody_modified(QNDR_spurt *spurt, int32_t p, int limit, double low, double high,
                            float values[4]);

#ifdef __cplusplus
}
#endif

#endif
