// A unit's cost functions made ready for the many tokens the search and the pruning compare under
// them: the terms of non-zero weight in order, each with its metric, weight and parameters, and
// what depends on one side only resolved once per unit rather than per pair.
//
// A target plan holds the unit's target values that its terms read, packed one after another, so
// that a candidate is compared by reading its own vector alone. A join plan packs the values its
// terms read from a token into a short row, a left row (the pre features) and a right row (the
// post features), so that the join of every left with every right nominee reads two short rows
// that lie together instead of two whole vectors.
//
// The costs are those of QNDR_cfmgr_tgt_cost, QNDR_cfmgr_tgt_cost_bounded and QNDR_cfmgr_join_cost
// (qndr_cfmgr.h) bit for bit: the same metric arithmetic in the same order, combined by the same
// rule, and bounded sums stopping exactly where those stop, including after a term of weight 0
// that the plan leaves out.
//
// A plan owns its arrays and is made again for every unit; it grows but never shrinks. Every
// function accepts NULL handles and answers with its failure value.
#ifndef QN_UNITSEL_QNDR_CFMGR_PLAN_H
#define QN_UNITSEL_QNDR_CFMGR_PLAN_H

#include <stdint.h>

#include "unitsel/qndr_cfmgr.h"

#ifdef __cplusplus
extern "C" {
#endif

// Candidate values for which a target plan remembers the cost of a matrix term.
#define QNDR_CFMGR_PLAN_MEMO 128
// The most candidates whose target costs are made together.
#define QNDR_CFMGR_PLAN_BLOCK 64

typedef struct QNDR_cfmgr_term {
  const QNDR_cf *cf;
  int32_t index;      // the cost function's index
  QNDR_dm_fn fn;      // the metric function; NULL for a hybrid cost
  int32_t metric;
  float w;
  int32_t stop;       // the bounded sum may stop after this term
  int32_t lpos[2];    // its left values: in the target values or the left row
  int32_t rpos[2];    // its right values: in the token vector (target) or the right row (join)
  const int32_t *params;
  int32_t memo;       // target plans: its row of remembered matrix costs, -1 for none
} QNDR_cfmgr_term;

typedef struct QNDR_cfmgr_plan {
  const QNDR_cfmgr *mgr;
  int32_t calc;
  int32_t n, cap;          // terms
  QNDR_cfmgr_term *terms;
  int32_t stop_first;      // the bounded sum may stop before the first term
  int32_t lwidth, rwidth;  // values of a left and a right row (join plans)
  int32_t *values;         // the target's values (target plans)
  int32_t nvalues, cap_values;
  const int32_t *target;   // the whole target vector, for hybrid costs
  float *memo;             // remembered matrix costs, QNDR_CFMGR_PLAN_MEMO per matrix term
  int32_t cap_memo;
  // Target plans: the running costs of the candidates of the last runs after each term, lanes
  // of them per term (their count rounded up to four).
  float *runs;
  int32_t cap_runs;
  int32_t lanes;
  int32_t stop_from;       // the first term after which a bounded sum may stop; every later one too
  // Target plans, from term stop_from on: the highest of the running costs of each candidate so
  // far (not a number once one was not), so that the term a bounded sum stops at is found by
  // halving; maxed is 0 when the last runs were made without them.
  float *maxes;
  int32_t cap_maxes;
  int32_t maxed;
  const int32_t *params;   // the unit's parameters
  int32_t usable;          // 0: the plan could not be made; callers use qndr_cfmgr.h instead
  // Join plans: 1 when the first term sums six distances (lsf, lsf12), the sum adds (calc 0) and
  // no later term can lower it, so that the first term's weighted value alone bounds from below
  // every cost the sum returns.
  int32_t first_bounds;
} QNDR_cfmgr_plan;

// Frees what the plan holds and empties it.
void QNDR_cfmgr_plan_free(QNDR_cfmgr_plan *plan);

// The target plan of a unit: its weights and parameters (the lattice slot's rows), its target
// vector and the first target cost function from which a bounded sum may stop
// (QNDR_cfmgr_tgt_safe_from). 1, or 0 (plan not usable) without a manager, weights, parameters
// or target, or when memory is short.
int QNDR_cfmgr_plan_target(QNDR_cfmgr_plan *plan, const QNDR_cfmgr *mgr, const float *weights,
                           const int32_t *params, const int32_t *target, int32_t safe_from);
// QNDR_cfmgr_tgt_cost of the plan's unit for a candidate token (its whole vector; not NULL).
float QNDR_cfmgr_plan_target_cost(const QNDR_cfmgr_plan *plan, const QNDR_spurt *spurt,
                                  int32_t unit, const int32_t *token);
// QNDR_cfmgr_tgt_cost_bounded of the plan's unit for a candidate token (not NULL).
float QNDR_cfmgr_plan_target_cost_bounded(const QNDR_cfmgr_plan *plan, const QNDR_spurt *spurt,
                                          int32_t unit, const int32_t *token, float bound);

// The target costs of count (1 to QNDR_CFMGR_PLAN_BLOCK) candidates at once (their whole vectors,
// not NULL), kept as the running cost of each after every term, from which the two costs below
// are read. 1, or 0 when the plan is not usable or memory is short.
int QNDR_cfmgr_plan_target_runs(QNDR_cfmgr_plan *plan, const QNDR_spurt *spurt, int32_t unit,
                                const int32_t *const *tokens, int32_t count);
// QNDR_cfmgr_plan_target_cost and QNDR_cfmgr_plan_target_cost_bounded of candidate k (from 0,
// below the count) of the last QNDR_cfmgr_plan_target_runs.
float QNDR_cfmgr_plan_run_cost(const QNDR_cfmgr_plan *plan, int32_t k);
float QNDR_cfmgr_plan_run_cost_bounded(const QNDR_cfmgr_plan *plan, int32_t k, float bound);

// The join plan of a right unit's weights and parameters, with the first join cost function from
// which the sum may stop (QNDR_cfmgr_join_safe_from). 1, or 0 as for a target plan.
int QNDR_cfmgr_plan_join(QNDR_cfmgr_plan *plan, const QNDR_cfmgr *mgr, const float *weights,
                         const int32_t *params, int32_t safe_from);
// The left row (lwidth values) and the right row (rwidth values) of a token's vector (not NULL).
void QNDR_cfmgr_plan_left_row(const QNDR_cfmgr_plan *plan, const int32_t *token, int32_t *row);
void QNDR_cfmgr_plan_right_row(const QNDR_cfmgr_plan *plan, const int32_t *token, int32_t *row);
// QNDR_cfmgr_join_cost of the tokens whose rows are given, stopping past the margin as it does.
float QNDR_cfmgr_plan_join_cost(const QNDR_cfmgr_plan *plan, const int32_t *left_row,
                                const int32_t *right_row, float margin);
// The same for a plan whose first term bounds the sum (first_bounds), given that term's weighted
// value as computed for the rows; 0 for a plan without first_bounds.
float QNDR_cfmgr_plan_join_cost_after_first(const QNDR_cfmgr_plan *plan, const int32_t *left_row,
                                            const int32_t *right_row, float margin, float first);

#ifdef __cplusplus
}

