// Archiphone stage of the text-processing channel: pronunciations that begin or end in an
// archiphone (an underspecified phone written as one upper-case letter) are resolved from the
// neighbouring words by the rules and context keys of the archiphone table (TPOBJ_ARCHIS), and
// the word's "phonemes" rewritten. With match_all_phones on, ordinary edge phones may be
// rewritten too.
#ifndef QN_TEXTPROC_QNTP_ARCHIPHONE_H
#define QN_TEXTPROC_QNTP_ARCHIPHONE_H

#include "textdata/qntp_toxstream.h"
#include "textproc/qntp_tpenv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_archiphone QNTP_archiphone;

typedef struct QNTP_hashstrarray QNTP_hashstrarray;

QNTP_archiphone *QNTP_archiphone_new(QNTP_tpenv *env);
void QNTP_archiphone_reset(QNTP_archiphone *stage);
// Fetches TPOBJ_ARCHIS:DEFAULT from the channel's data base again.
void QNTP_archiphone_reset_tpdb(QNTP_archiphone *stage, QNTP_tpenv *env);
void QNTP_archiphone_delete(QNTP_archiphone *stage);
// The stage's own list holding the same spurts in the same order.
QNTP_toxspstream *QNTP_archiphone_process(QNTP_archiphone *stage, QNTP_toxspstream *spurts,
                                    int flag);
// Uses table (borrowed; NULL for none) in place of the data base's until the next reset_tpdb.
void QNTP_archiphone_set_table(QNTP_archiphone *stage, QNTP_hashstrarray *table);
void QNTP_archiphone_set_match_all(QNTP_archiphone *stage, int on);

// Helpers. The number of '-' outside brackets and parentheses.
int QNTP_archiphone_getwcor(const char *rule);
// The first (position 0) or last (position -1) phone of phonemes into out, dropping a final
// stress digit unless keep_stress. 1, or 0 when there is no such phone.
int QNTP_archiphone_get_phone(QNTP_dystr *out, const char *phonemes, int position, int keep_stress);
// phonemes with the first (0) or last (-1) phone replaced by value ('_' for a blank; "0"
// removes the phone) into out. 1, or 0 when there is no such phone.
int QNTP_archiphone_replace_phone(QNTP_dystr *out, const char *phonemes, const char *value,
                                  int position);

#ifdef __cplusplus
}
#endif

#endif
