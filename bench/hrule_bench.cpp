// Number expansion with the English tables of the test rule set: cardinals of every length and
// Roman numerals, the words written into a list that is reused, as the interpreter reuses its
// component outputs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "foundation/qntp_dystrarray.h"
#include "textdata/qntp_hrule.h"
#include "textdata/qntp_nrules.h"

namespace {

// Reads the rule file and parses it once, then keeps the rules together with the context that the
// rule functions take. The context only points at the rules, so the destructor frees them once.
struct Tables {
  QNTP_nrules *rules = nullptr;
  QNTP_nrules_ctx interp{};
  Tables() {
    std::string path = std::string(__FILE__);
    // The path starts from this source's own directory: /src/bench/hrule_bench.cpp leads to
    // /src/bench/../tests/data/nrules/english.xml. The source tree must therefore still be in
    // place when the benchmark runs.
    path = path.substr(0, path.rfind('/')) + "/../tests/data/nrules/english.xml";
    std::string xml;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) xml.append(buf, n);
      std::fclose(f);
    }
    // Points stdout at /dev/null while the rules are parsed, so that anything printed there stays
    // out of the benchmark's report. It is restored before the null stream is closed; if /dev/null
    // does not open, stdout is left alone.
    FILE *saved = stdout;
    FILE *null = std::fopen("/dev/null", "w");
    if (null) stdout = null;
    rules = QNTP_deserialise_nrules(nullptr, xml.c_str());
    if (null) {
      stdout = saved;
      std::fclose(null);
    }
    interp.rules = rules;
  }
  ~Tables() { QNTP_nrules_delete(rules); }
};

// Built at the first call and shared by the benchmarks, so parsing happens once and outside the
// timed loops.
Tables &tables() {
  static Tables t;
  return t;
}

// Runs one rule function over the texts in rotation. texts must not be empty, as texts[0] is read
// before the index is checked.
void run(benchmark::State &state, QNTP_hrule_fn fn, const std::vector<std::string> &texts) {
  Tables &t = tables();
  if (!t.rules) {
    state.SkipWithError("test rule set not found");
    return;
  }
  QNTP_dystrarray *out = QNTP_dystrarray_newprealloc(1024);
  size_t i = 0;
  for (auto _ : state) {
    // Empties the reused list first, so the words of earlier texts do not pile up in it.
    QNTP_dystrarray_clear(out, 0);
    fn(&t.interp, texts[i].c_str(), out, nullptr, nullptr);
    benchmark::DoNotOptimize(out->data);
    if (++i == texts.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  QNTP_dystrarray_delete(out);
}

void BM_Cardinals(benchmark::State &state) {
  std::mt19937_64 rng(7);
  std::vector<std::string> texts;
  for (int i = 0; i < 4096; ++i) {
    // top becomes 10 to the power of the argument: 2 gives 100 and numbers from 0 to 99, so some
    // are shorter than the argument says. An argument above 19 would overflow 64 bits.
    uint64_t top = 1;
    for (int64_t d = state.range(0); d > 0; --d) top *= 10;
    texts.push_back(std::to_string(rng() % top));
  }
  run(state, QNTP_hrule_numbers, texts);
}
BENCHMARK(BM_Cardinals)->Arg(2)->Arg(6)->Arg(12);

void BM_RomanNumerals(benchmark::State &state) {
  std::vector<std::string> texts = {"XIV", "MCMXC", "MMMCMXCIX", "XLII", "CDXLIV", "VIII"};
  run(state, QNTP_hrule_roman, texts);
}
BENCHMARK(BM_RomanNumerals);

void BM_MixedText(benchmark::State &state) {
  std::vector<std::string> texts = {"A4", "km25", "NATO2020", "50%", "$5", "b2b"};
  run(state, QNTP_hrule_filter, texts);
}
BENCHMARK(BM_MixedText);

}  // namespace
