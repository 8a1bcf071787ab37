#include "voice/qndr_lex_hash.h"

#include <string.h>

#include "foundation/qntp_dump.h"
#include "foundation/qntp_hash.h"
#include "foundation/qntp_mem.h"
#include "voice/qndr_lexicon.h"

namespace {

uint32_t length_of(const char *word, int32_t len) {
  return len < 1 ? static_cast<uint32_t>(strlen(word)) : static_cast<uint32_t>(len);
}

bool same_word(const char *a, uint32_t alen, const char *b, uint32_t blen) {
  return alen == blen && memcmp(a, b, alen) == 0;
}

bool entry_matches(const QNDR_lex_entry *e, const QNDR_lex_key *key, uint32_t keylen) {
  if (!same_word(e->word, static_cast<uint32_t>(e->len), key->word, keylen)) return false;
  return key->kind == 0 ? e->first != 0 : e->kind == static_cast<uint32_t>(key->kind);
}

// The entry a node names, seen through its lexicon's image arrays.
struct ImageEntry {
  const char *word;
  uint32_t len, kind, first;
};

ImageEntry image_entry(const QNDR_lexicon *lex, uint32_t i) {
  return {lex->words[i], QNDR_lexicon_u32(lex->lengths, i), QNDR_lexicon_u32(lex->kind_ids, i),
          QNDR_lexicon_u32(lex->firsts, i)};
}

bool node_matches(const QNDR_lexicon *lex, const QNDR_lex_node *n, const QNDR_lex_key *key,
                  uint32_t keylen) {
  ImageEntry e = image_entry(lex, n->index);
  if (!same_word(e.word, e.len, key->word, keylen)) return false;
  return key->kind == 0 ? e.first != 0 : e.kind == static_cast<uint32_t>(key->kind);
}

bool usable_key(const QNDR_lex_key *key) { return key && key->word && key->kind >= 0; }

}  // namespace

