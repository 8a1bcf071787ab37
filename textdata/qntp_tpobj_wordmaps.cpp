// Registry entries of the word maps that the homograph tagger (TPOBJ_HOMTAGS), the reduction
// stage (TPOBJ_RRULES), the archiphone stage (TPOBJ_ARCHIS: rule to replacement), the Japanese
// accent stage (TPOBJ_JPACCENT: pattern to replacement) and the fixed-record outputs (TPOBJ_KTPHONEMAP, TPOBJ_KTPOSMAP: phone
// names and part-of-speech tags to the client's decimal codes) read: each payload is one stored
// QNTP_hashstrarray after the container's length word.
#include <cstdio>

#include "foundation/qntp_hashstrarray.h"
#include "foundation/qntp_mem.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tperror.h"
#include "textdata/qntp_tpobj.h"

namespace {

// The payload is read whole and parsed from memory, so that no part of the map can reach past
// the object.
void *load_map(QNTP_tpdb *db, int64_t offset, const char *type) {
  if (!db) return nullptr;
  uint32_t length = QNTP_read_int(db, offset);
  char *payload = QNTP_tpdb_read_payload(db, length);
  QNTP_hashstrarray *map = nullptr;
  if (payload && length > 0) {
    FILE *f = fmemopen(payload, length, "rb");
    if (f) {
      if (!QNTP_hashstrarray_read(f, &map, db->swap)) map = nullptr;
      std::fclose(f);
    }
  }
  QNTP_free(payload);
  if (!map) QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file", type);
  return map;
}

int64_t write_map(void *object, void *buffer, int swap) {
  QNTP_hashstrarray *map = static_cast<QNTP_hashstrarray *>(object);
  if (!map) return 0;
  uint64_t need = QNTP_hashstrarray_write_sz(map);
  if (!need) return 0;
  if (!buffer) return static_cast<int64_t>(need);
  char *p = static_cast<char *>(buffer);
  return QNTP_hashstrarray_write(map, p, swap) == p ? 0 : 1;
}

}  // namespace

extern "C" {

void *QNTP_tpobj_homtags_load(QNTP_tpdb *db, int64_t offset) {
  return load_map(db, offset, "TPOBJ_HOMTAGS");
}

void QNTP_tpobj_homtags_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_homtags_delete(void *object) {
  QNTP_hashstrarray_delete(static_cast<QNTP_hashstrarray *>(object));
}

int64_t QNTP_tpobj_homtags_write(void *object, void *buffer, int swap) {
  return write_map(object, buffer, swap);
}

void *QNTP_tpobj_rrules_load(QNTP_tpdb *db, int64_t offset) {
  return load_map(db, offset, "TPOBJ_RRULES");
}

void QNTP_tpobj_rrules_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_rrules_delete(void *object) {
  QNTP_hashstrarray_delete(static_cast<QNTP_hashstrarray *>(object));
}

int64_t QNTP_tpobj_rrules_write(void *object, void *buffer, int swap) {
  return write_map(object, buffer, swap);
}

void *QNTP_tpobj_ktphonemap_load(QNTP_tpdb *db, int64_t offset) {
  return load_map(db, offset, "TPOBJ_KTPHONEMAP");
}

void QNTP_tpobj_ktphonemap_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_ktphonemap_delete(void *object) {
  QNTP_hashstrarray_delete(static_cast<QNTP_hashstrarray *>(object));
}

int64_t QNTP_tpobj_ktphonemap_write(void *object, void *buffer, int swap) {
  return write_map(object, buffer, swap);
}

void *QNTP_tpobj_ktposmap_load(QNTP_tpdb *db, int64_t offset) {
  return load_map(db, offset, "TPOBJ_KTPOSMAP");
}

void QNTP_tpobj_ktposmap_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_ktposmap_delete(void *object) {
  QNTP_hashstrarray_delete(static_cast<QNTP_hashstrarray *>(object));
}

int64_t QNTP_tpobj_ktposmap_write(void *object, void *buffer, int swap) {
  return write_map(object, buffer, swap);
}

void *QNTP_tpobj_archis_load(QNTP_tpdb *db, int64_t offset) {
  return load_map(db, offset, "TPOBJ_ARCHIS");
}

void QNTP_tpobj_archis_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_archis_delete(void *object) {
  QNTP_hashstrarray_delete(static_cast<QNTP_hashstrarray *>(object));
}

int64_t QNTP_tpobj_archis_write(void *object, void *buffer, int swap) {
  return write_map(object, buffer, swap);
}

void *QNTP_tpobj_jpaccent_load(QNTP_tpdb *db, int64_t offset) {
  return load_map(db, offset, "TPOBJ_JPACCENT");
}

void QNTP_tpobj_jpaccent_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_jpaccent_delete(void *object) {
  QNTP_hashstrarray_delete(static_cast<QNTP_hashstrarray *>(object));
}

int64_t QNTP_tpobj_jpaccent_write(void *object, void *buffer, int swap) {
  return write_map(object, buffer, swap);
}

}  // extern "C"
