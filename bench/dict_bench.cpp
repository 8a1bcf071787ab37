// Word lookups in the build form (chained hash) and in the compact form read in place, and the
// cost of a log call below the logger's level, which should be only its counters.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/qntp_cdict.h"
#include "foundation/qntp_dict.h"
#include "foundation/qntp_logger.h"

namespace {

// Makes n distinct keys. The product i * 7919 is int arithmetic, which holds for n up to 271182;
// the largest use here, 100000 words, reaches 791892081.
std::vector<std::string> words(int n) {
  std::vector<std::string> w;
  for (int i = 0; i < n; ++i) w.push_back("word" + std::to_string(i * 7919));
  return w;
}

void BM_BuildFormLookup(benchmark::State &state) {
  auto w = words(static_cast<int>(state.range(0)));
  QNTP_dict *d = QNTP_dict_new_empty(static_cast<int32_t>(w.size()));
  for (const auto &s : w) QNTP_dict_add_entry(d, s.data(), static_cast<int32_t>(s.size()));
  // Steps through the words in insertion order and wraps at the end, so each lookup asks for a
  // word that was added and the cost of a miss is not measured.
  size_t i = 0;
  for (auto _ : state) {
    const std::string &s = w[i++ % w.size()];
    benchmark::DoNotOptimize(QNTP_dict_lookup_word(d, s.data(), static_cast<int32_t>(s.size())));
  }
  QNTP_dict_delete(d);
}
BENCHMARK(BM_BuildFormLookup)->Arg(1000)->Arg(100000);

void BM_CompactFormLookup(benchmark::State &state) {
  auto w = words(static_cast<int>(state.range(0)));
  QNTP_dict *d = QNTP_dict_new_empty(static_cast<int32_t>(w.size()));
  for (const auto &s : w) QNTP_dict_add_entry(d, s.data(), static_cast<int32_t>(s.size()));
  // The compact form is made from the filled dictionary before the timed loop, so the conversion
  // is not part of the measured time.
  QNTP_cdict *cd = QNTP_cdict_new(d);
  size_t i = 0;
  for (auto _ : state) {
    const std::string &s = w[i++ % w.size()];
    benchmark::DoNotOptimize(QNTP_cdict_word(cd, s.data(), static_cast<int32_t>(s.size())));
  }
  QNTP_cdict_delete(cd);
  QNTP_dict_delete(d);
}
BENCHMARK(BM_CompactFormLookup)->Arg(1000)->Arg(100000);

void BM_CompactIndexLookup(benchmark::State &state) {
  auto w = words(100000);
  QNTP_dict *d = QNTP_dict_new_empty(static_cast<int32_t>(w.size()));
  for (const auto &s : w) QNTP_dict_add_entry(d, s.data(), static_cast<int32_t>(s.size()));
  QNTP_cdict *cd = QNTP_cdict_new(d);
  int64_t i = 0;
  // Cycles through the indices 1 to 100000, as many as there are words, and never asks for index
  // 0. The remainder is taken before adding 1, so i = 99999 gives 100000 and i = 100000 gives 1
  // again.
  for (auto _ : state) benchmark::DoNotOptimize(QNTP_cdict_idx(cd, 1 + (i++ % 100000)));
  QNTP_cdict_delete(cd);
  QNTP_dict_delete(d);
}
BENCHMARK(BM_CompactIndexLookup);

void BM_LogBelowLevel(benchmark::State &state) {
  QNTP_logger *lg = QNTP_logger_new("BENCH", -1);
  // Must be set before the loop: the DEBUG calls have to fall below the logger's level, or the
  // benchmark would time the writing of messages.
  lg->level = QNTP_LOGGER_ERROR;
  for (auto _ : state) QNTP_logger_log(lg, QNTP_LOGGER_DEBUG, "M", "title", "message", "detail");
  QNTP_logger_delete(lg);
}
BENCHMARK(BM_LogBelowLevel);

}  // namespace
