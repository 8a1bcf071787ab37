// Signal utilities for analysis and voice-building tools: conversions between linear-prediction
// coefficients, cepstra, mel-generalised cepstra and line spectral pairs, pitch-synchronous
// windows and cross-correlation, Hann and Blackman windows, a direct-form filter with
// time-varying coefficients, clipping repair and two integer helpers. Synthesis does not call
// them; the MLSA vocoder shares the frequency transform.
//
// Conventions of the family:
// - Output arrays are cleared and refilled; an output may not be one of the inputs unless the
//   function says so.
// - A coefficient array of order m holds m + 1 values; index 0 is the gain or constant term. An
//   LPC array holds the gain a[0] and the coefficients a[1..p] of A(z) = 1 + sum a[k] z^-k.
// - Angles are in radians. Arithmetic is in double precision unless a function says otherwise.
// - Nothing reports an error: arguments that cannot be used (NULL, an empty coefficient array)
//   give the failure value (0, NULL) and leave the outputs as they were.
#ifndef QN_AUDIO_QNDR_SIGUTIL_H
#define QN_AUDIO_QNDR_SIGUTIL_H

#include <stdint.h>

#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_floatarray.h"
#include "foundation/qntp_intarray.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- cepstral conversions ----

// All-pass frequency warping of a cepstrum (m1 + 1 = size of in values) from alpha1 to alpha2 into
// m2 + 1 values, with the warping constant a = (alpha2 - alpha1) / (1 - alpha1 alpha2). A
// negative m2 gives an empty output. 1, or 0 for NULL or an empty input.
int QNDR_frequency_transform(const QNTP_doublearray *in, QNTP_doublearray *out, int32_t m2,
                             double alpha1, double alpha2);
// The same over plain buffers, allocating nothing (for per-frame use): n input values into
// out[0..m2] (m2 >= 0), with work holding m2 + 1 doubles; in, out and work must not overlap.
void QNDR_frequency_transform_values(const double *in, int64_t n, double *out, int32_t m2,
                                     double alpha1, double alpha2, double *work);
// The cepstrum of the all-pole model 1 / A(z) (LPC array a[0] gain, a[1..p]) to 256 terms, warped
// from 0 to alpha into p + 1 values. 1, or 0 for NULL or an empty LPC array.
int QNDR_lpc_to_mcep(const QNTP_doublearray *lpc, QNTP_doublearray *mcep, double alpha);
// Mel-generalised cepstrum (alpha1, gamma1) of order size - 1 into order m2 at (alpha2, gamma2).
// The flags say how the input is given and the output wanted: normalised (gain K first, the
// rest divided by it) and multiplied by gamma (c[1..] times gamma, c[0] as 1 + gamma c[0]). A
// gamma of 0 with the multiplied flag divides by 0, as the arithmetic says. 1, or 0 for NULL, an
// empty input or a negative m2.
int QNDR_mgc_to_mgc(const QNTP_doublearray *in, QNTP_doublearray *out, int32_t m2,
                    int in_normalised, int in_multiplied, int out_normalised, int out_multiplied,
                    double alpha1, double gamma1, double alpha2, double gamma2);

// ---- line spectral pairs (single-precision arrays) ----

// Line spectral frequencies of A(z) from lpc = a1 .. ap (p values, no gain), ascending in
// (0, pi), found as roots of the sum and difference polynomials in x = cos w. lsp is made to hold
// p values; a root that the search does not find keeps the value lsp held before (0 for new
// elements). Nothing happens for p below 2 or lpc holding fewer than p values; 1 otherwise.
int QNDR_lpc_to_lsp(const QNTP_floatarray *lpc, int32_t p, QNTP_floatarray *lsp);
// LPC from line spectral frequencies: gain mode 0, lsp holds the m frequencies and the gain is
// 1; mode 1, lsp holds the gain and then the frequencies; mode 2, the logarithm of the gain and
// then the frequencies. lpc receives the gain and the m coefficients. work (double values, may
// be NULL) holds the filter constants and states; its contents are not kept. 0 with lpc emptied
// for an odd m or an unknown mode.
int QNDR_lsp_to_lpc(QNTP_doublearray *work, const QNTP_floatarray *lsp, QNTP_floatarray *lpc,
                    int32_t gain_mode);
// Keeps neighbouring frequencies at least margin apart and inside [margin, pi - margin], in one
// pass; 1 when a value changed, else 0.
int QNDR_lsp_enforce_margin(QNTP_floatarray *lsp, double margin);

// ---- windows and correlation ----

