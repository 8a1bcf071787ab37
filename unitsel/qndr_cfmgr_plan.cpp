#include "unitsel/qndr_cfmgr_plan.h"

#include <math.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/qntp_mem.h"
#include "unitsel/qndr_dm_internal.h"
#include "unitsel/qndr_unitsel_internal.h"

namespace {

using qn::us::combine;

// A term whose metric has no function (and a hybrid one in a join) adds w x 0; a hybrid term of
// a target plan is computed from the spurt's models.
constexpr int32_t kZero = -1;
constexpr int32_t kHybrid = -2;
constexpr int32_t kRemembered = -3;  // a matrix metric whose costs the plan remembers
// Matrix metrics of a target plan read one value of the candidate and fixed ones of the target:
// their values for candidate values below this are remembered for the unit.
constexpr int32_t kMemo = QNDR_CFMGR_PLAN_MEMO;
static_assert((kMemo & (kMemo - 1)) == 0, "the remembered entries are a power of two");

template <class T>
bool reserve(T **a, int32_t *cap, int64_t need) {
  if (need <= *cap) return true;
  if (need > INT32_MAX / 2) return false;
  const int64_t n = need < 16 ? 16 : need;
  T *b = static_cast<T *>(QNTP_malloc(sizeof(T) * static_cast<size_t>(n)));
  if (!b) return false;
  QNTP_free(*a);
  *a = b;
  *cap = static_cast<int32_t>(n);
  return true;
}

int32_t width_of(const QNDR_cf &cf, int32_t i) {
  return QNDR_DM_FEAT_WIDTHS[QNDR_DM_FEAT_IDX[cf.metric] + i];
}

// Values the plan's terms read in all, from feature k = 0 to nfeats - 1 of each.
int64_t values_read(const QNDR_cfmgr *m, int32_t from, int32_t to, const float *w) {
  int64_t n = 0;
  for (int32_t k = from; k < to; ++k) {
    const QNDR_cf &cf = m->cfs[k];
    if (w[k] == 0.0f || cf.hybrid) continue;
    for (int32_t i = 0; i < cf.nfeats && i < 2; ++i) n += width_of(cf, i);
  }
  return n;
}

// The terms of cost functions from to to - 1 with a non-zero weight, and where a bounded sum
// may stop. The whole sums test k + 1 >= safe after every index k, a skipped one included, on a
// cost that a skipped index leaves as it was: so a plan may stop after a term when the test
// holds at some index from the term's own to the one before the next term (at the last of them,
// that is: when the next term's index is at least safe), and before its first term when it holds
// at an index before that term.
bool make_terms(QNDR_cfmgr_plan *p, const QNDR_cfmgr *m, int32_t from, int32_t to, const float *w,
                const int32_t *params, int32_t safe, bool join) {
  p->usable = 0;
  p->first_bounds = 0;
  p->mgr = m;
  p->calc = m->calc;
  p->params = params;
  p->n = 0;
  if (!reserve(&p->terms, &p->cap, to - from)) return false;
  for (int32_t k = from; k < to; ++k) {
    if (w[k] == 0.0f) continue;
    const QNDR_cf &cf = m->cfs[k];
    if (!cf.hybrid && cf.nfeats > 2) return false;
    QNDR_cfmgr_term &t = p->terms[p->n++];
    t.cf = &cf;
    t.index = k;
    t.w = w[k];
    t.params = params + cf.first_param;
    t.fn = !cf.hybrid && m->fns ? m->fns[k] : nullptr;
    t.metric = cf.hybrid ? (join ? kZero : kHybrid) : (t.fn ? cf.metric : kZero);
    t.memo = -1;
    t.lpos[0] = t.lpos[1] = t.rpos[0] = t.rpos[1] = 0;
  }
  int32_t next = to;
  p->stop_from = p->n;
  for (int32_t i = p->n - 1; i >= 0; --i) {
    p->terms[i].stop = next >= safe;
    if (p->terms[i].stop) p->stop_from = i;
    next = p->terms[i].index;
  }
  p->stop_first = next > from && next >= safe;
  return true;
}

// Inlined into the sums: the call would cost as much as the commonest metrics themselves.
#if defined(__GNUC__)
#define QN_PLAN_INLINE inline __attribute__((always_inline))
#else
#define QN_PLAN_INLINE inline
#endif

QN_PLAN_INLINE float term_value(const QNDR_cfmgr_term &t, const int32_t *a, const int32_t *b) {
  using namespace qn::us::dm;
  switch (t.metric) {
    case 0: return abs_value(a[t.lpos[0]], b[t.rpos[0]]);
    case 1: return absst_value(a[t.lpos[0]], b[t.rpos[0]], t.cf->scale);
    case 2: return eqs_value(a[t.lpos[0]], b[t.rpos[0]]);
    case 6: return kij_value(a[t.lpos[0]], b[t.rpos[0]]);
    case 9:
    case 16: return sum_abs6(a + t.lpos[0], b + t.rpos[0]);
    case kZero: return 0.0f;
    default: return t.fn(t.cf, t.lpos, t.rpos, a, b, t.params);
  }
}

// A target term's value for a candidate: the metric, a hybrid value, or a matrix cost remembered
// for the candidate's value.
QN_PLAN_INLINE float target_value(const QNDR_cfmgr_plan *p, const QNDR_cfmgr_term &t, const QNDR_spurt *s,
                                  int32_t unit, const int32_t *token) {
  switch (t.metric) {
    case kHybrid: return QNDR_cfmgr_metric(t.cf, s, unit, p->target, token, p->params);
    case kRemembered: {
      const int32_t b0 = token[t.rpos[0]];
      if (b0 < 0 || b0 >= kMemo) return t.fn(t.cf, t.lpos, t.rpos, p->values, token, t.params);
      float *slot = p->memo + static_cast<int64_t>(t.memo) * kMemo + b0;
      if (!(*slot >= 0.0f)) *slot = t.fn(t.cf, t.lpos, t.rpos, p->values, token, t.params);
      return *slot;
    }
    default: return term_value(t, p->values, token);
  }
}

#if defined(__SSE2__)
// Four candidates side by side, each lane computing what the scalar sums compute for its
// candidate, operation for operation: the same float and double arithmetic, in the same order.
inline __m128i gather(const int32_t *const *tk, int32_t pos) {
  return _mm_set_epi32(tk[3][pos], tk[2][pos], tk[1][pos], tk[0][pos]);
}

// absd as a float: the 32-bit magnitude (at most 2^31, whose top bit alone is then set) in two
// parts that the conversion takes exactly.
inline __m128 abs_value4(__m128i a, __m128i b) {
  const __m128i d = _mm_sub_epi32(a, b), sign = _mm_srai_epi32(d, 31);
  const __m128i mag = _mm_sub_epi32(_mm_xor_si128(d, sign), sign);
  const __m128 low = _mm_cvtepi32_ps(_mm_and_si128(mag, _mm_set1_epi32(0x7fffffff)));
  const __m128 top = _mm_and_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_srli_epi32(mag, 31), _mm_set1_epi32(1))),
                                _mm_set1_ps(2147483648.0f));
  return _mm_add_ps(low, top);
}

