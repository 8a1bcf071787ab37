// The normaliser stage on a hand-built channel: hold-back of the last tokens, punctuation,
// quotes, abbreviations, the rules of the English test rule set, and rules reaching across the
// tokens of two calls.
#include "textproc/qntp_normalise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/qntp_voidparray.h"
#include "stage_fixture.h"
#include "tests/common/qn_test_files.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxstream.h"
#include "textdata/qntp_toxtoken.h"
#include "textdata/qntp_tpdb.h"
#include "textproc/qntp_rinterp.h"

namespace {

std::string english_rules() {
  return stagetest::read_file(std::string(QN_TEST_DATA_DIR) + "/nrules/english.xml");
}

const char kAbbrev[] =
    "Dr 1 Doctor\n"
    "Mr. 0 Mister\n"
    "BBC 0 british broadcasting corporation\n"
    "St 0 street:st_street\n"
    "kg 0 <say-as interpret-as='unit'/>kilograms</say-as>\n"
    "-Dr 0 minus doctor\n";

// A normaliser over an empty data base, with the rules and abbreviations installed as texts.
struct Norm {
  stagetest::Channel ch;
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  QNTP_toxpool *pool = QNTP_toxpool_new(4, 16, 16);
  QNTP_voidparray *in = QNTP_voidparray_new();
  QNTP_voidparray *owner = QNTP_voidparray_new();
  QNTP_normalise *n = nullptr;

  explicit Norm(const std::string &rules = english_rules(), const char *abbrev = kAbbrev,
                const std::string &config = "")
      : ch(config) {
    ch.rec.env.tpdb = db;
    ch.rec.env.toxpool = pool;
    n = QNTP_normalise_new(ch.get());
    std::fflush(stdout);
    if (n && !rules.empty()) QNTP_normalise_override_rules(n, rules.c_str(), abbrev);
    std::fflush(stdout);
  }
  ~Norm() {
    QNTP_normalise_delete(n);
    QNTP_toxpool_delete(pool);
    QNTP_voidparray_delete(in);
    QNTP_voidparray_delete(owner);
    QNTP_tpdb_delete(db);
  }

  // One chunk of words, each followed by white space as the token parser marks it; the stream
  // the normaliser returns.
  QNTP_toxstream *process(const std::vector<std::string> &words, int flag, bool spaced = true) {
    QNTP_voidparray_clear(in);
    for (const std::string &w : words) {
      QNTP_toxtoken *t = QNTP_toxpool_token(pool);
      QNTP_toxtoken_setparent(t, owner);
      QNTP_toxtoken_set(t, w.c_str(), -1);
      QNTP_toxtoken_setfeat(t, QNTP_TOXFEAT_WSPACE, spaced ? 1 : 0);
      QNTP_voidparray_add(in, t);
    }
    return QNTP_normalise_process(n, in, flag);
  }
  std::vector<QNTP_toxtoken *> feed(const std::vector<std::string> &words, int flag,
                                    bool spaced = true) {
    QNTP_toxstream *out = process(words, flag, spaced);
    std::vector<QNTP_toxtoken *> v;
    for (uint32_t i = 0; i < QNTP_voidparray_sz(out); ++i)
      v.push_back(static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(out, i)));
    return v;
  }
};

// The tables of the English test rule set under rules of a test's own.
std::string english_tables_with(const std::string &rules) {
  std::string text = english_rules();
  size_t at = text.find("<ordering");
  if (at == std::string::npos) return "";
  return text.substr(0, at) + rules + "</RULES>";
}

// Any other figures are read as a number: the last rule of the rule sets below.
const char kCardinalRule[] = R"(
<rule name="cardinal" type="numbers">
  <match><com name="R:digits" in="N+00"/></match>
  <replace><com name="H:number" in="C00" out="O+00:00X"/></replace>
</rule>
)";

