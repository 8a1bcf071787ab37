/*
 * Checks a dictionary that gives words numbers from 1, in three forms: a growing one backed by a
 * hash, a compact binary block that is written to and read from a stream, and a read-only image of
 * NUL-terminated words. Typical tests build a dictionary, turn it into bytes, load those bytes and
 * expect the same answers. Output is also compared with reference files in both byte orders.
 * Damaged input must be refused or stop at the fault, and loaded forms accept no new words.
 */
#include "foundation/qntp_dict.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/qntp_cdict.h"
#include "foundation/qntp_char.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_mem.h"
#include "tests/foundation/dict_test_util.h"

namespace {

using dicttest::Bytes;
using dicttest::MemFile;

// Serializes into a buffer eight bytes larger than the announced size. The returned end pointer
// must match that size and the first spare byte must keep its 0xEE, so a size function that
// disagrees with the writer is caught before the spare bytes are cut off.
Bytes written(const QNTP_dict *d, int swap) {
  uint64_t n = QNTP_dict_write_sz(d);
  Bytes out(n + 8, 0xEE);
  char *end = QNTP_dict_write(d, reinterpret_cast<char *>(out.data()), swap);
  EXPECT_EQ(end, reinterpret_cast<char *>(out.data()) + n);
  EXPECT_EQ(out[n], 0xEE) << "wrote past its size";
  out.resize(n);
  return out;
}

// "abc" is added before its prefix "ab", so the numbers run 1 and 2 while the buckets hold them in
// the opposite order. The byte layout test and the damage table depend on exactly this content.
QNTP_dict *two_bucket_dict() {
  QNTP_dict *d = QNTP_dict_new_empty(2);
  EXPECT_EQ(QNTP_dict_add_entry(d, "abc", 3), 1);
  EXPECT_EQ(QNTP_dict_add_entry(d, "ab", 2), 2);
  return d;
}

QNTP_dict *many_words_dict() {
  auto words = dicttest::golden_lines("words_300.txt");
  EXPECT_EQ(words.size(), 300u);
  QNTP_dict *d = QNTP_dict_new_empty(300);
  for (const auto &w : words) QNTP_dict_add_entry(d, w.data(), static_cast<int32_t>(w.size()));
  return d;
}

// The caller owns the result. The pointer starts as a bogus non-null value, so a failed read that
// forgets to store null is noticed. On success the stream must stand right behind the block,
// because whatever follows it in a larger file is read from there.
QNTP_dict *read_back(const Bytes &b, int swap, int64_t *got = nullptr) {
  MemFile m(b);
  QNTP_dict *d = reinterpret_cast<QNTP_dict *>(0x1);
  int64_t r = QNTP_dict_read(m.f, &d, swap);
  if (got) *got = r;
  if (r == 0) {
    EXPECT_EQ(d, nullptr);
  }
  if (d) {
    EXPECT_EQ(m.pos(), static_cast<long>(b.size())) << "a reader stops after its block";
  }
  return d;
}

TEST(QntpDict, BuildFormNumbersWordsFromOne) {
  QNTP_dict *d = QNTP_dict_new_empty(0);
  // A requested size of 0 selects a word table of 100, and the hash gets 128 buckets, the next
  // power of two.
  EXPECT_EQ(d->capacity, 100u);
  EXPECT_EQ(d->hash->nbuckets, 128u);
  EXPECT_EQ(QNTP_dict_add_entry(d, "a", 1), 1);
  EXPECT_EQ(QNTP_dict_add_entry(d, "b", 1), 2);
  EXPECT_EQ(QNTP_dict_add_entry(d, "a", 1), 1);
  EXPECT_EQ(QNTP_dict_size(d), 2u);
  // Two bytes for each distinct word, its letter and its NUL. Adding "a" again returns its old
  // number and adds no text.
  EXPECT_EQ(d->textsz, 4u);
  struct Case { int32_t index; const char *word; };
  const Case cases[] = {{1, "a"}, {2, "b"}, {3, ""}, {0, ""}, {-1, ""}};
  for (const Case &c : cases) EXPECT_STREQ(QNTP_dict_lookup_index(d, c.index), c.word) << c.index;
  EXPECT_EQ(QNTP_dict_lookup_index(d, 3), QNTP_EMPTY_STRING);
  // For a lookup, -1 means the whole string. Adding has no such convention: a length of -1 is
  // refused below, as is 0, and neither changes the size.
  EXPECT_EQ(QNTP_dict_lookup_word(d, "b", -1), 2);
  EXPECT_EQ(QNTP_dict_lookup_word(d, "bx", 1), 2) << "only the given length counts";
  EXPECT_EQ(QNTP_dict_lookup_word(d, "c", -1), 0);
  EXPECT_EQ(QNTP_dict_lookup_word(d, "a", 0), 0);
  EXPECT_EQ(QNTP_dict_lookup_word(d, nullptr, 1), 0);
  EXPECT_EQ(QNTP_dict_add_entry(d, "", 0), 0);
  EXPECT_EQ(QNTP_dict_add_entry(d, "x", -1), 0);
  EXPECT_EQ(QNTP_dict_size(d), 2u);
  EXPECT_EQ(QNTP_dict_delete(d), 1);
}

TEST(QntpDict, NullDictionaryIsTolerated) {
  EXPECT_EQ(QNTP_dict_add_entry(nullptr, "a", 1), 0);
  EXPECT_EQ(QNTP_dict_lookup_word(nullptr, "a", 1), 0);
  // Without a dictionary the answer is null, whereas an unknown number in a real one gives the
  // shared empty string. Code that prints the result has to allow for both.
  EXPECT_EQ(QNTP_dict_lookup_index(nullptr, 1), nullptr);
  EXPECT_EQ(QNTP_dict_size(nullptr), 0u);
  EXPECT_EQ(QNTP_dict_delete(nullptr), 0);
  EXPECT_EQ(QNTP_dict_write_sz(nullptr), 0u);
  EXPECT_EQ(QNTP_dict_set_loc(nullptr, 1), 0);
}

TEST(QntpDict, WordTableGrowsPastItsCapacity) {
  QNTP_dict *d = QNTP_dict_new_empty(3);
  std::vector<std::string> words;
  for (int i = 0; i < 250; ++i) words.push_back("word" + std::to_string(i));
  for (size_t i = 0; i < words.size(); ++i)
    ASSERT_EQ(QNTP_dict_add_entry(d, words[i].data(), static_cast<int32_t>(words[i].size())),
              static_cast<int32_t>(i + 1));
  // The figure fits steps of 100 from the initial 3, namely 103, 203 and 303, the first that holds
  // 250 words. Numbers handed out before a growth must still resolve afterwards, which the loop
  // below checks in both directions.
  EXPECT_EQ(d->capacity, 303u);
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(QNTP_dict_lookup_word(d, words[i].c_str(), -1), static_cast<int32_t>(i + 1));
    EXPECT_EQ(words[i], QNTP_dict_lookup_index(d, static_cast<int32_t>(i + 1)));
  }
  QNTP_dict_delete(d);
}

