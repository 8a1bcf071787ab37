// Retiring and appending loaded objects of a data base handle.
#include "textdata/qntp_tpdb_objects.h"

#include <cstring>
#include <string>

#include "foundation/qntp_strarray.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_tpobj.h"

extern "C" {

// Swaps loaded objects in a handle while older users may still hold the previous ones. A caller
// builds the full name, retires the current object under it and appends the new one, which later
// lookups by that name then find. Names and objects share positions, so every change keeps the two
// lists in step.
void QNTP_tpdb_object_name(const char *type, const char *name, char *out) {
  if (!out) return;
  out[0] = 0;
  if (!type) return;
  size_t t = std::strlen(type);
  // The cuts bound the result: 30 type bytes, the colon, 64 name bytes and the closing zero make
  // 96.
  if (t > 30) t = 30;
  std::memcpy(out, type, t);
  out[t++] = ':';
  size_t n = 0;
  if (name)
    for (; name[n] && n < 64; ++n) {
      char c = name[n];
      out[t + n] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
  out[t + n] = 0;
}

int QNTP_tpdb_retire_object(QNTP_tpdb *db, const char *fullname) {
  if (!db || !fullname || !db->names) return 0;
  const char *colon = std::strchr(fullname, ':');
  if (!colon) return 0;
  for (int64_t i = static_cast<int64_t>(QNTP_strarray_sz(db->names)) - 1; i >= 0; --i) {
    if (std::strcmp(QNTP_strarray_idx(db->names, i), fullname) != 0) continue;
    // The marker goes in after the colon, so "TPOBJ_LEXHASH:CUSTOM" becomes
    // "TPOBJ_LEXHASH:#RETIRED#CUSTOM". The type stays readable for the later delete, and the
    // object keeps its position.
    std::string retired(fullname, static_cast<size_t>(colon - fullname) + 1);
    retired += QNTP_TPDB_RETIRED;
    retired += colon + 1;
    return QNTP_strarray_replace(db->names, i, retired.c_str(), -1);
  }
  return 0;
}

int QNTP_tpdb_append_object(QNTP_tpdb *db, const char *fullname, void *object) {
  if (!db || !fullname || !db->names || !db->objects) return 0;
  if (!QNTP_strarray_add(db->names, fullname, -1)) return 0;
  // On failure the name is withdrawn and the object remains the caller's to free.
  if (!QNTP_voidparray_add(db->objects, object)) {
    QNTP_strarray_remove_item(db->names, QNTP_strarray_sz(db->names) - 1);
    return 0;
  }
  return 1;
}

int32_t QNTP_tpdb_free_retired(QNTP_tpdb *db) {
  if (!db || !db->names) return 0;
  int32_t freed = 0;
  // Walking backwards means that a removal shifts only entries already visited.
  for (int64_t i = static_cast<int64_t>(QNTP_strarray_sz(db->names)) - 1; i >= 0; --i) {
    const char *name = QNTP_strarray_idx(db->names, i);
    const char *colon = std::strchr(name, ':');
    if (!colon || std::strncmp(colon + 1, QNTP_TPDB_RETIRED, std::strlen(QNTP_TPDB_RETIRED)) != 0)
      continue;
    int type = QNTP_tpobj_type(name);
    void *object = QNTP_voidparray_idx(db->objects, i);
    if (type >= 0 && QNTP_TPOBJ_DELETE[type]) QNTP_TPOBJ_DELETE[type](object);
    QNTP_voidparray_delete_range(db->objects, i, 1);
    QNTP_strarray_remove_item(db->names, i);
    ++freed;
  }
  return freed;
}

int32_t QNTP_tpdb_count_objects(QNTP_tpdb *db, const char *fullname) {
  if (!db || !fullname || !db->names) return 0;
  int32_t n = 0;
  for (uint32_t i = 0; i < QNTP_strarray_sz(db->names); ++i)
    if (std::strcmp(QNTP_strarray_idx(db->names, i), fullname) == 0) ++n;
  return n;
}

}  // extern "C"
