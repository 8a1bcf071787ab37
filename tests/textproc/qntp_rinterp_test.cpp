/*
 * Runs small rule sets over hand-made tokens and checks the norm texts, tags, punctuation and log
 * lines that the rule interpreter leaves on them. A set is parsed from XML and measured for the
 * window and slots it needs, and an interpreter of that size is given a tag and token pool. Tokens
 * are then placed at offsets around the current one, and a named group of rules is applied. The
 * result is 1 when a rule of the group matched and 0 when none did. Most tests share one rule set
 * and interpreter through a fixture; those that depend on the window's extent bring their own.
 */
#include "textproc/qntp_rinterp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"

namespace {

// A rule's type is the group name that run() is given. Rules sharing a type are tried in the order
// written, as in "grp" and "stale", where the first is built to fail. In the replacements "C00"
// names the first match component and "C00__01" its piece 1. "C05" names a component its rule does
// not have. The "T-01" and "T+01" coms widen the window to offsets -1 to 1, on which the tests
// below rely.
const char *kRules = R"(<RULES>
  <regex name="digits"><![CDATA[^([0-9]+)$]]></regex>
  <regex name="all"><![CDATA[^(.*)$]]></regex>
  <lookup name="unit"><![CDATA[{'km': 'kilo metres'}]]></lookup>
  <lookup name="mydigits"><![CDATA[{'1': 'one', '2': 'two'}]]></lookup>
  <rule name="digits" type="digits">
    <match><com name="H:asdigits" case="mydigits"/></match>
    <replace><com in="C00" name="H:none" out="T+00"/><com in="C00__01" name="H:none"/></replace>
  </rule>
  <rule name="missing" type="missing">
    <match><com name="R:all"/></match>
    <replace><com in="C05" name="H:none" out="T+00"/></replace>
  </rule>
  <rule name="emph" type="emph">
    <match><com name="R:all"/></match>
    <replace><com val="a b" attribute="@emphasis level=strong" out="T+00"/></replace>
  </rule>
  <rule name="brk" type="brk">
    <match><com name="R:all" in="T-01"/></match>
    <replace><com val="x" attribute="@break type=2" out="T+00"/></replace>
  </rule>
  <rule name="subst" type="subst">
    <match><com name="X:sub"/></match>
    <replace><com val="s t" out="T+00"/></replace>
  </rule>
  <rule name="lex" type="lex">
    <match><com name="S:main"/></match>
    <replace><com val="found" out="T+00"/></replace>
  </rule>
  <rule name="fails" type="grp">
    <match><com name="R:digits" in="T+00"/></match>
    <replace><com val="first" out="T+00"/></replace>
  </rule>
  <rule name="second" type="grp">
    <match><com name="R:all" in="T+00"/></match>
    <replace><com val="one two" out="T+00"/><com val="three" out="T+00"/></replace>
  </rule>
  <rule name="empty" type="empty">
    <match><com name="R:all"/></match>
    <replace><com val="" out="T+00"/></replace>
  </rule>
  <rule name="volume" type="volume">
    <match><com name="X:prosody"/></match>
    <replace><com val="$prosody:volume" out="T+00"/></replace>
  </rule>
  <rule name="ranged" type="ranged">
    <match><com name="X:prosody"/></match>
    <replace><com val="$prosody:level" range="0:100:50:150" out="T+00"/></replace>
  </rule>
  <rule name="rate" type="rate">
    <match><com name="X:prosody" attribute="rate" val="fast"/></match>
    <replace><com val="quick" out="T+00"/></replace>
  </rule>
  <rule name="next" type="next">
    <match><com name="L:unit" in="T+01"/><com name="R:all" in="T+01"/></match>
    <replace><com in="C01" name="L:unit" out="T+01_00X"/></replace>
  </rule>
  <rule name="far" type="far">
    <match><com name="R:all" in="N+05"/></match>
    <replace><com val="reached" out="T+00"/></replace>
  </rule>
  <rule name="tagged" type="tagged">
    <match><com name="R:all"/></match>
    <replace><com in="C00" name="R:all" out="T+00"/></replace>
  </rule>
  <rule name="writes_then_fails" type="stale">
    <match><com name="R:all"/><com name="R:digits"/></match>
    <replace><com val="never" out="T+00"/></replace>
  </rule>
  <rule name="reads_a_tag_test" type="stale">
    <match><com name="X:prosody"/></match>
    <replace><com in="C00" name="H:none" out="T+00"/></replace>
  </rule>
  <rule name="settag" type="settag">
    <match><com name="R:all"/></match>
    <replace><com name="X:prosody" attribute="pitch" val="high" out="T+00"/></replace>
  </rule>
</RULES>)";

