/*
 * Maps names to arrays of doubles. A dictionary numbers the names from 1, and a pointer array
 * holds each name's values in the slot of the same number, slot 0 being a NULL placeholder. The
 * table owns the dictionary and its arrays. The stored form is a u32 total size, the dictionary,
 * then the arrays in index order, so writing, sizing and reading must keep to the same sequence.
 */
#include "foundation/qntp_str2doublearray.h"

#include <string.h>

#include "foundation/qntp_char.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_mem.h"

namespace {

// Tells a missing table or array apart from the 0 that QNTP_str2doublearray_add returns for its
// other failures.
const uint32_t kNoTable = 0xFFFFFFFFu;

// Takes over names only on success; after a NULL result the caller must still delete it. The count
// starts at 0 because QNTP_malloc clears the record.
QNTP_str2doublearray *empty_table(QNTP_dict *names) {
  QNTP_str2doublearray *t =
      static_cast<QNTP_str2doublearray *>(QNTP_malloc(sizeof(QNTP_str2doublearray)));
  if (!t) return nullptr;
  t->names = names;
  t->arrays = QNTP_voidparray_new();
  if (!t->arrays || !QNTP_voidparray_add(t->arrays, nullptr)) {
    QNTP_voidparray_delete(t->arrays);
    QNTP_free(t);
    return nullptr;
  }
  return t;
}

// The stored size, or 0 when the names cannot be stored or the whole exceeds its u32 field.
uint64_t stored_size(const QNTP_str2doublearray *t) {
  uint64_t names = QNTP_dict_write_sz(t->names);
  if (names == 0) return 0;
  // The size field counts its own 4 bytes: names of 100 bytes and two arrays of 40 give 184.
  uint64_t total = 4 + names;
  for (uint32_t i = 1; i <= t->count; ++i)
    total += QNTP_doublearray_write_sz(
        static_cast<const QNTP_doublearray *>(QNTP_voidparray_idx(t->arrays, i)));
  return total > 0xFFFFFFFFull ? 0 : total;
}

}  // namespace

