// Reduction stage of the text-processing channel: function words that have a full and a reduced
// pronunciation get one of the two, as the "entry" attribute ("full" or "reduced") of their
// "lex" tag, by the positional and contextual rules that the reduction table
// TPOBJ_RRULES:DEFAULT enables per word. An entry already set (by the homograph tagger, say) is
// never replaced.
//
// The table's key "FIELDS" lists rule names separated by commas, the columns; every other key is
// a word whose value holds one character per column, 't' where that column's rule may apply.
// A word's rules are tried in column order; the first that applies decides.
#ifndef QN_TEXTPROC_QNTP_REDUCTION_H
#define QN_TEXTPROC_QNTP_REDUCTION_H

#include "textdata/qntp_ccart.h"
#include "textdata/qntp_lts.h"
#include "textdata/qntp_toxstream.h"
#include "textproc/qntp_tpenv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_reduction QNTP_reduction;

QNTP_reduction *QNTP_reduction_new(QNTP_tpenv *env);
void QNTP_reduction_reset(QNTP_reduction *stage);
void QNTP_reduction_reset_tpdb(QNTP_reduction *stage, QNTP_tpenv *env);
void QNTP_reduction_delete(QNTP_reduction *stage);
// The stage's output list holding the same spurts in the same order; the incoming list itself
// when the stage has no reduction table.
QNTP_toxspstream *QNTP_reduction_process(QNTP_reduction *stage, QNTP_toxspstream *spurts,
                                         int flag);

// A rule: 1 when it applies to token index of the spurt (and the form was set, or an entry was
// there already), else 0.
typedef int (*QNTP_rrule_fn)(QNTP_reduction *stage, QNTP_toxspurt *spurt, int32_t index);

#define QNTP_RRULE_COUNT 9
extern const char *const QNTP_RRULE_NAMES[QNTP_RRULE_COUNT];
extern const QNTP_rrule_fn QNTP_RRULES[QNTP_RRULE_COUNT];

int QNTP_rrule_mono_full(QNTP_reduction *stage, QNTP_toxspurt *spurt, int32_t index);
int QNTP_rrule_pre_red_full(QNTP_reduction *stage, QNTP_toxspurt *spurt, int32_t index);
int QNTP_rrule_reduce_start(QNTP_reduction *stage, QNTP_toxspurt *spurt, int32_t index);
int QNTP_rrule_reduce_mid(QNTP_reduction *stage, QNTP_toxspurt *spurt, int32_t index);
int QNTP_rrule_full_start(QNTP_reduction *stage, QNTP_toxspurt *spurt, int32_t index);
int QNTP_rrule_reduce_end(QNTP_reduction *stage, QNTP_toxspurt *spurt, int32_t index);
int QNTP_rrule_full_end(QNTP_reduction *stage, QNTP_toxspurt *spurt, int32_t index);
int QNTP_rrule_full_before_vowel(QNTP_reduction *stage, QNTP_toxspurt *spurt, int32_t index);
int QNTP_rrule_it_reduce_numbers(QNTP_reduction *stage, QNTP_toxspurt *spurt, int32_t index);

// The column-to-rule list built from "FIELDS": a rule index per column, -1 for a column whose
// name matches no rule. NULL for a NULL stage.
const QNTP_array *QNTP_reduction_columns(const QNTP_reduction *stage);

// A data base's TPOBJ_CARTLTS:DEFAULT and TPOBJ_CCART:DEFAULT objects, or NULL.
QNTP_lts *TEMP_get_lts(QNTP_tpdb *tpdb);
QNTP_ccart *TEMP_get_ccart(QNTP_tpdb *tpdb);

#ifdef __cplusplus
}
#endif

#endif
