// Pulse vectors: counting, numbering and quantisation. Every vector of the small sizes goes
// through the index coder and back, random vectors of every size and pulse count that fits in
// 32 bits do the same, counts agree with an independent 128-bit count, and the quantiser keeps
// its documented behaviour (pulse count, ties, the all-zero shape, the rotation's limits).
#include "codec/quenlt_vq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "codec/quenlt_cwrs.h"

namespace {

// V(n, k) by the plain recurrence over the L1 ball, in 128 bits, independent of the codec's rows.
unsigned __int128 count_vectors(int n, int k) {
  std::vector<std::vector<unsigned __int128>> v(n + 1, std::vector<unsigned __int128>(k + 1, 0));
  for (int i = 0; i <= n; ++i) v[i][0] = 1;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= k; ++j) v[i][j] = v[i - 1][j] + v[i][j - 1] + v[i - 1][j - 1];
  return v[n][k];
}

struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 2654435761ull + 12345) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 7);
  }
};

std::vector<int> random_pulses(Rng &r, int n, int k) {
  std::vector<int> y(n, 0);
  for (int i = 0; i < k; ++i) y[r.next() % n] += 1;
  for (int &v : y)
    if (r.next() & 1) v = -v;
  return y;
}

std::vector<int> round_trip(const std::vector<int> &y, int k) {
  const int n = static_cast<int>(y.size());
  std::vector<unsigned char> buf(64);
  quenlt_ec_enc enc;
  quenlt_ec_enc_init(&enc, buf.data(), 64);
  quenlt_encode_pulses(y.data(), n, k, &enc);
  quenlt_ec_enc_done(&enc);
  EXPECT_EQ(quenlt_ec_get_error(&enc), 0);
  quenlt_ec_dec dec;
  quenlt_ec_dec_init(&dec, buf.data(), 64);
  std::vector<int> out(n, 99);
  int yy = quenlt_decode_pulses(out.data(), n, k, &dec);
  int want = 0;
  for (int v : y) want += v * v;
  EXPECT_EQ(yy, want);
  return out;
}

TEST(PulseCount, SmallCasesAndRows) {
  uint32_t u[8];
  EXPECT_EQ(ncwrs_urow(2, 1, u), 4u);
  EXPECT_EQ(ncwrs_urow(5, 1, u), 10u);
  EXPECT_EQ(ncwrs_urow(3, 2, u), 18u);
  EXPECT_EQ(u[0], 0u);
  EXPECT_EQ(u[1], 1u);
  EXPECT_EQ(u[2], 5u);
  EXPECT_EQ(u[3], 13u);
  // The closed forms of the small sizes.
  for (unsigned k = 1; k <= 30; ++k) {
    std::vector<uint32_t> row(k + 2);
    EXPECT_EQ(ncwrs_urow(2, k, row.data()), 4 * k);
    EXPECT_EQ(ncwrs_urow(3, k, row.data()), 4 * k * k + 2);
    EXPECT_EQ(ncwrs_urow(4, k, row.data()), 8 * k * (k * k + 2) / 3);
    EXPECT_EQ(ncwrs_urow(5, k, row.data()), (4 * k * k * k * k + 20 * k * k + 6) / 3);
  }
  EXPECT_EQ(quenlt_isqrt32(15), 3u);
  EXPECT_EQ(quenlt_isqrt32(16), 4u);
  EXPECT_EQ(quenlt_isqrt32(0), 0u);
  EXPECT_EQ(quenlt_isqrt32(0xFFFFFFFFu), 65535u);
  for (uint32_t x = 0; x < 100000; x += 7) {
    const uint32_t g = quenlt_isqrt32(x);
    EXPECT_LE(static_cast<uint64_t>(g) * g, x);
    EXPECT_GT(static_cast<uint64_t>(g + 1) * (g + 1), x);
  }
}

