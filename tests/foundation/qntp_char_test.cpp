/*
 * Checks byte classes, null-tolerant comparisons, bounded searches and length scans, copying and
 * in-place editing, and the splitting of text into white-space fields. Most tests are tables of
 * text, bound and expected result, with SCOPED_TRACE naming the failing row. The meaning of a
 * negative bound is not uniform: many scans take -1 as "up to the NUL", whereas the bounded copies
 * and the field count treat it as nothing to do. Duplicated strings are released with QNTP_free.
 */
#include "foundation/qntp_char.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/qntp_mem.h"

namespace {

TEST(QntpChar, ClassTablesAndTests) {
  EXPECT_STREQ(QNTP_WSPACE, " \n\t\r");
  EXPECT_STREQ(QNTP_NEWLINE, "\n\r");
  EXPECT_STREQ(QNTP_EOL, "\n");
  EXPECT_STREQ(QNTP_EMPTY_STRING, "");
  EXPECT_STREQ(QNTP_HYPHEN, "-");
  EXPECT_STREQ(QNTP_QUOTE, "\"'");
  EXPECT_STREQ(QNTP_ESCAPE_CHAR, "\\");
  // Every byte against a plain statement of each class; NUL must belong to none.
  for (int b = 0; b < 256; ++b) {
    // For b from 128 up this gives a negative value where char is signed, so the loop also catches
    // a class test that indexes a table with the raw char. Zero matters too, because strchr on a
    // class string would find its terminator.
    char c = static_cast<char>(b);
    SCOPED_TRACE(b);
    EXPECT_EQ(QNTP_is_whitespace(c), b == ' ' || b == '\n' || b == '\t' || b == '\r');
    EXPECT_EQ(QNTP_is_newline(c), b == '\n' || b == '\r');
    EXPECT_EQ(QNTP_is_eol(c), b == '\n');
    EXPECT_EQ(QNTP_is_quote(c), b == '"' || b == '\'');
    EXPECT_EQ(QNTP_is_escape(c), b == '\\');
    EXPECT_EQ(QNTP_is_digit(c), b >= '0' && b <= '9');
    // The result is the quote byte itself rather than 1, so a caller can keep it as the byte that
    // must close the literal.
    EXPECT_EQ(QNTP_is_matching_quote(c), (b == '"' || b == '\'') ? b : 0);
  }
  EXPECT_EQ(QNTP_is_empty_str(nullptr), 1);
  EXPECT_EQ(QNTP_is_empty_str(""), 1);
  EXPECT_EQ(QNTP_is_empty_str(" "), 0);
}

TEST(QntpChar, NullSafeComparisons) {
  // Null sorts before every string and equals another null, which keeps the ordering consistent
  // when either side is absent.
  EXPECT_EQ(QNTP_strcmp(nullptr, nullptr), 0);
  EXPECT_EQ(QNTP_strcmp(nullptr, "a"), -1);
  EXPECT_EQ(QNTP_strcmp("a", nullptr), 1);
  EXPECT_LT(QNTP_strcmp("a", "b"), 0);
  EXPECT_EQ(QNTP_strcmp("ab", "ab"), 0);
  EXPECT_EQ(QNTP_strncmp("abc", "abd", 2), 0);
  EXPECT_LT(QNTP_strncmp("abc", "abd", 3), 0);
  EXPECT_EQ(QNTP_strncmp(nullptr, "a", 3), -1);
  EXPECT_EQ(QNTP_strstr(nullptr, "a"), nullptr);
  EXPECT_EQ(QNTP_strstr("abc", nullptr), nullptr);
  const char *t = "xxabc";
  EXPECT_EQ(QNTP_strstr(t, "ab"), t + 2);
}

TEST(QntpChar, FoldingComparisons) {
  struct Case { const char *a, *b; int equal; };
  // Bytes match when they are equal or exactly 32 apart, whether or not they are letters: '1' is
  // 0x31 and 'Q' is 0x51, so they count as the same. Code that needs a letters-only comparison
  // cannot rely on this one.
  const Case cases[] = {
      {"Hello", "hELLO", 1}, {"1", "Q", 1},   {"a", "ab", 0},     {"", "", 1},
      {" ", "@", 1},         {"[", "{", 1},   {"\x85", "\xA5", 1}, {"a", "c", 0},
      {"ab", "a", 0},        {"A", "a", 1},   {"a", "A", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    // Nonzero means equal here, the reverse of strcmp. A null on either side gives 0, that is, not
    // equal.
    EXPECT_EQ(QNTP_strcmp_nocase(c.a, c.b) != 0, c.equal == 1);
  }
  EXPECT_EQ(QNTP_strcmp_nocase(nullptr, "a"), 0);
  EXPECT_EQ(QNTP_strcmp_nocase("a", nullptr), 0);
  // A NUL matches only a NUL, though 0x00 + 32 is the space and 0xE0 + 32 wraps to 0.
  EXPECT_EQ(QNTP_strcmp_nocase("a", "a "), 0);
  EXPECT_EQ(QNTP_strcmp_nocase("a\xE0", "a"), 0);

  struct NCase { const char *a, *b; int32_t n; int want; };
  // A length of 0 compares nothing and matches, while a negative length never matches here. "ab"
  // against "AB" with 4 succeeds because both end at the same NUL before the bound is reached.
  const NCase ncases[] = {
      {"abc", "ABD", 2, 1}, {"abc", "ABD", 3, 0}, {"abc", "xyz", 0, 1}, {"abc", "abc", -1, 0},
      {"ab", "ab x", 4, 0}, {"ab", "AB", 4, 1},   {"ab", "ab", 2, 1},
  };
  for (const NCase &c : ncases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b + " n=" + std::to_string(c.n));
    EXPECT_EQ(QNTP_strncmp_nocase(c.a, c.b, c.n), c.want);
  }
  EXPECT_EQ(QNTP_strncmp_nocase(nullptr, "a", 1), 0);
}

TEST(QntpChar, PrefixSuffixAndBoundedSearch) {
  EXPECT_EQ(QNTP_str_starts_with("abc", ""), 1);
  EXPECT_EQ(QNTP_str_starts_with("abc", "ab"), 1);
  EXPECT_EQ(QNTP_str_starts_with("abc", "abcd"), 0);
  EXPECT_EQ(QNTP_str_starts_with(nullptr, "a"), 0);
  EXPECT_EQ(QNTP_str_ends_with("abc", "bc"), 1);
  EXPECT_EQ(QNTP_str_ends_with("abc", "abcd"), 0);
  EXPECT_EQ(QNTP_str_ends_with("abc", "b"), 0);
  // Null fails even against the empty suffix, although an empty prefix does match a real string.
  EXPECT_EQ(QNTP_str_ends_with(nullptr, ""), 0);

  // strnchr looks past NUL bytes inside its bound, and not past the bound.
  const char buf[] = {'a', '\0', 'b', 'c', '\0'};
  EXPECT_EQ(QNTP_strnchr(buf, 4, 'b'), buf + 2);
  EXPECT_EQ(QNTP_strnchr(buf, 2, 'b'), nullptr);
  EXPECT_EQ(QNTP_strnchr(buf, 0, 'a'), nullptr);

  const char *t = "hello world";
  // The last argument bounds the needle, with -1 meaning its full length. "world" starts at 6 and
  // ends at 11, so a bound of 11 finds it and 10 does not; a needle length of 2 searches for "wo"
  // alone.
  EXPECT_EQ(QNTP_strnstr(t, 11, "world", -1), t + 6);
  EXPECT_EQ(QNTP_strnstr(t, 10, "world", -1), nullptr);  // needle would cross the bound
  EXPECT_EQ(QNTP_strnstr(t, 11, "wor", 2), t + 6);
  EXPECT_EQ(QNTP_strnstr(t, 11, "", -1), t);
  EXPECT_EQ(QNTP_strnstr(t, 11, nullptr, 3), t);
  EXPECT_EQ(QNTP_strnstr(t, 3, "hello", -1), nullptr);
  EXPECT_EQ(QNTP_strnstr(t, 11, "xyz", -1), nullptr);
}

TEST(QntpChar, LengthScans) {
  struct Case { const char *name; int32_t (*fn)(const char *, int32_t); const char *text; int32_t n; int32_t want; };
  // One signature lets a single table drive the whole family. The ws scan counts leading white
  // space, while the others count the bytes before the first stop byte. The names for digits
  // follow the stop byte: "digit" on "ab12" gives 2 and "nondigit" on "123a" gives 3. A bound of 0
  // or -2 yields 0, and -1 runs to the NUL.
  const Case cases[] = {
      {"ws", QNTP_strlen_ws, "  ab", 10, 2},          {"ws bound", QNTP_strlen_ws, "    ab", 3, 3},
      {"ws n<1", QNTP_strlen_ws, "  ab", 0, 0},       {"nws", QNTP_strlen_nws, "ab cd", 10, 2},
      {"nws tab", QNTP_strlen_nws, "ab\tcd", 10, 2},  {"newline", QNTP_strlen_newline, "ab\rcd", 10, 2},
      {"eol", QNTP_strlen_eol, "ab\rc\nd", -1, 4},    {"eol bound", QNTP_strlen_eol, "abcdef", 3, 3},
      {"eol n=-2", QNTP_strlen_eol, "abc", -2, 0},    {"quote", QNTP_strlen_quote, "ab'c", -1, 2},
      {"quote dq", QNTP_strlen_quote, "a\"c", 5, 1},  {"equals", QNTP_strlen_equals, "key=v", 10, 3},
      {"colon", QNTP_strlen_colon, "a:b", 10, 1},     {"comma", QNTP_strlen_comma, "abc", 10, 3},
      {"digit", QNTP_strlen_digit, "ab12", 10, 2},    {"nondigit", QNTP_strlen_nondigit, "123a", 10, 3},
      {"strnlen", QNTP_strnlen, "abcdef", 3, 3},      {"strnlen neg", QNTP_strnlen, "abcdef", -1, 6},
      {"strnlen 0", QNTP_strnlen, "abcdef", 0, 0},    {"null", QNTP_strlen_nws, nullptr, 10, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.fn(c.text, c.n), c.want);
  }
  EXPECT_EQ(QNTP_strlen(nullptr), 0);
  EXPECT_EQ(QNTP_strlen("abc"), 3);
  EXPECT_EQ(QNTP_strlen_char("a/b/c", -1, '/'), 1);
  EXPECT_EQ(QNTP_strlen_char("abc", -1, '/'), 3);
  EXPECT_EQ(QNTP_charcount("a,b,,c", -1, ','), 3);
  // Three bytes cover "a,b", so a single comma is seen.
  EXPECT_EQ(QNTP_charcount("a,b,,c", 3, ','), 1);
  EXPECT_EQ(QNTP_charcount("a,b,,c", 0, ','), 0);
}

TEST(QntpChar, QuotedLiteralLength) {
  struct Case { const char *text; int32_t n; uint32_t want; };
  // A text that opens with a quote is measured through its closing quote, both included; other
  // text is measured up to its first quote. The lone quote shows how the bound matters: -1
  // resolves to a length of 1 and gives 0, as n = 1 does for "'abc", but a bound of 5 lets the
  // scan reach the NUL and gives 1.
  const Case cases[] = {
      {"'it\\'s' x", -1, 7},       // escaped inner quote
      {"'ab' cd", -1, 4},          {"\"ab\" cd", -1, 4},
      {"'ab\\\\' x", -1, 6},       // an escaped escape does not escape the quote
      {"''", -1, 2},               {"'abc", -1, 4},  // unterminated: the whole text
      {"'abc", 1, 0},              {"'abc", 2, 2},   {"'abcdef'", 4, 4},
      {"\"a'b\" x", -1, 5},        // the other quote byte does not close
      {"abc'd", -1, 3},            {"abc", -1, 3},   {"abc", 2, 2},
      {"'", -1, 0},                {"'", 5, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " n=" + std::to_string(c.n));
    EXPECT_EQ(QNTP_strlen_strliteral(c.text, c.n), c.want);
  }
  // Null text or a zero bound returns the largest uint32_t, which keeps the error apart from a
  // real length of 0. Callers must test for it before advancing by the result.
  EXPECT_EQ(QNTP_strlen_strliteral(nullptr, 5), 0xFFFFFFFFu);
  EXPECT_EQ(QNTP_strlen_strliteral("'a'", 0), 0xFFFFFFFFu);
}

TEST(QntpChar, CopiesAndInPlaceEdits) {
  char *d = QNTP_strdup("hello");
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, "hello");
  QNTP_free(d);
  EXPECT_EQ(QNTP_strdup(nullptr), nullptr);
  d = QNTP_strndup("hello", 3);
  EXPECT_STREQ(d, "hel");
  QNTP_free(d);
  d = QNTP_strndup("hi", 10);
  EXPECT_STREQ(d, "hi");
  QNTP_free(d);
  d = QNTP_strndup("hello", -1);
  EXPECT_STREQ(d, "hello");
  QNTP_free(d);

