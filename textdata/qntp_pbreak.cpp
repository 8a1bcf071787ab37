// Phrase-break table: text and stored forms, and the registry entry of TPOBJ_PBREAK.
#include "textdata/qntp_pbreak.h"

#include <cstdio>
#include <cstring>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tperror.h"
#include "textdata/qntp_tpobj.h"

namespace {

// Keeps break strengths and times per text key in parts that move together: a dictionary gives a
// key its 1-based index, and four integer arrays hold its values at index - 1. Text goes line by
// line through QNTP_pbreak_add_text and read_line into QNTP_pbreak_set, which appends or replaces
// the values. Stored tables are read part by part in QNTP_pbreak_load; both it and the size
// computation before writing require the arrays to be as long as the dictionary. The registry
// functions wrap the same load and write for data base payloads.
bool consistent(const QNTP_pbreak *t) {
  uint32_t n = QNTP_dict_size(t->keys);
  return QNTP_intarray_sz(t->before_strength) == n && QNTP_intarray_sz(t->after_strength) == n &&
         QNTP_intarray_sz(t->before_time) == n && QNTP_intarray_sz(t->after_time) == n;
}

void free_parts(QNTP_pbreak *t) {
  QNTP_dict_delete(t->keys);
  QNTP_intarray_delete(t->before_strength);
  QNTP_intarray_delete(t->after_strength);
  QNTP_intarray_delete(t->before_time);
  QNTP_intarray_delete(t->after_time);
}

// Turns one line of n bytes into an entry. QNTP_atoifp is asked for 3 decimals, which makes
// milliseconds of seconds: 0.25 is stored as 250.
void read_line(QNTP_pbreak *t, const char *line, int32_t n) {
  int32_t len[5] = {0};
  const char *f[5];
  for (int k = 0; k < 5; ++k) f[k] = QNTP_strfield(line, n, k, &len[k]);
  // Fields are numbered from 0, so a missing fifth field is enough to tell that the line is short.
  if (!f[4]) {
    // The numbers a short line leaves out have no value to take: the line is not used.
    QNTP_errout_printf("Phrase break line with too few fields skipped: %.*s\n", static_cast<int>(n), line);
    return;
  }
  int32_t as = QNTP_atoi(f[1], len[1]);
  int32_t at = QNTP_atoifp(f[2], len[2], 3);
  int32_t bs = QNTP_atoi(f[3], len[3]);
  int32_t bt = QNTP_atoifp(f[4], len[4], 3);
  QNTP_pbreak_set(t, f[0], len[0], as, at, bs, bt);
  // Fields lie inside the line without a terminator, hence the length test before memcmp. The name
  // stays a key of its own and the line-feed key gets the same values: "newline 3 0.4 2 0.1"
  // stores 3, 400, 2, 100 under both.
  if (len[0] == 9 && std::memcmp(f[0], "newlineX2", 9) == 0)
    QNTP_pbreak_set(t, "\n\n", 2, as, at, bs, bt);
  else if (len[0] == 7 && std::memcmp(f[0], "newline", 7) == 0)
    QNTP_pbreak_set(t, "\n", 1, as, at, bs, bt);
}

// Moves p, taken by reference, past the array just written, so that successive calls lay the
// arrays end to end.
void put_all(char *&p, const QNTP_intarray *a, int swap) { p = QNTP_intarray_write(a, p, swap); }

}  // namespace

