/*
 * Pairs a dictionary of words with an array of strings, so that a word's index also finds its
 * value. The dictionary counts from 1 and the array from 0, so code that crosses between them
 * shifts by one. Maps grow pair by pair through QNTP_hashstrarray_add, which the text readers call
 * for each usable line, or are read whole from a binary file. The binary writer puts the
 * dictionary first and the values after it, the order the reader depends on.
 */
#include "foundation/qntp_hashstrarray.h"

#include <string.h>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_mem.h"

namespace {

int32_t text_len(const char *text, int32_t len) {
  return len < 0 ? static_cast<int32_t>(strnlen(text, 0x7FFFFFFF)) : len;
}

// The next white-space separated field of [p, end): its start and length, or length 0.
const char *field(const char *p, const char *end, int32_t *len) {
  while (p < end && QNTP_is_whitespace(*p)) ++p;
  const char *start = p;
  while (p < end && !QNTP_is_whitespace(*p)) ++p;
  *len = static_cast<int32_t>(p - start);
  // With no field left, start has stopped at end and the length is 0, so a search for the next
  // field can continue from there.
  return start;
}

}  // namespace

extern "C" {

QNTP_hashstrarray *QNTP_hashstrarray_new(int32_t size) {
  if (size < 0) size = 0;
  QNTP_hashstrarray *map = static_cast<QNTP_hashstrarray *>(QNTP_malloc(sizeof(QNTP_hashstrarray)));
  if (!map) return nullptr;
  // One entry more than the value array gets; at 0x7FFFFFFF the addition would overflow, so size
  // is passed unchanged.
  map->dict = QNTP_dict_new_empty(size < 0x7FFFFFFF ? size + 1 : size);
  map->values = QNTP_strarray_newcustom(size, 1, 256);
  if (!map->dict || !map->values) {
    QNTP_hashstrarray_delete(map);
    return nullptr;
  }
  return map;
}

void QNTP_hashstrarray_delete(QNTP_hashstrarray *map) {
  if (!map) return;
  QNTP_dict_delete(map->dict);
  QNTP_strarray_delete(map->values);
  QNTP_free(map);
}

uint32_t QNTP_hashstrarray_sz(const QNTP_hashstrarray *map) {
  return map ? QNTP_strarray_sz(map->values) : 0;
}

const char *QNTP_hashstrarray_key(const QNTP_hashstrarray *map, int64_t i) {
  // The range is checked while i is still 64 bits wide, before the narrowing cast. Position 0 asks
  // the dictionary for index 1.
  if (!map || i < 0 || i >= QNTP_dict_size(map->dict)) return nullptr;
  return QNTP_dict_lookup_index(map->dict, static_cast<int32_t>(i + 1));
}

const char *QNTP_hashstrarray_entry(const QNTP_hashstrarray *map, int64_t i) {
  if (!map || i < 0) return nullptr;
  return QNTP_strarray_idx(map->values, i);
}

int QNTP_hashstrarray_add(QNTP_hashstrarray *map, const char *word, int32_t wlen,
                          const char *value, int32_t vlen) {
  if (!map || !word || !value) return 0;
  wlen = text_len(word, wlen);
  vlen = text_len(value, vlen);
  int32_t idx = QNTP_dict_lookup_word(map->dict, word, wlen);
  if (idx > 0) {
    // A map read from a file keeps its values in one block; its values are never replaced.
    QNTP_strarray_replace(map->values, idx - 1, value, vlen);
    return 0;
  }
  // Values and words must stay in step, so a value slot is made first and the word only then.
  if (!map->dict || map->dict->mode != QNTP_DICT_MODE_BUILD || wlen < 1) return 0;
  if (!QNTP_strarray_add(map->values, value, vlen)) return 0;
  if (QNTP_dict_add_entry(map->dict, word, wlen) == 0) {
    // The slot just appended is the last one, so removing it brings the two parts back in step.
    QNTP_strarray_remove_item(map->values, QNTP_strarray_sz(map->values) - 1);
    return 0;
  }
  return 1;
}

const char *QNTP_hashstrarray_lookup(const QNTP_hashstrarray *map, const char *word, int32_t len) {
  if (!map || !word) return nullptr;
  int32_t idx = QNTP_dict_lookup_word(map->dict, word, len);
  return idx > 0 ? QNTP_strarray_idx(map->values, idx - 1) : nullptr;
}

QNTP_hashstrarray *QNTP_deserialise_hashstrarray(const char *text) {
  if (!text) return nullptr;
  // The map is sized for the lines of the text; a final newline ends the last line, it does not
  // start another.
  int64_t lines = 0;
  const char *p = text;
  for (; *p; ++p)
    if (*p == '\n') ++lines;
  // Counts an unterminated last line: "a 1\nb 2" has one newline but gives 2. Comment and blank
  // lines count too, so the size can exceed the pairs stored.
  if (p > text && p[-1] != '\n') ++lines;
  QNTP_hashstrarray *map =
      QNTP_hashstrarray_new(lines < 0x7FFFFFFE ? static_cast<int32_t>(lines) : 0x7FFFFFFE);
  if (!map) return nullptr;
  p = text;
  while (*p) {
    const char *nl = strchr(p, '\n');
    const char *end = nl ? nl : p + strlen(p);
    // Only a "#" in the first byte marks a comment; an indented one is read as a word. Fields
    // after the second are ignored, so "NYC New York" stores "New".
    if (end - p >= 2 && *p != '#') {
      int32_t wlen = 0, vlen = 0;
      const char *w = field(p, end, &wlen);
      const char *v = field(w + wlen, end, &vlen);
      if (wlen > 0 && vlen > 0) QNTP_hashstrarray_add(map, w, wlen, v, vlen);
    }
    if (!nl) break;
    p = nl + 1;
  }
  return map;
}

QNTP_hashstrarray *QNTP_hashstrarray_readtxt(const char *path) {
  if (!path) return nullptr;
  FILE *f = fopen(path, "r");
  if (!f) {
    QNTP_dump_printf("Can't open file: %s\n", path);
    return nullptr;
  }
  QNTP_dystr *text = QNTP_dystr_new(nullptr, 4096);
  char buf[4096];
  size_t n;
  bool ok = text != nullptr;
  // A failed append ends the loop with ok false, so the result is NULL and not a map of half the
  // text.
  while (ok && (n = fread(buf, 1, sizeof buf, f)) > 0)
    ok = QNTP_dystr_append(text, buf, static_cast<int64_t>(n)) != 0;
  fclose(f);
  QNTP_hashstrarray *map = ok ? QNTP_deserialise_hashstrarray(QNTP_dystr_cstr(text)) : nullptr;
  QNTP_dystr_delete(text);
  return map;
}

int64_t QNTP_hashstrarray_read(FILE *file, QNTP_hashstrarray **out, int swap) {
  if (out) *out = nullptr;
  if (!file || !out) return 0;
  QNTP_dict *dict = nullptr;
  QNTP_strarray *values = nullptr;
  int64_t a = QNTP_dict_read(file, &dict, swap);
  // The values begin where the dictionary reader stopped, so they are read only once there is a
  // dictionary.
  int64_t b = dict ? QNTP_strarray_read(file, &values, swap) : 0;
  // Every word needs its value: a map whose parts disagree is damaged.
  if (!dict || !values || b == 0 || QNTP_strarray_sz(values) != QNTP_dict_size(dict)) {
    QNTP_dict_delete(dict);
    QNTP_strarray_delete(values);
    return 0;
  }
  QNTP_hashstrarray *map = static_cast<QNTP_hashstrarray *>(QNTP_malloc(sizeof(QNTP_hashstrarray)));
  if (!map) {
    QNTP_dict_delete(dict);
    QNTP_strarray_delete(values);
    return 0;
  }
  map->dict = dict;
  map->values = values;
  *out = map;
  return a + b;
}

uint64_t QNTP_hashstrarray_write_sz(const QNTP_hashstrarray *map) {
  if (!map) return 0;
  uint64_t d = QNTP_dict_write_sz(map->dict);
  // A dictionary size of 0 makes the whole size 0, matching the writer below, which then leaves
  // the buffer untouched.
  return d ? d + QNTP_strarray_write_sz(map->values) : 0;
}

char *QNTP_hashstrarray_write(const QNTP_hashstrarray *map, char *buffer, int swap) {
  if (!map || !buffer || QNTP_dict_write_sz(map->dict) == 0) return buffer;
  char *p = QNTP_dict_write(map->dict, buffer, swap);
  return QNTP_strarray_write(map->values, p, swap);
}

QNTP_hashstrarray *QNTPPy_hashstrarray_load(const char *path) {
  if (!path) return nullptr;
  FILE *f = fopen(path, "rb");
  if (!f) return nullptr;
  QNTP_hashstrarray *map = nullptr;
  QNTP_hashstrarray_read(f, &map, 0);
  fclose(f);
  return map;
}

// Meant for two calls: one without a holder to learn the size, then one whose buffer has at least
// that many bytes. The second returns 1, not a byte count.
uint64_t QNTPPy_hashstrarray_write(const QNTP_hashstrarray *map, QNTPPy_holder *holder) {
  if (!holder) return QNTP_hashstrarray_write_sz(map);
  QNTP_hashstrarray_write(map, holder->buffer, 0);
  return 1;
}

}  // extern "C"
