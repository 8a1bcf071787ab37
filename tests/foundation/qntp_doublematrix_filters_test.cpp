/*
 * Checks signal routines that work on double matrices used as vectors: autocorrelation, recursive,
 * FIR and all-pole filters, clipping, a glottal pulse and a Kaiser window. The routines return 1
 * on success and 0 on refusal. Outputs are often prefilled with 7.0, so that a sample left
 * unwritten, or written by a refused call, shows up in the comparison. The filters carry their
 * memory between calls in a caller-owned state vector, so the order of calls sharing one state
 * matters.
 */
#include "foundation/qntp_doublematrix_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "signal_matrix_fixture.h"

namespace {

using qn_test::filled_row;
using qn_test::matrix;
using qn_test::Matrix;
using qn_test::row;
using qn_test::values;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Autocorrelation, SumsLaggedProductsAndResizesTheResult) {
  Matrix x = row({1, 2, 3});
  Matrix r = matrix(2, 1);  // wrong size: becomes a 1 x 4 row
  // Lag k sums x[i] * x[i + k]: 1 + 4 + 9 = 14, then 2 + 6 = 8, then 3. Lag 3 reaches past the
  // three samples and gives 0.
  ASSERT_EQ(QNTP_doublevector_autocorrelation(x.get(), 4, r.get()), 1);
  EXPECT_EQ(r->rows, 1);
  EXPECT_EQ(r->cols, 4);
  EXPECT_EQ(values(r.get()), (std::vector<double>{14, 8, 3, 0}));

  // A column that already has as many elements as the lags asked for is filled as it stands, not
  // turned into a row.
  Matrix col = matrix(2, 1, {7, 7});  // right size: keeps its shape
  ASSERT_EQ(QNTP_doublevector_autocorrelation(x.get(), 2, col.get()), 1);
  EXPECT_EQ(col->rows, 2);
  EXPECT_EQ(values(col.get()), (std::vector<double>{14, 8}));
}

TEST(Autocorrelation, EveryRefusalIsZero) {
  Matrix x = row({1, 2, 3});
  // A 2 x 3 matrix is neither a row nor a column, so it is refused both as input and as result.
  Matrix general = matrix(2, 3);
  Matrix r = filled_row(3, 7.0);
  EXPECT_EQ(QNTP_doublevector_autocorrelation(nullptr, 3, r.get()), 0);
  EXPECT_EQ(QNTP_doublevector_autocorrelation(x.get(), 3, nullptr), 0);
  EXPECT_EQ(QNTP_doublevector_autocorrelation(general.get(), 3, r.get()), 0);
  EXPECT_EQ(QNTP_doublevector_autocorrelation(x.get(), 3, general.get()), 0);
  // Five lags do not fit the three elements of x, so the result would have to be resized while it
  // is also the input.
  EXPECT_EQ(QNTP_doublevector_autocorrelation(x.get(), 5, x.get()), 0);  // would wipe its input
  EXPECT_EQ(values(r.get()), std::vector<double>(3, 7.0));
  EXPECT_EQ(values(x.get()), (std::vector<double>{1, 2, 3}));
}

TEST(Autocorrelation, ToeplitzMatrix) {
  Matrix r = row({14, 8, 3});
  Matrix R = matrix(3, 3);
  ASSERT_EQ(QNTP_doublematrix_autocorrelation_vector_to_matrix(r.get(), R.get()), 1);
  // Entry (i, j) is r[|i - j|], so the middle row reads 8, 14, 8.
  EXPECT_EQ(values(R.get()), (std::vector<double>{14, 8, 3, 8, 14, 8, 3, 8, 14}));
  // The target is not resized here: it has to be square with one row per lag, and neither 3 x 4
  // nor 2 x 2 fits three lags.
  Matrix wide = matrix(3, 4);
  Matrix small = matrix(2, 2);
  EXPECT_EQ(QNTP_doublematrix_autocorrelation_vector_to_matrix(r.get(), wide.get()), 0);
  EXPECT_EQ(QNTP_doublematrix_autocorrelation_vector_to_matrix(r.get(), small.get()), 0);
  EXPECT_EQ(QNTP_doublematrix_autocorrelation_vector_to_matrix(nullptr, R.get()), 0);
  EXPECT_EQ(QNTP_doublematrix_autocorrelation_vector_to_matrix(r.get(), nullptr), 0);
  EXPECT_EQ(values(small.get()), std::vector<double>(4, 0.0));
}

