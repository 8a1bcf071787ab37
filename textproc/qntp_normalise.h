// Normaliser stage of the text-processing channel: turns each token's written form into the
// words to be spoken. It sets every token's norm text and its leading and trailing punctuation,
// maps typographic punctuation to ASCII, expands abbreviations, prepares letters and runs the
// normalisation rules of the voice's rule set, which expand numbers, symbols and markup. It keeps
// the last tokens of a chunk back, so that rules and abbreviations see the tokens that follow:
// three, or as many as the rules look ahead when that is more, so that the words do not depend
// on where the text was cut. It releases them with the next chunk or at the end of a stretch of
// input. A rule's edit of a held-back token stays with it until it is released, and rules at the
// first tokens of a call still see the tokens released just before them (read-only) within a
// stretch.
//
// Configuration section and log module: "normalise" (keys "active", "trace").
#ifndef QN_TEXTPROC_QNTP_NORMALISE_H
#define QN_TEXTPROC_QNTP_NORMALISE_H

#include <stdint.h>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_toxstream.h"
#include "textproc/qntp_tpstage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_normalise QNTP_normalise;

typedef struct QNTP_nrules QNTP_nrules;
typedef struct QNTP_rinterp QNTP_rinterp;
typedef struct QNTP_abbdict QNTP_abbdict;
typedef struct QNTP_abbmgr QNTP_abbmgr;
typedef struct QNTP_complkp_lkp QNTP_complkp_lkp;
typedef struct QNTP_disambiguation QNTP_disambiguation;

// The stage's name is "normalise"; a last flag other than 0 means that nothing is held back.
struct QNTP_normalise : QNTP_tpstage {
  uint32_t active;       // setting "active"
  uint32_t trace;        // setting "trace"
  const char *language;  // data-base header "LANGUAGE", not owned ("" when none)
  const char *region;    // data-base header "REGION", not owned ("" when none)
  QNTP_dystr *scratch;   // work text (token preparation, replacements)
  QNTP_voidparray *pending;  // tokens received and not yet released
  QNTP_voidparray *flat;     // work list for flattening
  QNTP_nrules *rules;        // the data base's rule set or an installed override
  QNTP_rinterp *interp;      // owned, sized for rules
  QNTP_abbdict *abbrev_default;  // the data base's DEFAULT abbreviations or an override
  QNTP_abbdict *abbrev_custom;   // the data base's CUSTOM abbreviations
  QNTP_abbmgr *abbmgr;           // owned: the channel's own abbreviation lists
  uint32_t in_quote;             // a single quote was opened and not yet closed
  QNTP_nrules *saved_rules;      // the data base's objects while an override is installed
  QNTP_abbdict *saved_abbrev;
  QNTP_disambiguation *disambiguation;  // owned; NULL without a data base
  QNTP_lexmgr *lexmgr;           // the channel's lexicon manager copy, not owned
  QNTP_complkp_lkp *lookup;      // owned lexicon lookup context
  uint32_t overridden;           // rules and abbreviations come from an installed override
  // Owned: the channel's own abbreviations, asked in place of the default dictionary. It stays
  // across voice switches and rule overrides, which leave the default dictionary to itself.
  QNTP_abbdict *abbrev_override;
  // Owned copies of the last tokens released in this stretch of input, oldest first (the first
  // context_len items; the rest are spare records), as many as the rules look back. Released
  // tokens go back to the pool after the pass, so rules at the next call's first tokens read
  // these copies; no rule writes into them.
  QNTP_voidparray *context;
  uint32_t context_len;
  QNTP_voidparray *context_tags;  // owned spare tags for the copies' tags
  // Tokens a call that does not end the input keeps back: the rules' look-ahead, at least 3;
  // set whenever rules are bound.
  uint32_t hold_back;
};

// NULL for a NULL channel. A channel without a data base gets a normaliser without rules, whose
// tokens keep their texts, until an override installs rules.
QNTP_normalise *QNTP_normalise_new(QNTP_tpenv *env);
void QNTP_normalise_reset(QNTP_normalise *normaliser, QNTP_tpenv *env);
void QNTP_normalise_reset_tpdb(QNTP_normalise *normaliser, QNTP_tpenv *env);
void QNTP_normalise_delete(QNTP_normalise *normaliser);
// The tokens released by this call, in an array the normaliser owns until its next call.
QNTP_toxstream *QNTP_normalise_process(QNTP_normalise *normaliser, QNTP_toxstream *tokens,
                                       int flag);
// Installs rules and abbreviations given as texts in place of the data base's; returns the new
// rule set (NULL when none could be installed).
QNTP_nrules *QNTP_normalise_override_rules(QNTP_normalise *normaliser, const char *rules,
                                           const char *abbreviations);
// Makes dict (owned from now on) the dictionary asked in place of the default one, freeing an
// earlier one; the default dictionary is kept aside untouched. 0, taking nothing, for NULL.
int QNTP_normalise_override_abbrev(QNTP_normalise *normaliser, QNTP_abbdict *dict);
// 1 when an override was removed, else 0.
int QNTP_normalise_reset_rules(QNTP_normalise *normaliser);
void QNTP_normaliser_set_tracing(QNTP_normalise *normaliser, int on);
QNTP_toxpool *QNTP_normalise_get_toxpool(QNTP_normalise *normaliser);

#ifdef __cplusplus
}
#endif

#endif
