// The compact letter-to-sound model: text and stored forms (both byte orders), the build from a
// tree set, stress placement, the lexicon for letters without a tree, and corrupt models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_logger.h"
#include "tests/textdata/lts_fixture.h"
#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_ccart.h"
#include "textdata/qntp_lexhash.h"
#include "textdata/qntp_lexmgr.h"
#include "textdata/qntp_lts.h"
#include "textdata/qntp_tpdb.h"

namespace {

std::string say(QNTP_ccart *m, const char *word, const char *lang = "") {
  return QNTP_runccart(m, word, nullptr, 0, m->padded, m->output, nullptr, nullptr, lang);
}

std::string stored(const QNTP_ccart *m, int swap) {
  std::string out(static_cast<size_t>(QNTP_ccart_write_sz(m)), '\0');
  char *end = QNTP_ccart_write(m, &out[0], swap);
  EXPECT_EQ(end, &out[0] + out.size());
  return out;
}

QNTP_ccart *read_bytes(const std::string &bytes, int swap, int64_t *got = nullptr) {
  tpdbtest::TempFile tmp("ccart");
  tpdbtest::write_file(tmp.path, bytes);
  FILE *f = std::fopen(tmp.c_str(), "rb");
  if (!f) return nullptr;
  QNTP_ccart *m = nullptr;
  int64_t n = QNTP_ccart_read(f, &m, swap);
  std::fclose(f);
  if (got) *got = n;
  return m;
}

QNTP_ccart *stress_model() {
  return QNTP_deserialise_ccart(ltstest::stress_model_text().c_str());
}

// The sample tree set written as compact-model text.
const char kSampleText[] =
    "Number_Trees: 7\n"
    "Letter: a leaves 2 nodes 1\nT ey1\nT ae1\nN p.p.name # 0 1\n"
    "Letter: e leaves 1 nodes 0\nT ae0\n"
    "Letter: b leaves 1 nodes 0\nT b\n"
    "Letter: h leaves 1 nodes 0\nT #\n"
    "Letter: c leaves 2 nodes 1\nT ch\nT k\nN n.name h 0 1\n"
    "Letter: x leaves 1 nodes 0\nT k_s\n"
    "Letter: \xc3\xa9 leaves 1 nodes 0\nT eh0\n";

TEST(Ccart, TextModelTreeSetAndStoredFormsAgree) {
  QNTP_lts *set = QNTP_lts_new();
  for (const auto &t : ltstest::sample_trees(2)) {
    std::string one = ltstest::store({t}, false).substr(8);
    ASSERT_TRUE(QNTP_lts_addtree(set, QNTP_deserialise_ltstree_sz(one.data(), static_cast<int64_t>(one.size()))));
  }
  QNTP_ccart *built = QNTP_ccart_new(set);
  QNTP_ccart *text = QNTP_deserialise_ccart(kSampleText);
  ASSERT_NE(built, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->context, 2u);
  EXPECT_EQ(QNTP_strarray_sz(built->questions), 2u);  // the tree set's questions are kept
  EXPECT_EQ(QNTP_strarray_sz(text->questions), 0u);   // the text form keeps positions
  std::vector<QNTP_ccart *> models = {built, text};
  for (int swap : {0, 1}) {
    models.push_back(read_bytes(stored(built, swap), swap));
    models.push_back(read_bytes(stored(text, swap), swap));
  }
  for (QNTP_ccart *m : models) {
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->scores, nullptr);
    for (const auto &c : ltstest::sample_words()) {
      EXPECT_EQ(say(m, c.word), c.phones) << c.word;
      EXPECT_EQ(say(m, c.word), QNTP_runlts(set, c.word, nullptr, 0, nullptr, nullptr)) << c.word;
    }
  }
  for (QNTP_ccart *m : models) QNTP_ccart_delete(m);
  QNTP_lts_delete(set);
}