// An interpreter sized for a rule set of a test's own, with the pool its tokens come from.
struct OwnRules {
  QNTP_nrules *rules;
  QNTP_toxpool *pool = QNTP_toxpool_new(1, 8, 8);
  QNTP_rinterp *in = nullptr;
  // Lowest offset the rule set looks at, as measured in the constructor: -1 for a set that reads
  // "T-01".
  int32_t lo = 0;
  // Only its address is used, as a parent for the tokens.
  int owner = 0;
  // The members above are initialised in the order they are declared, so the rules are parsed
  // before the body measures them.
  explicit OwnRules(const char *xml) : rules(QNTP_deserialise_nrules(nullptr, xml)) {
    int32_t slots = 0, hi = 0;
    // Has to come before the interpreter is made, since it supplies the slot count and the window
    // bounds that fix its size.
    QNTP_nrules_update_buffersz(rules, &slots, &lo, &hi);
    in = QNTP_rinterp_new(nullptr, slots, lo, hi, 0, nullptr);
    QNTP_rinterp_set_pool(in, pool);
  }
  // The interpreter goes first because it was handed the pool; the tokens and tags of a test come
  // from that pool and are not released one by one.
  ~OwnRules() {
    QNTP_rinterp_delete(in);
    QNTP_toxpool_delete(pool);
    QNTP_nrules_delete(rules);
  }
  // Text and norm start out equal, so a test can tell a rule's write by the norm alone.
  QNTP_toxtoken *token(const char *text) {
    QNTP_toxtoken *t = QNTP_toxpool_token(pool);
    QNTP_toxtoken_setparent(t, &owner);
    QNTP_toxtoken_set(t, text, -1);
    QNTP_toxtoken_set_norm(t, text, -1);
    return t;
  }
};

struct Fixture : ::testing::Test {
  // Must stay the first member: the pointers below are copied from it, and members are initialised
  // in the order they are declared.
  OwnRules own{kRules};
  QNTP_nrules *rules = own.rules;
  QNTP_toxpool *pool = own.pool;
  QNTP_rinterp *in = own.in;

  QNTP_toxtoken *token(const char *text) { return own.token(text); }
  // The tag covers this one token only. It is added after the tags the token already has, so of
  // several with the same name the one added last is the last on the token.
  QNTP_toxtag *tag(QNTP_toxtoken *t, const char *name, const char *attr, const char *value) {
    QNTP_toxtag *g = QNTP_toxpool_tag(pool);
    QNTP_toxtag_init(g, nullptr, name, -1, QNTP_TAGTYPE_STARTEND);
    QNTP_toxtag_add_attrib(g, attr, -1, value, -1);
    QNTP_toxtoken_addtag(t, g);
    return g;
  }
  // A rule that writes several words keeps the first in the token and chains the others through
  // continuation, so this gives one string per word written.
  static std::vector<std::string> norms(QNTP_toxtoken *t) {
    std::vector<std::string> out;
    for (; t; t = t->continuation) out.emplace_back(QNTP_toxtoken_getnorm(t));
    return out;
  }
  // Sets all three slots on each call, with null where the test gives no token, so that nothing
  // from an earlier run stays in the window. Note that the token after comes before the token
  // before in the parameters.
  int run(QNTP_toxtoken *current, const char *group, QNTP_toxtoken *after = nullptr,
          QNTP_toxtoken *before = nullptr) {
    QNTP_rinterp_set_window(in, -1, before);
    QNTP_rinterp_set_window(in, 0, current);
    QNTP_rinterp_set_window(in, 1, after);
    return QNTP_rinterp_apply_rules(in, rules, group);
  }
};

