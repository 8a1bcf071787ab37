/*
 * Checks the lexicon, which answers a word and an optional kind with a pronunciation and two
 * numbers. A lexicon is either built entry by entry or read from a binary image, and the same
 * lookup table is run against both forms. Built lexicons can be changed and written out, and the
 * bytes are compared with stored reference images. Image lexicons are read-only, and damaged
 * images must give null instead of a lexicon. The entries sit in the word hash, so bucket counts
 * and print order follow from it.
 */
#include "voice/qndr_lexicon.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/qntp_char.h"
#include "tests/voice/voicelex_fixture.h"

namespace {

using voicelex::Block;
using voicelex::Bytes;

// One expected answer. A null kind asks without a kind, and on a miss the texts are empty and the
// numbers 0.
struct Lookup {
  const char *word, *kind;
  int hit;
  const char *pron, *kind_name;
  uint32_t first, second;
};

// What the lexicon of the reference contents answers, in either form.
const Lookup kSysLookups[] = {
    {"hello", "default", 1, "h @ l ou0", "default", 1, 9},  // the later addition won
    {"hello", "noun", 1, "h e l ou1", "noun", 0, 3},
    {"hello", nullptr, 1, "h @ l ou0", "default", 1, 9},
    {"wind", nullptr, 1, "w i n d", "noun", 1, 5},  // the verb has first value 0
    {"wind", "verb", 1, "w ai n d", "verb", 0, 2},
    {"wind", "adjective", 0, "", "", 0, 0},  // a kind never seen
    {"wind", "default", 0, "", "", 0, 0},
    {"caf\xc3\xa9", nullptr, 1, "k a f e1", "default", 1, 1},
    {"x", "letter", 1, "e k s", "letter", 1, 0},
    {"hell", nullptr, 0, "", "", 0, 0},
    {"", nullptr, 0, "", "", 0, 0},
};

// Runs the table with a single result object. Because misses follow hits, this also checks that a
// failed lookup clears what the previous one left behind.
void expect_sys_lookups(const QNDR_lexicon *l) {
  QNDR_lexicon_search *r = QNDR_lexicon_search_new();
  for (const Lookup &c : kSysLookups) {
    std::string what = std::string(c.word) + "/" + (c.kind ? c.kind : "-");
    // A length of -1 means up to the NUL. Without a kind the kind length is 0.
    EXPECT_EQ(QNDR_lexicon_lookup(l, r, c.word, -1, c.kind, c.kind ? -1 : 0), c.hit) << what;
    EXPECT_STREQ(r->pron, c.pron) << what;
    EXPECT_STREQ(r->kind, c.kind_name) << what;
    EXPECT_STREQ(r->lexname, c.hit ? "sys" : "") << what;
    EXPECT_EQ(r->first, c.first) << what;
    EXPECT_EQ(r->second, c.second) << what;
    if (c.hit) {
      EXPECT_STREQ(r->word, c.word) << what;
    }
  }
  QNDR_lexicon_search_delete(r);
}

TEST(QndrLexicon, BuiltLexiconAnswersByKindAndFirstValue) {
  QNDR_lexicon *l = voicelex::sys_lexicon();
  EXPECT_EQ(QNDR_lexicon_sz(l), 6);  // the repeated word and kind kept one entry
  EXPECT_STREQ(QNDR_lexicon_lexname(l), "sys");
  EXPECT_EQ(l->user, 0);
  expect_sys_lookups(l);
  // A length shorter than the text looks up its prefix.
  QNDR_lexicon_search *r = QNDR_lexicon_search_new();
  EXPECT_EQ(QNDR_lexicon_lookup(l, r, "windy", 4, "noun", 4), 1);
  EXPECT_STREQ(r->pron, "w i n d");
  QNDR_lexicon_search_delete(r);
  QNDR_lexicon_delete(l);
}

TEST(QndrLexicon, AddingAndDeletingEntries) {
  QNDR_lexicon *l = QNDR_lexicon_new_empty("user", -1);
  EXPECT_EQ(l->user, 1);
  // Each row spoils one argument of an otherwise valid addition: a length of 0, a null text, or a
  // word that is empty before its first NUL.
  struct Refusal {
    const char *word;
    int32_t wl;
    const char *kind;
    int32_t kl;
    const char *pron;
    int32_t pl;
  } refusals[] = {
      {"a", 0, "k", 1, "p", 1}, {"a", 1, "k", 0, "p", 1}, {"a", 1, "k", 1, "p", 0},
      {nullptr, 1, "k", 1, "p", 1}, {"a", 1, nullptr, 1, "p", 1}, {"a", 1, "k", 1, nullptr, 1},
      {"\0a", 2, "k", 1, "p", 1},  // an empty word up to its NUL
  };
  for (const Refusal &c : refusals)
    EXPECT_EQ(QNDR_lexicon_add_entry(l, c.word, c.wl, c.kind, c.kl, c.pron, c.pl, 1, 1), 0);
  // Words and pronunciations are stored up to an embedded NUL, as they read back from an image.
  ASSERT_EQ(QNDR_lexicon_add_entry(l, "ab\0cd", 5, "k", 1, "p\0q", 3, 1, 1), 1);
  // The byte counts include terminators: "ab" takes 3 bytes and "p" takes 2. The parts after the
  // embedded NULs are not counted.
  EXPECT_EQ(l->wbytes, 3u);
  EXPECT_EQ(l->pbytes, 2u);
  // Texts longer than an image may hold are refused, so that what is built reads back.
  std::string big(QNDR_LEXICON_MAX_TEXT + 1, 'x');
  EXPECT_EQ(QNDR_lexicon_add_entry(l, big.c_str(), -1, "k", 1, "p", 1, 1, 1), 0);
  EXPECT_EQ(QNDR_lexicon_add_entry(l, "w", 1, "k", 1, big.c_str(), -1, 1, 1), 0);
  // One character less brings the text to exactly the maximum, which is accepted.
  big.pop_back();
  EXPECT_EQ(QNDR_lexicon_add_entry(l, big.c_str(), -1, "k", 1, "p", 1, 1, 1), 1);
  EXPECT_EQ(QNDR_lexicon_sz(l), 2);
  // Removing the long word again brings the byte totals back to 3 and 2, the base for the sums
  // below.
  EXPECT_EQ(QNDR_lexicon_delete_entry(l, big.c_str(), -1, "k", 1), 1);

  ASSERT_EQ(QNDR_lexicon_add_entry(l, "read", -1, "verb", -1, "r i d", -1, 1, 1), 1);
  ASSERT_EQ(QNDR_lexicon_add_entry(l, "read", -1, "past", -1, "r e d", -1, 0, 1), 1);
  EXPECT_EQ(QNDR_lexicon_sz(l), 3);
  // "read" is stored once per kind, at 5 bytes with its NUL. Each of the two pronunciations takes
  // 6.
  EXPECT_EQ(l->wbytes, 3u + 5u + 5u);
  EXPECT_EQ(l->pbytes, 2u + 6u + 6u);
  // Replacing keeps the count and follows the pronunciation's length.
  ASSERT_EQ(QNDR_lexicon_add_entry(l, "read", -1, "verb", -1, "r ii d", -1, 1, 4), 1);
  EXPECT_EQ(QNDR_lexicon_sz(l), 3);
  // "r ii d" is one character longer than the text it replaces, so only the middle term rises,
  // from 6 to 7.
  EXPECT_EQ(l->pbytes, 2u + 7u + 6u);

  EXPECT_EQ(QNDR_lexicon_delete_entry(l, "read", -1, "noun", -1), 0);  // unknown kind
  EXPECT_EQ(QNDR_lexicon_delete_entry(l, "reed", -1, "verb", -1), 0);
  EXPECT_EQ(QNDR_lexicon_delete_entry(l, "read", -1, "past", -1), 1);
  EXPECT_EQ(QNDR_lexicon_delete_entry(l, "read", -1, "past", -1), 0);
  EXPECT_EQ(QNDR_lexicon_sz(l), 2);
  EXPECT_EQ(l->wbytes, 3u + 5u);
  EXPECT_EQ(l->pbytes, 2u + 7u);
  // With no kind the entry with a nonzero first value goes.
  EXPECT_EQ(QNDR_lexicon_delete_entry(l, "read", -1, nullptr, 0), 1);
  QNDR_lexicon_search *r = QNDR_lexicon_search_new();
  EXPECT_EQ(QNDR_lexicon_lookup(l, r, "read", -1, nullptr, 0), 0);
  QNDR_lexicon_search_delete(r);
  QNDR_lexicon_delete(l);
}

TEST(QndrLexicon, ImageIsTheReferenceImage) {
  QNDR_lexicon *l = voicelex::sys_lexicon();
  Bytes want = voicelex::golden("lexicon_sys.bin");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(voicelex::lexicon_image(l), want);
  std::vector<uint32_t> p = voicelex::pairs(l, QNDR_lexicon_desc_sz, QNDR_lexicon_fill_desc);
  ASSERT_EQ(p.size(), 8u);
  // The first pair covers 4 * 6 + 3 = 27 values of four bytes: the entry count, four arrays of 6,
  // and the two text sizes. That is 108 bytes, the offset where the name starts.
  EXPECT_EQ(p[0], 4u * 6 + 3);
  EXPECT_EQ(p[1], 1u);
  EXPECT_EQ(p[3], 0u);
  EXPECT_EQ(p[4], 1u);  // the kinds dictionary's count
  // The description must add up to the exact image size, padding included, or a reader walking the
  // image by it would end up in the wrong place.
  EXPECT_EQ(voicelex::described_bytes(p), want.size());

  QNDR_lexicon *empty = QNDR_lexicon_new_system("none", -1);
  EXPECT_EQ(voicelex::lexicon_image(empty), voicelex::golden("lexicon_empty.bin"));
  QNDR_lexicon_delete(empty);
  QNDR_lexicon_delete(l);
}

TEST(QndrLexicon, ImageReadsInPlaceAndWritesBackTheSame) {
  Bytes img = voicelex::golden("lexicon_sys.bin");
  // The block stays alive until the lexicon has been deleted, as reading in place requires.
  Block b(img);
  QNDR_lexicon *l = QNDR_lexicon_new_const(b.data(), b.size());
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->mode, QNDR_LEXICON_IMAGE);
  EXPECT_EQ(l->user, 0);
  EXPECT_EQ(QNDR_lexicon_sz(l), 6);
  EXPECT_EQ(QNDR_lexicon_data_sz(l), img.size());
  // The bucket count comes from the entry count in the image, rounded up to a power of two: 6
  // becomes 8.
  EXPECT_EQ(l->hash->nbuckets, 8u);  // asked for 6
  expect_sys_lookups(l);
  // Writing an image lexicon out again must reproduce its bytes, so a loaded lexicon can be saved
  // without being rebuilt.
  EXPECT_EQ(voicelex::lexicon_image(l), img);
  std::vector<uint32_t> p = voicelex::pairs(l, QNDR_lexicon_desc_sz, QNDR_lexicon_fill_desc);
  EXPECT_EQ(voicelex::described_bytes(p), img.size());
  // Image lexicons are not added to.
  EXPECT_EQ(QNDR_lexicon_add_entry(l, "new", -1, "default", -1, "n", -1, 1, 1), 0);
  EXPECT_EQ(QNDR_lexicon_delete_entry(l, "hello", -1, "default", -1), 0);
  QNDR_lexicon_delete(l);