TEST(Ccart, StoredFormRoundTripsByteForByte) {
  QNTP_ccart *m = stress_model();
  ASSERT_NE(m, nullptr);
  for (int swap : {0, 1}) {
    std::string bytes = stored(m, swap);
    int64_t got = 0;
    QNTP_ccart *back = read_bytes(bytes, swap, &got);
    ASSERT_NE(back, nullptr) << swap;
    EXPECT_EQ(got, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(stored(back, swap), bytes);
    EXPECT_EQ(stored(back, 1 - swap), stored(m, 1 - swap));
    ASSERT_NE(back->scores, nullptr);
    for (uint32_t t = 0; t < m->ntrees; ++t) EXPECT_EQ(back->scores[t], m->scores[t]);
    QNTP_ccart_delete(back);
  }
  // The stored form itself: widths of one byte, the blob with the score table at its end, in
  // the other byte order one reversed word per tree.
  std::string bytes = stored(m, 0);
  std::string other = stored(m, 1);
  for (uint32_t t = 0; t < m->ntrees; ++t) {
    size_t at = bytes.size() - 4 * (m->ntrees - t);
    EXPECT_EQ(static_cast<int32_t>(tpdbtest::get_u32(bytes, at)), m->scores[t]);
    EXPECT_EQ(tpdbtest::get_u32(other, at), tpdbtest::swap32(tpdbtest::get_u32(bytes, at)));
  }
  EXPECT_EQ(tpdbtest::get_u32(bytes, 0), 11u);
  EXPECT_EQ(tpdbtest::get_u32(bytes, 4), 1u);
  for (size_t at = 8; at < 28; at += 4) EXPECT_EQ(tpdbtest::get_u32(bytes, at), 1u) << at;
  EXPECT_EQ(tpdbtest::get_u32(bytes, 28), 9u + 2u + 3u * 4u + 1u + 44u);
  QNTPPy_holder holder = {QNTPPy_ccart_write(m, nullptr), nullptr};
  EXPECT_EQ(holder.size, bytes.size());
  std::string py(holder.size, '\0');
  holder.buffer = &py[0];
  EXPECT_EQ(QNTPPy_ccart_write(m, &holder), 0u);
  EXPECT_EQ(py, bytes);
  QNTP_ccart_delete(m);
}

TEST(Ccart, LetterScoresAgainstTheStressTree) {
  QNTP_ccart *m = stress_model();
  ASSERT_NE(m, nullptr);
  // Three values (b, a, o). 'o' is asked about on the no branch of the root, keeping the full
  // weight: 3 x (100000 / 3); 'a' one yes branch further down: 3 x (100000 / 3 / 3).
  auto score = [&](const char *letter) {
    return m->scores[QNTP_dict_lookup_word(m->letters, letter, -1) - 1];
  };
  EXPECT_EQ(score("o"), 99999);
  EXPECT_EQ(score("a"), 33333);
  EXPECT_EQ(score("b"), 0);
  EXPECT_EQ(m->stresstree, 10u);
  QNTP_ccart_delete(m);
}

struct StressCase {
  const char *word;
  const char *lang;
  const char *phones;
};

TEST(Ccart, StressPlacement) {
  const StressCase cases[] = {
      {"b", "", "b"},
      {"bao", "", "b ae0 ow1"},      // the later strong vowel scores higher; the close 1 goes
      {"bakstmo", "", "b ae0 k s t m ow1"},   // nine bytes before: still demoted to none
      {"bakstmpo", "", "b ae2 k s t m p ow1"},  // eleven bytes before: secondary
      {"oba", "", "ow1 b ae0"},      // a weaker strong vowel after a stronger one
      {"okstmpba", "", "ow1 k s t m p b ae2"},
      {"boa", "", "b ow1 ae0"},      // no strong prediction: the best-scoring vowel is stressed
      {"boa", "sv", "b ow4 ae0"},
      {"boa", "no", "b ow4 ae0"},
      {"bha", "", "b ae1"},          // 'h' gives "0": nothing
      {"bao", "en", "b ae0 ow1"},
      {"bakstno", "", "b ae0 k s t ng ow1"},   // ten bytes before: none
      {"oknba", "", "ow1 k ng b ae0"},         // ten bytes after the stressed one
      {"okstba", "", "ow1 k s t b ae2"},       // eleven bytes after
  };
  QNTP_ccart *m = stress_model();
  ASSERT_NE(m, nullptr);
  for (const StressCase &c : cases) EXPECT_EQ(say(m, c.word, c.lang), c.phones) << c.word << " " << c.lang;
  QNTP_ccart_delete(m);
}

TEST(Ccart, StoredModelWithoutRoomForScores) {
  QNTP_ccart *m = stress_model();
  std::string bytes = stored(m, 0);
  // Cut the score table off the blob: every letter then scores 0.
  uint32_t blobsz = tpdbtest::get_u32(bytes, 28);
  tpdbtest::put_u32(bytes, 28, blobsz - 44);
  bytes.resize(bytes.size() - 44);
  QNTP_ccart *cut = read_bytes(bytes, 0);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->scores, nullptr);
  EXPECT_EQ(say(cut, "bao"), "b ae1 ow0");
  EXPECT_EQ(say(cut, "boa"), "b ow1 ae0");
  QNTP_ccart_delete(cut);
  QNTP_ccart_delete(m);
}

