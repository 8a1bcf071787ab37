/*
 * Pins down a growable array of doubles: construction from double and float buffers, bounds
 * handling, summation, copying, text forms and file output. The tests build arrays, compare what
 * they read back with exact values, and delete the arrays by hand. Calls that report a status give
 * 1 for success and 0 for refusal.
 */
#include "foundation/qntp_doublearray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/common/qn_test_files.h"

namespace {

// Reads through the size and index accessors, so each comparison made with it relies on those two
// as well.
std::vector<double> values(const QNTP_doublearray *a) {
  std::vector<double> v;
  for (uint32_t i = 0; i < QNTP_doublearray_sz(a); ++i) v.push_back(QNTP_doublearray_idx(a, i));
  return v;
}

using qntest::read_file;

TEST(QntpDoublearray, ConstructorsAndAccess) {
  const double v[] = {1.5, -2.25, 3.0};
  QNTP_doublearray *a = QNTP_doublearray_from_double(v, 3);
  EXPECT_EQ(a->elem_size, 8u);
  EXPECT_EQ(a->grow_step, 8u);
  EXPECT_EQ(a->init_capacity, 64u);
  EXPECT_EQ(values(a), (std::vector<double>{1.5, -2.25, 3.0}));
  // With three elements, index 3 reads as 0.0 and its pointer is one past the end, while index 4
  // yields null.
  EXPECT_EQ(QNTP_doublearray_idx(a, 3), 0.0);
  EXPECT_EQ(QNTP_doublearray_idxptr(a, 3), QNTP_doublearray_idxptr(a, 0) + 3);
  EXPECT_EQ(QNTP_doublearray_idxptr(a, 4), nullptr);
  // The insertion at 0 shifts the rest and makes the size 4, so index 4 is now just past the last
  // element and replace refuses it.
  ASSERT_EQ(QNTP_doublearray_insert_item(a, 9.0, 0), 1);
  EXPECT_EQ(QNTP_doublearray_replace(a, 4, 1.0), 0);
  EXPECT_EQ(values(a), (std::vector<double>{9.0, 1.5, -2.25, 3.0}));
  QNTP_doublearray_delete(a);

  // A count of zero still yields a live array that has to be deleted, but filling it returns null.
  QNTP_doublearray *e = QNTP_doublearray_from_double(v, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(QNTP_doublearray_sz(e), 0u);
  EXPECT_EQ(QNTP_doublearray_fill(e, 1.0), nullptr);
  QNTP_doublearray_delete(e);

  const float f[] = {0.1f, -3.5f};
  QNTP_doublearray *w = QNTP_doublearray_from_float(f, 2);
  // 0.1f widened to double differs from the literal 0.1, so the expected value goes through the
  // same float.
  EXPECT_EQ(values(w), (std::vector<double>{static_cast<double>(0.1f), -3.5}));
  double *buf = QNTP_doublearray_fill(w, 7.0);
  EXPECT_EQ(buf, QNTP_doublearray_idxptr(w, 0));
  EXPECT_EQ(values(w), (std::vector<double>{7.0, 7.0}));
  QNTP_doublearray_delete(w);
}

TEST(QntpDoublearray, SumRunsInIndexOrder) {
  // In index order 1e16 + 1 + 1 stays 1e16 (each 1 is lost); another order would give 1e16 + 2.
  const double v[] = {1e16, 1.0, 1.0};
  QNTP_doublearray *a = QNTP_doublearray_from_double(v, 3);
  EXPECT_EQ(QNTP_doublearray_sum(a), 1e16);
  // Here 1 + 1 = 2 is formed first, and 1e16 + 2 is exactly representable, so nothing is lost.
  const double w[] = {1.0, 1.0, 1e16};
  QNTP_doublearray *b = QNTP_doublearray_from_double(w, 3);
  EXPECT_EQ(QNTP_doublearray_sum(b), 1e16 + 2.0);
  EXPECT_EQ(QNTP_doublearray_sum(nullptr), 0.0);
  QNTP_doublearray_delete(a);
  QNTP_doublearray_delete(b);
}

TEST(QntpDoublearray, CopiesBetweenArraysAndBuffers) {
  const double v[] = {1, 2, 3, 4};
  QNTP_doublearray *a = QNTP_doublearray_new();
  QNTP_doublearray_copy_doubles(v, 4, a);
  EXPECT_EQ(values(a), (std::vector<double>{1, 2, 3, 4}));
  QNTP_doublearray_copy_doubles(v, 0, a);  // nothing
  // Copying replaces the contents instead of appending: four elements give way to the two starting
  // at v + 1.
  QNTP_doublearray_copy_doubles(v + 1, 2, a);
  EXPECT_EQ(values(a), (std::vector<double>{2, 3}));
  double out[4] = {0, 0, 0, 0};
  EXPECT_EQ(QNTP_doublearray_copy_to_double(a, out), 2u);
  EXPECT_EQ(out[1], 3.0);
  EXPECT_EQ(QNTP_doublearray_copy_to_double(nullptr, out), 0u);
  QNTP_doublearray *b = QNTP_doublearray_from_double(v, 4);
  // The destination comes second: b shrinks from four elements to the two held by a.
  QNTP_doublearray_copy(a, b);
  EXPECT_EQ(values(b), (std::vector<double>{2, 3}));
  QNTP_doublearray_delete(a);
  QNTP_doublearray_delete(b);
}

TEST(QntpDoublearray, TextForms) {
  struct Case {
    std::vector<double> v;
    // Both forms use 15 decimals; printl also quotes each number and puts no space after the
    // comma.
    const char *print, *printl;
  };
  const Case cases[] = {
      {{}, "[]", "[]"},
      {{1.0, -0.5}, "[1.000000000000000, -0.500000000000000]", "[\"1.000000000000000\",\"-0.500000000000000\"]"},
      {{1e20}, "[100000000000000000000.000000000000000]", "[\"100000000000000000000.000000000000000\"]"},
  };
  for (const Case &c : cases) {
    QNTP_doublearray *a = QNTP_doublearray_from_double(c.v.data(), static_cast<int64_t>(c.v.size()));
    QNTP_dystr *p = QNTP_dystr_new(nullptr, 0), *l = QNTP_dystr_new(nullptr, 0);
    QNTP_doublearray_print(a, p);
    QNTP_doublearray_printl(a, l);
    EXPECT_STREQ(QNTP_dystr_cstr(p), c.print);
    EXPECT_STREQ(QNTP_dystr_cstr(l), c.printl);
    QNTP_dystr_delete(p);
    QNTP_dystr_delete(l);
    QNTP_doublearray_delete(a);
  }
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  QNTP_doublearray_print(nullptr, s);
  EXPECT_STREQ(QNTP_dystr_cstr(s), "[]");
  // The largest double in fixed notation is 326 characters: none may be lost.
  const double big = 1.7976931348623157e308;
  QNTP_doublearray *m = QNTP_doublearray_from_double(&big, 1);
  // s still holds the [] of the null array, so it is emptied to let the size below count the new
  // text alone.
  QNTP_dystr_clear(s);
  QNTP_doublearray_print(m, s);
  EXPECT_EQ(QNTP_dystr_sz(s), 309u + 1 + 15 + 2);
  QNTP_doublearray_delete(m);
  QNTP_dystr_delete(s);
}

TEST(QntpDoublearray, ToFile) {
  qntest::TempFile file("doublearray");
  ASSERT_TRUE(file.made);
  const char *path = file.c_str();
  struct Case {
    std::vector<double> v;
    const char *format;
    const char *want;
  };
  // A null format gives six significant digits, so 1234567 becomes 1.23457e+06, and an empty array
  // still writes one newline. The cases share a path, so the shorter last text matches only if
  // each write replaces the file.
  const Case cases[] = {
      {{}, nullptr, "\n"},
      {{0.5, 1234567.0, -2}, nullptr, "0.5\n1.23457e+06\n-2\n"},
      {{1, 2}, "%.2f", "1.00\n2.00\n"},
  };
  for (const Case &c : cases) {
    QNTP_doublearray *a = QNTP_doublearray_from_double(c.v.data(), static_cast<int64_t>(c.v.size()));
    EXPECT_EQ(QNTP_doublearray_tofile(a, path, c.format), 1);
    EXPECT_EQ(read_file(path), c.want);
    QNTP_doublearray_delete(a);
  }
  EXPECT_EQ(QNTP_doublearray_tofile(nullptr, path, nullptr), 0);
  EXPECT_EQ(QNTP_doublearray_tofile(nullptr, "/nonexistent-dir/x", nullptr), 0);
}

}  // namespace
