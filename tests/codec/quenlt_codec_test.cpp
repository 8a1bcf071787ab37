// The codec's interface as the store uses it: encoder and decoder creation and requests, frame
// sizes, round trips of speech-like signals at every rate of the store with a signal-to-noise
// bar, the decoder's result codes and spectral outputs, corrupt and truncated frames, and the
// concealment of lost frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "codec/quenlt.h"
#include "codec/quenlt_decoder_state.h"
#include "codec/quenlt_encoder_state.h"
#include "codec/quenlt_bands.h"
#include "codec/quenlt_quant_bands.h"
#include "codec/quenlt_rangecoder.h"
#include "codec/quenlt_rate.h"
#include "foundation/qntp_mem.h"
#include "speechlike.h"
#include "tests/common/qn_alloc_count.h"

namespace {

struct Config {
  int rate;
  int frame;
  int kbps;
  int bytes;
  double snr_bar;  // dB, for the speech-like round trip
};
// The store's configurations: frame size, bit rate and bytes per frame by rate.
const Config kConfigs[] = {{8000, 160, 24, 60, 12},   {16000, 320, 30, 75, 13},  {22050, 480, 36, 98, 14},
                           {32000, 640, 48, 120, 15}, {44100, 864, 58, 142, 17}, {48000, 960, 64, 160, 19}};

struct Codec {
  QUENLTMode *mode = nullptr;
  QUENLTEncoder *enc = nullptr;
  QUENLTDecoder *dec = nullptr;
  explicit Codec(const Config &c, int complexity = 10) {
    int err = 0;
    mode = quenlt_mode_create(c.rate, c.frame, &err);
    enc = quenlt_encoder_create_custom(mode, 1, &err);
    dec = quenlt_decoder_create_custom(mode, 1, &err);
    quenlt_encoder_ctl(enc, QUENLT_SET_COMPLEXITY, complexity);
    quenlt_encoder_ctl(enc, QUENLT_SET_BITRATE, c.kbps * 1000);
  }
  ~Codec() {
    quenlt_encoder_destroy(enc);
    quenlt_decoder_destroy(dec);
  }
  std::vector<unsigned char> encode(const int16_t *pcm, const Config &c) {
    std::vector<unsigned char> out(1275);
    const int n = quenlt_encode(enc, pcm, c.frame, out.data(), c.bytes);
    out.resize(n > 0 ? n : 0);
    return out;
  }
};

// Frames of a speech-like stretch, as the store would keep them.
std::vector<std::vector<unsigned char>> encode_stretch(const Config &c, int frames, uint32_t seed) {
  Codec codec(c);
  const std::vector<int16_t> pcm = qn_test::speechlike(c.rate, c.frame * frames, seed);
  std::vector<std::vector<unsigned char>> out;
  for (int f = 0; f < frames; ++f) out.push_back(codec.encode(&pcm[f * c.frame], c));
  return out;
}

TEST(CodecInterface, FrameSizesAtTheStoresRates) {
  for (const Config &c : kConfigs) {
    Codec codec(c);
    const std::vector<int16_t> pcm = qn_test::speechlike(c.rate, c.frame * 4, 1);
    for (int f = 0; f < 4; ++f)
      EXPECT_EQ(static_cast<int>(codec.encode(&pcm[f * c.frame], c).size()), c.bytes) << c.rate;
  }
  // 48 kHz at 64 kbit/s: (64000 x 960 + 4 x 48000) / (8 x 48000) = 160 bytes, whatever the budget
  // beyond that.
  Codec codec(kConfigs[5]);
  std::vector<int16_t> pcm(960, 1000);
  unsigned char out[1275];
  EXPECT_EQ(quenlt_encode(codec.enc, pcm.data(), 960, out, 1275), 160);
  EXPECT_EQ(quenlt_encode(codec.enc, pcm.data(), 960, out, 5000), 160);  // capped at 1275 first
  EXPECT_EQ(quenlt_encode(codec.enc, pcm.data(), 960, out, 100), 100);
  EXPECT_EQ(quenlt_encode(codec.enc, pcm.data(), 960, out, 1), QUENLT_BAD_ARG);
  EXPECT_EQ(quenlt_encode(codec.enc, nullptr, 960, out, 160), QUENLT_BAD_ARG);
  EXPECT_EQ(quenlt_encode(codec.enc, pcm.data(), 961, out, 160), QUENLT_BAD_ARG);
  EXPECT_EQ(quenlt_encode(nullptr, pcm.data(), 960, out, 160), QUENLT_BAD_ARG);
}

TEST(CodecInterface, RoundTripsOfSpeechLikeSignalsMeetTheBar) {
  for (const Config &c : kConfigs) {
    Codec codec(c);
    const int frames = 100;
    const std::vector<int16_t> pcm = qn_test::speechlike(c.rate, c.frame * frames, 7);
    std::vector<int16_t> out(pcm.size());
    for (int f = 0; f < frames; ++f) {
      const std::vector<unsigned char> frame = codec.encode(&pcm[f * c.frame], c);
      ASSERT_EQ(
          quenlt_decode(codec.dec, frame.data(), static_cast<int>(frame.size()), &out[f * c.frame], c.frame),
          QUENLT_OK);
    }
    // The decoder lags the input by the overlap (the mode's look-ahead).
    int32_t delay = 0;
    ASSERT_EQ(quenlt_mode_info(codec.mode, QUENLT_GET_LOOKAHEAD, &delay), QUENLT_OK);
    double sig = 0, err = 0;
    for (size_t i = c.frame; i + delay < pcm.size(); ++i) {
      const double x = pcm[i], y = out[i + delay];
      sig += x * x;
      err += (x - y) * (x - y);
    }
    const double snr = 10 * std::log10(sig / err);
    EXPECT_GT(snr, c.snr_bar) << c.rate;
  }
}

TEST(CodecInterface, CreationAndRequests) {
  int err = 0;
  QUENLTMode *m = quenlt_mode_create(16000, 320, &err);
  EXPECT_EQ(quenlt_encoder_create_custom(m, 3, &err), nullptr);
  EXPECT_EQ(err, QUENLT_BAD_ARG);
  EXPECT_EQ(quenlt_decoder_create_custom(m, 0, &err), nullptr);
  EXPECT_EQ(err, QUENLT_BAD_ARG);
  EXPECT_EQ(quenlt_encoder_create_custom(nullptr, 1, &err), nullptr);
  EXPECT_EQ(err, QUENLT_ALLOC_FAIL);
  EXPECT_EQ(quenlt_encoder_init_custom(nullptr, m, 1, &err), nullptr);
  EXPECT_EQ(err, QUENLT_ALLOC_FAIL);
  EXPECT_EQ(quenlt_encoder_create(44100, 1, &err), nullptr);
  EXPECT_EQ(err, QUENLT_BAD_ARG);
  EXPECT_EQ(quenlt_decoder_create(22050, 1, &err), nullptr);
  EXPECT_EQ(err, QUENLT_BAD_ARG);
  // The by-rate forms code on the built-in mode with resampling factors.
  QUENLTDecoder *d8 = quenlt_decoder_create(8000, 1, &err);
  ASSERT_NE(d8, nullptr);
  EXPECT_EQ(d8->downsample, 6);
  QUENLTEncoder *e16 = quenlt_encoder_create(16000, 1, &err);
  ASSERT_NE(e16, nullptr);
  EXPECT_EQ(e16->upsample, 3);
  // Caller memory of the reported size.
  std::vector<char> mem(static_cast<size_t>(quenlt_decoder_get_size_custom(m, 1)));
  QUENLTDecoder *placed =
      quenlt_decoder_init_custom(reinterpret_cast<QUENLTDecoder *>(mem.data()), m, 1, &err);
  EXPECT_EQ(placed, reinterpret_cast<QUENLTDecoder *>(mem.data()));
  EXPECT_EQ(err, QUENLT_OK);
  EXPECT_EQ(quenlt_encoder_get_size(3), 0);
  EXPECT_GT(quenlt_encoder_get_size(1), 0);

  QUENLTEncoder *e = quenlt_encoder_create_custom(m, 1, &err);
  EXPECT_EQ(e->bitrate, 255000);
  EXPECT_EQ(e->complexity, 5);
  EXPECT_EQ(quenlt_encoder_ctl(e, QUENLT_SET_BITRATE, 500), QUENLT_BAD_ARG);
  EXPECT_EQ(e->bitrate, 255000);
  EXPECT_EQ(quenlt_encoder_ctl(e, QUENLT_SET_BITRATE, 300000), QUENLT_OK);
  EXPECT_EQ(e->bitrate, 260000);
  EXPECT_EQ(quenlt_encoder_ctl(e, QUENLT_SET_COMPLEXITY, 11), QUENLT_BAD_ARG);
  EXPECT_EQ(quenlt_encoder_ctl(e, QUENLT_SET_PREDICTION, 0), QUENLT_OK);
  EXPECT_EQ(e->force_intra, 1);
  EXPECT_EQ(quenlt_encoder_ctl(e, QUENLT_SET_PREDICTION, 3), QUENLT_BAD_ARG);
  EXPECT_EQ(quenlt_encoder_ctl(e, QUENLT_SET_START_BAND, 21), QUENLT_BAD_ARG);
  EXPECT_EQ(quenlt_encoder_ctl(e, QUENLT_SET_END_BAND, 0), QUENLT_BAD_ARG);
  EXPECT_EQ(quenlt_encoder_ctl(e, QUENLT_SET_CHANNELS, 3), QUENLT_BAD_ARG);
  EXPECT_EQ(quenlt_encoder_ctl(e, 9999, 1), QUENLT_UNIMPLEMENTED);
  const QUENLTMode *got = nullptr;
  EXPECT_EQ(quenlt_encoder_ctl(e, QUENLT_GET_MODE, &got), QUENLT_OK);
  EXPECT_EQ(got, m);
  EXPECT_EQ(quenlt_encoder_ctl(e, QUENLT_GET_MODE, static_cast<const QUENLTMode **>(nullptr)),
            QUENLT_BAD_ARG);
  EXPECT_EQ(quenlt_encoder_ctl(e, QUENLT_RESET_STATE), QUENLT_OK);
  EXPECT_EQ(e->spread_decision, 2);
  EXPECT_EQ(e->delayedIntra, 1);
  EXPECT_EQ(e->tonal_average, 256);
  EXPECT_EQ(e->bitrate, 260000);  // a setting: kept
  EXPECT_EQ(quenlt_decoder_ctl(d8, QUENLT_SET_VBR, 1), QUENLT_UNIMPLEMENTED);
  EXPECT_EQ(quenlt_encoder_ctl(nullptr, QUENLT_RESET_STATE), QUENLT_BAD_ARG);
  EXPECT_EQ(quenlt_decoder_ctl(nullptr, QUENLT_RESET_STATE), QUENLT_BAD_ARG);
  quenlt_encoder_destroy(e);
  quenlt_encoder_destroy(e16);
  quenlt_decoder_destroy(d8);
  quenlt_encoder_destroy(nullptr);
  quenlt_decoder_destroy(nullptr);
}

TEST(Decoder, ResultCodes) {
  const Config &c = kConfigs[5];
  const auto frames = encode_stretch(c, 3, 2);
  Codec codec(c);
  std::vector<int16_t> out(c.frame);
  std::vector<unsigned char> big(1276, 0);
  EXPECT_EQ(quenlt_decode(codec.dec, big.data(), 1276, out.data(), c.frame), QUENLT_BAD_ARG);
  EXPECT_EQ(quenlt_decode(codec.dec, big.data(), -1, out.data(), c.frame), QUENLT_BAD_ARG);
  EXPECT_EQ(quenlt_decode(codec.dec, frames[0].data(), 160, nullptr, c.frame), QUENLT_BAD_ARG);
  EXPECT_EQ(quenlt_decode(codec.dec, frames[0].data(), 160, out.data(), 961), QUENLT_BAD_ARG);
  EXPECT_EQ(quenlt_decode(nullptr, frames[0].data(), 160, out.data(), c.frame), QUENLT_BAD_ARG);
  // A frame whose first symbols are silence 0, then a post-filter flag of 1.
  unsigned char pf[20];
  quenlt_ec_enc enc;
  quenlt_ec_enc_init(&enc, pf, sizeof pf);
  quenlt_ec_enc_bit_logp(&enc, 0, 15);
  quenlt_ec_enc_bit_logp(&enc, 1, 1);
  quenlt_ec_enc_done(&enc);
  std::fill(out.begin(), out.end(), 1234);
  EXPECT_EQ(quenlt_decode(codec.dec, pf, sizeof pf, out.data(), c.frame), QUENLT_CORRUPTED_DATA);
  // Refused on its first symbols: nothing is written.
  for (int16_t v : out) EXPECT_EQ(v, 1234);
  // More stream channels than decoder channels.
  ASSERT_EQ(quenlt_decoder_ctl(codec.dec, QUENLT_SET_CHANNELS, 2), QUENLT_OK);
  EXPECT_EQ(quenlt_decode(codec.dec, frames[0].data(), 160, out.data(), c.frame), QUENLT_CORRUPTED_DATA);
  ASSERT_EQ(quenlt_decoder_ctl(codec.dec, QUENLT_SET_CHANNELS, 1), QUENLT_OK);
  EXPECT_EQ(quenlt_decode(codec.dec, frames[0].data(), 160, out.data(), c.frame), QUENLT_OK);
}

TEST(Decoder, SilenceFrames) {
  const Config &c = kConfigs[5];
  Codec codec(c);
  std::vector<int16_t> zeros(c.frame, 0);
  const std::vector<unsigned char> frame = codec.encode(zeros.data(), c);
  EXPECT_EQ(static_cast<int>(frame.size()), 160);  // constant bit rate: still the full size
  // The first symbol is the silence flag (probability 1/2^15): a one.
  quenlt_ec_dec dec;
  quenlt_ec_dec_init(&dec, frame.data(), static_cast<uint32_t>(frame.size()));
  EXPECT_EQ(quenlt_ec_dec_bit_logp(&dec, 15), 1);
  QuenltDecoderView v = quenlt_decoder_view(codec.dec);
  float *bands = QNDR_set_bands(codec.dec);
  float *mdcts = QNDR_set_mdcts(codec.dec, c.frame);
  ASSERT_EQ(quenlt_decode(codec.dec, frame.data(), 160, zeros.data(), c.frame), QUENLT_OK);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(v.oldEBands[i], -28.f);
  // Amplitudes all 0 and a long block; the shapes are whatever the folding left (scaled by 0).
  for (int i = 0; i <= 21; ++i) EXPECT_EQ(bands[i], 0.f);
  QNTP_free(bands);
  QNTP_free(mdcts);
}

TEST(Decoder, SpectralOutputs) {
  for (const Config &c : {kConfigs[0], kConfigs[5]}) {
    const auto frames = encode_stretch(c, 40, 5);
    Codec plain(c), spectral(c);
    ASSERT_EQ(QNDR_celt_no_bands(spectral.dec), spectral.mode->effEBands + 1);
    if (c.rate == 8000) {
      EXPECT_EQ(QNDR_celt_no_bands(spectral.dec), 14);
      EXPECT_EQ(8 * spectral.mode->eBands[13], 160);  // 13 bands cover all 160 bins
    }
    float *bands = QNDR_set_bands(spectral.dec);
    float *mdcts = QNDR_set_mdcts(spectral.dec, c.frame);
    ASSERT_NE(bands, nullptr);
    ASSERT_NE(mdcts, nullptr);
    std::vector<float> pcm(c.frame, 0.5f);
    std::vector<int16_t> plain_out(c.frame);
    const int eff = spectral.mode->effEBands;
    int transients = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
      const int n = static_cast<int>(frames[f].size());
      ASSERT_EQ(quenlt_decode(plain.dec, frames[f].data(), n, plain_out.data(), c.frame), QUENLT_OK);
      ASSERT_EQ(quenlt_decode_float(spectral.dec, frames[f].data(), n, pcm.data(), c.frame), QUENLT_OK);
      // No audio: the float output is untouched.
      for (float v : pcm) ASSERT_EQ(v, 0.5f);
      // The state advances as without the outputs.
      ASSERT_EQ(spectral.dec->rng, plain.dec->rng);
      QuenltDecoderView a = quenlt_decoder_view(plain.dec), b = quenlt_decoder_view(spectral.dec);
      for (int i = 0; i < spectral.mode->nbEBands; ++i) {
        ASSERT_EQ(a.oldEBands[i], b.oldEBands[i]);
        ASSERT_EQ(a.oldLogE[i], b.oldLogE[i]);
      }
      const float blocks = bands[eff];
      ASSERT_TRUE(blocks == 0.f || blocks == 8.f) << blocks;
      transients += blocks == 8.f;
      // Each band a vector of norm 1 (or 0), its amplitude 2^(energy + mean) as decoded. Split
      // bands share their norm between halves by the bit-exact cosine of the split angle, so
      // the norm is 1 only to about a percent.
      const int M = 8;
      for (int i = 0; i < eff; ++i) {
        double e = 0;
        for (int j = M * spectral.mode->eBands[i]; j < M * spectral.mode->eBands[i + 1]; ++j)
          e += mdcts[j] * mdcts[j];
        ASSERT_TRUE(std::fabs(e - 1) < 0.03 || e == 0) << "frame " << f << " band " << i << " norm " << e;
        ASSERT_GE(bands[i], 0.f);
      }
      for (int j = M * spectral.mode->eBands[eff]; j < c.frame; ++j) ASSERT_EQ(mdcts[j], 0.f);
    }
    EXPECT_GT(transients, 0) << c.rate;  // the click of the signal
    // A reset keeps the outputs installed.
    ASSERT_EQ(quenlt_decoder_ctl(spectral.dec, QUENLT_RESET_STATE), QUENLT_OK);
    EXPECT_EQ(spectral.dec->bands, bands);
    EXPECT_EQ(spectral.dec->mdcts, mdcts);
    QNTP_free(bands);
    QNTP_free(mdcts);
  }
}

