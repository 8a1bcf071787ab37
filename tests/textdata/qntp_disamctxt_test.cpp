// The context-cost table: lookups at and past its edges, the text form with its row averages,
// and the stored form against corrupt payloads.
#include "textdata/qntp_disamctxt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/common/qn_test_files.h"
#include "textdata/qntp_tpobj.h"

namespace {

// Class count 2: rows of two costs each, then the row's average.
const char kText[] =
    "2 classes\n"
    "0 0 10\n"
    "0 1 -3\n"
    "1 0 7\n"
    "1 1 8\n";

TEST(Disamctxt, TextFormFillsRowsAndAverages) {
  QNTP_disamctxt *t = QNTP_deserialise_disamctxt(kText);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->size, 3u);
  EXPECT_EQ(t->bits, 16u);
  struct Case { int32_t i, j, cost; };
  const Case cases[] = {
      {0, 0, 10}, {0, 1, -3}, {0, 2, 3},   // (10 - 3) / 2 truncates to 3
      {1, 0, 7},  {1, 1, 8},  {1, 2, 7},   // 15 / 2
      {0, -1, 3}, {1, -1, 7},              // unknown class: the average column
      {2, 0, 0},                           // the row no cost reached stays 0
      {-1, 0, QNTP_DISAMCTXT_INVALID}, {3, 0, QNTP_DISAMCTXT_INVALID},
      {0, 3, QNTP_DISAMCTXT_INVALID},  {0, -2, QNTP_DISAMCTXT_INVALID},
  };
  for (const Case &c : cases)
    EXPECT_EQ(QNTP_disamctxt_lookup(t, c.i, c.j), c.cost) << c.i << "," << c.j;
  QNTP_disamctxt_delete(t);
  EXPECT_EQ(QNTP_disamctxt_lookup(nullptr, 5, 5), 0);
}

TEST(Disamctxt, NegativeAverageTruncatesTowardZero) {
  QNTP_disamctxt *t = QNTP_deserialise_disamctxt("2\na b -3\na b -4\n");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(QNTP_disamctxt_lookup(t, 0, 2), -3);
  QNTP_disamctxt_delete(t);
}

TEST(Disamctxt, TooManyCostsGiveNoTable) {
  // One class: N = 2 rows of one cost each; a third cost has no row.
  testing::internal::CaptureStderr();
  QNTP_disamctxt *t = QNTP_deserialise_disamctxt("1\nx y 1\nx y 2\nx y 3\n");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(err, "Critical error: disamctxt table too long!\n");
  EXPECT_EQ(QNTP_deserialise_disamctxt("no count\n"), nullptr);
  EXPECT_EQ(QNTP_deserialise_disamctxt(nullptr), nullptr);
}

TEST(Disamctxt, ReadTextFile) {
  qntest::TempFile f("disamctxt");
  ASSERT_TRUE(qntest::write_file(f.path, kText));
  QNTP_disamctxt *t = QNTP_disamctxt_readtxt(f.c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(QNTP_disamctxt_lookup(t, 1, 0), 7);
  QNTP_disamctxt_delete(t);
  testing::internal::CaptureStdout();
  EXPECT_EQ(QNTP_disamctxt_readtxt("/nonexistent/ctxt.txt"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open file: /nonexistent/ctxt.txt\n");
}

TEST(Disamctxt, StoredFormRoundTripsInBothByteOrders) {
  QNTP_disamctxt *t = QNTP_deserialise_disamctxt(kText);
  ASSERT_NE(t, nullptr);
  int64_t size = QNTP_tpobj_disamctxt_write(t, nullptr, 0);
  EXPECT_EQ(size, 3 * 3 * 2 + 8);
  EXPECT_EQ(QNTPPy_disamctxt_write(t, nullptr), static_cast<uint64_t>(size));
  for (int swap = 0; swap < 2; ++swap) {
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    ASSERT_EQ(QNTP_tpobj_disamctxt_write(t, buf.data(), swap), 1);
    // The header words follow the swap flag; a little-endian host writes N = 3 as 03 00 00 00.
    EXPECT_EQ(buf[swap ? 3 : 0], 3);
    QNTP_disamctxt *back = QNTP_disamctxt_frombytes(buf.data(), buf.size(), swap);
    ASSERT_NE(back, nullptr);
    for (int32_t i = 0; i < 3; ++i)
      for (int32_t j = 0; j < 3; ++j)
        EXPECT_EQ(QNTP_disamctxt_lookup(back, i, j), QNTP_disamctxt_lookup(t, i, j));
    QNTP_disamctxt_delete(back);
  }
  QNTP_disamctxt_delete(t);
}

TEST(Disamctxt, CorruptPayloads) {
  auto words = [](uint32_t n, uint32_t bits, size_t extra) {
    std::vector<uint8_t> b(8 + extra, 1);
    std::memcpy(b.data(), &n, 4);
    std::memcpy(b.data() + 4, &bits, 4);
    return b;
  };
  struct Case { const char *what; std::vector<uint8_t> bytes; bool ok; const char *err; };
  const Case cases[] = {
      {"shorter than the header", {1, 0, 0}, false, ""},
      {"entries cut short", words(2, 16, 7), false, "unmatched size for disamxtxt: 8 7\n"},
      {"huge class count", words(0xFFFFFFFFu, 16, 4), false, nullptr},
      // 2^30 x 2^30 entries of 16 bits are 2^64 bits: a product that wraps to nothing.
      {"entry count past 64 bits", words(0x40000000u, 16, 17), false, nullptr},
      {"entry width of 32 bits", words(1, 32, 4), false, ""},
      {"entry width of 0 bits", words(2, 0, 0), false, ""},
      {"spare bytes after the entries", words(2, 8, 6), true,
       "unmatched size for disamxtxt: 4 6\n"},
      {"exact", words(2, 8, 4), true, ""},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    QNTP_disamctxt *t = QNTP_disamctxt_frombytes(c.bytes.data(), c.bytes.size(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t != nullptr, c.ok) << c.what;
    if (c.err) {
      EXPECT_EQ(err, c.err) << c.what;
    }
    if (t) {
      EXPECT_EQ(QNTP_disamctxt_lookup(t, 1, 1), 1) << c.what;
    }
    QNTP_disamctxt_delete(t);
  }
}

// Found by the fuzzer: in one byte order the header claims 2^30 classes of 16 bits, in the other
// 64 classes of 2^28 bits; neither leaves a table to answer from.
TEST(Disamctxt, FuzzedHeaderIsRefusedInBothByteOrders) {
  const uint8_t payload[] = {0x00, 0x00, 0x00, 0x40, 0x10, 0x00, 0x00, 0x00, 0x01,
                             0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x02, 0x00, 0x03, 0x00, 0x04, 0xcb, 0x00};
  for (int swap = 0; swap < 2; ++swap) {
    testing::internal::CaptureStderr();
    QNTP_disamctxt *t = QNTP_disamctxt_frombytes(payload, sizeof payload, swap);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(t, nullptr) << swap;
    QNTP_disamctxt_delete(t);
  }
  // The same size asked of the constructor.
  EXPECT_EQ(QNTP_disamctxt_new(0x40000000u, 16), nullptr);
  EXPECT_EQ(QNTP_disamctxt_new(0xFFFFFFFFu, 8), nullptr);
}

}  // namespace
