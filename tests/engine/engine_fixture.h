// Helpers of the engine suites: the built US English data base, engines with text-only voices
// on it, and the engine's own records (the suites look inside them).
#ifndef QN_TESTS_ENGINE_ENGINE_FIXTURE_H
#define QN_TESTS_ENGINE_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/qndren_channel.h"
#include "engine/qndren_engine.h"
#include "engine/qndren_internal.h"
#include "engine/qndren_voice.h"
#include "tests/common/qn_test_files.h"
#include "audio/qndr_abuf.h"
#include "audio/qndr_abuf_library.h"
#include "unitaudio/qndr_audmgr.h"
#include "unitsel/qndr_cfmgr.h"
#include "unitsel/qndr_featmgr.h"
#include "utterance/qndr_voice_tkn.h"
#include "voice/qndr_voice.h"
#include "voice/qndr_voice_header.h"
#include "voiceimage/qndr_voice_image.h"

namespace enginetest {

inline std::string en_tpdb() {
#ifdef QN_EN_TPDB
  return QN_EN_TPDB;
#else
  return std::string();
#endif
}

#define QN_REQUIRE_EN_TPDB()                                                   \
  do {                                                                         \
    if (enginetest::en_tpdb().empty() || !qntest::file_exists(enginetest::en_tpdb())) \
      GTEST_SKIP() << "the US English data base is not built";                 \
  } while (0)

// The voice built from the recordings, where the suites that speak with it find it.
inline std::string voice_file() {
#ifdef QN_VOICE_FILE_PATH
  return QN_VOICE_FILE_PATH;
#else
  return std::string();
#endif
}

#define QN_REQUIRE_VOICE()                                                     \
  do {                                                                         \
    if (enginetest::voice_file().empty() || !qntest::file_exists(enginetest::voice_file())) \
      GTEST_SKIP() << "the voice is not built";                                \
  } while (0)

// The DNN voice built from the same recordings.
inline std::string dnn_voice_file() {
#ifdef QN_DNN_VOICE_FILE_PATH
  return QN_DNN_VOICE_FILE_PATH;
#else
  return std::string();
#endif
}

// Both built voices, by the names the suites that run on each give them.
inline std::string built_voice(const std::string &name) {
  return name == "dnn" ? dnn_voice_file() : voice_file();
}

#define QN_REQUIRE_BUILT_VOICE(name)                                           \
  do {                                                                         \
    const std::string qn_path_ = enginetest::built_voice(name);                \
    if (qn_path_.empty() || !qntest::file_exists(qn_path_))                    \
      GTEST_SKIP() << "the voice " << (name) << " is not built";               \
  } while (0)

// The same file under another spelling of its path: another identity for the voice manager.
inline std::string other_spelling(const std::string &path, int n = 1) {
  std::string out = path;
  std::string::size_type slash = out.rfind('/');
  if (slash == std::string::npos) return "./" + out;
  for (int i = 0; i < n; ++i) out.insert(slash, "/.");
  return out;
}

// A test's engine is freed when the test ends, its channels closed and its voices unloaded
// first, so that the sanitizers see every object go.
inline void release(QNDREN_engine *e) { QNDREN_engine_delete(e); }

struct Engine {
  QNDREN_engine *e;
  Engine() : e(QNDREN_engine_new()) {}
  explicit Engine(QNDREN_engine *made) : e(made) {}
  ~Engine() { release(e); }
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;
  operator QNDREN_engine *() const { return e; }
  QNDREN_engine *operator->() const { return e; }
};

// Text-only load type.
constexpr int32_t TP_ONLY = 4;

// What a unit-selection voice of a test says of itself in its header.
struct UselHeader {
  std::string name, language, country, rate = "16000", encoding = "opus";
  int32_t unittype = 0;
  bool hybrid = false;  // the file has a second voice named "HYBRID" as well
  bool synth = false;   // a voice that synthesis can run on (synth_voice)
};

// The parts of the layers in the tree that a test's voice holds: its audio library.
inline const QNDR_voice_parts *usel_parts() {
  static QNDR_voice_parts parts = [] {
    QNDR_voice_parts p{};
    p.abuf_library_delete = QNDR_abuf_library_delete;
    p.abuf_clear = QNDR_abuf_clear;
    p.abuf_delete = QNDR_abuf_delete;
    return p;
  }();
  return &parts;
}

// A unit-selection voice being built with the parts table, and the header values of a test.
inline QNDR_voice *new_voice(const UselHeader &h, const QNDR_voice_parts *parts) {
  QNDR_voice *v = QNDR_voice_new_empty(h.unittype);
  QNDR_voice_set_parts(v, parts);
  const std::pair<const char *, const std::string *> values[] = {
      {"VOICE_NAME", &h.name},           {"LANGUAGE_CODE_ISO", &h.language},
      {"COUNTRY_CODE_ISO", &h.country},  {"SAMPLE_RATE", &h.rate},
      {"ENCODING", &h.encoding}};
  for (const auto &kv : values)
    QNDR_voice_header_set_value(QNDR_voice_get_header(v), kv.first, -1, kv.second->c_str(), -1);
  return v;
}

inline QNDR_voice *usel_voice(const UselHeader &h) { return new_voice(h, usel_parts()); }

// The phones of the English data base, vowels first (syllabic), and "xh", which no phone map
// knows.
inline const std::vector<std::string> &english_phones() {
  static const std::vector<std::string> p = {
      "aa", "ae", "ah", "ao", "aw", "ax", "ay", "eh", "er", "ey", "ih", "iy", "ow", "oy",
      "uh", "uw", "b",  "ch", "d",  "dh", "f",  "g",  "hh", "jh", "k",  "l",  "m",  "n",
      "ng", "p",  "r",  "s",  "sh", "t",  "th", "v",  "w",  "y",  "z",  "zh", "xh"};
  return p;
}
constexpr int kEnglishVowels = 16;
// The voice's audio library: "chime", 160 samples of a rising ramp.
constexpr int32_t kChimeSamples = 160;

// A unit-selection voice for the English text front end that synthesis can run on up to the
// lattice: every phone of the data base (80 ms on average) after the pause phone, one-consonant
// onsets, a raw prosody model (mean F0 120 Hz, deviation 24 Hz), phone and duration features with
// cost functions over them, a PCM store of one stretch of silence and an audio library of one
// item. It has no tokens; an external audio function renders its phrases.
inline QNDR_voice *synth_voice(const UselHeader &h) {
  QNDR_voice *v = new_voice(h, QNDR_voiceimage_parts());
  const int32_t plain[7] = {0, 1, 0, 1, 0, 0, 0}, syllabic[7] = {1, 0, 0, 0, 0, 0, 0};
  QNDR_voice_set_phone(v, "pau", "sil", "", "", 0, plain);
  const std::vector<std::string> &phones = english_phones();
  for (size_t i = 0; i < phones.size(); ++i) {
    const bool vowel = static_cast<int>(i) < kEnglishVowels;
    QNDR_voice_set_phone(v, phones[i].c_str(), vowel ? "vowel" : "consonant", "", "", 0,
                         vowel ? syllabic : plain);
    QNDR_voice_set_phone_avg_dur(v, phones[i].c_str(), 0.08f);
    if (!vowel) QNDR_voice_set_onset(v, phones[i].c_str());
  }
  QNDR_voice_finalise_model(v);
  float *raw = v->raw_pros;
  raw[9] = 1.0f;    // longest forced duration
  raw[11] = 120.0f; // mean F0
  raw[12] = 60.0f;  // lowest forced F0
  raw[16] = 200.0f; // forced F0 up to 1.5 times this
  raw[17] = 24.0f;  // F0 deviation
  raw[25] = raw[26] = 130.0f;
  raw[27] = raw[28] = 100.0f;
  raw[30] = raw[31] = 10.0f;
  raw[32] = 0.1f;
  raw[33] = 1.2f;
  raw[34] = 1.0f;
  QNDR_featmgr_add_featmgr(v, 8);
  const char *feats[][2] = {{"p1", "phone"}, {"p2", "phone"}, {"durp1", "own"}, {"durp2", "own"}};
  for (auto &f : feats) QNDR_featmgr_set_feat(v, f[0], -1, f[1], -1, 3);
  QNDR_voice_finalise_features(v);
  QNDR_voice_finalise_tdat(v);
  QNDR_cfmgr_add_cfmgr(v, 4, 2, 0);
  QNDR_cfmgr_add_cf(v, "tgtp1", -1, "eqs", -1, "p1", -1, "", 0, "", 0);
  QNDR_cfmgr_add_cf(v, "tgtdur1", -1, "abs", -1, "durp1", -1, "", 0, "", 0);
  QNDR_cfmgr_set_weights(v, "tgtp1", -1, 10.0f, 1.0f);
  QNDR_cfmgr_set_weights(v, "tgtdur1", -1, 1.0f, 1.0f);
  QNDR_voice_finalise_cfs(v);
  const int32_t rate = std::atoi(h.rate.c_str());
  std::vector<int16_t> quiet(1600, 0);
  QNDR_audmgr_add_audmgr(v, 0, 1, 2 * static_cast<int64_t>(quiet.size()), rate);
  QNDR_audmgr_addspt(v, "s001", -1, quiet.data(), 2 * static_cast<int64_t>(quiet.size()), 0.0f, 0.0f);
  QNDR_abuf *chime = QNDR_abuf_new(rate);
  int16_t *wav = QNDR_abuf_wav_extend(chime, kChimeSamples);
  for (int i = 0; i < kChimeSamples; ++i) wav[i] = static_cast<int16_t>(i * 50);
  chime->wav_sz = kChimeSamples;
  QNDR_abuf_trans_append_sample_startend(chime, "aa", -1, 0, kChimeSamples - 1,
                                         QNDR_ABUF_TRANS_TYPE_PHONE);
  QNDR_abuf_trans_append_sample_startend(chime, "chime", -1, 0, 0, QNDR_ABUF_TRANS_TYPE_WORD);
  QNDR_abuf_library_add(v, chime, "chime", -1, "a rising ramp", -1);
  QNDR_abuf_delete(chime);
  QNDR_voice_buildfinished(v);
  return v;
}

// An engine whose voice files carry the unit-selection voices a test describes, by path: the
// engine's own loader reads each file as text-processing data and the voice then takes the
// test's unit-selection voice through the loading steps that follow one.
struct UselEngine {
  Engine engine;
  std::map<std::string, UselHeader> voices;
  int builds = 0;
  UselEngine() {
    engine->voices.set_loader([this](QNTP_tpdb *tpdb, const std::string &config,
                                     const std::string &path, int32_t load_type) {
      ++builds;
      QNDREN_voice *v = qn::eng::load_voice_from_tpdb(tpdb, config.c_str(), path.c_str(),
                                                      TP_ONLY);
      auto found = voices.find(path);
      if (load_type != TP_ONLY && found != voices.end()) {
        QNDR_voice *hybrid = nullptr;
        if (found->second.hybrid) {
          UselHeader h = found->second;
          h.name = "HYBRID";
          hybrid = usel_voice(h);
        }
        QNDR_voice *main = found->second.synth ? synth_voice(found->second) : usel_voice(found->second);
        qn::eng::voice_take_usel(v, main, hybrid, path.c_str());
      } else if (load_type != TP_ONLY) {
        v->load_error = 1;
      }
      return v;
    });
  }
  // Loads the English data base under its n-th spelling as the voice described.
  int32_t load(int n, const UselHeader &h, int32_t load_type = 2) {
    std::string path = n ? other_spelling(en_tpdb(), n) : en_tpdb();
    voices[path] = h;
    return QNDREN_engine_load_voice(engine, path.c_str(), nullptr, load_type);
  }
  QNDREN_voice *voice(int32_t index) { return engine->voices.get_voice(index).get(); }
  QNDREN_channel *channel(int32_t id) { return QNDREN_channel_get(engine, id); }
};

}  // namespace enginetest

#endif
