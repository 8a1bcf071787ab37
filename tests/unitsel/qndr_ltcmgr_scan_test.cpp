#include "unitsel/qndr_ltcmgr_scan.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/unitsel/unitsel_fixture.h"
#include "unitsel/qndr_cfmgr_plan.h"
#include "unitsel/qndr_dm_internal.h"
#include "unitsel/qndr_featmgr.h"

namespace {

using qn::us::scan::Found;
using qn::us::scan::Join;
using qn::us::scan::Right;

using ustest::bits;

// The join costs of a built voice: the summed distance of six line spectra first, then F0 in
// semitones and the spectral change at the edges.
struct Model {
  QNDR_voice *v;
  Model() {
    v = ustest::make_voice(0, ustest::fixture_phones(), {});
    ustest::add_features(v, {"p1", "p2", "f0p1", "f0p2", "kijp1", "kijp2", "lsf12p1", "lsf12p2"});
    QNDR_voice_finalise_features(v);
    QNDR_cfmgr_add_cfmgr(v, 8, 1, 0);
    const char *const join[][4] = {
        {"j_lsf12", "lsf12", "lsf12p2", "lsf12p1"},
        {"j_absst", "absst", "f0p2", "f0p1"},
        {"j_kij", "kij", "kijp2", "kijp1"},
    };
    for (const auto &c : join)
      EXPECT_EQ(QNDR_cfmgr_add_cf(v, c[0], -1, c[1], -1, c[2], -1, c[3], -1, "", 0), 1) << c[0] << errors();
    EXPECT_EQ(QNDR_cfmgr_finalise(v), 1) << errors();
  }
  ~Model() { QNDR_voice_delete(v); }
  std::string errors() const { return QNDR_buf_get(QNDR_voice_error(v)); }
};

// The walk pair by pair, as the search takes the pairs of a right nominee whose rows it cannot
// put in blocks: the first term of each pair summed on its own.
Found pair_by_pair(const Join &j, const Right &r) {
  Found f{QNDR_LTC_NO_COST, 0};
  bool settled = false;
  const QNDR_cfmgr_term &t0 = j.plan->terms[0];
  for (int32_t k = 0; k < j.n_left; ++k) {
    const QNDR_ltc_side &l = j.ls[k];
    const bool consecutive = r.keyed && l.keyed && l.sptid == r.sptid && l.edge == r.edge;
    if (settled && !consecutive) {
      if (r.rtgt + l.cum >= f.best) break;
      continue;
    }
    if (consecutive) {
      const float cost = j.natural_free ? r.rtgt + l.cum : QNDR_LTC_NO_COST;
      if (cost < f.best) f.best = cost, f.back = l.index;
      continue;
    }
    const float base = r.rbase + l.cum + l.pen;
    if (base < f.best) {
      const float first = t0.w * qn::us::dm::sum_abs6(l.row + t0.lpos[0], r.row + t0.rpos[0]);
      if (!(base + first < f.best)) continue;
      const float cost = base + QNDR_cfmgr_plan_join_cost(j.plan, l.row, r.row, f.best - base);
      if (cost < f.best) f.best = cost, f.back = l.index;
    } else if (j.may_stop) {
      settled = true;
      if (r.rtgt + l.cum >= f.best) break;
    }
  }
  return f;
}

// Spectra near each other (most joins close to the best), F0s voiced and not, spectral changes
// kept out now and then.
int32_t lsf_value(std::mt19937 &rng, int spread) { return 4000 + static_cast<int32_t>(rng() % static_cast<uint32_t>(spread)); }

// Random joins of up to 40 left nominees (path costs ascending, ties among them, a double-join
// penalty on some, recordings and edges that meet the right nominee's now and then), walked in
// blocks by every lane width the processor has and pair by pair: the same best cost to the bit
// and the same left nominee.
TEST(QndrLtcmgrScan, BlocksWalkAsPairByPair) {
  Model model;
  ASSERT_FALSE(HasFailure());
  const QNDR_cfmgr *m = model.v->cfmgr;
  const int32_t W = QNDR_featmgr_width(model.v);
  std::vector<int32_t> params(m->params, m->params + m->nparams);
  std::mt19937 rng(20261228);
  QNDR_cfmgr_plan plan{};
  struct Walk {
    const char *name;
    Found (*fn)(const Join &, const Right &, float, int32_t);
    bool usable;
  };
  const Walk walks[] = {
      {"plain", qn::us::scan::walk_plain, true},
      {"base", qn::us::scan::walk_base, true},
      {"avx2", qn::us::scan::walk_avx2, qn::us::scan::avx2_lanes()},
  };
  int64_t compared = 0, settled_walks = 0, consecutive_best = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<float> w = {0.001f * static_cast<float>(1 + rng() % 40), 0.5f, 0.002f * static_cast<float>(rng() % 3)};
    const int32_t safe = QNDR_cfmgr_join_safe_from(m, w.data(), params.data());
    ASSERT_EQ(QNDR_cfmgr_plan_join(&plan, m, w.data(), params.data(), safe), 1);
    ASSERT_TRUE(plan.first_bounds) << round;
    const int spread = round % 3 == 0 ? 50 : round % 3 == 1 ? 400 : 4000;
    const int32_t n_left = 1 + static_cast<int32_t>(rng() % 40);
    std::vector<int32_t> tokens(static_cast<size_t>(W) * static_cast<size_t>(n_left + 1));
    auto token = [&](int32_t i) { return tokens.data() + static_cast<size_t>(W) * static_cast<size_t>(i); };
    for (int32_t i = 0; i <= n_left; ++i) {
      int32_t *tk = token(i);
      for (int32_t f = 0; f < W; ++f) tk[f] = lsf_value(rng, spread);
      const QNDR_feat *f0p1 = QNDR_feat_featstr(model.v, "f0p1", -1), *f0p2 = QNDR_feat_featstr(model.v, "f0p2", -1);
      const QNDR_feat *k1 = QNDR_feat_featstr(model.v, "kijp1", -1), *k2 = QNDR_feat_featstr(model.v, "kijp2", -1);
      tk[f0p1->offset] = rng() % 5 == 0 ? 0 : 900 + static_cast<int32_t>(rng() % 600);
      tk[f0p2->offset] = rng() % 5 == 0 ? 0 : 900 + static_cast<int32_t>(rng() % 600);
      tk[k1->offset] = rng() % 7 == 0 ? -1 : static_cast<int32_t>(rng() % 3000);
      tk[k2->offset] = static_cast<int32_t>(rng() % 3000);
    }
    std::vector<int32_t> rows(static_cast<size_t>(plan.lwidth) * static_cast<size_t>(n_left + 1));
    std::vector<float> cums(static_cast<size_t>(n_left));
    for (float &c : cums) c = rng() % 4 == 0 ? 0.5f * static_cast<float>(rng() % 4) : 0.01f * static_cast<float>(rng() % 400);
    std::sort(cums.begin(), cums.end());
    std::vector<QNDR_ltc_side> ls(static_cast<size_t>(n_left));
    for (int32_t k = 0; k < n_left; ++k) {
      QNDR_ltc_side &l = ls[static_cast<size_t>(k)];
      int32_t *row = rows.data() + static_cast<size_t>(plan.lwidth) * static_cast<size_t>(k);
      QNDR_cfmgr_plan_left_row(&plan, token(k), row);
      l.keyed = rng() % 6 != 0;
      l.sptid = static_cast<int32_t>(rng() % 4);
      l.edge = static_cast<int32_t>(rng() % 3);
      l.pen = rng() % 3 == 0 ? 1.0f : 0.0f;
      l.cum = cums[static_cast<size_t>(k)];
      l.index = 2 * k + 1;
      l.rowed = 1;
      l.row = row;
    }
    int32_t *rrow = rows.data() + static_cast<size_t>(plan.rwidth) * static_cast<size_t>(n_left);
    QNDR_cfmgr_plan_right_row(&plan, token(n_left), rrow);
    std::vector<int32_t> blocks(static_cast<size_t>(qn::us::scan::kCols) * static_cast<size_t>(n_left + 8));
    ASSERT_TRUE(qn::us::scan::fill_blocks(ls.data(), n_left, plan.terms[0].lpos[0], blocks.data()));
    ASSERT_TRUE(in_range(rrow + plan.terms[0].rpos[0]));
    for (int variant = 0; variant < 8; ++variant) {
      const Join j{ls.data(), n_left, blocks.data(), &plan, (variant & 1) != 0, (variant & 2) != 0};
      const float rtgt = 0.05f * static_cast<float>(rng() % 40);
      const float tij = (variant & 4) ? 0.0f : 0.5f;
      const Right r{rrow, rrow + plan.terms[0].rpos[0], plan.terms[0].w, rtgt, rtgt + tij,
                    rng() % 5 != 0, static_cast<int32_t>(rng() % 4), static_cast<int32_t>(rng() % 3)};
      const Found want = pair_by_pair(j, r);
      for (const Walk &walk : walks) {
        if (!walk.usable) continue;
        const Found got = walk.fn(j, r, QNDR_LTC_NO_COST, 0);
        EXPECT_EQ(bits(got.best), bits(want.best)) << walk.name << " round " << round << " variant " << variant;
        EXPECT_EQ(got.back, want.back) << walk.name << " round " << round << " variant " << variant;
        ++compared;
      }
      settled_walks += j.may_stop;
      for (const QNDR_ltc_side &l : ls)
        consecutive_best += l.index == want.back && r.keyed && l.keyed && l.sptid == r.sptid && l.edge == r.edge;
    }
    if (HasFailure()) break;
  }
  // The walks met consecutive nominees that won, and settled walks.
  EXPECT_GT(consecutive_best, 50);
  EXPECT_GT(settled_walks, 500);
  QNDR_cfmgr_plan_free(&plan);
  RecordProperty("walks_compared", static_cast<int>(compared));
}

