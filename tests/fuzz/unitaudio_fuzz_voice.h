// The voice and spurt the unit-audio fuzz targets work on: a small finished voice with the
// unit-audio layer's parts table, made once for the process.
#ifndef QN_TESTS_FUZZ_UNITAUDIO_FUZZ_VOICE_H
#define QN_TESTS_FUZZ_UNITAUDIO_FUZZ_VOICE_H

#include "unitaudio/qndr_unitaudio_parts.h"
#include "utterance/qndr_spurt.h"
#include "voice/qndr_voice.h"

namespace fuzzsupport {

struct UnitaudioVoice {
  QNDR_voice_parts parts = {};
  QNDR_voice *voice;
  QNDR_spurt *spurt;
  UnitaudioVoice() {
    QNDR_unitaudio_register_parts(&parts);
    voice = QNDR_voice_new_empty(0);
    const int32_t values[7] = {0, 0, 0, 0, 0, 0, 0};
    for (const char *p : {"pau", "k", "a", "t", "s", "i"}) QNDR_voice_set_phone(voice, p, "", "", "", 0, values);
    QNDR_voice_finalise_model(voice);
    QNDR_voice_buildfinished(voice);
    QNDR_voice_set_parts(voice, &parts);
    spurt = QNDR_spurt_new(voice);
  }
};

inline UnitaudioVoice &unitaudio_voice() {
  static UnitaudioVoice v;
  return v;
}

}  // namespace fuzzsupport

#endif
