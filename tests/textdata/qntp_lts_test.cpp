// Letter-to-sound tree sets: the stored form in both byte orders, from a file, from memory and
// inside a container; pronunciation rules; and stored forms that must be refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/qntp_logger.h"
#include "tests/textdata/lts_fixture.h"
#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_lts.h"
#include "textdata/qntp_tpdb.h"

namespace {

using ltstest::make_tree;
using ltstest::sample_trees;
using ltstest::store;
using ltstest::TreeSpec;

// Loads a set from bytes by way of a temporary file. The file is closed and its holder destroyed
// before the set is returned, so the set must not depend on either. The swap flag has to agree
// with the one the bytes were stored with.
QNTP_lts *load_bytes(const std::string &bytes, int swap) {
  tpdbtest::TempFile tmp("lts");
  tpdbtest::write_file(tmp.path, bytes);
  FILE *f = std::fopen(tmp.c_str(), "rb");
  if (!f) return nullptr;
  QNTP_lts *set = QNTP_lts_load(f, swap);
  std::fclose(f);
  return set;
}

// Uses the set's own buffers and copies the result at once, as the next call on the same set
// writes to them again.
std::string say(QNTP_lts *set, const char *word) {
  return QNTP_runlts(set, word, nullptr, 0, set->padded, set->output);
}

// Width is the number of bytes in a node field. One-byte fields have nothing to reverse, so width
// 1 is only run without the swap.
struct Order {
  uint32_t width;
  bool swap;
};

class LtsOrders : public ::testing::TestWithParam<Order> {};

TEST_P(LtsOrders, StoredSetPronouncesTheSampleWords) {
  Order o = GetParam();
  QNTP_lts *set = load_bytes(store(sample_trees(o.width), o.swap), o.swap);
  ASSERT_NE(set, nullptr);
  // The context is the furthest that a question in the set looks from its letter: "p.p.name" looks
  // two letters back, hence 2.
  EXPECT_EQ(set->context, 2u);
  EXPECT_EQ(QNTP_voidparray_sz(set->trees), 7u);
  for (const auto &c : ltstest::sample_words()) EXPECT_EQ(say(set, c.word), c.phones) << c.word;
  QNTP_lts_delete(set);
}

// Narrow fields, and 2- and 4-byte fields whose bytes the swap flag must reverse.
INSTANTIATE_TEST_SUITE_P(Widths, LtsOrders,
                         ::testing::Values(Order{1, false}, Order{2, false}, Order{2, true},
                                           Order{4, false}, Order{4, true}));

TEST(Lts, NodeRecordsFollowTheLayout) {
  QNTP_lts *set = load_bytes(store(sample_trees(2), true), 1);
  ASSERT_NE(set, nullptr);
  const QNTP_ltstree *a = static_cast<const QNTP_ltstree *>(QNTP_voidparray_idx(set->trees, 0));
  QNTP_ltsrecord r;
  // Leaves are numbered first and inner nodes follow, with the root last. Tree a has leaves 0 and
  // 1, so its root is node 2 and index 3 is already out of range.
  ASSERT_TRUE(QNTP_ltstree_get_record(a, 2, &r));
  EXPECT_STREQ(r.question, "p.p.name");
  EXPECT_STREQ(r.value, "#");
  EXPECT_EQ(r.yes, 0);
  EXPECT_EQ(r.no, 1);
  EXPECT_STREQ(r.output, "#");
  ASSERT_TRUE(QNTP_ltstree_get_record(a, 1, &r));
  EXPECT_STREQ(r.output, "ae1");
  // A leaf has no children, which the record shows as -1.
  EXPECT_EQ(r.yes, -1);
  EXPECT_FALSE(QNTP_ltstree_get_record(a, 3, &r));
  QNTP_lts_delete(set);
}

TEST(Lts, NumberFieldOffsetsAreSubtracted) {
  // Children stored as node + 10 with an offset of 10.
  TreeSpec t = make_tree("c", {"ch", "k"}, {{"n.name", "h", 10, 11}});
  // Fields 2 and 3 hold the yes and no children, and the text of a number field is its offset.
  // Stored 10 and 11 become 0 and 1, so "h" after c leads to leaf ch and other letters to leaf k.
  t.inner.fields[2].text = "10";
  t.inner.fields[3].text = "10";
  QNTP_lts *set = load_bytes(store({t}, false), 0);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(say(set, "ch"), "ch");
  // Both letters reach leaf k, yet the phone is said once.
  EXPECT_EQ(say(set, "cc"), "k");
  QNTP_lts_delete(set);
}

TEST(Lts, MissingLetterIsLoggedAndSkipped) {
  QNTP_lts *set = load_bytes(store(sample_trees(), false), 0);
  ASSERT_NE(set, nullptr);
  QNTP_logger *log = QNTP_logger_new("LTS", -1);
  // Messages are kept in the logger and off the error stream, so the test can read them back.
  QNTP_logger_set_store(log);
  QNTP_logger_set_stderr(log, 0);
  // The letter q has no tree and adds no phone, but it still counts as a neighbour: two letters
  // before the a stands b, not the word edge "#", so the a gives ae1. The null buffers show that a
  // caller need not supply any.
  EXPECT_STREQ(QNTP_runlts(set, "bqa", log, 0, nullptr, nullptr), "b ae1");
  ASSERT_GE(QNTP_logger_no_messages(log), 1u);
  std::string msg = QNTP_logger_msg(log, QNTP_logger_no_messages(log) - 1);
  EXPECT_NE(msg.find("Bad LTS starting"), std::string::npos) << msg;
  EXPECT_NE(msg.find("qa"), std::string::npos) << msg;
  QNTP_logger_delete(log);
  QNTP_lts_delete(set);
}

TEST(Lts, CyclicTreeEndsItsWalk) {
  // The root's no child is the root itself: a walk may not go round for ever.
  TreeSpec t = make_tree("a", {"ey1", "ae1"}, {{"p.p.name", "#", 0, 2}});
  QNTP_lts *set = load_bytes(store({t, make_tree("b", {"b"}, {})}, false), 0);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(say(set, "a"), "ey1");
  // Two letters before the a is b, so the answer is no and leads back to the root. The walk is
  // ended there and the a adds no phone, leaving only the b. The word "a" above takes the yes
  // branch and never meets the loop.
  EXPECT_EQ(say(set, "bba"), "b");
  QNTP_lts_delete(set);
}

TEST(Lts, ValueIsTheWholeLetter) {
  // a: the next letter is "bc" -> x, else y; a: the next letter is é -> e, else o.
  struct Case {
    const char *value, *word, *phones;
  };
  const Case cases[] = {
      {"bc", "abc", "y"},              // 'b' is not the value "bc"
      {"b", "abc", "x"},
      {"\xc3\xa9", "a\xc3\xa9", "x"},   // the whole two-byte letter
      {"\xc3\xa9", "a\xc3z", "y"},       // a lead byte cut short is not the letter
      {"\xc3", "a\xc3\xa9", "y"},        // nor the letter its lead byte
      {"\xc3", "a\xc3z", "x"},
  };
  for (const Case &c : cases) {
    // Only the letter a has a tree, so the whole result is its leaf: x when the next letter equals
    // the value and y when it does not.
    QNTP_lts *set = load_bytes(store({make_tree("a", {"x", "y"}, {{"n.name", c.value, 0, 1}})}, false), 0);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(say(set, c.word), c.phones) << c.value << " " << c.word;
    QNTP_lts_delete(set);
  }
}

TEST(Lts, TreeFromMemoryAndBuiltByHand) {
  std::string bytes = store({make_tree("c", {"ch", "k"}, {{"n.name", "h", 0, 1}}, 2)}, false);
  std::string one = bytes.substr(8);  // past the tree count and the word before the tree
  QNTP_ltstree *tree = QNTP_deserialise_ltstree_sz(one.data(), static_cast<int64_t>(one.size()));
  ASSERT_NE(tree, nullptr);
  EXPECT_STREQ(tree->letter, "c");
  // The buffer stays whole while the stated length shrinks, so the reader has to stop at the
  // length and not at the end of the data. The loop leaves out the cuts that lose only the last
  // one or two bytes.
  for (size_t cut = 0; cut + 2 < one.size(); ++cut) {
    QNTP_ltstree *t = QNTP_deserialise_ltstree_sz(one.data(), static_cast<int64_t>(cut));
    EXPECT_EQ(t, nullptr) << cut;
    QNTP_ltstree_delete(t);
  }
  // In memory a line may be long, but no question may ask further than the context limit.
  std::string far = store({make_tree("c", {"ch", "k"}, {{std::string(2000, 'p') + "name", "h", 0, 1}})}, false);
  EXPECT_EQ(QNTP_deserialise_ltstree_sz(far.data() + 8, static_cast<int64_t>(far.size() - 8)), nullptr);
  QNTP_lts *set = QNTP_lts_new();
  // A set that accepts a tree owns it, so this one is not deleted on its own. A refused tree stays
  // with the caller, as the second c tree further down shows.
  ASSERT_TRUE(QNTP_lts_addtree(set, tree));
  EXPECT_EQ(set->context, 1u);
  EXPECT_EQ(say(set, "ch"), "ch");

  QNTP_ltstree *b = QNTP_ltstree_new();
  QNTP_ltsfield *f = QNTP_ltsfield_new(1, 1);
  // The underscore parts two phones and the text after the blanks is dropped, so this leaf says "b
  // b".
  ASSERT_TRUE(QNTP_ltsfield_addlookup(f, "b_b  x", -1));
  ASSERT_TRUE(QNTP_ltstree_addterminalfield(b, f));
  const char node = 0;
  // Reads one leaf of one byte, whose value 0 picks the first output. The returned pointer stands
  // just past the bytes read, so the next part of a stored tree could follow from there.
  ASSERT_EQ(QNTP_ltstree_addterminalnodes(b, 1, 1, &node), &node + 1);
  ASSERT_TRUE(QNTP_ltstree_addltr(b, "b\n"));
  ASSERT_TRUE(QNTP_ltstree_check(b));
  ASSERT_TRUE(QNTP_lts_addtree(set, b));
  // A repeated phone inside one leaf's output is kept, unlike the doubled letters in the tests
  // above. Neither c has an h after it, so both give k.
  EXPECT_EQ(say(set, "cbc"), "k b b k");
  QNTP_ltstree *again = QNTP_deserialise_ltstree_sz(one.data(), static_cast<int64_t>(one.size()));
  EXPECT_FALSE(QNTP_lts_addtree(set, again));  // the letter has its tree
  QNTP_ltstree_delete(again);
  QNTP_lts_delete(set);
}

TEST(Lts, ContainerObjectInBothByteOrders) {
  for (bool swapped : {false, true}) {
    tpdbtest::TempFile tmp("ltsdb");
    std::string db = tpdbtest::build(tmp.path, {{"TPOBJ_CARTLTS:DEFAULT", store(sample_trees(4), swapped)}});
    // The object's own numbers were swapped when it was stored; this swaps the container around
    // it. The load call takes no swap flag, so the order has to be found from the file.
    if (swapped) tpdbtest::write_file(tmp.path, tpdbtest::byte_swapped(db));
    QNTP_tpdb *h = QNTP_tpdb_new(nullptr);
    ASSERT_TRUE(QNTP_tpdb_load(h, tmp.c_str())) << swapped;
    EXPECT_STREQ(QNTP_lts_test(h, "bbae", 0), "b ae1");
    EXPECT_STREQ(QNTP_lts_test(h, "cax", 0), "k ey1 k s");
    QNTP_tpdb_delete(h);
  }
}

// Each case spoils the sample set in one way; the set must be refused in either byte order.
struct Corruption {
  const char *name;
  void (*spoil)(std::vector<TreeSpec> &);
};

// An inner node row holds question, value, yes child and no child, and a leaf row holds an output
// index. Tree a has two outputs and three nodes, so output 2 and child 3 are each one past the
// end. An offset of 2 turns its stored no child 1 into -1.
const Corruption kCorruptions[] = {
    {"leaf output past its list", [](std::vector<TreeSpec> &t) { t[0].leaf.nodes[1][0] = 2; }},
    {"question past its list", [](std::vector<TreeSpec> &t) { t[0].inner.nodes[0][0] = 1; }},
    {"value past its list", [](std::vector<TreeSpec> &t) { t[4].inner.nodes[0][1] = 5; }},
    {"yes child past the nodes", [](std::vector<TreeSpec> &t) { t[0].inner.nodes[0][2] = 3; }},
    {"no child below zero", [](std::vector<TreeSpec> &t) { t[0].inner.fields[3].text = "2"; }},
    {"child in a string list", [](std::vector<TreeSpec> &t) { t[0].inner.fields[2].kind = 'S'; }},
    {"question as a number", [](std::vector<TreeSpec> &t) { t[0].inner.fields[0].kind = 'N'; }},
    {"output as a number", [](std::vector<TreeSpec> &t) { t[1].leaf.fields[0].kind = 'N'; }},
    {"no leaves", [](std::vector<TreeSpec> &t) { t[1].leaf.nodes.clear(); }},
    {"two leaves and no root", [](std::vector<TreeSpec> &t) { t[0].inner.nodes.clear(); }},
    {"three inner fields", [](std::vector<TreeSpec> &t) { t[0].inner.fields.pop_back(); }},
    {"node narrower than its fields", [](std::vector<TreeSpec> &t) { t[0].inner.width = 3; }},
    {"more nodes than bytes", [](std::vector<TreeSpec> &t) { t[0].leaf.count = 99999999; }},
    {"negative node count", [](std::vector<TreeSpec> &t) { t[2].leaf.count = -5; }},
    {"line longer than a line may be",
     [](std::vector<TreeSpec> &t) { t[1].leaf.fields[0].text = std::string(300, 'x'); }},
    {"same letter twice", [](std::vector<TreeSpec> &t) { t[3].letter = "b"; }},
    {"empty letter", [](std::vector<TreeSpec> &t) { t[3].letter = ""; }},
};

TEST(LtsCorrupt, SpoiledSetsAreRefused) {
  for (const Corruption &c : kCorruptions)
    for (uint32_t width : {1u, 2u})
      for (bool swap : {false, true}) {
        // A fresh set for each pass, because the spoiling changes the trees and must not add up.
        // It is done before storing, so the bytes are otherwise laid out as usual.
        std::vector<TreeSpec> trees = sample_trees(width);
        c.spoil(trees);
        QNTP_lts *set = load_bytes(store(trees, swap), swap);
        EXPECT_EQ(set, nullptr) << c.name << " width " << width << " swap " << swap;
        // Deleting null does nothing; the call frees a set that was wrongly accepted, since the
        // check above lets the loop go on.
        QNTP_lts_delete(set);
      }
}

TEST(LtsCorrupt, EveryShortReadIsRefused) {
  for (bool swap : {false, true}) {
    std::string bytes = store(sample_trees(2), swap);
    // Cuts run from no bytes at all to one byte short of the end, so even the last byte is needed.
    // The whole set is then loaded to show that the refusals come from the cuts.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      QNTP_lts *set = load_bytes(bytes.substr(0, cut), swap);
      EXPECT_EQ(set, nullptr) << "cut at " << cut << " swap " << swap;
      QNTP_lts_delete(set);
    }
    QNTP_lts *whole = load_bytes(bytes, swap);
    EXPECT_NE(whole, nullptr);
    QNTP_lts_delete(whole);
  }
}

