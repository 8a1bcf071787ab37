// Output files and inserted audio. After a phrase has been synthesised and delivered, its whole
// buffer is added to the channel's accumulated buffer (while accumulation is on) and to the
// channel's output file (when one is named): raw 16-bit samples in host byte order (format 0),
// RIFF WAVE (1) or AIFF (2), mono at the voice's rate.
//
// The append flag decides the next write: down, the file is removed first and started anew; up,
// the audio is appended. Every successful write raises it, so one stream of speech goes into one
// file. Only a regular file (or a path that names nothing yet) is written to, and only a regular
// file is ever removed: a directory, a FIFO or a device is left as it is (the file is opened anew
// for each phrase and its header rewritten, which a stream cannot take; a caller that wants a
// stream takes the audio through its callback). A write that fails (the file cannot be opened or
// written, is no regular file, or its header does not match) loses that phrase's audio for the
// file, is logged on the channel's text logger, and is not counted in the samples written;
// synthesis goes on.
//
// Inserted audio: a wave file (the first channel of a mono or stereo 16-bit PCM, A-law or mu-law
// RIFF file) given to QNDREN_channel_audio_from_file, or named by an audio tag in the text, goes
// to the audio callback, the accumulated buffer and the output file as if it had been spoken,
// with two "sil" phone items over its two halves. It is not modified and does not touch the
// channel's utterance or phrase buffer. Only a regular file is read: a missing or unreadable
// file, a FIFO, a device or a directory inserts nothing, with one warning on the channel's text
// logger naming the file ("cannot insert the audio of ...").
//
// The functions answer 0 for a null engine or an id that names no open channel. The three that
// name a file refuse (0, nothing changed) a file name equal to the current one with another
// format.
#ifndef QN_ENGINE_QNDREN_OUTPUT_H
#define QN_ENGINE_QNDREN_OUTPUT_H

#include <stdint.h>

#include "engine/qndren_engine.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNDREN_FILE_FORMAT {
  QNDREN_FILE_RAW = 0,
  QNDREN_FILE_RIFF = 1,
  QNDREN_FILE_AIFF = 2,
} QNDREN_FILE_FORMAT;

// The file the next audio starts anew; accumulation off, samples written 0.
int QNDREN_engine_channel_to_file(QNDREN_engine *engine, int32_t id, const char *file,
                                  int32_t format);
// As QNDREN_engine_channel_to_file, but naming the file already in use continues it (the append
// and keep-file flags go up); another name starts that file anew.
int QNDREN_engine_channel_append_to_file(QNDREN_engine *engine, int32_t id, const char *file,
                                         int32_t format);
// As QNDREN_engine_channel_to_file, then the audio is appended to whatever the file holds.
int QNDREN_engine_channel_force_append_to_file(QNDREN_engine *engine, int32_t id,
                                               const char *file, int32_t format);
// No output file (format 0, keep-file flag down), accumulation on; the append flag stays.
int QNDREN_engine_channel_no_file(QNDREN_engine *engine, int32_t id);
// Samples written to the output file since it was named; -1 when there is no such channel.
int32_t QNDREN_engine_channel_samples_written(QNDREN_engine *engine, int32_t id);
// Inserts the wave file's audio into the channel's output; 1 after inserting it, 0 when there is
// no such channel or the file is not a readable wave file or holds no sample.
int QNDREN_channel_audio_from_file(QNDREN_engine *engine, int32_t id, const char *file);

#ifdef __cplusplus
}
#endif

#endif
