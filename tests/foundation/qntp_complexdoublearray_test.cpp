/*
 * Checks an array of complex numbers stored as pairs of doubles, and its text output. The first
 * test adds, inserts, replaces and fills elements, then reads them through std::complex to fix the
 * memory layout. The second compares the printed text for single values and for a sequence.
 */
#include "foundation/qntp_complexdoublearray.h"

#include <gtest/gtest.h>

#include <complex>
#include <string>

namespace {

TEST(QntpComplexdoublearray, ElementsAreRealThenImaginaryDoubles) {
  QNTP_complexdoublearray *a = QNTP_complexdoublearray_new();
  EXPECT_EQ(a->elem_size, 16u);
  ASSERT_EQ(QNTP_complexdoublearray_add(a, 1.0, 2.0), 1);
  ASSERT_EQ(QNTP_complexdoublearray_add(a, 3.0, -4.0), 1);
  ASSERT_EQ(QNTP_complexdoublearray_insert_item(a, 5.0, 6.0, 1), 1);
  // The layout of std::complex<double> (and C99 double complex) is [re, im].
  const std::complex<double> *z = reinterpret_cast<const std::complex<double> *>(QNTP_complexdoublearray_idxptr(a, 0));
  EXPECT_EQ(z[0], std::complex<double>(1, 2));
  EXPECT_EQ(z[1], std::complex<double>(5, 6));
  EXPECT_EQ(z[2], std::complex<double>(3, -4));
  // Index 3 equals the count, so a zero value comes back instead of an error. A caller cannot tell
  // this from a stored zero and has to check the size; replace at the same index reports 0.
  QNTP_complexdouble out = QNTP_complexdoublearray_idx(a, 3);
  EXPECT_EQ(out.re, 0.0);
  EXPECT_EQ(out.im, 0.0);
  EXPECT_EQ(QNTP_complexdoublearray_replace(a, 3, 1, 1), 0);
  ASSERT_EQ(QNTP_complexdoublearray_replace(a, 2, 7, 8), 1);
  EXPECT_EQ(QNTP_complexdoublearray_idx(a, 2).im, 8.0);
  QNTP_complexdouble *buf = QNTP_complexdoublearray_fill(a, 0.5, -0.5);
  EXPECT_EQ(buf, QNTP_complexdoublearray_idxptr(a, 0));
  EXPECT_EQ(QNTP_complexdoublearray_idx(a, 1).re, 0.5);
  EXPECT_EQ(QNTP_complexdoublearray_idx(a, 1).im, -0.5);
  QNTP_complexdoublearray_delete(a);
}

TEST(QntpComplexdoublearray, PrintTable) {
  struct Case {
    double re, im;
    const char *want;
  };
  // A part counts as zero unless its magnitude exceeds 1e-6, so 1e-6 vanishes while 2e-6 is
  // printed. A zero real part is dropped but the spaced sign stays, giving " + i2"; when both
  // parts vanish a single "0" is printed.
  const Case cases[] = {
      {0, 0, "0"},          {0, 2, " + i2"},         {1, -2, "1 - i2"},      {1.5, 0, "1.5"},
      {1e-7, -1e-7, "0"},   {-3, 2e-6, "-3 + i2e-06"}, {1e-6, 1e-6, "0"},
  };
  for (const Case &c : cases) {
    QNTP_complexdoublearray *a = QNTP_complexdoublearray_new();
    QNTP_complexdoublearray_add(a, c.re, c.im);
    QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
    QNTP_complexdoublearray_print(a, s);
    EXPECT_STREQ(QNTP_dystr_cstr(s), c.want) << c.re << " " << c.im;
    QNTP_dystr_delete(s);
    QNTP_complexdoublearray_delete(a);
  }
  QNTP_complexdoublearray *a = QNTP_complexdoublearray_new();
  QNTP_complexdoublearray_add(a, 1, 0);
  QNTP_complexdoublearray_add(a, 0, 0);
  QNTP_complexdoublearray_add(a, 0, -1);
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  QNTP_complexdoublearray_print(a, s);
  // Elements are joined by three spaces. The four before the minus are that separator plus the
  // leading space of " - i1".
  EXPECT_STREQ(QNTP_dystr_cstr(s), "1   0    - i1");
  testing::internal::CaptureStdout();
  QNTP_complexdoublearray_printf(a);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "1   0    - i1");
  QNTP_dystr_delete(s);
  QNTP_complexdoublearray_delete(a);
}

}  // namespace
