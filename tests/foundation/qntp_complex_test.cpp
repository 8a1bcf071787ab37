/*
 * Checks complex arithmetic on a plain pair of doubles, with emphasis on infinities, NaN and the
 * sign of zero. Exact results are compared where the numbers allow it, and the elementary
 * functions are compared with std::complex on the same arguments. The local helper builds inputs
 * field by field, so special values reach the tested function unaltered.
 */
#include "foundation/qntp_complex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Stores both parts directly. QNTP_complex_new cannot serve here, because it turns the real part
// into NaN when the imaginary part is infinite, as the first test shows.
QNTP_complex c(double re, double im) {
  QNTP_complex z;
  z.re = re;
  z.im = im;
  return z;
}

TEST(Complex, ConstructionAndArithmetic) {
  QNTP_complex z = QNTP_complex_new(1, 2);
  EXPECT_EQ(QNTP_creal(z), 1.0);
  EXPECT_EQ(QNTP_cimag(z), 2.0);
  z = QNTP_complex_new(1, kInf);
  EXPECT_TRUE(std::isnan(z.re));  // 0.0 * infinity
  EXPECT_EQ(z.im, kInf);

  // (1 + 2i)(3 + 4i) has the real part 3 - 8 = -5 and the imaginary part 4 + 6 = 10. The division
  // further down undoes this product and allows a few units of rounding.
  z = QNTP_complex_multiply(c(1, 2), c(3, 4));
  EXPECT_EQ(z.re, -5.0);
  EXPECT_EQ(z.im, 10.0);
  z = QNTP_complex_add(c(1, 2), c(3, -4));
  EXPECT_EQ(z.re, 4.0);
  EXPECT_EQ(z.im, -2.0);
  z = QNTP_complex_subtract(c(1, 2), c(3, -4));
  EXPECT_EQ(z.re, -2.0);
  EXPECT_EQ(z.im, 6.0);
  z = QNTP_complex_divide(c(-5, 10), c(3, 4));
  EXPECT_DOUBLE_EQ(z.re, 1.0);
  EXPECT_DOUBLE_EQ(z.im, 2.0);
}

TEST(Complex, InfinityRulesOfProductsAndQuotients) {
  // The plain formula gives (NaN, NaN) for (inf + NaN i)(1 + i); the recovered product is infinite.
  QNTP_complex z = QNTP_complex_multiply(c(kInf, kNaN), c(1, 1));
  EXPECT_TRUE(std::isinf(z.re) || std::isinf(z.im));
  z = QNTP_complex_divide(c(1, 0), c(0, 0));
  EXPECT_TRUE(std::isinf(z.re));
  // The textbook quotient divides by the squared modulus and would compute infinity over infinity,
  // which is NaN. A finite value over an infinite one has to come out as zero.
  z = QNTP_complex_divide(c(1, 1), c(kInf, 0));
  EXPECT_EQ(z.re, 0.0);
  EXPECT_EQ(z.im, 0.0);
}

TEST(Complex, ConjugateFlipsTheSignBit) {
  struct Case {
    double im;
    bool negative_after;
  };
  // Zero and NaN are included because subtracting from 0.0 would leave +0.0 positive. The check
  // uses signbit since 0.0 == -0.0 holds and NaN compares unequal even to itself.
  const Case cases[] = {{0.0, true}, {-0.0, false}, {2.0, true}, {kNaN, true}, {-kNaN, false}};
  for (const Case &k : cases) {
    QNTP_complex z = QNTP_cconj(c(1, k.im));
    EXPECT_EQ(z.re, 1.0);
    EXPECT_EQ(std::signbit(z.im), k.negative_after) << k.im;
  }
}

TEST(Complex, FunctionsAreThePlatformOnes) {
  using F = QNTP_complex (*)(QNTP_complex);
  using G = std::complex<double> (*)(const std::complex<double> &);
  struct Case {
    const char *name;
    F ours;
    G theirs;
  };
  // The standard functions are overloaded templates, so captureless lambdas pick the double
  // version and convert to the plain function pointer the table needs.
  const Case cases[] = {
      {"exp", QNTP_cexp, [](const std::complex<double> &z) { return std::exp(z); }},
      {"log", QNTP_clog, [](const std::complex<double> &z) { return std::log(z); }},
      {"sqrt", QNTP_csqrt, [](const std::complex<double> &z) { return std::sqrt(z); }},
      {"sin", QNTP_csin, [](const std::complex<double> &z) { return std::sin(z); }},
      {"cos", QNTP_ccos, [](const std::complex<double> &z) { return std::cos(z); }},
      {"tan", QNTP_ctan, [](const std::complex<double> &z) { return std::tan(z); }},
      {"asin", QNTP_casin, [](const std::complex<double> &z) { return std::asin(z); }},
      {"acos", QNTP_cacos, [](const std::complex<double> &z) { return std::acos(z); }},
      {"atan", QNTP_catan, [](const std::complex<double> &z) { return std::atan(z); }},
      {"sinh", QNTP_csinh, [](const std::complex<double> &z) { return std::sinh(z); }},
      {"cosh", QNTP_ccosh, [](const std::complex<double> &z) { return std::cosh(z); }},
      {"tanh", QNTP_ctanh, [](const std::complex<double> &z) { return std::tanh(z); }},
      {"asinh", QNTP_casinh, [](const std::complex<double> &z) { return std::asinh(z); }},
      {"acosh", QNTP_cacosh, [](const std::complex<double> &z) { return std::acosh(z); }},
      {"atanh", QNTP_catanh, [](const std::complex<double> &z) { return std::atanh(z); }},
      {"proj", QNTP_cproj, [](const std::complex<double> &z) { return std::proj(z); }},
  };
  // 3 + 0i lies on the branch cut of asin, acos and atanh, where the sign of the zero imaginary
  // part selects the side. Both implementations receive +0.0, so they must choose the same one.
  const std::complex<double> args[] = {{0.5, -0.25}, {-1.5, 2.0}, {3.0, 0.0}};
  for (const Case &k : cases) {
    for (const std::complex<double> &a : args) {
      const QNTP_complex z = k.ours(c(a.real(), a.imag()));
      const std::complex<double> e = k.theirs(a);
      // The tolerance is absolute near zero and grows with the modulus: exp(3) is about 20.1,
      // which allows roughly 2.1e-13.
      EXPECT_NEAR(z.re, e.real(), 1e-14 * (1 + std::abs(e))) << k.name << a;
      EXPECT_NEAR(z.im, e.imag(), 1e-14 * (1 + std::abs(e))) << k.name << a;
    }
  }
  EXPECT_EQ(QNTP_cabs(c(3, 4)), 5.0);
  EXPECT_DOUBLE_EQ(QNTP_carg(c(0, 2)), M_PI / 2);
  const QNTP_complex p = QNTP_cpow(c(0, 1), c(2, 0));
  EXPECT_NEAR(p.re, -1.0, 1e-15);
  EXPECT_NEAR(p.im, 0.0, 1e-15);
  // Projection sends any infinite value to positive infinity on the real axis but keeps the sign
  // of the imaginary part, hence -0.0 and the signbit check.
  const QNTP_complex inf = QNTP_cproj(c(kInf, -3));
  EXPECT_EQ(inf.re, kInf);
  EXPECT_TRUE(std::signbit(inf.im));
}

}  // namespace
