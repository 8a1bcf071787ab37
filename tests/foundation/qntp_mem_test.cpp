/*
 * Tests the allocation layer: zero-filled blocks, copy wrappers, aligned blocks, and helpers that
 * grow a buffer or open a gap in it. The growing helpers take a buffer with the address of its
 * capacity and return the pointer to use from then on, so the tests free only the returned one.
 * Ordinary blocks are released with QNTP_free and aligned ones with QNGEN_aligned_free.
 */
#include "foundation/qntp_mem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// A length of 0 gives true without reading the pointer.
bool all_zero(const void *p, size_t n) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

TEST(QntpMem, AllocationsAreZeroFilled) {
  void *p = QNTP_malloc(1000);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(all_zero(p, 1000));
  QNTP_free(p);
  p = QNTP_calloc(10, 12);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(all_zero(p, 120));
  QNTP_free(p);
  // A negative count is refused with null rather than being turned into a huge unsigned size.
  EXPECT_EQ(QNTP_calloc(-1, 8), nullptr);

  p = QNGEN_realloc(nullptr, 64);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(all_zero(p, 64));
  std::memset(p, 7, 64);
  p = QNGEN_realloc(p, 128);
  ASSERT_NE(p, nullptr);
  // Byte 63 is the last one of the old block, so its 7 shows that the contents were carried over
  // to the end.
  EXPECT_EQ(static_cast<unsigned char *>(p)[63], 7);
  QNTP_free(p);
  QNTP_free(nullptr);
  int fixed = 5;
  QNTP_free_fixed(&fixed);  // blocks inside images are left alone
  EXPECT_EQ(fixed, 5);
}

TEST(QntpMem, CopyWrappersReturnTheDestination) {
  char a[8] = "abcdefg", b[8] = {0};
  EXPECT_EQ(QNTP_memcpy(b, a, 8), b);
  EXPECT_STREQ(b, "abcdefg");
  // Source and destination overlap. Five bytes, "abcde", land one place to the right and only the
  // final 'g' is untouched, giving "aabcdeg".
  EXPECT_EQ(QNTP_memmove(a + 1, a, 5), a + 1);
  EXPECT_STREQ(a, "aabcdeg");
  EXPECT_EQ(QNTP_memset(a, 'z', 3), a);
  EXPECT_STREQ(a, "zzzcdeg");
  EXPECT_EQ(QNTP_memcpy(b, nullptr, 0), b);
}

TEST(QntpMem, AlignedBlocks) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(QNGEN_aligned_malloc(16, 40), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: QNGEN_aligned_malloc size (40) MUST be an multiple of alignment (16)!\n");
  // The sizes are multiples of the alignment but not always powers of two. Alignments 1 and 2 are
  // smaller than a pointer, which posix_memalign would not take as they stand.
  for (size_t align : {1u, 2u, 16u, 64u, 4096u}) {
    void *p = QNGEN_aligned_malloc(align, align * 3);
    ASSERT_NE(p, nullptr) << align;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << align;
    std::memset(p, 1, align * 3);
    QNGEN_aligned_free(p);
  }
  EXPECT_EQ(QNGEN_aligned_malloc(0, 16), nullptr);
  EXPECT_EQ(QNGEN_aligned_malloc(24, 48), nullptr);  // not a power of two
}

TEST(QntpMem, EnsureSizeGrowsInWholeBlocks) {
  struct Case { unsigned cap; unsigned needed; unsigned block; unsigned want_cap; bool moves; };
  // The capacity has to exceed the need, not just equal it: 10 for 10 grows to 16, while 11 for 10
  // stays. The new size is the need rounded up to whole blocks, so 17 in blocks of 16 gives 32.
  const Case cases[] = {{10, 10, 8, 16, true}, {11, 10, 8, 11, false}, {0, 5, 4, 8, true},
                        {16, 17, 16, 32, true}, {4, 0, 8, 4, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.cap << "/" << c.needed << "/" << c.block);
    unsigned cap = c.cap;
    int *buf = cap ? static_cast<int *>(QNTP_malloc(cap * sizeof(int))) : nullptr;
    for (unsigned i = 0; i < cap; ++i) buf[i] = static_cast<int>(i) + 1;
    int *out = static_cast<int *>(QNGEN_ensure_memsz(buf, &cap, sizeof(int), c.block, c.needed));
    EXPECT_EQ(cap, c.want_cap);
    if (!c.moves) {
      EXPECT_EQ(out, buf);
    } else {
      ASSERT_NE(out, nullptr);
      // Old elements keep their values and the added ones are zero; going from 10 to 16 clears six
      // integers.
      for (unsigned i = 0; i < c.cap; ++i) EXPECT_EQ(out[i], static_cast<int>(i) + 1);
      EXPECT_TRUE(all_zero(out + c.cap, (cap - c.cap) * sizeof(int)));
    }
    QNTP_free(out);
  }
  // The signed form counts a negative capacity as none.
  int32_t icap = -3;
  void *b = QNGEN_ensure_memsz_int(nullptr, &icap, 8, 4, 6);
  ASSERT_NE(b, nullptr);
  // Six elements in blocks of 4 make 8.
  EXPECT_EQ(icap, 8);
  QNTP_free(b);
}

TEST(QntpMem, InsertOpensZeroedElements) {
  struct Case { int32_t count; int32_t n; int32_t pos; std::string want; int32_t want_cap; };
  // The gap opens before pos, and -1 means the end, the same as pos 3 here. Two more elements need
  // 5 places, so capacity 4 grows to 8. The strings are given explicit lengths because they
  // contain zero bytes.
  const Case cases[] = {
      {3, 2, 1, std::string("a\0\0bc", 5), 8}, {3, 2, 3, std::string("abc\0\0", 5), 8},
      {3, 2, -1, std::string("abc\0\0", 5), 8}, {3, 0, 1, "abc", 4},
      // Capacity 4 is not larger than 3 + 1: a fresh block of 4 rounded up to the block size.
      {3, 1, 0, std::string("\0abc", 4), 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << "+" << c.n << "@" << c.pos);
    int32_t count = c.count, cap = 4;
    char *buf = static_cast<char *>(QNTP_malloc(4));
    std::memcpy(buf, "abc", 3);
    char *out = static_cast<char *>(QNGEN_insert_element_in_ptr(buf, &count, &cap, 1, 4, c.n, c.pos));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(count, c.count + c.n);
    EXPECT_EQ(cap, c.want_cap);
    // Built from the updated count, so the comparison covers the zero bytes instead of stopping at
    // the first one.
    EXPECT_EQ(std::string(out, static_cast<size_t>(count)), c.want);
    QNTP_free(out);
  }
}

}  // namespace
