/*
 * Exercises the integer array through its C functions, from construction and element access at the
 * edges to edits, reductions, text output and copying. A test builds an array, often from a vector
 * with make, acts on it, then compares either single results or the whole contents read back by
 * values. The test that creates an array owns it and hands it to QNTP_intarray_delete.
 * Table-driven tests build a fresh array for each row, so no row depends on the one before.
 */
#include "foundation/qntp_intarray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies exactly as many elements as the array reports, so comparing the result with a vector
// checks the size and the contents together.
std::vector<int32_t> values(const QNTP_intarray *a) {
  std::vector<int32_t> v;
  for (uint32_t i = 0; i < QNTP_intarray_sz(a); ++i) v.push_back(QNTP_intarray_idx(a, i));
  return v;
}

// The caller owns the result. An empty vector is passed on as length 0, which is how the tables
// get their empty arrays.
QNTP_intarray *make(const std::vector<int32_t> &v) {
  return QNTP_intarray_from_int(v.data(), static_cast<int64_t>(v.size()));
}

TEST(QntpIntarray, FamilyParametersAndConstructors) {
  QNTP_intarray *a = QNTP_intarray_new();
  EXPECT_EQ(a->grow_step, 8u);
  EXPECT_EQ(a->init_capacity, 64u);
  EXPECT_EQ(a->elem_size, 4u);
  EXPECT_EQ(a->owns, 0);
  QNTP_intarray_delete(a);
  QNTP_intarray *c = QNTP_intarray_newcustom(100, 2, 16);
  // Only a lower bound is checked, so the library may round the requested capacity up.
  EXPECT_GE(c->capacity, 100u);
  EXPECT_EQ(QNTP_intarray_sz(c), 0u);
  QNTP_intarray_delete(c);
  QNTP_intarray *s = QNTP_intarray_new_sz(5);
  // The sized constructor changes the initial capacity alone; the growth step stays at the default
  // of 8.
  EXPECT_EQ(s->init_capacity, 5u);
  EXPECT_EQ(s->grow_step, 8u);
  QNTP_intarray_delete(s);
  QNTP_intarray *f = make({3, 1, 2});
  EXPECT_EQ(values(f), (std::vector<int32_t>{3, 1, 2}));
  QNTP_intarray_delete(f);
}

TEST(QntpIntarray, AccessAtAndBeyondTheEnd) {
  QNTP_intarray *a = QNTP_intarray_new();
  EXPECT_EQ(QNTP_intarray_idxptr(a, 0), nullptr);  // no buffer yet
  ASSERT_EQ(QNTP_intarray_add(a, 10), 1);
  ASSERT_EQ(QNTP_intarray_add(a, 20), 1);
  // Fetched after both adds, because the buffer does not exist until the first one.
  int32_t *base = QNTP_intarray_idxptr(a, 0);
  // An index equal to the size gives the one-past-the-end pointer, and only index 3 gives null.
  // Reading or replacing at index 2 is still refused, so a non-null pointer does not prove that an
  // element exists there.
  EXPECT_EQ(QNTP_intarray_idxptr(a, 2), base + 2);
  EXPECT_EQ(QNTP_intarray_idxptr(a, 3), nullptr);
  EXPECT_EQ(QNTP_intarray_idxptr(a, -1), nullptr);
  EXPECT_EQ(QNTP_intarray_idx(a, 2), 0);
  EXPECT_EQ(QNTP_intarray_idx(a, -1), 0);
  EXPECT_EQ(QNTP_intarray_replace(a, 2, 5), 0);
  EXPECT_EQ(QNTP_intarray_replace(a, 1, 5), 1);
  EXPECT_EQ(values(a), (std::vector<int32_t>{10, 5}));
  QNTP_intarray_delete(a);
}

TEST(QntpIntarray, EditsTable) {
  enum Op { kInsertItem, kInsertRange, kRemove, kFill, kDeleteRange };
  struct Case {
    Op op;
    std::vector<int32_t> start;
    // The meaning depends on the operation: value and position for kInsertItem, position in b for
    // kInsertRange, index in a for kRemove, value and count for kFill, and the two range arguments
    // in call order for kDeleteRange.
    int64_t a, b;
    std::vector<int32_t> want;
  };
  // Insert positions are clamped: 100 appends and -5 inserts at the front. Removing at index 3 of
  // a three-element array changes nothing. Filling {1, 2, 3} with five values grows it to 3 + 5 =
  // 8 elements, of which the first five are -1 and the last three are 0, so the old values do not
  // survive.
  const Case cases[] = {
      {kInsertItem, {1, 2, 3}, 9, 1, {1, 9, 2, 3}},
      {kInsertItem, {1, 2, 3}, 9, 100, {1, 2, 3, 9}},
      {kInsertItem, {1, 2, 3}, 9, -5, {9, 1, 2, 3}},
      {kInsertRange, {1, 2}, 0, 1, {1, 7, 8, 2}},
      {kRemove, {1, 2, 3}, 1, 0, {1, 3}},
      {kRemove, {1, 2, 3}, 3, 0, {1, 2, 3}},
      {kFill, {}, -1, 5, {-1, -1, -1, -1, -1}},
      {kFill, {1, 2, 3}, -1, 5, {-1, -1, -1, -1, -1, 0, 0, 0}},
      {kDeleteRange, {1, 2, 3, 4}, 1, 2, {1, 4}},
  };
  const int32_t ins[] = {7, 8};
  for (const Case &c : cases) {
    QNTP_intarray *a = make(c.start);
    switch (c.op) {
      case kInsertItem: EXPECT_EQ(QNTP_intarray_insert_item(a, static_cast<int32_t>(c.a), c.b), 1); break;
      case kInsertRange: EXPECT_EQ(QNTP_intarray_insert_range(a, ins, 2, c.b), 1); break;
      case kRemove: EXPECT_EQ(QNTP_intarray_remove_item(a, c.a), 0); break;  // always 0
      case kFill: EXPECT_EQ(QNTP_intarray_fill(a, static_cast<int32_t>(c.a), c.b), 1); break;
      case kDeleteRange: EXPECT_EQ(QNTP_intarray_delete_range(a, c.a, c.b), 1); break;
    }
    // The return value of a removal says nothing about its effect, so this comparison is what
    // tells a real removal from an ignored one. The operation is printed as its enum number, for
    // example 3 for kFill.
    EXPECT_EQ(values(a), c.want) << c.op;
    QNTP_intarray_delete(a);
  }
}

