// Finding the audio-library item that a phrase names: the "audio" attribute of the phrase's
// "spurt" element names a recording of the voice's audio library, which is then played in place
// of synthesis (the engine checks this right after parsing, prosody modification before it
// chooses how to modify the audio).
#ifndef QN_UTTERANCE_QNDR_SPURT_LIBRARY_H
#define QN_UTTERANCE_QNDR_SPURT_LIBRARY_H

#include "audio/qndr_abuf.h"
#include "utterance/qndr_spurt.h"

#ifdef __cplusplus
extern "C" {
#endif

// The item named by the "audio" attribute of the spurt's first "spurt" element; NULL without
// such an element or attribute, for an empty value (no message), or when the voice's library
// has no item of that name ("ALIB: cannot find audio library item: '<name>'" in the spurt's
// error buffer). NULL for a NULL spurt.
QNDR_abuf *QNDR_spurt_get_library_abuf(const QNDR_spurt *spurt);
// 1 when QNDR_spurt_get_library_abuf finds an item, else 0.
int QNDR_spurt_is_library(const QNDR_spurt *spurt);

#ifdef __cplusplus
}
#endif

#endif
