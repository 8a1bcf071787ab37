// What the driver's sources share: logging under "DNNSPT", progress checks, checked reads of
// its per-row and per-frame arrays, and the vocoding round the frame callback ends with.
#ifndef QN_SYNTH_QNDNN_DNNSPURT_INTERNAL_H
#define QN_SYNTH_QNDNN_DNNSPURT_INTERNAL_H

#include <stdint.h>

#include "synth/qndnn_dnnspurt.h"

namespace qn::dnn::spurt {

void log(const QNDNN_dnnspurt *d, int32_t level, const char *title, const char *message,
         const char *detail = "");
bool debugging(const QNDNN_dnnspurt *d);
// Warns "progress warning" with the detail when the progress differs from expected.
void check_progress(const QNDNN_dnnspurt *d, int32_t expected, const char *title, const char *detail);

// m as rows x cols of zeros, as QNTP_doublematrix_resize makes it, but in the storage it has when
// that is large enough: the per-utterance matrices change size with every utterance, and a
// resize to a new size frees the storage and allocates it again.
int zero_matrix(QNTP_doublematrix *m, int32_t rows, int32_t cols);
// m as rows x cols as zero_matrix makes it, except that in storage large enough the elements keep
// whatever they held: for a matrix the caller writes whole before anything reads it.
int shape_matrix(QNTP_doublematrix *m, int32_t rows, int32_t cols);
// Element i of an array, or the fallback outside it.
int32_t iat(const QNTP_intarray *a, int64_t i, int32_t fallback = 0);
float fat(const QNTP_floatarray *a, int64_t i, float fallback = 0.0f);
// Sets an array to n copies of value.
bool iassign(QNTP_intarray *a, int64_t n, int32_t value);
bool fassign(QNTP_floatarray *a, int64_t n, float value);
// Start frames as running sums of the frame counts, and the output frame count.
void update_starts(QNDNN_dnnspurt *d);
// The frames of a row for a duration in seconds: round(seconds x frame rate), at least 1,
// held to the longest row; 1 for a duration that is not a number.
int32_t frames_for(const QNDNN_dnnspurt *d, double seconds);
// Gives the utterance the driver's sample rate (its phones are timed in the driver's samples),
// its phones timed again when the rate changes.
void take_rate(const QNDNN_dnnspurt *d, QNDR_spurt *spurt);

// The vocoding round of the frame callback (qndnn_dnnspurt_vocode.cpp).
void run_vocoder(QNDNN_dnnspurt *d);

}  // namespace qn::dnn::spurt

#endif
