/*
 * Checks an ordered list of named abbreviation dictionaries. The first test runs a table of
 * additions on one manager and compares the order after each, so a case depends on the list its
 * predecessors left. The second covers a null manager and an empty one.
 */
#include "textdata/qntp_abbmgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/textdata/tpdb_fixture.h"

namespace {

using tpdbtest::TempFile;

// A null manager has size -1, so the loop does not run and the result is empty.
std::vector<std::string> names(const QNTP_abbmgr *m) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < QNTP_abbmgr_sz(m); ++i) out.push_back(QNTP_abbmgr_item_name(m, i));
  return out;
}

TEST(QntpAbbmgr, ChannelListsInSearchOrder) {
  TempFile a("abba"), b("abbb");
  tpdbtest::write_file(a.path, "Dr\t1\tDoctor\n");
  tpdbtest::write_file(b.path, "Dr\t0\tDrive\nSt 0 Street");
  QNTP_abbmgr *m = QNTP_abbmgr_new();
  struct Case {
    const char *path, *name;
    int32_t position;
    int expect;
    std::vector<std::string> after;
  } cases[] = {
      {a.c_str(), "first", -1, 1, {"first"}},
      {b.c_str(), "second", 0, 1, {"second", "first"}},
      {b.c_str(), "third", 99, 1, {"second", "first", "third"}},
      {a.c_str(), "second", -1, 1, {"first", "third", "second"}},  // replaced, at the new place
      {"/nonexistent/abbrev", "x", -1, 0, {"first", "third", "second"}},
      {nullptr, "x", -1, 0, {"first", "third", "second"}},
  };
  for (const Case &k : cases) {
    // Position -1 appends, 0 puts the entry first, and 99, past the end, appends too. A file that
    // cannot be loaded leaves the list as it was.
    EXPECT_EQ(QNTP_abbmgr_add_channel_abbrev(m, k.path, k.name, k.position), k.expect) << k.name;
    EXPECT_EQ(names(m), k.after) << k.name;
  }
  int flag = -1;
  // Index 1 is "third", read from b. Index 2 is "second", first read from b and then added again
  // from a, so "Doctor" proves that its content was replaced and not just moved.
  EXPECT_STREQ(QNTP_abbdict_lookup(QNTP_abbmgr_item_abbrev(m, 1), "Dr", 2, &flag), "Drive");
  EXPECT_EQ(flag, 0);
  EXPECT_STREQ(QNTP_abbdict_lookup(QNTP_abbmgr_item_abbrev(m, 2), "Dr", 2, &flag), "Doctor");
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(QNTP_abbmgr_remove_channel_abbrev(m, "third"), 1);
  EXPECT_EQ(QNTP_abbmgr_remove_channel_abbrev(m, "third"), 0);
  EXPECT_EQ(names(m), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(QNTP_abbmgr_item_abbrev(m, 5), nullptr);
  QNTP_abbmgr_delete(m);
}

TEST(QntpAbbmgr, NullManager) {
  // The size tells a null manager, -1, from an empty one, 0.
  EXPECT_EQ(QNTP_abbmgr_sz(nullptr), -1);
  EXPECT_EQ(QNTP_abbmgr_item_abbrev(nullptr, 0), nullptr);
  EXPECT_EQ(QNTP_abbmgr_add_channel_abbrev(nullptr, "x", "y", 0), 0);
  EXPECT_EQ(QNTP_abbmgr_remove_channel_abbrev(nullptr, "y"), 0);
  QNTP_abbmgr_delete(nullptr);
  QNTP_abbmgr *m = QNTP_abbmgr_new();
  EXPECT_EQ(QNTP_abbmgr_sz(m), 0);
  QNTP_abbmgr_delete(m);
}

}  // namespace
