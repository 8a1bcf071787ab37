// Word segmentation on a hand-built channel with small fixture lexicons: Chinese merging,
// Swedish and Norwegian compound splitting, Japanese unknown-script words and their tags.
#include "textproc/qntp_disambiguation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stage_fixture.h"
#include "textdata/qntp_lexhash.h"
#include "textdata/qntp_lexmgr.h"
#include "textdata/qntp_nrules.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"
#include "textdata/qntp_tpdb.h"
#include "textproc/qntp_normalise.h"

namespace {

std::string data(const std::string &name) {
  return stagetest::read_file(std::string(QN_TEST_DATA_DIR) + "/disamb/" + name);
}

struct Tok {
  std::string text, pre, post;
  bool space;
  Tok(const char *t, const char *before = "", const char *after = "", bool spaced = false)
      : text(t), pre(before), post(after), space(spaced) {}
};

struct Stage {
  stagetest::Channel ch;
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  QNTP_toxpool *pool = QNTP_toxpool_new(4, 64, 64);
  QNTP_voidparray *list = QNTP_voidparray_new();
  QNTP_voidparray *owner = QNTP_voidparray_new();
  QNTP_nrules *rules = nullptr;
  QNTP_disambiguation *s = nullptr;

  Stage(const char *lang, const std::string &lexicon) {
    QNTP_tpdb_header_setval(db, "LANGUAGE", -1, lang, -1);
    ch.rec.env.tpdb = db;
    ch.rec.env.toxpool = pool;
    ch.rec.env.lexmgr = QNTP_lexmgr_new();
    QNTP_lexmgr_insert(ch.rec.env.lexmgr, "main", QNTP_deserialise_lexhash(lexicon.c_str()),
                       QNTP_LEXMGR_OWNED_TEXT, -1);
    s = QNTP_disambiguation_new(ch.get());
  }
  ~Stage() {
    QNTP_disambiguation_delete(s);
    QNTP_nrules_delete(rules);
    QNTP_lexmgr_delete(ch.rec.env.lexmgr);
    QNTP_toxpool_delete(pool);
    QNTP_voidparray_delete(list);
    QNTP_voidparray_delete(owner);
    QNTP_tpdb_delete(db);
  }
  void use_rules(const std::string &xml) {
    rules = QNTP_deserialise_nrules(ch.rec.env.logger, xml.c_str());
    QNTP_disambiguation_override_rules(s, rules);
  }
  std::vector<QNTP_toxtoken *> run(const std::vector<Tok> &toks, int flag = 1) {
    QNTP_voidparray_clear(list);
    std::vector<QNTP_toxtoken *> v;
    for (const Tok &k : toks) {
      QNTP_toxtoken *t = QNTP_toxpool_token(pool);
      QNTP_toxtoken_setparent(t, owner);
      QNTP_toxtoken_set(t, k.text.c_str(), -1);
      QNTP_toxtoken_set_norm(t, k.text.c_str(), -1);
      QNTP_toxtoken_setprepunc(t, k.pre.c_str(), -1);
      QNTP_toxtoken_setpstpunc(t, k.post.c_str(), -1);
      QNTP_toxtoken_setdone(t, "1", 1);
      QNTP_toxtoken_setfeat(t, QNTP_TOXFEAT_WSPACE, k.space ? 1 : 0);
      QNTP_voidparray_add(list, t);
      v.push_back(t);
    }
    EXPECT_EQ(QNTP_disambiguation_process(s, list, flag), list);
    return v;
  }
};

// Norms joined by '|'; each continuation chain spelled out after '+', with '~' for feature 8.
std::string norms(const std::vector<QNTP_toxtoken *> &v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += "|";
    for (QNTP_toxtoken *t = v[i]; t; t = t->continuation) {
      if (t != v[i]) out += "+";
      out += QNTP_toxtoken_getnorm(t);
      if (QNTP_toxtoken_getfeat(t, QNTP_TOXFEAT_DISAMBIGUATED)) out += "~";
    }
  }
  return out;
}

