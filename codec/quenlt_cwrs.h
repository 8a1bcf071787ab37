// Pulse-index coding of the unit-audio codec: the integer vectors y of n values with
// sum |y[j]| = k are numbered from 0 to V(n, k) - 1, and a vector is sent as its number, coded
// uniformly with the range coder (one raw bit for n = 1).
//
// U(n, k) counts the vectors whose first value is positive... more exactly: U(n, 0) = 0,
// U(n, 1) = 1, U(1, k) = 1 and U(2, k) = 2k - 1 for k >= 1, and
// U(n + 1, k) = U(n, k) + U(n, k - 1) + U(n + 1, k - 1); then V(n, k) = U(n, k) + U(n, k + 1).
// Every count the codec asks for fits in 32 bits: the pulse cache limits k for each n.
#ifndef QN_CODEC_QUENLT_CWRS_H
#define QN_CODEC_QUENLT_CWRS_H

#include <stdint.h>

#include "codec/quenlt_rangecoder.h"

#ifdef __cplusplus
extern "C" {
#endif

// The most pulses a band can carry (get_pulses of the largest pseudo-pulse count, 40).
#define QUENLT_MAX_PULSES 128

// floor(sqrt(x)), bit by bit from the highest bit pair down.
unsigned quenlt_isqrt32(uint32_t x);
// log2(val) with frac fraction bits, rounded up; exact for powers of two (val >= 1).
int quenlt_log2_frac(uint32_t val, int frac);
// Fills u[0 .. k + 1] with U(n, 0 .. k + 1) and returns V(n, k); n >= 2, k >= 1, k + 2 values of
// room in u.
uint32_t ncwrs_urow(unsigned n, unsigned k, uint32_t *u);
// bits[0] := 0 and bits[k] := the cost of k pulses over n values in 1/2^frac bit, k = 1..maxK
// (maxK <= QUENLT_MAX_PULSES).
void quenlt_get_required_bits(int16_t *bits, int n, int maxK, int frac);
// Codes y (n values, sum |y| = k, k >= 1); nothing is coded for k = 0.
void quenlt_encode_pulses(const int *y, int n, int k, quenlt_ec_enc *enc);
// Decodes into y (n values) and returns sum y[j]^2; y is all zeros for k = 0.
int quenlt_decode_pulses(int *y, int n, int k, quenlt_ec_dec *dec);

#ifdef __cplusplus
}
#endif

#endif
