// What a caller adds to a channel (lexicons, PLS lexicons, abbreviation lists) stays with the
// channel when it moves to another voice.
#include <gtest/gtest.h>

#include <string>

#include "foundation/qntp_logger.h"
#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_abbmgr.h"
#include "textdata/qntp_lexmgr.h"
#include "textproc/qntp_normalise.h"
#include "textproc/qntp_tpc.h"
#include "textproc/qntp_tpc_lexicon.h"

namespace {

std::string data(const char *name) { return std::string(QN_TEST_DATA_DIR) + "/" + name; }

QNTP_tpdb *voice(tpdbtest::TempFile &file, const char *lexicon) {
  tpdbtest::build(file.path, {{"TPOBJ_LEXHASH:MAIN", std::string("header\n") + lexicon},
                              {"TPOBJ_LEXMGR:DEFAULT", "main:0"},
                              {"TPOBJ_PHONESET:DEFAULT", tpdbtest::read_file(data("phoneset/ipa_small.txt"))}});
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  QNTP_logger_set_off(db->logger);
  EXPECT_EQ(QNTP_tpdb_load(db, file.c_str()), 1);
  return db;
}

std::string look(QNTP_tpc *c, const char *word) {
  QNTP_complkp_lkp *ctx = QNTP_complkp_lkp_new(8);
  uint32_t len = 0;
  const char *e = QNTP_lexmgr_lookup(c->env.lexmgr, word, nullptr, nullptr, ctx, &len);
  std::string out = e ? std::string(e, len) : "<none>";
  QNTP_complkp_lkp_delete(ctx);
  return out;
}

TEST(TpcAdditions, ReplayedOnTheNewVoice) {
  tpdbtest::TempFile f1("add1"), f2("add2"), lex("addlex"), lex2("addlex2"), ab("addab");
  QNTP_tpdb *first = voice(f1, "cat k_ae1_t\n");
  QNTP_tpdb *second = voice(f2, "cat k_aa1_t\nmouse m_aw1_s\n");
  tpdbtest::write_file(lex.path, "dog t_eh1_k\n");  // phones of the set: no line refused
  tpdbtest::write_file(lex2.path, "dog t_aa1_k\n");
  tpdbtest::write_file(ab.path, "Dr 1 Doctor\n");
  QNTP_tpc *c = QNTP_tpc_newtype(first, nullptr, 1, nullptr, QNTP_TPC_TYPE_BUILD);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(QNTP_tpc_add_lexicon(c, lex.c_str(), "chan_custom", 0), 1);
  // The same name again replaces the first, and only the last is replayed.
  ASSERT_EQ(QNTP_tpc_add_lexicon(c, lex2.c_str(), "Chan_Custom", 0), 1);
  ASSERT_EQ(QNTP_tpc_add_pls(c, data("pls/basic.pls").c_str(), "user_pls", -1), 1);
  ASSERT_EQ(QNTP_tpc_add_abbreviation(c, ab.c_str(), "chan_abbrev", -1), 1);
  EXPECT_EQ(QNTP_tpc_add_lexicon(c, "/nonexistent/lexicon", "gone", 0), 0);
  EXPECT_EQ(look(c, "dog"), "t_aa1_k");
  EXPECT_EQ(QNTP_lexmgr_sz(c->env.lexmgr), 3u);

  QNTP_tpc_reset_tpdb(c, second);
  EXPECT_EQ(look(c, "mouse"), "m_aw1_s");  // the new voice's own lexicon
  EXPECT_EQ(look(c, "cat"), "k_aa1_t");
  EXPECT_EQ(look(c, "dog"), "t_aa1_k");  // the channel's, in front of it
  EXPECT_NE(look(c, "chats"), "<none>");
  EXPECT_EQ(QNTP_lexmgr_sz(c->env.lexmgr), 3u);
  EXPECT_EQ(QNTP_lexmgr_find(c->env.lexmgr, "chan_custom"), 0);
  EXPECT_EQ(QNTP_abbmgr_sz(c->normalise->abbmgr), 1);
  // The voice's own manager never sees any of it.
  EXPECT_EQ(QNTP_lexmgr_sz(QNTP_lexmgr_getlmgr(second)), 1u);

  // Switching back gives the same channel additions on the first voice.
  QNTP_tpc_reset_tpdb(c, first);
  EXPECT_EQ(look(c, "cat"), "k_ae1_t");
  EXPECT_EQ(look(c, "dog"), "t_aa1_k");
  EXPECT_EQ(QNTP_lexmgr_sz(c->env.lexmgr), 3u);
  QNTP_tpc_delete(c);
  QNTP_tpdb_delete(first);
  QNTP_tpdb_delete(second);
}

}  // namespace