  // Trailing bytes are not the lexicon's: its size is what it read.
  Bytes longer = img;
  // The extra bytes are nonzero, so they cannot pass for padding.
  longer.insert(longer.end(), 12, '\x7f');
  Block bl(longer);
  l = QNDR_lexicon_new_const(bl.data(), bl.size());
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(QNDR_lexicon_data_sz(l), img.size());
  QNDR_lexicon_delete(l);
}

TEST(QndrLexicon, OneEntryAsksForOneBucketAndGetsTwo) {
  QNDR_lexicon *built = QNDR_lexicon_new_system("one", -1);
  QNDR_lexicon_add_entry(built, "a", 1, "default", -1, "ei1", -1, 1, 1);
  Bytes img = voicelex::lexicon_image(built);
  QNDR_lexicon_delete(built);
  Block b(img);
  QNDR_lexicon *l = QNDR_lexicon_new_const(b.data(), b.size());
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->hash->nbuckets, 2u);
  QNDR_lexicon_search *r = QNDR_lexicon_search_new();
  EXPECT_EQ(QNDR_lexicon_lookup(l, r, "a", 1, nullptr, 0), 1);
  EXPECT_STREQ(r->pron, "ei1");
  QNDR_lexicon_search_delete(r);
  QNDR_lexicon_delete(l);
}

