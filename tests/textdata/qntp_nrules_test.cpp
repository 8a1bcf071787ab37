#include "textdata/qntp_nrules.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/qntp_char.h"
#include "foundation/qntp_logger.h"
#include "tests/textdata/nrules_fixture.h"
#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tpobj.h"

namespace {

using nrulestest::dump;
using nrulestest::load;
using nrulestest::pieces;

struct Logged {
  QNTP_logger *lg;
  Logged() {
    lg = QNTP_logger_new("T", 1);
    QNTP_logger_set_stderr(lg, 0);
    QNTP_logger_set_store(lg);
    QNTP_logger_set_level(lg, 0);
  }
  ~Logged() { QNTP_logger_delete(lg); }
  bool has(const std::string &text) const {
    for (int i = 0; QNTP_logger_msg(lg, i); ++i)
      if (std::string(QNTP_logger_msg(lg, i)).find(text) != std::string::npos) return true;
    return false;
  }
};

std::vector<char> stored(QNTP_nrules *rs, int swap = 0) {
  int64_t size = QNTP_tpobj_nrules_write(rs, nullptr, swap);
  std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 0) + 16, '\x5a');
  if (size > 0) {
    EXPECT_EQ(QNTP_tpobj_nrules_write(rs, buf.data(), swap), 1);
  }
  // The writer must fill exactly the size it announced: the guard bytes after it stay as set.
  for (size_t i = static_cast<size_t>(size); i < buf.size(); ++i) EXPECT_EQ(buf[i], '\x5a');
  buf.resize(static_cast<size_t>(size > 0 ? size : 0));
  return buf;
}

QNTP_nrules *read_back(std::vector<char> bytes, int swap = 0) {
  if (bytes.empty()) bytes.push_back(0);
  FILE *f = fmemopen(bytes.data(), bytes.size(), "rb");
  if (!f) return nullptr;
  QNTP_nrules *rs = QNTP_nrules_read(f, swap);
  std::fclose(f);
  return rs;
}

TEST(NrulesXml, ReadsEveryKindOfElement) {
  Logged log;
  QNTP_nrules *rs = load(log.lg);
  ASSERT_NE(rs, nullptr);
  // Seven patterns compile ("broken" does not); "numberdotall" is registered as "number".
  EXPECT_EQ(rs->n_rgx, 7);
  EXPECT_NE(QNTP_nrules_getrgx(rs, "number", -1), nullptr);
  EXPECT_EQ(QNTP_nrules_getrgx(rs, "numberdotall", -1), nullptr);
  EXPECT_NE(QNTP_nrules_getrgx(rs, "dotall", -1), nullptr);
  EXPECT_EQ(QNTP_nrules_getrgx(rs, "broken", -1), nullptr);
  EXPECT_NE(QNTP_nrules_getrgx_extra(rs, "digits", -1), nullptr);
  // DOTALL only where the name asked for it.
  EXPECT_EQ(QNTP_nrules_rgx(rs, "number", -1, "a\nb", -1, nullptr), 1);
  EXPECT_EQ(QNTP_nrules_rgx(rs, "dotall", -1, "a\nb", -1, nullptr), 0);
  EXPECT_EQ(QNTP_nrules_rgx(rs, "dotall", -1, "axb", -1, nullptr), 1);
  EXPECT_EQ(rs->n_lkp, 5);
  EXPECT_EQ(rs->n_rules, 4);  // the rule without a type is not made
  EXPECT_EQ(rs->max_coms, 3);
  EXPECT_EQ(rs->min_off, 0);  // "N-01" is not a form that widens the window
  EXPECT_EQ(rs->max_off, 1);
  QNTP_strarray *order = QNTP_nrules_ordering(rs, "default", -1);
  ASSERT_NE(order, nullptr);
  ASSERT_EQ(QNTP_strarray_sz(order), 3u);
  EXPECT_STREQ(QNTP_strarray_idx(order, 0), "first");
  EXPECT_STREQ(QNTP_strarray_idx(order, 2), "third");
  QNTP_voidparray *first = QNTP_nrules_group(rs, "first", -1);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(QNTP_voidparray_sz(first), 2u);
  EXPECT_STREQ(static_cast<QNTP_nrule *>(QNTP_voidparray_idx(first, 1))->name, "r3");
  QNTP_str2str *h = QNTP_nrules_hrule(rs, "number", -1);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(QNTP_str2str_lookup(h, "separator", -1), ".");
  EXPECT_STREQ(QNTP_str2str_lookup(h, "agree_all", -1), "true");
  EXPECT_EQ(QNTP_str2str_lookup(h, "name", -1), nullptr);
  // Components that cannot be evaluated are reported, and their rule kept.
  EXPECT_TRUE(log.has("Invalid normalisation match component : R:nosuch"));
  EXPECT_FALSE(log.has("component : Q:anything"));
  EXPECT_NE(QNTP_nrules_group(rs, "third", -1), nullptr);
  QNTP_nrules_delete(rs);
}

