#include "foundation/qntp_dict.h"

#include <string.h>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_mem.h"

namespace {

const uint32_t kTableStep = 100;

int64_t stride(const QNTP_dict *dict) { return dict->loc == 0 ? 1 : dict->loc; }

int32_t scaled(const QNTP_dict *dict, uint32_t position) {
  return static_cast<int32_t>(static_cast<int64_t>(position) * stride(dict));
}

// The word at a position (1 to the size), whatever the multiplier.
const char *word_at(const QNTP_dict *dict, uint32_t pos) {
  if (dict->cdict) return QNTP_cdict_idx(dict->cdict, pos);
  if (pos < 1 || pos > dict->count || !dict->words || !dict->words[pos - 1])
    return QNTP_EMPTY_STRING;
  return dict->words[pos - 1];
}

// B of the image form: the bytes of all words with their terminators.
uint64_t text_bytes(const QNTP_dict *dict) {
  if (!dict->cdict) return dict->textsz;
  uint64_t b = 0;
  for (uint32_t i = 1; i <= dict->cdict->size; ++i) b += strlen(word_at(dict, i)) + 1u;
  return b;
}

}  // namespace

extern "C" {

QNTP_dict *QNTP_dict_new_empty(int32_t size_hint) {
  uint32_t cap = size_hint > 0 ? static_cast<uint32_t>(size_hint) : kTableStep;
  QNTP_dict *dict = static_cast<QNTP_dict *>(QNTP_malloc(sizeof(QNTP_dict)));
  if (!dict) return nullptr;
  dict->hash = QNTP_hash_new(cap, 1);
  dict->words = static_cast<char **>(QNTP_malloc(sizeof(char *) * cap));
  if (!dict->hash || !dict->words) {
    QNTP_hash_delete(dict->hash);
    QNTP_free(dict->words);
    QNTP_free(dict);
    return nullptr;
  }
  dict->mode = QNTP_DICT_MODE_BUILD;
  dict->capacity = cap;
  return dict;
}

int32_t QNTP_dict_add_entry(QNTP_dict *dict, const char *word, int32_t len) {
  if (!dict || !word || len < 1 || dict->mode != QNTP_DICT_MODE_BUILD || !dict->hash) return 0;
  if (const QNTP_hash_node *known = QNTP_hash_match(dict->hash, word, len))
    return scaled(dict, known->value);
  if (dict->count >= 0x7FFFFFFFu) return 0;
  if (dict->count == dict->capacity) {
    uint64_t cap = static_cast<uint64_t>(dict->capacity) + kTableStep;
    char **grown = static_cast<char **>(QNGEN_realloc(dict->words, sizeof(char *) * cap));
    if (!grown) return 0;
    dict->words = grown;
    dict->capacity = static_cast<uint32_t>(cap);
  }
  char *copy = QNTP_hash_insert_uniq(dict->hash, word, len, dict->count + 1);
  if (!copy) return 0;
  dict->words[dict->count++] = copy;
  dict->textsz += static_cast<uint32_t>(len) + 1u;
  return scaled(dict, dict->count);
}

int32_t QNTP_dict_lookup_word(const QNTP_dict *dict, const char *word, int32_t len) {
  if (!dict || !word) return 0;
  if (len < 0) len = static_cast<int32_t>(strnlen(word, 0x7FFFFFFF));
  if (len == 0) return 0;
  if (dict->cdict) return scaled(dict, QNTP_cdict_word(dict->cdict, word, len));
  const QNTP_hash_node *n = QNTP_hash_match(dict->hash, word, len);
  return n ? scaled(dict, n->value) : 0;
}

const char *QNTP_dict_lookup_index(const QNTP_dict *dict, int32_t index) {
  if (!dict) return nullptr;
  if (dict->cdict) return QNTP_cdict_idx(dict->cdict, index);
  // Ids are positions times the multiplier, so the position is the id divided by it; an id
  // that is not a multiple names no word.
  int64_t s = stride(dict);
  int64_t id = index;
  if (id % s != 0) return QNTP_EMPTY_STRING;
  int64_t pos = id / s;
  if (pos < 1 || pos > dict->count) return QNTP_EMPTY_STRING;
  return word_at(dict, static_cast<uint32_t>(pos));
}

uint32_t QNTP_dict_size(const QNTP_dict *dict) {
  if (!dict) return 0;
  return dict->cdict ? dict->cdict->size : dict->count;
}

int QNTP_dict_set_loc(QNTP_dict *dict, int32_t loc) {
  if (!dict) return 0;
  dict->loc = loc;
  return 1;
}

int QNTP_dict_delete(QNTP_dict *dict) {
  if (!dict) return 0;
  QNTP_cdict_delete(dict->cdict);
  // An owning hash frees its nodes and key copies (the word table points at those copies); the
  // nodes of an image form are one block of ours, while the words stay in the image.
  if (dict->hash && !dict->hash->owns) QNTP_free(dict->nodes);
  QNTP_hash_delete(dict->hash);
  QNTP_free(dict->words);
  QNTP_free(dict);
  return 1;
}

uint32_t QNTP_dict_desc_sz(const QNTP_dict *) { return 2; }

uint64_t QNTP_dict_data_sz(const QNTP_dict *dict) {
  if (!dict) return 0;
  return 4u + QNTP_imagedesc_pad4(text_bytes(dict));
}

uint32_t *QNTP_dict_fill_desc(const QNTP_dict *dict, uint32_t *out) {
  if (!dict || !out) return out;
  out[0] = 1;
  out[1] = QNTP_IMAGEDESC_INT32;
  out[2] = static_cast<uint32_t>(QNTP_imagedesc_pad4(text_bytes(dict)));
  out[3] = QNTP_IMAGEDESC_BYTES;
  return out + 4;
}

char *QNTP_dict_fill_data(const QNTP_dict *dict, char *out) {
  if (!dict || !out) return out;
  uint32_t n = QNTP_dict_size(dict);
  memcpy(out, &n, 4);
  char *p = out + 4;
  for (uint32_t i = 1; i <= n; ++i) {
    const char *w = word_at(dict, i);
    size_t len = strlen(w) + 1;
    memcpy(p, w, len);
    p += len;
  }
  while ((p - out) % 4 != 0) *p++ = '\0';
  return p;
}

QNTP_dict *QNTP_dict_new_const(const char *image, uint64_t size) {
  if (!image || size < 4) return nullptr;
  uint32_t declared;
  memcpy(&declared, image, 4);
  const char *words = image + 4;
  uint64_t avail = size - 4;
  // Every word takes at least two bytes (a letter and its terminator), so no more than that many
  // can be read, whatever the count says; the tables are sized by what the bytes can hold. The
  // count comes from the image: taken as it stands it would size the hash, the node and the word
  // tables by up to four thousand million words before a byte of them was read. A count above
  // what the bytes can hold marks the dictionary failed, with the words that were there.
  uint64_t room = avail / 2;
  uint32_t n = declared <= room ? declared : static_cast<uint32_t>(room);
  QNTP_dict *dict = static_cast<QNTP_dict *>(QNTP_malloc(sizeof(QNTP_dict)));
  if (!dict) return nullptr;
  dict->hash = QNTP_hash_new(n, 0);
  // The word and node tables are written in order by the walk below, and nothing reads either
  // past the count it reaches (a word's position is checked against the count, and only the
  // nodes it links are in the hash): they are not cleared first.
  dict->words = static_cast<char **>(QNTP_malloc_unfilled(sizeof(char *) * (n ? n : 1)));
  dict->nodes =
      static_cast<QNTP_hash_node *>(QNTP_malloc_unfilled(sizeof(QNTP_hash_node) * (n ? n : 1)));
  if (!dict->hash || !dict->words || !dict->nodes) {
    QNTP_hash_delete(dict->hash);
    QNTP_free(dict->words);
    QNTP_free(dict->nodes);
    QNTP_free(dict);
    return nullptr;
  }
  dict->mode = QNTP_DICT_MODE_READ;
  dict->capacity = n;
  dict->image = const_cast<char *>(words);
  bool ok = n == declared;
  uint64_t at = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const char *w = words + at;
    uint64_t left = avail - at;
    uint64_t scan = left < QNTP_DICT_IMAGE_MAX_WORD + 1u ? left : QNTP_DICT_IMAGE_MAX_WORD + 1u;
    const void *nul = memchr(w, '\0', static_cast<size_t>(scan));
    if (!nul) {
      ok = false;  // runs past the image, or longer than a word may be
      break;
    }
    uint32_t len = static_cast<uint32_t>(static_cast<const char *>(nul) - w);
    // An empty word fails the dictionary as a bad word does. No dictionary we write holds one
    // (adding a word of no bytes is refused), no lookup can name it, and it is what keeps the
    // two bytes a word needs, and with them the cap of the count above, true.
    if (len == 0) {
      ok = false;
      break;
    }
    QNTP_hash_node *node = &dict->nodes[i];
    node->key = const_cast<char *>(w);
    node->keylen = len;
    node->value = i + 1;
    if (!QNTP_hash_insert_uniq_const(dict->hash, node)) {
      ok = false;  // a repeated word would make two ids for one text
      break;
    }
    dict->words[i] = const_cast<char *>(w);
    dict->count = i + 1;
    dict->textsz += len + 1;
    at += len + 1u;
  }
  if (!ok) dict->mode = QNTP_DICT_MODE_FAILED;
  return dict;
}

