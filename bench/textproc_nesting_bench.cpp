// The cost of nested markup: a full text-processing channel over the US English data base reads
// markup of growing size whose elements nest ever deeper (voice elements, paragraphs, signal
// elements, unclosed elements of random names), each phrase written as spurt XML as the engine
// writes it. Time per byte and peak memory should stay flat as the size grows: reading is linear.
//
//   textproc_nesting_bench [--benchmark_...]    the data base of the build tree
//
// Counters: "bytes" (input size), "ns_per_byte", and "peak_MB", the growth of the resident set
// while one run reads the text (measured in a child process, so that runs do not share a heap).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "foundation/qntp_dystr.h"
#include "textdata/qntp_toxspurt_xml.h"
#include "textdata/qntp_tpdb.h"
#include "textproc/qntp_tpc.h"
#include "tools/qn_text_pieces.h"

#ifndef QN_BENCH_BUILD_DIR
#define QN_BENCH_BUILD_DIR "build"
#endif

namespace {

const char kDb[] = QN_BENCH_BUILD_DIR "/data/en/en_us.tpdb";

enum Shape { kVoices, kParagraphs, kSignals, kRandom, kFlat };

// About `bytes` of markup of the shape.
std::string markup(Shape shape, size_t bytes) {
  std::string s = "<speech>";
  std::mt19937 rng(7);
  const char *const names[] = {"p", "s", "voice", "sig", "emphasis", "prosody", "sub", "say-as"};
  while (s.size() < bytes) {
    switch (shape) {
      case kVoices: s += "<voice>"; break;
      case kParagraphs: s += "<p>"; break;
      case kSignals: s += "<sig rate='1.1'>"; break;
      case kRandom: s += std::string("<") + names[rng() % 8] + ">"; break;
      case kFlat: s += "<voice name='a'>Yes.</voice><voice name='b'>No.</voice>"; break;
    }
  }
  return s + "Hello.";
}

int on_tag(void *, const char *, int) { return 1; }

struct Channel {
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  QNTP_tpc *tpc = nullptr;
  QNTP_dystr *xml = QNTP_dystr_new("", 0);
  int64_t written = 0;
  Channel() {
    if (!db || !QNTP_tpdb_load(db, kDb)) return;
    tpc = QNTP_tpc_newtype(db, nullptr, 1, "bench", QNTP_TPC_TYPE_FULL);
    QNTP_tpc_set_phrase_callback(tpc, on_phrase, this, nullptr, nullptr);
    QNTP_tpc_set_application_callback(tpc, on_tag, this);
  }
  ~Channel() {
    QNTP_tpc_delete(tpc);
    QNTP_tpdb_delete(db);
    QNTP_dystr_delete(xml);
  }
  static void on_phrase(QNTP_cbout *, void *user, QNTP_toxspurt *spurt, int *, int *) {
    auto *c = static_cast<Channel *>(user);
    QNTP_dystr_clear(c->xml);
    QNTP_toxspurt_xml(spurt, c->xml);
    c->written += QNTP_dystr_sz(c->xml);
  }
};

long resident_kb() {
  long pages = 0, resident = 0;
  FILE *f = std::fopen("/proc/self/statm", "r");
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The growth of the resident set while a child reads the text once, in MB; -1 when it fails.
double peak_growth_mb(Channel &c, const std::string &text) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    long before = resident_kb();
    qntools::process_in_pieces(c.tpc, text);
    if (write(pipefd[1], &before, sizeof before) != sizeof before) _exit(1);
    _exit(0);
  }
  close(pipefd[1]);
  long before = 0;
  bool got = pid > 0 && read(pipefd[0], &before, sizeof before) == sizeof before;
  close(pipefd[0]);
  int status = 0;
  struct rusage ru {};
  if (pid <= 0 || wait4(pid, &status, 0, &ru) != pid || !got || status != 0) return -1;
  return static_cast<double>(ru.ru_maxrss - before) / 1024.0;
}

void BM_nesting(benchmark::State &state, Shape shape) {
  Channel c;
  if (!c.tpc) {
    state.SkipWithError("no data base (build it first)");
    return;
  }
  const std::string text = markup(shape, static_cast<size_t>(state.range(0)));
  double seconds = 0;
  for (auto _ : state) {
    QNTP_tpc_reset(c.tpc, 1, "bench");
    auto start = std::chrono::steady_clock::now();
    qntools::process_in_pieces(c.tpc, text);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  benchmark::DoNotOptimize(c.written);
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["ns_per_byte"] =
      seconds * 1e9 / (static_cast<double>(state.iterations()) * static_cast<double>(text.size()));
  QNTP_tpc_reset(c.tpc, 1, "bench");
  state.counters["peak_MB"] = peak_growth_mb(c, text);
}

void sizes(benchmark::internal::Benchmark *b) {
  for (int64_t kb : {4, 16, 64, 300}) b->Arg(kb * 1024);
  b->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK_CAPTURE(BM_nesting, voices, kVoices)->Apply(sizes);
BENCHMARK_CAPTURE(BM_nesting, paragraphs, kParagraphs)->Apply(sizes);
BENCHMARK_CAPTURE(BM_nesting, signals, kSignals)->Apply(sizes);
BENCHMARK_CAPTURE(BM_nesting, random_unclosed, kRandom)->Apply(sizes);
BENCHMARK_CAPTURE(BM_nesting, flat_voice_changes, kFlat)->Apply(sizes);

}  // namespace
