// Chained hash of byte-string keys to 32-bit values, the table under every word dictionary.
//
// The hash function is also what places words in the compact dictionaries stored in voice and
// data base files, so it is a file format: it must stay bit-exact (see QNTP_hash_code).
#ifndef QN_FOUNDATION_QNTP_HASH_H
#define QN_FOUNDATION_QNTP_HASH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_hash_node {
  struct QNTP_hash_node *next;
  char *key;        // NUL-terminated; an owned copy in an owning table
  uint32_t keylen;
  uint32_t value;
} QNTP_hash_node;

typedef struct QNTP_hash {
  uint32_t owns;             // 1: the table copies keys and allocates its nodes; 0: caller's nodes
  QNTP_hash_node **buckets;  // chain heads, NULL for an empty bucket
  uint32_t nbuckets;         // a power of two, at least 2
  uint32_t entries;
} QNTP_hash;

// The largest bucket count a table is made with; hints above it fail.
#define QNTP_HASH_MAX_BUCKETS 0x40000000u

// Bucket count: the smallest power of two that is at least 2 and at least the hint.
QNTP_hash *QNTP_hash_new(int64_t size_hint, int owns);
void QNTP_hash_delete(QNTP_hash *hash);
QNTP_hash_node *QNTP_hash_match(const QNTP_hash *hash, const char *key, int32_t keylen);
// Owning tables only: the key copy for a new key, NULL when present (or not owning).
char *QNTP_hash_insert_uniq(QNTP_hash *hash, const char *key, int32_t keylen, uint32_t value);
// Non-owning tables only: links the caller's filled-in node unless its key is present.
int QNTP_hash_insert_uniq_const(QNTP_hash *hash, QNTP_hash_node *node);

// The raw 32-bit hash of keylen bytes (each byte signed, multiplier 17109811).
uint32_t QNTP_hash_code(const char *key, uint32_t keylen);
// The hash cut into bytes from the lowest bit, bits at a time; each zero byte becomes 1. The
// bytes go to out (when not NULL; room for (bits + 7) / 8 bytes) and are summed back at their
// bit positions into the result. keylen < 1: up to the NUL; bits < 1: 0; bits above 32 count as 32.
uint32_t QNTP_hash_function(const char *key, int32_t keylen, uint8_t *out, int32_t bits);

#ifdef __cplusplus
}
#endif

#endif
