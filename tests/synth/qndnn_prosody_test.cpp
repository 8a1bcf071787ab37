// A DNN phrase's prosody on a small utterance: the prosody network's output into the phones (the
// widening about the mean, the duration floor), forced durations and contours, and the F0 range
// that holds the acoustic network's input with what a factor asks beyond it sent to the vocoder.
#include <gtest/gtest.h>

#include <cmath>

#include "synth/qndnn_prosody.h"
#include "tests/utterance/spurt_fixture.h"
#include "utterance/qndr_spurt_phone.h"

namespace {

struct Utterance {
  QNDR_voice *v = sptest::make_voice(0, sptest::small_phones());
  QNDR_spurt *s = QNDR_spurt_new(v);
  explicit Utterance(int n) {
    const int32_t w = QNDR_spurt_add_word_rec(s, QNDR_spurt_word_id(s, "w", -1));
    for (int p = 0; p < n; ++p) QNDR_spurt_add_phone_rec(s, w, 2 + p % 5, 0);
  }
  ~Utterance() {
    QNDR_spurt_delete(s);
    QNDR_voice_delete(v);
  }
};

TEST(QndnnProsody, TheRangeIsTheMeanTimesAndOverTheDeviationsFactor) {
  double low = -1.0, high = -1.0;
  // (1 + 24 / 120)^5 = 2.48832, the quotient taken in single precision.
  ASSERT_EQ(QNDNN_prosody_f0_range(120.0f, 24.0f, &low, &high), 1);
  EXPECT_NEAR(low, 120.0 / 2.48832, 1e-5);
  EXPECT_NEAR(high, 120.0 * 2.48832, 1e-5);
  for (float mean : {0.0f, -120.0f, std::nanf("")}) {
    low = high = -1.0;
    EXPECT_EQ(QNDNN_prosody_f0_range(mean, 24.0f, &low, &high), 0) << mean;
    EXPECT_EQ(low, -1.0);
  }
}

TEST(QndnnProsody, TheNetworksOutputIsWidenedAboutTheMeanAndItsDurationsFloored) {
  Utterance u(3);
  QNDNN_dnnprosody model{nullptr, 0, 1, 2, 3};
  // Row 0 is the leading pause; rows 1 and 2 the first two phones; the third phone has no row.
  QNTP_doublematrix *out = QNTP_doublematrix_new(3, 4);
  const double rows[3][4] = {{9, 9, 9, 9}, {0.01, 130.0, 100.0, 5.0}, {0.2, 120.0, 140.0, 6.0}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) QNTP_doublematrix_set(out, r, c, rows[r][c]);
  QNDR_spurt_phone_set_f0h1(u.s, 2, 77.0f);
  QNDNN_prosody_from_network(u.s, &model, out, 120.0, 2.0);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_f0h1(u.s, 0), 140.0f);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_f0h2(u.s, 0), 80.0f);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_tgtdur(u.s, 0), 0.03f);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_lognrg(u.s, 0), 5.0f);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_f0h2(u.s, 1), 160.0f);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_tgtdur(u.s, 1), 0.2f);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_f0h1(u.s, 2), 77.0f);
  QNTP_doublematrix_delete(out);
}

// An F0 of 400 Hz (mean 120, deviation 24: at most 298.6 Hz) at a factor of 1 is held to the bound
// with its factor shrunk and nothing for the vocoder; 100 Hz at a factor of 0.4 (40 Hz, below
// 48.2 Hz) gives the network the bound and the vocoder the rest, 40 / 48.2.
TEST(QndnnProsody, TheModifiedF0IsHeldToTheRangeAndTheRestGoesToTheVocoder) {
  Utterance u(2);
  double low, high;
  ASSERT_EQ(QNDNN_prosody_f0_range(120.0f, 24.0f, &low, &high), 1);
  QNDR_spurt_phone_set_f0h1(u.s, 0, 400.0f);
  QNDR_spurt_phone_set_f0h2(u.s, 0, 200.0f);
  QNDR_spurt_phone_set_f0h1(u.s, 1, 100.0f);
  QNDR_spurt_phone_set_f0h2(u.s, 1, 100.0f);
  QNDR_spurt_phone_set_mod_f0h1(u.s, 1, 0.4f);
  float v[4];
  QNDNN_prosody_modified(u.s, 0, 1, low, high, v);
  EXPECT_FLOAT_EQ(v[0], static_cast<float>(high));
  EXPECT_FLOAT_EQ(v[1], 200.0f);
  EXPECT_NEAR(QNDR_spurt_phone_mod_f0h1(u.s, 0), high / 400.0, 1e-6);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_voc_f0h1(u.s, 0), 0.0f);
  QNDNN_prosody_modified(u.s, 1, 1, low, high, v);
  EXPECT_FLOAT_EQ(v[0], static_cast<float>(low));
  EXPECT_FLOAT_EQ(v[1], 100.0f);
  EXPECT_NEAR(QNDR_spurt_phone_voc_f0h1(u.s, 1), 40.0 / low, 1e-5);
  // Unlimited, the factors stand.
  Utterance w(1);
  QNDR_spurt_phone_set_f0h1(w.s, 0, 400.0f);
  QNDNN_prosody_modified(w.s, 0, 0, low, high, v);
  EXPECT_FLOAT_EQ(v[0], 400.0f);
}

}  // namespace