// The utterance's own dictionaries hand out -1, -2, ... so that their ids never meet the voice's.
TEST(QntpDict, LocationMultiplierScalesIdsBothWays) {
  struct Case { int32_t loc; int32_t id_a; int32_t id_b; };
  // Numbers are scaled on the way out and divided on the way in: with -2 the second word gets -4,
  // and looking up -4 leads back to word 2. A multiplier of 0 behaves like 1.
  const Case cases[] = {{0, 1, 2}, {1, 1, 2}, {-1, -1, -2}, {3, 3, 6}, {-2, -2, -4}};
  for (const Case &c : cases) {
    QNTP_dict *d = QNTP_dict_new_empty(8);
    EXPECT_EQ(QNTP_dict_set_loc(d, c.loc), 1);
    EXPECT_EQ(QNTP_dict_add_entry(d, "a", 1), c.id_a) << c.loc;
    EXPECT_EQ(QNTP_dict_add_entry(d, "b", 1), c.id_b) << c.loc;
    EXPECT_EQ(QNTP_dict_add_entry(d, "a", 1), c.id_a) << c.loc;
    EXPECT_EQ(QNTP_dict_lookup_word(d, "b", -1), c.id_b) << c.loc;
    EXPECT_STREQ(QNTP_dict_lookup_index(d, c.id_a), "a") << c.loc;
    EXPECT_STREQ(QNTP_dict_lookup_index(d, c.id_b), "b") << c.loc;
    if (c.loc < 0) {
      EXPECT_STREQ(QNTP_dict_lookup_index(d, 1), "") << "positive id in a negative dictionary";
    }
    if (c.loc > 1) {
      // With a multiplier of 3 the number 4 is no multiple, so it must yield the empty string
      // rather than be rounded to word 1.
      EXPECT_STREQ(QNTP_dict_lookup_index(d, c.id_a + 1), "") << "id between multiples";
    }
    QNTP_dict_delete(d);
  }
}

