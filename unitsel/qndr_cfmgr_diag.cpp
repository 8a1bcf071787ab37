/*
 * Recomputes target and join costs one cost function at a time and reports the raw value and
 * weight behind each, and prints the cost model. The four explaining entry points differ only in
 * which cost functions they cover, whether hybrid values are computed, and where the terms go;
 * each builds a Terms and hands it to one shared loop. That loop checks its inputs, evaluates the
 * functions in index order and combines the weighted values by the manager's calc mode. The tij
 * functions go another way: they read the spurt's lattice for the part of a join that no cost
 * function measures. Nothing here changes the voice or the lattice.
 */
#include "unitsel/qndr_cfmgr_diag.h"

#include "foundation/qntp_dump.h"
#include "unitsel/qndr_featmgr.h"
#include "unitsel/qndr_fx.h"
#include "unitsel/qndr_ltcmgr.h"
#include "unitsel/qndr_unitsel_internal.h"
#include "utterance/qndr_voice_tkn.h"

namespace {

const QNDR_cfmgr *mgr_of(const QNDR_voice *v) { return v ? v->cfmgr : nullptr; }

// Where the terms of an explanation go: growing arrays, or row 0 of a caller's tables.
struct Terms {
  QNTP_floatarray *raws = nullptr, *weights = nullptr;
  QNDR_farray *raw_row = nullptr, *weight_row = nullptr;
  // Counts terms from the first function explained, not from index 0 of the manager: with 5 target
  // functions out of 8, join functions 5 to 7 land in columns 0 to 2.
  int32_t col = 0;
  void put(float raw, float w) {
    if (raws) QNTP_floatarray_add(raws, raw);
    if (weights) QNTP_floatarray_add(weights, w);
    QNDR_farray_set(raw_row, 0, col, raw);
    QNDR_farray_set(weight_row, 0, col, w);
    ++col;
  }
};

// A caller's table must hold a column for every term before anything is written into it.
bool holds(const QNDR_farray *table, int32_t terms) {
  // A null table passes, as an output that was not asked for.
  return !table || (QNDR_farray_rows(table) >= 1 && QNDR_farray_cols(table) >= terms);
}

void clear(QNTP_floatarray *a) {
  if (a) QNTP_floatarray_clear(a);
}

enum Values {
  kWithHybrid,   // target costs: the hybrid values of the spurt's unit
  kMetricsOnly,  // joins and the legacy forms: the bound metric functions, hybrid costs 0
};

enum Side { kTargets, kJoins };

// The target or join cost functions over vectors a and b, term by term. The cost combines
// w x raw as QNDR_cfmgr_tgt_cost and QNDR_cfmgr_join_cost do, skipping a weight of 0 as they do:
// a zero term would make a product 0, and the term of an infinite raw value (lsfw) would be NaN.
float explain(const QNDR_voice *voice, Side side, Values values, const QNDR_spurt *s, int32_t t,
              const int32_t *a, const int32_t *b, const float *w, const int32_t *p, Terms &out) {
  // Cleared ahead of the checks, so that an early return leaves empty arrays and not the terms of
  // an earlier call.
  clear(out.raws);
  clear(out.weights);
  const QNDR_cfmgr *m = mgr_of(voice);
  if (!m || !m->cfs || !a || !b || !w || !p) return 0.0f;
  // The range is half open, and k stays the manager-wide index: weights are read as w[k] for joins
  // too, not counted from the first join function.
  const int32_t from = side == kTargets ? 0 : m->ntgt, to = side == kTargets ? m->ntgt : m->count;
  // Both tables are tested before the loop starts, so a refusal cannot leave one filled and the
  // other not.
  if (!holds(out.raw_row, to - from) || !holds(out.weight_row, to - from)) return 0.0f;
  float cost = 0.0f;
  for (int32_t k = from; k < to; ++k) {
    const QNDR_cf *cf = &m->cfs[k];
    const float raw = values == kWithHybrid ? QNDR_cfmgr_metric(cf, s, t, a, b, p)
                                            : QNDR_cfmgr_join_cf(cf, a, b, p);
    // Reported before the weight is tested, so a function that is switched off still shows its raw
    // value.
    out.put(raw, w[k]);
    // No bound applies here, so the result can exceed a bounded cost that stopped early. With raw
    // values 3 and 4 and weights 2 and 0.5 the terms are 6 and 2: mode 0 gives 8, mode 1 gives 6,
    // mode 2 gives 12.
    if (w[k] != 0.0f) cost = qn::us::combine(m->calc, cost, w[k] * raw);
  }
  return cost;
}

// The table pointers stay null, so the terms go to the growing arrays alone; into_rows is the
// reverse.
Terms into_arrays(QNTP_floatarray *raws, QNTP_floatarray *weights) {
  Terms out;
  out.raws = raws;
  out.weights = weights;
  return out;
}

Terms into_rows(QNDR_farray *raws, QNDR_farray *weights) {
  Terms out;
  out.raw_row = raws;
  out.weight_row = weights;
  return out;
}

}  // namespace

