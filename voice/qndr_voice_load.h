// The load types of a voice file, by themselves: the engine's callers name one when they load a
// voice, and need nothing else of the voice.
#ifndef QN_VOICE_QNDR_VOICE_LOAD_H
#define QN_VOICE_QNDR_VOICE_LOAD_H

#ifdef __cplusplus
extern "C" {
#endif

// How a voice file is loaded: the image wholly in memory, embedded with token data and audio left
// in the file, embedded with only the audio left in the file, memory-mapped, or the
// text-processing data alone without a unit-selection voice.
typedef enum QNDR_VOICE_LOAD_TYPE {
  QNDR_VOICE_LOAD_MEMORY = 0,
  QNDR_VOICE_LOAD_EMB = 1,
  QNDR_VOICE_LOAD_EMB_AUDIO = 2,
  QNDR_VOICE_LOAD_MEMMAP = 3,
  QNDR_VOICE_LOAD_TP_ONLY = 4,
} QNDR_VOICE_LOAD_TYPE;

#ifdef __cplusplus
}
#endif

#endif
