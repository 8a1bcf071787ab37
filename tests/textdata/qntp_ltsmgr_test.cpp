// The letter-to-sound manager: its stored text, shared entries between clones, lookups by
// name, and models added to a data base from files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "foundation/qntp_logger.h"
#include "foundation/qntp_strarray.h"
#include "tests/textdata/lts_fixture.h"
#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_ccart.h"
#include "textdata/qntp_ltsmgr.h"
#include "textdata/qntp_tpdb.h"

namespace {

const char kOther[] =
    "Number_Trees: 2\nLetter: b x 1 x 0\nT p\nLetter: a x 1 x 0\nT aa1\n";

std::string look(QNTP_ltsmgr *m, const char *word, const char *name) {
  return QNTP_ltsmgr_lookup(m, word, name, nullptr, nullptr, nullptr, nullptr, nullptr, "");
}

std::string stored_model(const std::string &text, int swap) {
  QNTP_ccart *m = QNTP_deserialise_ccart(text.c_str());
  std::string out(static_cast<size_t>(QNTP_ccart_write_sz(m)), '\0');
  QNTP_ccart_write(m, &out[0], swap);
  QNTP_ccart_delete(m);
  return out;
}

TEST(Ltsmgr, StoredTextNamesAndKinds) {
  QNTP_ltsmgr *m = QNTP_deserialise_ltsmgr("  default:1 Other:0\tthird:12 plain x:1a ");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(QNTP_ltsmgr_sz(m), 5u);
  const char *names[] = {"default", "Other", "third", "plain", "x"};
  const uint32_t kinds[] = {1, 0, 1, 0, 1};
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(QNTP_ltsmgr_entry_at(m, i)->name, names[i]);
    EXPECT_EQ(QNTP_ltsmgr_entry_at(m, i)->kind, kinds[i]) << names[i];
    EXPECT_EQ(QNTP_ltsmgr_entry_at(m, i)->references, 1u);
  }
  EXPECT_STREQ(m->text, "  default:1 Other:0\tthird:12 plain x:1a ");
  QNTP_ltsmgr_delete(m);
}

TEST(Ltsmgr, LookupByNameFallsBackToTheFirst) {
  QNTP_ccart *first = QNTP_deserialise_ccart(ltstest::stress_model_text().c_str());
  QNTP_ccart *other = QNTP_deserialise_ccart(kOther);
  QNTP_ltsmgr *m = QNTP_ltsmgr_new();
  EXPECT_EQ(look(m, "ba", nullptr), "");  // empty manager
  ASSERT_TRUE(QNTP_ltsmgr_add_ltsentry(m, first, "Main", -1));
  ASSERT_TRUE(QNTP_ltsmgr_add_ltsentry(m, other, "other", -1));
  ASSERT_TRUE(QNTP_ltsmgr_add_ltsentry(m, nullptr, "empty", 0));
  EXPECT_STREQ(QNTP_ltsmgr_entry_at(m, 1)->name, "main");
  EXPECT_EQ(look(m, "ba", "empty"), "");  // an entry without a model pronounces nothing
  EXPECT_TRUE(QNTP_ltsmgr_remove_ltsentry(m, "EMPTY"));
  EXPECT_FALSE(QNTP_ltsmgr_remove_ltsentry(m, "empty"));
  const struct {
    const char *name, *phones;
  } cases[] = {{nullptr, "b ae1"}, {"main", "b ae1"}, {"other", "p aa1"},
               {"Other", "p aa1"}, {"missing", "b ae1"}};
  for (const auto &c : cases) EXPECT_EQ(look(m, "ba", c.name), c.phones) << (c.name ? c.name : "NULL");
  QNTP_ltsmgr_entry_at(m, 0)->kind = 0;
  EXPECT_EQ(look(m, "ba", nullptr), "");
  EXPECT_EQ(look(m, "ba", "other"), "p aa1");
  QNTP_ltsmgr_delete(m);
  QNTP_ccart_delete(first);
  QNTP_ccart_delete(other);
}

