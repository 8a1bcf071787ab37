// Registry entries of the object types whose decoders live with their own families. Until a
// family brings its decoder, its objects cannot be read: the reader says so and gives NULL, and
// a load that meets such an object fails rather than handing out undecoded bytes.
// A family that brings its decoder deletes its line here.
#include <cstdio>

#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tperror.h"
#include "textdata/qntp_tpobj.h"

#define QNTP_TPOBJ_PENDING(t, type)                                                  \
  void *QNTP_tpobj_##t##_load(QNTP_tpdb *db, int64_t) {                              \
    if (db)                                                                          \
      QNTP_logger_set_error(db->logger, QNTP_ERR_TPDB_OBJECT,                        \
                            "Can't find io load for object", type);                  \
    return nullptr;                                                                  \
  }                                                                                  \
  void QNTP_tpobj_##t##_pstload(QNTP_tpdb *, void *) {}                              \
  void QNTP_tpobj_##t##_delete(void *) {}                                            \
  int64_t QNTP_tpobj_##t##_write(void *, void *, int) { return 0; }

// Every registered type has its decoder now; the next type without one gets its line here:
//   extern "C" { QNTP_TPOBJ_PENDING(name, "TPOBJ_NAME") }
