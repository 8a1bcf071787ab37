/*
 * Checks the table of function pointers through which a voice's spurts create, rebind and delete
 * their unit-selection objects. One test compares the entries after registration with the expected
 * functions; the other drives a spurt through them, from creation on one voice to a search on
 * another.
 */
#include "unitsel/qndr_unitsel_parts.h"

#include <gtest/gtest.h>

#include "tests/unitsel/lattice_fixture.h"

namespace {

// Does nothing; its address serves as a recognisable non-null value.
void other_delete(QNDR_audmgr *) {}

TEST(QndrUnitselParts, FillsItsEntriesAndLeavesTheOthers) {
  QNDR_voice_parts p = {};
  // Set before registration, so that an overwritten or cleared entry would show.
  p.audmgr_delete = other_delete;
  QNDR_unitsel_register_parts(&p);
  EXPECT_EQ(p.audmgr_delete, other_delete);
  EXPECT_EQ(p.featmgr_delete, QNDR_featmgr_delete);
  EXPECT_EQ(p.featmgr_width, QNDR_featmgr_width);
  EXPECT_EQ(p.featmgr_runwidth, QNDR_featmgr_runwidth);
  EXPECT_EQ(p.featmgr_keeps_diag, QNDR_featmgr_keeps_diag);
  EXPECT_EQ(p.diag_new, QNDR_diag_new);
  EXPECT_EQ(p.diag_clear, QNDR_diag_clear);
  EXPECT_EQ(p.diag_delete, QNDR_diag_delete);
  EXPECT_EQ(p.cfmgr_delete, QNDR_cfmgr_delete);
  EXPECT_EQ(p.cfmgr_finalise, QNDR_cfmgr_finalise);
  EXPECT_EQ(p.ltcmgr_new, QNDR_ltcmgr_new);
  EXPECT_EQ(p.ltcmgr_reset_voice, QNDR_ltcmgr_reset_voice);
  EXPECT_EQ(p.ltcmgr_set_exclude, QNDR_ltcmgr_set_exclude);
  EXPECT_EQ(p.ltcmgr_delete, QNDR_ltcmgr_delete);
  EXPECT_EQ(p.prnmgr_new, QNDR_prnmgr_new);
  EXPECT_EQ(p.prnmgr_delete, QNDR_prnmgr_delete);
  // Still null from the empty initialiser, so registration leaves this entry unset.
  EXPECT_EQ(p.pmdmgr_new, nullptr);
  QNDR_unitsel_register_parts(nullptr);
  EXPECT_EQ(QNDR_unitsel_parts()->ltcmgr_new, QNDR_ltcmgr_new);
}

// A spurt of a voice with these parts gets its lattice, pruning and diagnostics through them,
// and a rebinding to another such voice makes them anew for it.
TEST(QndrUnitselParts, SpurtsMakeAndRebindTheirObjects) {
  ustest::LatticeVoice a({{"r", {"t uw1"}, {0.05f, 0.1f}, 100.0f}});
  ustest::LatticeVoice b({{"q", {"s ae1 t"}, {0.05f, 0.1f, 0.05f}, 100.0f}}, 2);
  // Raised on the first voice alone: the spurt has diagnostics while bound to it and none after
  // moving to the second.
  QNDR_featmgr_set_diag_lvl(a.v, 1);
  QNDR_spurt *s = QNDR_spurt_new(a.v);
  ASSERT_NE(s->ltc, nullptr);
  ASSERT_NE(s->prn, nullptr);
  EXPECT_NE(QNDR_spurt_diag(s), nullptr);
  EXPECT_EQ(s->ltc->voice, a.v);
  ASSERT_EQ(QNDR_spurt_reset_voice(s, b.v), 1);
  EXPECT_EQ(s->ltc->voice, b.v);
  EXPECT_EQ(QNDR_spurt_diag(s), nullptr);
  ustest::prepare(s, "x", {"s ae1 t"}, {0.05f, 0.1f, 0.05f});
  QNDR_featmgr_fx(s);
  EXPECT_EQ(QNDR_ltcmgr_search(s), 1) << QNDR_buf_get(QNDR_spurt_error(s));
  // Only the second voice holds "q", so the match proves the search used the rebound voice.
  EXPECT_EQ(ustest::sptid_of(s, 3), "q");
  QNDR_spurt_delete(s);
}

}  // namespace
