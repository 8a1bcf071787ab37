#include "synth/qndnn_varscale.h"

#include <gtest/gtest.h>

#include "tests/synth/qn_matrix.h"

#include <cmath>
#include <vector>

#include "tests/synth/dnn_voices.h"

namespace {

using qntest::M;

// x' = x - clamp((mean - x)(s - d) b / d, -s/2, s/2).
double scaled(double x, double mean, double d, double target, double b) {
  const double s = std::sqrt(target);
  double delta = (mean - x) * (s - d) * b / d;
  delta = delta > -0.5 * s ? delta : -0.5 * s;
  delta = delta < 0.5 * s ? delta : 0.5 * s;
  return x - delta;
}

TEST(QndnnVarscale, MeanAndSampleVarianceOfABlock) {
  M x(6, 2), mean(1, 1), var(1, 1);
  const double col0[6] = {1, 2, 3, 4, 1e9, 6};
  for (int32_t r = 0; r < 6; ++r) {
    x.set(r, 0, col0[r]);
    x.set(r, 1, 2.0 * r);
  }
  QNDSP_feature_mean_variance(x, 1, 5, mean, var);  // rows 1 to 5; 1e9 is skipped
  ASSERT_EQ(QNTP_doublematrix_numel(mean), 2);
  EXPECT_DOUBLE_EQ(mean.at(0, 0), (2 + 3 + 4 + 6) / 4.0);
  EXPECT_DOUBLE_EQ(var.at(0, 0), (3.0625 + 0.5625 + 0.0625 + 5.0625) / 3.0);
  EXPECT_DOUBLE_EQ(mean.at(0, 1), 6.0);
  // A negative end means every row; a start past the end is held to the last row.
  QNDSP_feature_mean_variance(x, -3, -1, mean, var);
  EXPECT_DOUBLE_EQ(mean.at(0, 1), 5.0);
  QNDSP_feature_mean_variance(x, 99, 2, mean, var);
  EXPECT_DOUBLE_EQ(mean.at(0, 1), 10.0);
  QNDSP_feature_mean_variance(nullptr, 0, 1, mean, var);
  M empty(0, 2);
  QNDSP_feature_mean_variance(empty, 0, 1, mean, var);
  EXPECT_DOUBLE_EQ(mean.at(0, 1), 10.0);
}

TEST(QndnnVarscale, ScalingWidensTowardsTheTarget) {
  const int32_t T = 8;
  M x(T, 3), target(1, 3), mean(1, 3), dev(1, 3), out(1, 1);
  for (int32_t r = 0; r < T; ++r) {
    x.set(r, 0, std::sin(r));
    x.set(r, 1, 0.1 * r);
    x.set(r, 2, 7.0);  // constant: deviation 0
  }
  const double tv[3] = {4.0, 0.5, 1.0}, mu[3] = {0.2, 0.35, 7.0}, d[3] = {0.6, 0.25, 0.0};
  for (int c = 0; c < 3; ++c) {
    target.set(0, c, tv[c]);
    mean.set(0, c, mu[c]);
    dev.set(0, c, d[c]);
  }
  QNDSP_apply_biased_variance_scaling(x, target, mean, dev, 2, 5, out, 0.5f);
  ASSERT_EQ(out.m->rows, T);
  for (int32_t r = 0; r < T; ++r)
    for (int c = 0; c < 2; ++c) {
      const double want = r >= 2 && r <= 5 ? scaled(x.at(r, c), mu[c], d[c], tv[c], 0.5) : 0.0;
      EXPECT_DOUBLE_EQ(out.at(r, c), want) << r << " " << c;
    }
  // A constant feature is left as it is.
  for (int32_t r = 2; r <= 5; ++r) EXPECT_EQ(out.at(r, 2), 7.0);
  // Bias 0, and a deviation equal to the target's, change nothing.
  M same(T, 3);
  QNDSP_apply_biased_variance_scaling(x, target, mean, dev, 0, -1, same, 0.0f);
  for (int32_t r = 0; r < T; ++r) EXPECT_EQ(same.at(r, 0), x.at(r, 0));
  // No value moves by more than half the target deviation.
  dev.set(0, 0, 1e-6);
  QNDSP_apply_biased_variance_scaling(x, target, mean, dev, 0, -1, same, 1.0f);
  for (int32_t r = 0; r < T; ++r) EXPECT_LE(std::fabs(same.at(r, 0) - x.at(r, 0)), 1.0 + 1e-12);
  // Vectors shorter than the columns: nothing.
  M short_target(1, 2, 1.0), untouched(T, 3, 5.0);
  QNDSP_apply_biased_variance_scaling(x, short_target, mean, dev, 0, -1, untouched, 0.5f);
  EXPECT_EQ(untouched.at(0, 0), 5.0);
  QNDSP_apply_biased_variance_scaling(x, nullptr, mean, dev, 0, -1, untouched, 0.5f);
  EXPECT_EQ(untouched.at(0, 0), 5.0);
}

TEST(QndnnVarscale, WholeMatrixInPlace) {
  const int32_t T = 50;
  M x(T, 1), target(1, 1, 9.0);
  for (int32_t r = 0; r < T; ++r) x.set(r, 0, std::cos(0.3 * r));
  std::vector<double> before;
  for (int32_t r = 0; r < T; ++r) before.push_back(x.at(r));
  double mu = 0, v = 0;
  for (double b : before) mu += b;
  mu /= T;
  for (double b : before) v += (b - mu) * (b - mu);
  const double d = std::sqrt(v / (T - 1));
  QNDSP_biased_variance_scaling(x, target, nullptr, nullptr, 1.0f);
  for (int32_t r = 0; r < T; ++r) EXPECT_NEAR(x.at(r), scaled(before[r], mu, d, 9.0, 1.0), 1e-12);
  M wrong(1, 2, 9.0);
  QNDSP_biased_variance_scaling(x, wrong, nullptr, nullptr, 1.0f);  // nothing
  EXPECT_NEAR(x.at(0), scaled(before[0], mu, d, 9.0, 1.0), 1e-12);
}

// The statistics wait for the window past the leading pause, then every later frame is scaled.
TEST(QndnnVarscale, WindowOfTheDriver) {
  QN_REQUIRE_DNN_VOICES();
  dnnvoices::Voice voice("mlsa_plain.tpdb");
  dnnvoices::Driver d(voice);
  ASSERT_NE(d.d, nullptr);
  dnnvoices::prepare(d, std::vector<float>(6, 0.1f));  // 20 + 120 + 20 frames
  ASSERT_EQ(QNDNN_dnnspurt_first_fidx(d, 0), 20);
  QNTP_doublematrix *mcep = QNDNN_dnnspurt_generated_parameters(d, 7);
  QNTP_doublematrix_resize(mcep, QNDNN_dnnspurt_no_frames(d), mcep->cols);
  for (int32_t r = 0; r < mcep->rows; ++r)
    for (int32_t c = 0; c < mcep->cols; ++c) QNTP_doublematrix_set(mcep, r, c, std::sin(r * 0.7 + c));
  M copy(mcep->rows, mcep->cols);
  QNTP_doublematrix_copy_content(mcep, copy);
  qn::dnn::VarianceScaler &s = *d->scaler;
  ASSERT_TRUE(s.active());
  s.set_window_sz(40);
  for (int32_t upto = 0; upto <= 61; ++upto) EXPECT_EQ(s.apply(d, upto), -1) << upto;
  EXPECT_FALSE(s.computed());
  EXPECT_EQ(s.apply(d, 62), 62);
  EXPECT_TRUE(s.computed());
  // Frames 0 to 62 are scaled (the leading pause's too, though not measured), later ones not yet.
  EXPECT_NE(QNTP_doublematrix_get(mcep, 0, 0), copy.at(0, 0));
  EXPECT_NE(QNTP_doublematrix_get(mcep, 62, 0), copy.at(62, 0));
  EXPECT_EQ(QNTP_doublematrix_get(mcep, 63, 0), copy.at(63, 0));
  EXPECT_EQ(s.apply(d, 62), 62);  // nothing more
  EXPECT_EQ(s.apply(d, 70), 70);
  EXPECT_NE(QNTP_doublematrix_get(mcep, 70, 0), copy.at(70, 0));
  s.set_window_sz(-3);
  EXPECT_EQ(s.window(), 0);
  // Window 0: only the last frame takes the statistics.
  s.reset();
  EXPECT_EQ(s.last(), -1);
  for (int32_t upto : {0, 100, 158}) EXPECT_EQ(s.apply(d, upto), -1);
  EXPECT_EQ(s.apply(d, 159), 159);

  // A voice without a scaled feature passes every frame at once.
  dnnvoices::Voice lpc("lpc.tpdb");
  ASSERT_NE(lpc.v, nullptr);
  qn::dnn::VarianceScaler none(lpc);
  EXPECT_FALSE(none.active());
  EXPECT_EQ(none.apply(d, 5), 5);
  qn::dnn::VarianceScaler idle(nullptr);
  EXPECT_FALSE(idle.active());
  EXPECT_EQ(idle.apply(nullptr, 17), 17);
}

}  // namespace