TEST(QndrLexicon, RepeatedEntryInAnImageIsFoundOnce) {
  // Two entries "aa"/kind 1 written by hand: the first is found, the count still says two.
  Bytes img = voicelex::with_u32(Bytes(4, 0), 0, 2);
  // Four arrays with one value per entry, then the two text sizes. The second array holds 5 and 6,
  // which tells the entries apart; the fourth holds the word lengths. Each text size is 6, for two
  // texts of 2 characters and a NUL.
  for (uint32_t v : {1u, 1u, 5u, 6u, 1u, 1u, 2u, 2u, 6u, 6u}) {
    Bytes w(4);
    std::memcpy(w.data(), &v, 4);
    img.insert(img.end(), w.begin(), w.end());
  }
  for (const char *t : {"n", "aa", "aa", "p1", "p2"}) img.insert(img.end(), t, t + strlen(t) + 1);
  while (img.size() % 4) img.push_back(0);
  // The kinds dictionary: a count of 1, then "k" padded with NULs to four bytes. The explicit
  // length 8 is needed because the literal contains NULs.
  for (char c : std::string("\1\0\0\0k\0\0\0", 8)) img.push_back(c);
  Block b(img);
  QNDR_lexicon *l = QNDR_lexicon_new_const(b.data(), b.size());
  ASSERT_NE(l, nullptr);
  // The lexicon reports the count stored in the image, while the hash holds one entry because the
  // repeated word and kind was not inserted again.
  EXPECT_EQ(QNDR_lexicon_sz(l), 2);
  EXPECT_EQ(l->hash->count, 1u);
  QNDR_lexicon_search *r = QNDR_lexicon_search_new();
  EXPECT_EQ(QNDR_lexicon_lookup(l, r, "aa", -1, "k", -1), 1);
  EXPECT_STREQ(r->pron, "p1");
  EXPECT_EQ(r->second, 5u);
  QNDR_lexicon_search_delete(r);
  QNDR_lexicon_delete(l);
}

