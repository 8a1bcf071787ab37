// Modes: the configuration table of every rate the store uses (frame sizes, short blocks,
// overlap, bands), the built-in 48 kHz mode against what creation computes, the failure codes,
// the process-wide sharing of modes, and the mode requests and error texts.
#include "codec/quenlt_mode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "codec/quenlt_cwrs.h"
#include "codec/quenlt_rate.h"

namespace {

struct Config {
  int32_t rate;
  int frame;
  int lm;
  int short_size;
  int nb;
  int eff;
  std::vector<int> edges;  // empty: the standard 2.5 ms edges
};

const std::vector<int> kStandard = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12,
                                    14, 16, 20, 24, 28, 34, 40, 48, 60, 78, 100};

const Config kConfigs[] = {
    {8000, 160, 3, 20, 21, 13, {}},
    {16000, 320, 3, 40, 21, 17, {}},
    {22050, 480, 3, 60, 19, 19, {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 18, 20, 24, 28, 34, 42, 52}},
    {32000, 640, 3, 80, 21, 20, {}},
    {44100, 864, 3, 108, 21, 21, {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12,
                                  14, 16, 18, 22, 26, 32, 38, 46, 58, 76, 98}},
    {48000, 960, 3, 120, 21, 21, {}},
};

TEST(Modes, TheConfigurationsOfTheStore) {
  for (const Config &c : kConfigs) {
    int err = 99;
    QUENLTMode *m = quenlt_mode_create(c.rate, c.frame, &err);
    ASSERT_NE(m, nullptr) << c.rate;
    EXPECT_EQ(err, QUENLT_OK);
    EXPECT_EQ(m->Fs, c.rate);
    EXPECT_EQ(m->maxLM, c.lm);
    EXPECT_EQ(m->nbShortMdcts, 1 << c.lm);
    EXPECT_EQ(m->shortMdctSize, c.short_size);
    EXPECT_EQ(m->overlap, c.short_size);  // every short size here is a multiple of 4
    EXPECT_EQ(m->nbEBands, c.nb) << c.rate;
    EXPECT_EQ(m->effEBands, c.eff) << c.rate;
    EXPECT_EQ(m->nbAllocVectors, 11);
    const std::vector<int> &edges = c.edges.empty() ? kStandard : c.edges;
    ASSERT_EQ(static_cast<int>(edges.size()), m->nbEBands + 1);
    for (int i = 0; i <= m->nbEBands; ++i) EXPECT_EQ(m->eBands[i], edges[i]) << c.rate << " edge " << i;
    // effEBands: the bands whose upper edge fits in one short MDCT.
    EXPECT_LE(m->eBands[m->effEBands], m->shortMdctSize);
    if (m->effEBands < m->nbEBands) {
      EXPECT_GT(m->eBands[m->effEBands + 1], m->shortMdctSize);
    }
    // logN: 8 log2 of each width, rounded up.
    for (int i = 0; i < m->nbEBands; ++i) {
      const double w = m->eBands[i + 1] - m->eBands[i];
      EXPECT_GE(m->logN[i], 8 * std::log2(w) - 1e-9);
      EXPECT_LT(m->logN[i], 8 * std::log2(w) + 1);
    }
    // The standard layout carries the standard allocation table.
    if (c.edges.empty()) {
      for (int i = 0; i < 11 * 21; ++i) EXPECT_EQ(m->allocVectors[i], quenlt_band_allocation[i]);
    }
    // Allocation rows grow from nothing (row 0) to everything (row 10), band by band.
    for (int j = 0; j < m->nbEBands; ++j) {
      EXPECT_EQ(m->allocVectors[j], 0);
      for (int r = 1; r < 11; ++r)
        EXPECT_GE(m->allocVectors[r * m->nbEBands + j], m->allocVectors[(r - 1) * m->nbEBands + j]);
    }
    // The window is power complementary.
    for (int i = 0; i < m->overlap; ++i) {
      const double a = m->window[i], b = m->window[m->overlap - 1 - i];
      EXPECT_NEAR(a * a + b * b, 1.0, 2e-6);
    }
    int32_t v = 0;
    EXPECT_EQ(quenlt_mode_info(m, QUENLT_GET_LOOKAHEAD, &v), QUENLT_OK);
    EXPECT_EQ(v, c.short_size);
    EXPECT_EQ(quenlt_mode_info(m, QUENLT_GET_SAMPLE_RATE, &v), QUENLT_OK);
    EXPECT_EQ(v, c.rate);
    quenlt_mode_destroy(m);
  }
}

