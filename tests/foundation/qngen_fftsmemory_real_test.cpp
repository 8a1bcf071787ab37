// Double-precision real transforms through real set-ups: against the direct DFT, the round trip,
// the Hermitian reading of the inverse, and the refusals of the safe forms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "foundation/qngen_fftsmemory.h"
#include "foundation/qntp_doublevector.h"

namespace {

struct Plans {
  QNGEN_fftsmemory *s;
  explicit Plans(uint32_t n, bool real = true) : s(real ? QNGEN_fftsmemory_new_real(n) : QNGEN_fftsmemory_new(n)) {}
  ~Plans() { QNGEN_fftsmemory_delete(s); }
};

QNTP_doublematrix *row(const std::vector<double> &v) {
  QNTP_doublematrix *m = QNTP_doublevector_new_row(static_cast<int32_t>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) QNTP_doublevector_set(m, static_cast<int64_t>(i), v[i]);
  return m;
}

TEST(RealFft, AgainstTheDirectTransform) {
  for (uint32_t n : {2u, 8u, 12u, 100u, 512u}) {
    Plans s(n);
    std::vector<double> x(n);
    for (uint32_t i = 0; i < n; ++i) x[i] = std::sin(0.7 * i) + 0.25 * std::cos(3.1 * i * i / n) + (i % 3);
    QNTP_doublematrix *v = row(x);
    QNTP_complexdoublearray *X = QNTP_complexdoublearray_new();
    ASSERT_EQ(QNTP_doublevector_rfft(v, s.s, X), 1) << n;
    ASSERT_EQ(QNTP_complexdoublearray_sz(X), n / 2 + 1);
    double scale = 0.0;
    for (double t : x) scale += std::fabs(t);
    for (uint32_t k = 0; k <= n / 2; ++k) {
      std::complex<double> d = 0.0;
      for (uint32_t j = 0; j < n; ++j) d += x[j] * std::polar(1.0, -2.0 * M_PI * j * k / n);
      const QNTP_complexdouble b = QNTP_complexdoublearray_idx(X, k);
      EXPECT_NEAR(b.re, d.real(), 1e-12 * scale) << n << " " << k;
      EXPECT_NEAR(b.im, d.imag(), 1e-12 * scale) << n << " " << k;
    }
    // Back: n times the input, in double precision.
    QNTP_doublematrix *y = QNTP_doublevector_new_row(static_cast<int32_t>(n));
    ASSERT_EQ(QNTP_doublevector_irfft(X, s.s, y), 1);
    for (uint32_t i = 0; i < n; ++i) EXPECT_NEAR(QNTP_doublevector_get(y, i), n * x[i], 1e-12 * n * scale);
    // The imaginary parts of bins 0 and n / 2 are not read.
    QNTP_complexdoublearray_replace(X, 0, QNTP_complexdoublearray_idx(X, 0).re, 5.0);
    QNTP_complexdoublearray_replace(X, n / 2, QNTP_complexdoublearray_idx(X, n / 2).re, -3.0);
    QNTP_doublematrix *z = QNTP_doublevector_new_row(static_cast<int32_t>(n));
    ASSERT_EQ(QNTP_doublevector_irfft(X, s.s, z), 1);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(QNTP_doublevector_get(z, i), QNTP_doublevector_get(y, i));
    QNTP_doublematrix_delete(z);
    QNTP_doublematrix_delete(y);
    QNTP_complexdoublearray_delete(X);
    QNTP_doublematrix_delete(v);
  }
}

TEST(RealFft, Refusals) {
  Plans real(8), complex(8, false), odd(7);
  QNTP_doublematrix *v = row(std::vector<double>(8, 1.0)), *shorter = row(std::vector<double>(7, 1.0));
  QNTP_complexdoublearray *X = QNTP_complexdoublearray_new();
  EXPECT_EQ(QNTP_doublevector_rfft(v, complex.s, X), 0);  // a complex set-up's plans are not these
  EXPECT_EQ(QNTP_doublevector_rfft(v, odd.s, X), 0);      // odd sizes get no buffer
  EXPECT_EQ(QNTP_doublevector_rfft(shorter, real.s, X), 0);
  EXPECT_EQ(QNTP_doublevector_rfft(nullptr, real.s, X), 0);
  EXPECT_EQ(QNTP_doublevector_rfft(v, nullptr, X), 0);
  EXPECT_EQ(QNTP_doublevector_rfft(v, real.s, nullptr), 0);
  EXPECT_EQ(QNTP_doublevector_irfft(X, real.s, v), 0);  // X holds no bins yet
  ASSERT_EQ(QNTP_doublevector_rfft(v, real.s, X), 1);
  EXPECT_EQ(QNTP_doublevector_irfft(X, real.s, shorter), 0);
  EXPECT_EQ(QNTP_doublevector_irfft(X, complex.s, v), 0);
  EXPECT_EQ(QNTP_doublevector_fft(v, real.s, X), 0);  // and the complex transforms refuse real set-ups
  QNTP_complexdoublearray_delete(X);
  QNTP_doublematrix_delete(v);
  QNTP_doublematrix_delete(shorter);
}

}  // namespace
