// Voices and spurts for the utterance suites: a small voice built in memory with the phones a test
// names, and a parts table whose entries record what the spurt asks of the layers above.
#ifndef QN_TESTS_UTTERANCE_SPURT_FIXTURE_H
#define QN_TESTS_UTTERANCE_SPURT_FIXTURE_H

#include <string>
#include <vector>

#include "utterance/qndr_spurt.h"
#include "voice/qndr_voice.h"

namespace sptest {

// A finished voice (not being built) of the unit type with real phones, then archiphones.
inline QNDR_voice *make_voice(int32_t unittype, const std::vector<std::string> &phones,
                              const std::vector<std::string> &archiphones = {}) {
  QNDR_voice *v = QNDR_voice_new_empty(unittype);
  const int32_t values[7] = {0, 0, 0, 0, 0, 0, 0};
  for (const std::string &p : phones) QNDR_voice_set_phone(v, p.c_str(), "", "", "", 0, values);
  for (const std::string &p : archiphones) QNDR_voice_set_phone(v, p.c_str(), "", "", "", 1, values);
  QNDR_voice_finalise_model(v);
  QNDR_voice_buildfinished(v);
  return v;
}

inline const std::vector<std::string> &small_phones() {
  static const std::vector<std::string> p = {"pau", "k", "a", "t", "s", "i", "n", "o"};
  return p;
}

// What the spurt asked of the parts table.
struct PartCalls {
  int ltc_new = 0, ltc_reset = 0, ltc_delete = 0, prn_new = 0, prn_delete = 0, pmd_new = 0;
  int pmd_delete = 0, diag_new = 0, diag_clear = 0, diag_delete = 0, abuf_clear = 0;
  int abuf_delete = 0, track_delete = 0, unitdec_delete = 0;
  int32_t last_diag_n = 0;
  uint32_t target_type = 99;
  std::string exclude;
  QNDR_spurt *ltc_spurt = nullptr;
  QNDR_voice *prn_voice = nullptr;
  int32_t width = 6, runwidth = 4;
  int keeps_diag = 1;
};

inline PartCalls &calls() {
  static PartCalls c;
  return c;
}

// Handles the fake entries give out: each distinct, never dereferenced by the spurt.
template <class T>
T *handle(int k) {
  static char cells[64];
  return reinterpret_cast<T *>(&cells[k]);
}

inline QNDR_voice_parts recording_parts() {
  QNDR_voice_parts p = {};
  p.featmgr_width = [](const QNDR_voice *) { return calls().width; };
  p.featmgr_runwidth = [](const QNDR_voice *) { return calls().runwidth; };
  p.featmgr_keeps_diag = [](const QNDR_voice *) { return calls().keeps_diag; };
  p.ltcmgr_new = [](QNDR_spurt *s) {
    ++calls().ltc_new;
    calls().ltc_spurt = s;
    return handle<QNDR_ltcmgr>(1);
  };
  p.ltcmgr_reset_voice = [](QNDR_ltcmgr *, QNDR_voice *) { ++calls().ltc_reset; };
  p.ltcmgr_set_exclude = [](QNDR_ltcmgr *, const char *text, int32_t n) {
    calls().exclude.assign(text, static_cast<size_t>(n));
  };
  p.ltcmgr_delete = [](QNDR_ltcmgr *) { ++calls().ltc_delete; };
  p.prnmgr_new = [](QNDR_voice *v) {
    ++calls().prn_new;
    calls().prn_voice = v;
    return handle<QNDR_prnmgr>(2);
  };
  p.prnmgr_delete = [](QNDR_prnmgr *) { ++calls().prn_delete; };
  p.pmdmgr_new = []() {
    ++calls().pmd_new;
    return handle<QNDR_pmdmgr>(3);
  };
  p.pmdmgr_set_target_type = [](QNDR_pmdmgr *, uint32_t t) { calls().target_type = t; };
  p.pmdmgr_delete = [](QNDR_pmdmgr *) { ++calls().pmd_delete; };
  p.diag_new = [](int32_t n) {
    ++calls().diag_new;
    calls().last_diag_n = n;
    return handle<QNDR_diag>(4);
  };
  p.diag_clear = [](QNDR_diag *, int32_t) { ++calls().diag_clear; };
  p.diag_delete = [](QNDR_diag *) { ++calls().diag_delete; };
  p.unitdec_delete = [](QNDR_unitdec *) { ++calls().unitdec_delete; };
  p.abuf_clear = [](QNDR_abuf *) { ++calls().abuf_clear; };
  p.abuf_delete = [](QNDR_abuf *) { ++calls().abuf_delete; };
  p.track_delete = [](QNDR_track *) { ++calls().track_delete; };
  return p;
}

}  // namespace sptest

#endif
