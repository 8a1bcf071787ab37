// Letter-to-sound manager: the named letter-to-sound models of a voice, in search order, so that
// a word can be pronounced with the model a markup attribute names or with the first one.
//
// A data base carries TPOBJ_LTSMGR:DEFAULT, whose stored text lists "name:kind" fields; after
// loading each entry is bound to the container's object TPOBJ_CCART:NAME (kind 1). Every channel
// works on a clone: clones share the entries through reference counts, and an entry is freed
// (never its model, which belongs to the container) when the last manager holding it lets go.
//
// Names are compared without regard to ASCII letter case, so that an entry read as "DEFAULT"
// from the stored text is the one that adding or removing "default" replaces.
#ifndef QN_TEXTDATA_QNTP_LTSMGR_H
#define QN_TEXTDATA_QNTP_LTSMGR_H

#include <stdint.h>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_ccart.h"
#include "textdata/qntp_complkp.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_logger QNTP_logger;
typedef struct QNTP_tpdb QNTP_tpdb;
typedef struct QNTP_lexmgr QNTP_lexmgr;

#define QNTP_LTSMGR_CCART 1
#define QNTP_LTSMGR_STORED 1   // add_lts: a stored model file
#define QNTP_LTSMGR_TEXT 2     // add_lts: a text model file
#define QNTP_LTSMGR_DETECT 3   // add_lts_type: decide from the file's first bytes
// Entry names and object names are cut to this many bytes.
#define QNTP_LTSMGR_NAME_MAX 64

typedef struct QNTP_ltsmgr_entry {
  char *name;
  void *model;          // a QNTP_ccart for kind 1
  uint32_t kind;        // 1 = compact model; any other kind pronounces nothing
  uint32_t references;  // managers holding the entry; changed atomically, clones live on
                        // the threads of their channels
  uint32_t owned;       // the model was taken out of its container: freed with the entry
} QNTP_ltsmgr_entry;

typedef struct QNTP_ltsmgr {
  QNTP_voidparray *entries;  // of QNTP_ltsmgr_entry; index 0 is the default
  char *text;                // the stored text the manager was read from, or NULL
} QNTP_ltsmgr;

QNTP_ltsmgr *QNTP_ltsmgr_new(void);
QNTP_ltsmgr *QNTP_deserialise_ltsmgr(const char *text);
QNTP_ltsmgr *QNTP_ltsmgr_clone(const QNTP_ltsmgr *manager);
void QNTP_ltsmgr_delete(QNTP_ltsmgr *manager);
uint32_t QNTP_ltsmgr_sz(const QNTP_ltsmgr *manager);
QNTP_ltsmgr_entry *QNTP_ltsmgr_entry_at(const QNTP_ltsmgr *manager, int64_t i);

QNTP_ltsmgr_entry *QNTP_ltsmgr_entry_new(void);
QNTP_ltsmgr_entry *QNTP_ltsmgr_entry_clone(QNTP_ltsmgr_entry *entry);
// The count after lowering it by 1, the entry freed at 0; -1 for NULL.
int32_t QNTP_ltsmgr_entry_delete(QNTP_ltsmgr_entry *entry);

// name NULL, or a name no entry has: the first entry. The empty string when the entry cannot
// pronounce (empty manager, kind other than 1, no model).
const char *QNTP_ltsmgr_lookup(QNTP_ltsmgr *manager, const char *word, const char *name,
                               QNTP_logger *logger, QNTP_dystr *padded, QNTP_dystr *output,
                               QNTP_lexmgr *lexmgr, QNTP_complkp_lkp *context,
                               const char *lang);
int QNTP_ltsmgr_remove_ltsentry(QNTP_ltsmgr *manager, const char *name);
// position -1 (or past the end): at the end.
int QNTP_ltsmgr_add_ltsentry(QNTP_ltsmgr *manager, void *model, const char *name,
                             int32_t position);
// kind 1 stored, 2 text. The model goes into the container's list as TPOBJ_CCART:NAME, replacing
// (and taking out of the list) an object of that name together with the manager's entry for it.
int QNTP_ltsmgr_add_lts(QNTP_tpdb *db, QNTP_ltsmgr *manager, const char *path, const char *name,
                        int32_t position, int32_t kind);
// kind 1, 2 or 3 (detect); the data base's own manager. 1 or 0.
int QNTP_tpdb_add_lts_type(QNTP_tpdb *db, const char *path, const char *name, int32_t position,
                           int32_t kind);
int QNTP_tpdb_add_lts(QNTP_tpdb *db, const char *path, const char *name, int32_t position);

#ifdef __cplusplus
}
#endif

#endif
