// The low-overlap MDCT: the forward transform against a direct O(N^2) double-precision MDCT of
// the windowed block, forward then backward with overlap-add reconstructing a random signal at
// every size and shift of the codec's modes, and the size rules of the set-up.
#include "codec/quenlt_mdct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

std::vector<float> low_overlap_window(int overlap) {
  std::vector<float> w(overlap);
  for (int i = 0; i < overlap; ++i) {
    const double s = std::sin(0.5 * M_PI * (i + 0.5) / overlap);
    w[i] = static_cast<float>(std::sin(0.5 * M_PI * s * s));
  }
  return w;
}

struct Lookup {
  quenlt_mdct_lookup l{};
  int ok;
  Lookup(int n, int maxshift) { ok = quenlt_clt_mdct_init(&l, n, maxshift); }
  ~Lookup() { quenlt_clt_mdct_clear(&l); }
};

struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed + 88172645463325252ull) {}
  double uniform() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<double>(s >> 11) / 9007199254740992.0 * 2 - 1;
  }
};

// The MDCT of a whole block of N samples: the N/2 + overlap input samples sit in its middle,
// (N/2 - overlap) / 2 zeros on either side, windowed over overlap samples at each end.
std::vector<double> direct_mdct(const std::vector<float> &in, const std::vector<float> &w, int N) {
  const int overlap = static_cast<int>(w.size());
  const int N2 = N / 2;
  const int off = (N2 - overlap) / 2;
  std::vector<double> x(N, 0.0);
  for (int m = 0; m < N2 + overlap; ++m) {
    double win = 1.0;
    if (m < overlap) win = w[m];
    if (m >= N2) win = w[overlap - 1 - (m - N2)];
    x[off + m] = win * in[m];
  }
  std::vector<double> X(N2);
  for (int k = 0; k < N2; ++k) {
    double sum = 0;
    for (int n = 0; n < N; ++n) sum += x[n] * std::cos(2 * M_PI / N * (n + 0.5 + N / 4.0) * (k + 0.5));
    X[k] = sum * 4.0 / N;
  }
  return X;
}

struct Size {
  int n;         // longest transform
  int maxshift;  // halvings
  int overlap;   // the window overlap of the mode
};
// Every transform of the modes the store uses, and a mode without overlap.
const Size kSizes[] = {{320, 3, 20},   {640, 3, 40},   {960, 3, 60},  {1280, 3, 80},
                       {1728, 3, 108}, {1920, 3, 120}, {1024, 3, 64}, {240, 0, 0}};

TEST(Mdct, ForwardMatchesADirectTransform) {
  Rng r(1);
  for (const Size &s : kSizes) {
    Lookup lk(s.n, s.maxshift);
    ASSERT_TRUE(lk.ok) << s.n;
    const std::vector<float> w = low_overlap_window(s.overlap);
    for (int shift = 0; shift <= s.maxshift; ++shift) {
      const int N = s.n >> shift;
      // Short blocks keep the mode's overlap.
      const int overlap = s.overlap;
      std::vector<float> in(N / 2 + overlap);
      for (float &v : in) v = static_cast<float>(r.uniform() * 1000);
      std::vector<float> out(N / 2, 0.f);
      quenlt_clt_mdct_forward(&lk.l, in.data(), out.data(), w.data(), overlap, shift);
      const std::vector<double> want = direct_mdct(in, w, N);
      double err = 0, sig = 0;
      for (int k = 0; k < N / 2; ++k) {
        err += (out[k] - want[k]) * (out[k] - want[k]);
        sig += want[k] * want[k];
      }
      EXPECT_LT(std::sqrt(err / sig), 1e-5) << "n " << s.n << " shift " << shift;
    }
  }
}