TEST(Modes, PreEmphasisByRate) {
  struct P {
    int32_t rate;
    int frame;
    float p[4];
  } cases[] = {{8000, 160, {0.350006103515625f, -0.17999267578125f, 0.2719968259334564f, 3.676513671875f}},
               {16000, 320, {0.600006103515625f, -0.17999267578125f, 0.44249987602233887f, 2.2598876953125f}},
               {32000, 640, {0.779998779296875f, -0.100006103515625f, 0.7499771118164062f, 1.3333740234375f}},
               {44100, 864, {0.850006103515625f, 0.f, 1.f, 1.f}},
               {48000, 960, {0.850006103515625f, 0.f, 1.f, 1.f}}};
  for (const P &c : cases) {
    QUENLTMode *m = quenlt_mode_create(c.rate, c.frame, nullptr);
    ASSERT_NE(m, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m->preemph[i], c.p[i]) << c.rate << " " << i;
    // p2 and p3 undo each other.
    EXPECT_NEAR(m->preemph[2] * m->preemph[3], 1.0, 1e-4);
  }
}

TEST(Modes, TheBuiltInModeEqualsWhatCreationComputes) {
  QUENLTMode *builtin = quenlt_mode_create(48000, 960, nullptr);
  ASSERT_NE(builtin, nullptr);
  EXPECT_EQ(builtin->builtin, 1);
  int err = 0;
  QUENLTMode *m = quenlt_mode_compute(48000, 960, &err);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->builtin, 0);
  EXPECT_EQ(builtin->Fs, m->Fs);
  EXPECT_EQ(builtin->overlap, m->overlap);
  EXPECT_EQ(builtin->nbEBands, m->nbEBands);
  EXPECT_EQ(builtin->effEBands, m->effEBands);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(builtin->preemph[i], m->preemph[i]);
  for (int i = 0; i <= m->nbEBands; ++i) EXPECT_EQ(builtin->eBands[i], m->eBands[i]);
  EXPECT_EQ(builtin->nbAllocVectors, m->nbAllocVectors);
  for (int i = 0; i < 11 * m->nbEBands; ++i) EXPECT_EQ(builtin->allocVectors[i], m->allocVectors[i]);
  EXPECT_EQ(builtin->maxLM, 3);
  EXPECT_EQ(builtin->nbShortMdcts, 8);
  EXPECT_EQ(builtin->shortMdctSize, 120);
  for (int i = 0; i < m->nbEBands; ++i) EXPECT_EQ(builtin->logN[i], m->logN[i]);
  EXPECT_EQ(builtin->cache.size, 392);
  ASSERT_EQ(builtin->cache.size, m->cache.size);
  for (int i = 0; i < 5 * 21; ++i) EXPECT_EQ(builtin->cache.index[i], m->cache.index[i]);
  for (int i = 0; i < m->cache.size; ++i) EXPECT_EQ(builtin->cache.bits[i], m->cache.bits[i]) << i;
  for (int i = 0; i < 4 * 2 * 21; ++i) EXPECT_EQ(builtin->cache.caps[i], m->cache.caps[i]) << i;
  // Window and cosine table: the stored values are six-decimal roundings (read back as floats).
  for (int i = 0; i < 120; ++i) EXPECT_NEAR(builtin->window[i], m->window[i], 6e-7) << i;
  EXPECT_EQ(builtin->mdct.n, 1920);
  EXPECT_EQ(builtin->mdct.maxshift, 3);
  for (int i = 0; i <= 480; ++i) EXPECT_NEAR(builtin->mdct.trig[i], m->mdct.trig[i], 6e-7) << i;
  for (int s = 0; s < 4; ++s) EXPECT_NE(builtin->mdct.kfft[s], nullptr);
  quenlt_mode_free(m);
  quenlt_mode_free(builtin);  // ignored: static
}

TEST(Modes, ModesAreSharedPerRateAndFrameSize) {
  QUENLTMode *a = quenlt_mode_create(48000, 960, nullptr);
  EXPECT_EQ(quenlt_mode_create(48000, 480, nullptr), a);
  EXPECT_EQ(quenlt_mode_create(48000, 120, nullptr), a);
  quenlt_mode_destroy(a);  // does nothing: the mode stays usable
  EXPECT_EQ(a->nbEBands, 21);
  QUENLTMode *b = quenlt_mode_create(16000, 320, nullptr);
  EXPECT_EQ(quenlt_mode_create(16000, 320, nullptr), b);
  EXPECT_NE(quenlt_mode_create(16000, 160, nullptr), b);
  // Many threads asking at once all get the same mode.
  std::vector<QUENLTMode *> got(8, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&got, t] { got[t] = quenlt_mode_create(24000, 480, nullptr); });
  for (std::thread &t : threads) t.join();
  for (QUENLTMode *m : got) EXPECT_EQ(m, got[0]);
  EXPECT_NE(got[0], nullptr);
}

