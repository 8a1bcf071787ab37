/*
 * Tests the reader that turns pronunciation lexicons in PLS, the W3C's XML format, into the
 * engine's word hash. The reader holds phone sets for converting phonemes, the alphabets chosen
 * for the lexicon and for a single phoneme, and a log of messages. Phone sets have to be added
 * before the load that needs them. A load hands a new lexicon to the caller, who frees it, while
 * QNTP_pls_add_to_lexmgr gives it to a lexicon manager under a name.
 */
#include "textdata/qntp_pls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/qntp_dystrarray.h"
#include "tests/textdata/tpdb_fixture.h"

namespace {

std::string data_path(const char *name) { return std::string(QN_TEST_DATA_DIR) + "/" + name; }

// The caller owns the set. A failed load is recorded with EXPECT, because ASSERT cannot be used in
// a function that returns a value.
QNTP_phoneset *ipa_set() {
  QNTP_phoneset *set = QNTP_phoneset_new();
  std::string text = tpdbtest::read_file(data_path("phoneset/ipa_small.txt"));
  EXPECT_EQ(QNTP_phoneset_load_file(set, text.c_str()), 1);
  return set;
}

// A reader that owns the small IPA set.
struct Reader {
  QNTP_pls *pls = QNTP_pls_new();
  // The 1 passes ownership of the set to the reader, so deleting pls frees it too. Lexicons that
  // the reader loads are not covered and need their own delete.
  Reader() { QNTP_pls_addphoneset(pls, ipa_set(), 1); }
  ~Reader() { QNTP_pls_delete(pls); }
};

// Every entry of a word, in order.
std::vector<std::string> entries(const QNTP_lexhash *lex, const char *word) {
  std::vector<std::string> out;
  // The dictionary numbers words from 1 while the entries array counts from 0, hence the step down
  // by one below. Anything under 1 means that the word is absent.
  int32_t index = QNTP_dict_lookup_word(lex->words, word, -1);
  if (index < 1) return out;
  auto *list = static_cast<const QNTP_dystrarray *>(QNTP_voidparray_idx(lex->entries, index - 1));
  for (uint32_t i = 0; list && i < QNTP_dystrarray_sz(list); ++i) out.push_back(QNTP_dystrarray_idx(list, i));
  return out;
}

// Entry text as the lexicon line lays it out: the pronunciation padded to 20 columns.
std::string entry(const std::string &phones, const std::string &rest = "") {
  // Entries are compared whole, trailing blanks included: ch_aa0_t has 8 characters and gets 12
  // blanks. A pronunciation of 20 or more gets none.
  std::string e = phones;
  if (e.size() < 20) e += std::string(20 - e.size(), ' ');
  return e + rest;
}

TEST(QntpPls, ReadsLexemesWithAlphabetsRolesAndEntities) {
  Reader r;
  QNTP_lexhash *lex = QNTP_pls_load_pls_filename(r.pls, data_path("pls/basic.pls").c_str());
  ASSERT_NE(lex, nullptr);
  // The reader keeps a pointer to the lexicon but does not own it; the test deletes lex before the
  // reader goes.
  EXPECT_EQ(r.pls->result, lex);
  EXPECT_STREQ(r.pls->language, "en-US");
  struct Case {
    const char *word;
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      {"chat", {entry("ch_aa0_t")}},   // converted from IPA, the key in small letters
      {"chats", {entry("ch_aa0_t")}},
      // The first preferred pronunciation goes first; a later preferred one stays in its place.
      {"tie", {entry("t_iy1", "  default_1"), entry("t_aa0", "  default_0"), entry("t_iy0_t", "  default_0")}},
      {"tea", {entry("t_iy0", "  entry_noun")}},  // the voice's own alphabet, a TAB as blank
      {"sampa", {entry("s_a")}},                  // unknown alphabet: unconverted
      {"ana", {entry("aa0_n_aa0")}},              // a character reference, CDATA, syllable mark dropped
      {"icecream", {entry("ay_s_k_r_iy_m")}},
      {"ice", {}},                                // a grapheme holding a blank is left out
      {"hidden", {}},                             // metadata is not read
      {"anna", {}},                               // no pronunciation
  };
  for (const Case &c : cases) EXPECT_EQ(entries(lex, c.word), c.entries) << c.word;
  // One for each row above that has entries; ice, hidden and anna add none.
  EXPECT_EQ(QNTP_lexhash_sz(lex), 7u);
  EXPECT_STREQ(QNTP_pls_messages(r.pls),
               "WARN: unknown alphabet x-sampa\n"
               "ERROR: grapheme holding a blank skipped: ice cream\n");
  // The role became the entries' selector.
  EXPECT_NE(QNTP_lexhash_lookup(lex, "tea", "noun"), nullptr);
  EXPECT_EQ(QNTP_lexhash_lookup(lex, "tea", "verb"), nullptr);
  // chat has no selector, so asking for a verb still finds it, unlike tea.
  EXPECT_NE(QNTP_lexhash_lookup(lex, "chat", "verb"), nullptr);

  // The same text from memory gives the same lexicon.
  std::string text = tpdbtest::read_file(data_path("pls/basic.pls"));
  QNTP_lexhash *again = QNTP_pls_load_pls(r.pls, text.c_str());
  ASSERT_NE(again, nullptr);
  // lex is still read here, so the second load must leave the first lexicon untouched.
  for (const Case &c : cases) EXPECT_EQ(entries(again, c.word), entries(lex, c.word)) << c.word;
  QNTP_lexhash_delete(again);
  QNTP_lexhash_delete(lex);
}

// A lexicon element without an alphabet is refused, and the refusal runs down the tree: the lexeme
// has no open lexicon, its grapheme and phoneme no open lexeme. The load still returns an empty
// lexicon, not null, so a caller has to look at the size or the messages.
TEST(QntpPls, LexiconWithoutAlphabetReadsNoLexeme) {
  Reader r;
  QNTP_lexhash *lex = QNTP_pls_load_pls_filename(r.pls, data_path("pls/no_alphabet.pls").c_str());
  ASSERT_NE(lex, nullptr);
  EXPECT_EQ(QNTP_lexhash_sz(lex), 0u);
  EXPECT_STREQ(QNTP_pls_messages(r.pls),
               "WARNING: no version found\n"
               "ERROR: lexicon alphabet must be defined, using Quendari phoneset\n"
               "ERROR: lexeme not in lexicon tag\n"
               "ERROR: grapheme not in lexeme tag\n"
               "ERROR: phoneme not in lexeme tag\n");
  EXPECT_STREQ(r.pls->language, "de");
  QNTP_lexhash_delete(lex);
}

// Sets version, alphabet and language, so that the messages expected in the rows below come from
// the body alone.
const char kHead[] = "<lexicon version='1.0' alphabet='ipa' xml:lang='en'>";

TEST(QntpPls, DocumentsWithProblems) {
  struct Case {
    const char *what;
    std::string body;  // inside the lexicon element
    std::vector<std::pair<const char *, std::vector<std::string>>> words;
    const char *messages;
  };
  // In the first row &#X42; is B and &#98; is b; the key goes to small letters, which gives bb&<.
  // A reference that names nothing is reported and dropped, so that phoneme shrinks to ta. Nested
  // graphemes are refused as elements, yet their text joins the outer one: a, b and c become abc.
  // A phoneme that is never closed leaves its word without an entry and logs nothing.
  const std::vector<Case> cases = {
      {"references", "<lexeme><grapheme>&#X42;&#98;&amp;&lt;</grapheme><phoneme>t&nbsp;a</phoneme></lexeme>",
       {{"bb&<", {entry("t_aa0")}}},
       "Unknown entity: &nbsp;\n"},
      {"references naming no character",
       "<lexeme><grapheme>x&#0;&#xD800;&#x110000;&#xZZ;</grapheme><phoneme alphabet='qndr'>k</phoneme></lexeme>",
       {{"x", {entry("k")}}},
       "Unknown entity: &#0;\nUnknown entity: &#xD800;\nUnknown entity: &#x110000;\nUnknown entity: &#xZZ;\n"},
      {"nested lexeme", "<lexeme><grapheme>a</grapheme><lexeme><grapheme>b</grapheme></lexeme><phoneme>ta</phoneme></lexeme>",
       // The refused inner lexeme's grapheme belongs to the outer one.
       {{"a", {entry("t_aa0")}}, {"b", {entry("t_aa0")}}},
       "ERROR: lexemes cannot be nested\n"},
      {"nested grapheme and phoneme",
       "<lexeme><grapheme>a<grapheme>b</grapheme>c</grapheme><phoneme>t<phoneme>a</phoneme>i</phoneme></lexeme>",
       {{"abc", {entry("t_aa0_iy0")}}},
       "ERROR: graphemes cannot be nested\nERROR: phonemes cannot be nested\n"},
      {"stray elements", "<grapheme>x</grapheme><phoneme>ta</phoneme><foo/><lexeme><grapheme>y</grapheme></lexeme>",
       {{"x", {}}, {"y", {}}},
       "ERROR: grapheme not in lexeme tag\nERROR: phoneme not in lexeme tag\nWARNING: unknown tag foo\n"},
      {"empty role", "<lexeme role='qndr: qndrx:entry_v x:y'><grapheme>g</grapheme><phoneme>ta</phoneme></lexeme>",
       {{"g", {entry("t_aa0", "  entry_v")}}},
       "WARN: role is empty\n"},
      {"blank and empty graphemes",
       "<lexeme><grapheme>  Two  </grapheme><grapheme> </grapheme><grapheme>a b</grapheme><phoneme>  </phoneme>"
       "<phoneme alphabet='vendor'> t  . a </phoneme></lexeme>",
       {{"two", {entry("t_a")}}},
       "ERROR: grapheme holding a blank skipped: a b\n"},
      {"unclosed", "<lexeme><grapheme>u</grapheme><phoneme>ta", {{"u", {}}}, ""},
      {"binary", std::string("<lexeme>\xff\xfe<grapheme>\x80v</grapheme><phoneme>t\xc3" "a</phoneme></lexeme>"),
       {{"v", {entry("t_aa0")}}},
       ""},
  };
  for (const Case &c : cases) {
    // A new reader per row keeps the alphabets and messages of one document out of the next.
    Reader r;
    std::string doc = std::string(kHead) + c.body + "</lexicon>";
    QNTP_lexhash *lex = QNTP_pls_load_pls(r.pls, doc.c_str());
    ASSERT_NE(lex, nullptr) << c.what;
    for (const auto &w : c.words) EXPECT_EQ(entries(lex, w.first), w.second) << c.what << ": " << w.first;
    EXPECT_STREQ(QNTP_pls_messages(r.pls), c.messages) << c.what;
    QNTP_lexhash_delete(lex);
  }
}

// Level 0 sets the alphabet of the lexicon, level 1 that of a single phoneme. An alphabet can be
// accepted with no phone set behind it: for Quendari and the empty name the call returns 1 but the
// pointer is null, and phonemes are then taken as they stand.
TEST(QntpPls, Alphabets) {
  Reader r;
  struct Case {
    int level;
    const char *name;
    int accepted;
    bool converts;
    const char *messages;
  };
  const std::vector<Case> cases = {
      {0, "IPA", 1, true, ""},
      {1, "ipa small", 1, true, ""},
      {0, "Quendari", 1, false, ""},
      {1, "", 1, false, ""},
      {0, "klingon", 0, false, "WARN: unknown alphabet klingon\n"},
      {2, "ipa", 0, false, "ERROR: bad alphabet level enumeration\n"},
  };
  for (const Case &c : cases) {
    // The rows share one reader, so its log has to be emptied between them.
    QNTP_dystr_clear(r.pls->messages);
    EXPECT_EQ(QNTP_pls_setalphabet(r.pls, c.level, c.name), c.accepted) << c.name;
    QNTP_phoneset *chosen = c.level == 0 ? r.pls->lexicon_alphabet : r.pls->phoneme_alphabet;
    if (c.level < 2) {
      EXPECT_EQ(chosen != nullptr, c.converts) << c.name;
    }
    EXPECT_STREQ(QNTP_pls_messages(r.pls), c.messages) << c.name;
  }
  // An unknown lexicon alphabet still opens the lexicon, unconverted.
  QNTP_lexhash *lex = QNTP_pls_load_pls(
      r.pls, "<lexicon alphabet='klingon'><lexeme><grapheme>k</grapheme><phoneme>ta</phoneme></lexeme></lexicon>");
  ASSERT_NE(lex, nullptr);
  EXPECT_EQ(entries(lex, "k"), std::vector<std::string>{entry("ta")});
  // The loop's last row left an error in the log. It is absent here, so a load starts with an
  // empty log.
  EXPECT_STREQ(QNTP_pls_messages(r.pls),
               "WARN: unknown alphabet klingon\n"
               "ERROR: unknown lexicon alphabet, using Quendari phoneset\n"
               "WARNING: no version found\nWARNING: no language found\n");
  QNTP_lexhash_delete(lex);
  // Without its phone sets the reader no longer knows "ipa".
  QNTP_pls_clear(r.pls);
  EXPECT_EQ(r.pls->nr_phonesets, 0u);
  EXPECT_EQ(QNTP_pls_setalphabet(r.pls, 0, "ipa"), 0);
  EXPECT_EQ(QNTP_pls_addphoneset(r.pls, nullptr, 0), 0);
  EXPECT_EQ(QNTP_pls_addphoneset(nullptr, nullptr, 0), 0);
  // A set the reader does not own stays with its owner.
  QNTP_phoneset *mine = ipa_set();
  // The 0 leaves ownership with the test, so the clear drops the set from the reader without
  // freeing it. Its 15 phones can still be counted afterwards.
  EXPECT_EQ(QNTP_pls_addphoneset(r.pls, mine, 0), 1);
  QNTP_pls_clear(r.pls);
  EXPECT_EQ(QNTP_phoneset_nr_phones(mine), 15);
  QNTP_phoneset_delete(mine);
}

TEST(QntpPls, IntoALexiconManager) {
  Reader r;
  QNTP_lexmgr *mgr = QNTP_lexmgr_new();
  ASSERT_EQ(QNTP_pls_add_to_lexmgr(r.pls, mgr, data_path("pls/basic.pls").c_str(), "user_pls", -1), 1);
  ASSERT_EQ(QNTP_lexmgr_sz(mgr), 1u);
  int32_t at = QNTP_lexmgr_find(mgr, "user_pls");
  ASSERT_EQ(at, 0);
  auto *lex = static_cast<QNTP_lexhash *>(QNTP_voidparray_idx(mgr->lexicons, at));
  EXPECT_NE(QNTP_lexhash_lookup(lex, "chat", nullptr), nullptr);
  // kinds runs parallel to lexicons. This kind marks a lexicon that the manager frees, so the test
  // does not delete lex.
  EXPECT_EQ(QNTP_intarray_idx(mgr->kinds, at), QNTP_LEXMGR_OWNED_TEXT);
  // The same name again replaces the first.
  ASSERT_EQ(QNTP_pls_add_to_lexmgr(r.pls, mgr, data_path("pls/no_alphabet.pls").c_str(), "user_pls", -1), 1);
  EXPECT_EQ(QNTP_lexmgr_sz(mgr), 1u);
  // Fetched anew, since the first lexicon gave way to this one and its pointer must not be used
  // any more.
  lex = static_cast<QNTP_lexhash *>(QNTP_voidparray_idx(mgr->lexicons, QNTP_lexmgr_find(mgr, "user_pls")));
  EXPECT_EQ(QNTP_lexhash_lookup(lex, "chat", nullptr), nullptr);
  // A file that does not open changes nothing.
  EXPECT_EQ(QNTP_pls_add_to_lexmgr(r.pls, mgr, "/nonexistent.pls", "other", -1), 0);
  EXPECT_EQ(QNTP_lexmgr_sz(mgr), 1u);
  EXPECT_EQ(QNTP_pls_add_to_lexmgr(nullptr, mgr, data_path("pls/basic.pls").c_str(), "x", -1), 0);
  QNTP_lexmgr_delete(mgr);
  EXPECT_EQ(QNTP_pls_load_pls(r.pls, nullptr), nullptr);
  EXPECT_EQ(QNTP_pls_load_pls_file(r.pls, nullptr), nullptr);
  EXPECT_EQ(QNTP_pls_load_pls_filename(nullptr, "x"), nullptr);
}

TEST(QntpPls, OfflineCheckPrintsTheMessages) {
  struct Case {
    std::string set, pls, printed;
  };
  // Each failing row has one bad argument. basic.pls given as the phone set can be opened but not
  // parsed, which tells the two messages about the set apart.
  const std::vector<Case> cases = {
      {data_path("phoneset/ipa_small.txt"), data_path("pls/basic.pls"),
       "errors:\nWARN: unknown alphabet x-sampa\nERROR: grapheme holding a blank skipped: ice cream\n\n"},
      {"/nonexistent", data_path("pls/basic.pls"), "could not open phone set file\n"},
      {data_path("pls/basic.pls"), data_path("pls/basic.pls"), "failed to parse phoneset file\n"},
      {data_path("phoneset/ipa_small.txt"), "/nonexistent", "could not open pls file\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStdout();
    QNTP_pls_convert_and_display(c.set.c_str(), c.pls.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  }
}

}  // namespace
