// The MLSA filter's FIR stages (qndsp_mlsa.h) one form per instruction set, for the state to pick
// once, and the post-filter's energies of two or four frames at once in AVX2 lanes. Each form does the arithmetic of the plain one lane by lane, in the same order; the AVX2
// form lives in a file of its own, the only one of this folder built for that instruction set,
// and is called only where the processor has it.
#ifndef QN_SYNTH_QNDSP_MLSA_SIMD_H
#define QN_SYNTH_QNDSP_MLSA_SIMD_H

#include <stdint.h>

namespace qn::dnn::mlsa {

// Lanes of the FIR delay lines: the seven stages of the Pade approximant, and one idle lane.
constexpr int kFirLanes = 8;

// The seven FIR stages side by side (lane s of every row of d is stage s + 1's delay line, rows
// 0 .. m + 1): inputs x, outputs y, all-pass constant a with aa = 1 - a a.
void fir_plain(const double *x, const double *b, double *d, double *y, int64_t m, double a, double aa);
void fir_avx2(const double *x, const double *b, double *d, double *y, int64_t m, double a, double aa);

// The post-filter's energy measure of four mel-cepstra side by side (c[i x 4 + s], n values
// each) into e[0..3], g and r holding 4 x 64 values of work: the measure of qndsp_mlsa_lanes.h.
void energy4_avx2(const double *c, int64_t n, double a, double *g, double *r, double *e);
// The same of two such sets of four at once (cA, cB) into e[0..7], g and r holding 2 x 4 x 64
// values of work.
void energy8_avx2(const double *cA, const double *cB, int64_t n, double a, double *g, double *r, double *e);

}  // namespace qn::dnn::mlsa

#endif
