/*
 * Checks the routines that cut a signal into overlapping rows and add them back, and those that
 * window, difference, overlap-add, rotate and reverse. Tests build small matrices with the fixture
 * helpers, call a routine on raw pointers and compare the flattened values with numbers worked by
 * hand. A routine returns 1 when it did the work and 0 when it refused, and a refused call must
 * leave the output as it was. Outputs are often filled with 7 beforehand, so that a skipped or
 * stray write shows.
 */
#include "foundation/qntp_doublematrix_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "signal_matrix_fixture.h"

namespace {

using qn_test::filled_row;
using qn_test::matrix;
using qn_test::Matrix;
using qn_test::range;
using qn_test::row;
using qn_test::values;

// Row r starts at r * hop, and length / hop in integer division is the number of frames; rows
// beyond that are zeroed. Ten values with hop 2 give 5 frames: row 4 starts at index 8 and holds
// 9, 10, 0, 0, while row 5 is all zero. With fewer rows than frames the cutting just ends early,
// as in the 3 x 4 case.
TEST(Framing, CutsOverlappingZeroPaddedFrames) {
  struct Case {
    int rows, cols, hop;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {6, 4, 2, {1, 2, 3, 4, 3, 4, 5, 6, 5, 6, 7, 8, 7, 8, 9, 10, 9, 10, 0, 0, 0, 0, 0, 0}},
      {3, 4, 2, {1, 2, 3, 4, 3, 4, 5, 6, 5, 6, 7, 8}},
      {5, 6, 2, {1, 2, 3, 4, 5, 6, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8, 9, 10, 7, 8, 9, 10, 0, 0,
                 9, 10, 0, 0, 0, 0}},
      {4, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}},  // 10 / 3 frames: the 10 is dropped
      {2, 2, 20, {0, 0, 0, 0}},  // hop longer than the signal: no frame at all
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " hop " << c.hop);
    Matrix x = row(range(1, 10));
    Matrix out = matrix(c.rows, c.cols, std::vector<double>(c.rows * c.cols, 7.0));
    ASSERT_EQ(QNTP_doublematrix_window(x.get(), c.hop, out.get()), 1);
    EXPECT_EQ(values(out.get()), c.expected);
  }
}

TEST(Framing, RefusesWithoutTouchingTheFrames) {
  Matrix x = row(range(1, 10));
  Matrix general = matrix(2, 3);
  Matrix out = matrix(3, 4, std::vector<double>(12, 7.0));
  struct Case {
    const char *what;
    const QNTP_doublematrix *x;
    int hop;
    QNTP_doublematrix *out;
  };
  const Case cases[] = {
      {"hop 0", x.get(), 0, out.get()},
      {"negative hop", x.get(), -2, out.get()},
      {"signal not a vector", general.get(), 2, out.get()},
      {"missing signal", nullptr, 2, out.get()},
      {"missing frames", x.get(), 2, nullptr},
      {"frames over the signal", out.get(), 2, out.get()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QNTP_doublematrix_window(c.x, c.hop, c.out), 0);
    // Reads the shared out, not c.out, which is null in one case. Since the table shares it, a
    // write by one case would also fail those after it.
    EXPECT_EQ(values(out.get()), std::vector<double>(12, 7.0));
  }
}

