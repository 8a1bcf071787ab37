// Part-of-speech tagger stage: hold-back of the last token, passes and iterations, tags that
// came with the token, set strings, the fallback of the DEFAULT tables, and the context-lost
// error of a reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/qntp_hashstrarray.h"
#include "tests/textproc/stage_fixture.h"
#include "tests/textproc/token_fixture.h"
#include "textdata/qntp_pos.h"
#include "textdata/qntp_nrules.h"
#include "textproc/qntp_normalise.h"
#include "textproc/qntp_postagger.h"

namespace {

std::string stored_pos(const char *text) {
  QNTP_pos *pos = QNTP_deserialise_pos(text);
  std::string b(static_cast<size_t>(QNTP_pos_write(pos, nullptr, 0)), '\0');
  QNTP_pos_write(pos, &b[0], 0);
  QNTP_pos_delete(pos);
  return b;
}

std::string stored_sets(const char *text) {
  QNTP_hashstrarray *m = QNTP_deserialise_hashstrarray(text);
  std::string b(QNTP_hashstrarray_write_sz(m), '\0');
  QNTP_hashstrarray_write(m, &b[0], 0);
  QNTP_hashstrarray_delete(m);
  return b;
}

// "c" is "jj" before "d" (form 4); "run" after a "dt" is "nn" (form 1).
const char *kTags =
    "x vb\n#\nW the dt\n#\n#\n"
    "c 2:jj|X_(d)\n"
    "run 1:vb|X 2:nn|dt_X\n"
    "the 1:dt|X\n";
const char *kSets = "dt 1\nvb 2\njj 4\n";

struct Tagger {
  stagetest::Channel channel;
  tpdbtest::TempFile file{"postagger"};
  QNTP_tpdb *db = nullptr;
  QNTP_postagger *stage = nullptr;
  toktest::Pool pool;
  Tagger(const tpdbtest::Objects &objects, const std::string &config = "")
      : channel(config) {
    db = toktest::database(file.path, objects);
    channel.rec.env.tpdb = db;
    stage = QNTP_postagger_new(channel.get());
  }
  ~Tagger() {
    QNTP_postagger_delete(stage);
    QNTP_tpdb_delete(db);
  }
  std::vector<QNTP_toxtoken *> make(const std::vector<std::string> &words) {
    std::vector<QNTP_toxtoken *> out;
    for (const auto &w : words) out.push_back(pool.token(w));
    return out;
  }
  // Runs a pass; returns "text/pos" of every token handed out.
  std::vector<std::string> run(const std::vector<QNTP_toxtoken *> &tokens, int flag, int type = 0,
                               QNTP_normalise *normaliser = nullptr) {
    QNTP_voidparray *in = QNTP_voidparray_new();
    for (auto *t : tokens) QNTP_voidparray_add(in, t);
    QNTP_toxstream *out = type == 1 ? QNTP_postagger_process_prenorm(stage, normaliser, in, flag)
                                    : QNTP_postagger_process(stage, in, flag);
    std::vector<std::string> got;
    for (uint32_t i = 0; i < QNTP_voidparray_sz(out); ++i) {
      auto *t = static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(out, i));
      got.push_back(toktest::text_of(t) + "/" + QNTP_toxtoken_getpos(t));
    }
    QNTP_voidparray_delete(in);
    return got;
  }
};

using V = std::vector<std::string>;

TEST(QntpPostagger, HoldsBackTheLastTokenForItsRightNeighbour) {
  Tagger t({{"TPOBJ_POSTAGS:DEFAULT", stored_pos(kTags)}, {"TPOBJ_POSSETS:DEFAULT", stored_sets(kSets)}});
  EXPECT_EQ(t.run(t.make({"the", "run", "c"}), 0), (V{"the/dt_1", "run/nn_3"}));
  EXPECT_EQ(t.run(t.make({"d"}), 1), (V{"c/jj_4", "d/vb_2"}));
  // Alone at the end, "c" has no "d" after it.
  EXPECT_EQ(t.run(t.make({"c"}), 1), (V{"c/vb_2"}));
  // With nothing pending and more to come nothing is released.
  EXPECT_EQ(t.run({}, 0), V{});
  EXPECT_EQ(t.run(t.make({"c"}), 2), (V{"c/vb_2"}));  // a flush releases all, as the end does
}