TEST(Decoder, BandOutputWithoutMdctOutputDoesNotWriteThroughNull) {
  const Config &c = kConfigs[1];
  const auto frames = encode_stretch(c, 5, 9);
  Codec codec(c);
  float *bands = QNDR_set_bands(codec.dec);
  std::vector<float> pcm(c.frame);
  for (const auto &f : frames)
    EXPECT_EQ(quenlt_decode_float(codec.dec, f.data(), static_cast<int>(f.size()), pcm.data(), c.frame),
              QUENLT_OK);
  EXPECT_GT(bands[0], 0.f);
  // An MDCT output smaller than the frame takes only what fits.
  float *small = QNDR_set_mdcts(codec.dec, 16);
  EXPECT_EQ(quenlt_decode_float(codec.dec, frames[0].data(), static_cast<int>(frames[0].size()), pcm.data(),
                                c.frame),
            QUENLT_OK);
  QNTP_free(small);
  QNTP_free(bands);
  EXPECT_EQ(QNDR_set_bands(nullptr), nullptr);
  EXPECT_EQ(QNDR_set_mdcts(nullptr, 10), nullptr);
  EXPECT_EQ(QNDR_celt_no_bands(nullptr), 0);
}

TEST(Decoder, TruncatedAndCorruptFramesStayInsideTheFrame) {
  // Every truncation of real frames, then corrupt bytes: each decodes (or is refused) without
  // reading outside its exact-size copy, which AddressSanitizer checks in the sanitizer build.
  for (const Config &c : kConfigs) {
    const auto frames = encode_stretch(c, 6, 11);
    Codec codec(c);
    std::vector<int16_t> out(c.frame);
    for (const auto &frame : frames) {
      for (size_t len = 0; len <= frame.size(); ++len) {
        std::vector<unsigned char> part(frame.begin(), frame.begin() + static_cast<long>(len));
        const int r = quenlt_decode(codec.dec, part.empty() ? nullptr : part.data(), static_cast<int>(len),
                                    out.data(), c.frame);
        EXPECT_TRUE(r == QUENLT_OK || r == QUENLT_CORRUPTED_DATA) << c.rate << " len " << len << " r " << r;
      }
    }
    uint32_t s = 12345;
    for (int t = 0; t < 200; ++t) {
      std::vector<unsigned char> junk(2 + t % 200);
      for (auto &b : junk) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(s >> 24);
      }
      const int r = quenlt_decode(codec.dec, junk.data(), static_cast<int>(junk.size()), out.data(), c.frame);
      EXPECT_TRUE(r == QUENLT_OK || r == QUENLT_CORRUPTED_DATA);
    }
    // After all that, a reset and the real frames decode normally again.
    quenlt_decoder_ctl(codec.dec, QUENLT_RESET_STATE);
    for (const auto &frame : frames)
      EXPECT_EQ(quenlt_decode(codec.dec, frame.data(), static_cast<int>(frame.size()), out.data(), c.frame),
                QUENLT_OK);
  }
}

