/*
 * Checks smoothing, gap filling, weighted averaging and the level and error measures on small rows
 * of numbers. Routines that fill an output return 1 on success and 0 on refusal, while the
 * measures return their value directly and use 1e9 or -1e9 when there is nothing to measure. The
 * two interpolators read their masks in opposite ways: nonzero marks a gap for double vectors and
 * a known point for float arrays.
 */
#include "foundation/qntp_doublematrix_smooth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/qntp_floatarray.h"
#include "foundation/qntp_intarray.h"
#include "signal_matrix_fixture.h"

namespace {

using qn_test::filled_row;
using qn_test::matrix;
using qn_test::Matrix;
using qn_test::range;
using qn_test::row;
using qn_test::values;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// For 1 to 12 the first five outputs are the mean of the first five values, 3, the last five that
// of the last five, 10, and the two between are centred means, 6 and 7. With seven values the ends
// overlap, and the result is as if step i wrote h at i and then t at 6 - i: step 3 leaves t at
// index 3, step 4 puts h at 4 and t at 2. Below five values the mean covers what there is.
TEST(Smoothing, EndsTakeTheEndMeansAndTheInteriorFivePointMeans) {
  const std::vector<double> seven = {1, 7, 2, 9, 4, 4, 10};
  const double h = (1.0 + 7 + 2 + 9 + 4) / 5, t = (2.0 + 9 + 4 + 4 + 10) / 5;
  struct Case {
    std::vector<double> x, expected;
  };
  const Case cases[] = {
      {range(1, 12), {3, 3, 3, 3, 3, 6, 7, 10, 10, 10, 10, 10}},
      {seven, {h, h, t, t, h, t, t}},
      {{1, 2, 6}, {3, 3, 3}},
      {{4}, {4}},
      {std::vector<double>(15, 2.5), std::vector<double>(15, 2.5)},
  };
  for (const Case &c : cases) {
    Matrix x = row(c.x);
    Matrix out = filled_row(static_cast<int>(c.x.size()), 7.0);
    ASSERT_EQ(QNTP_doublevector_smooth(x.get(), out.get()), 1);
    EXPECT_EQ(values(out.get()), c.expected);
  }
  Matrix x = row(range(1, 12));
  Matrix column = matrix(12, 1);
  EXPECT_EQ(QNTP_doublevector_smooth(x.get(), x.get()), 0);  // in place would read smoothed values
  EXPECT_EQ(QNTP_doublevector_smooth(x.get(), column.get()), 0);
  EXPECT_EQ(values(x.get()), range(1, 12));
  EXPECT_EQ(values(column.get()), std::vector<double>(12, 0.0));
}

// In the inner gap the line gives 2, 4, 6, 8, then indexes 0 to 2 are smoothed in place, so later
// means use earlier results: (2 + 4 + 6 + 8) / 4 = 5, (5 + 4 + 6 + 8) / 4 = 5.75, (5 + 5.75 + 6 +
// 8) / 4 = 6.1875. The known point that opens the gap changes too; the one that closes it does
// not. A mask entry of NaN or -2 also marks a gap. With no known point the call returns 1 but
// leaves the output alone.
TEST(Interpolation, FillsGapsLinearlyThenSmoothsEachFilledStretch) {
  struct Case {
    const char *what;
    std::vector<double> x, mask, expected;
  };
  const Case cases[] = {
      {"inner gap", {2, 0, 0, 8}, {0, 1, 1, 0}, {5, 5.75, 6.1875, 8}},
      {"all known", {3, 1, 4}, {0, 0, 0}, {3, 1, 4}},
      {"none known", {3, 1, 4}, {1, kNaN, -2}, {7, 7, 7}},
      // A leading gap takes the first known value, then the stretch 0 .. 1 is smoothed.
      {"leading gap", {0, 0, 6, 6}, {1, 1, 0, 0}, {6, 6, 6, 6}},
      // After the last known point the curve keeps that value, unsmoothed.
      {"trailing gap", {1, 3, 0, 0}, {0, 0, 1, kNaN}, {1, 3, 3, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Matrix x = row(c.x);
    Matrix mask = row(c.mask);
    Matrix out = filled_row(static_cast<int>(c.x.size()), 7.0);
    ASSERT_EQ(QNTP_doublevector_interpolate(x.get(), mask.get(), out.get()), 1);
    EXPECT_EQ(values(out.get()), c.expected);
  }
}

TEST(Interpolation, RefusesAliasedOrMisshapenArguments) {
  Matrix x = row({2, 0, 0, 8});
  Matrix mask = row({0, 1, 1, 0});
  Matrix out = filled_row(4, 7.0);
  Matrix column = matrix(4, 1);
  Matrix unstored = row({1, 1, 1, 1});
  QNTP_doublearray *keep = unstored->elements;
  unstored->elements = nullptr;
  EXPECT_EQ(QNTP_doublevector_interpolate(x.get(), mask.get(), x.get()), 0);
  EXPECT_EQ(QNTP_doublevector_interpolate(x.get(), column.get(), out.get()), 0);
  EXPECT_EQ(QNTP_doublevector_interpolate(x.get(), mask.get(), column.get()), 0);
  EXPECT_EQ(QNTP_doublevector_interpolate(x.get(), unstored.get(), out.get()), 0);
  EXPECT_EQ(QNTP_doublevector_interpolate(x.get(), mask.get(), unstored.get()), 0);
  // Put back before the matrix is destroyed, so that its storage is released with it.
  unstored->elements = keep;
  EXPECT_EQ(values(x.get()), (std::vector<double>{2, 0, 0, 8}));
  EXPECT_EQ(values(out.get()), std::vector<double>(4, 7.0));
}

// Owns the three arrays of one case. The member initialisers create them before the constructor
// body appends. An instance must not be copied, since both copies would delete the same arrays.
struct FloatArrays {
  QNTP_floatarray *values = QNTP_floatarray_new();
  QNTP_intarray *mask = QNTP_intarray_new();
  QNTP_floatarray *out = QNTP_floatarray_new();
  FloatArrays(const std::vector<float> &v, const std::vector<int> &m, size_t out_size) {
    for (float f : v) QNTP_floatarray_add(values, f);
    for (int i : m) QNTP_intarray_add(mask, i);
    for (size_t i = 0; i < out_size; ++i) QNTP_floatarray_add(out, -1.0f);
  }
  ~FloatArrays() {
    QNTP_floatarray_delete(values);
    QNTP_intarray_delete(mask);
    QNTP_floatarray_delete(out);
  }
  static std::vector<float> get(const QNTP_floatarray *a) {
    std::vector<float> r;
    for (uint32_t i = 0; i < a->count; ++i) r.push_back(QNTP_floatarray_idx(a, i));
    return r;
  }
};

TEST(FloatInterpolation, FillsBetweenAndBeyondTheKnownPoints) {
  struct Case {
    const char *what;
    std::vector<float> values;
    std::vector<int> mask;
    size_t out_size;
    std::vector<float> expected;
  };
  // Outside the known points the nearest one is held; between 2 and 8 three steps apart the slope
  // is 2. A mask that ends early counts as gap from there on, and without a known point the output
  // is zeroed. A short output still uses known points beyond its end: the 4 comes from the slope
  // towards index 4.
  const Case cases[] = {
      {"both ends open", {0, 2, 0, 0, 8, 0}, {0, 1, 0, 0, 1, 0}, 6, {2, 2, 4, 6, 8, 8}},
      {"no known point", {5, 6, 7}, {0, 0, 0}, 3, {0, 0, 0}},
      {"all known", {5, 6, 7}, {1, -1, 3}, 3, {5, 6, 7}},
      {"mask shorter than the values", {1, 0, 0, 0}, {1}, 4, {1, 1, 1, 1}},
      {"output shorter than the values", {0, 2, 0, 0, 8}, {0, 1, 0, 0, 1}, 3, {2, 2, 4}},
      // Thirds in float: k * slope in float, added to the previous value in double.
      {"single-precision steps", {0, 0, 0, 1}, {1, 0, 0, 1}, 4,
       {0, static_cast<float>(0.0 + static_cast<double>(static_cast<float>(1.0 / 3))),
        static_cast<float>(0.0 + static_cast<double>(2.0f * static_cast<float>(1.0 / 3))), 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FloatArrays f(c.values, c.mask, c.out_size);
    ASSERT_EQ(QNTP_floatarray_interpolate(f.values, f.mask, f.out), 1);
    EXPECT_EQ(FloatArrays::get(f.out), c.expected);
    // In place gives the same where the output covers the values.
    if (c.out_size == c.values.size()) {
      ASSERT_EQ(QNTP_floatarray_interpolate(f.values, f.mask, f.values), 1);
      EXPECT_EQ(FloatArrays::get(f.values), c.expected);
    }
  }
  FloatArrays f({1, 2}, {1, 1}, 2);
  EXPECT_EQ(QNTP_floatarray_interpolate(nullptr, f.mask, f.out), 0);
  EXPECT_EQ(QNTP_floatarray_interpolate(f.values, nullptr, f.out), 0);
  EXPECT_EQ(QNTP_floatarray_interpolate(f.values, f.mask, nullptr), 0);
  EXPECT_EQ(FloatArrays::get(f.out), (std::vector<float>{-1, -1}));
}

// The weight belongs to the second signal: 0.75 * 10 + 0.25 * 2 = 8. Weight 1 therefore returns b,
// here written over b itself.
TEST(WeightedAverage, MixesTwoSignalsElementByElement) {
  Matrix a = row({0, 10, 20});
  Matrix b = row({4, 2, 0});
  Matrix out = filled_row(3, 7.0);
  ASSERT_EQ(QNTP_doublematrix_weighted_average(a.get(), b.get(), out.get(), 0.25), 1);
  EXPECT_EQ(values(out.get()), (std::vector<double>{1, 8, 15}));
  ASSERT_EQ(QNTP_doublematrix_weighted_average(a.get(), b.get(), b.get(), 1.0), 1);
  EXPECT_EQ(values(b.get()), (std::vector<double>{4, 2, 0}));
  Matrix column = matrix(3, 1);
  Matrix general = matrix(2, 3);
  EXPECT_EQ(QNTP_doublematrix_weighted_average(a.get(), column.get(), out.get(), 0.5), 0);
  EXPECT_EQ(QNTP_doublematrix_weighted_average(general.get(), general.get(), general.get(), 0.5), 0);
  EXPECT_EQ(QNTP_doublematrix_weighted_average(a.get(), b.get(), nullptr, 0.5), 0);
  EXPECT_EQ(values(out.get()), (std::vector<double>{1, 8, 15}));
}

// NaN and values of 1e9 or -1e9 count neither in the sum nor in the divisor: -1e9, NaN, 2, -2
// gives sqrt(8 / 2) = 2. If nothing counts the result is 1e9, whereas a null matrix gives -1e9.
TEST(Levels, RmsSkipsMissingValuesAndIsCapped) {
  struct Case {
    std::vector<double> x;
    double expected;
  };
  const Case cases[] = {
      {{3, 4}, std::sqrt(12.5)},
      {{1e9, 2}, 2},
      {{-1e9, kNaN, 2, -2}, 2},
      {{2e9}, 1e9},
      {{1e9, 1e9}, 1e9},  // nothing counts
      {{9e8, 9e8}, 9e8},
  };
  for (const Case &c : cases) {
    Matrix x = row(c.x);
    EXPECT_EQ(QNTP_doublematrix_RMS(x.get()), c.expected);
  }
  EXPECT_EQ(QNTP_doublematrix_RMS(nullptr), -1e9);

  Matrix v = row({5, 3, 4, 100});
  struct Range {
    int onset, offset;
    double expected;
  };
  // The range is half-open, so 1..3 covers 3 and 4. Empty, reversed and negative ranges give -1e9,
  // and so does an offset equal to the length, here 4.
  const Range ranges[] = {
      {1, 3, std::sqrt(12.5)}, {0, 1, 5}, {1, 1, -1e9}, {2, 1, -1e9}, {-1, 2, -1e9}, {0, 4, -1e9},
  };
  for (const Range &r : ranges) {
    EXPECT_EQ(QNTP_doublevector_RMS_onset_offset(v.get(), r.onset, r.offset), r.expected)
        << r.onset << ".." << r.offset;
  }
  // For an empty range the unchecked form gives 1e9, not the -1e9 of the checked one.
  EXPECT_EQ(QNTP_doublevector_RMS_onset_offset_unsafe(v.get(), 2, 2), 1e9);
}

// The differences 0 and 2 give sqrt(4 / 2) and a mean of 1. The cap and the refusal of bad
// arguments share the value 1e9, so a caller cannot tell a huge error from a mismatch in shape.
TEST(Levels, ErrorMeasures) {
  Matrix a = row({1, 2});
  Matrix b = row({1, 4});
  EXPECT_EQ(QNTP_doublematrix_rms_err(a.get(), b.get()), std::sqrt(2.0));
  EXPECT_EQ(QNTP_doublematrix_mean_err(a.get(), b.get()), 1.0);
  Matrix huge = row({-4e18, 4e18});
  Matrix zero = row({0, 0});
  EXPECT_EQ(QNTP_doublematrix_rms_err(huge.get(), zero.get()), 1e9);
  Matrix column = matrix(2, 1);
  EXPECT_EQ(QNTP_doublematrix_rms_err(a.get(), column.get()), 1e9);
  EXPECT_EQ(QNTP_doublematrix_mean_err(a.get(), nullptr), 1e9);
}

TEST(Resampling, DoesNothing) {
  Matrix in = row({1, 2, 3});
  Matrix out = filled_row(3, 7.0);
  EXPECT_EQ(QNTP_doublevector_resample(in.get(), out.get()), 0);
  EXPECT_EQ(QNTP_doublevector_resample_unsafe(in.get(), out.get()), 0);
  EXPECT_EQ(values(out.get()), std::vector<double>(3, 7.0));
}

}  // namespace
