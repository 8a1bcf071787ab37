#include "unitsel/qndr_cfmgr.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/common/qn_test_files.h"
#include "tests/unitsel/unitsel_fixture.h"

namespace {

// Features p1 p2 durp2 (ms) f0dh2 (tenths of Hz) nrgp2 (hundredths) | build: lsfp1 lsfp2 srcs.
struct Costs {
  QNDR_voice *v;
  explicit Costs(int32_t with_lookup = 0, int32_t capacity = 8) {
    v = ustest::make_voice(0, ustest::fixture_phones(), {});
    ustest::add_features(v, {"p1", "p2", "durp2", "f0dh2", "nrgp2", "lsfp1", "lsfp2", "srcs"});
    QNDR_voice_finalise_features(v);
    QNDR_cfmgr_add_cfmgr(v, capacity, 4, with_lookup);
  }
  ~Costs() { QNDR_voice_delete(v); }
  int add(const char *name, const char *metric, const char *feats, const char *post = "",
          const char *matrix = "") {
    return QNDR_cfmgr_add_cf(v, name, -1, metric, -1, feats, -1, post, -1, matrix, -1);
  }
  std::string errors() const { return QNDR_buf_get(QNDR_voice_error(v)); }
  QNDR_cfmgr *m() const { return v->cfmgr; }
};

TEST(QndrCfmgr, BuildingRefusalsTable) {
  Costs c(0, 4);
  ASSERT_EQ(c.add("tgtdur", "tgtp", "durp2"), 1);
  ASSERT_EQ(c.add("joinlsf", "lsf", "lsfp1", "lsfp2"), 1);
  QNDR_cmtxmgr_add_cmtx(c.v, "cls", -1, 1, 10);
  struct Case {
    std::function<int()> call;
    std::string message;
  } cases[] = {
      {[&] { return c.add("x", "nometric", "p1"); }, "Cf: Distance metric not in architecture: x\n"},
      {[&] { return c.add("tgtdur", "abs", "p1", "p1"); }, "Cf: Cf already added: tgtdur\n"},
      {[&] { return c.add("j", "eqsor", "p1 p2", "p1"); }, "Cf: Cf join must have same number or pre/pst features: j\n"},
      {[&] { return c.add("t", "abs", "p1"); }, "Cf: Trying to add target cf after join cf: t\n"},
      {[&] { return c.add("j", "eqsor", "p1", "p2"); }, "Cf: Wrong number of features for distance metric: eqsor - p1\n"},
      {[&] { return c.add("j", "xmatrix", "p1 p2", "p1 p2", "nope"); }, "Cf: Matrix doesn't exist: must be added before cost functionnope\n"},
      {[&] { return c.add("j", "eqsor", "p1 zz", "p1 p2"); }, "Cf: feature not found: zz\n"},
      {[&] { return c.add("j", "lsf", "p1", "lsfp2"); }, "Cf: feature width mismatch with distance metric: p1\n"},
  };
  for (const Case &k : cases) {
    QNDR_buf_clear(QNDR_voice_error(c.v));
    EXPECT_EQ(k.call(), 0) << k.message;
    EXPECT_EQ(c.errors(), k.message);
  }
  EXPECT_EQ(c.m()->count, 2);
  Costs t;
  QNDR_buf_clear(QNDR_voice_error(t.v));
  EXPECT_EQ(t.add("x", "abs", "srcs"), 0);
  EXPECT_EQ(t.errors(), "Cf: Adding build feature to target cost: srcs\n");
  EXPECT_EQ(t.add("x", "abs", "durp2 "), 1);
  EXPECT_EQ(t.add("y", "abs", "f0dh2"), 1);
  EXPECT_EQ(t.add("z", "abs", "nrgp2"), 1);
  EXPECT_EQ(c.add("full", "abs", "p1", "p2"), 1);
  EXPECT_EQ(c.add("fuller", "abs", "p1", "p2"), 1);
  QNDR_buf_clear(QNDR_voice_error(c.v));
  EXPECT_EQ(c.add("more", "abs", "p1", "p2"), 0);
  EXPECT_EQ(c.errors(), "Cf: cf array is full: more\n");
  QNDR_voice *bare = ustest::make_voice(0, ustest::fixture_phones(), {});
  EXPECT_EQ(QNDR_cfmgr_add_cf(bare, "x", -1, "abs", -1, "p1", -1, "", -1, "", -1), 0);
  EXPECT_STREQ(QNDR_buf_get(QNDR_voice_error(bare)), "Cf: Feature or voice not set up\n");
  QNDR_voice_delete(bare);
}

TEST(QndrCfmgr, ParametersWeightsTijAndFinalising) {
  Costs c;
  EXPECT_EQ(QNDR_cfmgr_finalise(c.v), 0);
  EXPECT_EQ(c.errors(), "Cf: Trying to finalise with no cost functions\n");
  ASSERT_EQ(c.add("tgtnrg", "tgtp", "nrgp2"), 1);
  ASSERT_EQ(c.add("tgtdur", "abs", "durp2"), 1);
  EXPECT_EQ(QNDR_cfmgr_set_params(c.v, "tgtnrg", -1, "min=5 max=-2.5 mingrad=1 maxgrad=2", -1), 1);
  EXPECT_EQ(c.m()->params[0], 500);  // fixed point with the feature's exponent 2
  EXPECT_EQ(c.m()->params[1], -250);
  EXPECT_EQ(c.m()->params[3], 200);
  QNDR_buf_clear(QNDR_voice_error(c.v));
  EXPECT_EQ(QNDR_cfmgr_set_params(c.v, "tgtnrg", -1, "min=5", -1), 0);
  EXPECT_EQ(c.errors(), "Cf: Wrong number of parameters for distance metric: tgtp - min=5\n");
  QNDR_buf_clear(QNDR_voice_error(c.v));
  EXPECT_EQ(QNDR_cfmgr_set_params(c.v, "tgtnrg", -1, "min=5 max=1 bad=1 maxgrad=2", -1), 0);
  EXPECT_EQ(c.errors(), "Cf: parameter not found in distance metric: bad=1 maxgrad=2\n");
  QNDR_buf_clear(QNDR_voice_error(c.v));
  EXPECT_EQ(QNDR_cfmgr_set_params(c.v, "none", -1, "", -1), 0);
  EXPECT_EQ(c.errors(), "Cf: Unknown cost function: none\n");
  EXPECT_EQ(QNDR_cfmgr_set_params(c.v, "tgtdur", -1, "", -1), 1);
  // Internal weight = external / (10^e x scale) for a fixed_point first feature.
  EXPECT_EQ(QNDR_cfmgr_set_weights(c.v, "tgtdur", -1, 2.0f, 4.0f), 1);
  EXPECT_FLOAT_EQ(c.m()->intw[1], 2.0f / 4000.0f);
  EXPECT_EQ(QNDR_cfmgr_get_weights(c.v, "tgtdur", -1), 2.0f);
  EXPECT_EQ(QNDR_cfmgr_get_scaling(c.v, "tgtdur", -1), 4.0f);
  EXPECT_EQ(QNDR_cfmgr_set_weights(c.v, "tgtdur", -1, 2.0f, 0.0f), 1);
  EXPECT_EQ(c.m()->intw[1], 0.0f);
  EXPECT_EQ(QNDR_cfmgr_get_weights(c.v, "nope", -1), 0.0f);
  EXPECT_EQ(QNDR_cfmgr_set_prn(c.v, "tgtdur", -1, 1), 1);
  EXPECT_EQ(QNDR_cfmgr_get_prn(c.v, "tgtdur", -1), 1);
  EXPECT_EQ(QNDR_cfmgr_set_tij(c.v, "ae", -1, 0.25f), 1);
  EXPECT_EQ(QNDR_cfmgr_get_tij(c.v, "ae", -1), 0.25f);
  QNDR_buf_clear(QNDR_voice_error(c.v));
  EXPECT_EQ(QNDR_cfmgr_set_tij(c.v, "zz", -1, 1.0f), 0);
  EXPECT_EQ(c.errors(), "Cf: Invalid phone: zzFor tij cost\n");
  ASSERT_EQ(QNDR_cfmgr_finalise(c.v), 1);
  EXPECT_EQ(c.m()->cfs[1].scale, 1000);
  EXPECT_FLOAT_EQ(c.m()->cfs[1].inv_scale, 0.001f);
  EXPECT_EQ(c.m()->fpos[1], 2);  // durp2 is the third column
  EXPECT_EQ(QNDR_cfmgr_no_tgts(c.v), 2);
  EXPECT_STREQ(QNDR_cfmgr_cost_name(c.v, 1), "tgtdur");
  EXPECT_EQ(QNDR_cfmgr_cost_name(c.v, 2), nullptr);
  EXPECT_EQ(QNDR_cfmgr_get_dnnpros_widen(c.v), 1.0f);
  // Without parameters the total becomes 1.
  Costs d;
  d.add("t", "abs", "p1");
  ASSERT_EQ(QNDR_cfmgr_finalise(d.v), 1);
  EXPECT_EQ(d.m()->nparams, 1);
}

// Four target costs of known values: |p1|, |p2|, |durp2|, |f0dh2| of the token (target all 0).
struct Four : Costs {
  Four() {
    add("a", "abs", "p1");
    add("b", "abs", "p2");
    add("c", "abs", "durp2");
    add("d", "abs", "f0dh2");
    add("j", "abs", "p1", "p2");
    QNDR_cfmgr_finalise(v);
  }
};

TEST(QndrCfmgr, CalcModesAndBoundedCosts) {
  Four f;
  const int32_t target[5] = {0, 0, 0, 0, 0};
  const int32_t token[11] = {2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0};
  float w[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  const int32_t p[1] = {0};
  const QNDR_cfmgr *m = f.m();
  EXPECT_EQ(QNDR_cfmgr_tgt_cost(m, nullptr, 0, target, token, w, p), 14.0f);
  QNDR_cfmgr_set_calc(f.v, 1);
  EXPECT_EQ(QNDR_cfmgr_tgt_cost(m, nullptr, 0, target, token, w, p), 5.0f);
  QNDR_cfmgr_set_calc(f.v, 2);
  EXPECT_EQ(QNDR_cfmgr_tgt_cost(m, nullptr, 0, target, token, w, p), 2.0f * 3 * 4 * 5);
  w[0] = 0.0f;  // the first non-zero term is added, the later ones multiply
  EXPECT_EQ(QNDR_cfmgr_tgt_cost(m, nullptr, 0, target, token, w, p), 3.0f * 4 * 5);
  QNDR_cfmgr_set_calc(f.v, 7);
  EXPECT_EQ(QNDR_cfmgr_tgt_cost(m, nullptr, 0, target, token, w, p), 0.0f);
  QNDR_cfmgr_set_calc(f.v, 0);
  w[0] = 1.0f;
  // The bounded cost stops exactly where the running sum first passes the bound: 2, 5, 9, 14.
  const int32_t safe = QNDR_cfmgr_tgt_safe_from(m, w, p);
  EXPECT_EQ(safe, 0);
  const struct {
    float bound, want;
  } rows[] = {{1.0f, 2.0f}, {1.99f, 2.0f}, {2.0f, 5.0f}, {4.9f, 5.0f}, {5.0f, 9.0f}, {8.0f, 9.0f}, {13.0f, 14.0f}, {100.0f, 14.0f}, {-1.0f, 0.0f}};
  for (const auto &r : rows)
    EXPECT_EQ(QNDR_cfmgr_tgt_cost_bounded(m, nullptr, 0, target, token, w, p, r.bound, safe), r.want) << r.bound;
  // A negative weight later on could bring the cost down again: no early stop before it.
  w[2] = -1.0f;
  const int32_t safe2 = QNDR_cfmgr_tgt_safe_from(m, w, p);
  EXPECT_EQ(safe2, 3);
  EXPECT_EQ(QNDR_cfmgr_tgt_cost_bounded(m, nullptr, 0, target, token, w, p, 1.0f, safe2), 6.0f);
  EXPECT_EQ(QNDR_cfmgr_tgt_cost(m, nullptr, 0, target, token, w, p), 6.0f);
  // Product mode never stops early.
  QNDR_cfmgr_set_calc(f.v, 2);
  w[2] = 1.0f;
  EXPECT_EQ(QNDR_cfmgr_tgt_safe_from(m, w, p), 4);
  QNDR_cfmgr_set_calc(f.v, 0);
  // A join cost function reads the left token's p1 and the right token's p2.
  const int32_t left[11] = {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, right[11] = {0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(QNDR_cfmgr_join_cf(&m->cfs[4], left, right, p), 4.0f);
  w[4] = 2.0f;
  EXPECT_EQ(QNDR_cfmgr_join_cost(m, left, right, w, p, 1e9f, QNDR_cfmgr_join_safe_from(m, w, p)), 8.0f);
}

std::vector<char> image_of(const QNDR_cfmgr *m) {
  std::vector<char> out(QNDR_cfmgr_data_sz(m), '\x55');
  EXPECT_EQ(QNDR_cfmgr_fill_data(m, out.data()), out.data() + out.size());
  return out;
}

// The image in a 4-byte aligned buffer, as the voice image hands it over.
struct Aligned {
  std::vector<uint32_t> words;
  explicit Aligned(const std::vector<char> &b) : words((b.size() + 3) / 4) { memcpy(words.data(), b.data(), b.size()); }
  const char *data() const { return reinterpret_cast<const char *>(words.data()); }
};

TEST(QndrCfmgr, ImageRoundTripsWithAndWithoutTheMetricList) {
  for (int32_t lookup : {0, 1}) {
    Costs c(lookup);
    c.add("tgtnrg", "tgtp", "nrgp2");
    c.add("tgtdur", "absst", "durp2");
    QNDR_cmtxmgr_add_cmtx_sq(c.v, "tijhp_float", -1, 3);
    QNDR_cmtxmgr_set_cost_sq(c.v, "tijhp_float", -1, 1, 2, 0.5f);
    QNDR_cmtxmgr_add_cmtx(c.v, "cls", -1, 1, 10);
    c.add("joinlsf", "lsf", "lsfp1", "lsfp2");
    c.add("joincls", "xmatrix", "p1 p2", "p1 p2", "cls");
    QNDR_cfmgr_set_params(c.v, "tgtnrg", -1, "min=1 max=2 mingrad=3 maxgrad=4", -1);
    QNDR_cfmgr_set_weights(c.v, "joinlsf", -1, 3.0f, 1.0f);
    QNDR_cfmgr_set_tij(c.v, "uw", -1, 0.125f);
    ASSERT_EQ(QNDR_cfmgr_finalise(c.v), 1);
    std::vector<char> img = image_of(c.m());
    EXPECT_EQ(img.size() % 4, 0u);
    // The float matrix's 12 values are described as floats, the byte matrix's 45 and the
    // padding as bytes.
    EXPECT_EQ(QNDR_cfmgr_desc_sz(c.m()), lookup ? 10u : 8u);
    std::vector<uint32_t> desc(2 * QNDR_cfmgr_desc_sz(c.m()));
    EXPECT_EQ(QNDR_cfmgr_fill_desc(c.m(), desc.data()), desc.data() + desc.size());
    uint64_t bytes = 0;
    for (size_t k = 0; k < desc.size(); k += 2) bytes += desc[k + 1] == 0 ? desc[k] : 4ull * desc[k];
    EXPECT_EQ(bytes, img.size());
    EXPECT_EQ(desc[desc.size() - 4], 12u);
    EXPECT_EQ(desc[desc.size() - 3], 2u);
    EXPECT_EQ(desc[desc.size() - 2], 48u);
    EXPECT_EQ(desc[desc.size() - 1], 0u);
    Aligned a(img);
    uint64_t used = 0;
    QNDR_cfmgr *back = QNDR_cfmgr_new_const(c.v, a.data(), img.size(), &used);
    ASSERT_NE(back, nullptr) << lookup;
    EXPECT_EQ(used, img.size());
    EXPECT_EQ(back->cfs[1].metric, 1);
    EXPECT_EQ(back->cfs[3].matrix, &back->cmtx->mats[1]);
    EXPECT_EQ(QNDR_cfmgr_tij_of(back, QNDR_voice_phone2pidx(c.v, "uw", -1)), 0.125f);
    EXPECT_EQ(image_of(back), img) << lookup;
    QNDR_cfmgr_delete(back);
  }
}

// A hybrid cost compares state models, not feature values: the words given as its features are
// not features of it, so its scale is 1 and its weight is the one set.
TEST(QndrCfmgr, HybridCostsHaveNoFeatures) {
  Costs c;
  ASSERT_EQ(c.add("hydur", "HYCOST_DUR", "p1"), 1);
  ASSERT_EQ(c.add("hylf0", "HYCOST_LF0", "durp2 f0dh2"), 1);
  ASSERT_EQ(c.add("tgtdur", "abs", "durp2"), 1);
  EXPECT_EQ(c.m()->cfs[0].nfeats, 0);
  EXPECT_EQ(c.m()->cfs[1].nfeats, 0);
  EXPECT_EQ(c.m()->cfs[2].first_feat, 0);
  EXPECT_EQ(c.m()->nfeats, 1);
  ASSERT_EQ(QNDR_cfmgr_set_weights(c.v, "hydur", -1, 0.5f, 1.0f), 1);
  EXPECT_EQ(c.m()->intw[0], 0.5f);
  ASSERT_EQ(QNDR_cfmgr_set_weights(c.v, "tgtdur", -1, 2.0f, 1.0f), 1);
  EXPECT_FLOAT_EQ(c.m()->intw[2], 0.002f);  // durp2 is fixed point with exponent 3
  ASSERT_EQ(QNDR_cfmgr_finalise(c.v), 1);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(c.m()->cfs[k].scale, 1) << k;
    EXPECT_EQ(c.m()->cfs[k].inv_scale, 1.0f) << k;
  }
  EXPECT_EQ(c.m()->cfs[2].scale, 1000);
  EXPECT_EQ(c.m()->fpos[0], 2);  // the one entry of the list is durp2's
}

// A cost model read from a voice image lies in the image, which may be mapped read-only and is
// shared by every channel of the voice: the building operations that would write into it refuse
// with a message and leave it as it is.
TEST(QndrCfmgr, AModelReadFromAnImageIsNotChanged) {
  Costs c;
  c.add("tgtnrg", "tgtp", "nrgp2");
  c.add("tgtdur", "abs", "durp2");
  QNDR_cfmgr_set_weights(c.v, "tgtdur", -1, 3.0f, 1.0f);
  QNDR_cfmgr_set_tij(c.v, "uw", -1, 0.125f);
  ASSERT_EQ(QNDR_cfmgr_finalise(c.v), 1);
  const std::vector<char> img = image_of(c.m());
  Aligned a(img);
  QNDR_cfmgr *back = QNDR_cfmgr_new_const(c.v, a.data(), img.size(), nullptr);
  ASSERT_NE(back, nullptr);
  QNDR_cfmgr *built = c.m();
  c.v->cfmgr = back;
  struct Case {
    std::function<int()> call;
    std::string message;
  } cases[] = {
      {[&] { return QNDR_cfmgr_set_weights(c.v, "tgtdur", -1, 5.0f, 1.0f); },
       "Cf: Cost model read from a voice image cannot be changed: tgtdur\n"},
      {[&] { return QNDR_cfmgr_set_params(c.v, "tgtnrg", -1, "min=1 max=2 mingrad=3 maxgrad=4", -1); },
       "Cf: Cost model read from a voice image cannot be changed: tgtnrg\n"},
      {[&] { return QNDR_cfmgr_set_tij(c.v, "uw", -1, 0.5f); },
       "Cf: Cost model read from a voice image cannot be changed: uw\n"},
      {[&] { return QNDR_cfmgr_set_weights(c.v, "nope", -1, 5.0f, 1.0f); }, "Cf: Unknown cost function: nope\n"},
  };
  for (const Case &k : cases) {
    QNDR_buf_clear(QNDR_voice_error(c.v));
    EXPECT_EQ(k.call(), 0) << k.message;
    EXPECT_EQ(c.errors(), k.message);
  }
  EXPECT_EQ(image_of(back), img);
  EXPECT_EQ(QNDR_cfmgr_get_weights(c.v, "tgtdur", -1), 3.0f);
  EXPECT_EQ(QNDR_cfmgr_get_tij(c.v, "uw", -1), 0.125f);
  c.v->cfmgr = built;
  QNDR_cfmgr_delete(back);
}

TEST(QndrCfmgr, CorruptImagesTable) {
  Costs c(1);
  c.add("tgtnrg", "tgtp", "nrgp2");
  c.add("joinlsf", "lsf", "lsfp1", "lsfp2");
  QNDR_cfmgr_finalise(c.v);
  const std::vector<char> good = image_of(c.m());
  // Word offsets: 0..5 counts; L = 3 feature indices at 6, positions at 9, P = 4 params at 12,
  // records at 16 (8 words each), then weights.
  auto with = [&](size_t word, uint32_t value) {
    std::vector<char> b = good;
    memcpy(b.data() + 4 * word, &value, 4);
    return b;
  };
  auto renamed = [&](const char *from, const char *to) {
    std::vector<char> b = good;
    std::string s(b.begin(), b.end());
    size_t at = s.find(from, s.find("DMLOOKUP"));
    memcpy(b.data() + at, to, strlen(to));
    return b;
  };
  struct Case {
    const char *what;
    std::vector<char> bytes;
    bool ok;
  } cases[] = {
      {"good", good, true},
      {"short", std::vector<char>(good.begin(), good.begin() + 20), false},
      {"truncated", std::vector<char>(good.begin(), good.end() - 4), false},
      {"count and parts disagree", with(0, 3), false},
      {"huge feature total", with(4, 0x40000000u), false},
      {"feature index outside the architecture", with(6, 99), false},
      {"target position past the run width", with(9, 5), false},
      {"join position past the width", with(10, 13), false},
      {"negative position", with(11, 0xffffffffu), false},
      {"metric outside the list", with(17, 40), false},
      {"first parameter past the list", with(19, 3), false},
      {"first feature past the list", with(21, 2), false},
      {"matrix index outside the store", with(22, 0), false},
      {"a record out of place", with(24, 5), false},
      {"a listed metric that is not ours", renamed("lsfw", "zzzz"), true},
      {"the record's metric renamed", renamed("tgtp", "zzzz"), false},
  };
  for (const Case &k : cases) {
    Aligned a(k.bytes);
    QNDR_cfmgr *m = QNDR_cfmgr_new_const(c.v, a.data(), k.bytes.size(), nullptr);
    EXPECT_EQ(m != nullptr, k.ok) << k.what;
    QNDR_cfmgr_delete(m);
  }
  // A list whose names differ from ours but still find our metrics reads, and writes our own
  // list, which reads back (found by fuzzing).
  {
    std::vector<char> foreign = renamed("lsf\0", "ls\0\0");
    Aligned fa(foreign);
    QNDR_cfmgr *m = QNDR_cfmgr_new_const(c.v, fa.data(), foreign.size(), nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->cfs[1].metric, 9);
    std::vector<char> out = image_of(m);
    EXPECT_EQ(out, good);
    QNDR_cfmgr_delete(m);
  }
  Aligned a(good);
  EXPECT_EQ(QNDR_cfmgr_new_const(c.v, a.data() + 1, good.size() - 1, nullptr), nullptr);
  EXPECT_EQ(QNDR_cfmgr_new_const(nullptr, a.data(), good.size(), nullptr), nullptr);
}

}  // namespace

namespace {

// The fuzz target's seeds are images this reader accepts.
TEST(QndrCfmgr, FuzzSeedsLoad) {
  Costs c;
  for (const char *name : {"plain.bin", "lookup_matrix.bin"}) {
    std::string bytes = qntest::read_file(std::string(QN_TEST_DATA_DIR) + "/fuzz/unitsel_cfmgr/" + name);
    ASSERT_FALSE(bytes.empty()) << name;
    Aligned a(std::vector<char>(bytes.begin(), bytes.end()));
    uint64_t used = 0;
    QNDR_cfmgr *m = QNDR_cfmgr_new_const(c.v, a.data(), bytes.size(), &used);
    EXPECT_NE(m, nullptr) << name;
    EXPECT_EQ(used, bytes.size()) << name;
    QNDR_cfmgr_delete(m);
  }
}

}  // namespace

#include "foundation/qntp_doublematrix.h"
#include "textdata/qntp_paramdbmgr.h"
#include "textdata/qntp_paramdbset.h"
#include "utterance/qndr_spurt_phone.h"

namespace {

QNTP_doublematrix *matrix_of(int32_t rows, int32_t cols, const std::vector<double> &values) {
  QNTP_doublematrix *m = QNTP_doublematrix_new(rows, cols);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) QNTP_doublematrix_set(m, r, c, values[static_cast<size_t>(r * cols + c)]);
  return m;
}

// Hybrid costs against the state models of the unit's phone and the recording's tracks. The
// token lies from 0.313 to 0.562 s in "rec1", inside the second segment of its states (S =
// 0.3125); an odd unit uses states 0 to 2. Frames are 1/16 s: F = 5, state ends at frames 6, 7, 8.
TEST(QndrCfmgr, HybridCostsFromStateModels) {
  QNDR_voice *v = ustest::make_voice(0, ustest::fixture_phones(), {"t"});
  ustest::add_features(v, {"p1", "sptid", "srcs", "srce"});
  QNDR_voice_finalise_features(v);
  QNDR_cfmgr_add_cfmgr(v, 4, 1, 0);
  ASSERT_EQ(QNDR_cfmgr_add_cf(v, "hydur", -1, "HYCOST_DUR", -1, "", 0, "", 0, "", 0), 1);
  ASSERT_EQ(QNDR_cfmgr_add_cf(v, "hylf0", -1, "HYCOST_LF0", -1, "", 0, "", 0, "", 0), 1);
  ASSERT_EQ(QNDR_cfmgr_finalise(v), 1);
  QNTP_paramdbmgr *db = QNTP_paramdbmgr_new();
  QNTP_paramdbset *states = QNTP_paramdbset_new(16, 1);
  QNTP_paramdbset_add(states, "rec1", matrix_of(2, 5, {0.0625, 0.125, 0.1875, 0.25, 0.3125, 0.375, 0.4375, 0.5, 0.5625, 0.625}));
  QNTP_paramdbmgr_add(db, "STATES", 6, states);
  QNTP_paramdbset *lf0 = QNTP_paramdbset_new(16, 1);
  std::vector<double> frames;
  for (int f = 0; f < 10; ++f) frames.push_back(f);
  QNTP_paramdbset_add(lf0, "rec1", matrix_of(10, 1, frames));
  QNTP_paramdbmgr_add(db, "LF0", 3, lf0);
  QNDR_voice_set_paramdbmgr(v, db);

  QNDR_spurt *s = QNDR_spurt_new(v);
  ustest::read_spurt(s, ustest::doc("<lex phonemes='t uw1'>tu</lex>"));
  const double dmu[5] = {1, 2, 3, 4, 5}, dv[5] = {1, 1, 2, 2, 4};
  const double smu[1] = {5}, sv[1] = {2};
  QNDR_hycost_model dur = {dmu, dv, 5}, state = {smu, sv, 1};
  void **refs = QNDR_spurt_phone_hycost(s, 0);
  refs[0] = &dur;
  for (int k = 0; k < 5; ++k) refs[1 + k] = &state;
  std::vector<int32_t> token(static_cast<size_t>(QNDR_featmgr_width(v)), 0);
  const QNDR_feat *sptid = QNDR_feat_featstr(v, "sptid", -1);
  token[static_cast<size_t>(sptid->offset)] = QNTP_dict_add_entry(sptid->dict, "rec1", 4);
  token[static_cast<size_t>(QNDR_feat_featstr(v, "srcs", -1)->offset)] = 313;
  token[static_cast<size_t>(QNDR_feat_featstr(v, "srce", -1)->offset)] = 562;
  // 0.313 to 0.562 s (exponent 3): inside the second segment, S = 0.3125.
  const QNDR_cfmgr *m = v->cfmgr;
  const int32_t p[1] = {0};
  const double ln2 = 0.6931471805599453, c = 0.9189385332046727, l2pi = 1.8378770664093453;
  const double want_dur = (-c) + (-c - 0.5) + (-c - 0.5 * ln2 - 1.0);
  EXPECT_NEAR(QNDR_cfmgr_metric(&m->cfs[0], s, 1, token.data(), token.data(), p), want_dur, 1e-5);
  const double want_lf0 = (-0.5 * ln2 - 0.5 * l2pi) + (-ln2 - l2pi - 1.0) + (-1.5 * ln2 - 1.5 * l2pi - 5.0);
  EXPECT_NEAR(QNDR_cfmgr_metric(&m->cfs[1], s, 1, token.data(), token.data(), p), want_lf0, 1e-5);
  // In a join the hybrid costs count nothing; without a spurt they have nothing to compare with.
  EXPECT_EQ(QNDR_cfmgr_join_cf(&m->cfs[1], token.data(), token.data(), p), 0.0f);
  EXPECT_EQ(QNDR_cfmgr_metric(&m->cfs[0], nullptr, 1, token.data(), token.data(), p), 0.0f);
  // Log-likelihoods are negative: a bounded cost never stops early on them.
  float w[2] = {1.0f, 1.0f};
  EXPECT_EQ(QNDR_cfmgr_tgt_safe_from(m, w, p), 2);
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);
  QNTP_paramdbmgr_delete(db);
}

}  // namespace