TEST(NrulesXml, ComListLayout) {
  QNTP_nrules *rs = load();
  QNTP_voidparray *first = QNTP_nrules_group(rs, "first", -1);
  QNTP_nrule *r1 = static_cast<QNTP_nrule *>(QNTP_voidparray_idx(first, 0));
  const char match[] = "name\0R:digits\0in\0T+00\0\0";
  ASSERT_EQ(r1->match_len, sizeof match);
  EXPECT_EQ(std::memcmp(r1->match, match, sizeof match), 0);
  // The empty value is kept as one blank; two NULs close the last com and the list.
  const char replace[] = "name\0VAL\0val\0 \0out\0T+00\0\0";
  ASSERT_EQ(r1->replace_len, sizeof replace);
  EXPECT_EQ(std::memcmp(r1->replace, replace, sizeof replace), 0);
  QNTP_nrule *r3 = static_cast<QNTP_nrule *>(QNTP_voidparray_idx(first, 1));
  EXPECT_EQ(r3->replace_len, 0u);
  QNTP_nrules_delete(rs);
}

TEST(NrulesQuery, Lookups) {
  QNTP_nrules *rs = load();
  struct Case {
    const char *table, *key, *value;
  } cases[] = {
      {"words", "a", "x y"},       {"words", "b", ""},      {"words", "c", "see"},
      {"words", "zzz", "other"},   {"nodefault", "k", "v"}, {"nodefault", "q", ""},
      {"nosuch", "a", ""},
  };
  for (const Case &c : cases) EXPECT_STREQ(QNTP_nrules_lkp(rs, c.table, -1, c.key, -1), c.value);
  EXPECT_TRUE(QNTP_nrules_has_lkp(rs, "words", -1));
  EXPECT_FALSE(QNTP_nrules_has_lkp(rs, "word", -1));
  // Table and key of 255 bytes together are not looked up at all, so even the default is not
  // reached; one byte less reaches it.
  std::string key(250, 'k');
  EXPECT_EQ(QNTP_nrules_lkp(rs, "words", -1, key.c_str(), -1), QNTP_EMPTY_STRING);
  EXPECT_STREQ(QNTP_nrules_lkp(rs, "words", -1, key.c_str(), 249), "other");
  QNTP_nrules_delete(rs);
}