int64_t QNTP_dict_read(FILE *file, QNTP_dict **out, int swap) {
  if (out) *out = nullptr;
  if (!file || !out) return 0;
  QNTP_cdict *cd = nullptr;
  int64_t got = QNTP_cdict_read(file, &cd, swap);
  if (!cd) return 0;
  QNTP_dict *dict = static_cast<QNTP_dict *>(QNTP_malloc(sizeof(QNTP_dict)));
  if (!dict) {
    QNTP_cdict_delete(cd);
    return 0;
  }
  dict->mode = QNTP_DICT_MODE_READ;
  dict->cdict = cd;
  *out = dict;
  return got;
}

uint64_t QNTP_dict_write_sz(const QNTP_dict *dict) {
  if (!dict) return 0;
  if (dict->cdict) return QNTP_cdict_write_sz(dict->cdict);
  QNTP_cdict *cd = QNTP_cdict_new(dict);
  uint64_t n = QNTP_cdict_write_sz(cd);
  QNTP_cdict_delete(cd);
  return n;
}

char *QNTP_dict_write(const QNTP_dict *dict, char *buffer, int swap) {
  if (!dict || !buffer) return buffer;
  if (dict->cdict) return QNTP_cdict_write(dict->cdict, buffer, swap);
  QNTP_cdict *cd = QNTP_cdict_new(dict);
  char *end = QNTP_cdict_write(cd, buffer, swap);
  QNTP_cdict_delete(cd);
  return end;
}

}  // extern "C"

