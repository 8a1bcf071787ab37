#include "foundation/qntp_hash.h"

#include <string.h>

#include "foundation/qntp_mem.h"

namespace {

const uint32_t kMultiplier = 17109811u;

// Key bytes count as signed 8-bit values widened to 32 bits: stored dictionaries were placed
// with that arithmetic, so bytes 0x80-0xFF must stay negative here too.
inline uint32_t sbyte(const char *key, uint32_t i) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(key[i])));
}

// The hash of keylen bytes of a key that is there (QNTP_hash_code's arithmetic).
inline uint32_t code_of(const char *key, uint32_t keylen) {
  uint32_t h = 0;
  uint32_t i = 0;
  for (; i + 1 < keylen; i += 2) h = (h + (sbyte(key, i) << 8) + sbyte(key, i + 1)) * kMultiplier;
  if (i < keylen) h = (h + (sbyte(key, i) << 8)) * kMultiplier;
  return (h + keylen) * kMultiplier;
}

// The search shared by lookup and insertion: the matching node, or NULL with *last set to the
// chain's tail (NULL for an empty bucket) and *bucket to the key's bucket. Built into each of
// its callers with the hash beside it: a dictionary read from a voice inserts every one of its
// words through here at load, and the call and its frame cost as much as the search.
__attribute__((always_inline)) inline QNTP_hash_node *find(const QNTP_hash *hash, const char *key,
                                                           uint32_t keylen, uint32_t *bucket,
                                                           QNTP_hash_node **last) {
  uint32_t b = code_of(key, keylen) & (hash->nbuckets - 1);
  QNTP_hash_node *prev = nullptr;
  for (QNTP_hash_node *n = hash->buckets[b]; n; n = n->next) {
    if (n->keylen == keylen && memcmp(n->key, key, keylen) == 0) return n;
    prev = n;
  }
  if (bucket) *bucket = b;
  if (last) *last = prev;
  return nullptr;
}

void link(QNTP_hash *hash, uint32_t bucket, QNTP_hash_node *last, QNTP_hash_node *node) {
  node->next = nullptr;
  if (last)
    last->next = node;
  else
    hash->buckets[bucket] = node;
  hash->entries++;
}

}  // namespace

extern "C" {

uint32_t QNTP_hash_code(const char *key, uint32_t keylen) {
  if (!key) return 0;
  return code_of(key, keylen);
}

uint32_t QNTP_hash_function(const char *key, int32_t keylen, uint8_t *out, int32_t bits) {
  if (!key || bits < 1) return 0;
  // A 32-bit hash has no bits beyond 32; shifting by 32 or more is undefined, so stop there.
  if (bits > 32) bits = 32;
  uint32_t len = keylen < 1 ? static_cast<uint32_t>(strlen(key)) : static_cast<uint32_t>(keylen);
  uint32_t h = QNTP_hash_code(key, len);
  uint32_t result = 0;
  int32_t k = 0;
  for (int32_t pos = 0; pos < bits; pos += 8, ++k) {
    uint32_t byte = (h >> pos) & 0xFFu;
    int32_t left = bits - pos;
    if (left < 8) byte &= (1u << left) - 1u;
    if (byte == 0) byte = 1;
    if (out) out[k] = static_cast<uint8_t>(byte);
    result += byte << pos;
  }
  return result;
}

QNTP_hash *QNTP_hash_new(int64_t size_hint, int owns) {
  if (size_hint > static_cast<int64_t>(QNTP_HASH_MAX_BUCKETS)) return nullptr;
  uint32_t n = 2;
  while (static_cast<int64_t>(n) < size_hint) n <<= 1;
  QNTP_hash *hash = static_cast<QNTP_hash *>(QNTP_malloc(sizeof(QNTP_hash)));
  if (!hash) return nullptr;
  hash->buckets = static_cast<QNTP_hash_node **>(QNTP_malloc(sizeof(QNTP_hash_node *) * n));
  if (!hash->buckets) {
    QNTP_free(hash);
    return nullptr;
  }
  hash->owns = owns ? 1u : 0u;
  hash->nbuckets = n;
  return hash;
}

void QNTP_hash_delete(QNTP_hash *hash) {
  if (!hash) return;
  if (hash->owns && hash->buckets) {
    for (uint32_t b = 0; b < hash->nbuckets; ++b) {
      QNTP_hash_node *n = hash->buckets[b];
      while (n) {
        QNTP_hash_node *next = n->next;
        QNTP_free(n->key);
        QNTP_free(n);
        n = next;
      }
    }
  }
  QNTP_free(hash->buckets);
  QNTP_free(hash);
}

QNTP_hash_node *QNTP_hash_match(const QNTP_hash *hash, const char *key, int32_t keylen) {
  if (!hash || !key || keylen < 1) return nullptr;
  return find(hash, key, static_cast<uint32_t>(keylen), nullptr, nullptr);
}

char *QNTP_hash_insert_uniq(QNTP_hash *hash, const char *key, int32_t keylen, uint32_t value) {
  if (!hash || !hash->owns || !key || keylen < 1) return nullptr;
  uint32_t len = static_cast<uint32_t>(keylen);
  uint32_t bucket = 0;
  QNTP_hash_node *last = nullptr;
  if (find(hash, key, len, &bucket, &last)) return nullptr;
  QNTP_hash_node *node = static_cast<QNTP_hash_node *>(QNTP_malloc(sizeof(QNTP_hash_node)));
  char *copy = static_cast<char *>(QNTP_malloc(static_cast<size_t>(len) + 1));
  if (!node || !copy) {
    QNTP_free(node);
    QNTP_free(copy);
    return nullptr;
  }
  memcpy(copy, key, len);
  node->key = copy;
  node->keylen = len;
  node->value = value;
  link(hash, bucket, last, node);
  return copy;
}

int QNTP_hash_insert_uniq_const(QNTP_hash *hash, QNTP_hash_node *node) {
  if (!hash || hash->owns || !node || !node->key || node->keylen < 1) return 0;
  uint32_t bucket = 0;
  QNTP_hash_node *last = nullptr;
  if (find(hash, node->key, node->keylen, &bucket, &last)) return 0;
  link(hash, bucket, last, node);
  return 1;
}

}  // extern "C"