double rms(const std::vector<int16_t> &v) {
  double s = 0;
  for (int16_t x : v) s += static_cast<double>(x) * x;
  return std::sqrt(s / static_cast<double>(v.size()));
}

TEST(Concealment, LostFramesFadeThenTurnToNoiseAndTheNextFrameDecodes) {
  const Config &c = kConfigs[1];
  // A steady voiced signal, so that the pitch repetition has something to repeat.
  std::vector<int16_t> pcm(c.frame * 20);
  for (size_t i = 0; i < pcm.size(); ++i) {
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * 125.0 * h * i / c.rate) / h;
    pcm[i] = static_cast<int16_t>(4000 * v);
  }
  Codec codec(c);
  std::vector<std::vector<unsigned char>> frames;
  for (int f = 0; f < 20; ++f) frames.push_back(codec.encode(&pcm[f * c.frame], c));
  std::vector<int16_t> out(c.frame);
  for (int f = 0; f < 10; ++f)
    ASSERT_EQ(
        quenlt_decode(codec.dec, frames[f].data(), static_cast<int>(frames[f].size()), out.data(), c.frame),
        QUENLT_OK);
  const double level = rms(out);
  ASSERT_GT(level, 1000);
  std::vector<double> lost;
  for (int k = 0; k < 6; ++k) {
    const uint32_t rng_before = codec.dec->rng;
    // A length of 1 and null data both count as lost.
    ASSERT_EQ(
        quenlt_decode(codec.dec, k % 2 ? nullptr : frames[10].data(), k % 2 ? 0 : 1, out.data(), c.frame),
        QUENLT_OK);
    EXPECT_EQ(codec.dec->loss_count, k + 1);
    lost.push_back(rms(out));
    // The range moves only in the noise path, from the fifth lost frame on.
    if (k < 4)
      EXPECT_EQ(codec.dec->rng, rng_before) << k;
    else
      EXPECT_NE(codec.dec->rng, rng_before) << k;
  }
  // The first lost frame continues the signal; the next three fade (0.8 each).
  EXPECT_GT(lost[0], 0.3 * level);
  for (int k = 1; k < 4; ++k) EXPECT_LT(lost[k], lost[k - 1] * 1.01) << k;
  EXPECT_LT(lost[3], lost[0]);
  // The next good frame decodes and the loss count returns to 0.
  ASSERT_EQ(
      quenlt_decode(codec.dec, frames[16].data(), static_cast<int>(frames[16].size()), out.data(), c.frame),
      QUENLT_OK);
  EXPECT_EQ(codec.dec->loss_count, 0);
}

