#include "unitsel/qndr_ltcmgr_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unitsel/lattice_fixture.h"

namespace {

using ustest::prepare;

// 100 recordings of "t uw1"; cost functions named as the rules know them; F0 statistics of the
// unit type (t, uw) whose band edges are 100 to 180 Hz in steps of 10.
struct RulesVoice {
  QNDR_voice *v;
  RulesVoice() {
    v = ustest::make_voice(0, ustest::fixture_phones(), {"t", "k", "s", "n"});
    QNDR_voice_set_phone(v, "uw", "", "", "", 0, std::vector<int32_t>{1, 1, 0, 0, 0, 0, 0}.data());
    ustest::add_features(v, {"p1", "p2", "durp1", "durp2", "f0dh1", "f0dh2", "sptid", "srcs", "srcm", "srce",
                             "vce_p1", "vce_p2", "f0p1", "f0p2"});
    QNDR_voice_finalise_features(v);
    QNDR_voice_type_stats_set(v);
    for (int k = 0; k < 100; ++k) {
      QNDR_spurt *s = QNDR_spurt_new(v);
      prepare(s, "r" + std::to_string(k), {"t uw1"}, {0.05f, 0.1f});
      QNDR_featmgr_fx(s);
      QNDR_spurt_delete(s);
    }
    QNDR_voice_finalise_tdat(v);
    QNDR_voice_buildfinished(v);
    const int32_t t = QNDR_voice_phone2pidx(v, "t", -1), uw = QNDR_voice_phone2pidx(v, "uw", -1);
    float *f0 = QNDR_voice_type_stats_f0p1(v, t, uw);
    for (int k = 0; k <= 10; ++k) f0[k] = 100.0f + 10.0f * static_cast<float>(10 - k);
    float *dur = QNDR_voice_type_stats_durp2(v, t, uw);
    for (int k = 0; k <= 10; ++k) dur[k] = 0.01f * static_cast<float>(10 - k);
    QNDR_cfmgr_add_cfmgr(v, 8, 1, 0);
    add("tgtf0p1x", "tgtp", "f0dh1");
    add("tgtf0p2x", "tgtp", "f0dh2");
    add("tgtdurp1x", "tgtp", "durp1");
    add("tgtdurp2x", "tgtp", "durp2");
    add("tgtf0", "abs", "f0dh2");
    add("joinstate", "abs", "f0p2", "f0p1");
    QNDR_get_raw_pros(v)[29] = 0.5f;  // the sentence-final F0 weight factor
    QNDR_voice_finalise_cfs(v);
  }
  ~RulesVoice() { QNDR_voice_delete(v); }
  void add(const char *name, const char *metric, const char *feats, const char *post = "") {
    QNDR_cfmgr_add_cf(v, name, -1, metric, -1, feats, -1, post, -1, "", 0);
    QNDR_cfmgr_set_weights(v, name, -1, 1.0f, 1.0f);
  }
};

struct Unit {
  QNDR_spurt *s;
  explicit Unit(const RulesVoice &rv, const std::string &usel = "", int32_t pst_break = -1) : s(QNDR_spurt_new(rv.v)) {
    prepare(s, "x", {"t uw1"}, {0.05f, 0.1f}, usel);
    s->phones[0].tgt.f0h2 = 130.0f;
    if (pst_break >= 0) s->pst_break = pst_break;
    QNDR_featmgr_fx(s);
    QNDR_ltcmgr_reset(s);
  }
  ~Unit() { QNDR_spurt_delete(s); }
  QNDR_ltc_slot *slot(int32_t t) { return QNDR_ltcmgr_get_ltc(s, t); }
  int32_t cf(const char *name) { return QNDR_cfmgr_cfstr(s->voice, name, -1)->index; }
  int32_t target(const char *feat, int32_t t) {
    return QNDR_spurt_tgt(s, t)[QNDR_feat_featstr(s->voice, feat, -1)->offset];
  }
  int32_t *params(const char *name, int32_t t) {
    return slot(t)->params + QNDR_cfmgr_cfstr(s->voice, name, -1)->first_param;
  }
};

TEST(QndrLtcmgrRules, AttributesScaleTargetsAndSetBands) {
  RulesVoice rv;
  {
    // Without "pitch" the F0 band cost functions do not count, and the target stays.
    Unit u(rv);
    QNDR_ltcmgr_rules(u.s, 1);
    EXPECT_EQ(u.slot(1)->status, QNDR_LTC_STATUS_RULES);
    EXPECT_EQ(u.slot(1)->weights[u.cf("tgtf0p1x")], 0.0f);
    EXPECT_EQ(u.slot(1)->weights[u.cf("tgtf0p2x")], 0.0f);
    EXPECT_EQ(u.target("f0dh1", 1), 1300);
  }
  {
    // pitch 1, variation 1: the band of 130 Hz is 120 to 130 (b = 2) widened until the expected
    // tokens exceed the pruning pass of 50: 5 + 15 + 15 + 15 + 15 = 65 over bands 0 to 4.
    Unit u(rv, "pitch='1' pitchvar='1'");
    QNDR_ltcmgr_rules(u.s, 1);
    EXPECT_NE(u.slot(1)->weights[u.cf("tgtf0p1x")], 0.0f);
    EXPECT_EQ(u.params("tgtf0p1x", 1)[0], 1000 - 1300 - 1);
    EXPECT_EQ(u.params("tgtf0p1x", 1)[1], 1500 - 1300 + 1);
  }
  {
    // With a pass of 10 the single band is accepted at once; variation 3 widens it twice first.
    Unit u(rv, "pitch='1'");
    QNDR_prnmgr_set_symprn_pass(u.s, 10);
    QNDR_ltcmgr_rules(u.s, 1);
    EXPECT_EQ(u.params("tgtf0p1x", 1)[0], 1200 - 1300 - 1);
    EXPECT_EQ(u.params("tgtf0p1x", 1)[1], 1300 - 1300 + 1);
    Unit w(rv, "pitch='1' pitchvar='3'");
    QNDR_prnmgr_set_symprn_pass(w.s, 10);
    QNDR_ltcmgr_rules(w.s, 1);
    EXPECT_EQ(w.params("tgtf0p1x", 1)[0], 1000 - 1300 - 1);
    EXPECT_EQ(w.params("tgtf0p1x", 1)[1], 1500 - 1300 + 1);
  }
  {
    // "pitch" 20 is limited to 10; "speed" 2 halves the duration target.
    Unit u(rv, "pitch='20' speed='2'");
    QNDR_ltcmgr_rules(u.s, 1);
    EXPECT_EQ(u.target("f0dh1", 1), 13000);
    EXPECT_EQ(u.target("durp1", 1), 25);
    EXPECT_EQ(u.target("durp2", 1), 50);
    // A band reaching both ends stops widening: 13000 lies above every edge.
    EXPECT_EQ(u.params("tgtf0p1x", 1)[1], 1800 - 13000 + 1);
  }
  {
    // "speed" 0 stays 0 through the inversion and is raised to 0.1.
    Unit u(rv, "speed='0'");
    QNDR_ltcmgr_rules(u.s, 1);
    EXPECT_EQ(u.target("durp2", 1), 10);
  }
}

TEST(QndrLtcmgrRules, SentenceFinalF0WeightsAndJoinsOff) {
  RulesVoice rv;
  {
    Unit u(rv, "", 4);
    const float w = u.slot(2)->weights[u.cf("tgtf0")];
    QNDR_ltcmgr_rules(u.s, 2);
    EXPECT_FLOAT_EQ(u.slot(2)->weights[u.cf("tgtf0")], 0.5f * w);
    // Phone t (field 5 is 0) switches its join off; uw (field 5 is 1) keeps it.
    QNDR_ltcmgr_rules(u.s, 1);
    EXPECT_EQ(u.slot(1)->weights[u.cf("joinstate")], 0.0f);
    EXPECT_NE(u.slot(2)->weights[u.cf("joinstate")], 0.0f);
  }
  {
    // A closing break of 3 scales the weights only in Italian, French and Spanish.
    Unit u(rv, "", 3);
    const float w = u.slot(2)->weights[u.cf("tgtf0")];
    QNDR_ltcmgr_rules(u.s, 2);
    EXPECT_EQ(u.slot(2)->weights[u.cf("tgtf0")], w);
    Unit it(rv, "", 3);
    memcpy(it.s->language, "it", 3);
    QNDR_ltcmgr_rules(it.s, 2);
    EXPECT_FLOAT_EQ(it.slot(2)->weights[it.cf("tgtf0")], 0.5f * w);
    QNDR_ltcmgr_rules(it.s, 0);  // unit 0 lies before the last word's phones
    EXPECT_EQ(it.slot(0)->weights[it.cf("tgtf0")], w);
  }
}

}  // namespace