  struct Case { const char *src; int32_t n; const char *ws, *nl; };
  // The copy stops at the class byte, the bound or the NUL, and a terminator is always added in
  // these rows: "abcdef" with 3 needs four bytes of destination. A bound of -1 copies nothing.
  const Case cases[] = {
      {"ab cd", 10, "ab", "ab cd"}, {"abc\ndef", 10, "abc", "abc"}, {"abcdef", 3, "abc", "abc"},
      {"abc", 0, "", ""},           {"ab\rc", -1, "", ""},          {" x", 5, "", " x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.src);
    char dst[16];
    // Filling with Z makes a forgotten terminator visible as extra characters after the copied
    // text.
    std::memset(dst, 'Z', sizeof dst);
    EXPECT_STREQ(QNTP_strcpy_ws(dst, c.src, c.n), c.ws);
    std::memset(dst, 'Z', sizeof dst);
    EXPECT_STREQ(QNTP_strcpy_newline(dst, c.src, c.n), c.nl);
  }

  struct Strip { const char *src; int32_t n; const char *want; };
  const Strip strips[] = {
      {"   ", -1, ""},        {"  ab c \t\n", -1, "ab c"}, {"abc", -1, "abc"},
      {"  ab  cd", 5, "ab"}, {"", -1, ""},
  };
  for (const Strip &s : strips) {
    SCOPED_TRACE(s.src);
    char dst[32];
    EXPECT_STREQ(QNTP_str_strip(dst, s.src, s.n), s.want);
    // Source and destination are the same buffer here, so the text has to move left over itself
    // without losing bytes. With a bound of 5, "  ab  cd" is first cut to "  ab " and then trimmed
    // to "ab".
    char inplace[32];
    std::strcpy(inplace, s.src);
    EXPECT_STREQ(QNTP_str_strip(inplace, inplace, s.n), s.want);
  }

  // Each call edits t and the next one starts from that result. The UTF-8 bytes 0xC3 0x89 and 0xC3
  // 0xA9 must come through unchanged, since changing one byte of a multi-byte character would
  // corrupt it or turn it into another.
  char t[] = "MiXeD-\xC3\x89t\xC3\xA9 09";
  EXPECT_STREQ(QNTP_asciilower(t), "mixed-\xC3\x89t\xC3\xA9 09");
  EXPECT_STREQ(QNTP_asciiupper(t), "MIXED-\xC3\x89T\xC3\xA9 09");
  EXPECT_STREQ(QNTP_asciireplace(t, '-', '_'), "MIXED_\xC3\x89T\xC3\xA9 09");
  EXPECT_EQ(QNTP_asciilower(nullptr), nullptr);
}

TEST(QntpChar, WhiteSpaceFields) {
  const char *t = "  a  bb c";
  int32_t len = -1;
  // Fields are numbered from 0 and the bound covers 9 bytes, so field 1 is "bb" at offset 5. On
  // failure the length is set to 0 as well, replacing the -1 stored below.
  EXPECT_EQ(QNTP_strfield(t, 9, 1, &len), t + 5);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(QNTP_strfield(t, 9, 0, &len), t + 2);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(QNTP_strfield(t, 9, 2, &len), t + 8);
  EXPECT_EQ(len, 1);
  len = -1;
  EXPECT_EQ(QNTP_strfield(t, 9, 3, &len), nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(QNTP_strfield(t, 9, -1, &len), nullptr);
  EXPECT_EQ(QNTP_strfield(nullptr, 9, 0, &len), nullptr);
  // The bound cuts the field "bb" short and hides "c".
  EXPECT_EQ(QNTP_strfield(t, 6, 1, &len), t + 5);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(QNTP_strfield(t, 6, 2, &len), nullptr);

  struct Count { const char *text; int32_t n; int32_t want; };
  // The bound of 4 covers only the field "a". A negative bound counts no fields, in contrast to
  // the number parsers further down, which read to the NUL for -1.
  const Count counts[] = {{"  a  bb c", 9, 3}, {"  a  bb c", 4, 1}, {"", 5, 0}, {"   ", 3, 0},
                          {"a", 0, 0},         {"a b", -1, 0},      {"a\tb\nc\rd", 7, 4}};
  for (const Count &c : counts) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QNTP_no_strings(c.text, c.n), c.want);
    EXPECT_EQ(QNTP_strfield_len(c.text, c.n), c.want);
  }
  EXPECT_EQ(QNTP_strfield_len(nullptr, 5), 0);