// A noise frame draws one value for every coefficient of every channel, the bins above the coded
// bands included, so that the range it leaves (which seeds the folding of the next decoded
// frame) is the range before it stepped channels x N times.
TEST(Concealment, ANoiseFrameDrawsAValuePerCoefficient) {
  for (const Config &c : kConfigs) {
    for (int channels : {1, 2}) {
      int err = 0;
      QUENLTMode *m = quenlt_mode_create(c.rate, c.frame, &err);
      QUENLTEncoder *enc = quenlt_encoder_create_custom(m, channels, &err);
      QUENLTDecoder *dec = quenlt_decoder_create_custom(m, channels, &err);
      quenlt_encoder_ctl(enc, QUENLT_SET_BITRATE, channels * c.kbps * 1000);
      const std::vector<int16_t> mono = qn_test::speechlike(c.rate, c.frame * 6, 11);
      std::vector<int16_t> pcm, out(static_cast<size_t>(channels * c.frame));
      for (int16_t x : mono)
        for (int ch = 0; ch < channels; ++ch) pcm.push_back(x);
      for (int f = 0; f < 6; ++f) {
        unsigned char frame[1275];
        const int n = quenlt_encode(enc, &pcm[static_cast<size_t>(f * channels * c.frame)], c.frame, frame, channels * c.bytes);
        ASSERT_EQ(quenlt_decode(dec, frame, n, out.data(), c.frame), QUENLT_OK);
      }
      for (int k = 0; k < 4; ++k) quenlt_decode(dec, nullptr, 0, out.data(), c.frame);  // the pitch repeats
      uint32_t want = dec->rng;
      for (int i = 0; i < channels * c.frame; ++i) want = 1664525u * want + 1013904223u;
      quenlt_decode(dec, nullptr, 0, out.data(), c.frame);
      EXPECT_EQ(dec->loss_count, 5);
      EXPECT_EQ(dec->rng, want) << c.rate << " Hz, " << channels << " channel(s)";
      quenlt_encoder_destroy(enc);
      quenlt_decoder_destroy(dec);
    }
  }
}