TEST(QntpDict, ReadFormsRefuseNewWordsButAnswerLookups) {
  // Image form as the voice loader makes it: caller nodes in a non-owning hash, words in the
  // image. A failed image keeps what loaded before the bad word.
  for (uint32_t mode : {uint32_t(QNTP_DICT_MODE_READ), uint32_t(QNTP_DICT_MODE_FAILED)}) {
    static char image[] = "one\0two";
    QNTP_dict *d = static_cast<QNTP_dict *>(QNTP_malloc(sizeof(QNTP_dict)));
    d->mode = mode;
    // The second argument of 0 makes the hash leave its nodes alone. They live in one block owned
    // by the dictionary, so freeing them one by one would be wrong.
    d->hash = QNTP_hash_new(2, 0);
    d->nodes = static_cast<QNTP_hash_node *>(QNTP_malloc(2 * sizeof(QNTP_hash_node)));
    d->words = static_cast<char **>(QNTP_malloc(2 * sizeof(char *)));
    d->image = image;
    d->capacity = 2;
    // "one" and its NUL take four bytes, which puts "two" at offset 4.
    char *w[2] = {image, image + 4};
    for (uint32_t i = 0; i < 2; ++i) {
      d->nodes[i].key = w[i];
      d->nodes[i].keylen = 3;
      d->nodes[i].value = i + 1;
      ASSERT_EQ(QNTP_hash_insert_uniq_const(d->hash, &d->nodes[i]), 1);
      d->words[i] = w[i];
      d->count++;
    }
    d->loc = -1;
    EXPECT_EQ(QNTP_dict_add_entry(d, "six", 3), 0) << mode;
    // Even a word that is already present yields 0 here, unlike in the build form, where adding it
    // again returns its number.
    EXPECT_EQ(QNTP_dict_add_entry(d, "one", 3), 0) << mode;
    EXPECT_EQ(QNTP_dict_size(d), 2u);
    EXPECT_EQ(QNTP_dict_lookup_word(d, "two", 3), -2);
    EXPECT_STREQ(QNTP_dict_lookup_index(d, -1), "one");
    // Its compact form is built from the hash too.
    QNTP_cdict *cd = QNTP_cdict_new(d);
    ASSERT_NE(cd, nullptr);
    // The compact form keeps the plain number 2 although the dictionary itself answers -2; the
    // multiplier is not carried over.
    EXPECT_EQ(QNTP_cdict_word(cd, "two", 3), 2u);
    QNTP_cdict_delete(cd);
    EXPECT_EQ(QNTP_dict_delete(d), 1);  // frees nodes, words and hash, never the image
    EXPECT_STREQ(image, "one");
  }
}

TEST(QntpDict, IndexWidthFollowsTheWordCount) {
  struct Case { int words; uint32_t bszdat; };
  // Stored numbers run from 1 to the word count, so 255 words still fit one byte and the 256th
  // forces two for every entry. An empty dictionary keeps a width of 1.
  const Case cases[] = {{0, 1}, {255, 1}, {256, 2}};
  for (const Case &c : cases) {
    QNTP_dict *d = QNTP_dict_new_empty(c.words);
    for (int i = 0; i < c.words; ++i) {
      std::string w = std::to_string(i);
      QNTP_dict_add_entry(d, w.data(), static_cast<int32_t>(w.size()));
    }
    QNTP_cdict *cd = QNTP_cdict_new(d);
    ASSERT_NE(cd, nullptr);
    EXPECT_EQ(cd->bszdat, c.bszdat) << c.words;
    EXPECT_EQ(cd->size, static_cast<uint32_t>(c.words));
    for (int i = 0; i < c.words; ++i) {
      std::string w = std::to_string(i);
      ASSERT_EQ(QNTP_cdict_word(cd, w.data(), static_cast<int32_t>(w.size())),
                static_cast<uint32_t>(i + 1));
      ASSERT_EQ(w, QNTP_cdict_idx(cd, i + 1));
    }
    QNTP_cdict_delete(cd);
    QNTP_dict_delete(d);
  }
}

TEST(QntpDict, LongestStorableWordIs254Bytes) {
  // The build form takes both lengths; the limit appears when the compact form is made. For 255
  // bytes creation returns null, the announced size is 0 and the writer returns its start pointer,
  // so a caller must treat size 0 as failure and not as an empty dictionary.
  for (size_t len : {254u, 255u}) {
    QNTP_dict *d = QNTP_dict_new_empty(4);
    std::string w(len, 'x');
    EXPECT_EQ(QNTP_dict_add_entry(d, w.data(), static_cast<int32_t>(len)), 1);
    QNTP_cdict *cd = QNTP_cdict_new(d);
    if (len == 254) {
      ASSERT_NE(cd, nullptr);
      EXPECT_EQ(QNTP_cdict_word(cd, w.data(), 254), 1u);
      EXPECT_GT(QNTP_dict_write_sz(d), 0u);
    } else {
      EXPECT_EQ(cd, nullptr);
      EXPECT_EQ(QNTP_dict_write_sz(d), 0u);
      char buf[8];
      EXPECT_EQ(QNTP_dict_write(d, buf, 0), buf) << "nothing written";
    }
    QNTP_cdict_delete(cd);
    QNTP_dict_delete(d);
  }
}