TEST(Ccart, LettersWithoutTreeAskTheLexicon) {
  QNTP_ccart *m = stress_model();
  QNTP_lexmgr *lex = QNTP_lexmgr_new();
  QNTP_lexhash *words = QNTP_lexhash_new(16);
  ASSERT_TRUE(QNTP_lexhash_loadline(words, "3 th_r_iy1 pos_num", -1));
  ASSERT_TRUE(QNTP_lexmgr_insert(lex, "user", words, QNTP_LEXMGR_OWNED_TEXT, -1));
  QNTP_complkp_lkp *ctx = QNTP_complkp_lkp_new(256);
  QNTP_logger *log = QNTP_logger_new("LTS", -1);
  QNTP_logger_set_store(log);
  QNTP_logger_set_stderr(log, 0);
  EXPECT_STREQ(QNTP_runccart(m, "b3b", log, 0, nullptr, nullptr, lex, ctx, ""), "b th r iy1 b");
  EXPECT_EQ(QNTP_logger_no_messages(log), 0u);
  EXPECT_STREQ(QNTP_runccart(m, "39", log, 0, nullptr, nullptr, lex, ctx, ""), "th r iy1");
  ASSERT_EQ(QNTP_logger_no_messages(log), 1u);
  EXPECT_NE(std::string(QNTP_logger_msg(log, 0)).find("Bad LTS starting"), std::string::npos);
  EXPECT_STREQ(QNTP_runccart(m, "b3", nullptr, 0, nullptr, nullptr, nullptr, nullptr, ""), "b");
  QNTP_logger_delete(log);
  QNTP_complkp_lkp_delete(ctx);
  QNTP_lexmgr_delete(lex);
  QNTP_ccart_delete(m);
}