// Decibels become an amplitude factor: +6dB is 10^(6/20), or 1.995. A signed percentage is added
// to 1, so -10% gives 0.900, while a plain 50% gives 0.500. Hertz with a sign stay an offset, and
// without one they get the prefix "a". No change is written "1.0", other whole numbers without
// decimals.
TEST(RinterpRelative, Values) {
  struct Case {
    const char *text;
    // Source low and high, then target low and high. An unsigned 50 in 0 to 100 maps to the middle
    // of 50 to 150, which is 100. A signed +25 is only scaled, by 1/100, and keeps its sign:
    // "+0.250". A source range of no width (3 to 3) leaves the 7 unscaled.
    float range[4];
    const char *result;
  } cases[] = {
      {"+6dB", {0, 1, 0, 1}, "1.995"},  {"-6dB", {0, 1, 0, 1}, "0.501"},
      {"-10%", {0, 1, 0, 1}, "0.900"},  {"50%", {0, 1, 0, 1}, "0.500"},
      {"+100%", {0, 1, 0, 1}, "2"},     {"+0", {0, 1, 0, 1}, "1.0"},
      {"-0", {0, 1, 0, 1}, "1.0"},      {"+20Hz", {0, 1, 0, 1}, "+20"},
      {"-20Hz", {0, 1, 0, 1}, "-20"},   {"200Hz", {0, 1, 0, 1}, "a200"},
      {"+2st", {0, 1, 0, 1}, "+2st"},   {"-1.5st", {0, 1, 0, 1}, "-1.500st"},
      {"50", {0, 100, 50, 150}, "100"}, {"+25", {0, 100, 0, 1}, "+0.250"},
      {"0.5", {0, 1, 0, 1}, "0.500"},   {"7", {3, 3, 0, 1}, "7"},
  };
  for (const Case &c : cases) {
    char out[64];
    int n = QNTP_rinterp_convert_relative(c.text, c.range, out);
    EXPECT_STREQ(out, c.result) << c.text;
    // The return value is the length of the text without its terminator.
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.result))) << c.text;
  }
}

// A com without "in" reads, and one without "out" writes, the current token, whatever window
// the rule set needs: a rule means the same whether or not another rule of its set looks two
// tokens back (which gives the window two slots before the current token).
TEST(RinterpCurrentToken, ComsWithoutInOrOutAddressTheCurrentToken) {
  const char *rule = R"(<rule name="num" type="num">
      <match><com name="R:digits"/></match>
      <replace><com val="N"/></replace></rule>)";
  const std::string alone = std::string("<RULES><regex name='digits'><![CDATA[^[0-9]+$]]></regex>") +
                            rule + "</RULES>";
  // The extra rule belongs to another group and is never applied here; its "T-02" is there only to
  // move the window's start two slots back.
  const std::string widened = std::string("<RULES><regex name='digits'><![CDATA[^[0-9]+$]]></regex>") +
                              rule +
                              "<rule name='back' type='back'><match><com name='R:digits' in='T-02'/>"
                              "</match></rule></RULES>";
  for (const std::string &xml : {alone, widened}) {
    OwnRules own(xml.c_str());
    ASSERT_NE(own.rules, nullptr);
    QNTP_nrules *rules = own.rules;
    QNTP_rinterp *in = own.in;
    // Used only in the failure messages, to show which of the two rule sets was running.
    int32_t lo = own.lo;
    auto token = [&](const char *text) { return own.token(text); };
    // Digits two tokens back, a word just before, digits as the current token.
    QNTP_toxtoken *far = token("7"), *before = token("abc"), *current = token("42");
    // An offset that the window does not reach is refused with 0. The results of these calls are
    // not checked, because the outcome has to be the same for both sets.
    QNTP_rinterp_set_window(in, -2, far);
    QNTP_rinterp_set_window(in, -1, before);
    QNTP_rinterp_set_window(in, 0, current);
    EXPECT_EQ(QNTP_rinterp_apply_rules(in, rules, "num"), 1) << lo;
    EXPECT_STREQ(QNTP_toxtoken_getnorm(current), "N") << lo;
    EXPECT_STREQ(QNTP_toxtoken_getnorm(far), "7") << lo;
    EXPECT_STREQ(QNTP_toxtoken_getnorm(before), "abc") << lo;
    // A word as the current token does not match, even with digits at the window's start.
    QNTP_toxtoken *word = token("xyz");
    // Only the current slot changes, so in the wider window the "7" is still at offset -2, where a
    // wrong default would find it and match.
    QNTP_rinterp_set_window(in, 0, word);
    EXPECT_EQ(QNTP_rinterp_apply_rules(in, rules, "num"), 0) << lo;
    EXPECT_STREQ(QNTP_toxtoken_getnorm(word), "xyz") << lo;
  }
}

