// Unit-audio codec coding of unit audio: the rate table and delays against the codec's own modes,
// frame counts and sizes, range decoding with warm-up from any position, damaged streams, the
// spectral mode's band and coefficient output, and round trips of speech-like stretches at every
// rate of the table against a stated signal-to-noise bar.
#include "unitaudio/qndr_celt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/qntp_floatarray.h"
#include "foundation/qntp_intarray.h"
#include "tests/unitaudio/coding_check.h"

namespace {

using uatest::frame_lengths;
using uatest::rate_table;
using uatest::snr_db;
using uatest::stderr_of;

// The bar of each rate (dB over the whole stretch after its first frame); measured on these
// stretches: 16.0, 15.3, 17.4, 18.5, 19.6 and 20.1 dB.
double bar_of(int32_t rate) {
  switch (rate) {
    case 8000: return 13.0;
    case 16000: return 13.0;
    case 22050: return 15.0;
    case 32000: return 16.0;
    case 44100: return 17.0;
    default: return 18.0;
  }
}

struct Coded {
  std::vector<unsigned char> stream;
  std::vector<int16_t> pcm;
};

Coded encode(int32_t rate, int32_t samples, uint32_t seed) {
  Coded c;
  c.pcm = qn_test::speechlike(rate, samples, seed);
  QNDR_celtenc *e = QNDR_celtenc_new(10, 8, rate);
  EXPECT_NE(e->state, nullptr) << rate;
  EXPECT_EQ(QNDR_audmgr_celt_encode(e, c.pcm.data(), 2 * static_cast<int64_t>(c.pcm.size())), 1);
  const unsigned char *s = QNDR_audmgr_celt_encode_compressed(e);
  c.stream.assign(s, s + QNDR_audmgr_celt_encode_compressed_filled(e));
  QNDR_celtenc_delete(e);
  return c;
}

TEST(QndrCelt, TheRateTableAndTheDelays) {
  for (const auto &r : rate_table()) {
    QNDR_celtenc *e = QNDR_celtenc_new(10, 8, r.rate);
    ASSERT_NE(e->state, nullptr) << r.rate;
    EXPECT_EQ(e->frame_size, r.frame);
    EXPECT_EQ(e->bytes_per_frame, r.celt_bytes) << r.rate;
    QNDR_celtdec *d = QNDR_celtdec_new(8, r.rate);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->delay, r.celt_delay) << r.rate;
    // The rule is the mode's overlap, its look-ahead.
    int32_t lookahead = 0;
    ASSERT_EQ(quenlt_mode_info(d->mode, QUENLT_GET_LOOKAHEAD, &lookahead), QUENLT_OK);
    EXPECT_EQ(d->delay, lookahead) << r.rate;
    // Every frame takes exactly the bytes of the table at constant bit rate.
    const std::vector<int16_t> pcm = qn_test::speechlike(r.rate, r.frame * 6, 1);
    ASSERT_EQ(QNDR_audmgr_celt_encode(e, pcm.data(), 2 * static_cast<int64_t>(pcm.size())), 1);
    for (int n : frame_lengths(e->out, e->out_used)) EXPECT_EQ(n, r.celt_bytes) << r.rate;
    QNDR_celtdec_delete(d);
    QNDR_celtenc_delete(e);
  }
  // Any other rate: 512 samples at 48 kbit/s.
  QNDR_celtenc *e = QNDR_celtenc_new(10, 8, 24000);
  EXPECT_EQ(e->frame_size, 512);
  EXPECT_EQ(e->bytes_per_frame, 128);  // (48000 x 512 / 24000 + 4) / 8
  QNDR_celtenc_delete(e);
  QNDR_celtdec *d = QNDR_celtdec_new(8, 24000);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->delay, 64);  // 512 x 75 >= 24000: 512 >> 3
  QNDR_celtdec_delete(d);
}

