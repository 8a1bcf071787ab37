/*
 * Checks the growable float array: element access, filling, copying, narrowing from doubles, text
 * output and raw file output. Most results are read back through one helper that turns an array
 * into a vector, so contents and size are compared together. Arrays and strings made here are
 * deleted by the test that made them.
 */
#include "foundation/qntp_floatarray.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/common/qn_test_files.h"

namespace {

std::vector<float> values(const QNTP_floatarray *a) {
  std::vector<float> v;
  for (uint32_t i = 0; i < QNTP_floatarray_sz(a); ++i) v.push_back(QNTP_floatarray_idx(a, i));
  return v;
}

TEST(QntpFloatarray, AccessFillAndCopy) {
  const float v[] = {1.0f, 2.5f, -3.0f};
  QNTP_floatarray *a = QNTP_floatarray_from_float(v, 3);
  EXPECT_EQ(a->elem_size, 4u);
  EXPECT_EQ(a->grow_step, 8u);
  // Reading past the end gives 0.0f, which cannot be told from a stored zero. The pointer form
  // allows the position one past the last element, for use as an end pointer, and gives null
  // beyond that.
  EXPECT_EQ(QNTP_floatarray_idx(a, 3), 0.0f);
  EXPECT_EQ(QNTP_floatarray_idxptr(a, 3), QNTP_floatarray_idxptr(a, 0) + 3);
  EXPECT_EQ(QNTP_floatarray_idxptr(a, 4), nullptr);
  ASSERT_EQ(QNTP_floatarray_add(a, 4.0f), 1);
  // Inserting at 1 moves 2.5 and everything after it up by one place.
  ASSERT_EQ(QNTP_floatarray_insert_item(a, 0.5f, 1), 1);
  EXPECT_EQ(values(a), (std::vector<float>{1.0f, 0.5f, 2.5f, -3.0f, 4.0f}));
  QNTP_floatarray *b = QNTP_floatarray_new();
  QNTP_floatarray_copy(a, b);
  EXPECT_EQ(values(b), values(a));
  // fill sets the existing elements only.
  QNTP_floatarray_fill(a, 9.0f);
  EXPECT_EQ(values(a), (std::vector<float>(5, 9.0f)));
  QNTP_floatarray *e = QNTP_floatarray_new();
  QNTP_floatarray_fill(e, 1.0f);
  EXPECT_EQ(QNTP_floatarray_sz(e), 0u);
  QNTP_floatarray_delete(a);
  QNTP_floatarray_delete(b);
  QNTP_floatarray_delete(e);
}

TEST(QntpFloatarray, NarrowingFromDoublesTable) {
  // floats and doubles are the array sizes and n the count asked for. The smallest of the three
  // decides how many values are converted, and the target keeps its size.
  struct Case {
    size_t floats, doubles;
    int64_t n;
    std::vector<float> want;
  };
  // The -1 marks targets that must stay as they were: with three floats, two doubles and n = 3,
  // the third float is still -1.
  const Case cases[] = {
      {3, 3, 3, {0.1f, 0.2f, 0.3f}}, {3, 2, 3, {0.1f, 0.2f, -1}},   {2, 3, 3, {0.1f, 0.2f}},
      {3, 3, 1, {0.1f, -1, -1}},      {3, 3, 0, {-1, -1, -1}},
  };
  const double d[] = {0.1, 0.2, 0.3};
  for (const Case &c : cases) {
    std::vector<float> init(c.floats, -1.0f);
    QNTP_floatarray *f = QNTP_floatarray_from_float(init.data(), static_cast<int64_t>(init.size()));
    QNTP_doublearray *da = QNTP_doublearray_from_double(d, static_cast<int64_t>(c.doubles));
    EXPECT_EQ(QNTP_floatarray_from_doublearray(f, da, c.n), 1);
    EXPECT_EQ(values(f), c.want) << c.floats << " " << c.doubles << " " << c.n;
    QNTP_floatarray_delete(f);
    QNTP_doublearray_delete(da);
  }
  EXPECT_EQ(QNTP_floatarray_from_doublearray(nullptr, nullptr, 1), 0);
}

TEST(QntpFloatarray, TextForms) {
  const float v[] = {0.5f, -1.25f};
  QNTP_floatarray *a = QNTP_floatarray_from_float(v, 2);
  QNTP_dystr *p = QNTP_dystr_new(nullptr, 0), *l = QNTP_dystr_new(nullptr, 0);
  QNTP_floatarray_print(a, p);
  QNTP_floatarray_printl(a, l);
  EXPECT_STREQ(QNTP_dystr_cstr(p), "[0.500000, -1.250000]");
  EXPECT_STREQ(QNTP_dystr_cstr(l), "[\"0.500000\",\"-1.250000\"]");
  // Cleared first because the string already holds the earlier output and the next comparison
  // expects "[]" alone.
  QNTP_dystr_clear(p);
  QNTP_floatarray_print(nullptr, p);
  EXPECT_STREQ(QNTP_dystr_cstr(p), "[]");
  QNTP_dystr_delete(p);
  QNTP_dystr_delete(l);
  QNTP_floatarray_delete(a);
}

TEST(QntpFloatarray, WriteGivesRawFloatsAndReportsFailures) {
  const float v[] = {1.0f, -2.5f, 3e-8f};
  QNTP_floatarray *a = QNTP_floatarray_from_float(v, 3);
  qntest::TempFile f("floats");
  EXPECT_EQ(QNTP_floatarray_write(a, f.c_str()), 0);
  std::string bytes = qntest::read_file(f.path);
  // The file is the bare 12 bytes of three floats, with no count or header, so a reader must take
  // the count from the file size.
  ASSERT_EQ(bytes.size(), sizeof v);
  EXPECT_EQ(std::memcmp(bytes.data(), v, sizeof v), 0);
  EXPECT_EQ(QNTP_floatarray_write(a, "/nonexistent-dir/x.raw"), EOF);
  // This device opens normally but fails writes for lack of space. Twelve bytes can sit in the
  // stdio buffer until the file is flushed or closed, so the error may show only there.
  EXPECT_EQ(QNTP_floatarray_write(a, "/dev/full"), EOF);
  EXPECT_EQ(QNTP_floatarray_write(nullptr, f.c_str()), EOF);
  QNTP_floatarray_delete(a);
}

}  // namespace
