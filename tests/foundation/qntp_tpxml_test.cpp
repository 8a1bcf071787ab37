// The XML tokenizer: reports on small documents, feeding in pieces, invalid bytes, bounded runs
// on a small thread stack, and agreement with expat on generated well-formed documents.
#include "foundation/qntp_tpxml.h"

#include <expat.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_tpxml_internal.h"
#include "tests/common/qn_test_files.h"

namespace {

using Events = std::vector<std::string>;

// Records every report as one line: S:name|key=value|..., E:name, D:text, X:entity, C+, C-, and
// BAD for the zero-length report of an invalid byte.
struct Recorder {
  // Lines recorded so far. run() clears them first; direct calls of the parser keep adding to
  // them.
  Events ev;
  QNTP_tpxml *t = nullptr;
  // Called from inside the start handler once the line is in ev, so the hook can see which element
  // it is in through ev.back(). It is skipped when unset.
  std::function<void(Recorder &)> on_start_hook;

  static int start(void *u, const char *name, const char **atts) {
    auto *r = static_cast<Recorder *>(u);
    std::string s = std::string("S:") + name;
    // The list holds a key and its value in turn and ends with a null key, hence the steps of two.
    for (int i = 0; atts[i]; i += 2) s += std::string("|") + atts[i] + "=" + atts[i + 1];
    r->ev.push_back(s);
    if (r->on_start_hook) r->on_start_hook(*r);
    return 1;
  }
  static int end(void *u, const char *name) {
    static_cast<Recorder *>(u)->ev.push_back(std::string("E:") + name);
    return 1;
  }
  static int data(void *u, const char *text, int n) {
    auto *r = static_cast<Recorder *>(u);
    // The text has no terminator of its own, so n must bound the copy. Length zero is the mark of
    // an invalid byte and would otherwise show up as an empty "D:" line.
    r->ev.push_back(n == 0 ? std::string("BAD") : "D:" + std::string(text, n));
    return 1;
  }
  static int entity(void *u, const char *text, int n) {
    static_cast<Recorder *>(u)->ev.push_back("X:" + std::string(text, n));
    return 1;
  }
  static int cstart(void *u) {
    static_cast<Recorder *>(u)->ev.push_back("C+");
    return 1;
  }
  static int cend(void *u) {
    static_cast<Recorder *>(u)->ev.push_back("C-");
    return 1;
  }

  // The handlers get this object's address as user data, so a Recorder has to stay where it is as
  // long as its tokenizer is in use. Without entity handler, references are left out of the
  // reports.
  explicit Recorder(bool with_entities = true, uint32_t context = QNTP_TPXML_DEFAULT_CONTEXT) {
    t = QNTP_tpxml_new();
    QNTP_tpxml_set_userdata(t, this);
    QNTP_tpxml_set_element_handler(t, start, end);
    QNTP_tpxml_set_character_data_handler(t, data);
    if (with_entities) QNTP_tpxml_set_entity_handler(t, entity);
    QNTP_tpxml_set_cdata_section_handler(t, cstart, cend);
    QNTP_tpxml_set_context_size(t, context);
  }
  ~Recorder() { QNTP_tpxml_delete(t); }

