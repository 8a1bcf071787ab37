// DNN synthesis of one long utterance (120 phones, about 10 s) on the test voices of
// tests/ref/dnn_voice.py: how soon the first audio leaves the driver against the whole synthesis.
// The LPC voice vocodes frame by frame behind the variance scaler's window (pipe length 3200
// samples); the MLSA vocoder synthesises an utterance at its flush, so its first audio comes with
// the last. Counters: first_audio_ms, whole_ms and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "synth/qndnn_dnnspurt.h"
#include "synth/qndnn_dnnvoice.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
  Clock::time_point start, first;
  bool seen = false;
};

void on_vocoder(QNDNN_dnnspurt *d, void *user) {
  auto *t = static_cast<Timing *>(user);
  if (!t->seen && QNTP_doublearray_sz(QNDNN_dnnspurt_output_samples(d)) > 0) {
    t->first = Clock::now();
    t->seen = true;
  }
}

void on_frame(QNDNN_dnnspurt *d, void *) { QNDNN_dnnspurt_set_hold_fidx(d, QNDNN_dnnspurt_predicted_fidx(d)); }

void utterance(benchmark::State &state, const char *name) {
#ifdef QN_DNN_TEST_VOICES
  const std::string path = std::string(QN_DNN_TEST_VOICES) + "/" + name;
#else
  const std::string path;
#endif
  QNDNN_dnnvoice *voice = QNDNN_dnnvoice_new(path.c_str());
  QNDNN_dnnspurt *d = QNDNN_dnnspurt_new(voice);
  if (!d) {
    state.SkipWithError("the DNN test voices are not made");
    QNDNN_dnnvoice_delete(voice);
    return;
  }
  Timing t;
  QNDNN_dnnspurt_set_vocoder_callback(d, on_vocoder, &t);
  QNDNN_dnnspurt_set_acf_callback(d, on_frame, nullptr);
  double first = 0.0, whole = 0.0;
  for (auto _ : state) {
    const int32_t n = 120;
    t = Timing();
    t.start = Clock::now();
    QNDNN_dnnspurt_reset(d);
    QNDNN_dnnspurt_set_pipe_length(d, 3200);
    QNDNN_dnnspurt_set_no_phones(d, n);
    QNDNN_dnnspurt_set_features_in(d, nullptr);
    for (int32_t p = 0; p < n; ++p) QNDNN_dnnspurt_set_prosody(d, p, 120.0f, 110.0f, 0.08f, 5.0f);
    QNDNN_dnnspurt_set_pau_dur(d, 0.2, 0.2);
    QNDNN_dnnspurt_features_to_acfin(d);
    QNDNN_dnnspurt_update_phone_dur(d);
    QNDNN_dnnspurt_gen_audio(d);
    const Clock::time_point end = Clock::now();
    first += std::chrono::duration<double, std::milli>(t.first - t.start).count();
    whole += std::chrono::duration<double, std::milli>(end - t.start).count();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["first_audio_ms"] = first / runs;
  state.counters["whole_ms"] = whole / runs;
  state.counters["first_over_whole"] = whole > 0.0 ? first / whole : 0.0;
  QNDNN_dnnspurt_delete(d);
  QNDNN_dnnvoice_delete(voice);
}

void BM_DnnUtteranceLpc(benchmark::State &state) { utterance(state, "lpc.tpdb"); }
void BM_DnnUtteranceMlsa(benchmark::State &state) { utterance(state, "mlsa_plain.tpdb"); }

BENCHMARK(BM_DnnUtteranceLpc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DnnUtteranceMlsa)->Unit(benchmark::kMillisecond);

}  // namespace