// Offsets in lexicon_sys.bin: N at 0, the arrays from 4, W at 100, P at 104, the name at 108.
TEST(QndrLexicon, DamagedImagesAreRefused) {
  Bytes img = voicelex::golden("lexicon_sys.bin");
  ASSERT_EQ(img.size(), 228u);
  voicelex::expect_truncations_refused(img, QNDR_lexicon_new_const, QNDR_lexicon_delete);
  // Each case breaks one field of a good image. The words take 30 bytes and the pronunciations 52,
  // so 29, 31 and 51 miss by one. 0x10000001 * 16 wraps to 16 in 32 bits and would look like a
  // single entry. Offset 84 is the third word's length. The last case stops at byte 111, just
  // before the NUL of "sys".
  struct Case {
    const char *what;
    Bytes bytes;
  } cases[] = {
      {"count past the bytes", voicelex::with_u32(img, 0, 7)},
      {"count times 16 wraps 32 bits", voicelex::with_u32(img, 0, 0x10000001u)},
      {"count of all ones", voicelex::with_u32(img, 0, 0xFFFFFFFFu)},
      {"words past the bytes", voicelex::with_u32(img, 100, 0xFFFFFFF0u)},
      {"words shorter than their terminators", voicelex::with_u32(img, 100, 29)},
      {"words longer than the words", voicelex::with_u32(img, 100, 31)},
      {"pronunciations past the bytes", voicelex::with_u32(img, 104, 200)},
      {"pronunciations short", voicelex::with_u32(img, 104, 51)},
      {"a stored length that is not the word's", voicelex::with_u32(img, 4 + 12 * 6 + 8, 9)},
      {"kinds dictionary count past the bytes", voicelex::with_u32(img, 196, 1000)},
      {"kinds dictionary repeats a word", [&] {
         Bytes b = img;
         std::memcpy(b.data() + 200 + 8, "default\0", 8);  // "noun" and "verb" become "default"
         return b;
       }()},
      {"name without a terminator", Bytes(img.begin(), img.begin() + 111)},
  };
  for (const Case &c : cases) {
    Block b(c.bytes);
    QNDR_lexicon *l = QNDR_lexicon_new_const(b.data(), b.size());
    EXPECT_EQ(l, nullptr) << c.what;
    // Deleting null is allowed, so nothing leaks even if an image is accepted by mistake.
    QNDR_lexicon_delete(l);
  }
  // A word of exactly 5000 bytes reads; 5001 is refused.
  for (int extra = 0; extra < 2; ++extra) {
    QNDR_lexicon *built = QNDR_lexicon_new_system("w", -1);
    std::string word(QNDR_LEXICON_MAX_TEXT, 'w');
    QNDR_lexicon_add_entry(built, word.c_str(), -1, "k", 1, "p", 1, 1, 1);
    Bytes b = voicelex::lexicon_image(built);
    QNDR_lexicon_delete(built);
    if (extra) {
      // One more letter, with the length and W to match, and one padding byte fewer so that the
      // kinds dictionary stays where the reader looks for it.
      size_t words = 4 + 16 + 8 + 2;
      ASSERT_EQ(b.size(), words + 5001 + 2 + 3 + 8);
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(words), 'w');
      // After the insertion the texts end at words + 5002 + 2, so this removes the first of the
      // three padding bytes. The total size stays the same, and the length limit is left as the
      // reason for refusal.
      b.erase(b.begin() + static_cast<std::ptrdiff_t>(words + 5002 + 2));
      b = voicelex::with_u32(b, 4 + 12, QNDR_LEXICON_MAX_TEXT + 1);
      b = voicelex::with_u32(b, 20, QNDR_LEXICON_MAX_TEXT + 2);
    }
    Block blk(b);
    QNDR_lexicon *l = QNDR_lexicon_new_const(blk.data(), blk.size());
    EXPECT_EQ(l != nullptr, extra == 0);
    QNDR_lexicon_delete(l);
  }
}

