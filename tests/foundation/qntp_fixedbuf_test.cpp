/*
 * Checks that a fixed buffer starts zeroed or as a private copy of given bytes, and how it treats
 * zero size and null.
 */
#include "foundation/qntp_fixedbuf.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(QntpFixedbuf, NewIsZeroFilledAndFromBytesCopies) {
  QNTP_fixedbuf *b = QNTP_fixedbuf_new(64);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->size, 64u);
  const uint8_t *d = static_cast<const uint8_t *>(QNTP_fixedbuf_get(b));
  ASSERT_EQ(d, b->data);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(d[i], 0) << i;
  QNTP_fixedbuf_delete(b);

  char src[] = "payload";
  b = QNTP_fixedbuf_frombytes(src, 7);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->size, 7u);
  src[0] = 'X';  // a copy, not a view
  EXPECT_EQ(std::memcmp(b->data, "payload", 7), 0);
  QNTP_fixedbuf_delete(b);

  // A zero-size buffer is a real object with a usable data pointer, so null from the getter means
  // a missing buffer, not an empty one.
  b = QNTP_fixedbuf_new(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->size, 0u);
  EXPECT_NE(QNTP_fixedbuf_get(b), nullptr);
  QNTP_fixedbuf_delete(b);

  EXPECT_EQ(QNTP_fixedbuf_frombytes(nullptr, 4), nullptr);
  EXPECT_EQ(QNTP_fixedbuf_get(nullptr), nullptr);
  QNTP_fixedbuf_delete(nullptr);
}

}  // namespace
