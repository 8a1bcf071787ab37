// Speaking: text goes to a channel's text processor in pieces of at most the engine's chunk size
// (512 bytes), cut at byte positions (the text processor joins what it needs across pieces), the
// last piece with the caller's final flag; a reset of the channel during a call stops the
// feeding at the next piece. With the final flag the text processor flushes what it holds and
// starts a new stream afterwards.
//
// The text processor answers while it runs, inside the speak call:
// - once per finished phrase on a synthesis channel: the phrase becomes spurt XML and is
//   synthesised (engine/qndren_synth.h); its audio reaches the audio callback as it is made
//   (engine/qndren_deliver.h), then the accumulated buffer and the output file
//   (engine/qndren_output.h); a phrase whose synthesis fails adds no audio;
// - once per piece of text output on a text-only channel;
// - once per application tag: the caller's application callback sees it first; "metadata"
//   keeps what it encloses from being spoken or put out; "voice" with a quoted name switches the
//   channel to the voice of that name at once; "audio" with a quoted source inserts that wave
//   file as if it had been spoken, unless the caller switched insertion off (for text it does
//   not trust). Sources on the web ("http://", "https://") are never fetched; a leading
//   "file://" is dropped. Attribute values are read within the tag only.
#ifndef QN_ENGINE_QNDREN_SPEAK_H
#define QN_ENGINE_QNDREN_SPEAK_H

#include <stdint.h>

#include "engine/qndren_channel.h"
#include "engine/qndren_engine.h"

#ifdef __cplusplus
extern "C" {
#endif

// Speaks text (length in bytes; -1: up to the NUL) on the channel and returns its phrase buffer
// when an audio callback is installed (accumulation off), else its accumulated buffer. Null for a
// null engine, no such channel or a channel of type 1; text-only channels of other types process
// the text and give null.
QNDR_abuf *QNDREN_engine_channel_speak(QNDREN_engine *engine, int32_t id, const char *text,
                                       int32_t length, int32_t final);
// Runs text through a text-only channel and returns its collected text output: the latest piece
// when a text callback is installed, else everything since the text callback was last set or
// cleared. "" for a null engine; null for no such channel or a synthesis channel.
const char *QNDREN_engine_chan_text_process(QNDREN_engine *engine, int32_t id, const char *text,
                                            int32_t length, int32_t final);
// Synthesises one phrase given as spurt XML (length bytes; -1: up to the NUL), bypassing text
// processing; the buffer as for speaking. Null for a null engine or no such channel. The abort
// flag of a reset stays up: nothing is synthesised until the next speak call.
QNDR_abuf *QNDREN_engine_channel_speak_spurt(QNDREN_engine *engine, int32_t id, const char *xml,
                                             int32_t length);
// The phrases of the channel whose synthesis failed since it was opened: their audio was not
// added to the accumulated buffer or the output file (what reached the audio callback before the
// failure stays delivered), and the utterance's error buffer and the channel's log say why (a
// stage that failed, unit audio that would not decode, a voice file changed since it was
// loaded). A caller compares the count before and after a speak call. -1 when there is no such
// channel.
int32_t QNDREN_engine_channel_failed_phrases(QNDREN_engine *engine, int32_t id);
// Whether audio tags in the text insert the files they name: on (1, the default) or off (0).
// 1, or 0 when there is no such channel.
int QNDREN_engine_channel_set_audio_insertion(QNDREN_engine *engine, int32_t id, int32_t on);

#ifdef __cplusplus
}
#endif

#endif