TEST(NrulesQuery, Components) {
  QNTP_nrules *rs = load();
  QNTP_dystrarray *out = QNTP_dystrarray_new(0);
  struct Case {
    const char *component, *text;
    int result;
    std::vector<std::string> pieces;
  } cases[] = {
      {"L:words", "a", 1, {"x", "y"}},
      {"L:words", "b", 0, {""}},
      {"L:nosuch", "a", 0, {}},
      {"R:pair", "ab-cd", 3, {"ab", "cd"}},
      {"R:word", "abc", 1, {"abc"}},
      {"R:word", "ab1", 0, {}},
      {"R:nosuch", "a", 0, {}},
      // Twelve groups do not fit the 30-int vector: no match, and no pieces.
      {"R:twelve", "abcdefghijkl", 0, {}},
      {"S:lexicon", "word", 0, {}},  // no interpreter, no lexicon
      {"X:prosody", "a", 1, {}},
      {"Q:whatever", "a", 1, {}},
      {"R:", "a", 0, {}},
      {"H:nosuchhandler", "1", 0, {}},
  };
  for (const Case &c : cases) {
    QNTP_dystrarray_clear(out, 0);
    EXPECT_EQ(QNTP_nrules_apply_component(rs, nullptr, c.component, nullptr, out, nullptr, c.text),
              c.result)
        << c.component << " " << c.text;
    EXPECT_EQ(pieces(out), c.pieces) << c.component << " " << c.text;
  }
  // Check mode: only whether the component can be evaluated.
  EXPECT_EQ(QNTP_nrules_apply_component(rs, nullptr, "L:words", nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(QNTP_nrules_apply_component(rs, nullptr, "R:word", nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(QNTP_nrules_apply_component(rs, nullptr, "S:main", nullptr, nullptr, nullptr, nullptr), 0);
  // Invalid UTF-8 never reaches the pattern.
  EXPECT_EQ(QNTP_nrules_rgx(rs, "all", -1, "a\xff", -1, nullptr), 0);
  QNTP_dystrarray_delete(out);
  int32_t slots = 0, lo = 0, hi = 0;
  QNTP_nrules_update_buffersz(rs, &slots, &lo, &hi);
  EXPECT_EQ(slots, 3);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 1);
  slots = 9, lo = -4, hi = 0;
  QNTP_nrules_update_buffersz(rs, &slots, &lo, &hi);
  EXPECT_EQ(slots, 9);
  EXPECT_EQ(lo, -4);
  EXPECT_EQ(hi, 1);
  QNTP_nrules_delete(rs);
}

TEST(NrulesQuery, MatchLimitIsNoMatch) {
  // Nested repetition on a long non-matching subject backtracks without end; the limit stops
  // it and the answer is "no match".
  std::string xml = "<RULES><regex name='bad'><![CDATA[^(a+)+$]]></regex></RULES>";
  QNTP_nrules *rs = QNTP_deserialise_nrules(nullptr, xml.c_str());
  std::string subject(40, 'a');
  subject += "b";
  EXPECT_EQ(QNTP_nrules_rgx(rs, "bad", -1, subject.c_str(), -1, nullptr), 0);
  EXPECT_EQ(QNTP_nrules_rgx(rs, "bad", -1, "aaa", -1, nullptr), 2);
  QNTP_nrules_delete(rs);
}

// A pattern's run settings are made when it first runs, on whichever road it is reached: the
// stored form's patterns keep their limits and machine code, and threads that run a pattern
// for the first time at once share one record.
TEST(NrulesQuery, RunSettingsMadeAtFirstUse) {
  std::string xml = "<RULES><regex name='bad'><![CDATA[^(a+)+$]]></regex>"
                    "<regex name='word'><![CDATA[^([a-z]+)$]]></regex></RULES>";
  QNTP_nrules *rs = QNTP_deserialise_nrules(nullptr, xml.c_str());
  ASSERT_NE(rs, nullptr);
  std::string subject(40, 'a');
  subject += "b";
  for (int swap = 0; swap < 2; ++swap) {
    QNTP_nrules *back = read_back(stored(rs, swap), swap);
    ASSERT_NE(back, nullptr);
    // The limit holds on the first run, before anyone asked for the settings.
    EXPECT_EQ(QNTP_nrules_rgx(back, "bad", -1, subject.c_str(), -1, nullptr), 0);
    pcre_extra *bad = QNTP_nrules_getrgx_extra(back, "bad", -1);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(QNTP_nrules_getrgx_extra(back, "bad", -1), bad);
    EXPECT_TRUE(bad->flags & PCRE_EXTRA_MATCH_LIMIT);
    EXPECT_TRUE(bad->flags & PCRE_EXTRA_MATCH_LIMIT_RECURSION);
    int ov[QNTP_NRULES_OVECTOR];
    EXPECT_EQ(QNTP_nrules_exec(QNTP_nrules_getrgx(back, "bad", -1), bad, subject.c_str(), -1, 0,
                               ov, QNTP_NRULES_OVECTOR),
              0);
    // Studied as the patterns always were: with machine code where the library has it.
    int jit_here = 0, jit_there = 0;
    pcre_extra *own = QNTP_nrules_getrgx_extra(rs, "word", -1);
    pcre_fullinfo(QNTP_nrules_getrgx(rs, "word", -1), own, PCRE_INFO_JIT, &jit_here);
    std::vector<std::thread> threads;
    std::vector<pcre_extra *> seen(8, nullptr);
    std::vector<int> got(8, -1);
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        int local[QNTP_NRULES_OVECTOR];
        got[t] = QNTP_nrules_rgx(back, "word", -1, "hello", -1, local);
        seen[t] = QNTP_nrules_getrgx_extra(back, "word", -1);
      });
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
      EXPECT_EQ(got[t], 2) << t;
      EXPECT_EQ(seen[t], seen[0]) << t;
    }
    pcre_fullinfo(QNTP_nrules_getrgx(back, "word", -1), seen[0], PCRE_INFO_JIT, &jit_there);
    EXPECT_EQ(jit_there, jit_here);
    QNTP_nrules_delete(back);
  }
  QNTP_nrules_delete(rs);
}

