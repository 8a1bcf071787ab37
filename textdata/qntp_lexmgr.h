// Lexicon manager: the ordered list of named lexicons (text or compressed) that answers every
// lexicon lookup of text processing, and the lookups of compressed lexicons through a context.
//
// A voice data base carries one manager, TPOBJ_LEXMGR:DEFAULT, whose stored text lists the names
// and kinds of its lexicons ("name:1 other:0"); after loading it is bound to those objects, with
// TPOBJ_LEXHASH:CUSTOM, when present, searched first. Each channel works on its own clone, to
// which user lexicons are added.
//
// Names are compared without regard to ASCII letter case everywhere (add, remove, lookup by
// name), so that a lexicon added as "Chan_Custom" is the one removed or searched as
// "chan_custom".
#ifndef QN_TEXTDATA_QNTP_LEXMGR_H
#define QN_TEXTDATA_QNTP_LEXMGR_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_intarray.h"
#include "foundation/qntp_pyholder.h"
#include "foundation/qntp_strarray.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_complkp.h"
#include "textdata/qntp_lexhash.h"
#include "textdata/qntp_tpdb.h"

#ifdef __cplusplus
extern "C" {
#endif

// Kind codes: who owns the lexicon and which form it has.
#define QNTP_LEXMGR_TEXT 0        // owned by the data base container
#define QNTP_LEXMGR_COMP 1        // owned by the data base container
#define QNTP_LEXMGR_DETECT 3      // argument only: decide from the file's first bytes
#define QNTP_LEXMGR_OWNED_TEXT 4  // owned (and freed) by the manager
#define QNTP_LEXMGR_OWNED_COMP 5  // owned (and freed) by the manager

typedef struct QNTP_lexmgr {
  uint32_t lkpsz;  // bytes a lookup context needs for the compressed lexicons; 0 for none
  QNTP_strarray *names;
  QNTP_voidparray *lexicons;
  QNTP_intarray *kinds;
  char *text;  // the stored text the manager was read from, or NULL
  // Counts the lexicons inserted and removed, so that a caller remembering answers knows when
  // they may have gone stale.
  uint32_t changes;
} QNTP_lexmgr;

// Compressed lexicons through a context.
const char *QNTP_lexcomp_lookup(const QNTP_complkp *lexicon, QNTP_complkp_lkp *context,
                                const char *word, const char *selector);
const char *QNTP_lexcomp_longestword_lookup(const QNTP_complkp *lexicon,
                                            QNTP_complkp_lkp *context, const char *text,
                                            int32_t *length);

QNTP_lexmgr *QNTP_lexmgr_new(void);
QNTP_lexmgr *QNTP_deserialise_lexmgr(const char *text);
QNTP_lexmgr *QNTP_lexmgr_clone(const QNTP_lexmgr *manager);
void QNTP_lexmgr_delete(QNTP_lexmgr *manager);
uint32_t QNTP_lexmgr_sz(const QNTP_lexmgr *manager);
// The index of the lexicon of that name (any letter case), -1 when there is none.
int32_t QNTP_lexmgr_find(const QNTP_lexmgr *manager, const char *name);

// word NULL or "": the next entry after the context's last result (continuation). name: search
// only that lexicon (an unknown name searches the first). *length: bytes of the entry's first
// field. The context grows first when it is smaller than the manager needs.
const char *QNTP_lexmgr_lookup(QNTP_lexmgr *manager, const char *word, const char *name,
                               const char *selector, QNTP_complkp_lkp *context,
                               uint32_t *length);
const char *QNTP_lexmgr_longestword_lookup(QNTP_lexmgr *manager, const char *text,
                                           QNTP_complkp_lkp *context, int32_t *length);
// Grows the context to the manager's lookup size; callers that own contexts call it after adding
// lexicons so that no lookup has to. 0 when memory runs out.
int QNTP_lexmgr_fit_lkp(const QNTP_lexmgr *manager, QNTP_complkp_lkp *context);

int QNTP_lexmgr_remove_lexicon(QNTP_lexmgr *manager, const char *name);
// Inserts a lexicon the caller made (position -1: at the end), after removing one of the same
// name, and raises the lookup size for a compressed one. The manager frees it for kinds 4 and 5.
int QNTP_lexmgr_insert(QNTP_lexmgr *manager, const char *name, void *lexicon, int32_t kind,
                       int32_t position);
// Reads a user lexicon file of kind 0, 1 or 3 (detect) and inserts it owned (kind + 4). swap is
// the byte-order flag of the data base in use. 0, changing nothing, when the file does not open,
// a compressed table fails its checks, or the kind is unknown (after a warning on stderr).
int QNTP_lexmgr_add_user_lexicon(QNTP_lexmgr *manager, int swap, const char *path,
                                 const char *name, int32_t position, int32_t kind);
// As above, a text file read under the check (NULL: unchecked; see QNTP_lexhash_loaduser),
// whose counts tell the lines read and refused (0 for a compressed file).
int QNTP_lexmgr_add_user_lexicon_checked(QNTP_lexmgr *manager, int swap, const char *path,
                                         const char *name, int32_t position, int32_t kind,
                                         QNTP_lexhash_check *check);
// 0 text, 1 compressed (more than 2 zero bytes among the first 64), -1 when it does not open.
int QNTP_lexicon_detect_kind(const char *path);

// The data base's manager.
int QNTP_lexmgr_add_lexicon(QNTP_tpdb *db, QNTP_lexmgr *manager, const char *path,
                            const char *name, uint32_t position, int32_t kind);
int QNTP_lexmgr_add_lexicon_checked(QNTP_tpdb *db, QNTP_lexmgr *manager, const char *path,
                                    const char *name, uint32_t position, int32_t kind,
                                    QNTP_lexhash_check *check);
// A text file is always checked against the data base's phone set and its refused lines are
// reported to the data base's logger (or to the check's phone set and logger, when it names
// them, and to its report); the check (may be NULL) receives the counts.
int QNTP_tpdb_add_lexicon_type(QNTP_tpdb *db, const char *path, const char *name,
                               int32_t position, int32_t kind);
int QNTP_tpdb_add_lexicon_checked(QNTP_tpdb *db, const char *path, const char *name,
                                  int32_t position, int32_t kind, QNTP_lexhash_check *check);
int QNTP_tpdb_add_lexicon(QNTP_tpdb *db, const char *path, const char *name, int32_t position);
int QNTP_tpdb_replace_custom_lexicon(QNTP_tpdb *db, const char *path);
QNTP_lexmgr *QNTP_lexmgr_getlmgr(QNTP_tpdb *db);
QNTP_complkp_lkp *QNTP_lexmgr_getlkp(QNTP_tpdb *db);
uint32_t QNTP_lexmgr_get_idxlen(QNTP_tpdb *db);
const char *QNTP_lexmgr_test(QNTP_tpdb *db, const char *word, const char *name,
                             const char *selector, QNTP_complkp_lkp *context);

// The manager text: "name:1 other:0". NULL holder: its size; else writes it and returns 0.
uint64_t QNTPPy_lexmgr_write(const QNTP_lexmgr *manager, QNTPPy_holder *holder);

#ifdef __cplusplus
}
#endif

#endif