extern "C" {

QNTP_str2doublearray *QNTP_str2doublearray_new(void) {
  QNTP_dict *names = QNTP_dict_new_empty(100);
  QNTP_str2doublearray *t = names ? empty_table(names) : nullptr;
  if (!t) {
    QNTP_dict_delete(names);
    QNTP_errout_printf("CRITICAL: failed to allocated memory for QNTP_str2doublearray!\n");
  }
  return t;
}

void QNTP_str2doublearray_delete(QNTP_str2doublearray *table) {
  if (!table) return;
  QNTP_dict_delete(table->names);
  uint32_t n = QNTP_voidparray_sz(table->arrays);
  // Goes by the slots, not by count, and starts past the placeholder.
  for (uint32_t i = 1; i < n; ++i)
    QNTP_doublearray_delete(static_cast<QNTP_doublearray *>(QNTP_voidparray_idx(table->arrays, i)));
  QNTP_voidparray_delete(table->arrays);
  QNTP_free(table);
}

// Stores a copy, so the caller keeps its own array. Adding a name that already has an array
// deletes the old one, and pointers to it obtained earlier from the table become invalid.
uint32_t QNTP_str2doublearray_add(QNTP_str2doublearray *table, const char *name, int32_t len,
                                  const QNTP_doublearray *array) {
  if (!table || !array) return kNoTable;
  if (!name) return 0;
  if (len < 0) len = static_cast<int32_t>(strnlen(name, 0x7FFFFFFF));
  int32_t idx = QNTP_dict_add_entry(table->names, name, len);
  if (idx <= 0) return 0;
  QNTP_doublearray *copy = QNTP_doublearray_new();
  if (!copy) return 0;
  QNTP_doublearray_copy(array, copy);
  // The copy's result is judged by its size, so one that came out short is not stored.
  if (QNTP_doublearray_sz(copy) != QNTP_doublearray_sz(array)) {
    QNTP_doublearray_delete(copy);
    return 0;
  }
  uint32_t slots = QNTP_voidparray_sz(table->arrays);
  // An index below the slot count already has a slot. With three names there are four slots: index
  // 2 replaces its array, while a new name gets index 4 and the appended copy lands in slot 4.
  if (static_cast<uint32_t>(idx) < slots) {
    QNTP_doublearray_delete(
        static_cast<QNTP_doublearray *>(QNTP_voidparray_idx(table->arrays, idx)));
    QNTP_voidparray_replace(table->arrays, idx, copy);
  } else if (!QNTP_voidparray_add(table->arrays, copy)) {
    QNTP_doublearray_delete(copy);
    return 0;
  }
  table->count = QNTP_dict_size(table->names);
  return static_cast<uint32_t>(idx);
}

const char *QNTP_str2doublearray_key(const QNTP_str2doublearray *table, int64_t index) {
  if (!table) return nullptr;
  if (index < 1 || index > table->count) return QNTP_EMPTY_STRING;
  return QNTP_dict_lookup_index(table->names, static_cast<int32_t>(index));
}

// The array returned still belongs to the table and must not be deleted by the caller.
QNTP_doublearray *QNTP_str2doublearray_val(const QNTP_str2doublearray *table, int64_t index) {
  if (!table || index < 1 || index > table->count) return nullptr;
  return static_cast<QNTP_doublearray *>(QNTP_voidparray_idx(table->arrays, index));
}

QNTP_doublearray *QNTP_str2doublearray_lookup(const QNTP_str2doublearray *table, const char *name,
                                              int32_t len) {
  if (!table || !name) return nullptr;
  // The range check in QNTP_str2doublearray_val turns an index outside 1 to count into NULL.
  return QNTP_str2doublearray_val(table, QNTP_dict_lookup_word(table->names, name, len));
}

uint32_t QNTP_str2doublearray_nrkeys(const QNTP_str2doublearray *table) {
  return table ? table->count : 0;
}

uint64_t QNTP_str2doublearray_write_sz(const QNTP_str2doublearray *table) {
  return table ? stored_size(table) : 0;
}

// The buffer must hold QNTP_str2doublearray_write_sz bytes. Returns the position after the last
// byte, or buffer itself when the table cannot be stored.
char *QNTP_str2doublearray_write(const QNTP_str2doublearray *table, char *buffer, int swap) {
  if (!table || !buffer) return nullptr;
  uint64_t total = stored_size(table);
  if (total == 0) return buffer;
  int32_t field = static_cast<int32_t>(static_cast<uint32_t>(total));
  char *p = QNTP_int_write(&field, buffer, 1, swap);
  p = QNTP_dict_write(table->names, p, swap);
  for (uint32_t i = 1; i <= table->count; ++i)
    p = QNTP_doublearray_write(
        static_cast<const QNTP_doublearray *>(QNTP_voidparray_idx(table->arrays, i)), p, swap);
  return p;
}

// Returns 0 on failure, with *out NULL. The size field adds 1, not 4, to the result, and its value
// is not checked here.
int64_t QNTP_str2doublearray_read(FILE *file, QNTP_str2doublearray **out, int swap) {
  if (out) *out = nullptr;
  if (!file || !out) return 0;
  int32_t total = 0;
  int64_t got = QNTP_int_read(file, &total, 1, swap);
  if (got != 1) return 0;
  QNTP_dict *names = nullptr;
  int64_t n = QNTP_dict_read(file, &names, swap);
  if (!names || n == 0) return 0;
  got += n;
  QNTP_str2doublearray *t = empty_table(names);
  if (!t) {
    // The table was never made, so the dictionary still has to be released separately.
    QNTP_dict_delete(names);
    return 0;
  }
  t->count = QNTP_dict_size(names);
  for (uint32_t i = 1; i <= t->count; ++i) {
    QNTP_doublearray *a = nullptr;
    int64_t r = QNTP_doublearray_read(file, &a, swap);
    if (r == 0 || !a || !QNTP_voidparray_add(t->arrays, a)) {
      // This array did not get into the table; deleting the table below releases the earlier ones
      // and the dictionary.
      QNTP_doublearray_delete(a);
      t->count = i - 1;
      QNTP_str2doublearray_delete(t);
      return 0;
    }
    got += r;
  }
  *out = t;
  return got;
}

QNTP_str2doublearray *QNTP_str2doublearray_new_fromfile(const char *path, int swap) {
  if (!path) return nullptr;
  FILE *f = fopen(path, "rb");
  if (!f) return nullptr;
  QNTP_str2doublearray *t = nullptr;
  // The size field is read here for the check and then stepped back over, because
  // QNTP_str2doublearray_read expects to start at it.
  int64_t size = QNTP_filesize(f);
  int32_t total = 0;
  // A file shorter than the size it claims is refused before anything else is read.
  if (size >= 4 && QNTP_int_read(f, &total, 1, swap) == 1 &&
      static_cast<uint64_t>(size) >= static_cast<uint32_t>(total) &&
      fseeko(f, -4, SEEK_CUR) == 0)
    QNTP_str2doublearray_read(f, &t, swap);
  fclose(f);
  return t;
}

// The whole form is built in memory first, so a table that cannot be stored leaves an existing
// file untouched.
int QNTP_str2doublearray_tofile(const QNTP_str2doublearray *table, const char *path, int swap) {
  if (!table || !path) return 0;
  uint64_t total = stored_size(table);
  if (total == 0) return 0;
  char *buf = static_cast<char *>(QNTP_malloc(total));
  if (!buf) return 0;
  QNTP_str2doublearray_write(table, buf, swap);
  FILE *f = fopen(path, "wb");
  int ok = 0;
  if (f) {
    ok = fwrite(buf, 1, total, f) == total;
    // Buffered bytes may fail to reach the file until fclose, so its result counts too; it stands
    // first so that the file is closed even after a short write.
    ok = (fclose(f) == 0) && ok;
  }
  QNTP_free(buf);
  return ok;
}

QNTP_str2doublearray *QNTPPy_str2doublearray_load(const char *path) {
  return QNTP_str2doublearray_new_fromfile(path, 0);
}

// The writing call returns 0 whether or not anything was written, and holder->size is neither read
// nor set.
uint64_t QNTPPy_str2doublearray_write(const QNTP_str2doublearray *table, QNTPPy_holder *holder) {
  if (!holder) return QNTP_str2doublearray_write_sz(table);
  QNTP_str2doublearray_write(table, holder->buffer, 0);
  return 0;
}

}  // extern "C"
