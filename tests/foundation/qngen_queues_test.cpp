/*
 * Checks the first-in first-out queues of doubles, double arrays and float arrays. A push fills a
 * slot and a pop frees it for a later push, so the size field follows the largest number of items
 * held at once, while the count falls back to zero. The array queues copy on push and on pop,
 * which leaves the caller owning both of its arrays.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/qngen_doublearrayqueue.h"
#include "foundation/qngen_doublequeue.h"
#include "foundation/qngen_floatarrayqueue.h"

namespace {

TEST(QngenDoublequeue, FirstInFirstOutWithSlotReuse) {
  QNGEN_doublequeue *q = QNGEN_doublequeue_new();
  double out = -1;
  // The pop from an empty queue must fail and leave the -1 in place.
  EXPECT_EQ(QNGEN_doublequeue_pop(q, &out), 0);
  EXPECT_EQ(out, -1);
  ASSERT_EQ(QNGEN_doublequeue_push(q, 1.0), 1);
  ASSERT_EQ(QNGEN_doublequeue_pop(q, &out), 1);
  EXPECT_EQ(out, 1.0);
  EXPECT_EQ(q->count, 0u);
  EXPECT_EQ(q->size, 1u);
  // Remembered to show that a push into a freed slot does not move the storage.
  void *store = q->store->data;
  ASSERT_EQ(QNGEN_doublequeue_push(q, 2.0), 1);  // reuses slot 0
  EXPECT_EQ(q->size, 1u);
  EXPECT_EQ(q->store->data, store);
  // With the 2.0 already waiting, these pushes bring the queue to four items at once, which is why
  // size ends at 4 even after everything is popped.
  for (double v : {3.0, 4.0, 5.0}) ASSERT_EQ(QNGEN_doublequeue_push(q, v), 1);
  std::vector<double> got;
  while (QNGEN_doublequeue_pop(q, &out)) got.push_back(out);
  EXPECT_EQ(got, (std::vector<double>{2, 3, 4, 5}));
  EXPECT_EQ(QNGEN_doublequeue_sz(q), 0u);
  EXPECT_EQ(q->size, 4u);
  EXPECT_EQ(QNGEN_doublequeue_pop(q, nullptr), 0);
  EXPECT_EQ(QNGEN_doublequeue_push(nullptr, 1), 0);
  EXPECT_EQ(QNGEN_doublequeue_sz(nullptr), 0u);
  QNGEN_doublequeue_delete(q);
  QNGEN_doublequeue_delete(nullptr);
}

TEST(QngenDoublearrayqueue, CopiesInAndOutAndReusesSlotArrays) {
  QNGEN_doublearrayqueue *q = QNGEN_doublearrayqueue_new();
  const double a[] = {1, 2, 3}, b[] = {4}, c[] = {5, 6};
  QNTP_doublearray *in = QNTP_doublearray_from_double(a, 3);
  QNTP_doublearray *out = QNTP_doublearray_from_double(b, 1);
  EXPECT_EQ(QNGEN_doublearrayqueue_pop(q, out), 0);
  EXPECT_EQ(QNTP_doublearray_sz(out), 1u);  // untouched
  ASSERT_EQ(QNGEN_doublearrayqueue_push(q, in), 1);
  // Overwrites the caller's array after the push. The first pop must still give {1, 2, 3}.
  QNTP_doublearray_copy_doubles(b, 1, in);  // the queue holds its own copy
  ASSERT_EQ(QNGEN_doublearrayqueue_push(q, in), 1);
  EXPECT_EQ(QNGEN_doublearrayqueue_sz(q), 2u);
  void *first_slot = QNTP_voidparray_idx(q->store, 0);
  ASSERT_EQ(QNGEN_doublearrayqueue_pop(q, out), 1);
  EXPECT_EQ(QNTP_doublearray_sz(out), 3u);
  EXPECT_EQ(QNTP_doublearray_idx(out, 2), 3.0);
  // The popped slot array moved behind the queued one, ready for reuse.
  EXPECT_EQ(QNTP_voidparray_idx(q->store, 1), first_slot);
  QNTP_doublearray_copy_doubles(c, 2, in);
  ASSERT_EQ(QNGEN_doublearrayqueue_push(q, in), 1);
  // The third push takes the slot freed by the pop, so there are still two slots.
  EXPECT_EQ(q->size, 2u);
  ASSERT_EQ(QNGEN_doublearrayqueue_pop(q, out), 1);
  EXPECT_EQ(QNTP_doublearray_sz(out), 1u);
  EXPECT_EQ(QNTP_doublearray_idx(out, 0), 4.0);
  ASSERT_EQ(QNGEN_doublearrayqueue_pop(q, out), 1);
  EXPECT_EQ(QNTP_doublearray_sz(out), 2u);
  EXPECT_EQ(QNTP_doublearray_idx(out, 1), 6.0);
  EXPECT_EQ(QNGEN_doublearrayqueue_pop(q, out), 0);
  EXPECT_EQ(QNGEN_doublearrayqueue_push(q, nullptr), 0);
  QNTP_doublearray_delete(in);
  QNTP_doublearray_delete(out);
  QNGEN_doublearrayqueue_delete(q);  // frees both slot arrays (LeakSanitizer checks)
}

TEST(QngenFloatarrayqueue, PopsInOrder) {
  QNGEN_floatarrayqueue *q = QNGEN_floatarrayqueue_new();
  QNTP_floatarray *in = QNTP_floatarray_new(), *out = QNTP_floatarray_new();
  // The same array grows between pushes, so the queue receives {1}, {1, 2} and {1, 2, 3}. Pop k
  // must then give k values ending in k, which shows both the order and the copying.
  for (int k = 1; k <= 3; ++k) {
    QNTP_floatarray_add(in, static_cast<float>(k));
    ASSERT_EQ(QNGEN_floatarrayqueue_push(q, in), 1);
  }
  for (uint32_t k = 1; k <= 3; ++k) {
    ASSERT_EQ(QNGEN_floatarrayqueue_pop(q, out), 1);
    EXPECT_EQ(QNTP_floatarray_sz(out), k);
    EXPECT_EQ(QNTP_floatarray_idx(out, k - 1), static_cast<float>(k));
  }
  EXPECT_EQ(QNGEN_floatarrayqueue_sz(q), 0u);
  EXPECT_EQ(q->size, 3u);
  QNTP_floatarray_delete(in);
  QNTP_floatarray_delete(out);
  QNGEN_floatarrayqueue_delete(q);
}

}  // namespace