// Row r is added into the signal from index r * hop on. With hop 2, index 2 gets 3 from row 0 and
// 3 from row 1, giving 6. Indexes 0 and 1 lie in one frame only and keep 1 and 2, so undoing the
// overlap takes a different divisor there.
TEST(Framing, UnframingAddsOverlapsWithoutDividing) {
  Matrix frames = matrix(5, 4, {1, 2, 3, 4, 3, 4, 5, 6, 5, 6, 7, 8, 7, 8, 9, 10, 9, 10, 0, 0});
  Matrix out = filled_row(10, 7.0);
  ASSERT_EQ(QNTP_doublematrix_unwindow(frames.get(), 2, out.get()), 1);
  EXPECT_EQ(values(out.get()), (std::vector<double>{1, 2, 6, 8, 10, 12, 14, 16, 18, 20}));

  // Frames and signal cut by hop 2 add back to the signal times the overlap count.
  Matrix x = row(range(1, 10));
  Matrix cut = matrix(5, 4);
  ASSERT_EQ(QNTP_doublematrix_window(x.get(), 2, cut.get()), 1);
  EXPECT_EQ(values(cut.get()), values(frames.get()));

  // Hop 0 stacks every row at the start; a short signal takes only what fits.
  Matrix short_out = filled_row(3, 7.0);
  // The five rows land on the same three places: 1 + 3 + 5 + 7 + 9 = 25, then 30, then 24. The
  // fourth column falls past the end and is dropped.
  ASSERT_EQ(QNTP_doublematrix_unwindow(frames.get(), 0, short_out.get()), 1);
  EXPECT_EQ(values(short_out.get()), (std::vector<double>{25, 30, 24}));

  Matrix general = matrix(2, 5);
  EXPECT_EQ(QNTP_doublematrix_unwindow(frames.get(), -1, out.get()), 0);
  EXPECT_EQ(QNTP_doublematrix_unwindow(frames.get(), 2, general.get()), 0);
  EXPECT_EQ(QNTP_doublematrix_unwindow(out.get(), 2, out.get()), 0);
  EXPECT_EQ(values(out.get()), (std::vector<double>{1, 2, 6, 8, 10, 12, 14, 16, 18, 20}));
}

// With n columns, weight i is half of 0.5 * (1 - cos(2 * pi * i / (n - 1))). For n = 5 the Hann
// values 0, 0.5, 1, 0.5, 0 become 0, 0.25, 0.5, 0.25, 0.
TEST(HannRows, WeightsEveryRowByHalfAHannWindow) {
  Matrix in = matrix(2, 5, {1, 1, 1, 1, 1, 2, 2, 2, 2, 2});
  Matrix out = matrix(2, 5);
  ASSERT_EQ(QNTP_doublematrix_hann_rows(in.get(), out.get()), 1);
  const std::vector<double> expected = {0, 0.25, 0.5, 0.25, 0, 0, 0.5, 1, 0.5, 0};
  const std::vector<double> got = values(out.get());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-15) << i;

  // In place gives the same; one column is weighted by 0.5.
  ASSERT_EQ(QNTP_doublematrix_hann_rows(in.get(), in.get()), 1);
  EXPECT_EQ(values(in.get()), got);
  Matrix col = matrix(3, 1, {2, 4, 6});
  // With one column n - 1 is 0 and the window formula has no value, so a fixed weight applies.
  ASSERT_EQ(QNTP_doublematrix_hann_rows(col.get(), col.get()), 1);
  EXPECT_EQ(values(col.get()), (std::vector<double>{1, 2, 3}));

  Matrix other = matrix(5, 2);
  // Both matrices hold ten values: the shapes must match, not only the counts.
  EXPECT_EQ(QNTP_doublematrix_hann_rows(in.get(), other.get()), 0);
  EXPECT_EQ(values(other.get()), std::vector<double>(10, 0.0));
}

// Element i becomes x[i + 1] - x[i]; the last one has no successor and is copied, which also makes
// a single value its own result.
TEST(Differences, DifferencesAllButTheLastValue) {
  struct Case {
    std::vector<double> x, expected;
  };
  const Case cases[] = {
      {{1, 4, 9, 16}, {3, 5, 7, 16}},
      {{5}, {5}},
      {{2, -1}, {-3, -1}},
  };
  for (const Case &c : cases) {
    Matrix x = row(c.x);
    Matrix out = filled_row(static_cast<int>(c.x.size()), 7.0);
    ASSERT_EQ(QNTP_doublevector_diff(x.get(), out.get()), 1);
    EXPECT_EQ(values(out.get()), c.expected);
    // In place, x[i + 1] has to be read before it is replaced; a walk from the end would subtract
    // from differences already stored.
    ASSERT_EQ(QNTP_doublevector_diff(x.get(), x.get()), 1);
    EXPECT_EQ(values(x.get()), c.expected);
  }
  Matrix x = row({1, 2, 3});
  Matrix column = matrix(3, 1);
  EXPECT_EQ(QNTP_doublevector_diff(x.get(), column.get()), 0);
}