inline __m128 fastlog4(__m128 r) {
  const __m128i bits = _mm_castps_si128(r);
  const __m128 e = _mm_cvtepi32_ps(_mm_srai_epi32(bits, 23));
  const __m128 m = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007fffff)), _mm_set1_epi32(0x3f800000)));
  const __m128 positive = _mm_cmpgt_ps(r, _mm_setzero_ps());
  const __m128 c = _mm_or_ps(_mm_and_ps(positive, _mm_set1_ps(-89.97075653076172f)),
                             _mm_andnot_ps(positive, _mm_set1_ps(-INFINITY)));
  __m128 p = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(0.031104017f), m), _mm_set1_ps(0.28873995f));
  p = _mm_add_ps(_mm_mul_ps(p, m), _mm_set1_ps(1.1306262f));
  p = _mm_sub_ps(_mm_mul_ps(p, m), _mm_set1_ps(2.4612222f));
  p = _mm_add_ps(_mm_mul_ps(p, m), _mm_set1_ps(3.529305f));
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(e, _mm_set1_ps(0.6931472f)), c), _mm_mul_ps(m, p));
}

inline __m128 absst_value4(int32_t a0, __m128i b, int32_t scale) {
  const int64_t floor = 20LL * scale;
  const int32_t x = a0 >= floor ? a0 : 1;
  // b >= floor for a floor within 32 bits; none is for a larger one.
  __m128i voiced = floor > INT32_MAX ? _mm_setzero_si128()
                   : floor <= INT32_MIN ? _mm_set1_epi32(-1)
                                        : _mm_cmpgt_epi32(b, _mm_set1_epi32(static_cast<int32_t>(floor - 1)));
  const __m128i y = _mm_or_si128(_mm_and_si128(voiced, b), _mm_andnot_si128(voiced, _mm_set1_epi32(1)));
  const __m128d xd = _mm_set1_pd(static_cast<double>(x));
  const __m128 r_lo = _mm_cvtpd_ps(_mm_div_pd(xd, _mm_cvtepi32_pd(y)));
  const __m128 r_hi = _mm_cvtpd_ps(_mm_div_pd(xd, _mm_cvtepi32_pd(_mm_shuffle_epi32(y, _MM_SHUFFLE(1, 0, 3, 2)))));
  const __m128 r = _mm_movelh_ps(r_lo, r_hi);
  const __m128 s = _mm_and_ps(_mm_mul_ps(_mm_set1_ps(17.31234f), fastlog4(r)),
                              _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
  const __m128 s1 = _mm_sub_ps(s, _mm_set1_ps(1.0f));
  const __m128 big = _mm_add_ps(_mm_mul_ps(s1, s1), _mm_set1_ps(1.0f));
  const __m128 small = _mm_cmple_ps(s, _mm_set1_ps(2.0f));
  const __m128 v = _mm_or_ps(_mm_and_ps(small, s), _mm_andnot_ps(small, big));
  const __m128 same = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_set1_epi32(a0), b));
  return _mm_andnot_ps(same, v);
}