extern "C" {

// The requested size is held between 16 and 65536: the 0 passed by QNTP_pbreak_add_text becomes
// 16. longest_key is not set here, so the code counts on QNTP_malloc giving zeroed memory.
QNTP_pbreak *QNTP_pbreak_new(int32_t entries) {
  QNTP_pbreak *t = static_cast<QNTP_pbreak *>(QNTP_malloc(sizeof(QNTP_pbreak)));
  if (!t) return nullptr;
  if (entries < 16) entries = 16;
  if (entries > 65536) entries = 65536;
  uint32_t cap = static_cast<uint32_t>(entries);
  t->keys = QNTP_dict_new_empty(entries);
  t->before_strength = QNTP_intarray_new_sz(cap);
  t->after_strength = QNTP_intarray_new_sz(cap);
  t->before_time = QNTP_intarray_new_sz(cap);
  t->after_time = QNTP_intarray_new_sz(cap);
  if (!t->keys || !t->before_strength || !t->after_strength || !t->before_time || !t->after_time) {
    QNTP_pbreak_delete(t);
    return nullptr;
  }
  return t;
}

void QNTP_pbreak_delete(QNTP_pbreak *table) {
  if (!table) return;
  free_parts(table);
  QNTP_free(table);
}

int QNTP_pbreak_set(QNTP_pbreak *table, const char *key, int32_t keylen, int32_t after_strength,
                    int32_t after_time, int32_t before_strength, int32_t before_time) {
  if (!table || !key) return 0;
  if (keylen < 0) keylen = static_cast<int32_t>(std::strlen(key));
  if (keylen < 1) return 0;
  // The size before the insertion tells a new key from a repeated one, as the index alone does
  // not.
  uint32_t n = QNTP_dict_size(table->keys);
  int32_t idx = QNTP_dict_add_entry(table->keys, key, keylen);
  if (idx <= 0) return 0;
  // A new key takes the next index, so appending once to each array puts its values at idx - 1:
  // the third key has index 3 and position 2. The four arrays must grow together or later keys
  // would read their neighbours' values.
  if (QNTP_dict_size(table->keys) > n) {
    int ok = QNTP_intarray_add(table->before_strength, before_strength) &&
             QNTP_intarray_add(table->after_strength, after_strength) &&
             QNTP_intarray_add(table->before_time, before_time) &&
             QNTP_intarray_add(table->after_time, after_time);
    if (!ok) return 0;
  } else {
    QNTP_intarray_replace(table->before_strength, idx - 1, before_strength);
    QNTP_intarray_replace(table->after_strength, idx - 1, after_strength);
    QNTP_intarray_replace(table->before_time, idx - 1, before_time);
    QNTP_intarray_replace(table->after_time, idx - 1, after_time);
  }
  // QNTP_pbreak_lookup turns away longer keys unseen, so this has to be raised whenever a key is
  // stored.
  if (keylen > table->longest_key) table->longest_key = keylen;
  return 1;
}

// Cuts the text at line feeds and hands each usable line to read_line. A negative length means a
// NUL-terminated text; a NULL text gives the table back as it came.
QNTP_pbreak *QNTP_pbreak_add_text(QNTP_pbreak *table, const char *text, int64_t length) {
  if (!text) return table;
  if (length < 0) length = static_cast<int64_t>(std::strlen(text));
  QNTP_pbreak *t = table ? table : QNTP_pbreak_new(0);
  if (!t) return nullptr;
  const char *p = text, *end = text + length;
  while (p < end) {
    const char *e = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!e) e = end;
    int64_t n = e - p;
    // A blank line ending in CR LF has n = 1 here, the CR, and so is skipped too. The upper bound
    // lets n be narrowed to 32 bits.
    if (n >= 2 && *p != '#' && n <= INT32_MAX) read_line(t, p, static_cast<int32_t>(n));
    // The last line may lack its line feed; p then stops at end, not one past it.
    p = e < end ? e + 1 : end;
  }
  return t;
}

QNTP_pbreak *QNTP_deserialise_pbreak(const char *text) {
  if (!text) return nullptr;
  return QNTP_pbreak_add_text(nullptr, text, -1);
}

QNTP_pbreak *QNTP_pbreak_readtxt(const char *path) {
  char *text = path ? QNTP_read_file_to_str(path) : nullptr;
  if (!text) {
    QNTP_dump_printf("Can't open file: %s\n", path ? path : "(null)");
    return nullptr;
  }
  QNTP_pbreak *t = QNTP_deserialise_pbreak(text);
  QNTP_free(text);
  return t;
}

QNTP_pbreak *QNTP_pbreak_add_rules(QNTP_pbreak *table, const char *path) {
  char *text = path ? QNTP_read_file_to_str(path) : nullptr;
  if (!text) {
    QNTP_dump_printf("Can't open file: %s\n", path ? path : "(null)");
    return table;
  }
  QNTP_pbreak *t = QNTP_pbreak_add_text(table, text, -1);
  QNTP_free(text);
  return t ? t : table;
}

int QNTP_pbreak_lookup(const QNTP_pbreak *table, const char *key, int32_t keylen,
                       int32_t *after_strength, int32_t *after_time, int32_t *before_strength,
                       int32_t *before_time) {
  if (!table || !key) return 0;
  if (keylen < 0) keylen = static_cast<int32_t>(std::strlen(key));
  if (keylen < 1 || keylen > table->longest_key) return 0;
  int32_t idx = QNTP_dict_lookup_word(table->keys, key, keylen);
  // QNTP_pbreak_set appends to after_time last, so an index within after_time is within the other
  // three arrays as well.
  if (idx <= 0 || static_cast<uint32_t>(idx) > QNTP_intarray_sz(table->after_time)) return 0;
  if (after_strength) *after_strength = QNTP_intarray_idx(table->after_strength, idx - 1);
  if (after_time) *after_time = QNTP_intarray_idx(table->after_time, idx - 1);
  if (before_strength) *before_strength = QNTP_intarray_idx(table->before_strength, idx - 1);
  if (before_time) *before_time = QNTP_intarray_idx(table->before_time, idx - 1);
  return 1;
}