TEST(PulseCount, RowsAgreeWithAnIndependentCountWheneverTheyFit) {
  // Both row builders (the recurrence below 7 values, the direct one from 7 on) against 128-bit
  // counts, for every n up to 200 and every k whose count fits in 32 bits.
  for (int n = 2; n <= 200; ++n) {
    for (int k = 1; k <= QUENLT_MAX_PULSES; ++k) {
      const unsigned __int128 want = count_vectors(n, k + 1);  // U(n, k + 1) must fit as well
      if (want >> 32) break;
      std::vector<uint32_t> row(k + 2);
      ASSERT_EQ(ncwrs_urow(static_cast<unsigned>(n), static_cast<unsigned>(k), row.data()),
                static_cast<uint32_t>(count_vectors(n, k)))
          << n << " " << k;
    }
  }
}

TEST(PulseCount, RequiredBitsAreTheRoundedUpLogarithmOfTheCount) {
  for (int n : {1, 2, 3, 7, 16, 40, 176}) {
    int16_t bits[QUENLT_MAX_PULSES + 1];
    int maxk = 1;
    while (maxk < QUENLT_MAX_PULSES && !(count_vectors(n, maxk + 2) >> 32)) maxk++;
    quenlt_get_required_bits(bits, n, maxk, 3);
    EXPECT_EQ(bits[0], 0);
    for (int k = 1; k <= maxk; ++k) {
      const double v = n == 1 ? 2.0 : static_cast<double>(count_vectors(n, k));
      const double exact = 8 * std::log2(v);
      EXPECT_GE(bits[k], exact - 1e-9) << n << " " << k;
      EXPECT_LT(bits[k], exact + 1) << n << " " << k;
    }
  }
  EXPECT_EQ(quenlt_log2_frac(1024, 3), 80);
  EXPECT_EQ(quenlt_log2_frac(3, 3), 13);  // 8 log2(3) = 12.68, rounded up
}

TEST(PulseIndex, EveryVectorOfTheSmallSizesRoundTrips) {
  // Exhaustive: every vector of n values with k pulses, for n <= 4 and k <= 6; the indices they
  // get are all different and all below V(n, k).
  for (int n = 1; n <= 4; ++n) {
    for (int k = 1; k <= 6; ++k) {
      std::vector<int> y(n, 0);
      int seen = 0;
      std::function<void(int, int)> walk = [&](int pos, int left) {
        if (pos == n - 1) {
          for (int sign : {1, -1}) {
            if (left == 0 && sign < 0) continue;
            y[pos] = sign * left;
            EXPECT_EQ(round_trip(y, k), y);
            seen++;
          }
          return;
        }
        for (int v = -left; v <= left; ++v) {
          y[pos] = v;
          walk(pos + 1, left - std::abs(v));
        }
      };
      walk(0, k);
      EXPECT_EQ(static_cast<unsigned __int128>(seen), count_vectors(n, k)) << n << " " << k;
    }
  }
}

TEST(PulseIndex, RandomVectorsOfEverySizeThatFitsRoundTrip) {
  Rng r(1);
  for (int n = 2; n <= 208; ++n) {
    for (int k = 1; k <= QUENLT_MAX_PULSES; ++k) {
      if (count_vectors(n, k + 1) >> 32) break;
      for (int t = 0; t < 3; ++t) {
        const std::vector<int> y = random_pulses(r, n, k);
        ASSERT_EQ(round_trip(y, k), y) << n << " " << k;
      }
    }
  }
}