TEST(Ccart, TextFormLineEndsAndRecords) {
  QNTP_ccart *lf = stress_model();
  QNTP_ccart *crlf = QNTP_deserialise_ccart(ltstest::stress_model_text("\r\n").c_str());
  ASSERT_NE(lf, nullptr);
  ASSERT_NE(crlf, nullptr);
  EXPECT_EQ(stored(lf, 0), stored(crlf, 0));
  QNTP_ccart_record r;
  ASSERT_TRUE(QNTP_ccart_get_record(lf, 9, 2, &r));
  EXPECT_EQ(r.question, nullptr);
  EXPECT_EQ(r.offset, -1);
  EXPECT_STREQ(r.value, "b");
  EXPECT_EQ(r.yes, 3);
  EXPECT_EQ(r.no, 4);
  ASSERT_TRUE(QNTP_ccart_get_record(lf, 9, 1, &r));
  EXPECT_STREQ(r.output, "0");
  EXPECT_FALSE(QNTP_ccart_get_record(lf, 9, 5, &r));
  EXPECT_FALSE(QNTP_ccart_get_record(lf, 11, 0, &r));
  QNTP_ccart_delete(lf);
  QNTP_ccart_delete(crlf);

  tpdbtest::TempFile tmp("ccarttxt");
  tpdbtest::write_file(tmp.path, kSampleText);
  QNTP_ccart *file = QNTP_ccart_readtxt(tmp.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(say(file, "bbae"), "b ae1");
  QNTP_ccart_delete(file);
  EXPECT_EQ(QNTP_ccart_readtxt("/nonexistent/model.txt"), nullptr);
}

TEST(Ccart, DeepAndSharedStressTreesAreScoredWithinBounds) {
  // A chain of 20000 questions, and the same chain with both children of every question on the
  // next one: scoring must neither exhaust the stack nor walk 2^20000 paths.
  for (bool shared : {false, true}) {
    const int n = 20000;
    std::string text = "Letter: a x 1 x 0\nT ae0\nLetter: 0 x 2 x " + std::to_string(n) + "\nT 1\nT 0\n";
    for (int i = 0; i < n; ++i) {
      int next = i + 1 < n ? i + 3 : 0;
      text += "N name a " + std::to_string(next) + " " + std::to_string(shared ? next : 1) + "\n";
    }
    QNTP_ccart *m = QNTP_deserialise_ccart(text.c_str());
    ASSERT_NE(m, nullptr) << shared;
    ASSERT_NE(m->scores, nullptr);
    // The walk reaches the strong leaf at the chain's end. Scored to the depth limit, the chain's
    // 1023 weak leaves on the way leave 'a' below any stress; the shared chain has none.
    EXPECT_EQ(m->scores[0], shared ? 0 : -1023 * 100000);
    EXPECT_EQ(say(m, "a"), shared ? "ae1" : "ae0");
    QNTP_ccart_delete(m);
  }
}

QNTP_lts *set_of(const std::vector<ltstest::TreeSpec> &trees) {
  std::string bytes = ltstest::store(trees, false);
  tpdbtest::TempFile tmp("ccartset");
  tpdbtest::write_file(tmp.path, bytes);
  FILE *f = std::fopen(tmp.c_str(), "rb");
  if (!f) return nullptr;
  QNTP_lts *set = QNTP_lts_load(f, 0);
  std::fclose(f);
  return set;
}

std::string set_says(QNTP_lts *set, const char *word) {
  return QNTP_runlts(set, word, nullptr, 0, nullptr, nullptr);
}

// What a model built from a set reads otherwise than the set: such sets are refused, the rest
// pronounce alike.
TEST(Ccart, BuildRefusesSetsTheModelWouldReadOtherwise) {
  using ltstest::make_tree;
  struct Case {
    const char *what;
    std::vector<ltstest::TreeSpec> trees;
    const char *word, *phones;  // what the set says
    bool builds;
  };
  const Case cases[] = {
      {"the sample set", ltstest::sample_trees(), "bbae", "b ae1", true},
      {"a tree of the letter 0", {make_tree("0", {"z_iy1"}, {}), make_tree("a", {"ae0"}, {})},
       "a0", "ae0 z iy1", false},
      {"an output beginning with 0", {make_tree("a", {"0w"}, {})}, "a", "0w", false},
      {"an output 0 beside others", {make_tree("a", {"ae0", "0"}, {{"n.name", "b", 1, 0}})},
       "ab", "0", false},
      {"stress digit 3 after the same vowel", {make_tree("a", {"ae1"}, {}), make_tree("e", {"ae3"}, {})},
       "ae", "ae1 ae3", false},
      {"stress digit 4 after a phone of its length", {make_tree("a", {"aex"}, {}), make_tree("e", {"ae4"}, {})},
       "ae", "aex ae4", false},
      {"digit 3 alone", {make_tree("a", {"ae3"}, {}), make_tree("e", {"eh1"}, {})}, "aea", "ae3 eh1 ae3", true},
      {"digits 1 and 2 of one vowel", {make_tree("a", {"ae1"}, {}), make_tree("e", {"ae2"}, {})}, "ae", "ae1", true},
  };
  for (const Case &c : cases) {
    QNTP_lts *set = set_of(c.trees);
    ASSERT_NE(set, nullptr) << c.what;
    EXPECT_EQ(set_says(set, c.word), c.phones) << c.what;
    QNTP_ccart *m = QNTP_ccart_new(set);
    EXPECT_EQ(m != nullptr, c.builds) << c.what;
    if (m) {
      EXPECT_EQ(say(m, c.word), c.phones) << c.what;
    }
    QNTP_ccart_delete(m);
    QNTP_lts_delete(set);
  }
}

// Found by the fuzzer: a tree of the letter "2" whose one leaf says "0"; the set speaks it, a
// model would take it for silence.
TEST(Ccart, FuzzedTreeWithOutputZeroBuildsNoModel) {
  const char tree[] = "1\n2\n1\n\0\0S\n2\xed" "b\n0\nb*\0\0\0\0" "1\n2\n1\n\0\0S\n20\nh\b\0\0\0\0\0";
  QNTP_ltstree *t = QNTP_deserialise_ltstree_sz(tree, sizeof tree - 1);
  ASSERT_NE(t, nullptr);
  QNTP_lts *set = QNTP_lts_new();
  ASSERT_TRUE(QNTP_lts_addtree(set, t));
  EXPECT_EQ(set_says(set, "1\n2\n1\n"), "0");
  EXPECT_EQ(QNTP_ccart_new(set), nullptr);
  QNTP_lts_delete(set);
}

// Seeded random sets of small trees over letters, values and outputs chosen to meet every rule
// above, cycles and broken letters included: whatever builds pronounces every word as its set.
TEST(Ccart, BuiltModelsPronounceAsTheirSets) {
  uint64_t state = 0x2545F4914F6CDD1Dull;
  auto pick = [&](uint32_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state % n);
  };
  const std::vector<std::string> letters = {"a", "b", "c", "\xc3\xa9", "0", "#"};
  const std::vector<std::string> outputs = {"ae1", "ae2", "ae3", "ae", "b",  "#",  "k_s",
                                            "0x",  "ey1", "ey4", "eh0", "ch", "0", "c"};
  const std::vector<std::string> values = {"a", "b", "#", "\xc3\xa9", "\xc3", "ab", "c", "0"};
  const std::vector<std::string> questions = {"p.name", "n.name", "p.p.name", "n.n.name", "name"};
  const std::vector<std::string> pieces = {"a", "b", "c", "\xc3\xa9", "\xc3", "0", "z", "#", "\x80"};
  int built = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<ltstest::TreeSpec> trees;
    std::vector<std::string> used;
    uint32_t ntrees = 1 + pick(4);
    for (uint32_t t = 0; t < ntrees; ++t) {
      const std::string &letter = letters[pick(static_cast<uint32_t>(letters.size()))];
      if (std::find(used.begin(), used.end(), letter) != used.end()) continue;
      used.push_back(letter);
      uint32_t nleaves = 1 + pick(3);
      uint32_t ninner = nleaves > 1 ? 1 + pick(3) : pick(2);
      std::vector<std::string> leaves;
      for (uint32_t i = 0; i < nleaves; ++i) leaves.push_back(outputs[pick(static_cast<uint32_t>(outputs.size()))]);
      std::vector<ltstest::Question> inner;
      for (uint32_t i = 0; i < ninner; ++i)
        inner.push_back({questions[pick(static_cast<uint32_t>(questions.size()))],
                         values[pick(static_cast<uint32_t>(values.size()))], pick(nleaves + ninner),
                         pick(nleaves + ninner)});
      trees.push_back(ltstest::make_tree(letter, leaves, inner));
    }
    QNTP_lts *set = set_of(trees);
    ASSERT_NE(set, nullptr) << round;
    QNTP_ccart *m = QNTP_ccart_new(set);
    (m ? built : refused)++;
    for (int w = 0; m && w < 20; ++w) {
      std::string word;
      for (uint32_t k = pick(7); k > 0; --k) word += pieces[pick(static_cast<uint32_t>(pieces.size()))];
      ASSERT_EQ(say(m, word.c_str()), set_says(set, word.c_str())) << round << " " << word;
    }
    QNTP_ccart_delete(m);
    QNTP_lts_delete(set);
  }
  // Both kinds of set must have come up for the sweep to show anything.
  EXPECT_GT(built, 300);
  EXPECT_GT(refused, 300);
}