TEST(Mdct, ForwardThenBackwardWithOverlapAddReconstructs) {
  Rng r(2);
  for (const Size &s : kSizes) {
    Lookup lk(s.n, s.maxshift);
    ASSERT_TRUE(lk.ok);
    const std::vector<float> w = low_overlap_window(s.overlap);
    for (int shift = 0; shift <= s.maxshift; ++shift) {
      const int N2 = (s.n >> shift) / 2;
      const int overlap = s.overlap;
      const int blocks = 6;
      std::vector<float> x(blocks * N2 + overlap);
      for (float &v : x) v = static_cast<float>(r.uniform());
      std::vector<float> y(x.size() + N2, 0.f);
      std::vector<float> coef(N2);
      for (int b = 0; b < blocks; ++b) {
        quenlt_clt_mdct_forward(&lk.l, &x[b * N2], coef.data(), w.data(), overlap, shift);
        quenlt_clt_mdct_backward(&lk.l, coef.data(), &y[b * N2], w.data(), overlap, shift);
      }
      // Every sample covered by two blocks (or by the flat middle of one) comes back.
      double err = 0;
      for (int i = overlap; i < blocks * N2; ++i)
        err = std::max(err, std::fabs(static_cast<double>(y[i] - x[i])));
      EXPECT_LT(err, 2e-5) << "n " << s.n << " shift " << shift;
    }
  }
}

TEST(Mdct, TheBackwardTransformAddsOnlyOverTheOverlap) {
  Lookup lk(1920, 3);
  ASSERT_TRUE(lk.ok);
  const std::vector<float> w = low_overlap_window(120);
  std::vector<float> coef(960, 0.f);
  coef[10] = 1.f;
  std::vector<float> a(960 + 120, 0.f), b(960 + 120, 5.f);
  quenlt_clt_mdct_backward(&lk.l, coef.data(), a.data(), w.data(), 120, 0);
  quenlt_clt_mdct_backward(&lk.l, coef.data(), b.data(), w.data(), 120, 0);
  for (int i = 0; i < 960 + 120; ++i) {
    if (i < 120)
      EXPECT_NEAR(b[i], a[i] + 5.f, 1e-5) << i;  // added to what was there
    else
      EXPECT_FLOAT_EQ(b[i], a[i]) << i;  // written
  }
}

TEST(Mdct, SizesWithOtherPrimeFactorsAreRefused) {
  EXPECT_EQ(quenlt_fft_size_ok(240), 1);
  EXPECT_EQ(quenlt_fft_size_ok(75), 1);
  EXPECT_EQ(quenlt_fft_size_ok(7), 0);
  EXPECT_EQ(quenlt_fft_size_ok(98), 0);
  // 4 x 7 x 16: N/4 = 112 = 16 x 7.
  Lookup seven(448, 3);
  EXPECT_FALSE(seven.ok);
  // An odd FFT size is fine when it factors into 3 and 5: N = 300, N/4 = 75.
  Lookup odd(300, 0);
  EXPECT_TRUE(odd.ok);
  // N not divisible by 4 << maxshift, or beyond the longest frame.
  Lookup uneven(1000, 3);
  EXPECT_FALSE(uneven.ok);
  Lookup huge(4096, 3);
  EXPECT_FALSE(huge.ok);
  quenlt_clt_mdct_clear(nullptr);
}

TEST(Mdct, TheCosineTableIsSharedByEveryShift) {
  Lookup lk(1920, 3);
  ASSERT_TRUE(lk.ok);
  for (int i = 0; i <= 480; ++i) EXPECT_NEAR(lk.l.trig[i], std::cos(2 * M_PI * i / 1920), 1e-7);
  // A transform at the largest shift uses every eighth entry: a pure cosine comes out as one bin.
  std::vector<float> in(120 + 120, 0.f);
  const int N = 240, N2 = 120;
  for (int m = 0; m < N2 + 120; ++m)
    in[m] = static_cast<float>(std::cos(2 * M_PI / N * ((m + (N2 - 120) / 2) + 0.5 + N / 4.0) * (7 + 0.5)));
  std::vector<float> out(N2);
  const std::vector<float> flat(120, 1.f);
  quenlt_clt_mdct_forward(&lk.l, in.data(), out.data(), flat.data(), 120, 3);
  // With a flat window the block is the cosine itself over its middle: bin 7 dominates.
  int best = 0;
  for (int k = 1; k < N2; ++k)
    if (std::fabs(out[k]) > std::fabs(out[best])) best = k;
  EXPECT_EQ(best, 7);
}

}  // namespace