TEST(PulseQuantiser, ChoosesKPulsesAndDecodesToTheSameShape) {
  Rng r(5);
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 2 + static_cast<int>(r.next() % 60);
    int k = 1 + static_cast<int>(r.next() % 40);
    while (count_vectors(n, k + 1) >> 32) k--;
    const int spread = static_cast<int>(r.next() % 4);
    const int B = (n % 4 == 0 && (r.next() & 1)) ? 4 : 1;
    std::vector<float> x(n);
    for (float &v : x) v = static_cast<float>(static_cast<int>(r.next() % 2001) - 1000);
    quenlt_renormalise_vector(x.data(), n, 1.f);
    std::vector<float> enc_x = x;
    std::vector<unsigned char> buf(64);
    quenlt_ec_enc enc;
    quenlt_ec_enc_init(&enc, buf.data(), 64);
    const unsigned cm_enc = quenlt_alg_quant(enc_x.data(), n, k, spread, B, 1, &enc, 0.5f);
    quenlt_ec_enc_done(&enc);
    quenlt_ec_dec dec;
    quenlt_ec_dec_init(&dec, buf.data(), 64);
    std::vector<float> dec_x(n, 0.f);
    const unsigned cm_dec = quenlt_alg_unquant(dec_x.data(), n, k, spread, B, &dec, 0.5f);
    EXPECT_EQ(cm_enc, cm_dec);
    double norm = 0, corr = 0;
    for (int j = 0; j < n; ++j) {
      EXPECT_FLOAT_EQ(enc_x[j], dec_x[j]);
      norm += dec_x[j] * dec_x[j];
      corr += dec_x[j] * x[j];
    }
    EXPECT_NEAR(std::sqrt(norm), 0.5, 1e-5);
    // The decoded shape points roughly where the input did.
    EXPECT_GT(corr / 0.5, k >= n ? 0.6 : 0.0);
    if (B == 1) {
      EXPECT_EQ(cm_dec, 1u);
    }
  }
}

TEST(PulseQuantiser, AllZeroShapesPutEveryPulseOnTheFirstPosition) {
  const int n = 8, k = 6;  // k > n / 2: the projection path
  std::vector<float> x(n, 0.f);
  std::vector<unsigned char> buf(32);
  quenlt_ec_enc enc;
  quenlt_ec_enc_init(&enc, buf.data(), 32);
  quenlt_alg_quant(x.data(), n, k, 0, 1, 1, &enc, 1.f);
  quenlt_ec_enc_done(&enc);
  quenlt_ec_dec dec;
  quenlt_ec_dec_init(&dec, buf.data(), 32);
  int y[n];
  quenlt_decode_pulses(y, n, k, &dec);
  // Zero counts as negative when the signs are taken, so the pulses land there negated.
  EXPECT_EQ(std::abs(y[0]), k);
  for (int j = 1; j < n; ++j) EXPECT_EQ(y[j], 0);
}

TEST(PulseQuantiser, TiesKeepTheEarlierPosition) {
  const int n = 4;
  std::vector<float> x = {0.5f, 0.5f, 0.5f, 0.5f};
  std::vector<unsigned char> buf(32);
  quenlt_ec_enc enc;
  quenlt_ec_enc_init(&enc, buf.data(), 32);
  quenlt_alg_quant(x.data(), n, 1, 0, 1, 0, &enc, 1.f);
  quenlt_ec_enc_done(&enc);
  quenlt_ec_dec dec;
  quenlt_ec_dec_init(&dec, buf.data(), 32);
  int y[n];
  quenlt_decode_pulses(y, n, 1, &dec);
  EXPECT_EQ(y[0], 1);
  EXPECT_EQ(y[1] | y[2] | y[3], 0);
}

TEST(PulseQuantiser, TheRotationStopsAtHalfThePulsesAndIsInvertible) {
  Rng r(9);
  std::vector<float> x(32), saved;
  for (float &v : x) v = static_cast<float>(static_cast<int>(r.next() % 200) - 100) / 100.f;
  saved = x;
  exp_rotation(x.data(), 32, 1, 1, 16, 2);  // 2K >= len: untouched
  EXPECT_EQ(x, saved);
  exp_rotation(x.data(), 32, 1, 1, 3, 0);  // spreading off: untouched
  EXPECT_EQ(x, saved);
  for (int spread = 1; spread <= 3; ++spread) {
    for (int stride : {1, 2, 4}) {
      x = saved;
      exp_rotation(x.data(), 32, 1, stride, 3, spread);
      EXPECT_NE(x, saved);
      exp_rotation(x.data(), 32, -1, stride, 3, spread);
      for (int j = 0; j < 32; ++j) EXPECT_NEAR(x[j], saved[j], 1e-5) << spread << " " << stride;
    }
  }
}

}  // namespace
