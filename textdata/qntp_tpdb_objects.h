// Replacing loaded objects of a data base handle at run time (user lexicons and abbreviations).
//
// A replaced object may still be held by channels made before the replacement, which fetch their
// objects again only when they are reset. So it is not freed at once: it is retired, kept in the
// handle's lists under a name that no lookup matches, and freed with the handle, or earlier by
// QNTP_tpdb_free_retired once the caller knows every channel has fetched its objects again.
#ifndef QN_TEXTDATA_QNTP_TPDB_OBJECTS_H
#define QN_TEXTDATA_QNTP_TPDB_OBJECTS_H

#include <stdint.h>

#include "textdata/qntp_tpdb.h"

#ifdef __cplusplus
extern "C" {
#endif

// The marker that follows the colon of a retired object's name.
#define QNTP_TPDB_RETIRED "#RETIRED#"

// "TPOBJ_TYPE:" + the name cut to 64 bytes, ASCII upper case, into out (at least 96 bytes).
void QNTP_tpdb_object_name(const char *type, const char *name, char *out);
// Retires the last loaded object of that full name; 1 when there was one.
int QNTP_tpdb_retire_object(QNTP_tpdb *db, const char *fullname);
// Appends an object that the handle then owns (and frees by its type); 0 when memory runs out.
int QNTP_tpdb_append_object(QNTP_tpdb *db, const char *fullname, void *object);
// Frees every retired object; the number freed.
int32_t QNTP_tpdb_free_retired(QNTP_tpdb *db);
// Loaded objects of that full name (retired ones do not count).
int32_t QNTP_tpdb_count_objects(QNTP_tpdb *db, const char *fullname);

#ifdef __cplusplus
}
#endif

#endif