  Events run(const std::string &doc) {
    // Clearing makes one Recorder usable for many documents. It does not reset the tokenizer:
    // after a document that ends inside a comment or section the caller must do that.
    ev.clear();
    // Passing the size rather than -1 lets a document contain zero bytes. The last argument marks
    // the piece as final, so nothing is held back.
    QNTP_tpxml_parse(t, doc.data(), static_cast<int>(doc.size()), 1);
    return ev;
  }
};

// Character data may arrive in more or fewer calls depending on where pieces end: join runs.
Events joined(const Events &in) {
  Events out;
  for (const std::string &e : in) {
    // Other reports end a run: D:a, D:b, BAD, D:c becomes D:ab, BAD, D:c.
    if (e.rfind("D:", 0) == 0 && !out.empty() && out.back().rfind("D:", 0) == 0)
      out.back() += e.substr(2);
    else
      out.push_back(e);
  }
  return out;
}

// Comparing one string with a line for each report lets gtest print a line by line difference when
// a test fails.
std::string join_lines(const Events &ev) {
  std::string s;
  for (const std::string &e : ev) s += e + "\n";
  return s;
}

struct ReportCase {
  const char *name;
  std::string doc;
  bool entities;
  Events expected;
};

TEST(QntpTpxml, ReportsOfSmallDocuments) {
  // These exceed the limits that the cases below expect: 16384 bytes for a value and 32 bytes for
  // a name or key.
  const std::string v20000(20000, 'v');
  const std::string k40(40, 'k');
  const std::string n40 = "n" + std::string(39, 'm');
  // The cut never halves a character. "a", 29 x and a two-byte character make 32 bytes and fit.
  // With 30 x they make 33, so the name ends after 31 bytes and not inside the character. A
  // construct that fails to match is not skipped: its "<" is given as text and reading goes on
  // right after it, which is why a broken tag comes out in several small pieces.
  const std::vector<ReportCase> cases = {
      {"empty element, single quotes", "<a b='1' c='2'/>", true, {"S:a|b=1|c=2", "E:a"}},
      {"empty element, spaces", "<a  b = \"1\"\n/ >", true, {"S:a|b=1", "E:a"}},
      {"unquoted value: lenient tag passes silently", "<a b=1>x</a>", true, {"D:x", "E:a"}},
      {"declarations and comments are silent",
       "<?xml version=\"1.0\"?><!DOCTYPE a SYSTEM \"a.dtd\" [<!ELEMENT a ANY>]><!-- a <b> -->",
       true,
       {}},
      {"comment and CDATA ends outside them are text", "-->]]>", true, {"D:-->", "D:]]>"}},
      {"CDATA content in one call", "<![CDATA[<b>&amp;</b>]]>x", true,
       {"C+", "D:<b>&amp;</b>", "C-", "D:x"}},
      {"CDATA end at the very end of the input", "<![CDATA[<b>&amp;</b>]]>", true,
       {"C+", "D:<b>", "D:&amp;", "D:</b>", "C-"}},
      {"entity with handler", "x &amp; y", true, {"D:x", "D: ", "X:&amp;", "D: ", "D:y"}},
      {"entity without handler is dropped", "x &amp; y", false, {"D:x", "D: ", "D: ", "D:y"}},
      {"hyphen splits text", "well-known", true, {"D:well", "D:-", "D:known"}},
      {"stray less-than is text", "a < b", true, {"D:a", "D: ", "D:<", "D: ", "D:b"}},
      {"value delivered as written", "<a t='x &amp; y'/>", true, {"S:a|t=x &amp; y", "E:a"}},
      {"repeated key delivered twice", "<a k='1' k='2'>", true, {"S:a|k=1|k=2"}},
      {"prefixed names unchanged", "<ssml:speak xml:lang='en'></ssml:speak>", true,
       {"S:ssml:speak|xml:lang=en", "E:ssml:speak"}},
      {"long name cut", "<" + n40 + "/>", true,
       {"S:" + n40.substr(0, 32), "E:" + n40.substr(0, 32)}},
      {"long key and value cut", "<a " + k40 + "='" + v20000 + "'>", true,
       {"S:a|" + k40.substr(0, 32) + "=" + v20000.substr(0, 16384)}},
      {"name of 32 bytes ending in a two-byte character", "<a" + std::string(29, 'x') + "\xc3\xa9>",
       true, {"S:a" + std::string(29, 'x') + "\xc3\xa9"}},
      {"name cut before a split character", "<a" + std::string(30, 'x') + "\xc3\xa9>", true,
       {"S:a" + std::string(30, 'x')}},
      {"invalid byte reported and passed over", "a\xff" "b", true, {"D:a", "BAD", "D:b"}},
      {"bad lead keeps the next character", "<a>\xe2<b/></a>", true,
       {"S:a", "BAD", "S:b", "E:b", "E:a"}},
      {"stray continuation bytes passed together", "\x80\x80\x80x", true, {"BAD", "D:x"}},
      {"surrogate and overlong forms", "\xed\xa0\x80 \xe0\x80\x80", true,
       {"BAD", "D: ", "BAD"}},
      {"zero byte", std::string("a\0b", 3), true, {"D:a", "BAD", "D:b"}},
      {"truncated sequence at the end of the last piece", "ab\xe2\x82", true, {"D:ab", "BAD"}},
      {"invalid byte inside a tag breaks only that tag", "<a k='\xff'/>x", true,
       {"D:<", "D:a", "D: ", "D:k='", "BAD", "D:'/", "D:>", "D:x"}},
      {"character outside the name class", "<a\xc2\xb7/>", true, {"D:<", "D:a\xc2\xb7/", "D:>"}},
      {"unicode white space", "a\xc2\xa0" "b", true, {"D:a", "D:\xc2\xa0", "D:b"}},
  };
  for (const ReportCase &c : cases) {
    // A new tokenizer for each case, so that one left inside an open construct cannot affect the
    // next.
    Recorder r(c.entities);
    EXPECT_EQ(join_lines(r.run(c.doc)), join_lines(c.expected)) << c.name;
  }
}

// Text between tags is cut into spaces, words and single marks by the pattern table's last
// three patterns: generated texts of ASCII and of the spaces past it (no-break, line and ideographic
// spaces, next line) and other characters come out in the tokens the patterns themselves give.
TEST(QntpTpxml, TextRunsAreTheTokensOfThePatterns) {
  const char *pieces[] = {"a",  "word", "Z9", " ",  "  ", "\t", "\n", "\r\n", "\v", "\f", ">",
                          "]",  "-",    "-->", "]]>", ".",  ",;", "\"'", "\xC2\xA0", "\xE2\x80\xA8",
                          "\xE3\x80\x80", "\xC2\x85", "\xC3\xA9", "\xE2\x82\xAC", "@", "=/+"};
  // The order is part of the expectation: the first pattern that matches decides the token.
  const int kTail[] = {QNTP_TPXML_Whitespace, QNTP_TPXML_Text, QNTP_TPXML_XMLChar};
  // A fixed seed makes the generator produce the same sequence on each run, so a failure can be
  // repeated.
  std::mt19937 rng(54);
  Recorder r;
  for (int iter = 0; iter < 3000; ++iter) {
    std::string text;
    int n = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    // The tokens as the patterns give them: a section's end marker first where one can start,
    // then the three catch-alls in their order.
    Events want = {"S:s"};
    // Offsets in the manner of PCRE: after a match ov[1] is the end of the whole match counted
    // from p, which serves as the token's length. PCRE wants a multiple of three here.
    int ov[30];
    for (size_t at = 0; at < text.size();) {
      const char *p = text.data() + at;
      int left = static_cast<int>(text.size() - at);
      int len = 0;
      // Tried before the catch-alls, since those would split the marker. The text "a-->" should
      // give D:a and D:-->, not a separate report for the hyphen.
      if (*p == '-' && QNTP_tpxml_regex_exec(QNTP_TPXML_XMLCommentEnd, p, left, ov, 30) > 0) len = ov[1];
      if (*p == ']' && QNTP_tpxml_regex_exec(QNTP_TPXML_XMLCDATAEnd, p, left, ov, 30) > 0) len = ov[1];
      for (int k = 0; k < 3 && len == 0; ++k)
        if (QNTP_tpxml_regex_exec(kTail[k], p, left, ov, 30) > 0) len = ov[1];
      // A length of zero would leave at unchanged and the loop would never end.
      ASSERT_GT(len, 0) << ::testing::PrintToString(text);
      want.push_back("D:" + text.substr(at, static_cast<size_t>(len)));
      at += static_cast<size_t>(len);
    }
    want.push_back("E:s");
    ASSERT_EQ(r.run("<s>" + text + "</s>"), want) << ::testing::PrintToString(text);
  }
}

// Tags are read without the library where their names and white space are ASCII: generated tags,
// whole or with a piece mutated, give the slot and length the library's first matching tag
// pattern gives, and a whole tag of ASCII names is always read that way.
TEST(QntpTpxml, TagsAreTheTokensOfThePatterns) {
  const char *names[] = {"a", "lex", "_x", ":n", "s:p-1.2", "Q9", "mark", "b_"};
  const char *spaces[] = {" ", "  ", "\t", "\n", "\r\n", "\v", "\f"};
  const char *values[] = {"", "v", "jh iy1 . ", "a>b", "x/y", "\xc3\xa9", "&amp;", "<", "\n"};
  const char *noise[] = {"", " ", "/", ">", "=", "\"", "'", "<", "1", "-", "\xc3\xa9", "\xc2\xa0",
                         "\x01", "!", "?", "a"};
  // Tried in this order, and the first match gives the expected slot.
  const int kTags[] = {QNTP_TPXML_XMLEmpty, QNTP_TPXML_XMLClose, QNTP_TPXML_XMLOpen};
  std::mt19937 rng(52);
  // Takes the list as a reference to an array, so that sizeof still yields its element count; with
  // a pointer it would not.
  auto pick = [&](auto &list) { return std::string(list[rng() % (sizeof list / sizeof *list)]); };
  int taken = 0, whole = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    std::vector<std::string> parts = {"<"};
    bool close = rng() % 4 == 0;
    if (close) parts.push_back("/");
    parts.push_back(pick(names));
    // Closing tags get no attributes, as the tag must be valid before any mutation.
    int natt = close ? 0 : static_cast<int>(rng() % 4);
    for (int a = 0; a < natt; ++a) {
      // None of the values holds a quote, so either kind can enclose them. The same one is put at
      // both ends.
      const char *q = rng() % 2 ? "\"" : "'";
      parts.push_back(pick(spaces));
      parts.push_back(pick(names));
      if (rng() % 3 == 0) parts.push_back(pick(spaces));
      parts.push_back("=");
      if (rng() % 3 == 0) parts.push_back(pick(spaces));
      parts.push_back(q + pick(values) + q);
    }
    if (rng() % 2) parts.push_back(pick(spaces));
    if (!close && rng() % 3 == 0) {
      parts.push_back("/");
      if (rng() % 3 == 0) parts.push_back(pick(spaces));
    }
    parts.push_back(">");
    bool mutated = rng() % 2 == 0;
    if (mutated) {
      // Starts at 1, so the leading "<" is neither replaced nor pushed back. For "<", "a", ">" the
      // position is 1 or 2.
      size_t at = 1 + rng() % (parts.size() - 1);
      if (rng() % 2)
        parts[at] = pick(noise);
      else
        parts.insert(parts.begin() + static_cast<long>(at), pick(noise));
    }
    std::string tag;
    for (const std::string &p : parts) tag += p;
    // Something follows the tag, so a reader that runs on past its closing ">" is caught by the
    // length check.
    tag += pick(noise) + "x</s>";
    int ov[30];
    int want = -1, want_len = 0;
    for (int slot : kTags) {
      if (QNTP_tpxml_regex_exec(slot, tag.data(), static_cast<int>(tag.size()), ov, 30) > 0) {
        want = slot;
        want_len = ov[1];
        break;
      }
    }
    int64_t len = 0;
    // A negative result means that the quick reader declines and leaves the tag to the patterns.
    // That is acceptable for a mutated tag, but a wrong answer is not.
    int got = qn::tp::tpxml_ascii_tag(tag.data(), static_cast<int64_t>(tag.size()), &len);
    if (got >= 0) {
      ++taken;
      // If no pattern matched, want is still -1, so accepting a tag that the patterns refuse fails
      // here too.
      ASSERT_EQ(got, want) << ::testing::PrintToString(tag);
      ASSERT_EQ(len, want_len) << ::testing::PrintToString(tag);
    }
    if (!mutated) {
      ++whole;
      ASSERT_GE(want, 0) << ::testing::PrintToString(tag);
      ASSERT_GE(got, 0) << ::testing::PrintToString(tag);
    }
  }
  // Whole tags were all taken, as checked above, so a larger count proves that some mutated tags
  // went through the quick reader and were compared as well.
  EXPECT_GT(taken, whole);
}

