// Early path decisions of the lattice: what QNDR_ltcmgr_set_nominees decides before the last
// unit, so that audio can be made before a phrase is searched to its end, and the re-search that
// serves requested variants.
//
// - Convergence: when every nominee of slot t has the same best predecessor, the path up to slot
//   t - 1 cannot change any more and is decided.
// - Pipe breaks: with pipelining on (the control block of QNDR_ltcmgr_vtbctrl: save flag, pipe
//   on, minimum and maximum pipe length in units) one slot within a window ahead of the decided
//   part is a break, the one whose phone has the lowest tij cost (the last of equals up to the
//   window's middle); the path is decided there. A break on a unit of a word that asks for a
//   variant (or right after one) moves on.
// - Variants: a "usel" element's "variant" attribute asks for the n-th alternative of the units of
//   its word (one number, or one per position): after each decision the decided stretch is
//   searched again with the previous choices of those units pruned, n rounds (at most
//   QNDR_LTC_VARIANT_ROUNDS_MAX).
// - Saving (save flag): after a decision the nominee store is emptied and only the nominees later
//   joins need remain.
#ifndef QN_UNITSEL_QNDR_LTCMGR_PIPE_H
#define QN_UNITSEL_QNDR_LTCMGR_PIPE_H

#include <stdint.h>

#include "unitsel/qndr_ltcmgr.h"

#ifdef __cplusplus
extern "C" {
#endif

// Steps 2 to 5 of the nominee decisions of slot t (its checks passed): 1 after a convergence.
int QNDR_ltcmgr_decide(QNDR_spurt *spurt, int32_t t);
// Moves the pipe break forward from slot t (the window rule with base t).
void QNDR_ltcmgr_set_pipe_break(QNDR_spurt *spurt, int32_t t);
// Reset's first break: marks of the first window cleared, a break in it when the phrase is longer.
void QNDR_ltcmgr_first_pipe_break(QNDR_spurt *spurt);
void QNDR_ltcmgr_save_pipe_slot(QNDR_ltcmgr *lattice, int32_t t);
void QNDR_ltcmgr_save_cnvg_slot(QNDR_ltcmgr *lattice, int32_t t);
// The variant rounds, variant and no-break flag of a slot from its word's markup (reset).
void QNDR_ltcmgr_slot_variant(QNDR_spurt *spurt, QNDR_ltc_slot *slot);
// The variant number of word w at a position; *flag gets the word's variant flag.
int32_t QNDR_ltcmgr_word_variant(const QNDR_spurt *spurt, int32_t w, int32_t position, int32_t *flag);
// Searches the decided stretch lo to hi again for the variants its slots ask for.
void QNDR_ltcmgr_variant_research(QNDR_ltcmgr *lattice, int32_t lo, int32_t hi);

#ifdef __cplusplus
}
#endif

#endif
