// The cost model of a unit-selection voice: named cost functions, each one distance metric
// (qndr_dm.h) over one or more features with a weight, optional parameters and an optional cost
// matrix (qndr_cmtxmgr.h); one join penalty per phone (the tij costs); and the computations of
// target and join costs that the lattice search and the pruning evaluate.
//
// Target cost functions (indices 0 to T - 1) compare a unit's target vector with a candidate
// token's stored vector; join cost functions (T to count - 1) the left token's vector (read at
// their pre features) with the right token's (at their post features). A cost combines its
// weighted terms by the calc mode: 0 sum, 1 maximum, 2 product (the first non-zero term added),
// any other value keeps the cost 0. Weights and parameters are per-unit copies the lattice keeps.
//
// Early stopping. A bounded cost may stop once its running value passes the bound only where no
// later term can bring it down: in calc mode 1 always, in calc mode 0 when every remaining term
// has a weight of 0 or more and a metric whose values cannot be negative (hybrid log-likelihoods,
// lsfw, float matrices and localp or tgtp with a negative gradient can), never in mode 2. The
// point from which that holds is QNDR_cfmgr_tgt_safe_from / QNDR_cfmgr_join_safe_from, computed
// once per unit from its weights and parameters.
//
// Image form (after the feature manager's part; values 32-bit in the writer's byte order): u32 n,
// T, J, P, L, X; L feature indices; L feature positions; P parameters; n records of 8 i32 (index,
// metric, parameter count, first parameter, feature count, first feature, matrix index or -1,
// prune flag); n internal weights, n external weights, n scales (floats); X tij costs; n
// NUL-terminated names; optionally the 8 bytes "DMLOOKUP", padding, u32 m and m metric names
// (the records' metrics then index this list); padding; the cost-matrix store.
//
// Build operations report "Cf: ..." lines into the voice's error buffer and return 0 on failure.
// Every function accepts NULL handles and answers with its failure value.
#ifndef QN_UNITSEL_QNDR_CFMGR_H
#define QN_UNITSEL_QNDR_CFMGR_H

#include <stdint.h>

#include "foundation/qntp_dict.h"
#include "unitsel/qndr_cmtxmgr.h"
#include "unitsel/qndr_dm.h"
#include "utterance/qndr_spurt.h"
#include "voice/qndr_voice.h"

