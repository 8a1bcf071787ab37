// Signal-processing helpers: the name tables both ways, the random sources, the windows and the
// guarded reciprocal, the band-cepstrum conversion's refusals and plain properties (numpy judges
// its values in qndsp_ref.cmake), and the mu-law edge values (audioop judges the rest).
#include "synth/qndsp_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "foundation/qngen_math.h"

namespace {

// The lookup by name ignores case but must match the whole string: "mlsa " with a trailing space
// and the prefix "lpc" both give -1. An unknown type has a null name, so callers must check before
// printing it.
TEST(DspNames, VocoderTypes) {
  EXPECT_STREQ(QNDSP_vocoder_name(0), "NONE");
  EXPECT_STREQ(QNDSP_vocoder_name(1), "MLSA");
  EXPECT_STREQ(QNDSP_vocoder_name(2), "LPCVOC");
  EXPECT_STREQ(QNDSP_vocoder_name(3), "SRLPCVOC");
  EXPECT_EQ(QNDSP_vocoder_name(4), nullptr);
  EXPECT_EQ(QNDSP_vocoder_name(-1), nullptr);
  struct {
    const char *text;
    int32_t type;
  } cases[] = {{"lpcvoc", 2}, {"LPCVOC", 2}, {"Mlsa", 1}, {"none", 0}, {"srlpcvoc", 3},
               {"mlsa ", -1}, {"", -1},     {"lpc", -1}, {nullptr, -1}};
  for (const auto &c : cases) EXPECT_EQ(QNDSP_vocoder_by_name(c.text), c.type) << (c.text ? c.text : "NULL");
}

// Unlike the vocoder tables, these fall back to entry 0 both ways: type 9 is named "(none)" and
// the text "WAVE" gives 0. A caller therefore cannot tell an unknown name from the real "(none)".
TEST(DspNames, AcousticFeatureTypes) {
  const char *names[] = {"(none)", "MCEP", "LSF", "BLSF", "PVOICE", "F0", "LF0", "BNDAP", "ENERGY"};
  for (int32_t c = 0; c < 9; ++c) {
    EXPECT_STREQ(QNDSP_acf_name(c), names[c]);
    EXPECT_EQ(QNDSP_acf_by_name(names[c]), c);
  }
  EXPECT_STREQ(QNDSP_acf_name(9), "(none)");
  EXPECT_STREQ(QNDSP_acf_name(-3), "(none)");
  EXPECT_EQ(QNDSP_acf_by_name("mcep"), 0);  // case matters
  EXPECT_EQ(QNDSP_acf_by_name("Energy"), 0);
  EXPECT_EQ(QNDSP_acf_by_name("WAVE"), 0);
  EXPECT_EQ(QNDSP_acf_by_name(nullptr), 0);
}

// Mean and variance of n draws.
template <class F>
std::pair<double, double> moments(F draw, int n) {
  double s = 0.0, s2 = 0.0;
  for (int i = 0; i < n; ++i) {
    const double x = draw();
    s += x;
    s2 += x * x;
  }
  const double mean = s / n;
  // This is the population variance, the mean of the squares less the square of the mean. Draws of
  // 1 and 3 give s = 4 and s2 = 10, hence a mean of 2 and a variance of 5 - 4 = 1.
  return {mean, s2 / n - mean * mean};
}

TEST(DspRandom, ProcessSourceIsTheFoundationsGaussian) {
  std::srand(11);
  std::vector<double> a;
  for (int i = 0; i < 7; ++i) a.push_back(QNDSP_randn());
  QNGEN_randn();  // an odd count leaves a cached value: draw it out before reseeding
  std::srand(11);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(QNGEN_randn(), a[i]);
  // The second run of seven also ends on half a pair; the eighth draw empties the cache, so the
  // statistics below start on a fresh pair.
  QNGEN_randn();
  auto m = moments(QNDSP_randn, 40000);
  // With 40000 draws the standard error of the mean is 1 / 200 = 0.005 and that of the variance
  // about 0.007, so both tolerances are roughly four standard errors wide.
  EXPECT_NEAR(m.first, 0.0, 0.02);
  EXPECT_NEAR(m.second, 1.0, 0.03);
}

TEST(DspRandom, OwnSourcesAreIndependentAndReproducible) {
  QNGEN_randstate a, b;
  QNGEN_randstate_seed(&a, 0);
  QNGEN_randstate_seed(&b, 0);
  std::vector<double> first;
  // The odd count matters: it leaves source a holding a cached partner, which the later reseeding
  // has to drop. After an even count that check would pass even if the cache survived.
  for (int i = 0; i < 101; ++i) first.push_back(QNGEN_randn_r(&a));
  // The process's generator in between changes nothing.
  std::srand(5);
  for (int i = 0; i < 50; ++i) QNGEN_randn();
  for (int i = 0; i < 101; ++i) EXPECT_EQ(QNGEN_randn_r(&b), first[i]);
  // Reseeding drops the cached partner: the stream starts over exactly.
  QNGEN_randstate_seed(&a, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(QNGEN_randn_r(&a), first[i]);
  QNGEN_randstate c;
  QNGEN_randstate_seed(&c, 1);
  EXPECT_NE(QNGEN_randn_r(&c), first[0]);
  for (int i = 0; i < 1000; ++i) {
    const int32_t u = QNGEN_rand_r(&c);
    ASSERT_GE(u, 0);
  }
  auto m = moments([&] { return QNGEN_randn_r(&c); }, 40000);
  EXPECT_NEAR(m.first, 0.0, 0.02);
  EXPECT_NEAR(m.second, 1.0, 0.03);
  // A null source yields zero from both draws, and seeding one has only to return.
  EXPECT_EQ(QNGEN_rand_r(nullptr), 0);
  EXPECT_EQ(QNGEN_randn_r(nullptr), 0.0);
  QNGEN_randstate_seed(nullptr, 3);
}

// The filled values are the single draws' to the bit, and the source is left exactly where the
// single draws leave it (state, cached partner and its flag), whatever was drawn before: an even
// or odd count (a cached partner or none), counts shorter and longer than one batch of
// candidates, and runs of fills and single draws mixed.
TEST(DspRandom, FillIsTheSingleDrawsInOrder) {
  struct Case {
    uint64_t seed;
    int before;  // single draws first
    std::vector<int> fills;
  };
  // The single draw that ends each round counts towards the parity too. For seed 7, three draws
  // leave a partner cached; the fill of 8 makes 11 draws, leaving one again; the closing draw
  // makes 12, so the fill of 9 starts with an empty cache. A fill of 0 must not move the source at
  // all.
  const Case cases[] = {
      {0, 0, {1}},          {0, 1, {1}},        {0, 0, {2}},          {0, 1, {2, 3}},
      {7, 0, {7}},          {7, 3, {8, 9}},     {12345, 0, {15, 16, 17}},
      {0, 0, {255, 256}},   {0, 5, {256, 1}},   {99, 2, {0, 1000, 0, 1}},
      {1ull << 63, 1, {31, 33}}, {~0ull, 0, {4096}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << " before " << c.before);
    QNGEN_randstate single, filled;
    QNGEN_randstate_seed(&single, c.seed);
    QNGEN_randstate_seed(&filled, c.seed);
    for (int i = 0; i < c.before; ++i) {
      QNGEN_randn_r(&single);
      QNGEN_randn_r(&filled);
    }
    for (int n : c.fills) {
      // The extra last element holds a marker of -7.0 that shows a write beyond n. It also gives a
      // fill of 0 a valid pointer.
      std::vector<double> want(static_cast<size_t>(n)), got(static_cast<size_t>(n) + 1, -7.0);
      for (double &v : want) v = QNGEN_randn_r(&single);
      QNDSP_randn_fill(&filled, got.data(), n);
      // The comparison is exact, and the first mismatch ends the test, because one slip in the
      // stream would shift the values after it.
      for (int i = 0; i < n; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], want[static_cast<size_t>(i)]) << "value " << i << " of " << n;
      EXPECT_EQ(got[static_cast<size_t>(n)], -7.0) << "written past the count";
      EXPECT_EQ(filled.state, single.state);
      EXPECT_EQ(filled.has_cached, single.has_cached);
      // The cached value is compared even when the flag is clear, so a fill must leave behind the
      // same used-up number as the single draws do.
      EXPECT_EQ(filled.cached, single.cached);
      // A single draw after the fill goes on with the same stream.
      EXPECT_EQ(QNGEN_randn_r(&filled), QNGEN_randn_r(&single));
    }
  }
  // Without a source the output is still written, as zeros, so the caller never reads stale
  // values.
  std::vector<double> zeros(3, 1.0);
  QNDSP_randn_fill(nullptr, zeros.data(), 3);
  EXPECT_EQ(zeros, std::vector<double>(3, 0.0));
  QNGEN_randstate r;
  QNGEN_randstate_seed(&r, 4);
  // A null destination or a negative count must draw nothing. The state still equals 4 because
  // seeding stores the seed itself as the state.
  QNDSP_randn_fill(&r, nullptr, 5);
  QNDSP_randn_fill(&r, zeros.data(), -1);
  EXPECT_EQ(r.state, 4u);
}

TEST(DspWindows, HannAndReciprocal) {
  // A window of one point would divide by n - 1 = 0, so it is defined as 1. For n = 5, index 1 is
  // a quarter of the way round: 0.5 - 0.5 cos(pi / 2) = 0.5.
  EXPECT_EQ(QNDSP_hanning(1, 0), 1.0);
  EXPECT_EQ(QNDSP_hanning(5, 2), 1.0);
  EXPECT_EQ(QNDSP_hanning(5, 0), 0.0);
  EXPECT_NEAR(QNDSP_hanning(5, 1), 0.5, 1e-15);
  // This form has its peak at index 0 and its zero at n / 2, so index 2 of 8 lies halfway down at
  // 0.5.
  EXPECT_EQ(QNDSP_hanning_zp(8, 0), 1.0);
  EXPECT_EQ(QNDSP_hanning_zp(7, 0), 1.0);
  EXPECT_NEAR(QNDSP_hanning_zp(8, 4), 0.0, 1e-15);
  EXPECT_NEAR(QNDSP_hanning_zp(8, 2), 0.5, 1e-15);
  // Magnitudes up to 1e-9 give 1e9 with the sign kept, and zero counts as positive. Magnitudes
  // from 1e9 up give exactly 0, not 1e-9. 1.1e-9 lies just inside the limits and gets the plain
  // reciprocal.
  struct {
    double x, y;
  } cases[] = {{1e-9, 1e9},  {2e9, 0.0},   {0.0, 1e9},    {-1e-9, -1e9}, {-1e-10, -1e9},
               {-1e9, 0.0},  {1e9, 0.0},   {4.0, 0.25},   {-2.0, -0.5},  {1.1e-9, 1.0 / 1.1e-9}};
  for (const auto &c : cases) EXPECT_EQ(QNDSP_safe_invert(c.x), c.y) << c.x;
}

TEST(DspLpcFromCepstrum, TablesAndBands) {
  EXPECT_EQ(QNDSP_LPCVOC_MAX_NO_DCT_CEPS, 21);
  EXPECT_EQ(QNDSP_LPCVOC_BAND_EDGES[17], 40);
  EXPECT_EQ(QNDSP_LPCVOC_BAND_EDGES[20], 60);
  EXPECT_EQ(QNDSP_LPCVOC_BAND_COMPENSATION[0], 0.8f);
  EXPECT_EQ(QNDSP_LPCVOC_BAND_COMPENSATION[20], 0.125f);
  for (int32_t n = 0; n <= 22; ++n) {
    const float *t = QNDSP_lpcvoc_dct_table(n);
    // Only the two band layouts have a stored table; other counts, such as the 12 used in the next
    // test, are converted without one.
    EXPECT_EQ(t != nullptr, n == 18 || n == 21) << n;
  }
  const float *t = QNDSP_lpcvoc_dct_table(18);
  EXPECT_EQ(t, QNDSP_lpcvoc_dct_table(18));  // made once
  // The three entries fix the layout: rows are bands, columns are coefficients, and only column 0
  // is scaled by sqrt(0.5). Entry 1 is band 0, coefficient 1; in a transposed table it would be
  // sqrt(0.5).
  EXPECT_FLOAT_EQ(t[0], static_cast<float>(std::sqrt(0.5)));
  EXPECT_FLOAT_EQ(t[1], static_cast<float>(std::cos(0.5 * M_PI / 18)));
  EXPECT_FLOAT_EQ(t[18 * 17 + 17], static_cast<float>(std::cos(17.5 * 17 * M_PI / 18)));
}

TEST(DspLpcFromCepstrum, ZeroCepstrumStillHasASpectrum) {
  for (int32_t n : {18, 21, 12}) {
    const int32_t fft = n == 21 ? 480 : 320;
    std::vector<float> cep(n, 0.0f), lpc(16, 7.0f);
    // For 18 bands the exponent is 4 x 0.3333 x 0.7071, about 0.943, so each band gets roughly 8.8
    // times its compensation.
    const float err = QNDSP_lpc_from_cepstrum(lpc.data(), 16, cep.data(), n, fft);
    // c[0] + 4 gives every band the energy compensation x 10^(4 sqrt(2/N) sqrt(0.5)).
    EXPECT_GT(err, 0.6842105f) << n;
    EXPECT_TRUE(std::isfinite(err));
    // All-zero coefficients are what a refusal leaves, so at least one must differ from zero here.
    bool nonzero = false;
    for (float a : lpc) {
      EXPECT_TRUE(std::isfinite(a)) << n;
      nonzero |= a != 0.0f;
    }
    EXPECT_TRUE(nonzero) << n;
  }
}

TEST(DspLpcFromCepstrum, Refusals) {
  // There are 22 values so that the count of 22 is refused for exceeding the 21 bands, not for
  // want of data.
  std::vector<float> cep(22, 0.1f);
  struct {
    const char *what;
    bool lpc, cep;
    int32_t order, count, fft;
  } cases[] = {
      {"no lpc", false, true, 16, 18, 320},   {"no cepstrum", true, false, 16, 18, 320},
      {"order 0", true, true, 0, 18, 320},     {"order 65", true, true, 65, 18, 320},
      {"count 0", true, true, 16, 0, 320},     {"count 22", true, true, 16, 22, 480},
      {"FFT too short", true, true, 16, 18, 318}, {"FFT of 1", true, true, 16, 1, 1},
      {"21 bands in 320 bins", true, true, 16, 21, 320},
  };
  for (const auto &c : cases) {
    // The array is longer than the largest order tried, and 3.0 marks untouched slots. An order
    // out of range, such as 65, leaves all 70 as they were, while a bad count or FFT length with
    // order 16 clears exactly the first 16.
    std::vector<float> lpc(70, 3.0f);
    EXPECT_EQ(QNDSP_lpc_from_cepstrum(c.lpc ? lpc.data() : nullptr, c.order, c.cep ? cep.data() : nullptr, c.count,
                                      c.fft),
              0.0f)
        << c.what;
    // The coefficients asked for are zeroed, nothing past them is touched.
    const int32_t zeroed = c.lpc && c.order >= 1 && c.order <= QNDSP_LPC_MAX_ORDER ? c.order : 0;
    for (int32_t i = 0; i < 70; ++i) EXPECT_EQ(lpc[i], i < zeroed ? 0.0f : 3.0f) << c.what << " " << i;
  }
  // The smallest accepted sizes follow: 320 points for 18 bands, 480 for 21, and 2 for a single
  // band. The buffer has the maximum order because the last call fills it completely.
  std::vector<float> lpc(QNDSP_LPC_MAX_ORDER);
  EXPECT_GT(QNDSP_lpc_from_cepstrum(lpc.data(), 16, cep.data(), 18, 320), 0.0f);
  EXPECT_GT(QNDSP_lpc_from_cepstrum(lpc.data(), 16, cep.data(), 21, 480), 0.0f);
  EXPECT_GT(QNDSP_lpc_from_cepstrum(lpc.data(), QNDSP_LPC_MAX_ORDER, cep.data(), 1, 2), 0.0f);
}

TEST(DspLpcFromCepstrum, ArrayForm) {
  QNTP_floatarray *cep = QNTP_floatarray_new();
  for (int i = 0; i < 18; ++i) QNTP_floatarray_add(cep, 0.05f * i);
  QNTP_floatarray *lpc = QNTP_floatarray_new();
  QNDSP_lpc_from_cepstrum_wrap(lpc, 16, cep, 18, 320);
  ASSERT_EQ(QNTP_floatarray_sz(lpc), 16u);
  std::vector<float> direct(16);
  QNDSP_lpc_from_cepstrum(direct.data(), 16, static_cast<const float *>(cep->data), 18, 320);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(QNTP_floatarray_idx(lpc, i), direct[i]);
  // Too few cepstral values, or a missing array: nothing happens.
  QNTP_floatarray *other = QNTP_floatarray_new();
  // The array holds 18 values and 19 are asked for. The refusal comes before the output is
  // resized, so it stays empty instead of receiving zeros as in the direct form.
  QNDSP_lpc_from_cepstrum_wrap(other, 16, cep, 19, 320);
  EXPECT_EQ(QNTP_floatarray_sz(other), 0u);
  QNDSP_lpc_from_cepstrum_wrap(nullptr, 16, cep, 18, 320);
  QNDSP_lpc_from_cepstrum_wrap(other, 16, nullptr, 18, 320);
  EXPECT_EQ(QNTP_floatarray_sz(other), 0u);
  // A longer array keeps its length.
  QNTP_floatarray_resize(other, 20);
  // The output grows when too short but is never cut: only the first 16 of its 20 elements are
  // written.
  QNDSP_lpc_from_cepstrum_wrap(other, 16, cep, 18, 320);
  EXPECT_EQ(QNTP_floatarray_sz(other), 20u);
  EXPECT_EQ(QNTP_floatarray_idx(other, 3), direct[3]);
  QNTP_floatarray_delete(other);
  QNTP_floatarray_delete(lpc);
  QNTP_floatarray_delete(cep);
}

TEST(DspMulaw, EdgeValues) {
  EXPECT_EQ(QNDSP_approx_lin2ulaw(0.0f), 128);
  EXPECT_EQ(QNDSP_approx_ulaw2lin(128.0f), 0.0f);
  EXPECT_EQ(QNDSP_approx_lin2ulaw(32767.0f), 255);
  EXPECT_EQ(QNDSP_approx_lin2ulaw(-32768.0f), 0);
  EXPECT_EQ(QNDSP_approx_lin2ulaw(1e9f), 255);
  EXPECT_EQ(QNDSP_approx_lin2ulaw(-1e9f), 0);
  EXPECT_EQ(QNDSP_approx_lin2ulaw(std::numeric_limits<float>::infinity()), 255);
  // NaN fits no ordering, so it needs a defined result; it shares code 0 with the most negative
  // input.
  EXPECT_EQ(QNDSP_approx_lin2ulaw(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_NEAR(QNDSP_approx_ulaw2lin(0.0f), -32768.0f, 0.01f);
  // Code 0 lies 128 steps below the centre but 255 only 127 above it, so the largest decoded value
  // falls short of 32768. For the same reason code 0 has no mirror image in the symmetry check.
  EXPECT_GT(QNDSP_approx_ulaw2lin(255.0f), 31000.0f);
  // Symmetric about 128, and monotone.
  for (int u = 1; u < 128; ++u) EXPECT_EQ(QNDSP_approx_ulaw2lin(128.0f + u), -QNDSP_approx_ulaw2lin(128.0f - u));
  for (int u = 1; u < 256; ++u) EXPECT_LT(QNDSP_approx_ulaw2lin(u - 1.0f), QNDSP_approx_ulaw2lin(static_cast<float>(u)));
  int last = 0;
  // Steps of 3 still reach both ends, since 65535 = 3 x 21845. Equal neighbours are allowed, as
  // many samples share one code.
  for (int x = -32768; x < 32768; x += 3) {
    const int u = QNDSP_approx_lin2ulaw(static_cast<float>(x));
    ASSERT_GE(u, last) << x;
    last = u;
  }
}

}  // namespace