TEST(Ccart, CyclicModelEndsItsWalk) {
  QNTP_ccart *m = QNTP_deserialise_ccart(
      "Number_Trees: 2\nLetter: a x 2 x 1\nT ey1\nT ae1\nN p.name b 2 1\n"
      "Letter: b x 1 x 0\nT b\n");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(say(m, "a"), "ae1");
  EXPECT_EQ(say(m, "ba"), "b");  // the yes child is the root itself
  QNTP_ccart_delete(m);
}

TEST(Ccart, BadTextModelsAreRefused) {
  const char *bad[] = {
      "Number_Trees: 2\nLetter: a x 1 x 0\nT a\n",                  // one tree, not two
      "Letter: a x 2 x 0\nT a\nT b\n",                                // two leaves, no root
      "Letter: a x 1 x 0\nT a\nT b\n",                                // more leaves than said
      "Letter: a x 1 x 1\nT a\nN name a 0 5\n",                      // child past the nodes
      "Letter: a x 1 x 0\nT a\nLetter: a x 1 x 0\nT b\n",            // the same letter twice
      "T a\nLetter: a x 1 x 0\n",                                     // a leaf before any tree
      "Letter: a x 1\nT a\n",                                         // a short letter line
      "Letter: a x 1 x 1\nT a\nN name a 0\n",                        // a short node line
      "Letter: a x 1 x 1\nT a\nN name a 0 -1\n",                     // a negative child
  };
  for (const char *text : bad) {
    QNTP_ccart *m = QNTP_deserialise_ccart(text);
    EXPECT_EQ(m, nullptr) << text;
    QNTP_ccart_delete(m);
  }
  std::string far = "Letter: a x 2 x 1\nT a\nT b\nN " + std::string(1100, 'p') + "name a 0 1\n";
  EXPECT_EQ(QNTP_deserialise_ccart(far.c_str()), nullptr);
  // A question path of 200 steps needs a two-byte question field: up to 400.
  std::string wide = "Letter: a x 2 x 1\nT ey1\nT ae1\nN " + std::string(200, 'n') + "name # 0 1\n";
  QNTP_ccart *m = QNTP_deserialise_ccart(wide.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->qwidth, 2u);
  EXPECT_EQ(say(m, "a"), "ey1");
  // The first 50 letters see a letter 200 ahead, the rest the pad.
  EXPECT_EQ(say(m, std::string(250, 'a').c_str()), "ae1 ey1");
  QNTP_ccart_delete(m);
}

