/*
 * Explains unit-selection costs term by term through the diagnostic calls and holds the results,
 * mostly by exact float comparison, against the plain cost functions and against what the lattice
 * search stored. In the seeded test a random voice and target go through preparation, features,
 * join rules and search, in that order, and check_lattice then walks the finished lattice from
 * left to right. The other tests use fixed recordings whose costs can be worked out by hand, and
 * cover calculation modes, undersized tables, missing inputs and join rules. Small owner structs
 * hold the output arrays, which are reused from call to call because the diagnostic calls replace
 * their contents. The last test compares the printed cost model with text.
 */
#include "unitsel/qndr_cfmgr_diag.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "foundation/qntp_floatarray.h"
#include "foundation/qntp_strarray.h"
#include "tests/unitsel/lattice_fixture.h"
#include "unitsel/qndr_cmtxmgr.h"

namespace {

using ustest::LatticeVoice;
using ustest::prepare;
using ustest::Recording;

// Owns one output array for the length of a scope. It goes to helpers by reference, since a copy
// would hold the same pointer and delete it again.
struct Floats {
  QNTP_floatarray *a = QNTP_floatarray_new();
  ~Floats() { QNTP_floatarray_delete(a); }
  uint32_t size() const { return QNTP_floatarray_sz(a); }
  float operator[](int64_t i) const { return QNTP_floatarray_idx(a, i); }
};

// Owns a list of cost function names in the same way, for the label calls.
struct Names {
  QNTP_strarray *a = QNTP_strarray_new();
  ~Names() { QNTP_strarray_delete(a); }
};

// A table of fixed size for the legacy calls, which write into the columns the caller provides. A
// size of 0 by 0 is used to mean that no table is given.
struct Table {
  QNDR_farray *a;
  Table(int32_t rows, int32_t cols) : a(QNDR_farray_new(rows, cols)) {}
  ~Table() { QNDR_farray_delete(a); }
};

// The terms of an explanation added up in their order, as a tool reading the two arrays would.
float sum_of_terms(const Floats &raws, const Floats &ws) {
  // Float addition depends on order, and the callers compare this sum with EXPECT_EQ, so the terms
  // must be added from first to last and each weighted before it is added.
  float sum = 0.0f;
  for (uint32_t k = 0; k < raws.size(); ++k) sum += raws[k] * ws[k];
  return sum;
}

// Recordings of 2 to 5 phones with a base F0 of 80 to 143 in steps of 7. The pool is small so that
// recordings share phones and a target finds candidates. All draws come from the caller's
// generator, so adding or moving a draw changes every later voice and target of that seed.
std::vector<Recording> random_recordings(std::mt19937 &rng, int n) {
  const std::vector<std::string> pool = {"t", "uw1", "n", "ih1", "s", "ae1"};
  std::vector<Recording> recs;
  for (int k = 0; k < n; ++k) {
    const int len = 2 + static_cast<int>(rng() % 4);
    Recording r = ustest::random_recording(rng, "r" + std::to_string(k), len, pool, 0.0f);
    // Set after the phones and durations are drawn; the 0.0f passed above is only a placeholder.
    r.f0 = 80.0f + 7.0f * static_cast<float>(rng() % 10);
    recs.push_back(r);
  }
  return recs;
}

// Weights of 0 (the function takes no part), 1, 2 (squaring would show) and others.
void random_weights(std::mt19937 &rng, QNDR_voice *v) {
  // The scale passed below stays 1, so these choices alone vary the weights. A weight of 2 used
  // twice would give 4, whereas a weight of 1 would hide such a mistake.
  const float choices[] = {0.0f, 1.0f, 2.0f, 0.5f, 3.0f};
  for (int32_t k = 0; k < v->cfmgr->count; ++k)
    QNDR_cfmgr_set_weights(v, QNDR_cfmgr_cost_name(v, k), -1, choices[rng() % 5], 1.0f);
}

// Every nominee's target cost and every pair's join, explained, against the lattice: the terms
// add up to the explanation, the explanation is the lattice's own cost, and every nominee's path
// cost is the cheapest of its left nominees' explained joins, at the left nominee it points back to.
void check_lattice(QNDR_spurt *s, const std::string &where) {
  QNDR_ltcmgr *m = s->ltc;
  const QNDR_voice *v = m->voice;
  const QNDR_cfmgr *cfm = v->cfmgr;
  Floats raws, ws, tij;
  Names names, names_too;
  int pairs = 0;
  for (int32_t t = 0; t < m->n_slots; ++t) {
    QNDR_ltc_slot *R = &m->slots[t];
    QNDR_ltc_nominee *rn = QNDR_ltcmgr_noms(R);
    ASSERT_NE(rn, nullptr) << where << " slot " << t;
    const int32_t *target = QNDR_spurt_tgt(s, t);
    for (int32_t ri = 0; ri < R->n_nom; ++ri) {
      const QNDR_ltc_nominee &r = rn[ri];
      // Pruned nominees are passed over on both sides of a join, so the minimum below is taken
      // over the unpruned left nominees only.
      if (r.pruned) continue;
      const float tgt = QNDR_cfmgr_calc_tgtcost_diag(s, t, v, target, r.tk, R->weights, R->params, raws.a, ws.a);
      ASSERT_EQ(raws.size(), static_cast<uint32_t>(cfm->ntgt));
      ASSERT_EQ(ws.size(), static_cast<uint32_t>(cfm->ntgt));
      // The explanation reports the slot's weights as they are, including those of 0, so its index
      // k matches the cost function index k.
      for (int32_t k = 0; k < cfm->ntgt; ++k) EXPECT_EQ(ws[k], R->weights[k]);
      EXPECT_EQ(sum_of_terms(raws, ws), tgt) << where << " slot " << t;
      // Exact equality is intended: the explanation has to take the same arithmetic steps as the
      // search, not merely come close.
      EXPECT_EQ(tgt, r.tgt) << where << " slot " << t << " nominee " << ri;
      // Two vectors are compared, so there are two lists of names; both must follow the order of
      // the raw values to label them rightly.
      ASSERT_EQ(QNDR_cfmgr_calc_tgtcost_labels(v, target, r.tk, R->weights, R->params, names.a, names_too.a), 1);
      ASSERT_EQ(QNTP_strarray_sz(names.a), raws.size());
      ASSERT_EQ(QNTP_strarray_sz(names_too.a), raws.size());
      for (int32_t k = 0; k < cfm->ntgt; ++k) {
        EXPECT_STREQ(QNTP_strarray_idx(names.a, k), QNDR_cfmgr_cost_name(v, k));
        EXPECT_STREQ(QNTP_strarray_idx(names_too.a, k), QNDR_cfmgr_cost_name(v, k));
      }
      // Slot 0 has no left neighbour, so only its target costs are checked. Its path costs are
      // taken as they stand when slot 1 is checked.
      if (t == 0) continue;
      QNDR_ltc_slot *L = &m->slots[t - 1];
      QNDR_ltc_nominee *ln = QNDR_ltcmgr_noms(L);
      // If no left nominee offers a path cheaper than QNDR_LTC_NO_COST, these starting values are
      // also what the lattice must hold: no cost, pointing back to nominee 0.
      float best = QNDR_LTC_NO_COST;
      int32_t back = 0;
      for (int32_t li = 0; li < L->n_nom; ++li) {
        const QNDR_ltc_nominee &l = ln[li];
        if (l.pruned) continue;
        const float join = QNDR_cfmgr_calc_joincost_diag(s, t, v, l.tk, r.tk, R->weights, R->params, raws.a, ws.a);
        ASSERT_EQ(raws.size(), static_cast<uint32_t>(cfm->njoin));
        EXPECT_EQ(sum_of_terms(raws, ws), join);
        EXPECT_EQ(join, QNDR_cfmgr_join_cost(cfm, l.tk, r.tk, R->weights, R->params, 1e30f, cfm->count))
            << where << " slot " << t;
        const float extra = QNDR_cfmgr_calc_tijcost_tk_diag(s, t, l.tk, r.tk, R->p1, R->p2, tij.a);
        ASSERT_EQ(tij.size(), 3u);
        // The third value is a flag, not a cost: 1 when the two tokens follow each other in a
        // recording. The first two are the parts of the penalty.
        const bool consecutive = tij[2] == 1.0f;
        float cost;
        if (consecutive) {
          EXPECT_TRUE(extra == 0.0f || extra == QNDR_LTC_NO_COST) << extra;
          // Consecutive tokens pay neither penalty nor join cost. The join rules either let them
          // through free or forbid the join, so extra is 0 or QNDR_LTC_NO_COST and nothing
          // between.
          cost = extra == 0.0f ? r.tgt + l.cum : QNDR_LTC_NO_COST;
        } else {
          EXPECT_EQ(extra, tij[0] + tij[1]);
          const float pen = 0.0f;
          // Keep this order of addition: cum is compared exactly below, and another grouping could
          // round differently.
          cost = r.tgt + extra + l.cum + pen + join;
        }
        // The strict comparison lets the lowest index win a tie, which the check of the back
        // pointer relies on.
        if (cost < best) best = cost, back = li;
        ++pairs;
      }
      EXPECT_EQ(r.cum, best) << where << " slot " << t << " nominee " << ri;
      EXPECT_EQ(r.back, back) << where << " slot " << t << " nominee " << ri;
    }
  }
  // Guards against an empty pass: without a single unpruned pair the checks of joins would never
  // have run.
  EXPECT_GT(pairs, 0) << where;
}

// The natural-join rule and the join-position value, as passed to QNDR_ltcmgr_set_join_rules.
// TijExplanationTable shows their effect case by case.
struct JoinRules {
  int32_t natural, joinpos;
};

// Runs 30 seeds for each of two unit types, hence the 60 lattices counted at the end. As seed % 5
// picks the join rules, each of the five pairs is used by six seeds per unit type.
TEST(QndrCfmgrDiag, ExplanationsAddUpToTheLatticesCostsOnSeededLattices) {
  const JoinRules rules[] = {{0, 0}, {1, 0}, {1, -2}, {1, 3}, {0, -1}};
  int lattices = 0;
  for (int32_t unittype : {0, 2}) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
      std::mt19937 rng(seed);
      LatticeVoice lv(random_recordings(rng, 3), unittype);
      random_weights(rng, lv.v);
      if (unittype == 2 && seed % 2 == 0) {
        // The penalty of a first half from the matrix of phone pairs, on half of the voices.
        ASSERT_EQ(QNDR_cmtxmgr_add_cmtx_sq(lv.v, "tijhp_float", -1, 10), 1);
        // Gives penalties from 0 to 1 in quarters: for a = 2 and b = 1, (6 + 1) % 5 = 2, so the
        // cost is 0.5. The formula is not symmetric, so reading the pair the wrong way round shows
        // in the costs.
        for (int32_t a = 0; a < 10; ++a)
          for (int32_t b = 0; b < 10; ++b)
            QNDR_cmtxmgr_set_cost_sq(lv.v, "tijhp_float", -1, a, b, 0.25f * static_cast<float>((a * 3 + b) % 5));
      }
      const JoinRules &jr = rules[seed % 5];
      QNDR_spurt *s = QNDR_spurt_new(lv.v);
      Recording target = random_recordings(rng, 1)[0];
      prepare(s, "t", target.words, target.durs);
      QNDR_featmgr_fx(s);
      // Must come before the search, which applies the rules while it builds the path costs that
      // check_lattice recomputes.
      QNDR_ltcmgr_set_join_rules(s->ltc, jr.natural, jr.joinpos, 0);
      QNDR_ltcmgr_search(s);
      const std::string where = "unit type " + std::to_string(unittype) + " seed " + std::to_string(seed);
      // The shortest target has two phones, which with a pause on each side make three diphone
      // slots and so two joins.
      ASSERT_GT(s->ltc->n_slots, 2) << where;
      check_lattice(s, where);
      QNDR_spurt_delete(s);
      ++lattices;
    }
  }
  EXPECT_EQ(lattices, 60);
}