TEST(QntpDict, PrintForms) {
  QNTP_dict *d = QNTP_dict_new_empty(0);
  QNTP_dict_add_entry(d, "a", 1);
  QNTP_dict_add_entry(d, "b", 1);
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  QNTP_dict_printl(d, s);
  // This form has commas only between entries. The other one puts a newline before each entry, so
  // its text starts with one, and the printf variant adds a final newline.
  EXPECT_STREQ(QNTP_dystr_cstr(s), "{\"a\":1,\"b\":2}");
  QNTP_dystr_clear(s);
  QNTP_dict_print(d, s);
  EXPECT_STREQ(QNTP_dystr_cstr(s), "\na : 1\nb : 2");
  testing::internal::CaptureStdout();
  QNTP_dict_printf(d);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\na : 1\nb : 2\n");
  QNTP_dystr_delete(s);
  QNTP_dict_delete(d);
}

// Byte for byte against the independent reference: the documented two-bucket example and a
// dictionary of 300 words (two-byte indices and offsets, words with bytes above 0x7F).
TEST(QntpCdict, WrittenFormEqualsTheReference) {
  struct Case { const char *name; QNTP_dict *(*make)(); };
  const Case cases[] = {{"cdict_two_buckets", two_bucket_dict}, {"cdict_300_words", many_words_dict}};
  for (const Case &c : cases) {
    QNTP_dict *d = c.make();
    // Both byte orders are compared because swapping touches the header and the two-byte offsets
    // and numbers but must leave the word text alone.
    for (int swap : {0, 1}) {
      std::string file = std::string(c.name) + (swap ? "_swapped" : "") + ".bin";
      Bytes want = dicttest::golden(file);
      ASSERT_FALSE(want.empty()) << file;
      EXPECT_EQ(written(d, swap), want) << file;
    }
    QNTP_dict_delete(d);
  }
}

TEST(QntpCdict, TwoBucketExampleLayout) {
  QNTP_dict *d = two_bucket_dict();
  QNTP_cdict *cd = QNTP_cdict_new(d);
  ASSERT_NE(cd, nullptr);
  // Two one-byte word offsets, two one-byte bucket offsets and 13 bytes of entries make 17. The
  // written size of 41 adds a header of six 4-byte fields.
  EXPECT_EQ(cd->datasz, 17u);
  EXPECT_EQ(cd->bszlkp, 1u);
  EXPECT_EQ(cd->bszbct, 1u);
  // Word offsets point at the text, not at the length byte before it: the entry of "abc" starts at
  // 6 and its first letter is at 7. Lookup by number can therefore return a pointer straight into
  // the data.
  EXPECT_EQ(cd->lkp[0], 7);
  EXPECT_EQ(cd->lkp[1], 1);
  EXPECT_EQ(cd->bct[0], 0);
  EXPECT_EQ(cd->bct[1], 6);
  // An entry is its length, the text, a NUL and the number; a 0 in place of a length ends the
  // bucket. The first bucket takes bytes 0 to 5, so the second begins at 6, as bct[1] says.
  const unsigned char data[] = {2, 'a', 'b', 0, 2, 0, 3, 'a', 'b', 'c', 0, 1, 0};
  EXPECT_EQ(0, memcmp(cd->dat, data, sizeof data));
  EXPECT_EQ(QNTP_cdict_write_sz(cd), 41u);
  QNTP_cdict_delete(cd);
  QNTP_dict_delete(d);
}

TEST(QntpCdict, ReadBackAnswersLikeTheBuildForm) {
  QNTP_dict *built = many_words_dict();
  for (int swap : {0, 1}) {
    Bytes b = dicttest::golden(std::string("cdict_300_words") + (swap ? "_swapped" : "") + ".bin");
    int64_t got = 0;
    QNTP_dict *d = read_back(b, swap, &got);
    ASSERT_NE(d, nullptr);
    // The reader returns the number of items read, not bytes: six header fields plus the bytes of
    // the block, which is the file size less the 24-byte header.
    EXPECT_EQ(got, static_cast<int64_t>(6 + b.size() - 24));
    EXPECT_EQ(d->mode, uint32_t(QNTP_DICT_MODE_READ));
    EXPECT_EQ(QNTP_dict_size(d), 300u);
    for (int32_t i = 1; i <= 300; ++i) {
      const char *w = QNTP_dict_lookup_index(built, i);
      ASSERT_STREQ(QNTP_dict_lookup_index(d, i), w);
      ASSERT_EQ(QNTP_dict_lookup_word(d, w, -1), i);
    }
    EXPECT_EQ(QNTP_dict_lookup_word(d, "absent", -1), 0);
    EXPECT_STREQ(QNTP_dict_lookup_index(d, 301), "");
    EXPECT_STREQ(QNTP_dict_lookup_index(d, 0), "");
    EXPECT_EQ(QNTP_dict_add_entry(d, "new", 3), 0);
    // Written again in either order it is the same bytes as the reference.
    EXPECT_EQ(written(d, 0), dicttest::golden("cdict_300_words.bin"));
    EXPECT_EQ(written(d, 1), dicttest::golden("cdict_300_words_swapped.bin"));
    QNTP_dict_delete(d);
  }
  QNTP_dict_delete(built);
}