// The match vector holds nine groups: a match that sets a tenth is no match, while nine
// groups still match and give their nine pieces.
TEST(NrulesQuery, MoreThanNineGroupsIsNoMatch) {
  std::string xml = "<RULES>"
                    "<regex name='nine'><![CDATA[^(a)(b)(c)(d)(e)(f)(g)(h)(i)$]]></regex>"
                    "<regex name='ten'><![CDATA[^(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)$]]></regex>"
                    "<regex name='tenunset'><![CDATA[^(a)(b)(c)(d)(e)(f)(g)(h)(i)(?:(j)|k)$]]></regex>"
                    "</RULES>";
  QNTP_nrules *rs = QNTP_deserialise_nrules(nullptr, xml.c_str());
  ASSERT_NE(rs, nullptr);
  int ov[QNTP_NRULES_OVECTOR];
  EXPECT_EQ(QNTP_nrules_rgx(rs, "nine", -1, "abcdefghi", -1, ov), 10);
  EXPECT_EQ(QNTP_nrules_rgx(rs, "ten", -1, "abcdefghij", -1, ov), 0);
  EXPECT_EQ(QNTP_nrules_rgx(rs, "ten", -1, "abcdefghij", -1, nullptr), 0);
  // The tenth group unset: all that was set fits, so it matches.
  EXPECT_EQ(QNTP_nrules_rgx(rs, "tenunset", -1, "abcdefghik", -1, ov), 10);
  EXPECT_EQ(QNTP_nrules_rgx(rs, "tenunset", -1, "abcdefghij", -1, ov), 0);
  QNTP_dystrarray *out = QNTP_dystrarray_new(0);
  EXPECT_EQ(QNTP_nrules_apply_component(rs, nullptr, "R:nine", ov, out, nullptr, "abcdefghi"), 10);
  EXPECT_EQ(pieces(out), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
  QNTP_dystrarray_delete(out);
  QNTP_nrules_delete(rs);
}

TEST(NrulesStored, RoundTripGivesTheSameRuleSet) {
  QNTP_nrules *rs = load();
  for (int swap = 0; swap < 2; ++swap) {
    std::vector<char> bytes = stored(rs, swap);
    ASSERT_GT(bytes.size(), 32u);
    QNTP_nrules *back = read_back(bytes, swap);
    ASSERT_NE(back, nullptr) << swap;
    EXPECT_EQ(dump(back), dump(rs));
    EXPECT_EQ(back->n_rgx, rs->n_rgx);
    EXPECT_EQ(back->n_lkp, rs->n_lkp);
    EXPECT_EQ(back->n_rules, 0);
    EXPECT_EQ(back->max_coms, rs->max_coms);
    EXPECT_EQ(back->min_off, rs->min_off);
    EXPECT_EQ(back->max_off, rs->max_off);
    EXPECT_STREQ(QNTP_nrules_lkp(back, "words", -1, "zzz", -1), "other");
    EXPECT_STREQ(QNTP_nrules_lkp(back, "words", -1, "a", -1), "x y");
    EXPECT_EQ(QNTP_nrules_rgx(back, "number", -1, "a\nb", -1, nullptr), 1);
    int ov[30];
    EXPECT_EQ(QNTP_nrules_rgx(back, "pair", -1, "ab-cd", -1, ov), 3);
    EXPECT_EQ(ov[4], 3);
    EXPECT_EQ(QNTP_strarray_sz(QNTP_nrules_ordering(back, "default", -1)), 3u);
    EXPECT_STREQ(QNTP_str2str_lookup(QNTP_nrules_hrule(back, "number", -1), "separator", -1), ".");
    // Written again, the same bytes.
    EXPECT_EQ(stored(back, swap), bytes);
    QNTP_nrules_delete(back);
  }
  QNTPPy_holder holder = {0, nullptr};
  uint64_t size = QNTPPy_nrules_write(rs, nullptr);
  std::vector<char> buf(size);
  holder.size = size;
  holder.buffer = buf.data();
  EXPECT_EQ(QNTPPy_nrules_write(rs, &holder), 0u);
  EXPECT_EQ(buf, stored(rs));
  QNTP_nrules_delete(rs);
}

TEST(NrulesStored, EmptyRuleSetRoundTrips) {
  QNTP_nrules *rs = QNTP_deserialise_nrules(nullptr, "<RULES/>");
  std::vector<char> bytes = stored(rs);
  QNTP_nrules *back = read_back(bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(stored(back), bytes);
  QNTP_nrules_delete(back);
  QNTP_nrules_delete(rs);
}

// An empty <com/> ends a component list where it stands (the coms after it are not applied),
// and the rule set that holds one reads back from its stored form like any other.
TEST(NrulesStored, EmptyComsRoundTrip) {
  const char *xml = R"(<RULES>
    <regex name="all"><![CDATA[^(.*)$]]></regex>
    <rule name="opens" type="g"><match><com/></match>
      <replace><com val="x" out="T+00"/></replace></rule>
    <rule name="closes" type="g"><match><com name="R:all" in="T-01"/><com/></match>
      <replace><com val="y" out="T+00"/><com/></replace></rule>
    <rule name="between" type="h"><match><com name="R:all"/><com/><com name="R:all" in="T+02"/></match>
      <replace><com/></replace></rule>
  </RULES>)";
  QNTP_nrules *rs = QNTP_deserialise_nrules(nullptr, xml);
  ASSERT_NE(rs, nullptr);
  QNTP_nrule *opens = static_cast<QNTP_nrule *>(QNTP_voidparray_idx(QNTP_nrules_group(rs, "g", -1), 0));
  ASSERT_NE(opens, nullptr);
  const char empty[] = "\0";  // the com's NUL and the list's
  ASSERT_EQ(opens->match_len, sizeof empty);
  EXPECT_EQ(std::memcmp(opens->match, empty, sizeof empty), 0);
  EXPECT_EQ(QNTP_nrule_next_com(opens->match, opens->match_len, nullptr), nullptr);
  EXPECT_EQ(rs->max_coms, 4);  // "between": three match coms and one replace com
  EXPECT_EQ(rs->min_off, -1);
  EXPECT_EQ(rs->max_off, 2);
  for (int swap = 0; swap < 2; ++swap) {
    std::vector<char> bytes = stored(rs, swap);
    QNTP_nrules *back = read_back(bytes, swap);
    ASSERT_NE(back, nullptr) << swap;
    EXPECT_EQ(dump(back), dump(rs));
    EXPECT_EQ(back->max_coms, rs->max_coms);
    EXPECT_EQ(back->min_off, rs->min_off);
    EXPECT_EQ(back->max_off, rs->max_off);
    EXPECT_EQ(stored(back, swap), bytes);
    QNTP_nrules_delete(back);
  }
  QNTP_nrules_delete(rs);
}

// Offsets of the parts of the stored form of the fixture, for damaging them one by one.
size_t first_pattern_offset(const std::vector<char> &bytes, QNTP_nrules *rs) {
  return 32 + QNTP_dict_write_sz(rs->rgx_names) + (bytes.empty() ? 0 : 0);
}

TEST(NrulesStored, CorruptInputIsRefused) {
  QNTP_nrules *rs = load();
  const std::vector<char> good = stored(rs);
  size_t pat = first_pattern_offset(good, rs);  // u32 size, then the block
  uint32_t blocksize = 0;
  std::memcpy(&blocksize, good.data() + pat, 4);
  struct Case {
    const char *what;
    size_t at;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"huge regex count", 0, {0xff, 0xff, 0xff, 0x7f}},
      {"huge lookup count", 4, {0xff, 0xff, 0xff, 0x7f}},
      {"huge group count", 12, {0x00, 0x00, 0x01, 0x00}},
      {"huge max_coms", 20, {0xff, 0xff, 0x00, 0x00}},
      {"positive min_off", 24, {0x01, 0x00, 0x00, 0x00}},
      {"far max_off", 28, {0x00, 0x10, 0x00, 0x00}},
      {"block size larger than stored", pat, {static_cast<unsigned char>(blocksize + 4), 0, 0, 0}},
      {"block size smaller than stored", pat, {static_cast<unsigned char>(blocksize - 4), 0, 0, 0}},
      {"bad magic", pat + 4, {'X', 'X', 'X', 'X'}},
      {"block size word inside the block", pat + 8, {0x00, 0x00, 0x01, 0x00}},
  };
  for (const Case &c : cases) {
    std::vector<char> bad = good;
    std::memcpy(bad.data() + c.at, c.bytes.data(), c.bytes.size());
    QNTP_nrules *back = read_back(bad);
    EXPECT_EQ(back, nullptr) << c.what;
    QNTP_nrules_delete(back);
  }
  // Every truncation is refused.
  for (size_t n = 0; n < good.size(); ++n) {
    QNTP_nrules *back = read_back(std::vector<char>(good.begin(), good.begin() + n));
    EXPECT_EQ(back, nullptr) << n;
    QNTP_nrules_delete(back);
  }
  // A block in the other byte order is brought to this one and runs.
  std::vector<char> foreign = good;
  for (int i = 0; i < 2; ++i) std::swap(foreign[pat + 4 + i], foreign[pat + 4 + 3 - i]);
  for (int i = 0; i < 2; ++i) std::swap(foreign[pat + 8 + i], foreign[pat + 8 + 3 - i]);
  QNTP_nrules *back = read_back(foreign);
  EXPECT_EQ(back, nullptr) << "a half-swapped header must not pass";
  QNTP_nrules_delete(back);
  QNTP_nrules_delete(rs);
}