TEST(Concealment, ASilentHistoryConcealsAsSilence) {
  const Config &c = kConfigs[5];
  Codec codec(c);
  std::vector<int16_t> out(c.frame, 77);
  ASSERT_EQ(quenlt_decode(codec.dec, nullptr, 0, out.data(), c.frame), QUENLT_OK);
  for (int16_t v : out) EXPECT_EQ(v, 0);
}

TEST(Encoder, TransientsAreFoundAndSteadyTonesAreNot) {
  const Config &c = kConfigs[5];
  // Frame 1: silence with a click in its second half; frame 2 onwards: a steady tone.
  std::vector<int16_t> click(c.frame, 0);
  click[700] = 20000;
  click[701] = -20000;
  std::vector<int16_t> tone(c.frame * 4);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / c.rate));
  auto transient_flag = [](const std::vector<unsigned char> &frame) {
    quenlt_ec_dec dec;
    quenlt_ec_dec_init(&dec, frame.data(), static_cast<uint32_t>(frame.size()));
    if (quenlt_ec_dec_bit_logp(&dec, 15)) return -1;  // silence
    quenlt_ec_dec_bit_logp(&dec, 1);                  // post-filter, always 0
    return quenlt_ec_dec_bit_logp(&dec, 3);
  };
  {
    Codec codec(c);
    std::vector<int16_t> quiet(c.frame, 0);
    codec.encode(quiet.data(), c);
    EXPECT_EQ(transient_flag(codec.encode(click.data(), c)), 1);
    EXPECT_EQ(codec.enc->consec_transient, 1);
  }
  {
    Codec codec(c);
    codec.encode(&tone[0], c);
    for (int f = 1; f < 4; ++f) EXPECT_EQ(transient_flag(codec.encode(&tone[f * c.frame], c)), 0) << f;
    EXPECT_EQ(codec.enc->consec_transient, 0);
  }
}

