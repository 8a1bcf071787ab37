// Channels: one independent speaking context on one voice, addressed by its 1-based id. A
// channel owns its text processor (of the type its channel type names), its utterance objects
// and audio buffers, its DNN utterance driver, its prosody-modification state, its callbacks
// and output file, its logger "CHAN.<id>" and its neural text-model channel. Synthesis channels
// (types 0 and 2) need a voice with a unit-selection voice; text-only channels (1, 3, 4, 5)
// deliver the text processor's output to the text callback and synthesise nothing.
//
// Binding a voice (at opening and on a voice change) copies the voice's synthesis and prosody
// types, points the text processor at the voice's data base and installs the engine's phrase
// (synthesis channels) or text (text-only channels) callback and its application callback with
// the channel as their user pointer. The voice outlives the channel: unloading a voice closes
// its channels first.
//
// Every function answers its failure value (0, null, -1 or "" as stated) for a null engine or an
// id that names no open channel.
#ifndef QN_ENGINE_QNDREN_CHANNEL_H
#define QN_ENGINE_QNDREN_CHANNEL_H

#include <stdint.h>

#include "engine/qndren_engine.h"
#include "foundation/qntp_logger.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNDREN_CHANNEL_TYPE {
  QNDREN_CHANNEL_SYNTH = 0,         // synthesis, full text processing
  QNDREN_CHANNEL_TK = 1,            // token text output
  QNDREN_CHANNEL_SYNTH_SERVER = 2,  // synthesis, server text processing
  QNDREN_CHANNEL_NORM = 3,          // normalised text output
  QNDREN_CHANNEL_SPURT = 4,         // spurt text output
  QNDREN_CHANNEL_ABOOK = 5,         // text output of the abook type
} QNDREN_CHANNEL_TYPE;
#define QNDREN_CHANNEL_NTYPES 6

// Objects of the synthesis layers that the callbacks and functions receive.
typedef struct QNDR_abuf QNDR_abuf;
typedef struct QNDR_spurt QNDR_spurt;

// Callbacks; no result is used. The audio and text callbacks share one user pointer.
typedef void (*QNDREN_audio_callback)(QNDR_abuf *buffer, void *userdata);
typedef void (*QNDREN_text_callback)(const char *text, int32_t length, void *userdata);
typedef void (*QNDREN_application_callback)(const char *tag, int32_t length, void *userdata);
typedef void (*QNDREN_prosody_function)(QNDR_spurt *spurt, void *userdata);
typedef void (*QNDREN_audio_function)(QNDR_spurt *spurt, QNDR_abuf *buffer, void *userdata);

// Switches the channel to the voice the search finds. 0 when there is no such channel, the last
// speak call was not final, or no voice is found; 1, changing nothing, when the voice found has
// no name or the current voice's name.
int QNDREN_engine_change_voice(QNDREN_engine *engine, int32_t id, const char *language,
                               const char *country, const char *name, const char *rate);

// Callbacks: 1, or 0 when there is no such channel. Installing the audio callback turns
// accumulation off and starts the output file anew; clearing it turns accumulation on. The same
// holds for the text callback and the collected text output.
int QNDREN_engine_set_callback(QNDREN_engine *engine, int32_t id, void *userdata,
                               QNDREN_audio_callback callback);
int QNDREN_engine_clear_callback(QNDREN_engine *engine, int32_t id);
int QNDREN_engine_set_text_callback(QNDREN_engine *engine, int32_t id, void *userdata,
                                    QNDREN_text_callback callback);
int QNDREN_engine_clear_text_callback(QNDREN_engine *engine, int32_t id);
int QNDREN_engine_set_application_callback(QNDREN_engine *engine, int32_t id, void *userdata,
                                           QNDREN_application_callback callback);
int QNDREN_engine_clear_application_callback(QNDREN_engine *engine, int32_t id);
void *QNDREN_engine_get_channel_userdata(QNDREN_engine *engine, int32_t id);
void *QNDREN_engine_get_channel_application_userdata(QNDREN_engine *engine, int32_t id);

// Resets the text processor (dropping what it holds), leaves metadata and raises the abort flag,
// so that synthesis still running on the channel stops at its next check. 1, or 0.
int QNDREN_engine_channel_reset(QNDREN_engine *engine, int32_t id);

// Accessors and tuning.
// Spurt XML regenerated from the utterance as synthesis left it; null without an utterance.
const char *QNDREN_engine_chan_get_last_spurt(QNDREN_engine *engine, int32_t id);
// The phrase XML as text processing produced it.
const char *QNDREN_engine_chan_get_last_tpspurt(QNDREN_engine *engine, int32_t id);
// The units unit selection chose for the last utterance; null without an utterance.
const char *QNDREN_engine_chan_get_last_units(QNDREN_engine *engine, int32_t id);
QNTP_logger *QNDREN_engine_channel_logger(QNDREN_engine *engine, int32_t id);
// The unit-selection voice's header value for key; "" when absent.
const char *QNDREN_channel_get_voice_info(QNDREN_engine *engine, int32_t id, const char *key);
int32_t QNDREN_channel_synth_get_type(QNDREN_engine *engine, int32_t id);  // -1 when no channel
// 1 only for synthesis type 0 ("USEL"; "DNNPROS" gives 0).
int QNDREN_channel_synth_type_usel(QNDREN_engine *engine, int32_t id);
// On a channel of synthesis type 2 only: stores max(samples, 0) and returns 1; 0 otherwise.
int QNDREN_channel_set_pipe_length(QNDREN_engine *engine, int32_t id, int32_t samples);
// Unit-selection pipelining bounds in units; bad bounds are reported on the standard error
// stream and repaired. 0 on a channel of synthesis type 2 or without an utterance.
int QNDREN_channel_set_phone_min_max(QNDREN_engine *engine, int32_t id, int32_t pipe_min,
                                     int32_t pipe_max);
// External prosody and audio functions: the prosody type becomes 2, the synthesis type 3.
int QNDREN_engine_channel_set_prosody_function(QNDREN_engine *engine, int32_t id, void *userdata,
                                               QNDREN_prosody_function function);
int QNDREN_engine_channel_set_audio_function(QNDREN_engine *engine, int32_t id, void *userdata,
                                             QNDREN_audio_function function);
void QNDREN_channel_override_vocoder_type(QNDREN_engine *engine, int32_t id, int32_t type);
void QNDREN_engine_channel_set_normaliser_tracing(QNDREN_engine *engine, int32_t id, int on);

#ifdef __cplusplus
}
#endif

#endif
