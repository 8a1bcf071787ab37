// Maximal-onset syllabification of a spurt's phones, with the onset dictionary of its voice.
//
// Runs once per phrase after the pronunciations are in place (status QNDR_SPURT_PRON_END 4 -> 5
// -> 6) and fills the spurt's syllable records, each phone's syllable index and its position in
// the syllable (1 nucleus, 2 onset, 3 coda). Boundaries the pronunciation marked (a phone with
// position -1 ends a syllable) are kept as they are; otherwise the last phone ends a syllable and
// each consonant run between two nuclei is split so that the longest valid onset (up to three
// phones, an entry of the voice's ODICT) opens the second syllable. A run that holds the last
// phone of a word of two or more phones is an onset only through an ODICT entry ending in "_WB".
//
// Refusals write their line to the spurt's error buffer and set its error type to 1:
// "Syl: Cannot syllabify without valid voice\n", the status error, and
// "SYL: Syllables already present in spurt\n".
#ifndef QN_UNITSEL_QNDR_SYL_H
#define QN_UNITSEL_QNDR_SYL_H

#include <stdint.h>

#include "utterance/qndr_spurt.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1 on success (a spurt without phones included: status 6, no syllables), 0 when refused.
int QNDR_syl_max_onset(QNDR_spurt *spurt);
// 1 when the k phones i - k to i - 1 form an onset of the voice's ODICT (k >= 1, i - k >= 0).
int QNDR_syl_is_valid_onset_sz(const QNDR_spurt *spurt, int32_t i, int32_t k);

#ifdef __cplusplus
}
#endif

#endif
