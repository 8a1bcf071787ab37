// Accent stage of the text-processing channel ("jpaccenting"), after pronunciation: it turns the
// per-word stress digits of the pronunciations into the pitch pattern of the phrase.
//
// Japanese (and any language but sv and no whose data base has all three rule tables
// TPOBJ_JPACCENT:COMPOUND, :ACCENT and :NUMBERS): the compound rules decide which words join the
// accent phrase before them (token feature 7, "jtag" "top"), the accent and number rules compute
// the "atype" of phrases from the words' "atype", "mora" and accent-connection numbers; then
// every vowel of a phrase gets 1 on the accent nucleus (mora atype), 2 on the high morae before
// it and 0 elsewhere. Without the three tables, spurts pass unchanged.
//
// Swedish and Norwegian: compound pieces (token feature 8, set by disambiguation) get their
// compound stress and are joined back into one word, pronunciations separated by " . "; "lex"
// "stress" markup ("stress2", "stress3") rewrites primary stress digits.
//
// Rule tables map patterns to replacements, applied in table order to each word with a "lex" tag
// and a non-empty norm. A pattern is parts at consecutive word positions ('-' and '+' step to the
// next; as many '-' as the pattern has outside brackets put the last '-' part at the current
// word): [part of speech, hierarchical], (norm), <"aconr">, {part of speech after its second
// '-'}, each a '|' list of alternatives with '*' wild cards; {C0} {C+} {P0} {P+} {T0} {T+} ask
// whether the atype of the current word, the word before or the phrase head is 0 or above 0.
// A replacement "0" starts a phrase at the word, "1" joins it to the phrase before; anything
// else is an atype expression (see qntp_jpaccent.cpp).
#ifndef QN_TEXTPROC_QNTP_JPACCENT_H
#define QN_TEXTPROC_QNTP_JPACCENT_H

#include <stdint.h>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_hashstrarray.h"
#include "textdata/qntp_toxstream.h"
#include "textproc/qntp_tpenv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_jpaccent QNTP_jpaccent;

// NULL only when memory runs out; a channel without a data base gives a stage that passes every
// spurt on unchanged.
QNTP_jpaccent *QNTP_jpaccent_new(QNTP_tpenv *env);
// Forgets the previous pass: chunk flag 1, window and module log cleared.
void QNTP_jpaccent_reset(QNTP_jpaccent *stage, QNTP_tpenv *env);
// Language, region and the three rule tables again from the channel's data base.
void QNTP_jpaccent_reset_tpdb(QNTP_jpaccent *stage, QNTP_tpenv *env);
void QNTP_jpaccent_delete(QNTP_jpaccent *stage);
// The stage's own list holding the same spurts in the same order, changed in place; spurts
// itself for a NULL stage.
QNTP_toxspstream *QNTP_jpaccent_process(QNTP_jpaccent *stage, QNTP_toxspstream *spurts, int flag);

// Replaces the rule tables the data base gave (borrowed; NULL for none), as the stage's own
// tests and fuzzing do. Japanese processing needs all three.
void QNTP_jpaccent_set_tables(QNTP_jpaccent *stage, const QNTP_hashstrarray *compound,
                              const QNTP_hashstrarray *accent, const QNTP_hashstrarray *numbers);

// Accent-connection rule of an "acon" text for the part of speech of the word before it.
// acon: alternatives separated by '/', each zero or more conditions "prefix%" (all must be
// prefixes of prevpos), a rule text and optionally '@' and a number. Returns the 0-based index
// of the first alternative whose conditions hold, rule (when not NULL) set to its rule text and
// *number (when not NULL) to its number (0 without '@'); with no acon or no such alternative -1,
// rule "*" and number 0. prevpos NULL counts as "".
int32_t QNTP_accentjp_get_aconrule(const char *acon, const char *prevpos, QNTP_dystr *rule,
                                   int32_t *number);

#ifdef __cplusplus
}
#endif

#endif