// The allocation trim a frame carries, read as the decoder reads the symbols before it: the
// first frame of a stream, whose energies are predicted from nothing.
int trim_of_first_frame(const QUENLTMode *m, const std::vector<unsigned char> &frame, int C, int LM) {
  quenlt_ec_dec dec;
  quenlt_ec_dec_init(&dec, frame.data(), static_cast<uint32_t>(frame.size()));
  const int32_t total = static_cast<int32_t>(frame.size()) * 8;
  if (quenlt_ec_dec_bit_logp(&dec, 15)) return -1;  // silence
  quenlt_ec_dec_bit_logp(&dec, 1);                  // post-filter, always 0
  const int transient = quenlt_ec_dec_bit_logp(&dec, 3);
  const int intra = quenlt_ec_tell(&dec) + 3 <= total ? quenlt_ec_dec_bit_logp(&dec, 3) : 0;
  std::vector<float> old(static_cast<size_t>(C * m->nbEBands), 0.0f);
  const int end = m->effEBands;
  quenlt_unquant_coarse_energy(m, 0, end, old.data(), intra, &dec, C, LM);
  uint32_t budget = dec.storage * 8, t = static_cast<uint32_t>(quenlt_ec_tell(&dec));
  int logp = transient ? 2 : 4;
  const int rsv = LM > 0 && t + logp + 1 <= budget;
  budget -= rsv;
  int curr = 0, changed = 0;
  for (int i = 0; i < end; i++) {
    if (t + logp <= budget) {
      curr ^= quenlt_ec_dec_bit_logp(&dec, static_cast<unsigned>(logp));
      t = static_cast<uint32_t>(quenlt_ec_tell(&dec));
      changed |= curr;
    }
    logp = transient ? 4 : 5;
  }
  if (rsv && quenlt_tf_select_table[LM][4 * transient + changed] != quenlt_tf_select_table[LM][4 * transient + 2 + changed])
    quenlt_ec_dec_bit_logp(&dec, 1);
  if (quenlt_ec_tell(&dec) + 4 <= total) quenlt_ec_dec_icdf(&dec, quenlt_spread_icdf, 5);
  std::vector<int> cap(static_cast<size_t>(m->nbEBands));
  quenlt_init_caps(m, cap.data(), LM, C);
  int32_t total8 = total << QUENLT_BITRES, tell = static_cast<int32_t>(quenlt_ec_tell_frac(&dec));
  int dynalloc_logp = 6;
  for (int i = 0; i < end; i++) {
    const int width = C * (m->eBands[i + 1] - m->eBands[i]) << LM;
    const int quanta = std::min(width << QUENLT_BITRES, std::max(6 << QUENLT_BITRES, width));
    int loop_logp = dynalloc_logp, boost = 0;
    while (tell + (loop_logp << QUENLT_BITRES) < total8 && boost < cap[static_cast<size_t>(i)]) {
      const int flag = quenlt_ec_dec_bit_logp(&dec, static_cast<unsigned>(loop_logp));
      tell = static_cast<int32_t>(quenlt_ec_tell_frac(&dec));
      if (!flag) break;
      boost += quanta;
      total8 -= quanta;
      loop_logp = 1;
    }
    if (boost > 0) dynalloc_logp = std::max(2, dynalloc_logp - 1);
  }
  return tell + (6 << QUENLT_BITRES) <= total8 ? quenlt_ec_dec_icdf(&dec, quenlt_trim_icdf, 7) : 5;
}