TEST_F(Fixture, FirstRuleFailsSecondReplaces) {
  QNTP_toxtoken *t = token("abc");
  EXPECT_EQ(run(t, "grp"), 1);
  // "one two" splits the token; the second com writes the same slot and so appends.
  EXPECT_EQ(norms(t), (std::vector<std::string>{"one", "two", "three"}));
  // Writing a norm marks the token as done with "m"; the empty value in the next test does so too.
  EXPECT_STREQ(QNTP_toxtoken_getdone(t), "m");
  EXPECT_EQ(run(t, "nosuchgroup"), 0);
}

TEST_F(Fixture, EmptyValueEmptiesTheNorm) {
  QNTP_toxtoken *t = token("abc");
  EXPECT_EQ(run(t, "empty"), 1);
  EXPECT_EQ(norms(t), (std::vector<std::string>{""}));
  // Emptied counts as written, as words do: the normaliser keeps the edit of a token it holds.
  EXPECT_STREQ(QNTP_toxtoken_getdone(t), "m");
  // A chain made by an earlier rule is dropped after the last word written: here all of it.
  QNTP_toxtoken *u = token("abc");
  QNTP_toxtoken_setpstpunc(u, "!", 1);
  // The split into three words carries the "!" from the first token to the last of the chain,
  // which is why it can be lost when the chain is dropped.
  EXPECT_EQ(run(u, "grp"), 1);
  // Stops the test here if the chain is shorter, since the next line follows two continuation
  // pointers.
  ASSERT_EQ(norms(u).size(), 3u);
  EXPECT_STREQ(QNTP_toxtoken_getpstpunc(u->continuation->continuation), "!");
  EXPECT_EQ(run(u, "empty"), 1);
  EXPECT_EQ(norms(u), (std::vector<std::string>{""}));
  EXPECT_STREQ(QNTP_toxtoken_getpstpunc(u), "!");  // the punctuation comes back from the chain
}

