/*
 * Checks the hash table that maps a word and a kind to a lexicon entry: sizing, bucket choice,
 * matching, removal and iteration. A table is created in built or image mode, and the calls of one
 * mode find nothing in a table of the other. A built table takes ownership of an entry when the
 * insert returns 1, and gives it back on removal. Deleting the table frees what is still in it.
 */
#include "voice/qndr_lex_hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/qntp_char.h"
#include "foundation/qntp_hash.h"

namespace {

// Makes an entry as a built table expects it: zeroed by calloc, with its own copies of word and
// pronunciation. The caller must free it with QNDR_lex_entry_delete unless an insert succeeds.
QNDR_lex_entry *entry(const char *word, uint32_t kind, uint32_t first) {
  QNDR_lex_entry *e = static_cast<QNDR_lex_entry *>(calloc(1, sizeof(QNDR_lex_entry)));
  e->word = QNTP_strdup(word);
  e->len = static_cast<int32_t>(strlen(word));
  e->pron = QNTP_strdup("p");
  e->kind = kind;
  e->first = first;
  return e;
}

TEST(QndrLexHash, BucketCountIsAPowerOfTwoOfAtLeastTwo) {
  struct Case {
    // The count asked for is rounded up to a power of two, so 1025 gives 2048 while 1024 stays.
    // Anything below 2, negatives included, gives 2.
    int64_t asked;
    uint32_t buckets;
  } cases[] = {{5000, 8192}, {1, 2}, {0, 2}, {-3, 2}, {2, 2}, {3, 4}, {1024, 1024}, {1025, 2048}};
  for (const Case &c : cases) {
    QNDR_lex_hash *h = QNDR_lex_hash_new(c.asked, QNDR_LEX_HASH_BUILT);
    ASSERT_NE(h, nullptr) << c.asked;
    EXPECT_EQ(h->nbuckets, c.buckets) << c.asked;
    QNDR_lex_hash_delete(h);
  }
  EXPECT_EQ(QNDR_lex_hash_new(8, 2), nullptr);
  // 2^40 buckets do not fit the 32-bit bucket count, so no table is made. The line before passes a
  // mode that is neither of the two.
  EXPECT_EQ(QNDR_lex_hash_new(int64_t{1} << 40, QNDR_LEX_HASH_IMAGE), nullptr);
}

TEST(QndrLexHash, BucketIsTheDictionaryHashOfTheWord) {
  QNDR_lex_hash *h = QNDR_lex_hash_new(5000, QNDR_LEX_HASH_BUILT);
  for (const char *w : {"a", "ab", "abc", "caf\xc3\xa9", "\xff\x80"}) {
    // A table asked for 5000 has 8192 buckets, so the bucket is the low 13 bits of the hash. The
    // words with bytes above 0x7F check that both sides hash such bytes alike.
    uint32_t want = QNTP_hash_code(w, static_cast<uint32_t>(strlen(w))) & 8191u;
    EXPECT_EQ(QNDR_lex_hash_bucket(h, w, static_cast<int32_t>(strlen(w))), want) << w;
    // A length below 1 means "up to the NUL": the same bucket.
    EXPECT_EQ(QNDR_lex_hash_bucket(h, w, 0), want) << w;
    EXPECT_EQ(QNDR_lex_hash_bucket(h, w, -1), want) << w;
  }
  QNDR_lex_hash_delete(h);
}

TEST(QndrLexHash, MatchingFollowsKindAndFirstValue) {
  QNDR_lex_hash *h = QNDR_lex_hash_new(4, QNDR_LEX_HASH_BUILT);
  QNDR_lex_entry *noun = entry("wind", 2, 0);
  QNDR_lex_entry *verb = entry("wind", 3, 1);
  ASSERT_EQ(QNDR_lex_hash_insert_uniq(h, noun), 1);
  ASSERT_EQ(QNDR_lex_hash_insert_uniq(h, verb), 1);
  QNDR_lex_entry *again = entry("wind", 2, 1);
  EXPECT_EQ(QNDR_lex_hash_insert_uniq(h, again), 0);  // same word and kind
  // A refused entry still belongs to the caller, so it is freed here.
  QNDR_lex_entry_delete(again);
  EXPECT_EQ(h->count, 2u);

  struct Case {
    const char *word;
    int32_t len, kind;
    QNDR_lex_entry *want;
  } cases[] = {
      {"wind", 4, 2, noun}, {"wind", 4, 3, verb},
      {"wind", 4, 0, verb},   // no kind: the first entry whose first value is nonzero
      {"wind", -1, 2, noun},  // up to the NUL
      {"wind", 4, -1, nullptr}, {"wind", 4, 7, nullptr}, {"win", 3, 2, nullptr},
      {"windy", 4, 2, noun},  // the length decides
      {"winds", 5, 2, nullptr},
  };
  for (const Case &c : cases) {
    QNDR_lex_key key{c.word, c.len, c.kind};
    EXPECT_EQ(QNDR_lex_hash_match(h, &key), c.want) << c.word << " " << c.len << " " << c.kind;
  }
  QNDR_lex_key any{"wind", 4, 0};
  ASSERT_EQ(QNDR_lex_hash_tok_remove(h, verb), 1);
  // With the verb gone, a search without a kind has no entry with a nonzero first value left,
  // although the word is still in the table.
  EXPECT_EQ(QNDR_lex_hash_match(h, &any), nullptr);  // the noun has first value 0
  EXPECT_EQ(QNDR_lex_hash_tok_remove(h, verb), 0);
  QNDR_lex_entry_delete(verb);
  EXPECT_EQ(h->count, 1u);
  // The wrong mode answers nothing.
  EXPECT_EQ(QNDR_lex_hash_match_const(h, &any), nullptr);
  QNDR_lex_node node{nullptr, 0};
  EXPECT_EQ(QNDR_lex_hash_insert_uniq_const(h, &node), 0);
  QNDR_lex_hash_delete(h);  // frees the noun
}

TEST(QndrLexHash, IterationVisitsEveryEntryInBucketOrder) {
  QNDR_lex_hash *h = QNDR_lex_hash_new(8, QNDR_LEX_HASH_BUILT);
  std::vector<std::string> words;
  // 40 words in 8 buckets put at least five in some bucket, so the iteration has to follow chains
  // as well as step between buckets.
  for (int i = 0; i < 40; ++i) words.push_back("w" + std::to_string(i));
  for (const std::string &w : words) ASSERT_EQ(QNDR_lex_hash_insert_uniq(h, entry(w.c_str(), 1, 1)), 1);
  std::set<std::string> seen;
  uint32_t last_bucket = 0;
  int n = 0;
  for (QNDR_lex_entry *e = QNDR_lex_hash_first(h); e; e = QNDR_lex_hash_next(h, e), ++n) {
    uint32_t b = QNDR_lex_hash_bucket(h, e->word, e->len);
    EXPECT_GE(b, last_bucket) << e->word;
    last_bucket = b;
    seen.insert(e->word);
  }
  // 40 steps and 40 distinct words together show that no entry is skipped or visited twice.
  EXPECT_EQ(n, 40);
  EXPECT_EQ(seen.size(), 40u);
  EXPECT_EQ(QNDR_lex_hash_first(nullptr), nullptr);
  QNDR_lex_hash_delete(h);
  QNDR_lex_hash *empty = QNDR_lex_hash_new(2, QNDR_LEX_HASH_BUILT);
  EXPECT_EQ(QNDR_lex_hash_first(empty), nullptr);
  QNDR_lex_hash_delete(empty);
}

TEST(QndrLexHash, NullHandlesAreTolerated) {
  QNDR_lex_key key{"a", 1, 0};
  EXPECT_EQ(QNDR_lex_hash_match(nullptr, &key), nullptr);
  EXPECT_EQ(QNDR_lex_hash_match_const(nullptr, &key), nullptr);
  EXPECT_EQ(QNDR_lex_hash_insert_uniq(nullptr, nullptr), 0);
  EXPECT_EQ(QNDR_lex_hash_tok_remove(nullptr, nullptr), 0);
  EXPECT_EQ(QNDR_lex_hash_next(nullptr, nullptr), nullptr);
  EXPECT_EQ(QNDR_lex_hash_bucket(nullptr, "a", 1), 0u);
  QNDR_lex_hash_delete(nullptr);
  QNDR_lex_entry_delete(nullptr);
  TEMP_print_lex_hash(nullptr);
}

}  // namespace
