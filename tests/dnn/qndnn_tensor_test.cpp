// Tensors: owned buffers and views, the null answers, copies and comparisons.
#include "dnn/qndnn_tensor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The body is a plain function pointer, so a lambda passed here cannot capture. Tests that need
// their locals start the capture themselves, and they must not do so inside this helper, since
// googletest allows one stderr capture at a time.
std::string stderr_of(void (*body)()) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

// Sizes are counted in floats and the buffer in bytes, rounded up to whole blocks of 32 bytes,
// which is eight floats.
TEST(Tensor, OwnedBuffersArePaddedToWholeBlocksAndZeroed) {
  struct Case {
    // Examples on both sides of a block limit: 8 floats are 32 bytes and fill one block, 9 floats
    // are 36 bytes and take 64, 17 floats are 68 bytes and take 96.
    uint64_t size, bytes;
  } cases[] = {{1, 32}, {3, 32}, {8, 32}, {9, 64}, {16, 64}, {17, 96}};
  for (const Case &c : cases) {
    QNDNN_tensor *t = QNDNN_tensor_new(c.size, 0, nullptr, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->allocated, c.bytes) << c.size;
    EXPECT_EQ(t->owns, 1);
    // The start is aligned to 32 bytes as well, so each block begins on such a boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t->data) % 32, 0u);
    // The loop stops at the size asked for, because the padding behind it cannot be reached
    // through the index function.
    for (uint64_t i = 0; i < c.size; ++i) EXPECT_EQ(QNDNN_tensor_idx(t, static_cast<int64_t>(i)), 0.0f);
    QNDNN_tensor_delete(t);
  }
}

// Unlike a view that is out of bounds, an empty size is answered quietly.
TEST(Tensor, SizeZeroIsNullWithoutAMessage) {
  EXPECT_EQ(stderr_of([] { EXPECT_EQ(QNDNN_tensor_new(0, 0, nullptr, 0), nullptr); }), "");
}

TEST(Tensor, ViewsStayInsideTheirParent) {
  QNDNN_tensor *parent = QNDNN_tensor_new(10, 0, nullptr, 0);
  // Each element holds its own index, so the first value of a view tells where it starts.
  for (int i = 0; i < 10; ++i) QNDNN_tensor_set(parent, i, static_cast<float>(i));
  std::string err = stderr_of([] {});
  testing::internal::CaptureStderr();
  // Five elements from offset 6 would end at 11, past the ten of the parent.
  EXPECT_EQ(QNDNN_tensor_relative_tensor(5, 6, parent), nullptr);
  // Added up in 64 bits, 2 + UINT64_MAX gives 1, which would look like a valid end. The bounds
  // check must not rely on that sum.
  EXPECT_EQ(QNDNN_tensor_relative_tensor(2, UINT64_MAX, parent), nullptr);  // no wrap-around
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: Tensor memory would be out of bounds.\nERROR: Tensor memory would be out of bounds.\n");
  // 5 + 5 is exactly 10, so a view may reach up to the end of its parent.
  QNDNN_tensor *view = QNDNN_tensor_relative_tensor(5, 5, parent);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->owns, 0);
  EXPECT_EQ(QNDNN_tensor_offset(view), 5u);
  EXPECT_EQ(QNDNN_tensor_idx(view, 0), 5.0f);
  // A parent pointer with a parent size of 0 makes an owned tensor.
  QNDNN_tensor *owned = QNDNN_tensor_new(4, 2, parent->data, 0);
  EXPECT_EQ(owned->owns, 1);
  EXPECT_EQ(QNDNN_tensor_offset(owned), 0u);
  EXPECT_EQ(QNDNN_tensor_overlap(parent, view), 1);
  QNDNN_tensor *first = QNDNN_tensor_relative_tensor(5, 0, parent);
  EXPECT_EQ(QNDNN_tensor_overlap(first, view), 0);  // adjacent
  // Two nulls count as overlapping, while a null and a real tensor do not.
  EXPECT_EQ(QNDNN_tensor_overlap(nullptr, nullptr), 1);
  EXPECT_EQ(QNDNN_tensor_overlap(view, nullptr), 0);
  // Views point into the parent's buffer, so the parent is deleted last.
  QNDNN_tensor_delete(first);
  QNDNN_tensor_delete(owned);
  QNDNN_tensor_delete(view);
  QNDNN_tensor_delete(parent);
}

