/*
 * Tests the double matrix and vector functions: shape checks, construction, access, copies,
 * transposition, arithmetic, statistics, generators and products. Inputs come mostly from mat,
 * which takes rows, columns and optional items in row order; Mat owns them, and items reads a
 * result back as one flat vector, so a whole matrix is compared at once. Many tests run a table of
 * cases, often sending a checked function and its unsafe twin through the same input. Output
 * matrices are often filled with a value such as 7 or 9 beforehand, so that a refused call shows
 * as an untouched output.
 */
#include "foundation/qntp_doublematrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "foundation/qntp_doublematrix_internal.h"
#include "foundation/qntp_doublevector.h"
#include "tests/foundation/doublematrix_test_util.h"

namespace {

using dmtest::items;
using dmtest::mat;

// Owns one matrix for the length of a scope and deletes it at the end, also when a failed ASSERT
// leaves the test early. It may hold null, which the delete function accepts.
struct Mat {
  QNTP_doublematrix *m;
  explicit Mat(QNTP_doublematrix *p) : m(p) {}
  ~Mat() { QNTP_doublematrix_delete(m); }
  // A copy would give the same matrix two owners, and it would be deleted twice.
  Mat(const Mat &) = delete;
  Mat &operator=(const Mat &) = delete;
  // Implicit, so that a Mat can stand where a function takes a raw pointer. Ownership stays here:
  // the receiver must not delete it.
  operator QNTP_doublematrix *() const { return m; }
  QNTP_doublematrix *operator->() const { return m; }
};

// Compares the stored bytes, so 0.0 and -0.0 differ although == calls them equal, and a NaN
// matches a NaN with the same bits.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---------------------------------------------------------------- the record and its checks

TEST(DoubleMatrix, ShapeCodes) {
  struct Case { int32_t rows, cols; int shape; };
  // A 1 x 1 matrix has its own code 1, although it is also square, a row and a column. Any size of
  // 0 gives code 0, whatever the other size is.
  const Case cases[] = {{1, 1, 1}, {3, 3, 2}, {1, 5, 3}, {5, 1, 4}, {2, 3, 5}, {0, 4, 0}, {4, 0, 0}};
  for (const Case &c : cases) {
    Mat m(QNTP_doublematrix_new(c.rows, c.cols));
    EXPECT_EQ(QNTP_doublematrix_get_shape_type(m), c.shape) << c.rows << "x" << c.cols;
    // Every shape but the general one counts as a vector.
    EXPECT_EQ(_QNTP_doublematrix_checkisvec(m), c.shape != 5 ? 1 : 0) << c.rows << "x" << c.cols;
  }
  // Null shares shape code 0 with the empty matrices above, yet it is not a vector while they are.
  // The two checks cannot stand in for each other.
  EXPECT_EQ(QNTP_doublematrix_get_shape_type(nullptr), 0);
  EXPECT_EQ(_QNTP_doublematrix_checkisvec(nullptr), 0);
}

TEST(DoubleMatrix, CheckmemNeedsStorageMatchingTheShape) {
  Mat ok(mat(2, 3));
  EXPECT_EQ(_QNTP_doublematrix_checkmem(ok), 1);
  // The header and the storage agree here on 0 items, but the check still fails: a matrix without
  // items does not pass as usable storage.
  Mat empty(mat(0, 4));
  EXPECT_EQ(_QNTP_doublematrix_checkmem(empty), 0);
  EXPECT_EQ(_QNTP_doublematrix_checkmem(nullptr), 0);
  Mat lying(mat(2, 3));
  lying->rows = 3;  // the header no longer matches its items
  EXPECT_EQ(_QNTP_doublematrix_checkmem(lying), 0);
  // With the right row count back, the missing array is the one thing left that can make the next
  // check fail.
  lying->rows = 2;
  // Kept so that the array can be put back below, before Mat deletes the matrix.
  QNTP_doublearray *keep = lying->elements;
  lying->elements = nullptr;
  EXPECT_EQ(_QNTP_doublematrix_checkmem(lying), 0);
  lying->elements = keep;
}

TEST(DoubleMatrix, PositionAndSymmetryChecks) {
  Mat m(mat(2, 3));
  struct Case { int32_t r, c; int in; };
  // Valid rows are 0 and 1, valid columns 0 to 2, so (2, 0) and (0, 3) lie just past each end.
  const Case cases[] = {{0, 0, 1}, {1, 2, 1}, {2, 0, 0}, {0, 3, 0}, {-1, 0, 0}, {0, -1, 0}};
  for (const Case &c : cases) EXPECT_EQ(_QNTP_doublematrix_checkinmat(m, c.r, c.c), c.in) << c.r << "," << c.c;
  // This check takes a flat index over 2 * 3 = 6 items, so 5 is the last one inside. It works on a
  // general matrix too, not just on a vector.
  EXPECT_EQ(_QNTP_doublematrix_checkinvec(m, 5), 1);
  EXPECT_EQ(_QNTP_doublematrix_checkinvec(m, 6), 0);
  EXPECT_EQ(_QNTP_doublematrix_checkinvec(m, -1), 0);

  Mat sym(mat(3, 3, {1, 2, 3, 2, 5, 6, 3, 6, 9}));
  EXPECT_EQ(_QNTP_doublematrix_checkissymmetric(sym), 1);
  // The item at (2, 1) is 7 while its mirror at (1, 2) is 6; one unequal pair is enough.
  Mat asym(mat(3, 3, {1, 2, 3, 2, 5, 6, 3, 7, 9}));
  EXPECT_EQ(_QNTP_doublematrix_checkissymmetric(asym), 0);
  // The two NaN items mirror each other, but NaN does not equal itself, so the pair counts as
  // unequal.
  Mat nan(mat(2, 2, {1, NAN, NAN, 1}));
  EXPECT_EQ(_QNTP_doublematrix_checkissymmetric(nan), 0);
  // A 0 x 0 matrix has no pair that could differ and counts as symmetric. The 2 x 3 matrix below
  // fails because it is not square.
  Mat none(mat(0, 0));
  EXPECT_EQ(_QNTP_doublematrix_checkissymmetric(none), 1);
  EXPECT_EQ(_QNTP_doublematrix_checkissymmetric(m), 0);
}

TEST(DoubleMatrix, ConstructorsZeroFillAndRefuseNegativeSizes) {
  Mat m(QNTP_doublematrix_new(3, 4));
  ASSERT_NE(m.m, nullptr);
  EXPECT_EQ(items(m), std::vector<double>(12, 0.0));
  Mat id(QNTP_doublematrix_new_identity(3));
  EXPECT_EQ(items(id), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  // Size 0 is valid and gives a real matrix with no items, whereas a negative size, below, gives
  // null.
  Mat id0(QNTP_doublematrix_new_identity(0));
  ASSERT_NE(id0.m, nullptr);
  EXPECT_EQ(QNTP_doublematrix_numel(id0), 0);
  Mat row(QNTP_doublevector_new_row(4)), col(QNTP_doublevector_new_column(4));
  EXPECT_EQ(QNTP_doublematrix_get_shape_type(row), QNTP_DOUBLEMATRIX_SHAPE_ROW);
  EXPECT_EQ(QNTP_doublematrix_get_shape_type(col), QNTP_DOUBLEMATRIX_SHAPE_COLUMN);
  EXPECT_EQ(QNTP_doublematrix_new(-1, 3), nullptr);
  // More items than an array may hold is refused, not wrapped around.
  EXPECT_EQ(QNTP_doublematrix_new(1 << 20, 1 << 20), nullptr);
  // The getters treat null as an empty matrix: size 0, no storage, and square, as 0 rows equal 0
  // columns.
  EXPECT_EQ(QNTP_doublematrix_m(nullptr), 0);
  EXPECT_EQ(QNTP_doublematrix_numel(nullptr), 0);
  EXPECT_EQ(QNTP_doublematrix_getptr(nullptr), nullptr);
  EXPECT_EQ(QNTP_doublematrix_is_square(nullptr), 1);
  QNTP_doublematrix_delete(nullptr);
}

TEST(DoubleMatrix, ResizeAndClearLeaveEveryElementZero) {
  // Within the initial capacity a cleared array keeps its old values; they must not show.
  Mat m(mat(2, 2, {1, 2, 3, 4}));
  // From 4 items down to 3, so the old values 1, 2, 3 would still be in place if resize changed
  // just the header.
  ASSERT_EQ(QNTP_doublematrix_resize(m, 1, 3), 1);
  EXPECT_EQ(items(m), std::vector<double>(3, 0.0));
  // Fills with a nonzero value again, since leftovers could not be told from fresh zeros
  // otherwise.
  QNTP_doublematrix_fill(m, 7.0);
  // The item count stays at 3 and the shape alone turns. Resize zeroes the items even then, so it
  // cannot serve as a reshape that keeps values.
  ASSERT_EQ(QNTP_doublematrix_resize(m, 3, 1), 1);
  EXPECT_EQ(m->rows, 3);
  EXPECT_EQ(items(m), std::vector<double>(3, 0.0));
  QNTP_doublematrix_fill(m, 7.0);
  QNTP_doublematrix_clear(m);
  EXPECT_EQ(items(m), std::vector<double>(3, 0.0));
  // A refused resize leaves the old shape in force.
  EXPECT_EQ(QNTP_doublematrix_resize(m, -1, 2), 0);
  EXPECT_EQ(m->rows, 3);
}

TEST(DoubleMatrix, VectorResizeKeepsOrientation) {
  struct Case { int32_t rows, cols; int ok; int32_t rows_after, cols_after; };
  // A row grows along its columns, a column along its rows, and a 1 x 1 matrix becomes a row.
  // Square and empty matrices are refused here, although checkisvec accepts both, so that check
  // does not tell whether a resize will work.
  const Case cases[] = {{1, 3, 1, 1, 5}, {3, 1, 1, 5, 1}, {1, 1, 1, 1, 5},
                        {2, 2, 0, 2, 2}, {2, 3, 0, 2, 3}, {0, 3, 0, 0, 3}};
  for (const Case &c : cases) {
    Mat v(QNTP_doublematrix_new(c.rows, c.cols));
    // The 9s show that a resized vector starts again from zeros: 1 x 3 of 9s becomes five zeros,
    // not three 9s and two zeros.
    QNTP_doublematrix_fill(v, 9.0);
    EXPECT_EQ(QNTP_doublevector_resize(v, 5), c.ok) << c.rows << "x" << c.cols;
    EXPECT_EQ(v->rows, c.rows_after);
    EXPECT_EQ(v->cols, c.cols_after);
    if (c.ok) {
      EXPECT_EQ(items(v), std::vector<double>(5, 0.0));
    }
  }
}

TEST(DoubleMatrix, ElementAccessOutOfRangeReadsZeroAndWritesNothing) {
  Mat m(mat(2, 3, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(QNTP_doublematrix_get(m, 1, 2), 6.0);
  EXPECT_EQ(QNTP_doublematrix_get(m, 2, 0), 0.0);
  EXPECT_EQ(QNTP_doublematrix_get(m, 0, -1), 0.0);
  // Column 3 must be tested by itself: as a flat index, 0 * 3 + 3 = 3 is still inside the storage
  // and would overwrite the 4 that begins the next row.
  EXPECT_EQ(QNTP_doublematrix_set(m, 0, 3, 9.0), 0);
  EXPECT_EQ(QNTP_doublematrix_set(m, 1, 0, 9.0), 1);
  EXPECT_EQ(items(m), (std::vector<double>{1, 2, 3, 9, 5, 6}));
  // A general matrix is no vector: every index reads 0.0.
  for (int i = -1; i < 7; ++i) EXPECT_EQ(QNTP_doublevector_get(m, i), 0.0) << i;
  // Even index 0, which exists in the storage, is refused because the shape is general.
  EXPECT_EQ(QNTP_doublevector_set(m, 0, 1.0), 0);
  Mat v(mat(1, 3, {7, 8, 9}));
  EXPECT_EQ(QNTP_doublevector_get(v, 2), 9.0);
  EXPECT_EQ(QNTP_doublevector_get(v, 3), 0.0);
  EXPECT_EQ(QNTP_doublevector_get(v, -1), 0.0);
  EXPECT_EQ(QNTP_doublevector_set(v, 3, 1.0), 0);
  EXPECT_EQ(QNTP_doublematrix_get_row_ptr(v, 0), QNTP_doublematrix_getptr(v));
}

TEST(DoubleMatrix, RowsColumnsAndIndexedColumns) {
  Mat m(mat(2, 3, {1, 2, 3, 4, 5, 6}));
  // The -1 items mark what a call leaves alone, in this row and in the column below.
  Mat row(mat(1, 2, {-1, -1}));
  QNTP_doublematrix_get_row(m, 1, row);  // only as many items as dst has columns
  EXPECT_EQ(items(row), (std::vector<double>{4, 5}));
  // A row outside the source does not leave the output as it was: it is overwritten with zeros.
  QNTP_doublematrix_get_row(m, 5, row);
  EXPECT_EQ(items(row), (std::vector<double>{0, 0}));
  Mat col(mat(3, 1, {-1, -1, -1}));
  // The source has 2 rows, so two items are written and the third keeps its -1. The missing column
  // -1 below also writes just two zeros.
  QNTP_doublematrix_get_column(m, 2, col);
  EXPECT_EQ(items(col), (std::vector<double>{3, 6, -1}));
  QNTP_doublematrix_get_column(m, -1, col);
  EXPECT_EQ(items(col), (std::vector<double>{0, 0, -1}));

  Mat dst(mat(3, 4));
  // Row 2 of a 3 x 4 matrix starts at flat index 2 * 4 = 8. Three items are copied there, and the
  // fourth column keeps its 0.
  EXPECT_EQ(QNTP_doublematrix_copy_row(m, 1, dst, 2), 1);
  EXPECT_EQ(items(dst), (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0, 4, 5, 6, 0}));
  EXPECT_EQ(QNTP_doublematrix_copy_row(m, 2, dst, 0), 0);
  EXPECT_EQ(QNTP_doublematrix_copy_row(dst, 0, m, 0), 0);  // 4 columns do not fit in 3

  const int32_t idx_values[] = {2, -1, 3, 0};
  QNTP_intarray *idx = QNTP_array_new(8, 64, sizeof(int32_t), 0);
  ASSERT_EQ(QNTP_array_append(idx, idx_values, 4), 1);
  Mat picked(mat(2, 4));
  // Without the 9s, the zero columns asked for by -1 and 3 could not be told from columns that
  // were skipped.
  QNTP_doublematrix_fill(picked, 9.0);
  // Each output column follows one index: 2, -1, 3, 0 turns the row {1, 2, 3} into {3, 0, 0, 1}
  // and {4, 5, 6} into {6, 0, 0, 4}.
  EXPECT_EQ(QNTP_doublematrix_get_column_byidxs(m, idx, picked), 1);
  // An index of -1 or of cols itself gives a column of zeros.
  EXPECT_EQ(items(picked), (std::vector<double>{3, 0, 0, 1, 6, 0, 0, 4}));
  // The source has 3 columns: index 3 still means a column of zeros, and 4 is the first index
  // above it that is refused.
  const int32_t too_far = 4;
  ASSERT_EQ(QNTP_array_append(idx, &too_far, 1), 1);
  // Five columns are enough for the five indexes, so the refusal below comes from the index 4 and
  // not from the output size.
  Mat wide(mat(2, 5));
  EXPECT_EQ(QNTP_doublematrix_get_column_byidxs(m, idx, wide), 0);
  EXPECT_EQ(QNTP_doublematrix_get_column_byidxs(m, idx, picked), 0);  // too few columns
  QNTP_array_delete(idx);
}

TEST(DoubleMatrix, BlockCopies) {
  Mat src(mat(2, 2, {1, 2, 3, 4}));
  Mat dst(mat(3, 3, {9, 9, 9, 9, 9, 9, 9, 9, 9}));
  // Rows are placed by the column count of the output: the second source row {3, 4} lands at flat
  // index 3, not 2, and the rest of the 9s stay.
  EXPECT_EQ(QNTP_doublematrix_copy_content(src, dst), 1);
  EXPECT_EQ(items(dst), (std::vector<double>{1, 2, 9, 3, 4, 9, 9, 9, 9}));
  EXPECT_EQ(QNTP_doublematrix_copy_content(nullptr, dst), 0);
  EXPECT_EQ(QNTP_doublematrix_copy_content(dst, src), 0);  // 3 x 3 does not fit in 2 x 2

  Mat big(mat(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  Mat out(mat(2, 2, {-1, -1, -1, -1}));
  // The four numbers are first row, row count, first column and column count. A count of 0 rows
  // copies nothing and still succeeds.
  EXPECT_EQ(QNTP_doublematrix_sub_doublematrix(big, 0, 0, 0, 2, out), 1);
  EXPECT_EQ(items(out), std::vector<double>(4, -1));
  // Two rows from row 2 would need rows 2 and 3, but the last row is 2.
  EXPECT_EQ(QNTP_doublematrix_sub_doublematrix(big, 2, 2, 0, 2, out), 0);
  // Two rows from 1 and two columns from 1 give 5, 6, 8, 9.
  EXPECT_EQ(QNTP_doublematrix_sub_doublematrix(big, 1, 2, 1, 2, out), 1);
  EXPECT_EQ(items(out), (std::vector<double>{5, 6, 8, 9}));
  // Positions above or left of the source read as 0.0.
  EXPECT_EQ(QNTP_doublematrix_sub_doublematrix(big, -1, 2, -1, 2, out), 1);
  // Rows -1 and 0 meet columns -1 and 0, so just the last output item falls on the source, at (0,
  // 0).
  EXPECT_EQ(items(out), (std::vector<double>{0, 0, 0, 1}));

  Mat twin(mat(2, 2));
  EXPECT_EQ(QNTP_doublematrix_copy_content_unsafe(src, twin), 1);
  EXPECT_EQ(items(twin), items(src));
}

TEST(DoubleMatrix, Transposition) {
  Mat v(mat(5, 1, {1, 2, 3, 4, 5}));
  // A vector holds its items in the same order either way, so transposing it in place comes down
  // to swapping rows and cols.
  EXPECT_EQ(QNTP_doublematrix_transpose(v, v), 1);
  EXPECT_EQ(v->rows, 1);
  EXPECT_EQ(v->cols, 5);
  EXPECT_EQ(items(v), (std::vector<double>{1, 2, 3, 4, 5}));

  Mat sq(mat(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // A square matrix keeps its shape, so it can be its own output: mirrored items change places and
  // the diagonal stays.
  EXPECT_EQ(QNTP_doublematrix_transpose(sq, sq), 1);
  EXPECT_EQ(items(sq), (std::vector<double>{1, 4, 7, 2, 5, 8, 3, 6, 9}));

  Mat g(mat(2, 3, {1, 2, 3, 4, 5, 6}));
  // The transpose of a 2 x 3 matrix needs a 3 x 2 output, which the matrix itself is not. The call
  // is refused with shape and items unchanged.
  EXPECT_EQ(QNTP_doublematrix_transpose(g, g), 0);
  EXPECT_EQ(g->rows, 2);
  EXPECT_EQ(items(g), (std::vector<double>{1, 2, 3, 4, 5, 6}));

  Mat t(mat(3, 2));
  EXPECT_EQ(QNTP_doublematrix_transpose(g, t), 1);
  EXPECT_EQ(items(t), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  Mat wrong(mat(2, 3));
  EXPECT_EQ(QNTP_doublematrix_transpose(g, wrong), 0);
  EXPECT_EQ(items(wrong), std::vector<double>(6, 0.0));

  // Larger than one tile of the blocked copy, with ragged edges.
  Mat big(QNTP_doublematrix_new(37, 70)), bt(QNTP_doublematrix_new(70, 37));
  // Item (r, c) holds r * 70 + c, a different number at each position, so a misplaced item is
  // caught and its value tells where it came from.
  for (int i = 0; i < 37 * 70; ++i) QNTP_doublematrix_getptr(big)[i] = i;
  ASSERT_EQ(QNTP_doublematrix_transpose(big, bt), 1);
  for (int r = 0; r < 37; ++r)
    for (int c = 0; c < 70; ++c) ASSERT_EQ(QNTP_doublematrix_get(bt, c, r), r * 70 + c);
}

TEST(DoubleMatrix, ArrayWrapperIsAColumnOverTheArray) {
  QNTP_doublearray *a = QNTP_array_new(8, 64, sizeof(double), 0);
  const double values[] = {1, 2, 3};
  ASSERT_EQ(QNTP_array_append(a, values, 3), 1);
  // The row count comes from the number of items in the array at this point, 3, after the append.
  QNTP_doublevector *v = QNTP_doublevector_arraywrapper_new(a);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->rows, 3);
  EXPECT_EQ(v->cols, 1);
  EXPECT_EQ(QNTP_doublematrix_sum_elements(v), 6.0);
  // A wrapper has its own delete function, which leaves the array behind it alone; the array is
  // deleted by its owner two lines down.
  QNTP_doublevector_arraywrapper_delete(v);
  EXPECT_EQ(a->count, 3u);  // the array survives its wrapper
  QNTP_array_delete(a);
  EXPECT_EQ(QNTP_doublevector_arraywrapper_new(nullptr), nullptr);
}

// ---------------------------------------------------------------- arithmetic

TEST(DoubleMatrixArith, ElementwiseOperations) {
  using Fn = int (*)(const QNTP_doublematrix *, const QNTP_doublematrix *, QNTP_doublematrix *);
  struct Case { const char *name; Fn safe, unsafe; std::vector<double> expected; };
  // The inputs are {1, 3, 0.5, 10} and {2, -2, 2, 4}. Every result is exact in binary, for
  // instance 10 / 4 = 2.5, so comparing with == is enough.
  const Case cases[] = {
      {"multiply", QNTP_doublematrix_elementwise_multiply, QNTP_doublematrix_elementwise_multiply_unsafe, {2, -6, 1, 40}},
      {"divide", QNTP_doublematrix_elementwise_divide, QNTP_doublematrix_elementwise_divide_unsafe, {0.5, -1.5, 0.25, 2.5}},
      {"add", QNTP_doublematrix_elementwise_add, QNTP_doublematrix_elementwise_add_unsafe, {3, 1, 2.5, 14}},
      {"subtract", QNTP_doublematrix_elementwise_subtract, QNTP_doublematrix_elementwise_subtract_unsafe, {-1, 5, -1.5, 6}},
  };
  for (const Case &c : cases) {
    // Built anew for each case, because the in-place run below overwrites a.
    Mat a(mat(2, 2, {1, 3, 0.5, 10})), b(mat(2, 2, {2, -2, 2, 4})), out(mat(2, 2));
    EXPECT_EQ(c.safe(a, b, out), 1) << c.name;
    EXPECT_EQ(items(out), c.expected) << c.name;
    Mat out2(mat(2, 2));
    EXPECT_EQ(c.unsafe(a, b, out2), 1) << c.name;
    EXPECT_EQ(items(out2), c.expected) << c.name;
    // In place gives the same.
    EXPECT_EQ(c.safe(a, b, a), 1) << c.name;
    EXPECT_EQ(items(a), c.expected) << c.name;
    // Shapes that differ are refused before anything is written.
    Mat b3(mat(1, 4, {1, 1, 1, 1})), o3(mat(4, 1, {7, 7, 7, 7}));
    // The 1 x 4 matrix has as many items as the 2 x 2 one, so an equal item count is not accepted
    // in place of an equal shape.
    EXPECT_EQ(c.safe(a, b3, out), 0) << c.name;
    EXPECT_EQ(c.safe(a, b, o3), 0) << c.name;
    EXPECT_EQ(items(o3), std::vector<double>(4, 7)) << c.name;
    EXPECT_EQ(c.safe(nullptr, b, out), 0) << c.name;
  }
}

TEST(DoubleMatrixArith, OutputOverlappingAnInputShiftedGoesItemByItem) {
  // Two headers over one buffer, the output one item ahead of the input: the definition reads
  // each input item after the previous output item was written.
  double buf[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  double want[12];
  std::memcpy(want, buf, sizeof buf);
  // Builds the expected chain: 1, 2, 4, 8 and so on. Reading several inputs before writing would
  // make the fourth item 3 * 2 = 6 from the old buffer, instead of 4 * 2 = 8.
  for (int i = 0; i < 11; ++i) want[i + 1] = want[i] * 2.0;
  QNTP_array in_items{}, out_items{};
  // 11 items, not 12: the output starts at buf + 1, so its last item is buf[11], the end of the
  // buffer.
  in_items.count = out_items.count = 11;
  in_items.elem_size = out_items.elem_size = sizeof(double);
  in_items.data = buf;
  out_items.data = buf + 1;
  // These headers live on the stack over borrowed memory, so they are not wrapped in Mat and must
  // not be deleted.
  QNTP_doublematrix in{1, 11, &in_items}, out{1, 11, &out_items};
  ASSERT_EQ(QNTP_doublematrix_scalar_multiply(&in, &out, 2.0), 1);
  EXPECT_EQ(std::vector<double>(buf, buf + 12), std::vector<double>(want, want + 12));
}

TEST(DoubleMatrixArith, DivisionByZeroIsRefusedButNaNIsNot) {
  Mat a(mat(1, 3, {1, 2, 3})), out(mat(1, 3, {7, 7, 7}));
  // -0.0 compares equal to 0.0 and is refused like it. NaN does not compare equal to zero, so it
  // goes through and ends up in the result.
  Mat zero(mat(1, 3, {1, 0.0, 1})), negzero(mat(1, 3, {1, -0.0, 1})), nan(mat(1, 3, {1, NAN, 1}));
  EXPECT_EQ(QNTP_doublematrix_elementwise_divide(a, zero, out), 0);
  EXPECT_EQ(QNTP_doublematrix_elementwise_divide(a, negzero, out), 0);
  // The first divisor is 1 and could have been used, yet out[0] is still 7: the divisors are
  // checked before anything is written.
  EXPECT_EQ(items(out), std::vector<double>(3, 7));
  EXPECT_EQ(QNTP_doublematrix_elementwise_divide(a, nan, out), 1);
  EXPECT_TRUE(std::isnan(items(out)[1]));

  EXPECT_EQ(QNTP_doublematrix_scalar_divide(a, out, 0.0), 0);
  EXPECT_EQ(QNTP_doublematrix_scalar_divide(a, out, -0.0), 0);
  EXPECT_EQ(QNTP_doublematrix_element_divide(a, 0, 0, out, 0.0), 0);
  Mat col(mat(3, 1, {2, 0, 1})), m(mat(3, 2, {1, 2, 3, 4, 5, 6})), mo(mat(3, 2));
  // The repeated-vector division refuses a zero even in its unsafe form.
  EXPECT_EQ(QNTP_doublematrix_repeated_vector_divide(m, col, mo), 0);
  EXPECT_EQ(QNTP_doublematrix_repeated_vector_divide_unsafe(m, col, mo), 0);
  // Row 0 has the usable divisor 2 but was not written either: the zero in the middle stops the
  // whole call.
  EXPECT_EQ(items(mo), std::vector<double>(6, 0.0));
  // A true division, not a multiplication by the reciprocal: 0.3 / 0.1 differs from 0.3 * 10.
  Mat p(mat(1, 1, {0.3})), q(mat(1, 1));
  EXPECT_EQ(QNTP_doublematrix_scalar_divide(p, q, 0.1), 1);
  // 0.3 / 0.1 gives 2.9999999999999996, while 0.3 * 10 gives 3.
  EXPECT_TRUE(same_bits(items(q)[0], 0.3 / 0.1));
}

TEST(DoubleMatrixArith, RepeatedVectorShapes) {
  Mat a(mat(2, 3, {11, 12, 13, 21, 22, 23})), out(mat(2, 3));
  Mat col(mat(2, 1, {10, 20}));
  // A column holds one item per row of the matrix: 10 is taken from all of row 0 and 20 from all
  // of row 1.
  EXPECT_EQ(QNTP_doublematrix_repeated_vector_subtract(a, col, out), 1);
  EXPECT_EQ(items(out), (std::vector<double>{1, 2, 3, 1, 2, 3}));
  Mat row(mat(1, 3, {1, 2, 3}));
  // A row holds one item per column, so {1, 2, 3} is taken from both rows.
  EXPECT_EQ(QNTP_doublematrix_repeated_vector_subtract(a, row, out), 1);
  EXPECT_EQ(items(out), (std::vector<double>{10, 10, 10, 20, 20, 20}));
  Mat col3(mat(3, 1, {1, 2, 3}));
  // Three items would match the three columns, but they are stored as a column, which must match
  // the two rows. Orientation decides, not length.
  EXPECT_EQ(QNTP_doublematrix_repeated_vector_subtract(a, col3, out), 0);
  Mat sq(mat(2, 2, {1, 1, 1, 1}));
  EXPECT_EQ(QNTP_doublematrix_repeated_vector_add(a, sq, out), 0);

  Mat one(mat(1, 1, {3}));
  // A single item is a column for a matrix of one row, or a row for a matrix of one column. A 2 x
  // 3 matrix is neither, so the item is not spread over it, while the 1 x 4 and 4 x 1 cases below
  // accept it.
  EXPECT_EQ(QNTP_doublematrix_repeated_vector_multiply(a, one, out), 0);
  Mat r4(mat(1, 4, {1, 2, 3, 4})), r4o(mat(1, 4)), c4(mat(4, 1, {1, 2, 3, 4})), c4o(mat(4, 1));
  EXPECT_EQ(QNTP_doublematrix_repeated_vector_multiply(r4, one, r4o), 1);
  EXPECT_EQ(items(r4o), (std::vector<double>{3, 6, 9, 12}));
  EXPECT_EQ(QNTP_doublematrix_repeated_vector_multiply(c4, one, c4o), 1);
  EXPECT_EQ(items(c4o), (std::vector<double>{3, 6, 9, 12}));
  EXPECT_EQ(QNTP_doublematrix_repeated_vector_add(a, row, a), 1);  // in place
  EXPECT_EQ(items(a), (std::vector<double>{12, 14, 16, 22, 24, 26}));
  Mat rdiv(mat(1, 3, {2, 4, 8}));
  // After the in-place add, a holds 12, 14, 16 and 22, 24, 26; column by column these are divided
  // by 2, 4 and 8, as in 14 / 4 = 3.5.
  EXPECT_EQ(QNTP_doublematrix_repeated_vector_divide(a, rdiv, out), 1);
  EXPECT_EQ(items(out), (std::vector<double>{6, 3.5, 2, 11, 6, 3.25}));
}

TEST(DoubleMatrixArith, ScalarOperations) {
  using Fn = int (*)(const QNTP_doublematrix *, QNTP_doublematrix *, double);
  struct Case { Fn safe, unsafe; std::vector<double> expected; };
  const Case cases[] = {
      {QNTP_doublematrix_scalar_multiply, QNTP_doublematrix_scalar_multiply_unsafe, {-4, 2, 8}},
      {QNTP_doublematrix_scalar_divide, QNTP_doublematrix_scalar_divide_unsafe, {-1, 0.5, 2}},
      {QNTP_doublematrix_scalar_add, QNTP_doublematrix_scalar_add_unsafe, {0, -3, -6}},
      {QNTP_doublematrix_scalar_subtract, QNTP_doublematrix_scalar_subtract_unsafe, {4, 1, -2}},
  };
  for (const Case &c : cases) {
    Mat a(mat(3, 1, {2, -1, -4})), out(mat(3, 1)), other(mat(1, 3, {7, 7, 7}));
    // With -2 and the items 2, -1, -4, subtracting gives 2 - (-2) = 4, then 1 and -2.
    EXPECT_EQ(c.safe(a, out, -2.0), 1);
    EXPECT_EQ(items(out), c.expected);
    Mat out2(mat(3, 1));
    EXPECT_EQ(c.unsafe(a, out2, -2.0), 1);
    EXPECT_EQ(items(out2), c.expected);
    // The same three items in the other orientation are refused, and the 7s remain.
    EXPECT_EQ(c.safe(a, other, -2.0), 0);
    EXPECT_EQ(items(other), std::vector<double>(3, 7));
  }
}

TEST(DoubleMatrixArith, ElementFunctionsMarkOutOfDomainValues) {
  const double inf = std::numeric_limits<double>::infinity();
  using Fn = int (*)(const QNTP_doublematrix *, QNTP_doublematrix *);
  struct Case { const char *name; Fn safe, unsafe; std::vector<double> in, expected; };
  // The out-of-domain marks differ by function: sqrt of a negative gives -1e9, both logarithms
  // give 1e9. Log of 0 is not marked but stays minus infinity, and exp of 1000 overflows to
  // infinity.
  const Case cases[] = {
      {"sqrt", QNTP_doublematrix_sqrt, QNTP_doublematrix_sqrt_unsafe, {-4, 0, 9}, {-1e9, 0, 3}},
      {"log", QNTP_doublematrix_log, QNTP_doublematrix_log_unsafe, {-1, 0, 1}, {1e9, -inf, 0}},
      {"log10", QNTP_doublematrix_log10, QNTP_doublematrix_log10_unsafe, {-1, 0, 1000}, {1e9, -inf, 3}},
      {"exp", QNTP_doublematrix_exp, QNTP_doublematrix_exp_unsafe, {0, 1000, -inf}, {1, inf, 0}},
      {"abs", QNTP_doublematrix_abs, QNTP_doublematrix_abs_unsafe, {-2, 0, 3}, {2, 0, 3}},
  };
  for (const Case &c : cases) {
    Mat a(mat(1, 3)), out(mat(1, 3)), out2(mat(1, 3));
    for (int i = 0; i < 3; ++i) QNTP_doublematrix_getptr(a)[i] = c.in[i];
    EXPECT_EQ(c.safe(a, out), 1) << c.name;
    EXPECT_EQ(items(out), c.expected) << c.name;
    EXPECT_EQ(c.unsafe(a, out2), 1) << c.name;
    EXPECT_EQ(items(out2), c.expected) << c.name;
    Mat wrong(mat(3, 1));
    EXPECT_EQ(c.safe(a, wrong), 0) << c.name;
  }
  // The sign of zero: abs clears it, sqrt keeps it.
  Mat z(mat(1, 2, {-0.0, NAN})), zo(mat(1, 2));
  ASSERT_EQ(QNTP_doublematrix_abs(z, zo), 1);
  EXPECT_TRUE(same_bits(items(zo)[0], 0.0));
  EXPECT_TRUE(std::isnan(items(zo)[1]));
  // Neither -0.0 nor NaN is less than zero, so sqrt does not mark them with -1e9 and passes them
  // on.
  ASSERT_EQ(QNTP_doublematrix_sqrt(z, zo), 1);
  EXPECT_TRUE(same_bits(items(zo)[0], -0.0));
  EXPECT_TRUE(std::isnan(items(zo)[1]));
  Mat p(mat(1, 3, {2, -8, 0})), po(mat(1, 3));
  // A negative base works with a whole exponent: -8 to the power 3 is -512.
  EXPECT_EQ(QNTP_doublematrix_pow(p, po, 3.0), 1);
  EXPECT_EQ(items(po), (std::vector<double>{8, -512, 0}));
}

TEST(DoubleMatrixArith, SingleElementUpdates) {
  using Fn = int (*)(const QNTP_doublematrix *, int32_t, int32_t, QNTP_doublematrix *, double);
  struct Case { Fn safe, unsafe; double expected; };
  const Case cases[] = {
      {QNTP_doublematrix_element_multiply, QNTP_doublematrix_element_multiply_unsafe, 30},
      {QNTP_doublematrix_element_divide, QNTP_doublematrix_element_divide_unsafe, 1.2},
      {QNTP_doublematrix_element_add, QNTP_doublematrix_element_add_unsafe, 11},
      {QNTP_doublematrix_element_subtract, QNTP_doublematrix_element_subtract_unsafe, 1},
  };
  for (const Case &c : cases) {
    Mat src(mat(2, 3, {1, 2, 3, 4, 5, 6}));
    Mat dst(mat(2, 3, {9, 9, 9, 9, 9, 9}));
    // The source is copied to the output and then one item is changed, here the 6 at (1, 2), to
    // 30, 1.2, 11 or 1. That is why none of the 9s remain.
    EXPECT_EQ(c.safe(src, 1, 2, dst, 5.0), 1);
    EXPECT_EQ(items(dst), (std::vector<double>{1, 2, 3, 4, 5, c.expected}));
    Mat dst2(mat(2, 3, {9, 9, 9, 9, 9, 9}));
    EXPECT_EQ(c.unsafe(src, 1, 2, dst2, 5.0), 1);
    EXPECT_EQ(items(dst2), items(dst));
    Mat keep(mat(2, 3, {9, 9, 9, 9, 9, 9}));
    // A position outside the matrix is refused before the copy, so the output keeps all its 9s.
    EXPECT_EQ(c.safe(src, 2, 0, keep, 5.0), 0);
    EXPECT_EQ(c.safe(src, 0, 3, keep, 5.0), 0);
    EXPECT_EQ(items(keep), std::vector<double>(6, 9));
    // In place changes one element only.
    EXPECT_EQ(c.safe(src, 1, 2, src, 5.0), 1);
    EXPECT_EQ(items(src), (std::vector<double>{1, 2, 3, 4, 5, c.expected}));
  }
}

// ---------------------------------------------------------------- reductions and generators

TEST(DoubleMatrixStats, MeansSkipMissingValues) {
  struct Case { std::vector<double> values; double mean; };
  // Values at 1e9 and at -1e9 count as missing, as does NaN; values just inside, such as 1e9 - 1,
  // are used. When nothing is left, the mean is itself the mark 1e9.
  const Case cases[] = {{{1, 2, 1e9, 3}, 2}, {{1e9, -1e9}, 1e9}, {{NAN, 4}, 4}, {{-1e9 + 1, 1e9 - 1}, 0}};
  for (const Case &c : cases) {
    Mat m(QNTP_doublematrix_new(1, static_cast<int32_t>(c.values.size())));
    for (size_t i = 0; i < c.values.size(); ++i) QNTP_doublematrix_getptr(m)[i] = c.values[i];
    EXPECT_EQ(QNTP_doublematrix_mean(m), c.mean);
    EXPECT_EQ(QNTP_doublematrix_mean_unsafe(m), c.mean);
  }
  Mat empty(mat(0, 3));
  // No matrix or no items gives -1e9, unlike 1e9, which means that there were items but none was
  // valid.
  EXPECT_EQ(QNTP_doublematrix_mean(empty), -1e9);
  EXPECT_EQ(QNTP_doublematrix_mean(nullptr), -1e9);
}

TEST(DoubleMatrixStats, Variances) {
  struct Case { std::vector<double> values; double mean, var; };
  // The squared distances from the given mean are divided by the valid count less one: {1, 2, 3}
  // gives 2 / 2 = 1 around 2, and 14 / 2 = 7 around 0, so the mean is taken as passed and not
  // worked out again. A single valid item, or a mean of 1e9 or NaN, gives 1e9.
  const Case cases[] = {{{1, 2, 3}, 2, 1}, {{5}, 5, 1e9}, {{1, 2, 3}, 1e9, 1e9},
                        {{1, 2, 3}, NAN, 1e9}, {{1, 1e9, 3, -2e9}, 2, 2}, {{1, 2, 3}, 0, 7}};
  for (const Case &c : cases) {
    Mat m(QNTP_doublematrix_new(static_cast<int32_t>(c.values.size()), 1));
    for (size_t i = 0; i < c.values.size(); ++i) QNTP_doublematrix_getptr(m)[i] = c.values[i];
    EXPECT_EQ(QNTP_doublematrix_var(m, c.mean), c.var) << c.mean;
    EXPECT_EQ(QNTP_doublematrix_var_unsafe(m, c.mean), c.var) << c.mean;
  }
  EXPECT_EQ(QNTP_doublematrix_var(nullptr, 0), -1e9);
}

TEST(DoubleMatrixStats, ExtremesSumsAndTrace) {
  // Both items lie below -1e9 and would count as missing in a mean. The extremes use them all the
  // same, so a search that began at -1e9 would give a wrong maximum.
  Mat neg(mat(1, 2, {-5e9, -4e9}));
  EXPECT_EQ(QNTP_doublematrix_max_value(neg), -4e9);
  EXPECT_EQ(QNTP_doublematrix_min_value(neg), -5e9);
  EXPECT_EQ(QNTP_doublematrix_max_absvalue(neg), 5e9);
  // For null the minimum is 1e9 and the maximum -1e9, so one test for -1e9 does not cover both
  // functions.
  EXPECT_EQ(QNTP_doublematrix_min_value(nullptr), 1e9);
  EXPECT_EQ(QNTP_doublematrix_max_value(nullptr), -1e9);
  EXPECT_EQ(QNTP_doublematrix_max_absvalue(nullptr), -1e9);
  // Sequential order from 0.0: 1e16 + 1 rounds back to 1e16, so the total is 1, not 2.
  Mat order(mat(1, 4, {1e16, 1, -1e16, 1}));
  EXPECT_EQ(QNTP_doublematrix_sum_elements(order), 1.0);
  EXPECT_EQ(QNTP_doublematrix_sum_elements(nullptr), -1e9);
  Mat g(mat(2, 3, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(QNTP_doublematrix_trace(g), -1e9);
  Mat id(QNTP_doublematrix_new_identity(3));
  EXPECT_EQ(QNTP_doublematrix_trace(id), 3.0);
  EXPECT_EQ(QNTP_doublematrix_trace_unsafe(id), 3.0);
  // Two rows but no columns: the diagonal has no item, so going by the row count alone would read
  // storage that is not there.
  Mat nocols(mat(2, 0));
  EXPECT_EQ(QNTP_doublematrix_trace_unsafe(nocols), 0.0);
}

TEST(DoubleMatrixStats, BlockMeansAndVariances) {
  Mat m(mat(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  struct Case { int32_t r0, r1, c0, c1; double mean, var; };
  // Ranges leave out their end: rows 1 to 3 and columns 1 to 3 cover 5, 6, 8, 9, with mean 7 and
  // variance (4 + 1 + 1 + 4) / 3. An empty range inside the matrix gives 1e9, while one that is
  // reversed or reaches outside gives -1e9. One item has a mean but no variance.
  const Case cases[] = {
      {0, 3, 0, 3, 5, 7.5},   {1, 3, 1, 3, 7, 10.0 / 3},
      {1, 1, 0, 3, 1e9, 1e9}, {0, 3, 2, 2, 1e9, 1e9},
      {0, 4, 0, 3, -1e9, -1e9}, {0, 3, -1, 3, -1e9, -1e9},
      {2, 1, 0, 3, -1e9, -1e9}, {0, 3, 0, 4, -1e9, -1e9},
      {0, 1, 0, 1, 1, 1e9},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(QNTP_doublematrix_partial_mean(m, c.r0, c.r1, c.c0, c.c1), c.mean)
        << c.r0 << " " << c.r1 << " " << c.c0 << " " << c.c1;
    // When the expected mean is one of the marks, an ordinary 5.0 is passed, so that the variance
    // result depends on the range and not on a marked mean.
    const double mu = c.mean == 1e9 || c.mean == -1e9 ? 5.0 : c.mean;
    EXPECT_EQ(QNTP_doublematrix_partial_var(m, c.r0, c.r1, c.c0, c.c1, mu), c.var)
        << c.r0 << " " << c.r1 << " " << c.c0 << " " << c.c1;
  }
  // The unsafe form does not reject the reversed range; it finds no item in it and reports 1e9,
  // where the checked form gives -1e9.
  EXPECT_EQ(QNTP_doublematrix_partial_mean_unsafe(m, 2, 1, 0, 3), 1e9);
  EXPECT_EQ(QNTP_doublematrix_partial_var(m, 0, 3, 0, 3, 1e9), 1e9);
}

TEST(DoubleMatrixStats, RowAndColumnStatistics) {
  // Column 1 has one valid item, the 7, and so have rows 0 and 1, with 1 and 3. The marks in the
  // results below come from this.
  Mat m(mat(3, 2, {1, 1e9, 3, 1e9, 5, 7}));
  Mat wrong(mat(1, 3)), cm(mat(1, 2));
  EXPECT_EQ(QNTP_doublematrix_column_mean(m, wrong), 0);
  EXPECT_EQ(QNTP_doublematrix_column_mean(m, cm), 1);
  EXPECT_EQ(items(cm), (std::vector<double>{3, 7}));
  Mat cv(mat(1, 2));
  // Column 0 has mean 3 and gives (4 + 0 + 4) / 2 = 4.
  EXPECT_EQ(QNTP_doublematrix_column_var(m, cm, cv), 1);
  EXPECT_EQ(items(cv), (std::vector<double>{4, 1e9}));  // one valid item in column 1
  // A marked mean spoils its own column, which is reported as 1e9, but the call still succeeds.
  Mat marked(mat(1, 2, {1e9, 7}));
  EXPECT_EQ(QNTP_doublematrix_column_var(m, marked, cv), 1);
  EXPECT_EQ(items(cv)[0], 1e9);
  // Two means for two columns, but stored as a column: the means must form a row, as column_mean
  // writes them.
  Mat col_means(mat(2, 1));
  EXPECT_EQ(QNTP_doublematrix_column_var(m, col_means, cv), 0);

  Mat rm(mat(3, 1)), rwrong(mat(1, 3));
  EXPECT_EQ(QNTP_doublematrix_row_mean(m, rwrong), 0);
  EXPECT_EQ(QNTP_doublematrix_row_mean(m, rm), 1);
  EXPECT_EQ(items(rm), (std::vector<double>{1, 3, 6}));
  Mat rv(mat(3, 1));
  EXPECT_EQ(QNTP_doublematrix_row_var(m, rm, rv), 1);
  // Row 2 holds 5 and 7 around the mean 6, which gives (1 + 1) / 1 = 2.
  EXPECT_EQ(items(rv), (std::vector<double>{1e9, 1e9, 2}));
  Mat rv_row(mat(1, 3));
  EXPECT_EQ(QNTP_doublematrix_row_var(m, rm, rv_row), 0);

  // Wider than one pass of the column kernel, with a ragged last group.
  Mat wide(QNTP_doublematrix_new(4, 19)), wm(QNTP_doublematrix_new(1, 19));
  // Multiples of 0.1 are mostly rounded in binary, so another order of adding could show up in the
  // last bits.
  for (int i = 0; i < 4 * 19; ++i) QNTP_doublematrix_getptr(wide)[i] = i * 0.1;
  ASSERT_EQ(QNTP_doublematrix_column_mean(wide, wm), 1);
  for (int c = 0; c < 19; ++c) {
    double s = 0.0;
    for (int r = 0; r < 4; ++r) s += QNTP_doublematrix_get(wide, r, c);
    // The result must be the sum taken from the top row down and then divided once, bit for bit,
    // however many columns are handled together.
    EXPECT_TRUE(same_bits(QNTP_doublematrix_get(wm, 0, c), s / 4)) << c;
  }
}

TEST(DoubleMatrixStats, Generators) {
  Mat v(mat(1, 5));
  // Both ends are included: five items have four steps of 0.25.
  EXPECT_EQ(QNTP_doublevector_linspace(v, 0, 1), 1);
  EXPECT_EQ(items(v), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
  Mat one(mat(1, 1));
  // One item has no step, as the count less one is 0, and takes the start value 3.
  EXPECT_EQ(QNTP_doublevector_linspace(one, 3, 9), 1);
  EXPECT_EQ(items(one), (std::vector<double>{3}));
  Mat g(mat(2, 3));
  EXPECT_EQ(QNTP_doublevector_linspace(g, 0, 1), 0);

  Mat r(mat(1, 3, {1, 2, 3})), tiled(mat(2, 3));
  EXPECT_EQ(QNTP_doublematrix_tile_rowvector(r, tiled), 1);
  EXPECT_EQ(items(tiled), (std::vector<double>{1, 2, 3, 1, 2, 3}));
  Mat c(mat(3, 1, {1, 2, 3}));
  // The same three items as a column are refused: only a row can be repeated downwards.
  EXPECT_EQ(QNTP_doublematrix_tile_rowvector(c, tiled), 0);

  Mat cs(mat(4, 1, {1, 2, 3, 4}));
  // Works in place, because each total needs just the one before it and the item about to be
  // replaced: 1, 1 + 2, 3 + 3, 6 + 4.
  EXPECT_EQ(QNTP_doublevector_cumsum(cs, cs), 1);
  EXPECT_EQ(items(cs), (std::vector<double>{1, 3, 6, 10}));

  // The 9s show that the items off the diagonal are set to 0, not merely left out.
  Mat d(mat(3, 3, {9, 9, 9, 9, 9, 9, 9, 9, 9}));
  EXPECT_EQ(QNTP_doublevector_to_diagonal(r, d), 1);
  EXPECT_EQ(items(d), (std::vector<double>{1, 0, 0, 0, 2, 0, 0, 0, 3}));
  Mat d2(mat(2, 2));
  EXPECT_EQ(QNTP_doublevector_to_diagonal(r, d2), 0);

  // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The last item is the largest
  // double below 0.5: adding 0.5 and cutting off would give 1, because that sum rounds up to 1.0.
  Mat h(mat(1, 6, {0.5, -0.5, 1.5, 2.5, -2.5, 0.49999999999999994})), ho(mat(1, 6));
  EXPECT_EQ(QNTP_doublematrix_roundf(h, ho), 1);
  EXPECT_EQ(items(ho), (std::vector<double>{1, -1, 2, 3, -3, 0}));
}

TEST(DoubleMatrixStats, RandomFillsAreReproducibleBySeed) {
  Mat a(mat(2, 4)), b(mat(2, 4)), c(mat(2, 4));
  ASSERT_EQ(QNTP_doublematrix_fill_urand(a, 7, -1, 3), 1);
  ASSERT_EQ(QNTP_doublematrix_fill_urand(b, 7, -1, 3), 1);
  EXPECT_EQ(items(a), items(b));
  // The result may lie on either bound, so both tests include it.
  for (double x : items(a)) {
    EXPECT_GE(x, -1);
    EXPECT_LE(x, 3);
  }
  // A negative seed goes on with the sequence instead of starting it again.
  ASSERT_EQ(QNTP_doublematrix_fill_urand(c, -1, -1, 3), 1);
  EXPECT_NE(items(c), items(a));
  // Seed 7 brings back the first sequence although other numbers were drawn in between.
  ASSERT_EQ(QNTP_doublematrix_fill_urand(c, 7, -1, 3), 1);
  EXPECT_EQ(items(c), items(a));
  // The lower bound is above the upper one: the call is refused and the earlier values stay.
  EXPECT_EQ(QNTP_doublematrix_fill_urand(c, 7, 3, -1), 0);
  EXPECT_EQ(items(c), items(a));
}

TEST(DoubleMatrixStats, PartialFillsStayInTheirRange) {
  Mat v(mat(1, 6, {9, 9, 9, 9, 9, 9}));
  // The numbers after the vector are seed, first index, end index, low and high. Items 2 and 3 are
  // drawn, and the others are set to 0 instead of keeping their 9.
  ASSERT_EQ(QNTP_doublevector_partialfill_urand(v, 3, 2, 4, 1, 2), 1);
  std::vector<double> got = items(v);
  for (int i : {0, 1, 4, 5}) EXPECT_EQ(got[i], 0.0) << i;
  for (int i : {2, 3}) {
    EXPECT_GE(got[i], 1.0);
    EXPECT_LE(got[i], 2.0);
  }
  QNTP_doublematrix_fill(v, 9.0);
  struct Case { int32_t from, to; double lo, hi; };
  // lo above hi, negative from, to past the end, to before from: all refused untouched.
  const Case refused[] = {{2, 4, 2, 1}, {-1, 4, 1, 2}, {0, 7, 1, 2}, {4, 2, 1, 2}, {0, -3, 1, 2}};
  for (const Case &c : refused) {
    EXPECT_EQ(QNTP_doublevector_partialfill_urand(v, 3, c.from, c.to, c.lo, c.hi), 0) << c.from << " " << c.to;
    // The case with low above high has a valid index range, and the normal fill gets its own 0 and
    // 1 instead of lo and hi, so it has no reason to refuse that case.
    if (c.lo <= c.hi) {
      EXPECT_EQ(QNTP_doublevector_partialfill_nrand(v, 3, c.from, c.to, 0, 1), 0) << c.from << " " << c.to;
    }
  }
  EXPECT_EQ(items(v), std::vector<double>(6, 9.0));
  // The unsafe forms clamp instead of writing outside the vector.
  EXPECT_EQ(QNTP_doublevector_partialfill_urand_unsafe(v, 3, 4, 100, 1, 2), 1);
  EXPECT_EQ(items(v)[0], 0.0);
  EXPECT_GE(items(v)[5], 1.0);
}

// ---------------------------------------------------------------- products

// The product as its definition states it: each element a sum from 0.0 in order of l.
std::vector<double> reference_product(const std::vector<double> &a, const std::vector<double> &b,
                                      int m, int k, int n) {
  std::vector<double> c(static_cast<size_t>(m) * n);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      // Adds one product at a time, in order of l. Regrouping the sum would change its rounding,
      // and the bit comparisons below rest on this exact order.
      for (int l = 0; l < k; ++l) s += a[i * k + l] * b[l * n + j];
      c[i * n + j] = s;
    }
  return c;
}

TEST(DoubleMatrixProducts, ProductEqualsTheSequentialSumBitForBit) {
  struct Case { int m, k, n; };
  // Widths such as 8 and 96 are multiples of eight, while 17 and 65 leave one column over. The
  // inner length runs from 1 to 300.
  const Case cases[] = {{1, 1, 1}, {3, 5, 7}, {4, 8, 8}, {5, 9, 17}, {13, 1, 9}, {2, 3, 2},
                        {3, 2, 2}, {33, 64, 65}, {8, 300, 3}, {1, 40, 70}, {3, 17, 96}};
  unsigned x = 12345;
  // The upper 24 bits over 16777216 give a fraction from 0 to just below 1; less 0.5 and times a
  // power of ten from 0 to 6, the values stay within half a million of zero. Unsigned arithmetic
  // wraps, so each run gets the same sequence.
  auto next = [&x]() {
    x = x * 1103515245u + 12345u;
    // Mixed magnitudes make any change of summation order visible.
    return (static_cast<double>(x >> 8) / 16777216.0 - 0.5) * std::pow(10.0, (x >> 4) % 7);
  };
  for (const Case &c : cases) {
    Mat A(QNTP_doublematrix_new(c.m, c.k)), B(QNTP_doublematrix_new(c.k, c.n));
    Mat C(QNTP_doublematrix_new(c.m, c.n)), N(QNTP_doublematrix_new(c.m, c.n));
    for (int i = 0; i < c.m * c.k; ++i) QNTP_doublematrix_getptr(A)[i] = next();
    for (int i = 0; i < c.k * c.n; ++i) QNTP_doublematrix_getptr(B)[i] = next();
    ASSERT_EQ(QNTP_doublematrix_multiply(A, B, C), 1);
    ASSERT_EQ(QNTP_doublematrix_multiply_naive(A, B, N), 1);
    const std::vector<double> ref = reference_product(items(A), items(B), c.m, c.k, c.n);
    const std::vector<double> got = items(C), naive = items(N);
    // Both lane widths of the kernel, whichever one this processor runs.
    std::vector<double> base(ref.size()), wide(ref.size());
    // The first argument picks the lane width. Calling the kernel directly tests both widths, not
    // just the one that multiply would use here.
    qn_mat_product_kernel(0, QNTP_doublematrix_getptr(A), QNTP_doublematrix_getptr(B), base.data(), c.m, c.k, c.n);
    qn_mat_product_kernel(1, QNTP_doublematrix_getptr(A), QNTP_doublematrix_getptr(B), wide.data(), c.m, c.k, c.n);
    for (size_t i = 0; i < ref.size(); ++i) {
      ASSERT_TRUE(same_bits(naive[i], ref[i])) << c.m << "x" << c.k << "x" << c.n << " item " << i;
      ASSERT_TRUE(same_bits(base[i], ref[i])) << c.m << "x" << c.k << "x" << c.n << " item " << i;
      ASSERT_TRUE(same_bits(wide[i], ref[i])) << c.m << "x" << c.k << "x" << c.n << " item " << i;
      // The public product is compared by value, so a zero may have either sign; the three results
      // above must match in every bit.
      ASSERT_EQ(got[i], ref[i]) << c.m << "x" << c.k << "x" << c.n << " item " << i;
    }
  }
}

TEST(DoubleMatrixProducts, ShapeTestsAndTheTwoByTwoFormula) {
  Mat A(mat(2, 3, {1, 2, 3, 4, 5, 6})), B(mat(3, 2, {7, 8, 9, 10, 11, 12}));
  Mat C(mat(2, 2)), bad(mat(3, 3, {5, 5, 5, 5, 5, 5, 5, 5, 5}));
  EXPECT_EQ(QNTP_doublematrix_multiply(A, B, C), 1);
  // The first item is 1 * 7 + 2 * 9 + 3 * 11 = 58.
  EXPECT_EQ(items(C), (std::vector<double>{58, 64, 139, 154}));
  EXPECT_EQ(QNTP_doublematrix_multiply(A, B, bad), 0);
  EXPECT_EQ(items(bad), std::vector<double>(9, 5));
  // The left factor has 3 columns but the right one has 2 rows, so there is no product, even
  // though the output has a plausible shape.
  EXPECT_EQ(QNTP_doublematrix_multiply(A, A, C), 0);

  // The left factor is 2 x 2 but the right one is 2 x 3, so a 2 x 2 formula chosen by the left
  // factor alone would be wrong. The last item is 3 * 2 + 4 * 3 = 18.
  Mat A2(mat(2, 2, {1, 2, 3, 4})), B23(mat(2, 3, {1, 0, 2, 0, 1, 3})), C23(mat(2, 3)), N23(mat(2, 3));
  EXPECT_EQ(QNTP_doublematrix_multiply(A2, B23, C23), 1);
  EXPECT_EQ(QNTP_doublematrix_multiply_naive(A2, B23, N23), 1);
  EXPECT_EQ(items(C23), items(N23));
  EXPECT_EQ(items(C23), (std::vector<double>{1, 2, 8, 3, 4, 18}));

  Mat B2(mat(2, 2, {5, 6, 7, 8})), C2(mat(2, 2));
  EXPECT_EQ(QNTP_doublematrix_multiply_2x2(A2, B2, C2), 1);
  EXPECT_EQ(items(C2), (std::vector<double>{19, 22, 43, 50}));
  Mat A3(QNTP_doublematrix_new_identity(3)), C3(mat(3, 3));
  EXPECT_EQ(QNTP_doublematrix_multiply_2x2(A3, A3, C3), 0);
  // The 2 x 2 formula adds no 0.0 first, so -0 + -0 keeps its sign; the general sum does not.
  Mat nz(mat(2, 2, {-0.0, -0.0, -0.0, -0.0})), pz(mat(2, 2, {1, 1, 1, 1})), f(mat(2, 2)), g(mat(2, 2));
  ASSERT_EQ(QNTP_doublematrix_multiply_2x2(nz, pz, f), 1);
  ASSERT_EQ(QNTP_doublematrix_multiply_naive(nz, pz, g), 1);
  // Reads the sign bit, because == takes -0.0 and 0.0 as equal.
  EXPECT_TRUE(std::signbit(items(f)[0]));
  EXPECT_FALSE(std::signbit(items(g)[0]));
}

TEST(DoubleMatrixProducts, OutputSharingAFactorIsRefused) {
  Mat A(mat(2, 2, {1, 2, 3, 4})), B(mat(2, 2, {5, 6, 7, 8}));
  // An output item written over a factor would be read again in later sums, so sharing with either
  // factor is refused and both keep their values.
  EXPECT_EQ(QNTP_doublematrix_multiply(A, B, A), 0);
  EXPECT_EQ(QNTP_doublematrix_multiply(A, B, B), 0);
  EXPECT_EQ(QNTP_doublematrix_multiply_naive(A, A, A), 0);
  EXPECT_EQ(QNTP_doublematrix_multiply_2x2(A, B, B), 0);
  EXPECT_EQ(items(A), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(items(B), (std::vector<double>{5, 6, 7, 8}));
  // A second header over the same storage is caught too.
  QNTP_doublematrix alias = *A.m;
  EXPECT_EQ(QNTP_doublematrix_multiply(A, B, &alias), 0);
  Mat u(mat(1, 2, {1, 2})), o(mat(2, 2));
  // Views the four items of o as a 1 x 4 vector; the header of o itself stays 2 x 2.
  QNTP_doublematrix u_alias = *o.m;
  u_alias.rows = 1;
  u_alias.cols = 4;
  EXPECT_EQ(QNTP_doublevector_outer(u, &u_alias, o), 0);
}

TEST(DoubleMatrixProducts, VectorProducts) {
  Mat r(mat(1, 3, {1, 2, 3})), c(mat(3, 1, {1, 2, 3}));
  // A row and a column can be combined, as only their lengths must agree: 1 + 4 + 9 = 14.
  EXPECT_EQ(QNTP_doublevector_dot(r, c), 14);
  EXPECT_EQ(QNTP_doublevector_dot_unsafe(r, c), 14);
  Mat g(mat(2, 3, {1, 2, 3, 4, 5, 6})), six(mat(6, 1, {1, 1, 1, 1, 1, 1}));
  // Both have six items, but g is a general matrix and so not a vector. The failure is reported as
  // -1e9, in the same place as a result.
  EXPECT_EQ(QNTP_doublevector_dot(g, six), -1e9);
  EXPECT_EQ(QNTP_doublevector_dot(r, six), -1e9);

  // Stored as rows or as columns, the outer product is the same and the shapes stay.
  const std::vector<double> expected{3, 4, 5, 6, 8, 10};
  // Runs the four combinations of row and column storage; u gives the output rows and v its
  // columns, as in 2 * {3, 4, 5} for the second row.
  for (bool u_row : {true, false})
    for (bool v_row : {true, false}) {
      Mat u(u_row ? mat(1, 2, {1, 2}) : mat(2, 1, {1, 2}));
      Mat v(v_row ? mat(1, 3, {3, 4, 5}) : mat(3, 1, {3, 4, 5}));
      Mat out(mat(2, 3));
      EXPECT_EQ(QNTP_doublevector_outer(u, v, out), 1);
      EXPECT_EQ(items(out), expected);
      EXPECT_EQ(u->rows, u_row ? 1 : 2);
      EXPECT_EQ(v->cols, v_row ? 3 : 1);
    }
  // A vector with itself: read in place, never reshaped.
  Mat w(mat(1, 3, {1, 2, 3})), ww(mat(3, 3));
  EXPECT_EQ(QNTP_doublevector_outer(w, w, ww), 1);
  EXPECT_EQ(items(ww), (std::vector<double>{1, 2, 3, 2, 4, 6, 3, 6, 9}));
  EXPECT_EQ(w->rows, 1);
  EXPECT_EQ(w->cols, 3);
  Mat wrong(mat(3, 2));
  EXPECT_EQ(QNTP_doublevector_outer(w, w, wrong), 0);

  Mat x(mat(1, 3, {1, 0, 0})), y(mat(3, 1, {0, 1, 0})), z(mat(1, 3));
  EXPECT_EQ(QNTP_doublevector_cross(x, y, z), 1);
  EXPECT_EQ(items(z), (std::vector<double>{0, 0, 1}));
  // The third result is 1 * 1 - 0 * 0 = 1 and needs the old first item of x. Storing the first
  // result, 0, before computing the third would turn it into 0.
  EXPECT_EQ(QNTP_doublevector_cross(x, y, x), 1);  // in place
  EXPECT_EQ(items(x), (std::vector<double>{0, 0, 1}));
  Mat four(mat(1, 4, {1, 2, 3, 4}));
  EXPECT_EQ(QNTP_doublevector_cross(four, y, z), 0);

  Mat i2(QNTP_doublematrix_new_identity(2)), i3(QNTP_doublematrix_new_identity(3));
  // Multiplies items at the same position and adds them up, which for two identity matrices counts
  // the ones on the diagonal. Shapes that differ give -1e9.
  EXPECT_EQ(QNTP_doublematrix_frobenius_product(i2, i2), 2);
  EXPECT_EQ(QNTP_doublematrix_frobenius_product(i2, i3), -1e9);
  EXPECT_EQ(QNTP_doublematrix_frobenius_product_unsafe(i3, i3), 3);
}

}  // namespace
