// Rule interpreter: runs the rules of a normalisation rule set on one token at a time. The
// normaliser places the current token and its neighbours into the window and asks for a rule
// group; the first rule of the group whose match part succeeds has its replace part carried out.
//
// Components of a rule are numbered from 0, match components first, and component c leaves its
// result pieces in outputs item c. Offsets in com values count tokens from the current token,
// which sits in window slot zero_slot.
//
// Components and their handlers (H components) see only the context record ctx: the rule set
// being applied, the logger and the lexicon lookup (QNTP_nrules_ctx, textdata/qntp_nrules.h).
#ifndef QN_TEXTPROC_QNTP_RINTERP_H
#define QN_TEXTPROC_QNTP_RINTERP_H

#include <stdint.h>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_dystrarray.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_nrules.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxtoken.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_normalise QNTP_normalise;

// The lexicon lookup of S components (QNTP_lexmgr_lookup's form).
typedef QNTP_nrules_lexicon_fn QNTP_rinterp_lexicon_fn;
// Prepares a token for normalisation again after a substitution (QNTP_toxtoken_prenorm's form).
typedef int (*QNTP_rinterp_prenorm_fn)(QNTP_nrules *rules, QNTP_dystr *scratch,
                                       QNTP_toxtoken *token);

struct QNTP_rinterp {
  QNTP_normalise *normaliser;  // not owned
  int32_t n_slots;             // component slots: the rule set's max_coms
  int32_t window_size;         // max_off - min_off + 1
  int32_t zero_slot;           // -min_off: the current token's slot
  QNTP_voidparray *outputs;    // n_slots QNTP_dystrarray
  QNTP_voidparray *window;     // window_size tokens (NULL where there is none)
  QNTP_intarray *replaced_by;  // per slot, the replace component that last wrote it; -1 none
  QNTP_dystrarray *args;       // extra attributes of the component, alternating keys and values
  int ovector[QNTP_NRULES_OVECTOR];
  // Not owned: the rule set being applied, the channel's logger (trace lines and replace
  // errors) and, set by the normaliser, the lexicon lookup of S components.
  QNTP_nrules_ctx ctx;
  QNTP_dystr *trace;           // tracing is on exactly when it exists
  int32_t failed;
  int32_t com_index;
  // Borrowed from the normaliser: where new tokens and tags come from. prenorm prepares
  // substituted tokens again (QNTP_toxtoken_prenorm unless set otherwise; NULL skips it).
  QNTP_toxpool *pool;
  QNTP_rinterp_prenorm_fn prenorm;
  QNTP_dystr *scratch;         // owned work text of replacements
  QNTP_dystr *value;           // owned work text of literal values
  int32_t outputs_used;        // output lists (a prefix) written to since the last clear
  // Per slot, 1 when it holds context: a token that has already left the normaliser, which
  // match components read and no replacement may change.
  QNTP_intarray *readonly;
  int32_t replaced_any;        // 1 when replaced_by holds a component since the last clear
  // Owned: the match parts of the rules applied so far, read once from their stored lists with
  // their regular expressions resolved, for the rule set of ctx.rules (qntp_rinterp.cpp).
  void *matches;
};
typedef struct QNTP_rinterp QNTP_rinterp;

// The window has max_off - min_off + 1 empty slots (min_off <= 0 <= max_off is assumed; other
// values are widened to include 0). The pool is taken from the normaliser when it has one.
QNTP_rinterp *QNTP_rinterp_new(QNTP_normalise *normaliser, int32_t n_slots, int32_t min_off,
                               int32_t max_off, int trace, QNTP_logger *logger);
void QNTP_rinterp_delete(QNTP_rinterp *interp);
// What S components and substitutions use; the normaliser sets them after creation.
void QNTP_rinterp_set_pool(QNTP_rinterp *interp, QNTP_toxpool *pool);
void QNTP_rinterp_set_lexicon(QNTP_rinterp *interp, QNTP_lexmgr *lexmgr,
                              QNTP_complkp_lkp *lookup, QNTP_rinterp_lexicon_fn lookup_fn);
void QNTP_rinterp_set_prenorm(QNTP_rinterp *interp, QNTP_rinterp_prenorm_fn prenorm);
// Places token (or NULL) at offset from the current token; 0 when the offset is outside the
// window.
int QNTP_rinterp_set_window(QNTP_rinterp *interp, int32_t offset, QNTP_toxtoken *token);
// Places token (or NULL) at offset as context: match components read it, but a rule whose
// replace part would write into it is not carried out (the next rule of the group is tried).
// 0 when the offset is outside the window.
int QNTP_rinterp_set_context(QNTP_rinterp *interp, int32_t offset, QNTP_toxtoken *token);
// Per-rule state: arguments, every output list, replaced_by, failed, com_index.
void QNTP_rinterp_clear(QNTP_rinterp *interp);
// Tries the rules of group in order; the first that matches is carried out. 1 when a rule
// matched, 0 otherwise (also for an unknown group or NULL arguments).
int QNTP_rinterp_apply_rules(QNTP_rinterp *interp, QNTP_nrules *rules, const char *group);
// Match part of rule on the window; 1 when it succeeds (failed stays clear).
int QNTP_nrule_apply_match(QNTP_rinterp *interp, QNTP_nrule *rule);
// Replace part of rule; 1, or 0 for NULL arguments.
int QNTP_nrule_apply_replace(QNTP_rinterp *interp, QNTP_nrule *rule);
void QNTP_rinterp_set_tracing(QNTP_rinterp *interp, int on);
// Converts a relative value ("+6dB", "-10%", "+0", "200Hz", "+2st", plain numbers through range,
// which holds r0, r1, r2, r3) into out (at least 64 bytes); returns the bytes written.
int QNTP_rinterp_convert_relative(const char *text, const float *range, char *out);

// Trace lines (only while tracing is on).
void QNTP_rinterp_trace_rule(QNTP_rinterp *interp, QNTP_nrule *rule);
void QNTP_rinterp_trace_com_match(QNTP_rinterp *interp, const char *text, const char *component,
                                  QNTP_dystrarray *pieces, int ok);
void QNTP_rinterp_trace_com_replace(QNTP_rinterp *interp, const char *source,
                                    const char *component, QNTP_dystrarray *pieces,
                                    QNTP_toxtoken *target);

#ifdef __cplusplus
}
#endif

#endif
