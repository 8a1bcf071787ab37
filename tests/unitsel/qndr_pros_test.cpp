#include "unitsel/qndr_pros.h"

#include <gtest/gtest.h>

#include <string.h>

#include "tests/unitsel/unitsel_fixture.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_voice_tkn.h"

namespace {

// "t uw1 k ax0": syllables t_uw (stressed) and k_ax, average durations 50, 100, 60 and 80 ms, a
// last-syllable factor of 1.5, 200 ms of pre-pause and a sentence-final break.
struct Pros {
  QNDR_voice *v;
  QNDR_spurt *s;
  float *b;
  Pros() {
    v = ustest::make_voice(0, ustest::fixture_phones(), {"t", "k"});
    const char *names[] = {"t", "uw", "k", "ax"};
    const float durs[] = {0.05f, 0.1f, 0.06f, 0.08f};
    for (int i = 0; i < 4; ++i) QNDR_voice_set_phone_avg_dur(v, names[i], durs[i]);
    b = QNDR_get_raw_pros(v);
    b[25] = 210.0f, b[26] = 200.0f, b[27] = 100.0f, b[28] = 120.0f;
    b[30] = 20.0f, b[31] = 10.0f, b[32] = 0.07f, b[33] = 1.5f, b[34] = 1.0f;
    s = QNDR_spurt_new(v);
  }
  ~Pros() {
    QNDR_spurt_delete(s);
    QNDR_voice_delete(v);
  }
  void prepare(const char *pron = "t uw1 k ax0") {
    ustest::read_spurt(s, ustest::doc(std::string("<lex phonemes='") + pron + "'>tuka</lex>"));
    ASSERT_EQ(QNDR_syl_max_onset(s), 1);
    QNDR_spurt_set_status(s, QNDR_SPURT_PHONEXML_END);
    s->pre_pau = 0.2f;
    s->pst_break = 4;
  }
  void curves(int32_t n) { memcpy(&b[45], &n, 4); }
};

TEST(QndrPros, FourPhoneTargetsTable) {
  Pros p;
  p.prepare();
  QNDR_pros_raw(p.s);
  EXPECT_EQ(QNDR_spurt_status(p.s), QNDR_SPURT_PROS_END);
  // S = 200, E0 = 100 over t0 = 0.2 to T = 0.56 (the end of ax): D = 100 / 0.36 per second. The
  // accent of t_uw rises 20 Hz from 0.2 to its nucleus at 0.25 (slope 400) and falls 10 Hz to
  // the syllable's end at 0.35 (slope -100); k_ax is the final syllable and carries none.
  const double D = 100.0 / 0.36;
  struct Row {
    float dur, start, end;
    double t0, t1, a0, a1;
  } rows[] = {
      {0.05f, 0.2f, 0.25f, 0.2125, 0.2375, 5.0, 15.0},
      {0.1f, 0.25f, 0.35f, 0.275, 0.325, 17.5, 12.5},
      {0.09f, 0.35f, 0.44f, 0.3725, 0.4175, 0.0, 0.0},
      {0.12f, 0.44f, 0.56f, 0.47, 0.53, 0.0, 0.0},
  };
  for (int i = 0; i < 4; ++i) {
    const Row &r = rows[i];
    EXPECT_NEAR(QNDR_spurt_phone_tgtdur(p.s, i), r.dur, 1e-6) << i;
    EXPECT_NEAR(QNDR_spurt_phone_start(p.s, i), r.start, 1e-6) << i;
    EXPECT_NEAR(p.s->phones[i].end, r.end, 1e-6) << i;
    EXPECT_NEAR(QNDR_spurt_phone_f0h1(p.s, i), 200.0 - D * (r.t0 - 0.2) + r.a0, 1.5e-3) << i;
    EXPECT_NEAR(QNDR_spurt_phone_f0h2(p.s, i), 200.0 - D * (r.t1 - 0.2) + r.a1, 1.5e-3) << i;
    // Rounded to a thousandth of a hertz.
    float f = QNDR_spurt_phone_f0h1(p.s, i) * 1000.0f;
    EXPECT_NEAR(f, static_cast<float>(static_cast<int64_t>(f + 0.5f)), 0.02f) << i;
    // No energy statistics: the energy target stays unset.
    EXPECT_EQ(QNDR_spurt_phone_lognrg(p.s, i), 0.0f);
  }
  // The stage runs once.
  QNDR_pros_raw(p.s);
  EXPECT_EQ(std::string(QNDR_buf_get(QNDR_spurt_error(p.s))).find(
                "PROS: spurt status error, expects QNDR_SPURT_PHONEXML_END, got: QNDR_SPURT_PROS_END\n"),
            std::string(QNDR_buf_get(QNDR_spurt_error(p.s))).size() -
                strlen("PROS: spurt status error, expects QNDR_SPURT_PHONEXML_END, got: "
                       "QNDR_SPURT_PROS_END\n"));
}

TEST(QndrPros, CurvesBendTowardsForcedTargetsAndEndInE0) {
  Pros p;
  p.curves(2);
  // Curve 2 (short, sentence-final): from 180 Hz at x = 0 to 90 Hz at x = 1. With curves the
  // reference end skips "ax": T = the end of uw, 0.35.
  p.b[46 + 44] = 0.0f, p.b[47 + 44] = 180.0f, p.b[48 + 44] = 1.0f, p.b[49 + 44] = 90.0f;
  p.prepare();
  QNDR_pros_raw(p.s);
  const float want[4][2] = {{177.5f, 172.5f}, {152.5f, 117.5f}, {90.0f, 90.0f}, {90.0f, 90.0f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(QNDR_spurt_phone_f0h1(p.s, i), want[i][0], 1e-3) << i;
    EXPECT_NEAR(QNDR_spurt_phone_f0h2(p.s, i), want[i][1], 1e-3) << i;
  }
  EXPECT_EQ(QNDR_spurt_phone_f0h1(p.s, 2), 90.0f);  // after T: E0 exactly
  // A forced second-half target of uw (160 Hz at 0.325) ends the first segment early.
  Pros q;
  q.curves(2);
  q.b[46 + 44] = 0.0f, q.b[47 + 44] = 180.0f, q.b[48 + 44] = 1.0f, q.b[49 + 44] = 90.0f;
  q.prepare();
  q.s->phones[1].tgt.f0h2 = 160.0f;
  QNDR_pros_raw(q.s);
  EXPECT_NEAR(QNDR_spurt_phone_f0h1(q.s, 0), 183.0f, 1e-3);
  EXPECT_NEAR(QNDR_spurt_phone_f0h2(q.s, 0), 189.0f, 1e-3);
  EXPECT_NEAR(QNDR_spurt_phone_f0h1(q.s, 1), 185.5f, 1e-3);
  EXPECT_EQ(QNDR_spurt_phone_f0h2(q.s, 1), 160.0f);
  EXPECT_EQ(QNDR_spurt_phone_f0h1(q.s, 2), 90.0f);
}

TEST(QndrPros, GuardsAndFallbacks) {
  // A curve count past the block's room reads as 11 points; the fallback contour runs from 150 to
  // 100 Hz when the block's start F0 is 0.
  Pros p;
  p.b[26] = 0.0f;
  p.prepare();
  p.s->phones[0].tgt.dur = 0.3f;  // forced: kept
  QNDR_pros_raw(p.s);
  EXPECT_EQ(QNDR_spurt_phone_tgtdur(p.s, 0), 0.3f);
  EXPECT_GT(QNDR_spurt_phone_f0h1(p.s, 0), 140.0f);
  EXPECT_GE(QNDR_spurt_phone_f0h2(p.s, 3), 100.0f);

  // Durations that round to 0 and a peak at the syllable's end divide by nothing.
  Pros z;
  for (int i = 30; i < 35; ++i) z.b[i] = 0.0f;
  z.b[33] = 0.0f, z.b[34] = 0.0f;
  z.prepare();
  QNDR_pros_raw(z.s);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(QNDR_spurt_phone_tgtdur(z.s, i), 0.0f);
    float f = QNDR_spurt_phone_f0h1(z.s, i);
    EXPECT_TRUE(f == f && f > 0.0f) << i;
  }
  Pros big;
  big.curves(1000000);
  big.prepare();
  QNDR_pros_raw(big.s);
  EXPECT_EQ(QNDR_spurt_status(big.s), QNDR_SPURT_PROS_END);

  // Energies from the unit types' statistics: (stat 6 of nrgp2 of (0, t) + stat 6 of nrgp1 of
  // (t, uw)) / 2.
  Pros e;
  QNDR_voice_type_stats_set(e.v);
  const int32_t t = QNDR_voice_phone2pidx(e.v, "t", -1), uw = QNDR_voice_phone2pidx(e.v, "uw", -1);
  QNDR_voice_type_stats_nrgp2(e.v, 0, t)[6] = 4.0f;
  QNDR_voice_type_stats_nrgp1(e.v, t, uw)[6] = 6.5f;
  e.prepare();
  QNDR_pros_raw(e.s);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_lognrg(e.s, 0), 5.25f);

