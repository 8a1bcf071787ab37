// Pulse vector quantisation of band shapes: a unit-norm shape of N values is pointed at by K
// integer pulses (sum |y| = K), chosen greedily to maximise the normalised correlation after a
// spreading rotation, and sent as its index (quenlt_cwrs.h). The decoder rebuilds the shape
// scaled to the gain and undoes the rotation.
//
// Shapes hold at most QUENLT_MAX_BAND_BINS values; K at most QUENLT_MAX_PULSES. B is the number
// of short blocks interleaved in the band (1 for a long block); the collapse mask has bit b set
// when block b received a pulse (always 1 for B <= 1).
#ifndef QN_CODEC_QUENLT_VQ_H
#define QN_CODEC_QUENLT_VQ_H

#include "codec/quenlt_rangecoder.h"

#ifdef __cplusplus
extern "C" {
#endif

// No band of any mode is wider than a frame, and no frame is longer than 1024 bins.
#define QUENLT_MAX_BAND_BINS 1024

// The spreading rotation over len values in stride interleaved blocks: dir 1 before
// quantisation, -1 after decoding; nothing happens when 2K >= len or spread is 0.
void exp_rotation(float *X, int len, int dir, int stride, int K, int spread);
// X := X * gain / sqrt(1e-15 + sum X^2).
void quenlt_renormalise_vector(float *X, int N, float gain);
// Quantises X (N > 1, K > 0) and codes the pulses; with resynth X becomes the decoded shape.
unsigned quenlt_alg_quant(float *X, int N, int K, int spread, int B, int resynth, quenlt_ec_enc *enc,
                          float gain);
// Decodes K pulses into the shape X of norm gain.
unsigned quenlt_alg_unquant(float *X, int N, int K, int spread, int B, quenlt_ec_dec *dec, float gain);

#ifdef __cplusplus
}
#endif

#endif
