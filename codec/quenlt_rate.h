// Bit allocation of the unit-audio codec: how the bits of a frame left after the coarse
// energies are divided among the bands (shape bits, fine energy bits, which bands are coded at
// all, the intensity band and the dual-stereo flag), identically in encoder and decoder except
// for the few decisions the encoder signals; and the per-mode pulse cache it rests on.
// All bit counts are in eighth-bits unless called whole bits.
#ifndef QN_CODEC_QUENLT_RATE_H
#define QN_CODEC_QUENLT_RATE_H

#include "codec/quenlt_mode.h"
#include "codec/quenlt_rangecoder.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUENLT_MAX_PSEUDO 40
#define QUENLT_LOG_MAX_PSEUDO 6
#define QUENLT_MAX_FINE_BITS 8

// Pulses of pseudo-pulse count q: q below 8, then growing geometrically in eighths.
static inline int quenlt_get_pulses(int q) { return q < 8 ? q : (8 + (q & 7)) << ((q >> 3) - 1); }
// 1 when V(n, k) fits in 32 bits, by the codec's tables of limits.
int quenlt_fits_in32(int n, int k);

// The cache row of band `band` at LM (row LM + 1), or null for an empty size; LM -1 .. maxLM.
const unsigned char *quenlt_cache_row(const QUENLTMode *m, int band, int LM);
// The pseudo-pulse count whose cost is nearest to bits.
int bits2pulses(const QUENLTMode *m, int band, int LM, int bits);
// The cost of q pseudo-pulses.
int pulses2bits(const QUENLTMode *m, int band, int LM, int q);

// Builds the cache of a computed mode for LM = 0 .. LM (its largest); 1, or 0 when memory runs
// out (the mode then holds what was made, freed with it).
int quenlt_compute_pulse_cache(QUENLTMode *m, int LM);
// cap[i] for a frame of LM and C channels: the most eighth-bits band i can use.
void quenlt_init_caps(const QUENLTMode *m, int *cap, int LM, int C);

// Divides total eighth-bits among bands start .. end - 1 (see the header comment); returns the
// number of coded bands. offsets are the dynamic boosts, cap the per-band maxima, alloc_trim
// 0 .. 10, prev the previous frame's coded-band count; encode selects whether the signalled
// decisions are written (from *intensity, *dual_stereo) or read.
int quenlt_compute_allocation(const QUENLTMode *m, int start, int end, const int *offsets, const int *cap,
                              int alloc_trim, int *intensity, int *dual_stereo, int32_t total,
                              int32_t *balance, int *pulses, int *ebits, int *fine_priority, int C, int LM,
                              quenlt_ec_ctx *ec, int encode, int prev);

#ifdef __cplusplus
}
#endif

#endif