// Rules that reach across tokens: a scale word is read with the amount before it and its own
// token emptied; in a fraction of two figures, the one after the slash is read digit by digit
// and the slash (already empty) is left alone; a number after "room" is read digit by digit.
const char kReachingRules[] = R"(
<regex name="money"><![CDATA[^\$([0-9]+)$]]></regex>
<regex name="room"><![CDATA[^[Rr]oom$]]></regex>
<regex name="slash"><![CDATA[^/$]]></regex>
<lookup name="scale"><![CDATA[{'million': 'million', 'billion': 'billion'}]]></lookup>
<ordering name="default" sequence="money numbers"/>
<rule name="money_scaled" type="money">
  <match><com name="R:money" in="T+00"/><com name="L:scale" in="N+01"/></match>
  <replace>
    <com name="H:number" in="C00" out="O+00:00X"/>
    <com name="L:scale" in="C01"/>
    <com val="dollars"/>
    <com val="" out="O+01:00X"/>
  </replace>
</rule>
<rule name="over_digits" type="numbers">
  <match><com name="R:digits" in="N+00"/><com name="R:slash" in="T+01"/><com name="R:digits" in="N+02"/></match>
  <replace>
    <com name="H:number" in="C00" out="O+00:00X"/>
    <com val="over"/>
    <com name="H:asdigits" in="C02" out="O+02:00X"/>
  </replace>
</rule>
<rule name="room_number" type="numbers">
  <match><com name="R:room" in="T-01"/><com name="R:digits" in="N+00"/></match>
  <replace><com name="H:asdigits" in="C01" out="O+00:00X"/></replace>
</rule>
)";

// The words of a text fed in pieces of size tokens (the whole text at once when size is 0),
// the last piece followed by the end of input. Each call's tokens are released as the channel
// releases them after a pass, so that nothing can be read from them later.
std::string words_in_pieces(const std::string &rules, const std::vector<std::string> &text,
                            size_t size) {
  Norm nz(rules);
  std::string words;
  auto take = [&](QNTP_toxstream *out) {
    for (uint32_t i = 0; i < QNTP_voidparray_sz(out); ++i) {
      const char *w =
          QNTP_toxtoken_getnorm(static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(out, i)));
      if (w && *w) words += (words.empty() ? "" : " ") + std::string(w);
    }
    QNTP_toxstream_release_tox(out);
  };
  if (size == 0) size = text.size();
  for (size_t at = 0; at < text.size(); at += size)
    take(nz.process({text.begin() + at, text.begin() + std::min(at + size, text.size())}, 0));
  take(nz.process({}, 1));
  return words;
}

// The text gives the words whole and in pieces of every size.
void expect_words_in_pieces_of_every_size(const std::string &rules,
                                          const std::vector<std::string> &text,
                                          const std::string &want) {
  EXPECT_EQ(words_in_pieces(rules, text, 0), want);
  for (size_t size = 1; size <= text.size(); ++size)
    EXPECT_EQ(words_in_pieces(rules, text, size), want) << "pieces of " << size;
}

std::string norms(const std::vector<QNTP_toxtoken *> &tokens) {
  std::string s;
  for (QNTP_toxtoken *t : tokens) s += (s.empty() ? "" : " ") + std::string(QNTP_toxtoken_getnorm(t));
  return s;
}

// Each token as leading punctuation, norm and trailing punctuation between bars.
std::string pieces(const std::vector<QNTP_toxtoken *> &tokens) {
  std::string s;
  for (QNTP_toxtoken *t : tokens)
    s += std::string(s.empty() ? "" : " ") + QNTP_toxtoken_getprepunc(t) + "|" +
         QNTP_toxtoken_getnorm(t) + "|" + QNTP_toxtoken_getpstpunc(t);
  return s;
}

TEST(Normalise, NullHandlesAndNoDataBase) {
  EXPECT_EQ(QNTP_normalise_new(nullptr), nullptr);
  {
    // Without a data base there are no rules: texts pass on, still held back.
    stagetest::Channel ch;
    QNTP_normalise *n = QNTP_normalise_new(ch.get());
    ASSERT_NE(n, nullptr);
    QNTP_normalise_delete(n);
  }
  QNTP_normalise_delete(nullptr);
  QNTP_normalise_reset(nullptr, nullptr);
  QNTP_normaliser_set_tracing(nullptr, 1);
  EXPECT_EQ(QNTP_normalise_reset_rules(nullptr), 0);
  EXPECT_EQ(QNTP_normalise_get_toxpool(nullptr), nullptr);
}

