// The letter-to-sound manager: named model entries shared between clones by reference counts,
// its stored text, the lookup of a word, and adding model files to a data base.
#include "textdata/qntp_ltsmgr.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/qntp_char.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_strarray.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tperror.h"
#include "textdata/qntp_tpobj.h"

namespace {

const char kManagerName[] = "TPOBJ_LTSMGR:DEFAULT";
// Goes in front of the names of compact models only. It is already upper case, so folding the
// joined name leaves it unchanged.
const char kModelPrefix[] = "TPOBJ_CCART:";

// A null name becomes the empty string, and a longer one keeps its first QNTP_LTSMGR_NAME_MAX
// bytes. Entries added at run time and their container objects both go through this cut, so the
// two stay in step for long names.
std::string cut_name(const char *name) {
  std::string s(name ? name : "");
  if (s.size() > QNTP_LTSMGR_NAME_MAX) s.resize(QNTP_LTSMGR_NAME_MAX);
  return s;
}

// Folds ASCII letters only, whatever the locale; the bytes of multi-byte characters pass through
// unchanged.
std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string upper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The container object an entry of this name and kind is bound to.
std::string object_name(const char *name, uint32_t kind) {
  // "en_gb" of kind QNTP_LTSMGR_CCART gives "TPOBJ_CCART:EN_GB"; with any other kind it gives
  // plain "EN_GB".
  return upper((kind == QNTP_LTSMGR_CCART ? std::string(kModelPrefix) : std::string()) + cut_name(name));
}

bool same_name(const char *a, const char *b) {
  // A null name matches nothing, not even another null.
  if (!a || !b) return false;
  return lower(a) == lower(b);
}

// Returns the index of the first entry whose name matches without regard to ASCII case, or -1.
int64_t find(const QNTP_ltsmgr *m, const char *name) {
  uint32_t n = QNTP_voidparray_sz(m->entries);
  for (uint32_t i = 0; i < n; ++i)
    if (same_name(QNTP_ltsmgr_entry_at(m, i)->name, name)) return i;
  return -1;
}

// Index of the last loaded object of that name, -1 when none.
int64_t find_object(QNTP_tpdb *db, const std::string &name) {
  // Runs from the end so that the newest of several equal names wins. The index is signed so that
  // the loop can pass 0 and stop. The comparison is exact, so the name must come from object_name,
  // already in upper case.
  for (int64_t i = static_cast<int64_t>(QNTP_strarray_sz(db->names)) - 1; i >= 0; --i)
    if (name == QNTP_strarray_idx(db->names, i)) return i;
  return -1;
}

}  // namespace