TEST(Ltsmgr, ClonesShareEntries) {
  QNTP_ccart *model = QNTP_deserialise_ccart(kOther);
  QNTP_ltsmgr *m = QNTP_deserialise_ltsmgr("a:1 b:1");
  QNTP_ltsmgr_entry_at(m, 0)->model = model;
  QNTP_ltsmgr *c1 = QNTP_ltsmgr_clone(m);
  QNTP_ltsmgr *c2 = QNTP_ltsmgr_clone(c1);
  ASSERT_EQ(QNTP_ltsmgr_sz(c2), 2u);
  EXPECT_EQ(QNTP_ltsmgr_entry_at(c2, 0), QNTP_ltsmgr_entry_at(m, 0));
  EXPECT_EQ(QNTP_ltsmgr_entry_at(m, 0)->references, 3u);
  // A clone deleted first, and an entry removed from one clone only, leave the others whole.
  QNTP_ltsmgr_delete(c1);
  EXPECT_TRUE(QNTP_ltsmgr_remove_ltsentry(c2, "b"));
  EXPECT_EQ(QNTP_ltsmgr_entry_at(m, 1)->references, 1u);
  EXPECT_EQ(QNTP_ltsmgr_entry_at(m, 0)->references, 2u);
  EXPECT_EQ(look(m, "ab", nullptr), "aa1 p");
  QNTP_ltsmgr_delete(m);
  EXPECT_EQ(look(c2, "ab", "a"), "aa1 p");
  QNTP_ltsmgr_delete(c2);
  EXPECT_EQ(QNTP_ltsmgr_clone(nullptr), nullptr);
  EXPECT_EQ(QNTP_ltsmgr_entry_clone(nullptr), nullptr);
  EXPECT_EQ(QNTP_ltsmgr_entry_delete(nullptr), -1);
  QNTP_ltsmgr_entry *e = QNTP_ltsmgr_entry_new();
  e->references = 2;
  EXPECT_EQ(QNTP_ltsmgr_entry_delete(e), 1);
  EXPECT_EQ(QNTP_ltsmgr_entry_delete(QNTP_ltsmgr_entry_clone(e)), 1);
  EXPECT_EQ(QNTP_ltsmgr_entry_delete(e), 0);
  QNTP_ccart_delete(model);
}