QNTP_pbreak *QNTP_pbreak_load(FILE *stream, int swap) {
  if (!stream) return nullptr;
  QNTP_pbreak *t = static_cast<QNTP_pbreak *>(QNTP_malloc(sizeof(QNTP_pbreak)));
  if (!t) return nullptr;
  // The parts are read in the order QNTP_pbreak_write lays them down; the two sequences must
  // change together. consistent comes last because it needs all five parts.
  if (!QNTP_dict_read(stream, &t->keys, swap) || !QNTP_intarray_read(stream, &t->before_time, swap) ||
      !QNTP_intarray_read(stream, &t->after_time, swap) ||
      !QNTP_intarray_read(stream, &t->before_strength, swap) ||
      !QNTP_intarray_read(stream, &t->after_strength, swap) || !consistent(t)) {
    QNTP_pbreak_delete(t);
    return nullptr;
  }
  uint32_t n = QNTP_dict_size(t->keys);
  // longest_key is not in the stored form and is worked out again from the keys, whose indices
  // start at 1. Left at 0 it would make QNTP_pbreak_lookup refuse every key.
  for (uint32_t i = 1; i <= n; ++i) {
    const char *k = QNTP_dict_lookup_index(t->keys, static_cast<int32_t>(i));
    int32_t len = k ? static_cast<int32_t>(std::strlen(k)) : 0;
    if (len > t->longest_key) t->longest_key = len;
  }
  return t;
}

QNTP_pbreak *QNTPPy_pbreak_load(const char *path) {
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return nullptr;
  QNTP_pbreak *t = QNTP_pbreak_load(f, 0);
  std::fclose(f);
  return t;
}

int64_t QNTP_pbreak_write_sz(const QNTP_pbreak *table) {
  if (!table || !consistent(table)) return 0;
  uint64_t d = QNTP_dict_write_sz(table->keys);
  if (!d) return 0;
  return static_cast<int64_t>(d + QNTP_intarray_write_sz(table->before_time) +
                              QNTP_intarray_write_sz(table->after_time) +
                              QNTP_intarray_write_sz(table->before_strength) +
                              QNTP_intarray_write_sz(table->after_strength));
}

// Has three results: 0 when the table cannot be written, the size needed when buffer is NULL, and
// 1, not a byte count, after writing.
int64_t QNTP_pbreak_write(const QNTP_pbreak *table, char *buffer, int swap) {
  int64_t need = QNTP_pbreak_write_sz(table);
  if (need <= 0) return 0;
  if (!buffer) return need;
  char *p = QNTP_dict_write(table->keys, buffer, swap);
  // An unmoved position means that the dictionary wrote nothing, so the arrays are not written
  // either.
  if (p == buffer) return 0;
  put_all(p, table->before_time, swap);
  put_all(p, table->after_time, swap);
  put_all(p, table->before_strength, swap);
  put_all(p, table->after_strength, swap);
  return 1;
}

int64_t QNTPPy_pbreak_write(const QNTP_pbreak *table, QNTP_fixedbuf *buffer) {
  int64_t need = QNTP_pbreak_write_sz(table);
  if (!buffer) return need;
  if (!buffer->data) return 1;
  // The whole size is compared with the buffer before the first byte is written, so a buffer that
  // is too small stays untouched.
  if (need <= 0 || static_cast<uint64_t>(need) > buffer->size) return 0;
  return QNTP_pbreak_write(table, reinterpret_cast<char *>(buffer->data), 0);
}

// Registry entry: a u32 length, then the stored form, parsed from the payload in memory.
void *QNTP_tpobj_pbreak_load(QNTP_tpdb *db, int64_t offset) {
  if (!db) return nullptr;
  uint32_t length = QNTP_read_int(db, offset);
  char *payload = QNTP_tpdb_read_payload(db, length);
  QNTP_pbreak *t = nullptr;
  if (payload && length > 0) {
    // The stream reads straight from payload, which therefore has to live until fclose and is
    // freed after it.
    FILE *f = fmemopen(payload, length, "rb");
    if (f) {
      t = QNTP_pbreak_load(f, db->swap);
      std::fclose(f);
    }
  }
  QNTP_free(payload);
  if (!t) QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                                "TPOBJ_PBREAK");
  return t;
}

void QNTP_tpobj_pbreak_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_pbreak_delete(void *object) { QNTP_pbreak_delete(static_cast<QNTP_pbreak *>(object)); }

int64_t QNTP_tpobj_pbreak_write(void *object, void *buffer, int swap) {
  return QNTP_pbreak_write(static_cast<const QNTP_pbreak *>(object), static_cast<char *>(buffer), swap);
}

}  // extern "C"