// The allocation trim of a stereo frame falls with the channels' mean correlation over the first
// eight bands: channels in phase (correlation 1) lower it by 4 against channels in opposite
// phase (correlation -1), whose trim is that of either channel alone. The frame's energies, and
// so the tilt part of the trim, are the same in all three.
TEST(Encoder, TheStereoTrimFollowsTheChannelsCorrelation) {
  const Config &c = kConfigs[5];
  std::vector<int16_t> tone(c.frame);
  for (int i = 0; i < c.frame; ++i) {
    double v = 0;
    for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * 190.0 * h * i / c.rate) / h;
    tone[static_cast<size_t>(i)] = static_cast<int16_t>(5000 * v);
  }
  auto trim = [&](int channels, int sign) {
    int err = 0;
    QUENLTMode *m = quenlt_mode_create(c.rate, c.frame, &err);
    QUENLTEncoder *enc = quenlt_encoder_create_custom(m, channels, &err);
    quenlt_encoder_ctl(enc, QUENLT_SET_COMPLEXITY, 1);  // no transient frames
    quenlt_encoder_ctl(enc, QUENLT_SET_BITRATE, channels * c.kbps * 1000);
    std::vector<int16_t> pcm;
    for (int16_t x : tone) {
      pcm.push_back(x);
      if (channels == 2) pcm.push_back(static_cast<int16_t>(sign * x));
    }
    std::vector<unsigned char> frame(1275);
    const int n = quenlt_encode(enc, pcm.data(), c.frame, frame.data(), channels * c.bytes);
    frame.resize(n > 0 ? n : 0);
    quenlt_encoder_destroy(enc);
    return trim_of_first_frame(m, frame, channels, 3);
  };
  const int alone = trim(1, 0), in_phase = trim(2, 1), opposite = trim(2, -1);
  ASSERT_GE(alone, 4);
  EXPECT_EQ(in_phase, alone - 4);
  EXPECT_EQ(opposite, alone);
}

