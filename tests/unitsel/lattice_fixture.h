// A tiny unit-selection voice built in memory with the building interfaces, from "recordings":
// phrases whose phones get the durations given, whose every slot gets its place in the recording
// (slot u of a recording spans 0.1 u to 0.1 (u + 1) seconds, so that the slots of one recording
// follow each other) and an F0 of its own. Target costs compare the phones and durations of both
// sides of a unit, one join cost the F0 of the two tokens at the join; every phone has a join
// penalty (tij) of 0.5.
#ifndef QN_TESTS_UNITSEL_LATTICE_FIXTURE_H
#define QN_TESTS_UNITSEL_LATTICE_FIXTURE_H

#include <random>
#include <string>
#include <vector>

#include "tests/unitsel/unitsel_fixture.h"
#include "unitsel/qndr_cfmgr.h"
#include "unitsel/qndr_ltcmgr.h"
#include "unitsel/qndr_ltcmgr_pipe.h"
#include "unitsel/qndr_ltcmgr_rules.h"
#include "unitsel/qndr_prnmgr.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_voice_tkn.h"
#include "voice/qndr_farray.h"

namespace ustest {

struct Recording {
  std::string id;
  std::vector<std::string> words;  // pronunciations
  std::vector<float> durs;         // one per phone
  float f0 = 100.0f;               // F0 of its slot u: f0 + u
};

// A recording of one word of n phones drawn from the pool, each lasting 1 to 4 times 1/32 s.
inline Recording random_recording(std::mt19937 &rng, const std::string &id, int n,
                                  const std::vector<std::string> &pool, float f0) {
  Recording r{id, {}, {}, f0};
  std::string w;
  for (int i = 0; i < n; ++i) {
    w += (i ? " " : "") + pool[rng() % pool.size()];
    r.durs.push_back(0.03125f * static_cast<float>(1 + rng() % 4));
  }
  r.words = {w};
  return r;
}

// Twelve recordings of twelve phones of the pool, the k-th at an F0 of 90 + 5k: enough tokens of
// mixed pitches that a long phrase finds several candidates for most units.
inline std::vector<Recording> mixed_recordings(std::mt19937 &rng, const std::vector<std::string> &pool) {
  std::vector<Recording> recs;
  for (int k = 0; k < 12; ++k)
    recs.push_back(random_recording(rng, "r" + std::to_string(k), 12, pool, 90.0f + 5.0f * static_cast<float>(k)));
  return recs;
}

inline std::string speech_of(const std::vector<std::string> &words, const std::string &usel = "") {
  std::string speech;
  for (size_t i = 0; i < words.size(); ++i)
    speech += "<lex phonemes='" + words[i] + "'>w" + std::to_string(i) + "</lex> ";
  if (!usel.empty()) speech = "<usel " + usel + ">" + speech + "</usel>";
  return speech;
}

// Reads the phrase, syllabifies it and sets the phone durations: status 10.
inline void prepare(QNDR_spurt *s, const std::string &id, const std::vector<std::string> &words,
                    const std::vector<float> &durs, const std::string &usel = "") {
  read_spurt(s, "<spurt spurt_id='" + id + "'>\n<pause>\n</pause>\n<speech>\n" + speech_of(words, usel) +
                    "\n</speech>\n<pause>\n</pause>\n</spurt>\n");
  QNDR_syl_max_onset(s);
  for (int32_t i = 0; i < s->n_phone && i < static_cast<int32_t>(durs.size()); ++i) s->phones[i].tgt.dur = durs[i];
  QNDR_spurt_set_status(s, QNDR_SPURT_PROS_END);
}

struct LatticeVoice {
  QNDR_voice *v = nullptr;
  explicit LatticeVoice(const std::vector<Recording> &recs, int32_t unittype = 0,
                        const std::vector<PhoneDef> &phones = fixture_phones(), bool with_sources = true) {
    v = make_voice(unittype, phones, {"t", "k", "s", "n"});
    std::vector<std::string> feats = {"p1", "p2", "durp1", "durp2"};
    if (unittype == 2) feats = {"hp_p1", "hp_h", "hp_dur"};
    std::vector<std::string> build = {"sptid", "srcs", "srcm", "srce", "vce_p1", "vce_p2", "f0p1", "f0p2"};
    if (!with_sources) build = {"f0p1", "f0p2"};
    feats.insert(feats.end(), build.begin(), build.end());
    add_features(v, feats);
    QNDR_voice_finalise_features(v);
    for (const Recording &r : recs) record(r);
    QNDR_voice_finalise_tdat(v);
    QNDR_voice_buildfinished(v);
    QNDR_cfmgr_add_cfmgr(v, 8, 2, 0);
    if (unittype == 2) {
      QNDR_cfmgr_add_cf(v, "tgtp", -1, "eqs", -1, "hp_p1", -1, "", 0, "", 0);
      QNDR_cfmgr_add_cf(v, "tgth", -1, "eqs", -1, "hp_h", -1, "", 0, "", 0);
      QNDR_cfmgr_add_cf(v, "tgtdur", -1, "abs", -1, "hp_dur", -1, "", 0, "", 0);
      weight("tgtp", 10.0f);
      weight("tgth", 10.0f);
      weight("tgtdur", 1.0f);
    } else {
      QNDR_cfmgr_add_cf(v, "tgtp1", -1, "eqs", -1, "p1", -1, "", 0, "", 0);
      QNDR_cfmgr_add_cf(v, "tgtp2", -1, "eqs", -1, "p2", -1, "", 0, "", 0);
      QNDR_cfmgr_add_cf(v, "tgtdur1", -1, "abs", -1, "durp1", -1, "", 0, "", 0);
      QNDR_cfmgr_add_cf(v, "tgtdur2", -1, "abs", -1, "durp2", -1, "", 0, "", 0);
      weight("tgtp1", 10.0f);
      weight("tgtp2", 10.0f);
      weight("tgtdur1", 1.0f);
      weight("tgtdur2", 1.0f);
    }
    QNDR_cfmgr_add_cf(v, "joinf0", -1, "abs", -1, "f0p2", -1, "f0p1", -1, "", 0);
    weight("joinf0", 1.0f);
    for (const PhoneDef &p : phones) QNDR_cfmgr_set_tij(v, p.name, -1, 0.5f);
    QNDR_voice_finalise_cfs(v);
  }
  ~LatticeVoice() { QNDR_voice_delete(v); }
  void weight(const char *name, float w) { QNDR_cfmgr_set_weights(v, name, -1, w, 1.0f); }