TEST(LinearFilter, RecursionStateAndPieces) {
  struct Case {
    const char *what;
    // z is the state before the call and z_after the state it must leave behind.
    std::vector<double> b, a, z, x, y, z_after;
  };
  // In the first case the impulse gives y = 1 and leaves the state {1 - 0.5, 1} = {0.5, 1}; the
  // next output is 0.5 and the state becomes {1 - 0.25, 0} = {0.75, 0}. With one coefficient on
  // each side nothing is delayed: z[0] is added to each output and stays put, 3 / 2 * 1 + 0.5 = 2
  // and 3 / 2 * 2 + 0.5 = 3.5. State entries beyond the filter's order, such as the 9, are left
  // alone.
  const Case cases[] = {
      {"numerator longer", {1, 1, 1}, {1, 0.5}, {0, 0}, {1, 0, 0, 0}, {1, 0.5, 0.75, -0.375}, {0.1875, 0}},
      {"denominator longer", {1}, {1, -0.5}, {0}, {1, 0, 0}, {1, 0.5, 0.25}, {0.125}},
      {"no state", {3}, {2}, {0.5}, {1, 2}, {2, 3.5}, {0.5}},
      {"state longer than needed", {1}, {1, -0.5}, {0, 9}, {1, 0}, {1, 0.5}, {0.25, 9}},
      {"initial state", {1, 1}, {1, 0}, {2}, {1, 1}, {3, 2}, {1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Matrix b = row(c.b), a = row(c.a), z = row(c.z), x = row(c.x);
    Matrix y = filled_row(static_cast<int>(c.x.size()), 7.0);
    ASSERT_EQ(QNTP_doublevector_linear_filter(b.get(), a.get(), x.get(), z.get(), y.get()), 1);
    EXPECT_EQ(values(y.get()), c.y);
    EXPECT_EQ(values(z.get()), c.z_after);

    // The same signal in two pieces through the same state gives the same outputs.
    const size_t half = c.x.size() / 2;
    // The run above has already advanced z, so the pieces start from a fresh copy of the initial
    // state.
    Matrix z2 = row(c.z);
    Matrix x1 = row({c.x.begin(), c.x.begin() + half}), x2 = row({c.x.begin() + half, c.x.end()});
    Matrix y1 = filled_row(static_cast<int>(half), 0), y2 = filled_row(static_cast<int>(c.x.size() - half), 0);
    ASSERT_EQ(QNTP_doublevector_linear_filter(b.get(), a.get(), x1.get(), z2.get(), y1.get()), 1);
    // This has to follow the first piece, because it continues from the state which that call left
    // in z2.
    ASSERT_EQ(QNTP_doublevector_linear_filter(b.get(), a.get(), x2.get(), z2.get(), y2.get()), 1);
    std::vector<double> joined = values(y1.get());
    for (double v : values(y2.get())) joined.push_back(v);
    EXPECT_EQ(joined, c.y);
    EXPECT_EQ(values(z2.get()), c.z_after);

    // In place over the input.
    Matrix z3 = row(c.z);
    // Each input sample must be read before its output is stored, or the shared buffer would feed
    // results back in as input.
    ASSERT_EQ(QNTP_doublevector_linear_filter(b.get(), a.get(), x.get(), z3.get(), x.get()), 1);
    EXPECT_EQ(values(x.get()), c.y);
  }
}

TEST(LinearFilter, RefusalsChangeNeitherOutputNorState) {
  Matrix b = row({1}), a = row({1, -0.5}), x = row({1, 0, 0});
  Matrix z = row({5}), y = filled_row(3, 7.0);
  Matrix zero_lead = row({0, 1}), negative_lead = row({-1, 0.5}), nan_lead = row({kNaN, 1});
  Matrix short_y = filled_row(2, 7.0), empty_state = matrix(1, 0), general = matrix(2, 3);
  // Three coefficients need two state entries, and z has only one.
  Matrix long_b = row({1, 2, 3});
  struct Case {
    const char *what;
    // The cases point into the matrices above and do not own them, so those have to outlive the
    // table.
    const QNTP_doublematrix *b, *a, *x;
    QNTP_doublematrix *z, *y;
  };
  const Case cases[] = {
      {"zero leading coefficient", b.get(), zero_lead.get(), x.get(), z.get(), y.get()},
      {"negative leading coefficient", b.get(), negative_lead.get(), x.get(), z.get(), y.get()},
      {"NaN leading coefficient", b.get(), nan_lead.get(), x.get(), z.get(), y.get()},
      {"output shorter than input", b.get(), a.get(), x.get(), z.get(), short_y.get()},
      {"state too short", long_b.get(), a.get(), x.get(), z.get(), y.get()},
      {"state without storage", b.get(), a.get(), x.get(), empty_state.get(), y.get()},
      {"input not a vector", b.get(), a.get(), general.get(), z.get(), y.get()},
      {"state is the output", b.get(), a.get(), x.get(), y.get(), y.get()},
      {"missing denominator", b.get(), nullptr, x.get(), z.get(), y.get()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QNTP_doublevector_linear_filter(c.b, c.a, c.x, c.z, c.y), 0);
    // The buffers are shared by the cases and checked after each one, so a stray write is reported
    // under the case that made it.
    EXPECT_EQ(values(y.get()), std::vector<double>(3, 7.0));
    EXPECT_EQ(values(z.get()), std::vector<double>{5});
    EXPECT_EQ(values(short_y.get()), std::vector<double>(2, 7.0));
    EXPECT_EQ(values(long_b.get()), (std::vector<double>{1, 2, 3}));
  }
  // An output over the coefficients would change them while they are still needed.
  Matrix z_two = row({0, 0});
  EXPECT_EQ(QNTP_doublevector_linear_filter(long_b.get(), a.get(), x.get(), z_two.get(), long_b.get()), 0);
  EXPECT_EQ(values(long_b.get()), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(values(z_two.get()), (std::vector<double>{0, 0}));
}

TEST(OtherFilters, FirAndAllPoleKeepTheirStateAcrossCalls) {
  Matrix b = row({1, 2}), x = row({1, 0, 0}), z = row({0}), y = filled_row(3, 7.0);
  ASSERT_EQ(QNTP_doublevector_allzero_filter(b.get(), x.get(), z.get(), y.get()), 1);
  EXPECT_EQ(values(y.get()), (std::vector<double>{1, 2, 0}));
  Matrix x2 = row({3}), y2 = filled_row(1, 0);
  Matrix z2 = row({0});
  // Run only for its effect on z2: the input 1 leaves 2 * 1 in the state for the next call, which
  // overwrites y2.
  QNTP_doublevector_allzero_filter(b.get(), row({1}).get(), z2.get(), y2.get());
  ASSERT_EQ(QNTP_doublevector_allzero_filter(b.get(), x2.get(), z2.get(), y2.get()), 1);
  EXPECT_EQ(values(y2.get()), std::vector<double>{5});  // 3 + 2 * 1 from the previous call
  // Two coefficients need one state entry, so an empty state is refused; the next call is refused
  // because y2 has room for one sample and x has three.
  Matrix short_z = matrix(1, 0);
  EXPECT_EQ(QNTP_doublevector_allzero_filter(b.get(), x.get(), short_z.get(), y.get()), 0);
  EXPECT_EQ(QNTP_doublevector_allzero_filter(b.get(), x.get(), z.get(), y2.get()), 0);

  // y[k] = 2 x[k] + 0.5 y[k - 1], divided by the leading coefficient 2.
  Matrix a = row({2, -1}), xp = row({1, 0, 0}), zp = row({0}), yp = filled_row(3, 7.0);
  // The gain 4 over the leading coefficient 2 gives the factor 2 on x. The state ends at 0.5 * 0.5
  // = 0.25, the share of the last output that the next sample would receive.
  ASSERT_EQ(QNTP_doublevector_allpole_filter(a.get(), xp.get(), zp.get(), yp.get(), 4.0), 1);
  EXPECT_EQ(values(yp.get()), (std::vector<double>{2, 1, 0.5}));
  EXPECT_EQ(values(zp.get()), std::vector<double>{0.25});

  // Sample by sample gives the same as the block form.
  Matrix zs = row({0}), ys = filled_row(3, 7.0);
  // k picks the sample to filter, while zs carries the memory from one call to the next, so the
  // samples have to be taken in order. Index 3 lies past the end and is refused.
  for (uint32_t k = 0; k < 3; ++k)
    ASSERT_EQ(QNTP_doublevector_allpole_filter_sample(a.get(), xp.get(), zs.get(), k, ys.get(), 4.0), 1);
  EXPECT_EQ(values(ys.get()), values(yp.get()));
  EXPECT_EQ(QNTP_doublevector_allpole_filter_sample(a.get(), xp.get(), zs.get(), 3, ys.get(), 4.0), 0);
  // The leading coefficient is refused for being too small, even though it is positive and not
  // exactly zero.
  Matrix bad = row({1e-10, 1});
  EXPECT_EQ(QNTP_doublevector_allpole_filter(bad.get(), xp.get(), zs.get(), ys.get(), 1.0), 0);
  EXPECT_EQ(QNTP_doublevector_allpole_filter_sample(bad.get(), xp.get(), zs.get(), 0, ys.get(), 1.0), 0);
  EXPECT_EQ(values(ys.get()), values(yp.get()));
  EXPECT_EQ(values(zs.get()), std::vector<double>{0.25});
}

TEST(Clipping, BoundsAndNaN) {
  // NaN is replaced by the bound in either direction: 0 when clipping from below, 2 when clipping
  // from above.
  Matrix in = row({-1, 5, kNaN});
  Matrix out = filled_row(3, 7.0);
  ASSERT_EQ(QNTP_doublematrix_clip_min(in.get(), out.get(), 0), 1);
  EXPECT_EQ(values(out.get()), (std::vector<double>{0, 5, 0}));
  ASSERT_EQ(QNTP_doublematrix_clip_max(in.get(), out.get(), 2), 1);
  EXPECT_EQ(values(out.get()), (std::vector<double>{-1, 2, 2}));
  ASSERT_EQ(QNTP_doublematrix_clip_max(in.get(), in.get(), 2), 1);
  EXPECT_EQ(values(in.get()), (std::vector<double>{-1, 2, 2}));
  // The element count matches but the shape does not, and that is enough for a refusal.
  Matrix column = matrix(3, 1);
  EXPECT_EQ(QNTP_doublematrix_clip_min(in.get(), column.get(), 0), 0);
  EXPECT_EQ(QNTP_doublematrix_clip_max(in.get(), column.get(), 0), 0);
  EXPECT_EQ(values(column.get()), std::vector<double>(3, 0.0));
}

TEST(RosenbergPulse, RisesToTheCentreAndFallsAfterIt) {
  Matrix v = filled_row(9, 7.0);
  ASSERT_EQ(QNTP_doublevector_rosenberg_pulse(v.get(), 8, 0.5, 0.5), 1);
  // The open phase lasts 8 * 0.5 = 4 samples and the rise takes half of it, 2. The pulse therefore
  // leaves 0 at index 2, peaks at the centre, index 4, and falls along a quarter cosine back to 0
  // at index 6.
  const std::vector<double> expected = {0, 0, 0, 0.5, 1, std::cos(M_PI / 4), 0, 0, 0};
  const std::vector<double> got = values(v.get());
  // A tolerance is needed because the cosine of a rounded pi / 2 is not exactly 0.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-15) << i;

  // Out-of-range fractions and periods only cut the pulse at the edges of v.
  struct Case {
    uint32_t period;
    double opening, open;
  };
  const Case cases[] = {{1000, 0.9, 1.0}, {8, 50.0, 0.5}, {8, -3.0, 0.5}, {8, 1e300, 1e300},
                        {8, kNaN, 0.5}, {8, 0.5, -2.0}, {0xFFFFFFFFu, -1e300, 1e300}};
  for (const Case &c : cases) {
    Matrix w = filled_row(9, 7.0);
    ASSERT_EQ(QNTP_doublevector_rosenberg_pulse(w.get(), c.period, c.opening, c.open), 1);
    for (double s : values(w.get())) {
      // NaN fails both comparisons, so these bounds also catch a NaN that leaks into the pulse.
      EXPECT_GE(s, 0.0);
      EXPECT_LE(s, 1.0);
    }
  }
  // A negative opening fraction gives no rise and a closing of t0 - tp = 4 + 12 samples, cut at
  // the end of v.
  Matrix fall = filled_row(9, 7.0);
  ASSERT_EQ(QNTP_doublevector_rosenberg_pulse(fall.get(), 8, -3.0, 0.5), 1);
  std::vector<double> expected_fall(9, 0.0);
  // The quarter cosine spans 16 samples, hence the divisor 2 * 16 = 32; only five of them, from
  // index 4 to 8, fit into v.
  for (int j = 0; j < 5; ++j) expected_fall[4 + j] = std::cos(M_PI * j / 32.0);
  EXPECT_EQ(values(fall.get()), expected_fall);

  Matrix general = matrix(2, 3);
  EXPECT_EQ(QNTP_doublevector_rosenberg_pulse(general.get(), 8, 0.5, 0.5), 0);
}

TEST(KaiserWindow, EndsCentreAndModes) {
  for (double beta : {0.0, 3.0, 8.6}) {
    SCOPED_TRACE(beta);
    // The series against the library's own Bessel function.
    Matrix two = filled_row(2, 7.0);
    ASSERT_EQ(QNTP_doublevector_win_kaiser(two.get(), 0, beta), 1);
    const double end = 1.0 / std::cyl_bessel_i(0.0, beta);
    EXPECT_NEAR(values(two.get())[0], end, 1e-12);
    EXPECT_EQ(values(two.get())[0], values(two.get())[1]);

    Matrix odd = filled_row(7, 7.0);
    ASSERT_EQ(QNTP_doublevector_win_kaiser(odd.get(), 0, beta), 1);
    const std::vector<double> w = values(odd.get());
    EXPECT_EQ(w[3], 1.0);
    // Mirrored samples must be equal to the last bit, not merely close.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w[i], w[6 - i]);
    // I0(0) is 1, so a beta of zero makes the window flat.
    if (beta == 0.0) {
      EXPECT_EQ(w, std::vector<double>(7, 1.0));
    }
  }
  // A single sample is both end and centre; it has to come out as 1, not as the end value.
  Matrix one = filled_row(1, 7.0);
  ASSERT_EQ(QNTP_doublevector_win_kaiser(one.get(), 0, 5.0), 1);
  EXPECT_EQ(values(one.get()), std::vector<double>{1.0});
  Matrix v = filled_row(4, 7.0);
  // Mode 1 is refused and leaves the vector as it was; the calls that succeed here use mode 0.
  EXPECT_EQ(QNTP_doublevector_win_kaiser(v.get(), 1, 5.0), 0);
  EXPECT_EQ(values(v.get()), std::vector<double>(4, 7.0));
  EXPECT_EQ(QNTP_doublevector_win_kaiser(nullptr, 0, 5.0), 0);
}

}  // namespace
