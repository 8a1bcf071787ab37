// Abbreviation dictionaries: entries, the text and byte forms, the registry entries of
// TPOBJ_ABBREV, and replacing a data base's dictionary from a user file.
#include "textdata/qntp_abbdict.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "textdata/qntp_tpdb_objects.h"
#include "textdata/qntp_tperror.h"
#include "textdata/qntp_tpobj.h"
#include "textdata/qntp_userfile_internal.h"

namespace {

// Takes ownership of the map: it is deleted here when the dictionary cannot be allocated. A null
// map gives a null dictionary, so callers can pass a constructor's result straight in.
QNTP_abbdict *wrap(QNTP_hashstrarray *map) {
  if (!map) return nullptr;
  QNTP_abbdict *d = static_cast<QNTP_abbdict *>(QNTP_malloc(sizeof(QNTP_abbdict)));
  if (!d) {
    QNTP_hashstrarray_delete(map);
    return nullptr;
  }
  d->map = map;
  return d;
}

// Every stored entry carries its flag character: one without is no entry at all.
bool entries_sound(const QNTP_hashstrarray *map) {
  uint32_t n = QNTP_hashstrarray_sz(map);
  for (uint32_t i = 0; i < n; ++i) {
    const char *e = QNTP_hashstrarray_entry(map, i);
    // An empty entry holds just its terminator, so stepping over the flag character would leave
    // the string.
    if (!e || !e[0]) return false;
  }
  return true;
}

// Parses one line; on success the abbreviation and the stored expansion through the outs.
int load_line(QNTP_abbdict *dict, const char *line, int32_t len, std::string *abbrev) {
  if (!dict || !line) return 0;
  if (len < 0) len = static_cast<int32_t>(std::strlen(line));
  // A NUL inside the given length ends the line early, so no field runs past it.
  len = static_cast<int32_t>(strnlen(line, static_cast<size_t>(len)));
  if (len == 0 || line[0] == '#') return 0;
  int32_t l0 = 0, l1 = 0, l2 = 0;
  const char *word = QNTP_strfield(line, len, 0, &l0);
  const char *flagf = QNTP_strfield(line, len, 1, &l1);
  const char *exp = QNTP_strfield(line, len, 2, &l2);
  if (!word || !exp) return 0;
  // The first character of the field decides: "1" and "10" set the flag, "0" and "yes" leave it
  // clear.
  int flag = flagf && l1 > 0 && flagf[0] == '1';
  // The line end belongs to the line, not to the expansion.
  int32_t explen = static_cast<int32_t>(line + len - exp);
  while (explen > 0 && (exp[explen - 1] == '\n' || exp[explen - 1] == '\r')) --explen;
  // For "Dr\t1\tDoctor Who\r\n" the expansion starts at 12 remaining bytes and is cut to 10,
  // giving "Doctor Who" with the flag set.
  if (!QNTP_abbdict_add(dict, word, l0, exp, explen, flag)) return 0;
  if (abbrev) abbrev->assign(word, static_cast<size_t>(l0));
  return 1;
}

}  // namespace

