// Phrasing rule table: text and stored forms, the registry entry of TPOBJ_PRULES, and the break
// look-ups of the phrasing stage over one break table or a channel's table stacked on a voice's.
#include "textdata/qntp_prules.h"

#include <cstdio>
#include <cstring>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tperror.h"
#include "textdata/qntp_tpobj.h"

namespace {

// Keeps values parallel to keys: dictionary indices start at 1, so entry i has its value at
// position i - 1. A grown dictionary means a new key, whose value is appended; an unchanged size
// means the key was already there, and its value is overwritten, so the last of several equal keys
// wins.
int set_rule(QNTP_prules *r, const char *key, int32_t keylen, int32_t value) {
  uint32_t n = QNTP_dict_size(r->keys);
  int32_t idx = QNTP_dict_add_entry(r->keys, key, keylen);
  if (idx <= 0) return 0;
  if (QNTP_dict_size(r->keys) > n) return QNTP_intarray_add(r->values, value);
  return QNTP_intarray_replace(r->values, idx - 1, value);
}

// The first table that holds the key answers for it.
int lookup2(const QNTP_pbreak *first, const QNTP_pbreak *second, const char *key, int32_t keylen,
            int before, int32_t *strength, int32_t *time) {
  int32_t as = 0, at = 0, bs = 0, bt = 0;
  // The second table is asked only when the first lacks the key, so a first-table strength of 1
  // hides a second-table strength of 4. The single-table entry points pass a null second table
  // through to here.
  if (!QNTP_pbreak_lookup(first, key, keylen, &as, &at, &bs, &bt) &&
      !QNTP_pbreak_lookup(second, key, keylen, &as, &at, &bs, &bt))
    return 0;
  *strength = before ? bs : as;
  *time = before ? bt : at;
  return 1;
}

// Either table may be null and then counts as 0. With both null the result is 0, which keeps
// raise_substrings from making any look-up.
int32_t longest(const QNTP_pbreak *a, const QNTP_pbreak *b) {
  int32_t n = a ? a->longest_key : 0;
  if (b && b->longest_key > n) n = b->longest_key;
  return n;
}

// Every byte range of text up to the tables' longest key, raising strength and time.
int raise_substrings(const QNTP_pbreak *first, const QNTP_pbreak *second, const char *text,
                     int before, int32_t *strength, int32_t *time) {
  if (!text) return 0;
  int32_t n = static_cast<int32_t>(std::strlen(text));
  int32_t most = longest(first, second);
  int found = 0;
  for (int32_t s = 0; s < n; ++s) {
    // Ranges are counted in bytes, not characters. For "?!" and a longest key of 2 the keys tried
    // are "?", "?!" and "!"; the cap on l skips lengths that no key can have.
    for (int32_t l = 1; l <= n - s && l <= most; ++l) {
      int32_t st = 0, tm = 0;
      if (!lookup2(first, second, text + s, l, before, &st, &tm)) continue;
      // A hit counts even if it raises nothing. Strength and time are raised separately below, so
      // the final pair may come from two different keys.
      found = 1;
      if (st > *strength) *strength = st;
      if (tm > *time) *time = tm;
    }
  }
  return found;
}

}  // namespace

