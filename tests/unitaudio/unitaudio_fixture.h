// Voices and spurts for the unit-audio suites: a small voice built in memory whose parts table
// has the unit-audio layer's entries (through its registration), with a store of the codec and
// rate a test asks for, and spurts made for it.
#ifndef QN_TESTS_UNITAUDIO_UNITAUDIO_FIXTURE_H
#define QN_TESTS_UNITAUDIO_UNITAUDIO_FIXTURE_H

#include <string>
#include <vector>

#include "unitaudio/qndr_audmgr.h"
#include "unitaudio/qndr_unitaudio_parts.h"
#include "utterance/qndr_spurt.h"
#include "utterance/qndr_spurt_parse.h"
#include "voice/qndr_voice.h"

namespace uatest {

inline const QNDR_voice_parts *unitaudio_parts() { return QNDR_unitaudio_parts(); }

// A finished voice of unit type 0 with a few phones and the unit-audio parts.
inline QNDR_voice *make_voice(const std::vector<std::string> &phones = {"pau", "k", "a", "t", "s",
                                                                         "i", "n", "o"}) {
  QNDR_voice *v = QNDR_voice_new_empty(0);
  const int32_t values[7] = {0, 0, 0, 0, 0, 0, 0};
  for (const std::string &p : phones) QNDR_voice_set_phone(v, p.c_str(), "", "", "", 0, values);
  QNDR_voice_finalise_model(v);
  QNDR_voice_buildfinished(v);
  QNDR_voice_set_parts(v, unitaudio_parts());
  return v;
}

// A voice with a store and a spurt made after it (so that the spurt knows the store's rate).
struct StoreVoice {
  QNDR_voice *voice = nullptr;
  QNDR_spurt *spurt = nullptr;
  StoreVoice(int32_t codec, int32_t capacity, int64_t audio_capacity, int32_t rate) {
    voice = make_voice();
    QNDR_audmgr_add_audmgr(voice, codec, capacity, audio_capacity, rate);
    spurt = QNDR_spurt_new(voice);
  }
  ~StoreVoice() {
    QNDR_spurt_delete(spurt);
    QNDR_voice_delete(voice);
  }
  StoreVoice(const StoreVoice &) = delete;
  StoreVoice &operator=(const StoreVoice &) = delete;
  QNDR_audmgr *store() const { return voice->audmgr; }
  std::string errors() const { return QNDR_buf_get(QNDR_voice_error(voice)); }
  int add(const std::string &name, const std::vector<int16_t> &pcm, float a = 0, float b = 0) {
    return QNDR_audmgr_addspt(voice, name.c_str(), -1, pcm.data(), 2 * static_cast<int64_t>(pcm.size()), a, b);
  }
};

// Parses a spurt document into a cleared spurt and gives its words their pronunciations.
inline void parse(QNDR_spurt *s, const std::string &doc) {
  QNDR_spurt_clear(s);
  QNDR_spurt_parse(s, doc.c_str(), static_cast<int32_t>(doc.size()));
  QNDR_spurt_set_pronunciations(s);
}

inline std::string spurt_doc(const std::string &pre, const std::string &speech, const std::string &post) {
  return "<spurt spurt_id='t_001' phrases='1'>\n\t<pause>\n" + pre + "\n\t</pause>\n\t<speech>\n" + speech +
         "\n\t</speech>\n\t<pause>\n" + post + "\n\t</pause>\n\n</spurt>\n";
}

}  // namespace uatest

#endif