TEST(LtsCorrupt, ContainerObjectHeldToItsOwnBytes) {
  // A tree count one too high would read the next object's bytes as a tree.
  std::string bytes = store(sample_trees(), false);
  // The sample set has seven trees, so the count now asks for an eighth.
  bytes[0] = static_cast<char>(bytes[0] + 1);
  tpdbtest::TempFile tmp("ltsdb");
  // The second object supplies bytes after the set. Without it the extra tree would run into the
  // end of the file, and the limit of the object's own size would not be tested.
  tpdbtest::build(tmp.path, {{"TPOBJ_CARTLTS:DEFAULT", bytes},
                             {"TPOBJ_CONFIG:DEFAULT", std::string("1\n1\n1\n") + '\0' + "S\n1\nq\n0\nz\n"}});
  QNTP_tpdb *h = QNTP_tpdb_new(nullptr);
  QNTP_logger_set_off(h->logger);
  EXPECT_FALSE(QNTP_tpdb_load(h, tmp.c_str()));
  QNTP_tpdb_delete(h);
}

TEST(Lts, NullHandles) {
  EXPECT_EQ(QNTP_lts_load(nullptr, 0), nullptr);
  EXPECT_EQ(QNTPPy_lts_load("/nonexistent/lts"), nullptr);
  // Without a set the caller still gets a string, not null, and can use the result unchecked.
  EXPECT_STREQ(QNTP_runlts(nullptr, "a", nullptr, 0, nullptr, nullptr), "");
  EXPECT_STREQ(QNTP_lts_test(nullptr, "a", 0), "");
  EXPECT_FALSE(QNTP_lts_addtree(nullptr, nullptr));
  EXPECT_FALSE(QNTP_ltstree_check(nullptr));
  QNTP_lts_delete(nullptr);
  QNTP_ltstree_delete(nullptr);
  QNTP_ltsfield_delete(nullptr);
}

}  // namespace