TEST(QntpTpxml, PiecesWaitForTheirContext) {
  Recorder r;
  // Both pieces together are 7 bytes, less than the default context, so nothing may be reported
  // before the final call.
  QNTP_tpxml_parse(r.t, "<spe", -1, 0);
  QNTP_tpxml_parse(r.t, "ak>", -1, 0);
  EXPECT_TRUE(r.ev.empty());
  QNTP_tpxml_parse(r.t, "", 0, 1);
  EXPECT_EQ(join_lines(r.ev), "S:speak\n");

  // A small context reads what lies before the last 4 bytes, and a token that begins there whole.
  Recorder s(true, 4);
  // The input is 12 bytes, so the last 4 begin at offset 8, exactly where "</a>" starts. The open
  // tag and "hello" begin before that and are reported; the closing tag waits for the final call.
  QNTP_tpxml_parse(s.t, "<a>hello</a>", -1, 0);
  EXPECT_EQ(join_lines(s.ev), "S:a\nD:hello\n");
  QNTP_tpxml_parse(s.t, nullptr, 0, 1);
  EXPECT_EQ(join_lines(s.ev), "S:a\nD:hello\nE:a\n");

  // A character split over pieces waits for its last byte instead of being reported bad.
  Recorder u(true, 0);
  QNTP_tpxml_parse(u.t, "x\xc3", 2, 0);
  QNTP_tpxml_parse(u.t, "\xa9", 1, 0);
  QNTP_tpxml_parse(u.t, "", 0, 1);
  // Joined first, because the letter and the completed character may arrive in separate calls.
  EXPECT_EQ(join_lines(joined(u.ev)), "D:x\xc3\xa9\n");
}