// A join cost function of weight 2: its term is twice its raw value, which is what the lattice
// adds to the path.
TEST(QndrCfmgrDiag, JoinWeightCountsOnce) {
  const std::vector<Recording> recs = {{"ra", {"t uw1"}, {0.05f, 0.1f}, 100.0f}, {"rb", {"s ae1"}, {0.05f, 0.1f}, 130.0f}};
  LatticeVoice lv(recs);
  lv.weight("joinf0", 2.0f);
  const QNDR_voice *v = lv.v;
  const QNDR_cfmgr *cfm = v->cfmgr;
  const int32_t *left = QNDR_voice_tk(v, 2, 3, 0);   // t-uw of ra: F0 102 at its end
  const int32_t *right = QNDR_voice_tk(v, 8, 9, 0);  // s-ae of rb: F0 131 at its start
  ASSERT_NE(left, nullptr);
  ASSERT_NE(right, nullptr);
  // These are the internal weights, already divided by the feature's scale, not the 2 given above.
  // Target functions come first, so the join weight lies at index ntgt.
  std::vector<float> w(cfm->intw, cfm->intw + cfm->count);
  std::vector<int32_t> p(cfm->params, cfm->params + cfm->nparams);
  Floats raws, ws;
  const float cost = QNDR_cfmgr_calc_joincost_diag(nullptr, 1, v, left, right, w.data(), p.data(), raws.a, ws.a);
  ASSERT_EQ(raws.size(), 1u);
  const QNDR_feat *f0p1 = QNDR_feat_featstr(v, "f0p1", -1), *f0p2 = QNDR_feat_featstr(v, "f0p2", -1);
  // F0 in tenths of a hertz: the left token's end against the right one's start.
  const float raw = static_cast<float>(std::abs(left[f0p2->offset] - right[f0p1->offset]));
  EXPECT_GT(raw, 0.0f);
  EXPECT_EQ(raws[0], raw);
  EXPECT_EQ(ws[0], w[static_cast<size_t>(cfm->ntgt)]);
  EXPECT_FLOAT_EQ(ws[0], 0.2f);  // weight 2 over the feature's scale of 10
  EXPECT_EQ(cost, ws[0] * raw);
  EXPECT_EQ(cost, QNDR_cfmgr_join_cost(cfm, left, right, w.data(), p.data(), 1e30f, cfm->count));
  Table traw(1, 1), tw(1, 1);
  EXPECT_EQ(QNDR_cfmgr_calc_joincost_diag_legacy(v, left, right, w.data(), p.data(), traw.a, tw.a), cost);
  EXPECT_EQ(QNDR_farray_val(traw.a, 0, 0), raw);
  EXPECT_EQ(QNDR_farray_val(tw.a, 0, 0), ws[0]);
}