#ifdef __cplusplus
extern "C" {
#endif

struct QNDR_cf {
  QNDR_cfmgr *mgr;
  int32_t index;
  int32_t metric;       // index in QNDR_DM_LBL
  int32_t hybrid;       // non-zero for metrics 18 to 22
  int32_t nparams, first_param;
  int32_t nfeats, first_feat;  // a join cost function owns 2 x nfeats entries: pre, then post
  int32_t matrix_index;        // -1 for none
  int32_t prune;
  int32_t scale;        // 10^exponent of its first feature (finalise); 1 without features
  float inv_scale;
  const QNDR_cmtx *matrix;
  int32_t nonneg;       // finalise: the metric's values are never negative (see the header)
};

struct QNDR_cfmgr {
  QNDR_voice *voice;
  int32_t owns;         // 1: the arrays are the manager's own; 0: they lie in an image
  int32_t calc;
  QNTP_dict *names;
  QNTP_dict *dm_names;  // the "DMLOOKUP" list, when present
  QNDR_cf *cfs;
  QNDR_dm_fn *fns;      // one per cost function, bound by finalise
  QNDR_cmtxmgr *cmtx;
  float *intw, *extw, *scales;
  int32_t capacity, count, ntgt, njoin, nparams, nfeats, ntij;
  int32_t feat_cap;
  int32_t *feats;       // feature-architecture indices
  int32_t param_cap;
  int32_t *params;
  int32_t *fpos;        // positions of the features in a vector
  float *tij;           // one per phone id 1 to ntij
  float dnnpros_widen;
  int32_t finalised;
  int32_t zero_param;   // the one parameter of a manager that has none
};

// A model of the hybrid costs: the two arrays of one state or the duration (mean, variance).
typedef struct QNDR_hycost_model {
  const double *mu, *v;
  int32_t n;            // values of each array
} QNDR_hycost_model;

// Construction and image.
QNDR_cfmgr *QNDR_cfmgr_new(int32_t capacity, int32_t matrix_capacity, int32_t with_lookup);
// The manager over size bytes of a 4-byte aligned image, read in place (arrays point into it).
// Counts, indices, positions (below the run width for target costs, the full width for join
// costs, as the voice's feature architecture has them), parameters, matrices and the metric list
// are checked in 64 bits; NULL for a damaged image. *used gets the bytes the part takes.
QNDR_cfmgr *QNDR_cfmgr_new_const(QNDR_voice *voice, const char *image, uint64_t size, uint64_t *used);
void QNDR_cfmgr_delete(QNDR_cfmgr *mgr);
uint32_t QNDR_cfmgr_desc_sz(const QNDR_cfmgr *mgr);
uint32_t *QNDR_cfmgr_fill_desc(const QNDR_cfmgr *mgr, uint32_t *out);
uint64_t QNDR_cfmgr_data_sz(const QNDR_cfmgr *mgr);
char *QNDR_cfmgr_fill_data(const QNDR_cfmgr *mgr, char *out);

// Building (texts with lengths; a negative length means up to the NUL).
int32_t QNDR_cfmgr_add_cfmgr(QNDR_voice *voice, int32_t capacity, int32_t matrix_capacity,
                             int32_t with_lookup);
int QNDR_cfmgr_add_cf(QNDR_voice *voice, const char *name, int32_t name_length,
                      const char *metric, int32_t metric_length, const char *feats,
                      int32_t feats_length, const char *post, int32_t post_length,
                      const char *matrix, int32_t matrix_length);
int QNDR_cfmgr_set_params(QNDR_voice *voice, const char *name, int32_t name_length,
                          const char *text, int32_t text_length);
int QNDR_cfmgr_set_weights(QNDR_voice *voice, const char *name, int32_t name_length, float weight,
                           float scale);
float QNDR_cfmgr_get_weights(const QNDR_voice *voice, const char *name, int32_t name_length);
float QNDR_cfmgr_get_scaling(const QNDR_voice *voice, const char *name, int32_t name_length);
int QNDR_cfmgr_set_prn(QNDR_voice *voice, const char *name, int32_t name_length, int32_t flag);
int32_t QNDR_cfmgr_get_prn(QNDR_voice *voice, const char *name, int32_t name_length);
int QNDR_cfmgr_set_tij(QNDR_voice *voice, const char *phone, int32_t length, float cost);
float QNDR_cfmgr_get_tij(QNDR_voice *voice, const char *phone, int32_t length);
int QNDR_cfmgr_finalise(QNDR_voice *voice);

// Queries.
int32_t QNDR_cfmgr_no_tgts(const QNDR_voice *voice);
int32_t QNDR_cfmgr_no_joins(const QNDR_voice *voice);
int32_t QNDR_cfmgr_get_calc(const QNDR_voice *voice);
void QNDR_cfmgr_set_calc(QNDR_voice *voice, int32_t mode);
const QNDR_cf *QNDR_cfmgr_cfstr(const QNDR_voice *voice, const char *name, int32_t length);
const char *QNDR_cfmgr_cost_name(const QNDR_voice *voice, int32_t i);
const QNDR_cmtx *QNDR_cfmgr_cmtx(const QNDR_voice *voice, const char *name, int32_t length);
void QNDR_cfmgr_set_dnnpros_widen(QNDR_voice *voice, float factor);
float QNDR_cfmgr_get_dnnpros_widen(const QNDR_voice *voice);
// The tij cost of a phone id; 0 for id 0 or one the table lacks.
float QNDR_cfmgr_tij_of(const QNDR_cfmgr *mgr, int32_t phone_id);

// Cost computations. The spurt and unit serve the hybrid costs (NULL: hybrid values are 0).
float QNDR_cfmgr_metric(const QNDR_cf *cf, const QNDR_spurt *spurt, int32_t unit,
                        const int32_t *left, const int32_t *right, const int32_t *params);
float QNDR_cfmgr_tgt_cost(const QNDR_cfmgr *mgr, const QNDR_spurt *spurt, int32_t unit,
                          const int32_t *target, const int32_t *token, const float *weights,
                          const int32_t *params);
// The target cost function from which every later term is known not to lower the cost.
int32_t QNDR_cfmgr_tgt_safe_from(const QNDR_cfmgr *mgr, const float *weights, const int32_t *params);
int32_t QNDR_cfmgr_join_safe_from(const QNDR_cfmgr *mgr, const float *weights, const int32_t *params);
// The target cost, stopping once the running cost exceeds the bound where that is sound (from
// target cost function safe_from - 1 on); 0 at once for a negative bound or no target costs.
float QNDR_cfmgr_tgt_cost_bounded(const QNDR_cfmgr *mgr, const QNDR_spurt *spurt, int32_t unit,
                                  const int32_t *target, const int32_t *token, const float *weights,
                                  const int32_t *params, float bound, int32_t safe_from);
// One join cost function's metric value for a left and a right token (0 for hybrid ones).
float QNDR_cfmgr_join_cf(const QNDR_cf *cf, const int32_t *left, const int32_t *right,
                         const int32_t *params);
// The join cost of two tokens under the right unit's weights, stopping once it exceeds margin
// where that is sound (join cost function index safe_from on, as QNDR_cfmgr_join_safe_from).
float QNDR_cfmgr_join_cost(const QNDR_cfmgr *mgr, const int32_t *left, const int32_t *right,
                           const float *weights, const int32_t *params, float margin,
                           int32_t safe_from);

#ifdef __cplusplus
}
#endif

#endif