TEST(CodecInterface, CodingAFrameAllocatesNothing) {
  if (!QN_ALLOC_COUNTING) GTEST_SKIP() << "the sanitizers bring their own allocator";
  for (const Config &c : kConfigs) {
    Codec codec(c);
    const std::vector<int16_t> pcm = qn_test::speechlike(c.rate, c.frame * 12, 13);
    std::vector<int16_t> out(c.frame);
    float *bands = QNDR_set_bands(codec.dec);
    float *mdcts = QNDR_set_mdcts(codec.dec, c.frame);
    unsigned char frame[1275];
    g_allocations = 0;
    g_counting = true;
    for (int f = 0; f < 12; ++f) {
      const int n = quenlt_encode(codec.enc, &pcm[f * c.frame], c.frame, frame, c.bytes);
      quenlt_decode(codec.dec, frame, n, out.data(), c.frame);
      quenlt_decode(codec.dec, nullptr, 0, out.data(), c.frame);  // a lost frame
    }
    g_counting = false;
    EXPECT_EQ(g_allocations, 0) << c.rate;
    QNTP_free(bands);
    QNTP_free(mdcts);
  }
}

TEST(CodecInterface, DecodersOfManyThreadsShareOneMode) {
  // One mode (and its transform plans) serves decoders on several threads at once; each thread's
  // output equals a lone decoder's.
  const Config &c = kConfigs[5];
  const auto frames = encode_stretch(c, 30, 21);
  auto decode_all = [&frames, &c](std::vector<int16_t> *out) {
    QUENLTDecoder *d = quenlt_decoder_create_custom(quenlt_mode_create(c.rate, c.frame, nullptr), 1, nullptr);
    out->assign(frames.size() * c.frame, 0);
    for (size_t f = 0; f < frames.size(); ++f)
      quenlt_decode(d, frames[f].data(), static_cast<int>(frames[f].size()), &(*out)[f * c.frame], c.frame);
    quenlt_decoder_destroy(d);
  };
  std::vector<int16_t> lone;
  decode_all(&lone);
  std::vector<std::vector<int16_t>> outs(4);
  std::vector<std::thread> threads;
  for (auto &o : outs) threads.emplace_back(decode_all, &o);
  for (auto &t : threads) t.join();
  for (const auto &o : outs) EXPECT_EQ(o, lone);
}

TEST(Encoder, ResetReturnsToAFreshState) {
  const Config &c = kConfigs[2];
  const std::vector<int16_t> pcm = qn_test::speechlike(c.rate, c.frame * 6, 3);
  Codec a(c), b(c);
  for (int f = 0; f < 6; ++f) a.encode(&pcm[f * c.frame], c);
  ASSERT_EQ(quenlt_encoder_ctl(a.enc, QUENLT_RESET_STATE), QUENLT_OK);
  for (int f = 0; f < 6; ++f) EXPECT_EQ(a.encode(&pcm[f * c.frame], c), b.encode(&pcm[f * c.frame], c)) << f;
}

}  // namespace