TEST(QntpTpxml, ResetStartsTheNextDocumentAfresh) {
  for (const char *open : {"<x>a <!-- never closed", "<![CDATA[ never closed"}) {
    Recorder r;
    // The final piece leaves the tokenizer inside an open comment or section, a state that would
    // swallow or misreport the next document without the reset.
    r.run(open);
    QNTP_tpxml_reset(r.t);
    EXPECT_EQ(join_lines(r.run("<a/>")), "S:a\nE:a\n") << open;
  }
  // Reset drops pending input of an unfinished document.
  Recorder r;
  // Shorter than the context and not final, so the tag is still waiting. Without the reset it
  // would be reported ahead of the new document.
  QNTP_tpxml_parse(r.t, "<b>", -1, 0);
  QNTP_tpxml_reset(r.t);
  EXPECT_EQ(join_lines(r.run("<a/>")), "S:a\nE:a\n");
}

TEST(QntpTpxml, HandlersCannotPullTheInputAway) {
  Recorder r;
  // Runs while the outer parse is still working on its input, so a nested parse must return 0 and
  // leave that input alone.
  r.on_start_hook = [](Recorder &self) {
    EXPECT_EQ(QNTP_tpxml_parse(self.t, "<z/>", -1, 1), 0);  // no feeding from inside
    if (self.ev.back() == "S:b") QNTP_tpxml_reset(self.t);
  };
  // The reset during "b" takes effect after the current tag: its E:b is still reported, but "c" is
  // dropped.
  EXPECT_EQ(join_lines(r.run("<a/><b/><c/>")), "S:a\nE:a\nS:b\nE:b\n");
  r.on_start_hook = nullptr;
  EXPECT_EQ(join_lines(r.run("<d/>")), "S:d\nE:d\n");
}

TEST(QntpTpxml, AttributePointersSurviveStoreGrowth) {
  // 25 values of 16000 bytes outgrow the value store's first reservation in mid-tag.
  std::string doc = "<a";
  std::vector<std::string> vals;
  for (int i = 0; i < 25; ++i) {
    // 25 values of 16000 bytes make 400000 bytes, each below the 16384 limit, so none is cut. Each
    // has a letter of its own, so a pointer to the wrong value is noticed.
    vals.push_back(std::string(16000, static_cast<char>('a' + i)));
    doc += " k" + std::to_string(i) + "='" + vals.back() + "'";
  }
  doc += ">";
  struct Check {
    int n = 0;
    bool ok = true;
    const std::vector<std::string> *vals;
  } check;
  check.vals = &vals;
  QNTP_tpxml *t = QNTP_tpxml_new();
  QNTP_tpxml_set_userdata(t, &check);
  QNTP_tpxml_set_element_handler(
      t,
      [](void *u, const char *, const char **atts) {
        auto *c = static_cast<Check *>(u);
        // n counts the pairs and is at the same time the index of the expected one, so a change in
        // order fails as well.
        for (int i = 0; atts[i]; i += 2, ++c->n)
          if (std::string(atts[i]) != "k" + std::to_string(c->n) || atts[i + 1] != (*c->vals)[c->n])
            c->ok = false;
        return 1;
      },
      nullptr);
  EXPECT_EQ(QNTP_tpxml_parse(t, doc.data(), static_cast<int>(doc.size()), 1), 1);
  EXPECT_EQ(check.n, 25);
  EXPECT_TRUE(check.ok);
  QNTP_tpxml_delete(t);
}

TEST(QntpTpxml, NullHandlesAndEmptyInput) {
  QNTP_tpxml_delete(nullptr);
  QNTP_tpxml_reset(nullptr);
  QNTP_tpxml_set_context_size(nullptr, 3);
  QNTP_tpxml_set_userdata(nullptr, nullptr);
  EXPECT_EQ(QNTP_tpxml_parse(nullptr, "<a/>", -1, 1), 0);
  EXPECT_EQ(QNTP_tpxml_get_regexs(nullptr), nullptr);
  EXPECT_EQ(QNTP_tpxml_get_no_compiled_regexs(nullptr), 0);
  EXPECT_EQ(QNTP_tpxml_get_compiled_regex_sz(nullptr, 0), 0u);
  Recorder r;
  // A null text counts as an empty piece whatever length goes with it, and the call still
  // succeeds.
  EXPECT_EQ(QNTP_tpxml_parse(r.t, nullptr, 5, 1), 1);
  EXPECT_EQ(QNTP_tpxml_parse(r.t, nullptr, -1, 1), 1);
  EXPECT_TRUE(r.ev.empty());
}