// Pitch-synchronous window from sample a over c to b (0 <= a <= c <= b): the rising half of a
// Hann window of length 2 (c - a) on a .. c - 1, the falling half of one of length 2 (b - c) on
// c .. b - 1, over s16 when it is given, else over f. out receives the b - a windowed values;
// the result is their mean absolute value (sum / (b - a), 0 / 0 for a = b). The caller keeps b
// within the samples. 0 with out untouched when both sample pointers are NULL or the positions
// are out of order.
float QNDR_getvarwin_at(const int16_t *s16, const float *f, int32_t a, int32_t c, int32_t b,
                        QNTP_floatarray *out);
// That window for frame i of a track: from the mark before i (0 for i = 0) over mark i to mark
// i + 1, over the values. 0 for i outside 0 .. marks - 2, or marks that are out of order or lie
// past the values.
float QNDR_track_getvarwin(const QNTP_intarray *marks, const QNTP_floatarray *values, int32_t i,
                           QNTP_floatarray *out);
// The lag d in -range/2 .. range/2 of the highest Hann-weighted cross-correlation
// sum over k = -(n - 1) .. 0 of h(k) a[k] b[k + d] / n, with a and b pointing at the last sample
// of their n-sample windows (b must be readable from -(n - 1) - range/2 to range/2); the first lag
// wins ties. -1 when range/2 is negative or a pointer is NULL.
int32_t QNDR_track_best_cc_position(const float *a, const float *b, int32_t n, int32_t range);
// 0.5 - 0.5 cos(2 pi i / (n - 1)); 1.0 for n = 1.
double QNDR_hanning(int32_t n, int32_t i);
// 0.5 + 0.5 cos(2 pi i / n): 1 at i = 0.
double QNDR_hanning_zp(int32_t n, int32_t i);
// r[k] = sum over j of x[j] x[j + k] for k = 0 .. n - 1 (0 from the signal's length on); out is
// made to hold n values. Returns out's values (NULL for NULL arguments or n = 0 and no storage).
double *QNDR_autocorrelation(const QNTP_doublearray *x, int32_t n, QNTP_doublearray *out);
// v = sqrt(sum x^2) / N (the root of the energy over the length, not the RMS value); divides the
// signal by v in place and returns v. A silent signal (v = 0) is left as it is; an empty one
// gives 0 / 0.
double QNDR_norm_signal(QNTP_doublearray *x);
// 0.5 (alpha - cos(2 pi i / (n - 1)) + (1 - alpha) cos(4 pi i / (n - 1))), i limited to 0 .. n - 1;
// alpha 0.84 gives the classic weights 0.42, 0.5, 0.08. 1.0 for n = 1 (0.0 for n < 1).
double QNDR_blackman(int32_t n, int32_t i, double alpha);
// out[j] = w(j) x[centre - L/2 + j] for j = 0 .. L - 1 with the Blackman window of length L;
// positions outside x give 0. out is emptied for L below 1.
int QNDR_blackman_window(const QNTP_doublearray *x, QNTP_doublearray *out, int32_t centre,
                         int32_t length, double alpha);
// out[i] = x[i] / w(i) with the Blackman window of x's length, 0 where w(i) is below floor.
int QNDR_blackman_window_rev(const QNTP_doublearray *x, QNTP_doublearray *out, double alpha,
                             double floor);

// ---- filtering ----

// Direct form: y[n] = a[0] (sum_k b[k] x[n - k] - sum_{k >= 1} a[k] y[n - k]); a[0] multiplies,
// it does not divide. Samples before the start come from the end of the histories (x[-k] is the
// k-th value from the end of xhist), else 0. y is made to hold one value per input sample. 0 for
// NULL x, b, a or y, or an empty a.
int QNDR_lfilter(const QNTP_doublearray *x, const QNTP_doublearray *b, const QNTP_doublearray *a,
                 const QNTP_doublearray *xhist, const QNTP_doublearray *yhist, QNTP_doublearray *y);
// The same; with interpolate set, b and a hold one equal-length coefficient set per input sample
// one after another (nb = size of b / samples, na = size of a / samples; 0 when na is 0).
int QNDR_lfilter_interp(const QNTP_doublearray *x, const QNTP_doublearray *b,
                        const QNTP_doublearray *a, const QNTP_doublearray *xhist,
                        const QNTP_doublearray *yhist, QNTP_doublearray *y, int interpolate);

// ---- clipping and integers ----

// A signal whose peak magnitude m reaches 32000 is multiplied by min(32000 / m, 0.9) and limited
// to [-31999, 31999]; quieter signals are left alone. 1, or 0 for NULL.
int QNDR_remove_clipping(QNTP_doublearray *x);
// Euclid's algorithm (in 64-bit arithmetic, so that INT32_MIN and -1 do not trap).
int32_t QNDR_gcd(int32_t a, int32_t b);
// n! modulo 2^32; 1 for n < 2.
uint32_t QNDR_factorial(uint32_t n);

#ifdef __cplusplus
}
#endif

#endif
