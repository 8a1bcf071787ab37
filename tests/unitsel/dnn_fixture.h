// Voices and spurts of the DNN feature suites: the unit-selection fixture voice with a feature
// architecture that covers every binding case, and spurts brought to the end of the feature
// stage, where the DNN input matrices are filled.
#ifndef QN_TESTS_UNITSEL_DNN_FIXTURE_H
#define QN_TESTS_UNITSEL_DNN_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unitsel/unitsel_fixture.h"
#include "unitsel/qndr_dnnmgr.h"
#include "utterance/qndr_spurt_phone.h"
#include "voice/qndr_voice_header.h"

namespace dnntest {

// Run features of every type the binding tells apart, then a build feature.
inline const std::vector<std::string> &architecture() {
  static const std::vector<std::string> names = {
      "p1", "p2", "fin_brk", "acc_sp2", "genre_wp1", "nsyl_up2", "durp2", "p0full", "statenp1"};
  return names;
}

// The fixture voice with the architecture, its features finalised.
inline QNDR_voice *make_voice() {
  QNDR_voice *v = ustest::make_voice(0, ustest::fixture_phones(), {"t", "k", "s", "n"});
  ustest::add_features(v, architecture());
  QNDR_voice_finalise_features(v);
  return v;
}

inline void set_header(QNDR_voice *v, const char *key, const char *value) {
  QNDR_voice_header_set_value(QNDR_voice_get_header(v), key, -1, value, -1);
}

// The spurt of the document after the feature stage (status QNDR_SPURT_FEAT_END).
inline void featured(QNDR_spurt *s, const std::string &xml) {
  ustest::read_spurt(s, xml);
  QNDR_syl_max_onset(s);
  QNDR_spurt_set_status(s, QNDR_SPURT_PHONEXML_END);
  QNDR_featmgr_fx(s);
  ASSERT_EQ(QNDR_spurt_status(s), QNDR_SPURT_FEAT_END) << QNDR_buf_get(QNDR_spurt_error(s));
}

// A matrix of one row per unit and the row of unit -1, as the engine makes it.
inline QNTP_doublematrix *input_matrix(const QNDR_spurt *s, int32_t columns) {
  return QNTP_doublematrix_new(QNDR_spurt_no_units(s) + 1, columns);
}

}  // namespace dnntest

#endif
