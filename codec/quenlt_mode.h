// Inside a mode of the unit-audio codec: band edges, allocation table, window, transform set-up
// and pulse cache of one sample rate and frame size, read-only once made (quenlt.h hands modes
// out). The internal families of the codec read these fields directly.
#ifndef QN_CODEC_QUENLT_MODE_H
#define QN_CODEC_QUENLT_MODE_H

#include <stdint.h>

#include "codec/quenlt.h"
#include "codec/quenlt_mdct.h"

#ifdef __cplusplus
extern "C" {
#endif

// No mode has more bands than this (the rules of creation give at most 25).
#define QUENLT_MAX_BANDS 32

// For every band size that can occur (row r of index holds bands of (width << r) >> 1 values,
// r = 0 .. maxLM + 1), the cost of each pseudo-pulse count in eighth-bits minus one; and per LM
// and channel count the highest useful allocation of each band (caps).
typedef struct quenlt_pulse_cache {
  int size;                    // bytes of bits
  const int16_t *index;        // (maxLM + 2) x nbEBands offsets into bits, -1 for an empty size
  const unsigned char *bits;   // at each entry: the largest pseudo-pulse count K, then K costs
  const unsigned char *caps;   // (maxLM + 1) x 2 x nbEBands: eighth-bits per value minus 64
} quenlt_pulse_cache;

struct QUENLTMode {
  int32_t Fs;
  int overlap;
  int nbEBands;
  int effEBands;
  float preemph[4];
  const int16_t *eBands;  // nbEBands + 1 edges in bins of one short MDCT
  int nbAllocVectors;
  const unsigned char *allocVectors;  // nbAllocVectors x nbEBands, 1/32 bit per value
  quenlt_mdct_lookup mdct;
  const float *window;  // overlap rising values
  int maxLM;
  int nbShortMdcts;
  int shortMdctSize;
  const int16_t *logN;  // per band: log2 of its width in 1/8 bit
  quenlt_pulse_cache cache;
  int builtin;          // 1 for the static 48 kHz mode, whose tables live in static data
};

// Band edges of the 21 standard bands, in bins of a 2.5 ms short block (200 Hz per bin at 48 kHz).
extern const int16_t quenlt_eband5ms[22];
// Allocation of the 21 standard bands, 11 rows, 1/32 bit per value.
extern const unsigned char quenlt_band_allocation[11 * 21];

// Computes a mode without looking at the built-in one or the process cache; null with *error as
// for quenlt_mode_create. Freed by quenlt_mode_free.
QUENLTMode *quenlt_mode_compute(int32_t Fs, int frame_size, int *error);
// Frees a computed mode; the built-in mode and null are ignored.
void quenlt_mode_free(QUENLTMode *mode);
// The built-in 48000 Hz / 960 mode from static tables (its transform plans made at first use);
// null only when those plans cannot be made.
const QUENLTMode *quenlt_builtin_mode(void);
// LM with shortMdctSize << LM == N, or -1 when no LM up to maxLM fits.
int quenlt_mode_lm(const QUENLTMode *mode, int N);

#ifdef __cplusplus
}
#endif

#endif