TEST(QntpCdict, SwappedFileReadWithoutTheFlagIsRefused) {
  // In the wrong byte order the word count 2 reads as 0x02000000 and an index width of 1 as
  // 0x01000000, so the header checks fail before any lookup can go wrong.
  EXPECT_EQ(read_back(dicttest::golden("cdict_two_buckets_swapped.bin"), 0), nullptr);
  EXPECT_EQ(read_back(dicttest::golden("cdict_300_words.bin"), 1), nullptr);
}

TEST(QntpCdict, LookupEdges) {
  QNTP_dict *d = two_bucket_dict();
  QNTP_cdict *cd = QNTP_cdict_new(d);
  EXPECT_EQ(QNTP_cdict_word(cd, "ab", 2), 2u);
  EXPECT_EQ(QNTP_cdict_word(cd, "abc", 3), 1u);
  // The length limits the comparison to "ab", which finds word 2. A length of -1 finds nothing
  // here, although the dictionary's own lookup takes it as the whole string. "a" is merely a
  // prefix of stored words and must not match.
  EXPECT_EQ(QNTP_cdict_word(cd, "abc", 2), 2u);
  EXPECT_EQ(QNTP_cdict_word(cd, "abc", 0), 0u);
  EXPECT_EQ(QNTP_cdict_word(cd, "abc", -1), 0u);
  EXPECT_EQ(QNTP_cdict_word(cd, "a", 1), 0u);
  EXPECT_STREQ(QNTP_cdict_idx(cd, 3), "");
  EXPECT_STREQ(QNTP_cdict_idx(cd, -1), "");
  EXPECT_EQ(QNTP_cdict_sz(cd), 2u);
  testing::internal::CaptureStdout();
  TEMP_cdict_print(cd);
  // Buckets are numbered from 1 in this print, while the offsets beside them count from 0.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "size: 2 bctsz: 2 datasz: 17\nbszlkp: 1 bszbct: 1 bszdat: 1\nLOOKUP\nabc 1\nab 2\n"
            "BUCKET OFFSETS\n1 0\n2 6\nBUCKET CONTENTS\nBUCKET 1 ab:2\nBUCKET 2 abc:1\n");
  QNTP_cdict_delete(cd);
  QNTP_cdict_delete(nullptr);
  QNTP_dict_delete(d);
}

