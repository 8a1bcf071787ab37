// Frame-level operations on double vectors and matrices: cutting a signal into overlapping frames
// and adding frames back, Hann weighting of rows, first differences, overlap-add of one segment,
// reversal, and the half-swap rotations used around FFTs.
//
// Each operation has a safe form, which tests its arguments and returns 0 without changing
// anything when a test fails (1 otherwise), and an _unsafe form that tests nothing. A "vector" is
// any matrix but a general one; its values are its storage items in order.
#ifndef QN_FOUNDATION_QNTP_DOUBLEMATRIX_FRAMES_H
#define QN_FOUNDATION_QNTP_DOUBLEMATRIX_FRAMES_H

#include "foundation/qntp_doublematrix.h"

#ifdef __cplusplus
extern "C" {
#endif

// Row f of out receives x[f*hop ...], as much as fits, zero-padded; at most N / hop rows are
// filled, the rest of out is 0. Safe form: x a vector, hop >= 1, x and out not the same storage.
int QNTP_doublematrix_window(const QNTP_doublematrix *x, int hop, QNTP_doublematrix *out);
int QNTP_doublematrix_window_unsafe(const QNTP_doublematrix *x, int hop, QNTP_doublematrix *out);

// Overlap-add of the rows of in, row r starting at r*hop, into the zeroed vector out (no division
// by the overlap count). Safe form: out a vector, hop >= 0, in and out not the same storage.
int QNTP_doublematrix_unwindow(const QNTP_doublematrix *in, int hop, QNTP_doublematrix *out);
int QNTP_doublematrix_unwindow_unsafe(const QNTP_doublematrix *in, int hop, QNTP_doublematrix *out);

// out(i, j) = in(i, j) * 0.5 * hann(cols, j). Same shape; out may be in.
int QNTP_doublematrix_hann_rows(const QNTP_doublematrix *in, QNTP_doublematrix *out);
int QNTP_doublematrix_hann_rows_unsafe(const QNTP_doublematrix *in, QNTP_doublematrix *out);

// out[i] = x[i + 1] - x[i], and the last value copied. Both vectors of one shape; out may be x.
int QNTP_doublevector_diff(const QNTP_doublematrix *x, QNTP_doublematrix *out);
int QNTP_doublevector_diff_unsafe(const QNTP_doublematrix *x, QNTP_doublematrix *out);

// out = a with b[start .. end - 1] added from position pos; what passes the end of a is dropped.
// end < 0 means N(b). Safe form: three vectors, a and out of one shape, 0 <= pos <= N(a),
// 0 <= start <= end <= N(b). out may be a (or b).
int QNTP_doublevector_overlap_and_add(const QNTP_doublematrix *a, int pos, const QNTP_doublematrix *b,
                                      int start, int end, QNTP_doublematrix *out);
int QNTP_doublevector_overlap_and_add_unsafe(const QNTP_doublematrix *a, int pos,
                                             const QNTP_doublematrix *b, int start, int end,
                                             QNTP_doublematrix *out);
// The same with the added segment weighted by a Hann window over its whole length.
int QNTP_doublevector_hanning_overlap_and_add(const QNTP_doublematrix *a, int pos,
                                              const QNTP_doublematrix *b, int start, int end,
                                              QNTP_doublematrix *out);
int QNTP_doublevector_hanning_overlap_and_add_unsafe(const QNTP_doublematrix *a, int pos,
                                                     const QNTP_doublematrix *b, int start, int end,
                                                     QNTP_doublematrix *out);

// out[i] = x[N - 1 - i]. Both vectors of one shape; out may be x.
int QNTP_doublevector_reverse(const QNTP_doublematrix *x, QNTP_doublematrix *out);
int QNTP_doublevector_reverse_unsafe(const QNTP_doublematrix *x, QNTP_doublematrix *out);

// Rotation right by N / 2 (x[0] lands at index N / 2) and its inverse, rotation left by N / 2.
// Both vectors of one shape; out may be x.
int QNTP_doublevector_fftshift(const QNTP_doublematrix *x, QNTP_doublematrix *out);
int QNTP_doublevector_fftshift_unsafe(const QNTP_doublematrix *x, QNTP_doublematrix *out);
int QNTP_doublevector_ifftshift(const QNTP_doublematrix *x, QNTP_doublematrix *out);
int QNTP_doublevector_ifftshift_unsafe(const QNTP_doublematrix *x, QNTP_doublematrix *out);

#ifdef __cplusplus
}
#endif

#endif
