// Delivery: the audio of the phones synthesis has finished goes to the channel's audio callback
// while the rest of the phrase may still be in the making. The callback receives the one phrase
// buffer several times; each time the new samples are wav_mk to wav_done and the new
// transcription items (phones, words, marks, with visemes and phone ids) trans_mk to trans_done,
// both inclusive. It must not keep the buffer, which the next phrase clears and refills.
//
// A delivery hands over the phones up to the newest one whose prosody modification is done,
// holding that newest one back unless it ends the phrase, and only when at least the minimum
// number of new samples end there (a minimum of 0: only the end of the phrase). The last delivery
// of a phrase covers the trailing pause and the mark "qndr_spurt_final". Without an audio
// callback the marks move all the same, so that the buffer holds the whole phrase when it is
// added to the accumulated buffer and the output file. No sample or item is delivered twice.
#ifndef QN_ENGINE_QNDREN_DELIVER_H
#define QN_ENGINE_QNDREN_DELIVER_H

#include <stdint.h>

#include "engine/qndren_engine.h"

#ifdef __cplusplus
extern "C" {
#endif

// "<channel chan_id='" + the channel's name + "'/>\n", held by the channel until the next call
// for it; "" for a null engine or no such channel.
const char *QNDREN_engine_get_channel_info_xml(QNDREN_engine *engine, int32_t id);

#ifdef __cplusplus
}
#endif

#endif
