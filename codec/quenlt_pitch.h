// Pitch analysis for the unit-audio codec's loss concealment: a half-rate, whitened copy of
// the decoded history and a two-stage correlation search for its pitch period.
#ifndef QN_CODEC_QUENLT_PITCH_H
#define QN_CODEC_QUENLT_PITCH_H

#ifdef __cplusplus
extern "C" {
#endif

// The longest history pitch_downsample takes (full rate).
#define QUENLT_MAX_PITCH_HISTORY 1024

// x_lp[0 .. len/2 - 1] from len samples of each of C channels x[c] (len <= 1024): a smoothed
// half-rate signal whitened by a fourth-order predictor with a zero at 0.8.
void pitch_downsample(const float *const *x, float *x_lp, int len, int C);
// The lag (in full-rate samples, 0 .. max_pitch - 1) at which y best matches x_lp: x_lp holds
// len/2 half-rate values, y (len + max_pitch)/2.
void pitch_search(const float *x_lp, const float *y, int len, int max_pitch, int *pitch);

#ifdef __cplusplus
}
#endif

#endif
