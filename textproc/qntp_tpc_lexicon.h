// User lexicons of one text-processing channel: added to the channel's own copy of the voice's
// lexicon manager, so that the voice and its other channels never see them.
#ifndef QN_TEXTPROC_QNTP_TPC_LEXICON_H
#define QN_TEXTPROC_QNTP_TPC_LEXICON_H

#include <stdint.h>

#include "textdata/qntp_lexmgr.h"
#include "textproc/qntp_tpc.h"

#ifdef __cplusplus
extern "C" {
#endif

// kind 0 text, 1 compressed (read in the byte order of the channel's data base). The lexicon is
// inserted at position (-1: the end; 0: searched first), owned by the manager, after any lexicon
// of the same name (in any letter case) is removed. 0, changing nothing, on any failure.
int QNTP_tpc_lexmgr_add_lexicon(QNTP_tpc *channel, QNTP_lexmgr *manager, const char *path,
                                const char *name, int32_t position, int32_t kind);
// As above on the channel's manager; kind 3 decides from the file's first bytes. 0 when the
// channel has no manager.
int QNTP_tpc_add_lexicon_type(QNTP_tpc *channel, const char *path, const char *name,
                              int32_t position, int32_t kind);
int QNTP_tpc_add_lexicon(QNTP_tpc *channel, const char *path, const char *name,
                         int32_t position);
// The same with the check of a text file's lines (textdata/qntp_lexhash.h) in the caller's
// hands: it receives the counts of lines read and refused, and its report and logger hear of
// every refused line. Without a phone set or a logger of its own the check takes the channel's
// (the forms above check the same way, reporting to the channel's logger alone).
int QNTP_tpc_lexmgr_add_lexicon_checked(QNTP_tpc *channel, QNTP_lexmgr *manager, const char *path,
                                        const char *name, int32_t position, int32_t kind,
                                        QNTP_lexhash_check *check);
int QNTP_tpc_add_lexicon_checked(QNTP_tpc *channel, const char *path, const char *name,
                                 int32_t position, int32_t kind, QNTP_lexhash_check *check);

// Channel additions kept for a voice switch. family: QNTP_TPC_ADD_LEXICON (kind as given),
// QNTP_TPC_ADD_PLS or QNTP_TPC_ADD_ABBREV. A later addition of the same family and name (any
// letter case) takes the place of an earlier one.
#define QNTP_TPC_ADD_LEXICON 0
#define QNTP_TPC_ADD_PLS 1
#define QNTP_TPC_ADD_ABBREV 2
void QNTP_tpc_additions_record(QNTP_tpc *channel, int family, const char *path, const char *name,
                               int32_t position, int32_t kind);
// Adds every recorded addition again, in order, to the channel's current voice data.
void QNTP_tpc_additions_replay(QNTP_tpc *channel);
void QNTP_tpc_additions_delete(QNTP_tpc *channel);

#ifdef __cplusplus
}
#endif

#endif