TEST(Normalise, LastThreeTokensAreHeldBackUntilTheEnd) {
  Norm nz;
  ASSERT_NE(nz.n, nullptr);
  EXPECT_EQ(norms(nz.feed({"one", "two", "three", "four", "five"}, 0)), "one two");
  EXPECT_EQ(norms(nz.feed({}, 1)), "three four five");
  // Too few tokens for any to leave before the end.
  EXPECT_TRUE(nz.feed({"six", "seven"}, 0).empty());
  EXPECT_EQ(norms(nz.feed({"eight"}, 0)), "");
  EXPECT_EQ(norms(nz.feed({"nine"}, 0)), "six");
  EXPECT_EQ(norms(nz.feed({}, 2)), "seven eight nine");
}

TEST(Normalise, HeldTokensSeeTheirRightContextAtTheNextCall) {
  // The abbreviation Dr is only expanded once the next token is known; the hold-back makes
  // the decision wait for it even across chunks.
  Norm nz;
  EXPECT_TRUE(nz.feed({"see", "Dr."}, 0).empty());
  EXPECT_EQ(pieces(nz.feed({"Smith", "today."}, 1)), "|see| |doctor| |smith| |today|.");
}

TEST(Normalise, HeldAbbreviationIsExpandedOnceWhenReleased) {
  Norm nz;
  EXPECT_TRUE(nz.feed({"the", "BBC"}, 0).empty());
  std::vector<QNTP_toxtoken *> out = nz.feed({"said", "so", "today"}, 0);
  std::vector<QNTP_toxtoken *> rest = nz.feed({}, 1);
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(pieces(out), "|the| |british| |broadcasting| |corporation| |said| |so| |today|");
}

TEST(Normalise, RuleEditsOfHeldTokensDoNotDependOnWhereTheChunksEnd) {
  // A rule at a released token writes into the tokens after it, which a chunk boundary may
  // still hold back; a rule at a held token reads the token before it, which may have left.
  // Either way the words must be those of the whole text.
  const std::string rules = english_tables_with(std::string(kReachingRules) + kCardinalRule);
  const std::vector<std::string> text = {"pay", "$3",   "million", "to",  "room", "42",
                                         "and", "$5",   "billion", "to",  "room", "7",
                                         "or",  "12",   "/",       "34",  "now"};
  const std::string want =
      "pay three million dollars to room four two and five billion dollars to room seven or "
      "twelve over three four now";
  expect_words_in_pieces_of_every_size(rules, text, want);
}

// A rule that reads six tokens after its own: four groups of three digits joined by dashes are
// read digit by digit (before the cardinal rule, which reads any other figures as numbers).
const char kFarRules[] = R"(
<regex name="three"><![CDATA[^[0-9]{3}$]]></regex>
<regex name="dash"><![CDATA[^-$]]></regex>
<ordering name="default" sequence="numbers"/>
<rule name="code" type="numbers">
  <match><com name="R:three" in="T+00"/><com name="R:dash" in="T+01"/><com name="R:three" in="T+02"/><com name="R:dash" in="T+03"/><com name="R:three" in="T+04"/><com name="R:dash" in="T+05"/><com name="R:three" in="T+06"/></match>
  <replace>
    <com name="H:asdigits" in="C00" out="O+00:00X"/>
    <com name="H:asdigits" in="C02" out="O+02:00X"/>
    <com name="H:asdigits" in="C04" out="O+04:00X"/>
    <com name="H:asdigits" in="C06" out="O+06:00X"/>
  </replace>
</rule>
)";

TEST(Normalise, RulesThatLookFurtherAheadHoldBackAsManyTokens) {
  const std::string rules = english_tables_with(std::string(kFarRules) + kCardinalRule);
  Norm nz(rules);
  ASSERT_NE(nz.n, nullptr);
  // Six tokens stay for the rule's look-ahead, where three would do for the English test rules.
  EXPECT_EQ(norms(nz.feed({"one", "two", "three", "four", "five", "six", "seven", "eight"}, 0)),
            "one two");
  EXPECT_EQ(norms(nz.feed({}, 1)), "three four five six seven eight");
  const std::vector<std::string> text = {"dial", "123", "-", "456", "-",   "789", "-",
                                         "012",  "or",  "123", "-", "456", "now"};
  const std::string want =
      "dial one two three four five six seven eight nine zero one two or one hundred twenty - "
      "three four hundred fifty - six now";
  expect_words_in_pieces_of_every_size(rules, text, want);
}