TEST(QndrCelt, FrameCounts) {
  QNDR_celtenc *e = QNDR_celtenc_new(10, 8, 16000);
  const std::vector<int16_t> pcm = qn_test::speechlike(16000, 1000, 3);
  const std::pair<int64_t, size_t> cases[] = {{320, 2}, {319, 1}, {0, 1}, {961, 4}};
  for (const auto &c : cases) {
    ASSERT_EQ(QNDR_audmgr_celt_encode(e, pcm.data(), 2 * c.first), 1);
    EXPECT_EQ(frame_lengths(e->out, e->out_used).size(), c.second) << c.first;
    EXPECT_EQ(e->out_used, static_cast<int64_t>(c.second) * 76);
  }
  QNDR_celtdec *d = QNDR_celtdec_new(8, 16000);
  QNDR_abuf *buf = QNDR_abuf_new(16000);
  EXPECT_EQ(TEMP_celt_decode_test(d, e, buf), -40);
  EXPECT_EQ(buf->wav_sz, 4 * 320);
  QNDR_abuf_delete(buf);
  QNDR_celtdec_delete(d);
  QNDR_celtenc_delete(e);
}

TEST(QndrCelt, RefusalsAndFailures) {
  // A rate the codec makes no mode for (short blocks over 1/300 s at 11025 Hz and 512 samples).
  QNDR_celtenc *e = nullptr;
  EXPECT_EQ(stderr_of([&] { e = QNDR_celtenc_new(10, 8, 11025); }),
            "ERROR: failed to create Celt mode, message 'invalid mode'\n");
  EXPECT_EQ(e->state, nullptr);
  const std::vector<int16_t> pcm(1000, 7);
  EXPECT_EQ(QNDR_audmgr_celt_encode(e, pcm.data(), 2000), 0);
  QNDR_celtenc_delete(e);
  QNDR_celtdec *d = reinterpret_cast<QNDR_celtdec *>(1);
  EXPECT_EQ(stderr_of([&] { d = QNDR_celtdec_new(8, 11025); }),
            "ERROR: failed to create Celt mode, message 'invalid mode'\n");
  EXPECT_EQ(d, nullptr);
  // Codecs other than 8 give objects without state.
  e = QNDR_celtenc_new(10, 16, 16000);
  EXPECT_EQ(e->state, nullptr);
  QNDR_celtenc_delete(e);
  d = QNDR_celtdec_new(0, 16000);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->state, nullptr);
  EXPECT_EQ(QNDR_celtdec_reset(d), 0);
  EXPECT_EQ(QNDR_celtdec_set_spectral(d), 0);
  QNDR_celtdec_delete(d);
  // A frame the codec refuses is a failed encoding, with nothing left in the stream.
  e = QNDR_celtenc_new(10, 8, 16000);
  e->bytes_per_frame = 1;
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(QNDR_audmgr_celt_encode(e, pcm.data(), 2000), 0); }),
            "ERROR: Celt failed with message 'invalid argument' while encoding. Aborting.\n");
  EXPECT_EQ(QNDR_audmgr_celt_encode_compressed_filled(e), 0);
  QNDR_celtenc_delete(e);
  QNDR_celtenc_delete(nullptr);
  QNDR_celtdec_delete(nullptr);
  EXPECT_EQ(QNDR_audmgr_celt_decode(nullptr, nullptr, 0, 0, 0, nullptr), 0);
}

TEST(QndrCelt, RangesAndTheirResults) {
  const Coded c = encode(16000, 320 * 60, 9);
  const int32_t n = static_cast<int32_t>(c.stream.size());
  QNDR_celtdec *d = QNDR_celtdec_new(8, 16000);
  QNDR_abuf *buf = QNDR_abuf_new(16000);
  EXPECT_EQ(QNDR_audmgr_celt_decode(d, c.stream.data(), 0, 0, 0, buf), -40);
  EXPECT_EQ(QNDR_audmgr_celt_decode(d, c.stream.data(), -5, 0, 0, buf), -40);
  EXPECT_EQ(buf->wav_sz, 0);
  EXPECT_EQ(QNDR_audmgr_celt_decode(d, c.stream.data(), n, 0, 0, buf), -40);
  EXPECT_EQ(buf->wav_sz, 61 * 320);
  QNDR_celtdec_reset(d);
  QNDR_abuf_clear(buf);
  EXPECT_EQ(QNDR_audmgr_celt_decode(d, c.stream.data(), n, 30 * 320, 0, buf), 10 * 320 - 40);
  EXPECT_EQ(buf->wav_sz, 51 * 320);
  QNDR_celtdec_reset(d);
  QNDR_abuf_clear(buf);
  EXPECT_EQ(QNDR_audmgr_celt_decode(d, c.stream.data(), n, 30 * 320, 5 * 320, buf), 10 * 320 - 40);
  EXPECT_EQ(buf->wav_sz, 27 * 320);
  QNDR_abuf_delete(buf);
  QNDR_celtdec_delete(d);
}