// Every text processor of a voice clones the voice's manager, and channels clone and let go of
// their copies on their own threads whenever a voice tag changes their voice: the count of a
// shared entry must come out right however the threads interleave.
TEST(Ltsmgr, ClonesMadeAndDeletedOnSeveralThreadsKeepTheCountsRight) {
  QNTP_ltsmgr *m = QNTP_deserialise_ltsmgr("a:1 b:1");
  ASSERT_NE(m, nullptr);
  constexpr int kThreads = 8, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([m] {
      // Each thread holds two copies at a time, so that the count never falls to 0 early.
      QNTP_ltsmgr *held = QNTP_ltsmgr_clone(m);
      for (int r = 0; r < kRounds; ++r) {
        QNTP_ltsmgr *c = QNTP_ltsmgr_clone(m);
        QNTP_ltsmgr_delete(held);
        held = c;
      }
      QNTP_ltsmgr_delete(held);
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(QNTP_ltsmgr_entry_at(m, 0)->references, 1u);
  EXPECT_EQ(QNTP_ltsmgr_entry_at(m, 1)->references, 1u);
  QNTP_ltsmgr_delete(m);
}

// A container with a manager of two entries bound after loading; in either byte order.
struct Db {
  tpdbtest::TempFile file{"ltsmgrdb"};
  QNTP_tpdb *h = nullptr;
  explicit Db(bool swapped) {
    std::string bytes = tpdbtest::build(
        file.path, {{"TPOBJ_LTSMGR:DEFAULT", std::string("default:1 other:1 gone:1 kindless:0") + '\0'},
                    {"TPOBJ_CCART:DEFAULT", stored_model(ltstest::stress_model_text(), swapped)},
                    {"TPOBJ_CCART:OTHER", stored_model(kOther, swapped)}});
    if (swapped) tpdbtest::write_file(file.path, tpdbtest::byte_swapped(bytes));
    h = QNTP_tpdb_new(nullptr);
    QNTP_logger_set_off(h->logger);
    if (!QNTP_tpdb_load(h, file.c_str())) {
      QNTP_tpdb_delete(h);
      h = nullptr;
    }
  }
  ~Db() { QNTP_tpdb_delete(h); }
  QNTP_ltsmgr *manager() const {
    return static_cast<QNTP_ltsmgr *>(QNTP_tpdb_get_tpdata(h, "TPOBJ_LTSMGR:DEFAULT"));
  }
};

TEST(Ltsmgr, ContainerManagerIsBoundAfterLoading) {
  for (bool swapped : {false, true}) {
    Db db(swapped);
    ASSERT_NE(db.h, nullptr) << swapped;
    QNTP_ltsmgr *m = db.manager();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(QNTP_ltsmgr_sz(m), 4u);
    EXPECT_EQ(QNTP_ltsmgr_entry_at(m, 0)->model, QNTP_tpdb_get_tpdata(db.h, "TPOBJ_CCART:DEFAULT"));
    EXPECT_EQ(QNTP_ltsmgr_entry_at(m, 2)->model, nullptr);  // no object of that name
    EXPECT_EQ(look(m, "bao", nullptr), "b ae0 ow1");
    EXPECT_EQ(look(m, "bao", "other"), "p aa1");
    EXPECT_EQ(look(m, "bao", "gone"), "");
    EXPECT_EQ(look(m, "bao", "kindless"), "");
  }
}

TEST(Ltsmgr, AddingModelFiles) {
  for (bool swapped : {false, true}) {
    Db db(swapped);
    ASSERT_NE(db.h, nullptr);
    QNTP_ltsmgr *m = db.manager();
    QNTP_ltsmgr *channel = QNTP_ltsmgr_clone(m);
    tpdbtest::TempFile text("ltstxt"), bin("ltsbin"), shortfile("ltsshort");
    tpdbtest::write_file(text.path, kOther);
    tpdbtest::write_file(bin.path, stored_model(kOther, swapped));
    tpdbtest::write_file(shortfile.path, "Number_Trees");

    // Detected as text, at the front; then detected as stored, under a name that replaces
    // the container's default model.
    ASSERT_TRUE(QNTP_tpdb_add_lts(db.h, text.c_str(), "Front", 0));
    EXPECT_STREQ(QNTP_ltsmgr_entry_at(m, 0)->name, "front");
    EXPECT_EQ(look(m, "ab", nullptr), "aa1 p");
    EXPECT_NE(QNTP_tpdb_get_tpdata(db.h, "TPOBJ_CCART:FRONT"), nullptr);
    ASSERT_TRUE(QNTP_tpdb_add_lts(db.h, bin.c_str(), "DEFAULT", -1));
    EXPECT_EQ(QNTP_ltsmgr_sz(m), 5u);
    EXPECT_STREQ(QNTP_ltsmgr_entry_at(m, 4)->name, "default");
    EXPECT_EQ(look(m, "bao", "default"), "p aa1");
    EXPECT_EQ(QNTP_ltsmgr_entry_at(m, 4)->model, QNTP_tpdb_get_tpdata(db.h, "TPOBJ_CCART:DEFAULT"));
    // The channel cloned before keeps the old entry and its model.
    EXPECT_EQ(look(channel, "bao", "default"), "b ae0 ow1");

    // Refusals change nothing.
    EXPECT_FALSE(QNTP_tpdb_add_lts(db.h, "/nonexistent/model", "x", -1));
    EXPECT_FALSE(QNTP_tpdb_add_lts(db.h, shortfile.c_str(), "x", -1));
    EXPECT_FALSE(QNTP_tpdb_add_lts_type(db.h, text.c_str(), "x", -1, 7));
    EXPECT_FALSE(QNTP_tpdb_add_lts_type(db.h, text.c_str(), "x", -1, QNTP_LTSMGR_STORED));
    EXPECT_EQ(QNTP_ltsmgr_sz(m), 5u);
    QNTP_ltsmgr_delete(channel);
  }
  QNTP_tpdb *none = QNTP_tpdb_new(nullptr);
  EXPECT_FALSE(QNTP_tpdb_add_lts(none, "/dev/null", "x", 0));  // no manager to add to
  QNTP_tpdb_delete(none);
}

TEST(Ltsmgr, ReplacingTwiceWhileClonesHoldTheOldModels) {
  Db db(false);
  ASSERT_NE(db.h, nullptr);
  tpdbtest::TempFile text("ltstxt");
  tpdbtest::write_file(text.path, kOther);
  QNTP_ltsmgr *first = QNTP_ltsmgr_clone(db.manager());
  ASSERT_TRUE(QNTP_tpdb_add_lts(db.h, text.c_str(), "default", 0));
  QNTP_ltsmgr *second = QNTP_ltsmgr_clone(db.manager());
  ASSERT_TRUE(QNTP_tpdb_add_lts(db.h, text.c_str(), "default", 0));
  EXPECT_EQ(look(first, "bao", nullptr), "b ae0 ow1");
  EXPECT_EQ(look(second, "bao", nullptr), "p aa1");
  // The models taken out of the container go with the last clone that holds them.
  QNTP_ltsmgr_delete(second);
  EXPECT_EQ(look(first, "bao", nullptr), "b ae0 ow1");
  QNTP_ltsmgr_delete(first);
}

TEST(Ltsmgr, NullHandles) {
  EXPECT_EQ(look(nullptr, "a", nullptr), "");
  EXPECT_FALSE(QNTP_ltsmgr_remove_ltsentry(nullptr, "a"));
  EXPECT_FALSE(QNTP_ltsmgr_add_ltsentry(nullptr, nullptr, "a", 0));
  EXPECT_FALSE(QNTP_ltsmgr_add_lts(nullptr, nullptr, "/dev/null", "a", 0, 1));
  EXPECT_FALSE(QNTP_tpdb_add_lts(nullptr, "/dev/null", "a", 0));
  EXPECT_EQ(QNTP_ltsmgr_sz(nullptr), 0u);
  QNTP_ltsmgr_delete(nullptr);
}

}  // namespace
