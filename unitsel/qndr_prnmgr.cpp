#include "unitsel/qndr_prnmgr.h"

#include <string.h>

#include <algorithm>

#include "foundation/qntp_mem.h"
#include "unitsel/qndr_ltcmgr.h"
#include "unitsel/qndr_unitsel_internal.h"
#include "utterance/qndr_voice_tkn.h"
#include "voice/qndr_error.h"

namespace {

const int32_t kPass = 50, kMargin = 25, kSecondPass = 100;
const float kFirstBound = 1e9f;

bool grow(QNDR_prnmgr *p, int32_t n) {
  if (n <= p->cap) return true;
  float *scores = static_cast<float *>(QNTP_malloc(sizeof(float) * static_cast<size_t>(n)));
  float *best = static_cast<float *>(QNTP_malloc(sizeof(float) * static_cast<size_t>(n)));
  const int32_t **tks = static_cast<const int32_t **>(QNTP_malloc(sizeof(int32_t *) * static_cast<size_t>(n)));
  if (!scores || !best || !tks) {
    QNTP_free(scores);
    QNTP_free(best);
    QNTP_free(tks);
    return false;
  }
  QNTP_free(p->scores);
  QNTP_free(p->best);
  QNTP_free(p->tks);
  p->scores = scores;
  p->best = best;
  p->tks = tks;
  p->cap = n;
  return true;
}

}  // namespace

