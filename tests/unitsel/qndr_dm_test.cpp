#include "unitsel/qndr_dm.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/common/qn_test_files.h"
#include "unitsel/qndr_cfmgr.h"
#include "unitsel/qndr_cmtxmgr.h"

namespace {

// Runs a metric on single values placed at positions 0 (and 1) of both vectors.
struct Metric {
  QNDR_cf cf = {};
  int32_t pos[4] = {0, 1, 2, 3};
  explicit Metric(int32_t scale = 1) {
    cf.scale = scale;
    cf.inv_scale = 1.0f / static_cast<float>(scale);
  }
  float operator()(QNDR_dm_fn f, std::vector<int32_t> a, std::vector<int32_t> b,
                   std::vector<int32_t> params = {0, 0, 0, 0}) const {
    return f(&cf, pos, pos, a.data(), b.data(), params.data());
  }
};

std::string hex(float v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%a", static_cast<double>(v));
  return buf;
}

TEST(QndrDm, TablesAndLookup) {
  EXPECT_EQ(QNDR_dm_lookup("lsf", -1), 9);
  EXPECT_EQ(QNDR_dm_lookup("lsfw", -1), 10);
  EXPECT_EQ(QNDR_dm_lookup("lsf12", -1), 16);
  EXPECT_EQ(QNDR_dm_lookup("HYCOST_PVOICE", -1), 22);
  EXPECT_EQ(QNDR_dm_lookup("tgtpx", -1), -1);
  EXPECT_EQ(QNDR_dm_lookup("", 0), -1);
  EXPECT_STREQ(QNDR_DM_PLBL[QNDR_DM_PARAM_IDX[12] + 3], "maxgrad");
  EXPECT_STREQ(QNDR_DM_PLBL[QNDR_DM_PARAM_IDX[5]], "hieght");
  EXPECT_EQ(QNDR_DM_PFEAT[1], 1);
  EXPECT_EQ(QNDR_DM_FEAT_WIDTHS[QNDR_DM_FEAT_IDX[15]], 7);
  EXPECT_EQ(QNDR_DM_FEAT_WIDTHS[QNDR_DM_FEAT_IDX[14]], 3);
  EXPECT_EQ(QNDR_DM_FEAT_WIDTHS[QNDR_DM_FEAT_IDX[5]], 10);
  EXPECT_EQ(QNDR_DM_FUNCTIONS[17], dm_matrix);
}

TEST(QndrDm, FiguresOfTheMetrics) {
  Metric m(10);  // F0 in tenths of a hertz: the unvoiced threshold is 200
  // A ratio of 1: the fast logarithm of 1 is not quite 0.
  EXPECT_NEAR(m(dm_absst, {100}, {150}), 0.000175f, 2e-5);  // both unvoiced
  EXPECT_EQ(m(dm_absst, {150}, {150}), 0.0f);
  EXPECT_NEAR(m(dm_absst, {0}, {5}), 0.000175f, 2e-5);  // an unvoiced 0 counts as 1
  EXPECT_NEAR(m(dm_absst, {4000}, {2000}), 122.0033f, 2e-3);
  EXPECT_NEAR(m(dm_absst, {2000}, {4000}), 121.9956f, 2e-3);
  EXPECT_NEAR(QNDR_dm_fastlog(2.0f), 0.6931472f, 1e-4);
  EXPECT_EQ(QNDR_dm_fastlog(0.0f), -INFINITY);
  EXPECT_EQ(m(dm_eqsor, {3, 5}, {5, 9}), 0.0f);
  EXPECT_EQ(m(dm_eqsor, {3, 5}, {6, 9}), 1.0f);
  EXPECT_EQ(m(dm_yeqctx, {1, 2, 3}, {4, 1, 5}), 0.1f);
  EXPECT_EQ(m(dm_yeqctx, {1, 2, 3}, {4, 5, 6}), 1.0f);
  EXPECT_EQ(m(dm_kij, {600000000}, {500000000}), 1e9f);
  EXPECT_EQ(m(dm_kij, {-1}, {5}), 1e9f);
  EXPECT_EQ(m(dm_kij, {2000000000}, {2000000000}), 1e9f);  // the sum wraps negative
  EXPECT_EQ(m(dm_kij, {3}, {4}), 7.0f);
  EXPECT_EQ(m(dm_abs, {3}, {-4}), 7.0f);
  EXPECT_EQ(m(dm_abs, {INT32_MIN}, {0}), 2147483648.0f);
  EXPECT_EQ(m(dm_example, {3}, {-4}), 7.0f);
  EXPECT_EQ(m(dm_eqs, {3}, {3}), 0.0f);
  EXPECT_EQ(m(dm_eqsz, {0}, {3}), 1.0f);
  EXPECT_EQ(m(dm_eqsz, {2}, {3}), 0.0f);
  EXPECT_EQ(m(dm_lax, {10}, {14}, {4}), 0.0f);
  EXPECT_EQ(m(dm_lax, {10}, {15}, {4}), 5.0f);
  EXPECT_EQ(m(dm_sqrn, {3000}, {1000}), 4.0f);
  EXPECT_EQ(m(dm_lsf, {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0}), 21.0f);
  EXPECT_EQ(m(dm_lsf12, {1, 2, 3, 4, 5, 6, 99, 99, 99, 99, 99, 99}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 21.0f);
  // localp reads only the candidate: m = (b0 + b1) / 2 truncated toward zero.
  EXPECT_EQ(m(dm_localp, {0, 0}, {3, 4}, {10, 20, 2, 4}), 3.5f);   // (10 - 3) / 2
  EXPECT_EQ(m(dm_localp, {0, 0}, {30, 31}, {10, 20, 2, 4}), 2.5f); // (30 - 20) / 4
  EXPECT_EQ(m(dm_localp, {0, 0}, {-3, 0}, {-1, 20, 2, 4}), 0.0f);  // -1 is inside
  // tgtp: free from a0 + min to a0 + max, then grows with the distance times the scale.
  EXPECT_EQ(m(dm_tgtp, {0}, {999}, {-5, 5, 1, 1}), 0.0f);
  EXPECT_EQ(m(dm_tgtp, {100}, {103}, {-5, 5, 2, 2}), 0.0f);
  EXPECT_EQ(m(dm_tgtp, {100}, {90}, {-5, 5, 2, 2}), 25.0f);  // u = 5, 5 x 10 / 2
  EXPECT_EQ(m(dm_tgtp, {100}, {110}, {-5, 5, 0, 0}), 5.0f);   // o = 5, no gradient
  // Band edges and scales from an image cannot wrap the product: it saturates.
  Metric big(1000000000);
  EXPECT_EQ(big(dm_tgtp, {2000000000}, {-2000000000}, {2000000000, 0, 1, 1}),
            static_cast<float>(INT32_MAX));
  // flsf: the first value scales the candidate's other six.
  EXPECT_EQ(m(dm_flsf, {100, 10, 20, 30, 40, 50, 60}, {100, 10, 20, 30, 40, 50, 60}), 0.0f);
  EXPECT_EQ(m(dm_flsf, {200, 20, 40, 60, 80, 100, 120}, {100, 10, 20, 30, 40, 50, 60}), 0.0f);
  EXPECT_EQ(m(dm_flsf, {100, 10, 20, 30, 40, 50, 61}, {100, 10, 20, 30, 40, 50, 60}), 1.0f);
  // Values of a voice file at the ends of their range: the scaled values and the distances do not
  // fit 64 bits, and are taken whole. Each scaled value is (2^31 - 1)^2, each distance that less
  // 2^31 - 1.
  const int32_t M = INT32_MAX;
  const __int128 far = static_cast<__int128>(M) * M - M;
  EXPECT_EQ(m(dm_flsf, {M, M, M, M, M, M, M}, {1, M, M, M, M, M, M}), static_cast<float>(6 * far));
  EXPECT_EQ(m(dm_flsf, {M, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}, {1, M, M, M, M, M, M}),
            static_cast<float>(6 * (static_cast<__int128>(M) * M - INT32_MIN)));
  // Matrix metrics without a matrix, or with indices outside it, cost nothing.
  EXPECT_EQ(m(dm_xmatrix, {1, 0}, {2}), 0.0f);
  EXPECT_EQ(m(dm_matrix, {1}, {2}), 0.0f);
  EXPECT_EQ(m(dm_xmatrix, {-1, 0}, {2}), 0.0f);
}

// A float matrix may hold any cost, a negative one (a pair preferred) included: the metrics give
// the stored value. An index outside the matrix names no pair and costs nothing.
TEST(QndrDm, FloatMatricesKeepNegativeCosts) {
  // One plane over indices 0 to 2: pairs (1, 0), (2, 0), (2, 1) at elements 0, 1, 2.
  float pairs[3] = {-0.5f, 0.25f, -2.0f};
  QNDR_cmtx x = {QNDR_CMTX_TYPE_FLOAT, 1, 3, 3, pairs};
  // A square matrix of 2 x 2 entries (size 3, two planes): (0, 1) in plane 0 at pair (0, 1),
  // (1, 0) in plane 1 at pair (1, 0), the diagonal (a, a) in plane 1 at pair (2, a).
  float square[6] = {-1.5f, 0, 0, 0.75f, -0.125f, -3.0f};
  QNDR_cmtx sq = {QNDR_CMTX_TYPE_FLOAT, 2, 3, 3, square};
  Metric m;
  m.cf.matrix = &x;
  struct Case {
    std::vector<int32_t> a, b;
    float want;
  } xcases[] = {
      {{0, 0}, {1}, -0.5f}, {{1, 0}, {0}, -0.5f}, {{2, 0}, {1}, -2.0f}, {{2, 0}, {0}, 0.25f},
      {{1, 0}, {1}, 0.0f},  {{3, 0}, {1}, 0.0f},  {{1, 0}, {3}, 0.0f},  {{1, 1}, {0}, 0.0f},
  };
  for (const Case &c : xcases) EXPECT_EQ(m(dm_xmatrix, c.a, c.b), c.want) << c.a[0] << " " << c.b[0];
  EXPECT_EQ(QNDR_cmtx_cost(&x, 0, 2, 1), -2.0f);
  m.cf.matrix = &sq;
  Case sqcases[] = {
      {{0}, {1}, -1.5f}, {{1}, {0}, 0.75f}, {{0}, {0}, -0.125f}, {{1}, {1}, -3.0f}, {{2}, {0}, 0.0f}, {{0}, {-1}, 0.0f},
  };
  for (const Case &c : sqcases) EXPECT_EQ(m(dm_matrix, c.a, c.b), c.want) << c.a[0] << " " << c.b[0];
}

// Our float metrics against numpy's float32 over a grid of inputs, bit for bit.
TEST(QndrDm, FloatMetricsAgreeWithNumpyFloat32) {
  const qntest::TempFile grid("unitsel_dm_grid");
  const std::string &path = grid.path;
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  int lines = 0;
  for (int32_t scale : {1, 10, 100}) {
    Metric m(scale);
    for (int32_t a : {0, 1, 19, 20, 150, 199, 200, 201, 1000, 1234, 2000, 4000, 65535}) {
      for (int32_t b : {0, 2, 20, 155, 200, 999, 1500, 2000, 3999, 4000, 70000}) {
        fprintf(f, "absst %d %s %d %d\n", scale, hex(m(dm_absst, {a}, {b})).c_str(), a, b), ++lines;
        fprintf(f, "sqrn %d %s %d %d\n", scale, hex(m(dm_sqrn, {a}, {b})).c_str(), a, b), ++lines;
        fprintf(f, "localp %d %s %d %d 100 900 %d %d\n", scale,
                hex(m(dm_localp, {0, 0}, {a, b}, {100, 900, scale - 2, 3 - scale})).c_str(), a, b,
                scale - 2, 3 - scale), ++lines;
      }
    }
  }
  for (float r : {0.0f, 1e-30f, 0.001f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f, 1000.0f, 1e30f})
    fprintf(f, "fastlog 1 %s %s\n", hex(QNDR_dm_fastlog(r)).c_str(), hex(r).c_str()), ++lines;
  Metric m;
  const std::vector<std::vector<int32_t>> lsfs = {{100, 200, 300, 400, 500, 600},
                                                  {100, 150, 300, 320, 500, 900},
                                                  {100, 100, 300, 400, 500, 600},
                                                  {600, 500, 400, 300, 200, 100}};
  for (const auto &a : lsfs)
    for (const auto &b : lsfs) {
      fprintf(f, "lsfw 1 %s", hex(m(dm_lsfw, a, b)).c_str());
      for (int32_t v : a) fprintf(f, " %d", v);
      for (int32_t v : b) fprintf(f, " %d", v);
      fprintf(f, "\n"), ++lines;
    }
  fclose(f);
  std::string out = qntest::run_output(std::string(QN_PYTHON3) + " " + QN_TEST_REF_DIR +
                                       "/unitsel_dm_numpy.py " + path + " 2>&1");
  EXPECT_NE(out.find(std::to_string(lines) + " passed, 0 failed"), std::string::npos) << out;
}

}  // namespace