  // Walking: field 0, then each next field from the end of the previous one.
  std::string walked;
  const char *f = QNTP_strfield(t, 9, 0, &len);
  while (f) {
    walked += std::string(f, static_cast<size_t>(len)) + "|";
    // Passing f + len resumes right behind the last field; passing f again would resume inside the
    // same field.
    f = QNTP_strfield_next(t, 9, f + len, &len);
  }
  EXPECT_EQ(walked, "a|bb|c|");
  EXPECT_EQ(QNTP_strfield_next(t, 9, t + 9, &len), nullptr);
  EXPECT_EQ(len, 0);

  float fl[4] = {0, 0, 0, 0};
  // The limit of 3 protects the output array: the fourth number in the text is neither counted nor
  // stored, so fl[3] keeps its 0.
  EXPECT_EQ(QNTP_strfield_floats(" 1.5 -2 3e2 7", -1, 3, fl), 3);
  EXPECT_FLOAT_EQ(fl[0], 1.5f);
  EXPECT_FLOAT_EQ(fl[1], -2.0f);
  EXPECT_FLOAT_EQ(fl[2], 300.0f);
  EXPECT_FLOAT_EQ(fl[3], 0.0f);
  double db[4] = {0, 0, 0, 0};
  EXPECT_EQ(QNTP_strfield_doubles("0.25 4", -1, 4, db), 2);
  EXPECT_DOUBLE_EQ(db[0], 0.25);
  EXPECT_DOUBLE_EQ(db[1], 4.0);
  // Four bytes hold just "0.25", so the second number lies outside the bound.
  EXPECT_EQ(QNTP_strfield_doubles("0.25 4", 4, 4, db), 1);
  EXPECT_EQ(QNTP_strfield_doubles("   ", -1, 4, db), 0);
  EXPECT_EQ(QNTP_strfield_doubles("1 2", -1, 0, db), 0);
  EXPECT_EQ(QNTP_strfield_doubles(nullptr, -1, 4, db), 0);
}

}  // namespace
