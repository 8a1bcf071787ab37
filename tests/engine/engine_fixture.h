// Helpers of the engine suites: the built US English data base, engines with text-only voices
// on it, and the engine's own records (the suites look inside them).
#ifndef QN_TESTS_ENGINE_ENGINE_FIXTURE_H
#define QN_TESTS_ENGINE_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/qndren_channel.h"
#include "engine/qndren_engine.h"
#include "engine/qndren_internal.h"
#include "engine/qndren_voice.h"
#include "tests/common/qn_test_files.h"
#include "audio/qndr_abuf.h"
#include "audio/qndr_abuf_library.h"
#include "voice/qndr_voice.h"
#include "voice/qndr_voice_header.h"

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

// The same file under another spelling of its path: another identity for the voice manager.
inline std::string other_spelling(const std::string &path, int n = 1) {
  std::string out = path;
  std::string::size_type slash = out.rfind('/');
  if (slash == std::string::npos) return "./" + out;
  for (int i = 0; i < n; ++i) out.insert(slash, "/.");
  return out;
}

// Engines live as long as the process; a test's engine is taken apart when the test ends, its
// channels closed and its voices unloaded first, so that the sanitizers see every object go.
inline void release(QNDREN_engine *e) {
  if (!e) return;
  uint32_t n = QNTP_voidparray_sz(e->channels);
  for (uint32_t id = 1; id <= n; ++id) QNDREN_engine_channel_close(e, static_cast<int32_t>(id));
  for (int32_t i = e->voices.max_index(); i > 0; --i) e->voices.unload_voice(i);
  QNTP_voidparray_delete(e->channels);
  delete e;
}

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

// A unit-selection voice being built, with the header values of a test.
inline QNDR_voice *usel_voice(const UselHeader &h) {
  QNDR_voice *v = QNDR_voice_new_empty(h.unittype);
  QNDR_voice_set_parts(v, usel_parts());
  const std::pair<const char *, const std::string *> values[] = {
      {"VOICE_NAME", &h.name},           {"LANGUAGE_CODE_ISO", &h.language},
      {"COUNTRY_CODE_ISO", &h.country},  {"SAMPLE_RATE", &h.rate},
      {"ENCODING", &h.encoding}};
  for (const auto &kv : values)
    QNDR_voice_header_set_value(QNDR_voice_get_header(v), kv.first, -1, kv.second->c_str(), -1);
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
        qn::eng::voice_take_usel(v, usel_voice(found->second), hybrid, path.c_str());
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