TEST(QndrCelt, DamagedStreams) {
  const Coded c = encode(16000, 320 * 10, 2);
  QNDR_celtdec *d = QNDR_celtdec_new(8, 16000);
  QNDR_abuf *buf = QNDR_abuf_new(16000);
  // Length bytes that run past the stream, at every cut: the frames before the cut decode.
  for (int32_t cut = 1; cut < static_cast<int32_t>(c.stream.size()); cut += 7) {
    std::vector<unsigned char> part(c.stream.begin(), c.stream.begin() + cut);
    QNDR_celtdec_reset(d);
    QNDR_abuf_clear(buf);
    const std::string err = stderr_of([&] { QNDR_audmgr_celt_decode(d, part.data(), cut, 0, 0, buf); });
    EXPECT_EQ(err, cut % 76 == 0 ? "" : "ERROR: Celt decode error, corrupted stream?\n") << cut;
    EXPECT_EQ(buf->wav_sz, cut / 76 * 320) << cut;
  }
  // A frame the codec refuses (the first three-byte frame ending in 0, in byte order, that a
  // fresh decoder reads as corrupted, such as one with the post-filter flag set): decoding stops
  // before it is counted.
  unsigned char refused[3] = {0, 0, 0};
  bool found = false;
  for (int v = 0; v < 65536 && !found; ++v) {
    refused[0] = static_cast<unsigned char>(v >> 8);
    refused[1] = static_cast<unsigned char>(v & 0xff);
    int16_t pcm[320];
    QNDR_celtdec_reset(d);
    found = quenlt_decode(d->state, refused, 3, pcm, 320) == QUENLT_CORRUPTED_DATA;
  }
  ASSERT_TRUE(found);
  std::vector<unsigned char> bad(c.stream.begin(), c.stream.begin() + 2 * 76);
  bad.push_back(3);
  bad.insert(bad.end(), refused, refused + 3);
  QNDR_celtdec_reset(d);
  QNDR_abuf_clear(buf);
  std::string err = stderr_of([&] {
    QNDR_audmgr_celt_decode(d, bad.data(), static_cast<int32_t>(bad.size()), 0, 0, buf);
  });
  EXPECT_EQ(err, "ERROR: Celt decode error, corrupted stream?\n");
  EXPECT_EQ(buf->wav_sz, 2 * 320);
  QNDR_abuf_delete(buf);
  QNDR_celtdec_delete(d);
}

TEST(QndrCelt, RoundTripsMeetTheBarAtEveryRate) {
  for (const auto &r : rate_table()) {
    const int32_t samples = r.rate * 3;
    const Coded c = encode(r.rate, samples, 11);
    QNDR_celtdec *d = QNDR_celtdec_new(8, r.rate);
    QNDR_abuf *buf = QNDR_abuf_new(r.rate);
    const int32_t at = QNDR_audmgr_celt_decode(d, c.stream.data(), static_cast<int32_t>(c.stream.size()), 0, 0, buf);
    EXPECT_EQ(at, -r.celt_delay);
    EXPECT_GT(snr_db(c.pcm, buf, at, r.frame, samples), bar_of(r.rate)) << r.rate;
    QNDR_abuf_delete(buf);
    QNDR_celtdec_delete(d);
  }
}

TEST(QndrCelt, AnyStartDecodesAsTheWholeStreamDoes) {
  for (const auto &r : rate_table()) {
    const int32_t samples = r.rate * 3;
    const Coded c = encode(r.rate, samples, 12);
    const int32_t n = static_cast<int32_t>(c.stream.size());
    QNDR_celtdec *d = QNDR_celtdec_new(8, r.rate);
    QNDR_abuf *whole = QNDR_abuf_new(r.rate);
    const int32_t at0 = QNDR_audmgr_celt_decode(d, c.stream.data(), n, 0, 0, whole);
    std::vector<int16_t> ref(static_cast<size_t>(samples), 0);
    for (int32_t i = 0; i < samples; ++i)
      if (i - at0 >= 0 && i - at0 < whole->wav_sz) ref[static_cast<size_t>(i)] = whole->wav[i - at0];
    for (int32_t start : {r.frame * 21 + 5, samples / 2 + 1, samples / 3 - r.frame / 3, samples - r.frame}) {
      QNDR_celtdec_reset(d);
      QNDR_abuf *part = QNDR_abuf_new(r.rate);
      const int32_t extent = r.frame * 3 / 2;
      const int32_t at = QNDR_audmgr_celt_decode(d, c.stream.data(), n, start, extent, part);
      EXPECT_EQ((at + r.celt_delay) % r.frame, 0);
      EXPECT_GE(at + part->wav_sz, std::min(start + extent, samples)) << r.rate;
      const int32_t to = std::min(start + extent, samples);
      EXPECT_GT(snr_db(ref, part, at, start, to), 30.0) << r.rate << " " << start;
      EXPECT_GT(snr_db(c.pcm, part, at, start, to) + 1.0, snr_db(c.pcm, whole, at0, start, to)) << r.rate;
      QNDR_abuf_delete(part);
    }
    QNDR_abuf_delete(whole);
    QNDR_celtdec_delete(d);
  }
}

