// The abbreviation lists of one channel: names, dictionaries and ownership flags in search order.
#ifndef QN_TEXTDATA_QNTP_ABBMGR_H
#define QN_TEXTDATA_QNTP_ABBMGR_H

#include <stdint.h>

#include "foundation/qntp_intarray.h"
#include "foundation/qntp_strarray.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_abbdict.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_abbmgr {
  QNTP_strarray *names;
  QNTP_voidparray *dicts;
  QNTP_intarray *owned;  // 1: the manager frees the dictionary
} QNTP_abbmgr;

QNTP_abbmgr *QNTP_abbmgr_new(void);
void QNTP_abbmgr_delete(QNTP_abbmgr *mgr);
// -1 for a NULL manager or list, so that a caller's loop over the lists does nothing.
int32_t QNTP_abbmgr_sz(const QNTP_abbmgr *mgr);
QNTP_abbdict *QNTP_abbmgr_item_abbrev(const QNTP_abbmgr *mgr, int32_t i);
const char *QNTP_abbmgr_item_name(const QNTP_abbmgr *mgr, int32_t i);
int QNTP_abbmgr_add_channel_abbrev(QNTP_abbmgr *mgr, const char *path, const char *name,
                                   int32_t position);
int QNTP_abbmgr_remove_channel_abbrev(QNTP_abbmgr *mgr, const char *name);

#ifdef __cplusplus
}
#endif

#endif
