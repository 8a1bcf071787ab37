// The stored-integer helpers every reader and writer of stored forms uses: bytes in the writer's
// order, reversed under the swap flag, at any alignment, from memory and from files.
#include "foundation/qntp_storedio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/common/qn_test_files.h"

namespace {

TEST(QntpStoredio, IntegersKeepOrReverseTheirBytes) {
  EXPECT_EQ(qn::io::swap_u32(0x01020304u), 0x04030201u);
  EXPECT_EQ(qn::io::swap_u32(1u), 0x01000000u);
  EXPECT_EQ(qn::io::swap_u16(0xA1B2u), 0xB2A1u);
  // Odd offsets: stored fields follow texts of any length.
  unsigned char buf[16] = {0};
  for (int at = 0; at < 4; ++at) {
    std::memset(buf, 0xEE, sizeof buf);
    char *end = qn::io::put_u32(buf + at, 0x11223344u, 0);
    EXPECT_EQ(end, reinterpret_cast<char *>(buf + at + 4));
    uint32_t native = 0x11223344u;
    EXPECT_EQ(std::memcmp(buf + at, &native, 4), 0) << at;
    EXPECT_EQ(buf[at + 4], 0xEE) << "nothing written past the field";
    EXPECT_EQ(qn::io::get_u32(buf + at, 0), 0x11223344u);
    EXPECT_EQ(qn::io::get_u32(buf + at, 1), 0x44332211u);
    qn::io::put_u32(buf + at, 0x11223344u, 1);
    EXPECT_EQ(qn::io::get_u32(buf + at, 1), 0x11223344u);
    EXPECT_EQ(qn::io::get_u32(buf + at, 0), 0x44332211u);
  }
  const unsigned char pair[3] = {0x00, 0x12, 0x34};
  uint16_t v16;
  std::memcpy(&v16, pair + 1, 2);
  EXPECT_EQ(qn::io::get_u16(pair + 1, 0), v16);
  EXPECT_EQ(qn::io::get_u16(pair + 1, 1), qn::io::swap_u16(v16));
}

TEST(QntpStoredio, FileFieldsAtPositionsAndOffsets) {
  qntest::TempFile f("storedio");
  std::string bytes = "xx";
  uint32_t a = 7, b = 0xCAFEF00Du;
  bytes.append(reinterpret_cast<const char *>(&a), 4);
  bytes.append(reinterpret_cast<const char *>(&b), 4);
  bytes.append("\x01\x02", 2);  // a field cut short at the end
  ASSERT_TRUE(qntest::write_file(f.path, bytes));
  FILE *in = std::fopen(f.path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  uint32_t v = 0;
  EXPECT_TRUE(qn::io::read_u32_at(in, 2, &v, 0));
  EXPECT_EQ(v, 7u);
  EXPECT_TRUE(qn::io::read_u32(in, &v, 1));  // the next field, reversed
  EXPECT_EQ(v, qn::io::swap_u32(0xCAFEF00Du));
  EXPECT_FALSE(qn::io::read_u32(in, &v, 0)) << "two bytes left";
  EXPECT_TRUE(qn::io::read_u32_at(in, 6, &v, 0));
  EXPECT_EQ(v, 0xCAFEF00Du);
  EXPECT_FALSE(qn::io::read_u32_at(in, 10, &v, 0));
  EXPECT_FALSE(qn::io::read_u32_at(in, -1, &v, 0));
  EXPECT_FALSE(qn::io::read_u32_at(nullptr, 0, &v, 0));
  EXPECT_FALSE(qn::io::read_u32_at(in, 0, nullptr, 0));
  std::fclose(in);
}

}  // namespace