  QNDR_spurt *nv = QNDR_spurt_new(nullptr);
  QNDR_pros_raw(nv);
  EXPECT_STREQ(QNDR_buf_get(QNDR_spurt_error(nv)), "PROS: Cannot add prosody model without valid voice\n");
  QNDR_spurt_delete(nv);
}

TEST(QndrPros, MergesAndCurveEdits) {
  Pros p;
  p.prepare();
  const float h1[] = {0, 101, 102, 103, 104, 0}, h2[] = {0, 201, 202, 203, 204, 0};
  EXPECT_EQ(QNDR_merge_prosody_f0(p.s, h1, h2, 5), 0);
  EXPECT_EQ(QNDR_spurt_phone_f0h1(p.s, 0), 0.0f);
  EXPECT_EQ(QNDR_merge_prosody_f0(p.s, h1, h2, 6), 1);
  EXPECT_EQ(QNDR_spurt_phone_f0h1(p.s, 3), 104.0f);
  EXPECT_EQ(QNDR_spurt_phone_f0h2(p.s, 0), 201.0f);
  EXPECT_EQ(QNDR_merge_prosody_dur(p.s, h1, 6), 1);
  EXPECT_EQ(QNDR_spurt_phone_tgtdur(p.s, 1), 102.0f);
  p.curves(11);
  QNDR_modify_prosody_f0curve(p.b, 1, 0.55f, 140.0f);  // point trunc(10 x 0.55 + 0.1) = 5
  EXPECT_EQ(p.b[46 + 22 + 10], 0.55f);
  EXPECT_EQ(p.b[47 + 22 + 10], 140.0f);
  QNDR_modify_prosody_f0curve(p.b, 0, 7.0f, 1.0f);  // x clamped for the point, kept as given
  EXPECT_EQ(p.b[46 + 20], 7.0f);
  p.curves(0);
  QNDR_modify_prosody_f0curve(p.b, 0, 0.0f, 55.0f);
  EXPECT_NE(p.b[47], 55.0f);
}

}  // namespace
