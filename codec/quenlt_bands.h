// Band shapes of the unit-audio codec: band amplitudes, normalisation of the spectrum, the
// coding of every band's unit-norm shape (recursive splits by an angle, mid/side or intensity
// stereo, time-frequency changes by Haar steps, folding from lower bands or noise where a band
// gets no pulses), the encoder's spreading decision and the decoder's anti-collapse.
//
// A spectrum holds N = M x shortMdctSize values per channel (M = 2^LM short blocks); band i
// covers bins M eBands[i] .. M eBands[i+1] - 1, and in a frame of short blocks bin j M + k of a
// band belongs to block k. Collapse masks: one byte per band and channel (band x C + channel),
// bit k set when block k of the band received energy.
#ifndef QN_CODEC_QUENLT_BANDS_H
#define QN_CODEC_QUENLT_BANDS_H

#include <stdint.h>

#include "codec/quenlt_mode.h"
#include "codec/quenlt_rangecoder.h"

#ifdef __cplusplus
extern "C" {
#endif

// Time-frequency changes by LM, transient flag, selection bit and per-band choice:
// tf_select_table[LM][4 x transient + 2 x tf_select + choice].
extern const signed char quenlt_tf_select_table[4][8];
// The spreading modes and allocation trims as coded (inverse cumulative tables).
extern const unsigned char quenlt_spread_icdf[4];
extern const unsigned char quenlt_trim_icdf[11];

void quenlt_compute_band_energies(const QUENLTMode *m, const float *X, float *bandE, int end, int C, int M);
void quenlt_normalise_bands(const QUENLTMode *m, const float *freq, float *X, const float *bandE, int end,
                            int C, int M);
// Scales bands 0 .. end - 1 by their amplitudes and clears every bin from M eBands[end] on.
void quenlt_denormalise_bands(const QUENLTMode *m, const float *X, float *freq, const float *bandE, int end,
                              int C, int M);

// Each pair of consecutive values of the stride interleaved sequences becomes their sum and
// difference over sqrt(2).
void quenlt_haar1(float *X, int N0, int stride);
void deinterleave_hadamard(float *X, int N0, int stride, int hadamard);
void interleave_hadamard(float *X, int N0, int stride, int hadamard);
int quenlt_stereo_itheta(const float *X, const float *Y, int stereo, int N);

// Floats of scratch quant_all_bands needs for a mode and C channels at the longest frame.
int quenlt_bands_scratch_size(const QUENLTMode *m, int C);
// Codes (encode) or decodes all band shapes of bands start .. end - 1 into X (and Y for the
// second channel, or null). pulses, balance and codedBands come from the allocation, tf_res
// from the time-frequency changes; total_bits is the frame in eighth-bits; *seed is the noise
// generator, advanced.
void quenlt_quant_all_bands(int encode, const QUENLTMode *m, int start, int end, float *X, float *Y,
                            unsigned char *collapse_masks, const float *bandE, const int *pulses,
                            int shortBlocks, int spread, int dual_stereo, int intensity, const int *tf_res,
                            int resynth, int32_t total_bits, int32_t balance, quenlt_ec_ctx *ec, int LM,
                            int codedBands, uint32_t *seed, float *scratch);
// The encoder's spreading mode from how peaky the normalised bands are (0 none .. 3 aggressive).
int quenlt_spreading_decision(const QUENLTMode *m, const float *X, int *average, int last_decision,
                              int *hf_average, int *tapset_decision, int update_hf, int end, int C, int M);
// Fills the short blocks that got no energy in a transient frame with noise near the level of
// the last frames; seed is a copy (the decoder's generator does not advance).
void quenlt_anti_collapse(const QUENLTMode *m, float *X, const unsigned char *collapse_masks, int LM, int C,
                          int CC, int size, int start, int end, const float *logE, const float *prev1logE,
                          const float *prev2logE, const int *pulses, uint32_t seed);

#ifdef __cplusplus
}
#endif

#endif