// Each case damages one field of a valid file; every one must be refused without reading out of
// bounds (the sanitizer build runs this table too).
TEST(QntpCdict, CorruptFilesAreRefused) {
  // A row overwrites "bytes" bytes at offset "at" with the low bytes of value, lowest first. A
  // nonzero cut shortens the file to that length, with 1 standing for an empty file.
  struct Case { const char *what; const char *base; size_t at; int bytes; uint32_t value; size_t cut; };
  // The header fields sit at 0 word count, 4 index width, 8 bucket offset width, 12 word offset
  // width, 16 bucket count and 20 block size. In the small file the word offsets follow at 24, the
  // bucket offsets at 26 and the entries at 28. Offset 34 is thus the length of "abc" (28 + 6), 32
  // the number of "ab" and 40 the final terminator. The large file has 300 two-byte word offsets,
  // so 24 + 600 + 2 is its second bucket offset.
  const Case cases[] = {
      {"index width 3", "cdict_two_buckets.bin", 4, 4, 3, 0},
      {"bucket offset width 0", "cdict_two_buckets.bin", 8, 4, 0, 0},
      {"word offset width 8", "cdict_two_buckets.bin", 12, 4, 8, 0},
      {"no buckets", "cdict_two_buckets.bin", 16, 4, 0, 0},
      {"bucket count 3", "cdict_two_buckets.bin", 16, 4, 3, 0},
      {"bucket count 4", "cdict_two_buckets.bin", 16, 4, 4, 0},
      {"block larger than the file", "cdict_two_buckets.bin", 20, 4, 18, 0},
      {"block of 4 GB", "cdict_two_buckets.bin", 20, 4, 0xFFFFFFF0u, 0},
      {"block shorter than its parts", "cdict_two_buckets.bin", 20, 4, 16, 0},
      {"more words than stored", "cdict_two_buckets.bin", 0, 4, 3, 0},
      {"huge word count", "cdict_two_buckets.bin", 0, 4, 0xFFFFFFFFu, 0},
      {"word offset into an index", "cdict_two_buckets.bin", 24, 1, 8, 0},
      {"word offset past the data", "cdict_two_buckets.bin", 24, 1, 200, 0},
      {"bucket offset off by one", "cdict_two_buckets.bin", 27, 1, 5, 0},
      {"first bucket not at 0", "cdict_two_buckets.bin", 26, 1, 1, 0},
      {"entry length 255", "cdict_two_buckets.bin", 28, 1, 255, 0},
      {"entry past the data", "cdict_two_buckets.bin", 34, 1, 20, 0},
      {"bucket ends early", "cdict_two_buckets.bin", 34, 1, 0, 0},
      {"word without its NUL", "cdict_two_buckets.bin", 31, 1, 'x', 0},
      {"index 0", "cdict_two_buckets.bin", 32, 1, 0, 0},
      {"index past the size", "cdict_two_buckets.bin", 32, 1, 3, 0},
      {"index twice", "cdict_two_buckets.bin", 32, 1, 1, 0},
      {"last terminator missing", "cdict_two_buckets.bin", 40, 1, 7, 0},
      {"truncated block", "cdict_two_buckets.bin", 0, 0, 0, 30},
      {"truncated header", "cdict_two_buckets.bin", 0, 0, 0, 20},
      {"empty file", "cdict_two_buckets.bin", 0, 0, 0, 1},
      {"two-byte bucket offset", "cdict_300_words.bin", 24 + 600 + 2, 2, 0x7FFF, 0},
      {"large dictionary truncated", "cdict_300_words.bin", 0, 0, 0, 4000},
  };
  for (const Case &c : cases) {
    Bytes b = dicttest::golden(c.base);
    // The highest offset patched in the small file is 40, so a shorter reference file would make
    // the writes below run past the vector.
    ASSERT_GT(b.size(), 40u);
    if (c.cut) b.resize(c.cut == 1 ? 0 : c.cut);
    for (int i = 0; i < c.bytes; ++i) b[c.at + i] = static_cast<unsigned char>(c.value >> (8 * i));
    EXPECT_EQ(read_back(b, 0), nullptr) << c.what;
  }
  // A two-byte index of 0 in the first entry of the large dictionary.
  {
    Bytes b = dicttest::golden("cdict_300_words.bin");
    // The entries begin after the header, 300 word offsets and 512 bucket offsets of two bytes
    // each, at byte 1648. Leading zeros are the terminators of empty buckets, so the loop stops on
    // the length byte of the first word.
    size_t dat = 24 + 300 * 2 + 512 * 2, p = dat;
    while (b[p] == 0) ++p;
    // From the length byte the number lies one byte for the length, the text and one NUL further
    // on, that is p + 2 + length. Both of its bytes are cleared, since one alone could leave a
    // valid number.
    b[p + 2 + b[p]] = 0;
    b[p + 3 + b[p]] = 0;
    EXPECT_EQ(read_back(b, 0), nullptr) << "two-byte index 0";
  }
  // The unchanged files read, so the table above tests the damage and not the base.
  for (const char *base : {"cdict_two_buckets.bin", "cdict_300_words.bin"}) {
    QNTP_dict *d = read_back(dicttest::golden(base), 0);
    EXPECT_NE(d, nullptr) << base;
    QNTP_dict_delete(d);
  }
}

