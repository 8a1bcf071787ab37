/*
 * Checks the integer and float tables, which keep rows and columns in one flat array and answer
 * out-of-range access with a fixed value instead of touching memory. A table either allocates its
 * own zeroed values or, for integers, is a view over the caller's array. That choice decides which
 * delete call fits.
 */
#include "voice/qndr_iarray.h"

#include <gtest/gtest.h>

#include "voice/qndr_farray.h"

namespace {

TEST(QndrIarray, NewIsZeroedRowMajorAndBounded) {
  QNDR_iarray *t = QNDR_iarray_new(3, 4);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->total, 12);
  EXPECT_EQ(QNDR_iarray_rows(t), 3);
  EXPECT_EQ(QNDR_iarray_cols(t), 4);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(QNDR_iarray_val(t, r, c), 0);
  EXPECT_EQ(QNDR_iarray_set(t, 1, 2, 77), 1);
  // Row-major: cell (1, 2) of a table with 4 columns is element 1 * 4 + 2 = 6.
  EXPECT_EQ(t->data[1 * 4 + 2], 77);
  EXPECT_EQ(QNDR_iarray_val(t, 1, 2), 77);
  // Outside: reads give 999, writes 0.
  const int outside[][2] = {{-1, 0}, {0, -1}, {3, 0}, {0, 4}, {3, 4}};
  // Row and column are checked separately. In (0, 4) the flat index would be 4, which lies inside
  // the 12 values but belongs to cell (1, 0).
  for (const auto &o : outside) {
    EXPECT_EQ(QNDR_iarray_val(t, o[0], o[1]), 999) << o[0] << "," << o[1];
    EXPECT_EQ(QNDR_iarray_set(t, o[0], o[1], 5), 0) << o[0] << "," << o[1];
  }
  QNDR_iarray_delete(t);
}

TEST(QndrIarray, ShapesThatMakeNoTable) {
  // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits, so the product cannot be trusted to reveal
  // the size. Zero and negative dimensions are refused as well.
  const int32_t shapes[][2] = {{0, 1}, {1, 0}, {-1, 5}, {65536, 65536}};
  for (const auto &s : shapes) {
    EXPECT_EQ(QNDR_iarray_new(s[0], s[1]), nullptr) << s[0] << "x" << s[1];
    EXPECT_EQ(QNDR_farray_new(s[0], s[1]), nullptr) << s[0] << "x" << s[1];
  }
}

TEST(QndrIarray, ViewDoesNotOwnItsValues) {
  int32_t values[6] = {1, 2, 3, 4, 5, 6};
  QNDR_iarray *v = QNDR_iarray_view(values, 2, 3);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(QNDR_iarray_val(v, 1, 0), 4);
  // A write through the view lands in the caller's array, here at 0 * 3 + 2 = 2.
  EXPECT_EQ(QNDR_iarray_set(v, 0, 2, 9), 1);
  EXPECT_EQ(values[2], 9);
  QNDR_iarray_delete_ptr(v);  // values stay ours; the sanitizer build would report a bad free
  EXPECT_EQ(values[5], 6);
  EXPECT_EQ(QNDR_iarray_view(nullptr, 2, 3), nullptr);
}

TEST(QndrFarray, ValuesAndOutsideValue) {
  QNDR_farray *t = QNDR_farray_new(2, 2);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(QNDR_farray_set(t, 1, 1, 0.25f), 1);
  EXPECT_FLOAT_EQ(QNDR_farray_val(t, 1, 1), 0.25f);
  // This cell was never set, so it shows that a new float table starts at zero.
  EXPECT_FLOAT_EQ(QNDR_farray_val(t, 0, 1), 0.0f);
  EXPECT_FLOAT_EQ(QNDR_farray_val(t, 2, 0), 999.999f);  // row = rows
  EXPECT_FLOAT_EQ(QNDR_farray_val(t, 0, -1), 999.999f);
  // Column 2 is just past the end; its flat index 2 would otherwise overwrite cell (1, 0).
  EXPECT_EQ(QNDR_farray_set(t, 0, 2, 1.0f), 0);
  EXPECT_EQ(QNDR_farray_rows(t), 2);
  EXPECT_EQ(QNDR_farray_cols(t), 2);
  QNDR_farray_delete(t);
}

TEST(QndrTables, NullIsTolerated) {
  EXPECT_EQ(QNDR_iarray_val(nullptr, 0, 0), 999);
  EXPECT_EQ(QNDR_iarray_set(nullptr, 0, 0, 1), 0);
  EXPECT_EQ(QNDR_iarray_rows(nullptr), 0);
  EXPECT_EQ(QNDR_iarray_cols(nullptr), 0);
  EXPECT_FLOAT_EQ(QNDR_farray_val(nullptr, 0, 0), 999.999f);
  EXPECT_EQ(QNDR_farray_set(nullptr, 0, 0, 1.0f), 0);
  EXPECT_EQ(QNDR_farray_rows(nullptr), 0);
  EXPECT_EQ(QNDR_farray_cols(nullptr), 0);
  QNDR_iarray_delete(nullptr);
  QNDR_iarray_delete_ptr(nullptr);
  QNDR_farray_delete(nullptr);
}

}  // namespace
