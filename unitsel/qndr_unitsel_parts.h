// How the voice and the spurt reach the objects of unit selection: the entries of the voice's
// parts table (voice/qndr_voice_parts.h) for the feature manager and its diagnostic records, the
// cost-function manager, the lattice and the prune manager.
//
// Whoever builds or loads a unit-selection voice fills its parts table with
// QNDR_unitsel_register_parts (together with the entries of the other layers) and installs it
// with QNDR_voice_set_parts before the voice gets managers or spurts. QNDR_unitsel_parts is a
// ready table holding only these entries, for voices that need nothing else.
#ifndef QN_UNITSEL_QNDR_UNITSEL_PARTS_H
#define QN_UNITSEL_QNDR_UNITSEL_PARTS_H

#include "voice/qndr_voice_parts.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sets the unit-selection entries of the table and leaves every other entry as it is.
void QNDR_unitsel_register_parts(QNDR_voice_parts *parts);
// A static table with the unit-selection entries alone.
const QNDR_voice_parts *QNDR_unitsel_parts(void);

#ifdef __cplusplus
}
#endif

#endif