namespace qn::us {

// QNDR_cfmgr_plan_join_cost_after_first without its checks, for the join search's walk: the plan
// is usable with first_bounds, and the rows are its own.
float join_cost_after_first(const QNDR_cfmgr_plan &plan, const int32_t *left_row, const int32_t *right_row,
                            float margin, float first);

// QNDR_cfmgr_plan_run_cost_bounded without its checks of the handle, for the pruning's loop over
// every candidate: the plan is usable, its last runs were made, and k is one of their candidates.
inline float run_cost_bounded(const QNDR_cfmgr_plan &plan, int32_t k, float bound) {
  if (bound < 0.0f || plan.mgr->ntgt == 0) return 0.0f;
  if (plan.stop_first && !(bound >= 0.0f)) return 0.0f;
  const int64_t L = plan.lanes;
  if (plan.maxed && plan.n > 0) {
    // The sum stops at the first term from stop_from on whose running cost is not within the
    // bound: the first whose highest cost so far is not.
    const int32_t last = plan.n - 1;
    // Most candidates stay within the bound to the end.
    if (last >= plan.stop_from && bound >= plan.maxes[L * last + k]) return plan.runs[L * last + k];
    int32_t lo = plan.stop_from, hi = plan.n;
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (!(bound >= plan.maxes[L * mid + k])) hi = mid;
      else lo = mid + 1;
    }
    return plan.runs[L * (lo < plan.n ? lo : plan.n - 1) + k];
  }
  float cost = 0.0f;
  for (int32_t i = 0; i < plan.n; ++i) {
    cost = plan.runs[L * i + k];
    if (plan.terms[i].stop && !(bound >= cost)) break;
  }
  return cost;
}

// run_cost_bounded where a cost past the bound need only be seen to be past it, for a caller
// whose bounds only fall: one past it (not within it) answers the highest running cost from
// stop_from on, which is past this bound and every lower one as the bounded cost is, without
// looking for the term the sum stops at.
inline float run_cost_within(const QNDR_cfmgr_plan &plan, int32_t k, float bound) {
  if (plan.maxed && plan.n > plan.stop_from && bound >= 0.0f && plan.mgr->ntgt > 0) {
    const int64_t at = static_cast<int64_t>(plan.lanes) * (plan.n - 1) + k;
    return bound >= plan.maxes[at] ? plan.runs[at] : plan.maxes[at];
  }
  return run_cost_bounded(plan, k, bound);
}

}  // namespace qn::us
#endif

#endif