// One term's value for the lanes from c on, added to each candidate's running cost of the term
// before it (0 for the first term) and kept, with the highest running cost from term stop_from
// on. Every candidate's sum is the whole sum's, operation for operation, whichever lanes and
// blocks it is computed in.
template <class Value>
QN_PLAN_INLINE void sweep(const QNDR_cfmgr_plan *p, int32_t i, int32_t lanes, float *out, float *maxes,
                          Value value) {
  const __m128 w = _mm_set1_ps(p->terms[i].w);
  float *row = out + static_cast<int64_t>(i) * lanes, *mrow = maxes + static_cast<int64_t>(i) * lanes;
  const float *prev = i > 0 ? row - lanes : row, *mprev = i > p->stop_from ? mrow - lanes : mrow;
  for (int32_t c = 0; c < lanes; c += 4) {
    const __m128 before = i > 0 ? _mm_loadu_ps(prev + c) : _mm_setzero_ps();
    const __m128 cost = _mm_add_ps(before, _mm_mul_ps(w, value(c)));
    _mm_storeu_ps(row + c, cost);
    if (i < p->stop_from) continue;
    if (i == p->stop_from) {
      _mm_storeu_ps(mrow + c, cost);
      continue;
    }
    // maxps gives its second operand when either is not a number: a cost that is not one is
    // kept, and so is a highest one that is not (its bits all set by the test).
    const __m128 most = _mm_loadu_ps(mprev + c);
    _mm_storeu_ps(mrow + c, _mm_or_ps(_mm_max_ps(most, cost), _mm_cmpunord_ps(most, most)));
  }
}