TEST(QndrCelt, AResetDecoderDecodesAsANewOne) {
  const Coded c = encode(22050, 22050, 13);
  const int32_t n = static_cast<int32_t>(c.stream.size());
  QNDR_celtdec *d = QNDR_celtdec_new(8, 22050);
  QNDR_celtdec *fresh = QNDR_celtdec_new(8, 22050);
  QNDR_abuf *a = QNDR_abuf_new(22050);
  QNDR_abuf *b = QNDR_abuf_new(22050);
  QNDR_audmgr_celt_decode(d, c.stream.data(), n, 0, 0, a);
  QNDR_abuf_clear(a);
  ASSERT_EQ(QNDR_celtdec_reset(d), 1);
  QNDR_audmgr_celt_decode(d, c.stream.data(), n, 0, 0, a);
  QNDR_audmgr_celt_decode(fresh, c.stream.data(), n, 0, 0, b);
  ASSERT_EQ(a->wav_sz, b->wav_sz);
  EXPECT_EQ(std::vector<int16_t>(a->wav, a->wav + a->wav_sz), std::vector<int16_t>(b->wav, b->wav + b->wav_sz));
  QNDR_abuf_delete(a);
  QNDR_abuf_delete(b);
  QNDR_celtdec_delete(d);
  QNDR_celtdec_delete(fresh);
}

TEST(QndrCelt, TheSpectralModeDeliversBandsAndCoefficients) {
  const Coded c = encode(16000, 320 * 40, 15);
  const int32_t n = static_cast<int32_t>(c.stream.size());
  QNDR_celtdec *d = QNDR_celtdec_new(8, 16000);
  ASSERT_EQ(QNDR_celtdec_set_spectral(d), 1);
  ASSERT_EQ(QNDR_celtdec_set_spectral(d), 1);  // installed once
  EXPECT_EQ(d->nbands, QNDR_celt_no_bands(d->state));
  QNDR_abuf *buf = QNDR_abuf_new(16000);
  buf->nbands = d->nbands;
  EXPECT_EQ(QNDR_audmgr_celt_decode(d, c.stream.data(), n, 30 * 320, 4 * 320, buf), 10 * 320 - 40);
  EXPECT_EQ(buf->wav_sz, 0);  // samples discarded
  // The limit counts coefficients: 20 + 4 + 1 frames reach it, the 26th exceeds... after 25 + 1.
  const uint32_t frames = QNTP_intarray_sz(buf->frame_ends);
  EXPECT_EQ(frames, 26u);
  EXPECT_EQ(QNTP_floatarray_sz(buf->coefs), frames * 320);
  EXPECT_EQ(QNTP_floatarray_sz(buf->bands), frames * static_cast<uint32_t>(d->nbands));
  for (uint32_t k = 0; k < frames; ++k)
    EXPECT_EQ(QNTP_intarray_idx(buf->frame_ends, k), static_cast<int32_t>((k + 1) * 320));
  // Unit-norm band shapes: not all zero, none beyond 1 in magnitude.
  double energy = 0;
  for (uint32_t i = 0; i < QNTP_floatarray_sz(buf->coefs); ++i) {
    const float v = QNTP_floatarray_idx(buf->coefs, i);
    EXPECT_LE(v * v, 1.0f + 1e-4f);
    energy += static_cast<double>(v) * v;
  }
  EXPECT_GT(energy, 1.0);
  // A reset keeps the outputs.
  EXPECT_EQ(QNDR_celtdec_reset(d), 1);
  EXPECT_NE(d->bands, nullptr);
  QNDR_abuf_delete(buf);
  QNDR_celtdec_delete(d);
}

}  // namespace