extern "C" {

// A capacity of zero or less becomes 128.
QNTP_abbdict *QNTP_abbdict_new(int32_t capacity) {
  return wrap(QNTP_hashstrarray_new(capacity > 0 ? capacity : 128));
}

void QNTP_abbdict_delete(QNTP_abbdict *dict) {
  if (!dict) return;
  QNTP_hashstrarray_delete(dict->map);
  QNTP_free(dict);
}

uint32_t QNTP_abbdict_sz(const QNTP_abbdict *dict) {
  return dict ? QNTP_hashstrarray_sz(dict->map) : 0;
}

// Puts the flag character in front of the expansion so that the map holds one string per entry. A
// negative explen means the expansion ends at its NUL; longer expansions are cut, not refused.
int QNTP_abbdict_add(QNTP_abbdict *dict, const char *word, int32_t wordlen,
                     const char *expansion, int32_t explen, int flag) {
  if (!dict || !word || !expansion) return 0;
  if (explen < 0) explen = static_cast<int32_t>(std::strlen(expansion));
  if (explen > QNTP_ABBDICT_MAX_EXPANSION) explen = QNTP_ABBDICT_MAX_EXPANSION;
  // Room for the flag character, 253 bytes of expansion and the terminator, 255 in all.
  char entry[QNTP_ABBDICT_MAX_EXPANSION + 2];
  entry[0] = flag ? 't' : 'f';
  std::memcpy(entry + 1, expansion, static_cast<size_t>(explen));
  entry[explen + 1] = 0;
  // The stored length counts the flag character but not the terminator.
  QNTP_hashstrarray_add(dict->map, word, wordlen, entry, explen + 1);
  return 1;
}

// Returns a pointer one character into the map's entry, past the flag, so the caller must not free
// it.
const char *QNTP_abbdict_lookup(const QNTP_abbdict *dict, const char *word, int32_t wordlen,
                                int *flag) {
  // Cleared before any test, so a miss leaves 0 and not the caller's old value.
  if (flag) *flag = 0;
  if (!dict || !word) return nullptr;
  const char *e = QNTP_hashstrarray_lookup(dict->map, word, wordlen);
  if (!e || !e[0]) return nullptr;
  if (flag) *flag = e[0] == 't';
  return e + 1;
}

int QNTP_abbrev_loadline(QNTP_abbdict *dict, const char *line, int32_t len) {
  return load_line(dict, line, len, nullptr);
}

// A null file gives an empty dictionary; null comes back when the dictionary itself cannot be
// made. Lines that do not parse are passed over.
QNTP_abbdict *QNTP_abbrev_loadcustom(FILE *file, int32_t limit) {
  QNTP_abbdict *dict = QNTP_abbdict_new(128);
  if (!dict || !file) return dict;
  qn::tp::for_each_user_line<QNTP_ABBDICT_LINE_SZ>(
      file, limit, [dict](const char *piece, int32_t len) { load_line(dict, piece, len, nullptr); });
  return dict;
}

// Splits the text at newlines, adds each line that parses and dumps what was stored for it.
QNTP_abbdict *QNTP_deserialise_abbrev(const char *text) {
  if (!text) return nullptr;
  size_t total = std::strlen(text);
  int32_t lines = 1;
  // Newlines plus one is an upper bound on the entries, since comments and blank lines are counted
  // too: "a\nb" gives 2.
  for (size_t i = 0; i < total; ++i) lines += text[i] == '\n';
  QNTP_abbdict *dict = QNTP_abbdict_new(lines);
  if (!dict) return nullptr;
  const char *p = text, *end = text + total;
  int number = 0;
  std::string abbrev;
  while (p < end) {
    const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char *stop = nl ? nl : end;
    if (load_line(dict, p, static_cast<int32_t>(stop - p), &abbrev)) {
      int flag = 0;
      // The expansion is looked up again rather than taken from the line, so the dump shows it as
      // stored, after any cut.
      const char *exp = QNTP_abbdict_lookup(dict, abbrev.c_str(), static_cast<int32_t>(abbrev.size()), &flag);
      QNTP_dump_printf("ABB %i %s %s \n", number, abbrev.c_str(), exp ? exp : "");
    }
    // Skipped lines count as well, so the dumped number is the line's place in the text, starting
    // at 0.
    ++number;
    p = nl ? nl + 1 : end;
  }
  return dict;
}

QNTP_abbdict *QNTP_abbrev_readtxt(const char *path) {
  char *text = path ? QNTP_read_file_to_str(path) : nullptr;
  if (!text) {
    QNTP_dump_printf("Can't open file: %s\n", path ? path : "(null)");
    return nullptr;
  }
  QNTP_abbdict *dict = QNTP_deserialise_abbrev(text);
  QNTP_free(text);
  return dict;
}

// Writes the form load_line reads: tabs between the fields, and '1' or '0' for the stored 't' or
// 'f'. A null dictionary leaves an empty file.
int QNTP_abbrev_writetxt(const QNTP_abbdict *dict, const char *path) {
  if (!path) return 0;
  FILE *f = std::fopen(path, "w");
  if (!f) return 0;
  uint32_t n = QNTP_abbdict_sz(dict);
  for (uint32_t i = 0; i < n; ++i) {
    const char *key = QNTP_hashstrarray_key(dict->map, i);
    const char *e = QNTP_hashstrarray_entry(dict->map, i);
    if (!key || !e || !e[0]) continue;
    std::fprintf(f, "%s\t%c\t%s\n", key, e[0] == 't' ? '1' : '0', e + 1);
  }
  std::fclose(f);
  return 1;
}

QNTP_abbdict *QNTP_abbrev_load(FILE *file, int swap) {
  QNTP_hashstrarray *map = nullptr;
  if (!file || QNTP_hashstrarray_read(file, &map, swap) <= 0 || !map) return nullptr;
  // Checked before wrapping, and a refused map is still this function's to delete.
  if (!entries_sound(map)) {
    QNTP_hashstrarray_delete(map);
    return nullptr;
  }
  return wrap(map);
}

QNTP_abbdict *QNTPPy_abbrev_load(const char *path) {
  if (!path) return nullptr;
  FILE *f = std::fopen(path, "rb");
  if (!f) return nullptr;
  QNTP_abbdict *d = QNTP_abbrev_load(f, 0);
  std::fclose(f);
  return d;
}

// Call with a null out to learn the size, then with a buffer of at least that size. The second
// call returns 1, not a byte count; 0 means failure.
uint64_t QNTPPy_abbrev_write(const QNTP_abbdict *dict, QNTP_fixedbuf *out) {
  if (!dict) return 0;
  uint64_t size = QNTP_hashstrarray_write_sz(dict->map);
  if (!out) return size;
  if (!out->data || out->size < size) return 0;
  QNTP_hashstrarray_write(dict->map, reinterpret_cast<char *>(out->data), 0);
  return 1;
}

// The new dictionary is loaded before the old one is touched, so a file that cannot be opened
// changes nothing.
int QNTP_tpdb_replace_abbreviations(QNTP_tpdb *db, const char *path, const char *name) {
  if (!db || !path || !name) return 0;
  FILE *f = std::fopen(path, "rb");
  if (!f) return 0;
  int64_t size = QNTP_filesize(f);
  QNTP_abbdict *dict = QNTP_abbrev_loadcustom(f, size > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(size));
  std::fclose(f);
  if (!dict) return 0;
  char objname[128];
  QNTP_tpdb_object_name("TPOBJ_ABBREV", name, objname);
  // The dictionary it replaces may still be held by channels until they fetch their objects
  // again: it is retired, and freed with the handle (or by QNTP_tpdb_free_retired).
  QNTP_tpdb_retire_object(db, objname);
  // The data base takes the dictionary when the append succeeds; otherwise it is still owned here.
  if (!QNTP_tpdb_append_object(db, objname, dict)) {
    QNTP_abbdict_delete(dict);
    return 0;
  }
  return 1;
}

int QNTP_tpdb_replace_custom_abbreviations(QNTP_tpdb *db, const char *path) {
  return QNTP_tpdb_replace_abbreviations(db, path, "CUSTOM");
}

void *QNTP_tpobj_abbrev_load(QNTP_tpdb *db, int64_t offset) {
  if (!db || !db->file) return nullptr;
  // Read for its effect on the file position: the stored map follows this word, and the value
  // itself is not used.
  QNTP_read_int(db, offset);
  QNTP_abbdict *d = QNTP_abbrev_load(db->file, db->swap);
  int64_t here = ftello(db->file);
  // The map reader is not told where the object ends, so the position is compared afterwards. Past
  // obj_end, it has consumed bytes that are not this object's.
  if (d && (here < 0 || here > db->obj_end)) {
    QNTP_abbdict_delete(d);
    d = nullptr;
  }
  if (!d) QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                                "TPOBJ_ABBREV");
  return d;
}

// A dictionary refers to no other object, so there is nothing to connect after loading.
void QNTP_tpobj_abbrev_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_abbrev_delete(void *object) { QNTP_abbdict_delete(static_cast<QNTP_abbdict *>(object)); }

// A null buffer asks for the size; with a buffer the map is written and 1 returned.
int64_t QNTP_tpobj_abbrev_write(void *object, void *buffer, int swap) {
  const QNTP_abbdict *d = static_cast<const QNTP_abbdict *>(object);
  if (!d) return 0;
  if (!buffer) return static_cast<int64_t>(QNTP_hashstrarray_write_sz(d->map));
  QNTP_hashstrarray_write(d->map, static_cast<char *>(buffer), swap);
  return 1;
}

}  // extern "C"
