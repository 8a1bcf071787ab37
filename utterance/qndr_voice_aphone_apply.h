// Applying a voice's archiphone rules to a spurt: after the pronunciations are set and before
// syllabification, every archiphone of the spurt is replaced by the phones its rules give for its
// neighbours, or removed. The rules and their classes: voice/qndr_voice_aphone.h.
#ifndef QN_UTTERANCE_QNDR_VOICE_APHONE_APPLY_H
#define QN_UTTERANCE_QNDR_VOICE_APHONE_APPLY_H

#include "utterance/qndr_spurt.h"
#include "voice/qndr_voice_aphone.h"

#ifdef __cplusplus
extern "C" {
#endif

// For each archiphone in order, with p the phone id before it and n the one after it (0 at the
// spurt's edges): inside a word only class 6 is tried; at a word's end (a word of one phone
// included) classes 0, 1, 2, then 6; at a word's start 3, 4, 5, then 6; the first rule whose
// compared slots equal the neighbours wins. Its first result replaces the archiphone and further
// results are inserted after it in the same word; without a rule, or with a first result of 0,
// the archiphone is deleted. Refuses (error type 1, a line in the error buffer) a spurt without a
// voice, one not at QNDR_SPURT_PRON_END, and one that already has syllables. 1, or 0.
int QNDR_voice_aphone_apply_all(QNDR_spurt *spurt);

#ifdef __cplusplus
}
#endif

#endif
