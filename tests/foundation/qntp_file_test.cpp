/*
 * Checks the low-level file helpers by their exact bytes and return values: runs of numbers,
 * length-prefixed texts, packed integers, lines, whole files, paths and time stamps. Stored forms
 * are built in memory, put into a temporary file and read back through a stdio handle, so writer
 * and reader are tested against each other and against literal bytes. Buffers are filled with a
 * marker beforehand, which shows both a value that was not stored and a write past the end. The
 * literal bytes assume a little-endian host.
 */
#include "foundation/qntp_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/qntp_mem.h"
#include "tests/common/qn_test_files.h"

namespace {

// A temporary file holding the given bytes, removed with the fixture.
class TempFile {
 public:
  // A failed write is reported with EXPECT because a constructor cannot use the fatal ASSERT
  // forms. When no path was made nothing is written, and the tests notice at their check of
  // open().
  explicit TempFile(const std::string &bytes) {
    if (file_.made) {
      EXPECT_TRUE(qntest::write_file(file_.path, bytes));
    }
  }
  const char *path() const { return file_.c_str(); }
  // Each call gives a separate handle at offset 0, which the caller must close.
  FILE *open() const { return std::fopen(file_.c_str(), "rb"); }

 private:
  // Initialised before the constructor body runs, so the path exists by the time the bytes are
  // written.
  qntest::TempFile file_{"file_test"};
};

// Shifts put the lowest byte first whatever the host's order: 0x40000001 becomes 01 00 00 40.
std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

TEST(QntpFile, RunsWriteAndReadBackWithAndWithoutSwapping) {
  const int32_t ints[] = {0x01020304, -2, 0};
  char buf[12];
  EXPECT_EQ(QNTP_int_write(ints, buf, 3, 0), buf + 12);
  EXPECT_EQ(std::string(buf, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(QNTP_int_write(ints, buf, 3, 1), buf + 12);
  EXPECT_EQ(std::string(buf, 4), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(std::string(buf + 4, 4), std::string("\xFF\xFF\xFF\xFE", 4));
  // A count of zero or below moves the end pointer nowhere, so a caller can chain writes without
  // testing for empty runs.
  EXPECT_EQ(QNTP_int_write(ints, buf, 0, 0), buf);
  EXPECT_EQ(QNTP_int_write(ints, buf, -1, 1), buf);

  const double dbl[] = {1.0, -0.5};
  char dbuf[16];
  EXPECT_EQ(QNTP_double_write(dbl, dbuf, 2, 1), dbuf + 16);
  // 1.0 is 3F F0 00 .. 00; swapped the sign-exponent byte comes first.
  EXPECT_EQ(std::string(dbuf, 8), std::string("\x3F\xF0\0\0\0\0\0\0", 8));

  // The doubles start at byte 12, directly behind the three ints, so the second read succeeds only
  // if the first consumed exactly its own 12 bytes. Both 1.0 and -0.5 are exact in binary, which
  // makes the plain comparisons valid.
  for (int swap = 0; swap < 2; ++swap) {
    SCOPED_TRACE(swap);
    QNTP_int_write(ints, buf, 3, swap);
    QNTP_double_write(dbl, dbuf, 2, swap);
    TempFile f(std::string(buf, 12) + std::string(dbuf, 16));
    FILE *fp = f.open();
    ASSERT_NE(fp, nullptr);
    int32_t back[3] = {9, 9, 9};
    EXPECT_EQ(QNTP_int_read(fp, back, 3, swap), 3);
    EXPECT_EQ(std::memcmp(back, ints, sizeof ints), 0);
    double dback[2] = {9, 9};
    EXPECT_EQ(QNTP_double_read(fp, dback, 2, swap), 2);
    EXPECT_EQ(dback[0], 1.0);
    EXPECT_EQ(dback[1], -0.5);
    std::fclose(fp);
  }
}

// Truncated files and counts far beyond the bytes held: the readers report what was there and
// touch nothing past it (the sanitizer build checks the guard words and the reads).
TEST(QntpFile, RunReadersOnShortAndCorruptFiles) {
  // n is the count asked for; ints and doubles are the whole values each reader must report.
  // Twelve bytes hold three ints, but one double with four bytes over.
  struct Case { const char *name; std::string bytes; int32_t n; int swap; int32_t ints; int32_t doubles; };
  // The huge count is chosen for its product: 0x40000001 values of 4 bytes are 0x100000004 bytes,
  // which cut to 32 bits would be a harmless-looking 4.
  const Case cases[] = {
      {"huge count in 12 bytes", le32(0x40000001) + le32(1) + le32(2), 0x40000001, 0, 3, 1},
      {"huge count swapped", le32(0x40000001) + le32(1) + le32(2), 0x40000001, 1, 3, 1},
      {"half a value", std::string("\x01\x02\x03\x04\x05\x06", 6), 2, 0, 1, 0},
      {"half a value swapped", std::string("\x01\x02\x03\x04\x05\x06", 6), 2, 1, 1, 0},
      {"empty", std::string(), 4, 0, 0, 0},
      {"negative count", le32(7), -1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempFile f(c.bytes);
    // Room for what the file can hold plus guard values that must stay untouched.
    std::vector<int32_t> ints(8, 0x5A5A5A5A);
    FILE *fp = f.open();
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(QNTP_int_read(fp, ints.data(), c.n, c.swap), c.ints);
    // The guard starts at the size rounded up to whole values, because a partial value may leave
    // bytes in its slot. Six bytes give (6 + 3) / 4 = 2, so slots 2 to 7 must be untouched.
    for (size_t i = (c.bytes.size() + 3) / 4; i < ints.size(); ++i) EXPECT_EQ(ints[i], 0x5A5A5A5A) << i;
    std::fclose(fp);
    std::vector<double> dbl(8, 42.0);
    // Opened again because the int reader has moved the first handle; the doubles must start from
    // offset 0.
    fp = f.open();
    EXPECT_EQ(QNTP_double_read(fp, dbl.data(), c.n, c.swap), c.doubles);
    for (size_t i = (c.bytes.size() + 7) / 8; i < dbl.size(); ++i) EXPECT_EQ(dbl[i], 42.0) << i;
    std::fclose(fp);
  }
  int32_t v;
  EXPECT_EQ(QNTP_int_read(nullptr, &v, 1, 0), 0);
}

// The result counts from the current position, not from the start: 12 bytes at first, 8 after one
// int. A reader can hold a stored count against it before allocating.
TEST(QntpFile, BytesLeftBoundsStoredCounts) {
  TempFile f(le32(5) + le32(6) + le32(7));
  FILE *fp = f.open();
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(QNTP_file_bytes_left(fp), 12);
  int32_t v;
  ASSERT_EQ(QNTP_int_read(fp, &v, 1, 0), 1);
  EXPECT_EQ(QNTP_file_bytes_left(fp), 8);
  // The position is kept.
  ASSERT_EQ(QNTP_int_read(fp, &v, 1, 0), 1);
  EXPECT_EQ(v, 6);
  std::fclose(fp);
  EXPECT_EQ(QNTP_file_bytes_left(nullptr), -1);
}

TEST(QntpFile, ShortTexts) {
  char buf[300];
  std::memset(buf, '#', sizeof buf);
  // The size is the length byte plus the text. A length of -1 measures to the NUL, giving 1 + 3 =
  // 4, while an explicit 2 cuts the text and gives 3.
  EXPECT_EQ(QNTP_char255_write_sz("abc", -1), 4);
  EXPECT_EQ(QNTP_char255_write_sz("abc", 2), 3);
  EXPECT_EQ(QNTP_char255_write("abc", -1, buf), buf + 4);
  // The stored form has no terminator: the marker directly after "abc" survives.
  EXPECT_EQ(std::string(buf, 5), std::string("\x03" "abc#", 5));
  EXPECT_EQ(QNTP_char255_write("abc", 2, buf), buf + 3);
  EXPECT_EQ(std::string(buf, 3), std::string("\x02" "ab", 3));
  EXPECT_EQ(QNTP_char255_write("", -1, buf), buf + 1);
  EXPECT_EQ(buf[0], 0);

  // The length byte holds at most 255; a longer text is refused and nothing is written.
  std::string t255(255, 'x'), t256(256, 'y');
  EXPECT_EQ(QNTP_char255_write(t255.c_str(), -1, buf), buf + 256);
  EXPECT_EQ(static_cast<unsigned char>(buf[0]), 255);
  // Marked again so that the refusals below can be told from the 255-byte write above, which left
  // its length in buf[0].
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(QNTP_char255_write(t256.c_str(), -1, buf), nullptr);
  EXPECT_EQ(QNTP_char255_write(t256.c_str(), 256, buf), nullptr);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(QNTP_char255_write(nullptr, 3, buf), nullptr);

  // items counts the bytes really read, length byte included, while len is the length the file
  // claims. In the truncated case 0xC8 claims 200, but only five characters follow, so items is 6
  // and the text is "hello".
  struct Case { const char *name; std::string bytes; int32_t items; int32_t len; std::string text; };
  const Case cases[] = {
      {"whole", std::string("\x03" "abcZ", 5), 4, 3, "abc"},
      {"empty text", std::string("\x00", 1), 1, 0, ""},
      {"truncated", std::string("\xC8" "hello", 6), 6, 200, "hello"},
      {"no length byte", std::string(), 0, 0, ""},
      {"full length", std::string("\xFF") + std::string(255, 'q'), 256, 255, std::string(255, 'q')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempFile f(c.bytes);
    FILE *fp = f.open();
    ASSERT_NE(fp, nullptr);
    // Room for the longest text, 255 bytes, and its NUL. With the marker fill, the text comparison
    // below holds only if the reader terminates the text itself, even when the file gave nothing.
    std::vector<char> out(256, '#');
    int32_t len = -1;
    EXPECT_EQ(QNTP_char255_read(fp, out.data(), &len), c.items);
    EXPECT_EQ(len, c.len);
    EXPECT_EQ(std::string(out.data()), c.text);
    std::fclose(fp);
  }
}

TEST(QntpFile, ByteOrderAndPackedNumbers) {
  EXPECT_EQ(QNTP_littleendian(), 1);
  struct Width { int32_t v; int want; };
  // Widths are 1, 2 or 4, with no 3: 65536 needs 17 bits and goes straight to 4. The negative
  // value gets width 1, so a width chosen this way does not preserve it.
  const Width widths[] = {{255, 1}, {256, 2}, {65535, 2}, {65536, 4}, {-5, 1}, {0, 1}, {INT32_MAX, 4}};
  for (const Width &w : widths) EXPECT_EQ(QNTP_nobytes(w.v), w.want) << w.v;

  char buf[8];
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(QNTP_write_bytes(buf, 0x1234, 2), buf + 2);
  EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0x34);
  EXPECT_EQ(static_cast<unsigned char>(buf[1]), 0x12);
  EXPECT_EQ(QNTP_write_bytes(buf, 0x1234, 3), nullptr);
  // A value too wide for its field loses its high bytes without an error: 0x1FF in one byte comes
  // back as 0xFF. Values come back unsigned, with no sign extension.
  struct Rt { uint32_t v; int width; uint32_t back; };
  const Rt rts[] = {{0xAB, 1, 0xAB}, {0x1FF, 1, 0xFF}, {0xBEEF, 2, 0xBEEF}, {0xDEADBEEF, 4, 0xDEADBEEF}};
  for (const Rt &r : rts) {
    ASSERT_NE(QNTP_write_bytes(buf, r.v, r.width), nullptr);
    EXPECT_EQ(QNTP_read_bytes(buf, r.width), r.back);
  }
  // An unsupported width reads as 0. The buffer still holds 0xDEADBEEF from the last row, so the 0
  // cannot come from its contents.
  EXPECT_EQ(QNTP_read_bytes(buf, 8), 0u);

  // The swaps work in place and build on each other: width 4 gives 4 3 2 1 5 6 7 8, then width 8
  // gives 8 7 6 5 1 2 3 4, and width 2 finally brings the 7 to the front.
  unsigned char v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(QNTP_swap_bytes(v, 3), nullptr);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[2], 3);
  EXPECT_EQ(QNTP_swap_bytes(v, 4), v + 4);
  EXPECT_EQ(std::memcmp(v, "\x04\x03\x02\x01\x05\x06\x07\x08", 8), 0);
  EXPECT_EQ(QNTP_swap_bytes(v, 8), v + 8);
  EXPECT_EQ(std::memcmp(v, "\x08\x07\x06\x05\x01\x02\x03\x04", 8), 0);
  EXPECT_EQ(QNTP_swap_bytes(v, 2), v + 2);
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(QNTP_swap_bytes(v, 1), v + 1);
}

TEST(QntpFile, LinesSizesAndWholeFiles) {
  TempFile f(std::string("ab\ncd", 5));
  FILE *fp = f.open();
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(QNTP_filesize(fp), 5);
  EXPECT_EQ(std::ftell(fp), 0);
  char line[10];
  EXPECT_STREQ(QNTP_fgets(line, 10, fp), "ab\n");
  EXPECT_STREQ(QNTP_fgets(line, 10, fp), "cd");
  // The end of the file gives an empty string, where the standard fgets would return null.
  EXPECT_STREQ(QNTP_fgets(line, 10, fp), "");
  std::rewind(fp);
  // A line longer than the buffer comes in pieces of size - 1 bytes.
  char small[3];
  EXPECT_STREQ(QNTP_fgets(small, 3, fp), "ab");
  EXPECT_STREQ(QNTP_fgets(small, 3, fp), "\n");
  EXPECT_STREQ(QNTP_fgets(small, 1, fp), "");
  std::fclose(fp);

  EXPECT_EQ(QNTP_fileexists(f.path()), 1);
  EXPECT_EQ(QNTP_fileexists("/nonexistent/qntp/file"), 0);
  EXPECT_EQ(QNTP_fileexists(nullptr), 0);

  char *whole = QNTP_read_file_to_str(f.path());
  ASSERT_NE(whole, nullptr);
  // Six bytes are compared for a file of five, which proves the terminator the reader adds. The
  // caller owns the text and releases it with QNTP_free.
  EXPECT_EQ(std::string(whole, 6), std::string("ab\ncd\0", 6));
  QNTP_free(whole);
  EXPECT_EQ(QNTP_read_file_to_str("/nonexistent/qntp/file"), nullptr);
  EXPECT_EQ(QNTP_read_file_to_str(nullptr), nullptr);

  // An empty file gives an allocated empty text together with a notice on the standard output,
  // whereas a missing file gives null.
  TempFile empty("");
  testing::internal::CaptureStdout();
  char *e = QNTP_read_file_to_str(empty.path());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Something went wrong!!");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e[0], '\0');
  QNTP_free(e);
}

TEST(QntpFile, PathsUseThePosixForms) {
  struct Case { const char *path; int32_t n; const char *dir; const char *base; };
  const Case cases[] = {
      {"a/b/c.txt", 64, "a/b", "c.txt"}, {"a/b/", 64, "a", "b"},    {"file", 64, ".", "file"},
      {"/", 64, "/", "/"},               {"/usr", 64, "/", "usr"},  {"", 64, ".", "."},
      {"dir/file.txt", 5, ".", "dir"},  // the copy keeps n - 1 bytes: "dir/"
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path) + " n=" + std::to_string(c.n));
    // Eight bytes beyond the stated size n act as a guard that neither path function may touch.
    std::vector<char> buf(static_cast<size_t>(c.n) + 8, '#');
    EXPECT_STREQ(QNTP_dirname(c.path, buf.data(), c.n), c.dir);
    for (size_t i = static_cast<size_t>(c.n); i < buf.size(); ++i) ASSERT_EQ(buf[i], '#');
    std::vector<char> buf2(static_cast<size_t>(c.n) + 8, '#');
    EXPECT_STREQ(QNTP_basename(c.path, buf2.data(), c.n), c.base);
    for (size_t i = static_cast<size_t>(c.n); i < buf2.size(); ++i) ASSERT_EQ(buf2[i], '#');
  }
  char buf[4];
  EXPECT_EQ(QNTP_dirname("a/b", buf, 0), nullptr);
  EXPECT_EQ(QNTP_basename("a/b", buf, 0), nullptr);
  EXPECT_EQ(QNTP_dirname(nullptr, buf, 4), nullptr);

  struct Join { const char *a, *b, *want; };
  // One slash is dropped from the front of the second part, so "//b" keeps its other one. An empty
  // part on either side is refused with null.
  const Join joins[] = {{"a/", "/b", "a/b"}, {"a", "b", "a/b"}, {"a", "//b", "a//b"},
                        {"", "b", nullptr},  {"a", "", nullptr}, {"/", "x", "/x"}};
  for (const Join &j : joins) {
    SCOPED_TRACE(std::string(j.a) + " + " + j.b);
    char *p = QNTP_path_join(j.a, j.b);
    if (j.want) {
      ASSERT_NE(p, nullptr);
      EXPECT_STREQ(p, j.want);
    } else {
      EXPECT_EQ(p, nullptr);
    }
    QNTP_free(p);
  }
  EXPECT_EQ(QNTP_path_join(nullptr, "b"), nullptr);
}

TEST(QntpFile, TimeStamp) {
  // Builds the expected stamp independently, in local time.
  auto stamp_at = [](time_t t) {
    struct tm tmv;
    localtime_r(&t, &tmv);
    char s[32];
    std::strftime(s, sizeof s, "%Y%m%d%H%M%S", &tmv);
    return std::string(s);
  };
  // The clock may tick during the call, so the stamp may match the second before it or the second
  // after it.
  time_t before = std::time(nullptr);
  char buf[32];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(QNTP_date(buf, sizeof buf), 14);
  time_t after = std::time(nullptr);
  std::string got(buf);
  EXPECT_TRUE(got == stamp_at(before) || got == stamp_at(after)) << got;
  for (int i = 14; i < 32; ++i) EXPECT_EQ(buf[i], 0);

  std::memset(buf, '#', sizeof buf);
  // The result is the full stamp length of 14 even when the room cuts the text to four characters
  // and a NUL, so it must not be taken as the stored length.
  EXPECT_EQ(QNTP_date(buf, 5), 14);
  EXPECT_EQ(std::strlen(buf), 4u);
  EXPECT_EQ(buf[5], '#');
  EXPECT_EQ(QNTP_date(buf, 0), 0);
  EXPECT_EQ(QNTP_date(nullptr, 20), 0);
}

}  // namespace
