/*
 * Checks a map from words to replacement texts in its three forms: built by calls, parsed from
 * text lines, and stored as bytes. Stored forms are compared with golden files in both byte
 * orders, then read back and written again. A map built in memory can change, but one read from
 * the stored form is fixed, and damaged bytes must yield no map at all. Words keep their insertion
 * order, which serves as their position and carries over into the stored form.
 */
#include "foundation/qntp_hashstrarray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/foundation/dict_test_util.h"

namespace {

using dicttest::Bytes;
using dicttest::MemFile;

// The order matters: positions and the golden files both follow it.
const std::vector<std::pair<std::string, std::string>> kMapWords = {
    {"dr", "drive"}, {"kg", "kilo"}, {"no.", "number"}, {"\xC3\xA9t\xC3\xA9", "summer"}};

// The caller deletes the map. The -1 lengths have both texts measured to their NUL.
QNTP_hashstrarray *reference_map() {
  QNTP_hashstrarray *m = QNTP_hashstrarray_new(static_cast<int32_t>(kMapWords.size()));
  for (const auto &p : kMapWords)
    EXPECT_EQ(QNTP_hashstrarray_add(m, p.first.c_str(), -1, p.second.c_str(), -1), 1);
  return m;
}

// The size function and the writer must agree exactly, because the buffer gets no spare room: the
// end pointer has to land on the last byte plus one.
Bytes written(const QNTP_hashstrarray *m, int swap) {
  uint64_t n = QNTP_hashstrarray_write_sz(m);
  Bytes out(n);
  char *end = QNTP_hashstrarray_write(m, reinterpret_cast<char *>(out.data()), swap);
  EXPECT_EQ(end, reinterpret_cast<char *>(out.data()) + n);
  return out;
}

// The result is used after the file object has gone out of scope, so the map must not depend on
// it. The check ties the two results together: a return of 0 goes with a null map, and anything
// else with a real one.
QNTP_hashstrarray *read_back(const Bytes &b, int swap) {
  MemFile f(b);
  QNTP_hashstrarray *m = nullptr;
  int64_t got = QNTP_hashstrarray_read(f.f, &m, swap);
  EXPECT_EQ(got == 0, m == nullptr);
  return m;
}

TEST(QntpHashstrarray, KnownWordGetsTheNewValue) {
  QNTP_hashstrarray *m = QNTP_hashstrarray_new(4);
  EXPECT_EQ(QNTP_hashstrarray_add(m, "dr", -1, "doctor", -1), 1);
  // The 0 means that no word was added, not that nothing happened: the value is replaced and the
  // size stays 1.
  EXPECT_EQ(QNTP_hashstrarray_add(m, "dr", -1, "drive", -1), 0);
  EXPECT_STREQ(QNTP_hashstrarray_lookup(m, "dr", -1), "drive");
  EXPECT_EQ(QNTP_hashstrarray_sz(m), 1u);
  EXPECT_EQ(QNTP_hashstrarray_add(m, "st.", 2, "saint", 3), 1) << "lengths bound both texts";
  EXPECT_STREQ(QNTP_hashstrarray_lookup(m, "st", 2), "sai");
  // The word was stored as "st", cut by its length of 2, so the full "st." is unknown.
  EXPECT_EQ(QNTP_hashstrarray_lookup(m, "st.", -1), nullptr);
  EXPECT_EQ(QNTP_hashstrarray_add(m, "", -1, "empty", -1), 0);
  EXPECT_EQ(QNTP_hashstrarray_sz(m), 2u) << "a refused word adds no value";
  EXPECT_EQ(QNTP_hashstrarray_add(nullptr, "a", -1, "b", -1), 0);
  EXPECT_EQ(QNTP_hashstrarray_lookup(nullptr, "a", -1), nullptr);
  QNTP_hashstrarray_delete(m);
  QNTP_hashstrarray_delete(nullptr);
}

TEST(QntpHashstrarray, KeysAndEntriesByPosition) {
  QNTP_hashstrarray *m = reference_map();
  const int64_t n = static_cast<int64_t>(kMapWords.size());
  for (int64_t i = 0; i < n; ++i) {
    EXPECT_EQ(kMapWords[i].first, QNTP_hashstrarray_key(m, i));
    EXPECT_EQ(kMapWords[i].second, QNTP_hashstrarray_entry(m, i));
  }
  // Positions below zero, at the count and beyond it give null.
  for (int64_t bad : {int64_t(-1), n, n + 5}) {
    EXPECT_EQ(QNTP_hashstrarray_key(m, bad), nullptr) << bad;
    EXPECT_EQ(QNTP_hashstrarray_entry(m, bad), nullptr) << bad;
  }
  QNTP_hashstrarray_delete(m);
}

TEST(QntpHashstrarray, TextForm) {
  struct Case { const char *text; std::vector<std::pair<std::string, std::string>> want; };
  // The first two fields of a line form an entry and further fields are ignored, so "kg kilo
  // grams" replaces "kilogram" with "kilo". Comment lines and lines with one field add nothing, a
  // carriage return is not part of the value, and a last line without a newline still counts.
  const Case cases[] = {
      {"# comment\nx\nkg kilogram\nkg kilo grams\n", {{"kg", "kilo"}}},
      {"a\tb\r\n  c   d  \n#e f\n\n", {{"a", "b"}, {"c", "d"}}},
      {"single\nlast line", {{"last", "line"}}},
      {"ab", {}},
      {"", {}},
  };
  for (const Case &c : cases) {
    QNTP_hashstrarray *m = QNTP_deserialise_hashstrarray(c.text);
    ASSERT_NE(m, nullptr) << c.text;
    ASSERT_EQ(QNTP_hashstrarray_sz(m), c.want.size()) << c.text;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(c.want[i].first, QNTP_hashstrarray_key(m, static_cast<int64_t>(i))) << c.text;
      EXPECT_STREQ(QNTP_hashstrarray_lookup(m, c.want[i].first.c_str(), -1), c.want[i].second.c_str());
    }
    QNTP_hashstrarray_delete(m);
  }
  // No text gives no map, while the empty text above gives an empty one.
  EXPECT_EQ(QNTP_deserialise_hashstrarray(nullptr), nullptr);
  // Sized for its lines: the bucket count goes into the stored form.
  struct Size { const char *text; uint32_t buckets; };
  // The dictionary is sized for one more than the lines, rounded up to a power of two: three lines
  // give 4 and stay at 4, four lines give 5 and become 8. A missing final newline does not change
  // the count.
  const Size sizes[] = {{"a b\nc d\ne f\n", 4}, {"a b\nc d\ne f", 4}, {"a b\nc d\ne f\ng h", 8}, {"", 2}};
  for (const Size &z : sizes) {
    QNTP_hashstrarray *m = QNTP_deserialise_hashstrarray(z.text);
    EXPECT_EQ(m->dict->hash->nbuckets, z.buckets) << z.text;
    QNTP_hashstrarray_delete(m);
  }
}

