// Concatenation speed: a long utterance (400 phones, about 37 s of speech) of a voice built in
// memory from synthetic recordings, its path searched once, then rendered again and again from
// the decided lattice. Items are output samples, so items per second is samples rendered per
// second (the real-time factor is 16000 over it). Arguments: the store's codec (0 PCM, 8 the
// unit-audio codec, 16 Opus) and the join smoothing (0 voiced where possible, 2 never voiced,
// 4 correlation joins, 1 none).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/unitaudio/concat_fixture.h"

namespace {

using catest::ConcatVoice;
using catest::Phrase;
using catest::Recording;
using catest::synthetic;

const std::vector<Recording> &recordings() {
  static const std::vector<Recording> r = [] {
    std::vector<Recording> out;
    const std::vector<std::string> pool = {"t uw1 n", "ih1 t ax0 n", "s ae1 t", "n ih1 t", "ax0 n", "s uw1"};
    std::mt19937 rng(104);
    for (int k = 0; k < 12; ++k) {
      std::vector<std::string> words;
      std::vector<int32_t> lengths;
      for (int i = 0; i < 8; ++i) {
        words.push_back(pool[rng() % pool.size()]);
        for (size_t p = 0; p < catest::split(words.back()).size(); ++p) lengths.push_back(640 + static_cast<int32_t>(rng() % 1600));
      }
      out.push_back(synthetic("r" + std::to_string(k), words, lengths, 100.0f + 5.0f * static_cast<float>(k), 10 + k));
    }
    return out;
  }();
  return r;
}

const Recording &utterance() {
  static const Recording r = [] {
    const std::vector<std::string> pool = {"t uw1 n", "ih1 t ax0 n", "s ae1 t", "n ih1 t", "ax0 n", "s uw1"};
    std::mt19937 rng(400);
    std::vector<std::string> words;
    std::vector<int32_t> lengths;
    while (lengths.size() < 400) {
      words.push_back(pool[rng() % pool.size()]);
      for (size_t p = 0; p < catest::split(words.back()).size(); ++p) lengths.push_back(640 + static_cast<int32_t>(rng() % 1600));
    }
    return synthetic("long", words, lengths, 120.0f, 99);
  }();
  return r;
}

ConcatVoice *voice_for(int codec) {
  static std::map<int, std::unique_ptr<ConcatVoice>> voices;
  auto &v = voices[codec];
  if (!v) v = std::make_unique<ConcatVoice>(recordings(), 0, codec);
  return v.get();
}

void BM_Concatenation(benchmark::State &state) {
  const int codec = static_cast<int>(state.range(0));
  const int smoothing = static_cast<int>(state.range(1));
  ConcatVoice *cv = voice_for(codec);
  QNDR_audmgr_ctrl *ctl = cv->ctrl();
  ctl->smoothing = smoothing == 4 ? 2 : smoothing;
  ctl->cc_window = smoothing == 4 ? 0.002f : 0.0f;
  ctl->cc_range = smoothing == 4 ? 0.004f : 0.0f;
  Phrase ph(cv->v);
  if (ph.synthesise(utterance()) != 1) {
    state.SkipWithError("the utterance was not rendered");
    return;
  }
  const int32_t n = ph.slots();
  int64_t samples = 0, runs = 1;
  for (int32_t t = 1; t < n; ++t) runs += !ph.slot(t)->audio.contiguous;
  for (auto _ : state) {
    for (int32_t t = 0; t < n; ++t) {
      QNDR_ltc_slot *sl = ph.slot(t);
      sl->status = QNDR_LTC_STATUS_DECIDED;
      sl->run_end = 0;
      sl->audio = QNDR_ltc_audio();
    }
    QNDR_abuf_wav_clear(ph.buf);
    benchmark::DoNotOptimize(QNDR_audmgr_fill_abuf(ph.s, n - 1, ph.buf));
    samples += ph.buf->wav_sz;
  }
  state.SetItemsProcessed(samples);
  state.counters["units"] = n;
  state.counters["retrievals"] = static_cast<double>(runs);
  state.counters["seconds_of_audio"] = static_cast<double>(ph.buf->wav_sz) / catest::kRate;
  *ctl = QNDR_audmgr_ctrl{0, {0, 0}, 1.1f, 0.9f, 0, 0, 0.0f, 0.0f, 0};
}

BENCHMARK(BM_Concatenation)
    ->ArgNames({"codec", "smoothing"})
    ->Args({0, 0})
    ->Args({0, 2})
    ->Args({0, 4})
    ->Args({0, 1})
    ->Args({8, 0})
    ->Args({16, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
