// Lexicon hash: the chained table under every voice lexicon (qndr_lexicon.h).
//
// Two modes. Mode 1 (QNDR_LEX_HASH_BUILT) holds the entries of a lexicon built in memory and owns
// them: deleting the hash frees every entry with its word and pronunciation. Mode 0
// (QNDR_LEX_HASH_IMAGE) holds index nodes of a lexicon read from a voice image; a node names an
// entry by its index in the lexicon's image arrays, and the nodes belong to the lexicon.
//
// The bucket count is the smallest power of two that is at least the requested size and at least
// 2. A word's bucket is the dictionary hash of its bytes (QNTP_hash_code: bytes as signed values,
// multiplier 17109811, wrap-around) masked by the bucket count - 1; a length below 1 means the
// word is NUL-terminated.
//
// Matching a key (word, length, kind id): chain entries are tried in order; an entry matches when
// its word length equals the key's and its word is equal byte for byte, and either the key's kind
// id equals the entry's or the key's kind id is 0 and the entry's first value is nonzero. A key
// kind id below 0 (a kind the lexicon has never seen) matches nothing. Uniqueness on insertion is
// the exact test: same word and same kind id.
//
// Every function accepts a NULL hash, entry, node or key and answers with its failure value.
#ifndef QN_VOICE_QNDR_LEX_HASH_H
#define QN_VOICE_QNDR_LEX_HASH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNDR_lexicon QNDR_lexicon;

typedef enum QNDR_LEX_HASH_MODE {
  QNDR_LEX_HASH_IMAGE = 0,  // index nodes over an image lexicon's arrays
  QNDR_LEX_HASH_BUILT = 1,  // owned entries of a lexicon built in memory
} QNDR_LEX_HASH_MODE;

// One entry of a built lexicon. The kind id is at least 1; an entry whose first value is nonzero
// is also found by searches that name no kind; the second value is a weight.
typedef struct QNDR_lex_entry {
  struct QNDR_lex_entry *next;  // hash chain
  char *word;                   // owned, NUL-terminated
  int32_t len;                  // bytes of the word
  char *pron;                   // owned, NUL-terminated
  uint32_t kind;
  uint32_t second;
  uint32_t first;
} QNDR_lex_entry;

// One entry of an image lexicon: its index in the image arrays.
typedef struct QNDR_lex_node {
  struct QNDR_lex_node *next;
  uint32_t index;
} QNDR_lex_node;

// A search key. kind: the id in the lexicon's kinds dictionary, 0 for no kind, -1 for a kind the
// lexicon lacks.
typedef struct QNDR_lex_key {
  const char *word;
  int32_t len;
  int32_t kind;
} QNDR_lex_key;

typedef struct QNDR_lex_hash {
  QNDR_lexicon *owner;       // the lexicon whose image arrays the nodes index (mode 0)
  int32_t mode;              // QNDR_LEX_HASH_MODE
  QNDR_lex_entry **entries;  // mode 1: chain heads
  QNDR_lex_node **nodes;     // mode 0: chain heads
  uint32_t nbuckets;
  uint32_t count;            // entries or nodes linked
} QNDR_lex_hash;

// A hash of at least size buckets in the given mode; NULL for another mode, a size above
// QNTP_HASH_MAX_BUCKETS, or when memory runs out.
QNDR_lex_hash *QNDR_lex_hash_new(int64_t size, int32_t mode);
// Mode 1 also frees every entry linked, with its word and pronunciation.
void QNDR_lex_hash_delete(QNDR_lex_hash *hash);
// The bucket of a word (length < 1: up to the NUL); 0 for NULL.
uint32_t QNDR_lex_hash_bucket(const QNDR_lex_hash *hash, const char *word, int32_t len);
// Mode 1: the first entry that matches the key, or NULL.
QNDR_lex_entry *QNDR_lex_hash_match(const QNDR_lex_hash *hash, const QNDR_lex_key *key);
// Mode 0: the first node that matches the key over the owner's arrays, or NULL.
QNDR_lex_node *QNDR_lex_hash_match_const(const QNDR_lex_hash *hash, const QNDR_lex_key *key);
// Link the entry / node at the end of its chain when no entry of the same word and kind id is
// there (mode 1 / mode 0 only); 1, or 0 when refused.
int QNDR_lex_hash_insert_uniq(QNDR_lex_hash *hash, QNDR_lex_entry *entry);
int QNDR_lex_hash_insert_uniq_const(QNDR_lex_hash *hash, QNDR_lex_node *node);
// Unlinks a linked entry of a mode-1 hash without freeing it; 1, or 0 when it is not linked.
int QNDR_lex_hash_tok_remove(QNDR_lex_hash *hash, QNDR_lex_entry *entry);
// Mode 1, in bucket order, each chain from its head: the first entry, and the one after entry;
// NULL at the end.
QNDR_lex_entry *QNDR_lex_hash_first(const QNDR_lex_hash *hash);
QNDR_lex_entry *QNDR_lex_hash_next(const QNDR_lex_hash *hash, const QNDR_lex_entry *entry);
// Frees an entry that is not linked, with its word and pronunciation.
void QNDR_lex_entry_delete(QNDR_lex_entry *entry);

// Lists the words in hash order on the standard output, one a line.
void TEMP_print_lex_hash(const QNDR_lex_hash *hash);

#ifdef __cplusplus
}
#endif

#endif
