/*
 * Checks a list of key and value pairs kept as alternating elements of a plain string array.
 * Adding never replaces, so a repeated key stays in the list and counts again, and lookup returns
 * the pair added last. Pairs are numbered from 0.
 */
#include "foundation/qntp_str2str.h"

#include <gtest/gtest.h>

namespace {

TEST(QntpStr2str, NewestPairWinsAndKeysMatchExactly) {
  QNTP_str2str *a = QNTP_strarray_new();
  ASSERT_EQ(QNTP_str2str_add(a, "LANGUAGE", -1, "en", -1), 1);
  ASSERT_EQ(QNTP_str2str_add(a, "REGION", -1, "GBx", 2), 1);
  ASSERT_EQ(QNTP_str2str_add(a, "LANGUAGE", -1, "fr", -1), 1);
  EXPECT_EQ(QNTP_str2str_nrkeys(a), 3u);
  struct Case {
    const char *key;
    int64_t klen;
    const char *want;
  };
  // A length of -1 takes the key up to its NUL. "LANGUAGES" with length 8 is therefore "LANGUAGE"
  // and matches, while "LANG" is only a prefix and does not.
  const Case cases[] = {
      {"LANGUAGE", -1, "fr"}, {"LANG", 4, nullptr},  {"LANGUAGES", 8, "fr"},
      {"REGION", -1, "GB"},   {"region", -1, nullptr}, {"", -1, nullptr},
  };
  for (const Case &c : cases) {
    const char *v = QNTP_str2str_lookup(a, c.key, c.klen);
    if (c.want)
      EXPECT_STREQ(v, c.want) << c.key;
    else
      EXPECT_EQ(v, nullptr) << c.key;
  }
  EXPECT_STREQ(QNTP_str2str_key(a, 1), "REGION");
  EXPECT_STREQ(QNTP_str2str_val(a, 0), "en");
  EXPECT_EQ(QNTP_str2str_key(a, 3), nullptr);
  EXPECT_EQ(QNTP_str2str_val(a, 3), nullptr);
  EXPECT_EQ(QNTP_str2str_key(a, -1), nullptr);

  ASSERT_EQ(QNTP_str2str_replace_val(a, "LANGUAGE", 8, "de", 2), 1);
  EXPECT_STREQ(QNTP_str2str_val(a, 2), "de");
  EXPECT_STREQ(QNTP_str2str_val(a, 0), "en");  // only the newest pair changes
  // Replacing never adds a pair: an unknown key returns 0.
  EXPECT_EQ(QNTP_str2str_replace_val(a, "MISSING", 7, "x", 1), 0);

  // An odd element count is not a pair list.
  QNTP_strarray_add(a, "dangling", -1);
  EXPECT_EQ(QNTP_str2str_lookup(a, "LANGUAGE", -1), nullptr);
  EXPECT_EQ(QNTP_str2str_key(a, 0), nullptr);
  QNTP_strarray_delete(a);

  EXPECT_EQ(QNTP_str2str_lookup(nullptr, "a", 1), nullptr);
  EXPECT_EQ(QNTP_str2str_nrkeys(nullptr), 0u);
  EXPECT_EQ(QNTP_str2str_add(nullptr, "a", 1, "b", 1), 0);
}

}  // namespace