TEST(Tensor, IndexAndNullAnswers) {
  QNDNN_tensor *t = QNDNN_tensor_new(3, 0, nullptr, 0);
  // Valid indices are 0 to 2, so 3 is the first one outside.
  float nan = QNDNN_tensor_idx(t, 3);
  uint32_t bits;
  // A NaN is not equal even to itself, so the exact pattern is compared through its bits.
  std::memcpy(&bits, &nan, 4);
  EXPECT_EQ(bits, 0x7FC00000u);
  EXPECT_TRUE(std::isnan(QNDNN_tensor_idx(t, -1)));
  EXPECT_TRUE(std::isnan(QNDNN_tensor_idx(nullptr, 0)));
  EXPECT_EQ(QNDNN_tensor_set(t, 3, 1.0f), 0);
  EXPECT_EQ(QNDNN_tensor_set(t, 2, 1.0f), 1);
  EXPECT_EQ(QNDNN_tensor_set(nullptr, 0, 1.0f), 0);
  EXPECT_EQ(QNDNN_tensor_ptr(nullptr), nullptr);
  EXPECT_EQ(QNDNN_tensor_sz(nullptr), 0u);
  EXPECT_EQ(QNDNN_tensor_offset(nullptr), 0u);
  // These calls return nothing; the test passes if they leave null alone.
  QNDNN_tensor_fill(nullptr, 1.0f);
  QNDNN_tensor_copy(nullptr, t);
  QNDNN_tensor_copyoffset(t, nullptr, 0);
  QNDNN_tensor_delete(nullptr);
  // Neither print ends its text with a space or a line break, so the two outputs stand directly
  // side by side.
  testing::internal::CaptureStdout();
  QNDNN_tensor_printf(nullptr);
  QNDNN_tensor_fill(t, 0.5f);
  QNDNN_tensor_printf(t);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "(tensor null)0.5 0.5 0.5");
  QNDNN_tensor_delete(t);
}

TEST(Tensor, CopiesMoveTheSmallerCount) {
  QNDNN_tensor *big = QNDNN_tensor_new(10, 0, nullptr, 0);
  QNDNN_tensor *small = QNDNN_tensor_new(4, 0, nullptr, 0);
  for (int i = 0; i < 10; ++i) QNDNN_tensor_set(big, i, static_cast<float>(i + 1));
  QNDNN_tensor_copy(big, small);
  EXPECT_EQ(QNDNN_tensor_idx(small, 3), 4.0f);
  QNDNN_tensor_fill(small, -1.0f);
  // Four values go into ten places: index 3 is overwritten, index 4 keeps its 5.
  QNDNN_tensor_copy(small, big);
  EXPECT_EQ(QNDNN_tensor_idx(big, 3), -1.0f);
  EXPECT_EQ(QNDNN_tensor_idx(big, 4), 5.0f);
  QNDNN_tensor_copyoffset(small, big, 8);  // only two fit
  EXPECT_EQ(QNDNN_tensor_idx(big, 8), -1.0f);
  EXPECT_EQ(QNDNN_tensor_idx(big, 9), -1.0f);
  QNDNN_tensor_copyoffset(small, big, 10);  // past the end: nothing
  // Overlapping ranges move correctly: a view shifted by one within the same buffer.
  for (int i = 0; i < 10; ++i) QNDNN_tensor_set(big, i, static_cast<float>(i));
  QNDNN_tensor *lo = QNDNN_tensor_relative_tensor(9, 0, big), *hi = QNDNN_tensor_relative_tensor(9, 1, big);
  // The source covers elements 0 to 8 and the target 1 to 9. A simple forward copy would spread
  // the first value over the whole target, whereas a correct move leaves i - 1 at index i.
  QNDNN_tensor_copy(lo, hi);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(QNDNN_tensor_idx(big, i), static_cast<float>(i - 1));
  QNDNN_tensor_delete(lo);
  QNDNN_tensor_delete(hi);
  QNDNN_tensor_delete(small);
  QNDNN_tensor_delete(big);
}