extern "C" {

QNDR_prnmgr *QNDR_prnmgr_new(QNDR_voice *voice) {
  if (!voice || !voice->tk_count) return nullptr;
  uint32_t most = 0;
  for (uint32_t t = 0; t < voice->no_types; ++t) most = std::max(most, voice->tk_count[t]);
  if (most == 0 || most > static_cast<uint32_t>(INT32_MAX / 8)) return nullptr;
  QNDR_prnmgr *p = static_cast<QNDR_prnmgr *>(QNTP_malloc(sizeof(QNDR_prnmgr)));
  if (!p) return nullptr;
  p->pass = kPass;
  p->margin = kMargin;
  p->spass = kSecondPass;
  if (!grow(p, static_cast<int32_t>(most))) {
    QNDR_prnmgr_delete(p);
    return nullptr;
  }
  return p;
}

void QNDR_prnmgr_delete(QNDR_prnmgr *pruning) {
  if (!pruning) return;
  QNTP_free(pruning->scores);
  QNTP_free(pruning->best);
  QNTP_free(pruning->tks);
  QNTP_free(pruning->buf);
  QNTP_free(pruning);
}

void QNDR_prnmgr_set_symprn_pass(QNDR_spurt *spurt, int32_t value) {
  if (spurt && spurt->prn) spurt->prn->pass = value;
}

void QNDR_prnmgr_set_symprn_spass(QNDR_spurt *spurt, int32_t value) {
  if (spurt && spurt->prn) spurt->prn->spass = value;
}

int32_t QNDR_prnmgr_get_symprn_pass(const QNDR_spurt *spurt) {
  return spurt && spurt->prn ? spurt->prn->pass : 0;
}

int32_t QNDR_prnmgr_get_symprn_spass(const QNDR_spurt *spurt) {
  return spurt && spurt->prn ? spurt->prn->spass : 0;
}

void QNDR_prnmgr_symprn(QNDR_spurt *spurt, int32_t t) {
  if (!spurt) return;
  QNDR_spurt *s = spurt;
  QNDR_ltcmgr *m = s->ltc;
  if (s->status != QNDR_SPURT_LTC_START) return qn::us::refuse(s, "PRUNE: spurt status error, expects QNDR_SPURT_LTC_START\n");
  if (!m) return;
  if (t == 0 && m->n_slots == 0) {
    if (m->cap_slots > 0) m->slots[0].status = QNDR_LTC_STATUS_PRN;
    return;
  }
  if (t < 0 || t >= m->n_slots) return qn::us::refuse(s, "PRUNE: lattice error, invalid timestep\n");
  QNDR_ltc_slot *sl = &m->slots[t];
  if (sl->status != QNDR_LTC_STATUS_RULES) return qn::us::refuse(s, "PRUNE: lattice status error, expect QNDR_LTC_STATUS_RULES\n");
  QNDR_prnmgr *p = s->prn;
  QNDR_ltc_nominee *existing = QNDR_ltcmgr_noms(sl);
  const bool rescoring = existing != nullptr;
  const int32_t N = rescoring ? sl->n_nom : QNDR_ltcmgr_no_candidates(m, sl);
  const int32_t spass = p ? p->spass : kSecondPass, margin = p ? p->margin : kMargin;
  if (p) p->n = N;
  if (!p || static_cast<int64_t>(N) < static_cast<int64_t>(margin) + spass || sl->forced >= 0 || spass < 1) {
    if (!rescoring) QNDR_ltcmgr_loadltc_alltkns(s, t);
    sl->status = QNDR_LTC_STATUS_PRN;
    return;
  }
  // The arrays hold the candidates gathered, which next-best types can make more than any one
  // type has.
  if (!grow(p, N)) {
    if (!rescoring) QNDR_ltcmgr_loadltc_alltkns(s, t);
    sl->status = QNDR_LTC_STATUS_PRN;
    return;
  }
  if (m->tkbuf && p->buf_width != m->width) {
    QNTP_free(p->buf);
    p->buf = static_cast<int32_t *>(QNTP_malloc(sizeof(int32_t) * static_cast<size_t>(m->width > 0 ? m->width : 1)));
    p->buf_width = p->buf ? m->width : 0;
  }
  const QNDR_cfmgr *cfm = m->voice->cfmgr;
  const int32_t *target = QNDR_spurt_tgt(s, t);
  const int32_t safe = QNDR_cfmgr_tgt_safe_from(cfm, sl->weights, sl->params);
  // The slot's target costs made ready once for all its candidates.
  QNDR_cfmgr_plan *plan = &m->tplan;
  QNDR_cfmgr_plan_target(plan, cfm, sl->weights, sl->params, target, safe);
  const int32_t K = N < spass ? N : spass;
  float bound = kFirstBound;
  const QNDR_voice *v = m->voice;
  // The bound moves with the scores: each candidate is scored under the bound the ones before it
  // left, in their order. The bound is the highest of the K lowest scores so far, whatever their
  // order, so they are kept as a heap with the highest first; only when one of the first K is not
  // a number are they kept sorted, as a heap could not order them.
  bool heap = false;
  auto take = [&](int32_t j, float score) {
    p->scores[j] = score;
    if (j < K - 1) {
      p->best[j] = score;
    } else if (j == K - 1) {
      p->best[j] = score;
      heap = std::none_of(p->best, p->best + K, [](float f) { return f != f; });
      if (heap) {
        std::make_heap(p->best, p->best + K);
        if (K < N) bound = p->best[0];
      } else {
        std::sort(p->best, p->best + K);
        if (K < N) bound = p->best[K - 1];
      }
    } else if (score < bound) {
      if (heap) {
        // The highest gives way to the score, which sinks to its place.
        float *h = p->best;
        int32_t at = 0;
        for (;;) {
          int32_t child = 2 * at + 1;
          if (child >= K) break;
          if (child + 1 < K && h[child] < h[child + 1]) ++child;
          if (!(score < h[child])) break;
          h[at] = h[child];
          at = child;
        }
        h[at] = score;
        bound = h[0];
        return;
      }
      int32_t k = K - 1;
      while (k > 0 && p->best[k - 1] > score) {
        p->best[k] = p->best[k - 1];
        --k;
      }
      p->best[k] = score;
      bound = p->best[K - 1];
    }
  };
  int32_t j = 0;
  if (rescoring || !m->tkbuf) {
    // Vectors in memory: the candidates' vectors first, then their costs a block at a time, each
    // candidate's bounded cost read from its running costs under the bound of its turn.
    while (j < N) {
      if (rescoring) {
        p->tks[j] = existing[j].tk;
        ++j;
        continue;
      }
      int64_t run = 1;
      const int64_t off = QNDR_voice_tknsidx_nb(v, sl->q1, sl->q2, j, &run);
      if (off < 0) break;
      for (int64_t r = 0; r < run && j < N; ++r, ++j) p->tks[j] = v->tk_vectors + off + r * m->width;
    }
    int32_t batch_from = 0, batch_to = 0;
    for (int32_t i = 0; i < j; ++i) {
      const int32_t *tk = p->tks[i];
      float score = kFirstBound;
      if (tk && target && plan->usable) {
        if (i >= batch_to) {
          int32_t c = 0;
          while (c < QNDR_CFMGR_PLAN_BLOCK && i + c < j && p->tks[i + c]) ++c;
          batch_from = i;
          batch_to = QNDR_cfmgr_plan_target_runs(plan, s, t, p->tks + i, c) ? i + c : i;
        }
        // Once the K lowest are a heap the bound only falls, and a candidate past it now is left
        // out whatever its score (a rescoring keeps every nominee's own).
        score = i >= batch_to ? QNDR_cfmgr_plan_target_cost_bounded(plan, s, t, tk, bound)
                : heap && i >= K && !rescoring ? qn::us::run_cost_within(*plan, i - batch_from, bound)
                                               : qn::us::run_cost_bounded(*plan, i - batch_from, bound);
      } else if (tk && target) {
        score = QNDR_cfmgr_tgt_cost_bounded(cfm, s, t, target, tk, sl->weights, sl->params, bound, safe);
      }
      // A score at or past the bound of a full heap changes nothing but its own entry.
      if (i >= K && !(score < bound)) {
        p->scores[i] = score;
        continue;
      }
      take(i, score);
    }
  } else {
    // Vectors read from the voice file, one at a time into the one buffer.
    for (; j < N; ++j) {
      const int32_t *tk = QNDR_ltcmgr_candidate(s, sl, j, p->buf, nullptr);
      float score = !tk || !target ? kFirstBound
                    : plan->usable ? QNDR_cfmgr_plan_target_cost_bounded(plan, s, t, tk, bound)
                                   : QNDR_cfmgr_tgt_cost_bounded(cfm, s, t, target, tk, sl->weights, sl->params, bound, safe);
      take(j, score);
    }
  }
  const int32_t gathered = j;
  if (rescoring) {
    // The nominees keep the token numbers they were loaded with. A candidate list counted
    // through next-best types comes in runs of tokens that lie apart in the voice's token
    // data, so a candidate's index added to the first token's number names another token
    // beyond the first run; the number loaded is the token's own.
    for (int32_t i = 0; i < gathered; ++i) {
      QNDR_ltc_nominee &nm = existing[i];
      nm.tgt = p->scores[i];
      nm.score = static_cast<int32_t>(p->scores[i] < 2e9f ? p->scores[i] : 2e9f);
      if (p->scores[i] > bound && !nm.pruned) {
        nm.pruned = 1;
        ++sl->n_pruned;
      }
    }
    sl->status = QNDR_LTC_STATUS_PRN;
    return;
  }
  int32_t M = 0;
  for (int32_t i = 0; i < gathered; ++i) M += p->scores[i] <= bound;
  if (!QNDR_ltcmgr_allocate_slots(m, t, M)) {
    sl->status = QNDR_LTC_STATUS_PRN;
    return;
  }
  QNDR_ltc_nominee *noms = m->store + sl->first;
  int32_t k = 0;
  for (int32_t i = 0; i < gathered && k < M; ++i) {
    if (!(p->scores[i] <= bound)) continue;
    QNDR_ltc_nominee &nm = noms[k++];
    int32_t tkn = 0;
    if (m->tkbuf) {
      if (!nm.own) nm.own = static_cast<int32_t *>(QNTP_malloc(sizeof(int32_t) * static_cast<size_t>(m->width)));
      nm.tk = QNDR_ltcmgr_candidate(s, sl, i, nm.own, &tkn);
    } else if (p->tks[i] && v->tk_vectors && m->width > 0) {
      // The vector found when the candidates were gathered, checked as the lookup checks it.
      const int64_t off = p->tks[i] - v->tk_vectors;
      tkn = static_cast<int32_t>(off / m->width);
      nm.tk = off >= 0 && off + m->width <= static_cast<int64_t>(v->tk_total) * m->width ? p->tks[i] : nullptr;
    } else {
      nm.tk = QNDR_ltcmgr_candidate(s, sl, i, nullptr, &tkn);
    }
    nm.cidx = i;
    nm.tkn = tkn;
    nm.cum = 0.0f;
    nm.tgt = p->scores[i];
    nm.score = static_cast<int32_t>(p->scores[i] < 2e9f ? p->scores[i] : 2e9f);
  }
  sl->n_nom = k;
  sl->status = QNDR_LTC_STATUS_PRN;
}

}  // extern "C"
