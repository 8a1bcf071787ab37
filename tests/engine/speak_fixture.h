// Helpers of the speaking, synthesis, delivery and output suites: an engine with a voice that
// synthesis runs on (enginetest::synth_voice) whose channel renders its phrases through an
// external audio function, and a recorder of what the audio callback receives.
#ifndef QN_TESTS_ENGINE_SPEAK_FIXTURE_H
#define QN_TESTS_ENGINE_SPEAK_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/qndren_channel.h"
#include "engine/qndren_deliver.h"
#include "engine/qndren_output.h"
#include "engine/qndren_speak.h"
#include "engine/qndren_synth.h"
#include "tests/engine/engine_fixture.h"
#include "utterance/qndr_spurt_phone.h"

namespace speaktest {

// The value every sample of phone p gets from the renderer.
inline int16_t phone_level(int32_t p) { return static_cast<int16_t>(100 * (p + 1)); }

// Renders a phrase as an external audio function would: silence for the pauses and, for every
// phone, its target duration of samples at phone_level, with the phone lengths set to match.
inline void render(QNDR_spurt *s, QNDR_abuf *b, void *user) {
  if (user) ++*static_cast<int *>(user);
  const int32_t rate = QNDR_abuf_wav_srate(b);
  auto append = [&](int32_t n, int16_t v) {
    if (n <= 0) return;
    int16_t *wav = QNDR_abuf_wav_extend(b, n);
    for (int32_t i = 0; i < n; ++i) wav[b->wav_sz + i] = v;
    b->wav_sz += n;
  };
  append(static_cast<int32_t>(rate * QNDR_spurt_pre_pau(s)), 0);
  for (int32_t p = 0; p < QNDR_spurt_no_phones(s); ++p) {
    const int32_t len = static_cast<int32_t>(QNDR_spurt_phone_tgtdur(s, p) * rate);
    QNDR_spurt_update_phone_len(s, p, len / 2, len);
    append(len, phone_level(p));
  }
  append(static_cast<int32_t>(rate * QNDR_spurt_pst_pau(s)), 0);
}

// One call of the audio callback: the new samples and items, and the buffer's size then.
struct Delivery {
  int32_t wav_mk, wav_done, wav_sz, trans_mk, trans_done;
  std::vector<int16_t> samples;
  std::vector<std::string> items;  // "TYPE name"
  std::vector<int32_t> sapi_visemes, mac_phoneids;
};

struct Recorder {
  std::vector<Delivery> calls;
  std::vector<std::string> all_items() const {
    std::vector<std::string> out;
    for (const Delivery &d : calls) out.insert(out.end(), d.items.begin(), d.items.end());
    return out;
  }
  std::vector<int16_t> all_samples() const {
    std::vector<int16_t> out;
    for (const Delivery &d : calls) out.insert(out.end(), d.samples.begin(), d.samples.end());
    return out;
  }
};

inline void record(QNDR_abuf *b, void *user) {
  Delivery d{b->wav_mk, b->wav_done, b->wav_sz, b->trans_mk, b->trans_done, {}, {}, {}, {}};
  for (int32_t i = b->wav_mk; i <= b->wav_done && i < b->wav_sz; ++i) d.samples.push_back(b->wav[i]);
  for (int32_t i = b->trans_mk; i <= b->trans_done; ++i) {
    const QNDR_abuf_trans *t = QNDR_abuf_get_trans(b, i);
    d.items.push_back(std::string(QNDR_ABUF_TRANS_TYPE_NAMES[QNDR_abuf_trans_type(t)]) + " " +
                      QNDR_abuf_trans_name(t));
    d.sapi_visemes.push_back(QNDR_abuf_trans_sapi_viseme(t));
    d.mac_phoneids.push_back(QNDR_abuf_trans_mac_phoneid(t));
  }
  static_cast<Recorder *>(user)->calls.push_back(std::move(d));
}

// An engine with the English data base as the voice "anna" that synthesis runs on; channel 1
// renders through render().
struct SynthEngine {
  enginetest::UselEngine t;
  int32_t id = 0;
  int renders = 0;
  explicit SynthEngine(bool external = true) {
    enginetest::UselHeader h{"anna", "en", "US", "16000", "pcm"};
    h.synth = true;
    EXPECT_EQ(t.load(0, h), 1);
    id = QNDREN_engine_open_channel_with_voice(t.engine, 1);
    EXPECT_GT(id, 0);
    if (external) {
      EXPECT_EQ(QNDREN_engine_channel_set_audio_function(t.engine, id, &renders, render), 1);
    }
  }
  QNDREN_engine *engine() { return t.engine; }
  QNDREN_channel *channel() { return QNDREN_channel_get(t.engine, id); }
  QNDR_abuf *speak(const std::string &text, int32_t final = 1) {
    return QNDREN_engine_channel_speak(t.engine, id, text.c_str(), static_cast<int32_t>(text.size()),
                                       final);
  }
};

inline std::vector<std::string> of_type(const std::vector<std::string> &items, const std::string &type) {
  std::vector<std::string> out;
  for (const std::string &i : items)
    if (i.compare(0, type.size() + 1, type + " ") == 0) out.push_back(i.substr(type.size() + 1));
  return out;
}

}  // namespace speaktest

#endif