TEST(Tensor, DoubleConversions) {
  QNDNN_tensor *t = QNDNN_tensor_new(3, 0, nullptr, 0);
  double in[5] = {0.1, 2.5, -3.0, 9, 9};
  // Five doubles are offered to three elements, and the two extra ones are left out.
  QNDNN_tensor_copy_from_doubles(in, 5, t);
  EXPECT_EQ(QNDNN_tensor_idx(t, 0), static_cast<float>(0.1));
  QNTP_doublearray *a = QNTP_doublearray_from_double(in, 5);
  // Overwrites the earlier copy, so the next check cannot pass on values left from it.
  QNDNN_tensor_fill(t, 7.0f);
  QNDNN_tensor_copy_from_doublearray(a, t);
  EXPECT_EQ(QNDNN_tensor_idx(t, 2), -3.0f);
  QNTP_doublearray *b = QNTP_doublearray_from_double(in, 5);
  // The array now has seven entries, and copying three elements into it must shrink it to three.
  QNTP_doublearray_add(b, 1);
  QNTP_doublearray_add(b, 2);
  QNDNN_tensor_copy_to_doublearray(t, b);
  EXPECT_EQ(QNTP_doublearray_sz(b), 3u);
  // 2.5 is exact in a float, so it survives the way back to double unchanged; 0.1 would not.
  EXPECT_EQ(QNTP_doublearray_idx(b, 1), 2.5);
  double out[2] = {0, 0};
  // The count passed in is the limit here: out has room for two of the three elements.
  QNDNN_tensor_copy_to_doubles(t, out, 2);
  EXPECT_EQ(out[1], 2.5);
  QNTP_doublearray_delete(a);
  QNTP_doublearray_delete(b);
  QNDNN_tensor_delete(t);
}

TEST(Tensor, AllcloseNamesTheFirstMiss) {
  QNDNN_tensor *a = QNDNN_tensor_new(2, 0, nullptr, 0), *b = QNDNN_tensor_new(2, 0, nullptr, 0);
  QNDNN_tensor_fill(a, 1.0f);
  QNDNN_tensor_fill(b, 1.4f);
  // 1.0 and 1.4 differ by 0.4, which is within 0.5. Raising one element to 1.6 makes the
  // difference 0.6 and breaks the match at index 1 only.
  EXPECT_EQ(QNDNN_tensor_allclose(a, b, 0.0, 0.5), 1);
  QNDNN_tensor_set(b, 1, 1.6f);
  testing::internal::CaptureStderr();
  EXPECT_EQ(QNDNN_tensor_allclose(a, b, 0.0, 0.5), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "A (1.000000) and B (1.600000) at index 1 doen't match\n");
  QNDNN_tensor *c = QNDNN_tensor_new(3, 0, nullptr, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(QNDNN_tensor_allclose(a, c, 0, 0), 0);
  EXPECT_EQ(QNDNN_tensor_allclose(a, nullptr, 0, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "size of A does not match size of B\nA or B is null\n");
  // Two nulls match, and so does a tensor compared with itself, even with both tolerances at zero.
  EXPECT_EQ(QNDNN_tensor_allclose(nullptr, nullptr, 0, 0), 1);
  EXPECT_EQ(QNDNN_tensor_allclose(a, a, 0, 0), 1);
  QNDNN_tensor_delete(a);
  QNDNN_tensor_delete(b);
  QNDNN_tensor_delete(c);
}

}  // namespace
