// The accent stage on hand-made spurts: Japanese phrases through the rule tables of a small
// fixture data base (tests/data/jpaccent/) with the accent marks worked out by hand, the rule
// patterns and replacements one by one, accent-connection rules, Swedish and Norwegian compound
// stress and stress markup, and spurts of other languages passed on unchanged.
#include "textproc/qntp_jpaccent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/qntp_hashstrarray.h"
#include "tests/textdata/tpdb_fixture.h"
#include "tests/textproc/spurt_fixture.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"

namespace {

const int kJoined = QNTP_TOXFEAT_HOMOGRAPH;
const int kContinues = QNTP_TOXFEAT_DISAMBIGUATED;

// A table whose one rule never matches: a table the stage has, that changes nothing.
const char kNoRules[] = "(nothing-is-this) 0\n";

// The stored rule table of a text in the word-map text form ("pattern replacement" lines).
std::string table(const std::string &text) {
  QNTP_hashstrarray *m = QNTP_deserialise_hashstrarray(text.c_str());
  std::string b = spurttest::stored(QNTP_tpobj_jpaccent_write, m);
  QNTP_hashstrarray_delete(m);
  return b;
}

std::string fixture(const char *name) {
  return stagetest::read_file(std::string(QN_TEST_DATA_DIR) + "/jpaccent/" + name);
}

tpdbtest::Header header(const char *lang) {
  return {{"MAJOR_VERSION", "6"}, {"MINOR_VERSION", "1"}, {"REVISION_NUMBER", "0"},
          {"LANGUAGE", lang},     {"REGION", "xx"}};
}

tpdbtest::Objects tables(const std::string &compound, const std::string &accent,
                         const std::string &numbers) {
  return {{"TPOBJ_JPACCENT:COMPOUND", table(compound)},
          {"TPOBJ_JPACCENT:ACCENT", table(accent)},
          {"TPOBJ_JPACCENT:NUMBERS", table(numbers)}};
}

// One word of a spurt as the stages before this one leave it.
struct Word {
  std::string norm, pos, phonemes;
  std::string atype = "", mora = "", acon = "", aconr = "*";
  bool joined = false;      // feature 7 on arrival
  bool strong_break = false;  // a "break" tag of type 4
  bool continues = false;   // feature 8: a compound piece that goes on in the next token
  std::string stress = "";  // "lex" "stress" markup
  std::string compound = "";  // "lex" "compound"
};

struct Stage {
  spurttest::Env env;
  QNTP_jpaccent *s;
  Stage(const tpdbtest::Objects &objects, const char *lang)
      : env(objects, "", header(lang)), s(QNTP_jpaccent_new(env.get())) {}
  ~Stage() { QNTP_jpaccent_delete(s); }