TEST(QntpIntarray, ReductionsTable) {
  struct Case {
    std::vector<int32_t> v;
    int32_t sum, max;
  };
  // The all-negative row would expose a maximum that starts from 0 instead of from the first
  // element. An empty array still yields 0 for both results.
  const Case cases[] = {
      {{}, 0, 0},
      {{-5, -3, -9}, -17, -3},
      {{1, 2, 3}, 6, 3},
      {{2147483647, 1}, -2147483647 - 1, 2147483647},  // the sum wraps at 32 bits
  };
  for (const Case &c : cases) {
    QNTP_intarray *a = make(c.v);
    EXPECT_EQ(QNTP_intarray_sum(a), c.sum);
    EXPECT_EQ(QNTP_intarray_max(a), c.max);
    for (int32_t x : c.v) EXPECT_EQ(QNTP_intarray_has_int(a, x), 1);
    // The probe value must stay absent from every row above.
    EXPECT_EQ(QNTP_intarray_has_int(a, 12345), 0);
    QNTP_intarray_delete(a);
  }
  EXPECT_EQ(QNTP_intarray_sum(nullptr), 0);
  EXPECT_EQ(QNTP_intarray_max(nullptr), 0);
}

TEST(QntpIntarray, TextFormsTable) {
  struct Case {
    std::vector<int32_t> v;
    const char *print, *printl, *range;
  };
  // The range form shortens runs of at least three consecutive values, so {4, 5} stays as it is
  // while 1, 2, 3 becomes "1 ... 3". The last row keeps the largest and smallest integers apart,
  // although adding 1 to the first would wrap to the second.
  const Case cases[] = {
      {{}, "[]", "[]", "[]"},
      {{4, 5}, "[4, 5]", "[4,5]", "[4, 5]"},
      {{4, 5, 6}, "[4, 5, 6]", "[4,5,6]", "[4 ... 6]"},
      {{1, 2, 3, 5, 7, 8}, "[1, 2, 3, 5, 7, 8]", "[1,2,3,5,7,8]", "[1 ... 3, 5, 7, 8]"},
      {{-2, -1, 0, 9}, "[-2, -1, 0, 9]", "[-2,-1,0,9]", "[-2 ... 0, 9]"},
      {{2147483647, -2147483647 - 1}, "[2147483647, -2147483648]", "[2147483647,-2147483648]",
       "[2147483647, -2147483648]"},
  };
  for (const Case &c : cases) {
    QNTP_intarray *a = make(c.v);
    QNTP_dystr *p = QNTP_dystr_new(nullptr, 0), *l = QNTP_dystr_new(nullptr, 0), *r = QNTP_dystr_new(nullptr, 0);
    QNTP_intarray_print(a, p);
    QNTP_intarray_printl(a, l);
    QNTP_intarray_printrange(a, r);
    EXPECT_STREQ(QNTP_dystr_cstr(p), c.print);
    EXPECT_STREQ(QNTP_dystr_cstr(l), c.printl);
    EXPECT_STREQ(QNTP_dystr_cstr(r), c.range);
    testing::internal::CaptureStdout();
    QNTP_intarray_printf(a);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.print);
    QNTP_dystr_delete(p);
    QNTP_dystr_delete(l);
    QNTP_dystr_delete(r);
    QNTP_intarray_delete(a);
  }
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  QNTP_intarray_print(nullptr, s);  // a missing integer array appends nothing
  EXPECT_STREQ(QNTP_dystr_cstr(s), "");
  QNTP_dystr_delete(s);
}

TEST(QntpIntarray, CopyResizesTheDestination) {
  QNTP_intarray *a = make({1, 2, 3}), *b = make({9, 9, 9, 9, 9});
  // The destination shrinks from five elements to three, so no trailing 9 may remain.
  QNTP_intarray_copy(a, b);
  EXPECT_EQ(values(b), (std::vector<int32_t>{1, 2, 3}));
  // A null on either side leaves the other array as it was.
  QNTP_intarray_copy(a, nullptr);
  QNTP_intarray_copy(nullptr, b);
  EXPECT_EQ(values(b), (std::vector<int32_t>{1, 2, 3}));
  QNTP_intarray_delete(a);
  QNTP_intarray_delete(b);
}

}  // namespace