TEST(QntpTpxml, KeyValueSettings) {
  struct Case {
    const char *text;
    int length;
    bool found;
    const char *key, *value, *rest;
  };
  // The key may have white space before it and around the "=". The value must be quoted and end
  // with the same quote that opened it. A length of 4 for the five bytes of k="v" hides the
  // closing quote, so nothing is found. An empty key is accepted.
  const Case cases[] = {
      {"a=\"1\" b='2'", -1, true, "a", "1", " b='2'"},
      {"  key = 'x y' ", -1, true, "key", "x y", " "},
      {"k \t= \"v\"", -1, true, "k", "v", ""},
      {"k=\"v\"", 5, true, "k", "v", ""},  // closing quote as the last byte
      {"k=\"v\"", 4, false, nullptr, nullptr, nullptr},
      {"k=v", -1, false, nullptr, nullptr, nullptr},
      {"k='v\"", -1, false, nullptr, nullptr, nullptr},
      {"no setting", -1, false, nullptr, nullptr, nullptr},
      {"='x'", -1, true, "", "x", ""},
  };
  for (const Case &c : cases) {
    const char *key = nullptr, *value = nullptr;
    int kl = -1, vl = -1;
    const char *rest = QNTP_get_keyval(c.text, c.length, &key, &kl, &value, &vl);
    ASSERT_EQ(rest != nullptr, c.found) << c.text;
    if (!c.found) continue;
    // Key and value are given by pointer and length without a terminator. The rest runs to the end
    // of the original text, so it can be read as a C string.
    EXPECT_EQ(std::string(key, kl), c.key) << c.text;
    EXPECT_EQ(std::string(value, vl), c.value) << c.text;
    EXPECT_EQ(std::string(rest), c.rest) << c.text;
  }
  EXPECT_EQ(QNTP_get_keyval(nullptr, -1, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(QntpTpxml, PatternTableAndItsImages) {
  QNTP_tpxml *t = QNTP_tpxml_new();
  ASSERT_EQ(QNTP_tpxml_get_no_compiled_regexs(t), 17);
  // One entry past the 17 patterns is a null end mark, with a size of 0 beside it.
  EXPECT_EQ(QNTP_tpxml_get_regexs(t)[17], nullptr);
  EXPECT_EQ(QNTP_TPXML_REGEXES[17], nullptr);
  EXPECT_EQ(QNTP_TPXML_REGEXES_SZ[17], 0u);
  EXPECT_EQ(QNTP_tpxml_get_compiled_regex_sz(t, -1), 0u);
  EXPECT_EQ(QNTP_tpxml_get_compiled_regex_sz(t, 17), 0u);
  // Each copied image is a usable compiled pattern of its own.
  const char *subjects[17] = {"<!--", "-->", "<![CDATA[", "]]>", "<?pi x?>", "<!DOCTYPE a >",
                              "<a/>", "</a>", "<a>", "<a b>", "&amp;", " \n", "word", "&",
                              "\n\n", "\t ", "@"};
  for (int i = 0; i < 17; ++i) {
    uint32_t sz = QNTP_tpxml_get_compiled_regex_sz(t, i);
    ASSERT_GT(sz, 0u) << i;
    EXPECT_EQ(sz, QNTP_TPXML_REGEXES_SZ[i]) << i;
    // Exactly the reported size, so a size that is too small would show as an overrun or a broken
    // pattern.
    QNTP_fixedbuf *buf = QNTP_fixedbuf_new(sz);
    ASSERT_NE(buf, nullptr);
    QNTP_tpxml_get_compiled_regex(t, i, buf);
    int ov[30];
    // A compiled PCRE pattern is one self-contained block of memory, so a byte copy can be run at
    // another address.
    const pcre *copy = reinterpret_cast<const pcre *>(buf->data);
    int rc = pcre_exec(copy, nullptr, subjects[i], static_cast<int>(strlen(subjects[i])), 0, 0, ov, 30);
    EXPECT_GT(rc, 0) << i;
    EXPECT_EQ(ov[1], static_cast<int>(strlen(subjects[i]))) << i;
    EXPECT_GT(QNTP_tpxml_regex_exec(i, subjects[i], static_cast<int>(strlen(subjects[i])), ov, 30), 0) << i;
    QNTP_fixedbuf_delete(buf);
  }
  // A slot past the table gives a negative result, as a failed match does, instead of reading the
  // end mark.
  EXPECT_LT(QNTP_tpxml_regex_exec(17, "x", 1, nullptr, 0), 0);
  QNTP_tpxml_delete(t);
}

TEST(QntpTpxml, TestDriverPrintsReports) {
  qntest::TempFile file("tpxml_driver");
  ASSERT_TRUE(file.made);
  ASSERT_TRUE(qntest::write_file(file.path, "<a k='v'>x y</a>"));
  const char *path = file.c_str();
  // The document is 16 bytes long, so these sizes lie below it, match it exactly and exceed it.
  // The output has to be the same each time.
  for (uint32_t block : {3u, 4u, 16u, 4096u}) {
    testing::internal::CaptureStdout();
    QNTP_tpxml_test(path, block);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "TAGOPEN:a\nKEY:k\nVAL:'v'\nDATA[x]\nDATA[ ]\nDATA[y]\nTAGCLOSE:a\n")
        << block;
  }
  testing::internal::CaptureStdout();
  // A missing file leads to a printed message, and the call returns normally.
  QNTP_tpxml_test("/nonexistent/none.xml", 16);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Can't find input file exiting : /nonexistent/none.xml\n");
}

// ---------------------------------------------------------------------------------------------
// Generated documents.

struct Gen {
  std::mt19937 rng;
  // Must stay off for the comparison with expat, which refuses a document with broken UTF-8.
  bool with_invalid = false;
  explicit Gen(uint32_t seed) : rng(seed) {}
  // Gives 0 to n - 1; n must be above zero because of the division.
  int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
  const char *one(const std::vector<const char *> &v) { return v[pick(static_cast<int>(v.size()))]; }

  std::string name() {
    // Kept apart from the later characters because a name may not begin with a digit, a hyphen or
    // a full stop.
    static const std::vector<const char *> first = {"a", "b", "voice", "_x", "s:p", "\xc3\xa9",
                                                    "\xce\xb1", "\xe4\xb8\xad", "Q"};
    static const std::vector<const char *> rest = {"a", "1", "-", ".", "_", "z", ":",
                                                   "\xc3\xa9", "\xe4\xb8\xad"};
    std::string s = one(first);
    int n = pick(5);
    for (int i = 0; i < n; ++i) s += one(rest);
    return s;
  }
  std::string text() {
    // No piece is a bare "<" or "&", and each "]" has a letter after it, so pieces cannot join
    // into "]]>", which well-formed text must not contain. There is no carriage return either,
    // since an XML processor would turn it into a newline and the comparison would differ.
    static const std::vector<const char *> bits = {
        "word", " ", "\n", "\t", "-", ">", "]x", "well-known", "&amp;", "&lt;", "&gt;", "&quot;",
        "&apos;", "&#233;", "&#x4E2D;", "\xc3\xa9t\xc3\xa9", "\xc2\xa0", "\xe2\x80\xa8", "x+y=z",
        "a]b", "--", "'\"", "\xf0\x9f\x98\x80"};
    std::string s;
    int n = 1 + pick(6);
    for (int i = 0; i < n; ++i) s += one(bits);
    if (with_invalid && pick(8) == 0) s += one({"\xff", "\xc3(", "\x80"});
    return s;
  }
  std::string value(char q) {
    static const std::vector<const char *> bits = {"v", " ", "\t", "\n", ">", "&amp;", "&#65;",
                                                   "&#9;", "&lt;", "\xc3\xa9", "/", "=", "x-y"};
    std::string s;
    int n = pick(5);
    for (int i = 0; i < n; ++i) s += one(bits);
    // Ends with the quote that does not enclose the value, so a reader that stops at either kind
    // of quote is caught. A value is therefore never empty.
    s += (q == '"') ? "'" : "\"";
    return s;
  }
  std::string misc() {
    switch (pick(4)) {
      // Single hyphens only, because XML forbids a double one within a comment. The "<x>" checks
      // that a tag inside a comment is not reported.
      case 0: return "<!-- note " + std::to_string(pick(100)) + " - <x> -->";
      case 1: return "<?pi data " + std::to_string(pick(100)) + "?>";
      case 2: return "\n";
      default: return "<!---->";
    }
  }
  void element(std::string &out, int depth) {
    std::string tag = name();
    out += "<" + tag;
    int na = pick(6);
    std::vector<std::string> used;
    for (int i = 0; i < na; ++i) {
      // There are at most five attributes, so the number is a single last digit that differs for
      // each one. XML forbids repeated keys.
      std::string k = name() + std::to_string(i);  // distinct keys
      char q = pick(2) ? '"' : '\'';
      out += std::string(pick(2) ? " " : "\n  ") + k + (pick(3) ? "=" : " = ") + q + value(q) + q;
    }
    if (pick(5) == 0) {
      out += pick(2) ? "/>" : " />";
      return;
    }
    out += pick(4) ? ">" : " >";
    // Ends the recursion: elements at depth 6 get no content, so a document nests at most seven
    // levels.
    int nc = depth > 5 ? 0 : pick(7);
    for (int i = 0; i < nc; ++i) {
      switch (pick(6)) {
        case 0: out += misc(); break;
        // Uses text() inside the section too, where a reference such as "&amp;" is plain
        // characters and must not be reported as an entity.
        case 1: out += "<![CDATA[" + std::string(pick(2) ? "<b>&amp;</b> ]" : "") + text() + "]]>"; break;
        case 2:
        case 3: out += text(); break;
        default: element(out, depth + 1); break;
      }
    }
    out += "</" + tag + (pick(4) ? ">" : " >");
  }
  std::string document() {
    std::string out;
    // The declaration has to come first, as XML allows nothing before it, and the document type
    // must precede the root element.
    if (pick(2)) out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    if (pick(3) == 0) out += "<!DOCTYPE r SYSTEM \"r.dtd\" [\n<!ELEMENT r ANY>\n<?pi in?>\n]>\n";
    if (pick(2)) out += misc();
    element(out, 0);
    if (pick(2)) out += misc();
    return out;
  }
};

// Feeds doc in the pieces that end at the given offsets (the last piece final).
Events feed(const std::string &doc, const std::vector<size_t> &cuts, uint32_t context) {
  Recorder r(true, context);
  size_t at = 0;
  // Cuts must be in rising order and within doc. Cuts 2 and 5 feed "abcdef" as "ab", "cde" and
  // "f"; a cut at 0 or at the end makes an empty piece.
  for (size_t c : cuts) {
    QNTP_tpxml_parse(r.t, doc.data() + at, static_cast<int>(c - at), 0);
    at = c;
  }
  QNTP_tpxml_parse(r.t, doc.data() + at, static_cast<int>(doc.size() - at), 1);
  return joined(r.ev);
}

TEST(QntpTpxml, SplitAtEveryOffsetGivesTheSameReports) {
  // Documents with tags shorter than the context: then a piece boundary never cuts a token that
  // the pass starts, and only the calls of character data may differ.
  std::vector<std::string> docs = {"<![CDATA[<b>&amp;</b>]]>x", "x &amp; y <!-- c --> z",
                                   "<a b='1'>t\xc3\xa9x\xff t</a>"};
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    // Seeds with an even number may put invalid bytes into their texts, which must also be
    // reported the same way wherever the cut falls.
    Gen g(seed);
    g.with_invalid = seed % 2 == 0;
    std::string d;
    while (d.size() < 700) d += g.document();
    docs.push_back(d);
  }
  for (const std::string &doc : docs) {
    // No tag reaches past the next "<" (values hold none), and the declarations stay short.
    uint32_t longest = 0;
    // The distance from one "<" to the next bounds the length of a tag: "<a>xy<b/>" has distances
    // of 5 and 4, so longest is 5. The context is then at least one byte more, and never under
    // 256.
    for (size_t at = doc.find('<'), next; at != std::string::npos; at = next) {
      next = doc.find('<', at + 1);
      longest = std::max<uint32_t>(longest, static_cast<uint32_t>((next == std::string::npos ? doc.size() : next) - at));
    }
    const uint32_t base = std::max(256u, longest + 1);
    for (uint32_t context : {base, base + 144}) {
      Events whole = feed(doc, {}, context);
      // Two empty lists would agree without proving anything.
      ASSERT_FALSE(whole.empty());
      // Both ends are included, so an empty first piece and an empty final piece are tested too.
      for (size_t k = 0; k <= doc.size(); ++k) {
        Events split = feed(doc, {k}, context);
        ASSERT_EQ(join_lines(split), join_lines(whole)) << "cut at " << k << " context " << context;
      }
      std::vector<size_t> bytes;
      // Cuts after each byte but the last, which feed() passes as the final piece.
      for (size_t k = 1; k < doc.size(); ++k) bytes.push_back(k);
      EXPECT_EQ(join_lines(feed(doc, bytes, context)), join_lines(whole)) << "byte by byte";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Small thread stacks and pathological inputs.

void run_on_small_stack(const std::function<void()> &body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 512 KiB, so matching that recurses deeply with the input length would overflow the stack and
  // crash the test.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  pthread_t th;
  // pthread_create takes a plain function pointer, so the lambda captures nothing and gets the
  // body through its argument.
  auto trampoline = [](void *p) -> void * {
    (*static_cast<const std::function<void()> *>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&th, &attr, trampoline, const_cast<std::function<void()> *>(&body)), 0);
  // Waits for the thread before returning, since it uses body and whatever body refers to on the
  // caller's stack.
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
}

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(QntpTpxml, LargeTagOnASmallStack) {
  std::string tag = "<a";
  // Grows the tag to about 120 KiB of attributes with empty values, and n ends as their number.
  int n = 0;
  while (tag.size() < 120 * 1024) tag += " k" + std::to_string(n++) + "=''";
  // Copied before the ">" is added, so both tags carry the same attributes and differ only in how
  // they end.
  std::string empty_tag = tag + "/>";
  tag += ">";
  run_on_small_stack([&] {
    Recorder r;
    Events ev = r.run(tag + "x" + empty_tag);
    // Four reports: the open tag, "x", then start and end of the empty tag. The first tag is never
    // closed and so has no end report.
    ASSERT_EQ(ev.size(), 4u);
    // One bar stands before each attribute, and neither keys nor values contain one.
    EXPECT_EQ(std::count(ev[0].begin(), ev[0].end(), '|'), n);
    EXPECT_EQ(ev[1], "D:x");
    EXPECT_EQ(ev[2], ev[0]);
    EXPECT_EQ(ev[3], "E:a");
  });
}

TEST(QntpTpxml, PathologicalInputsEndAsText) {
  // Each begins like a tag, an instruction or a document type but never completes, so that a
  // backtracking pattern has much to retry before it gives up.
  const std::vector<std::string> inputs = {
      "<a" + repeat(" b  ", 300),
      "<a" + repeat(" b  ", 300) + "\"=>",
      "<?" + repeat("x", 3000) + ">",
      "<!DOCTYPE a [<?" + repeat("x", 3000) + "]>",
      "<!DOCTYPE a [" + repeat("<!x ", 2000) + ">",
      "<a" + repeat(" b='x'", 3000) + " c=\">",
      "<a" + repeat("\n b = \"\" ", 3000) + "/ x>",
  };
  run_on_small_stack([&] {
    for (const std::string &in : inputs) {
      Recorder r;
      Events ev = r.run(in);
      ASSERT_FALSE(ev.empty());
      // The first report is the "<" alone, which shows that the construct was refused and not
      // partly accepted.
      EXPECT_EQ(ev[0], "D:<") << in.substr(0, 20);
      // Nothing is lost: the input comes back as character data, byte for byte.
      std::string back;
      for (const std::string &e : ev) {
        ASSERT_EQ(e.rfind("D:", 0), 0u) << e;
        back += e.substr(2);
      }
      EXPECT_EQ(back, in);
      // Each pattern on its own also returns on this input.
      int ov[30];
      // The results do not matter here; a crash or a call that does not come back is the failure.
      for (int slot = 0; slot < QNTP_TPXML_NO_REGEXES; ++slot)
        QNTP_tpxml_regex_exec(slot, in.data(), static_cast<int>(in.size()), ov, 30);
    }
  });
}

TEST(QntpTpxml, UnclosedSectionsAndInstructionsAtLength) {
  // Each of these is searched for its end once, not again from every token inside it.
  const std::string body = repeat("word - ", 60000);
  Recorder r;
  // An unclosed comment gives no report at all, while the unclosed section below reports its start
  // and its text but no end.
  EXPECT_TRUE(r.run("<!--" + body).empty());
  QNTP_tpxml_reset(r.t);
  Events ev = joined(r.run("<![CDATA[" + body));
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0], "C+");
  EXPECT_EQ(ev[1], "D:" + body);
  QNTP_tpxml_reset(r.t);
  // No "?>" occurs anywhere. Searching again from each of the 60000 starts would scan 120000 bytes
  // on average, about 7.2 billion in all, so a repeated search shows as a very slow test.
  const std::string pis = repeat("<?a ", 60000) + ">";
  ev = joined(r.run(pis));
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0], "D:" + pis);
}

