// Signal utilities: the edge cases of each helper, clipping repair on a clipped sine, the
// integer helpers and the refusals of unusable arguments. SPTK, numpy and scipy judge the
// conversions, windows and filters on random inputs in sigutil_ref.cmake.
#include "audio/qndr_sigutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

namespace {

struct Doubles {
  QNTP_doublearray *a = QNTP_doublearray_new();
  Doubles() = default;
  Doubles(std::initializer_list<double> v) {
    for (double x : v) QNTP_doublearray_add(a, x);
  }
  explicit Doubles(const std::vector<double> &v) {
    for (double x : v) QNTP_doublearray_add(a, x);
  }
  ~Doubles() { QNTP_doublearray_delete(a); }
  size_t size() const { return QNTP_doublearray_sz(a); }
  double operator[](size_t i) const { return QNTP_doublearray_idx(a, static_cast<int64_t>(i)); }
};

struct Floats {
  QNTP_floatarray *a = QNTP_floatarray_new();
  Floats() = default;
  Floats(std::initializer_list<float> v) {
    for (float x : v) QNTP_floatarray_add(a, x);
  }
  ~Floats() { QNTP_floatarray_delete(a); }
  size_t size() const { return QNTP_floatarray_sz(a); }
  float operator[](size_t i) const { return QNTP_floatarray_idx(a, static_cast<int64_t>(i)); }
};

TEST(SigUtilWindows, HannAndBlackmanValues) {
  EXPECT_EQ(QNDR_hanning(1, 0), 1.0);
  EXPECT_EQ(QNDR_hanning(5, 2), 1.0);
  EXPECT_EQ(QNDR_hanning(5, 0), 0.0);
  EXPECT_EQ(QNDR_hanning_zp(8, 0), 1.0);
  EXPECT_NEAR(QNDR_hanning_zp(8, 4), 0.0, 1e-15);
  // alpha 0.84: 0 at both ends (0.5 (0.84 - 1 + 0.16)), 1 in the middle of an odd length.
  EXPECT_NEAR(QNDR_blackman(9, 0, 0.84), 0.0, 1e-15);
  EXPECT_NEAR(QNDR_blackman(9, 8, 0.84), 0.0, 1e-15);
  EXPECT_NEAR(QNDR_blackman(9, 4, 0.84), 1.0, 1e-15);
  // Positions are held inside the window.
  EXPECT_EQ(QNDR_blackman(9, -3, 0.84), QNDR_blackman(9, 0, 0.84));
  EXPECT_EQ(QNDR_blackman(9, 40, 0.7), QNDR_blackman(9, 8, 0.7));
  EXPECT_EQ(QNDR_blackman(1, 0, 0.84), 1.0);
  EXPECT_EQ(QNDR_blackman(0, 0, 0.84), 0.0);
}

TEST(SigUtilWindows, BlackmanExcerptAndItsUndoing) {
  Doubles x({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  Doubles out;
  ASSERT_EQ(QNDR_blackman_window(x.a, out.a, 1, 5, 0.84), 1);
  ASSERT_EQ(out.size(), 5u);
  // centre 1, length 5: positions -1 .. 3; -1 lies outside and gives 0.
  EXPECT_EQ(out[0], 0.0);
  for (int j = 1; j < 5; ++j) EXPECT_DOUBLE_EQ(out[j], QNDR_blackman(5, j, 0.84) * x[j - 1]);
  EXPECT_EQ(QNDR_blackman_window(x.a, out.a, 3, 0, 0.84), 1);
  EXPECT_EQ(out.size(), 0u);
  Doubles w;
  QNDR_blackman_window(x.a, w.a, 4, 10, 0.84);  // positions -1 .. 8
  Doubles back;
  ASSERT_EQ(QNDR_blackman_window_rev(w.a, back.a, 0.84, 0.01), 1);
  for (int i = 0; i < 10; ++i) {
    if (QNDR_blackman(10, i, 0.84) < 0.01)
      EXPECT_EQ(back[i], 0.0) << i;
    else
      EXPECT_NEAR(back[i], i == 0 ? 0.0 : x[i - 1], 1e-12) << i;
  }
  EXPECT_EQ(QNDR_blackman_window(nullptr, out.a, 0, 3, 0.84), 0);
  EXPECT_EQ(QNDR_blackman_window_rev(x.a, x.a, 0.84, 0.01), 0);
}

TEST(SigUtilLsp, MarginAndGainModes) {
  Floats w({0.001f, 0.002f, 3.14f});
  EXPECT_EQ(QNDR_lsp_enforce_margin(w.a, 0.01), 1);
  EXPECT_FLOAT_EQ(w[0], 0.01f);
  EXPECT_FLOAT_EQ(w[1], 0.02f);
  EXPECT_FLOAT_EQ(w[2], static_cast<float>(M_PI - 0.01));
  EXPECT_EQ(QNDR_lsp_enforce_margin(w.a, 0.01), 0);  // nothing left to move
  Floats ok({0.3f, 0.9f, 1.5f, 2.2f});
  EXPECT_EQ(QNDR_lsp_enforce_margin(ok.a, 0.05), 0);
  EXPECT_EQ(QNDR_lsp_enforce_margin(nullptr, 0.05), 0);

  // Gain mode 2 with a logarithm of 0 gives gain 1; the coefficients follow the frequencies.
  Floats lsp2({0.0f, 0.5f, 1.0f, 2.0f, 2.5f}), lsp0({0.5f, 1.0f, 2.0f, 2.5f}), lsp1({3.0f, 0.5f, 1.0f, 2.0f, 2.5f});
  Floats a2, a0, a1;
  ASSERT_EQ(QNDR_lsp_to_lpc(nullptr, lsp2.a, a2.a, 2), 1);
  ASSERT_EQ(QNDR_lsp_to_lpc(nullptr, lsp0.a, a0.a, 0), 1);
  Doubles work;
  ASSERT_EQ(QNDR_lsp_to_lpc(work.a, lsp1.a, a1.a, 1), 1);
  ASSERT_EQ(a2.size(), 5u);
  EXPECT_EQ(a2[0], 1.0f);
  EXPECT_EQ(a0[0], 1.0f);
  EXPECT_EQ(a1[0], 3.0f);
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(a2[i], a0[i]);
    EXPECT_EQ(a1[i], a0[i]);
  }
  // The frequencies come back from the coefficients.
  Floats coef, again;
  for (int i = 1; i < 5; ++i) QNTP_floatarray_add(coef.a, a0[i]);
  ASSERT_EQ(QNDR_lpc_to_lsp(coef.a, 4, again.a), 1);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(again[i], lsp0[i], 1e-5) << i;
  // An odd number of frequencies gives 0 and an empty output.
  Floats odd({0.5f, 1.0f, 2.0f}), out({9.0f});
  EXPECT_EQ(QNDR_lsp_to_lpc(nullptr, odd.a, out.a, 0), 0);
  EXPECT_EQ(out.size(), 0u);
  EXPECT_EQ(QNDR_lsp_to_lpc(nullptr, lsp1.a, out.a, 3), 0);
  EXPECT_EQ(QNDR_lsp_to_lpc(nullptr, nullptr, out.a, 0), 0);
  // Orders below 2, or fewer coefficients than the order, do nothing.
  Floats keep({7.0f});
  EXPECT_EQ(QNDR_lpc_to_lsp(coef.a, 1, keep.a), 0);
  EXPECT_EQ(QNDR_lpc_to_lsp(coef.a, 6, keep.a), 0);
  EXPECT_EQ(keep.size(), 1u);
}

TEST(SigUtilCepstrum, ConversionsOfSmallCases) {
  // 1 / (1 - 0.5 z^-1) with gain 2: c[0] = ln 2, c[n] = 0.5^n / n.
  Doubles lpc({2.0, -0.5});
  Doubles mc;
  ASSERT_EQ(QNDR_lpc_to_mcep(lpc.a, mc.a, 0.0), 1);
  ASSERT_EQ(mc.size(), 2u);
  EXPECT_NEAR(mc[0], std::log(2.0), 1e-15);
  EXPECT_NEAR(mc[1], 0.5, 1e-15);
  // A gain alone: the order-0 cepstrum.
  Doubles gain({3.0}), c0;
  ASSERT_EQ(QNDR_lpc_to_mcep(gain.a, c0.a, 0.42), 1);
  ASSERT_EQ(c0.size(), 1u);
  EXPECT_NEAR(c0[0], std::log(3.0), 1e-15);
  Doubles empty;
  EXPECT_EQ(QNDR_lpc_to_mcep(empty.a, c0.a, 0.42), 0);
  EXPECT_EQ(QNDR_lpc_to_mcep(nullptr, c0.a, 0.42), 0);

  // Warping there and back comes close; a negative order gives an empty output.
  Doubles c({0.5, 0.3, -0.2, 0.1, 0.05}), warped, back;
  ASSERT_EQ(QNDR_frequency_transform(c.a, warped.a, 40, 0.0, 0.42), 1);
  ASSERT_EQ(QNDR_frequency_transform(warped.a, back.a, 4, 0.42, 0.0), 1);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(back[i], c[i], 1e-6) << i;
  ASSERT_EQ(QNDR_frequency_transform(c.a, warped.a, -1, 0.0, 0.42), 1);
  EXPECT_EQ(warped.size(), 0u);
  EXPECT_EQ(QNDR_frequency_transform(empty.a, warped.a, 3, 0.0, 0.42), 0);
  // The same warping on plain buffers.
  std::vector<double> g(5), work(5);
  QNDR_frequency_transform_values(static_cast<const double *>(c.a->data), 5, g.data(), 4, 0.3, 0.1, work.data());
  Doubles h;
  QNDR_frequency_transform(c.a, h.a, 4, 0.3, 0.1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(g[i], h[i]);

  // A conversion to the same alpha and gamma changes nothing.
  Doubles same;
  ASSERT_EQ(QNDR_mgc_to_mgc(c.a, same.a, 4, 0, 0, 0, 0, 0.42, -0.5, 0.42, -0.5), 1);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(same[i], c[i], 1e-14) << i;
  EXPECT_EQ(QNDR_mgc_to_mgc(c.a, same.a, -1, 0, 0, 0, 0, 0.42, 0, 0.42, 0), 0);
  EXPECT_EQ(QNDR_mgc_to_mgc(empty.a, same.a, 3, 0, 0, 0, 0, 0.42, 0, 0.42, 0), 0);
}

TEST(SigUtilCorrelation, PitchWindowsAndLags) {
  std::vector<float> f(40);
  std::vector<int16_t> s16(40);
  for (int i = 0; i < 40; ++i) {
    f[i] = static_cast<float>(i % 5) - 2.0f;
    s16[i] = static_cast<int16_t>(100 * (i % 3));
  }
  Floats out;
  // The 16-bit samples win when both are given.
  const float m16 = QNDR_getvarwin_at(s16.data(), f.data(), 4, 10, 20, out.a);
  ASSERT_EQ(out.size(), 16u);
  EXPECT_EQ(out[0], 0.0f);  // the rising half starts at 0
  EXPECT_FLOAT_EQ(out[6], static_cast<float>(s16[10]));  // the centre keeps its sample
  float sum = 0.0f;
  for (size_t i = 0; i < out.size(); ++i) sum += std::fabs(out[i]);
  EXPECT_NEAR(m16, sum / 16.0f, 1e-3);
  EXPECT_EQ(QNDR_getvarwin_at(nullptr, nullptr, 0, 1, 2, out.a), 0.0f);
  EXPECT_EQ(QNDR_getvarwin_at(nullptr, f.data(), 5, 4, 9, out.a), 0.0f);

  // Track frames: from the mark before over the mark to the next; the last mark has no frame.
  QNTP_intarray *marks = QNTP_intarray_new();
  for (int m : {8, 16, 30, 45}) QNTP_intarray_add(marks, m);
  Floats values;
  for (float x : f) QNTP_floatarray_add(values.a, x);
  EXPECT_EQ(QNDR_track_getvarwin(marks, values.a, 0, out.a), QNDR_getvarwin_at(nullptr, f.data(), 0, 8, 16, out.a));
  EXPECT_EQ(QNDR_track_getvarwin(marks, values.a, 1, out.a), QNDR_getvarwin_at(nullptr, f.data(), 8, 16, 30, out.a));
  EXPECT_EQ(QNDR_track_getvarwin(marks, values.a, 2, out.a), 0.0f);  // mark 45 lies past the 40 values
  EXPECT_EQ(QNDR_track_getvarwin(marks, values.a, 3, out.a), 0.0f);
  EXPECT_EQ(QNDR_track_getvarwin(marks, values.a, -1, out.a), 0.0f);
  QNTP_intarray_delete(marks);

  // Best lag: b is a delayed by 3, so b[k + 3] matches a[k].
  std::vector<float> a(100), b(100);
  for (int i = 0; i < 100; ++i) {
    a[i] = static_cast<float>(std::sin(0.37 * i) + 0.5 * std::sin(1.1 * i * i * 0.01));
    b[i] = i >= 3 ? a[i - 3] : 0.0f;
  }
  EXPECT_EQ(QNDR_track_best_cc_position(&a[80], &b[80], 30, 10), 3);
  EXPECT_EQ(QNDR_track_best_cc_position(&a[80], &b[80], 0, 10), -5);  // no window: every score 0
  EXPECT_EQ(QNDR_track_best_cc_position(&a[80], &b[80], 30, -4), -1);
  EXPECT_EQ(QNDR_track_best_cc_position(nullptr, &b[80], 30, 4), -1);

  Doubles x({1.0, 2.0, 3.0}), r;
  ASSERT_NE(QNDR_autocorrelation(x.a, 5, r.a), nullptr);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0], 14.0);
  EXPECT_EQ(r[1], 8.0);
  EXPECT_EQ(r[2], 3.0);
  EXPECT_EQ(r[3], 0.0);
  EXPECT_EQ(r[4], 0.0);
  EXPECT_EQ(QNDR_autocorrelation(x.a, 2, x.a), nullptr);

  Floats mixed({-1.0f, 2.0f, -3.0f, 2.0f});
  EXPECT_EQ(QNTP_floatarray_mean_fabs(mixed.a), 2.0f);
  Floats none;
  EXPECT_TRUE(std::isnan(QNTP_floatarray_mean_fabs(none.a)));
  EXPECT_EQ(QNTP_floatarray_mean_fabs(nullptr), 0.0f);
}

TEST(SigUtilSignal, NormAndFilters) {
  Doubles x({3.0, 4.0});
  // sqrt(energy) / N = 5 / 2, not the RMS value.
  EXPECT_DOUBLE_EQ(QNDR_norm_signal(x.a), 2.5);
  EXPECT_DOUBLE_EQ(x[0], 1.2);
  EXPECT_DOUBLE_EQ(x[1], 1.6);
  Doubles silence({0.0, 0.0, 0.0});
  EXPECT_EQ(QNDR_norm_signal(silence.a), 0.0);
  EXPECT_EQ(silence[1], 0.0);  // left as it was, no NaN
  Doubles empty;
  EXPECT_TRUE(std::isnan(QNDR_norm_signal(empty.a)));

  // y[n] = a0 (x[n] + 0.5 x[n - 1] - 0.25 y[n - 1]); the histories supply x[-1] and y[-1].
  Doubles in({1.0, 0.0, 2.0}), b({1.0, 0.5}), a({2.0, 0.25}), xh({7.0, 4.0}), yh({8.0}), y;
  ASSERT_EQ(QNDR_lfilter(in.a, b.a, a.a, xh.a, yh.a, y.a), 1);
  ASSERT_EQ(y.size(), 3u);
  const double y0 = 2.0 * (1.0 + 0.5 * 4.0 - 0.25 * 8.0);
  const double y1 = 2.0 * (0.0 + 0.5 * 1.0 - 0.25 * y0);
  const double y2 = 2.0 * (2.0 + 0.0 - 0.25 * y1);
  EXPECT_DOUBLE_EQ(y[0], y0);
  EXPECT_DOUBLE_EQ(y[1], y1);
  EXPECT_DOUBLE_EQ(y[2], y2);
  ASSERT_EQ(QNDR_lfilter(in.a, b.a, a.a, nullptr, nullptr, y.a), 1);
  EXPECT_DOUBLE_EQ(y[0], 2.0);
  // One coefficient set per sample.
  Doubles bi({1.0, 0.0, 2.0, 0.0, 3.0, 1.0}), ai({1.0, 1.0, 1.0});
  ASSERT_EQ(QNDR_lfilter_interp(in.a, bi.a, ai.a, nullptr, nullptr, y.a, 1), 1);
  EXPECT_EQ(y[0], 1.0);
  EXPECT_EQ(y[1], 0.0);
  EXPECT_EQ(y[2], 6.0);
  Doubles no_a;
  EXPECT_EQ(QNDR_lfilter(in.a, b.a, no_a.a, nullptr, nullptr, y.a), 0);
  EXPECT_EQ(QNDR_lfilter(in.a, b.a, a.a, nullptr, nullptr, in.a), 0);
  EXPECT_EQ(QNDR_lfilter_interp(in.a, bi.a, b.a, nullptr, nullptr, y.a, 1), 0);  // 2 / 3 sets of a
}

TEST(SigUtilClipping, RepairOfAClippedSine) {
  Doubles quiet({31999.0, -31999.0, 12.0});
  ASSERT_EQ(QNDR_remove_clipping(quiet.a), 1);
  EXPECT_EQ(quiet[0], 31999.0);
  EXPECT_EQ(quiet[1], -31999.0);
  // A peak of -40000: scaled by 0.8, the peak then held at -31999.
  Doubles loud({-40000.0, 1000.0, 20000.0});
  QNDR_remove_clipping(loud.a);
  EXPECT_EQ(loud[0], -31999.0);
  EXPECT_DOUBLE_EQ(loud[1], 800.0);
  EXPECT_DOUBLE_EQ(loud[2], 16000.0);
  // Just above the threshold the gain is at most 0.9.
  Doubles edge({32000.0, 100.0});
  QNDR_remove_clipping(edge.a);
  EXPECT_DOUBLE_EQ(edge[0], 28800.0);
  EXPECT_DOUBLE_EQ(edge[1], 90.0);

  // A 440 Hz sine synthesised at 1.6 times full scale: stored as 16-bit samples it would clip at
  // 32767 (an error of up to 19,650); repaired it is the sine at 32000 / 52428.8 of its level,
  // within the one step at the peaks that are held at 31999.
  std::vector<double> sine(16000);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = 52428.8 * std::sin(2.0 * M_PI * 440.0 * i / 16000.0);
  Doubles s(sine);
  QNDR_remove_clipping(s.a);
  double worst = 0.0, worst_clipped = 0.0;
  const double g = 32000.0 / 52428.8;
  for (size_t i = 0; i < sine.size(); ++i) {
    worst = std::max(worst, std::fabs(s[i] - g * sine[i]));
    worst_clipped = std::max(worst_clipped, std::fabs(std::clamp(sine[i], -32768.0, 32767.0) - sine[i]));
  }
  EXPECT_LE(worst, 1.0);
  EXPECT_GT(worst_clipped, 19000.0);
  EXPECT_EQ(QNDR_remove_clipping(nullptr), 0);
}

TEST(SigUtilIntegers, GcdAndFactorial) {
  EXPECT_EQ(QNDR_gcd(0, 12), 12);
  EXPECT_EQ(QNDR_gcd(12, 18), 6);
  EXPECT_EQ(QNDR_gcd(18, 12), 6);
  EXPECT_EQ(QNDR_gcd(17, 5), 1);
  EXPECT_EQ(QNDR_gcd(0, 0), 0);
  EXPECT_EQ(QNDR_gcd(INT32_MIN, -1), -1);  // no trap on the one overflowing division
  EXPECT_EQ(QNDR_gcd(INT32_MIN, 0), INT32_MIN);
  EXPECT_EQ(QNDR_factorial(0), 1u);
  EXPECT_EQ(QNDR_factorial(1), 1u);
  EXPECT_EQ(QNDR_factorial(5), 120u);
  EXPECT_EQ(QNDR_factorial(12), 479001600u);
  EXPECT_EQ(QNDR_factorial(13), static_cast<uint32_t>(6227020800ull % 4294967296ull));
  EXPECT_EQ(QNDR_factorial(34), 0u);
  EXPECT_EQ(QNDR_factorial(UINT32_MAX), 0u);  // and quickly
}

}  // namespace