extern "C" {

// The reference count is not set here: whoever creates an entry sets it to 1 before using it.
QNTP_ltsmgr_entry *QNTP_ltsmgr_entry_new(void) {
  return static_cast<QNTP_ltsmgr_entry *>(QNTP_malloc(sizeof(QNTP_ltsmgr_entry)));
}

QNTP_ltsmgr_entry *QNTP_ltsmgr_entry_clone(QNTP_ltsmgr_entry *entry) {
  if (!entry) return nullptr;
  // No copy is made: the same entry comes back, and every clone has to be matched by one
  // QNTP_ltsmgr_entry_delete.
  ++entry->references;
  return entry;
}

int32_t QNTP_ltsmgr_entry_delete(QNTP_ltsmgr_entry *entry) {
  if (!entry) return -1;
  // The count is unsigned, so the test stops a zero from wrapping round; an entry with count zero
  // is freed like one whose last reference goes.
  if (entry->references > 0) --entry->references;
  int32_t left = static_cast<int32_t>(entry->references);
  if (left == 0) {
    // Normally the model belongs to the data base's container and outlives the entry. Only an
    // entry marked as owner, after its object left the container, frees it.
    if (entry->owned && entry->kind == QNTP_LTSMGR_CCART)
      QNTP_ccart_delete(static_cast<QNTP_ccart *>(entry->model));
    QNTP_free(entry->name);
    QNTP_free(entry);
  }
  return left;
}

QNTP_ltsmgr *QNTP_ltsmgr_new(void) {
  QNTP_ltsmgr *m = static_cast<QNTP_ltsmgr *>(QNTP_malloc(sizeof(QNTP_ltsmgr)));
  if (!m) return nullptr;
  m->entries = QNTP_voidparray_newcustom(0, 16, 16);
  if (!m->entries) {
    QNTP_free(m);
    return nullptr;
  }
  return m;
}

void QNTP_ltsmgr_delete(QNTP_ltsmgr *manager) {
  if (!manager) return;
  uint32_t n = QNTP_voidparray_sz(manager->entries);
  // Drops one reference per entry, so entries shared with a clone of this manager live on.
  for (uint32_t i = 0; i < n; ++i) QNTP_ltsmgr_entry_delete(QNTP_ltsmgr_entry_at(manager, i));
  QNTP_voidparray_delete(manager->entries);
  QNTP_free(manager->text);
  QNTP_free(manager);
}

uint32_t QNTP_ltsmgr_sz(const QNTP_ltsmgr *manager) {
  return manager ? QNTP_voidparray_sz(manager->entries) : 0;
}

QNTP_ltsmgr_entry *QNTP_ltsmgr_entry_at(const QNTP_ltsmgr *manager, int64_t i) {
  if (!manager) return nullptr;
  return static_cast<QNTP_ltsmgr_entry *>(QNTP_voidparray_idx(manager->entries, i));
}

// Parses blank-separated items "name:kind". "english:1 old" gives a compact-model entry "english"
// and an entry "old" of kind 0. The models stay unbound until QNTP_tpobj_ltsmgr_pstload looks them
// up by name. Null text gives an empty manager.
QNTP_ltsmgr *QNTP_deserialise_ltsmgr(const char *text) {
  QNTP_ltsmgr *m = QNTP_ltsmgr_new();
  if (!m || !text) return m;
  m->text = QNTP_strdup(text);
  bool ok = m->text != nullptr;
  int32_t n = QNTP_strlen(text);
  int32_t i = 0;
  while (ok && i < n) {
    while (i < n && QNTP_is_whitespace(text[i])) ++i;
    int32_t start = i;
    while (i < n && !QNTP_is_whitespace(text[i])) ++i;
    // Only white space was left at the end of the text.
    if (i == start) break;
    // Without a colon this stops at the end of the item, and the whole item is the name.
    int32_t colon = start;
    while (colon < i && text[colon] != ':') ++colon;
    QNTP_ltsmgr_entry *e = QNTP_ltsmgr_entry_new();
    ok = e != nullptr;
    if (!ok) break;
    e->name = QNTP_strndup(text + start, colon - start);
    // The bound keeps the look-ahead inside the item, so "name:" at its end is kind 0.
    e->kind = colon + 1 < i && text[colon + 1] == '1' ? QNTP_LTSMGR_CCART : 0;
    e->references = 1;
    ok = e->name && QNTP_voidparray_add(m->entries, e);
    // This entry is not in the array, so deleting the manager below would not reach it.
    if (!ok) {
      QNTP_free(e->name);
      QNTP_free(e);
    }
  }
  if (!ok) {
    QNTP_ltsmgr_delete(m);
    return nullptr;
  }
  return m;
}

QNTP_ltsmgr *QNTP_ltsmgr_clone(const QNTP_ltsmgr *manager) {
  if (!manager) return nullptr;
  QNTP_ltsmgr *m = QNTP_ltsmgr_new();
  if (!m) return nullptr;
  uint32_t n = QNTP_voidparray_sz(manager->entries);
  for (uint32_t i = 0; i < n; ++i) {
    QNTP_ltsmgr_entry *e = QNTP_ltsmgr_entry_at(manager, i);
    // The reference is counted only once the new array holds the entry. If adding fails, deleting
    // the half-filled clone therefore gives back exactly the references it took.
    if (!QNTP_voidparray_add(m->entries, e)) {
      QNTP_ltsmgr_delete(m);
      return nullptr;
    }
    QNTP_ltsmgr_entry_clone(e);
  }
  return m;
}

const char *QNTP_ltsmgr_lookup(QNTP_ltsmgr *manager, const char *word, const char *name,
                               QNTP_logger *logger, QNTP_dystr *padded, QNTP_dystr *output,
                               QNTP_lexmgr *lexmgr, QNTP_complkp_lkp *context,
                               const char *lang) {
  if (!manager || QNTP_ltsmgr_sz(manager) == 0) return QNTP_EMPTY_STRING;
  int64_t i = name ? find(manager, name) : -1;
  // A null or unknown name falls back to the first entry, which makes position 0 the default
  // model.
  QNTP_ltsmgr_entry *e = QNTP_ltsmgr_entry_at(manager, i < 0 ? 0 : i);
  if (!e || e->kind != QNTP_LTSMGR_CCART || !e->model) return QNTP_EMPTY_STRING;
  return QNTP_runccart(static_cast<QNTP_ccart *>(e->model), word, logger, 0, padded, output,
                       lexmgr, context, lang);
}

int QNTP_ltsmgr_remove_ltsentry(QNTP_ltsmgr *manager, const char *name) {
  if (!manager || !name) return 0;
  // The name is cut in the same way as when an entry is added, so an overlong name still finds its
  // entry.
  int64_t i = find(manager, lower(cut_name(name)).c_str());
  if (i < 0) return 0;
  // The entry leaves the array before its reference is dropped, as that may free it.
  QNTP_ltsmgr_entry *e = static_cast<QNTP_ltsmgr_entry *>(QNTP_voidparray_remove_item(manager->entries, i));
  QNTP_ltsmgr_entry_delete(e);
  return 1;
}

int QNTP_ltsmgr_add_ltsentry(QNTP_ltsmgr *manager, void *model, const char *name,
                             int32_t position) {
  if (!manager || !name) return 0;
  QNTP_ltsmgr_entry *e = QNTP_ltsmgr_entry_new();
  if (!e) return 0;
  try {
    e->name = QNTP_strdup(lower(cut_name(name)).c_str());
  } catch (...) {
    // Building the string may throw; a null name sends this case down the common failure path and
    // keeps the exception out of the C interface.
    e->name = nullptr;
  }
  e->model = model;
  e->kind = QNTP_LTSMGR_CCART;
  e->references = 1;
  uint32_t n = QNTP_voidparray_sz(manager->entries);
  int ok = e->name != nullptr;
  // With three entries, position -1 or 3 appends, while 0 puts the new entry first and so makes it
  // the default.
  if (ok)
    ok = position < 0 || static_cast<uint32_t>(position) >= n
             ? QNTP_voidparray_add(manager->entries, e)
             : QNTP_voidparray_insert_item(manager->entries, e, position);
  // The model is not freed on failure; it stays with the caller.
  if (!ok) {
    QNTP_free(e->name);
    QNTP_free(e);
  }
  return ok;
}

int QNTP_ltsmgr_add_lts(QNTP_tpdb *db, QNTP_ltsmgr *manager, const char *path, const char *name,
                        int32_t position, int32_t kind) {
  if (!db || !manager || !path || !name || !QNTP_fileexists(path)) return 0;
  try {
    QNTP_ccart *model = nullptr;
    // Any other kind leaves the model null and ends in a return of 0.
    if (kind == QNTP_LTSMGR_STORED) {
      FILE *f = std::fopen(path, "rb");
      if (!f) return 0;
      QNTP_ccart_read(f, &model, db->swap);
      std::fclose(f);
    } else if (kind == QNTP_LTSMGR_TEXT) {
      model = QNTP_ccart_readtxt(path);
    }
    if (!model) return 0;
    std::string objname = object_name(name, QNTP_LTSMGR_CCART);
    if (!db->names || !db->objects) {
      QNTP_ccart_delete(model);
      return 0;
    }
    int64_t old = find_object(db, objname);
    if (old >= 0) {
      // Fetched before the removal, because the index then no longer refers to this object.
      void *taken = QNTP_voidparray_idx(db->objects, old);
      // Names and objects are parallel arrays, so the same index has to go from both.
      QNTP_strarray_remove_item(db->names, old);
      QNTP_voidparray_remove_item(db->objects, old);
      // The object leaves the container; the entry that held it frees it once no clone holds
      // the entry any more. Shared by another entry of this manager, it is left alone.
      int64_t e = find(manager, lower(cut_name(name)).c_str());
      int holders = 0;
      for (uint32_t i = 0; i < QNTP_ltsmgr_sz(manager); ++i)
        if (QNTP_ltsmgr_entry_at(manager, i)->model == taken) ++holders;
      if (e >= 0 && holders == 1 && QNTP_ltsmgr_entry_at(manager, e)->model == taken)
        QNTP_ltsmgr_entry_at(manager, e)->owned = 1;
      // Must follow the ownership mark above: dropping the last reference is what frees the
      // replaced model.
      QNTP_ltsmgr_remove_ltsentry(manager, name);
    }
    if (!QNTP_strarray_add(db->names, objname.c_str(), -1)) {
      QNTP_ccart_delete(model);
      return 0;
    }
    if (!QNTP_voidparray_add(db->objects, model)) {
      // Takes the name just added back out, so that both arrays keep equal length.
      QNTP_strarray_remove_item(db->names, QNTP_strarray_sz(db->names) - 1);
      QNTP_ccart_delete(model);
      return 0;
    }
    return QNTP_ltsmgr_add_ltsentry(manager, model, name, position);
  } catch (...) {
    return 0;
  }
}

int QNTP_tpdb_add_lts_type(QNTP_tpdb *db, const char *path, const char *name, int32_t position,
                           int32_t kind) {
  if (!db || !path) return 0;
  QNTP_ltsmgr *manager = static_cast<QNTP_ltsmgr *>(QNTP_tpdb_get_tpdata(db, kManagerName));
  if (!manager) return 0;
  if (kind == QNTP_LTSMGR_DETECT) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return 0;
    // Exactly the 13 characters of "Number_Trees:" with no room for a NUL, hence the memcmp. A
    // file too short to fill it gets kind 0.
    char head[13];
    size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (got == sizeof head)
      kind = std::memcmp(head, "Number_Trees:", sizeof head) == 0 ? QNTP_LTSMGR_TEXT : QNTP_LTSMGR_STORED;
    else
      kind = 0;
  }
  if (kind != QNTP_LTSMGR_STORED && kind != QNTP_LTSMGR_TEXT) {
    QNTP_errout_printf("Warning: unknown lexicon type %d, ignored.\n", kind);
    return 0;
  }
  return QNTP_ltsmgr_add_lts(db, manager, path, name, position, kind);
}

