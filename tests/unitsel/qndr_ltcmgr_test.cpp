/*
 * Runs the lattice search on small voices, both as a whole and stage by stage, and checks which
 * tokens it decides on and at what cost. A test builds a voice from recordings, prepares a spurt
 * with phones and durations, computes its features, then searches. The stages take a slot through
 * rules, pruning, target costs, joins and nominees, and each expects the status the stage before
 * it left. A phrase of n phones has n + 1 slots, twice as many in a half-phone voice; in a
 * whole-unit voice slot t pairs phone t - 1 with phone t.
 */
#include "unitsel/qndr_ltcmgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/common/qn_alloc_count.h"
#include "tests/unitsel/lattice_fixture.h"

namespace {

using ustest::LatticeVoice;
using ustest::prepare;
using ustest::Recording;

const std::vector<Recording> &three_recordings() {
  // The vector is static, so references that tests take to its elements stay valid after the call.
  // Each recording has one duration per phone counted over all its words: rec_a has 2 + 5 phones
  // and 7 durations.
  static const std::vector<Recording> r = {
      {"rec_a", {"t uw1", "n ih1 t ax0 n"}, {0.05f, 0.1f, 0.0625f, 0.125f, 0.0625f, 0.0625f, 0.0625f}, 100.0f},
      {"rec_b", {"s ae1 t", "t uw1"}, {0.0625f, 0.125f, 0.0625f, 0.0625f, 0.1875f}, 120.0f},
      {"rec_c", {"n ih1 t", "s ae1 t"}, {0.0625f, 0.0625f, 0.125f, 0.0625f, 0.0625f, 0.125f}, 140.0f},
  };
  return r;
}

// Owns one spurt and takes it from markup to a finished search. Tests declare it after the voice,
// so that the spurt is deleted first. The same object can run several phrases one after another,
// which is how the tests see what the lattice keeps between searches.
struct Synth {
  QNDR_spurt *s;
  explicit Synth(QNDR_voice *v) : s(QNDR_spurt_new(v)) {}
  ~Synth() { QNDR_spurt_delete(s); }
  bool run(const std::string &id, const std::vector<std::string> &words, const std::vector<float> &durs,
           const std::string &usel = "") {
    // The order is fixed: the features are computed from the prepared phones, and the lattice
    // refuses a spurt whose features are not finished.
    prepare(s, id, words, durs, usel);
    QNDR_featmgr_fx(s);
    return QNDR_ltcmgr_search(s) == 1;
  }
  QNDR_ltc_slot *slot(int32_t t) const { return QNDR_ltcmgr_get_ltc(s, t); }
  std::string errors() const { return QNDR_buf_get(QNDR_spurt_error(s)); }
};

// Asking for a recording's own words and durations makes its tokens match their targets exactly,
// and neighbours from one recording join for free. The expected total is therefore exactly zero,
// and the recording has to win in each slot.
TEST(QndrLtcmgr, ResynthesisPicksItsOwnTokensWithNaturalJoins) {
  LatticeVoice lv(three_recordings());
  for (const Recording &r : three_recordings()) {
    Synth sy(lv.v);
    ASSERT_TRUE(sy.run("again", r.words, r.durs)) << sy.errors();
    EXPECT_EQ(QNDR_spurt_status(sy.s), QNDR_SPURT_LTC_END);
    const int32_t n = sy.s->ltc->n_slots;
    ASSERT_EQ(n, static_cast<int32_t>(r.durs.size()) + 1);
    for (int32_t t = 0; t < n; ++t) {
      EXPECT_EQ(ustest::sptid_of(sy.s, t), r.id) << t;
      EXPECT_EQ(sy.slot(t)->status, QNDR_LTC_STATUS_DECIDED);
      // Slot 0 has no left neighbour. From slot 1 on, a natural join means that the left token
      // ends in the source at the time where the right one starts.
      if (t > 0) {
        EXPECT_FLOAT_EQ(QNDR_ltcmgr_slot_srce(sy.s, &sy.slot(t - 1)->nominee),
                        QNDR_ltcmgr_slot_srcs(sy.s, &sy.slot(t)->nominee))
            << "join before unit " << t << " is not natural";
      }
    }
    // The whole path costs nothing: its own targets and natural joins.
    EXPECT_EQ(sy.slot(n - 1)->nominee.cum, 0.0f);
    // The inspection decoder shows the chosen token's build values beside the unit's row.
    std::vector<QNDR_diag> rec(static_cast<size_t>(QNDR_featmgr_width(lv.v)));
    // The decoder fills one entry per feature column, so the buffer has the voice's feature width
    // and an entry is found by the feature's offset.
    QNDR_featmgr_spurt_tk_ext(sy.s, 1, rec.data());
    const QNDR_feat *sptid = QNDR_feat_featstr(lv.v, "sptid", -1);
    EXPECT_EQ(std::string(rec[static_cast<size_t>(sptid->offset)].text), r.id);
    EXPECT_STREQ(rec[0].name, "p1");
  }
}

TEST(QndrLtcmgr, HalfPhoneResynthesis) {
  LatticeVoice lv(three_recordings(), 2);
  const Recording &r = three_recordings()[1];
  Synth sy(lv.v);
  ASSERT_TRUE(sy.run("again", r.words, r.durs)) << sy.errors();
  const int32_t n = sy.s->ltc->n_slots;
  // The closing unit is split into halves too: rec_b has 5 phones, so 2 * 5 + 2 = 12 slots.
  ASSERT_EQ(n, 2 * static_cast<int32_t>(r.durs.size()) + 2);
  for (int32_t t = 0; t < n; ++t) EXPECT_EQ(ustest::sptid_of(sy.s, t), r.id) << t;
}

// The penalty of a half-phone voice's first half comes from the float matrix of phone pairs as it
// is stored, a negative one (a pair of phones to prefer) included.
TEST(QndrLtcmgr, HalfPhonePenaltiesKeepNegativeCosts) {
  LatticeVoice lv(three_recordings(), 2);
  const int32_t n = static_cast<int32_t>(lv.v->no_rphones) + 1;
  ASSERT_EQ(QNDR_cmtxmgr_add_cmtx_sq(lv.v, "tijhp_float", -1, n), 1);
  // The costs are -0.25, -0.5 or -0.75, and swapping the two phones changes them unless their
  // indices are equal modulo 3: (1, 0) gives -0.5 and (0, 1) gives -0.75. A lookup with row and
  // column exchanged would show. All three are exact floats, so the checks below can compare with
  // equality.
  for (int32_t a = 0; a < n; ++a)
    for (int32_t b = 0; b < n; ++b)
      QNDR_cmtxmgr_set_cost_sq(lv.v, "tijhp_float", -1, a, b, -0.25f * static_cast<float>(1 + (a + 2 * b) % 3));
  const Recording &r = three_recordings()[0];
  Synth sy(lv.v);
  ASSERT_TRUE(sy.run("again", r.words, r.durs)) << sy.errors();
  const QNDR_cmtx *tijhp = QNDR_cfmgr_cmtx(lv.v, "tijhp_float", -1);
  int first_halves = 0;
  for (int32_t t = 1; t < sy.s->ltc->n_slots; ++t) {
    const QNDR_ltc_slot *L = sy.slot(t - 1), *R = sy.slot(t);
    // Second halves do not take their penalty from this matrix, so they are left out.
    if (R->p2 != 0) continue;
    const float want = -0.25f * static_cast<float>(1 + (L->p1 + 2 * R->p1) % 3);
    EXPECT_EQ(QNDR_cmtx_cost_sq(tijhp, L->p1, R->p1), want) << t;
    EXPECT_EQ(QNDR_ltcmgr_tij(sy.s->ltc, t), want) << t;
    ++first_halves;
  }
  // Guards against a loop that skipped its slots and so compared nothing.
  EXPECT_GT(first_halves, 3);
}

// Every path of a small lattice, its cost computed apart from the search: the search must find
// the cheapest.
double path_cost(QNDR_spurt *s, const std::vector<QNDR_ltc_nominee *> &path) {
  // Adds up one complete path without any pruning or early stop, in double so that rounding stays
  // far below the tolerance of the comparison. It reads the weights and parameters that the rules
  // wrote into the slots, so it can only be used on a spurt that has been searched. Slot 0
  // contributes a target cost alone.
  QNDR_ltcmgr *m = s->ltc;
  const QNDR_cfmgr *cfm = m->voice->cfmgr;
  double c = 0.0;
  for (size_t t = 0; t < path.size(); ++t) {
    QNDR_ltc_slot *sl = &m->slots[t];
    c += QNDR_cfmgr_tgt_cost(cfm, s, static_cast<int32_t>(t), QNDR_spurt_tgt(s, static_cast<int32_t>(t)), path[t]->tk,
                             sl->weights, sl->params);
    if (t == 0) continue;
    const int32_t *l = path[t - 1]->tk, *r = path[t]->tk;
    // Same recording and left end equal to right start: such a join costs neither the penalty nor
    // the join functions. The columns are integers, so equality is exact.
    bool natural = l[m->pos_sptid] == r[m->pos_sptid] && l[m->pos_srce] == r[m->pos_srcs];
    if (!natural)
      c += QNDR_cfmgr_tij_of(cfm, sl->p1) + QNDR_cfmgr_join_cost(cfm, l, r, sl->weights, sl->params, 1e30f, cfm->count);
  }
  return c;
}

// Each seed makes three recordings of 2 to 4 phones and a phrase of one recording's phones with
// new durations, so that copying that recording is not automatically free. Costs are compared, not
// tokens, because several paths may be equally cheap.
TEST(QndrLtcmgr, SearchAgreesWithABruteForceOracle) {
  const std::vector<std::string> pool = {"t", "uw1", "n", "ih1", "s", "ae1"};
  int checked = 0;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    // Gives a value from 0 to n - 1. The generator's sequence is fixed by the C++ standard, so a
    // seed named in a failure rebuilds the same voice; a standard distribution would not promise
    // that across libraries.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    std::vector<Recording> recs;
    for (int k = 0; k < 3; ++k) {
      Recording r;
      r.id = "r" + std::to_string(k);
      std::string w;
      int len = 2 + pick(3);
      for (int i = 0; i < len; ++i) {
        w += (i ? " " : "") + pool[static_cast<size_t>(pick(6))];
        // Multiples of 1/32 up to 4/32 are exact in float, and having just four of them makes
        // equal durations, and so equal costs, common.
        r.durs.push_back(0.03125f * static_cast<float>(1 + pick(4)));
      }
      r.words = {w};
      r.f0 = 80.0f + 7.0f * static_cast<float>(pick(10));
      recs.push_back(r);
    }
    LatticeVoice lv(recs);
    // A phrase of the recordings' phones: mostly types that have tokens, sometimes one that
    // borrows another's.
    Recording target = recs[static_cast<size_t>(pick(3))];
    for (float &d : target.durs) d = 0.03125f * static_cast<float>(1 + pick(4));
    Synth sy(lv.v);
    ASSERT_TRUE(sy.run("t", target.words, target.durs)) << seed << ": " << sy.errors();
    QNDR_ltcmgr *m = sy.s->ltc;
    const int32_t n = m->n_slots;
    std::vector<int32_t> counts(static_cast<size_t>(n));
    long paths = 1;
    // Fills the number of nominees per slot while multiplying them up. Lattices with too many
    // paths to enumerate are skipped, and the count after the loop makes sure that more than 150
    // of the 200 seeds were really compared.
    for (int32_t t = 0; t < n; ++t) paths *= counts[static_cast<size_t>(t)] = m->slots[t].n_nom;
    if (paths > 200000) continue;
    std::vector<QNDR_ltc_nominee *> path(static_cast<size_t>(n));
    std::vector<int32_t> idx(static_cast<size_t>(n), 0);
    double best = 1e300;
    for (long k = 0; k < paths; ++k) {
      // Reads k as a number with one digit per slot, the last slot changing fastest, so each
      // combination comes up once. With counts 2 and 3, k = 4 gives 4 % 3 = 1 for the last slot,
      // leaves 4 / 3 = 1, and gives 1 % 2 = 1 for the first.
      long rest = k;
      for (int32_t t = n - 1; t >= 0; --t) {
        idx[static_cast<size_t>(t)] = static_cast<int32_t>(rest % counts[static_cast<size_t>(t)]);
        rest /= counts[static_cast<size_t>(t)];
        path[static_cast<size_t>(t)] = QNDR_ltcmgr_noms(&m->slots[t]) + idx[static_cast<size_t>(t)];
      }
      best = std::min(best, path_cost(sy.s, path));
    }
    std::vector<QNDR_ltc_nominee *> chosen;
    for (int32_t t = 0; t < n; ++t) chosen.push_back(&m->slots[t].nominee);
    // Two separate claims: the tokens the search chose cost as little as the best path when summed
    // here, and the cumulative cost it reports for the last slot is that same value. A wrong
    // backtrace would fail the first, wrong accumulation the second. The tolerance is relative,
    // with a floor of 1e-4 when the best cost is zero.
    const double got = path_cost(sy.s, chosen);
    EXPECT_NEAR(got, best, 1e-4 * (1.0 + best)) << "seed " << seed;
    EXPECT_NEAR(m->slots[n - 1].nominee.cum, best, 1e-4 * (1.0 + best)) << "seed " << seed;
    ++checked;
  }
  EXPECT_GT(checked, 150);
}

