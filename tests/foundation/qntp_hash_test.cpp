/*
 * Checks the string hash and the chained table built on it. Hash values are compared with
 * constants and with tables from a reference script, whose keys are stored as hex so that they can
 * contain a NUL or bytes that are no valid text. The table tests then cover sizing, placement,
 * chain order and the two ownership modes: an owning table copies keys, while a non-owning one
 * links nodes that belong to the caller. The mode is fixed when the table is created, and each
 * mode refuses the other's insert call.
 */
#include "foundation/qntp_hash.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Takes two digits at a time, so "6162" becomes "ab"; a single digit left at the end is dropped.
std::string unhex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A file that cannot be opened gives no rows rather than an error. Callers therefore assert a
// minimum number of rows, as their loops would otherwise pass without testing anything.
std::vector<std::vector<std::string>> read_table(const char *name) {
  std::ifstream in(std::string(QN_TEST_DATA_DIR) + "/dict/" + name);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    std::string f;
    while (fields >> f) row.push_back(f);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

TEST(QntpHash, HashOfTheDocumentedKeys) {
  struct Case { const char *key; uint32_t len; uint32_t h; };
  // The last key has bytes above 0x7F, where treating them as signed char could change the result.
  const Case cases[] = {
      {"abc", 3, 454254095u}, {"ab", 2, 59602712u}, {"a", 1, 3929054259u},
      {"\xC3\xA9", 2, 1077759863u}};
  for (const Case &c : cases) EXPECT_EQ(QNTP_hash_code(c.key, c.len), c.h) << c.key;
}

// The reference script computes the hash from its definition; bytes above 0x7F, odd lengths, an
// inner NUL and every byte value 1-255 in one key must agree bit for bit.
TEST(QntpHash, HashAgreesWithTheReferenceOnEveryKey) {
  auto rows = read_table("hash_keys.txt");
  ASSERT_GE(rows.size(), 10u);
  for (const auto &row : rows) {
    std::string key = unhex(row[0]);
    EXPECT_EQ(QNTP_hash_code(key.data(), static_cast<uint32_t>(key.size())),
              static_cast<uint32_t>(std::stoul(row[1])))
        << row[0];
  }
}

TEST(QntpHash, CutHashAgreesWithTheReference) {
  auto rows = read_table("hash_cut.txt");
  ASSERT_GE(rows.size(), 60u);
  // At 32 bits the cut hash equals the full hash unless the zero-byte rule changed it. A
  // difference is therefore the sign that some key reached that rule, and at least one must.
  bool saw_zero_rule = false;
  for (const auto &row : rows) {
    std::string key = unhex(row[0]);
    int bits = std::stoi(row[1]);
    // Twice the four bytes a 32-bit hash can fill, so that a write past the fourth lands in
    // checked memory.
    uint8_t out[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t got = QNTP_hash_function(key.data(), static_cast<int32_t>(key.size()), out, bits);
    EXPECT_EQ(got, static_cast<uint32_t>(std::stoul(row[2]))) << row[0] << " bits " << bits;
    // One byte is expected for each started group of eight bits, up to 32: 20 bits give out[0] to
    // out[2], joined by commas. No bits give the "-" of the table.
    std::string parts;
    for (int k = 0; k * 8 < std::min(bits, 32); ++k)
      parts += (k ? "," : "") + std::to_string(out[k]);
    EXPECT_EQ(parts.empty() ? "-" : parts, row[3]) << row[0] << " bits " << bits;
    for (int k = 0; bits > 32 && k < 8; ++k)
      if (k >= 4) {
        EXPECT_EQ(out[k], 0) << "wrote past 32 bits";
      }
    uint32_t h = QNTP_hash_code(key.data(), static_cast<uint32_t>(key.size()));
    if (bits == 32 && got != h) saw_zero_rule = true;
  }
  EXPECT_TRUE(saw_zero_rule) << "no key exercised the zero-byte rule";
}

TEST(QntpHash, CutHashEdgeArguments) {
  uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_EQ(QNTP_hash_function("abc", 3, out, 0), 0u);
  EXPECT_EQ(QNTP_hash_function("abc", 3, out, -5), 0u);
  EXPECT_EQ(out[0], 9) << "nothing is written for no bits";
  EXPECT_EQ(QNTP_hash_function(nullptr, 3, out, 32), 0u);
  // A length below 1 runs to the NUL; a NULL out array is allowed.
  EXPECT_EQ(QNTP_hash_function("abc", 0, nullptr, 32), QNTP_hash_function("abc", 3, nullptr, 32));
  EXPECT_EQ(QNTP_hash_function("abc", -1, nullptr, 32), QNTP_hash_function("abc", 3, nullptr, 32));
}

TEST(QntpHash, BucketCountIsTheNextPowerOfTwo) {
  struct Case { int64_t hint; uint32_t buckets; };
  // The hint is rounded up to a power of two with a minimum of 2, so 100 gives 128 while 128
  // stays. A power of two lets the low bits of the hash select the bucket.
  const Case cases[] = {{-7, 2}, {0, 2}, {1, 2}, {2, 2}, {3, 4}, {100, 128}, {128, 128}, {129, 256}};
  for (const Case &c : cases) {
    QNTP_hash *h = QNTP_hash_new(c.hint, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->nbuckets, c.buckets) << c.hint;
    EXPECT_EQ(h->entries, 0u);
    for (uint32_t b = 0; b < h->nbuckets; ++b) EXPECT_EQ(h->buckets[b], nullptr);
    QNTP_hash_delete(h);
  }
  // A hint of 2^40 does not fit the 32-bit bucket count and is refused with null.
  EXPECT_EQ(QNTP_hash_new(int64_t(1) << 40, 1), nullptr);
  QNTP_hash_delete(nullptr);
}

TEST(QntpHash, OwningTableCopiesKeysAndRefusesDuplicates) {
  QNTP_hash *h = QNTP_hash_new(2, 1);
  char key[] = "abc";
  // The result is the table's own terminated copy of the key, not the caller's pointer. It belongs
  // to the table.
  char *copy = QNTP_hash_insert_uniq(h, key, 3, 7);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, key);
  EXPECT_STREQ(copy, "abc");
  key[0] = 'z';  // the table must not see the caller's buffer change
  // A known key is refused with null and keeps its old value, which is why the lookup below still
  // finds 7.
  EXPECT_EQ(QNTP_hash_insert_uniq(h, "abc", 3, 8), nullptr);
  EXPECT_EQ(h->entries, 1u);
  QNTP_hash_node *n = QNTP_hash_match(h, "abc", 3);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->value, 7u);
  EXPECT_EQ(QNTP_hash_match(h, "ab", 2), nullptr);
  EXPECT_EQ(QNTP_hash_match(h, "abcd", 4), nullptr);
  // A length of 0 matches nothing here; it is not measured to the NUL as QNTP_hash_function does.
  EXPECT_EQ(QNTP_hash_match(h, "abc", 0), nullptr);
  EXPECT_EQ(QNTP_hash_insert_uniq(h, "abc", 0, 1), nullptr);
  // Keys are byte strings: a prefix up to an inner NUL is a different key.
  ASSERT_NE(QNTP_hash_insert_uniq(h, "x\0y", 3, 9), nullptr);
  EXPECT_EQ(QNTP_hash_match(h, "x", 1), nullptr);
  EXPECT_EQ(QNTP_hash_match(h, "x\0y", 3)->value, 9u);
  QNTP_hash_node own = {nullptr, const_cast<char *>("q"), 1, 1};
  EXPECT_EQ(QNTP_hash_insert_uniq_const(h, &own), 0) << "owning tables take no caller nodes";
  QNTP_hash_delete(h);
}