// The output is a with b[start, end) added from pos on. In the third case the segment 2, 4, 6
// lands on ones and gives 3, 5, 7; the Hann form weights it by 0, 1, 0 and gives 1, 5, 1.
TEST(OverlapAdd, AddsTheSegmentAndDropsWhatPassesTheEnd) {
  struct Case {
    std::vector<double> a;
    int pos;
    std::vector<double> b;
    // The range is half-open, and an end of -1 means the length of b, so the first two cases
    // agree.
    int start, end;
    // The window spans the whole segment even where its tail is dropped: in the first case the
    // weights are 0, 1, 0, and the two values that fit add 0 and 1. A window over just those two
    // would add nothing.
    std::vector<double> plain, hann;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0}, 3, {1, 1, 1}, 0, 3, {0, 0, 0, 1, 1}, {0, 0, 0, 0, 1}},
      {{0, 0, 0, 0, 0}, 3, {1, 1, 1}, 0, -1, {0, 0, 0, 1, 1}, {0, 0, 0, 0, 1}},
      {{1, 1, 1, 1, 1}, 0, {5, 2, 4, 6, 5}, 1, 4, {3, 5, 7, 1, 1}, {1, 5, 1, 1, 1}},
      {{1, 2, 3}, 3, {9, 9}, 0, 2, {1, 2, 3}, {1, 2, 3}},  // pos at the end: nothing added
      {{1, 2, 3}, 1, {9, 9}, 1, 1, {1, 2, 3}, {1, 2, 3}},  // empty segment
      {{1, 2, 3}, 2, {4}, 0, 1, {1, 2, 7}, {1, 2, 7}},     // one value: Hann weight 1
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "pos " << c.pos << " start " << c.start << " end " << c.end);
    Matrix a = row(c.a);
    Matrix b = row(c.b);
    Matrix out = filled_row(static_cast<int>(c.a.size()), 7.0);
    ASSERT_EQ(QNTP_doublevector_overlap_and_add(a.get(), c.pos, b.get(), c.start, c.end, out.get()), 1);
    EXPECT_EQ(values(out.get()), c.plain);
    ASSERT_EQ(QNTP_doublevector_hanning_overlap_and_add(a.get(), c.pos, b.get(), c.start, c.end,
                                                        out.get()),
              1);
    std::vector<double> got = values(out.get());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.hann[i], 1e-15) << i;
    // In place into a gives the same.
    ASSERT_EQ(QNTP_doublevector_overlap_and_add(a.get(), c.pos, b.get(), c.start, c.end, a.get()), 1);
    EXPECT_EQ(values(a.get()), c.plain);
  }
}

// For pos 2 and start 0 a forward walk would first store 10 at index 0, and index 2 would then
// become 10 + 10 = 20, not 11. For pos 0 and start 2 a backward walk would store 10 at index 5
// before index 3 has read the 6 there.
TEST(OverlapAdd, OutputOverTheSegmentReadsEachValueBeforeReplacingIt) {
  // out is b: the walk direction must follow where the segment lies relative to pos.
  struct Case {
    int pos, start;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {0, 2, {13, 14, 15, 16, 10, 10}},  // reads ahead of the writes
      {2, 0, {10, 10, 11, 12, 13, 14}},  // reads behind the writes
  };
  for (const Case &c : cases) {
    Matrix a = filled_row(6, 10.0);
    Matrix b = row({1, 2, 3, 4, 5, 6});
    ASSERT_EQ(QNTP_doublevector_overlap_and_add(a.get(), c.pos, b.get(), c.start, c.start + 4, b.get()), 1);
    EXPECT_EQ(values(b.get()), c.expected);
  }
}