// Cost functions of weight 0 are explained but, as in the lattice, take no part in the cost: in
// product mode a zero term would make it 0.
TEST(QndrCfmgrDiag, ZeroWeightsInEveryCalcMode) {
  const std::vector<Recording> recs = {{"ra", {"t uw1 n"}, {0.05f, 0.1f, 0.0625f}, 100.0f}};
  LatticeVoice lv(recs);
  QNDR_voice *v = lv.v;
  const QNDR_cfmgr *cfm = v->cfmgr;
  QNDR_spurt *s = QNDR_spurt_new(v);
  prepare(s, "x", {"t uw1 n"}, {0.075f, 0.05f, 0.125f});
  QNDR_featmgr_fx(s);
  const int32_t *target = QNDR_spurt_tgt(s, 1);  // t-uw with other durations
  const int32_t *token = QNDR_voice_tk(v, 2, 3, 0);
  ASSERT_NE(target, nullptr);
  ASSERT_NE(token, nullptr);
  // The functions used here take no parameters, but a null pointer would make the cost 0, so an
  // array is passed all the same.
  const int32_t p[1] = {0};
  // tgtp1 tgtp2 tgtdur1 tgtdur2: the phones agree, both durations differ.
  const float w[5] = {3.0f, 0.0f, 1.0f, 2.0f, 1.0f};
  Floats raws, ws;
  for (int32_t calc : {0, 1, 2, 5}) {
    QNDR_cfmgr_set_calc(v, calc);
    // The weights are handed over directly and are not divided by a feature scale, so a raw value
    // counts with exactly the factor written in w.
    const float cost = QNDR_cfmgr_calc_tgtcost_diag(s, 1, v, target, token, w, p, raws.a, ws.a);
    EXPECT_EQ(cost, QNDR_cfmgr_tgt_cost(cfm, s, 1, target, token, w, p)) << "calc " << calc;
    ASSERT_EQ(raws.size(), 4u);
    EXPECT_EQ(ws[1], 0.0f);
    EXPECT_EQ(raws[1], 0.0f);  // equal second phones
    EXPECT_GT(raws[2], 0.0f);
    EXPECT_GT(raws[3], 0.0f);
    Table traw(1, 4), tw(1, 4);
    EXPECT_EQ(QNDR_cfmgr_calc_tgtcost_diag_legacy(v, target, token, w, p, traw.a, tw.a), cost) << "calc " << calc;
    for (int32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(QNDR_farray_val(traw.a, 0, k), raws[k]);
      // The table keeps the weight even when it is 0, so a reader can tell a function that was
      // skipped from one whose raw value was 0.
      EXPECT_EQ(QNDR_farray_val(tw.a, 0, k), w[k]);
    }
  }
  // Product mode: the first term of non-zero weight is added (0 for equal phones), the later ones
  // multiply; the zero-weight function is skipped, not multiplied in.
  QNDR_cfmgr_set_calc(v, 2);
  const float w2[5] = {0.0f, 1.0f, 1.0f, 2.0f, 1.0f};
  QNDR_cfmgr_calc_tgtcost_diag(s, 1, v, target, token, w2, p, raws.a, ws.a);
  // Copied now because the next call replaces the contents of raws. The raw values do not depend
  // on the weights, so they serve for the calls below.
  const float raw_dur1 = raws[2], raw_dur2 = raws[3];
  const float w3[5] = {0.0f, 0.0f, 1.0f, 2.0f, 1.0f};
  // Both phone functions have weight 0, so the first duration term starts the cost and the second
  // multiplies it. Durations that differ by 25 and 50 ms give 2500, whichever comes first.
  EXPECT_EQ(QNDR_cfmgr_calc_tgtcost_diag(s, 1, v, target, token, w3, p, raws.a, ws.a), raw_dur1 * (2.0f * raw_dur2));
  const float w4[5] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f};
  // Only one function has weight left. Had the zero term been multiplied in, the result would be 0
  // instead of the first raw value.
  EXPECT_EQ(QNDR_cfmgr_calc_tgtcost_diag(s, 1, v, target, token, w4, p, raws.a, ws.a), raw_dur1);
  EXPECT_EQ(raws[3], raw_dur2);
  EXPECT_EQ(ws[3], 0.0f);
  QNDR_cfmgr_set_calc(v, 0);
  QNDR_spurt_delete(s);
}