// Context: a token that has left the normaliser, placed before the current one. Rules read it;
// a rule that would write into it is passed over for the next rule of the group.
TEST(RinterpContext, ContextIsReadButNeverWritten) {
  // "into_room" writes two tokens, the current one and then the one before. "plain" follows it in
  // the same group and needs only the digits, so it shows whether the first rule was passed over.
  const char *xml = R"(<RULES>
    <regex name="digits"><![CDATA[^[0-9]+$]]></regex>
    <regex name="room"><![CDATA[^room$]]></regex>
    <rule name="after_room" type="reads">
      <match><com name="R:room" in="T-01"/><com name="R:digits" in="N+00"/></match>
      <replace><com val="digit by digit" out="O+00:00X"/></replace>
    </rule>
    <rule name="into_room" type="writes">
      <match><com name="R:room" in="T-01"/><com name="R:digits" in="N+00"/></match>
      <replace><com val="number" out="O+00:00X"/><com val="" out="O-01:00X"/></replace>
    </rule>
    <rule name="plain" type="writes">
      <match><com name="R:digits" in="N+00"/></match>
      <replace><com val="plain" out="O+00:00X"/></replace>
    </rule>
  </RULES>)";
  OwnRules own(xml);
  ASSERT_NE(own.rules, nullptr);
  // The tests below need offset -1 inside the window and -2 outside it.
  ASSERT_EQ(own.lo, -1);
  QNTP_rinterp *in = own.in;
  auto token = [&](const char *text) { return own.token(text); };
  struct Case {
    const char *group;
    bool context;  // the token before is context, else a pending token
    const char *current, *before;
  } cases[] = {
      {"reads", true, "digit", "room"},
      {"reads", false, "digit", "room"},
      {"writes", true, "plain", "room"},
      {"writes", false, "number", ""},
  };
  // With "room" as context, "into_room" is passed over whole: the "42" becomes "plain" and not
  // "number", so the rule's first write was not made either. With "room" as a pending token the
  // same rule applies, giving "number" and an empty norm before it.
  for (const Case &c : cases) {
    QNTP_toxtoken *before = token("room"), *current = token("42");
    if (c.context)
      EXPECT_EQ(QNTP_rinterp_set_context(in, -1, before), 1);
    else
      EXPECT_EQ(QNTP_rinterp_set_window(in, -1, before), 1);
    QNTP_rinterp_set_window(in, 0, current);
    EXPECT_EQ(QNTP_rinterp_apply_rules(in, own.rules, c.group), 1) << c.group << c.context;
    EXPECT_STREQ(QNTP_toxtoken_getnorm(current), c.current) << c.group << c.context;
    EXPECT_STREQ(QNTP_toxtoken_getnorm(before), c.before) << c.group << c.context;
  }
  // Offsets outside the window are refused, as for pending tokens.
  EXPECT_EQ(QNTP_rinterp_set_context(in, -2, token("room")), 0);
  EXPECT_EQ(QNTP_rinterp_set_context(nullptr, -1, nullptr), 0);
}

// The conversions of the relative-value test, now reached through a "$tag:attribute" value. The
// "ranged" rule also passes its range, so a level of 50 becomes 100. In the last row the tag has a
// pitch but no volume, so the reference itself is written out as text.
TEST_F(Fixture, TagAttributesAsValues) {
  struct Case {
    const char *group, *attr, *value, *result;
  } cases[] = {
      {"volume", "volume", "+6dB", "1.995"}, {"volume", "volume", "-10%", "0.900"},
      {"volume", "volume", "50%", "0.500"},  {"volume", "volume", "+100%", "2"},
      {"volume", "volume", "+0", "1.0"},     {"volume", "volume", "200Hz", "a200"},
      {"volume", "volume", "+2st", "+2st"},  {"ranged", "level", "50", "100"},
      // Without the attribute the value stays as written.
      {"volume", "pitch", "+20Hz", "$prosody:volume"},
  };
  for (const Case &c : cases) {
    QNTP_toxtoken *t = token("x");
    tag(t, "prosody", c.attr, c.value);
    EXPECT_EQ(run(t, c.group), 1) << c.value;
    EXPECT_EQ(norms(t), (std::vector<std::string>{c.result})) << c.value;
  }
}

// The rule wants a prosody tag whose rate is "fast". It fails both on another value and on a token
// without the tag, and a failed rule leaves the norm as it was.
TEST_F(Fixture, TagTest) {
  QNTP_toxtoken *slow = token("x");
  tag(slow, "prosody", "rate", "slow");
  EXPECT_EQ(run(slow, "rate"), 0);
  EXPECT_STREQ(QNTP_toxtoken_getnorm(slow), "x");
  QNTP_toxtoken *none = token("x");
  EXPECT_EQ(run(none, "rate"), 0);
  QNTP_toxtoken *fast = token("x");
  tag(fast, "prosody", "rate", "slow");
  tag(fast, "prosody", "rate", "fast");  // the last prosody tag counts
  EXPECT_EQ(run(fast, "rate"), 1);
  EXPECT_STREQ(QNTP_toxtoken_getnorm(fast), "quick");
}

