// Bit allocation, band energy quantisation, band helpers and the prediction helpers on tables of
// cases: the allocation never hands out more bits than the frame has and encoder and decoder
// take the same decisions; energies round-trip through the coarse, fine and final passes with
// the documented limits; the Haar and Hadamard reorderings invert; the prediction filters
// undo each other.
#include "codec/quenlt_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "codec/quenlt_bands.h"
#include "codec/quenlt_lpc.h"
#include "codec/quenlt_quant_bands.h"

namespace {

struct Rng {
  uint32_t s;
  explicit Rng(uint32_t seed) : s(seed * 2654435761u + 7) {}
  uint32_t next() { return s = s * 1664525u + 1013904223u; }
  int below(int n) { return static_cast<int>((next() >> 8) % static_cast<uint32_t>(n)); }
};

const int kRates[][2] = {{8000, 160}, {16000, 320}, {22050, 480}, {32000, 640}, {44100, 864}, {48000, 960}};

TEST(Allocation, NeverMoreThanTheFrameHasAndBothSidesAgree) {
  Rng r(1);
  for (const auto &rf : kRates) {
    QUENLTMode *m = quenlt_mode_create(rf[0], rf[1], nullptr);
    ASSERT_NE(m, nullptr);
    for (int t = 0; t < 400; ++t) {
      const int C = 1 + r.below(2);
      const int LM = r.below(m->maxLM + 1);
      const int end = m->effEBands;
      const int start = 0;
      int cap[32], offsets[32];
      quenlt_init_caps(m, cap, LM, C);
      for (int i = 0; i < m->nbEBands; ++i) offsets[i] = r.below(8) == 0 ? 8 * r.below(6) * C : 0;
      const int trim = r.below(11);
      const int32_t total = r.below(1275 * 64);
      std::vector<unsigned char> buf(1275);
      quenlt_ec_enc enc;
      quenlt_ec_enc_init(&enc, buf.data(), 1275);
      int intensity = end, dual = r.below(2);
      int32_t balance = 0;
      int pulses[32], ebits[32], prio[32];
      const int prev = r.below(end + 1);
      const int coded = quenlt_compute_allocation(m, start, end, offsets, cap, trim, &intensity, &dual, total,
                                                  &balance, pulses, ebits, prio, C, LM, &enc, 1, prev);
      const uint32_t enc_tell = quenlt_ec_tell_frac(&enc);
      quenlt_ec_enc_done(&enc);
      ASSERT_GE(coded, start);
      ASSERT_LE(coded, end);
      int64_t used = 0;
      for (int i = start; i < end; ++i) {
        ASSERT_GE(pulses[i], 0);
        ASSERT_GE(ebits[i], 0);
        ASSERT_LE(ebits[i], 8);
        ASSERT_TRUE(prio[i] == 0 || prio[i] == 1);
        if (i >= coded) {
          ASSERT_EQ(pulses[i], 0);
        }
        used += pulses[i] + (static_cast<int64_t>(C * ebits[i]) << QUENLT_BITRES);
      }
      // Shapes plus fine energy never take more than the frame had for them (the signalled
      // symbols come out of the same budget).
      ASSERT_LE(used, std::max<int32_t>(total, 0) + 0) << rf[0] << " trial " << t;
      ASSERT_GE(balance, 0);
      // The decoder reads the same decisions.
      quenlt_ec_dec dec;
      quenlt_ec_dec_init(&dec, buf.data(), 1275);
      int intensity2 = 0, dual2 = 0;
      int32_t balance2 = 0;
      int pulses2[32], ebits2[32], prio2[32];
      const int coded2 =
          quenlt_compute_allocation(m, start, end, offsets, cap, trim, &intensity2, &dual2, total, &balance2,
                                    pulses2, ebits2, prio2, C, LM, &dec, 0, 0);
      ASSERT_EQ(coded2, coded);
      ASSERT_EQ(quenlt_ec_tell_frac(&dec), enc_tell);
      ASSERT_EQ(balance2, balance);
      for (int i = start; i < end; ++i) {
        ASSERT_EQ(pulses2[i], pulses[i]);
        ASSERT_EQ(ebits2[i], ebits[i]);
        ASSERT_EQ(prio2[i], prio[i]);
      }
      if (C == 2) {
        ASSERT_EQ(intensity2, intensity);
      }
    }
  }
}

TEST(Allocation, ATinyBudgetReservesNoSkipBitAndABoostedBandIsNeverSkipped) {
  QUENLTMode *m = quenlt_mode_create(48000, 960, nullptr);
  int cap[32], offsets[32] = {0};
  quenlt_init_caps(m, cap, 3, 1);
  unsigned char buf[64];
  quenlt_ec_enc enc;
  quenlt_ec_enc_init(&enc, buf, sizeof buf);
  int intensity = 0, dual = 0, pulses[32], ebits[32], prio[32];
  int32_t balance = 0;
  // Below 8 eighth-bits: no skip flag can be coded, nothing is written.
  const uint32_t before = quenlt_ec_tell_frac(&enc);
  quenlt_compute_allocation(m, 0, 21, offsets, cap, 5, &intensity, &dual, 7, &balance, pulses, ebits, prio, 1,
                            3, &enc, 1, 0);
  EXPECT_EQ(quenlt_ec_tell_frac(&enc), before);
  // A boost on band 15 keeps bands 0..15 coded whatever the budget.
  offsets[15] = 200;
  const int coded = quenlt_compute_allocation(m, 0, 21, offsets, cap, 5, &intensity, &dual, 2000, &balance,
                                              pulses, ebits, prio, 1, 3, &enc, 1, 0);
  EXPECT_GE(coded, 16);
}

TEST(Energy, CoarseFineAndFinalPassesRoundTrip) {
  Rng r(3);
  for (const auto &rf : kRates) {
    QUENLTMode *m = quenlt_mode_create(rf[0], rf[1], nullptr);
    const int nb = m->nbEBands;
    for (int t = 0; t < 100; ++t) {
      const int C = 1;
      const int LM = r.below(m->maxLM + 1);
      const int budget_bytes = 2 + r.below(200);
      std::vector<float> e(nb), oldE(nb, 0.f), oldD(nb, 0.f), err(nb), scratch(4 * nb);
      for (int i = 0; i < nb; ++i) {
        e[i] = static_cast<float>(r.below(2000) - 1000) / 100.f;
        oldE[i] = oldD[i] = static_cast<float>(r.below(2000) - 1000) / 100.f;
      }
      std::vector<unsigned char> buf(budget_bytes), bytes(1275);
      quenlt_ec_enc enc;
      quenlt_ec_enc_init(&enc, buf.data(), static_cast<uint32_t>(budget_bytes));
      int delayed = r.below(2);
      const int force_intra = r.below(4) == 0;
      quenlt_quant_coarse_energy(m, 0, m->effEBands, m->effEBands, e.data(), oldE.data(), 8u * budget_bytes,
                                 err.data(), &enc, C, LM, budget_bytes, force_intra, &delayed, r.below(2),
                                 scratch.data(), bytes.data());
      std::vector<int> fine(nb), prio(nb);
      for (int i = 0; i < nb; ++i) {
        fine[i] = r.below(9);
        prio[i] = r.below(2);
      }
      // Fine bits only where there is room for them.
      int room = budget_bytes * 8 - quenlt_ec_tell(&enc) - 8;
      for (int i = 0; i < nb; ++i) {
        if (fine[i] > room) fine[i] = room > 0 ? room : 0;
        room -= fine[i];
      }
      quenlt_quant_fine_energy(m, 0, m->effEBands, oldE.data(), err.data(), fine.data(), &enc, C);
      const int left = budget_bytes * 8 - quenlt_ec_tell(&enc);
      quenlt_quant_energy_finalise(m, 0, m->effEBands, oldE.data(), err.data(), fine.data(), prio.data(),
                                   left, &enc, C);
      ASSERT_LE(quenlt_ec_tell(&enc), budget_bytes * 8);
      quenlt_ec_enc_done(&enc);
      ASSERT_EQ(quenlt_ec_get_error(&enc), 0);

      quenlt_ec_dec dec;
      quenlt_ec_dec_init(&dec, buf.data(), static_cast<uint32_t>(budget_bytes));
      const int intra = quenlt_ec_tell(&dec) + 3 <= budget_bytes * 8 ? quenlt_ec_dec_bit_logp(&dec, 3) : 0;
      quenlt_unquant_coarse_energy(m, 0, m->effEBands, oldD.data(), intra, &dec, C, LM);
      quenlt_unquant_fine_energy(m, 0, m->effEBands, oldD.data(), fine.data(), &dec, C);
      quenlt_unquant_energy_finalise(m, 0, m->effEBands, oldD.data(), fine.data(), prio.data(),
                                     budget_bytes * 8 - quenlt_ec_tell(&dec), &dec, C);
      for (int i = 0; i < m->effEBands; ++i)
        ASSERT_FLOAT_EQ(oldD[i], oldE[i]) << rf[0] << " trial " << t << " band " << i;
    }
  }
}

TEST(Energy, AmplitudesAndLogarithms) {
  QUENLTMode *m = quenlt_mode_create(48000, 960, nullptr);
  std::vector<float> logE(21, -9.f), amp(21, 5.f);
  quenlt_log2Amp(m, 2, 21, amp.data(), logE.data(), 1);
  EXPECT_EQ(amp[0], 0.f);
  EXPECT_EQ(amp[1], 0.f);
  // Band 20 has a mean of 3.75: 2^(-9 + 3.75) = 2^-5.25.
  EXPECT_NEAR(amp[20], std::pow(2.0, -5.25), 1e-7);
  EXPECT_NEAR(amp[20], 0.0263, 1e-4);
  std::vector<float> back(21, 99.f);
  quenlt_amp2Log2(m, 19, 21, amp.data(), back.data(), 1);
  for (int i = 2; i < 19; ++i) EXPECT_NEAR(back[i], -9.f, 1e-5);
  EXPECT_EQ(back[19], -14.f);
  EXPECT_EQ(back[20], -14.f);
}

TEST(Energy, NoBitsLeftDecodesMinusOneSteps) {
  QUENLTMode *m = quenlt_mode_create(48000, 960, nullptr);
  // A two-byte frame read from its end: after the first few symbols no bit is left.
  const unsigned char frame[2] = {0, 0};
  quenlt_ec_dec dec;
  quenlt_ec_dec_init(&dec, frame, 2);
  quenlt_ec_dec_bit_logp(&dec, 15);
  dec.nbits_total += 16 - quenlt_ec_tell(&dec);  // as a silent frame: every bit used
  std::vector<float> oldE(21, 0.f);
  quenlt_unquant_coarse_energy(m, 0, 21, oldE.data(), 1, &dec, 1, 3);
  // Intra: no prediction from the last frame; each band one step below the one before it,
  // decaying by the intra beta.
  float prev = 0;
  for (int i = 0; i < 21; ++i) {
    const float want = prev - 1.f;
    EXPECT_FLOAT_EQ(oldE[i], want) << i;
    prev = prev - 1.f + 0.149993896484375f;
  }
}

TEST(BandHelpers, HaarAndHadamardInvert) {
  Rng r(4);
  for (int stride : {1, 2, 4, 8, 16}) {
    for (int N0 : {2, 4, 6, 10}) {
      std::vector<float> x(N0 * stride), y;
      for (float &v : x) v = static_cast<float>(r.below(2000) - 1000);
      y = x;
      quenlt_haar1(y.data(), N0, stride);
      quenlt_haar1(y.data(), N0, stride);
      for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(y[i], x[i], 1e-3);
      for (int hadamard = 0; hadamard < 2; ++hadamard) {
        y = x;
        deinterleave_hadamard(y.data(), N0, stride, hadamard);
        interleave_hadamard(y.data(), N0, stride, hadamard);
        EXPECT_EQ(y, x);
      }
    }
  }
  // Block order: value j of block i (at j x stride + i) moves to i x N0 + j.
  std::vector<float> x = {0, 10, 1, 11, 2, 12};
  deinterleave_hadamard(x.data(), 3, 2, 0);
  EXPECT_EQ(x, (std::vector<float>{0, 1, 2, 10, 11, 12}));
}

TEST(BandHelpers, SpreadingDecisionOfNarrowTopBands) {
  // 8 kHz at LM 0: the last band (effEBands 13: bins 16..20) has 4 bins: no spreading analysis.
  QUENLTMode *m = quenlt_mode_create(8000, 160, nullptr);
  std::vector<float> X(160, 0.1f);
  int average = 256, hf = 0, tapset = 0;
  EXPECT_EQ(quenlt_spreading_decision(m, X.data(), &average, 2, &hf, &tapset, 0, 13, 1, 1), 0);
}

TEST(Prediction, HelpersByTheirRules) {
  EXPECT_EQ(quenlt_lcg_rand(0), 1013904223u);
  EXPECT_EQ(quenlt_lcg_rand(1), 1664525u + 1013904223u);
  // Silence: ac[0] = 10, other lags 0, all-zero coefficients.
  std::vector<float> zeros(256, 0.f), w(16, 1.f);
  float ac[9];
  _quenlt_autocorr(zeros.data(), ac, w.data(), 16, 8, 256);
  EXPECT_EQ(ac[0], 10.f);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(ac[i], 0.f);
  float lpc[8];
  _quenlt_lpc(lpc, ac, 8);
  for (float v : lpc) EXPECT_EQ(v, 0.f);
  // A decaying resonance: the coefficients predict it, and fir then iir gives the input back.
  std::vector<float> x(512);
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(1000 * std::sin(0.2 * i) * std::exp(-0.001 * i) + (i % 7));
  _quenlt_autocorr(x.data(), ac, w.data(), 16, 8, 512);
  _quenlt_lpc(lpc, ac, 8);
  EXPECT_LT(lpc[0], -1.f);  // a strong first coefficient: a sharp resonance
  std::vector<float> e(512), back(512);
  float mem1[8] = {0}, mem2[8] = {0};
  fir(x.data(), lpc, e.data(), 512, 8, mem1);
  iir(e.data(), lpc, back.data(), 512, 8, mem2);
  for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(back[i], x[i], 1e-2) << i;
  // The residual is much smaller than the signal.
  double se = 0, sx = 0;
  for (size_t i = 16; i < x.size(); ++i) {
    se += e[i] * e[i];
    sx += x[i] * x[i];
  }
  EXPECT_LT(se, 0.1 * sx);
  // Order 0: the output is the input and no memory is touched.
  float none = 42.f;
  std::vector<float> y(4);
  fir(x.data(), lpc, y.data(), 4, 0, &none);
  EXPECT_EQ(none, 42.f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(y[i], x[i]);
}

}  // namespace
