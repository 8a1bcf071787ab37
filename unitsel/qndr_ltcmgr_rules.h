// The lattice rules: the first per-unit stage of the search (slot status empty 0 -> rules 1). They
// adapt the unit's own copies of the cost functions' weights and parameters to the phrase:
// - the target-F0 weights ("tgtf0", "tgtf0p1", "tgtf0p2") are multiplied by float 29 of the
//   voice's raw prosody block on the last word of a sentence (closing break 4), and of a phrase
//   with closing break 3 in Spanish, French and Italian;
// - "joinlsf" and "joinstate" are switched off inside a phone whose phone record says so (field 5
//   is 0);
// - the "usel" attributes "pitch", "speed" and "loudness" of the unit's word (with "pitchvar",
//   "speedvar", "loudnessvar") scale the unit's target value of the cost functions "tgtf0p1x",
//   "tgtf0p2x", "tgtdurp1x", "tgtdurp2x", "tgtnrgp1x" and "tgtnrgp2x" and give them a band of
//   accepted values from the voice's statistics of the unit's type; without the attribute the
//   cost function does not count for the unit (weight 0).
#ifndef QN_UNITSEL_QNDR_LTCMGR_RULES_H
#define QN_UNITSEL_QNDR_LTCMGR_RULES_H

#include <stdint.h>

#include "utterance/qndr_spurt.h"

#ifdef __cplusplus
extern "C" {
#endif

void QNDR_ltcmgr_rules(QNDR_spurt *spurt, int32_t t);
// The band rule of one cost function k for unit t: the value and variation texts, the unit's
// token count, the 11 statistics of its type (NULL: no band), whether the value is inverted
// (speed), and the inverse scale of the statistics.
void QNDR_ltcmgr_setparams(QNDR_spurt *spurt, int32_t t, const char *value, const char *variation,
                           int32_t k, int32_t tokens, const float *stats, int32_t invert, float inv_scale);

#ifdef __cplusplus
}
#endif

#endif
