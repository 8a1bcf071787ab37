// The Laplace-like coder of RFC 6716 (section 4.3.2.1) for the coarse energy steps: a symmetric,
// geometrically decaying distribution over the integers in 15-bit probabilities, with a floor of
// one so that every value up to the end of the table stays codable.
//
// fs is the probability of 0 in 1/32768 (below 32768), decay the ratio between neighbouring
// magnitudes in 1/16384 (at most 11456). The encoder may move *value towards 0 when the tail of
// the table cannot hold it, and writes back the value it coded.
#ifndef QN_CODEC_QUENLT_LAPLACE_H
#define QN_CODEC_QUENLT_LAPLACE_H

#include "codec/quenlt_rangecoder.h"

#ifdef __cplusplus
extern "C" {
#endif

void quenlt_laplace_encode(quenlt_ec_enc *enc, int *value, unsigned fs, int decay);
int quenlt_laplace_decode(quenlt_ec_dec *dec, unsigned fs, int decay);

#ifdef __cplusplus
}
#endif

#endif
