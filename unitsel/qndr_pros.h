// The rule-based prosody model of a unit-selection voice and the small operations that merge
// prosody from an outside source.
//
// QNDR_pros_raw runs on a spurt whose phone XML is read (status QNDR_SPURT_PHONEXML_END 8 -> 9 ->
// 10) and fills every target the input left at 0 from the voice's raw prosody block (136 floats,
// qndr_voice.h): durations from the phone table's averages with a factor for the last syllable,
// start and end times from the pre-pause on, F0 at the quarter points of each phone (a straight
// line or one of four curves, with a rise-and-fall accent on stressed syllables), and a log energy
// from the unit types' energy statistics. Non-zero targets (forced by the input) are never
// overwritten. Refusals write "PROS: ..." to the spurt's error buffer and set its error type to 1.
//
// Block members used: 25/26 start F0 (12 phones or more / fewer), 27/28 end F0 (sentence-final /
// otherwise), 30 accent rise, 31 accent fall, 32 duration of phone id 0, 33 duration factor of
// the last syllable, 34 of the other phones, 45 (a 32-bit integer) the points per curve (0 to 11),
// 46 to 133 four curves of 11 (x, y) points.
#ifndef QN_UNITSEL_QNDR_PROS_H
#define QN_UNITSEL_QNDR_PROS_H

#include <stdint.h>

#include "utterance/qndr_spurt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QNDR_PROS_CURVE_POINTS 11

void QNDR_pros_raw(QNDR_spurt *spurt);
// n must be the phone count + 2 (pre-pause, phones, post-pause): phone i takes entry i + 1 of
// each array. 1, or 0 when the count differs (nothing changes). No status test.
int QNDR_merge_prosody_f0(QNDR_spurt *spurt, const float *first_half, const float *second_half,
                          int32_t n);
int QNDR_merge_prosody_dur(QNDR_spurt *spurt, const float *durations, int32_t n);
// Sets point trunc((N - 1) x clamp(x, 0, 1) + 0.1) of curve c (0 to 3) to (x, y) when the block
// has curves (N > 0); nothing otherwise.
void QNDR_modify_prosody_f0curve(float *block, int32_t curve, float x, float y);

#ifdef __cplusplus
}
#endif

#endif
