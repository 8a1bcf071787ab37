// Forward and inverse FFTs through one set-up at the frame sizes of the vocoders, and the cost of
// making a set-up (planning under the process-wide lock).
#include <benchmark/benchmark.h>

#include <cmath>

#include "foundation/qngen_fftsmemory.h"
#include "foundation/qntp_complexdoublearray.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_doublevector.h"

namespace {

// Sum of two sinusoids with periods of about 628 and 17 samples, the same on every run for a given
// n. The caller deletes the row.
QNTP_doublematrix *test_signal(int n) {
  QNTP_doublematrix *x = QNTP_doublevector_new_row(n);
  double *p = QNTP_doublematrix_getptr(x);
  for (int i = 0; i < n; ++i) p[i] = std::sin(0.01 * i) + 0.25 * std::cos(0.37 * i);
  return x;
}

void BM_ForwardFft(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  QNGEN_fftsmemory *s = QNGEN_fftsmemory_new(static_cast<uint32_t>(n));
  QNTP_doublematrix *x = test_signal(n);
  // Set-up, input and spectrum are made once outside the loop and reused by every iteration, so
  // planning stays out of the timing; BM_MakeSetup measures that apart.
  QNTP_complexdoublearray *X = QNTP_complexdoublearray_new();
  for (auto _ : state) {
    QNTP_doublevector_fft(x, s, X);
    benchmark::DoNotOptimize(X->data);
  }
  // Counts samples rather than transforms, so the rates of different sizes can be compared.
  state.SetItemsProcessed(state.iterations() * n);
  QNTP_complexdoublearray_delete(X);
  QNTP_doublematrix_delete(x);
  QNGEN_fftsmemory_delete(s);
}

void BM_ForwardAndInverseFft(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  QNGEN_fftsmemory *s = QNGEN_fftsmemory_new(static_cast<uint32_t>(n));
  QNTP_doublematrix *x = test_signal(n);
  QNTP_doublematrix *y = QNTP_doublevector_new_row(n);
  QNTP_complexdoublearray *X = QNTP_complexdoublearray_new();
  for (auto _ : state) {
    QNTP_doublevector_fft(x, s, X);
    // Reads the spectrum that the forward transform has just left in X, so the order matters. The
    // result goes to y, not back to x, which keeps the input the same for every iteration.
    QNTP_doublevector_ifft(X, s, y);
    benchmark::DoNotOptimize(QNTP_doublematrix_getptr(y));
  }
  state.SetItemsProcessed(state.iterations() * n);
  QNTP_complexdoublearray_delete(X);
  QNTP_doublematrix_delete(x);
  QNTP_doublematrix_delete(y);
  QNGEN_fftsmemory_delete(s);
}

void BM_MakeSetup(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    // Each set-up is deleted within its iteration, so the time covers making and freeing, and
    // memory does not grow with the iteration count.
    QNGEN_fftsmemory *s = QNGEN_fftsmemory_new(n);
    benchmark::DoNotOptimize(s);
    QNGEN_fftsmemory_delete(s);
  }
}

}  // namespace

// 480 = 32 * 3 * 5 is the one size here that is not a power of two.
BENCHMARK(BM_ForwardFft)->Arg(256)->Arg(512)->Arg(1024)->Arg(2048)->Arg(480);
BENCHMARK(BM_ForwardAndInverseFft)->Arg(512)->Arg(1024);
BENCHMARK(BM_MakeSetup)->Arg(512)->Arg(1024);