// The caller's tables must hold a column for every term; one that does not is refused whole.
TEST(QndrCfmgrDiag, LegacyTablesTooSmallAreRefused) {
  const std::vector<Recording> recs = {{"ra", {"t uw1"}, {0.05f, 0.1f}, 100.0f}};
  LatticeVoice lv(recs);
  const QNDR_voice *v = lv.v;
  const QNDR_cfmgr *cfm = v->cfmgr;
  // Pau-t and uw-pau of one recording, with a unit between them: the phones differ on both sides,
  // and F0 goes from 101 to 102, a join of 10 in tenths at weight 1.
  const int32_t *a = QNDR_voice_tk(v, 0, 2, 0), *b = QNDR_voice_tk(v, 3, 0, 0);  // units 0 and 2
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::vector<float> w(static_cast<size_t>(cfm->count), 1.0f);
  const int32_t p[1] = {0};
  const float want_tgt = QNDR_cfmgr_tgt_cost(cfm, nullptr, 0, a, b, w.data(), p);
  const float want_join = QNDR_cfmgr_join_cost(cfm, a, b, w.data(), p, 1e30f, cfm->count);
  // A refused call returns 0, so both true costs must be above 0 for the table below to tell
  // refusal from success.
  ASSERT_GT(want_tgt, 0.0f);
  ASSERT_GT(want_join, 0.0f);
  // With four target functions and one join function, a table of three columns is too small for
  // the target cost but enough for the join.
  const struct {
    int32_t raw_rows, raw_cols, w_rows, w_cols;
    bool tgt_ok, join_ok;
  } rows[] = {
      {1, 4, 1, 4, true, true},  {3, 9, 2, 5, true, true},   {1, 3, 1, 4, false, true},
      {1, 4, 1, 3, false, true}, {1, 1, 1, 1, false, true},  {0, 0, 1, 4, true, true},  // no table
  };
  for (const auto &r : rows) {
    const std::string where = std::to_string(r.raw_rows) + "x" + std::to_string(r.raw_cols) + " " +
                              std::to_string(r.w_rows) + "x" + std::to_string(r.w_cols);
    for (int join = 0; join < 2; ++join) {
      Table traw(r.raw_rows, r.raw_cols), tw(r.w_rows, r.w_cols);
      // No raw value or weight here is negative, so a cell still at -7 was not written.
      for (QNDR_farray *t : {traw.a, tw.a})
        for (int32_t row = 0; row < QNDR_farray_rows(t); ++row)
          for (int32_t c = 0; c < QNDR_farray_cols(t); ++c) QNDR_farray_set(t, row, c, -7.0f);
      const bool ok = join ? r.join_ok : r.tgt_ok;
      const float got = join ? QNDR_cfmgr_calc_joincost_diag_legacy(v, a, b, w.data(), p, traw.a, tw.a)
                             : QNDR_cfmgr_calc_tgtcost_diag_legacy(v, a, b, w.data(), p, traw.a, tw.a);
      EXPECT_EQ(got, ok ? (join ? want_join : want_tgt) : 0.0f) << where << " join " << join;
      const int32_t terms = join ? cfm->njoin : cfm->ntgt;
      // A cell changes only if the call was accepted and the column belongs to a term. With 1x3
      // and 1x4 the target call must leave both tables untouched, even the one that is large
      // enough.
      for (int32_t c = 0; c < QNDR_farray_cols(traw.a); ++c)
        EXPECT_EQ(QNDR_farray_val(traw.a, 0, c) == -7.0f, !ok || c >= terms) << where << " column " << c;
      for (int32_t c = 0; c < QNDR_farray_cols(tw.a); ++c)
        EXPECT_EQ(QNDR_farray_val(tw.a, 0, c) == -7.0f, !ok || c >= terms) << where << " column " << c;
      // Rows after the first are never written.
      for (int32_t c = 0; c < QNDR_farray_cols(traw.a) && QNDR_farray_rows(traw.a) > 1; ++c)
        EXPECT_EQ(QNDR_farray_val(traw.a, 1, c), -7.0f);
    }
  }
}

