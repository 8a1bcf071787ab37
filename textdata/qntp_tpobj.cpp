// The registry tables, the type selection by name, and the configuration-text object.
#include "textdata/qntp_tpobj.h"

#include <cstring>

#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tpobj_text_internal.h"
#include "textdata/qntp_tperror.h"

extern "C" {

// The position is the type number of QNTP_TPOBJ_TYPE, for example 10 for "TPOBJ_LEXCOMP". The two
// KT names stand after LEXMGR, so the list is not sorted and must not be searched as if it were.
const char *const QNTP_TPOBJ_NAMES[QNTP_TPOBJ_NTYPES] = {
    "TPOBJ_ABBREV",    "TPOBJ_ARCHIS",     "TPOBJ_CARTLTS",  "TPOBJ_CCART",
    "TPOBJ_CONFIG",    "TPOBJ_DISAMCTXT",  "TPOBJ_HEADER",   "TPOBJ_HOMTAGS",
    "TPOBJ_INDEX",     "TPOBJ_JPACCENT",   "TPOBJ_LEXCOMP",  "TPOBJ_LEXHASH",
    "TPOBJ_LEXMGR",    "TPOBJ_KTPHONEMAP", "TPOBJ_KTPOSMAP", "TPOBJ_LTSMGR",
    "TPOBJ_NRULES",    "TPOBJ_PARAMDBMGR", "TPOBJ_PBREAK",   "TPOBJ_PHONESET",
    "TPOBJ_PHONESETMAP", "TPOBJ_POSSETS",  "TPOBJ_POSTAGS",  "TPOBJ_PRULES",
    "TPOBJ_RRULES",    "TPOBJ_SYLMAX",
};

// Pastes type and operation into a function name: (config, load) gives QNTP_tpobj_config_load.
#define QNTP_TPOBJ_ROW(t, op) QNTP_tpobj_##t##_##op
// One row list serves all four tables, so they cannot differ in order among themselves, but the
// list must still match QNTP_TPOBJ_NAMES. A new type needs its row at the same position in both
// and a higher QNTP_TPOBJ_NTYPES; a forgotten row would compile and leave a null last entry.
#define QNTP_TPOBJ_TABLE(op)                                                               \
  {                                                                                        \
    QNTP_TPOBJ_ROW(abbrev, op), QNTP_TPOBJ_ROW(archis, op), QNTP_TPOBJ_ROW(cartlts, op),   \
        QNTP_TPOBJ_ROW(ccart, op), QNTP_TPOBJ_ROW(config, op),                             \
        QNTP_TPOBJ_ROW(disamctxt, op), QNTP_TPOBJ_ROW(header, op),                         \
        QNTP_TPOBJ_ROW(homtags, op), QNTP_TPOBJ_ROW(index, op),                            \
        QNTP_TPOBJ_ROW(jpaccent, op), QNTP_TPOBJ_ROW(lexcomp, op),                         \
        QNTP_TPOBJ_ROW(lexhash, op), QNTP_TPOBJ_ROW(lexmgr, op),                           \
        QNTP_TPOBJ_ROW(ktphonemap, op), QNTP_TPOBJ_ROW(ktposmap, op),                      \
        QNTP_TPOBJ_ROW(ltsmgr, op), QNTP_TPOBJ_ROW(nrules, op),                            \
        QNTP_TPOBJ_ROW(paramdbmgr, op), QNTP_TPOBJ_ROW(pbreak, op),                        \
        QNTP_TPOBJ_ROW(phoneset, op), QNTP_TPOBJ_ROW(phonesetmap, op),                     \
        QNTP_TPOBJ_ROW(possets, op), QNTP_TPOBJ_ROW(postags, op),                          \
        QNTP_TPOBJ_ROW(prules, op), QNTP_TPOBJ_ROW(rrules, op), QNTP_TPOBJ_ROW(sylmax, op) \
  }

const QNTP_tpobj_load_fn QNTP_TPOBJ_LOAD[QNTP_TPOBJ_NTYPES] = QNTP_TPOBJ_TABLE(load);
const QNTP_tpobj_pstload_fn QNTP_TPOBJ_PSTLOAD[QNTP_TPOBJ_NTYPES] = QNTP_TPOBJ_TABLE(pstload);
const QNTP_tpobj_delete_fn QNTP_TPOBJ_DELETE[QNTP_TPOBJ_NTYPES] = QNTP_TPOBJ_TABLE(delete);
const QNTP_tpobj_write_fn QNTP_TPOBJ_WRITE[QNTP_TPOBJ_NTYPES] = QNTP_TPOBJ_TABLE(write);

// Measures the type word up to the first colon, or the whole name without one, and compares it
// case-sensitively. "TPOBJ_LEXCOMP:SYSTEM" has a type word of 13 characters and gives 10.
int QNTP_tpobj_type(const char *name) {
  if (!name) return -1;
  const char *colon = std::strchr(name, ':');
  size_t len = colon ? static_cast<size_t>(colon - name) : std::strlen(name);
  // The whole type word must agree: "TPOBJ_LEX" is no LEXCOMP, and "TPOBJ_LEXHASHX" no LEXHASH.
  for (int i = 0; i < QNTP_TPOBJ_NTYPES; ++i)
    if (std::strlen(QNTP_TPOBJ_NAMES[i]) == len && std::strncmp(QNTP_TPOBJ_NAMES[i], name, len) == 0)
      return i;
  return -1;
}

// The configuration object: its payload is the text with its NUL.
void *QNTP_tpobj_config_load(QNTP_tpdb *db, int64_t offset) {
  // The object is the text block itself, with no wrapper around it, which is why the destructor
  // below is a plain QNTP_free.
  return qn::tp::tpobj_text_load(db, offset, "TPOBJ_CONFIG");
}

// Nothing is left to do after loading, but the table needs a function in this place.
void QNTP_tpobj_config_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_config_delete(void *object) { QNTP_free(object); }

// The swap argument is ignored because the payload is a string of single bytes, which has no byte
// order.
int64_t QNTP_tpobj_config_write(void *object, void *buffer, int) {
  return qn::tp::tpobj_text_write(object, buffer);
}

}  // extern "C"