// The running costs of a block of candidates (lanes of them, a multiple of four), term by term:
// what depends on the term and the target alone is made once per term for the whole block.
// Fixed is the lane count when it is known where the code is made (four: the target stage's
// nominees), 0 for any.
template <int32_t Fixed>
void target_block(const QNDR_cfmgr_plan *p, const QNDR_spurt *s, int32_t unit, const int32_t *const *tk,
                  int32_t count_lanes, float *out, float *maxes) {
  const int32_t lanes = Fixed > 0 ? Fixed : count_lanes;
  for (int32_t i = 0; i < p->n; ++i) {
    const QNDR_cfmgr_term &t = p->terms[i];
    const int32_t pos = t.rpos[0];
    switch (t.metric) {
      case 0: {
        const __m128i a = _mm_set1_epi32(p->values[t.lpos[0]]);
        sweep(p, i, lanes, out, maxes, [&](int32_t c) { return abs_value4(a, gather(tk + c, pos)); });
        break;
      }
      case 1: {
        const int32_t a0 = p->values[t.lpos[0]], scale = t.cf->scale;
        sweep(p, i, lanes, out, maxes, [&](int32_t c) { return absst_value4(a0, gather(tk + c, pos), scale); });
        break;
      }
      case 2: {
        const __m128i a = _mm_set1_epi32(p->values[t.lpos[0]]);
        const __m128 one = _mm_set1_ps(1.0f);
        sweep(p, i, lanes, out, maxes, [&](int32_t c) {
          return _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, gather(tk + c, pos))), one);
        });
        break;
      }
      case kRemembered: {
        // Four remembered costs read together when every value has its entry filled; the
        // candidate-by-candidate way otherwise, which fills them. (The entries are a power of
        // two: the values' bits together are below it only when every value is in 0..kMemo-1.)
        const float *memo = p->memo + static_cast<int64_t>(t.memo) * kMemo;
        sweep(p, i, lanes, out, maxes, [&](int32_t c) {
          const int32_t b0 = tk[c][pos], b1 = tk[c + 1][pos], b2 = tk[c + 2][pos], b3 = tk[c + 3][pos];
          if ((static_cast<uint32_t>(b0) | static_cast<uint32_t>(b1) | static_cast<uint32_t>(b2) |
               static_cast<uint32_t>(b3)) < static_cast<uint32_t>(kMemo)) {
            const __m128 v = _mm_set_ps(memo[b3], memo[b2], memo[b1], memo[b0]);
            if (_mm_movemask_ps(_mm_cmpge_ps(v, _mm_setzero_ps())) == 0xf) return v;
          }
          return _mm_set_ps(target_value(p, t, s, unit, tk[c + 3]), target_value(p, t, s, unit, tk[c + 2]),
                            target_value(p, t, s, unit, tk[c + 1]), target_value(p, t, s, unit, tk[c]));
        });
        break;
      }
      default:
        sweep(p, i, lanes, out, maxes, [&](int32_t c) {
          return _mm_set_ps(target_value(p, t, s, unit, tk[c + 3]), target_value(p, t, s, unit, tk[c + 2]),
                            target_value(p, t, s, unit, tk[c + 1]), target_value(p, t, s, unit, tk[c]));
        });
        break;
    }
  }
}
#endif

}  // namespace

namespace qn::us {

float join_cost_after_first(const QNDR_cfmgr_plan &plan, const int32_t *left_row, const int32_t *right_row,
                            float margin, float first) {
  if (plan.stop_first && !(margin >= 0.0f)) return 0.0f;
  // With the sum adding and the first term in, as the whole sum has it after its first step.
  float cost = 0.0f + first;
  if (plan.terms[0].stop && !(margin >= cost)) return cost;
  for (int32_t i = 1; i < plan.n; ++i) {
    const QNDR_cfmgr_term &t = plan.terms[i];
    cost = cost + t.w * term_value(t, left_row, right_row);
    if (t.stop && !(margin >= cost)) break;
  }
  return cost;
}

}  // namespace qn::us