extern "C" {

QNTP_prules *QNTP_prules_new(int32_t entries) {
  QNTP_prules *r = static_cast<QNTP_prules *>(QNTP_malloc(sizeof(QNTP_prules)));
  if (!r) return nullptr;
  // The starting capacity is held between 16 and 1 << 20, so the 0 passed by the text parser
  // becomes 16.
  if (entries < 16) entries = 16;
  if (entries > 1 << 20) entries = 1 << 20;
  r->keys = QNTP_dict_new_empty(entries);
  r->values = QNTP_intarray_new_sz(static_cast<uint32_t>(entries));
  // Both members are assigned before this test, so the delete function can release whichever one
  // was made.
  if (!r->keys || !r->values) {
    QNTP_prules_delete(r);
    return nullptr;
  }
  return r;
}

void QNTP_prules_delete(QNTP_prules *rules) {
  if (!rules) return;
  QNTP_dict_delete(rules->keys);
  QNTP_intarray_delete(rules->values);
  QNTP_free(rules);
}

QNTP_prules *QNTP_deserialise_prules(const char *text) {
  if (!text) return nullptr;
  QNTP_prules *r = QNTP_prules_new(0);
  if (!r) return nullptr;
  const char *p = text;
  while (*p) {
    const char *e = std::strchr(p, '\n');
    if (!e) e = p + std::strlen(p);
    int64_t span = e - p;
    const char *line = p;
    // Moves on before any of the skips below, so that a skipped line cannot stall the loop. A last
    // line without a newline leaves p on the terminator, which ends it.
    p = *e ? e + 1 : e;
    if (span < 2 || *line == '#' || span > INT32_MAX) continue;
    int32_t n = static_cast<int32_t>(span), klen = 0, vlen = 0;
    const char *key = QNTP_strfield(line, n, 0, &klen);
    const char *val = QNTP_strfield(line, n, 1, &vlen);
    // A one-character value at the very end of the line is as good as any other.
    if (!key || klen < 1 || !val) continue;
    // The 3 asks for three decimal places, so "0.25" is stored as 250.
    set_rule(r, key, klen, QNTP_atoifp(val, vlen, 3));
  }
  return r;
}

QNTP_prules *QNTP_prules_readtxt(const char *path) {
  char *text = path ? QNTP_read_file_to_str(path) : nullptr;
  if (!text) {
    QNTP_dump_printf("Can't open file: %s\n", path ? path : "(null)");
    return nullptr;
  }
  QNTP_prules *r = QNTP_deserialise_prules(text);
  QNTP_free(text);
  return r;
}

QNTP_prules *QNTP_prules_load(FILE *stream, int swap) {
  if (!stream) return nullptr;
  // Both pointers start null because the failure path deletes them even when the first read fails
  // and the second is never tried.
  QNTP_dict *keys = nullptr;
  QNTP_intarray *values = nullptr;
  // The dictionary is stored ahead of the values, so the reads must keep this order. Unequal
  // counts are refused because a key's index is used directly to find its value.
  if (!QNTP_dict_read(stream, &keys, swap) || !QNTP_intarray_read(stream, &values, swap) ||
      QNTP_dict_size(keys) != QNTP_intarray_sz(values)) {
    QNTP_dict_delete(keys);
    QNTP_intarray_delete(values);
    return nullptr;
  }
  QNTP_prules *r = static_cast<QNTP_prules *>(QNTP_malloc(sizeof(QNTP_prules)));
  if (!r) {
    QNTP_dict_delete(keys);
    QNTP_intarray_delete(values);
    return nullptr;
  }
  // From here the table owns both parts, and QNTP_prules_delete releases them.
  r->keys = keys;
  r->values = values;
  return r;
}

QNTP_prules *QNTPPy_prules_load(const char *path) {
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return nullptr;
  QNTP_prules *r = QNTP_prules_load(f, 0);
  std::fclose(f);
  return r;
}

int64_t QNTP_prules_write_sz(const QNTP_prules *rules) {
  // A table whose two counts differ has size 0 and so is never written, matching the check made on
  // loading.
  if (!rules || QNTP_dict_size(rules->keys) != QNTP_intarray_sz(rules->values)) return 0;
  uint64_t d = QNTP_dict_write_sz(rules->keys);
  if (!d) return 0;
  return static_cast<int64_t>(d + QNTP_intarray_write_sz(rules->values));
}

// Returns the size needed when buffer is null, 1 after writing and 0 on failure. The caller must
// supply at least that many bytes, since no capacity is passed in to check.
int64_t QNTP_prules_write(const QNTP_prules *rules, char *buffer, int swap) {
  int64_t need = QNTP_prules_write_sz(rules);
  if (need <= 0) return 0;
  if (!buffer) return need;
  char *p = QNTP_dict_write(rules->keys, buffer, swap);
  // The dictionary writer returns the position after its bytes, where the values go; an unmoved
  // pointer means nothing was written.
  if (p == buffer) return 0;
  QNTP_intarray_write(rules->values, p, swap);
  return 1;
}

int64_t QNTPPy_prules_write(const QNTP_prules *rules, QNTP_fixedbuf *buffer) {
  int64_t need = QNTP_prules_write_sz(rules);
  if (!buffer) return need;
  if (!buffer->data) return 1;
  // The sign is tested before the cast, since a negative size would turn into a huge unsigned one.
  if (need <= 0 || static_cast<uint64_t>(need) > buffer->size) return 0;
  return QNTP_prules_write(rules, reinterpret_cast<char *>(buffer->data), 0);
}

// A stored value of 0 looks the same to the caller as a missing key.
int32_t QNTP_prules_get_prule(const QNTP_prules *rules, const char *key) {
  if (!rules || !key) return 0;
  int32_t idx = QNTP_dict_lookup_word(rules->keys, key, -1);
  if (idx <= 0 || static_cast<uint32_t>(idx) > QNTP_intarray_sz(rules->values)) return 0;
  return QNTP_intarray_idx(rules->values, idx - 1);
}

int QNTP_prules_get_break2(const QNTP_pbreak *first, const QNTP_pbreak *second, const char *key,
                           int32_t keylen, int before, int32_t strength, int32_t time,
                           int32_t *out_strength, int32_t *out_time) {
  // The outputs are filled before any early return, so they hold the incoming values on a null key
  // or a miss too. Either output may be null. With strength 2 and time 100, an entry of 3 and 50
  // gives 3 and 100.
  if (out_strength) *out_strength = strength;
  if (out_time) *out_time = time;
  if (!key) return 0;
  int32_t st = 0, tm = 0;
  if (!lookup2(first, second, key, keylen, before, &st, &tm)) return 0;
  if (out_strength && st > strength) *out_strength = st;
  if (out_time && tm > time) *out_time = tm;
  return 1;
}

int QNTP_prules_get_break(const QNTP_pbreak *table, const char *key, int32_t keylen, int before,
                          int32_t strength, int32_t time, int32_t *out_strength, int32_t *out_time) {
  return QNTP_prules_get_break2(table, nullptr, key, keylen, before, strength, time, out_strength,
                                out_time);
}

int QNTP_prules_punc_break2(const QNTP_pbreak *first, const QNTP_pbreak *second,
                            const char *trailing, const char *leading, int32_t *strength,
                            int32_t *time) {
  if (!strength || !time) return 0;
  // Both calls run before the results are combined; writing them directly around || would skip the
  // trailing punctuation whenever the leading part matched.
  int a = raise_substrings(first, second, leading, 1, strength, time);
  int b = raise_substrings(first, second, trailing, 0, strength, time);
  return a || b;
}

int QNTP_prules_punc_break(const QNTP_pbreak *table, const char *trailing, const char *leading,
                           int32_t *strength, int32_t *time) {
  return QNTP_prules_punc_break2(table, nullptr, trailing, leading, strength, time);
}

// Reads a length at offset, then that many payload bytes, and parses them through a memory stream
// in the database's byte order. The payload must outlive the stream, so it is freed only after
// fclose.
void *QNTP_tpobj_prules_load(QNTP_tpdb *db, int64_t offset) {
  if (!db) return nullptr;
  uint32_t length = QNTP_read_int(db, offset);
  char *payload = QNTP_tpdb_read_payload(db, length);
  QNTP_prules *r = nullptr;
  if (payload && length > 0) {
    FILE *f = fmemopen(payload, length, "rb");
    if (f) {
      r = QNTP_prules_load(f, db->swap);
      std::fclose(f);
    }
  }
  QNTP_free(payload);
  // Reached by every failure after the null check: an empty or unread payload, a stream that did
  // not open, or a form that QNTP_prules_load refused.
  if (!r) QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                                "TPOBJ_PRULES");
  return r;
}

// The table refers to no other object, so there is nothing to do after loading.
void QNTP_tpobj_prules_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_prules_delete(void *object) { QNTP_prules_delete(static_cast<QNTP_prules *>(object)); }

int64_t QNTP_tpobj_prules_write(void *object, void *buffer, int swap) {
  return QNTP_prules_write(static_cast<const QNTP_prules *>(object), static_cast<char *>(buffer), swap);
}

}  // extern "C"
