/*
 * Checks a table that maps names to arrays of doubles, in memory and in its stored form. Most
 * tests build a table with make or load one with read_back, then judge it with expect_multi or
 * compare the bytes from written with reference files. The table copies each array it is given, so
 * the tests delete their own arrays as well as the table. Names are numbered from 1 in the order
 * they were added. The reference files hold the data of kMulti, so the two must change together.
 */
#include "foundation/qntp_str2doublearray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/foundation/dict_test_util.h"

namespace {

using dicttest::Bytes;
using dicttest::MemFile;

struct Named { std::string name; std::vector<double> values; };
// Covers an empty array between two filled ones and a name with bytes above 0x7F. The offsets in
// CorruptFormsAreRefused also depend on these array lengths.
const std::vector<Named> kMulti = {
    {"weights", {0.5, -1.25, 3e-300}}, {"bias", {}}, {"\xCE\xBC", {0, 1, 2, 3, 4, 5, 6}}};

// The array can be deleted right after the add because the table holds its own copy. The caller
// deletes the returned table.
QNTP_str2doublearray *make(const std::vector<Named> &items) {
  QNTP_str2doublearray *t = QNTP_str2doublearray_new();
  for (const Named &n : items) {
    QNTP_doublearray *a = QNTP_doublearray_from_double(n.values.data(), static_cast<int64_t>(n.values.size()));
    QNTP_str2doublearray_add(t, n.name.data(), static_cast<int32_t>(n.name.size()), a);
    QNTP_doublearray_delete(a);
  }
  return t;
}

std::vector<double> values(const QNTP_doublearray *a) {
  std::vector<double> v;
  for (uint32_t i = 0; i < QNTP_doublearray_sz(a); ++i) v.push_back(QNTP_doublearray_idx(a, i));
  return v;
}

// The size must be asked for first, since the writer gets no buffer length. The end pointer then
// proves that size exact.
Bytes written(const QNTP_str2doublearray *t, int swap) {
  uint64_t n = QNTP_str2doublearray_write_sz(t);
  Bytes out(n);
  char *end = QNTP_str2doublearray_write(t, reinterpret_cast<char *>(out.data()), swap);
  EXPECT_EQ(end, reinterpret_cast<char *>(out.data()) + n);
  return out;
}

QNTP_str2doublearray *read_back(const Bytes &b, int swap) {
  MemFile f(b);
  // A non-null start value, so that a reader which returns 0 without storing null fails the check
  // below.
  QNTP_str2doublearray *t = reinterpret_cast<QNTP_str2doublearray *>(0x1);
  int64_t got = QNTP_str2doublearray_read(f.f, &t, swap);
  EXPECT_EQ(got == 0, t == nullptr);
  return t;
}

// A failed ASSERT leaves only this helper, and the calling test goes on to its own clean-up.
void expect_multi(const QNTP_str2doublearray *t) {
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(QNTP_str2doublearray_nrkeys(t), kMulti.size());
  for (size_t i = 0; i < kMulti.size(); ++i) {
    EXPECT_EQ(kMulti[i].name, QNTP_str2doublearray_key(t, static_cast<int64_t>(i + 1)));
    EXPECT_EQ(values(QNTP_str2doublearray_lookup(t, kMulti[i].name.c_str(), -1)), kMulti[i].values);
  }
}

TEST(QntpStr2doublearray, SameNameReplacesItsArray) {
  QNTP_str2doublearray *t = QNTP_str2doublearray_new();
  ASSERT_NE(t, nullptr);
  const double first[] = {1, 2}, second[] = {3};
  QNTP_doublearray *a = QNTP_doublearray_from_double(first, 2);
  QNTP_doublearray *b = QNTP_doublearray_from_double(second, 1);
  EXPECT_EQ(QNTP_str2doublearray_add(t, "w", 1, a), 1u);
  // Adding a known name returns its existing number and replaces the array, so the table still has
  // one key.
  EXPECT_EQ(QNTP_str2doublearray_add(t, "w", 1, b), 1u);
  EXPECT_EQ(QNTP_str2doublearray_nrkeys(t), 1u);
  const QNTP_doublearray *got = QNTP_str2doublearray_lookup(t, "w", -1);
  EXPECT_EQ(values(got), std::vector<double>{3});
  EXPECT_NE(got, b) << "the table keeps a copy";
  // Changing the source array after the add must not reach the stored copy.
  QNTP_doublearray_add(b, 9);
  EXPECT_EQ(values(got), std::vector<double>{3});
  QNTP_doublearray_delete(a);
  QNTP_doublearray_delete(b);
  QNTP_str2doublearray_delete(t);
}

TEST(QntpStr2doublearray, MissingNamesAndIndices) {
  QNTP_str2doublearray *t = make(kMulti);
  EXPECT_EQ(QNTP_str2doublearray_lookup(t, "absent", -1), nullptr);
  EXPECT_EQ(QNTP_str2doublearray_val(t, 0), nullptr);
  EXPECT_EQ(QNTP_str2doublearray_val(t, 4), nullptr);
  // Valid numbers here are 1 to 3. Outside them a key is an empty string, while a null table gives
  // a null key.
  EXPECT_STREQ(QNTP_str2doublearray_key(t, 0), "");
  EXPECT_STREQ(QNTP_str2doublearray_key(t, 4), "");
  QNTP_doublearray *a = QNTP_doublearray_new();
  EXPECT_EQ(QNTP_str2doublearray_add(nullptr, "x", 1, a), 0xFFFFFFFFu);
  EXPECT_EQ(QNTP_str2doublearray_add(t, "x", 1, nullptr), 0xFFFFFFFFu);
  // An empty name is answered with 0, but a missing table or array with 0xFFFFFFFF. None of these
  // calls adds a key.
  EXPECT_EQ(QNTP_str2doublearray_add(t, "x", 0, a), 0u);
  EXPECT_EQ(QNTP_str2doublearray_nrkeys(t), 3u);
  QNTP_doublearray_delete(a);
  EXPECT_EQ(QNTP_str2doublearray_key(nullptr, 1), nullptr);
  EXPECT_EQ(QNTP_str2doublearray_lookup(nullptr, "w", -1), nullptr);
  EXPECT_EQ(QNTP_str2doublearray_nrkeys(nullptr), 0u);
  EXPECT_EQ(QNTP_str2doublearray_write_sz(nullptr), 0u);
  EXPECT_EQ(QNTP_str2doublearray_write(nullptr, nullptr, 0), nullptr);
  QNTP_str2doublearray_delete(t);
  QNTP_str2doublearray_delete(nullptr);
}

// One name over the 128 buckets of a fresh table: 4 + (24 + 1 + 128 + 132) + 12 = 301 bytes.
TEST(QntpStr2doublearray, StoredFormEqualsTheReference) {
  // A size of 0 means that the row checks only the bytes. In the 301 bytes of the first row, the
  // final 12 are the array's count and its single double, 4 + 8.
  struct Case { const char *name; std::vector<Named> items; uint64_t size; };
  const Case cases[] = {{"named_arrays_w", {{"w", {1.0}}}, 301}, {"named_arrays_multi", kMulti, 0}};
  for (const Case &c : cases) {
    QNTP_str2doublearray *t = make(c.items);
    if (c.size) {
      EXPECT_EQ(QNTP_str2doublearray_write_sz(t), c.size);
    }
    for (int swap : {0, 1}) {
      std::string file = std::string(c.name) + (swap ? "_swapped" : "") + ".bin";
      Bytes want = dicttest::golden(file);
      ASSERT_FALSE(want.empty()) << file;
      EXPECT_EQ(written(t, swap), want) << file;
    }
    // Called without a holder, the function returns the size needed; called with one of that size,
    // it fills it and returns 0.
    Bytes buf(QNTPPy_str2doublearray_write(t, nullptr));
    QNTPPy_holder h = {buf.size(), reinterpret_cast<char *>(buf.data())};
    EXPECT_EQ(QNTPPy_str2doublearray_write(t, &h), 0u);
    EXPECT_EQ(buf, dicttest::golden(std::string(c.name) + ".bin"));
    QNTP_str2doublearray_delete(t);
  }
  EXPECT_EQ(QNTPPy_str2doublearray_write(nullptr, nullptr), 0u);
}

TEST(QntpStr2doublearray, ReadBackInEitherByteOrder) {
  for (int swap : {0, 1}) {
    QNTP_str2doublearray *t =
        read_back(dicttest::golden(swap ? "named_arrays_multi_swapped.bin" : "named_arrays_multi.bin"), swap);
    expect_multi(t);
    // Values are held in host order once read, so a table read from the swapped file also writes
    // the plain form.
    EXPECT_EQ(written(t, 0), dicttest::golden("named_arrays_multi.bin"));
    QNTP_doublearray *a = QNTP_doublearray_new();
    EXPECT_EQ(QNTP_str2doublearray_add(t, "new", 3, a), 0u) << "read tables are not extended";
    QNTP_doublearray_delete(a);
    QNTP_str2doublearray_delete(t);
  }
}

TEST(QntpStr2doublearray, FilesRoundTrip) {
  QNTP_str2doublearray *t = make(kMulti);
  for (int swap : {0, 1}) {
    std::string path = dicttest::temp_path("arrays.bin");
    ASSERT_EQ(QNTP_str2doublearray_tofile(t, path.c_str(), swap), 1);
    QNTP_str2doublearray *back = QNTP_str2doublearray_new_fromfile(path.c_str(), swap);
    expect_multi(back);
    QNTP_str2doublearray_delete(back);
    // This loader takes no swap flag, so it can only be given the plain file.
    if (!swap) {
      QNTP_str2doublearray *py = QNTPPy_str2doublearray_load(path.c_str());
      expect_multi(py);
      QNTP_str2doublearray_delete(py);
    }
    std::remove(path.c_str());
  }
  EXPECT_EQ(QNTP_str2doublearray_tofile(nullptr, "x", 0), 0);
  EXPECT_EQ(QNTP_str2doublearray_tofile(t, nullptr, 0), 0);
  EXPECT_EQ(QNTP_str2doublearray_tofile(t, "/nonexistent-dir/x.bin", 0), 0);
  EXPECT_EQ(QNTP_str2doublearray_new_fromfile(nullptr, 0), nullptr);
  EXPECT_EQ(QNTP_str2doublearray_new_fromfile("/nonexistent-dir/x.bin", 0), nullptr);
  QNTP_str2doublearray_delete(t);
}

TEST(QntpStr2doublearray, CorruptFormsAreRefused) {
  const Bytes good = dicttest::golden("named_arrays_multi.bin");
  // Counts back from the end over the three stored arrays: 4 + 24 for three doubles, 4 for the
  // empty one and 4 + 56 for seven.
  const size_t arrays_at = good.size() - (4 + 24 + 4 + 4 + 56);
  // A row overwrites the given number of bytes at an offset, or shortens the form to cut bytes,
  // where 0 means no cut and 1 an empty file. Rows marked file_only are tried only through the
  // loader that takes a path. The count 0x40000000 times 8 wraps to 0 in 32 bits.
  struct Case { const char *what; size_t at; int bytes; uint32_t value; size_t cut; bool file_only; };
  const Case cases[] = {
      {"total size larger than the file", 0, 4, static_cast<uint32_t>(good.size() + 1), 0, true},
      {"total size of 4 GB", 0, 4, 0xFFFFFFFFu, 0, true},
      {"no dictionary", 0, 0, 0, 4, false},
      {"damaged dictionary", 4 + 16, 4, 6, 0, false},
      {"arrays missing", 0, 0, 0, arrays_at, false},
      {"last array truncated", 0, 0, 0, good.size() - 8, false},
      {"array count past the file", arrays_at, 4, 0x40000000u, 0, false},
      {"empty file", 0, 0, 0, 1, false},
  };
  for (const Case &c : cases) {
    Bytes b = good;
    if (c.cut) b.resize(c.cut == 1 ? 0 : c.cut);
    for (int i = 0; i < c.bytes; ++i) b[c.at + i] = static_cast<unsigned char>(c.value >> (8 * i));
    if (!c.file_only) {
      EXPECT_EQ(read_back(b, 0), nullptr) << c.what;
    }
    std::string path = dicttest::temp_path("bad.bin");
    dicttest::write_file(path, b);
    EXPECT_EQ(QNTP_str2doublearray_new_fromfile(path.c_str(), 0), nullptr) << c.what;
    std::remove(path.c_str());
  }
  // The undamaged form must still load, or a reader that refuses everything would pass the loop
  // above.
  QNTP_str2doublearray *t = read_back(good, 0);
  expect_multi(t);
  QNTP_str2doublearray_delete(t);
}

}  // namespace