TEST(NrulesStored, PatternBlockInTheOtherByteOrder) {
  QNTP_nrules *rs = load();
  std::vector<char> bytes = stored(rs);
  size_t at = first_pattern_offset(bytes, rs) + 4;
  uint32_t size = 0;
  std::memcpy(&size, bytes.data() + at - 4, 4);
  ASSERT_LE(at + size, bytes.size());
  // A block as a machine of the other byte order holds it. The library turns around a block
  // whose magic word (offset 0) and private flags word (offset 12, which it checks for the
  // code-unit mode) are reversed, so reversing those two, letting it turn every header field
  // and reversing the two once more leaves the whole header in the other order.
  std::vector<char> block(bytes.begin() + at, bytes.begin() + at + size);
  uint32_t stored_size = 0;
  std::memcpy(&stored_size, block.data() + 4, 4);
  ASSERT_EQ(stored_size, size);  // the size word follows the magic
  auto flip = [&block] {
    std::reverse(block.begin(), block.begin() + 4);
    std::reverse(block.begin() + 12, block.begin() + 16);
  };
  flip();
  ASSERT_EQ(pcre_pattern_to_host_byte_order(reinterpret_cast<pcre *>(block.data()), nullptr, nullptr), 0);
  flip();
  std::memcpy(&stored_size, block.data() + 4, 4);
  EXPECT_EQ(stored_size, tpdbtest::swap32(size));
  ASSERT_NE(std::memcmp(block.data(), bytes.data() + at, size), 0);
  std::vector<char> foreign = bytes;
  std::copy(block.begin(), block.end(), foreign.begin() + at);
  QNTP_nrules *back = read_back(foreign);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(QNTP_nrules_rgx(back, "digits", -1, "123", -1, nullptr), 2);
  EXPECT_EQ(QNTP_nrules_rgx(back, "digits", -1, "12a", -1, nullptr), 0);
  EXPECT_EQ(stored(back), bytes);  // written again in this machine's order
  QNTP_nrules_delete(back);
  QNTP_nrules_delete(rs);
}