TEST(QntpTpxml, ThreadsShareThePatternTable) {
  // Run as its own process, this also makes the threads race for the table's first use.
  std::string tag = "<a";
  while (tag.size() < 60 * 1024) tag += " k='v'";
  const std::string doc = tag + ">x &amp; y<b/></a>" + Gen(5).document();
  // Sized in full here because the jobs keep pointers to its elements.
  std::vector<Events> got(8);
  std::vector<pthread_t> threads(got.size());
  struct Job {
    const std::string *doc;
    Events *out;
  };
  std::vector<Job> jobs;
  // All jobs are added before the first thread starts. A later push_back could move them while a
  // thread is reading its own.
  for (Events &e : got) jobs.push_back({&doc, &e});
  for (size_t i = 0; i < threads.size(); ++i)
    ASSERT_EQ(pthread_create(&threads[i], nullptr,
                             [](void *p) -> void * {
                               auto *job = static_cast<Job *>(p);
                               // Each thread has its own tokenizer, so only the pattern table is
                               // shared.
                               Recorder r;
                               for (int k = 0; k < 5; ++k) *job->out = r.run(*job->doc);
                               return nullptr;
                             },
                             &jobs[i]),
              0);
  for (pthread_t &t : threads) pthread_join(t, nullptr);
  Recorder r;
  // Worked out after the threads have finished. Done earlier, it would use the table first and
  // leave them nothing to race for.
  const Events expected = r.run(doc);
  // Guards against a comparison of results that are nearly empty.
  ASSERT_GT(expected.size(), 5u);
  for (const Events &e : got) EXPECT_EQ(join_lines(e), join_lines(expected));
}

