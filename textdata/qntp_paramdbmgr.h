// Parameter data base: named parameter sets (QNTP_paramdbset) in a list, looked up by name in
// any letter case, with the replacement threshold that goes with them. Voices carry it as
// TPOBJ_PARAMDBMGR objects.
#ifndef QN_TEXTDATA_QNTP_PARAMDBMGR_H
#define QN_TEXTDATA_QNTP_PARAMDBMGR_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_strarray.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_paramdbset.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_paramdbmgr {
  double threshold;            // replacement threshold
  QNTP_strarray *names;
  QNTP_voidparray *sets;       // owned QNTP_paramdbset, parallel to names
} QNTP_paramdbmgr;

QNTP_paramdbmgr *QNTP_paramdbmgr_new(void);
void QNTP_paramdbmgr_delete(QNTP_paramdbmgr *mgr);
// Appends name and set; the manager owns the set once this returns 1. Names may repeat; look-ups
// take the first.
int QNTP_paramdbmgr_add(QNTP_paramdbmgr *mgr, const char *name, int64_t namelen,
                        QNTP_paramdbset *set);
uint32_t QNTP_paramdbmgr_sz(const QNTP_paramdbmgr *mgr);
QNTP_paramdbset *QNTP_paramdbmgr_idx(const QNTP_paramdbmgr *mgr, int64_t i);
const char *QNTP_paramdbmgr_idx2name(const QNTP_paramdbmgr *mgr, int64_t i);
QNTP_paramdbset *QNTP_paramdbmgr_name(const QNTP_paramdbmgr *mgr, const char *name);
double QNTP_paramdbmgr_replacement_threshold_get(const QNTP_paramdbmgr *mgr);
void QNTP_paramdbmgr_replacement_threshold_set(QNTP_paramdbmgr *mgr, double value);

// Stored form: f64 threshold, the names as a stored string array, then one stored set per name.
// read returns the bytes read, 0 with *out NULL when the file does not hold a whole manager.
int64_t QNTP_paramdbmgr_read(FILE *file, QNTP_paramdbmgr **out, int swap);
uint64_t QNTP_paramdbmgr_write_sz(const QNTP_paramdbmgr *mgr);
char *QNTP_paramdbmgr_write(const QNTP_paramdbmgr *mgr, char *buffer, int swap);
QNTP_paramdbmgr *QNTPPy_paramdbmgr_load(const char *path, int swap);

#ifdef __cplusplus
}
#endif

#endif