  void record(const Recording &r) {
    QNDR_spurt *s = QNDR_spurt_new(v);
    prepare(s, r.id, r.words, r.durs);
    const int32_t units = s->n_units;
    const int32_t bw = QNDR_featmgr_width(v) - QNDR_featmgr_runwidth(v);
    QNDR_farray *sup = QNDR_farray_new(units, bw);
    auto col = [&](const char *name) { return QNDR_feat_featstr(v, name, -1) ? QNDR_feat_featstr(v, name, -1)->bidx : -1; };
    for (int32_t u = 0; u < units; ++u) {
      QNDR_farray_set(sup, u, col("srcs"), static_cast<float>(u) * 0.1f);
      QNDR_farray_set(sup, u, col("srcm"), static_cast<float>(u) * 0.1f + 0.05f);
      QNDR_farray_set(sup, u, col("srce"), static_cast<float>(u + 1) * 0.1f);
      QNDR_farray_set(sup, u, col("f0p1"), r.f0 + static_cast<float>(u));
      QNDR_farray_set(sup, u, col("f0p2"), r.f0 + static_cast<float>(u + 1));
    }
    QNDR_spurt_set_sup(s, sup);
    QNDR_featmgr_fx(s);
    QNDR_spurt_set_sup(s, nullptr);
    QNDR_farray_delete(sup);
    QNDR_spurt_delete(s);
  }
};

// The recording a chosen token comes from and its place in it.
inline std::string sptid_of(QNDR_spurt *s, int32_t t) {
  QNDR_ltc_slot *sl = QNDR_ltcmgr_get_ltc(s, t);
  const char *id = sl ? QNDR_ltcmgr_slot_sptid(s, &sl->nominee) : nullptr;
  return id ? id : "";
}

}  // namespace ustest

#endif
