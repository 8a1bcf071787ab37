// Lattice search time per unit against the candidates per unit and the phrase length, on voices
// built in memory: C recordings of one 16-phone phrase (two rounds of an 8-phone cycle), so that
// every unit of a phrase along the cycle has 2C candidates; from 125 on pruning keeps about 100.
// Items are units: the time per item should stay flat as phrases grow (the search is linear in
// the phrase length) and grow with the candidates per unit.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/unitsel/lattice_fixture.h"

namespace {

const std::vector<std::string> kCycle = {"t", "uw1", "n", "ih1", "s", "ae1", "k", "ax0"};

std::vector<std::string> phrase(int phones) {
  std::vector<std::string> w;
  for (int i = 0; i < phones; ++i) w.push_back(kCycle[static_cast<size_t>(i) % kCycle.size()]);
  return w;
}

ustest::LatticeVoice *voice_for(int recordings) {
  static std::map<int, std::unique_ptr<ustest::LatticeVoice>> voices;
  auto &v = voices[recordings];
  if (!v) {
    std::mt19937 rng(static_cast<uint32_t>(recordings));
    std::vector<ustest::Recording> recs;
    for (int k = 0; k < recordings; ++k) {
      ustest::Recording r{"r" + std::to_string(k), phrase(16), {}, 80.0f + static_cast<float>(rng() % 60)};
      for (int i = 0; i < 16; ++i) r.durs.push_back(0.015625f * static_cast<float>(2 + rng() % 8));
      recs.push_back(r);
    }
    v = std::make_unique<ustest::LatticeVoice>(recs);
  }
  return v.get();
}

void BM_LatticeSearch(benchmark::State &state) {
  const int recordings = static_cast<int>(state.range(0));
  const int units = static_cast<int>(state.range(1));
  ustest::LatticeVoice *lv = voice_for(recordings);
  QNDR_spurt *s = QNDR_spurt_new(lv->v);
  std::vector<float> durs(static_cast<size_t>(units - 1), 0.0625f);
  ustest::prepare(s, "b", phrase(units - 1), durs);
  QNDR_featmgr_fx(s);
  int ok = 1;
  for (auto _ : state) {
    QNDR_spurt_set_status(s, QNDR_SPURT_FEAT_END);
    ok &= QNDR_ltcmgr_search(s);
  }
  if (!ok) state.SkipWithError("the search did not decide the path");
  state.SetItemsProcessed(state.iterations() * units);
  state.counters["candidates_per_unit"] = static_cast<double>(QNDR_ltcmgr_no_candidates(s->ltc, QNDR_ltcmgr_get_ltc(s, 2)));
  QNDR_spurt_delete(s);
}

}  // namespace

BENCHMARK(BM_LatticeSearch)
    ->ArgNames({"recordings", "units"})
    ->ArgsProduct({{5, 20, 50, 100, 400}, {100, 200, 400}})
    ->Unit(benchmark::kMillisecond);
