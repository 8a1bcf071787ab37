// Voices and spurts for the unit-selection suites: a small voice made in memory with the building
// interfaces (phones with their syllabic flags, onsets, a feature architecture), and spurts read
// from spurt XML up to the stage a test needs.
#ifndef QN_TESTS_UNITSEL_UNITSEL_FIXTURE_H
#define QN_TESTS_UNITSEL_UNITSEL_FIXTURE_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "unitsel/qndr_featmgr.h"
#include "unitsel/qndr_fx.h"
#include "unitsel/qndr_syl.h"
#include "unitsel/qndr_unitsel_parts.h"
#include "utterance/qndr_spurt.h"
#include "utterance/qndr_spurt_parse.h"
#include "voice/qndr_voice.h"

namespace ustest {

// The bits of a float: costs are compared to the last bit, NaNs included.
inline uint32_t bits(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

struct PhoneDef {
  const char *name;
  int syllabic;
};

// pau t uw k ih ax n s ae: ids 1 to 9; the vowels are syllabic.
inline const std::vector<PhoneDef> &fixture_phones() {
  static const std::vector<PhoneDef> p = {{"pau", 0}, {"t", 0}, {"uw", 1}, {"k", 0}, {"ih", 1},
                                          {"ax", 1},  {"n", 0}, {"s", 0},  {"ae", 1}};
  return p;
}

// A voice being built, with its model finalised and the unit-selection parts installed.
inline QNDR_voice *make_voice(int32_t unittype, const std::vector<PhoneDef> &phones,
                              const std::vector<std::string> &onsets) {
  QNDR_voice *v = QNDR_voice_new_empty(unittype);
  QNDR_voice_set_parts(v, QNDR_unitsel_parts());
  for (const PhoneDef &p : phones) {
    const int32_t values[7] = {p.syllabic, 0, 0, 0, 0, 0, 0};
    QNDR_voice_set_phone(v, p.name, "", "", "", 0, values);
  }
  for (const std::string &o : onsets) QNDR_voice_set_onset(v, o.c_str());
  QNDR_voice_finalise_model(v);
  return v;
}

// Kind text of a feature: identity features bind the voice's dictionaries, other dictionary
// features a feature dictionary of their own.
inline const char *kind_of(const std::string &name) {
  static const char *const phone[] = {"p0", "p1", "p2", "p3", "p4", "nuc_sp2", "hp_p0", "hp_p1",
                                      "hp_p2", "hp_p3", "hp_pp1", "hp_d"};
  static const char *const syl[] = {"sp1", "sp2", "s0p1", "s3p2", "hp_s0", "hp_s1", "hp_s2"};
  static const char *const word[] = {"wp1", "wp2", "hp_w0", "hp_w1", "hp_w2"};
  for (const char *p : phone)
    if (name == p) return "phone";
  for (const char *p : syl)
    if (name == p) return "syllable";
  for (const char *p : word)
    if (name == p) return "word";
  if (name.rfind("tone_", 0) == 0) return "ipatone";
  return "own";
}

// Exponents of the fixed_point features: durations in ms, F0 in tenths, energies in hundredths.
inline int32_t exponent_of(const std::string &name) {
  if (name.find("dur") != std::string::npos) return 3;
  if (name.find("f0") != std::string::npos) return 1;
  if (name.find("nrg") != std::string::npos) return 2;
  return 3;
}

// Every run feature of the registry in its order, then every build feature.
inline void add_all_features(QNDR_voice *v) {
  QNDR_featmgr_add_featmgr(v, QNDR_FX_NO_FEATS);
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t i = 0; i < QNDR_FX_NO_FEATS; ++i) {
      if (QNDR_FX_BUILD[i] != pass) continue;
      std::string n = QNDR_FX_LBL[i];
      QNDR_featmgr_set_feat(v, n.c_str(), -1, kind_of(n), -1, exponent_of(n));
    }
}

inline void add_features(QNDR_voice *v, const std::vector<std::string> &names) {
  QNDR_featmgr_add_featmgr(v, static_cast<int32_t>(names.size()) + 4);
  for (const std::string &n : names)
    QNDR_featmgr_set_feat(v, n.c_str(), -1, kind_of(n), -1, exponent_of(n));
}

// Reads the document and sets the pronunciations: the spurt is left in status 4.
inline void read_spurt(QNDR_spurt *s, const std::string &xml) {
  QNDR_spurt_clear(s);
  QNDR_spurt_parse(s, xml.c_str(), static_cast<int32_t>(xml.size()));
  QNDR_spurt_set_pronunciations(s);
}

inline std::string doc(const std::string &speech, const std::string &spurt_atts = "") {
  return "<spurt spurt_id='t_001'" + spurt_atts + ">\n<pause>\n</pause>\n<speech>\n" + speech +
         "\n</speech>\n<pause>\n</pause>\n</spurt>\n";
}

// "to nitten sat": t uw1 | n ih1 t ax0 n | s ae1 t, with genres and part-of-speech tags.
inline std::string three_words() {
  return doc("<usel genre='news'><lex phonemes='t uw1' pos='TO_3'>to</lex></usel> "
             "<lex phonemes='n ih1 t ax0 n' pos='NN_1'>nitten</lex> "
             "<usel genre='chat'><lex phonemes='s ae1 t' pos='VBD_2'>sat</lex></usel>",
             " phrases='2' phrase='1' pre_syls='3' pst_syls='5' utt_words='7'");
}

}  // namespace ustest

#endif
