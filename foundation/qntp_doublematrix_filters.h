// Signal primitives over double vectors: autocorrelation and its Toeplitz matrix, recursive
// filters that keep their state between calls (general IIR, FIR, all-pole and one all-pole
// sample), clipping, a Rosenberg glottal pulse and a Kaiser window.
//
// Safe forms test their arguments and return 0 without changing anything when a test fails; the
// _unsafe forms test nothing. A filter state z holds max(nb, na) - 1 values (nb - 1 for the FIR
// filter, na - 1 for the all-pole filter) and is left holding the state after the last sample,
// so a signal may be filtered in consecutive pieces with the same z. The output y must hold at
// least as many items as the input x; y may be x, z must be none of the others.
#ifndef QN_FOUNDATION_QNTP_DOUBLEMATRIX_FILTERS_H
#define QN_FOUNDATION_QNTP_DOUBLEMATRIX_FILTERS_H

#include <stdint.h>

#include "foundation/qntp_doublematrix.h"

#ifdef __cplusplus
extern "C" {
#endif

// r[k] = sum over i of x[i] * x[i + k] for k < lags, unnormalised; r is first resized to a
// 1 x lags row when it does not hold lags items. r must not be x.
int QNTP_doublevector_autocorrelation(const QNTP_doublematrix *x, uint32_t lags, QNTP_doublematrix *r);
int QNTP_doublevector_autocorrelation_unsafe(const QNTP_doublematrix *x, uint32_t lags,
                                             QNTP_doublematrix *r);

// R(i, j) = r[|i - j|]; R square with as many rows as r has items.
int QNTP_doublematrix_autocorrelation_vector_to_matrix(const QNTP_doublematrix *r, QNTP_doublematrix *R);
int QNTP_doublematrix_autocorrelation_vector_to_matrix_unsafe(const QNTP_doublematrix *r,
                                                              QNTP_doublematrix *R);

// Transposed direct form II: y = (b * x - a[1..] * y) / a[0]. 0, with nothing changed, when
// a[0] is below 1e-9 (or NaN).
int QNTP_doublevector_linear_filter(const QNTP_doublematrix *b, const QNTP_doublematrix *a,
                                    const QNTP_doublematrix *x, QNTP_doublematrix *z,
                                    QNTP_doublematrix *y);
int QNTP_doublevector_linear_filter_unsafe(const QNTP_doublematrix *b, const QNTP_doublematrix *a,
                                           const QNTP_doublematrix *x, QNTP_doublematrix *z,
                                           QNTP_doublematrix *y);

// y = b * x with the FIR state in z.
int QNTP_doublevector_allzero_filter(const QNTP_doublematrix *b, const QNTP_doublematrix *x,
                                     QNTP_doublematrix *z, QNTP_doublematrix *y);
int QNTP_doublevector_allzero_filter_unsafe(const QNTP_doublematrix *b, const QNTP_doublematrix *x,
                                            QNTP_doublematrix *z, QNTP_doublematrix *y);

// y = (g * x - a[1..] * y) / a[0]; 0 when a[0] is below 1e-9 (or NaN).
int QNTP_doublevector_allpole_filter(const QNTP_doublematrix *a, const QNTP_doublematrix *x,
                                     QNTP_doublematrix *z, QNTP_doublematrix *y, double gain);
int QNTP_doublevector_allpole_filter_unsafe(const QNTP_doublematrix *a, const QNTP_doublematrix *x,
                                            QNTP_doublematrix *z, QNTP_doublematrix *y, double gain);
// The same for sample k alone; k must be an index of x and of y.
int QNTP_doublevector_allpole_filter_sample(const QNTP_doublematrix *a, const QNTP_doublematrix *x,
                                            QNTP_doublematrix *z, uint32_t k, QNTP_doublematrix *y,
                                            double gain);
int QNTP_doublevector_allpole_filter_sample_unsafe(const QNTP_doublematrix *a,
                                                   const QNTP_doublematrix *x, QNTP_doublematrix *z,
                                                   uint32_t k, QNTP_doublematrix *y, double gain);

// out = max(in, lo) and min(in, hi) element by element; NaN becomes the bound; out may be in.
int QNTP_doublematrix_clip_min(const QNTP_doublematrix *in, QNTP_doublematrix *out, double lo);
int QNTP_doublematrix_clip_min_unsafe(const QNTP_doublematrix *in, QNTP_doublematrix *out, double lo);
int QNTP_doublematrix_clip_max(const QNTP_doublematrix *in, QNTP_doublematrix *out, double hi);
int QNTP_doublematrix_clip_max_unsafe(const QNTP_doublematrix *in, QNTP_doublematrix *out, double hi);

// One glottal pulse centred in v: open phase floor(period * open_fraction) samples, of which
// floor(open * opening_fraction) rise before the centre and the rest fall from it; 0 elsewhere.
int QNTP_doublevector_rosenberg_pulse(QNTP_doublematrix *v, uint32_t period, double opening_fraction,
                                      double open_fraction);
int QNTP_doublevector_rosenberg_pulse_unsafe(QNTP_doublematrix *v, uint32_t period,
                                             double opening_fraction, double open_fraction);

// Kaiser window of N(v) values; mode 0 is the only mode (any other returns 0 and writes
// nothing). A one-value window is 1.
int QNTP_doublevector_win_kaiser(QNTP_doublematrix *v, uint32_t mode, double beta);
int QNTP_doublevector_win_kaiser_unsafe(QNTP_doublematrix *v, uint32_t mode, double beta);

#ifdef __cplusplus
}
#endif

#endif
