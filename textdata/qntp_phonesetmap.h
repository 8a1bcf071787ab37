// Phone-set maps: an integer per phone name of a voice, a viseme number for lip animation or a
// phone id that a host speech interface expects. Four maps are built in; a voice may bring its
// own of each name as a text object.
#ifndef QN_TEXTDATA_QNTP_PHONESETMAP_H
#define QN_TEXTDATA_QNTP_PHONESETMAP_H

#include <stdint.h>

#include "foundation/qntp_dict.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_intarray.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_tpdb QNTP_tpdb;

typedef struct QNTP_phonesetmap {
  char *name;       // MAPPING_NAME
  char *version;
  char *val_types;  // VAL_TYPES
  QNTP_dict *phones;       // phone name to its 1-based entry index
  QNTP_intarray *values;   // element 0 is -1, element i the value of phone i
  int32_t nr_phones;
} QNTP_phonesetmap;

// Object names are formed in a buffer of this size, so map names have at most 109 bytes.
#define QNTP_PHONESETMAP_OBJNAME_SZ 128

// The map of a text form (length < 0: NUL-terminated); NULL for NULL, empty or invalid text.
QNTP_phonesetmap *QNTP_phonesetmap_new(const char *text, int64_t length);
// The built-in map of that name, any letter case: "SAPI_VISEMES", "DISNEY_VISEMES",
// "SAPI_PHONEIDS", "MAC_PHONEIDS"; NULL for another name.
QNTP_phonesetmap *QNTP_phonesetmap_new_default(const char *name);
// The voice's TPOBJ_PHONESETMAP:<name> when it exists and parses, else the built-in map.
QNTP_phonesetmap *QNTP_tpdb_get_phonesetmapping(QNTP_tpdb *db, const char *name);
void QNTP_phonesetmap_delete(QNTP_phonesetmap *map);

// -1 for an unknown phone, a NULL map or a NULL phone (length < 0: NUL-terminated).
int32_t QNTP_phonesetmap_lookup(const QNTP_phonesetmap *map, const char *phone, int32_t length);
const char *QNTP_phonesetmap_phone_idx(const QNTP_phonesetmap *map, int32_t i);
int32_t QNTP_phonesetmap_val_idx(const QNTP_phonesetmap *map, int32_t i);
int32_t QNTP_phonesetmap_sz(const QNTP_phonesetmap *map);

void QNTP_phonesetmap_print(const QNTP_phonesetmap *map, QNTP_dystr *out);
void QNTP_phonesetmap_printl(const QNTP_phonesetmap *map, QNTP_dystr *out);
void QNTP_phonesetmap_printf(const QNTP_phonesetmap *map);

#ifdef __cplusplus
}
#endif

#endif
