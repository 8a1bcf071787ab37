// The engine: the root handle of the engine API. It owns the voice manager (the loaded voices,
// by 1-based voice index), the table of open channels (channel id i lives in slot i - 1; a
// closed channel leaves its slot empty and the next channel opened takes the lowest empty one),
// the size of the text pieces speaking hands to text processing, and the logger "ENGINE".
//
// Conventions of every QNDREN_ function (this header and the engine headers beside it):
// - results are 1 for success and 0 for failure, a null pointer, or "" where a text is
//   expected; a channel id of 0 means that no channel was opened;
// - a null engine, or an id that names no open channel, gives the failure result, without
//   logging;
// - texts are NUL-terminated unless a length is passed;
// - no C++ exception leaves a QNDREN_ function.
// The plug-in keeps one engine per process and never frees it; a program that makes an engine
// for a while (a tool, a test) frees it with QNDREN_engine_delete.
//
// Threads. Channels may speak at the same time, each on a thread of its own, and a voice tag in
// a text changes its channel's voice on that thread while the others speak. Everything channels
// share is safe for that: the voices (their data bases, unit-selection and DNN voices, text
// models and loggers; a voice logs through a logger of its own, never a channel's), the voice
// manager (searched by voice tags, locked while it is read or changed) and the channel table
// (locked while a slot is read or written). So any thread may at any time load a voice, query
// voices, open a channel, or make any call on a channel no other thread is driving. What the
// caller serialises:
// - a channel is driven by one thread at a time: calls that name the same channel (speaking,
//   resetting, callbacks, output files, channel lexicons, voice changes, tuning, queries of its
//   utterance or buffers) never overlap, and a channel's callbacks run on the thread that is
//   speaking on it;
// - closing a channel overlaps no other call on that channel;
// - unloading a voice closes every channel bound to it, wherever a voice tag took them: it
//   overlaps no call on any channel;
// - loading the user lexicon or abbreviations of a voice (QNDREN_engine_load_user_lexicon,
//   QNDREN_engine_load_user_abbreviations) changes the voice's own data: it overlaps no speaking
//   on any channel;
// - deleting the engine overlaps no other call.
#ifndef QN_ENGINE_QNDREN_ENGINE_H
#define QN_ENGINE_QNDREN_ENGINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNDREN_engine QNDREN_engine;
typedef struct QNDREN_channel QNDREN_channel;
typedef struct QNDREN_voice QNDREN_voice;

// A new engine: empty voice manager and channel table, chunk size 512, logger "ENGINE". Null
// only when memory runs out.
QNDREN_engine *QNDREN_engine_new(void);
// Closes every open channel, unloads every voice and frees the engine; null is a no-op. No
// channel of the engine may be speaking.
void QNDREN_engine_delete(QNDREN_engine *engine);
// 1 when id names an open channel.
int QNDREN_channel_open(QNDREN_engine *engine, int32_t id);
// Deletes the channel and empties its slot; 0 when there is no such channel (closing twice is
// harmless).
int QNDREN_engine_channel_close(QNDREN_engine *engine, int32_t id);

// Opening a channel: each returns the new id (the lowest free slot), or 0 when no voice is
// found or the channel cannot be made on it. The search terms may be null (empty); the sample
// rate is a decimal text, null or empty meaning any. Channel types: QNDREN_CHANNEL_TYPE.
int32_t QNDREN_engine_open_channel(QNDREN_engine *engine, const char *language,
                                   const char *country, const char *name, const char *rate);
int32_t QNDREN_engine_open_channel_with_type(QNDREN_engine *engine, int32_t type,
                                             const char *language, const char *country,
                                             const char *name, const char *rate);
int32_t QNDREN_engine_open_channel_with_type_voice(QNDREN_engine *engine, int32_t type,
                                                   int32_t voice_index);
int32_t QNDREN_engine_open_channel_with_voice(QNDREN_engine *engine, int32_t voice_index);
// On the voice manager's default voice (the latest one loaded, else the highest index).
int32_t QNDREN_engine_open_default_channel(QNDREN_engine *engine);

// Version of the engine and of the data it reads: 6.1.0.
int32_t QNDREN_major_version(void);
int32_t QNDREN_minor_version(void);
int32_t QNDREN_revision_number(void);

#ifdef __cplusplus
}
#endif

#endif
