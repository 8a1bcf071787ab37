/*
 * Exercises the complex Fourier transform and its unscaled inverse through set-ups made for one
 * fixed size. A set-up is created first, then passed to the transforms with a row of doubles and a
 * complex array, and freed after its last use. The small wrappers tie set-ups and spectra to a
 * scope, so they are released even when an assertion leaves a test early. Results are compared
 * exactly, and refused calls are checked for leaving their output as it was. The last test makes
 * and frees set-ups on eight threads and compares the results with ones computed beforehand on a
 * single thread.
 */
#include "foundation/qngen_fftsmemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "foundation/qntp_complexdoublearray.h"
#include "foundation/qntp_doublearray.h"
#include "signal_matrix_fixture.h"

namespace {

using qn_test::filled_row;
using qn_test::Matrix;
using qn_test::row;
using qn_test::values;

// Owns one set-up for a scope. The pointer is null for size 0, which the delete call in the
// destructor accepts.
struct FftPlan {
  QNGEN_fftsmemory *s;
  explicit FftPlan(uint32_t n, bool real = false)
      : s(real ? QNGEN_fftsmemory_new_real(n) : QNGEN_fftsmemory_new(n)) {}
  ~FftPlan() { QNGEN_fftsmemory_delete(s); }
};

struct Spectrum {
  QNTP_complexdoublearray *a = QNTP_complexdoublearray_new();
  ~Spectrum() { QNTP_complexdoublearray_delete(a); }
  // Copies the values out as plain (re, im) pairs, so that a whole spectrum can be compared with
  // one equality check.
  std::vector<std::pair<double, double>> bins() const {
    std::vector<std::pair<double, double>> r;
    for (uint32_t i = 0; i < QNTP_complexdoublearray_sz(a); ++i) {
      QNTP_complexdouble z = QNTP_complexdoublearray_idx(a, i);
      r.emplace_back(z.re, z.im);
    }
    return r;
  }
};

using Bins = std::vector<std::pair<double, double>>;

TEST(FftSetup, SizesAndTheWorkBuffer) {
  EXPECT_EQ(QNGEN_fftsmemory_new(0), nullptr);
  EXPECT_EQ(QNGEN_fftsmemory_new_real(0), nullptr);
  QNGEN_fftsmemory_delete(nullptr);

  FftPlan four(4);
  ASSERT_NE(four.s, nullptr);
  EXPECT_EQ(four.s->size, 4u);
  EXPECT_EQ(four.s->real, 0u);
  ASSERT_NE(four.s->forward, nullptr);
  ASSERT_NE(four.s->inverse, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(four.s->input) % 32, 0u);
  // The char pointers make the difference count bytes: 32 bytes for 4 points is 8 bytes a point.
  EXPECT_EQ(reinterpret_cast<char *>(four.s->output) - reinterpret_cast<char *>(four.s->input), 32);

  // An odd size gets a set-up without a buffer, and every transform through it fails.
  testing::internal::CaptureStderr();
  // Capturing has to start before this line, since the message is written while the set-up is
  // being made.
  FftPlan seven(7);
  const std::string message = testing::internal::GetCapturedStderr();
  ASSERT_NE(seven.s, nullptr);
  EXPECT_EQ(seven.s->input, nullptr);
  EXPECT_EQ(seven.s->output, nullptr);
  EXPECT_NE(message.find("QNGEN_aligned_malloc"), std::string::npos);
  // The row has exactly seven values, so the refusal below comes from the set-up and not from a
  // short input.
  Matrix x = filled_row(7, 1.0);
  Spectrum X;
  EXPECT_EQ(QNTP_doublevector_fft(x.get(), seven.s, X.a), 0);
  EXPECT_EQ(QNTP_complexdoublearray_sz(X.a), 0u);

  FftPlan real(8, true);
  ASSERT_NE(real.s, nullptr);
  EXPECT_EQ(real.s->real, 1u);
  EXPECT_NE(real.s->forward, nullptr);
  EXPECT_NE(real.s->inverse, nullptr);
}

TEST(FftTransforms, ForwardBinsOfSmallSignals) {
  struct Case {
    std::vector<double> x;
    Bins expected;
  };
  // The sign convention shows in bin 1 of {1, 2, 3, 4}: 1 - 2i - 3 + 4i = -2 + 2i. Bin 0 is the
  // plain sum, 10.
  const Case cases[] = {
      {{1, 0, 0, 0}, {{1, 0}, {1, 0}, {1, 0}, {1, 0}}},
      {{1, 1, 1, 1}, {{4, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {{1, 2, 3, 4}, {{10, 0}, {-2, 2}, {-2, 0}, {-2, -2}}},
      {{1, 2, 3, 4, 99, 99}, {{10, 0}, {-2, 2}, {-2, 0}, {-2, -2}}},  // values past n are ignored
  };
  FftPlan four(4);
  for (const Case &c : cases) {
    Matrix x = row(c.x);
    Spectrum X;  // empty: becomes an array of four values
    ASSERT_EQ(QNTP_doublevector_fft(x.get(), four.s, X.a), 1);
    EXPECT_EQ(X.bins(), c.expected);
  }
}

TEST(FftTransforms, InverseIsUnscaledAndKeepsItemsPastN) {
  FftPlan four(4);
  Matrix x = row({1, 2, 3, 4});
  Spectrum X;
  ASSERT_EQ(QNTP_doublevector_fft(x.get(), four.s, X.a), 1);
  void *storage = X.a->data;
  ASSERT_EQ(QNTP_doublevector_fft(x.get(), four.s, X.a), 1);
  EXPECT_EQ(X.a->data, storage);  // a spectrum of the right count keeps its storage

  // The fifth value, 42, lies past n and shows whether the inverse writes further than four
  // values.
  Matrix back = row({0, 0, 0, 0, 42});
  ASSERT_EQ(QNTP_doublevector_ifft(X.a, four.s, back.get()), 1);
  // Forward then inverse multiplies by n, so {1, 2, 3, 4} comes back as {4, 8, 12, 16}.
  EXPECT_EQ(values(back.get()), (std::vector<double>{4, 8, 12, 16, 42}));

  // A longer spectrum is used over its first n values; a nine-value one is shrunk to n by fft.
  QNTP_complexdoublearray_add(X.a, 1000, 1000);
  ASSERT_EQ(QNTP_doublevector_ifft(X.a, four.s, back.get()), 1);
  EXPECT_EQ(values(back.get()), (std::vector<double>{4, 8, 12, 16, 42}));
  // The spectrum holds five values at this point, and the forward transform brings it back to
  // four.
  ASSERT_EQ(QNTP_doublevector_fft(x.get(), four.s, X.a), 1);
  EXPECT_EQ(QNTP_complexdoublearray_sz(X.a), 4u);
}

TEST(FftTransforms, RefusalsLeaveTheOutputAlone) {
  FftPlan four(4);
  FftPlan real(4, true);
  Matrix x = row({1, 2, 3, 4});
  Matrix short_x = row({1, 2, 3});
  Spectrum X;
  // A single marker value: any write or resize by a refused call would show in the comparison
  // further down.
  QNTP_complexdoublearray_add(X.a, 5, 6);
  QNTP_doublearray *not_complex = QNTP_doublearray_new();
  // Four values, so that the element type is the reason for the refusal and not the count.
  for (int i = 0; i < 4; ++i) QNTP_doublearray_add(not_complex, 1.0);

  EXPECT_EQ(QNTP_doublevector_fft(short_x.get(), four.s, X.a), 0);
  EXPECT_EQ(QNTP_doublevector_fft(nullptr, four.s, X.a), 0);
  EXPECT_EQ(QNTP_doublevector_fft(x.get(), nullptr, X.a), 0);
  EXPECT_EQ(QNTP_doublevector_fft(x.get(), four.s, nullptr), 0);
  EXPECT_EQ(QNTP_doublevector_fft(x.get(), real.s, X.a), 0);  // real plans are not these transforms
  EXPECT_EQ(QNTP_doublevector_fft(x.get(), four.s, not_complex), 0);
  EXPECT_EQ(X.bins(), (Bins{{5, 6}}));

  // The inverse needs n values of X and of x.
  Matrix out = row({7, 7, 7, 7});
  EXPECT_EQ(QNTP_doublevector_ifft(X.a, four.s, out.get()), 0);
  // Fills X with four values, so that the refusals after this line can't be put down to a short
  // spectrum.
  ASSERT_EQ(QNTP_doublevector_fft(x.get(), four.s, X.a), 1);
  EXPECT_EQ(QNTP_doublevector_ifft(X.a, four.s, short_x.get()), 0);
  EXPECT_EQ(QNTP_doublevector_ifft(X.a, real.s, out.get()), 0);
  EXPECT_EQ(QNTP_doublevector_ifft(not_complex, four.s, out.get()), 0);
  EXPECT_EQ(values(out.get()), std::vector<double>(4, 7.0));
  EXPECT_EQ(values(short_x.get()), (std::vector<double>{1, 2, 3}));
  QNTP_doublearray_delete(not_complex);
}

// Set-ups made and freed on many threads at once: the planner runs under its one lock (this is
// what the thread sanitizer build checks), and every thread gets the same bins as a lone one.
TEST(FftSetup, ThreadsMakeSetupsAtOnce) {
  const uint32_t sizes[] = {64, 128, 256, 480, 512};
  std::vector<std::vector<double>> reference;
  std::vector<double> signal(512);
  for (size_t i = 0; i < signal.size(); ++i) signal[i] = std::sin(0.37 * static_cast<double>(i)) + 0.1 * i;
  // Makes its own set-up and arrays on each call, so threads share just the signal, which is read
  // and not written. An empty result means that the transform failed.
  auto transform = [&](uint32_t n) {
    QNGEN_fftsmemory *s = QNGEN_fftsmemory_new(n);
    Matrix x = row(std::vector<double>(signal.begin(), signal.begin() + n));
    QNTP_complexdoublearray *X = QNTP_complexdoublearray_new();
    std::vector<double> out;
    if (QNTP_doublevector_fft(x.get(), s, X) == 1) {
      const double *p = static_cast<const double *>(X->data);
      // Real and imaginary parts alternate in the storage, hence 2 * n doubles for n values.
      out.assign(p, p + 2 * n);
    }
    QNTP_complexdoublearray_delete(X);
    QNGEN_fftsmemory_delete(s);
    return out;
  };
  for (uint32_t n : sizes) reference.push_back(transform(n));

  // All eight outer slots exist before a thread starts. Each thread appends to its own slot, so no
  // lock is needed here.
  std::vector<std::vector<std::vector<double>>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round)
        for (uint32_t n : sizes) got[t].push_back(transform(n));
    });
  }
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    ASSERT_EQ(got[t].size(), 4 * std::size(sizes));
    for (size_t i = 0; i < got[t].size(); ++i) {
      ASSERT_FALSE(got[t][i].empty());
      // Results follow the order of sizes in each round: result 7 is 7 % 5 = 2, the 256-point one
      // of the second round.
      EXPECT_EQ(got[t][i], reference[i % std::size(sizes)]) << "thread " << t << " result " << i;
    }
  }
}

}  // namespace
