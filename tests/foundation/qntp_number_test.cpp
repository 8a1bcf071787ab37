#include "foundation/qntp_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

TEST(QntpNumber, IntegerReaders) {
  struct Case { const char *text; int32_t n; int64_t want; };
  const Case atoi_cases[] = {
      {"  -42xyz", -1, -42}, {"-+7", -1, -7},     {"+", -1, 0},        {"123", 2, 12},
      {"   5", 2, 0},        {"\t\n9", -1, 9},    {"abc", -1, 0},      {"2147483648", -1, INT32_MIN},
      {"4294967297", -1, 1}, {"-2147483648", -1, INT32_MIN}, {"7", 0, 0}, {"+-3", -1, 0},
  };
  for (const Case &c : atoi_cases) {
    SCOPED_TRACE(std::string(c.text) + " n=" + std::to_string(c.n));
    EXPECT_EQ(QNTP_atoi(c.text, c.n), c.want);
  }
  EXPECT_EQ(QNTP_atoi(nullptr, -1), 0);

  const Case atol_cases[] = {
      {"9223372036854775807", -1, INT64_MAX}, {"-9223372036854775808", -1, INT64_MIN},
      {"  12", 10, 12},                        {"  12", -1, 0},  // unbounded: no white space skipped
      {"12", 0, 0},                            {"-+5000000000", 20, -5000000000LL},
  };
  for (const Case &c : atol_cases) {
    SCOPED_TRACE(std::string(c.text) + " n=" + std::to_string(c.n));
    EXPECT_EQ(QNTP_atol(c.text, c.n), c.want);
  }

  EXPECT_EQ(QNTP_atoisep("1,234,567", -1, ','), 1234567);
  EXPECT_EQ(QNTP_atolsep("-9.876.543.210", -1, '.'), -9876543210LL);
  EXPECT_EQ(QNTP_atoisep("1,234", 3, ','), 12);
  // The low 32 bits of the 64-bit value.
  EXPECT_EQ(QNTP_atoisep("4,294,967,298", -1, ','), 2);
  EXPECT_EQ(QNTP_atoisep("12 34", -1, ','), 12);
}

TEST(QntpNumber, FixedPointReader) {
  struct Case { const char *text; int32_t n; int32_t d; int32_t want; };
  const Case cases[] = {
      {"12.5", -1, 2, 1250},       {"12.567", -1, 2, 1256},     {"-0.5", -1, 3, -500},
      {"12345678", -1, 3, 999999999}, {"-12345678", -1, 3, -999999999},
      {"  7", 10, 0, 7},           {"  7", 0, 0, 0},            // n <= 0: no skipping
      {"", -1, 2, 0},              {"   ", 3, 2, 0},            {"-+1.25", -1, 2, -125},
      {"5.", -1, 2, 500},          {"5.", 1, 2, 500},           {"1.2.3", -1, 3, 1230},
      {"3x", -1, 1, 30},           {"1234567", -1, 3, 1234567000}, {"12345678", -1, 2, 1234567800},
      {"0.000123", -1, 3, 0},      {"0012.5", -1, 1, 125},      {"9.5", 2, 2, 900},
      {"5", -1, 9, 999999999},     // nine decimals leave no room for a leading 5 in 32 bits
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " n=" + std::to_string(c.n) + " d=" + std::to_string(c.d));
    EXPECT_EQ(QNTP_atoifp(c.text, c.n, c.d), c.want);
  }
  EXPECT_EQ(QNTP_atoifp(nullptr, -1, 2), 0);
}