TEST(Normalise, TokenBeforeAChunkKeepsItsTagsForTheRules) {
  // The tagged token leaves with the first call and goes back to the pool; the rule at the next
  // token still finds its tag.
  Norm nz(english_tables_with(R"(
<ordering name="default" sequence="numbers"/>
<rule name="stressed_number" type="numbers">
  <match><com name="X:emphasis" in="T-01"/><com name="R:digits" in="N+00"/></match>
  <replace><com val="stressed" out="O+00:00X"/></replace>
</rule>
<rule name="cardinal" type="numbers">
  <match><com name="R:digits" in="N+00"/></match>
  <replace><com name="H:number" in="C00" out="O+00:00X"/></replace>
</rule>
)"));
  ASSERT_NE(nz.n, nullptr);
  QNTP_voidparray_clear(nz.in);
  for (const char *w : {"w", "big", "7", "x", "y"}) {
    QNTP_toxtoken *t = QNTP_toxpool_token(nz.pool);
    QNTP_toxtoken_setparent(t, nz.owner);
    QNTP_toxtoken_set(t, w, -1);
    QNTP_toxtoken_setfeat(t, QNTP_TOXFEAT_WSPACE, 1);
    if (std::string(w) == "big") {
      QNTP_toxtag *g = QNTP_toxpool_tag(nz.pool);
      QNTP_toxtag_clear(g);
      QNTP_toxtag_init(g, t, "emphasis", -1, QNTP_TAGTYPE_STARTEND);
      QNTP_toxtoken_addtag(t, g);
    }
    QNTP_voidparray_add(nz.in, t);
  }
  QNTP_toxstream *out = QNTP_normalise_process(nz.n, nz.in, 0);
  ASSERT_EQ(QNTP_voidparray_sz(out), 2u);
  QNTP_toxstream_release_tox(out);
  QNTP_voidparray_clear(nz.in);
  out = QNTP_normalise_process(nz.n, nz.in, 1);
  std::vector<QNTP_toxtoken *> rest;
  for (uint32_t i = 0; i < QNTP_voidparray_sz(out); ++i)
    rest.push_back(static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(out, i)));
  EXPECT_EQ(norms(rest), "stressed x y");
  QNTP_toxstream_release_tox(out);
  // A stretch ends at a non-zero flag: the next one starts without the tokens before it.
  EXPECT_EQ(nz.n->context_len, 0u);
}

TEST(Normalise, ResetWhileHoldingTokensLogsTheLoss) {
  Norm nz;
  nz.feed({"a", "b"}, 0);
  QNTP_normalise_reset(nz.n, nz.ch.get());
  EXPECT_NE(nz.ch.messages().find("Normalise context lost"), std::string::npos)
      << nz.ch.messages();
  EXPECT_TRUE(nz.feed({}, 1).empty());
}

TEST(Normalise, Abbreviations) {
  struct Case {
    const char *name;
    std::vector<std::string> words;
    const char *want;  // pieces of the output tokens
  } cases[] = {
      {"flagged entry drops the full stop", {"Dr.", "Smith"}, "|doctor| |smith|"},
      {"entry with its full stop consumes it", {"Mr.", "Smith"}, "|mister| |smith|"},
      {"leading punctuation stays", {"(Dr.", "Smith)"}, "(|doctor| |smith|)"},
      {"three words become three tokens", {"BBC"},
       "|british| |broadcasting| |corporation|"},
      {"no entry", {"Drs."}, "|drs|."},
  };
  for (const Case &c : cases) {
    Norm nz;
    EXPECT_EQ(pieces(nz.feed(c.words, 1)), c.want) << c.name;
  }
}

TEST(Normalise, ExpansionWordsAreSplitIntoTokensJoinedByWhiteSpace) {
  Norm nz;
  std::vector<QNTP_toxtoken *> out = nz.feed({"BBC"}, 1);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(QNTP_toxtoken_getfeat(out[0], QNTP_TOXFEAT_WSPACE));
  EXPECT_TRUE(QNTP_toxtoken_getfeat(out[1], QNTP_TOXFEAT_WSPACE));
  EXPECT_TRUE(QNTP_toxtoken_getfeat(out[2], QNTP_TOXFEAT_WSPACE));  // the source's own
  for (QNTP_toxtoken *t : out) EXPECT_EQ(t->continuation, nullptr);
}

