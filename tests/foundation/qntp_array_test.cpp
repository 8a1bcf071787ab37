/*
 * Checks a growable array of fixed-size elements and a packed constant array whose header shrinks
 * to fit its values. Most array tests build one with a chosen growth step, drive it through
 * append, insert, fill or delete, and read count, capacity and data directly to see how the buffer
 * moved. The calls report 1 for success and 0 for refusal, so ASSERT on the result guards the
 * reads that follow. Each test deletes what it creates.
 */
#include "foundation/qntp_array.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/qntp_mem.h"

namespace {

TEST(QntpArray, NewArrayHasNoBufferAndFirstGrowthTakesTheStep) {
  QNTP_array *a = QNTP_array_new(8, 0, sizeof(int), 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->capacity, 0u);
  EXPECT_EQ(a->data, nullptr);
  int v = 7;
  ASSERT_EQ(QNTP_array_append(a, &v, 1), 1);
  EXPECT_EQ(a->capacity, 8u);
  EXPECT_EQ(*static_cast<int *>(QNTP_array_idx(a, 0)), 7);
  EXPECT_EQ(QNTP_array_idx(a, 1), nullptr);
  QNTP_array_delete(a);
}

TEST(QntpArray, GrowStepDoublesOnlyPastThirtyTwoTimesTheStep) {
  struct Case { uint32_t capacity; uint32_t step_after; uint32_t capacity_after; };
  // The step is weighed against capacity / 32 in whole numbers: 264 / 32 is 8, not above the step
  // of 8, so the array grows to 272. 288 / 32 is 9, so the step becomes 16 and the capacity 304.
  const Case cases[] = {{256, 8, 264}, {264, 8, 272}, {288, 16, 304}};
  for (const Case &c : cases) {
    QNTP_array *a = QNTP_array_new(8, 0, 1, 0);
    ASSERT_EQ(QNTP_array_resize(a, c.capacity), 1);
    // Land exactly on the wanted capacity first.
    while (a->capacity < c.capacity) ASSERT_EQ(QNTP_array_extend(a, a->capacity - a->count + 1), 1);
    // When stepping by 8 overshoots the wanted capacity, a fresh array whose step equals that
    // capacity lands on it with its first growth. The step is then put back to 8 by hand,
    // otherwise the extension below would be judged against the wrong step.
    if (a->capacity != c.capacity) {
      QNTP_array_delete(a);
      a = QNTP_array_new(c.capacity, 0, 1, 0);
      ASSERT_EQ(QNTP_array_resize(a, c.capacity), 1);
      a->grow_step = 8;
    }
    ASSERT_EQ(a->capacity, c.capacity);
    ASSERT_EQ(QNTP_array_extend(a, 1), 1);
    EXPECT_EQ(a->grow_step, c.step_after) << c.capacity;
    EXPECT_EQ(a->capacity, c.capacity_after) << c.capacity;
    QNTP_array_delete(a);
  }
}

TEST(QntpArray, ClearWithinInitialCapacityKeepsOldBytes) {
  QNTP_array *a = QNTP_array_new(4, 16, 1, 0);
  ASSERT_EQ(QNTP_array_append(a, "abcd", 4), 1);
  void *buf = a->data;
  QNTP_array_clear(a);
  EXPECT_EQ(a->count, 0u);
  EXPECT_EQ(a->data, buf);
  // Extending after a clear hands back the old bytes without zeroing them, so a caller must
  // overwrite them before reading. The next call asks for 100 more than the 16 reserved elements
  // can hold and is refused.
  ASSERT_EQ(QNTP_array_extendsz(a, 3), 1);
  EXPECT_EQ(std::memcmp(a->data, "abc", 3), 0);
  EXPECT_EQ(QNTP_array_extendsz(a, 100), 0);
  QNTP_array_delete(a);
}

TEST(QntpArray, FillWritesFromTheStartWhateverTheCount) {
  QNTP_array *a = QNTP_array_new(8, 0, sizeof(int), 0);
  int five[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(QNTP_array_append(a, five, 5), 1);
  int nine = 9;
  // Fill starts at index 0 yet still raises the count by its length: 5 + 3 gives 8, while only the
  // first three values change.
  ASSERT_EQ(QNTP_array_fill(a, &nine, 3), 1);
  ASSERT_EQ(QNTP_array_sz(a), 8u);
  const int want[] = {9, 9, 9, 4, 5};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(*static_cast<int *>(QNTP_array_idx(a, i)), want[i]);
  QNTP_array_delete(a);
}

TEST(QntpArray, InsertAndDeleteRanges) {
  QNTP_array *a = QNTP_array_new(2, 0, sizeof(int), 0);
  int v[] = {0, 1, 2, 3};
  ASSERT_EQ(QNTP_array_append(a, v, 4), 1);
  int ins[] = {10, 11};
  ASSERT_EQ(QNTP_array_insert_range(a, ins, 2, 1), 1);
  ASSERT_EQ(QNTP_array_insert_range(a, nullptr, 1, 100), 1);  // clamped to the end, zeroed
  const int want[] = {0, 10, 11, 1, 2, 3, 0};
  ASSERT_EQ(QNTP_array_sz(a), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(*static_cast<int *>(QNTP_array_idx(a, i)), want[i]);
  // Removes 10 and 11, so 1 moves down to index 1 and five elements remain. The later start of 9
  // lies past the end and counts as a successful removal of nothing.
  ASSERT_EQ(QNTP_array_delete_range(a, 1, 2), 1);
  EXPECT_EQ(QNTP_array_sz(a), 5u);
  EXPECT_EQ(*static_cast<int *>(QNTP_array_idx(a, 1)), 1);
  EXPECT_EQ(QNTP_array_delete_range(a, 9, 3), 1);
  EXPECT_EQ(QNTP_array_sz(a), 5u);
  // A negative start is clamped to 0 but the length still counts from there: [0, 3) goes.
  EXPECT_EQ(QNTP_array_delete_range(a, -1, 3), 1);
  EXPECT_EQ(QNTP_array_sz(a), 2u);
  EXPECT_EQ(*static_cast<int *>(QNTP_array_idx(a, 0)), 3);
  // A length beyond the count empties the array and also releases the buffer, unlike the clear
  // above, which kept it.
  ASSERT_EQ(QNTP_array_delete_upto(a, 100), 1);
  EXPECT_EQ(QNTP_array_sz(a), 0u);
  EXPECT_EQ(a->data, nullptr);
  QNTP_array_delete(a);
}

// Ranges given by callers may be anything an int64_t holds; none may overflow inside.
TEST(QntpArray, DeleteRangeWithExtremeArguments) {
  struct Case {
    int64_t start, n;
    uint32_t count_after;
  };
  const Case cases[] = {
      {INT64_MAX, INT64_MAX, 4}, {INT64_MAX, 1, 4}, {1, INT64_MAX, 1},
      {3, INT64_MAX, 3},         {INT64_MIN, 2, 2}, {INT64_MIN, INT64_MAX, 0},
      {-1, INT64_MAX, 0},
  };
  // Adding start and n directly would overflow for pairs such as 3 and INT64_MAX. That pair must
  // simply remove the tail from index 3 and leave three elements.
  for (const Case &c : cases) {
    QNTP_array *a = QNTP_array_new(4, 0, sizeof(int), 0);
    int v[] = {0, 1, 2, 3};
    ASSERT_EQ(QNTP_array_append(a, v, 4), 1);
    EXPECT_EQ(QNTP_array_delete_range(a, c.start, c.n), 1);
    EXPECT_EQ(QNTP_array_sz(a), c.count_after) << c.start << " " << c.n;
    QNTP_array_delete(a);
  }
}

TEST(QntpArray, OwnedElementsFreedOnDeleteButNotOnResize) {
  QNTP_array *a = QNTP_array_new(4, 0, sizeof(void *), 1);
  for (int i = 0; i < 3; ++i) {
    void *p = QNTP_malloc(16);
    ASSERT_EQ(QNTP_array_append(a, &p, 1), 1);
  }
  void *kept = *static_cast<void **>(QNTP_array_idx(a, 2));
  ASSERT_EQ(QNTP_array_resize(a, 2), 1);
  QNTP_free(kept);  // resize did not free it; LeakSanitizer would flag the leak otherwise
  // The test frees neither the element removed here nor the one still stored, so both depend on
  // the array, which was created with its ownership flag set to 1.
  ASSERT_EQ(QNTP_array_delete_range(a, 0, 1), 1);
  QNTP_array_delete(a);
}

TEST(QntpArray, ReplaceFromInsideItsOwnBuffer) {
  QNTP_array *a = QNTP_array_new(1, 0, 1, 0);
  ASSERT_EQ(QNTP_array_append(a, "hello world", 11), 1);
  // Capacity equals count, so there is no spare room and the growth has to keep the old block
  // alive until the source has been copied.
  ASSERT_EQ(a->capacity, 11u);
  // The source lies in the buffer that the growth replaces.
  ASSERT_EQ(QNTP_array_replace(a, static_cast<char *>(a->data) + 6, 5), 1);
  EXPECT_EQ(QNTP_array_sz(a), 5u);
  EXPECT_EQ(std::memcmp(a->data, "world", 5), 0);
  EXPECT_EQ(static_cast<char *>(a->data)[5], 0);
  QNTP_array_delete(a);
}

TEST(QntpArray, AppendFromInsideItsOwnBuffer) {
  QNTP_array *a = QNTP_array_new(1, 0, 1, 0);
  ASSERT_EQ(QNTP_array_append(a, "abc", 3), 1);
  ASSERT_EQ(QNTP_array_append(a, a->data, 3), 1);
  EXPECT_EQ(std::memcmp(a->data, "abcabc", 6), 0);
  QNTP_array_delete(a);
}

TEST(QntpArray, GrowthBeyondTheByteLimitFails) {
  QNTP_array *a = QNTP_array_new(8, 0, 1u << 20, 0);
  // 4096 elements of 2^20 bytes make 2^32, which a 32-bit product would wrap to 0. The failed call
  // must leave the capacity untouched.
  EXPECT_EQ(QNTP_array_extend(a, 4096), 0);  // 4 GiB
  EXPECT_EQ(a->capacity, 0u);
  EXPECT_EQ(QNTP_array_resize(a, -1), 0);
  QNTP_array_delete(a);
}

TEST(QntpArray, NullArrayIsTolerated) {
  EXPECT_EQ(QNTP_array_sz(nullptr), 0u);
  EXPECT_EQ(QNTP_array_idx(nullptr, 0), nullptr);
  EXPECT_EQ(QNTP_array_append(nullptr, "a", 1), 0);
  QNTP_array_clear(nullptr);
  QNTP_array_delete(nullptr);
}

TEST(QntpCarray, HeaderWidthsFollowTheValues) {
  struct Case { uint32_t size; int64_t count; uint32_t header; };
  // The header is the sum of two field widths, one for the element size and one for the count. 255
  // fits one byte and 256 needs two; 65536 takes four, giving 4 + 1 = 5, and 300 with 70000 gives
  // 2 + 4 = 6.
  const Case cases[] = {{1, 255, 2}, {1, 256, 3}, {65536, 1, 5}, {300, 70000, 6}};
  for (const Case &c : cases) {
    std::vector<uint8_t> bytes(static_cast<size_t>(c.size * c.count));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    QNTP_carray *ca = QNTP_carray_new(c.size, 0, bytes.data(), c.count);
    ASSERT_NE(ca, nullptr);
    uint32_t size, count, header;
    EXPECT_EQ(QNTP_carray_info(ca, &size, &count, &header), c.count);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(header, c.header);
    EXPECT_EQ(QNTP_carray_sz(ca), c.count);
    EXPECT_EQ(QNTP_carray_szof(ca), c.size);
    uint32_t last = static_cast<uint32_t>(c.count - 1);
    EXPECT_EQ(std::memcmp(QNTP_carray_idx(ca, last), bytes.data() + static_cast<size_t>(last) * c.size, c.size), 0);
    EXPECT_EQ(QNTP_carray_idx(ca, static_cast<uint32_t>(c.count)), nullptr);
    QNTP_carray_delete(ca);
  }
  int one = 1;
  EXPECT_EQ(QNTP_carray_new(0, 0, &one, 1), nullptr);
  EXPECT_EQ(QNTP_carray_new(4, 0, &one, 0), nullptr);
}

}  // namespace