// ---------------------------------------------------------------------------------------------
// expat as the judge on well-formed documents.

struct ExpatRun {
  Events ev;
  // expat may hand over one stretch of text in several calls, so it is collected here until
  // another event comes.
  std::string pending;
  int depth = 0;
  void flush() {
    if (!pending.empty()) ev.push_back("D:" + pending);
    pending.clear();
  }
};

Events expat_events(const std::string &doc, bool *ok) {
  // With no encoding given, expat goes by the document's own declaration or falls back to UTF-8.
  // It also leaves colons in names alone, as this call sets up no namespace handling.
  XML_Parser p = XML_ParserCreate(nullptr);
  ExpatRun run;
  XML_SetUserData(p, &run);
  XML_SetElementHandler(
      p,
      [](void *u, const XML_Char *name, const XML_Char **atts) {
        auto *r = static_cast<ExpatRun *>(u);
        // Each handler for markup flushes first, so that the text before it keeps its place in the
        // order.
        r->flush();
        std::string s = std::string("S:") + name;
        for (int i = 0; atts[i]; i += 2) s += std::string("|") + atts[i] + "=" + atts[i + 1];
        r->ev.push_back(s);
        ++r->depth;
      },
      [](void *u, const XML_Char *name) {
        auto *r = static_cast<ExpatRun *>(u);
        r->flush();
        r->ev.push_back(std::string("E:") + name);
        --r->depth;
      });
  XML_SetCharacterDataHandler(p, [](void *u, const XML_Char *s, int n) {
    static_cast<ExpatRun *>(u)->pending.append(s, n);
  });
  XML_SetCdataSectionHandler(
      p,
      [](void *u) {
        auto *r = static_cast<ExpatRun *>(u);
        r->flush();
        r->ev.push_back("C+");
      },
      [](void *u) {
        auto *r = static_cast<ExpatRun *>(u);
        r->flush();
        r->ev.push_back("C-");
      });
  *ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
  // Keeps text that was still pending if expat stopped at an error.
  run.flush();
  XML_ParserFree(p);
  return run.ev;
}