TEST(NrulesStored, DataBaseObject) {
  QNTP_nrules *rs = load();
  std::vector<char> p = stored(rs, 0), s = stored(rs, 1);
  std::string plain(p.begin(), p.end()), swapped(s.begin(), s.end());
  tpdbtest::TempFile db1("nrdb"), db2("nrdb"), db3("nrdb"), cfg("nrcfg");
  tpdbtest::write_file(cfg.path, "<dbconfig><general tpdata='TPOBJ_NRULES'/></dbconfig>");
  tpdbtest::build(db1.path, {{"TPOBJ_NRULES:DEFAULT", plain}});
  tpdbtest::write_file(db2.path, tpdbtest::byte_swapped(tpdbtest::build(db2.path, {{"TPOBJ_NRULES:DEFAULT", swapped}})));
  for (const std::string *path : {&db1.path, &db2.path}) {
    QNTP_tpdb *db = QNTP_tpdb_new(cfg.c_str());
    QNTP_logger_set_off(db->logger);
    ASSERT_EQ(QNTP_tpdb_load(db, path->c_str()), 1) << *path;
    auto *got = static_cast<QNTP_nrules *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_NRULES:DEFAULT"));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(dump(got), dump(rs));
    EXPECT_STREQ(QNTP_nrules_lkp(got, "words", -1, "c", -1), "see");
    QNTP_tpdb_delete(db);
  }
  // A damaged pattern block refuses the object, with the container's code 13.
  std::string bad = plain;
  bad[first_pattern_offset(p, rs) + 4] ^= 0x40;
  tpdbtest::build(db3.path, {{"TPOBJ_NRULES:DEFAULT", bad}});
  QNTP_tpdb *db = QNTP_tpdb_new(cfg.c_str());
  QNTP_logger_set_stderr(db->logger, 0);
  QNTP_logger_set_store(db->logger);
  EXPECT_EQ(QNTP_tpdb_load(db, db3.c_str()), 0);
  bool logged = false;
  for (int i = 0; QNTP_logger_msg(db->logger, i); ++i)
    logged |= std::string(QNTP_logger_msg(db->logger, i)).find("Corrupted tpdb file : TPOBJ_NRULES") != std::string::npos;
  EXPECT_TRUE(logged);
  QNTP_tpdb_delete(db);
  QNTP_nrules_delete(rs);
}

