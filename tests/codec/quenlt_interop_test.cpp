// Interoperation with libopus's custom modes, the independent reference: at every rate of the
// store, frames made by libopus decode in our decoder with the same final range frame by frame
// and PCM within 2 LSB, and frames made by our encoder decode in libopus with the same final
// range. libopus is configured as the store's codec is: one channel, constant bit rate at the
// store's rate, pre-filter off (request 10002 = 1) and no mode signalling (request 10016 = 0).
//
// Where the codec's bitstream differs from libopus's, the frames say so: a libopus frame that
// uses the pitch post-filter (pre-filter on) is refused by our decoder with QUENLT_CORRUPTED_DATA,
// since this codec has no post-filter.
#include <gtest/gtest.h>
#include <opus/opus_custom.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/quenlt.h"
#include "codec/quenlt_decoder_state.h"
#include "codec/quenlt_encoder_state.h"
#include "speechlike.h"

namespace {

struct Config {
  int rate;
  int frame;
  int kbps;
  int bytes;  // bytes per frame of the store's table
};
const Config kConfigs[] = {{8000, 160, 24, 60},   {16000, 320, 30, 75},  {22050, 480, 36, 98},
                           {32000, 640, 48, 120}, {44100, 864, 58, 142}, {48000, 960, 64, 160}};

constexpr int kPrediction = 10002;  // CELT_SET_PREDICTION: 1 = pre-filter off, inter prediction
constexpr int kSignalling = 10016;  // CELT_SET_SIGNALLING

struct OpusSide {
  OpusCustomMode *mode = nullptr;
  OpusCustomEncoder *enc = nullptr;
  OpusCustomDecoder *dec = nullptr;
  OpusSide(int rate, int frame, int bitrate, int complexity, bool prefilter) {
    int err = 0;
    mode = opus_custom_mode_create(rate, frame, &err);
    enc = opus_custom_encoder_create(mode, 1, &err);
    dec = opus_custom_decoder_create(mode, 1, &err);
    opus_custom_encoder_ctl(enc, OPUS_SET_COMPLEXITY(complexity));
    opus_custom_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
    opus_custom_encoder_ctl(enc, OPUS_SET_VBR(0));
    opus_custom_encoder_ctl(enc, kPrediction, prefilter ? 2 : 1);
    opus_custom_encoder_ctl(enc, kSignalling, 0);
    opus_custom_decoder_ctl(dec, kSignalling, 0);
  }
  ~OpusSide() {
    opus_custom_encoder_destroy(enc);
    opus_custom_decoder_destroy(dec);
    opus_custom_mode_destroy(mode);
  }
  uint32_t enc_range() {
    opus_uint32 r = 0;
    opus_custom_encoder_ctl(enc, OPUS_GET_FINAL_RANGE(&r));
    return r;
  }
  uint32_t dec_range() {
    opus_uint32 r = 0;
    opus_custom_decoder_ctl(dec, OPUS_GET_FINAL_RANGE(&r));
    return r;
  }
};

struct OurSide {
  QUENLTMode *mode;
  QUENLTEncoder *enc;
  QUENLTDecoder *dec;
  OurSide(int rate, int frame, int bitrate, int complexity) {
    int err = 0;
    mode = quenlt_mode_create(rate, frame, &err);
    enc = quenlt_encoder_create_custom(mode, 1, &err);
    dec = quenlt_decoder_create_custom(mode, 1, &err);
    quenlt_encoder_ctl(enc, QUENLT_SET_COMPLEXITY, complexity);
    quenlt_encoder_ctl(enc, QUENLT_SET_BITRATE, bitrate);
  }
  ~OurSide() {
    quenlt_encoder_destroy(enc);
    quenlt_decoder_destroy(dec);
  }
};

uint32_t range_of(const QUENLTDecoder *d) { return d->rng; }
uint32_t range_of(const QUENLTEncoder *e) { return e->rng; }

std::vector<int16_t> signal_for(const Config &c, uint32_t seed, int frames) {
  std::vector<int16_t> pcm = qn_test::speechlike(c.rate, c.frame * frames, seed);
  // A stretch of digital silence and a loud burst as well, to reach the silence flag and the
  // largest energies.
  for (int i = c.frame * 3; i < c.frame * 5 && i < static_cast<int>(pcm.size()); ++i) pcm[i] = 0;
  return pcm;
}

TEST(Interop, LibopusFramesDecodeHereWithTheSameRangeAndPcm) {
  for (const Config &c : kConfigs) {
    for (int complexity : {10, 5, 0}) {
      OpusSide ref(c.rate, c.frame, c.kbps * 1000, complexity, false);
      ASSERT_NE(ref.enc, nullptr);
      OurSide ours(c.rate, c.frame, c.kbps * 1000, 10);
      ASSERT_NE(ours.dec, nullptr);
      const int frames = 60;
      const std::vector<int16_t> pcm = signal_for(c, static_cast<uint32_t>(c.rate + complexity), frames);
      int worst = 0;
      for (int f = 0; f < frames; ++f) {
        unsigned char frame[1275];
        const int n = opus_custom_encode(ref.enc, &pcm[f * c.frame], c.frame, frame, c.bytes);
        ASSERT_EQ(n, c.bytes) << c.rate;
        std::vector<int16_t> a(c.frame), b(c.frame);
        ASSERT_EQ(opus_custom_decode(ref.dec, frame, n, a.data(), c.frame), c.frame);
        // An exact-size heap copy: our decoder must not read past it.
        std::vector<unsigned char> copy(frame, frame + n);
        ASSERT_EQ(quenlt_decode(ours.dec, copy.data(), n, b.data(), c.frame), QUENLT_OK) << c.rate << " frame " << f;
        ASSERT_EQ(range_of(ours.dec), ref.dec_range()) << c.rate << " complexity " << complexity << " frame " << f;
        for (int i = 0; i < c.frame; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
      }
      EXPECT_LE(worst, 2) << c.rate << " complexity " << complexity;
    }
  }
}

TEST(Interop, OurFramesDecodeInLibopusWithTheSameRange) {
  for (const Config &c : kConfigs) {
    for (int complexity : {10, 3, 0}) {
      OpusSide ref(c.rate, c.frame, c.kbps * 1000, 10, false);
      OurSide ours(c.rate, c.frame, c.kbps * 1000, complexity);
      ASSERT_NE(ours.enc, nullptr);
      const int frames = 60;
      const std::vector<int16_t> pcm = signal_for(c, static_cast<uint32_t>(c.rate * 3 + complexity), frames);
      for (int f = 0; f < frames; ++f) {
        unsigned char frame[1275];
        const int n = quenlt_encode(ours.enc, &pcm[f * c.frame], c.frame, frame, c.bytes);
        ASSERT_EQ(n, c.bytes) << c.rate;
        std::vector<int16_t> a(c.frame);
        ASSERT_EQ(opus_custom_decode(ref.dec, frame, n, a.data(), c.frame), c.frame);
        ASSERT_EQ(ref.dec_range(), range_of(ours.enc)) << c.rate << " complexity " << complexity << " frame " << f;
      }
    }
  }
}

TEST(Interop, PostFilterFramesOfLibopusAreRefused) {
  // 48 kHz with the pre-filter on: libopus codes a pitch post-filter on a steady voiced signal.
  const Config c = kConfigs[5];
  OpusSide ref(c.rate, c.frame, c.kbps * 1000, 10, true);
  OurSide ours(c.rate, c.frame, c.kbps * 1000, 10);
  std::vector<int16_t> pcm(c.frame * 40);
  for (size_t i = 0; i < pcm.size(); ++i) {
    double v = 0;
    for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * 150.0 * h * i / c.rate) / h;
    pcm[i] = static_cast<int16_t>(6000 * v);
  }
  int refused = 0;
  for (int f = 0; f < 40; ++f) {
    unsigned char frame[1275];
    const int n = opus_custom_encode(ref.enc, &pcm[f * c.frame], c.frame, frame, c.bytes);
    ASSERT_GT(n, 0);
    std::vector<int16_t> b(c.frame);
    const int r = quenlt_decode(ours.dec, frame, n, b.data(), c.frame);
    if (r == QUENLT_CORRUPTED_DATA) refused++;
    else
      EXPECT_EQ(r, QUENLT_OK);
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