  QNTP_toxspurt *spurt(const std::vector<Word> &words) {
    std::vector<std::string> norms;
    for (const Word &w : words) norms.push_back(w.norm);
    QNTP_toxspurt *sp = env.spurt(norms);
    for (size_t i = 0; i < words.size(); ++i) {
      const Word &w = words[i];
      QNTP_toxtoken *t = spurttest::token_of(sp, static_cast<int64_t>(i));
      QNTP_toxtoken_setpos(t, w.pos.c_str(), -1, nullptr, 0);
      std::vector<std::pair<std::string, std::string>> lex = {{"phonemes", w.phonemes}};
      if (!w.stress.empty()) lex.push_back({"stress", w.stress});
      if (!w.compound.empty()) lex.push_back({"compound", w.compound});
      env.pool.tag(t, "lex", QNTP_TAGTYPE_STARTEND, lex);
      // "acon" before "aconr": setting an attribute replaces the first one whose name begins
      // with the name given.
      std::vector<std::pair<std::string, std::string>> jtag;
      if (!w.acon.empty()) jtag.push_back({"acon", w.acon});
      jtag.push_back({"aconr", w.aconr});
      if (!w.atype.empty()) jtag.push_back({"atype", w.atype});
      if (!w.mora.empty()) jtag.push_back({"mora", w.mora});
      env.pool.tag(t, "jtag", QNTP_TAGTYPE_STARTEND, jtag);
      if (w.strong_break) env.pool.tag(t, "break", QNTP_TAGTYPE_CLOSED, {{"type", "4"}});
      QNTP_toxtoken_setfeat(t, kJoined, w.joined ? 1 : 0);
      QNTP_toxtoken_setfeat(t, kContinues, w.continues ? 1 : 0);
    }
    return sp;
  }
  // The words' pronunciations after the stage, joined by " | ".
  std::string run(const std::vector<Word> &words) {
    QNTP_voidparray_clear(env.spurts);
    QNTP_toxspurt *sp = spurt(words);
    QNTP_toxspstream *out = QNTP_jpaccent_process(s, env.spurts, 1);
    EXPECT_EQ(QNTP_voidparray_sz(out), 1u);
    EXPECT_EQ(QNTP_voidparray_idx(out, 0), sp);
    std::string all;
    for (const std::string &p : spurttest::lex_vals(sp, "phonemes")) all += (all.empty() ? "" : " | ") + p;
    return all;
  }
  std::string jtag(int64_t i, const char *attribute) {
    QNTP_toxspurt *sp = QNTP_toxspurt_cast(QNTP_voidparray_idx(env.spurts, 0));
    const char *v = QNTP_toxtoken_tagval(spurttest::token_of(sp, i), "jtag", attribute);
    return v ? v : "-";
  }
};

Word noun(const char *norm, const char *phonemes, const char *atype, const char *mora) {
  Word w;
  w.norm = norm;
  w.pos = "meishi";
  w.phonemes = phonemes;
  w.atype = atype;
  w.mora = mora;
  return w;
}

Word with(Word w, const char *pos, const char *acon = "", const char *aconr = "*") {
  w.pos = pos;
  w.acon = acon;
  w.aconr = aconr;
  return w;
}

Word joined(Word w) {
  w.joined = true;
  return w;
}

Word broken(Word w) {
  w.strong_break = true;
  return w;
}

struct PhraseCase {
  const char *what;
  std::vector<Word> words;
  const char *marks;
};

// The fixture data base: accent types, mora positions and the rules' phrases, each worked out by
// hand from the tables in tests/data/jpaccent/.
TEST(Jpaccent, PhrasesOfTheFixtureDataBase) {
  Stage st(tables(fixture("compound.txt"), fixture("accent.txt"), fixture("numbers.txt")), "ja");
  ASSERT_NE(st.env.db, nullptr);
  ASSERT_NE(st.s, nullptr);
  const Word hanashika = noun("hanashika", "h a0 n a0 sh i0 k a0", "3", "4");
  const Word sakura = noun("sakura", "s a0 k u0 r a0", "0", "3");
  const Word neko = noun("neko", "n e1 k o0", "1", "2");
  const Word otoko = noun("otoko", "o0 t o0 k o0", "3", "3");
  const Word sama = with(noun("sama", "s a0 m a0", "0", "2"), "setsubi");
  const Word no = with(noun("no", "n o0", "0", "1"), "joshi");
  const Word ga = with(noun("ga", "g a0", "0", "1"), "joshi");
  const Word ni = with(noun("ni", "n i1", "1", "1"), "suushi");
  const char *const kF2 = "meishi-sahen%F2@2/meishi%F2@0";
  const PhraseCase cases[] = {
      // Mora k of atype k carries the nucleus, the morae between the first and it are high.
      {"atype 3 of four morae", {hanashika}, "h a0 n a2 sh i1 k a0"},
      {"atype 0: flat after the first mora", {sakura}, "s a0 k u2 r a2"},
      {"atype 1: the first mora only", {neko}, "n e1 k o0"},
      // A suffix joins the noun's phrase; the phrase's nucleus moves to the suffix's first mora.
      {"noun and suffix", {neko, sama}, "n e0 k o2 | s a1 m a0"},
      // An F2 suffix: after a plain noun its acon's second alternative gives 0, so the nucleus
      // stays on the noun's last mora.
      {"noun and F2 suffix", {neko, with(sama, "setsubi", kF2, "F2")}, "n e0 k o1 | s a0 m a0"},
      // After a sahen noun the first alternative: 2 morae past the noun's last.
      {"sahen noun and F2 suffix",
       {with(noun("kaku", "k a1 k u0", "1", "2"), "meishi-sahen"), with(sama, "setsubi", kF2, "F2")},
       "k a0 k u2 | s a2 m a1"},
      // A particle joins the phrase and continues its count.
      {"flat noun and particle", {sakura, no}, "s a0 k u2 r a2 | n o2"},
      {"accented noun and ga", {otoko, ga}, "o0 t o2 k o1 | g a0"},
      {"accented noun and no: flat", {otoko, no}, "o0 t o2 k o2 | n o2"},
      // A strong break ends the compound window: the particle starts its own phrase.
      {"particle after a strong break", {broken(sakura), ga}, "s a0 k u2 r a2 | g a0"},
      // An interjection starts its own phrase even when an earlier stage joined it.
      {"interjection", {neko, joined(with(noun("aa", "a1 a0", "1", "2"), "kandoushi"))},
       "n e1 k o0 | a1 a0"},
      {"joined word without a rule", {neko, joined(with(noun("aa", "a1 a0", "1", "2"), "fukushi"))},
       "n e1 k o0 | a0 a0"},
      // Numbers: the first rule that matches decides.
      {"number and hon", {ni, with(noun("hon", "h o0 n n", "0", "2"), "josuushi")}, "n i1 | h o0 n n"},
      {"number and ko", {ni, with(noun("ko", "k o0", "0", "1"), "josuushi")}, "n i0 | k o1"},
      // A geminate (Q) and a doubled consonant are morae of their own.
      {"geminate and moraic consonant", {noun("kitte", "k i0 Q t e0 n n", "3", "4")}, "k i0 Q t e1 n n"},
  };
  for (const PhraseCase &c : cases) EXPECT_EQ(st.run(c.words), c.marks) << c.what;
  // The phrase marks of the rules themselves.
  st.run({neko, sama});
  EXPECT_EQ(st.jtag(0, "atype"), "3");
  EXPECT_EQ(st.jtag(1, "top"), "0");
  st.run({neko, joined(with(noun("aa", "a1 a0", "1", "2"), "kandoushi"))});
  EXPECT_EQ(st.jtag(1, "top"), "1");
  EXPECT_EQ(st.env.channel.messages(), "");
  // The tables set by hand replace the data base's: without them nothing is done.
  QNTP_jpaccent_set_tables(st.s, nullptr, nullptr, nullptr);
  EXPECT_EQ(st.run({neko, sama}), "n e1 k o0 | s a0 m a0");
}

// One compound rule ("1": join) over a three-word phrase; the middle word is the current one
// unless said otherwise. Words: a meishi-futsuu-ippan "neko" (aconr F2, atype 1), b joshi "ga"
// (atype 0), c doushi-jiritsu "naku" (atype 2).
struct PatternCase {
  const char *pattern;
  bool joins_second;  // the rule matched at the second word
  bool joins_third;
};

TEST(Jpaccent, PatternParts) {
  const PatternCase cases[] = {
      {"[meishi]-[joshi]", true, false},
      {"[meishi-]-[joshi]", true, false},          // first part
      {"[-futsuu]-[joshi]", true, false},          // second part
      {"[meishi-futsuu]-[joshi]", true, false},    // both
      {"[meishi-koyuu]-[joshi]", false, false},
      {"[joshi-]", false, false},                  // a '-' needs a value with one
      {"[mei*]-[joshi]", true, false},             // prefix
      {"[*shi]", true, false},                     // suffix: joshi, not doushi-jiritsu
      {"[*]-[*]", true, true},
      {"{ippan}-[joshi]", true, false},            // after the second '-'
      {"{jiritsu}", false, false},                 // doushi-jiritsu has one '-' only
      {"(neko)-(ga)", true, false},
      {"(ne*o)-(ga)", true, false},                // prefix and suffix
      {"(neko|inu)-(ga|wa)", true, false},
      {"<F2>-[joshi]", true, false},
      {"<F3>-[joshi]", false, false},
      {"[*]--[doushi]", false, true},              // two back: neko
      {"(^)--[joshi]", true, false},               // two back from the second word: before the spurt
      {"[joshi]+($)", false, false},
      {"[doushi]+($)", false, true},               // after the last word
      {"[joshi]+[doushi]", true, false},
      {"{P+}", true, false},                       // the word before is accented
      {"{P0}", false, true},
      {"{C0}", true, false},
      {"{C+}", false, true},
      {"{T0}[joshi]", true, false},                // no word joined: the head is ga itself
  };
  Word a = with(noun("neko", "n e1 k o0", "1", "2"), "meishi-futsuu-ippan", "F2", "F2");
  Word b = with(noun("ga", "g a0", "0", "1"), "joshi");
  Word c = with(noun("naku", "n a0 k u2", "2", "2"), "doushi-jiritsu");
  for (const PatternCase &pc : cases) {
    Stage st(tables(std::string(pc.pattern) + " 1\n", kNoRules, kNoRules), "ja");
    st.run({a, b, c});
    EXPECT_EQ(st.jtag(1, "top"), pc.joins_second ? "0" : "-") << pc.pattern;
    EXPECT_EQ(st.jtag(2, "top"), pc.joins_third ? "0" : "-") << pc.pattern;
    EXPECT_EQ(st.env.channel.messages(), "") << pc.pattern;
  }
}

TEST(Jpaccent, BadRulesAreReportedAndGoOn) {
  Word a = noun("neko", "n e1 k o0", "1", "2");
  Word b = with(noun("ga", "g a0", "0", "1"), "joshi");
  struct Case {
    const char *compound;
    bool joins;
    const char *message;
  };
  const Case cases[] = {
      {"[meishi]x-[joshi] 1\n", true, "Character not valid in rule.\n"},
      {"[meishi]-[joshi 1\n", false, "Illegal archiphoneme rule, ignored.\n"},
      {"[joshi] C(1)?\n", false, "Unknown character in rule replacement.\n"},
  };
  for (const Case &c : cases) {
    Stage st(tables(c.compound, kNoRules, kNoRules), "ja");
    st.run({a, b});
    EXPECT_EQ(st.jtag(1, "top"), c.joins ? "0" : "-") << c.compound;
    EXPECT_NE(st.env.channel.messages().find(c.message), std::string::npos) << c.compound;
  }
  // A word without atype is reported and gets no nucleus.
  Stage st(tables(kNoRules, kNoRules, kNoRules), "ja");
  Word bare = noun("x", "a0 a0", "", "2");
  EXPECT_EQ(st.run({bare}), "a0 a2");
  EXPECT_NE(st.env.channel.messages().find("Token does not have atype set\n"), std::string::npos);
}

// Replacement expressions: the atype they leave on their target, on the phrase neko (atype 1,
// mora 2, acon "meishi%X@4/Y@7") + ga (joined, atype 0, mora 1, acon "Z@5") + naku (joined,
// atype 2, mora 2), the rule matching at naku.
TEST(Jpaccent, ReplacementExpressions) {
  struct Case {
    const char *replacement;
    int64_t target;
    const char *atype;
  };
  const Case cases[] = {
      {"T(3)", 0, "3"},            // a number in brackets
      {"C(3)", 2, "3"},
      {"P(3)", 1, "3"},
      {"C{P}", 2, "0"},            // the atype of the word before
      {"C{T}", 2, "1"},            // of the phrase head
      {"TM+1)", 0, "4"},           // morae before the current word, and one
      {"TMC", 0, "2"},             // M applied to a word: its own morae (naku: 2)
      {"T{T}+2)", 0, "3"},
      {"T(2)+(3)", 0, "5"},
      {"T(2)-3)", 0, "2"},         // '-' adds nothing
      {"TM)+1)", 0, "4"},          // ')' consumes what it applies: the sum counts once
      {"T+5", 0, "0"},             // a number still pending at the end adds nothing
      {"TA", 0, "0"},              // naku's acon is none: 0
      {"1", 2, "2"},               // "1" joins, the atype stays
  };
  Word a = noun("neko", "n e1 k o0", "1", "2");
  a.acon = "meishi%X@4/Y@7";
  Word b = joined(with(noun("ga", "g a0", "0", "1"), "joshi", "Z@5"));
  Word c = joined(with(noun("naku", "n a0 k u2", "2", "2"), "doushi"));
  for (const Case &k : cases) {
    Stage st(tables(std::string("[doushi] ") + k.replacement + "\n", kNoRules, kNoRules), "ja");
    st.run({a, b, c});
    EXPECT_EQ(st.jtag(k.target, "atype"), k.atype) << k.replacement;
  }
  // A: the acon number of the current word for the part of speech before it.
  Stage st(tables("[joshi] TA\n", kNoRules, kNoRules), "ja");
  st.run({a, b, c});
  EXPECT_EQ(st.jtag(0, "atype"), "5");
  Stage none(tables("[joshi] A\n", kNoRules, kNoRules), "ja");
  none.run({a, b, c});
  EXPECT_NE(none.env.channel.messages().find("The jtag has not been set.\n"), std::string::npos);
}

TEST(Jpaccent, AccentConnectionRules) {
  struct Case {
    const char *acon, *prevpos;
    int32_t index;
    const char *rule;
    int32_t number;
  };
  const Case cases[] = {
      {"F2", "meishi", 0, "F2", 0},
      {"F2@3", "", 0, "F2", 3},
      {"doushi%F3@2/meishi%F2@1", "meishi-futsuu", 1, "F2", 1},
      {"doushi%F3@2/meishi%F2@1", "doushi", 0, "F3", 2},
      {"doushi%F3@2/meishi%F2@1", "joshi", -1, "*", 0},
      {"mei%meishi%C1@4/C2", "meishi", 0, "C1", 4},  // every condition a prefix
      {"mei%shi%C1@4/C2", "meishi", 1, "C2", 0},     // "shi" is none
      {"mei%ka%C1@4/C2", "meishi", 1, "C2", 0},
      {"%C5@1", "x", 0, "C5", 1},                      // an empty condition always holds
      {"", "meishi", -1, "*", 0},
  };
  QNTP_dystr *rule = QNTP_dystr_new(nullptr, 16);
  for (const Case &c : cases) {
    int32_t number = -9;
    EXPECT_EQ(QNTP_accentjp_get_aconrule(c.acon, c.prevpos, rule, &number), c.index) << c.acon;
    EXPECT_STREQ(QNTP_dystr_cstr(rule), c.rule) << c.acon;
    EXPECT_EQ(number, c.number) << c.acon;
  }
  EXPECT_EQ(QNTP_accentjp_get_aconrule(nullptr, nullptr, rule, nullptr), -1);
  EXPECT_STREQ(QNTP_dystr_cstr(rule), "*");
  EXPECT_EQ(QNTP_accentjp_get_aconrule("F1/F2", nullptr, nullptr, nullptr), 0);
  QNTP_dystr_delete(rule);
}

Word piece(const char *norm, const char *phonemes, bool continues) {
  Word w;
  w.norm = norm;
  w.pos = "nn";
  w.phonemes = phonemes;
  w.continues = continues;
  return w;
}

TEST(Jpaccent, NordicCompoundStress) {
  struct Case {
    const char *lang;
    std::vector<Word> words;
    const char *out;
  };
  Word first1 = piece("dag", "d a1 g", true);
  Word mid1 = piece("s", "s a1", true);
  Word last1 = piece("tidning", "t i1 d n i0 ng", false);
  Word no_first = piece("hus", "h u1 s", true);
  no_first.compound = "2";
  const Case cases[] = {
      // sv: the first piece's 1 becomes 0, the middle one's 0, the last one's stays 0.
      {"sv", {first1, mid1, last1}, "d a0 g . s a0 . t i0 d n i0 ng |  | "},
      {"sv", {piece("hus", "h u4 s", true), piece("bil", "b i1 l a3 r2", false)},
       "h u3 s . b i0 l a0 r2 | "},
      // no: a first piece with one digit takes the "compound" digit.
      {"no", {no_first, piece("vegg", "v e4 g", false)}, "h u2 s . v e2 g | "},
      {"no", {piece("hus", "h u1 s a3", true), piece("vegg", "v e1 g", false)}, "h u0 s a3 . v e0 g | "},
      // A word that is no compound keeps its digits.
      {"sv", {piece("hus", "h u1 s", false)}, "h u1 s"},
  };
  for (const Case &c : cases) {
    Stage st({}, c.lang);
    ASSERT_NE(st.env.db, nullptr);
    EXPECT_EQ(st.run(c.words), c.out) << c.lang << " " << c.words[0].phonemes;
    QNTP_toxspurt *sp = QNTP_toxspurt_cast(QNTP_voidparray_idx(st.env.spurts, 0));
    if (c.words.size() > 1) {
      EXPECT_EQ(spurttest::norms(sp)[1], "");
    }
  }
  Stage st({}, "sv");
  st.run({first1, mid1, last1});
  QNTP_toxspurt *sp = QNTP_toxspurt_cast(QNTP_voidparray_idx(st.env.spurts, 0));
  EXPECT_EQ(spurttest::norms(sp), (std::vector<std::string>{"dagstidning", "", ""}));
  // The spurt ends inside a compound: reported, the pieces joined so far kept.
  testing::internal::CaptureStderr();
  EXPECT_EQ(st.run({first1, mid1}), "d a0 g . s a0 | ");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Pos: 0; norm: dags\n"), std::string::npos);
  EXPECT_NE(st.env.channel.messages().find("Broken compound encountered!\n"), std::string::npos);
}

TEST(Jpaccent, NordicStressMarkup) {
  Word a = piece("a", "a1 b a0", false);
  a.stress = "stress2";
  Word b = piece("b", "b e1", false);
  b.stress = "stress2";
  Word c = piece("c", "c o2 d i1", false);
  c.stress = "stress2";
  Word d = piece("d", "d u1 e4", false);
  d.stress = "stress3";
  struct Case {
    std::vector<Word> words;
    const char *out;
  };
  const Case cases[] = {
      {{a}, "a2 b a0"},                 // no 2 in the spurt yet: 2
      {{a, b}, "a2 b a0 | b e2"},       // the rewritten 2 does not count
      {{c, b}, "c o2 d i0 | b e0"},     // after a 2: 0
      {{d}, "d u3 e3"},
  };
  for (const Case &k : cases) {
    Stage st({}, "sv");
    EXPECT_EQ(st.run(k.words), k.out) << k.words[0].phonemes;
  }
}

// The channel of a Japanese data base makes the stage and binds it to the data base's tables,
// again after a voice switch.
TEST(Jpaccent, ChannelStageUsesTheDataBaseTables) {
  Stage st(tables(fixture("compound.txt"), fixture("accent.txt"), fixture("numbers.txt")), "ja");
  ASSERT_NE(st.env.db, nullptr);
  QNTP_tpc *c = QNTP_tpc_newtype(st.env.db, nullptr, 1, "job", QNTP_TPC_TYPE_SPURT);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->jpaccent, nullptr);
  Word neko = noun("neko", "n e1 k o0", "1", "2");
  Word sama = with(noun("sama", "s a0 m a0", "0", "2"), "setsubi");
  for (int round = 0; round < 2; ++round) {
    QNTP_voidparray_clear(st.env.spurts);
    QNTP_toxspurt *sp = st.spurt({neko, sama});
    QNTP_jpaccent_process(c->jpaccent, st.env.spurts, 1);
    EXPECT_EQ(spurttest::lex_vals(sp, "phonemes"), (std::vector<std::string>{"n e0 k o2", "s a1 m a0"}));
    QNTP_tpc_reset_tpdb(c, st.env.db);
  }
  QNTP_tpc_delete(c);
}

