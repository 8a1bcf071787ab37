// Maximum-likelihood parameter generation: per-frame Gaussian predictions of a parameter, its
// first and its second time difference (means and variances) become the one trajectory that is
// most likely under all three, solved column by column. The windows are static (0, 1, 0), delta
// (-0.5, 0, 0.5) and delta-delta (1, -2, 1) over frames t - 1, t, t + 1; one nearly
// unconstrained frame is padded at each end (precision 1e-9; the leading one repeats the first
// frame's means, the trailing one has means 0). The normal equations W'PW c = W'Pm form a band of
// three diagonals, factored by banded Cholesky and solved by forward and backward substitution.
// A variance of 1e-9 or less counts as exact (precision 1e9).
//
// QNDSP_make_silent writes the silence of one acoustic feature type into one frame.
//
// Every function tolerates NULL and answers with its failure value; nothing is logged.
#ifndef QN_SYNTH_QNDSP_MLPG_H
#define QN_SYNTH_QNDSP_MLPG_H

#include <stdint.h>

#include "foundation/qntp_doublematrix.h"

#ifdef __cplusplus
extern "C" {
#endif

// Work memory for utterances of T frames, reused between calls (each (T + 2) rows).
typedef struct QNDSP_mlpg_mem {
  int32_t padded;                 // T + 2
  QNTP_doublematrix *means;       // x 3: static, delta, delta-delta of one column
  QNTP_doublematrix *precisions;  // x 3
  QNTP_doublematrix *solution;    // x 1
  QNTP_doublematrix *factor;      // x 3: the Cholesky factor, main and two upper diagonals
  QNTP_doublematrix *rhs;         // x 1
  QNTP_doublematrix *band;        // x 3: main and two upper diagonals of W'PW
} QNDSP_mlpg_mem;

// Memory for T frames (T >= 0); NULL when it cannot be made.
QNDSP_mlpg_mem *QNDSP_mlpg_mem_new(int32_t frames);
// Resizes it for T frames (T >= 0); 1, or 0 for NULL, a negative T or no memory.
int QNDSP_mlpg_mem_setdur(QNDSP_mlpg_mem *mem, int32_t frames);
void QNDSP_mlpg_mem_delete(QNDSP_mlpg_mem *mem);

// Smooths every column of T x D means: the six inputs must all be T x D with their storage,
// output at least T x D (its first T rows and D columns are written). memory NULL: a temporary
// one is made. 1; 0, writing nothing, for a NULL or mis-shaped argument; 0 as well when a
// column's normal matrix is not positive definite (non-finite inputs), leaving that column and
// the later ones unwritten. D = 0 returns 1 at once.
int QNDSP_mlpg(const QNTP_doublematrix *mean, const QNTP_doublematrix *delta_mean,
               const QNTP_doublematrix *delta2_mean, const QNTP_doublematrix *variance,
               const QNTP_doublematrix *delta_variance, const QNTP_doublematrix *delta2_variance,
               QNDSP_mlpg_mem *memory, QNTP_doublematrix *output);

// Copies source into destination (same shape, both with their storage), then silences row of
// the destination by the acoustic feature type (QNDSP_ACF_TYPE): MCEP, PVOICE and F0 first value
// 0.0; BLSF and BNDAP the whole row 0.0; LF0 first value -1e9; ENERGY first value -1.0; any
// other type the whole row 0.0 with the result 0. PVOICE, F0 and LF0 need a single column (0
// after the copy otherwise). 0, changing nothing, for a row outside the matrix or bad matrices.
int QNDSP_make_silent(const QNTP_doublematrix *source, int32_t row, int32_t acf_type,
                      QNTP_doublematrix *destination);

#ifdef __cplusplus
}
#endif

#endif
