/*
 * Checks MD5Digest against three references: the published RFC 1321 values, the md5sum program,
 * and its own text digests compared with its file digests. File tests write known bytes to a
 * temporary file, then hash that file both in the class and by running the command. The remaining
 * tests cover a failed read, clearing, and the byte order used for sorting.
 */
#include "support/gen_md5_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/common/qn_test_files.h"

namespace {

using qn::gen::MD5Digest;

// Uses a fresh object for each text, so nothing from an earlier digest can carry over.
std::string text_digest(const std::string &text) {
  MD5Digest d;
  EXPECT_TRUE(d.calculate_text_md5(text));
  return d.hex();
}

// The digest md5sum gives for the file's bytes.
std::string md5sum_of(const std::string &path) {
  int status = 0;
  // The path is placed inside single quotes, so it must not contain one itself.
  std::string out = qntest::run_output("md5sum '" + path + "'", &status);
  EXPECT_EQ(status, 0);
  // md5sum prints 32 hex digits before the file name. Empty output gives an empty string here, not
  // an exception.
  return out.substr(0, 32);
}

TEST(GenMD5Digest, TextDigestsAreRfc1321TestSuite) {
  const struct {
    const char *text;
    const char *digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &c : cases) EXPECT_EQ(text_digest(c.text), c.digest) << '"' << c.text << '"';
}

TEST(GenMD5Digest, TextDigestCoversEmbeddedZeroBytes) {
  // The length is passed because a plain C string would end after the "a".
  std::string with_nul("a\0b", 3);
  EXPECT_NE(text_digest(with_nul), text_digest("a"));
  qntest::TempFile file("md5nul");
  ASSERT_TRUE(qntest::write_file(file.path, with_nul));
  EXPECT_EQ(text_digest(with_nul), md5sum_of(file.path));
}

TEST(GenMD5Digest, FileDigestsAgreeWithMd5sumAndWithTheirTextDigests) {
  // Sizes around the 64-byte chunk and MD5's own 64-byte blocks, the empty file among them.
  const std::size_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 127, 128, 129, 1000, 65536 + 3};
  for (std::size_t n : sizes) {
    std::string bytes;
    // Gives 7, 138, 13 and so on. As 131 is odd, any 256 bytes in a row hold every byte value
    // once, zero included.
    for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) & 0xff));
    qntest::TempFile file("md5file");
    ASSERT_TRUE(qntest::write_file(file.path, bytes));
    MD5Digest d;
    ASSERT_TRUE(d.calculate_file_md5(file.path)) << n;
    EXPECT_EQ(d.hex(), md5sum_of(file.path)) << n << " bytes";
    EXPECT_EQ(d.hex(), text_digest(bytes)) << n << " bytes";
  }
}

TEST(GenMD5Digest, AFileThatDoesNotOpenOrReadLeavesTheDigestZero) {
  // A directory opens for reading but every read fails: that is no empty file.
  qntest::TempDir dir("md5dir");
  for (const std::string &path : {std::string("/nonexistent/qn_md5_missing"), dir.path}) {
    MD5Digest d;
    // Starts from a digest that is not zero, so the zero found afterwards must come from the
    // failed file call.
    ASSERT_TRUE(d.calculate_text_md5("something"));
    EXPECT_FALSE(d.is_zero());
    EXPECT_FALSE(d.calculate_file_md5(path)) << path;
    EXPECT_TRUE(d.is_zero()) << path;
    EXPECT_EQ(d.hex(), std::string(32, '0'));
  }
}

TEST(GenMD5Digest, ClearZeroesAndOrderComparesBytesUnsigned) {
  MD5Digest d;
  d.calculate_text_md5("abc");
  d.clear();
  EXPECT_TRUE(d.is_zero());

  // Find two texts whose digests begin 0x7f and 0x80: the first must sort before the second.
  MD5Digest low, high;
  bool have_low = false, have_high = false;
  // One digest in 256 on average begins with a given byte, so the limit leaves ample room, and the
  // fixed texts make each run the same. Signed bytes would reverse the order checked below, as
  // 0x80 would read as -128.
  for (int i = 0; i < 100000 && !(have_low && have_high); ++i) {
    MD5Digest t;
    t.calculate_text_md5(std::to_string(i));
    if (!have_low && t.bytes()[0] == 0x7f) low = t, have_low = true;
    if (!have_high && t.bytes()[0] == 0x80) high = t, have_high = true;
  }
  ASSERT_TRUE(have_low && have_high);
  EXPECT_TRUE(low < high);
  EXPECT_FALSE(high < low);
  EXPECT_FALSE(low < low);
}

}  // namespace