TEST(Modes, RefusedRatesAndSizes) {
  struct Case {
    int32_t rate;
    int frame;
    int err;
  } cases[] = {
      {11025, 512, QUENLT_INVALID_MODE},  // short blocks of 64 samples last longer than 1/300 s
      {7999, 160, QUENLT_BAD_ARG},       {96001, 960, QUENLT_BAD_ARG}, {16000, 41, QUENLT_BAD_ARG},  // odd
      {16000, 1026, QUENLT_BAD_ARG},      // too long
      {16000, 38, QUENLT_BAD_ARG},        // too short
      {96000, 90, QUENLT_INVALID_MODE},   // under 1 ms
      {44100, 896, QUENLT_INVALID_MODE},  // N/4 = 448 = 64 x 7
  };
  for (const Case &c : cases) {
    int err = 0;
    EXPECT_EQ(quenlt_mode_create(c.rate, c.frame, &err), nullptr) << c.rate << " " << c.frame;
    EXPECT_EQ(err, c.err) << c.rate << " " << c.frame;
    EXPECT_EQ(quenlt_mode_create(c.rate, c.frame, nullptr), nullptr);  // a null error out is fine
  }
  // Every other rate of the store uses 512-sample frames, which need at least 19200 Hz.
  EXPECT_NE(quenlt_mode_create(24000, 512, nullptr), nullptr);
  EXPECT_NE(quenlt_mode_create(19200, 512, nullptr), nullptr);
  EXPECT_EQ(quenlt_mode_create(19199, 512, nullptr), nullptr);
  // A frame with an odd FFT size of 3 x 5 x 5 points is fine.
  EXPECT_NE(quenlt_mode_create(48000, 150, nullptr), nullptr);
}

TEST(Modes, InfoRequestsAndErrorTexts) {
  QUENLTMode *m = quenlt_mode_create(48000, 960, nullptr);
  int32_t v = 0;
  EXPECT_EQ(quenlt_mode_info(m, QUENLT_GET_BITSTREAM_VERSION, &v), QUENLT_OK);
  EXPECT_EQ(static_cast<uint32_t>(v), 0x80000010u);
  EXPECT_EQ(quenlt_mode_info(m, 1002, &v), QUENLT_UNIMPLEMENTED);
  EXPECT_EQ(quenlt_mode_info(nullptr, QUENLT_GET_LOOKAHEAD, &v), QUENLT_BAD_ARG);
  EXPECT_STREQ(quenlt_strerror(0), "success");
  EXPECT_STREQ(quenlt_strerror(-1), "invalid argument");
  EXPECT_STREQ(quenlt_strerror(-2), "invalid mode");
  EXPECT_STREQ(quenlt_strerror(-3), "internal error");
  EXPECT_STREQ(quenlt_strerror(-4), "corrupted stream");
  EXPECT_STREQ(quenlt_strerror(-5), "request not implemented");
  EXPECT_STREQ(quenlt_strerror(-6), "invalid state");
  EXPECT_STREQ(quenlt_strerror(-7), "memory allocation failed");
  EXPECT_STREQ(quenlt_strerror(-8), "unknown error");
  EXPECT_STREQ(quenlt_strerror(1), "unknown error");
}

TEST(PulseCache, RowsHoldTheCostOfEveryPseudoPulseCount) {
  for (const Config &c : kConfigs) {
    QUENLTMode *m = quenlt_mode_create(c.rate, c.frame, nullptr);
    ASSERT_NE(m, nullptr);
    for (int LM = -1; LM <= m->maxLM; ++LM) {
      for (int j = 0; j < m->nbEBands; ++j) {
        const int N = (m->eBands[j + 1] - m->eBands[j]) << (LM + 1) >> 1;
        const unsigned char *row = quenlt_cache_row(m, j, LM);
        if (N == 0) {
          EXPECT_EQ(row, nullptr);
          continue;
        }
        ASSERT_NE(row, nullptr);
        // Costs grow with the pulse count (a single value only ever costs its sign);
        // bits2pulses finds the count of a given cost.
        if (N == 1) {
          for (int k = 1; k <= row[0]; ++k) EXPECT_EQ(row[k], 7);
          continue;
        }
        // (equal costs for neighbouring counts of tiny bands, where bits2pulses takes the lower).
        for (int k = 1; k < row[0]; ++k) EXPECT_LE(row[k], row[k + 1]);
        for (int k = 1; k <= row[0]; ++k) {
          EXPECT_EQ(pulses2bits(m, j, LM, k), row[k] + 1);
          const int q = bits2pulses(m, j, LM, row[k] + 1);
          EXPECT_EQ(row[q], row[k]) << c.rate << " " << LM << " " << j << " " << k;
          EXPECT_LE(q, k);
        }
        EXPECT_EQ(bits2pulses(m, j, LM, 0), 0);
        EXPECT_EQ(pulses2bits(m, j, LM, 0), 0);
      }
    }
    // Rows outside the mode are refused.
    EXPECT_EQ(quenlt_cache_row(m, m->nbEBands, 0), nullptr);
    EXPECT_EQ(quenlt_cache_row(m, 0, m->maxLM + 1), nullptr);
    EXPECT_EQ(quenlt_cache_row(m, 0, -2), nullptr);
  }
}

}  // namespace
