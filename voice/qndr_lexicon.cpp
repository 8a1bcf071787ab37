/*
 * Keeps pronunciations by word and kind, either in entries it allocates or in place over a voice
 * image, and writes lexicons out in that image form. A built lexicon changes through add_entry and
 * delete_entry, which keep count, wbytes and pbytes in step with the hash; the size, description
 * and data writers depend on those totals. Reading goes through read_image, which checks the bytes
 * in order, points the arrays into them and then links one node per distinct word and kind.
 * Lookups take either form, reduce the kind name to an id and fill the caller's search record with
 * pointers into the lexicon.
 */
#include "voice/qndr_lexicon.h"

#include <string.h>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_imagedesc.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_storedio.h"
#include "voice/qndr_image_internal.h"

namespace {

const int32_t kKindsHint = 10;
const uint64_t kHeadBytes = 13;  // N, W, P and the name's terminator
const uint32_t kKindsDescPairs = 2;

// The text up to an embedded NUL: stored words and pronunciations are NUL-terminated, so a built
// entry must be one that reads back as it was added. Negative lengths mean up to the NUL.
int32_t text_len(const char *text, int32_t len) {
  // The given length is only an upper limit: 5 bytes holding "cat", a NUL and "x" give 3. Storing
  // 5 would write a length that walk_texts refuses on reading.
  if (!text || len == 0) return 0;
  return QNTP_strnlen(text, len);
}

bool built(const QNDR_lexicon *lex) { return lex && lex->mode == QNDR_LEXICON_BUILT; }

QNDR_lexicon *new_built(const char *name, int32_t length, int32_t user) {
  if (!name) return nullptr;
  QNDR_lexicon *lex = static_cast<QNDR_lexicon *>(QNTP_malloc(sizeof(QNDR_lexicon)));
  if (!lex) return nullptr;
  lex->mode = QNDR_LEXICON_BUILT;
  lex->user = user;
  lex->name = QNTP_strndup(name, length);
  lex->kinds = QNTP_dict_new_empty(kKindsHint);
  QNTP_dict_set_loc(lex->kinds, 1);
  lex->hash = QNDR_lex_hash_new(QNDR_LEXICON_BUILT_BUCKETS, QNDR_LEX_HASH_BUILT);
  if (!lex->name || !lex->kinds || !lex->hash) {
    QNDR_lexicon_delete(lex);
    return nullptr;
  }
  lex->hash->owner = lex;
  return lex;
}

// The kind id of a key: 0 for no kind, -1 for a kind the lexicon has never seen.
int32_t kind_id(const QNDR_lexicon *lex, const char *kind, int32_t kind_length) {
  // An unknown kind must not become 0, or the search would widen to entries of other kinds whose
  // first value is nonzero.
  if (!kind || kind_length == 0) return 0;
  int32_t id = QNTP_dict_lookup_word(lex->kinds, kind, kind_length);
  return id > 0 ? id : -1;
}

uint64_t name_len(const QNDR_lexicon *lex) { return strlen(lex->name); }

// Bytes from the image start to the end of the pronunciations.
uint64_t texts_end(const QNDR_lexicon *lex) {
  // With the name "demo" and one entry, "cat" pronounced "k a t", this is 13 + 16 + 4 + 4 + 6 =
  // 43; wbytes and pbytes already include the terminators.
  return kHeadBytes + 16u * static_cast<uint64_t>(lex->count) + name_len(lex) + lex->wbytes +
         lex->pbytes;
}

void fill_hit(const QNDR_lexicon *lex, QNDR_lexicon_search *r, const char *word, const char *pron,
              uint32_t kind, uint32_t second, uint32_t first) {
  r->lexname = lex->name;
  r->word = word;
  r->pron = pron;
  // A kind id for which the dictionary gives no name yields the empty string, so the record never
  // holds a null kind.
  const char *k = QNTP_dict_lookup_index(lex->kinds, static_cast<int32_t>(kind));
  r->kind = k ? k : QNTP_EMPTY_STRING;
  r->second = second;
  r->first = first;
}

// Walks n NUL-terminated texts that fill exactly bytes bytes at start, each at most
// QNDR_LEXICON_MAX_TEXT long; lengths, when given, must hold each text's length.
bool walk_texts(const char *start, uint64_t bytes, uint32_t n, const char **out,
                const char *lengths) {
  uint64_t at = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t left = bytes - at;
    // One byte more than the limit, so a text of 5000 bytes still shows its NUL while a longer one
    // fails without further scanning. When no bytes are left the scan is empty and the walk fails.
    uint64_t scan = left < QNDR_LEXICON_MAX_TEXT + 1u ? left : QNDR_LEXICON_MAX_TEXT + 1u;
    const char *nul = static_cast<const char *>(memchr(start + at, '\0', static_cast<size_t>(scan)));
    if (!nul) return false;
    uint64_t len = static_cast<uint64_t>(nul - (start + at));
    if (lengths && QNDR_lexicon_u32(lengths, i) != len) return false;
    out[i] = start + at;
    at += len + 1;
  }
  // Leftover bytes count as damage. For "cat" and "do" in 7 bytes, at goes 0, 4, 7 and the walk
  // succeeds; with 8 bytes it fails.
  return at == bytes;
}