// Stored-form corruptions, each at a byte position of the stored stress model, in the byte
// order of the encoding.
struct StoredCorruption {
  const char *name;
  void (*spoil)(std::string &bytes, int swap);
};

void put(std::string &b, size_t at, uint32_t v, int swap) {
  tpdbtest::put_u32(b, at, swap ? tpdbtest::swap32(v) : v);
}

uint32_t get(const std::string &b, size_t at, int swap) {
  uint32_t v = tpdbtest::get_u32(b, at);
  return swap ? tpdbtest::swap32(v) : v;
}

// Offset of the blob: it ends the stored form.
size_t blob_at(const std::string &b, int swap) { return b.size() - get(b, 28, swap); }

const StoredCorruption kStored[] = {
    {"tree count past the file", [](std::string &b, int s) { put(b, 0, 0x7fffffff, s); }},
    {"context past its limit", [](std::string &b, int s) { put(b, 4, 5000, s); }},
    {"question width 3", [](std::string &b, int s) { put(b, 8, 3, s); }},
    {"value width 0", [](std::string &b, int s) { put(b, 12, 0, s); }},
    {"leaf width 8", [](std::string &b, int s) { put(b, 24, 8, s); }},
    {"blob size past the file", [](std::string &b, int s) { put(b, 28, 0xfffffff0u, s); }},
    {"tree offset past the blob", [](std::string &b, int s) { put(b, 32, 200, s); }},
    {"two trees on the same bytes", [](std::string &b, int s) { put(b, 44, 0, s); }},
    {"leaf count past the blob", [](std::string &b, int s) { put(b, 36, 0x40000000, s); }},
    {"no leaves", [](std::string &b, int s) { put(b, 36, 0, s); }},
    {"inner count past the blob", [](std::string &b, int s) { put(b, 32 + 12 * 9 + 8, 0x40000000, s); }},
    {"leaf output past the list", [](std::string &b, int s) { b[blob_at(b, s)] = '\x7f'; }},
    // The "0" tree's root: question, value, yes, no at offset 9 + 2 of the blob.
    {"question field past twice the context", [](std::string &b, int s) { b[blob_at(b, s) + 11] = 3; }},
    {"value past the dictionary", [](std::string &b, int s) { b[blob_at(b, s) + 12] = 3; }},
    {"yes child past the nodes", [](std::string &b, int s) { b[blob_at(b, s) + 13] = 5; }},
    {"no child past the nodes", [](std::string &b, int s) { b[blob_at(b, s) + 14] = 9; }},
    {"letters dictionary cut", [](std::string &b, int) { b.resize(32 + 12 * 10 + 10); }},
};