// The rule matches on the token after the current one: "km" is found in the unit lookup, and the
// replacement looks it up again and writes "kilo metres" at offset +1. The two words split that
// token, while the current "5" is only context and stays.
TEST_F(Fixture, PiecesIntoTheNextToken) {
  QNTP_toxtoken *t = token("5");
  QNTP_toxtoken *u = token("km");
  EXPECT_EQ(run(t, "next", u), 1);
  EXPECT_EQ(norms(t), (std::vector<std::string>{"5"}));
  EXPECT_EQ(norms(u), (std::vector<std::string>{"kilo", "metres"}));
  // No token at offset +1: the rule fails.
  QNTP_toxtoken *alone = token("5");
  // run() puts null at offset +1 here, and a match on an empty slot fails.
  EXPECT_EQ(run(alone, "next"), 0);
}

TEST_F(Fixture, OffsetOutsideTheWindowFailsTheRule) {
  // "N+05" does not widen the window, which holds offsets -1 to 1 only.
  EXPECT_EQ(in->window_size, 3);
  QNTP_toxtoken *t = token("abc");
  // Offset +5 lies beyond the last slot, so the match fails instead of reading past the window.
  EXPECT_EQ(run(t, "far", token("def")), 0);
  EXPECT_STREQ(QNTP_toxtoken_getnorm(t), "abc");
}

// The rule copies the matched text back unchanged. The markup inside it does not become a word: it
// is taken out and made into a tag on the words that follow, starting on "ab" and ending on "cd",
// with its attribute kept.
TEST_F(Fixture, InlineTagCoversTheWordsAfterIt) {
  QNTP_toxtoken *t = token("<say-as interpret-as=\"characters\"/> ab cd");
  EXPECT_EQ(run(t, "tagged"), 1);
  EXPECT_EQ(norms(t), (std::vector<std::string>{"ab", "cd"}));
  QNTP_toxtag *first = QNTP_toxtoken_gettag(t, "say-as");
  QNTP_toxtag *second = QNTP_toxtoken_gettag(t->continuation, "say-as");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(QNTP_toxtag_type(first), static_cast<uint32_t>(QNTP_TAGTYPE_START));
  EXPECT_EQ(QNTP_toxtag_type(second), static_cast<uint32_t>(QNTP_TAGTYPE_END));
  EXPECT_STREQ(QNTP_toxtag_val(first, "interpret-as"), "characters");
}

// A com with a tag name and an attribute writes to the tag and not to the norm, so "x" stays. The
// token has no prosody tag beforehand, so one is made that starts and ends on it.
TEST_F(Fixture, ValueSetsATagAttribute) {
  QNTP_toxtoken *t = token("x");
  EXPECT_EQ(run(t, "settag"), 1);
  QNTP_toxtag *g = QNTP_toxtoken_gettag(t, "prosody");
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(QNTP_toxtag_val(g, "pitch"), "high");
  EXPECT_EQ(QNTP_toxtag_type(g), static_cast<uint32_t>(QNTP_TAGTYPE_STARTEND));
  EXPECT_STREQ(QNTP_toxtoken_getnorm(t), "x");
}

// The handler splits "12" into digits and looks each one up in "mydigits", which gives piece 0
// "one" and piece 1 "two".
TEST_F(Fixture, HandlerPiecesAndArguments) {
  QNTP_toxtoken *t = token("12");
  EXPECT_EQ(run(t, "digits"), 1);
  // The com's "case" reaches the handler; the second replace com takes piece 1 and, writing
  // the same token, appends.
  EXPECT_EQ(norms(t), (std::vector<std::string>{"one", "two"}));
}