// A stream that cannot be measured must not make the reader trust the size it claims.
TEST(QntpCdict, UnmeasurableStreamWithALyingSizeIsRefused) {
  Bytes good = dicttest::golden("cdict_two_buckets.bin");
  Bytes bad = good;
  // Offset 20 holds the block size. The stream ends after 17 bytes of block, far short of the
  // nearly 2 GiB claimed here.
  dicttest::put32(bad, 20, 0x7FFFFFF0u);
  for (const Bytes *b : {&good, &bad}) {
    std::string path = dicttest::temp_path("pipe.bin");
    dicttest::write_file(path, *b);
    // A pipe cannot seek, so the reader is unable to compare the claimed size with the length of
    // the stream and has to notice the early end while reading. The intact file goes through the
    // same pipe to show that seeking is not required.
    FILE *p = popen(("cat " + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    QNTP_cdict *cd = nullptr;
    int64_t got = QNTP_cdict_read(p, &cd, 0);
    pclose(p);
    std::remove(path.c_str());
    if (b == &good) {
      EXPECT_EQ(got, 6 + 17);
      ASSERT_NE(cd, nullptr);
      EXPECT_EQ(QNTP_cdict_word(cd, "abc", 3), 1u);
    } else {
      EXPECT_EQ(got, 0);
      EXPECT_EQ(cd, nullptr);
    }
    QNTP_cdict_delete(cd);
  }
}

TEST(QntpCdict, OfflineToolForms) {
  QNTP_dict *d = two_bucket_dict();
  QNTP_cdict *cd = QNTP_cdict_new(d);
  // Without a holder the call reports the bytes needed. With a holder of that size it writes them
  // and returns 0, so 0 is success in the second call and must not be taken for an empty result.
  EXPECT_EQ(QNTPPy_cdict_write(cd, nullptr), 41u);
  Bytes buf(41);
  QNTPPy_holder holder = {41, reinterpret_cast<char *>(buf.data())};
  EXPECT_EQ(QNTPPy_cdict_write(cd, &holder), 0u);
  EXPECT_EQ(buf, dicttest::golden("cdict_two_buckets.bin"));
  std::string path = dicttest::temp_path("cdict.bin");
  dicttest::write_file(path, buf);
  QNTP_cdict *loaded = QNTPPy_cdict_load(path.c_str());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(QNTP_cdict_word(loaded, "ab", 2), 2u);
  QNTP_cdict_delete(loaded);
  std::remove(path.c_str());
  EXPECT_EQ(QNTPPy_cdict_load(path.c_str()), nullptr);
  EXPECT_EQ(QNTPPy_cdict_load(nullptr), nullptr);
  QNTP_cdict_delete(cd);
  QNTP_dict_delete(d);
}

}  // namespace

// Image form: the word list as a voice image holds it.
namespace {

// Produces a well-formed image through the dictionary's own writer. The buffer starts out full of
// X, so a padding byte the writer skips would show up in comparisons, and the end pointer must
// agree with the announced size.
std::vector<char> image_of(const std::vector<std::string> &words) {
  QNTP_dict *d = QNTP_dict_new_empty(0);
  for (const std::string &w : words) QNTP_dict_add_entry(d, w.data(), static_cast<int32_t>(w.size()));
  std::vector<char> out(QNTP_dict_data_sz(d), 'X');
  char *end = QNTP_dict_fill_data(d, out.data());
  EXPECT_EQ(end, out.data() + out.size());
  QNTP_dict_delete(d);
  return out;
}

// Joins any count to any body without padding or checks, for images the writer would not produce.
// The count is copied in the machine's own byte order, the form in which the tests read it back.
std::vector<char> raw_image(uint32_t count, const std::string &body) {
  std::vector<char> out(4 + body.size());
  std::memcpy(out.data(), &count, 4);
  std::memcpy(out.data() + 4, body.data(), body.size());
  return out;
}

TEST(QntpDictImage, EmptyDictionaryIsFourZeroBytes) {
  QNTP_dict *d = QNTP_dict_new_empty(0);
  EXPECT_EQ(QNTP_dict_desc_sz(d), 2u);
  EXPECT_EQ(QNTP_dict_data_sz(d), 4u);
  // The descriptor consists of two pairs, a number of items and a code for their type: one 32-bit
  // integer for the word count, then the bytes of text. Starting from 9 shows that all four values
  // are written.
  uint32_t desc[4] = {9, 9, 9, 9};
  EXPECT_EQ(QNTP_dict_fill_desc(d, desc), desc + 4);
  EXPECT_EQ(desc[0], 1u);
  EXPECT_EQ(desc[1], 1u);  // 32-bit integers
  EXPECT_EQ(desc[2], 0u);
  EXPECT_EQ(desc[3], 0u);  // bytes
  char img[4] = {1, 1, 1, 1};
  EXPECT_EQ(QNTP_dict_fill_data(d, img), img + 4);
  EXPECT_EQ(std::memcmp(img, "\0\0\0\0", 4), 0);
  QNTP_dict_delete(d);
}

TEST(QntpDictImage, TwoWordsLayoutAndReadBack) {
  std::vector<char> img = image_of({"a", "bc"});
  // The count takes 4 bytes; "a" and "bc" with their NULs take 5, padded with zeros to 8. The
  // padding belongs to the text, so the descriptor reports 8 bytes below.
  ASSERT_EQ(img.size(), 12u);
  uint32_t n;
  std::memcpy(&n, img.data(), 4);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::string(img.data() + 4, 8), std::string("a\0bc\0\0\0\0", 8));

  QNTP_dict *d = QNTP_dict_new_const(img.data(), img.size());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mode, static_cast<uint32_t>(QNTP_DICT_MODE_READ));
  EXPECT_EQ(QNTP_dict_size(d), 2u);
  EXPECT_EQ(QNTP_dict_lookup_word(d, "bc", -1), 2);
  EXPECT_EQ(QNTP_dict_lookup_word(d, "b", 1), 0);
  // The words are read in place: the text is the image's own.
  EXPECT_EQ(QNTP_dict_lookup_index(d, 1), img.data() + 4);
  EXPECT_EQ(QNTP_dict_add_entry(d, "new", 3), 0);
  uint32_t desc[4];
  QNTP_dict_fill_desc(d, desc);
  EXPECT_EQ(desc[2], 8u);
  EXPECT_EQ(QNTP_dict_data_sz(d), 12u);
  // Writing a loaded dictionary has to reproduce the image exactly, padding included, even though
  // its words still lie in the source buffer.
  std::vector<char> again(QNTP_dict_data_sz(d));
  QNTP_dict_fill_data(d, again.data());
  EXPECT_EQ(again, img);
  // An utterance-style multiplier applies to the image form too.
  QNTP_dict_set_loc(d, -1);
  EXPECT_EQ(QNTP_dict_lookup_word(d, "a", 1), -1);
  EXPECT_STREQ(QNTP_dict_lookup_index(d, -2), "bc");
  // Since the words are used in place, the image has to stay valid until this call.
  QNTP_dict_delete(d);  // frees the nodes and tables, never the image
  EXPECT_EQ(img[4], 'a');
}

