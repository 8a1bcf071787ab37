// Inside a mode of the unit-audio codec: band edges, allocation table, window, transform set-up
// and pulse cache of one sample rate and frame size, read-only once made (quenlt.h hands modes
// out). The internal families of the codec read these fields directly.
#ifndef QN_CODEC_QUENLT_MODE_H
#define QN_CODEC_QUENLT_MODE_H

#include <stdarg.h>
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
  int size;                   // bytes of bits
  const int16_t *index;       // (maxLM + 2) x nbEBands offsets into bits, -1 for an empty size
  const unsigned char *bits;  // at each entry: the largest pseudo-pulse count K, then K costs
  const unsigned char *caps;  // (maxLM + 1) x 2 x nbEBands: eighth-bits per value minus 64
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
  int builtin;  // 1 for the static 48 kHz mode, whose tables live in static data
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

// What encoder and decoder states share.
// The resampling factor of a rate on the built-in 48 kHz mode (1, 2, 3, 4, 6), 0 for another rate.
int quenlt_rate_factor(int32_t rate);
// The same, setting *error (may be null) to QUENLT_BAD_ARG for an unsupported rate.
int quenlt_rate_factor_checked(int32_t rate, int *error);
// QUENLT_OK when a state may be made (memory non-null) for mode and channels, else
// QUENLT_BAD_ARG for a channel count other than 1 and 2 or QUENLT_ALLOC_FAIL; *error (may be null)
// receives the same.
int quenlt_state_check(const void *memory, const QUENLTMode *mode, int channels, int *error);
// The requests encoder and decoder answer alike: QUENLT_GET_MODE (a const QUENLTMode ** in ap),
// QUENLT_SET_START_BAND, QUENLT_SET_END_BAND, QUENLT_SET_CHANNELS (an int); QUENLT_BAD_ARG for a
// value out of range (the field keeps its value), QUENLT_UNIMPLEMENTED for any other request.
int quenlt_shared_request(const QUENLTMode *mode, int request, va_list ap, int *start, int *end,
                          int *stream_channels);
// size zero-filled bytes for a state of mode and channels, or null with *error set.
void *quenlt_state_alloc(const QUENLTMode *mode, int channels, int size, int *error);

#ifdef __cplusplus
}
#endif

#endif
