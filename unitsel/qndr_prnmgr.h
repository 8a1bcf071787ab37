// Symbolic pruning: the second per-unit stage of the lattice search (slot status rules 1 ->
// pruned 2). A unit with few candidates (fewer than margin + second pass, 125 by default) or a
// forced token takes every candidate as a nominee; otherwise every candidate is scored with the
// bounded target cost against a running bound, the K-th lowest score so far (K = the second pass,
// 100 by default), and only the candidates scoring at most the final bound are kept, ties
// included; their scores are complete target costs, which the target stage then uses.
//
// The prune manager belongs to a spurt (made through the voice's parts table). Its score arrays
// hold the candidates actually gathered for a unit, next-best types included: they grow when a
// unit needs more, and never otherwise.
#ifndef QN_UNITSEL_QNDR_PRNMGR_H
#define QN_UNITSEL_QNDR_PRNMGR_H

#include <stdint.h>

#include "utterance/qndr_spurt.h"
#include "voice/qndr_voice.h"

#ifdef __cplusplus
extern "C" {
#endif

struct QNDR_prnmgr {
  float *scores;  // one per candidate of the current unit
  float *best;    // the K lowest scores so far: a heap, the highest first (ascending when one is not a number)
  int32_t cap;
  int32_t n;      // candidates of the current unit
  int32_t pass;   // 50: read by the lattice rules
  int32_t margin; // 25
  int32_t spass;  // 100: the candidates kept
  int32_t *buf;   // one token vector read from the voice file
  int32_t buf_width;
  const int32_t **tks;  // one per candidate: its vector, when the vectors lie in memory
};

// Arrays for the largest token count of one unit type of the voice; NULL when no type has tokens.
QNDR_prnmgr *QNDR_prnmgr_new(QNDR_voice *voice);
void QNDR_prnmgr_delete(QNDR_prnmgr *pruning);
void QNDR_prnmgr_set_symprn_pass(QNDR_spurt *spurt, int32_t value);
void QNDR_prnmgr_set_symprn_spass(QNDR_spurt *spurt, int32_t value);
int32_t QNDR_prnmgr_get_symprn_pass(const QNDR_spurt *spurt);
int32_t QNDR_prnmgr_get_symprn_spass(const QNDR_spurt *spurt);
void QNDR_prnmgr_symprn(QNDR_spurt *spurt, int32_t t);

#ifdef __cplusplus
}
#endif

#endif
