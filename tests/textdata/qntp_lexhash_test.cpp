#include "textdata/qntp_lexhash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

QNTP_lexhash *from_file_text(const std::string &text, int32_t limit = -1) {
  std::string copy = text;
  FILE *f = fmemopen(copy.empty() ? nullptr : &copy[0], copy.size(), "rb");
  QNTP_lexhash *lex = QNTP_lexhash_loadcustom(f, limit);
  if (f) std::fclose(f);
  return lex;
}

std::vector<std::string> all(const QNTP_lexhash *lex, const char *word, const char *selector = nullptr) {
  std::vector<std::string> out;
  QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(8);
  for (const char *e = QNTP_lexhashlkp_lookup(lex, c, word, selector); e && out.size() < 16;
       e = QNTP_lexhashlkp_lookup(lex, c, nullptr, selector))
    out.push_back(e);
  QNTP_complkp_lkp_delete(c);
  return out;
}

TEST(QntpLexhash, UserFileLines) {
  const std::string longword(300, 'q');
  struct Case {
    const char *what;
    std::string text;
    std::string word;
    std::vector<std::string> expect;
  } cases[] = {
      {"last line without a line feed keeps every character", "cat k_ae1_t\ndog d_ao1_g pos_n", "dog", {"d_ao1_g pos_n"}},
      {"line feed and carriage return dropped", "cat k_ae1_t entry_full\r\n", "cat", {"k_ae1_t entry_full"}},
      {"entries in line order", "a ax0 entry_reduced\nb b_iy1\na ey1 entry_letter\n", "a", {"ax0 entry_reduced", "ey1 entry_letter"}},
      {"comment line adds nothing", "#cat k_ae1_t\n", "#cat", {}},
      {"word alone adds nothing", "cat\ncat   \n", "cat", {}},
      {"blank-led word", "  cat\tk_ae1_t\n", "cat", {"k_ae1_t"}},
      // The first 254 bytes are one piece: the word of 300 bytes has nothing after it there, and
      // the rest of the line is a piece of its own whose first field is taken as a word.
      {"long line read in pieces", longword + " p_iy1\n", std::string(300 - 254, 'q'), {"p_iy1"}},
  };
  for (const Case &k : cases) {
    QNTP_lexhash *lex = from_file_text(k.text);
    ASSERT_NE(lex, nullptr);
    EXPECT_EQ(all(lex, k.word.c_str()), k.expect) << k.what;
    QNTP_lexhash_delete(lex);
  }
  QNTP_lexhash *lex = from_file_text(longword + " p_iy1\n");
  EXPECT_EQ(QNTP_lexhash_sz(lex), 1u);  // the 254-byte piece was rejected, the rest kept
  QNTP_lexhash_delete(lex);
  QNTP_lexhash *empty = from_file_text("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(QNTP_lexhash_sz(empty), 0u);
  QNTP_lexhash_delete(empty);
  // A byte limit stops after the piece that reaches it.
  QNTP_lexhash *limited = from_file_text("aa a\nbb b\ncc c\n", 6);
  EXPECT_EQ(QNTP_lexhash_sz(limited), 2u);
  QNTP_lexhash_delete(limited);
}

// Damaged user files: each reads to a lexicon of what can be taken from it, without reading past
// the bytes it has.
TEST(QntpLexhash, DamagedUserFiles) {
  struct Case {
    const char *what;
    std::string bytes;
    uint32_t words;
    const char *word, *entry;
  } cases[] = {
      {"NUL inside an entry", std::string("cat k_ae1\0_t\ndog d\n", 20), 2, "cat", "k_ae1"},
      {"NUL before the entry", std::string("cat\0 k\ndog d\n", 14), 1, "dog", "d"},
      {"only NULs", std::string(300, '\0'), 0, nullptr, nullptr},
      {"carriage returns only", "\r\r\r\r", 0, nullptr, nullptr},
      {"one long line without a line feed", std::string(10000, 'x'), 0, nullptr, nullptr},
      {"bytes above 127", "\xff\xfe \xc3\xa9\n", 1, "\xff\xfe", "\xc3\xa9"},
      // A piece ends after its line feed and its text at its first NUL: the word after the NULs
      // is in the same piece and lost with it.
      {"a compressed table read as text", std::string("\x05\0\0\0\x01\0\0\0word p\nnext q\n", 22), 1, "next", "q"},
  };
  for (const Case &k : cases) {
    QNTP_lexhash *lex = from_file_text(k.bytes);
    ASSERT_NE(lex, nullptr) << k.what;
    EXPECT_EQ(QNTP_lexhash_sz(lex), k.words) << k.what;
    if (k.word) {
      EXPECT_STREQ(QNTP_lexhash_lookup(lex, k.word, nullptr), k.entry) << k.what;
    }
    QNTP_lexhash_delete(lex);
    // The object-text reader meets the same bytes up to their first NUL.
    QNTP_lexhash *obj = QNTP_deserialise_lexhash(("h\n" + k.bytes).c_str());
    EXPECT_NE(obj, nullptr) << k.what;
    QNTP_lexhash_delete(obj);
  }
}

TEST(QntpLexhash, LoadlineResults) {
  QNTP_lexhash *lex = QNTP_lexhash_new(4);
  struct Case {
    const char *line;
    int expect;
  } cases[] = {{"", 1}, {"# note", 1}, {"word", 0}, {"word ", 0}, {"   ", 0}, {"word p", 1}, {"w\tp x\n", 1}};
  for (const Case &k : cases) EXPECT_EQ(QNTP_lexhash_loadline(lex, k.line, -1), k.expect) << k.line;
  EXPECT_EQ(all(lex, "w"), std::vector<std::string>{"p x"});
  QNTP_lexhash_delete(lex);
}

TEST(QntpLexhash, ObjectTextSkipsItsHeader) {
  QNTP_lexhash *lex = QNTP_deserialise_lexhash(
      "head h_eh1_d\nhello  h_ax0_l_ow1\n#hello x\nlonely\nread r_iy1_d\nread r_eh1_d\nlast l_ae1_s_t");
  ASSERT_NE(lex, nullptr);
  EXPECT_EQ(all(lex, "head"), std::vector<std::string>{});
  EXPECT_EQ(all(lex, "hello"), std::vector<std::string>{" h_ax0_l_ow1"});  // one separator only
  EXPECT_EQ(all(lex, "lonely"), std::vector<std::string>{});
  EXPECT_EQ(all(lex, "read"), (std::vector<std::string>{"r_iy1_d", "r_eh1_d"}));
  EXPECT_EQ(all(lex, "last"), std::vector<std::string>{"l_ae1_s_t"});
  QNTP_lexhash_delete(lex);
}

TEST(QntpLexhash, Selectors) {
  QNTP_lexhash *lex = QNTP_deserialise_lexhash(
      "h\na ax0 entry_reduced\na ey1 entry_letter\na ae1 entry_full\nb b_iy1\nb b_ax0 entry_letter\n");
  struct Case {
    const char *word, *selector, *expect;
  } cases[] = {
      {"a", nullptr, "ax0 entry_reduced"}, {"a", "letter", "ey1 entry_letter"},
      {"a", "full", "ae1 entry_full"},    {"a", "noun", nullptr},
      {"a", "lette", nullptr},            {"a", "letters", nullptr},
      {"b", "letter", "b_iy1"},  // no selector: matches every one
      {"c", nullptr, nullptr},
  };
  for (const Case &k : cases) {
    const char *e = QNTP_lexhash_lookup(lex, k.word, k.selector);
    if (k.expect) {
      EXPECT_STREQ(e, k.expect) << k.word << " " << (k.selector ? k.selector : "");
    } else {
      EXPECT_EQ(e, nullptr) << k.word << " " << (k.selector ? k.selector : "");
    }
  }
  // Through a context, a selector's continuation goes on after its last result and ends.
  EXPECT_EQ(all(lex, "b", "letter"), (std::vector<std::string>{"b_iy1", "b_ax0 entry_letter"}));
  EXPECT_EQ(all(lex, "a", "letter"), std::vector<std::string>{"ey1 entry_letter"});
  EXPECT_EQ(QNTP_lexentry_matches("x xentry_letter", "letter"), 1);  // not a field start
  EXPECT_EQ(QNTP_lexentry_matches("x entry_letter", ""), 1);
  QNTP_lexhash_delete(lex);
}

TEST(QntpLexhash, LongestPrefix) {
  QNTP_lexhash *lex = QNTP_deserialise_lexhash("h\nnew n_uw1\nnewyork n_uw1_y_ao1_r_k\nn eh1_n\n");
  struct Case {
    const char *text;
    int32_t length, expect_len;
    const char *expect;
  } cases[] = {{"newyorker", -1, 7, "n_uw1_y_ao1_r_k"}, {"newyorker", 5, 3, "n_uw1"},
               {"nx", -1, 1, "eh1_n"},                {"xyz", -1, -1, nullptr},
               {"new", 0, 0, nullptr}};
  for (const Case &k : cases) {
    int32_t len = k.length;
    const char *e = QNTP_lexhash_longestword_lookup(lex, k.text, &len);
    if (k.expect) {
      EXPECT_STREQ(e, k.expect) << k.text;
      EXPECT_EQ(len, k.expect_len) << k.text;
    } else {
      EXPECT_EQ(e, nullptr) << k.text;
    }
  }
  QNTP_lexhash_delete(lex);
}

TEST(QntpLexhash, NullHandles) {
  QNTP_lexhash_delete(nullptr);
  EXPECT_EQ(QNTP_lexhash_lookup(nullptr, "a", nullptr), nullptr);
  EXPECT_EQ(QNTP_lexhashlkp_lookup(nullptr, nullptr, "a", nullptr), nullptr);
  EXPECT_EQ(QNTP_lexhash_loadline(nullptr, "a b", -1), 0);
  EXPECT_EQ(QNTP_deserialise_lexhash(nullptr), nullptr);
  QNTP_lexhash *lex = QNTP_lexhash_loadcustom(nullptr, -1);
  ASSERT_NE(lex, nullptr);
  EXPECT_EQ(QNTP_lexhash_sz(lex), 0u);
  QNTP_lexhash_delete(lex);
}

}  // namespace
