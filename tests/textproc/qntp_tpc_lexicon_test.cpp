/*
 * Two channels are made on one data base and a lexicon is added to the first only. Lookups through
 * each channel's own manager, and a count on the data base's manager, then show that the addition
 * stays where it was made. Adds that must fail are mixed in, and each has to return 0.
 */
#include "textproc/qntp_tpc_lexicon.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/qntp_logger.h"
#include "tests/textdata/tpdb_fixture.h"

namespace {

using tpdbtest::TempFile;

TEST(QntpTpcLexicon, ChannelLexiconsStayWithTheChannel) {
  TempFile dbfile("tpclex"), user("tpcuser");
  tpdbtest::build(dbfile.path, {{"TPOBJ_LEXHASH:MAIN", "header\ncat k_ae1_t\n"},
                                {"TPOBJ_LEXMGR:DEFAULT", "main:0"}});
  // "cat" is in both lexicons, so the lookup shows which one wins: added at position 0, the user
  // entry k_ae1_t_s hides the voice's k_ae1_t. "dog" is in the user file alone.
  tpdbtest::write_file(user.path, "cat k_ae1_t_s\ndog d_ao1_g\n");
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  QNTP_logger_set_off(db->logger);
  ASSERT_EQ(QNTP_tpdb_load(db, dbfile.c_str()), 1);
  QNTP_tpc *a = QNTP_tpc_newtype(db, nullptr, 1, nullptr, QNTP_TPC_TYPE_TK);
  QNTP_tpc *b = QNTP_tpc_newtype(db, nullptr, 1, nullptr, QNTP_TPC_TYPE_TK);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->env.lexmgr, nullptr);
  EXPECT_EQ(QNTP_tpc_add_lexicon(a, user.c_str(), "chan_custom", 0), 1);
  EXPECT_EQ(QNTP_tpc_add_lexicon(a, "/nonexistent/lexicon", "x", 0), 0);
  // The same file was accepted above, so it is the type 9 that is refused.
  EXPECT_EQ(QNTP_tpc_add_lexicon_type(a, user.c_str(), "x", 0, 9), 0);
  QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(8);
  uint32_t len = 0;
  EXPECT_STREQ(QNTP_lexmgr_lookup(a->env.lexmgr, "cat", nullptr, nullptr, c, &len), "k_ae1_t_s");
  EXPECT_STREQ(QNTP_lexmgr_lookup(b->env.lexmgr, "cat", nullptr, nullptr, c, &len), "k_ae1_t");
  EXPECT_EQ(QNTP_lexmgr_lookup(b->env.lexmgr, "dog", nullptr, nullptr, c, &len), nullptr);
  EXPECT_EQ(QNTP_lexmgr_sz(QNTP_lexmgr_getlmgr(db)), 1u);
  QNTP_complkp_lkp_delete(c);
  // Without a data base there is no manager to add to.
  QNTP_tpc *none = QNTP_tpc_newtype(nullptr, nullptr, 1, nullptr, QNTP_TPC_TYPE_TK);
  EXPECT_EQ(QNTP_tpc_add_lexicon(none, user.c_str(), "x", 0), 0);
  EXPECT_EQ(QNTP_tpc_add_lexicon(nullptr, user.c_str(), "x", 0), 0);
  QNTP_tpc_delete(none);
  QNTP_tpc_delete(a);
  QNTP_tpc_delete(b);
  QNTP_tpdb_delete(db);
}

}  // namespace