extern "C" {

void QNTP_dict_print(const QNTP_dict *dict, QNTP_dystr *out) {
  if (!dict || !out) return;
  uint32_t n = QNTP_dict_size(dict);
  for (uint32_t i = 1; i <= n; ++i) {
    QNTP_dystr_append2(out, "\n", 1, word_at(dict, i), -1);
    QNTP_dystr_append(out, " : ", 3);
    QNTP_dystr_appendint(out, static_cast<int32_t>(i));
  }
}

void QNTP_dict_printl(const QNTP_dict *dict, QNTP_dystr *out) {
  if (!dict || !out) return;
  uint32_t n = QNTP_dict_size(dict);
  QNTP_dystr_append(out, "{", 1);
  for (uint32_t i = 1; i <= n; ++i) {
    if (i > 1) QNTP_dystr_append(out, ",", 1);
    QNTP_dystr_append3(out, "\"", 1, word_at(dict, i), -1, "\":", 2);
    QNTP_dystr_appendint(out, static_cast<int32_t>(i));
  }
  QNTP_dystr_append(out, "}", 1);
}

void QNTP_dict_printf(const QNTP_dict *dict) {
  if (!dict) return;
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  if (!s) return;
  QNTP_dict_print(dict, s);
  QNTP_dump_printf("%s\n", QNTP_dystr_cstr(s));
  QNTP_dystr_delete(s);
}

}  // extern "C"
