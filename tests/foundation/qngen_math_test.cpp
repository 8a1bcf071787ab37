#include "foundation/qngen_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/qn_test_files.h"

namespace {

TEST(QngenMath, GaussianPairsFollowThePolarMethodOverRand) {
  // The rand() sequence for the seed, taken before the generator consumes it.
  std::srand(7);
  std::vector<int> seq(64);
  for (int &v : seq) v = std::rand();

  // Bring the cache to a known empty state: a call that consumed no rand() emptied it; one that
  // consumed a pair left the partner, which one more call takes.
  std::srand(7);
  QNGEN_randn();
  if (std::rand() != seq[0]) QNGEN_randn();

  std::srand(7);
  size_t k = 0;
  double u1, u2, s;
  do {
    u1 = 2.0 * seq[k] / 2147483647.0 - 1.0;
    u2 = 2.0 * seq[k + 1] / 2147483647.0 - 1.0;
    k += 2;
    s = u1 * u1 + u2 * u2;
  } while (!(s > 0.0 && s < 1.0));
  double f = std::sqrt(-2.0 * std::log(s) / s);
  EXPECT_EQ(QNGEN_randn(), u1 * f);
  EXPECT_EQ(QNGEN_randn(), u2 * f);
  // The second value came from the cache: the next rand() is the one after the accepted pair.
  EXPECT_EQ(std::rand(), seq[k]);
}

TEST(QngenMath, GaussianMoments) {
  std::srand(12345);
  const int n = 200000;
  double sum = 0.0, sq = 0.0;
  for (int i = 0; i < n; ++i) {
    double v = QNGEN_randn();
    sum += v;
    sq += v * v;
  }
  double mean = sum / n;
  double var = sq / n - mean * mean;
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(var, 1.0, 0.02);
}

TEST(QngenMath, WindowsInvertAndRounding) {
  EXPECT_EQ(QNGEN_hanning(1, 0), 1.0);
  EXPECT_DOUBLE_EQ(QNGEN_hanning(5, 2), 1.0);
  EXPECT_DOUBLE_EQ(QNGEN_hanning(5, 0), 0.0);
  EXPECT_NEAR(QNGEN_hanning_zp(4, 2), 0.0, 1e-16);
  EXPECT_DOUBLE_EQ(QNGEN_hanning_zp(4, 0), 1.0);

  struct Inv { double x, want; };
  const Inv invs[] = {{0.0, 1e9}, {-0.0, 1e9}, {-1e-10, -1e9}, {2.0, 0.5}, {1e9, 0.0},
                      {-1e9, 0.0}, {1e-9, 1e9}, {-1e-9, -1e9}, {-4.0, -0.25}, {2e-9, 5e8}};
  for (const Inv &c : invs) EXPECT_DOUBLE_EQ(QNGEN_safe_invert(c.x), c.want) << c.x;

  struct Rd { int32_t d; double x, want; };
  const Rd rds[] = {{2, 1.234, 1.23}, {0, 2.5, 3.0}, {0, -1.5, -1.0}, {1, 0.26, 0.3}, {3, -2.0, -1.999},  // truncation toward zero after adding 0.5, as stored values have it
                    {3, 2.0, 2.0},
                    {0, 1e300, 1e300}};
  for (const Rd &c : rds) {
    EXPECT_DOUBLE_EQ(QNGEN_roundd(c.d, c.x), c.want) << c.d << " " << c.x;
    if (std::fabs(c.x) < 1e30) {
      EXPECT_FLOAT_EQ(QNGEN_roundf(c.d, static_cast<float>(c.x)), static_cast<float>(c.want));
    }
  }
  EXPECT_TRUE(std::isnan(QNGEN_roundd(2, NAN)));
}

std::vector<double> python_values(const std::string &expr) {
  std::string cmd = std::string(QN_PYTHON3) + " -c \"import numpy, scipy.signal; print(' '.join(repr(float(v)) for v in " + expr + "))\"";
  std::vector<double> out;
  std::istringstream in(qntest::run_output(cmd));
  double v;
  while (in >> v) out.push_back(v);
  return out;
}

// numpy's symmetric Hann window and scipy's periodic one judge the two window forms.
TEST(QngenMath, HannWindowsAgreeWithNumpyAndScipy) {
  for (int N : {2, 3, 8, 31, 512}) {
    SCOPED_TRACE(N);
    std::vector<double> sym = python_values("numpy.hanning(" + std::to_string(N) + ")");
    ASSERT_EQ(sym.size(), static_cast<size_t>(N)) << "python3 with numpy is needed";
    std::vector<double> per = python_values("scipy.signal.get_window('hann', " + std::to_string(N) + ")");
    ASSERT_EQ(per.size(), static_cast<size_t>(N)) << "python3 with scipy is needed";
    for (int n = 0; n < N; ++n) {
      EXPECT_NEAR(QNGEN_hanning(N, n), sym[n], 1e-15) << n;
      // The zero-phase form is the periodic window turned by half its length.
      EXPECT_NEAR(QNGEN_hanning_zp(N, n), 1.0 - per[n], 1e-15) << n;
    }
  }
}

}  // namespace
