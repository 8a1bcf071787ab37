// Per-token and per-frame paths of the string and queue containers: building a line in a cleared
// dynamic string, filling and reading a token's packed fields, and passing frames through a
// warmed-up queue (which must not allocate).
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/qngen_doublearrayqueue.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_dystrarray.h"
#include "foundation/qntp_strarray.h"

namespace {

// Times the string, packed-array, splitting and queue containers in loops that keep their objects
// alive where reuse is the point. The string and the packed array are cleared at the start of each
// pass, and the queue is held at a constant depth, so the work per iteration does not grow.
// Splitting is the exception: it creates and deletes its result every time.
void BM_DystrBuildLine(benchmark::State &state) {
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  for (auto _ : state) {
    QNTP_dystr_clear(s);
    for (int i = 0; i < 16; ++i) {
      QNTP_dystr_append3(s, "<w id='", -1, "token", 5, "'>", 2);
      QNTP_dystr_appendint(s, i);
    }
    benchmark::DoNotOptimize(QNTP_dystr_cstr(s));
  }
  QNTP_dystr_delete(s);
}
BENCHMARK(BM_DystrBuildLine);

void BM_PackedTokenFields(benchmark::State &state) {
  QNTP_dystrarray *a = QNTP_dystrarray_new(0);
  for (auto _ : state) {
    QNTP_dystrarray_clear(a, 0);
    for (int i = 0; i < 8; ++i) QNTP_dystrarray_add(a, "field", 5);
    // The new value has 20 characters in place of 5, so the replacement has to cope with a change
    // of length in the middle of the array.
    QNTP_dystrarray_replace(a, 3, "a longer field value", -1);
    // The walk ends when the next call returns null.
    for (const char *t = QNTP_dystrarray_idx(a, 0); t; t = QNTP_dystrarray_next(a, t)) benchmark::DoNotOptimize(t);
  }
  QNTP_dystrarray_delete(a);
}
BENCHMARK(BM_PackedTokenFields);

void BM_SplitLines(benchmark::State &state) {
  std::string text;
  // A thousand lines, each ended by a newline, the last one included.
  for (int i = 0; i < 1000; ++i) text += "word" + std::to_string(i) + " pron_" + std::to_string(i) + "\n";
  for (auto _ : state) {
    QNTP_strarray *a = QNTP_strarray_split(text.c_str(), -1, "\n", 1);
    benchmark::DoNotOptimize(QNTP_strarray_sz(a));
    QNTP_strarray_delete(a);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SplitLines);

void BM_FrameQueue(benchmark::State &state) {
  QNGEN_doublearrayqueue *q = QNGEN_doublearrayqueue_new();
  QNTP_doublearray *frame = QNTP_doublearray_new(), *out = QNTP_doublearray_new();
  QNTP_doublearray_resize(frame, 60);
  // Four frames stay queued throughout: each iteration goes from 4 to 5 and back to 4, so the
  // queue never runs empty.
  for (int i = 0; i < 4; ++i) QNGEN_doublearrayqueue_push(q, frame);
  for (auto _ : state) {
    QNGEN_doublearrayqueue_push(q, frame);
    QNGEN_doublearrayqueue_pop(q, out);
  }
  QNTP_doublearray_delete(frame);
  QNTP_doublearray_delete(out);
  QNGEN_doublearrayqueue_delete(q);
}
BENCHMARK(BM_FrameQueue);

}  // namespace
