// The activation kernel against the values its arithmetic fixes (nine significant digits name
// a float exactly), the two paths of tanh and sigmoid, and the SIMD kernels against the plain one.
#include "dnn/qndnn_activation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dnn/qndnn_kernels.h"

namespace {

std::vector<float> act(int code, std::vector<float> x) {
  QNDNN_activation(code, x.data(), x.data(), x.size());
  return x;
}

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(Activation, NamesAndCodes) {
  EXPECT_EQ(QNDNN_netactivation_by_name("tanh"), QNDNN_ACTIVATION_TANH);
  EXPECT_EQ(QNDNN_netactivation_by_name("true_sigmoid"), QNDNN_ACTIVATION_TRUE_SIGMOID);
  EXPECT_EQ(QNDNN_netactivation_by_name("(none)"), QNDNN_ACTIVATION_NONE);
  EXPECT_EQ(QNDNN_netactivation_by_name("Tanh"), QNDNN_ACTIVATION_NONE);
  EXPECT_EQ(QNDNN_netactivation_by_name(""), QNDNN_ACTIVATION_NONE);
  EXPECT_EQ(QNDNN_netactivation_by_name(nullptr), QNDNN_ACTIVATION_NONE);
  EXPECT_STREQ(QNDNN_activation_name(5), "softmax");
  EXPECT_STREQ(QNDNN_activation_name(99), "(none)");
}

TEST(Activation, SinglePathValues) {
  EXPECT_EQ(act(QNDNN_ACTIVATION_SIGMOID, {0.0f})[0], 0.499981314f);
  EXPECT_EQ(bits(act(QNDNN_ACTIVATION_TANH, {0.0f})[0]), 0u);
  EXPECT_EQ(bits(act(QNDNN_ACTIVATION_TANH, {-0.0f})[0]), 0u);
  EXPECT_EQ(act(QNDNN_ACTIVATION_TANH, {0.5f})[0], 0.462088227f);
  EXPECT_EQ(act(QNDNN_ACTIVATION_SIGMOID, {-40.0f})[0], 8.88111981e-16f);
  EXPECT_EQ(QNDNN_fast_exp2(0.0f), 0.9999252f);
  EXPECT_TRUE(std::isnan(QNDNN_fast_exp2(NAN)));
}

TEST(Activation, Softmax) {
  EXPECT_EQ(act(QNDNN_ACTIVATION_SOFTMAX, {0.0f, 0.0f}), (std::vector<float>{0.5f, 0.5f}));
  EXPECT_EQ(act(QNDNN_ACTIVATION_SOFTMAX, {1.0f, 2.0f, 3.0f}),
            (std::vector<float>{0.0900422782f, 0.244728774f, 0.665228903f}));
  EXPECT_EQ(act(QNDNN_ACTIVATION_SOFTMAX, {0.0f, -100.0f}), (std::vector<float>{1.0f, 8.8817842e-16f}));
  EXPECT_EQ(act(QNDNN_ACTIVATION_SOFTMAX, {5.0f}), (std::vector<float>{1.0f}));
}

TEST(Activation, BlockPathUsesTheReciprocalEstimate) {
  // Four zeros take the block path: (0.9999252 - 1) x rcp(1.9999252), not 0.
  float d[4] = {0.9999252f + 1.0f, 0.9999252f + 1.0f, 0.9999252f + 1.0f, 0.9999252f + 1.0f}, r[4];
  QNDNN_rcp4(d, r);
  std::vector<float> y = act(QNDNN_ACTIVATION_TANH, {0, 0, 0, 0});
  for (float v : y) {
    EXPECT_EQ(v, (0.9999252f + -1.0f) * r[0]);
    EXPECT_NEAR(v, -3.7e-5, 1e-6);
  }
  // With five equal inputs the first four are on the block path, the last one divides exactly.
  std::vector<float> s = act(QNDNN_ACTIVATION_SIGMOID, {0.3f, 0.3f, 0.3f, 0.3f, 0.3f});
  float e = QNDNN_fast_exp2(0.3f * 0x1.715476p+0f);
  float den[4] = {e + 1.0f, e + 1.0f, e + 1.0f, e + 1.0f}, rc[4];
  QNDNN_rcp4(den, rc);
  EXPECT_EQ(s[0], rc[0] * e);
  EXPECT_EQ(s[4], e / (e + 1.0f));
}

TEST(Activation, ReluAndNone) {
  std::vector<float> r = act(QNDNN_ACTIVATION_RELU, {-0.0f, NAN, 2.0f, -1.0f});
  EXPECT_EQ(bits(r[0]), 0u);
  EXPECT_EQ(bits(r[1]), 0u);
  EXPECT_EQ(r[2], 2.0f);
  // Every place of a longer row (blocks of four and the rest) is x > 0 ? x : +0.
  const std::vector<float> row = {-0.0f, NAN, 2.0f, -1.0f, INFINITY, -INFINITY, 1e-45f, -1e-45f, 0.0f,
                                  -NAN, 3.5f, -0.0f, NAN};
  std::vector<float> rr = act(QNDNN_ACTIVATION_RELU, row);
  ASSERT_EQ(rr.size(), row.size());
  for (size_t i = 0; i < row.size(); ++i) EXPECT_EQ(bits(rr[i]), bits(row[i] > 0.0f ? row[i] : 0.0f)) << i;
  float in[2] = {1, 2}, out[2] = {7, 7};
  QNDNN_activation(QNDNN_ACTIVATION_NONE, in, out, 2);
  QNDNN_activation(42, in, out, 2);
  EXPECT_EQ(out[0], 7.0f);
  QNDNN_activation(QNDNN_ACTIVATION_LINEAR, in, out, 2);
  EXPECT_EQ(out[1], 2.0f);
}

TEST(Kernels, EveryFormGivesThePlainSums) {
  std::mt19937 gen(5);
  std::normal_distribution<float> nd(0.0f, 1.0f);
  const int best = QNDNN_kernel_best_isa();
  // Column counts that exercise every block width and tail; a row stride wider than the columns.
  for (uint64_t cols : {1u, 3u, 4u, 7u, 8u, 15u, 16u, 31u, 32u, 33u, 71u, 1152u}) {
    uint64_t rows = 37, stride = cols + 5;
    std::vector<float> w(rows * stride), x(rows), acc0(cols);
    for (float &v : w) v = nd(gen);
    for (float &v : x) v = nd(gen);
    for (float &v : acc0) v = nd(gen);
    std::vector<float> plain = acc0;
    QNDNN_kernel_matvec_acc_isa(QNDNN_KERNEL_PLAIN, plain.data(), w.data(), stride, x.data(), rows, cols);
    // The plain kernel is the order written out: per column, increasing rows, no fused step.
    for (uint64_t i = 0; i < cols; ++i) {
      float a = acc0[i];
      for (uint64_t j = 0; j < rows; ++j) {
        float p = w[j * stride + i] * x[j];
        a = a + p;
      }
      ASSERT_EQ(bits(plain[i]), bits(a)) << cols << " " << i;
    }
    for (int isa = QNDNN_KERNEL_SSE2; isa <= best; ++isa) {
      std::vector<float> simd = acc0;
      QNDNN_kernel_matvec_acc_isa(isa, simd.data(), w.data(), stride, x.data(), rows, cols);
      for (uint64_t i = 0; i < cols; ++i) ASSERT_EQ(bits(simd[i]), bits(plain[i])) << isa << " " << cols << " " << i;
    }
  }
}

TEST(Kernels, TheMatrixFormGivesEachVectorsOwnSums) {
  std::mt19937 gen(6);
  std::normal_distribution<float> nd(0.0f, 1.0f);
  const int best = QNDNN_kernel_best_isa();
  // Vector counts around the blocks of four and six (and the few-vector form's two and three),
  // columns around the blocks of sixteen and thirty-two.
  for (uint64_t count : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 10u, 16u})
    for (uint64_t cols : {1u, 8u, 15u, 16u, 17u, 32u, 35u, 78u, 256u}) {
      const uint64_t rows = 29, stride = cols + 3;
      std::vector<float> w(rows * stride), x(count * rows), acc0(count * cols);
      for (float &v : w) v = nd(gen);
      for (float &v : x) v = nd(gen);
      for (float &v : acc0) v = nd(gen);
      std::vector<float> want = acc0;
      for (uint64_t q = 0; q < count; ++q)
        QNDNN_kernel_matvec_acc_isa(QNDNN_KERNEL_PLAIN, want.data() + q * cols, w.data(), stride,
                                    x.data() + q * rows, rows, cols);
      std::vector<float> panels(QNDNN_kernel_panels_size(rows, cols) + 1);
      QNDNN_kernel_make_panels(panels.data(), w.data(), stride, rows, cols);
      for (int isa = QNDNN_KERNEL_PLAIN; isa <= best; ++isa) {
        std::vector<float> got = acc0, laid = acc0;
        QNDNN_kernel_matmat_acc_isa(isa, got.data(), w.data(), stride, x.data(), rows, cols, count);
        // With the weights laid out in panels as well: the same sums.
        QNDNN_kernel_matmat_acc_panels_isa(isa, laid.data(), w.data(), panels.data(), stride, x.data(), rows, cols,
                                           count);
        for (uint64_t i = 0; i < count * cols; ++i) {
          ASSERT_EQ(bits(got[i]), bits(want[i])) << isa << " " << count << " " << cols << " " << i;
          ASSERT_EQ(bits(laid[i]), bits(want[i])) << "panels " << isa << " " << count << " " << cols << " " << i;
        }
        got = acc0;
        QNDNN_kernel_matmat_few_acc_isa(isa, got.data(), w.data(), stride, x.data(), rows, cols, count);
        for (uint64_t i = 0; i < count * cols; ++i)
          ASSERT_EQ(bits(got[i]), bits(want[i])) << "few " << isa << " " << count << " " << cols << " " << i;
      }
    }
  // Nothing to do: nothing touched.
  float acc = 1.5f;
  QNDNN_kernel_matmat_acc(&acc, nullptr, 1, nullptr, 1, 1, 0);
  QNDNN_kernel_matmat_few_acc(&acc, nullptr, 1, nullptr, 1, 1, 0);
  EXPECT_EQ(acc, 1.5f);
}

TEST(Kernels, SelectingAForm) {
  int best = QNDNN_kernel_best_isa();
  EXPECT_EQ(QNDNN_kernel_set_isa(QNDNN_KERNEL_PLAIN), QNDNN_KERNEL_PLAIN);
  EXPECT_EQ(QNDNN_kernel_isa(), QNDNN_KERNEL_PLAIN);
  EXPECT_EQ(QNDNN_kernel_set_isa(99), best);
  EXPECT_EQ(QNDNN_kernel_isa(), best);
}

}  // namespace
