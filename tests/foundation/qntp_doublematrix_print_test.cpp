/*
 * Checks the text printers, which append a matrix to a dynamic string as plain lines or as nested
 * lists, and the dump of raw floats to a file. The render helper lets one table drive both
 * printers, and the dump is read back as bytes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_dystr.h"
#include "tests/foundation/doublematrix_test_util.h"
#include "tests/common/qn_test_files.h"

namespace {

using dmtest::mat;

using Printer = void (*)(const QNTP_doublematrix *, QNTP_dystr *);

// The text in before is already in the string when the printer runs, which shows whether it
// appends or replaces.
std::string render(Printer p, const QNTP_doublematrix *m, const char *before = "") {
  QNTP_dystr *s = QNTP_dystr_new(before, -1);
  p(m, s);
  std::string out(QNTP_dystr_cstr(s));
  QNTP_dystr_delete(s);
  return out;
}

TEST(DoubleMatrixPrint, Renderings) {
  struct Case { const char *name; QNTP_doublematrix *m; const char *lines; const char *lists; };
  // Fifteen decimals turn 1e-16 into zero, while -0.0 keeps its sign. A matrix without rows prints
  // as empty text, unlike QNTP_doublematrix_tofile, which writes one newline for it.
  const Case cases[] = {
      {"identity", QNTP_doublematrix_new_identity(2),
       "1.000000000000000 0.000000000000000\n0.000000000000000 1.000000000000000\n",
       "[[1.000000000000000,0.000000000000000],[0.000000000000000,1.000000000000000]]"},
      {"2 x 3", mat(2, 3, {1, -2, 0.5, 3, 1e-16, -0.0}),
       "1.000000000000000 -2.000000000000000 0.500000000000000\n"
       "3.000000000000000 0.000000000000000 -0.000000000000000\n",
       "[[1.000000000000000,-2.000000000000000,0.500000000000000],"
       "[3.000000000000000,0.000000000000000,-0.000000000000000]]"},
      {"rows without columns", mat(2, 0), "\n\n", "[[],[]]"},
      {"no rows", mat(0, 3), "", "[]"},
      // Long texts are printed whole, not cut to a fixed field.
      {"large magnitudes", mat(1, 2, {1e20, -1e15}),
       "100000000000000000000.000000000000000 -1000000000000000.000000000000000\n",
       "[[100000000000000000000.000000000000000,-1000000000000000.000000000000000]]"},
  };
  // The table's matrices are deleted as the loop goes, so afterwards only the texts in cases may
  // be used.
  for (const Case &c : cases) {
    EXPECT_EQ(render(QNTP_doublematrix_print, c.m), c.lines) << c.name;
    EXPECT_EQ(render(QNTP_doublematrix_printl, c.m), c.lists) << c.name;
    QNTP_doublematrix_delete(c.m);
  }
  // Four numbers of 17 characters, three commas and six brackets.
  EXPECT_EQ(std::strlen(cases[0].lists), 77u);
  // Printers append; a missing matrix appends nothing.
  QNTP_doublematrix *one = mat(1, 1, {2});
  EXPECT_EQ(render(QNTP_doublematrix_print, one, "x="), "x=2.000000000000000\n");
  EXPECT_EQ(render(QNTP_doublematrix_printl, nullptr, "kept"), "kept");
  // Passes if it returns: a null string must be tolerated.
  QNTP_doublematrix_print(one, nullptr);
  testing::internal::CaptureStdout();
  QNTP_doublematrix_printf(one);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "2.000000000000000\n");
  QNTP_doublematrix_delete(one);
}

TEST(DoubleMatrixPrint, FloatDump) {
  qntest::TempFile file("matrix_bin");
  ASSERT_TRUE(file.made);
  const char *tmpl = file.c_str();
  QNTP_doublematrix *m = mat(2, 2, {1.5, -2, 0.1, 3e38});
  QNTP_doublematrix_tobinfile(m, tmpl);
  FILE *f = std::fopen(tmpl, "rb");
  float got[5] = {0};
  // Five floats are asked for and four arrive, so the file holds the values and nothing more.
  EXPECT_EQ(std::fread(got, sizeof(float), 5, f), 4u);
  std::fclose(f);
  const float want[4] = {1.5f, -2.0f, 0.1f, 3e38f};
  EXPECT_EQ(std::memcmp(got, want, sizeof want), 0);
  QNTP_doublematrix_delete(m);
  QNTP_doublematrix *empty = mat(0, 4);
  // Written over the previous dump, so reaching the end at once also shows that the old 16 bytes
  // are gone.
  QNTP_doublematrix_tobinfile(empty, tmpl);
  f = std::fopen(tmpl, "rb");
  EXPECT_EQ(std::fgetc(f), EOF);
  std::fclose(f);
  QNTP_doublematrix_delete(empty);
}

}  // namespace
