// Letter-to-sound speed on the US English data base: words per second of the neural model (the
// text-model channel's runner, as the pronunciation stage calls it) and of the letter trees
// (the compact CART), over the words held out of the lexicon build.
//
//   textmodels_lts_bench [--benchmark_...]     data base and word list of the build tree
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "textdata/qntp_ccart.h"
#include "textdata/qntp_tpdb.h"
#include "textmodels/io_archive.h"
#include "textmodels/tp_channel.h"
#include "textmodels/tp_data.h"
#include "textmodels/tp_dnnlts.h"

#ifndef QN_BENCH_BUILD_DIR
#define QN_BENCH_BUILD_DIR "build"
#endif

namespace {

const std::string kDb = QN_BENCH_BUILD_DIR "/data/en/en_us.tpdb";

std::vector<std::string> heldout() {
  std::vector<std::string> out;
  std::ifstream in(QN_BENCH_BUILD_DIR "/data/en/heldout.txt");
  std::string line;
  while (std::getline(in, line)) out.push_back(line.substr(0, line.find('\t')));
  return out;
}

void BM_neural_lts(benchmark::State &state) {
  qn::io::Archive archive(kDb);
  qn::tp::TPData data;
  data.load_all(archive);
  qn::tp::Channel channel;
  channel.set_data(data);
  std::vector<std::string> words = heldout();
  if (channel.lts().empty() || words.empty()) {
    state.SkipWithError("no neural model or no held-out words in the build tree");
    return;
  }
  std::vector<qn::gen::UnicodeString> text(words.begin(), words.end());
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(channel.lts().pronounce("en", "us", text[i++ % text.size()]));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_neural_lts);

// The model itself on words it has not met: the channel's runner remembers its answers, which
// after the first pass over the list would be all that BM_neural_lts measures.
void BM_neural_lts_new_words(benchmark::State &state) {
  qn::io::Archive archive(kDb);
  std::vector<std::string> words = heldout();
  std::unique_ptr<qn::tp::DNNLTS_Parameters> model;
  try {
    model = std::make_unique<qn::tp::DNNLTS_Parameters>(archive, "en:us", nullptr);
  } catch (...) {
  }
  if (!model || words.empty()) {
    state.SkipWithError("no neural model or no held-out words in the build tree");
    return;
  }
  qn::tp::DNNLTS_Runner runner(*model);
  std::vector<qn::gen::UnicodeString> text(words.begin(), words.end());
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(runner.pronounce(text[i++ % text.size()]));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_neural_lts_new_words);

void BM_letter_trees(benchmark::State &state) {
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  QNTP_ccart *trees = nullptr;
  if (db && QNTP_tpdb_load(db, kDb.c_str()))
    trees = static_cast<QNTP_ccart *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_CCART:DEFAULT"));
  std::vector<std::string> words = heldout();
  if (!trees || words.empty()) {
    state.SkipWithError("no letter trees or no held-out words in the build tree");
    QNTP_tpdb_delete(db);
    return;
  }
  QNTP_dystr *padded = QNTP_dystr_new(nullptr, 0), *out = QNTP_dystr_new(nullptr, 0);
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(QNTP_runccart(trees, words[i++ % words.size()].c_str(), nullptr, 0,
                                           padded, out, nullptr, nullptr, "en"));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  QNTP_dystr_delete(padded);
  QNTP_dystr_delete(out);
  QNTP_tpdb_delete(db);
}
BENCHMARK(BM_letter_trees);

}  // namespace