int QNTP_tpdb_add_lts(QNTP_tpdb *db, const char *path, const char *name, int32_t position) {
  return QNTP_tpdb_add_lts_type(db, path, name, position, QNTP_LTSMGR_DETECT);
}

// The registry's operations: the payload is the manager's text.
void *QNTP_tpobj_ltsmgr_load(QNTP_tpdb *db, int64_t offset) {
  if (!db) return nullptr;
  uint32_t length = QNTP_read_int(db, offset);
  char *text = QNTP_tpdb_read_payload(db, length);
  if (!text) {
    QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file", "TPOBJ_LTSMGR");
    return nullptr;
  }
  // The manager copies the text and the names out of it, so the buffer can be freed right after.
  QNTP_ltsmgr *m = QNTP_deserialise_ltsmgr(text);
  QNTP_free(text);
  return m;
}

void QNTP_tpobj_ltsmgr_pstload(QNTP_tpdb *db, void *object) {
  QNTP_ltsmgr *m = static_cast<QNTP_ltsmgr *>(object);
  if (!db || !m) return;
  uint32_t n = QNTP_ltsmgr_sz(m);
  for (uint32_t i = 0; i < n; ++i) {
    QNTP_ltsmgr_entry *e = QNTP_ltsmgr_entry_at(m, i);
    try {
      // Binds by the name built from the entry's name and kind. An entry left with a null model
      // makes QNTP_ltsmgr_lookup return the empty string.
      e->model = QNTP_tpdb_get_tpdata(db, object_name(e->name, e->kind).c_str());
    } catch (...) {
      e->model = nullptr;
    }
    // Resets the count, so this step has to run before any clone shares the entries.
    e->references = 1;
  }
}

void QNTP_tpobj_ltsmgr_delete(void *object) { QNTP_ltsmgr_delete(static_cast<QNTP_ltsmgr *>(object)); }

// Writes nothing and reports 0.
int64_t QNTP_tpobj_ltsmgr_write(void *, void *, int) { return 0; }

}  // extern "C"
