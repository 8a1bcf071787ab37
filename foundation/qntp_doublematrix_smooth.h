// Repairing and summarising signals: five-point smoothing, filling gaps by interpolation (double
// vectors with a double mask, float arrays with an int mask), weighted averages of two signals,
// root-mean-square levels and two error measures between signals.
//
// Safe forms test their arguments and, when a test fails, change nothing and return 0 (status
// operations), -1e9 (levels) or +1e9 (error measures); the _unsafe forms test nothing.
#ifndef QN_FOUNDATION_QNTP_DOUBLEMATRIX_SMOOTH_H
#define QN_FOUNDATION_QNTP_DOUBLEMATRIX_SMOOTH_H

#include <stdint.h>

#include "foundation/qntp_doublematrix.h"

#ifdef __cplusplus
extern "C" {
#endif

// Resampling is not provided: both forms change nothing and return 0.
int QNTP_doublevector_resample(const QNTP_doublematrix *in, QNTP_doublematrix *out);
int QNTP_doublevector_resample_unsafe(const QNTP_doublematrix *in, QNTP_doublematrix *out);

// The first and last min(N, 5) outputs are the means of the first and last min(N, 5) inputs;
// every other output is the mean of the five inputs around it. out must not be x.
int QNTP_doublevector_smooth(const QNTP_doublematrix *x, QNTP_doublematrix *out);
int QNTP_doublevector_smooth_unsafe(const QNTP_doublematrix *x, QNTP_doublematrix *out);

// Points whose mask value is 0.0 are known; every other point (NaN included) is a gap. Gaps are
// filled linearly between known points (the first known value before the first one, the last
// known value after the last one), then each filled stretch is smoothed with a running ten-point
// mean. Without any known point out is left as it is. out must not be x.
int QNTP_doublevector_interpolate(const QNTP_doublematrix *x, const QNTP_doublematrix *mask,
                                  QNTP_doublematrix *out);
int QNTP_doublevector_interpolate_unsafe(const QNTP_doublematrix *x, const QNTP_doublematrix *mask,
                                         QNTP_doublematrix *out);

// Gap filling of a float curve: points whose mask value is not 0 are known (the opposite of the
// double form; mask items missing count as gaps). Gaps are filled linearly between known points
// and with the nearest known value at both ends; with no known point every value becomes 0. out
// must already hold as many values as values (writes past its size are skipped) and may be
// values itself. 1, or 0 for a missing array.
int QNTP_floatarray_interpolate(const QNTP_floatarray *values, const QNTP_intarray *mask,
                                QNTP_floatarray *out);

// out = b * w + a * (1 - w), element by element; out may be a or b.
int QNTP_doublematrix_weighted_average(const QNTP_doublematrix *a, const QNTP_doublematrix *b,
                                       QNTP_doublematrix *out, double w);
int QNTP_doublematrix_weighted_average_unsafe(const QNTP_doublematrix *a,
                                              const QNTP_doublematrix *b, QNTP_doublematrix *out,
                                              double w);

// Root mean square of the values strictly between -1e9 and 1e9, at most 1e9; 1e9 when no value
// counts. The onset/offset form covers items onset .. offset - 1, both valid indexes.
double QNTP_doublematrix_RMS(const QNTP_doublematrix *m);
double QNTP_doublematrix_RMS_unsafe(const QNTP_doublematrix *m);
double QNTP_doublevector_RMS_onset_offset(const QNTP_doublematrix *v, int onset, int offset);
double QNTP_doublevector_RMS_onset_offset_unsafe(const QNTP_doublematrix *v, int onset, int offset);

// sqrt(mean((a - b)^2)) and sqrt(mean(|a - b|)) over all items, at most 1e9.
double QNTP_doublematrix_rms_err(const QNTP_doublematrix *a, const QNTP_doublematrix *b);
double QNTP_doublematrix_rms_err_unsafe(const QNTP_doublematrix *a, const QNTP_doublematrix *b);
double QNTP_doublematrix_mean_err(const QNTP_doublematrix *a, const QNTP_doublematrix *b);
double QNTP_doublematrix_mean_err_unsafe(const QNTP_doublematrix *a, const QNTP_doublematrix *b);

#ifdef __cplusplus
}
#endif

#endif