TEST(QntpPostagger, IterationsAndTagsThatCameWithTheToken) {
  struct Case {
    const char *config;
    V want;
  } cases[] = {
      {"", {"the/dt_1", "run/nn_3", "x/vb_2"}},
      {"<tpconfig><postagger iterations='0'/></tpconfig>", {"the/dt_1", "run/vb_2", "x/vb_2"}},
      {"<tpconfig><postagger iterations='-1'/></tpconfig>", {"the/", "run/", "x/"}},
  };
  for (const Case &c : cases) {
    Tagger t({{"TPOBJ_POSTAGS:DEFAULT", stored_pos(kTags)}, {"TPOBJ_POSSETS:DEFAULT", stored_sets(kSets)}},
             c.config);
    EXPECT_EQ(t.run(t.make({"the", "run", "x"}), 1), c.want) << c.config;
  }
  // A tag given in markup stays through every pass and still gets its set string; its
  // neighbours see it.
  Tagger t({{"TPOBJ_POSTAGS:DEFAULT", stored_pos(kTags)}, {"TPOBJ_POSSETS:DEFAULT", stored_sets(kSets)}});
  auto tokens = t.make({"a", "run"});
  t.pool.tag(tokens[0], "lex", QNTP_TAGTYPE_CLOSED, {{"pos", "dt"}});
  auto b = t.make({"zz"});
  t.pool.tag(b[0], "lex", QNTP_TAGTYPE_CLOSED, {{"pos", "jj"}});
  tokens.push_back(b[0]);
  EXPECT_EQ(t.run(tokens, 1), (V{"a/dt_1", "run/nn_3", "zz/jj_4"}));
}

TEST(QntpPostagger, TablesOfTheTwoPasses) {
  const char *pre = "x pre\n#\n#\n#\nRun 1:vbp|X\n";
  // The DEFAULT pass reads normalised texts, the PRENORM pass the token texts.
  {
    Tagger t({{"TPOBJ_POSTAGS:DEFAULT", stored_pos(kTags)}, {"TPOBJ_POSTAGS:PRENORM", stored_pos(pre)}});
    QNTP_toxtoken *k = t.pool.token("Run", "run");
    EXPECT_EQ(t.run({k}, 1, 1), (V{"Run/vbp_3"}));
    QNTP_toxtoken *k2 = t.pool.token("Run", "run");
    EXPECT_EQ(t.run({k2}, 1, 0), (V{"Run/vb_3"}));
    EXPECT_STREQ(QNTP_postagger_posset(t.stage, "vb"), "");  // no POS-set table
  }
  // Without DEFAULT tables the DEFAULT pass takes the PRENORM ones.
  {
    Tagger t({{"TPOBJ_POSTAGS:PRENORM", stored_pos(pre)}, {"TPOBJ_POSSETS:PRENORM", stored_sets("vbp 9\n")}});
    QNTP_toxtoken *k = t.pool.token("x", "Run");
    EXPECT_EQ(t.run({k}, 1, 0), (V{"x/vbp_9"}));
    EXPECT_STREQ(QNTP_postagger_posset(t.stage, "vbp"), "9");
  }
  // Without any table tokens pass untouched, still held back.
  {
    Tagger t({});
    EXPECT_EQ(t.run(t.make({"a", "b"}), 0, 1), (V{"a/"}));
    EXPECT_EQ(t.run({}, 1, 1), (V{"b/"}));
  }
}

