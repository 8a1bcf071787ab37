// Feeding text to a channel's text processor, and the callbacks through which the text
// processor answers while it runs. Text goes in pieces of at most the engine's chunk size (512
// bytes), cut at byte positions (the text processor joins what it needs across pieces), the last
// piece with the caller's final flag; a reset of the channel during a call stops the feeding at
// the next piece. With the final flag the text processor flushes what it holds and starts a new
// stream afterwards.
//
// Every application tag in the input first reaches the caller's application callback; a
// "metadata" element keeps what it encloses out of the text output. Voice and audio tags are
// not acted on here.
#ifndef QN_ENGINE_QNDREN_SPEAK_H
#define QN_ENGINE_QNDREN_SPEAK_H

#include <stdint.h>

#include "engine/qndren_engine.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs text (length in bytes; -1: up to the NUL) through a text-only channel and returns its
// collected text output: the latest piece when a text callback is installed, else everything
// since the text callback was last set or cleared. "" for a null engine; null for no such
// channel or a synthesis channel.
const char *QNDREN_engine_chan_text_process(QNDREN_engine *engine, int32_t id, const char *text,
                                            int32_t length, int32_t final);

#ifdef __cplusplus
}
#endif

#endif
