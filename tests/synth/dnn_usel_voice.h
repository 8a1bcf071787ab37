// The unit-selection part of the DNN test voices (tests/ref/dnn_voice.py puts its image into each
// voice file): the phones of a phone set (vowels syllabic), the features the voices' DNN
// set-ups read (p1, p2, fin_brk, acc_sp2, and durp2 for the one cost function an image needs),
// the raw prosody the engine reads (mean and deviation of F0, forced-prosody bounds), a DNN
// prosody widening of 1 and a unit-audio store of one short silence at the voice's rate.
#ifndef QN_TESTS_SYNTH_DNN_USEL_VOICE_H
#define QN_TESTS_SYNTH_DNN_USEL_VOICE_H

#include <string>

#include "textdata/qntp_phoneset.h"
#include "unitaudio/qndr_audmgr.h"
#include "unitsel/qndr_cfmgr.h"
#include "unitsel/qndr_featmgr.h"
#include "utterance/qndr_voice_tkn.h"
#include "voice/qndr_voice.h"
#include "voiceimage/qndr_voice_image.h"

namespace dnnvoices {

struct UselVoice {
  std::string rate = "16000";
  int32_t unittype = 0;
  bool features = true;
};

// A finished voice of the options; the caller deletes it.
inline QNDR_voice *usel_voice(const QNTP_phoneset *ipa, const UselVoice &u = {}) {
  QNDR_voice *v = QNDR_voice_new_empty(u.unittype);
  QNDR_voice_set_parts(v, QNDR_voiceimage_parts());
  const char *values[][2] = {{"VOICE_NAME", "dnntest"}, {"VOICE_ID", "dnt"}, {"SAMPLE_RATE", u.rate.c_str()},
                             {"LANGUAGE_CODE_ISO", "en"}, {"COUNTRY_CODE_ISO", "US"}, {"ENCODING", "pcm"},
                             {"SEX", "female"}};
  for (auto &kv : values) QNDR_voice_header_set_value(QNDR_voice_get_header(v), kv[0], -1, kv[1], -1);
  QNDR_voice_header_set_value(QNDR_voice_get_header(v), "UNITTYPE", -1, u.unittype ? "2" : "0", -1);
  const int32_t vowel = QNTP_phoneset_featurename_lookup(ipa, "vowel", -1);
  for (int32_t i = 0; i < QNTP_phoneset_nr_qndrphone(ipa); ++i) {
    const int32_t id = QNTP_phoneset_pid_from_qndrphone(ipa, i);
    const int32_t syllabic[7] = {QNTP_phoneset_phone_has_onset_feature(ipa, id, vowel) ? 1 : 0, 0, 0, 0, 0, 0, 0};
    QNDR_voice_set_phone(v, QNTP_phoneset_qndrphone_symbol(ipa, i), "", "", "", 0, syllabic);
  }
  QNDR_voice_finalise_model(v);
  for (int i = 0; i < QNDR_VOICE_RAW_PROS_VALUES; ++i) v->raw_pros[i] = 0.0f;
  v->raw_pros[9] = 1.0f;     // longest forced duration
  v->raw_pros[11] = 120.0f;  // mean F0
  v->raw_pros[12] = 50.0f;   // lowest forced F0
  v->raw_pros[16] = 300.0f;
  v->raw_pros[17] = 24.0f;   // F0 deviation
  QNDR_featmgr_add_featmgr(v, 8);
  if (u.features) {
    for (const char *f : {"p1", "p2"}) QNDR_featmgr_set_feat(v, f, -1, "phone", -1, 0);
    for (const char *f : {"fin_brk", "acc_sp2"}) QNDR_featmgr_set_feat(v, f, -1, "own", -1, 0);
  }
  QNDR_featmgr_set_feat(v, "durp2", -1, "", 0, 3);
  QNDR_voice_finalise_features(v);
  QNDR_cfmgr_add_cfmgr(v, 1, 1, 0);
  QNDR_cfmgr_add_cf(v, "tgtdur", -1, "tgtp", -1, "durp2", -1, "", -1, "", -1);
  QNDR_cfmgr_set_weights(v, "tgtdur", -1, 1.0f, 1.0f);
  QNDR_cfmgr_set_tij(v, "aa", -1, 1.0f);
  QNDR_cfmgr_set_dnnpros_widen(v, 1.0f);
  QNDR_voice_finalise_cfs(v);
  QNDR_voice_finalise_tdat(v);
  QNDR_audmgr_add_audmgr(v, 0, 1, 16, std::stoi(u.rate));
  const int16_t silence[16] = {};
  QNDR_audmgr_addspt(v, "sil", -1, silence, 16, 0.0f, 0.0f);
  QNDR_voice_buildfinished(v);
  return v;
}

}  // namespace dnnvoices

#endif