TEST(QntpPostagger, PassBeforeNormalisationCleansWordsWithTheRuleSet) {
  const char *pre = "x pre\n#\n#\n#\nRun 1:vbp|X\n";
  Tagger t({{"TPOBJ_POSTAGS:PRENORM", stored_pos(pre)}});
  std::string xml = stagetest::read_file(std::string(QN_TEST_DATA_DIR) + "/nrules/english.xml");
  QNTP_normalise normaliser{};
  normaliser.rules = QNTP_deserialise_nrules(t.channel.rec.env.logger, xml.c_str());
  ASSERT_NE(normaliser.rules, nullptr);
  testing::internal::CaptureStdout();  // reading a rule set talks on the standard output
  struct Case {
    const char *text, *want;
  } cases[] = {
      {"\xe2\x80\x9cRun,\xe2\x80\x9d", "vbp_3"},  // curly quotes mapped, then stripped
      {"(Run)", "vbp_3"},
      {"Runs", "pre_3"},
  };
  for (const Case &c : cases) {
    QNTP_toxtoken *k = t.pool.token(c.text);
    EXPECT_EQ(t.run({k}, 1, 1, &normaliser), (V{std::string(c.text) + "/" + c.want})) << c.text;
    QNTP_toxtoken *plain = t.pool.token(c.text);
    EXPECT_EQ(t.run({plain}, 1, 1), (V{std::string(c.text) + "/" + (std::string(c.text) == "Run" ? "vbp_3" : "pre_3")}));
  }
  testing::internal::GetCapturedStdout();
  QNTP_nrules_delete(normaliser.rules);
}

// Words met again keep the guess of their first pass, in any context, until the voice's tables
// change: after a switch to another data base the same words read by the new tables.
TEST(QntpPostagger, RepeatedWordsAndAVoiceSwitch) {
  Tagger t({{"TPOBJ_POSTAGS:DEFAULT", stored_pos(kTags)}, {"TPOBJ_POSSETS:DEFAULT", stored_sets(kSets)}});
  const V want = {"the/dt_1", "run/nn_3", "c/jj_4", "d/vb_2", "run/vb_2", "x/vb_2", "c/vb_2"};
  for (int round = 0; round < 3; ++round)
    EXPECT_EQ(t.run(t.make({"the", "run", "c", "d", "run", "x", "c"}), 1), want) << "round " << round;
  const char *other = "x nn\n#\n#\n#\nrun 1:jj|X\nthe 1:in|X\n";
  tpdbtest::TempFile second("postagger2");
  QNTP_tpdb_delete(t.db);
  t.db = toktest::database(second.path, {{"TPOBJ_POSTAGS:DEFAULT", stored_pos(other)}});
  t.channel.rec.env.tpdb = t.db;
  QNTP_postagger_reset_tpdb(t.stage, t.channel.get());
  EXPECT_EQ(t.run(t.make({"the", "run", "c", "d", "run", "x", "c"}), 1),
            (V{"the/in_3", "run/jj_3", "c/nn_3", "d/nn_3", "run/jj_3", "x/nn_3", "c/nn_3"}));
}

TEST(QntpPostagger, ResetAfterAnUnfinishedPassLosesContext) {
  Tagger t({{"TPOBJ_POSTAGS:DEFAULT", stored_pos(kTags)}});
  t.run(t.make({"a", "b"}), 1);
  QNTP_postagger_reset(t.stage);
  EXPECT_EQ(t.channel.messages().find("Postagger context lost"), std::string::npos);
  t.run(t.make({"a", "b"}), 0);
  QNTP_postagger_reset(t.stage);
  EXPECT_NE(t.channel.messages().find("Postagger context lost"), std::string::npos);
  // The held token is gone.
  EXPECT_EQ(t.run(t.make({"c"}), 1), (V{"c/vb_3"}));
  QNTP_postagger_delete(nullptr);
  EXPECT_EQ(QNTP_postagger_process(nullptr, nullptr, 1), nullptr);
  EXPECT_STREQ(QNTP_postagger_posset(nullptr, "x"), "");
}

}  // namespace