// What an XML processor makes of a reference, for the comparison only.
std::string decode_reference(const std::string &ref) {
  static const std::pair<const char *, const char *> named[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
  for (const auto &p : named)
    if (ref == p.first) return p.second;
  // Anything not in the list must be a numeric reference: digits start at offset 3 after "&#x" and
  // at offset 2 after "&#". strtoul stops at the semicolon.
  unsigned long cp = ref[2] == 'x' ? strtoul(ref.c_str() + 3, nullptr, 16)
                                   : strtoul(ref.c_str() + 2, nullptr, 10);
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Example: "&#233;" is 0xE9, which gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Example: "&#x4E2D;" gives 0xE4, then 0xB8 from the middle six bits and 0xAD from the low
    // six.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Attribute values as an XML processor normalises them: references replaced, white space
// characters as spaces.
std::string normalise_value(const std::string &v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '&') {
      // Relies on each "&" starting a complete reference, which holds for the generated values.
      // Setting i to the semicolon lets the loop's own step move past it.
      size_t e = v.find(';', i);
      out += decode_reference(v.substr(i, e - i + 1));
      i = e;
    } else {
      // Only white space written as such becomes a space. A tab written as "&#9;" is decoded above
      // and stays a tab, as XML requires.
      out += (v[i] == '\t' || v[i] == '\n' || v[i] == '\r') ? ' ' : v[i];
    }
  }
  return out;
}

// Our reports in expat's terms: references decoded into the text, values normalised, and no
// character data outside the root element (where an XML processor reports none).
Events as_processor(const Events &ev) {
  // Example: S:a, D:x, X:&amp;, D:y, E:a and a newline after the root become S:a, D:x&y, E:a.
  Events out;
  std::string pending;
  int depth = 0;
  auto flush = [&] {
    if (!pending.empty()) out.push_back("D:" + pending);
    pending.clear();
  };
  for (const std::string &e : ev) {
    if (e.rfind("D:", 0) == 0) {
      if (depth > 0) pending += e.substr(2);
    } else if (e.rfind("X:", 0) == 0) {
      // References within a CDATA section arrive as character data, so they take the branch above
      // and stay undecoded, as they do in expat.
      if (depth > 0) pending += decode_reference(e.substr(2));
    } else if (e.rfind("S:", 0) == 0) {
      flush();
      std::string s;
      size_t at = 0, bar;
      bool first = true;
      while (true) {
        // Splitting at the bar works because the generator puts none into names or values.
        bar = e.find('|', at);
        std::string part = e.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        if (first) {
          s = part;
        } else {
          // The first "=" ends the key, which cannot contain one; any later "=" belongs to the
          // value.
          size_t eq = part.find('=');
          s += "|" + part.substr(0, eq + 1) + normalise_value(part.substr(eq + 1));
        }
        first = false;
        if (bar == std::string::npos) break;
        at = bar + 1;
      }
      out.push_back(s);
      ++depth;
    } else {
      flush();
      out.push_back(e);
      // The branch also takes the section marks, which must not change the depth.
      if (e.rfind("E:", 0) == 0) --depth;
    }
  }
  flush();
  return out;
}

TEST(QntpTpxml, AgreesWithExpatOnGeneratedDocuments) {
  int compared = 0;  // reports compared
  for (uint32_t seed = 100; seed < 400; ++seed) {
    Gen g(seed);
    std::string doc = g.document();
    bool ok = false;
    Events theirs = expat_events(doc, &ok);
    // Checked first, so that a fault in the generator is not mistaken for a disagreement between
    // the two parsers.
    ASSERT_TRUE(ok) << "generator made a document expat refuses:\n" << doc;
    Recorder r;
    // Decoding and normalising are done on our side only, because expat has already applied them
    // to its own reports.
    Events ours = as_processor(r.run(doc));
    ASSERT_EQ(join_lines(ours), join_lines(theirs)) << doc;
    compared += static_cast<int>(theirs.size());
  }
  EXPECT_GT(compared, 1500);  // the documents are not trivially small
}

}  // namespace
