// Parameter generation's own rules; tests/ref/dnn_voice.py holds its solutions to scipy's
// solveh_banded.
#include "synth/qndsp_mlpg.h"

#include <gtest/gtest.h>

#include "tests/synth/qn_matrix.h"

#include <cmath>
#include <vector>

#include "synth/qndsp_util.h"

namespace {

using qntest::M;

TEST(QndspMlpg, OneFrameGivesItsStaticMean) {
  M mean(1, 2), d(1, 2, 3.0), dd(1, 2, -4.0), v(1, 2, 0.5), dv(1, 2, 0.5), ddv(1, 2, 0.5), out(1, 2);
  mean.set(0, 0, 1.25);
  mean.set(0, 1, -7.0);
  ASSERT_EQ(QNDSP_mlpg(mean, d, dd, v, dv, ddv, nullptr, out), 1);
  // Both padded frames are nearly free: the frame's own static mean wins, whatever its deltas.
  EXPECT_NEAR(out.at(0, 0), 1.25, 1e-6);
  EXPECT_NEAR(out.at(0, 1), -7.0, 1e-6);
}

TEST(QndspMlpg, ConstantMeansComeBack) {
  const int32_t T = 30;
  M mean(T, 1, 2.5), d(T, 1), dd(T, 1), v(T, 1, 0.2), dv(T, 1, 0.2), ddv(T, 1, 0.2), out(T, 1);
  QNDSP_mlpg_mem *mem = QNDSP_mlpg_mem_new(3);  // resized for the call
  ASSERT_EQ(QNDSP_mlpg(mean, d, dd, v, dv, ddv, mem, out), 1);
  EXPECT_EQ(mem->padded, T + 2);
  // The first frame's mean is repeated in the leading pad, the trailing pad is 0 but free.
  for (int32_t t = 0; t < T - 1; ++t) EXPECT_NEAR(out.at(t, 0), 2.5, 1e-6) << t;
  QNDSP_mlpg_mem_delete(mem);
}

TEST(QndspMlpg, VarianceOfExactlyTheThresholdCountsAsExact) {
  const int32_t T = 9;
  M mean(T, 1), d(T, 1, 0.3), dd(T, 1, -0.1), v1(T, 1, 1.0), v0(T, 1, 1.0), dv(T, 1, 1.0), ddv(T, 1, 1.0);
  for (int32_t t = 0; t < T; ++t) mean.set(t, 0, std::sin(t));
  v1.set(4, 0, 1e-9);
  v0.set(4, 0, 0.0);
  M a(T, 1), b(T, 1);
  ASSERT_EQ(QNDSP_mlpg(mean, d, dd, v1, dv, ddv, nullptr, a), 1);
  ASSERT_EQ(QNDSP_mlpg(mean, d, dd, v0, dv, ddv, nullptr, b), 1);
  for (int32_t t = 0; t < T; ++t) EXPECT_EQ(a.at(t, 0), b.at(t, 0));
  // Pinned: the frame keeps its static mean.
  EXPECT_NEAR(a.at(4, 0), std::sin(4), 1e-6);
}

TEST(QndspMlpg, RefusesWhatItCannotRead) {
  M mean(4, 2), other(4, 3), short_var(3, 2), out(4, 2), small(3, 2), wide(5, 3, 9.0);
  struct Case {
    QNTP_doublematrix *d, *v, *o;
  } cases[] = {
      {other, mean, out},      // delta means of another shape
      {mean, short_var, out},  // variances shorter than the means
      {mean, mean, small},     // output too small
      {mean, mean, nullptr},
  };
  for (const Case &c : cases) EXPECT_EQ(QNDSP_mlpg(mean, c.d, mean, c.v, mean, mean, nullptr, c.o), 0);
  EXPECT_EQ(QNDSP_mlpg(nullptr, mean, mean, mean, mean, mean, nullptr, out), 0);
  // A larger output takes the solution in its first rows and columns.
  M v(4, 2, 1.0);
  ASSERT_EQ(QNDSP_mlpg(mean, mean, mean, v, v, v, nullptr, wide), 1);
  EXPECT_EQ(wide.at(4, 0), 9.0);
  EXPECT_EQ(wide.at(0, 2), 9.0);
  EXPECT_NEAR(wide.at(0, 0), 0.0, 1e-9);
  // Non-finite means leave no finite solution.
  M bad(4, 2, std::nan(""));
  EXPECT_EQ(QNDSP_mlpg(bad, mean, mean, v, v, v, nullptr, out), 0);
  // No columns: nothing to do.
  M empty(4, 0), empty_out(4, 0);
  EXPECT_EQ(QNDSP_mlpg(empty, empty, empty, empty, empty, empty, nullptr, empty_out), 1);
  EXPECT_EQ(QNDSP_mlpg_mem_new(-1), nullptr);
  EXPECT_EQ(QNDSP_mlpg_mem_setdur(nullptr, 3), 0);
  QNDSP_mlpg_mem_delete(nullptr);
}

TEST(QndspMlpg, SilenceByFeatureType) {
  struct Case {
    int32_t type, cols, result;
    std::vector<double> row;  // the silenced row
  } cases[] = {
      {QNDSP_ACF_MCEP, 3, 1, {0.0, 5.0, 5.0}},
      {QNDSP_ACF_PVOICE, 1, 1, {0.0}},
      {QNDSP_ACF_F0, 1, 1, {0.0}},
      {QNDSP_ACF_BLSF, 3, 1, {0.0, 0.0, 0.0}},
      {QNDSP_ACF_BNDAP, 3, 1, {0.0, 0.0, 0.0}},
      {QNDSP_ACF_LF0, 1, 1, {-1e9}},
      {QNDSP_ACF_ENERGY, 2, 1, {-1.0, 5.0}},
      {QNDSP_ACF_LSF, 2, 0, {0.0, 0.0}},
      {QNDSP_ACF_NONE, 2, 0, {0.0, 0.0}},
      {QNDSP_ACF_LF0, 2, 0, {5.0, 5.0}},  // copied, not silenced
  };
  for (const Case &c : cases) {
    M src(3, c.cols, 5.0), dst(3, c.cols, 1.0);
    EXPECT_EQ(QNDSP_make_silent(src, 2, c.type, dst), c.result) << c.type;
    for (int32_t k = 0; k < c.cols; ++k) {
      EXPECT_EQ(dst.at(2, k), c.row[k]) << c.type << " " << k;
      EXPECT_EQ(dst.at(0, k), 5.0);
    }
  }
  M src(3, 2, 5.0), dst(3, 2, 1.0), other(2, 2);
  EXPECT_EQ(QNDSP_make_silent(src, 3, QNDSP_ACF_MCEP, dst), 0);
  EXPECT_EQ(dst.at(0, 0), 1.0);  // untouched
  EXPECT_EQ(QNDSP_make_silent(src, -1, QNDSP_ACF_MCEP, dst), 0);
  EXPECT_EQ(QNDSP_make_silent(src, 0, QNDSP_ACF_MCEP, other), 0);
  EXPECT_EQ(QNDSP_make_silent(nullptr, 0, QNDSP_ACF_MCEP, dst), 0);
  // In place.
  EXPECT_EQ(QNDSP_make_silent(src, 0, QNDSP_ACF_ENERGY, src), 1);
  EXPECT_EQ(src.at(0, 0), -1.0);
}

}  // namespace