TEST(QntpHashstrarray, TextFile) {
  std::string path = dicttest::temp_path("map.txt");
  dicttest::write_file(path, Bytes{'m', 'r', ' ', 'm', 'i', 's', 't', 'e', 'r', '\n'});
  QNTP_hashstrarray *m = QNTP_hashstrarray_readtxt(path.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(QNTP_hashstrarray_lookup(m, "mr", -1), "mister");
  QNTP_hashstrarray_delete(m);
  std::remove(path.c_str());
  // The file was just removed, so the same path now serves as the missing file, whose name goes
  // into the message on the standard output.
  testing::internal::CaptureStdout();
  EXPECT_EQ(QNTP_hashstrarray_readtxt(path.c_str()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open file: " + path + "\n");
}

// The stored form against the reference: the compact dictionary of the words (a map for four
// words sizes its dictionary for five, 8 buckets), then count, block size and the values.
TEST(QntpHashstrarray, StoredFormEqualsTheReference) {
  QNTP_hashstrarray *m = reference_map();
  EXPECT_EQ(written(m, 0), dicttest::golden("word_map.bin"));
  EXPECT_EQ(written(m, 1), dicttest::golden("word_map_swapped.bin"));
  // Without a holder the call returns the size needed. With one it fills the caller's buffer and
  // returns 1, so the same result means different things in the two uses.
  EXPECT_EQ(QNTPPy_hashstrarray_write(m, nullptr), QNTP_hashstrarray_write_sz(m));
  Bytes buf(QNTP_hashstrarray_write_sz(m));
  QNTPPy_holder h = {buf.size(), reinterpret_cast<char *>(buf.data())};
  EXPECT_EQ(QNTPPy_hashstrarray_write(m, &h), 1u);
  EXPECT_EQ(buf, dicttest::golden("word_map.bin"));
  QNTP_hashstrarray_delete(m);
}

TEST(QntpHashstrarray, ReadBackInEitherByteOrder) {
  for (int swap : {0, 1}) {
    // The flag must match the byte order of the file, as the caller alone tells the reader to
    // swap.
    QNTP_hashstrarray *m = read_back(dicttest::golden(swap ? "word_map_swapped.bin" : "word_map.bin"), swap);
    ASSERT_NE(m, nullptr) << swap;
    ASSERT_EQ(QNTP_hashstrarray_sz(m), kMapWords.size());
    for (size_t i = 0; i < kMapWords.size(); ++i) {
      EXPECT_STREQ(QNTP_hashstrarray_lookup(m, kMapWords[i].first.c_str(), -1),
                   kMapWords[i].second.c_str());
      EXPECT_EQ(kMapWords[i].first, QNTP_hashstrarray_key(m, static_cast<int64_t>(i)));
    }
    // A read map never changes: new words and new values are both refused.
    EXPECT_EQ(QNTP_hashstrarray_add(m, "new", -1, "word", -1), 0);
    // Unlike in a map built by calls, a 0 here really leaves the old value in place.
    EXPECT_EQ(QNTP_hashstrarray_add(m, "dr", -1, "doctor", -1), 0);
    EXPECT_STREQ(QNTP_hashstrarray_lookup(m, "dr", -1), "drive");
    // Written unswapped even after a swapped read, which shows that the numbers were turned into
    // host order on loading.
    EXPECT_EQ(written(m, 0), dicttest::golden("word_map.bin"));
    QNTP_hashstrarray_delete(m);
  }
  std::string path = dicttest::temp_path("map.bin");
  dicttest::write_file(path, dicttest::golden("word_map.bin"));
  QNTP_hashstrarray *m = QNTPPy_hashstrarray_load(path.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(QNTP_hashstrarray_lookup(m, "no.", -1), "number");
  QNTP_hashstrarray_delete(m);
  std::remove(path.c_str());
  EXPECT_EQ(QNTPPy_hashstrarray_load(path.c_str()), nullptr);
}

TEST(QntpHashstrarray, CorruptStoredFormsAreRefused) {
  const Bytes good = dicttest::golden("word_map.bin");
  // Steps back over the value part: 8 bytes for the count and block size, then "drive", "kilo",
  // "number" and "summer" with their NULs, 6 + 5 + 7 + 7. The result is the offset of the count;
  // the block size lies 4 bytes further.
  const size_t values_at = good.size() - (8 + 6 + 5 + 7 + 7);
  // A case either cuts the file to cut bytes or overwrites some bytes at offset at with value; a
  // cut of 0 leaves the length alone.
  struct Case { const char *what; size_t at; int bytes; uint32_t value; size_t cut; };
  const Case cases[] = {
      {"values missing", 0, 0, 0, values_at},
      {"values truncated", 0, 0, 0, good.size() - 3},
      {"fewer values than words", values_at, 4, 3, 0},
      {"more values than words", values_at, 4, 5, 0},
      {"value block larger than the file", values_at + 4, 4, 0x10000, 0},
      {"damaged dictionary", 16, 4, 5, 0},
  };
  for (const Case &c : cases) {
    Bytes b = good;
    if (c.cut) b.resize(c.cut);
    // The patch goes in low byte first, matching the unswapped file: a count of 3 becomes 03 00 00
    // 00.
    for (int i = 0; i < c.bytes; ++i) b[c.at + i] = static_cast<unsigned char>(c.value >> (8 * i));
    EXPECT_EQ(read_back(b, 0), nullptr) << c.what;
  }
  // The undamaged bytes must still load, so the refusals above come from the damage and not from
  // the way the file is read.
  QNTP_hashstrarray *m = read_back(good, 0);
  EXPECT_NE(m, nullptr);
  QNTP_hashstrarray_delete(m);
}

}  // namespace
