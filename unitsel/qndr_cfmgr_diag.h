// Cost explanations for the tools that tune a voice: why a candidate token costs what it costs,
// one cost function at a time, and a printout of the whole cost model.
//
// An explanation reports, for every target (or join) cost function in index order, its raw value
// and the weight it was given, and returns the cost those terms combine to: term k is raw k x
// weight k, combined by the manager's calc mode exactly as the lattice combines it
// (qndr_cfmgr.h), with the lattice's rule that a function of weight 0 takes no part. Such a
// function is still evaluated and reported (its term is 0), so that a tool sees what switching it
// on would bring. The weights and parameters passed are a unit's own copies (a lattice slot's
// weights and params), indexed by cost-function index like the manager's.
//
// The forms with QNTP_floatarray outputs clear them and append one value per cost function; the
// legacy forms write raw value k to row 0, column k of a QNDR_farray (k counted from the first
// target, or the first join, cost function) and weight k likewise, and refuse an array that has
// no row or too few columns: they then write nothing and return 0. The legacy forms call the
// metric functions bound by QNDR_cfmgr_finalise alone, so a hybrid cost explains as 0 there,
// while the other target explanation gives its hybrid value for unit t of the spurt (a NULL spurt:
// 0). Hybrid costs take no part in joins.
//
// No function writes a message. Output arrays are optional; a QNTP_floatarray given is cleared
// first whatever follows. A NULL voice, manager, vector, weight or parameter array gives 0 and
// writes nothing more.
#ifndef QN_UNITSEL_QNDR_CFMGR_DIAG_H
#define QN_UNITSEL_QNDR_CFMGR_DIAG_H

#include <stdint.h>

#include "foundation/qntp_floatarray.h"
#include "foundation/qntp_strarray.h"
#include "unitsel/qndr_cfmgr.h"
#include "utterance/qndr_spurt.h"
#include "voice/qndr_farray.h"
#include "voice/qndr_voice.h"

#ifdef __cplusplus
extern "C" {
#endif

// The target cost of a candidate token for unit t of the spurt, explained.
float QNDR_cfmgr_calc_tgtcost_diag(const QNDR_spurt *spurt, int32_t t, const QNDR_voice *voice,
                                   const int32_t *target, const int32_t *token, const float *weights,
                                   const int32_t *params, QNTP_floatarray *raws,
                                   QNTP_floatarray *weights_out);
// Both arrays cleared and given the target cost functions' names in index order, the labels of
// the terms above. 1, or 0 (arrays untouched) without a voice, a manager or either vector.
int QNDR_cfmgr_calc_tgtcost_labels(const QNDR_voice *voice, const int32_t *target,
                                   const int32_t *token, const float *weights,
                                   const int32_t *params, QNTP_strarray *names,
                                   QNTP_strarray *names_too);
// The join cost of a left and a right token under unit t's weights, explained (term raw x
// weight, as the lattice adds it).
float QNDR_cfmgr_calc_joincost_diag(const QNDR_spurt *spurt, int32_t t, const QNDR_voice *voice,
                                    const int32_t *left, const int32_t *right, const float *weights,
                                    const int32_t *params, QNTP_floatarray *raws,
                                    QNTP_floatarray *weights_out);
float QNDR_cfmgr_calc_tgtcost_diag_legacy(const QNDR_voice *voice, const int32_t *target,
                                          const int32_t *token, const float *weights,
                                          const int32_t *params, QNDR_farray *raws,
                                          QNDR_farray *weights_out);
float QNDR_cfmgr_calc_joincost_diag_legacy(const QNDR_voice *voice, const int32_t *left,
                                           const int32_t *right, const float *weights,
                                           const int32_t *params, QNDR_farray *raws,
                                           QNDR_farray *weights_out);

// The part of the join into slot t (1 to the slot count - 1) of the spurt's lattice that no cost
// function measures, for a left and a right token, the right one of phones (p1, p2): the join
// penalty tij + the join-position adjustment a, or for tokens that follow each other in their
// recording the natural join's 0 or QNDR_LTC_NO_COST, all as the join search reckons them
// (qndr_ltcmgr.h). out receives tij, a and 1 for consecutive tokens (0 otherwise). A slot outside
// that range (slot 0 has no join), a NULL token or a spurt without a lattice gives 0.
float QNDR_cfmgr_calc_tijcost_tk_diag(const QNDR_spurt *spurt, int32_t t, const int32_t *left,
                                      const int32_t *right, int32_t right_p1, int32_t right_p2,
                                      QNTP_floatarray *out);
// The same for candidate left_index of type (left_p1, left_p2) and candidate right_index of type
// (right_p1, right_p2) of the voice (QNDR_voice_tk: 0 when either is missing or the token data
// stay in the voice file).
float QNDR_cfmgr_calc_tijcost_diag(const QNDR_spurt *spurt, int32_t t, int32_t left_p1,
                                   int32_t left_p2, int32_t left_index, int32_t right_p1,
                                   int32_t right_p2, int32_t right_index, QNTP_floatarray *out);

// The cost model on the standard output (QNTP_dump_printf): per cost function a line of its
// record, its kind and matrix, its parameters and features; then the tij cost of every phone.
void TEMP_print_cost_architecture(const QNDR_voice *voice);

#ifdef __cplusplus
}
#endif

#endif