// Reads the image into lex (zeroed, mode image); false at the first damaged field.
bool read_image(QNDR_lexicon *lex, const char *image, uint64_t size) {
  qn::voice::ImageCursor c(image, size);
  uint32_t n;
  // count is a signed 32-bit field, so a larger N would not fit it.
  if (!c.u32(&n) || n > 0x7FFFFFFFu) return false;
  // The four arrays, W and P, before a byte of them is touched.
  const char *p;
  // Claiming 16 bytes an entry at once also bounds N by the size of the image, and with it the
  // allocations below.
  if (!c.take_array(n, 16, &p)) return false;
  lex->kind_ids = p;
  lex->seconds = p + 4u * static_cast<uint64_t>(n);
  lex->firsts = p + 8u * static_cast<uint64_t>(n);
  lex->lengths = p + 12u * static_cast<uint64_t>(n);
  if (!c.u32(&lex->wbytes) || !c.u32(&lex->pbytes)) return false;
  lex->count = static_cast<int32_t>(n);
  const char *name = c.here();
  const char *nul = static_cast<const char *>(memchr(name, '\0', static_cast<size_t>(c.left())));
  if (!nul) return false;
  size_t nlen = static_cast<size_t>(nul - name);
  lex->name = static_cast<char *>(QNTP_malloc(nlen + 1));
  if (!lex->name) return false;
  memcpy(lex->name, name, nlen + 1);
  // The name's terminator was found within the bytes left, so this step stays inside the image.
  c.take(nlen + 1, &p);
  if (!c.take(lex->wbytes, &lex->word_start)) return false;
  if (!c.take(lex->pbytes, &lex->pron_start)) return false;
  if (!c.take(QNTP_imagedesc_pad4(c.at) - c.at, &p)) return false;

  // An empty lexicon still asks for one slot, so a null pointer below means that memory ran out,
  // not that N is 0.
  size_t slots = n ? n : 1;
  lex->words = static_cast<const char **>(QNTP_malloc(sizeof(char *) * slots));
  lex->prons = static_cast<const char **>(QNTP_malloc(sizeof(char *) * slots));
  lex->nodes = static_cast<QNDR_lex_node *>(QNTP_malloc(sizeof(QNDR_lex_node) * slots));
  if (!lex->words || !lex->prons || !lex->nodes) return false;
  if (!walk_texts(lex->word_start, lex->wbytes, n, lex->words, lex->lengths)) return false;
  if (!walk_texts(lex->pron_start, lex->pbytes, n, lex->prons, nullptr)) return false;
  if (!(lex->kinds = c.dict())) return false;

  lex->hash = QNDR_lex_hash_new(n, QNDR_LEX_HASH_IMAGE);
  if (!lex->hash) return false;
  // Inserting reads the words, lengths, kind ids and first values through owner, so they must be
  // in place by now. Without an owner the inserts below would be refused.
  lex->hash->owner = lex;
  for (uint32_t i = 0; i < n; ++i) {
    lex->nodes[i].index = i;
    // A repeat of an earlier word and kind stays unlinked: lookups do not see it, but it is still
    // part of count and is copied with the image.
    QNDR_lex_hash_insert_uniq_const(lex->hash, &lex->nodes[i]);
  }
  lex->image = image;
  // This is where the lexicon ends, which may be before size; data_sz reports it, so a caller can
  // step over the lexicon to what follows.
  lex->image_sz = c.at;
  return true;
}

}  // namespace