extern "C" {

void QNDR_cfmgr_plan_free(QNDR_cfmgr_plan *plan) {
  if (!plan) return;
  QNTP_free(plan->terms);
  QNTP_free(plan->values);
  QNTP_free(plan->memo);
  QNTP_free(plan->runs);
  QNTP_free(plan->maxes);
  memset(plan, 0, sizeof *plan);
}

int QNDR_cfmgr_plan_target(QNDR_cfmgr_plan *plan, const QNDR_cfmgr *mgr, const float *weights,
                           const int32_t *params, const int32_t *target, int32_t safe_from) {
  if (!plan) return 0;
  plan->usable = 0;
  if (!mgr || !weights || !params || !target || !mgr->fpos) return 0;
  if (!make_terms(plan, mgr, 0, mgr->ntgt, weights, params, safe_from, false)) return 0;
  if (!reserve(&plan->values, &plan->cap_values, values_read(mgr, 0, mgr->ntgt, weights))) return 0;
  plan->target = target;
  int32_t at = 0;
  for (int32_t i = 0; i < plan->n; ++i) {
    QNDR_cfmgr_term &t = plan->terms[i];
    if (t.cf->hybrid) continue;
    const int32_t *pos = mgr->fpos + t.cf->first_feat;
    for (int32_t f = 0; f < t.cf->nfeats; ++f) {
      t.rpos[f] = pos[f];
      t.lpos[f] = at;
      const int32_t width = width_of(*t.cf, f);
      memcpy(plan->values + at, target + pos[f], sizeof(int32_t) * static_cast<size_t>(width));
      at += width;
    }
  }
  plan->nvalues = at;
  plan->lwidth = plan->rwidth = 0;
  // An entry below 0 is empty: a matrix cost that is negative or not a number is computed each
  // time it is asked for.
  int32_t memos = 0;
  for (int32_t i = 0; i < plan->n; ++i) memos += plan->terms[i].metric == 13 || plan->terms[i].metric == 17;
  if (!reserve(&plan->memo, &plan->cap_memo, static_cast<int64_t>(memos) * kMemo)) return 0;
  memos = 0;
  for (int32_t i = 0; i < plan->n; ++i) {
    QNDR_cfmgr_term &t = plan->terms[i];
    if (t.metric == 13 || t.metric == 17) {
      t.metric = kRemembered;
      t.memo = memos++;
      for (int32_t k = 0; k < kMemo; ++k) plan->memo[t.memo * kMemo + k] = -1.0f;
    }
  }
  plan->usable = 1;
  return 1;
}

float QNDR_cfmgr_plan_target_cost(const QNDR_cfmgr_plan *plan, const QNDR_spurt *spurt,
                                  int32_t unit, const int32_t *token) {
  if (!plan || !plan->usable || !token) return 0.0f;
  float cost = 0.0f;
  if (plan->calc == 0) {
    for (int32_t i = 0; i < plan->n; ++i) {
      const QNDR_cfmgr_term &t = plan->terms[i];
      cost = cost + t.w * target_value(plan, t, spurt, unit, token);
    }
    return cost;
  }
  for (int32_t i = 0; i < plan->n; ++i) {
    const QNDR_cfmgr_term &t = plan->terms[i];
    cost = combine(plan->calc, cost, t.w * target_value(plan, t, spurt, unit, token));
  }
  return cost;
}

float QNDR_cfmgr_plan_target_cost_bounded(const QNDR_cfmgr_plan *plan, const QNDR_spurt *spurt,
                                          int32_t unit, const int32_t *token, float bound) {
  if (!plan || !plan->usable || !token || bound < 0.0f || plan->mgr->ntgt == 0) return 0.0f;
  if (plan->stop_first && !(bound >= 0.0f)) return 0.0f;
  float cost = 0.0f;
  if (plan->calc == 0) {
    for (int32_t i = 0; i < plan->n; ++i) {
      const QNDR_cfmgr_term &t = plan->terms[i];
      cost = cost + t.w * target_value(plan, t, spurt, unit, token);
      if (t.stop && !(bound >= cost)) break;
    }
    return cost;
  }
  for (int32_t i = 0; i < plan->n; ++i) {
    const QNDR_cfmgr_term &t = plan->terms[i];
    cost = combine(plan->calc, cost, t.w * target_value(plan, t, spurt, unit, token));
    if (t.stop && !(bound >= cost)) break;
  }
  return cost;
}

int QNDR_cfmgr_plan_target_runs(QNDR_cfmgr_plan *plan, const QNDR_spurt *spurt, int32_t unit,
                                const int32_t *const *tokens, int32_t count) {
  if (!plan || !plan->usable || !tokens || count < 1 || count > QNDR_CFMGR_PLAN_BLOCK) return 0;
  for (int32_t k = 0; k < count; ++k)
    if (!tokens[k]) return 0;
  // Lanes past the candidates repeat the first one.
  const int32_t lanes = (count + 3) / 4 * 4;
  const int64_t need = static_cast<int64_t>(lanes) * (plan->n > 0 ? plan->n : 1);
  if (!reserve(&plan->runs, &plan->cap_runs, need)) return 0;
  float *out = plan->runs;
  const int32_t *tk[QNDR_CFMGR_PLAN_BLOCK];
  for (int32_t k = 0; k < lanes; ++k) tk[k] = tokens[k < count ? k : 0];
  plan->maxed = 0;
  plan->lanes = lanes;
#if defined(__SSE2__)
  if (plan->calc == 0 && reserve(&plan->maxes, &plan->cap_maxes, need)) {
    if (lanes == 4) target_block<4>(plan, spurt, unit, tk, lanes, out, plan->maxes);
    else target_block<0>(plan, spurt, unit, tk, lanes, out, plan->maxes);
    plan->maxed = 1;
    return 1;
  }
#endif
  for (int32_t k = 0; k < lanes; ++k) {
    float cost = 0.0f;
    for (int32_t i = 0; i < plan->n; ++i) {
      const QNDR_cfmgr_term &t = plan->terms[i];
      cost = combine(plan->calc, cost, t.w * target_value(plan, t, spurt, unit, tk[k]));
      out[static_cast<int64_t>(lanes) * i + k] = cost;
    }
  }
  return 1;
}

float QNDR_cfmgr_plan_run_cost(const QNDR_cfmgr_plan *plan, int32_t k) {
  if (!plan || !plan->usable || !plan->runs || k < 0 || k >= plan->lanes || plan->n == 0) return 0.0f;
  return plan->runs[static_cast<int64_t>(plan->lanes) * (plan->n - 1) + k];
}

float QNDR_cfmgr_plan_run_cost_bounded(const QNDR_cfmgr_plan *plan, int32_t k, float bound) {
  if (!plan || !plan->usable || !plan->runs || k < 0 || k >= plan->lanes || !plan->mgr) return 0.0f;
  return qn::us::run_cost_bounded(*plan, k, bound);
}

int QNDR_cfmgr_plan_join(QNDR_cfmgr_plan *plan, const QNDR_cfmgr *mgr, const float *weights,
                         const int32_t *params, int32_t safe_from) {
  if (!plan) return 0;
  plan->usable = 0;
  if (!mgr || !weights || !params || !mgr->fpos) return 0;
  if (!make_terms(plan, mgr, mgr->ntgt, mgr->count, weights, params, safe_from, true)) return 0;
  // The gather lists: the vector positions of the left row's values, then of the right row's.
  const int64_t half = values_read(mgr, mgr->ntgt, mgr->count, weights);
  if (!reserve(&plan->values, &plan->cap_values, 2 * half)) return 0;
  int32_t *lsrc = plan->values, *rsrc = plan->values + half;
  int32_t at = 0;
  for (int32_t i = 0; i < plan->n; ++i) {
    QNDR_cfmgr_term &t = plan->terms[i];
    if (t.cf->hybrid) continue;
    const int32_t *pre = mgr->fpos + t.cf->first_feat, *post = pre + t.cf->nfeats;
    for (int32_t f = 0; f < t.cf->nfeats; ++f) {
      t.lpos[f] = t.rpos[f] = at;
      const int32_t width = width_of(*t.cf, f);
      for (int32_t j = 0; j < width; ++j) {
        lsrc[at + j] = pre[f] + j;
        rsrc[at + j] = post[f] + j;
      }
      at += width;
    }
  }
  plan->lwidth = plan->rwidth = at;
  plan->nvalues = 2 * at;
  const QNDR_cfmgr_term *first = plan->n > 0 ? &plan->terms[0] : nullptr;
  plan->first_bounds = first && plan->calc == 0 && (first->metric == 9 || first->metric == 16) &&
                       first->w > 0.0f && safe_from <= mgr->ntgt;
  plan->target = nullptr;
  plan->usable = 1;
  return 1;
}

void QNDR_cfmgr_plan_left_row(const QNDR_cfmgr_plan *plan, const int32_t *token, int32_t *row) {
  if (!plan || !plan->usable || !token || !row) return;
  const int32_t *src = plan->values;
  for (int32_t i = 0; i < plan->lwidth; ++i) row[i] = token[src[i]];
}

void QNDR_cfmgr_plan_right_row(const QNDR_cfmgr_plan *plan, const int32_t *token, int32_t *row) {
  if (!plan || !plan->usable || !token || !row) return;
  const int32_t *src = plan->values + plan->lwidth;
  for (int32_t i = 0; i < plan->rwidth; ++i) row[i] = token[src[i]];
}

float QNDR_cfmgr_plan_join_cost_after_first(const QNDR_cfmgr_plan *plan, const int32_t *left_row,
                                            const int32_t *right_row, float margin, float first) {
  if (!plan || !plan->usable || !plan->first_bounds || !left_row || !right_row) return 0.0f;
  return qn::us::join_cost_after_first(*plan, left_row, right_row, margin, first);
}

float QNDR_cfmgr_plan_join_cost(const QNDR_cfmgr_plan *plan, const int32_t *left_row,
                                const int32_t *right_row, float margin) {
  if (!plan || !plan->usable || !left_row || !right_row) return 0.0f;
  if (plan->stop_first && !(margin >= 0.0f)) return 0.0f;
  float cost = 0.0f;
  if (plan->calc == 0) {
    for (int32_t i = 0; i < plan->n; ++i) {
      const QNDR_cfmgr_term &t = plan->terms[i];
      cost = cost + t.w * term_value(t, left_row, right_row);
      if (t.stop && !(margin >= cost)) break;
    }
    return cost;
  }
  for (int32_t i = 0; i < plan->n; ++i) {
    const QNDR_cfmgr_term &t = plan->terms[i];
    cost = combine(plan->calc, cost, t.w * term_value(t, left_row, right_row));
    if (t.stop && !(margin >= cost)) break;
  }
  return cost;
}

}  // extern "C"