// Pruning keeps the K best candidates by full target cost, every tie included.
TEST(QndrLtcmgr, PruningKeepsTheKBest) {
  // 124 candidates lie just below the number at which pruning starts, 125 just on it, and 300 well
  // above. The durations take at most 20 values, which makes ties at the cut likely.
  for (int32_t tokens : {124, 125, 300}) {
    std::vector<Recording> recs;
    std::mt19937 rng(static_cast<uint32_t>(tokens));
    for (int32_t k = 0; k < tokens; ++k)
      recs.push_back({"r" + std::to_string(k), {"t uw1"}, {0.015625f * static_cast<float>(1 + rng() % 20), 0.1f}, 100.0f});
    LatticeVoice lv(recs);
    Synth sy(lv.v);
    ASSERT_TRUE(sy.run("t", {"t uw1"}, {0.15625f, 0.1f})) << sy.errors();
    QNDR_ltc_slot *sl = sy.slot(1);
    ASSERT_EQ(QNDR_ltcmgr_no_candidates(sy.s->ltc, sl), tokens);
    std::vector<float> full;
    // The scores are computed here for all candidates, straight from the voice's tokens of type
    // q1, q2, so they do not depend on what pruning left in the slot.
    for (int32_t j = 0; j < tokens; ++j)
      full.push_back(QNDR_cfmgr_tgt_cost(lv.v->cfmgr, sy.s, 1, QNDR_spurt_tgt(sy.s, 1),
                                         QNDR_voice_tk(lv.v, sl->q1, sl->q2, j), sl->weights, sl->params));
    std::vector<int32_t> want;
    if (tokens < 125) {
      for (int32_t j = 0; j < tokens; ++j) want.push_back(j);
    } else {
      std::vector<float> sorted = full;
      std::sort(sorted.begin(), sorted.end());
      // sorted[99] is the hundredth best cost. Comparing with <= keeps all candidates that tie
      // with it, so the list may be longer than 100: if ranks 98 to 103 cost the same, 103
      // candidates stay.
      for (int32_t j = 0; j < tokens; ++j)
        if (full[static_cast<size_t>(j)] <= sorted[99]) want.push_back(j);
      EXPECT_GE(want.size(), 100u);
    }
    std::vector<int32_t> kept;
    for (int32_t i = 0; i < sl->n_nom; ++i) {
      QNDR_ltc_nominee *nm = QNDR_ltcmgr_slot(sl, i);
      kept.push_back(nm->cidx);
      if (tokens >= 125) {
        EXPECT_EQ(nm->tgt, full[static_cast<size_t>(nm->cidx)]);
      }
    }
    // Nominees may stand in another order than the candidates, while the expected list ascends by
    // construction.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, want) << tokens;
  }
}

