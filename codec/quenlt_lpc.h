// Linear prediction helpers of the unit-audio codec's loss concealment: windowed
// autocorrelation, Levinson-Durbin prediction coefficients, the all-zero (analysis) and
// all-pole (synthesis) filters, and the random generator that the concealment and the band
// coder share. Coefficients are those of the prediction error filter 1 + sum lpc[j] z^-(j+1).
#ifndef QN_CODEC_QUENLT_LPC_H
#define QN_CODEC_QUENLT_LPC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The longest signal _quenlt_autocorr takes.
#define QUENLT_MAX_AUTOCORR 1024

// seed x 1664525 + 1013904223 modulo 2^32.
uint32_t quenlt_lcg_rand(uint32_t seed);
// ac[0 .. lag] of n samples (n <= QUENLT_MAX_AUTOCORR), both ends tapered over overlap samples
// with the rising window (may be null when overlap is 0); ac[0] gets 10 more so that silence
// still gives a stable recursion.
void _quenlt_autocorr(const float *x, float *ac, const float *window, int overlap, int lag, int n);
// p coefficients from ac[0 .. p]; stops early once the prediction gain reaches 30 dB.
void _quenlt_lpc(float *lpc, const float *ac, int p);
// All-zero filter over N samples with ord coefficients and ord values of memory (newest first);
// x and y may be the same buffer. With ord 0 the output is the input and mem is not touched.
void fir(const float *x, const float *num, float *y, int N, int ord, float *mem);
// All-pole filter, same arrangement.
void iir(const float *x, const float *den, float *y, int N, int ord, float *mem);

#ifdef __cplusplus
}
#endif

#endif