TEST(CcartCorrupt, SpoiledStoredModelsAreRefused) {
  QNTP_ccart *m = stress_model();
  ASSERT_NE(m, nullptr);
  for (int swap : {0, 1}) {
    const std::string good = stored(m, swap);
    QNTP_ccart *ok = read_bytes(good, swap);
    ASSERT_NE(ok, nullptr);
    QNTP_ccart_delete(ok);
    for (const StoredCorruption &c : kStored) {
      std::string bytes = good;
      c.spoil(bytes, swap);
      QNTP_ccart *back = read_bytes(bytes, swap);
      EXPECT_EQ(back, nullptr) << c.name << " swap " << swap;
      QNTP_ccart_delete(back);
    }
    for (size_t cut = 0; cut < good.size(); ++cut) {
      int64_t got = -1;
      QNTP_ccart *back = read_bytes(good.substr(0, cut), swap, &got);
      EXPECT_EQ(back, nullptr) << "cut at " << cut << " swap " << swap;
      EXPECT_EQ(got, 0);
      QNTP_ccart_delete(back);
    }
  }
  QNTP_ccart_delete(m);
}

TEST(CcartCorrupt, ContainerObjectInBothByteOrders) {
  QNTP_ccart *m = stress_model();
  for (bool swapped : {false, true}) {
    std::string good = stored(m, swapped);
    for (bool spoil : {false, true}) {
      std::string bytes = good;
      if (spoil) bytes[bytes.size() - 45] = 0x7f;  // the last tree's leaf output
      tpdbtest::TempFile tmp("ccartdb");
      std::string db = tpdbtest::build(tmp.path, {{"TPOBJ_CCART:DEFAULT", bytes}});
      if (swapped) tpdbtest::write_file(tmp.path, tpdbtest::byte_swapped(db));
      QNTP_tpdb *h = QNTP_tpdb_new(nullptr);
      QNTP_logger_set_off(h->logger);
      EXPECT_EQ(QNTP_tpdb_load(h, tmp.c_str()), spoil ? 0 : 1) << swapped;
      if (!spoil) {
        EXPECT_STREQ(QNTP_ccart_test(h, "bao", 0), "b ae0 ow1");
      }
      QNTP_tpdb_delete(h);
    }
  }
  QNTP_ccart_delete(m);
}

TEST(Ccart, NullHandles) {
  QNTP_ccart *out = reinterpret_cast<QNTP_ccart *>(1);
  EXPECT_EQ(QNTP_ccart_read(nullptr, &out, 0), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(QNTP_deserialise_ccart(nullptr), nullptr);
  EXPECT_EQ(QNTP_ccart_new(nullptr), nullptr);
  EXPECT_EQ(QNTPPy_ccart_load("/nonexistent/model"), nullptr);
  EXPECT_STREQ(QNTP_runccart(nullptr, "a", nullptr, 0, nullptr, nullptr, nullptr, nullptr, ""), "");
  EXPECT_STREQ(QNTP_ccart_test(nullptr, "a", 0), "");
  EXPECT_EQ(QNTP_ccart_write_sz(nullptr), 0);
  QNTP_ccart_delete(nullptr);
}

}  // namespace
