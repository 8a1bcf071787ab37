#include "textdata/qntp_maxonset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/qntp_mem.h"
#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tpobj.h"

namespace {

using tpdbtest::TempFile;

// Syllabifies the words (each a pronunciation string) with the table and renders every word.
std::vector<std::string> syllabify(const QNTP_maxonset *m, const std::vector<std::string> &words) {
  QNTP_phonearray *a = QNTP_phonearray_new();
  for (const std::string &w : words) QNTP_phone_add_pron(a, w.c_str());
  QNTP_dystr *scratch = QNTP_dystr_new(nullptr, 0);
  EXPECT_EQ(QNTP_maxonset_syllabify(m, scratch, a), 1);
  std::vector<std::string> out;
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  int64_t at = 0;
  while (at >= 0 && at < QNTP_phonearray_sz(a)) {
    at = QNTP_phone_get_pron(a, at, s);
    out.push_back(QNTP_dystr_cstr(s));
  }
  QNTP_dystr_delete(s);
  QNTP_dystr_delete(scratch);
  QNTP_phonearray_delete(a);
  return out;
}

struct SylCase {
  const char *table;
  std::vector<std::string> words;
  std::vector<std::string> expect;
};

TEST(QntpMaxonset, SyllabifiesByTheLongestOnset) {
  const char *stressed = "N_ax0\nN_ow1\nN_ey1\nh\nl\n";
  const char *plain = "# vowels\nN_a\nN_i\nN_a_i\n\nt\nr\ns\nb\nt_r\n";
  const std::vector<SylCase> cases = {
      {stressed, {"h ax0 . l ow1"}, {"h+ax0|l+ow1|"}},
      // Stress digits are part of nucleus keys: ow0 is no nucleus of this table.
      {stressed, {"h ow0 l ey1"}, {"h_ow0_l+ey1|"}},
      // The diphthong is one nucleus, longest first.
      {plain, {"b a i t"}, {"b+a_i+t|"}},
      // A syllable end inside the sequence needs an entry ending in _SB.
      {plain, {"b a . i"}, {"b+a|i|"}},
      // The longest legal onset goes to the second syllable.
      {plain, {"a s t r a"}, {"a+s|t_r+a|"}},
      // No legal onset: the whole cluster stays in the coda, the syllable end on its last phone.
      {plain, {"a k n a"}, {"a+k_n|a|"}},
      // Across a word end only a _WB entry matches, so t stays with its own word.
      {plain, {"a t", "r a"}, {"a+t|", "r+a|"}},
      {"N_a\nr\nt_r_WB\n", {"a t", "r a"}, {"a|t", "r+a|"}},
      // A word ending in '+' has no word end: its consonant joins the next word's onset.
      {plain, {"a t +", "r a"}, {"a|t", "r+a|"}},
      // Word-initial consonants that no onset takes still begin the word's first syllable.
      {"N_a\ns\n", {"p s a"}, {"p_s+a|"}},
      {"N_a\ns\n", {"a", "p s a"}, {"a|", "p_s+a|"}},
      // No nucleus at all: the word is one coda-less syllable.
      {plain, {"s t"}, {"s_t|"}},
  };
  for (const SylCase &c : cases) {
    QNTP_maxonset *m = QNTP_deserialise_maxonset(c.table);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(syllabify(m, c.words), c.expect) << c.table << " / " << c.words[0];
    QNTP_maxonset_delete(m);
  }
}

// Nuclei as long as the table makes them, of phones with three-letter names and stress digits:
// keys on either side of the length that is looked up without the scratch string read alike.
TEST(QntpMaxonset, LongNucleusKeysOfEveryLength) {
  for (int phones : {1, 2, 49, 50, 51, 52, 80}) {
    SCOPED_TRACE(phones);
    std::string key, pron = "t", spron = "t+";
    for (int i = 0; i < phones; ++i) {
      key += i ? "_aax1" : "aax1";
      pron += " aax1";
      spron += i ? "_aax1" : "aax1";
    }
    std::string table = "N_" + key + "\nt\n";
    QNTP_maxonset *m = QNTP_deserialise_maxonset(table.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(syllabify(m, {pron}), std::vector<std::string>{spron + "|"});
    QNTP_maxonset_delete(m);
  }
}

TEST(QntpMaxonset, PartsAndFlagsOfTheExample) {
  QNTP_maxonset *m = QNTP_deserialise_maxonset("N_ax0\nN_ow1\nh\nl\n");
  QNTP_phonearray *a = QNTP_phonearray_new();
  QNTP_phone_add_pron(a, "h ax0 . l ow1");
  ASSERT_EQ(QNTP_maxonset_syllabify(m, nullptr, a), 1);
  const uint32_t parts[] = {2, 1, 2, 1};
  const uint8_t syl[] = {0, 1, 0, 1}, change[] = {1, 1, 1, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(QNTP_phonearray_idx(a, i)->part, parts[i]) << i;
    EXPECT_EQ(QNTP_phonearray_idx(a, i)->syl_end, syl[i]) << i;
    EXPECT_EQ(QNTP_phonearray_idx(a, i)->part_change, change[i]) << i;
  }
  // An empty array is left alone with result 1; no table gives 0.
  QNTP_phonearray *empty = QNTP_phonearray_new();
  EXPECT_EQ(QNTP_maxonset_syllabify(m, nullptr, empty), 1);
  EXPECT_EQ(QNTP_phonearray_sz(empty), 0u);
  EXPECT_EQ(QNTP_maxonset_syllabify(nullptr, nullptr, a), 0);
  EXPECT_EQ(QNTP_maxonset_syllabify(m, nullptr, nullptr), 0);
  QNTP_phonearray_delete(empty);
  QNTP_phonearray_delete(a);
  QNTP_maxonset_delete(m);
}

TEST(QntpMaxonset, TextForm) {
  testing::internal::CaptureStdout();
  QNTP_maxonset *m = QNTP_deserialise_maxonset(
      "  N_a_i_u  \r\n# N_x_y_z_w\n\nN_e\ns_t_r\n\tk\nN_o1\n");
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(printed, "ERROR: Variation in nuclei stress marking\n");
  EXPECT_EQ(m->stress_marked, 0u);  // decided by the first nucleus
  EXPECT_EQ(m->max_nucleus, 3u);
  EXPECT_EQ(m->max_onset, 3u);
  EXPECT_EQ(QNTP_dict_size(m->nuclei), 3u);  // o1 is added all the same
  EXPECT_NE(QNTP_dict_lookup_word(m->nuclei, "a_i_u", -1), 0);
  EXPECT_NE(QNTP_dict_lookup_word(m->nuclei, "o1", -1), 0);
  EXPECT_EQ(QNTP_dict_lookup_word(m->nuclei, "x_y_z_w", -1), 0);
  EXPECT_NE(QNTP_dict_lookup_word(m->onsets, "k", -1), 0);
  EXPECT_NE(QNTP_dict_lookup_word(m->onsets, "s_t_r", -1), 0);
  QNTP_maxonset_delete(m);

  m = QNTP_deserialise_maxonset("N_ax0\n");
  EXPECT_EQ(m->stress_marked, 1u);
  QNTP_maxonset_delete(m);
  EXPECT_EQ(QNTP_deserialise_maxonset(nullptr), nullptr);

  testing::internal::CaptureStdout();
  EXPECT_EQ(QNTP_maxonset_readtxt("/nonexistent/sylmax.txt"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open file: /nonexistent/sylmax.txt\n");
  TempFile f("sylmax");
  tpdbtest::write_file(f.path, "N_a\nt\n");
  m = QNTP_maxonset_readtxt(f.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(syllabify(m, {"a t a"}), std::vector<std::string>{"a|t+a|"});
  QNTP_maxonset_delete(m);
}

std::string stored_bytes(const QNTP_maxonset *m, int swap) {
  int64_t n = QNTP_tpobj_sylmax_write(const_cast<QNTP_maxonset *>(m), nullptr, swap);
  std::string b(static_cast<size_t>(n), '\0');
  EXPECT_EQ(QNTP_tpobj_sylmax_write(const_cast<QNTP_maxonset *>(m), &b[0], swap), 1);
  return b;
}

QNTP_maxonset *load_bytes(const std::string &b, int swap) {
  std::string copy = b;
  FILE *f = fmemopen(copy.empty() ? nullptr : &copy[0], copy.size(), "rb");
  if (!f) return nullptr;
  QNTP_maxonset *m = QNTP_maxonset_load(f, swap);
  std::fclose(f);
  return m;
}

TEST(QntpMaxonset, StoredFormThroughTheContainerInBothByteOrders) {
  QNTP_maxonset *m = QNTP_deserialise_maxonset("N_ax0\nN_ay1_ih0\nt_r\nh\n");
  for (int swap = 0; swap <= 1; ++swap) {
    std::string payload = stored_bytes(m, swap);
    TempFile f;
    std::string b = tpdbtest::build(f.path, {{"TPOBJ_SYLMAX:DEFAULT", payload}});
    if (swap) tpdbtest::write_file(f.path, tpdbtest::byte_swapped(b));
    QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
    ASSERT_EQ(QNTP_tpdb_load(db, f.c_str()), 1) << swap;
    auto *got = static_cast<QNTP_maxonset *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_SYLMAX:DEFAULT"));
    ASSERT_NE(got, nullptr) << swap;
    EXPECT_EQ(got->stress_marked, 1u);
    EXPECT_EQ(got->max_nucleus, 2u);
    EXPECT_EQ(got->max_onset, 2u);
    EXPECT_EQ(syllabify(got, {"h ay1 ih0 t r ax0"}), std::vector<std::string>{"h+ay1_ih0|t_r+ax0|"});
    // What is read writes back to the same bytes.
    EXPECT_EQ(stored_bytes(got, swap), payload);
    QNTP_tpdb_delete(db);
  }
  EXPECT_EQ(QNTP_tpobj_sylmax_write(nullptr, nullptr, 0), 0);
  QNTPPy_holder *unused = nullptr;
  (void)unused;
  QNTP_fixedbuf small{4, nullptr};
  uint8_t four[4];
  small.data = four;
  EXPECT_GT(QNTPPy_maxonset_write(m, nullptr), 12);
  EXPECT_EQ(QNTPPy_maxonset_write(m, &small), 0);  // too small a buffer is refused
  QNTP_maxonset_delete(m);
}

TEST(QntpMaxonset, CorruptStoredFormsAreRefused) {
  QNTP_maxonset *m = QNTP_deserialise_maxonset("N_a\nN_e_i\nt\ns_t\n");
  std::string good = stored_bytes(m, 0);
  QNTP_maxonset *back = load_bytes(good, 0);
  ASSERT_NE(back, nullptr);
  QNTP_maxonset_delete(back);
  // Every truncation fails.
  for (size_t n = 0; n < good.size(); ++n) {
    QNTP_maxonset *cut = load_bytes(good.substr(0, n), 0);
    EXPECT_EQ(cut, nullptr) << n;
    QNTP_maxonset_delete(cut);
  }
  // Damaged dictionaries fail; a huge claimed entry length never makes the syllabifier loop.
  struct Damage {
    size_t at;
    uint32_t value;
    bool loads;
  };
  const std::vector<Damage> damages = {
      {4, 0xffffffffu, true},   // max onset far beyond any array
      {8, 0x7fffffffu, true},   // max nucleus likewise
      {12, 0xffffffffu, false}, // first word of the onset dictionary
      {16, 0xffffffffu, false},
  };
  for (const Damage &d : damages) {
    std::string b = good;
    tpdbtest::put_u32(b, d.at, d.value);
    QNTP_maxonset *bad = load_bytes(b, 0);
    EXPECT_EQ(bad != nullptr, d.loads) << d.at;
    if (bad) {
      EXPECT_EQ(syllabify(bad, {"s t e i t a"}), std::vector<std::string>{"s_t+e_i|t+a|"});
    }
    QNTP_maxonset_delete(bad);
  }
  // The container's length word may not reach past the object.
  TempFile f;
  std::string b = tpdbtest::build(f.path, {{"TPOBJ_SYLMAX:DEFAULT", good.substr(0, good.size() - 3)}});
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  EXPECT_EQ(QNTP_tpdb_load(db, f.c_str()), 0);
  EXPECT_EQ(QNTP_tpdb_get_tpdata(db, "TPOBJ_SYLMAX:DEFAULT"), nullptr);
  QNTP_tpdb_delete(db);
  EXPECT_EQ(QNTP_maxonset_load(nullptr, 0), nullptr);
  EXPECT_EQ(QNTPPy_maxonset_load("/nonexistent"), nullptr);
  QNTP_maxonset_delete(m);
}

}  // namespace