TEST(QndrLexicon, PrintListsEntriesInHashOrder) {
  QNDR_lexicon *l = QNDR_lexicon_new_system("p", -1);
  QNDR_lexicon_add_entry(l, "b", 1, "k", 1, "p", 1, 1, 1);
  QNDR_lexicon_add_entry(l, "a", 1, "k", 1, "p", 1, 1, 1);
  // The expected order is worked out from the buckets instead of being fixed, because printing
  // follows the hash and not the order of addition.
  uint32_t ba = QNDR_lex_hash_bucket(l->hash, "a", 1), bb = QNDR_lex_hash_bucket(l->hash, "b", 1);
  std::string first = ba < bb ? "a" : "b", second = ba < bb ? "b" : "a";
  testing::internal::CaptureStdout();
  TEMP_print_lex(l);
  TEMP_print_lex_hash(l->hash);
  std::string out = testing::internal::GetCapturedStdout();
  // The lexicon print gives word, bucket and running number on a line; the hash print gives only
  // the word. Both go into one captured string.
  std::string want = first + " " + std::to_string(std::min(ba, bb)) + " 0\n" + second + " " +
                     std::to_string(std::max(ba, bb)) + " 1\n" + first + "\n" + second + "\n";
  EXPECT_EQ(out, want);
  QNDR_lexicon_delete(l);
}

TEST(QndrLexicon, NullHandlesAreTolerated) {
  QNDR_lexicon_search *r = QNDR_lexicon_search_new();
  EXPECT_EQ(QNDR_lexicon_lookup(nullptr, r, "a", 1, nullptr, 0), 0);
  // Even without a lexicon the result object is reset, so its texts can be read after a failed
  // call.
  EXPECT_STREQ(r->pron, "");
  EXPECT_EQ(QNDR_lexicon_lookup(nullptr, nullptr, "a", 1, nullptr, 0), 0);
  EXPECT_EQ(QNDR_lexicon_new_empty(nullptr, 1), nullptr);
  EXPECT_EQ(QNDR_lexicon_new_const(nullptr, 100), nullptr);
  EXPECT_EQ(QNDR_lexicon_sz(nullptr), 0);
  EXPECT_STREQ(QNDR_lexicon_lexname(nullptr), "");
  EXPECT_EQ(QNDR_lexicon_data_sz(nullptr), 0u);
  EXPECT_EQ(QNDR_lexicon_desc_sz(nullptr), 0u);
  char buf[4];
  // With nothing to write, the fill call returns the pointer it was given.
  EXPECT_EQ(QNDR_lexicon_fill_data(nullptr, buf), buf);
  EXPECT_EQ(QNDR_lexicon_next_lexicon(nullptr), nullptr);
  QNDR_lexicon_set_next_lexicon(nullptr, nullptr);
  QNDR_lexicon_clear_next_lexicon(nullptr);
  QNDR_lexicon_delete(nullptr);
  QNDR_lexicon_search_delete(r);
  QNDR_lexicon_search_delete(nullptr);
  TEMP_print_lex(nullptr);
}

}  // namespace
