/*
 * Finds and keeps lexicon entries by word and kind in chained buckets, applying one set of rules
 * to two kinds of storage. The find and link_uniq templates work on either node type and read it
 * through a View that BuiltView or ImageView fills, so both modes match alike. The exported match
 * and insert functions check their arguments, choose the head array and pass the right view. An
 * image hash needs its owner set, and that lexicon's arrays filled, before nodes are inserted or
 * matched.
 */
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

// What matching reads of an entry, in either form: a built entry, or an image entry seen
// through its lexicon's arrays.
struct View {
  const char *word;
  uint32_t len, kind, first;
};

struct BuiltView {
  View operator()(const QNDR_lex_entry *e) const {
    return {e->word, static_cast<uint32_t>(e->len), e->kind, e->first};
  }
};

struct ImageView {
  const QNDR_lexicon *lex;
  View operator()(const QNDR_lex_node *n) const {
    uint32_t i = n->index;
    return {lex->words[i], QNDR_lexicon_u32(lex->lengths, i), QNDR_lexicon_u32(lex->kind_ids, i),
            QNDR_lexicon_u32(lex->firsts, i)};
  }
};

bool same_word(const View &a, const char *word, uint32_t len) {
  return a.len == len && memcmp(a.word, word, len) == 0;
}

// The mask works as a remainder only because nbuckets is a power of two: with 8192 buckets it
// keeps the low 13 bits of the hash.
uint32_t bucket_of(const QNDR_lex_hash *hash, const char *word, uint32_t len) {
  return QNTP_hash_code(word, len) & (hash->nbuckets - 1);
}

// The first node of the key's chain that the key matches.
template <class Node, class ViewOf>
Node *find(const QNDR_lex_hash *hash, Node *const *heads, const QNDR_lex_key *key, ViewOf view) {
  if (!key || !key->word || key->kind < 0) return nullptr;
  uint32_t keylen = length_of(key->word, key->len);
  for (Node *n = heads[bucket_of(hash, key->word, keylen)]; n; n = n->next) {
    View e = view(n);
    if (!same_word(e, key->word, keylen)) continue;
    // Say a chain holds "read" with kind 2 and first 0, then "read" with kind 1 and first 1. Key
    // kind 2 returns the earlier one; key kind 0 skips it and returns the later one.
    if (key->kind == 0 ? e.first != 0 : e.kind == static_cast<uint32_t>(key->kind)) return n;
  }
  return nullptr;
}

// Links the node at the end of its chain unless one of the same word and kind is there.
template <class Node, class ViewOf>
int link_uniq(QNDR_lex_hash *hash, Node **heads, Node *node, ViewOf view) {
  View mine = view(node);
  // link points at the pointer that leads to the current node, so an empty bucket and a chain's
  // tail need no separate cases. Adding at the tail keeps insertion order, which decides the hit
  // when a key with kind 0 fits several entries.
  Node **link = &heads[bucket_of(hash, mine.word, mine.len)];
  for (; *link; link = &(*link)->next) {
    View other = view(*link);
    if (other.kind == mine.kind && same_word(other, mine.word, mine.len)) return 0;
  }
  node->next = nullptr;
  *link = node;
  hash->count++;
  return 1;
}

}  // namespace

extern "C" {

QNDR_lex_hash *QNDR_lex_hash_new(int64_t size, int32_t mode) {
  if (mode != QNDR_LEX_HASH_IMAGE && mode != QNDR_LEX_HASH_BUILT) return nullptr;
  if (size > static_cast<int64_t>(QNTP_HASH_MAX_BUCKETS)) return nullptr;
  // Doubling from 2 gives 2 buckets for a size of 0 and 8192 for 5000.
  uint32_t n = 2;
  while (static_cast<int64_t>(n) < size) n <<= 1;
  QNDR_lex_hash *hash = static_cast<QNDR_lex_hash *>(QNTP_malloc(sizeof(QNDR_lex_hash)));
  if (!hash) return nullptr;
  hash->mode = mode;
  hash->nbuckets = n;
  // The chains start empty only because QNTP_malloc is relied on to return zeroed memory; count
  // and the head pointer left unset below need that too.
  void *heads = QNTP_malloc(sizeof(void *) * n);
  if (!heads) {
    QNTP_free(hash);
    return nullptr;
  }
  // The other functions tell the modes apart by which head pointer is null, not by the mode field.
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
  // Null in image mode, where only the head array is freed because the nodes belong to the
  // lexicon.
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
  return bucket_of(hash, word, length_of(word, len));
}

QNDR_lex_entry *QNDR_lex_hash_match(const QNDR_lex_hash *hash, const QNDR_lex_key *key) {
  if (!hash || !hash->entries) return nullptr;
  return find(hash, hash->entries, key, BuiltView());
}

QNDR_lex_node *QNDR_lex_hash_match_const(const QNDR_lex_hash *hash, const QNDR_lex_key *key) {
  if (!hash || !hash->nodes || !hash->owner) return nullptr;
  return find(hash, hash->nodes, key, ImageView{hash->owner});
}

int QNDR_lex_hash_insert_uniq(QNDR_lex_hash *hash, QNDR_lex_entry *entry) {
  if (!hash || !hash->entries || !entry || !entry->word) return 0;
  return link_uniq(hash, hash->entries, entry, BuiltView());
}

int QNDR_lex_hash_insert_uniq_const(QNDR_lex_hash *hash, QNDR_lex_node *node) {
  if (!hash || !hash->nodes || !hash->owner || !node) return 0;
  return link_uniq(hash, hash->nodes, node, ImageView{hash->owner});
}

int QNDR_lex_hash_tok_remove(QNDR_lex_hash *hash, QNDR_lex_entry *entry) {
  if (!hash || !hash->entries || !entry || !entry->word) return 0;
  // The bucket is worked out again from the entry's own word and length, so neither may change
  // while the entry is linked.
  uint32_t b = bucket_of(hash, entry->word, static_cast<uint32_t>(entry->len));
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

// There is no cursor: the place is found from the entry's link and the bucket of its word. The
// entry must still be linked, because tok_remove clears next and the walk would then skip the rest
// of the chain.
QNDR_lex_entry *QNDR_lex_hash_next(const QNDR_lex_hash *hash, const QNDR_lex_entry *entry) {
  if (!hash || !hash->entries || !entry) return nullptr;
  if (entry->next) return entry->next;
  uint32_t b = bucket_of(hash, entry->word, static_cast<uint32_t>(entry->len));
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
