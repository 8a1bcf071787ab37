// The Orvanelle engine: text or markup in, 16-bit mono speech out, with a transcription of the
// phones (with visemes and phone ids), words and marks it carries. This is the one header a
// caller of the engine includes.
//
// Overview
//
// An engine (QNDREN_engine_new) holds voices and channels. A voice is one voice file, loaded once
// (QNDREN_engine_load_voice) and named by its 1-based voice index; every channel bound to it
// shares it. A channel is one speaking context on one voice, named by its 1-based channel id
// (QNDREN_engine_open_channel_with_voice and its siblings): it has its own text processor,
// utterances, audio buffers, callbacks and output file. A synthesis channel speaks; a text-only
// channel gives the text processor's tokens, normalised text or spurt XML instead
// (QNDREN_CHANNEL_TYPE).
//
// Speaking (QNDREN_engine_channel_speak) hands text or markup to the channel. The call returns
// once the text is spoken: each phrase is synthesised as soon as text processing has finished it,
// by the voice's synthesis type (unit selection, unit selection with DNN prosody, or DNN
// parametric synthesis), and its audio reaches the audio callback in pieces while the phrase is
// still being made (QNDREN_engine_set_callback): each time, the new samples of the buffer are
// QNDR_abuf_wav_mk to QNDR_abuf_wav_done and its new transcription items QNDR_abuf_trans_mk to
// QNDR_abuf_trans_done, both inclusive. Without an audio callback the channel accumulates the
// audio and speaking returns the accumulated buffer. The audio also goes to the output file, when
// the channel has one (QNDREN_engine_channel_to_file: raw samples, RIFF WAVE or AIFF). Between
// the calls, lexicons, abbreviations and phrase-break files can be added to a voice or a channel,
// the channel can be switched to another voice, interrupted at a word or reset.
//
// Conventions: results are QNDREN_OK or QNDREN_FAILED, a null pointer, or "" where a text is
// expected; opening a channel answers its id or QNDREN_NO_CHANNEL, loading a voice its index or
// QNDREN_NO_VOICE; a null engine, or an id that names no open channel, gives the failure result.
// Texts are NUL-terminated unless a length is passed (-1: up to the NUL). Nothing locks: the
// caller serialises engine creation, voice loading and channel opening, closing and resetting,
// and drives each channel from one thread at a time. No C++ exception leaves the engine.
//
// Example: a sentence spoken into a RIFF WAVE file, the samples counted as they come.
//
//     #include "engine/qndren.h"
//
//     static void on_audio(QNDR_abuf *buffer, void *user) {
//       // This delivery's new samples are wav_mk to wav_done, both inclusive.
//       *(int64_t *)user += QNDR_abuf_wav_done(buffer) - QNDR_abuf_wav_mk(buffer) + 1;
//     }
//
//     int speak_hello(void) {
//       QNDREN_engine *engine = QNDREN_engine_new();
//       int32_t voice = QNDREN_engine_load_voice(engine, "slt16.tpdb", NULL, QNDR_VOICE_LOAD_MEMORY);
//       int32_t id = voice == QNDREN_NO_VOICE ? QNDREN_NO_CHANNEL
//                                             : QNDREN_engine_open_channel_with_voice(engine, voice);
//       int64_t samples = 0;
//       if (id == QNDREN_NO_CHANNEL ||
//           QNDREN_engine_set_callback(engine, id, &samples, on_audio) != QNDREN_OK ||
//           QNDREN_engine_channel_to_file(engine, id, "hello.wav", QNDREN_FILE_RIFF) != QNDREN_OK) {
//         QNDREN_engine_delete(engine);
//         return 0;
//       }
//       const char *text = "<doc>Hello, world.</doc>";
//       QNDREN_engine_channel_speak(engine, id, text, -1, 1);  // the last piece: final
//       int ok = QNDREN_engine_channel_samples_written(engine, id) == samples;
//       QNDREN_engine_delete(engine);  // closes the channel and unloads the voice
//       return ok;
//     }
//
// What each group of functions does, and its rules, is in the header that declares it, all of
// them included here: the engine and opening channels (engine/qndren_engine.h), channels, their
// callbacks and settings (engine/qndren_channel.h), voices (engine/qndren_voice.h), speaking
// (engine/qndren_speak.h), delivery (engine/qndren_deliver.h), output files and inserted audio
// (engine/qndren_output.h), lexicons (engine/qndren_lexicon.h) and interruption
// (engine/qndren_interrupt.h); the audio buffer the callbacks receive is audio/qndr_abuf.h, the
// load types voice/qndr_voice_load.h. The engine's own steps and records
// (engine/qndren_internal.h, qndren_synth.h, qndren_dnn.h) are not for callers.
#ifndef QN_ENGINE_QNDREN_H
#define QN_ENGINE_QNDREN_H

#include <stdint.h>

#include "audio/qndr_abuf.h"
#include "engine/qndren_channel.h"
#include "engine/qndren_deliver.h"
#include "engine/qndren_engine.h"
#include "engine/qndren_interrupt.h"
#include "engine/qndren_lexicon.h"
#include "engine/qndren_output.h"
#include "engine/qndren_speak.h"
#include "engine/qndren_voice.h"
#include "voice/qndr_voice_load.h"

#ifdef __cplusplus
extern "C" {
#endif

// What the functions answer that succeed or fail. QNDREN_INVALID is the count or type asked of
// an engine or channel id that holds none: the samples written to a channel's file, a channel's
// synthesis type (then also QNDREN_SYNTH_NONE), the voices left after unloading from a null
// engine.
typedef enum QNDREN_RESULT {
  QNDREN_INVALID = -1,
  QNDREN_FAILED = 0,
  QNDREN_OK = 1,
} QNDREN_RESULT;

// The channel id no channel has and the voice index no voice has: what opening a channel and
// loading a voice answer when they fail.
#define QNDREN_NO_CHANNEL 0
#define QNDREN_NO_VOICE 0

#ifdef __cplusplus
}
#endif

#endif
