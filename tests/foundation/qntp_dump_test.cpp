// Printed dumps reach the standard output unchanged, and only when asked.
#include "foundation/qntp_dump.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QntpDump, WritesExactlyWhatIsGiven) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(QNTP_dump_printf("%s %d|", "rules", 3), 8);
  QNTP_dump_write("abc\0def", 7);  // a counted text keeps its NUL
  QNTP_dump_write("xyz", -1);
  QNTP_dump_write("ignored", 0);
  QNTP_dump_write(nullptr, 5);
  EXPECT_LT(QNTP_dump_printf(nullptr), 0);
  QNTP_dump_flush();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, std::string("rules 3|abc\0defxyz", 18));
}

}  // namespace