extern "C" {

float QNDR_cfmgr_calc_tgtcost_diag(const QNDR_spurt *spurt, int32_t t, const QNDR_voice *voice,
                                   const int32_t *target, const int32_t *token, const float *weights,
                                   const int32_t *params, QNTP_floatarray *raws,
                                   QNTP_floatarray *weights_out) {
  Terms out = into_arrays(raws, weights_out);
  return explain(voice, kTargets, kWithHybrid, spurt, t, target, token, weights, params, out);
}

// The vectors are only tested for null, so that labels are refused for the same missing vectors as
// the explanation. Name k belongs to value k of QNDR_cfmgr_calc_tgtcost_diag, as both count target
// functions from 0.
int QNDR_cfmgr_calc_tgtcost_labels(const QNDR_voice *voice, const int32_t *target,
                                   const int32_t *token, const float *, const int32_t *,
                                   QNTP_strarray *names, QNTP_strarray *names_too) {
  const QNDR_cfmgr *m = mgr_of(voice);
  if (!m || !target || !token) return 0;
  QNTP_strarray *const both[2] = {names, names_too};
  // Each array is cleared just before it is filled, so passing the same one twice leaves a single
  // set of names.
  for (QNTP_strarray *a : both) {
    if (!a) continue;
    QNTP_strarray_clear(a);
    for (int32_t k = 0; k < m->ntgt; ++k) QNTP_strarray_add(a, QNDR_cfmgr_cost_name(voice, k), -1);
  }
  return 1;
}

float QNDR_cfmgr_calc_joincost_diag(const QNDR_spurt *spurt, int32_t t, const QNDR_voice *voice,
                                    const int32_t *left, const int32_t *right, const float *weights,
                                    const int32_t *params, QNTP_floatarray *raws,
                                    QNTP_floatarray *weights_out) {
  Terms out = into_arrays(raws, weights_out);
  return explain(voice, kJoins, kMetricsOnly, spurt, t, left, right, weights, params, out);
}

float QNDR_cfmgr_calc_tgtcost_diag_legacy(const QNDR_voice *voice, const int32_t *target,
                                          const int32_t *token, const float *weights,
                                          const int32_t *params, QNDR_farray *raws,
                                          QNDR_farray *weights_out) {
  Terms out = into_rows(raws, weights_out);
  return explain(voice, kTargets, kMetricsOnly, nullptr, 0, target, token, weights, params, out);
}

float QNDR_cfmgr_calc_joincost_diag_legacy(const QNDR_voice *voice, const int32_t *left,
                                           const int32_t *right, const float *weights,
                                           const int32_t *params, QNDR_farray *raws,
                                           QNDR_farray *weights_out) {
  Terms out = into_rows(raws, weights_out);
  return explain(voice, kJoins, kMetricsOnly, nullptr, 0, left, right, weights, params, out);
}

float QNDR_cfmgr_calc_tijcost_tk_diag(const QNDR_spurt *spurt, int32_t t, const int32_t *left,
                                      const int32_t *right, int32_t right_p1, int32_t right_p2,
                                      QNTP_floatarray *out) {
  clear(out);
  const QNDR_ltcmgr *m = spurt ? spurt->ltc : nullptr;
  // Slot t's join is the one from slot t - 1: slot 0 has none, and the penalty of a first half
  // reads the slot before.
  if (!m || !left || !right || t < 1 || t >= m->n_slots) return 0.0f;
  const float tij = QNDR_ltcmgr_tij(m, t);
  const float a = QNDR_ltcmgr_joinpos(m, right_p1, right_p2);
  const bool consecutive = QNDR_ltcmgr_consecutive(m, left, right) != 0;
  // All three parts are reported even when the tokens are consecutive and the first two do not
  // count. With tij 0.5 and a 0.25, out gets 0.5, 0.25 and the flag; the return value is 0.75 only
  // for tokens that are not consecutive.
  if (out) {
    QNTP_floatarray_add(out, tij);
    QNTP_floatarray_add(out, a);
    QNTP_floatarray_add(out, consecutive ? 1.0f : 0.0f);
  }
  // A natural join replaces the sum altogether: it is either free or QNDR_LTC_NO_COST, decided by
  // the right token's second phone.
  if (consecutive) return QNDR_ltcmgr_natural_free(m, right_p2) ? 0.0f : QNDR_LTC_NO_COST;
  return tij + a;
}

float QNDR_cfmgr_calc_tijcost_diag(const QNDR_spurt *spurt, int32_t t, int32_t left_p1,
                                   int32_t left_p2, int32_t left_index, int32_t right_p1,
                                   int32_t right_p2, int32_t right_index, QNTP_floatarray *out) {
  const QNDR_voice *v = spurt ? spurt->voice : nullptr;
  const int32_t *left = QNDR_voice_tk(v, left_p1, left_p2, left_index);
  const int32_t *right = QNDR_voice_tk(v, right_p1, right_p2, right_index);
  // A token that was not found arrives as null, and the callee then clears out and returns 0.
  return QNDR_cfmgr_calc_tijcost_tk_diag(spurt, t, left, right, right_p1, right_p2, out);
}

void TEMP_print_cost_architecture(const QNDR_voice *voice) {
  const QNDR_cfmgr *m = mgr_of(voice);
  if (!m || !m->cfs) return;
  const QNDR_featmgr *fm = voice->featmgr;
  // Goes from an entry of the manager's feature list to a feature of the feature manager, then to
  // its label index. Each step is range-checked, and a failed one prints a hyphen instead of
  // reading past an array.
  auto feature_name = [&](int32_t entry) -> const char * {
    const int32_t fi = entry >= 0 && entry < m->nfeats ? m->feats[entry] : -1;
    if (!fm || fi < 0 || fi >= fm->count) return QNTP_HYPHEN;
    const int32_t aidx = fm->feats[fi].aidx;
    return aidx >= 0 && aidx < QNDR_FX_NO_FEATS ? QNDR_FX_LBL[aidx] : QNTP_HYPHEN;
  };
  for (int32_t k = 0; k < m->count; ++k) {
    const QNDR_cf &cf = m->cfs[k];
    // The metric indexes the label and parameter tables, so one outside their range prints a
    // hyphen and skips the parameter lines.
    const bool known = cf.metric >= 0 && cf.metric < QNDR_DM_NO_METRICS;
    const bool join = k >= m->ntgt;
    const char *name = QNDR_cfmgr_cost_name(voice, k);
    QNTP_dump_printf("%s cidx:%d dmidx:%d %s p:%d f:%d pridx:%d ffidx:%d extw:%.3f scale: %.3f intw: %.7f\n",
                     name ? name : QNTP_HYPHEN, cf.index, cf.metric, known ? QNDR_DM_LBL[cf.metric] : QNTP_HYPHEN,
                     cf.nparams, cf.nfeats, cf.first_param, cf.first_feat, m->extw[k], m->scales[k], m->intw[k]);
    QNTP_dump_printf("%s%s\n", join ? "\tJoin Cost: " : "\tTarget Cost: ", cf.matrix ? "Matrix" : "No Matrix");
    // A metric's parameter labels lie side by side from its QNDR_DM_PARAM_IDX entry. The values
    // printed are the manager's own, not a unit's copies; one beyond the parameter array shows as
    // 0.
    for (int32_t j = 0; j < cf.nparams && known; ++j) {
      const int32_t label = QNDR_DM_PARAM_IDX[cf.metric] + j;
      const int32_t at = cf.first_param + j;
      QNTP_dump_printf("%s=%d\n", label < QNDR_DM_NO_PLBL ? QNDR_DM_PLBL[label] : QNTP_HYPHEN,
                       at < m->nparams ? m->params[at] : 0);
    }
    QNTP_dump_printf("%s", join ? "Pre Feats: " : "Tgt Feats: ");
    for (int32_t e = 0; e < cf.nfeats; ++e) QNTP_dump_printf("%s ", feature_name(cf.first_feat + e));
    QNTP_dump_printf("\n");
    if (join) {
      QNTP_dump_printf("Pst Feats: ");
      // The post features follow the pre features in the same list: with first_feat 10 and nfeats
      // 2, entries 10 and 11 are pre, 12 and 13 post.
      for (int32_t e = 0; e < cf.nfeats; ++e) QNTP_dump_printf("%s ", feature_name(cf.first_feat + cf.nfeats + e));
      QNTP_dump_printf("\n");
    }
  }
  QNTP_dump_printf("Tij costs:\n");
  const uint32_t phones = QNDR_voice_no_phones(voice);
  // Phone ids start at 1. The second test keeps the cast to a signed id in range, and also ends
  // the loop for a count of UINT32_MAX, which the first test alone would never do.
  for (uint32_t id = 1; id <= phones && id <= static_cast<uint32_t>(INT32_MAX); ++id)
    QNTP_dump_printf("%s:%.3f ", QNDR_voice_pidx2phone(voice, static_cast<int32_t>(id)),
                     QNDR_cfmgr_tij_of(m, static_cast<int32_t>(id)));
  QNTP_dump_printf("\n");
}

}  // extern "C"
