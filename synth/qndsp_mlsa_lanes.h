// The MLSA post-filter's energy measure of W mel-cepstra at once (qndsp_mlsa.h), lane s of each
// row holding cepstrum s (values side by side: c[i x W + s]). Each lane does exactly the
// arithmetic of one measure on its own: the warping of the n values to 64 by constant a (from
// the last value to the first), the impulse response of the 64-term cepstrum, the sum of its
// squares; only the independent lanes are interleaved, so that their chains of dependent sums
// overlap. Included by the vocoder and by its AVX2 file, each with its own copy (internal
// linkage), so that no copy built for one instruction set stands in for the other's.
#ifndef QN_SYNTH_QNDSP_MLSA_LANES_H
#define QN_SYNTH_QNDSP_MLSA_LANES_H

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qn::dnn::mlsa {
namespace {

// The cepstrum and impulse response of the post-filter's energy measure.
constexpr int64_t kEnergyCepstrum = 64;
constexpr int64_t kEnergyResponse = 63;

// The W lanes of a value as one: a double, or two or four side by side in vector registers
// (element by element the same arithmetic). Four lanes can be wider than the registers of the
// file's instruction set; these helpers are local to each file that includes them, so how such
// values would be passed between objects does not matter.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
template <int W>
struct Lanes {
  typedef double type __attribute__((vector_size(W * sizeof(double))));
};
template <>
struct Lanes<1> {
  using type = double;
};

template <int W>
typename Lanes<W>::type load(const double *p) {
  typename Lanes<W>::type v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <int W>
void store(double *p, typename Lanes<W>::type v) {
  std::memcpy(p, &v, sizeof v);
}

// The minimum-phase impulse response r[0..62] (r[63] = 0) of the 64-term cepstra g, W side by
// side (g[k x W + s]); each lane in one response's own order, k * g[k] formed once per term.
template <int W>
void impulse_lanes(const double *g, double *r) {
  using V = typename Lanes<W>::type;
  constexpr int64_t len = kEnergyCepstrum;
  double kg[len * W];
  for (int64_t k = 1; k < len; ++k) store<W>(kg + k * W, static_cast<double>(k) * load<W>(g + k * W));
  for (int s = 0; s < W; ++s) r[s] = std::exp(g[s]);
  for (int64_t n = 1; n < kEnergyResponse; ++n) {
    V d = V{};
    for (int64_t k = 1; k <= n; ++k) d += load<W>(kg + k * W) * load<W>(r + (n - k) * W);
    store<W>(r + n * W, d / static_cast<double>(n));
  }
  for (int s = 0; s < W; ++s) r[kEnergyResponse * W + s] = 0.0;
}

// G passes of the warping at once, passes top, top - 1, .. top - G + 1 of the W lanes, as a
// wavefront: at step t pass p does its value k = t - p, after pass p - 1 did its value k (which
// pass p reads) and before pass p - 1 reads its value k + 1's neighbour. Each value is the
// arithmetic of the one-pass form in its order; only the independent passes of a step overlap.
template <int W, int G>
void warp_passes(const double *c, int64_t top, double a, double bw, double *g) {
  using V = typename Lanes<W>::type;
  constexpr int64_t len = kEnergyCepstrum;
  // Per pass: the previous pass's value at k - 1 (old) and its own newest value (at k - 1).
  V old[G], last[G];
  auto step = [&](int p, int64_t k) {
    double *gk = g + k * W;
    const V dk = load<W>(gk);
    V v;
    if (k == 0) v = load<W>(c + (top - p) * W) + a * dk;
    else if (k == 1) v = bw * old[p] + a * dk;
    else v = old[p] + a * (dk - last[p]);
    store<W>(gk, v);
    last[p] = v;
    old[p] = dk;
  };
  auto ragged = [&](int64_t t) {
    for (int p = 0; p < G; ++p)
      if (t - p >= 0 && t - p < len) step(p, t - p);
  };
  int64_t t = 0;
  for (; t <= G && t < len; ++t) ragged(t);
  // (Unrolled whole, so that each pass's two values stay in registers.)
  for (; t < len; ++t) {
#pragma GCC unroll 8
    for (int p = 0; p < G; ++p) {
      double *gk = g + (t - p) * W;
      const V dk = load<W>(gk);
      const V v = old[p] + a * (dk - last[p]);
      store<W>(gk, v);
      last[p] = v;
      old[p] = dk;
    }
  }
  for (; t < len + G - 1; ++t) ragged(t);
}

// The warping of n values of W lanes (c) into the 64 of g, from the last value to the first.
template <int W>
void warp_lanes(const double *c, int64_t n, double a, double *g) {
  std::fill(g, g + kEnergyCepstrum * W, 0.0);
  const double bw = 1.0 - a * a;
  // The passes run from the last value to the first, four at a time while four are left.
  int64_t left = n;
  for (; left >= 4; left -= 4) warp_passes<W, 4>(c, left - 1, a, bw, g);
  for (; left >= 1; --left) warp_passes<W, 1>(c, left - 1, a, bw, g);
}

template <int W>
void energy_lanes(const double *c, int64_t n, double a, double *g, double *r, double *e) {
  constexpr int64_t len = kEnergyCepstrum;
  warp_lanes<W>(c, n, a, g);
  impulse_lanes<W>(g, r);
  for (int s = 0; s < W; ++s) e[s] = 0.0;
  for (int64_t i = 0; i < len; ++i)
    for (int s = 0; s < W; ++s) e[s] += r[i * W + s] * r[i * W + s];
}

// Two sets of W lanes at once, (gA, rA) and (gB, rB), each set exactly as impulse_lanes<W>: the
// two sets' chains of dependent sums interleave.
template <int W>
void impulse_lanes2(const double *gA, double *rA, const double *gB, double *rB) {
  using V = typename Lanes<W>::type;
  constexpr int64_t len = kEnergyCepstrum;
  double kgA[len * W], kgB[len * W];
  for (int64_t k = 1; k < len; ++k) {
    store<W>(kgA + k * W, static_cast<double>(k) * load<W>(gA + k * W));
    store<W>(kgB + k * W, static_cast<double>(k) * load<W>(gB + k * W));
  }
  for (int s = 0; s < W; ++s) {
    rA[s] = std::exp(gA[s]);
    rB[s] = std::exp(gB[s]);
  }
  for (int64_t n = 1; n < kEnergyResponse; ++n) {
    V dA = V{}, dB = V{};
    for (int64_t k = 1; k <= n; ++k) {
      dA += load<W>(kgA + k * W) * load<W>(rA + (n - k) * W);
      dB += load<W>(kgB + k * W) * load<W>(rB + (n - k) * W);
    }
    store<W>(rA + n * W, dA / static_cast<double>(n));
    store<W>(rB + n * W, dB / static_cast<double>(n));
  }
  for (int s = 0; s < W; ++s) rA[kEnergyResponse * W + s] = rB[kEnergyResponse * W + s] = 0.0;
}

// energy_lanes<W> of two sets of W lanes (cA and cB, each c[i x W + s]) into e[0 .. W - 1] and
// e[W .. 2 W - 1]; g and r hold 2 x 64 x W values of work.
template <int W>
void energy_lanes2(const double *cA, const double *cB, int64_t n, double a, double *g, double *r, double *e) {
  constexpr int64_t len = kEnergyCepstrum;
  double *gB = g + len * W, *rB = r + len * W;
  warp_lanes<W>(cA, n, a, g);
  warp_lanes<W>(cB, n, a, gB);
  impulse_lanes2<W>(g, r, gB, rB);
  for (int s = 0; s < 2 * W; ++s) e[s] = 0.0;
  for (int64_t i = 0; i < len; ++i)
    for (int s = 0; s < W; ++s) {
      e[s] += r[i * W + s] * r[i * W + s];
      e[W + s] += rB[i * W + s] * rB[i * W + s];
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace
}  // namespace qn::dnn::mlsa

#endif