// Rule tables whose stored bytes do not hold together are refused when the data base is read.
TEST(Jpaccent, CorruptRuleTablesAreRefused) {
  std::string good = table(fixture("accent.txt"));
  const std::string bad[] = {"", std::string("\xff\xff\xff\x7f", 4), good.substr(0, good.size() / 2),
                             good.substr(0, good.size() - 1)};
  for (const std::string &b : bad) {
    tpdbtest::Objects objects = tables(fixture("compound.txt"), fixture("accent.txt"), fixture("numbers.txt"));
    objects[1].second = b;
    spurttest::Env env(objects, "", header("ja"));
    EXPECT_EQ(env.db, nullptr) << b.size();
  }
}

TEST(Jpaccent, OtherLanguagesPassUnchanged) {
  Word a = noun("neko", "n e1 k o0", "1", "2");
  Word b = with(noun("sama", "s a0 m a0", "0", "2"), "setsubi");
  // A Japanese data base without all three tables, and English without any.
  Stage partial({{"TPOBJ_JPACCENT:COMPOUND", table(fixture("compound.txt"))}}, "ja");
  EXPECT_EQ(partial.run({a, b}), "n e1 k o0 | s a0 m a0");
  EXPECT_EQ(partial.jtag(1, "top"), "-");
  Stage plain({}, "en");
  Word sv = piece("dag", "d a1 g", true);
  EXPECT_EQ(plain.run({sv, piece("s", "s a1", false)}), "d a1 g | s a1");
  // No data base at all, and no stage.
  stagetest::Channel ch;
  QNTP_jpaccent *s = QNTP_jpaccent_new(ch.get());
  ASSERT_NE(s, nullptr);
  QNTP_voidparray *list = QNTP_voidparray_new();
  EXPECT_EQ(QNTP_voidparray_sz(QNTP_jpaccent_process(s, list, 1)), 0u);
  QNTP_jpaccent_reset(s, ch.get());
  QNTP_jpaccent_reset_tpdb(s, ch.get());
  QNTP_jpaccent_delete(s);
  EXPECT_EQ(QNTP_jpaccent_process(nullptr, list, 1), list);
  QNTP_jpaccent_delete(nullptr);
  QNTP_voidparray_delete(list);
}

}  // namespace