extern "C" {

QNDR_lex_hash *QNDR_lex_hash_new(int64_t size, int32_t mode) {
  if (mode != QNDR_LEX_HASH_IMAGE && mode != QNDR_LEX_HASH_BUILT) return nullptr;
  if (size > static_cast<int64_t>(QNTP_HASH_MAX_BUCKETS)) return nullptr;
  uint32_t n = 2;
  while (static_cast<int64_t>(n) < size) n <<= 1;
  QNDR_lex_hash *hash = static_cast<QNDR_lex_hash *>(QNTP_malloc(sizeof(QNDR_lex_hash)));
  if (!hash) return nullptr;
  hash->mode = mode;
  hash->nbuckets = n;
  void *heads = QNTP_malloc(sizeof(void *) * n);
  if (!heads) {
    QNTP_free(hash);
    return nullptr;
  }
  if (mode == QNDR_LEX_HASH_BUILT)
    hash->entries = static_cast<QNDR_lex_entry **>(heads);
  else
    hash->nodes = static_cast<QNDR_lex_node **>(heads);
  return hash;
}

void QNDR_lex_entry_delete(QNDR_lex_entry *entry) {
  if (!entry) return;
  QNTP_free(entry->word);
  QNTP_free(entry->pron);
  QNTP_free(entry);
}

void QNDR_lex_hash_delete(QNDR_lex_hash *hash) {
  if (!hash) return;
  if (hash->entries) {
    for (uint32_t b = 0; b < hash->nbuckets; ++b) {
      QNDR_lex_entry *e = hash->entries[b];
      while (e) {
        QNDR_lex_entry *next = e->next;
        QNDR_lex_entry_delete(e);
        e = next;
      }
    }
  }
  QNTP_free(hash->entries);
  QNTP_free(hash->nodes);
  QNTP_free(hash);
}

uint32_t QNDR_lex_hash_bucket(const QNDR_lex_hash *hash, const char *word, int32_t len) {
  if (!hash || !word) return 0;
  return QNTP_hash_code(word, length_of(word, len)) & (hash->nbuckets - 1);
}

QNDR_lex_entry *QNDR_lex_hash_match(const QNDR_lex_hash *hash, const QNDR_lex_key *key) {
  if (!hash || !hash->entries || !usable_key(key)) return nullptr;
  uint32_t keylen = length_of(key->word, key->len);
  uint32_t b = QNTP_hash_code(key->word, keylen) & (hash->nbuckets - 1);
  for (QNDR_lex_entry *e = hash->entries[b]; e; e = e->next)
    if (entry_matches(e, key, keylen)) return e;
  return nullptr;
}

QNDR_lex_node *QNDR_lex_hash_match_const(const QNDR_lex_hash *hash, const QNDR_lex_key *key) {
  if (!hash || !hash->nodes || !hash->owner || !usable_key(key)) return nullptr;
  uint32_t keylen = length_of(key->word, key->len);
  uint32_t b = QNTP_hash_code(key->word, keylen) & (hash->nbuckets - 1);
  for (QNDR_lex_node *n = hash->nodes[b]; n; n = n->next)
    if (node_matches(hash->owner, n, key, keylen)) return n;
  return nullptr;
}

int QNDR_lex_hash_insert_uniq(QNDR_lex_hash *hash, QNDR_lex_entry *entry) {
  if (!hash || !hash->entries || !entry || !entry->word) return 0;
  uint32_t len = static_cast<uint32_t>(entry->len);
  uint32_t b = QNTP_hash_code(entry->word, len) & (hash->nbuckets - 1);
  QNDR_lex_entry *last = nullptr;
  for (QNDR_lex_entry *e = hash->entries[b]; e; e = e->next) {
    if (e->kind == entry->kind && same_word(e->word, static_cast<uint32_t>(e->len), entry->word, len))
      return 0;
    last = e;
  }
  entry->next = nullptr;
  if (last)
    last->next = entry;
  else
    hash->entries[b] = entry;
  hash->count++;
  return 1;
}

int QNDR_lex_hash_insert_uniq_const(QNDR_lex_hash *hash, QNDR_lex_node *node) {
  if (!hash || !hash->nodes || !hash->owner || !node) return 0;
  ImageEntry mine = image_entry(hash->owner, node->index);
  uint32_t b = QNTP_hash_code(mine.word, mine.len) & (hash->nbuckets - 1);
  QNDR_lex_node *last = nullptr;
  for (QNDR_lex_node *n = hash->nodes[b]; n; n = n->next) {
    ImageEntry other = image_entry(hash->owner, n->index);
    if (other.kind == mine.kind && same_word(other.word, other.len, mine.word, mine.len)) return 0;
    last = n;
  }
  node->next = nullptr;
  if (last)
    last->next = node;
  else
    hash->nodes[b] = node;
  hash->count++;
  return 1;
}

int QNDR_lex_hash_tok_remove(QNDR_lex_hash *hash, QNDR_lex_entry *entry) {
  if (!hash || !hash->entries || !entry || !entry->word) return 0;
  uint32_t b = QNTP_hash_code(entry->word, static_cast<uint32_t>(entry->len)) & (hash->nbuckets - 1);
  QNDR_lex_entry **link = &hash->entries[b];
  for (; *link; link = &(*link)->next) {
    if (*link == entry) {
      *link = entry->next;
      entry->next = nullptr;
      hash->count--;
      return 1;
    }
  }
  return 0;
}

QNDR_lex_entry *QNDR_lex_hash_first(const QNDR_lex_hash *hash) {
  if (!hash || !hash->entries) return nullptr;
  for (uint32_t b = 0; b < hash->nbuckets; ++b)
    if (hash->entries[b]) return hash->entries[b];
  return nullptr;
}

QNDR_lex_entry *QNDR_lex_hash_next(const QNDR_lex_hash *hash, const QNDR_lex_entry *entry) {
  if (!hash || !hash->entries || !entry) return nullptr;
  if (entry->next) return entry->next;
  uint32_t b = QNTP_hash_code(entry->word, static_cast<uint32_t>(entry->len)) & (hash->nbuckets - 1);
  for (++b; b < hash->nbuckets; ++b)
    if (hash->entries[b]) return hash->entries[b];
  return nullptr;
}

void TEMP_print_lex_hash(const QNDR_lex_hash *hash) {
  if (!hash) return;
  for (uint32_t b = 0; b < hash->nbuckets; ++b) {
    if (hash->entries)
      for (const QNDR_lex_entry *e = hash->entries[b]; e; e = e->next)
        QNTP_dump_printf("%s\n", e->word);
    if (hash->nodes && hash->owner)
      for (const QNDR_lex_node *n = hash->nodes[b]; n; n = n->next)
        QNTP_dump_printf("%s\n", hash->owner->words[n->index]);
  }
}

}  // extern "C"
