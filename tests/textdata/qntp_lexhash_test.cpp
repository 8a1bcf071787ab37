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

// A user lexicon checked against a small phone set (its phones aa eh ey iy t sh ch n an k s er):
// every refused line reported once with the file, its number and the reason, the good lines
// kept, and the counts given back.
struct Checked {
  QNTP_phoneset *set = QNTP_phoneset_new();
  QNTP_logger *logger = QNTP_logger_new("test", 4);
  std::vector<std::string> reports;
  QNTP_lexhash_check check{};
  QNTP_lexhash *lex = nullptr;
  explicit Checked(const std::string &text) {
    std::string phones;
    FILE *pf = std::fopen((std::string(QN_TEST_DATA_DIR) + "/phoneset/ipa_small.txt").c_str(), "rb");
    for (int c; pf && (c = std::fgetc(pf)) != EOF;) phones += static_cast<char>(c);
    if (pf) std::fclose(pf);
    EXPECT_EQ(QNTP_phoneset_load_file(set, phones.c_str()), 1);
    QNTP_logger_set_on(logger);
    QNTP_logger_set_stderr(logger, 0);
    QNTP_logger_set_store(logger);
    QNTP_logger_set_level(logger, QNTP_LOGGER_WARN);
    check.phoneset = set;
    check.path = "lex.txt";
    check.logger = logger;
    check.user = &reports;
    check.report = [](void *user, const char *message) {
      static_cast<std::vector<std::string> *>(user)->push_back(message);
    };
    std::string copy = text;
    FILE *f = fmemopen(&copy[0], copy.size(), "rb");
    lex = QNTP_lexhash_loaduser(f, -1, &check);
    std::fclose(f);
  }
  ~Checked() {
    QNTP_lexhash_delete(lex);
    QNTP_logger_delete(logger);
    QNTP_phoneset_delete(set);
  }
};

TEST(QntpLexhash, UserFileCheckedAgainstThePhoneSet) {
  Checked c("ten t_eh1_n\r\n"
            "\n"
            "hello h@llo\n"
            "   \t\r\n"
            "# a comment\n"
            "qux k_aa1_ks_zz9_ks\n"
            "lonely\n"
            "tan T_aa1+n entry_full\n"
            "one 1_aa\n"
            "seat s.iy1.t");
  EXPECT_EQ(c.check.lines, 10);
  EXPECT_EQ(c.check.refused, 4);
  const std::vector<std::string> want = {
      "user lexicon lex.txt, line 3: unknown phone 'h@llo'",
      "user lexicon lex.txt, line 6: unknown phones 'ks', 'zz'",
      "user lexicon lex.txt, line 7: no pronunciation after the word",
      "user lexicon lex.txt, line 9: unknown phone '1'",
  };
  EXPECT_EQ(c.reports, want);
  // The logger heard the same, as warnings.
  EXPECT_EQ(QNTP_logger_no_warnings(c.logger), 4u);
  ASSERT_EQ(QNTP_logger_lvl(c.logger, 0), QNTP_LOGGER_WARN);
  EXPECT_NE(std::string(QNTP_logger_msg(c.logger, 1)).find(want[1]), std::string::npos) << QNTP_logger_msg(c.logger, 1);
  // The good lines stay (an archiphone of capitals passes), the refused ones are not there.
  EXPECT_EQ(all(c.lex, "ten"), std::vector<std::string>{"t_eh1_n"});
  EXPECT_EQ(all(c.lex, "tan"), std::vector<std::string>{"T_aa1+n entry_full"});
  EXPECT_EQ(all(c.lex, "seat"), std::vector<std::string>{"s.iy1.t"});
  for (const char *gone : {"hello", "qux", "lonely", "one"}) EXPECT_TRUE(all(c.lex, gone).empty()) << gone;
  EXPECT_EQ(QNTP_lexhash_sz(c.lex), 3u);
}

TEST(QntpLexhash, UserFileCheckCountsLinesNotPieces) {
  // A line longer than a piece is one line: its continuation piece, refused, is refused under the
  // line's own number, and the next line keeps its number.
  std::string longline = "w t";
  while (longline.size() < 300) longline += "_t";
  Checked c(longline + "\nx zz\n");
  EXPECT_EQ(c.check.lines, 2);
  EXPECT_EQ(c.check.refused, 2);
  ASSERT_EQ(c.reports.size(), 2u);
  EXPECT_EQ(c.reports[0].rfind("user lexicon lex.txt, line 1: ", 0), 0u) << c.reports[0];
  EXPECT_EQ(c.reports[1], "user lexicon lex.txt, line 2: unknown phone 'zz'");
  // Without a phone set only the shape of a line is judged; a NULL check reads as loadcustom.
  Checked shape("ok qq\nbad\n");
  EXPECT_EQ(shape.check.refused, 2);  // qq is no phone of the set
  QNTP_lexhash_check none{};
  none.path = "x";
  std::string text = "ok qq\nbad\n";
  FILE *f = fmemopen(&text[0], text.size(), "rb");
  QNTP_lexhash *lex = QNTP_lexhash_loaduser(f, -1, &none);
  std::fclose(f);
  EXPECT_EQ(none.refused, 1);
  EXPECT_EQ(none.lines, 2);
  EXPECT_EQ(all(lex, "ok"), std::vector<std::string>{"qq"});
  QNTP_lexhash_delete(lex);
  f = fmemopen(&text[0], text.size(), "rb");
  lex = QNTP_lexhash_loaduser(f, -1, nullptr);
  std::fclose(f);
  EXPECT_EQ(QNTP_lexhash_sz(lex), 1u);
  QNTP_lexhash_delete(lex);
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
