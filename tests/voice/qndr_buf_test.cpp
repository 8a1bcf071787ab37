/*
 * Checks a growable text buffer and the error-log calls that write into it, by looking at both the
 * text and the byte size after additions. A buffer is made with a start size, which is also its
 * growth step, and a limit, where -1 means none. Text is appended until it no longer fits; then
 * the buffer grows by a step or, if the limit forbids that, replaces or restarts its contents.
 */
#include "voice/qndr_buf.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/qntp_char.h"
#include "voice/qndr_error.h"

namespace {

// Copying into a std::string makes EXPECT_EQ compare characters, not addresses. It needs a
// non-null result, so the null-handle checks below call the getter directly.
std::string text(const QNDR_buf *b) { return QNDR_buf_get(b); }

TEST(QndrBuf, NewHoldsEmptyTextAndStepsBySize) {
  QNDR_buf *b = QNDR_buf_new(512, -1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->size, 512);
  EXPECT_EQ(b->step, 512);
  EXPECT_EQ(b->limit, -1);
  EXPECT_EQ(text(b), "");
  EXPECT_EQ(QNDR_buf_strlen(b), 0);
  QNDR_buf_delete(b);

  b = QNDR_buf_new(0, 10);  // at least one byte
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->size, 1);
  QNDR_buf_delete(b);
}

TEST(QndrBuf, LinesInPiecesAppendInOrder) {
  QNDR_buf *b = QNDR_buf_new(512, -1);
  QNDR_error_log3(b, "PRON", ": Word out of bounds", "\n");
  QNDR_error_log(b, "Unknown XML:");
  // A null piece is skipped and the pieces after it still go in. The two lines come to 25 + 16 =
  // 41 bytes, newlines included.
  QNDR_error_log3(b, "doc", nullptr, "\n");
  EXPECT_EQ(std::string(QNDR_error_get(b)), "PRON: Word out of bounds\nUnknown XML:doc\n");
  EXPECT_EQ(QNDR_buf_strlen(b), 41);
  EXPECT_EQ(std::string(QNDR_error_clear(b)), "");
  EXPECT_EQ(QNDR_buf_strlen(b), 0);
  QNDR_buf_delete(b);
}

TEST(QndrBuf, UnlimitedBufferGrowsOnceAndKeepsTheWholeText) {
  QNDR_buf *b = QNDR_buf_new(512, -1);
  // 600 characters and a NUL need 601 bytes, so one step to 1024 is enough. Twice the text needs
  // 1201, which the next step to 1536 covers.
  std::string big(600, 'x');
  QNDR_buf_add(b, big.c_str());
  EXPECT_EQ(b->size, 1024);
  EXPECT_EQ(text(b), big);
  // The next growth is again one step.
  QNDR_buf_add(b, big.c_str());
  EXPECT_EQ(b->size, 1536);
  EXPECT_EQ(text(b), big + big);
  QNDR_buf_delete(b);
}

TEST(QndrBuf, LimitedBufferReplacesTooBigAndRestartsWhenFull) {
  QNDR_buf *b = QNDR_buf_new(64, 64);
  // 50 + 1 bytes would fit, but an addition also has to leave a margin: 50 + 21 = 71 > 64, so a
  // notice of 30 characters is stored in its place.
  QNDR_buf_add(b, std::string(50, 'a').c_str());
  EXPECT_EQ(text(b), "Buf string too big for buffer\n");
  EXPECT_EQ(b->size, 64);
  // Alone this text passes the margin test, 35 + 21 = 56 <= 64, so the old contents are dropped
  // and the text is kept behind the reset notice.
  QNDR_buf_add(b, "0123456789012345678901234567890123\n");  // 30 + 35 + 1 > 64
  EXPECT_EQ(text(b), "Buffer Reset\n0123456789012345678901234567890123\n");
  QNDR_buf_delete(b);
}

TEST(QndrBuf, LimitAllowsGrowthUpToIt) {
  // Cases: (size, limit, text length) -> (size after, text kept whole).
  struct Case {
    int32_t size, limit, len, size_after;
    bool whole;
  } cases[] = {
      {64, 128, 100, 128, true},  // one step fits the limit: 100 + 21 <= 128
      {64, 127, 100, 64, false},  // 64 + 64 exceeds the limit: too big for 64
      {64, -1, 43, 64, true},     // 43 + 21 = 64 still fits
      {64, -1, 44, 64, false},    // fits, but 44 + 21 > 64 counts as too big all the same
  };
  for (const Case &c : cases) {
    QNDR_buf *b = QNDR_buf_new(c.size, c.limit);
    std::string s(static_cast<size_t>(c.len), 'q');
    QNDR_buf_add(b, s.c_str());
    EXPECT_EQ(b->size, c.size_after) << c.size << " " << c.limit << " " << c.len;
    EXPECT_EQ(text(b) == s, c.whole) << c.size << " " << c.limit << " " << c.len;
    QNDR_buf_delete(b);
  }
}

TEST(QndrBuf, SmallBufferIgnoresAdditions) {
  // One byte below 64, the size at which the cases above still store text. Even a single character
  // is dropped, without growth or a notice.
  QNDR_buf *b = QNDR_buf_new(63, -1);
  QNDR_buf_add(b, "x");
  EXPECT_EQ(text(b), "");
  EXPECT_EQ(b->size, 63);
  QNDR_buf_delete(b);
}

TEST(QndrBuf, NullIsTolerated) {
  QNDR_buf_add(nullptr, "x");
  QNDR_error_log3(nullptr, "a", "b", "c");
  // The getters return the shared empty string for a null handle, so callers can read the result
  // without a check.
  EXPECT_EQ(QNDR_buf_get(nullptr), QNTP_EMPTY_STRING);
  EXPECT_EQ(QNDR_buf_clear(nullptr), QNTP_EMPTY_STRING);
  EXPECT_EQ(QNDR_error_get(nullptr), QNTP_EMPTY_STRING);
  EXPECT_EQ(QNDR_buf_strlen(nullptr), 0);
  QNDR_buf_delete(nullptr);
  QNDR_buf *b = QNDR_buf_new(128, -1);
  QNDR_buf_add(b, nullptr);
  EXPECT_EQ(text(b), "");
  QNDR_buf_delete(b);
}

}  // namespace