TEST(NrulesStored, RuleRecord) {
  QNTP_nrule rule = {};
  rule.name = const_cast<char *>("n");
  rule.type = const_cast<char *>("grp");
  const char list[] = "name\0R:x\0\0";
  rule.match = const_cast<char *>(list);
  rule.match_len = sizeof list;
  EXPECT_EQ(QNTP_nrule_write_sz(&rule), 2u + 4u + 8u + sizeof list);
  std::vector<char> buf(QNTP_nrule_write_sz(&rule));
  EXPECT_EQ(QNTP_nrule_write(&rule, buf.data(), 0), buf.data() + buf.size());
  FILE *f = fmemopen(buf.data(), buf.size(), "rb");
  QNTP_nrule *back = nullptr;
  EXPECT_EQ(QNTP_nrule_read(f, &back, 0), static_cast<int64_t>(buf.size()));
  std::fclose(f);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->type, "grp");
  EXPECT_EQ(back->match_len, sizeof list);
  EXPECT_EQ(back->replace_len, 0u);
  QNTP_nrule_delete(back);
  // A list whose last com runs past its length is refused.
  buf[buf.size() - 4 - 1] = 'x';
  f = fmemopen(buf.data(), buf.size(), "rb");
  EXPECT_EQ(QNTP_nrule_read(f, &back, 0), 0);
  EXPECT_EQ(back, nullptr);
  std::fclose(f);
  // Lists as the writer makes them, empty coms (a NUL alone) included, and damaged ones.
  struct Case {
    std::string list;
    bool accepted;
  } cases[] = {
      {std::string("name\0R:x\0\0", 11), true},
      {std::string("\0\0", 2), true},                 // one empty com
      {std::string("name\0R:x\0\0\0\0", 12), true},   // a com, then an empty one
      {std::string("\0name\0R:x\0\0\0", 12), true},   // an empty com first
      {std::string("name\0R:x\0\0", 10), false},      // no NUL for the list
      {std::string("name\0\0", 6), false},            // a key without its value
      {std::string("name\0R:x", 9), false},           // ends inside a value
      {std::string("\0", 1), true},                   // the list's NUL alone: no com
  };
  for (const Case &c : cases) {
    QNTP_nrule r = {};
    r.name = const_cast<char *>("n");
    r.type = const_cast<char *>("g");
    r.replace = const_cast<char *>(c.list.data());
    r.replace_len = static_cast<uint32_t>(c.list.size());
    std::vector<char> bytes(QNTP_nrule_write_sz(&r));
    QNTP_nrule_write(&r, bytes.data(), 0);
    FILE *in = fmemopen(bytes.data(), bytes.size(), "rb");
    QNTP_nrule *got = nullptr;
    EXPECT_EQ(QNTP_nrule_read(in, &got, 0) > 0, c.accepted) << c.list.size();
    EXPECT_EQ(got != nullptr, c.accepted) << c.list.size();
    std::fclose(in);
    QNTP_nrule_delete(got);
  }
}

using Coms = std::vector<std::vector<std::pair<std::string, std::string>>>;

void XMLCALL on_expat_start(void *user, const XML_Char *name, const XML_Char **attrs) {
  if (std::strcmp(name, "com") != 0) return;
  Coms *coms = static_cast<Coms *>(user);
  coms->emplace_back();
  for (int i = 0; attrs[i]; i += 2) coms->back().emplace_back(attrs[i], attrs[i + 1]);
}

TEST(NrulesXml, DumpIsWellFormedAndCarriesEveryCom) {
  const char *xml = R"(<RULES>
    <rule name='q' type='g'><match><com name='R:a' in='T+00' extra="it's"/><com name='L:t'/></match>
    <replace><com val='' out='T-01_01'/></replace></rule>
    <rule name='r' type='h'><match><com name='X:prosody' attribute='rate'/></match></rule>
  </RULES>)";
  QNTP_nrules *rs = QNTP_deserialise_nrules(nullptr, xml);
  std::string doc = "<dump>" + dump(rs) + "</dump>";
  Coms parsed;
  XML_Parser p = XML_ParserCreate("UTF-8");
  XML_SetUserData(p, &parsed);
  XML_SetStartElementHandler(p, on_expat_start);
  ASSERT_EQ(XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1), XML_STATUS_OK)
      << XML_ErrorString(XML_GetErrorCode(p)) << "\n" << doc;
  XML_ParserFree(p);
  Coms stored_coms;
  for (uint32_t g = 0; g < QNTP_voidparray_sz(rs->groups); ++g) {
    auto *group = static_cast<QNTP_voidparray *>(QNTP_voidparray_idx(rs->groups, g));
    for (uint32_t r = 0; r < QNTP_voidparray_sz(group); ++r) {
      auto *rule = static_cast<QNTP_nrule *>(QNTP_voidparray_idx(group, r));
      for (int part = 0; part < 2; ++part) {
        const char *list = part ? rule->replace : rule->match;
        uint32_t len = part ? rule->replace_len : rule->match_len;
        for (const char *com = QNTP_nrule_next_com(list, len, nullptr); com;
             com = QNTP_nrule_next_com(list, len, com)) {
          stored_coms.emplace_back();
          for (const char *pair = com; pair; pair = QNTP_nrule_next_pair(list, len, pair))
            stored_coms.back().emplace_back(pair, QNTP_nrule_pair_value(pair));
        }
      }
    }
  }
  EXPECT_EQ(parsed, stored_coms);
  ASSERT_EQ(parsed.size(), 4u);
  EXPECT_EQ(parsed[0][2].second, "it's");
  EXPECT_EQ(parsed[2][0].second, " ");
  QNTP_nrules_delete(rs);
}

