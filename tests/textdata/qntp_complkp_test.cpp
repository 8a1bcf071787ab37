/*
 * Builds compressed lookup tables from lines of key, separator and value, then checks lookup,
 * listing, storage and refusal of spoiled bytes. A table keeps its records in one blob, coded with
 * pair symbols and bit trees, behind an index that leads a search to the block where its word may
 * lie. Tests usually encode a text, write the table out and read it back, so that the encoder, the
 * writer and the reader are all exercised before a lookup is judged. A lookup context carries the
 * decoded key, the value and a cursor from call to call: -1 starts a new search, and a cursor of 0
 * with a null word walks the whole blob.
 */
#include "textdata/qntp_complkp.h"

#include <gtest/gtest.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/textdata/tpdb_fixture.h"

namespace {

using tpdbtest::TempFile;

}  // namespace

#include "tests/common/qn_alloc_count.h"

namespace {

// Asks for the size with a null buffer, then writes for real. The writer adds eight zero bytes
// after the blob; they are cut off here so that the result ends with the blob, which the offset
// arithmetic of the corruption test relies on. A null table has size 0 and gives an empty string.
std::string stored(const QNTP_complkp *t, int swap = 0) {
  int64_t n = QNTP_tpobj_complkp_write(t, nullptr, 0);
  if (n <= 8) return {};
  std::string b(static_cast<size_t>(n), '\0');
  if (QNTP_tpobj_complkp_write(t, &b[0], swap) != 1) return {};
  b.resize(b.size() - 8);
  return b;
}

// The default of -2 tells the reader the true size of b. Any other value goes through as it is, so
// a test can understate the size or pass -1, which leaves the reader to notice the end of the
// stream by itself. The const_cast serves fmemopen's signature only, since mode "rb" does not
// write.
QNTP_complkp *read_bytes(const std::string &b, int swap = 0, int64_t available = -2) {
  FILE *f = fmemopen(const_cast<char *>(b.data()), b.size(), "rb");
  if (!f) return nullptr;
  QNTP_complkp *t = QNTP_complkp_read_check(f, swap, available == -2 ? static_cast<int64_t>(b.size()) : available);
  std::fclose(f);
  return t;
}

// A refused text is recorded as a failure with the encoder's reason, but the test goes on and gets
// null, so callers that use the table assert on it first.
QNTP_complkp *build(const std::string &text, uint32_t width = 0) {
  const char *why = nullptr;
  QNTP_complkp *t = QNTP_complkp_build(text.data(), static_cast<int64_t>(text.size()), width, &why);
  EXPECT_NE(t, nullptr) << (why ? why : "");
  return t;
}

// Every entry of word: a fresh lookup and its continuations.
std::vector<std::string> entries(const QNTP_complkp *t, QNTP_complkp_lkp *c, const char *word) {
  std::vector<std::string> out;
  // The repeated call below is the same each time: only the cursor, moved on by each hit, makes it
  // give the next entry. Setting it to -1 here lets one context serve word after word.
  c->cursor = -1;
  // The cap of 16 ends the loop should a faulty cursor keep giving the same entry.
  while (out.size() < 16 && QNTP_complkp_lookup(t, word, -1, c)) {
    EXPECT_STREQ(c->buffer, word);
    // The value is copied into a string because the next lookup reuses the context's buffer.
    out.push_back(c->value);
  }
  return out;
}

// Lists the records as key, tab, value in blob order. Two tables with equal listings hold the same
// entries in the same order, however they are indexed or were stored.
std::string walk(const QNTP_complkp *t) {
  TempFile out("complkp");
  EXPECT_EQ(QNTP_complkp_writetxt(t, out.c_str()), 1);
  return tpdbtest::read_file(out.path);
}

// Unsorted on purpose, with "ab" three times and "a" twice, not next to each other: the encoder
// has to sort the keys and still keep the entries of one key in input order.
const char kLexicon[] =
    "abd\tae1_b_d\n"
    "ab\tae1_b entry_letter\n"
    "b\tb_iy1\n"
    "abc\tae1_b_k\n"
    "a\tax0 entry_reduced\n"
    "ab\tae1_b_z entry_full\n"
    "a\tey1 entry_letter\n"
    "ba\tb_aa1\n"
    "ab\tae1_b_y\n"
    "abe\tey1_b\n"
    "zz\tz_iy1_z_iy1\n";

// The table made by the encoder, read back from its stored form.
struct Table {
  // Both handles belong to this struct. If the build fails, built is null, its stored form is
  // empty and t becomes null too, so asserting on t covers the encoder, the writer and the reader
  // at once.
  QNTP_complkp *built = nullptr, *t = nullptr;
  explicit Table(const std::string &text, uint32_t width = 0) {
    built = build(text, width);
    t = read_bytes(stored(built));
  }
  ~Table() {
    QNTP_complkp_delete(built);
    QNTP_complkp_delete(t);
  }
};

TEST(QntpComplkp, LookupsGiveEveryEntryInInputOrder) {
  // The index width moves the block borders but must not change an answer. With width 2, "ab",
  // "abc", "abd" and "abe" share the index key "ab"; with width 3 they have different ones.
  for (uint32_t width : {1u, 2u, 3u, 0u}) {
    Table tb(kLexicon, width);
    ASSERT_NE(tb.t, nullptr) << width;
    // A context of this size holds every record of the table, so an empty answer below means that
    // the word is absent, not that the buffer was too small.
    QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(QNTP_complkp_bufsz(tb.t));
    struct Case {
      const char *word;
      std::vector<std::string> expect;
    } cases[] = {
        {"a", {"ax0 entry_reduced", "ey1 entry_letter"}},  // shorter than the index key
        {"ab", {"ae1_b entry_letter", "ae1_b_z entry_full", "ae1_b_y"}},
        {"abc", {"ae1_b_k"}},
        {"abd", {"ae1_b_d"}},
        {"abe", {"ey1_b"}},
        {"zz", {"z_iy1_z_iy1"}},
        {"abb", {}},   // sorts between two keys of its length
        {"abf", {}},   // after every key of its block
        {"abcd", {}},  // no key of its length
        {"c", {}},     // no block
        {"A", {}},
    };
    for (const Case &k : cases) EXPECT_EQ(entries(tb.t, c, k.word), k.expect) << k.word << " " << width;
    QNTP_complkp_lkp_delete(c);
  }
}

TEST(QntpComplkp, ContinuationAfterTheLastEntryEnds) {
  Table tb(kLexicon, 2);
  QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(QNTP_complkp_bufsz(tb.t));
  ASSERT_EQ(QNTP_complkp_lookup(tb.t, "ab", 2, c), 1);
  EXPECT_STREQ(c->value, "ae1_b entry_letter");
  ASSERT_EQ(QNTP_complkp_lookup(tb.t, "ab", 2, c), 1);
  ASSERT_EQ(QNTP_complkp_lookup(tb.t, "ab", 2, c), 1);
  EXPECT_STREQ(c->value, "ae1_b_y");
  // Asked twice, because the end must last: were the cursor left at -1, the second call would
  // start a new search and return the first entry again.
  EXPECT_EQ(QNTP_complkp_lookup(tb.t, "ab", 2, c), 0);
  EXPECT_EQ(QNTP_complkp_lookup(tb.t, "ab", 2, c), 0);
  // A cursor at, past or inside the blob's last record ends the entries without reading past it.
  for (int32_t cur : {static_cast<int32_t>(tb.t->blobsz), static_cast<int32_t>(tb.t->blobsz) + 7,
                      static_cast<int32_t>(tb.t->blobsz) - 1, 0x7fffffff}) {
    // The largest value leaves no room for adding even one in 32 signed bits, so it checks that
    // the bound is tested without overflow.
    c->cursor = cur;
    EXPECT_EQ(QNTP_complkp_lookup(tb.t, "ab", 2, c), 0) << cur;
  }
  QNTP_complkp_lkp_delete(c);
}

TEST(QntpComplkp, DecodeReportsOrderAndLength) {
  Table tb("abc\tx\nabd\ty\nabdd\tz\n", 2);
  std::vector<char> out(QNTP_complkp_bufsz(tb.t));
  const char *v = nullptr;
  // A record's first byte counts the bytes after it, so that count plus one leads to the next
  // record.
  const uint8_t *abd = tb.t->blob + tb.t->blob[0] + 1;  // second record
  struct Case {
    const char *word;
    int expect;
  } cases[] = {{"abd", 1}, {"abc", -2}, {"aaa", -2}, {"abe", 0}, {"abdd", 0}, {"ab", 0}, {nullptr, 1}};
  // The result steers a block scan. -2 means that the record's key has the word's length and sorts
  // after it, so in sorted records no later key can match: "abc" against "abd". 0 means go on,
  // either because the key sorts before the word ("abe") or because the lengths differ ("ab",
  // although it sorts before "abd"). A null word matches any record.
  for (const Case &k : cases) {
    EXPECT_EQ(QNTP_complkp_decode(tb.t, abd, k.word, -1, out.data(), &v), k.expect)
        << (k.word ? k.word : "(none)");
    if (k.expect == 1) {
      EXPECT_STREQ(out.data(), "abd");
      EXPECT_STREQ(v, "y");
    } else {
      // A failed decode leaves an empty key, so a half-decoded one is never taken for a result.
      EXPECT_EQ(out[0], 0);
    }
  }
  // "abd", NUL, "y", NUL: a buffer one byte shorter does not hold the record.
  EXPECT_EQ(QNTP_complkp_decode_sz(tb.t, abd, "abd", 3, out.data(), 6, &v), 1);
  EXPECT_EQ(QNTP_complkp_decode_sz(tb.t, abd, "abd", 3, out.data(), 5, &v), -1);
}

// A table made through the setters alone: key pair symbols whose halves are pairs again.
TEST(QntpComplkp, NestedPairSymbolsExpandLeftToRight) {
  // Keys: 0 'a', 1 'b'; 2 = (0 1) "ab", 3 = (2 2) "abab", 4 = (3 0) "ababa".
  // Values: 0 NUL, 1 'x', 2 = (1 1) "xx". One code tree per side of two leaves.
  const uint8_t blob[] = {2, 5, 0x20, 2, 2, 0xF0};  // "ababa" -> "x"; "ab" -> "xx"
  // Each record is a length byte, a key length byte and the code bits. The first, 2 5 0x20, says
  // that two bytes follow and that the key has five characters. That key length ends the key,
  // which has no terminator in the bits, while the value runs up to its NUL symbol. The second
  // record starts at offset 3.
  QNTP_complkp *t = QNTP_complkp_new();
  // After the blob come the two thresholds, the two tree sizes, the longest key (5) and value (2),
  // and the block count. Symbols below a threshold of 2 stand for single bytes; from 2 on they are
  // pairs.
  ASSERT_EQ(QNTP_complkp_init(t, const_cast<uint8_t *>(blob), sizeof blob, 2, 2, 3, 5, 5, 2, 1, 1), 1);
  QNTP_complkp_setbpdeck(t, 0, 'a', 0);
  QNTP_complkp_setbpdeck(t, 1, 'b', 0);
  QNTP_complkp_setbpdeck(t, 2, 0, 1);
  QNTP_complkp_setbpdeck(t, 3, 2, 2);
  QNTP_complkp_setbpdeck(t, 4, 3, 0);
  QNTP_complkp_setbpdecv(t, 0, 0, 0);
  QNTP_complkp_setbpdecv(t, 1, 'x', 0);
  QNTP_complkp_setbpdecv(t, 2, 1, 1);
  // Node 0 is the root: bit 0 goes to node 1 and bit 1 to node 2. Children of 0 and 0 mark a leaf,
  // which is unambiguous because the root is nobody's child.
  QNTP_complkp_sethdeck(t, 0, 1, 2, 0);
  QNTP_complkp_sethdeck(t, 1, 0, 0, 0x104);  // symbol masked to 8 bits: 4
  QNTP_complkp_sethdeck(t, 2, 0, 0, 2);
  // Value tree: 0 -> (1: 'x', 2 -> (3: NUL, 4: "xx")).
  QNTP_complkp_sethdecv(t, 0, 1, 2, 0);
  QNTP_complkp_sethdecv(t, 1, 0, 0, 1);
  QNTP_complkp_sethdecv(t, 2, 3, 4, 0);
  QNTP_complkp_sethdecv(t, 3, 0, 0, 0);
  QNTP_complkp_sethdecv(t, 4, 0, 0, 2);
  // The second record: key "ab" is symbol 2 (code 1), value "xx" (11) then NUL (10): 1 11 10.
  ASSERT_EQ(QNTP_complkp_setidx(t, "ab", 2, 0), 1);
  EXPECT_EQ(QNTP_complkp_setidx(t, "ab", 2, 3), 0);  // a second block of one key
  EXPECT_EQ(t->idxlen, 2u);
  // The first record's bits: key symbol 4 (code 0), 'x' (0), NUL (10): 0 0 10 -> 0x20.
  QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(QNTP_complkp_bufsz(t));
  ASSERT_EQ(QNTP_complkp_lookup(t, "ababa", -1, c), 1);
  EXPECT_STREQ(c->value, "x");
  // Both lie in the one block "ab": the scan passes over keys of other lengths.
  c->cursor = -1;
  // The cursor must be reset for the scan to be tested at all: it now stands behind "ababa", right
  // at the "ab" record, and a continued search would find that without passing over anything.
  ASSERT_EQ(QNTP_complkp_lookup(t, "ab", -1, c), 1);
  EXPECT_STREQ(c->value, "xx");
  // Read back from its stored form, the same.
  QNTP_complkp *back = read_bytes(stored(t));
  ASSERT_NE(back, nullptr);
  // The listing follows the blob, not the alphabet, so "ababa" comes first here.
  EXPECT_EQ(walk(back), "ababa\tx\nab\txx\n");
  QNTP_complkp_delete(back);
  QNTP_complkp_lkp_delete(c);
  QNTP_complkp_delete(t);
}

// The table t with its index made anew from bit prefixes: blocks of the records whose keys
// share their first bits bits, as a builder of such tables lays them out.
QNTP_complkp *with_bit_prefix_index(const QNTP_complkp *t, uint32_t bits) {
  // Each entry is a prefix and the blob offset of the first record that has it. Records come in
  // sorted order, so equal prefixes are neighbours and comparing with the last block is enough.
  std::vector<std::pair<std::string, uint32_t>> blocks;
  QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(QNTP_complkp_bufsz(t));
  c->cursor = 0;
  for (;;) {
    // Taken before the lookup, while the cursor still points at the record about to be decoded;
    // afterwards it points at the next one.
    uint32_t at = static_cast<uint32_t>(c->cursor);
    if (!QNTP_complkp_lookup(t, nullptr, 0, c)) break;
    std::string key = c->buffer;
    // Bits are taken from the highest down, and a short key counts as followed by zero bits. With
    // 12 bits, "a" gives the bytes 61 00 and "ab" gives 61 60 in hexadecimal; with 9 bits both
    // give 61 00 and share a block.
    std::string prefix((bits + 7) / 8, '\0');
    for (uint32_t b = 0; b < bits; ++b) {
      uint8_t byte = b / 8 < key.size() ? static_cast<uint8_t>(key[b / 8]) : 0;
      if (byte & (0x80u >> (b % 8))) prefix[b / 8] = static_cast<char>(prefix[b / 8] | (0x80u >> (b % 8)));
    }
    if (blocks.empty() || blocks.back().first != prefix) blocks.emplace_back(prefix, at);
  }
  QNTP_complkp_lkp_delete(c);
  QNTP_complkp *b = QNTP_complkp_new();
  // The blob, symbols and trees are those of t. Only the index differs, so a differing lookup can
  // be blamed on it alone. The caller deletes the new table.
  EXPECT_EQ(QNTP_complkp_init(b, t->blob, t->blobsz, t->kthresh, t->vthresh, t->kdecsz, t->vdecsz,
                              t->maxkey, t->maxvalue, static_cast<uint32_t>(blocks.size()), 1),
            1);
  for (uint32_t s = 0; s < 256; ++s) {
    QNTP_complkp_setbpdeck(b, s, t->kfirst[s], t->ksecond[s]);
    QNTP_complkp_setbpdecv(b, s, t->vfirst[s], t->vsecond[s]);
  }
  // Nodes keep their numbers, since children are named by node number.
  for (uint32_t e = 0; e < t->kdecsz; ++e)
    QNTP_complkp_sethdeck(b, e, t->kdec[e].child0, t->kdec[e].child1, t->kdec[e].symbol);
  for (uint32_t e = 0; e < t->vdecsz; ++e)
    QNTP_complkp_sethdecv(b, e, t->vdec[e].child0, t->vdec[e].child1, t->vdec[e].symbol);
  // A length above 256 marks a prefix counted in bits. For 12 bits it is 268, although only two
  // prefix bytes are given.
  for (const auto &k : blocks)
    EXPECT_EQ(QNTP_complkp_setidx(b, k.first.data(), 256 + bits, k.second), 1);
  return b;
}

TEST(QntpComplkp, BitPrefixIndexTablesReadAndLookUp) {
  std::string text = kLexicon;
  // 1009 is prime and i stays below it, so the 300 keys are all different. With the eleven of the
  // lexicon they make 311 records.
  for (int i = 0; i < 300; ++i) text += "w" + std::to_string(i * 7919 % 1009) + "\tp_" + std::to_string(i) + "\n";
  Table tb(text, 2);
  ASSERT_NE(tb.t, nullptr);
  std::vector<std::string> words = {"a", "ab", "abc", "abd", "abe", "b", "ba", "zz", "abb", "abf",
                                    "abcd", "c", "A", "\x01", "zzz", "", "w", "w0", "w1008", "w999"};
  for (int i = 0; i < 300; i += 7) words.push_back("w" + std::to_string(i * 7919 % 1009));
  QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(QNTP_complkp_bufsz(tb.t));
  // The first letters a, b, w and z all begin with the bits 011, so 1 or 3 bits put the whole
  // table in one block, while 9 and 12 bits cross a byte border. 32 is the widest prefix the
  // reader accepts; the corruption test has 33 refused.
  for (uint32_t bits : {1u, 3u, 9u, 12u, 32u}) {
    QNTP_complkp *made = with_bit_prefix_index(tb.t, bits);
    EXPECT_EQ(made->idxlen, QNTP_COMPLKP_BITPREFIX + bits);
    QNTP_complkp *back = read_bytes(stored(made));
    ASSERT_NE(back, nullptr) << bits;
    EXPECT_EQ(walk(back), walk(tb.t));
    for (const std::string &w : words) {
      if (w.empty()) continue;
      EXPECT_EQ(entries(back, c, w.c_str()), entries(tb.t, c, w.c_str())) << w << " " << bits;
    }
    // Every record is found as the first or a later entry of its word.
    QNTP_complkp_lkp *walker = QNTP_complkp_lkp_new(QNTP_complkp_bufsz(back));
    // The walk needs a context of its own, because entries() resets the cursor of c for every
    // word.
    walker->cursor = 0;
    int found = 0, records = 0;
    while (QNTP_complkp_lookup(back, nullptr, 0, walker)) {
      ++records;
      std::vector<std::string> got = entries(back, c, walker->buffer);
      // Looks for the walked value among all entries of its key, since a key such as "ab" has
      // several and the walk meets each of them.
      found += std::find(got.begin(), got.end(), std::string(walker->value)) != got.end();
    }
    EXPECT_EQ(found, records);
    EXPECT_GT(records, 300);
    QNTP_complkp_lkp_delete(walker);
    QNTP_complkp_delete(back);
    QNTP_complkp_delete(made);
  }
  QNTP_complkp_lkp_delete(c);
}

TEST(QntpComplkp, ValuesLongerThan65535Bytes) {
  // A value of 70,000 bytes shrinks by pairs of pairs into one record.
  std::string big(70000, 'a');
  // Long equal runs with a regular "b" let pairs fold into pairs again and again; without such
  // repetition a value of this size would not fit one record.
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = 'b';
  Table tb("k\t" + big + "\nm\tshort\n", 1);
  ASSERT_NE(tb.t, nullptr);
  EXPECT_EQ(tb.t->maxvalue, 70000u);
  QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(QNTP_complkp_bufsz(tb.t));
  EXPECT_EQ(entries(tb.t, c, "k"), (std::vector<std::string>{big}));
  EXPECT_EQ(entries(tb.t, c, "m"), (std::vector<std::string>{"short"}));
  QNTP_complkp_lkp_delete(c);
  // A context sized for short values passes the long record over.
  QNTP_complkp_lkp *small = QNTP_complkp_lkp_new(65536);
  EXPECT_EQ(QNTP_complkp_lookup(tb.t, "k", 1, small), 0);
  QNTP_complkp_lkp_delete(small);

  // The declared length must be one a record reaches once it is above 65535 bytes.
  const std::string good = stored(tb.built);
  struct Case {
    uint32_t maxvalue;
    bool reads;
  } cases[] = {{70000, true}, {69999, true}, {70001, false}, {0x1000000, false}};
  // The word at byte 24 is the longest value length. 69999 is still read, since the long record
  // reaches it; 70001 is refused, since no record does.
  for (const Case &k : cases) {
    std::string b = good;
    tpdbtest::put_u32(b, 24, k.maxvalue);
    QNTP_complkp *t = read_bytes(b);
    EXPECT_EQ(t != nullptr, k.reads) << k.maxvalue;
    QNTP_complkp_delete(t);
  }
  Table shortvalues(kLexicon, 2);
  std::string b = stored(shortvalues.built);
  // The longest value in this lexicon has 18 bytes. Overstating it is accepted up to 65535; from
  // 65536 on a record has to bear the number out.
  for (uint32_t v : {0xffffu, 0x10000u, QNTP_COMPLKP_MAX_VALUE}) {
    tpdbtest::put_u32(b, 24, v);
    QNTP_complkp *t = read_bytes(b);
    EXPECT_EQ(t != nullptr, v == 0xffffu) << v;
    QNTP_complkp_delete(t);
  }
}

TEST(QntpComplkp, StoredFormRoundTripsInBothByteOrders) {
  Table tb(kLexicon, 2);
  std::string plain = stored(tb.built);
  EXPECT_EQ(static_cast<int64_t>(plain.size()) + 8, QNTP_tpobj_complkp_write(tb.built, nullptr, 0));
  QNTPPy_holder holder = {0, nullptr};
  EXPECT_EQ(QNTPPy_complkp_write(tb.built, nullptr), plain.size() + 8);
  std::string py(plain.size() + 8, '\0');
  // The holder's size stays 0 while its buffer is filled, so the buffer must already have the size
  // that the call with a null holder returned.
  holder.buffer = &py[0];
  QNTPPy_complkp_write(tb.built, &holder);
  EXPECT_EQ(py.substr(0, plain.size()), plain);
  EXPECT_EQ(py.substr(plain.size()), std::string(8, '\0'));

  std::string swapped = stored(tb.built, 1);
  EXPECT_NE(swapped, plain);
  // The first stored word is the blob size, which shows that the header is swapped and not just
  // the later parts.
  EXPECT_EQ(tpdbtest::swap32(tpdbtest::get_u32(swapped, 0)), tb.built->blobsz);
  QNTP_complkp *a = read_bytes(swapped, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(walk(a), walk(tb.built));
  // Reading with the flag and writing without it must restore the native bytes exactly, which a
  // matching listing alone would not prove.
  EXPECT_EQ(stored(a), plain);
  // Read without the flag, the other order's words are out of every bound.
  EXPECT_EQ(read_bytes(swapped, 0), nullptr);
  QNTP_complkp_delete(a);

  // Through a file with QNTPPy_complkp_load.
  TempFile f("complkp");
  // The file lacks the eight closing zero bytes, so this also shows that loading does not depend
  // on them.
  tpdbtest::write_file(f.path, plain);
  QNTP_complkp *b = QNTPPy_complkp_load(f.c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(walk(b), walk(tb.built));
  QNTP_complkp_delete(b);
}

TEST(QntpComplkp, WalkPrintsTheStableSortedInput) {
  Table tb(kLexicon, 2);
  // The three "ab" lines show that the sort is stable: "ae1_b_z" stays before "ae1_b_y" as in the
  // input, where sorting by value would turn them round.
  EXPECT_EQ(walk(tb.t),
            "a\tax0 entry_reduced\na\tey1 entry_letter\nab\tae1_b entry_letter\n"
            "ab\tae1_b_z entry_full\nab\tae1_b_y\nabc\tae1_b_k\nabd\tae1_b_d\nabe\tey1_b\n"
            "b\tb_iy1\nba\tb_aa1\nzz\tz_iy1_z_iy1\n");
  EXPECT_EQ(QNTP_complkp_nrecords(tb.t), 11);
  EXPECT_EQ(QNTP_complkp_writetxt(tb.t, "/nonexistent/dir/x"), 0);
}

TEST(QntpComplkp, EncoderEdgeInputs) {
  // Comments, empty lines, lines without an entry and a final line without a line feed.
  Table tb("# comment\n\nword\nx y z\nlast\tline", 1);
  ASSERT_NE(tb.t, nullptr);
  // The first space or tab ends the key and the rest is the value, so "x y z" becomes "x" with "y
  // z". The line "word" has no value and is dropped without failing the build.
  EXPECT_EQ(walk(tb.t), "last\tline\nx\ty z\n");

  Table empty("", 0);
  // A table without records still has a stored form that the reader accepts.
  ASSERT_NE(empty.t, nullptr);
  EXPECT_EQ(walk(empty.t), "");
  QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(QNTP_complkp_bufsz(empty.t));
  EXPECT_EQ(QNTP_complkp_lookup(empty.t, "a", 1, c), 0);
  QNTP_complkp_lkp_delete(c);

  // One distinct symbol per side still gives inner roots.
  Table one("a\ta\n", 1);
  // The reader refuses a tree whose root is a leaf, so even a code for a single symbol has to hang
  // below an inner root for this table to be read back.
  ASSERT_NE(one.t, nullptr);
  EXPECT_EQ(walk(one.t), "a\ta\n");

  struct Bad {
    std::string text;
  } bad[] = {{std::string(256, 'k') + "\tv\n"}, {std::string("k\tv\0w\n", 6)}, {" lead\tv\n"}};
  // A key's length is stored in one byte, so 256 characters are too many. A NUL ends a value, so
  // it cannot occur inside one; the explicit size of 6 keeps it in the test string. A leading
  // space leaves the key empty.
  for (const Bad &b : bad) {
    const char *why = nullptr;
    EXPECT_EQ(QNTP_complkp_build(b.text.data(), static_cast<int64_t>(b.text.size()), 0, &why), nullptr);
    EXPECT_NE(why, nullptr);
  }
  // A value of random bytes does not shrink into one record.
  std::string noise = "k\t";
  // A fixed seed gives the same characters on every run. They range from '!' to 'z', so none is a
  // separator or a line end. At about 6.5 bits each, 600 of them need some 487 bytes, well above
  // the limit of one record.
  uint32_t s = 12345;
  for (int i = 0; i < 600; ++i) {
    s = s * 1103515245u + 12345u;
    noise += static_cast<char>('!' + (s >> 16) % 90);
  }
  const char *why = nullptr;
  EXPECT_EQ(QNTP_complkp_build(noise.data(), static_cast<int64_t>(noise.size()), 0, &why), nullptr);
  EXPECT_STREQ(why, "record longer than 256 bytes");
}

TEST(QntpComplkp, SmallContextFindsNothingAndGrows) {
  Table tb(kLexicon, 2);
  QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(4);
  EXPECT_EQ(QNTP_complkp_lookup(tb.t, "zz", 2, c), 0);  // "zz", NUL and 11 value bytes do not fit
  ASSERT_EQ(QNTP_complkp_lkp_reserve(c, QNTP_complkp_bufsz(tb.t)), 1);
  EXPECT_EQ(c->size, QNTP_complkp_bufsz(tb.t));
  // Growing also resets the cursor, so the next lookup starts afresh rather than continuing the
  // one that failed.
  EXPECT_EQ(c->cursor, -1);
  ASSERT_EQ(QNTP_complkp_lookup(tb.t, "zz", 2, c), 1);
  EXPECT_STREQ(c->value, "z_iy1_z_iy1");
  EXPECT_EQ(QNTP_complkp_lkp_reserve(c, 2), 1);  // never shrinks
  EXPECT_EQ(c->size, QNTP_complkp_bufsz(tb.t));
  QNTP_complkp_lkp_delete(c);
}

#if QN_ALLOC_COUNTING
TEST(QntpComplkp, LookupsAllocateNothing) {
  std::string text;
  // 100003 is prime, so the 2000 keys all differ and every listed word has exactly one entry. That
  // is why the count below must fall short of the word list by one, for "absent".
  for (int i = 0; i < 2000; ++i) text += "w" + std::to_string(i * 7919 % 100003) + "\tp_" + std::to_string(i) + "\n";
  Table tb(text, 0);
  QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(QNTP_complkp_bufsz(tb.t));
  std::vector<std::string> words;
  for (int i = 0; i < 2000; i += 3) words.push_back("w" + std::to_string(i * 7919 % 100003));
  words.push_back("absent");
  int found = 0;
  // Counting starts only now, because building the table, the context and the word list allocates.
  g_allocations = 0;
  g_counting = 1;
  for (const std::string &w : words) {
    c->cursor = -1;
    while (QNTP_complkp_lookup(tb.t, w.c_str(), static_cast<int32_t>(w.size()), c)) ++found;
  }
  // A whole walk is counted as well. Its end shows in the cursor, which turns negative after the
  // last record, so the result of the call is not needed.
  c->cursor = 0;
  while (c->cursor >= 0) QNTP_complkp_lookup(tb.t, nullptr, 0, c);
  g_counting = 0;
  EXPECT_EQ(g_allocations, 0);
  EXPECT_EQ(found, static_cast<int>(words.size()) - 1);
  // The counter does count: a context is an allocation.
  g_counting = 1;
  QNTP_complkp_lkp_delete(QNTP_complkp_lkp_new(8));
  g_counting = 0;
  EXPECT_GT(g_allocations, 0);
  QNTP_complkp_lkp_delete(c);
}
#endif

// Offsets of the parts of a stored form.
struct Layout {
  // Offsets follow the stored order: nine header words (36 bytes), the index dictionary, one word
  // per block offset, four symbol tables of 256 bytes (first and second halves for keys, then for
  // values), and 12 bytes per tree node for two children and a symbol. The blob comes last.
  size_t dict, offsets, tables, kdec, vdec, blob;
  explicit Layout(const QNTP_complkp *t) {
    dict = 36;
    offsets = dict + QNTP_dict_write_sz(t->index);
    tables = offsets + 4 * t->idxcount;
    kdec = tables + 1024;
    vdec = kdec + 12 * t->kdecsz;
    blob = vdec + 12 * t->vdecsz;
  }
};

TEST(QntpComplkp, CorruptStoredFormsAreRefused) {
  Table tb(kLexicon, 2);
  ASSERT_NE(tb.t, nullptr);
  const std::string good = stored(tb.built);
  const Layout at(tb.built);
  // Ties the computed offsets to the real stored form. If the format changes, this fails first,
  // instead of the edits below silently hitting other fields.
  ASSERT_EQ(at.blob + tb.built->blobsz, good.size());
  // The edits change the second and third block offsets, so there must be at least three blocks.
  ASSERT_GE(tb.built->idxcount, 3u);
  // This is the first key symbol that is a pair. Making it one of its own halves, or making it and
  // the next symbol name each other, gives an expansion without end. The bound below keeps both
  // symbols within the 256 table entries.
  uint32_t kt = tb.built->kthresh;
  ASSERT_LT(kt, 254u);
  using Edit = void (*)(std::string &, const Layout &, uint32_t);
  struct Case {
    const char *what;
    Edit edit;
  } cases[] = {
      {"blob size past the bytes", [](std::string &b, const Layout &, uint32_t) { tpdbtest::put_u32(b, 0, tpdbtest::get_u32(b, 0) + 1); }},
      {"negative blob size", [](std::string &b, const Layout &, uint32_t) { tpdbtest::put_u32(b, 0, 0x80000000u); }},
      {"key threshold 256", [](std::string &b, const Layout &, uint32_t) { tpdbtest::put_u32(b, 4, 256); }},
      {"value threshold 256", [](std::string &b, const Layout &, uint32_t) { tpdbtest::put_u32(b, 8, 256); }},
      {"key decoder above 65536", [](std::string &b, const Layout &, uint32_t) { tpdbtest::put_u32(b, 12, 65537); }},
      {"value decoder larger than stored", [](std::string &b, const Layout &, uint32_t) { tpdbtest::put_u32(b, 16, tpdbtest::get_u32(b, 16) + 1); }},
      {"negative maximum key", [](std::string &b, const Layout &, uint32_t) { tpdbtest::put_u32(b, 20, 0xffffffffu); }},
      {"negative maximum value", [](std::string &b, const Layout &, uint32_t) { tpdbtest::put_u32(b, 24, 0x80000001u); }},
      {"index width 256", [](std::string &b, const Layout &, uint32_t) { tpdbtest::put_u32(b, 28, 0x100); }},
      {"bit prefix of 33 bits", [](std::string &b, const Layout &, uint32_t) { tpdbtest::put_u32(b, 28, 0x121); }},
      {"index width past both forms", [](std::string &b, const Layout &, uint32_t) { tpdbtest::put_u32(b, 28, 0x200); }},
      {"index count past the bytes", [](std::string &b, const Layout &, uint32_t) { tpdbtest::put_u32(b, 32, 0x10000000u); }},
      {"index dictionary cut", [](std::string &b, const Layout &a, uint32_t) { b[a.dict] = static_cast<char>(0xff); b[a.dict + 1] = static_cast<char>(0xff); }},
      {"block offset past the blob", [](std::string &b, const Layout &a, uint32_t) { tpdbtest::put_u32(b, a.offsets + 4, 0x7fffffffu); }},
      {"block offsets out of order", [](std::string &b, const Layout &a, uint32_t) { tpdbtest::put_u32(b, a.offsets + 4, tpdbtest::get_u32(b, a.offsets + 8) + 0); tpdbtest::put_u32(b, a.offsets + 8, 0); }},
      {"block offset inside a record", [](std::string &b, const Layout &a, uint32_t) { tpdbtest::put_u32(b, a.offsets + 4, tpdbtest::get_u32(b, a.offsets + 4) + 1); }},
      {"key child past the decoder", [](std::string &b, const Layout &a, uint32_t) { tpdbtest::put_u32(b, a.kdec, 0x100000); }},
      {"value child past the decoder", [](std::string &b, const Layout &a, uint32_t) { tpdbtest::put_u32(b, a.vdec + 4, tpdbtest::get_u32(b, 16)); }},
      {"leaf root", [](std::string &b, const Layout &a, uint32_t) { tpdbtest::put_u32(b, a.kdec + 4, 0); }},
      {"pair symbol that is its own first half", [](std::string &b, const Layout &a, uint32_t t) { b[a.tables + t] = static_cast<char>(t); }},
      {"pair symbol that is its own second half", [](std::string &b, const Layout &a, uint32_t t) { b[a.tables + 256 + t] = static_cast<char>(t); }},
      {"two pair symbols expanding each other", [](std::string &b, const Layout &a, uint32_t t) { b[a.tables + t] = static_cast<char>(t + 1); b[a.tables + t + 1] = static_cast<char>(t); }},
      {"value pair cycle through an unused symbol", [](std::string &b, const Layout &a, uint32_t) { b[a.tables + 512 + 255] = static_cast<char>(255); tpdbtest::put_u32(b, 8, 200); }},
      {"record of length 0", [](std::string &b, const Layout &a, uint32_t) { b[a.blob] = 0; }},
      {"record past the blob end", [](std::string &b, const Layout &a, uint32_t) { b[a.blob] = static_cast<char>(0xff); }},
      {"last record past the blob end", [](std::string &b, const Layout &, uint32_t) { tpdbtest::put_u32(b, 0, tpdbtest::get_u32(b, 0) - 1); b.resize(b.size() - 1); }},
  };
  for (const Case &k : cases) {
    // Every edit gets a fresh copy, so a refusal comes from that one change.
    std::string b = good;
    k.edit(b, at, kt);
    EXPECT_EQ(read_bytes(b), nullptr) << k.what;
  }
  // Available sizes: 35 fails at once; every cut of the stored form fails; the whole one reads.
  EXPECT_EQ(read_bytes(good, 0, 35), nullptr);
  EXPECT_EQ(read_bytes(good, 0, static_cast<int64_t>(good.size()) - 1), nullptr);
  // Here the reader is not told the size and must notice each short read. The first 64 lengths are
  // all tried, which covers the header and the start of the dictionary; after that every 37th
  // keeps the test quick.
  for (size_t n = 0; n < good.size(); n += (n < 64 ? 1 : 37))
    EXPECT_EQ(read_bytes(good.substr(0, n), 0, -1), nullptr) << n;
  QNTP_complkp *whole = read_bytes(good, 0, -1);
  EXPECT_NE(whole, nullptr);
  QNTP_complkp_delete(whole);
  EXPECT_EQ(QNTP_complkp_read_check(nullptr, 0, -1), nullptr);
  EXPECT_EQ(QNTPPy_complkp_load("/nonexistent/table"), nullptr);
}

TEST(QntpComplkp, NullHandles) {
  // The destructor of Table relies on this after a failed build.
  QNTP_complkp_delete(nullptr);
  QNTP_complkp_lkp_delete(nullptr);
  EXPECT_EQ(QNTP_complkp_bufsz(nullptr), 0u);
  EXPECT_EQ(QNTP_complkp_lookup(nullptr, "a", 1, nullptr), 0);
  // Size 0 for a null table is what lets stored() return an empty string instead of writing.
  EXPECT_EQ(QNTP_tpobj_complkp_write(nullptr, nullptr, 0), 0);
  EXPECT_EQ(QNTP_complkp_setidx(nullptr, "a", 1, 0), 0);
  EXPECT_EQ(QNTP_complkp_lkp_reserve(nullptr, 4), 0);
}

}  // namespace
