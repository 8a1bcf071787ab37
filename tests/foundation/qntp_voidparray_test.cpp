/*
 * Exercises a growable array of untyped pointers through removal, insertion, replacement and
 * lookup, mostly at the edges of its index range. The array stores addresses of stack variables,
 * so the tests delete only the array itself.
 */
#include "foundation/qntp_voidparray.h"

#include <gtest/gtest.h>

namespace {

TEST(QntpVoidparray, RemoveItemTable) {
  int x = 1, y = 2;
  struct Case {
    int64_t i;
    void *removed;
    uint32_t count_after;
  };
  // A null result goes with an unchanged count. That covers the indexes 3 and -1, which are out of
  // range, and also index 1, whose stored item is itself null: it stays in place and the count
  // remains 3.
  const Case cases[] = {{0, &x, 2}, {1, nullptr, 3}, {2, &y, 2}, {3, nullptr, 3}, {-1, nullptr, 3}};
  for (const Case &c : cases) {
    QNTP_voidparray *a = QNTP_voidparray_new();
    QNTP_voidparray_add(a, &x);
    QNTP_voidparray_add(a, nullptr);
    QNTP_voidparray_add(a, &y);
    EXPECT_EQ(QNTP_voidparray_remove_item(a, c.i), c.removed) << c.i;
    EXPECT_EQ(QNTP_voidparray_sz(a), c.count_after) << c.i;
    QNTP_voidparray_delete(a);  // frees none of the pointees (they are on the stack)
  }
}

TEST(QntpVoidparray, AccessAndEnd) {
  int v[3] = {0, 0, 0};
  QNTP_voidparray *a = QNTP_voidparray_newcustom(10, 2, 4);
  EXPECT_GE(a->capacity, 10u);
  EXPECT_EQ(QNTP_voidparray_end(a), nullptr);
  QNTP_voidparray_add(a, &v[0]);
  QNTP_voidparray_add(a, &v[2]);
  QNTP_voidparray_insert_item(a, &v[1], 1);
  EXPECT_EQ(QNTP_voidparray_idx(a, 1), &v[1]);
  EXPECT_EQ(QNTP_voidparray_end(a), &v[2]);
  EXPECT_EQ(QNTP_voidparray_idx(a, 3), nullptr);
  // With three items, idxptr accepts index 3 as the one-past-the-end position, although idx
  // returns null there. Index 4 is refused.
  EXPECT_EQ(QNTP_voidparray_idxptr(a, 3), QNTP_voidparray_idxptr(a, 0) + 3);
  EXPECT_EQ(QNTP_voidparray_idxptr(a, 4), nullptr);
  EXPECT_EQ(QNTP_voidparray_replace(a, 0, &v[2]), 1);
  // Replacing at the index equal to the count fails with 0; it does not append.
  EXPECT_EQ(QNTP_voidparray_replace(a, 3, &v[2]), 0);
  EXPECT_EQ(QNTP_voidparray_idx(a, 0), &v[2]);
  EXPECT_EQ(QNTP_voidparray_end(nullptr), nullptr);
  EXPECT_EQ(QNTP_voidparray_remove_item(nullptr, 0), nullptr);
  QNTP_voidparray_delete(a);
}

}  // namespace
