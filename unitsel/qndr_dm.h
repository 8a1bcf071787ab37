// Distance metrics of the cost functions: 18 metric functions over 32-bit feature values
// (indices 0 to 17 of QNDR_DM_LBL) and five hybrid costs (18 to 22) that compare a candidate with
// statistical models and have no metric function.
//
// A metric function takes (cost function, positions of its features in the left vector, in the
// right vector, left vector, right vector, the cost function's own parameters) and returns a
// float: for a target cost the left vector is the unit's target vector and the right one the
// candidate token's, for a join cost the left and right tokens'. Feature values are fixed-point
// numbers, ids or flags; differences and sums of 32-bit values wrap as 32-bit integers do, and
// products of parameters and scales are computed in 64 bits and saturated.
#ifndef QN_UNITSEL_QNDR_DM_H
#define QN_UNITSEL_QNDR_DM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QNDR_DM_NO_METRICS 23
#define QNDR_DM_NO_FUNCTIONS 18
#define QNDR_DM_FIRST_HYBRID 18
#define QNDR_DM_NO_PLBL 11

typedef struct QNDR_cf QNDR_cf;
typedef float (*QNDR_dm_fn)(const QNDR_cf *cf, const int32_t *left_pos, const int32_t *right_pos,
                            const int32_t *left, const int32_t *right, const int32_t *params);

extern const char *const QNDR_DM_LBL[QNDR_DM_NO_METRICS];
extern const QNDR_dm_fn QNDR_DM_FUNCTIONS[QNDR_DM_NO_FUNCTIONS];
extern const int32_t QNDR_DM_NO_FEATS[QNDR_DM_NO_METRICS];
extern const int32_t QNDR_DM_FEAT_IDX[QNDR_DM_NO_METRICS];
extern const int32_t QNDR_DM_FEAT_WIDTHS[];
extern const int32_t QNDR_DM_NO_PARAMS[QNDR_DM_NO_METRICS];
extern const int32_t QNDR_DM_PARAM_IDX[QNDR_DM_NO_METRICS];
extern const char *const QNDR_DM_PLBL[QNDR_DM_NO_PLBL];
extern const int32_t QNDR_DM_PFEAT[QNDR_DM_NO_PLBL];

// The first metric whose first length characters equal the name's (length < 0: the whole name),
// so that "lsf" finds lsf and not lsfw; -1 when none does.
int32_t QNDR_dm_lookup(const char *name, int32_t length);
// The fast logarithm of the absolute-semitone metric, in float arithmetic.
float QNDR_dm_fastlog(float r);

float dm_abs(const QNDR_cf *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *);
float dm_absst(const QNDR_cf *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *);
float dm_eqs(const QNDR_cf *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *);
float dm_eqsor(const QNDR_cf *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *);
float dm_eqsz(const QNDR_cf *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *);
float dm_example(const QNDR_cf *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *);
float dm_kij(const QNDR_cf *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *);
float dm_lax(const QNDR_cf *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *);
float dm_localp(const QNDR_cf *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *);
float dm_lsf(const QNDR_cf *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *);
float dm_lsfw(const QNDR_cf *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *);
float dm_sqrn(const QNDR_cf *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *);
float dm_tgtp(const QNDR_cf *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *);
float dm_xmatrix(const QNDR_cf *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *);
float dm_yeqctx(const QNDR_cf *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *);
float dm_flsf(const QNDR_cf *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *);
float dm_lsf12(const QNDR_cf *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *);
float dm_matrix(const QNDR_cf *, const int32_t *, const int32_t *, const int32_t *, const int32_t *, const int32_t *);

#ifdef __cplusplus
}
#endif

#endif
