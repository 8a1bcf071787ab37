// How a voice reaches the unit-audio layer: the entries of the voice's parts table
// (voice/qndr_voice_parts.h) that this layer fills. Whoever builds or loads a voice assembles one
// static table from the layers it links, calls each layer's registration on it, and installs it
// with QNDR_voice_set_parts.
#ifndef QN_UNITAUDIO_QNDR_UNITAUDIO_PARTS_H
#define QN_UNITAUDIO_QNDR_UNITAUDIO_PARTS_H

#include "voice/qndr_voice_parts.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills the store's entries (audmgr_release_file, audmgr_delete, audmgr_samplerate,
// add_trans_mark_sil), the modification requests' (pmdmgr_new, pmdmgr_set_target_type,
// pmdmgr_delete) and the decoder's (unitdec_delete). The store makes the spurt's
// scratch buffer and the concatenation its signal tracks, so abuf_clear, abuf_delete and
// track_delete get the audio layer's own functions when the table has none yet. Other entries are left as they are. Nothing for NULL.
void QNDR_unitaudio_register_parts(QNDR_voice_parts *parts);
// A static table with these entries alone, for voices that need nothing else.
const QNDR_voice_parts *QNDR_unitaudio_parts(void);

#ifdef __cplusplus
}
#endif

#endif