TEST(QntpDictImage, ManyWordsRoundTrip) {
  std::vector<std::string> words;
  // Distinct multiples keep the words distinct; a repeat would make the loader stop there. 500
  // words also exceed the default table size of 100, so building the image takes several growths.
  for (int i = 0; i < 500; ++i) words.push_back("w" + std::to_string(i * 7919));
  std::vector<char> img = image_of(words);
  QNTP_dict *d = QNTP_dict_new_const(img.data(), img.size());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mode, static_cast<uint32_t>(QNTP_DICT_MODE_READ));
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(QNTP_dict_lookup_word(d, words[i].c_str(), -1), static_cast<int32_t>(i + 1));
    EXPECT_EQ(QNTP_dict_lookup_index(d, static_cast<int32_t>(i + 1)), words[i]);
  }
  EXPECT_EQ(QNTP_dict_data_sz(d), img.size());
  QNTP_dict_delete(d);
}

TEST(QntpDictImage, LongestWordIs5000Bytes) {
  for (int len : {5000, 5001}) {
    std::string w(static_cast<size_t>(len), 'k');
    // The four zeros supply the terminator of the long word and some padding. Only its length
    // differs between the two rounds, so the change of mode at 5001 comes from the limit itself.
    // The short word in front shows what survives a failure.
    std::vector<char> img = raw_image(2, "z" + std::string(1, '\0') + w + std::string(4, '\0'));
    QNTP_dict *d = QNTP_dict_new_const(img.data(), img.size());
    ASSERT_NE(d, nullptr);
    bool fits = len == 5000;
    EXPECT_EQ(d->mode, static_cast<uint32_t>(fits ? QNTP_DICT_MODE_READ : QNTP_DICT_MODE_FAILED));
    EXPECT_EQ(QNTP_dict_size(d), fits ? 2u : 1u);
    EXPECT_EQ(QNTP_dict_lookup_word(d, "z", 1), 1);  // the words before the bad one stay
    QNTP_dict_delete(d);
  }
}

// Corrupt images: each reads as a failed dictionary holding the words before the fault (or no
// dictionary at all), and no read goes past the given bytes.
TEST(QntpDictImage, CorruptImages) {
  // "loaded" is the number of words expected to remain usable. Bodies with inner NULs are given
  // with an explicit length, because a plain literal would be cut at the first one. In the
  // third-last row "bcd" runs to the end of the bytes without a NUL, so just "a" counts.
  struct Case {
    const char *what;
    uint32_t count;
    std::string body;
    uint32_t loaded;
  } cases[] = {
      {"repeated word", 3, std::string("a\0b\0a\0\0", 8), 2},
      {"count beyond the bytes", 1000000000u, std::string("a\0b\0", 4), 2},
      {"huge count, no bytes", 0xFFFFFFFFu, "", 0},
      {"last word without terminator", 2, std::string("a\0bcd", 5), 1},
      {"empty word", 2, std::string("a\0\0\0", 4), 1},
      {"count says more than the words", 3, std::string("a\0b\0", 4), 2},
  };
  for (const Case &c : cases) {
    std::vector<char> img = raw_image(c.count, c.body);
    // Copy into an exactly sized heap block, so that the sanitizer build sees any overread.
    std::unique_ptr<char[]> exact(new char[img.size()]);
    std::memcpy(exact.get(), img.data(), img.size());
    QNTP_dict *d = QNTP_dict_new_const(exact.get(), img.size());
    ASSERT_NE(d, nullptr) << c.what;
    EXPECT_EQ(d->mode, static_cast<uint32_t>(QNTP_DICT_MODE_FAILED)) << c.what;
    EXPECT_EQ(QNTP_dict_size(d), c.loaded) << c.what;
    if (c.loaded > 0) {
      EXPECT_EQ(QNTP_dict_lookup_word(d, "a", 1), 1) << c.what;
    }
    QNTP_dict_delete(d);
  }
  // Fewer than four bytes cannot hold the count, so there is no dictionary at all instead of one
  // marked as failed.
  char three[3] = {0, 0, 0};
  EXPECT_EQ(QNTP_dict_new_const(three, 3), nullptr);
  EXPECT_EQ(QNTP_dict_new_const(nullptr, 16), nullptr);
}

TEST(QntpDictImage, NullIsTolerated) {
  EXPECT_EQ(QNTP_dict_data_sz(nullptr), 0u);
  uint32_t desc[4];
  // The fill calls return the position after their output, and for null that is the start itself,
  // so a caller chaining several writers can continue without a special case.
  EXPECT_EQ(QNTP_dict_fill_desc(nullptr, desc), desc);
  char out[4];
  EXPECT_EQ(QNTP_dict_fill_data(nullptr, out), out);
}

}  // namespace
