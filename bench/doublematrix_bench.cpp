// The matrix product on the sizes the engine multiplies: network layers (a frame or a batch of
// frames times a weight matrix) and square blocks, against the plain triple loop that the
// product must equal bit for bit.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "foundation/qntp_doublematrix.h"

namespace {

QNTP_doublematrix *filled(int rows, int cols, uint64_t seed) {
  QNTP_doublematrix *m = QNTP_doublematrix_new(rows, cols);
  double *d = QNTP_doublematrix_getptr(m);
  for (int i = 0; i < rows * cols; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    d[i] = static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5;
  }
  return m;
}

void run(benchmark::State &state, bool plain) {
  const int m = static_cast<int>(state.range(0)), k = static_cast<int>(state.range(1)),
            n = static_cast<int>(state.range(2));
  QNTP_doublematrix *A = filled(m, k, 1), *B = filled(k, n, 2), *C = QNTP_doublematrix_new(m, n);
  const double *a = QNTP_doublematrix_getptr(A), *b = QNTP_doublematrix_getptr(B);
  double *c = QNTP_doublematrix_getptr(C);
  for (auto _ : state) {
    if (plain) {
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
          double s = 0.0;
          for (int l = 0; l < k; ++l) s += a[i * k + l] * b[l * n + j];
          c[i * n + j] = s;
        }
    } else {
      QNTP_doublematrix_multiply(A, B, C);
    }
    benchmark::DoNotOptimize(c);
    benchmark::ClobberMemory();
  }
  state.counters["MFLOP/s"] = benchmark::Counter(2.0 * m * k * n * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
  QNTP_doublematrix_delete(A);
  QNTP_doublematrix_delete(B);
  QNTP_doublematrix_delete(C);
}

void BM_Multiply(benchmark::State &state) { run(state, false); }
void BM_MultiplyPlainLoop(benchmark::State &state) { run(state, true); }

void sizes(benchmark::internal::Benchmark *b) {
  b->Args({1, 512, 512});     // one frame through a layer
  b->Args({16, 512, 512});    // a batch of frames
  b->Args({80, 256, 1024});   // an utterance of feature frames
  b->Args({128, 128, 128});   // square block
  b->Args({2, 2, 2});         // the 2 x 2 formula
}

BENCHMARK(BM_Multiply)->Apply(sizes);
BENCHMARK(BM_MultiplyPlainLoop)->Apply(sizes);

}  // namespace