// The interpreter's logger for one test, keeping its lines.
struct StoredLog {
  // The interpreter is borrowed. It belongs to the fixture and outlives this object, which is a
  // local of the test body.
  QNTP_rinterp *in;
  QNTP_logger *lg = QNTP_logger_new("T", 1);
  explicit StoredLog(QNTP_rinterp *interp) : in(interp) {
    QNTP_logger_set_stderr(lg, 0);
    QNTP_logger_set_store(lg);
    in->ctx.logger = lg;
  }
  // Takes the logger out of the interpreter before deleting it, so that the interpreter is not
  // left with a pointer to a deleted logger.
  ~StoredLog() {
    in->ctx.logger = nullptr;
    QNTP_logger_delete(lg);
  }
  bool has(const std::string &line) const {
    // A null message marks the end of the stored lines. The comparison is with whole lines, prefix
    // and level included.
    for (int i = 0; QNTP_logger_msg(lg, i); ++i)
      if (line == QNTP_logger_msg(lg, i)) return true;
    return false;
  }
};

const char kNoPiece[] =
    "PRE_DEF [WARN] Message : Rules - Invalid match result replace failed : H:none";

// The replacement asks for component 5 of a rule that has one. The rule has matched by then, so
// the call still gives 1, but nothing is written and the token keeps its norm.
TEST_F(Fixture, ReplaceErrorsAreLoggedAndSkipped) {
  StoredLog log(in);
  QNTP_toxtoken *t = token("abc");
  EXPECT_EQ(run(t, "missing"), 1);
  EXPECT_STREQ(QNTP_toxtoken_getnorm(t), "abc");
  EXPECT_TRUE(log.has(kNoPiece));
}

// "abc" matches the first component of the first rule and leaves a piece there, then fails on the
// digits. If that piece were still there for the second rule, its "C00" would find it and the log
// line would be missing.
TEST_F(Fixture, ARuleSeesNoPiecesOfTheRuleTriedBeforeIt) {
  // The first rule fills the list of its component 0 and then fails; in the second, component 0
  // is a tag test, whose list must be empty again: the replacement finds no piece.
  StoredLog log(in);
  QNTP_toxtoken *t = token("abc");
  tag(t, "prosody", "rate", "fast");
  EXPECT_EQ(run(t, "stale"), 1);
  EXPECT_EQ(norms(t), (std::vector<std::string>{"abc"}));
  EXPECT_TRUE(log.has(kNoPiece));
}

// The tag spans the words that the same com writes: its start goes on "a" and its end on "b", each
// with the attribute.
TEST_F(Fixture, AttributeTagOverTheWordsWritten) {
  QNTP_toxtoken *t = token("ab");
  EXPECT_EQ(run(t, "emph"), 1);
  ASSERT_EQ(norms(t), (std::vector<std::string>{"a", "b"}));
  QNTP_toxtag *first = QNTP_toxtoken_gettag(t, "emphasis");
  QNTP_toxtag *second = QNTP_toxtoken_gettag(t->continuation, "emphasis");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(QNTP_toxtag_type(first), static_cast<uint32_t>(QNTP_TAGTYPE_START));
  EXPECT_EQ(QNTP_toxtag_type(second), static_cast<uint32_t>(QNTP_TAGTYPE_END));
  EXPECT_STREQ(QNTP_toxtag_val(second, "level"), "strong");
}

// Only one break may stand between two tokens. The rule matches on the token before but puts its
// break of type 2 on the current one, and the break of type 3 already on the token before is
// removed.
TEST_F(Fixture, BreakTagReplacesTheOneBefore) {
  QNTP_toxtoken *before = token("p");
  QNTP_toxtag *old = QNTP_toxpool_tag(pool);
  QNTP_toxtag_newbreak(old, nullptr, 3, 0);
  QNTP_toxtoken_addtag(before, old);
  QNTP_toxtoken *t = token("q");
  EXPECT_EQ(run(t, "brk", nullptr, before), 1);
  EXPECT_EQ(QNTP_toxtoken_gettag(before, "break"), nullptr);
  QNTP_toxtag *now = QNTP_toxtoken_gettag(t, "break");
  ASSERT_NE(now, nullptr);
  EXPECT_STREQ(QNTP_toxtag_val(now, "type"), "2");
}

