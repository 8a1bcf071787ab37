// The DNN voices of the tests, made by tests/ref/dnn_voice.py: mlsa.tpdb (mcep variance-scaled,
// lf0 smoothed), mlsa_plain.tpdb (variance scaling alone), lpc.tpdb and the damaged bad_*.tpdb.
#ifndef QN_TESTS_SYNTH_DNN_VOICES_H
#define QN_TESTS_SYNTH_DNN_VOICES_H

#include <gtest/gtest.h>

#include <string>

#include "synth/qndnn_dnnspurt.h"
#include "synth/qndnn_dnnvoice.h"
#include "tests/common/qn_test_files.h"

namespace dnnvoices {

inline std::string path(const std::string &name) {
#ifdef QN_DNN_TEST_VOICES
  return std::string(QN_DNN_TEST_VOICES) + "/" + name;
#else
  return std::string();
#endif
}

#define QN_REQUIRE_DNN_VOICES()                                                   \
  do {                                                                            \
    if (dnnvoices::path("mlsa.tpdb").empty() || !qntest::file_exists(dnnvoices::path("mlsa.tpdb"))) \
      GTEST_SKIP() << "the DNN test voices are not made (python3 with numpy)";    \
  } while (0)

struct Voice {
  QNDNN_dnnvoice *v;
  explicit Voice(const std::string &name) : v(QNDNN_dnnvoice_new(path(name).c_str())) {}
  ~Voice() { QNDNN_dnnvoice_delete(v); }
  operator QNDNN_dnnvoice *() const { return v; }
  QNDNN_dnnvoice *operator->() const { return v; }
};

struct Driver {
  QNDNN_dnnspurt *d;
  explicit Driver(const QNDNN_dnnvoice *voice) : d(QNDNN_dnnspurt_new(voice)) {}
  ~Driver() { QNDNN_dnnspurt_delete(d); }
  operator QNDNN_dnnspurt *() const { return d; }
  QNDNN_dnnspurt *operator->() const { return d; }
};

// The utterance steps up to the frame input: n phones of the durations (seconds), F0 120 and 110,
// energy 5, the given pauses.
inline void prepare(QNDNN_dnnspurt *d, const std::vector<float> &durations, double pause_start = 0.1,
                    double pause_end = 0.1) {
  const int32_t n = static_cast<int32_t>(durations.size());
  QNDNN_dnnspurt_reset(d);
  QNDNN_dnnspurt_set_no_phones(d, n);
  QNDNN_dnnspurt_set_features_in(d, nullptr);
  for (int32_t p = 0; p < n; ++p) QNDNN_dnnspurt_set_prosody(d, p, 120.0f, 110.0f, durations[p], 5.0f);
  QNDNN_dnnspurt_set_pau_dur(d, pause_start, pause_end);
  QNDNN_dnnspurt_features_to_acfin(d);
  QNDNN_dnnspurt_update_phone_dur(d);
}

}  // namespace dnnvoices

#endif