// A slot that already holds nominees when pruning runs is rescored: every nominee stays, with its
// token and its token number, gets its score as target cost, and those above the K-th best score
// are marked pruned.
TEST(QndrLtcmgr, PruningRescoresNomineesAlreadyLoaded) {
  const int32_t tokens = 300;
  std::vector<Recording> recs;
  std::mt19937 rng(77);
  for (int32_t k = 0; k < tokens; ++k)
    recs.push_back({"r" + std::to_string(k), {"t uw1"}, {0.015625f * static_cast<float>(1 + rng() % 20), 0.1f}, 100.0f});
  LatticeVoice lv(recs);
  Synth sy(lv.v);
  prepare(sy.s, "t", {"t uw1"}, {0.15625f, 0.1f});
  QNDR_featmgr_fx(sy.s);
  QNDR_ltcmgr_reset(sy.s);
  // Slot 0 is brought through pruning first, as in a search. Slot 1 then gets its rules and all
  // its tokens before it is pruned, which gives the pruning stage a slot that is already filled.
  QNDR_ltcmgr_rules(sy.s, 0);
  QNDR_prnmgr_symprn(sy.s, 0);
  QNDR_ltcmgr_rules(sy.s, 1);
  QNDR_ltcmgr_loadltc_alltkns(sy.s, 1);
  QNDR_ltc_slot *sl = sy.slot(1);
  ASSERT_EQ(sl->n_nom, tokens);
  std::vector<int32_t> loaded;
  // Keeps the token pointers as well as the numbers, so that a nominee moved or pointed at another
  // token during rescoring is noticed.
  std::vector<const int32_t *> vectors;
  for (int32_t i = 0; i < tokens; ++i) {
    loaded.push_back(QNDR_ltcmgr_slot(sl, i)->tkn);
    vectors.push_back(QNDR_ltcmgr_slot(sl, i)->tk);
  }
  QNDR_prnmgr_symprn(sy.s, 1);
  EXPECT_EQ(sl->status, QNDR_LTC_STATUS_PRN);
  // Here the losers stay in the slot with a mark, unlike an empty slot, which pruning fills with
  // the winners alone. Later code has to look at the pruned flag and not just at n_nom.
  ASSERT_EQ(sl->n_nom, tokens);
  std::vector<float> full;
  for (int32_t i = 0; i < tokens; ++i)
    full.push_back(QNDR_cfmgr_tgt_cost(lv.v->cfmgr, sy.s, 1, QNDR_spurt_tgt(sy.s, 1), vectors[static_cast<size_t>(i)],
                                       sl->weights, sl->params));
  std::vector<float> sorted = full;
  std::sort(sorted.begin(), sorted.end());
  int32_t kept = 0;
  for (int32_t i = 0; i < tokens; ++i) {
    const QNDR_ltc_nominee *nm = QNDR_ltcmgr_slot(sl, i);
    EXPECT_EQ(nm->tkn, loaded[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(nm->tk, vectors[static_cast<size_t>(i)]) << i;
    const bool keep = full[static_cast<size_t>(i)] <= sorted[99];
    EXPECT_EQ(nm->pruned, keep ? 0 : 1) << i;
    // The target cost is compared for kept nominees only; for a pruned one the test fixes nothing
    // but the mark.
    if (keep) {
      EXPECT_EQ(nm->tgt, full[static_cast<size_t>(i)]) << i;
    }
    kept += keep;
  }
  EXPECT_EQ(sl->n_pruned, tokens - kept);
  EXPECT_GE(kept, 100);
}

TEST(QndrLtcmgr, ForcedTokensFromMarkup) {
  std::vector<Recording> recs;
  // Twenty recordings with the same words, durations and F0, so cost gives no reason to pick
  // candidate 12 or 7: the ids in the markup have to do it.
  for (int k = 0; k < 20; ++k) recs.push_back({"r" + std::to_string(k), {"t uw1"}, {0.05f, 0.1f}, 100.0f});
  LatticeVoice lv(recs);
  Synth sy(lv.v);
  ASSERT_TRUE(sy.run("t", {"t uw1"}, {0.05f, 0.1f}, "tkid='12 7'"));
  EXPECT_EQ(sy.slot(0)->n_nom, 1);
  EXPECT_EQ(sy.slot(0)->nominee.cidx, 12);
  EXPECT_EQ(sy.slot(1)->n_nom, 1);
  EXPECT_EQ(sy.slot(1)->nominee.cidx, 7);
  // The ids go to units in order, and the third unit has none, so it keeps all 20 candidates.
  EXPECT_EQ(sy.slot(2)->n_nom, 20);
  // A negative id names no candidate: the unit stays free.
  Synth neg(lv.v);
  ASSERT_TRUE(neg.run("t", {"t uw1"}, {0.05f, 0.1f}, "tkid='-3 40'"));
  EXPECT_EQ(neg.slot(0)->forced, -1);
  EXPECT_EQ(neg.slot(0)->n_nom, 20);
  EXPECT_EQ(neg.slot(1)->n_nom, 20);  // 40 is past the candidates
}

TEST(QndrLtcmgr, StoreSizes) {
  LatticeVoice lv(three_recordings());
  Synth sy(lv.v);
  std::vector<std::string> words;
  std::vector<float> durs;
  // 250 words of two phones are 500 phones, which need 501 slots.
  for (int i = 0; i < 250; ++i) words.push_back("t uw1"), durs.push_back(0.05f), durs.push_back(0.1f);
  ASSERT_TRUE(sy.run("long", words, durs));
  EXPECT_EQ(sy.s->ltc->cap_slots, 501);
  ASSERT_TRUE(sy.run("long", words, durs));
  EXPECT_EQ(sy.s->ltc->cap_slots, 501);  // kept, not grown again
  ASSERT_TRUE(sy.run("short", {"t uw1"}, {0.05f, 0.1f}));
  // Three slots would do, but the store shrinks to 81 and not below, so short phrases do not make
  // it grow again each time.
  EXPECT_EQ(sy.s->ltc->cap_slots, 81);
  QNDR_ltcmgr *m = sy.s->ltc;
  ASSERT_EQ(QNDR_ltcmgr_allocate_slots(m, 0, 3000), 1);
  EXPECT_GE(m->cap, 3000);
  // The second request adds to the first: 3000 + 1200 = 4200 nominees must fit together. The reset
  // then brings the capacity back to 4000, so one huge phrase does not hold its memory for good.
  ASSERT_EQ(QNDR_ltcmgr_allocate_slots(m, 0, 1200), 1);
  EXPECT_GE(m->cap, 4200);
  QNDR_ltcmgr_reset_slots(m);
  EXPECT_EQ(m->cap, 4000);
  // Slot 99 lies past the 81 the store holds, so the request is refused with 0.
  EXPECT_EQ(QNDR_ltcmgr_allocate_slots(m, 99, 1), 0);
}

TEST(QndrLtcmgr, TypesWithoutTokensBorrowAndReport) {
  LatticeVoice lv(three_recordings());
  Synth sy(lv.v);
  // "uw" before "s": no recording holds it.
  ASSERT_TRUE(sy.run("t", {"t uw1", "s ae1 t"}, {0.05f, 0.1f, 0.0625f, 0.125f, 0.0625f})) << sy.errors();
  EXPECT_NE(sy.errors().find("LTC: unit 2 uw-s has no tokens: tokens of uw-- stand in\n"), std::string::npos)
      << sy.errors();
  // Borrowing is reported in the error buffer but does not fail the search: the spurt still
  // reaches its end status and the unit has a token.
  EXPECT_EQ(QNDR_spurt_status(sy.s), QNDR_SPURT_LTC_END);
  EXPECT_NE(sy.slot(2)->nominee.tk, nullptr);
  // A voice without any token decides nothing, and says so.
  LatticeVoice empty({});
  Synth none(empty.v);
  EXPECT_FALSE(none.run("t", {"t uw1"}, {0.05f, 0.1f}));
  EXPECT_NE(none.errors().find("NOMINEE: no token decided for unit 0\n"), std::string::npos) << none.errors();
  // A failed search leaves the spurt in its starting status, so a caller can tell it from a
  // finished one by the status as well as by the return value.
  EXPECT_EQ(QNDR_spurt_status(none.s), QNDR_SPURT_LTC_START);
  EXPECT_EQ(QNDR_spurt_error_type(none.s), 1);
}

TEST(QndrLtcmgr, JoinsWithoutSourceFeaturesAreNeverNatural) {
  LatticeVoice lv(three_recordings(), 0, ustest::fixture_phones(), false);
  const Recording &r = three_recordings()[0];
  Synth sy(lv.v);
  ASSERT_TRUE(sy.run("again", r.words, r.durs));
  EXPECT_EQ(sy.s->ltc->pos_srcs, -1);
  // Every join pays its penalty: nothing reads column 0 as a recording and a time.
  EXPECT_GE(sy.slot(sy.s->ltc->n_slots - 1)->nominee.cum, 0.5f * static_cast<float>(sy.s->ltc->n_slots - 1));
}

TEST(QndrLtcmgr, ExcludedRecordingsAreNotConnected) {
  LatticeVoice lv(three_recordings());
  const Recording &r = three_recordings()[1];
  Synth sy(lv.v);
  // The phrase is rec_b's own, so without the exclusion rec_b would be the cheapest choice
  // everywhere.
  ASSERT_TRUE(sy.run("again", r.words, r.durs, "exclude='rec_b'"));
  EXPECT_STREQ(sy.s->ltc->exclude, "rec_b");
  for (int32_t t = 0; t < sy.s->ltc->n_slots; ++t)
    if (sy.slot(t)->n_nom > 1) {
      EXPECT_NE(ustest::sptid_of(sy.s, t), "rec_b") << t;
    }
}

TEST(QndrLtcmgr, StageStatusErrorsTable) {
  LatticeVoice lv(three_recordings());
  Synth sy(lv.v);
  prepare(sy.s, "t", {"t uw1"}, {0.05f, 0.1f});
  QNDR_buf_clear(QNDR_spurt_error(sy.s));
  // The features have not been computed yet, so the reset must refuse the spurt and say which
  // status it expects.
  QNDR_ltcmgr_reset(sy.s);
  EXPECT_EQ(sy.errors(), "LTC: spurt status error, expects QNDR_SPURT_FEAT_END\n");
  QNDR_featmgr_fx(sy.s);
  QNDR_buf_clear(QNDR_spurt_error(sy.s));
  QNDR_ltcmgr_reset(sy.s);
  ASSERT_EQ(QNDR_spurt_status(sy.s), QNDR_SPURT_LTC_START);
  // The slots are all still empty and the phrase has slots 0 to 2. The first four calls therefore
  // meet a slot in the wrong status, the last three an index outside the lattice. A refused call
  // changes no status, which is why the cases can share one spurt.
  struct Case {
    std::function<void()> call;
    const char *message;
  } cases[] = {
      {[&] { QNDR_prnmgr_symprn(sy.s, 0); }, "PRUNE: lattice status error, expect QNDR_LTC_STATUS_RULES\n"},
      {[&] { QNDR_ltcmgr_calc_tgt(sy.s, 0); }, "TGT: lattice status error, expect QNDR_LTC_STATUS_PRN\n"},
      {[&] { QNDR_ltcmgr_calc_join(sy.s, 0); }, "JOIN: lattice status error, expect QNDR_LTC_STATUS_TGT\n"},
      {[&] { QNDR_ltcmgr_set_nominees(sy.s, 1); }, "NOMINEE: lattice status error, expect QNDR_LTC_STATUS_JOIN\n"},
      {[&] { QNDR_ltcmgr_rules(sy.s, 9); }, "RULES: lattice error, invalid timestep\n"},
      {[&] { QNDR_ltcmgr_calc_tgt(sy.s, -1); }, "TGT: lattice error, invalid timestep\n"},
      {[&] { QNDR_ltcmgr_set_nominees(sy.s, 3); }, "NOMINEE: lattice error, invalid timestep\n"},
  };
  for (const Case &c : cases) {
    // Messages are appended, so the buffer is emptied before each call; comparing the whole text
    // also shows that nothing else was reported.
    QNDR_buf_clear(QNDR_spurt_error(sy.s));
    c.call();
    EXPECT_EQ(sy.errors(), c.message);
  }
  QNDR_ltcmgr_rules(sy.s, 0);
  QNDR_buf_clear(QNDR_spurt_error(sy.s));
  // The first call moved slot 0 on from empty, so the rules cannot be applied to it twice.
  QNDR_ltcmgr_rules(sy.s, 0);
  EXPECT_EQ(sy.errors(), "RULES: lattice status error, expect QNDR_LTC_STATUS_EMPTY\n");
  // Slot 0 is in the wrong status for a join too, but the spurt's status is checked first and is
  // the only thing reported.
  QNDR_spurt_set_status(sy.s, QNDR_SPURT_FEAT_END);
  QNDR_buf_clear(QNDR_spurt_error(sy.s));
  QNDR_ltcmgr_calc_join(sy.s, 0);
  EXPECT_EQ(sy.errors(), "JOIN: spurt status error, expects QNDR_SPURT_LTC_START\n");
}

// The early decisions on a long phrase: every slot decided once and never changed, decisions
// made before the last unit, the final path as cheap as the search without pipelining.
TEST(QndrLtcmgr, EarlyDecisionsOnA500UnitPhrase) {
  std::mt19937 rng(500);
  const std::vector<std::string> pool = {"t", "uw1", "n", "ih1", "s", "ae1", "k", "ax0"};
  LatticeVoice lv(ustest::mixed_recordings(rng, pool));
  std::vector<std::string> words;
  std::vector<float> durs;
  for (int i = 0; i < 499; ++i) {
    words.push_back(pool[rng() % pool.size()]);
    durs.push_back(0.03125f * static_cast<float>(1 + rng() % 4));
  }
  Synth plain(lv.v);
  ASSERT_TRUE(plain.run("p", words, durs)) << plain.errors();
  // 499 phones make 500 slots, so slot 499 is the last and its cumulative cost is that of the
  // whole path.
  const float plain_cost = plain.slot(499)->nominee.cum;

  Synth sy(lv.v);
  prepare(sy.s, "p", words, durs);
  QNDR_featmgr_fx(sy.s);
  QNDR_ltc_vtbctrl *vtb = QNDR_ltcmgr_vtbctrl(sy.s);
  // Set before the reset, because the reset already places the first pipe break from these bounds.
  vtb->pipe = 1, vtb->min = 4, vtb->max = 12;
  QNDR_ltcmgr_reset(sy.s);
  QNDR_ltcmgr_set_tkid(sy.s);
  ASSERT_EQ(sy.s->ltc->n_slots, 500);
  std::vector<int32_t> decided_at(500, -1);
  std::vector<int32_t> tkn(500, -1);
  int convergences = 0, early = 0;
  for (int32_t t = 0; t < 500; ++t) {
    QNDR_ltcmgr_rules(sy.s, t);
    QNDR_prnmgr_symprn(sy.s, t);
    QNDR_ltcmgr_calc_tgt(sy.s, t);
    QNDR_ltcmgr_calc_join(sy.s, t);
    convergences += QNDR_ltcmgr_set_nominees(sy.s, t);
    // Looks at all slots after each step, not just the newest, since a decision reaches back over
    // earlier slots. The first step at which a slot has a token is recorded, and any later change
    // of that token is an error.
    for (int32_t k = 0; k < 500; ++k) {
      QNDR_ltc_slot *sl = sy.slot(k);
      if (!sl->nominee.tk) continue;
      if (decided_at[static_cast<size_t>(k)] < 0) {
        decided_at[static_cast<size_t>(k)] = t;
        tkn[static_cast<size_t>(k)] = sl->nominee.tkn;
        early += t < 499;
      }
      EXPECT_EQ(sl->nominee.tkn, tkn[static_cast<size_t>(k)]) << "slot " << k << " changed at unit " << t;
      EXPECT_EQ(sl->status, QNDR_LTC_STATUS_DECIDED);
    }
  }
  EXPECT_EQ(QNDR_spurt_status(sy.s), QNDR_SPURT_LTC_END) << sy.errors();
  for (int32_t k = 0; k < 500; ++k) EXPECT_GE(decided_at[static_cast<size_t>(k)], 0) << k;
  EXPECT_GT(early, 400);
  // Convergence decides up to the slot before; a pipe break decides its own slot.
  int at_breaks = 0;
  // Slot k decided while unit k was processed can only come from a pipe break. The last slot is
  // left out, because the end of the phrase decides it anyway.
  for (int32_t k = 0; k < 499; ++k) at_breaks += decided_at[static_cast<size_t>(k)] == k;
  EXPECT_GT(convergences + at_breaks, 20);
  RecordProperty("convergences", convergences);
  RecordProperty("pipe_breaks", at_breaks);
  // Deciding early never makes the path cheaper than the full search found.
  EXPECT_GE(sy.slot(499)->nominee.cum + 1e-3f, plain_cost);

  // With the save flag the store is emptied after each decision: the same tokens are chosen.
  Synth saving(lv.v);
  prepare(saving.s, "p", words, durs);
  QNDR_featmgr_fx(saving.s);
  QNDR_ltc_vtbctrl *sv = QNDR_ltcmgr_vtbctrl(saving.s);
  sv->save = 1, sv->pipe = 1, sv->min = 4, sv->max = 12;
  ASSERT_EQ(QNDR_ltcmgr_search(saving.s), 1) << saving.errors();
  int saved = 0;
  for (int32_t k = 0; k < 500; ++k) {
    EXPECT_EQ(saving.slot(k)->nominee.tkn, tkn[static_cast<size_t>(k)]) << k;
    saved += saving.slot(k)->saved;
  }
  EXPECT_GT(saved, 0);
  // 500 slots with fewer than three stored nominees each on average: emptying decided slots has to
  // free most of the store.
  EXPECT_LT(saving.s->ltc->used, 500 * 3);
}

TEST(QndrLtcmgr, PipeWindowRule) {
  LatticeVoice lv(three_recordings());
  Synth sy(lv.v);
  std::vector<std::string> words = {"t uw1", "t uw1", "n ih1", "t uw1", "t uw1", "t uw1"};
  std::vector<float> durs(12, 0.05f);
  prepare(sy.s, "p", words, durs);
  QNDR_featmgr_fx(sy.s);
  QNDR_ltc_vtbctrl *vtb = QNDR_ltcmgr_vtbctrl(sy.s);
  vtb->pipe = 1, vtb->min = 2, vtb->max = 6;
  QNDR_ltcmgr_reset(sy.s);
  // Equal tij costs: the last index up to 0 + 2 + (6 - 2) / 2 = 4 wins.
  EXPECT_EQ(sy.slot(4)->pipe, 1);
  // Exactly one slot of the window is marked; the others hold -1.
  for (int32_t k : {0, 1, 2, 3, 5}) EXPECT_EQ(sy.slot(k)->pipe, -1) << k;
  // With the lowest cost only at index 5 (phone 5 is "ih"), the break goes to 5.
  QNDR_cfmgr_set_tij(lv.v, "ih", -1, 0.25f);
  // The window from slot 0 reaches up to 6, so index 5 is allowed, and its lower cost of 0.25
  // beats the preference for index 4 that applies to equal costs.
  QNDR_ltcmgr_set_pipe_break(sy.s, 0);
  EXPECT_EQ(sy.slot(5)->pipe, 1);
  QNDR_cfmgr_set_tij(lv.v, "ih", -1, 0.5f);
  // A break decides its own slot and the path before it; the next break is marked ahead.
  for (int32_t t = 0; t <= 5; ++t) {
    QNDR_ltcmgr_rules(sy.s, t);
    QNDR_prnmgr_symprn(sy.s, t);
    QNDR_ltcmgr_calc_tgt(sy.s, t);
    QNDR_ltcmgr_calc_join(sy.s, t);
    if (t >= 1) sy.slot(t - 1)->cnvg = -1;  // no convergence: only the break decides
    // Overwrites the marks set above, among them the one at slot 4 from the reset, which would
    // decide the path too early for this check.
    sy.slot(t)->pipe = t == 5 ? 1 : -1;
    // The return value tells of convergence, so it stays 0 even at slot 5, where the break decides
    // slots 0 to 5.
    EXPECT_EQ(QNDR_ltcmgr_set_nominees(sy.s, t), 0);
  }
  for (int32_t k = 0; k <= 5; ++k) EXPECT_EQ(sy.slot(k)->status, QNDR_LTC_STATUS_DECIDED) << k;
  EXPECT_EQ(sy.slot(6)->status, QNDR_LTC_STATUS_EMPTY);
  int ahead = 0;
  for (int32_t k = 6; k < sy.s->ltc->n_slots; ++k) ahead += sy.slot(k)->pipe == 1;
  EXPECT_EQ(ahead, 1);
  // The next unit keeps the decided token on its left.
  QNDR_ltcmgr_rules(sy.s, 6);
  QNDR_prnmgr_symprn(sy.s, 6);
  QNDR_ltcmgr_calc_tgt(sy.s, 6);
  QNDR_ltcmgr_calc_join(sy.s, 6);
  // Once slot 5 is decided, its other nominees are no longer possible predecessors: each nominee
  // of slot 6 must point back to the chosen one, or the path would contradict tokens already given
  // out.
  for (int32_t i = 0; i < sy.slot(6)->n_nom; ++i) EXPECT_EQ(QNDR_ltcmgr_slot(sy.slot(6), i)->back, sy.slot(5)->chosen);
  // Half-phone phrases: slot indices run to twice the phone count, and the window reads no
  // phone past the last one.
  LatticeVoice hv(three_recordings(), 2);
  Synth hs(hv.v);
  prepare(hs.s, "p", {"t uw1"}, {0.05f, 0.1f});
  QNDR_featmgr_fx(hs.s);
  vtb = QNDR_ltcmgr_vtbctrl(hs.s);
  // Two phones give 6 half-phone slots, 0 to 5. From slot 1 a maximum of 5 reaches to 6, past the
  // end, so the window has to be cut off.
  vtb->pipe = 1, vtb->min = 1, vtb->max = 5;
  QNDR_ltcmgr_reset(hs.s);
  QNDR_ltcmgr_set_pipe_break(hs.s, 1);
  int marked = 0;
  for (int32_t k = 0; k < hs.s->ltc->n_slots; ++k) marked += hs.slot(k)->pipe == 1;
  EXPECT_GE(marked, 1);
}

TEST(QndrLtcmgr, VariantsAskForLaterAlternatives) {
  std::vector<Recording> recs;
  // The vowel grows by 1/32 per recording and the phrase asks for 0.125, so r0 fits exactly and
  // the others fit worse in order. That makes the first choice known.
  for (int k = 0; k < 5; ++k)
    recs.push_back({"r" + std::to_string(k), {"s ae1 t"}, {0.0625f, 0.125f + 0.03125f * static_cast<float>(k), 0.0625f}, 100.0f});
  LatticeVoice lv(recs);
  Synth best(lv.v);
  ASSERT_TRUE(best.run("v", {"s ae1 t"}, {0.0625f, 0.125f, 0.0625f}));
  EXPECT_EQ(ustest::sptid_of(best.s, 2), "r0");
  // "variant 2" on the word: its units' first choices are pruned twice, searched again each time.
  Synth var(lv.v);
  ASSERT_TRUE(var.run("v", {"s ae1 t"}, {0.0625f, 0.125f, 0.0625f}, "variant='2'")) << var.errors();
  EXPECT_EQ(var.slot(2)->variant, 2);
  EXPECT_EQ(var.slot(1)->nobreak, 1);
  EXPECT_EQ(QNDR_spurt_status(var.s), QNDR_SPURT_LTC_END);
  EXPECT_NE(ustest::sptid_of(var.s, 2), "r0");
  int pruned = 0;
  for (int32_t t = 0; t < var.s->ltc->n_slots; ++t) pruned += var.slot(t)->n_pruned;
  // Each of the two rounds has to take at least one nominee out, or the same path would win again.
  EXPECT_GE(pruned, 2);
  // Markup asks for any number of rounds: they are capped.
  EXPECT_EQ(QNDR_ltcmgr_word_variant(var.s, 0, 0, nullptr), 2);
  Synth many(lv.v);
  ASSERT_TRUE(many.run("v", {"s ae1 t"}, {0.0625f, 0.125f, 0.0625f}, "variant='1000000'"));
  EXPECT_EQ(many.slot(1)->variant, QNDR_LTC_VARIANT_ROUNDS_MAX);
  Synth per(lv.v);
  // A list gives each unit its own count, where a single number holds for the whole word. An entry
  // that is not a number counts as 0.
  ASSERT_TRUE(per.run("v", {"s ae1 t"}, {0.0625f, 0.125f, 0.0625f}, "variant='0 3 x'"));
  EXPECT_EQ(per.slot(0)->variant, 0);
  EXPECT_EQ(per.slot(1)->variant, 3);
  EXPECT_EQ(per.slot(2)->variant, 0);
}

TEST(QndrLtcmgr, SearchAllocatesNothingOnceItsStoresAreLarge) {
  if (!QN_ALLOC_COUNTING) GTEST_SKIP() << "the sanitizers' allocator is not counted";
  std::vector<Recording> recs;
  // 150 tokens per type are above the 125 at which pruning starts, so the counted search covers
  // pruning as well.
  for (int k = 0; k < 150; ++k)
    recs.push_back({"r" + std::to_string(k), {"t uw1", "s ae1 t"}, {0.05f, 0.1f, 0.0625f, 0.125f, 0.0625f}, 100.0f + static_cast<float>(k)});
  LatticeVoice lv(recs);
  Synth sy(lv.v);
  const std::vector<std::string> words = {"t uw1", "s ae1 t", "t uw1"};
  const std::vector<float> durs = {0.05f, 0.1f, 0.0625f, 0.125f, 0.0625f, 0.05f, 0.1f};
  ASSERT_TRUE(sy.run("a", words, durs));
  // The first run has grown the stores to what this phrase needs. Preparing it again and computing
  // features may allocate, so both happen before counting starts, and counting stops before the
  // checks.
  prepare(sy.s, "a", words, durs);
  QNDR_featmgr_fx(sy.s);
  g_allocations = 0;
  g_counting = true;
  int ok = QNDR_ltcmgr_search(sy.s);
  g_counting = false;
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(g_allocations, 0);
}

}  // namespace