// After a match on a sub tag the words written become the text as well as the norm, for every word
// of the chain. The comma is dropped, where an ordinary replacement would carry it to the last
// word.
TEST_F(Fixture, SubstitutedTokensBecomeText) {
  QNTP_toxtoken *t = token("S.T.");
  QNTP_toxtoken_setpstpunc(t, ",", 1);
  tag(t, "sub", "alias", "s t");
  EXPECT_EQ(run(t, "subst"), 1);
  ASSERT_EQ(norms(t), (std::vector<std::string>{"s", "t"}));
  for (QNTP_toxtoken *k = t; k; k = k->continuation) {
    EXPECT_STREQ(QNTP_toxtoken_get(k), QNTP_toxtoken_getnorm(k));
    EXPECT_STREQ(QNTP_toxtoken_getpstpunc(k), "");
  }
}

// Stands in for the lexicon: only "known" in the lexicon named "main" is found. For anything else
// it gives null with a length of 0, which the rule has to take as no match.
const char *fake_lexicon(QNTP_lexmgr *, const char *word, const char *name, const char *,
                         QNTP_complkp_lkp *, uint32_t *length) {
  *length = 0;
  if (std::strcmp(name, "main") != 0 || std::strcmp(word, "known") != 0) return nullptr;
  *length = 3;
  return "k_n_o";
}

TEST_F(Fixture, LexiconComponent) {
  QNTP_toxtoken *t = token("known");
  EXPECT_EQ(run(t, "lex"), 0);  // no lexicon yet
  // Two integers whose addresses serve as handles that are not null. The fake lexicon ignores
  // both, so nothing reads through them.
  int manager = 0, context = 0;
  QNTP_rinterp_set_lexicon(in, reinterpret_cast<QNTP_lexmgr *>(&manager),
                           reinterpret_cast<QNTP_complkp_lkp *>(&context), fake_lexicon);
  EXPECT_EQ(run(token("unknown"), "lex"), 0);
  // The same token that failed before the lexicon was set; the failed attempt left its norm
  // "known", so it can match now.
  EXPECT_EQ(run(t, "lex"), 1);
  EXPECT_STREQ(QNTP_toxtoken_getnorm(t), "found");
}

TEST(Rinterp, TracingAndNullHandles) {
  QNTP_logger *lg = QNTP_logger_new("T", 1);
  QNTP_logger_set_stderr(lg, 0);
  QNTP_logger_set_store(lg);
  // Changing the level makes the logger write a line of its own, which takes index 0. The tracing
  // lines are therefore looked for at 1 and 2.
  QNTP_logger_set_level(lg, 0);
  // Bounds of -1 and 1 give 1 - (-1) + 1 = 3 slots, with the current token in slot 1.
  QNTP_rinterp *in = QNTP_rinterp_new(nullptr, 2, -1, 1, 0, lg);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->window_size, 3);
  EXPECT_EQ(in->zero_slot, 1);
  EXPECT_EQ(in->trace, nullptr);
  // The trace member is set only while tracing is on; switching it off puts it back to null.
  QNTP_rinterp_set_tracing(in, 1);
  EXPECT_NE(in->trace, nullptr);
  QNTP_rinterp_set_tracing(in, 0);
  EXPECT_EQ(in->trace, nullptr);
  // After the logger's own line about its level.
  ASSERT_NE(QNTP_logger_msg(lg, 2), nullptr);
  EXPECT_STREQ(QNTP_logger_msg(lg, 1), "NORMALISE [DEBUG] setting tracing : tracing has been enabled");
  EXPECT_STREQ(QNTP_logger_msg(lg, 2), "NORMALISE [DEBUG] setting tracing : tracing has been disabled");
  // Offset 2 is above the upper bound of 1 and is refused. A null token at an offset inside the
  // window is accepted and leaves the slot empty.
  EXPECT_EQ(QNTP_rinterp_set_window(in, 2, nullptr), 0);
  EXPECT_EQ(QNTP_rinterp_set_window(in, -1, nullptr), 1);
  // The interpreter was given the logger, so it is deleted before the logger is.
  QNTP_rinterp_delete(in);
  QNTP_rinterp_delete(nullptr);
  EXPECT_EQ(QNTP_rinterp_apply_rules(nullptr, nullptr, "g"), 0);
  QNTP_logger_delete(lg);
}

}  // namespace