// Position 5 is past the four values of a and refused, whereas a position equal to the length is
// accepted in the earlier table and adds nothing. The plain and the Hann form must apply the same
// checks.
TEST(OverlapAdd, RefusesBadPositionsAndSegments) {
  Matrix a = row({1, 2, 3, 4});
  Matrix b = row({1, 1});
  Matrix out = filled_row(4, 7.0);
  Matrix column = matrix(4, 1);
  Matrix general = matrix(2, 3);
  struct Case {
    const char *what;
    int pos, start, end;
    const QNTP_doublematrix *b;
    QNTP_doublematrix *out;
  };
  const Case cases[] = {
      {"negative position", -1, 0, 2, b.get(), out.get()},
      {"position past the end", 5, 0, 2, b.get(), out.get()},
      {"start after end", 0, 2, 1, b.get(), out.get()},
      {"end past b", 0, 0, 3, b.get(), out.get()},
      {"negative start", 0, -1, 2, b.get(), out.get()},
      {"out of another shape", 0, 0, 2, b.get(), column.get()},
      {"segment not a vector", 0, 0, 2, general.get(), out.get()},
      {"missing segment", 0, 0, 2, nullptr, out.get()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QNTP_doublevector_overlap_and_add(a.get(), c.pos, c.b, c.start, c.end, c.out), 0);
    EXPECT_EQ(QNTP_doublevector_hanning_overlap_and_add(a.get(), c.pos, c.b, c.start, c.end, c.out), 0);
    EXPECT_EQ(values(out.get()), std::vector<double>(4, 7.0));
    EXPECT_EQ(values(column.get()), std::vector<double>(4, 0.0));
  }
}

// fftshift moves the last n / 2 values to the front, ifftshift the first n / 2 to the back. For n
// = 5 that is 4, 5, 1, 2, 3 against 3, 4, 5, 1, 2. For even n both are the same rotation, so it
// takes odd lengths to tell them apart.
TEST(Rotations, ShiftsRotateByHalfAndUndoEachOther) {
  // The returned Matrix is a temporary that lives until the whole expression ends, so its pointer
  // is still valid inside values.
  EXPECT_EQ(values([] {
              Matrix x = row({1, 2, 3, 4, 5});
              QNTP_doublevector_fftshift(x.get(), x.get());
              return x;
            }().get()),
            (std::vector<double>{4, 5, 1, 2, 3}));
  for (int n = 1; n <= 9; ++n) {
    SCOPED_TRACE(n);
    std::vector<double> v = range(1, n);
    std::vector<double> right = v, left = v, reversed = v;
    std::rotate(right.begin(), right.end() - n / 2, right.end());
    std::rotate(left.begin(), left.begin() + n / 2, left.end());
    std::reverse(reversed.begin(), reversed.end());

    Matrix x = row(v);
    Matrix out = filled_row(n, 0.0);
    ASSERT_EQ(QNTP_doublevector_fftshift(x.get(), out.get()), 1);
    EXPECT_EQ(values(out.get()), right);
    ASSERT_EQ(QNTP_doublevector_ifftshift(out.get(), out.get()), 1);  // in place undoes it
    EXPECT_EQ(values(out.get()), v);
    ASSERT_EQ(QNTP_doublevector_ifftshift(x.get(), out.get()), 1);
    EXPECT_EQ(values(out.get()), left);
    ASSERT_EQ(QNTP_doublevector_fftshift(out.get(), out.get()), 1);
    EXPECT_EQ(values(out.get()), v);
    ASSERT_EQ(QNTP_doublevector_reverse(x.get(), out.get()), 1);
    EXPECT_EQ(values(out.get()), reversed);
    ASSERT_EQ(QNTP_doublevector_reverse(x.get(), x.get()), 1);
    EXPECT_EQ(values(x.get()), reversed);
  }
  Matrix x = row({1, 2, 3});
  Matrix longer = filled_row(4, 7.0);
  EXPECT_EQ(QNTP_doublevector_fftshift(x.get(), longer.get()), 0);
  EXPECT_EQ(QNTP_doublevector_ifftshift(x.get(), longer.get()), 0);
  EXPECT_EQ(QNTP_doublevector_reverse(x.get(), longer.get()), 0);
  EXPECT_EQ(values(longer.get()), std::vector<double>(4, 7.0));
}

}  // namespace