TEST(Disambiguation, NeedsADataBase) {
  stagetest::Channel ch;
  EXPECT_EQ(QNTP_disambiguation_new(ch.get()), nullptr);
  EXPECT_EQ(QNTP_disambiguation_new(nullptr), nullptr);
  QNTP_disambiguation_delete(nullptr);
  QNTP_disambiguation_reset(nullptr, nullptr);
  EXPECT_EQ(QNTP_disambiguation_process(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(QNTP_disambiguation_word_disam_n(nullptr, "x", nullptr, -1, 0), 0);
  EXPECT_EQ(QNTP_disam_test(), -1);
}

TEST(Disambiguation, ChineseRunsMergeIntoDictionaryWords) {
  Stage st("zh", data("zh.lex"));
  ASSERT_NE(st.s, nullptr);
  struct Case { std::vector<Tok> in; const char *out; };
  const Case cases[] = {
      // The longest word of the lexicon takes all three characters.
      {{{"中"}, {"国"}, {"人"}}, "中国人||"},
      // Equal scores: the path of fewer words wins.
      {{{"中"}, {"国"}, {"中"}}, "中国|"
                                  "|中"},
      // A lone character between punctuation stays as it is.
      {{{"中", "\"", "\""}, {"国"}}, "中|国"},
      // A token of more than one character is left alone and breaks the run.
      {{{"中国"}, {"中"}, {"国"}}, "中国|中国|"},
      // White space after a token ends the run with it.
      {{{"中", "", "", true}, {"国"}}, "中|国"},
      // An unknown first character gives no path: nothing merges.
      {{{"人"}, {"中"}, {"国"}}, "人|中国|"},
  };
  for (const Case &c : cases) EXPECT_EQ(norms(st.run(c.in)), c.out);
}

TEST(Disambiguation, ChineseStopsAtTokensNotYetNormalised) {
  Stage st("zh", data("zh.lex"));
  std::vector<QNTP_toxtoken *> v = st.run({{"中"}, {"国"}});
  // Run again with the second token held back: it is neither merged nor read.
  QNTP_voidparray_clear(st.list);
  QNTP_toxtoken_set_norm(v[0], "中", -1);
  QNTP_toxtoken_set_norm(v[1], "国", -1);
  QNTP_toxtoken_setdone(v[1], "", 0);
  QNTP_voidparray_add(st.list, v[0]);
  QNTP_voidparray_add(st.list, v[1]);
  QNTP_disambiguation_process(st.s, st.list, 0);
  EXPECT_EQ(norms(v), "中|国");
}

TEST(Disambiguation, CompoundsSplitIntoKnownParts) {
  struct Case { const char *lang; const char *lex; const char *word; const char *out; };
  const Case cases[] = {
      // A linking s stays on the first part; every piece but the last carries feature 8.
      {"sv", "sv.lex", "dagstidning", "dags~+tidning"},
      {"sv", "sv.lex", "bokdag", "bok~+dag"},
      // A known word and a short word are never split.
      {"sv", "sv.lex", "tidning", "tidning"},
      {"sv", "sv.lex", "dagbo", "dagbo"},
      // An entry marked for another language is passed over.
      {"sv", "sv.lex", "bokhylla", "bokhylla"},
      // Norwegian links with e as well.
      {"no", "no.lex", "barnehage", "barne~+hage"},
      {"no", "no.lex", "barnshage", "barns~+hage"},
      // Swedish does not link with e.
      {"sv", "sv.lex", "dagetidning", "dagetidning"},
  };
  for (const Case &c : cases) {
    Stage st(c.lang, data(c.lex));
    ASSERT_NE(st.s, nullptr);
    std::vector<QNTP_toxtoken *> v = st.run({{c.word, "", "", true}});
    EXPECT_EQ(norms(v), c.out) << c.word;
    for (QNTP_toxtoken *t = v[0]->continuation; t; t = t->continuation)
      EXPECT_STREQ(QNTP_toxtoken_getdone(t), "1");
  }
}

TEST(Disambiguation, CompoundWordScoresFollowFrequency) {
  struct Case { const char *fields; int32_t score; };
  const Case cases[] = {
      {"entry_nn freq_2", 26},      {"entry_nn freq_100", 26},   {"entry_nn freq_10000", 38},
      {"entry_nn freq_100000", 105}, {"entry_nn freq_1000000", 333}, {"entry_nn freq_1", 0},
      {"entry_nn", 0},              {"entry_pm freq_10000", -20}, {"freq_10000", -20},
  };
  for (const Case &c : cases) {
    Stage st("sv", std::string("h\nsolsken s_u:_l_S_e_n ") + c.fields + "\n");
    int32_t cls = 0;
    ASSERT_EQ(QNTP_disambiguation_word_disam_n(st.s, "solsken", &cls, -1, 0), 7) << c.fields;
    EXPECT_EQ(st.s->path[0].word_score, c.score) << c.fields;
  }
}

TEST(Disambiguation, CompoundKeepsTokensWithPhonemes) {
  Stage st("sv", data("sv.lex"));
  QNTP_toxtoken *t = QNTP_toxpool_token(st.pool);
  QNTP_toxtoken_setparent(t, st.owner);
  QNTP_toxtoken_set_norm(t, "dagstidning", -1);
  QNTP_toxtoken_setdone(t, "1", 1);
  QNTP_toxtag *lex = QNTP_toxpool_tag(st.pool);
  QNTP_toxtag_init(lex, t, "lex", -1, QNTP_TAGTYPE_STARTEND);
  QNTP_toxtag_set_attrib(lex, "phonemes", -1, "d A: g", -1);
  QNTP_toxtoken_addtag(t, lex);
  QNTP_voidparray_add(st.list, t);
  QNTP_disambiguation_process(st.s, st.list, 1);
  EXPECT_EQ(norms({t}), "dagstidning");
}

TEST(Disambiguation, PathKeepsAtMostSixWords) {
  Stage st("zh", data("zh.lex"));
  int32_t cls = 0;
  // Eight unmergeable dictionary words in a row.
  EXPECT_EQ(QNTP_disambiguation_word_disam_n(st.s, "中国人中国人中国人中国人", &cls, -1, 0), 3);
  EXPECT_EQ(st.s->path_length, 4u);
  // Sixteen characters of two-character words: the lookahead ends six words deep, and the path
  // holds no more than that.
  EXPECT_EQ(QNTP_disambiguation_word_disam_n(st.s, "中国中国中国中国中国中国中国中国", &cls, -1, 0), 2);
  EXPECT_GE(st.s->path_length, 1u);
  EXPECT_LE(st.s->path_length, 6u);
  for (uint32_t i = 0; i < st.s->path_length; ++i) EXPECT_EQ(st.s->path[i].bytes, 6u) << i;
  // Nothing known: no path.
  EXPECT_EQ(QNTP_disambiguation_word_disam_n(st.s, "人人", &cls, -1, 0), 0);
}

TEST(Disambiguation, JapaneseUnknownKatakanaIsOneWord) {
  Stage st("ja", data("ja.lex"));
  st.use_rules(data("ja_rules.xml"));
  ASSERT_NE(st.rules, nullptr);
  std::vector<QNTP_toxtoken *> v = st.run({{"コ"}, {"ー"}, {"ヒ"}, {"ー"}, {"ABC"}});
  EXPECT_EQ(norms(v), "コーヒー||||ABC");
  EXPECT_STREQ(QNTP_toxtoken_tagval(v[0], "jtag", "acon"), "*");
  EXPECT_STREQ(QNTP_toxtoken_tagval(v[0], "jtag", "aconr"), "*");
  EXPECT_STREQ(QNTP_toxtoken_tagval(v[0], "lex", "pos"), "ng");
  EXPECT_STREQ(QNTP_toxtoken_getpos(v[0]), "ng");
  // The cheapest class-6 row, scaled by the word's length: 8360 x -(4 + 4) / 5; without a
  // context table the small-table class.
  EXPECT_EQ(st.s->path[0].word_score, -13376);
  EXPECT_EQ(st.s->path[0].ctxt_class, 11);
  EXPECT_EQ(st.s->path[0].reading, -1);
  // Latin letters end the run before them and are left as they are.
  EXPECT_EQ(QNTP_toxtoken_gettag(v[4], "jtag"), nullptr);
}

TEST(Disambiguation, JapaneseDictionaryWordTakesItsReading) {
  Stage st("ja", data("ja.lex"));
  st.use_rules(data("ja_rules.xml"));
  std::vector<QNTP_toxtoken *> v = st.run({{"猫"}, {"コ"}});
  EXPECT_EQ(norms(v), "猫|コ");
  EXPECT_STREQ(QNTP_toxtoken_tagval(v[0], "jtag", "acon"), "F2");
  EXPECT_STREQ(QNTP_toxtoken_tagval(v[0], "jtag", "aconr"), "F2");
  EXPECT_STREQ(QNTP_toxtoken_tagval(v[0], "lex", "pos"), "meishi");
  EXPECT_STREQ(QNTP_toxtoken_tagval(v[0], "lex", "phonemes"), "n e k o");
  // The accent-connection rule follows the part of speech of the word before: C1 after a noun,
  // F3 at the start.
  Stage two("ja", data("ja.lex"));
  two.use_rules(data("ja_rules.xml"));
  std::vector<QNTP_toxtoken *> u = two.run({{"犬"}, {"猫"}, {"犬"}});
  EXPECT_EQ(norms(u), "犬|猫|犬");
  EXPECT_STREQ(QNTP_toxtoken_tagval(u[0], "jtag", "aconr"), "F3");
  EXPECT_STREQ(QNTP_toxtoken_tagval(u[2], "jtag", "acon"), "meishi%C1@2/F3");
  EXPECT_STREQ(QNTP_toxtoken_tagval(u[2], "jtag", "aconr"), "C1");
  // Flag bit 16 leaves the tags unset.
  Stage quiet("ja", data("ja.lex"));
  quiet.use_rules(data("ja_rules.xml"));
  std::vector<QNTP_toxtoken *> w = quiet.run({{"猫"}, {"コ"}}, 16);
  EXPECT_EQ(QNTP_toxtoken_gettag(w[0], "jtag"), nullptr);
}

// The normaliser runs the stage after its rules for these languages: a Swedish compound leaves
// it as tokens of their own, a Chinese run as merged words.
TEST(Disambiguation, RunsInsideTheNormaliser) {
  struct Case { const char *lang; const char *lex; std::vector<std::string> in; const char *out; };
  const Case cases[] = {
      {"zh", "zh.lex", {"中", "国", "人"}, "中国人||"},
      {"sv", "sv.lex", {"dagstidning"}, "dags~|tidning"},
      // English voices do not segment.
      {"en", "zh.lex", {"中", "国", "人"}, "中|国|人"},
  };
  for (const Case &c : cases) {
    Stage st(c.lang, data(c.lex));
    QNTP_normalise *n = QNTP_normalise_new(st.ch.get());
    ASSERT_NE(n, nullptr);
    ASSERT_NE(QNTP_normalise_override_rules(n, data("ja_rules.xml").c_str(), ""), nullptr);
    QNTP_voidparray_clear(st.list);
    for (size_t i = 0; i < c.in.size(); ++i) {
      QNTP_toxtoken *t = QNTP_toxpool_token(st.pool);
      QNTP_toxtoken_setparent(t, st.owner);
      QNTP_toxtoken_set(t, c.in[i].c_str(), -1);
      QNTP_toxtoken_setfeat(t, QNTP_TOXFEAT_WSPACE, i + 1 == c.in.size());
      QNTP_voidparray_add(st.list, t);
    }
    QNTP_toxstream *out = QNTP_normalise_process(n, st.list, 1);
    std::vector<QNTP_toxtoken *> v;
    for (uint32_t i = 0; i < QNTP_voidparray_sz(out); ++i)
      v.push_back(static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(out, i)));
    EXPECT_EQ(norms(v), c.out) << c.lang;
    QNTP_normalise_delete(n);
  }
}

}  // namespace