// Lookup texts read like dictionary literals: Python's own literal reader judges which keys and
// values ours finds, over generated tables with both quote kinds, u prefixes, line breaks and
// trailing commas.
TEST(NrulesXml, LookupTextsAgreeWithPythonLiterals) {
  unsigned seed = 12345;
  auto rnd = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  auto word = [&rnd](unsigned maxlen, const char *alphabet) {
    std::string w;
    unsigned n = 1 + rnd(maxlen);
    for (unsigned i = 0; i < n; ++i) w += alphabet[rnd(static_cast<unsigned>(std::strlen(alphabet)))];
    return w;
  };
  const char *spaces[] = {"", " ", "\n", "  \n ", "\t"};
  std::string xml = "<RULES>", all;
  const int tables = 40;
  for (int t = 0; t < tables; ++t) {
    std::vector<std::string> keys;
    std::string text = "{";
    unsigned n = rnd(6);
    for (unsigned e = 0; e < n; ++e) {
      std::string k = word(6, "abcxyz019 ");
      if (std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
      keys.push_back(k);
      std::string v = rnd(5) == 0 ? "" : word(8, "abcdefgh ");
      const char *q1 = rnd(2) ? "'" : "\"";
      const char *q2 = rnd(2) ? "'" : "\"";
      if (!keys.empty() && keys.size() > 1) text += ",";
      text += spaces[rnd(5)];
      text += std::string(rnd(3) == 0 ? "u" : "") + q1 + k + q1 + spaces[rnd(2)] + ":" + spaces[rnd(3)] +
              (rnd(3) == 0 ? "u" : "") + q2 + v + q2;
    }
    if (!keys.empty() && rnd(2)) text += ",";
    text += spaces[rnd(5)];
    text += "}";
    xml += "<lookup name='t" + std::to_string(t) + "'><![CDATA[" + text + "]]></lookup>";
    all += text;
    all += '\x1e';
  }
  xml += "</RULES>";
  QNTP_nrules *rs = QNTP_deserialise_nrules(nullptr, xml.c_str());
  tpdbtest::TempFile file("nrlkp");
  tpdbtest::write_file(file.path, all);
  std::string cmd = std::string(QN_PYTHON3) +
                    " -c \"import ast,sys\n"
                    "for i,t in enumerate(open(sys.argv[1]).read().split(chr(30))[:-1]):\n"
                    "  for k,v in ast.literal_eval(t).items(): print(i, repr(k), repr(v))\" " +
                    file.path;
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string expected;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) expected += buf;
  ASSERT_EQ(pclose(p), 0);
  // The same listing from our tables: every entry of every table, in the map's order.
  std::string ours;
  int entries = 0;
  for (uint32_t i = 0; i < QNTP_hashstrarray_sz(rs->lkps); ++i) {
    std::string key = QNTP_hashstrarray_key(rs->lkps, i);
    size_t colon = key.find(':');
    if (colon == std::string::npos) continue;
    ++entries;
    ours += key.substr(1, colon - 1) + " '" + key.substr(colon + 1) + "' '" +
            QNTP_hashstrarray_entry(rs->lkps, i) + "'\n";
  }
  EXPECT_EQ(entries, rs->n_lkp);
  EXPECT_GT(entries, 40);
  EXPECT_EQ(ours, expected);
  QNTP_nrules_delete(rs);
}

TEST(NrulesXml, ReadFromAFile) {
  tpdbtest::TempFile file("nrxml");
  tpdbtest::write_file(file.path, nrulestest::kRulesXml);
  QNTP_nrules *a = QNTP_nrules_readxml(file.c_str());
  QNTP_nrules *b = load();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->logger, nullptr);  // the reading logger is gone with the call
  EXPECT_EQ(dump(a), dump(b));
  EXPECT_EQ(stored(a), stored(b));
  QNTP_nrules_delete(a);
  QNTP_nrules_delete(b);
}

TEST(NrulesXml, MissingFile) {
  EXPECT_EQ(QNTP_nrules_readxml("/nonexistent/rules.xml"), nullptr);
  EXPECT_EQ(QNTPPy_nrules_load("/nonexistent/rules.bin"), nullptr);
  QNTP_nrules_delete(nullptr);
  EXPECT_EQ(QNTP_nrules_getrgx(nullptr, "a", -1), nullptr);
  EXPECT_STREQ(QNTP_nrules_lkp(nullptr, "a", -1, "b", -1), "");
}

}  // namespace
