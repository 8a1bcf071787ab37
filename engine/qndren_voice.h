// Engine voices: everything one voice data file provides (its text-processing data base, the
// unit-selection voice and an optional second one named "HYBRID", DNN feature set-ups, an
// optional DNN prosody model and DNN voice), loaded once per file and load type by the engine's
// voice manager and shared by every channel bound to it. Loading decides the voice's synthesis
// type and prosody type, which channels copy.
//
// Load types (QNDR_VOICE_LOAD_TYPE): 0 the unit-selection image in memory, 1 embedded with token
// data and audio left in the file, 2 embedded with only the audio left in the file, 3
// memory-mapped, 4 the text-processing data alone: a voice for text-only channels, of synthesis
// type "NONE".
//
// The queries by voice index answer 0, 0.0 or "" for a null engine or an index that holds no
// voice (also when the voice has no unit-selection voice to read from).
#ifndef QN_ENGINE_QNDREN_VOICE_H
#define QN_ENGINE_QNDREN_VOICE_H

#include <stdint.h>

#include "engine/qndren_engine.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNDREN_SYNTH_TYPE {
  QNDREN_SYNTH_NONE = -1,
  QNDREN_SYNTH_USEL = 0,
  QNDREN_SYNTH_DNNPROS = 1,  // unit selection with prosody from a DNN prosody network
  QNDREN_SYNTH_DNN = 2,
  QNDREN_SYNTH_EXTERNAL = 3,  // set only on channels, by an external audio function
} QNDREN_SYNTH_TYPE;

typedef enum QNDREN_PROSODY_TYPE {
  QNDREN_PROSODY_RAW = 0,
  QNDREN_PROSODY_DNN = 1,
  QNDREN_PROSODY_EXTERNAL = 2,  // set only on channels, by an external prosody function
} QNDREN_PROSODY_TYPE;

// "NONE", "USEL", "DNNPROS", "DNN", "EXTERNAL": the name of type t is entry t + 1.
extern const char *const QNDREN_SYNTH_TYPE_NAMES[5];

// Loads a voice file (the configuration file may be null) through the voice manager: the voice
// index (1-based), the same index again for a file already loaded with this load type, or 0
// when the file is not a data base or no voice can be built from it.
int32_t QNDREN_engine_load_voice(QNDREN_engine *engine, const char *voicefile,
                                 const char *configfile, int32_t loadtype);
// Closes every channel bound to the voice (in table order), then unloads it: the number of
// voices still loaded; -1 for a null engine.
int32_t QNDREN_engine_unload_voice(QNDREN_engine *engine, int32_t voice_index);

// The synthesis type's name for -1 to 3; "" for any other value.
const char *QNDREN_get_synthtype_name(int32_t type);

int32_t QNDREN_engine_get_voice_count(QNDREN_engine *engine);
int32_t QNDREN_engine_get_max_voice_index(QNDREN_engine *engine);
int QNDREN_engine_valid_voice_index(QNDREN_engine *engine, int32_t voice_index);
// The unit-selection voice's header value for key ("VOICE_NAME", "VOICE_ID", "SAMPLE_RATE"...);
// the text belongs to the voice.
const char *QNDREN_engine_get_voice_info(QNDREN_engine *engine, int32_t voice_index,
                                         const char *key);
int32_t QNDREN_engine_get_audio_library_size(QNDREN_engine *engine, int32_t voice_index);
const char *QNDREN_engine_get_audio_library_name(QNDREN_engine *engine, int32_t voice_index,
                                                 int32_t entry);
const char *QNDREN_engine_get_audio_library_description(QNDREN_engine *engine,
                                                        int32_t voice_index, int32_t entry);
float QNDREN_engine_get_average_f0(QNDREN_engine *engine, int32_t voice_index);
float QNDREN_engine_get_stddev_f0(QNDREN_engine *engine, int32_t voice_index);
// One header value of a voice file that is not loaded, in a new zero-terminated buffer that the
// caller frees (free); a new empty text when the file has no readable header or lacks the key.
// Null only when memory runs out.
char *QNDREN_engine_get_voice_file_info(const char *voicefile, const char *key);

#ifdef __cplusplus
}
#endif

#endif
