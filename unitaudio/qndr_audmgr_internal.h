// What the unit-audio store's sources share.
#ifndef QN_UNITAUDIO_QNDR_AUDMGR_INTERNAL_H
#define QN_UNITAUDIO_QNDR_AUDMGR_INTERNAL_H

#include <stdint.h>

#include "unitaudio/qndr_audmgr.h"

namespace qn::ua {

// Codecs a store accepts: 0, 1, 2, 3, 8 and 16; of these 8 and 16 keep coded streams.
bool codec_accepted(int32_t codec);
bool codec_coded(int32_t codec);
// Everything zero but the warp limits 1.1 and 0.9.
void control_defaults(QNDR_audmgr_ctrl *ctrl);
// The id (1 to the count) of a stretch name (length < 0: up to the NUL); 0 when absent.
int32_t stretch_id(const QNDR_audmgr *store, const char *name, int32_t length);
// Unmaps, closes and removes the temporary file behind a large PCM area, if the store holds one.
void release_temp(QNDR_audmgr *store);

}  // namespace qn::ua

#endif