TEST(Normalise, ExpansionWordWithColonSetsTheLexEntry) {
  Norm nz;
  std::vector<QNTP_toxtoken *> out = nz.feed({"St"}, 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_STREQ(QNTP_toxtoken_getnorm(out[0]), "street");
  EXPECT_STREQ(QNTP_toxtoken_tagval(out[0], "lex", "entry"), "st_street");
}

TEST(Normalise, ExpansionTagIsPlacedOnTheToken) {
  Norm nz;
  std::vector<QNTP_toxtoken *> out = nz.feed({"kg"}, 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_STREQ(QNTP_toxtoken_getnorm(out[0]), "kilograms");
  EXPECT_STREQ(QNTP_toxtoken_tagval(out[0], "say-as", "interpret-as"), "unit");
}

TEST(Normalise, ChineseAndJapaneseSpansAreSearchedFromInsideToo) {
  // Without blanks between tokens an abbreviation may begin at the punctuation between two of
  // them; only these languages look there.
  struct Case {
    const char *language;
    const char *want;
  } cases[] = {
      {"zh", "|abc| |minus| |doctor|"},
      {"ja", "|abc| |minus| |doctor|"},
      {"en", "|abc|- |dr|"},
  };
  for (const Case &c : cases) {
    Norm nz;
    nz.n->language = c.language;
    EXPECT_EQ(pieces(nz.feed({"abc-", "Dr"}, 1, false)), c.want) << c.language;
  }
}

TEST(Normalise, RulesExpandNumbersAndNumerals) {
  struct Case {
    std::vector<std::string> words;
    const char *want;
  } cases[] = {
      {{"23"}, "twenty - three"},
      {{"5,000,000,000"}, "five billion"},
      {{"Henry", "XIV"}, "henry fourteen"},
      {{"I", "am"}, "i am"},  // a word in capitals of one letter is left to the lexicon
      {{"A4", "paper"}, "a four paper"},
      {{"costs", "12."}, "costs twelve"},
  };
  for (const Case &c : cases) {
    Norm nz;
    EXPECT_EQ(norms(nz.feed(c.words, 1)), c.want) << c.words[0];
  }
}

TEST(Normalise, PunctuationQuotesAndTypographicMarks) {
  struct Case {
    std::vector<std::string> words;
    const char *want;
  } cases[] = {
      {{"\xE2\x80\x9CHello,\xE2\x80\x9D", "she", "said."}, "\"|hello|,\" |she| |said|."},
      {{"'quoted'", "word"}, "'|quoted|' |word|"},
      {{"the", "dogs'", "bone"}, "|the| |dogs'| |bone|"},
      {{"'open", "and", "shut'"}, "'|open| |and| |shut|'"},
      {{"don\xE2\x80\x99t"}, "|don't|"},
  };
  for (const Case &c : cases) {
    Norm nz;
    EXPECT_EQ(pieces(nz.feed(c.words, 1)), c.want) << c.words[0];
  }
}

TEST(Normalise, QuoteStateIsNotCountedTwiceForHeldTokens) {
  // The opening quote leaves with the first chunk while the closing one is held back: seen again
  // at the next call, shut' must still close the quote rather than keep it as part of the word.
  Norm nz;
  std::vector<QNTP_toxtoken *> out = nz.feed({"'open", "a", "b", "shut'"}, 0);
  ASSERT_EQ(out.size(), 1u);
  std::vector<QNTP_toxtoken *> rest = nz.feed({}, 1);
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(pieces(out), "'|open| |a| |b| |shut|'");
}

TEST(Normalise, WithoutOrderingTokensStillLeaveNormalised) {
  std::string rules = english_rules();
  size_t at = rules.find("<ordering");
  ASSERT_NE(at, std::string::npos);
  rules.erase(at, rules.find("/>", at) + 2 - at);
  Norm nz(rules);
  EXPECT_EQ(pieces(nz.feed({"Dr.", "23."}, 1)), "|doctor| |23|.");
  EXPECT_NE(nz.ch.messages().find("Invalid rule ordering"), std::string::npos)
      << nz.ch.messages();
}

TEST(Normalise, UnknownGroupIsLoggedAndSkipped) {
  std::string rules = english_rules();
  size_t at = rules.find("sequence=\"");
  ASSERT_NE(at, std::string::npos);
  rules.insert(at + 10, "nosuchgroup ");
  Norm nz(rules);
  EXPECT_EQ(norms(nz.feed({"7"}, 1)), "seven");
  EXPECT_NE(nz.ch.messages().find("Invalid rule group"), std::string::npos) << nz.ch.messages();
}

TEST(Normalise, InactiveNormaliserKeepsTheTexts) {
  Norm nz(english_rules(), kAbbrev, "<tpconfig><normalise active='False'/></tpconfig>");
  EXPECT_EQ(norms(nz.feed({"Dr.", "23", "\xE2\x80\x9CHi\xE2\x80\x9D"}, 1)),
            "Dr. 23 \xE2\x80\x9CHi\xE2\x80\x9D");
}

TEST(Normalise, OverrideCanBeRemoved) {
  Norm nz;
  // An override runs with tracing on; switching it off reaches the interpreter.
  ASSERT_NE(nz.n->interp, nullptr);
  EXPECT_NE(nz.n->interp->trace, nullptr);
  QNTP_normaliser_set_tracing(nz.n, 0);
  EXPECT_EQ(nz.n->interp->trace, nullptr);
  EXPECT_EQ(QNTP_normalise_reset_rules(nz.n), 1);
  EXPECT_EQ(QNTP_normalise_reset_rules(nz.n), 0);
  // The data base has no rule set: the texts pass on as they are.
  EXPECT_EQ(norms(nz.feed({"Dr.", "23"}, 1)), "Dr. 23");
}

TEST(Normalise, LongTokenIsNotLookedUpAsAnAbbreviation) {
  Norm nz;
  std::string longword(100, 'x');
  EXPECT_EQ(norms(nz.feed({longword, "Dr."}, 1)), longword + " doctor");
}

TEST(Normalise, ModuleLogHoldsEachPassesTokens) {
  qntest::TempDir tmp("normlog");
  ASSERT_FALSE(tmp.path.empty());
  const char *dir = tmp.c_str();
  stagetest::Channel ch;
  QNTP_logger_set_logfile(ch.rec.env.logger, dir);
  QNTP_logger_set_logmoduleoutput(ch.rec.env.logger, 1);
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  QNTP_toxpool *pool = QNTP_toxpool_new(2, 8, 8);
  ch.rec.env.tpdb = db;
  ch.rec.env.toxpool = pool;
  QNTP_normalise *n = QNTP_normalise_new(ch.get());
  ASSERT_NE(n, nullptr);
  QNTP_voidparray *in = QNTP_voidparray_new();
  QNTP_voidparray *owner = QNTP_voidparray_new();
  // Each pass appends its released tokens; a pass after a finished stretch starts the file again.
  const std::vector<std::vector<std::string>> passes = {
      {"alpha", "beta", "gamma", "delta"}, {}, {"epsilon"}};
  const int flags[] = {0, 1, 1};
  for (size_t p = 0; p < passes.size(); ++p) {
    QNTP_voidparray_clear(in);
    for (const std::string &w : passes[p]) {
      QNTP_toxtoken *t = QNTP_toxpool_token(pool);
      QNTP_toxtoken_setparent(t, owner);
      QNTP_toxtoken_set(t, w.c_str(), -1);
      QNTP_voidparray_add(in, t);
    }
    QNTP_toxstream_release_tox(QNTP_normalise_process(n, in, flags[p]));
    if (p == 1) {
      std::string log = stagetest::read_file(std::string(dir) + "/normalise_job.log");
      EXPECT_NE(log.find("alpha"), std::string::npos) << log;
      EXPECT_NE(log.find("delta"), std::string::npos) << log;
    }
  }
  std::string log = stagetest::read_file(std::string(dir) + "/normalise_job.log");
  EXPECT_EQ(log.find("alpha"), std::string::npos) << log;
  EXPECT_NE(log.find("epsilon"), std::string::npos) << log;
  QNTP_normalise_delete(n);
  QNTP_voidparray_delete(in);
  QNTP_voidparray_delete(owner);
  QNTP_toxpool_delete(pool);
  QNTP_tpdb_delete(db);
}

}  // namespace
