// The recursive filters over a second of 22.05 kHz audio in 10 ms blocks, as a vocoder or an
// effect would run them, and the autocorrelation of one analysis frame.
#include <benchmark/benchmark.h>

#include <cmath>

#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_doublematrix_filters.h"
#include "foundation/qntp_doublevector.h"

namespace {

// 10 ms at 22.05 kHz is 220.5 samples, cut to 220; a hundred blocks give 22000 samples, just under
// a second.
constexpr int kBlock = 220;
constexpr int kBlocks = 100;

// Fills a row with a scaled sine, used for coefficients and signals alike. The phase of 0.1 keeps
// element 0 from being zero. The caller deletes the row.
QNTP_doublematrix *ramp_row(int n, double scale) {
  QNTP_doublematrix *v = QNTP_doublevector_new_row(n);
  double *p = QNTP_doublematrix_getptr(v);
  for (int i = 0; i < n; ++i) p[i] = scale * std::sin(0.3 * i + 0.1);
  return v;
}

void BM_LinearFilter(benchmark::State &state) {
  const int order = static_cast<int>(state.range(0));
  QNTP_doublematrix *b = ramp_row(order + 1, 0.1);
  QNTP_doublematrix *a = ramp_row(order + 1, 0.02);  // sum of |a[i]| below 1: stable
  // Replaces the sine value with a leading coefficient of 1. The others are at most 0.02 in size,
  // so at order 24 their magnitudes sum to no more than 0.48, and the output cannot grow without
  // bound over many iterations.
  QNTP_doublematrix_getptr(a)[0] = 1.0;
  // The filter's memory, one element per order. The same row goes into every call and is not reset
  // between blocks or iterations.
  QNTP_doublematrix *z = QNTP_doublevector_new_row(order);
  QNTP_doublematrix *x = ramp_row(kBlock, 1.0);
  QNTP_doublematrix *y = QNTP_doublevector_new_row(kBlock);
  for (auto _ : state) {
    // One iteration filters the same input block a hundred times, hence the factor kBlocks in the
    // item count.
    for (int k = 0; k < kBlocks; ++k) QNTP_doublevector_linear_filter(b, a, x, z, y);
    benchmark::DoNotOptimize(QNTP_doublematrix_getptr(y));
  }
  state.SetItemsProcessed(state.iterations() * kBlock * kBlocks);
  for (QNTP_doublematrix *m : {b, a, z, x, y}) QNTP_doublematrix_delete(m);
}

void BM_AllPoleFilter(benchmark::State &state) {
  const int order = static_cast<int>(state.range(0));
  // The bound on the coefficients matters here as in BM_LinearFilter, since the recursion feeds
  // earlier outputs back.
  QNTP_doublematrix *a = ramp_row(order + 1, 0.02);  // sum of |a[i]| below 1: stable
  QNTP_doublematrix_getptr(a)[0] = 1.0;
  QNTP_doublematrix *z = QNTP_doublevector_new_row(order);
  QNTP_doublematrix *x = ramp_row(kBlock, 1.0);
  QNTP_doublematrix *y = QNTP_doublevector_new_row(kBlock);
  for (auto _ : state) {
    for (int k = 0; k < kBlocks; ++k) QNTP_doublevector_allpole_filter(a, x, z, y, 0.5);
    benchmark::DoNotOptimize(QNTP_doublematrix_getptr(y));
  }
  state.SetItemsProcessed(state.iterations() * kBlock * kBlocks);
  for (QNTP_doublematrix *m : {a, z, x, y}) QNTP_doublematrix_delete(m);
}

void BM_Autocorrelation(benchmark::State &state) {
  QNTP_doublematrix *x = ramp_row(512, 1.0);
  // The length of r has to agree with the count of 25 passed to the call below.
  QNTP_doublematrix *r = QNTP_doublevector_new_row(25);
  for (auto _ : state) {
    QNTP_doublevector_autocorrelation(x, 25, r);
    benchmark::DoNotOptimize(QNTP_doublematrix_getptr(r));
  }
  QNTP_doublematrix_delete(x);
  QNTP_doublematrix_delete(r);
}

}  // namespace

BENCHMARK(BM_LinearFilter)->Arg(2)->Arg(8)->Arg(24);
BENCHMARK(BM_AllPoleFilter)->Arg(8)->Arg(24);
BENCHMARK(BM_Autocorrelation);
