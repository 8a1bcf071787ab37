// The registry of feature functions: 181 named functions, each computing one feature of one unit
// slot of a spurt into its columns of the slot's vector. The names are in ascending byte order
// and a feature's registry index is its position (0 "acc_s0p2" to 180 "yphon"); 163 are run
// features, computed at synthesis, and 18 build features, read from the values a voice builder
// supplies (QNDR_spurt_set_sup). A voice's architecture (qndr_featmgr.h) picks some of them.
//
// Slots: for diphone voices slot u (0 to n, n phones) joins phone u - 1 (p1, features ending in
// "p1") and phone u (p2, "p2"); slot 0 begins in the leading silence, slot n ends in the trailing
// one. For half-phone voices ("hp_" features) slot u is half (u - 1) mod 2 of phone (u - 1) / 2,
// slot 0 the leading and slot 2n + 1 the trailing silence. Slot -1, the silence before slot 0, is
// evaluated for the DNN input features: it lies just before the first phone.
//
// Stored token vectors were computed by these same functions when the voice was built, so every
// value must stay exactly as it is, corner cases included. The functions allocate nothing at
// synthesis (texts are made on the stack; dictionaries are looked up, and added to only while a
// voice is built) and change nothing in the spurt but a negative post-pause break type, which
// endtone_fp2 sets to 4.
#ifndef QN_UNITSEL_QNDR_FX_H
#define QN_UNITSEL_QNDR_FX_H

#include <stdint.h>

#include "unitsel/qndr_featmgr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QNDR_FX_NO_FEATS 181
#define QNDR_FX_NO_TYPES 6

// (spurt, output columns of the feature, unit slot, feature entry, its first diagnostic record or
// NULL, registry index): writes the feature's width values.
typedef void (*QNDR_fx_fn)(QNDR_spurt *spurt, int32_t *out, int32_t u, const QNDR_feat *feat,
                           QNDR_diag *diag, int32_t aidx);

extern const char *const QNDR_FX_LBL[QNDR_FX_NO_FEATS + 1];  // NULL-terminated
extern const QNDR_fx_fn QNDR_FX_FUNCTIONS[QNDR_FX_NO_FEATS];
extern const int32_t QNDR_FX_BUILD[QNDR_FX_NO_FEATS];
extern const int32_t QNDR_FX_TYPES[QNDR_FX_NO_FEATS];
extern const int32_t QNDR_FX_WIDTH[QNDR_FX_NO_FEATS];
// "(null)", "fixed_point", "integer", "index", "dictionary", "boolean".
extern const char *const QNDR_FX_TYPE_NAMES[QNDR_FX_NO_TYPES];

// The registry index of the first name matching over length bytes (< 0: the whole text); -1.
int32_t QNDR_fx_lookup(const char *name, int32_t length);

#ifdef __cplusplus
}
#endif

#endif