TEST(QntpNumber, TokenUnpacking) {
  struct Case { const char *text; int32_t n; int32_t d; int32_t value; int32_t nodigit; int32_t next; };
  const Case cases[] = {
      {"12.5  next", -1, 3, 12500, 0, 6}, {"  -3 4", -1, 2, -300, 0, 5},  {"1.23456 x", -1, 2, 123, 0, 8},
      {"ab ", -1, 2, 0, 1, 3},            {"4-", -1, 0, -4, 0, 2},        {"", -1, 2, 0, 1, 0},
      {"7 8", 1, 1, 70, 0, 1},            {"1x2y", -1, 0, 12, 0, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    int32_t v = -99, nd = -99;
    const char *next = QNTP_unpack_noseq(c.text, c.n, c.d, &v, &nd);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(nd, c.nodigit);
    EXPECT_EQ(next, c.text + c.next);
  }
  int32_t v = 1, nd = 0;
  EXPECT_EQ(QNTP_unpack_noseq(nullptr, -1, 2, &v, &nd), nullptr);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(nd, 1);
}

TEST(QntpNumber, RightToLeftDoubleReader) {
  struct Case { const char *text; int32_t n; double want; };
  const Case cases[] = {
      {"12.5e-3", 10, 0.0125}, {"-1.5", 4, -1.5},   {"1-2", 3, -12.0}, {"0x10", 4, 10.0},
      {"  3.25 9", 8, 3.25},   {"3.25", 2, 3.0},    {"", 5, 0.0},      {"  ", 2, 0.0},
      {"7", 0, 0.0},           {"2E3", 3, 2000.0},  {"0e999999", 8, 0.0},
      {"1e400", 5, HUGE_VAL},  {".5", 2, 0.5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    double got = QNTP_atod(c.text, c.n);
    if (std::isinf(c.want)) {
      EXPECT_TRUE(std::isinf(got));
    } else {
      // Decimal fractions come out of 10^x * M: within an ulp or two of the nearest double.
      EXPECT_NEAR(got, c.want, std::fabs(c.want) * 4e-16);
    }
  }
  EXPECT_EQ(QNTP_atod(nullptr, 5), 0.0);
  EXPECT_FLOAT_EQ(QNTP_atof("0.1", 3), 0.1f);

  // Against the C library on ordinary decimal texts: the engine's reader may differ from strtod
  // by rounding only.
  std::mt19937 rng(11);
  for (int i = 0; i < 2000; ++i) {
    long ip = static_cast<long>(rng() % 100000);
    long fp = static_cast<long>(rng() % 100000);
    int ex = static_cast<int>(rng() % 21) - 10;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%ld.%05lde%d", (rng() & 1) ? "-" : "", ip, fp, ex);
    double want = std::strtod(buf, nullptr);
    double got = QNTP_atod(buf, static_cast<int32_t>(std::strlen(buf)));
    ASSERT_NEAR(got, want, std::fabs(want) * 1e-14 + 1e-300) << buf;
  }
}

TEST(QntpNumber, NumericInputWords) {
  struct Case { const char *text; int32_t n; float want; };
  const Case cases[] = {
      {"Yes", -1, 1.0f}, {"N", -1, 0.0f},   {" 2.5", -1, 2.5f}, {"t", -1, 1.0f},  {"Y", -1, 1.0f},
      {"F", -1, 0.0f},   {"NO", -1, 0.0f},  {"TRUE", -1, 1.0f}, {"tRuE", -1, 1.0f}, {"FALSE", -1, 0.0f},
      {"true", 3, 0.0f}, {"x", -1, 0.0f},   {"", -1, 0.0f},    {"yes please", -1, 1.0f},
      {"1.5", 0, 0.0f},  {"  -4 5", -1, -4.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FLOAT_EQ(QNGEN_numeric_input(c.text, c.n), c.want);
  }
  EXPECT_FLOAT_EQ(QNGEN_numeric_input(nullptr, -1), 0.0f);
}

TEST(QntpNumber, IsNumber) {
  struct Case { const char *text; int want; };
  const Case cases[] = {{"1.5", 1}, {"  -2 ", 1}, {"3e2", 1}, {"1.5x", 0}, {"x", 0},
                        {"", 0},    {"1 2", 0},   {"nan", 1}, {"7\n", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QNTP_is_number(c.text), c.want);
  }
  EXPECT_EQ(QNTP_is_number(nullptr), 0);
}

TEST(QntpNumber, IntegerFormatting) {
  struct Case { int64_t v; const char *want; };
  const Case cases32[] = {{0, "0"}, {-2147483648LL, "-2147483648"}, {2147483647, "2147483647"}, {-7, "-7"}};
  for (const Case &c : cases32) {
    char buf[31];
    EXPECT_EQ(QNTP_itoa(static_cast<int32_t>(c.v), buf, sizeof buf), 1);
    EXPECT_STREQ(buf, c.want);
  }
  const Case cases64[] = {{INT64_MIN, "-9223372036854775808"}, {INT64_MAX, "9223372036854775807"}, {10, "10"}};
  for (const Case &c : cases64) {
    char buf[30];
    EXPECT_EQ(QNTP_ltoa(c.v, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, c.want);
  }
}

// A destination declared too small gets as much of the refusal text as it holds, and not one
// byte more: the guard bytes after the declared size must survive.
TEST(QntpNumber, TooSmallDestinationsAreNeverOverrun) {
  struct Case { int32_t size; const char *want; };
  const Case cases[] = {{29, "TO_SHORT"}, {9, "TO_SHORT"}, {8, "TO_SHOR"}, {3, "TO"}, {1, ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    for (int which = 0; which < 3; ++which) {
      char buf[40];
      std::memset(buf, '#', sizeof buf);
      int r = which == 0   ? QNTP_itoa(5, buf, c.size)
              : which == 1 ? QNTP_ltoa(5, buf, c.size)
                           : QNTP_ftoa(buf, c.size, 3, 'f', 1.5f);
      EXPECT_EQ(r, 0);
      EXPECT_STREQ(buf, c.want);
      for (int i = c.size; i < 40; ++i) ASSERT_EQ(buf[i], '#') << "byte " << i;
    }
  }
  char g = '#';
  EXPECT_EQ(QNTP_itoa(5, &g, 0), 0);
  EXPECT_EQ(g, '#');
  EXPECT_EQ(QNTP_itoa(5, nullptr, 31), 0);
  EXPECT_EQ(QNTP_ftoa(nullptr, 31, 3, 'f', 1.0f), 0);
}

TEST(QntpNumber, FloatFormattingTexts) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case { float v; int32_t p; char conv; const char *want; };
  const Case cases[] = {
      {0.05f, 3, 'f', "0.050"},   {3.14159f, 2, 'f', "3.14"},  {-inf, 3, 'f', "-inf"},
      {inf, 3, 'e', "inf"},       {9.96f, 1, 'f', "10."},      {0.0f, 3, 'f', "0.000"},
      {-0.0f, 2, 'f', "0.00"},    {1.5f, 0, 'f', "1.500000"},  {-2.25f, 2, 'F', "-2.25"},
      {12345.0f, 3, 'e', "1.234E4"}, {0.00125f, 2, 'g', "1.25E-3"}, {1.0f, 2, 'e', "1.00"},
      {100.0f, 1, 'f', "100.0"},  {0.5f, 1, 'f', "0.5"},       {0.0004f, 3, 'f', "0.000"},
      {999.96f, 1, 'f', "1000."}, {0.95f, 1, 'f', "1."},      {0.09f, 1, 'f', "0.0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.want));
    char buf[64];
    EXPECT_EQ(QNTP_ftoa(buf, 64, c.p, c.conv, c.v), 1);
    EXPECT_STREQ(buf, c.want);
  }
  char buf[64];
  // Precision 22 and above all give 23 digits.
  EXPECT_EQ(QNTP_ftoa(buf, 64, 25, 'e', 7.0f), 1);
  EXPECT_EQ(std::string(buf), "7." + std::string(22, '0'));
  EXPECT_EQ(QNTP_ftoa(buf, 64, 3, 'f', std::numeric_limits<float>::quiet_NaN()), 1);
  EXPECT_STREQ(buf, "nan");
}

// 1e30 in fixed notation with three decimals is 35 characters: a 30-byte destination, which the
// size rule accepts, would be overrun. It gets the refusal instead, and a roomy one the digits.
TEST(QntpNumber, FloatFormattingHasAnUpperBound) {
  char buf[80];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(QNTP_ftoa(buf, 30, 3, 'f', 1e30f), 0);
  EXPECT_STREQ(buf, "TO_SHORT");
  for (int i = 9; i < 80; ++i) ASSERT_EQ(buf[i], '#');
  ASSERT_EQ(QNTP_ftoa(buf, 80, 3, 'f', 1e30f), 1);
  EXPECT_EQ(std::strlen(buf), 35u);
  EXPECT_EQ(std::string(buf).substr(0, 4), "1000");
  EXPECT_EQ(std::string(buf).find('.'), 31u);
  // The largest and smallest floats at the largest precision still fit the internal text.
  ASSERT_EQ(QNTP_ftoa(buf, 80, 30, 'f', -std::numeric_limits<float>::max()), 1);
  EXPECT_EQ(std::strlen(buf), 1u + 62u);
  ASSERT_EQ(QNTP_ftoa(buf, 80, 30, 'f', std::numeric_limits<float>::denorm_min()), 1);
  EXPECT_EQ(std::string(buf), "0." + std::string(22, '0'));
}

// The engine's digit loop against the C library's conversion: on moderate values the text read
// back differs from the value by no more than the rounding step plus single-precision error.
// Below 10^-p in fixed notation no digit is written and the stored texts round down (0.09 with
// one decimal is "0.0"), so those values are left to the table above.
TEST(QntpNumber, FloatFormattingReadsBackCloseToTheValue) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> mant(-1000.0f, 1000.0f);
  for (int i = 0; i < 5000; ++i) {
    float v = mant(rng);
    int32_t p = 1 + static_cast<int32_t>(rng() % 5);
    if (std::fabs(v) < std::pow(10.0, -p)) continue;
    char buf[64];
    ASSERT_EQ(QNTP_ftoa(buf, 64, p, 'f', v), 1);
    double back = std::strtod(buf, nullptr);
    double tol = 0.5 * std::pow(10.0, -p) + std::fabs(v) * 1e-6;
    ASSERT_NEAR(back, v, tol) << buf << " p=" << p;
    ASSERT_EQ(QNTP_ftoa(buf, 64, p, 'e', v), 1);
    back = std::strtod(buf, nullptr);
    ASSERT_NEAR(back, v, std::fabs(v) * (0.5 * std::pow(10.0, -p) + 1e-6)) << buf << " p=" << p;
  }
}

}  // namespace