// Leaves out one input at a time. The result must be 0 in each case, and the output arrays must
// come back empty rather than keep terms of an earlier call.
TEST(QndrCfmgrDiag, MissingInputsGiveZero) {
  const std::vector<Recording> recs = {{"ra", {"t uw1"}, {0.05f, 0.1f}, 100.0f}};
  LatticeVoice lv(recs);
  const QNDR_voice *v = lv.v;
  const int32_t *a = QNDR_voice_tk(v, 0, 2, 0), *b = QNDR_voice_tk(v, 3, 0, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const float w[5] = {1, 1, 1, 1, 1};
  const int32_t p[1] = {0};
  Floats raws, ws;
  Names n1, n2;
  // A voice to which no cost manager is added, as opposed to no voice at all.
  QNDR_voice *bare = QNDR_voice_new_empty(0);
  const struct {
    const QNDR_voice *v;
    const int32_t *a, *b;
    const float *w;
    const int32_t *p;
  } rows[] = {{nullptr, a, b, w, p}, {bare, a, b, w, p}, {v, nullptr, b, w, p},
              {v, a, nullptr, w, p}, {v, a, b, nullptr, p}, {v, a, b, w, nullptr}};
  int k = 0;
  for (const auto &r : rows) {
    // A leftover value put in on purpose: only a call that clears its outputs before giving up
    // passes the size checks.
    QNTP_floatarray_add(raws.a, 5.0f);
    QNTP_floatarray_add(ws.a, 5.0f);
    EXPECT_EQ(QNDR_cfmgr_calc_tgtcost_diag(nullptr, 1, r.v, r.a, r.b, r.w, r.p, raws.a, ws.a), 0.0f) << k;
    EXPECT_EQ(raws.size(), 0u) << k;
    EXPECT_EQ(ws.size(), 0u) << k;
    QNTP_floatarray_add(raws.a, 5.0f);
    EXPECT_EQ(QNDR_cfmgr_calc_joincost_diag(nullptr, 1, r.v, r.a, r.b, r.w, r.p, raws.a, nullptr), 0.0f) << k;
    EXPECT_EQ(raws.size(), 0u) << k;
    EXPECT_EQ(QNDR_cfmgr_calc_tgtcost_diag_legacy(r.v, r.a, r.b, r.w, r.p, nullptr, nullptr), 0.0f) << k;
    EXPECT_EQ(QNDR_cfmgr_calc_joincost_diag_legacy(r.v, r.a, r.b, r.w, r.p, nullptr, nullptr), 0.0f) << k;
    ++k;
  }
  // The labels need the voice's manager and both vectors only.
  QNTP_strarray_add(n1.a, "old", -1);
  EXPECT_EQ(QNDR_cfmgr_calc_tgtcost_labels(bare, a, b, nullptr, nullptr, n1.a, n2.a), 0);
  EXPECT_EQ(QNDR_cfmgr_calc_tgtcost_labels(v, nullptr, b, nullptr, nullptr, n1.a, n2.a), 0);
  EXPECT_EQ(QNDR_cfmgr_calc_tgtcost_labels(v, a, nullptr, nullptr, nullptr, n1.a, n2.a), 0);
  // The refused label calls leave the old entry in place, unlike the cost calls, which clear their
  // arrays. The successful call below replaces it, giving four names and not five.
  EXPECT_EQ(QNTP_strarray_sz(n1.a), 1u);
  EXPECT_EQ(QNDR_cfmgr_calc_tgtcost_labels(v, a, b, nullptr, nullptr, n1.a, nullptr), 1);
  ASSERT_EQ(QNTP_strarray_sz(n1.a), 4u);
  EXPECT_STREQ(QNTP_strarray_idx(n1.a, 0), "tgtp1");
  EXPECT_STREQ(QNTP_strarray_idx(n1.a, 3), "tgtdur2");
  QNDR_voice_delete(bare);
}

// One join to explain: the rules in force, the slot asked about, which may lie outside the
// lattice, whether the two tokens follow each other, and the expected penalty.
struct TijCase {
  const char *name;
  int32_t unittype, natural, joinpos;
  int32_t t;       // slot of the join
  bool consecutive;
  float want;
};

// The non-metric part of a join: the slot index is checked (slot 0 has no join, and a first
// half's penalty reads the slot before), and consecutive tokens join as the lattice joins them.
TEST(QndrCfmgrDiag, TijExplanationTable) {
  const std::vector<Recording> recs = {{"ra", {"t uw1 n"}, {0.05f, 0.1f, 0.0625f}, 100.0f},
                                       {"rb", {"t uw1 n"}, {0.05f, 0.1f, 0.0625f}, 140.0f}};
  // The fixture gives every phone a penalty of 0.5. A negative h adds its size to joins at a
  // second half (0.5 + 2 = 2.5), a positive one to joins at a first half (0 + 3 = 3, as there is
  // no matrix). Consecutive tokens cost 0 under natural rule 0. Under rule 1 they are forbidden,
  // except at the kind of half that the sign of h penalises: second halves for -2, first halves
  // for 3.
  const TijCase cases[] = {
      {"diphone, unrelated tokens", 0, 0, 0, 2, false, 0.5f},
      {"diphone, consecutive, natural rule 0", 0, 0, 0, 2, true, 0.0f},
      {"diphone, consecutive, natural rule 1", 0, 1, 0, 2, true, QNDR_LTC_NO_COST},
      {"diphone, slot 0", 0, 0, 0, 0, false, 0.0f},
      {"diphone, slot -1", 0, 0, 0, -1, false, 0.0f},
      {"diphone, past the last slot", 0, 0, 0, 4, false, 0.0f},
      {"half-phone, slot 0", 2, 0, 0, 0, false, 0.0f},
      {"half-phone, second half", 2, 0, 0, 2, false, 0.5f},
      {"half-phone, first half without matrix", 2, 0, 0, 3, false, 0.0f},
      {"half-phone, second half, h -2", 2, 0, -2, 2, false, 2.5f},
      {"half-phone, first half, h 3", 2, 0, 3, 3, false, 3.0f},
      {"half-phone, first half, h -2", 2, 0, -2, 3, false, 0.0f},
      {"half-phone, consecutive second half, rule 1, h -2", 2, 1, -2, 2, true, 0.0f},
      {"half-phone, consecutive second half, rule 1, h 3", 2, 1, 3, 2, true, QNDR_LTC_NO_COST},
      {"half-phone, consecutive first half, rule 1, h 3", 2, 1, 3, 3, true, 0.0f},
      {"half-phone, consecutive first half, rule 1, h -2", 2, 1, -2, 3, true, QNDR_LTC_NO_COST},
      {"half-phone, consecutive, rule 1, h 0", 2, 1, 0, 2, true, QNDR_LTC_NO_COST},
      {"half-phone, consecutive, rule 0, h 3", 2, 0, 3, 2, true, 0.0f},
  };
  for (int32_t unittype : {0, 2}) {
    LatticeVoice lv(recs, unittype);
    QNDR_spurt *s = QNDR_spurt_new(lv.v);
    prepare(s, "x", {"t uw1 n"}, {0.05f, 0.1f, 0.0625f});
    QNDR_featmgr_fx(s);
    ASSERT_EQ(QNDR_ltcmgr_search(s), 1);
    const int32_t n = s->ltc->n_slots;
    for (const TijCase &c : cases) {
      if (c.unittype != unittype) continue;
      // Changed after the search and for each case: the explanation works from the rules now set,
      // so one lattice serves all cases of a unit type.
      QNDR_ltcmgr_set_join_rules(s->ltc, c.natural, c.joinpos, 0);
      const int32_t t = c.t;
      // The four diphone slots are 0 to 3, so slot 4 is the first one past the end.
      const bool valid = t >= 1 && t < n;
      // An invalid slot is asked about with the tokens of slots 0 and 1.
      QNDR_ltc_slot *R = QNDR_ltcmgr_get_ltc(s, valid ? t : 1);
      QNDR_ltc_slot *L = QNDR_ltcmgr_get_ltc(s, (valid ? t : 1) - 1);
      // Tokens of the slots' own types: slot k - 1 and slot k of one recording follow each other.
      const int32_t *left = QNDR_voice_tk(lv.v, L->p1, L->p2, 0);
      // Both recordings hold the same phones, so each type has a candidate from either one. Equal
      // indices stay within one recording; 0 against 1 crosses over.
      const int32_t *right = QNDR_voice_tk(lv.v, R->p1, R->p2, c.consecutive ? 0 : 1);
      ASSERT_NE(left, nullptr) << c.name;
      ASSERT_NE(right, nullptr) << c.name;
      ASSERT_EQ(QNDR_ltcmgr_consecutive(s->ltc, left, right), c.consecutive ? 1 : 0) << c.name;
      Floats out;
      // Shows that the array is emptied for an invalid slot too.
      QNTP_floatarray_add(out.a, 9.0f);
      const float got = QNDR_cfmgr_calc_tijcost_tk_diag(s, t, left, right, R->p1, R->p2, out.a);
      EXPECT_EQ(got, c.want) << c.name;
      if (!valid) {
        EXPECT_EQ(out.size(), 0u) << c.name;
        continue;
      }
      ASSERT_EQ(out.size(), 3u) << c.name;
      EXPECT_EQ(out[2], c.consecutive ? 1.0f : 0.0f) << c.name;
      // The two parts need not add up for consecutive tokens, whose result is set by the join
      // rules.
      if (!c.consecutive) {
        EXPECT_EQ(out[0] + out[1], got) << c.name;
      }
      // By candidate index the same tokens give the same answer.
      EXPECT_EQ(QNDR_cfmgr_calc_tijcost_diag(s, t, L->p1, L->p2, 0, R->p1, R->p2, c.consecutive ? 0 : 1, nullptr), got)
          << c.name;
    }
    // Clears the rules of the last case, which would otherwise carry over into the checks below.
    QNDR_ltcmgr_set_join_rules(s->ltc, 0, 0, 0);
    // Missing tokens and candidates past the end.
    QNDR_ltc_slot *L = QNDR_ltcmgr_get_ltc(s, 1), *R = QNDR_ltcmgr_get_ltc(s, 2);
    const int32_t *left = QNDR_voice_tk(lv.v, L->p1, L->p2, 0), *right = QNDR_voice_tk(lv.v, R->p1, R->p2, 1);
    // The same join with everything present costs something, so the zeros that follow come from
    // the missing input.
    ASSERT_NE(QNDR_cfmgr_calc_tijcost_tk_diag(s, 2, left, right, R->p1, R->p2, nullptr), 0.0f);
    EXPECT_EQ(QNDR_cfmgr_calc_tijcost_tk_diag(s, 2, nullptr, right, R->p1, R->p2, nullptr), 0.0f);
    EXPECT_EQ(QNDR_cfmgr_calc_tijcost_tk_diag(s, 2, left, nullptr, R->p1, R->p2, nullptr), 0.0f);
    EXPECT_EQ(QNDR_cfmgr_calc_tijcost_diag(s, 2, L->p1, L->p2, 0, R->p1, R->p2, 999, nullptr), 0.0f);
    EXPECT_EQ(QNDR_cfmgr_calc_tijcost_diag(s, 2, L->p1, L->p2, -1, R->p1, R->p2, 1, nullptr), 0.0f);
    EXPECT_EQ(QNDR_cfmgr_calc_tijcost_diag(nullptr, 2, L->p1, L->p2, 0, R->p1, R->p2, 1, nullptr), 0.0f);
    QNDR_spurt_delete(s);
  }
}

std::string captured(const QNDR_voice *v) {
  testing::internal::CaptureStdout();
  TEMP_print_cost_architecture(v);
  // The printout may still sit in the stdio buffer, so it is flushed before the captured text is
  // read.
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// The printout of a small cost model, written out by hand from its definition.
TEST(QndrCfmgrDiag, CostArchitecturePrintout) {
  QNDR_voice *v = ustest::make_voice(0, {{"pau", 0}, {"t", 0}, {"uw", 1}}, {});
  ustest::add_features(v, {"p1", "p2", "durp2", "f0p1", "f0p2"});
  QNDR_voice_finalise_features(v);
  QNDR_cfmgr_add_cfmgr(v, 4, 1, 0);
  // One row and one column for each of the voice's three phones.
  ASSERT_EQ(QNDR_cmtxmgr_add_cmtx_sq(v, "phmat", -1, 3), 1);
  ASSERT_EQ(QNDR_cfmgr_add_cf(v, "tgtp1", -1, "eqs", -1, "p1", -1, "", 0, "", 0), 1);
  ASSERT_EQ(QNDR_cfmgr_add_cf(v, "tgtdur", -1, "tgtp", -1, "durp2", -1, "", 0, "", 0), 1);
  ASSERT_EQ(QNDR_cfmgr_add_cf(v, "tgtmat", -1, "matrix", -1, "p2", -1, "", 0, "phmat", -1), 1);
  ASSERT_EQ(QNDR_cfmgr_add_cf(v, "joinf0", -1, "abs", -1, "f0p2", -1, "f0p1", -1, "", 0), 1);
  // Parameters are held in thousandths, so min=5 is printed as 5000.
  ASSERT_EQ(QNDR_cfmgr_set_params(v, "tgtdur", -1, "min=5 max=10 mingrad=1 maxgrad=2", -1), 1);
  QNDR_cfmgr_set_weights(v, "tgtp1", -1, 10.0f, 1.0f);
  QNDR_cfmgr_set_weights(v, "tgtdur", -1, 2.0f, 4.0f);   // durations in ms: 2 / (1000 x 4)
  // The scale divides the weight: 1.5 / 0.5 = 3.
  QNDR_cfmgr_set_weights(v, "tgtmat", -1, 1.5f, 0.5f);
  QNDR_cfmgr_set_weights(v, "joinf0", -1, 1.0f, 1.0f);   // F0 in tenths: 1 / 10
  QNDR_cfmgr_set_tij(v, "t", -1, 0.25f);
  QNDR_cfmgr_set_tij(v, "uw", -1, 1.125f);
  ASSERT_EQ(QNDR_cfmgr_finalise(v), 1);
  // In the expected text pridx counts the parameters of the functions before: tgtdur has four, so
  // tgtmat and joinf0 both show 4. The phone pau was given no penalty and prints as 0.000.
  const std::string want =
      "tgtp1 cidx:0 dmidx:2 eqs p:0 f:1 pridx:0 ffidx:0 extw:10.000 scale: 1.000 intw: 10.0000000\n"
      "\tTarget Cost: No Matrix\n"
      "Tgt Feats: p1 \n"
      "tgtdur cidx:1 dmidx:12 tgtp p:4 f:1 pridx:0 ffidx:1 extw:2.000 scale: 4.000 intw: 0.0005000\n"
      "\tTarget Cost: No Matrix\n"
      "min=5000\nmax=10000\nmingrad=1000\nmaxgrad=2000\n"
      "Tgt Feats: durp2 \n"
      "tgtmat cidx:2 dmidx:17 matrix p:0 f:1 pridx:4 ffidx:2 extw:1.500 scale: 0.500 intw: 3.0000000\n"
      "\tTarget Cost: Matrix\n"
      "Tgt Feats: p2 \n"
      "joinf0 cidx:3 dmidx:0 abs p:0 f:1 pridx:4 ffidx:3 extw:1.000 scale: 1.000 intw: 0.1000000\n"
      "\tJoin Cost: No Matrix\n"
      "Pre Feats: f0p2 \n"
      "Pst Feats: f0p1 \n"
      "Tij costs:\n"
      "pau:0.000 t:0.250 uw:1.125 \n";
  EXPECT_EQ(captured(v), want);
  // A null voice prints nothing at all.
  EXPECT_EQ(captured(nullptr), "");
  QNDR_voice_delete(v);
}

}  // namespace