// First-term values outside the range that eight sums hold keep a side out of the blocks.
TEST(QndrLtcmgrScan, ValuesOutOfRangeAreRefused) {
  struct Case {
    int32_t value;
    bool in;
  };
  const Case cases[] = {
      {0, true}, {(1 << 27) - 1, true}, {-(1 << 27), true}, {1 << 27, false}, {-(1 << 27) - 1, false},
      {INT32_MAX, false}, {INT32_MIN, false},
  };
  for (const Case &c : cases)
    for (int at = 0; at < 6; ++at) {
      int32_t v[6] = {1, 2, 3, 4, 5, 6};
      v[at] = c.value;
      EXPECT_EQ(in_range(v), c.in) << c.value << " at " << at;
      int32_t row[8] = {0, 0, v[0], v[1], v[2], v[3], v[4], v[5]};
      QNDR_ltc_side side{};
      side.rowed = 1;
      side.row = row;
      std::vector<int32_t> blocks(static_cast<size_t>(qn::us::scan::kCols * qn::us::scan::kLanes));
      EXPECT_EQ(qn::us::scan::fill_blocks(&side, 1, 2, blocks.data()), c.in) << c.value << " at " << at;
    }
  // A side without a row.
  QNDR_ltc_side side{};
  std::vector<int32_t> blocks(static_cast<size_t>(qn::us::scan::kCols * qn::us::scan::kLanes));
  EXPECT_FALSE(qn::us::scan::fill_blocks(&side, 1, 0, blocks.data()));
}

}  // namespace
