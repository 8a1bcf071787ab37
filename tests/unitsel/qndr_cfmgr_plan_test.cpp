#include "unitsel/qndr_cfmgr_plan.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "tests/unitsel/unitsel_fixture.h"
#include "unitsel/qndr_cmtxmgr.h"
#include "unitsel/qndr_dm_internal.h"
#include "unitsel/qndr_featmgr.h"

namespace {

// The plans must give the costs of qndr_cfmgr.h to the last bit, NaNs included.
using ustest::bits;

// A cost model with a target cost function of every metric a target can use and a join cost
// function of every one a join can use, over run and build features of each width the metrics
// read; a byte and a float matrix.
struct Model {
  QNDR_voice *v;
  Model() {
    v = ustest::make_voice(0, ustest::fixture_phones(), {});
    ustest::add_features(v, {"p1", "p2", "durp1", "durp2", "f0dh1", "f0dh2", "nrgp1", "p0full", "f0p1", "f0p2",
                             "kijp1", "kijp2", "lsfp1", "lsfp2", "lsf12p1", "lsf12p2", "flsfp1", "flsfp2"});
    QNDR_voice_finalise_features(v);
    QNDR_cfmgr_add_cfmgr(v, 40, 4, 0);
    QNDR_cmtxmgr_add_cmtx_sq(v, "sq", -1, 6);
    QNDR_cmtxmgr_add_cmtx(v, "planes_float", -1, 2, 6);
    for (int32_t a = 0; a < 6; ++a)
      for (int32_t b = 0; b < 6; ++b) {
        QNDR_cmtxmgr_set_cost_sq(v, "sq", -1, a, b, 0.01f * static_cast<float>((a * 7 + b * 5) % 11));
        if (a != b) QNDR_cmtxmgr_set_cost(v, "planes_float", -1, (a + b) % 2, a, b, 0.5f * static_cast<float>(a - b));
      }
    const char *const target[][4] = {
        {"t_abs", "abs", "durp1", ""},       {"t_absst", "absst", "f0dh1", ""}, {"t_eqs", "eqs", "p1", ""},
        {"t_eqsor", "eqsor", "p1 p2", ""},   {"t_eqsz", "eqsz", "nrgp1", ""},  {"t_kij", "kij", "durp2", ""},
        {"t_lax", "lax", "durp1", ""},       {"t_localp", "localp", "durp1 durp2", ""},
        {"t_sqrn", "sqrn", "f0dh2", ""},     {"t_tgtp", "tgtp", "durp2", ""},  {"t_xmatrix", "xmatrix", "p1 p2", "planes_float"},
        {"t_yeqctx", "yeqctx", "p0full", ""}, {"t_matrix", "matrix", "p2", "sq"}, {"t_abs2", "abs", "f0dh2", ""},
    };
    for (const auto &c : target)
      EXPECT_EQ(QNDR_cfmgr_add_cf(v, c[0], -1, c[1], -1, c[2], -1, "", 0, c[3], -1), 1) << c[0] << errors();
    const char *const join[][4] = {
        {"j_lsf12", "lsf12", "lsf12p2", "lsf12p1"}, {"j_absst", "absst", "f0p2", "f0p1"},
        {"j_kij", "kij", "kijp2", "kijp1"},         {"j_lsf", "lsf", "lsfp2", "lsfp1"},
        {"j_lsfw", "lsfw", "lsfp2", "lsfp1"},       {"j_flsf", "flsf", "flsfp2", "flsfp1"},
        {"j_abs", "abs", "f0p2", "f0p1"},           {"j_eqs", "eqs", "kijp2", "kijp1"},
    };
    for (const auto &c : join)
      EXPECT_EQ(QNDR_cfmgr_add_cf(v, c[0], -1, c[1], -1, c[2], -1, c[3], -1, "", 0), 1) << c[0] << errors();
    EXPECT_EQ(QNDR_cfmgr_set_params(v, "t_lax", -1, "lax=0.02", -1), 1) << errors();
    EXPECT_EQ(QNDR_cfmgr_set_params(v, "t_localp", -1, "min=0.05 max=0.2 mingrad=0.01 maxgrad=0.02", -1), 1) << errors();
    EXPECT_EQ(QNDR_cfmgr_set_params(v, "t_tgtp", -1, "min=0.01 max=0.03 mingrad=0.005 maxgrad=0.01", -1), 1) << errors();
    EXPECT_EQ(QNDR_cfmgr_finalise(v), 1) << errors();
  }
  ~Model() { QNDR_voice_delete(v); }
  std::string errors() const { return QNDR_buf_get(QNDR_voice_error(v)); }
  const QNDR_cfmgr *m() const { return v->cfmgr; }
  int32_t width() const { return QNDR_featmgr_width(v); }
};

// A value of a vector: mostly small (matrix indices, close F0s, equal values), sometimes an
// extreme that makes the 32-bit differences wrap.
int32_t value(std::mt19937 &rng) {
  switch (rng() % 9) {
    case 0: return static_cast<int32_t>(rng() % 6);
    case 1: return INT32_MIN + static_cast<int32_t>(rng() % 3);
    case 2: return INT32_MAX - static_cast<int32_t>(rng() % 3);
    case 3: return -static_cast<int32_t>(rng() % 2000);
    case 4: return 199 + static_cast<int32_t>(rng() % 3);  // about 20 Hz in tenths: voiced or not
    default: return 1500 + static_cast<int32_t>(rng() % 400);
  }
}

float weight(std::mt19937 &rng) {
  switch (rng() % 10) {
    case 0: return 0.0f;
    case 1: return -0.5f;
    case 2: return INFINITY;
    default: return 0.001f * static_cast<float>(1 + rng() % 3000);
  }
}

float bound_of(std::mt19937 &rng) {
  switch (rng() % 8) {
    case 0: return -1.0f;
    case 1: return NAN;
    case 2: return 0.0f;
    case 3: return INFINITY;
    default: return 0.01f * static_cast<float>(rng() % 5000);
  }
}

TEST(QndrCfmgrPlan, CostsAreThoseOfTheCostFunctionsBitForBit) {
  Model model;
  ASSERT_FALSE(HasFailure());
  const QNDR_cfmgr *m = model.m();
  const int32_t W = model.width(), n = m->count;
  std::mt19937 rng(20240711);
  std::vector<float> w(static_cast<size_t>(n));
  std::vector<int32_t> params(m->params, m->params + m->nparams);
  std::vector<int32_t> target(static_cast<size_t>(W)), left(static_cast<size_t>(W)), right(static_cast<size_t>(W));
  QNDR_cfmgr_plan tplan{}, jplan{};
  int64_t compared = 0, stopped = 0, first_bounded = 0, past = 0;
  for (int round = 0; round < 400; ++round) {
    QNDR_cfmgr_set_calc(model.v, round % 8 == 7 ? 7 : round % 4 == 3 ? 1 : round % 4 == 2 ? 2 : 0);
    for (float &x : w) x = round % 3 == 0 ? 0.001f * static_cast<float>(1 + rng() % 3000) : weight(rng);
    // Every other round without the metric that can be negative, so that joins whose first term
    // bounds them are met too.
    if (round % 2 == 1) w[static_cast<size_t>(QNDR_cfmgr_cfstr(model.v, "j_lsfw", -1)->index)] = 0.0f;
    // Some rounds with small values alone (here and in the candidates below), within the
    // matrices, so that whole lanes find their matrix costs remembered.
    for (int32_t &x : target) x = round % 5 == 4 ? static_cast<int32_t>(rng() % 6) : value(rng);
    const int32_t tsafe = QNDR_cfmgr_tgt_safe_from(m, w.data(), params.data());
    const int32_t jsafe = QNDR_cfmgr_join_safe_from(m, w.data(), params.data());
    ASSERT_EQ(QNDR_cfmgr_plan_target(&tplan, m, w.data(), params.data(), target.data(), tsafe), 1);
    ASSERT_EQ(QNDR_cfmgr_plan_join(&jplan, m, w.data(), params.data(), jsafe), 1);
    std::vector<int32_t> lrow(static_cast<size_t>(jplan.lwidth) + 1), rrow(static_cast<size_t>(jplan.rwidth) + 1);
    for (int k = 0; k < 20; ++k) {
      for (int32_t &x : left) x = value(rng);
      for (int32_t &x : right) x = value(rng);
      const float bound = bound_of(rng);
      // Target costs: whole and bounded.
      const float want = QNDR_cfmgr_tgt_cost(m, nullptr, 0, target.data(), right.data(), w.data(), params.data());
      EXPECT_EQ(bits(QNDR_cfmgr_plan_target_cost(&tplan, nullptr, 0, right.data())), bits(want)) << round << " " << k;
      const float wantb = QNDR_cfmgr_tgt_cost_bounded(m, nullptr, 0, target.data(), right.data(), w.data(), params.data(), bound, tsafe);
      EXPECT_EQ(bits(QNDR_cfmgr_plan_target_cost_bounded(&tplan, nullptr, 0, right.data(), bound)), bits(wantb))
          << round << " " << k << " bound " << bound;
      stopped += bits(wantb) != bits(want);
      // Join costs from the rows of both tokens.
      QNDR_cfmgr_plan_left_row(&jplan, left.data(), lrow.data());
      QNDR_cfmgr_plan_right_row(&jplan, right.data(), rrow.data());
      const float wantj = QNDR_cfmgr_join_cost(m, left.data(), right.data(), w.data(), params.data(), bound, jsafe);
      EXPECT_EQ(bits(QNDR_cfmgr_plan_join_cost(&jplan, lrow.data(), rrow.data(), bound)), bits(wantj))
          << round << " " << k << " margin " << bound;
      // Where the plan says its first term bounds the join from below, it does.
      if (jplan.first_bounds) {
        ++first_bounded;
        const QNDR_cfmgr_term &t0 = jplan.terms[0];
        const float first = t0.w * qn::us::dm::sum_abs6(lrow.data() + t0.lpos[0], rrow.data() + t0.rpos[0]);
        const float full = QNDR_cfmgr_join_cost(m, left.data(), right.data(), w.data(), params.data(), INFINITY, jsafe);
        EXPECT_FALSE(full < first) << round << " " << k;
        // Going on from that first term gives the whole sum's result.
        EXPECT_EQ(bits(QNDR_cfmgr_plan_join_cost_after_first(&jplan, lrow.data(), rrow.data(), bound, first)), bits(wantj))
            << round << " " << k << " margin " << bound;
      }
      compared += 3;
      // Candidates made together (up to a block, in lanes of four with the last lanes filled)
      // give each the costs it has alone, whole and bounded.
      const int32_t counts[] = {1, 2, 3, 4, 5, 8, 11, 4, 3, QNDR_CFMGR_PLAN_BLOCK - 1, QNDR_CFMGR_PLAN_BLOCK};
      const int32_t count = counts[(round + k) % (sizeof counts / sizeof counts[0])];
      std::vector<std::vector<int32_t>> many(static_cast<size_t>(count), std::vector<int32_t>(static_cast<size_t>(W)));
      std::vector<const int32_t *> tokens;
      for (auto &tk : many) {
        for (int32_t &x : tk) x = round % 5 == 4 ? static_cast<int32_t>(rng() % 6) : value(rng);
        tokens.push_back(tk.data());
      }
      ASSERT_EQ(QNDR_cfmgr_plan_target_runs(&tplan, nullptr, 0, tokens.data(), count), 1);
      for (int32_t k = 0; k < count; ++k) {
        const float want = QNDR_cfmgr_tgt_cost(m, nullptr, 0, target.data(), tokens[k], w.data(), params.data());
        EXPECT_EQ(bits(QNDR_cfmgr_plan_run_cost(&tplan, k)), bits(want)) << round << " candidate " << k;
        for (int b = 0; b < 4; ++b) {
          const float bound = bound_of(rng);
          const float wantb = QNDR_cfmgr_tgt_cost_bounded(m, nullptr, 0, target.data(), tokens[k], w.data(), params.data(), bound, tsafe);
          EXPECT_EQ(bits(QNDR_cfmgr_plan_run_cost_bounded(&tplan, k, bound)), bits(wantb))
              << round << " candidate " << k << " bound " << bound;
          // Within the bound the cost itself; past it something past this bound and every lower
          // one, as the bounded cost is.
          const float within = qn::us::run_cost_within(tplan, k, bound);
          if (bound >= wantb || !(bound >= 0.0f)) {
            EXPECT_EQ(bits(within), bits(wantb)) << round << " candidate " << k << " bound " << bound;
          } else {
            ++past;
            for (float lower : {bound, bound * 0.5f, 0.0f})
              EXPECT_FALSE(lower >= within) << round << " candidate " << k << " bound " << bound << " " << lower;
          }
        }
        compared += 5;
      }
      EXPECT_EQ(bits(QNDR_cfmgr_plan_run_cost(&tplan, count + 3 - (count + 3) % 4)), bits(0.0f)) << "past the lanes";
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(stopped, 100);  // the bounds stopped many sums early
  EXPECT_GT(past, 100);
  EXPECT_GT(first_bounded, 200);
  QNDR_cfmgr_plan_free(&tplan);
  QNDR_cfmgr_plan_free(&jplan);
  RecordProperty("costs_compared", static_cast<int>(compared));
}

// Six distances of 32-bit values as absd gives them (the wrapped difference's magnitude), summed
// in 64 bits, whatever the values.
TEST(QndrCfmgrPlan, SixDistancesAreSummedAsWrappedMagnitudes) {
  std::mt19937 rng(7);
  const int32_t edges[] = {0, 1, -1, INT32_MAX, INT32_MIN, INT32_MIN + 1, 1 << 30, -(1 << 30)};
  for (int k = 0; k < 20000; ++k) {
    int32_t a[6], b[6];
    for (int i = 0; i < 6; ++i) {
      a[i] = k < 10000 ? edges[rng() % 8] : static_cast<int32_t>(rng());
      b[i] = k < 10000 ? edges[rng() % 8] : static_cast<int32_t>(rng());
    }
    int64_t s = 0;
    for (int i = 0; i < 6; ++i) s += qn::us::dm::absd(a[i], b[i]);
    ASSERT_EQ(bits(qn::us::dm::sum_abs6(a, b)), bits(static_cast<float>(s))) << k;
  }
}

// Plans refuse what they cannot prepare, and say so: the lattice then sums as before.
TEST(QndrCfmgrPlan, WithoutManagerWeightsOrTargetThePlanIsNotUsable) {
  Model model;
  const QNDR_cfmgr *m = model.m();
  std::vector<float> w(static_cast<size_t>(m->count), 1.0f);
  std::vector<int32_t> t(static_cast<size_t>(model.width()), 0);
  QNDR_cfmgr_plan p{};
  EXPECT_EQ(QNDR_cfmgr_plan_target(&p, nullptr, w.data(), m->params, t.data(), 0), 0);
  EXPECT_EQ(p.usable, 0);
  EXPECT_EQ(QNDR_cfmgr_plan_target(&p, m, nullptr, m->params, t.data(), 0), 0);
  EXPECT_EQ(QNDR_cfmgr_plan_target(&p, m, w.data(), m->params, nullptr, 0), 0);
  EXPECT_EQ(QNDR_cfmgr_plan_join(&p, m, w.data(), nullptr, 0), 0);
  EXPECT_EQ(QNDR_cfmgr_plan_target_cost(&p, nullptr, 0, t.data()), 0.0f);
  EXPECT_EQ(QNDR_cfmgr_plan_join_cost(nullptr, t.data(), t.data(), 1.0f), 0.0f);
  EXPECT_EQ(QNDR_cfmgr_plan_target(nullptr, m, w.data(), m->params, t.data(), 0), 0);
  // Weights of 0 leave their cost functions out of the plan.
  w.assign(w.size(), 0.0f);
  w[2] = 1.0f;
  ASSERT_EQ(QNDR_cfmgr_plan_target(&p, m, w.data(), m->params, t.data(), 0), 1);
  EXPECT_EQ(p.n, 1);
  EXPECT_EQ(p.terms[0].index, 2);
  // Runs take from one candidate to a block of them, each given.
  std::vector<const int32_t *> tokens(QNDR_CFMGR_PLAN_BLOCK + 1, t.data());
  EXPECT_EQ(QNDR_cfmgr_plan_target_runs(&p, nullptr, 0, tokens.data(), 0), 0);
  EXPECT_EQ(QNDR_cfmgr_plan_target_runs(&p, nullptr, 0, tokens.data(), QNDR_CFMGR_PLAN_BLOCK + 1), 0);
  EXPECT_EQ(QNDR_cfmgr_plan_target_runs(&p, nullptr, 0, tokens.data(), QNDR_CFMGR_PLAN_BLOCK), 1);
  tokens[QNDR_CFMGR_PLAN_BLOCK - 1] = nullptr;
  EXPECT_EQ(QNDR_cfmgr_plan_target_runs(&p, nullptr, 0, tokens.data(), QNDR_CFMGR_PLAN_BLOCK), 0);
  QNDR_cfmgr_plan_free(&p);
  QNDR_cfmgr_plan_free(nullptr);
}

}  // namespace
