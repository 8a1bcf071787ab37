// Small shared pieces of the signal-processing layer: the names of the vocoder types and of the
// acoustic feature types with their look-ups, the process's normal random source, Hann windows,
// a guarded reciprocal, the conversion of a band cepstrum into linear-prediction coefficients
// (the LPC neural vocoders' frame step) and the fast approximate mu-law conversions of their
// sample loops. All are plain functions; the random source keeps the process-wide cached value of
// QNGEN_randn, nothing else keeps state.
#ifndef QN_SYNTH_QNDSP_UTIL_H
#define QN_SYNTH_QNDSP_UTIL_H

#include <stdint.h>

#include "foundation/qngen_math.h"
#include "foundation/qntp_floatarray.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNDSP_VOCODER_TYPE {
  QNDSP_VOCODER_NONE = 0,
  QNDSP_VOCODER_MLSA = 1,
  QNDSP_VOCODER_LPCVOC = 2,
  QNDSP_VOCODER_SRLPCVOC = 3
} QNDSP_VOCODER_TYPE;

// "NONE", "MLSA", "LPCVOC", "SRLPCVOC", indexed by type.
extern const char *const QNDSP_VOCODER_NAMES[4];

typedef enum QNDSP_ACF_TYPE {
  QNDSP_ACF_NONE = 0,
  QNDSP_ACF_MCEP = 1,
  QNDSP_ACF_LSF = 2,
  QNDSP_ACF_BLSF = 3,
  QNDSP_ACF_PVOICE = 4,
  QNDSP_ACF_F0 = 5,
  QNDSP_ACF_LF0 = 6,
  QNDSP_ACF_BNDAP = 7,
  QNDSP_ACF_ENERGY = 8
} QNDSP_ACF_TYPE;

// "(none)", "MCEP", "LSF", "BLSF", "PVOICE", "F0", "LF0", "BNDAP", "ENERGY", indexed by code.
extern const char *const QNDSP_ACF_NAMES[9];

// The name of a vocoder type; NULL outside 0 .. 3.
const char *QNDSP_vocoder_name(int32_t type);
// The type of a name, compared ignoring ASCII case; -1 for NULL or an unknown name.
int32_t QNDSP_vocoder_by_name(const char *text);
// The name of an acoustic feature type; "(none)" outside 0 .. 8.
const char *QNDSP_acf_name(int32_t code);
// The code of a name, compared exactly (case matters); 0 for NULL, "(none)" or an unknown name.
int32_t QNDSP_acf_by_name(const char *text);

// A standard normal value from the process's generator (QNGEN_randn: the polar method over
// rand(), one cached value). Vocoder states do not use it: each owns a QNGEN_randstate.
double QNDSP_randn(void);
// n standard normal values from r's stream into out, the very values (and the same state of r
// after them) that n calls of QNGEN_randn_r would give; n <= 0 or a NULL out does nothing, a NULL
// r gives zeros as the single call does. The candidates of the polar method are drawn and tested
// several at a time, and the accepted ones finished side by side.
void QNDSP_randn_fill(QNGEN_randstate *r, double *out, int64_t n);
// 0.5 - 0.5 cos(2 pi i / (n - 1)); 1.0 for n = 1.
double QNDSP_hanning(int32_t n, int32_t i);
// 0.5 + 0.5 cos(2 pi i / n): a Hann window of length n centred on i = 0 (zero phase).
double QNDSP_hanning_zp(int32_t n, int32_t i);
// 1 / x, guarded: 0.0 for |x| >= 1e9, +-1e9 for |x| <= 1e-9 (0 counts as positive).
double QNDSP_safe_invert(double x);

// ---- band cepstrum to LPC ----

// The largest band count of the band tables.
#define QNDSP_LPCVOC_MAX_NO_DCT_CEPS 21
// The largest prediction order the conversion computes.
#define QNDSP_LPC_MAX_ORDER 64

// Band edges in units of 4 spectrum bins and the band compensation factors, 21 entries each: the
// first 18 are those of the published 5 ms band layout of LPC neural vocoders, the last three
// extend it to 21 bands.
extern const int32_t QNDSP_LPCVOC_BAND_EDGES[QNDSP_LPCVOC_MAX_NO_DCT_CEPS];
extern const float QNDSP_LPCVOC_BAND_COMPENSATION[QNDSP_LPCVOC_MAX_NO_DCT_CEPS];
// The DCT table of n bands, n x n floats, entry (i, j) = cos((i + 0.5) j pi / n), times sqrt(0.5)
// for j = 0; made once, for n = 18 and n = 21 only (NULL for any other n). Other band counts
// compute their table on each conversion.
const float *QNDSP_lpcvoc_dct_table(int32_t n);

// LPC coefficients (order values into lpc, A(z) = 1 + sum lpc[k - 1] z^-k) of the spectrum whose
// band energies count cepstral values give: band energies by the inverse DCT, a spectrum of
// fft_size / 2 + 1 bins interpolated between band edges, its autocorrelation (lags by a direct
// cosine sum over the Hermitian spectrum), a noise floor and lag window, and Levinson-Durbin.
// Returns the prediction error. Refused, with 0.0 and lpc zeroed (when given), for NULL
// pointers, an order outside 1 .. QNDSP_LPC_MAX_ORDER, a count outside
// 1 .. QNDSP_LPCVOC_MAX_NO_DCT_CEPS, or an FFT size whose half spectrum the bands overrun.
float QNDSP_lpc_from_cepstrum(float *lpc, int32_t order, const float *cepstrum, int32_t count,
                              int32_t fft_size);
// The same over float arrays: nothing when either is NULL or cep holds fewer than count values;
// lpc grows to order values when shorter; the error is dropped.
void QNDSP_lpc_from_cepstrum_wrap(QNTP_floatarray *lpc, int32_t order, const QNTP_floatarray *cep,
                                  int32_t count, int32_t fft_size);

// ---- fast approximate mu-law (mu = 255, codes 0 .. 255 centred on 128) ----

// +-(32768 / 255) (exp(|u - 128| ln 256 / 128) - 1), in single precision.
float QNDSP_approx_ulaw2lin(float u);
// 128 +- 128 ln(1 + 255 |x| / 32768) / ln 256 with a cubic approximation of the logarithm,
// clamped to 0 .. 255 and rounded.
int32_t QNDSP_approx_lin2ulaw(float x);

#ifdef __cplusplus
}
#endif

#endif