extern "C" {

uint32_t QNDR_lexicon_u32(const char *array, uint32_t i) {
  // The index is widened first, as 4 * i in 32 bits would wrap to 0 at i = 0x40000000.
  return array ? qn::io::get_u32(array + 4u * static_cast<uint64_t>(i), 0) : 0;
}

QNDR_lexicon *QNDR_lexicon_new_empty(const char *name, int32_t length) {
  return new_built(name, length, 1);
}

QNDR_lexicon *QNDR_lexicon_new_system(const char *name, int32_t length) {
  return new_built(name, length, 0);
}

QNDR_lexicon *QNDR_lexicon_new_const(const char *image, uint64_t size) {
  if (!image) return nullptr;
  QNDR_lexicon *lex = static_cast<QNDR_lexicon *>(QNTP_malloc(sizeof(QNDR_lexicon)));
  if (!lex) return nullptr;
  lex->mode = QNDR_LEXICON_IMAGE;
  if (!read_image(lex, image, size)) {
    // A lexicon whose size is not known cannot be stepped over: the whole image is refused.
    lex->mode = QNDR_LEXICON_FAILED;
    QNDR_lexicon_delete(lex);
    return nullptr;
  }
  return lex;
}

void QNDR_lexicon_delete(QNDR_lexicon *lexicon) {
  if (!lexicon) return;
  QNTP_dict_delete(lexicon->kinds);
  QNDR_lex_hash_delete(lexicon->hash);
  // The nodes are one block that the hash only links, so they are freed here, while built entries
  // went with the hash. The image and the next lexicon in the list are left alone.
  QNTP_free(lexicon->nodes);
  QNTP_free(lexicon->words);
  QNTP_free(lexicon->prons);
  QNTP_free(lexicon->name);
  QNTP_free(lexicon);
}

int QNDR_lexicon_add_entry(QNDR_lexicon *lexicon, const char *word, int32_t length,
                           const char *kind, int32_t kind_length, const char *pron,
                           int32_t pron_length, uint32_t first, uint32_t second) {
  if (!built(lexicon)) return 0;
  int32_t wlen = text_len(word, length);
  int32_t klen = text_len(kind, kind_length);
  int32_t plen = text_len(pron, pron_length);
  if (wlen < 1 || klen < 1 || plen < 1) return 0;
  // What is added must read back from the image it is written to.
  if (wlen > QNDR_LEXICON_MAX_TEXT || plen > QNDR_LEXICON_MAX_TEXT) return 0;
  if (lexicon->count == 0x7FFFFFFF) return 0;
  // W and P are u32 fields in the image, so the totals must fit 32 bits; summing in 64 bits makes
  // an overflow visible. A replacement is tested as if its whole pronunciation were added.
  if (static_cast<uint64_t>(lexicon->wbytes) + wlen + 1 > 0xFFFFFFFFu ||
      static_cast<uint64_t>(lexicon->pbytes) + plen + 1 > 0xFFFFFFFFu)
    return 0;
  int32_t kid = QNTP_dict_add_entry(lexicon->kinds, kind, klen);
  if (kid < 1) return 0;
  // Copying before the search means that running out of memory here leaves an existing entry as it
  // was. It also lets pron point at the very text that is freed below.
  char *copy = QNTP_strndup(pron, plen);
  if (!copy) return 0;
  QNDR_lex_key key{word, wlen, kid};
  if (QNDR_lex_entry *e = QNDR_lex_hash_match(lexicon->hash, &key)) {
    // Both lengths leave out the terminator, which is already counted: going from 5 to 8 bytes
    // adds 3. The old length has to be taken before the old text is freed.
    lexicon->pbytes -= static_cast<uint32_t>(strlen(e->pron));
    lexicon->pbytes += static_cast<uint32_t>(plen);
    QNTP_free(e->pron);
    e->pron = copy;
    e->first = first;
    e->second = second;
    return 1;
  }
  QNDR_lex_entry *e = static_cast<QNDR_lex_entry *>(QNTP_malloc(sizeof(QNDR_lex_entry)));
  char *wcopy = QNTP_strndup(word, wlen);
  if (!e || !wcopy) {
    QNTP_free(e);
    QNTP_free(wcopy);
    QNTP_free(copy);
    return 0;
  }
  e->word = wcopy;
  e->len = wlen;
  e->pron = copy;
  e->kind = static_cast<uint32_t>(kid);
  e->first = first;
  e->second = second;
  // On success this sets the entry's next and the hash owns the entry. The totals change only
  // afterwards, so a refused entry leaves them untouched.
  if (!QNDR_lex_hash_insert_uniq(lexicon->hash, e)) {
    QNDR_lex_entry_delete(e);
    return 0;
  }
  lexicon->count++;
  lexicon->wbytes += static_cast<uint32_t>(wlen) + 1;
  lexicon->pbytes += static_cast<uint32_t>(plen) + 1;
  return 1;
}

int QNDR_lexicon_delete_entry(QNDR_lexicon *lexicon, const char *word, int32_t length,
                              const char *kind, int32_t kind_length) {
  if (!built(lexicon) || !word) return 0;
  // With no kind named, the entry removed is the first one of this word whose first value is
  // nonzero, whatever its kind.
  QNDR_lex_key key{word, length, kind_id(lexicon, kind, kind_length)};
  QNDR_lex_entry *e = QNDR_lex_hash_match(lexicon->hash, &key);
  if (!e || !QNDR_lex_hash_tok_remove(lexicon->hash, e)) return 0;
  lexicon->count--;
  // The entry is unlinked but not yet freed, so its lengths can still be taken off the totals.
  lexicon->wbytes -= static_cast<uint32_t>(e->len) + 1;
  lexicon->pbytes -= static_cast<uint32_t>(strlen(e->pron)) + 1;
  QNDR_lex_entry_delete(e);
  return 1;
}

int QNDR_lexicon_lookup(const QNDR_lexicon *lexicon, QNDR_lexicon_search *result,
                        const char *word, int32_t length, const char *kind, int32_t kind_length) {
  if (!result) return 0;
  // Clearing first makes every later failure return leave the miss values instead of an older hit.
  QNDR_lexicon_search_clear(result);
  if (!lexicon || !word || lexicon->mode == QNDR_LEXICON_FAILED) return 0;
  // The key keeps the caller's pointer, so it is good only as long as that buffer, unlike the
  // result strings, which lie in the lexicon.
  result->key.word = word;
  result->key.len = length < 1 ? static_cast<int32_t>(strnlen(word, 0x7FFFFFFF)) : length;
  result->key.kind = kind_id(lexicon, kind, kind_length);
  if (lexicon->mode == QNDR_LEXICON_BUILT) {
    const QNDR_lex_entry *e = QNDR_lex_hash_match(lexicon->hash, &result->key);
    if (!e) return 0;
    fill_hit(lexicon, result, e->word, e->pron, e->kind, e->second, e->first);
    return 1;
  }
  const QNDR_lex_node *n = QNDR_lex_hash_match_const(lexicon->hash, &result->key);
  if (!n) return 0;
  uint32_t i = n->index;
  fill_hit(lexicon, result, lexicon->words[i], lexicon->prons[i],
           QNDR_lexicon_u32(lexicon->kind_ids, i), QNDR_lexicon_u32(lexicon->seconds, i),
           QNDR_lexicon_u32(lexicon->firsts, i));
  return 1;
}

int32_t QNDR_lexicon_sz(const QNDR_lexicon *lexicon) { return lexicon ? lexicon->count : 0; }

const char *QNDR_lexicon_lexname(const QNDR_lexicon *lexicon) {
  return lexicon && lexicon->name ? lexicon->name : QNTP_EMPTY_STRING;
}

QNDR_lexicon *QNDR_lexicon_next_lexicon(const QNDR_lexicon *lexicon) {
  return lexicon ? lexicon->next : nullptr;
}

void QNDR_lexicon_set_next_lexicon(QNDR_lexicon *lexicon, QNDR_lexicon *next) {
  if (lexicon) lexicon->next = next;
}

void QNDR_lexicon_clear_next_lexicon(QNDR_lexicon *lexicon) {
  if (lexicon) lexicon->next = nullptr;
}

uint64_t QNDR_lexicon_data_sz(const QNDR_lexicon *lexicon) {
  if (!lexicon) return 0;
  if (lexicon->mode != QNDR_LEXICON_BUILT) return lexicon->image_sz;
  return QNTP_imagedesc_pad4(texts_end(lexicon)) + QNTP_dict_data_sz(lexicon->kinds);
}

uint32_t QNDR_lexicon_desc_sz(const QNDR_lexicon *lexicon) {
  return lexicon ? kKindsDescPairs + 2 : 0;
}

uint32_t *QNDR_lexicon_fill_desc(const QNDR_lexicon *lexicon, uint32_t *out) {
  if (!lexicon || !out) return out;
  uint64_t ints = 4u * static_cast<uint64_t>(lexicon->count) + 3;
  // For the 43-byte example at texts_end, 44 padded bytes less 7 integers of 4 bytes leave 16:
  // name 5, word 4, pronunciation 6 and padding 1.
  uint64_t bytes = QNTP_imagedesc_pad4(texts_end(lexicon)) - 4 * ints;
  *out++ = static_cast<uint32_t>(ints);
  *out++ = QNTP_IMAGEDESC_INT32;
  *out++ = static_cast<uint32_t>(bytes);
  *out++ = QNTP_IMAGEDESC_BYTES;
  return QNTP_dict_fill_desc(lexicon->kinds, out);
}

char *QNDR_lexicon_fill_data(const QNDR_lexicon *lexicon, char *out) {
  if (!lexicon || !out) return out;
  if (lexicon->mode != QNDR_LEXICON_BUILT) {
    memcpy(out, lexicon->image, static_cast<size_t>(lexicon->image_sz));
    return out + lexicon->image_sz;
  }
  // Kept so that the padding is counted from the image start, as data_sz counts it, and not from
  // the address of out.
  char *start = out;
  const QNDR_lex_hash *h = lexicon->hash;
  out = qn::io::put_u32(out, static_cast<uint32_t>(lexicon->count), 0);
  // The four arrays, each in hash order.
  for (int field = 0; field < 4; ++field) {
    // Position i ties the four arrays, the words and the pronunciations together, so all these
    // walks must see the same order and the hash must not change between them. The field order
    // matches the offsets in read_image.
    for (const QNDR_lex_entry *e = QNDR_lex_hash_first(h); e; e = QNDR_lex_hash_next(h, e)) {
      uint32_t v = field == 0 ? e->kind
                   : field == 1 ? e->second
                   : field == 2 ? e->first
                                : static_cast<uint32_t>(e->len);
      out = qn::io::put_u32(out, v, 0);
    }
  }
  out = qn::io::put_u32(out, lexicon->wbytes, 0);
  out = qn::io::put_u32(out, lexicon->pbytes, 0);
  size_t nl = strlen(lexicon->name) + 1;
  memcpy(out, lexicon->name, nl);
  out += nl;
  for (const QNDR_lex_entry *e = QNDR_lex_hash_first(h); e; e = QNDR_lex_hash_next(h, e)) {
    memcpy(out, e->word, static_cast<size_t>(e->len) + 1);
    out += e->len + 1;
  }
  for (const QNDR_lex_entry *e = QNDR_lex_hash_first(h); e; e = QNDR_lex_hash_next(h, e)) {
    size_t pl = strlen(e->pron) + 1;
    memcpy(out, e->pron, pl);
    out += pl;
  }
  while ((out - start) % 4) *out++ = 0;
  return QNTP_dict_fill_data(lexicon->kinds, out);
}

QNDR_lexicon_search *QNDR_lexicon_search_new(void) {
  QNDR_lexicon_search *r =
      static_cast<QNDR_lexicon_search *>(QNTP_malloc(sizeof(QNDR_lexicon_search)));
  // This also runs when the allocation failed; clearing a null record does nothing.
  QNDR_lexicon_search_clear(r);
  return r;
}

void QNDR_lexicon_search_delete(QNDR_lexicon_search *result) { QNTP_free(result); }

void QNDR_lexicon_search_clear(QNDR_lexicon_search *result) {
  if (!result) return;
  // The strings are set to empty, not null, so a caller can read them after a miss. The key of the
  // last search is left as it is.
  result->lexname = QNTP_EMPTY_STRING;
  result->word = QNTP_EMPTY_STRING;
  result->pron = QNTP_EMPTY_STRING;
  result->kind = QNTP_EMPTY_STRING;
  result->second = 0;
  result->first = 0;
}

void TEMP_print_lex(const QNDR_lexicon *lexicon) {
  if (!lexicon || !lexicon->hash) return;
  const QNDR_lex_hash *h = lexicon->hash;
  int32_t k = 0;
  // k runs on across buckets, so for a built lexicon it is the entry's position in the arrays that
  // fill_data writes.
  for (uint32_t b = 0; b < h->nbuckets; ++b) {
    if (h->entries)
      for (const QNDR_lex_entry *e = h->entries[b]; e; e = e->next)
        QNTP_dump_printf("%s %d %d\n", e->word, static_cast<int32_t>(b), k++);
    if (h->nodes)
      for (const QNDR_lex_node *n = h->nodes[b]; n; n = n->next)
        QNTP_dump_printf("%s %d %d\n", lexicon->words[n->index], static_cast<int32_t>(b), k++);
  }
}

}  // extern "C"