// With two buckets the lowest hash bit decides. "abc" hashes to 454254095, which is odd, and goes
// to bucket 1; "ab" hashes to 59602712, which is even, and goes to bucket 0.
TEST(QntpHash, TwoBucketPlacementFollowsTheLowBit) {
  QNTP_hash *h = QNTP_hash_new(2, 1);
  QNTP_hash_insert_uniq(h, "abc", 3, 1);
  QNTP_hash_insert_uniq(h, "ab", 2, 2);
  ASSERT_NE(h->buckets[1], nullptr);
  ASSERT_NE(h->buckets[0], nullptr);
  EXPECT_STREQ(h->buckets[1]->key, "abc");
  EXPECT_STREQ(h->buckets[0]->key, "ab");
  QNTP_hash_delete(h);
}

TEST(QntpHash, ChainsKeepInsertionOrder) {
  QNTP_hash *h = QNTP_hash_new(2, 1);
  std::vector<std::string> keys;
  // Forty keys in two buckets force long chains. Each value is the insertion index, so rising
  // values along a chain prove that new nodes go to its end.
  for (int i = 0; i < 40; ++i) keys.push_back("k" + std::to_string(i));
  for (size_t i = 0; i < keys.size(); ++i)
    ASSERT_NE(QNTP_hash_insert_uniq(h, keys[i].data(), static_cast<int32_t>(keys[i].size()),
                                    static_cast<uint32_t>(i)),
              nullptr);
  EXPECT_EQ(h->entries, 40u);
  uint32_t seen = 0;
  for (uint32_t b = 0; b < 2; ++b) {
    // Signed and wider than the node's value, so that the first index, 0, still compares greater
    // than -1.
    int64_t last = -1;
    for (QNTP_hash_node *n = h->buckets[b]; n; n = n->next, ++seen) {
      EXPECT_GT(static_cast<int64_t>(n->value), last);
      last = n->value;
      EXPECT_EQ(QNTP_hash_code(n->key, n->keylen) & 1u, b);
    }
  }
  // Reaching all 40 through two buckets also shows that the table did not grow.
  EXPECT_EQ(seen, 40u);
  QNTP_hash_delete(h);
}

TEST(QntpHash, NonOwningTableLinksCallerNodesAndLeavesThem) {
  QNTP_hash *h = QNTP_hash_new(4, 0);
  // The table will hold pointers into this vector, so it must not be resized while the table is in
  // use. The third node repeats the first key with another value, to be refused.
  std::vector<QNTP_hash_node> nodes = {
      {nullptr, const_cast<char *>("one"), 3, 1},
      {nullptr, const_cast<char *>("two"), 3, 2},
      {nullptr, const_cast<char *>("one"), 3, 3}};
  EXPECT_EQ(QNTP_hash_insert_uniq_const(h, &nodes[0]), 1);
  EXPECT_EQ(QNTP_hash_insert_uniq_const(h, &nodes[1]), 1);
  EXPECT_EQ(QNTP_hash_insert_uniq_const(h, &nodes[2]), 0);
  EXPECT_EQ(h->entries, 2u);
  // Compared by address: the lookup returns the caller's own node, not a copy.
  EXPECT_EQ(QNTP_hash_match(h, "one", 3), &nodes[0]);
  EXPECT_EQ(QNTP_hash_insert_uniq(h, "new", 3, 4), nullptr) << "non-owning tables copy nothing";
  EXPECT_EQ(QNTP_hash_insert_uniq_const(nullptr, &nodes[1]), 0);
  EXPECT_EQ(QNTP_hash_insert_uniq_const(h, nullptr), 0);
  QNTP_hash_delete(h);  // the stack nodes must be left alone (ASan would report a bad free)
  EXPECT_STREQ(nodes[0].key, "one");
}

}  // namespace
