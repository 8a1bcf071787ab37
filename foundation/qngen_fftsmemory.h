// FFT set-up of one size: a forward and an inverse plan and one aligned single-precision work
// buffer, made once and reused for every frame; and the real-to-complex and complex-to-real
// transforms of double vectors through it. Transforms are unscaled, bins in natural order:
//   X[k] = sum_j x[j] e^(-2 pi i jk / n),   x[k] = Re sum_j X[j] e^(+2 pi i jk / n),
// so an inverse of a forward transform gives n times the input (rounded to single precision).
//
// Plans are made and destroyed under one process-wide lock (the FFT planner is not reentrant);
// executing needs no lock, but one set-up serves one thread at a time, since every transform
// overwrites its work buffer.
#ifndef QN_FOUNDATION_QNGEN_FFTSMEMORY_H
#define QN_FOUNDATION_QNGEN_FFTSMEMORY_H

#include <stdint.h>

#include "foundation/qntp_complexdoublearray.h"
#include "foundation/qntp_doublematrix.h"

#ifdef __cplusplus
extern "C" {
#endif

// A complex value of the work buffer: real part, then imaginary part.
typedef float QNGEN_fftcomplex[2];

typedef struct QNGEN_fftsmemory {
  uint32_t real;  // 1 for the real-input plans of QNGEN_fftsmemory_new_real
  uint32_t size;  // transform length n
  // Complex set-ups hold single-precision complex plans from input to output. Real set-ups hold
  // double-precision real plans that work in place on the whole buffer (n doubles in, n / 2 + 1
  // complex doubles out, and back).
  void *forward;
  void *inverse;
  // The work buffer: 16 n bytes aligned to 32 bytes; input is its first half, output the second
  // (input + 8 n bytes). An odd n gets no buffer (its size is no multiple of the alignment) and no
  // plans, so every transform through it fails.
  QNGEN_fftcomplex *input;
  QNGEN_fftcomplex *output;
} QNGEN_fftsmemory;

// NULL for n = 0 (or when memory runs out).
QNGEN_fftsmemory *QNGEN_fftsmemory_new(uint32_t n);
QNGEN_fftsmemory *QNGEN_fftsmemory_new_real(uint32_t n);
// NULL is ignored.
void QNGEN_fftsmemory_delete(QNGEN_fftsmemory *s);

// Forward transform of the first n values of x into X, which is made to hold exactly n values.
// Safe form: 0 unless x is usable and holds at least n values, the set-up is a complex one with
// its plans and buffer, and X is a complex double array.
int QNTP_doublevector_fft(const QNTP_doublematrix *x, QNGEN_fftsmemory *s, QNTP_complexdoublearray *X);
int QNTP_doublevector_fft_unsafe(const QNTP_doublematrix *x, QNGEN_fftsmemory *s,
                                 QNTP_complexdoublearray *X);
// Inverse transform of the first n values of X into the first n items of x (real parts only;
// the other items keep their values). Safe form as above, and X holds at least n values.
int QNTP_doublevector_ifft(const QNTP_complexdoublearray *X, QNGEN_fftsmemory *s, QNTP_doublematrix *x);
int QNTP_doublevector_ifft_unsafe(const QNTP_complexdoublearray *X, QNGEN_fftsmemory *s,
                                  QNTP_doublematrix *x);

// Real set-ups (QNGEN_fftsmemory_new_real), in double precision throughout. Forward: the first n
// values of x into the n / 2 + 1 bins 0 .. n / 2 of X, which is made to hold exactly that many
// (the other bins are the conjugates of these). Inverse: the n / 2 + 1 bins of X, read as the
// half of a Hermitian spectrum (the imaginary parts of bin 0 and, for even n, bin n / 2 are
// ignored), into the first n items of x, unnormalised. Safe forms: 0 unless the set-up is a real
// one with its plans and buffer, x is usable and holds at least n values, X is a complex double
// array (and for the inverse holds at least n / 2 + 1 bins).
int QNTP_doublevector_rfft(const QNTP_doublematrix *x, QNGEN_fftsmemory *s, QNTP_complexdoublearray *X);
int QNTP_doublevector_rfft_unsafe(const QNTP_doublematrix *x, QNGEN_fftsmemory *s,
                                  QNTP_complexdoublearray *X);
int QNTP_doublevector_irfft(const QNTP_complexdoublearray *X, QNGEN_fftsmemory *s, QNTP_doublematrix *x);
int QNTP_doublevector_irfft_unsafe(const QNTP_complexdoublearray *X, QNGEN_fftsmemory *s,
                                   QNTP_doublematrix *x);

// The process-wide lock around the FFT planner, for any other code that makes or destroys FFT
// plans in this process.
void QNGEN_fft_planner_lock(void);
void QNGEN_fft_planner_unlock(void);

#ifdef __cplusplus
}
#endif

#endif
