/*
 * Checks how a version triple is compared with another or with the library's own 6.1.0, and how
 * version texts become numbers.
 */
#include "foundation/qntp_version.h"

#include <gtest/gtest.h>

namespace {

TEST(QntpVersion, ComparesAgainstTheLibraryVersion) {
  EXPECT_EQ(QNTP_major_version(), 6u);
  EXPECT_EQ(QNTP_minor_version(), 1u);
  EXPECT_EQ(QNTP_revision_number(), 0u);
  struct Case { uint32_t major, minor, revision; int want; };
  // The sign says which side is newer and the size says where they first differ: 3 major, 2 minor,
  // 1 revision. So 6.0.9 gives -2 despite its higher revision. The 0xFFFFFFFF row needs an
  // unsigned comparison, since as a signed value it would be -1 and rank below 6.
  const Case cases[] = {{6, 1, 0, 0}, {6, 0, 9, -2}, {6, 2, 0, 2}, {5, 9, 9, -3},
                        {7, 0, 0, 3}, {6, 1, 3, 1},  {0xFFFFFFFFu, 0, 0, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << "." << c.revision);
    EXPECT_EQ(QNTP_vercmpcur(c.major, c.minor, c.revision), c.want);
  }
  EXPECT_EQ(QNTP_vercmp(1, 2, 3, 1, 2, 4), -1);
  EXPECT_EQ(QNTP_vercmp(1, 2, 4, 1, 2, 3), 1);
  EXPECT_EQ(QNTP_vercmp(2, 0, 0, 1, 9, 9), 3);
}

TEST(QntpVersion, VersionTexts) {
  struct Case { const char *a, *b, *c; uint32_t x, y, z; };
  const Case cases[] = {{"6", "-1", nullptr, 6, 0, 0}, {"6", "1", "0", 6, 1, 0}, {" 12", "x", "3b", 12, 0, 3},
                        {"0", "0", "0", 0, 0, 0}};
  for (const Case &c : cases) {
    // Starting from 99 shows that a negative, null or non-numeric text stores 0 and does not leave
    // the output untouched.
    uint32_t x = 99, y = 99, z = 99;
    QNTP_ver_atoi(c.a, c.b, c.c, &x, &y, &z);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(z, c.z);
  }
  QNTP_ver_atoi("1", "2", "3", nullptr, nullptr, nullptr);
}

}  // namespace
