// Text views of two stored objects of a loaded container: the default abbreviations and the
// system lexicon, for the data-base tool and for inspection.
#include "textdata/qntp_abbdict.h"
#include "textdata/qntp_complkp.h"
#include "textdata/qntp_tpdb.h"

extern "C" {

const char *QNTP_tpdb_lookup_abbrev(QNTP_tpdb *db, const char *word, int32_t length, int *flag) {
  if (!db || !word) return nullptr;
  auto *dict = static_cast<QNTP_abbdict *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_ABBREV:DEFAULT"));
  if (!dict) return nullptr;
  return QNTP_abbdict_lookup(dict, word, length, flag);
}

int QNTP_tpdb_write_abbrev(QNTP_tpdb *db, const char *path) {
  if (!db || !path) return 0;
  auto *dict = static_cast<QNTP_abbdict *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_ABBREV:DEFAULT"));
  return QNTP_abbrev_writetxt(dict, path);
}

int QNTP_tpdb_write_system_lexicon(QNTP_tpdb *db, const char *path) {
  if (!db || !path) return 0;
  auto *table = static_cast<QNTP_complkp *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_LEXCOMP:SYSTEM"));
  if (!table) return 1;
  return QNTP_complkp_writetxt(table, path);
}

}  // extern "C"
