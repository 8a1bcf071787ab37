// Registry entry of the archiphone table (TPOBJ_ARCHIS): one stored QNTP_hashstrarray from rule
// to replacement after the container's length word.
#include <cstdio>

#include "foundation/qntp_hashstrarray.h"
#include "foundation/qntp_mem.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tperror.h"
#include "textdata/qntp_tpobj.h"

extern "C" {

// The payload is read whole (the container checks the length against the bytes it has) and
// parsed from memory, so that no part of the table can reach past the object.
void *QNTP_tpobj_archis_load(QNTP_tpdb *db, int64_t offset) {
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
  if (!map) QNTP_logger_set_error(db->logger, 13, "Corrupted tpdb file", "TPOBJ_ARCHIS");
  return map;
}

void QNTP_tpobj_archis_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_archis_delete(void *object) {
  QNTP_hashstrarray_delete(static_cast<QNTP_hashstrarray *>(object));
}

int64_t QNTP_tpobj_archis_write(void *object, void *buffer, int swap) {
  QNTP_hashstrarray *map = static_cast<QNTP_hashstrarray *>(object);
  if (!map) return 0;
  uint64_t need = QNTP_hashstrarray_write_sz(map);
  if (!need) return 0;
  if (!buffer) return static_cast<int64_t>(need);
  char *p = static_cast<char *>(buffer);
  return QNTP_hashstrarray_write(map, p, swap) == p ? 0 : 1;
}

}  // extern "C"
