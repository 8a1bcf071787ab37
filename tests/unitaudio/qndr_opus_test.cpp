// Opus coding of unit audio: the rate table, frame counts, refused rates with their messages,
// decoder delays against libopus's own answers, range decoding with warm-up, the stream walk on
// damaged streams, round trips of speech-like stretches at every served rate against a stated
// signal-to-noise bar, and standard-interface streams wrapped in Ogg and decoded by opusdec
// (opus-tools) with the same final range frame by frame.
#include "unitaudio/qndr_opus.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/qn_test_files.h"
#include "tests/unitaudio/coding_check.h"
#include "tests/unitaudio/ogg_opus.h"

namespace {

using uatest::frame_lengths;
using uatest::rate_table;
using uatest::snr_db;
using uatest::stderr_of;

// Every rate the two libopus interfaces serve, with the bar its round trip must clear (dB, over
// the whole stretch after the first frame). Opus keeps the waveform only roughly at these low
// rates: the standard interface codes 8 and 16 kHz speech with its linear-prediction layer, which
// preserves the spectrum rather than the samples.
struct Served {
  int32_t rate;
  bool custom;
  double snr_bar;
};
// Measured on the stretches below: 9.2, 11.4, 16.2 and 6.3 dB (at 48 kHz libopus's output lags
// its reported look-ahead by 3 samples, which costs about 4 dB of waveform match).
const Served kServed[] = {{8000, false, 7.0},
                          {16000, false, 9.0},
                          {44100, true, 13.0},
                          {48000, false, 5.0}};

std::vector<int16_t> stretch(int32_t rate, int32_t samples, uint32_t seed) {
  return qn_test::speechlike(rate, samples, seed);
}

struct Coded {
  std::vector<unsigned char> stream;
  std::vector<int16_t> pcm;
};

Coded encode(int32_t rate, int32_t samples, uint32_t seed) {
  Coded c;
  c.pcm = stretch(rate, samples, seed);
  QNDR_opusenc *e = QNDR_opusenc_new(10, 16, rate);
  EXPECT_NE(e->state, nullptr) << rate;
  EXPECT_EQ(QNDR_audmgr_opus_encode(e, c.pcm.data(), 2 * static_cast<int64_t>(c.pcm.size())), 1);
  const unsigned char *s = QNDR_audmgr_opus_encode_compressed(e);
  c.stream.assign(s, s + QNDR_audmgr_opus_encode_compressed_filled(e));
  QNDR_opusenc_delete(e);
  return c;
}

TEST(QndrOpus, TheRateTable) {
  for (const auto &r : rate_table()) {
    QNDR_opusenc *e = nullptr;
    stderr_of([&] { e = QNDR_opusenc_new(10, 16, r.rate); });
    EXPECT_EQ(e->frame_size, r.frame) << r.rate;
    EXPECT_EQ(e->bytes_per_frame, r.opus_bytes) << r.rate;
    QNDR_opusenc_delete(e);
  }
  // Any other rate: 512 samples at 48 kbit/s, and (48 x 512 x 2000) / 24000 = 2048 >= 2044.
  QNDR_opusenc *e = nullptr;
  stderr_of([&] { e = QNDR_opusenc_new(10, 16, 24000); });
  EXPECT_EQ(e->frame_size, 512);
  EXPECT_EQ(e->bytes_per_frame, 255);
  QNDR_opusenc_delete(e);
  e = QNDR_opusenc_new_bitrate(10, 16, 16000, 12);
  EXPECT_EQ(e->bytes_per_frame, 60);  // (12 x 320 x 2000 / 16000 + 4) / 8
  QNDR_opusenc_delete(e);
}

TEST(QndrOpus, FrameCountsOfAStretch) {
  QNDR_opusenc *e = QNDR_opusenc_new(10, 16, 16000);
  const std::vector<int16_t> pcm = stretch(16000, 1000, 3);
  struct Case {
    int64_t samples;
    size_t frames;
  } cases[] = {{320, 2}, {319, 1}, {0, 1}, {640, 3}, {1000, 4}};
  for (const Case &c : cases) {
    ASSERT_EQ(QNDR_audmgr_opus_encode(e, pcm.data(), 2 * c.samples), 1) << c.samples;
    const std::vector<int> f =
        frame_lengths(QNDR_audmgr_opus_encode_compressed(e), QNDR_audmgr_opus_encode_compressed_filled(e));
    EXPECT_EQ(f.size(), c.frames) << c.samples;
    for (int n : f) {
      EXPECT_GT(n, 0);
      EXPECT_LE(n, e->bytes_per_frame);
    }
  }
  // The whole output stream decoded.
  QNDR_opusdec *d = QNDR_opusdec_new(16, 16000);
  QNDR_abuf *buf = QNDR_abuf_new(16000);
  EXPECT_EQ(TEMP_opus_decode_test(d, e, buf), -d->delay);
  EXPECT_EQ(buf->wav_sz, 4 * 320);
  EXPECT_EQ(TEMP_opus_decode_test(d, nullptr, buf), 0);
  QNDR_abuf_delete(buf);
  QNDR_opusdec_delete(d);
  // An odd byte count drops its last byte; a negative one is refused with an empty stream.
  ASSERT_EQ(QNDR_audmgr_opus_encode(e, pcm.data(), 641), 1);  // 320 samples
  EXPECT_EQ(frame_lengths(e->out, e->out_used).size(), 2u);
  EXPECT_EQ(QNDR_audmgr_opus_encode(e, pcm.data(), -2), 0);
  EXPECT_EQ(QNDR_audmgr_opus_encode_compressed_filled(e), 0);
  QNDR_opusenc_delete(e);
}

TEST(QndrOpus, TheOutputBufferShrinksBackBetweenStretches) {
  QNDR_opusenc *e = QNDR_opusenc_new(10, 16, 8000);
  EXPECT_EQ(e->out_cap, 16000);
  // 30 s at 8 kHz: 1500 frames of up to 81 bytes, beyond the first 16000 bytes.
  const std::vector<int16_t> pcm = stretch(8000, 240000, 5);
  ASSERT_EQ(QNDR_audmgr_opus_encode(e, pcm.data(), 2 * static_cast<int64_t>(pcm.size())), 1);
  EXPECT_GT(e->out_used, 16000);
  EXPECT_EQ(e->out_cap % 16000, 0);
  EXPECT_GT(e->out_cap, e->out_used);
  ASSERT_EQ(QNDR_audmgr_opus_encode(e, pcm.data(), 320), 1);
  EXPECT_EQ(e->out_cap, 16000);
  QNDR_opusenc_delete(e);
}

TEST(QndrOpus, RatesTheCodecCannotServeAreRefused) {
  struct Case {
    int32_t rate;
    const char *encoder_message;
    const char *decoder_message;
  } cases[] = {
      {22050,
       "ERROR: failed to create Opus encoder - this sample rate is probably unsupported, message: "
       "'invalid argument'\n",
       "ERROR: Failed to create Opus custom decoder, message 'invalid argument'\n"},
      // Accepted by libopus at creation, but a 512-sample frame is no Opus frame: every encode
      // would fail.
      {12000,
       "ERROR: failed to create Opus encoder - this sample rate is probably unsupported, message: "
       "'invalid argument'\n",
       "ERROR: Failed to create Opus custom decoder, message 'invalid argument'\n"},
      {24000,
       "ERROR: failed to create Opus encoder - this sample rate is probably unsupported, message: "
       "'invalid argument'\n",
       "ERROR: Failed to create Opus custom decoder, message 'invalid argument'\n"},
      // The custom interface at 32000 Hz (see LibopusMisreadsItsOwnCustomFramesAt32k) and at
      // 50000 Hz and above, where libopus's decoder aborts.
      {32000, "ERROR: failed to create Opus mode, message 'invalid argument'\n",
       "ERROR: failed to create Opus custom mode, message 'invalid argument'\n"},
      {50000, "ERROR: failed to create Opus mode, message 'invalid argument'\n",
       "ERROR: failed to create Opus custom mode, message 'invalid argument'\n"},
      {96000, "ERROR: failed to create Opus mode, message 'invalid argument'\n",
       "ERROR: failed to create Opus custom mode, message 'invalid argument'\n"},
      {0,
       "ERROR: failed to create Opus encoder - this sample rate is probably unsupported, message: "
       "'invalid argument'\n",
       "ERROR: Failed to create Opus custom decoder, message 'invalid argument'\n"},
  };
  const std::vector<int16_t> pcm(2000, 100);
  for (const Case &c : cases) {
    QNDR_opusenc *e = nullptr;
    EXPECT_EQ(stderr_of([&] { e = QNDR_opusenc_new(10, 16, c.rate); }), c.encoder_message) << c.rate;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, nullptr) << c.rate;
    EXPECT_EQ(QNDR_audmgr_opus_encode(e, pcm.data(), 4000), 0) << c.rate;
    EXPECT_EQ(QNDR_audmgr_opus_encode_compressed_filled(e), 0);
    QNDR_opusenc_delete(e);
    QNDR_opusdec *d = reinterpret_cast<QNDR_opusdec *>(1);
    EXPECT_EQ(stderr_of([&] { d = QNDR_opusdec_new(16, c.rate); }), c.decoder_message) << c.rate;
    EXPECT_EQ(d, nullptr) << c.rate;
  }
  // A codec other than 8 or 16: objects without codec state and without a word.
  QNDR_opusenc *e = nullptr;
  QNDR_opusdec *d = nullptr;
  EXPECT_EQ(stderr_of([&] {
              e = QNDR_opusenc_new(10, 0, 16000);
              d = QNDR_opusdec_new(3, 16000);
            }),
            "");
  EXPECT_EQ(e->state, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->state, nullptr);
  QNDR_abuf *buf = QNDR_abuf_new(16000);
  const unsigned char frame[2] = {1, 1};
  EXPECT_EQ(QNDR_audmgr_opus_decode(d, frame, 2, 0, 0, buf), 0);
  QNDR_abuf_delete(buf);
  QNDR_opusenc_delete(e);
  QNDR_opusdec_delete(d);
  QNDR_opusenc_delete(nullptr);
  QNDR_opusdec_delete(nullptr);
  EXPECT_EQ(QNDR_opusdec_reset(nullptr), 0);
  EXPECT_EQ(QNDR_audmgr_opus_encode(nullptr, pcm.data(), 4), 0);
  EXPECT_EQ(QNDR_audmgr_opus_encode_compressed(nullptr), nullptr);
}

// libopus's own answers: the look-ahead of a standard encoder of the store's configuration, and
// the look-ahead a custom-mode decoder reports (a custom encoder answers the request with
// OPUS_UNIMPLEMENTED and leaves the value unwritten).
int32_t reference_delay(int32_t rate, int32_t frame, bool custom) {
  opus_int32 v = -1;
  int err = 0;
  if (custom) {
    OpusCustomMode *m = opus_custom_mode_create(rate, frame, &err);
    OpusCustomEncoder *enc = opus_custom_encoder_create(m, 1, &err);
    EXPECT_EQ(opus_custom_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&v)), OPUS_UNIMPLEMENTED);
    EXPECT_EQ(v, -1);
    opus_custom_encoder_destroy(enc);
    OpusCustomDecoder *dec = opus_custom_decoder_create(m, 1, &err);
    EXPECT_EQ(opus_custom_decoder_ctl(dec, OPUS_GET_LOOKAHEAD(&v)), OPUS_OK);
    opus_custom_decoder_destroy(dec);
    opus_custom_mode_destroy(m);
  } else {
    OpusEncoder *enc = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &err);
    EXPECT_EQ(opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&v)), OPUS_OK);
    opus_encoder_destroy(enc);
  }
  return v;
}

TEST(QndrOpus, DecoderDelaysAreLibopusLookAheads) {
  for (const Served &s : kServed) {
    QNDR_opusdec *d = QNDR_opusdec_new(16, s.rate);
    ASSERT_NE(d, nullptr) << s.rate;
    EXPECT_EQ(d->mode != nullptr, s.custom) << s.rate;
    const int32_t frame = d->frame_size;
    EXPECT_EQ(d->delay, reference_delay(s.rate, frame, s.custom)) << s.rate;
    EXPECT_GT(d->delay, 0);
    // Asked once per rate: a second decoder has the same delay and shares the custom mode.
    QNDR_opusdec *d2 = QNDR_opusdec_new(16, s.rate);
    EXPECT_EQ(d2->delay, d->delay);
    EXPECT_EQ(d2->mode, d->mode);
    QNDR_opusdec_delete(d2);
    QNDR_opusdec_delete(d);
  }
}

TEST(QndrOpus, DecodersOfManyThreadsShareTheCaches) {
  // Channels make their spurts' decoders on their own threads: the mode and delay of a rate are
  // made once and every decoder sees the same.
  std::vector<QNDR_opusdec *> made(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < made.size(); ++i)
    threads.emplace_back([&made, i] { made[i] = QNDR_opusdec_new(16, i % 2 ? 44100 : 8000); });
  for (std::thread &t : threads) t.join();
  for (size_t i = 0; i < made.size(); ++i) {
    ASSERT_NE(made[i], nullptr);
    EXPECT_EQ(made[i]->delay, made[i % 2]->delay);
    EXPECT_EQ(made[i]->mode, made[i % 2]->mode);
  }
  for (QNDR_opusdec *d : made) QNDR_opusdec_delete(d);
}

TEST(QndrOpus, RangesAndTheirResults) {
  const Coded c = encode(16000, 320 * 60, 9);
  const int32_t n = static_cast<int32_t>(c.stream.size());
  QNDR_opusdec *d = QNDR_opusdec_new(16, 16000);
  const int32_t delay = d->delay;
  QNDR_abuf *buf = QNDR_abuf_new(16000);
  // Length 0 decodes nothing.
  EXPECT_EQ(QNDR_audmgr_opus_decode(d, c.stream.data(), 0, 0, 0, buf), -delay);
  EXPECT_EQ(buf->wav_sz, 0);
  // The whole stream: 61 frames.
  EXPECT_EQ(QNDR_audmgr_opus_decode(d, c.stream.data(), n, 0, 0, buf), -delay);
  EXPECT_EQ(buf->wav_sz, 61 * 320);
  // From 30 frames on: the first 10 passed over, 51 decoded.
  QNDR_opusdec_reset(d);
  QNDR_abuf_clear(buf);
  EXPECT_EQ(QNDR_audmgr_opus_decode(d, c.stream.data(), n, 30 * 320, 0, buf), 10 * 320 - delay);
  EXPECT_EQ(buf->wav_sz, 51 * 320);
  // With an extent of 5 frames: decoding stops after the frame that takes the buffer past the
  // 20 frames of warm-up, the extent and one frame more.
  QNDR_opusdec_reset(d);
  QNDR_abuf_clear(buf);
  EXPECT_EQ(QNDR_audmgr_opus_decode(d, c.stream.data(), n, 30 * 320, 5 * 320, buf), 10 * 320 - delay);
  EXPECT_EQ(buf->wav_sz, 27 * 320);
  // Near the start nothing is passed over, and the limit still covers the extent.
  QNDR_opusdec_reset(d);
  QNDR_abuf_clear(buf);
  EXPECT_EQ(QNDR_audmgr_opus_decode(d, c.stream.data(), n, 5 * 320, 320, buf), -delay);
  EXPECT_EQ(buf->wav_sz, 23 * 320);
  QNDR_abuf_delete(buf);
  QNDR_opusdec_delete(d);
}

TEST(QndrOpus, ABufferOfAnotherRateTakesTheDecoders) {
  const Coded c = encode(8000, 800, 1);
  QNDR_opusdec *d = QNDR_opusdec_new(16, 8000);
  QNDR_abuf *buf = QNDR_abuf_new(16000);
  const int16_t old[3] = {1, 2, 3};
  QNDR_abuf_wav_extend(buf, 3);
  QNDR_abuf_set_wav(buf, old, 0);
  buf->wav_sz = 3;
  EXPECT_EQ(stderr_of([&] {
              QNDR_audmgr_opus_decode(d, c.stream.data(), static_cast<int32_t>(c.stream.size()), 0, 0,
                                      buf);
            }),
            "ERROR: ab->rate 16000 != 8000\n");
  EXPECT_EQ(buf->srate, 8000);
  EXPECT_EQ(buf->wav_sz, 6 * 160);  // cleared first: only the new frames
  QNDR_abuf_delete(buf);
  QNDR_opusdec_delete(d);
}

TEST(QndrOpus, DamagedStreamsStopWhereTheDamageIs) {
  const Coded c = encode(16000, 320 * 10, 2);
  const std::vector<int> f = frame_lengths(c.stream.data(), static_cast<int64_t>(c.stream.size()));
  ASSERT_EQ(f.size(), 11u);
  QNDR_opusdec *d = QNDR_opusdec_new(16, 16000);
  QNDR_abuf *buf = QNDR_abuf_new(16000);
  // Cut inside the fourth frame: its length byte runs past the stream.
  const int32_t cut = 1 + f[0] + 1 + f[1] + 1 + f[2] + 1 + f[3] / 2;
  std::vector<unsigned char> part(c.stream.begin(), c.stream.begin() + cut);
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(QNDR_audmgr_opus_decode(d, part.data(), cut, 0, 0, buf), -d->delay); }),
            "ERROR: Opus decode error 'corrupted stream', corrupted stream?\n");
  EXPECT_EQ(buf->wav_sz, 3 * 320);
  // A frame libopus refuses: a code-3 packet header claiming more frames than fit.
  std::vector<unsigned char> bad = {3, 0xfb, 0xff, 0xff};
  QNDR_opusdec_reset(d);
  QNDR_abuf_clear(buf);
  const std::string err = stderr_of([&] { QNDR_audmgr_opus_decode(d, bad.data(), 4, 0, 0, buf); });
  EXPECT_EQ(err.rfind("ERROR: Opus decode error '", 0), 0u) << err;
  EXPECT_EQ(buf->wav_sz, 0);
  QNDR_abuf_delete(buf);
  QNDR_opusdec_delete(d);
}

TEST(QndrOpus, AFailedFrameIsAFailedEncoding) {
  QNDR_opusenc *e = QNDR_opusenc_new(10, 16, 16000);
  const std::vector<int16_t> pcm = stretch(16000, 3200, 4);
  e->frame_size = 100;  // 6.25 ms: no Opus frame duration, so libopus refuses every frame
  std::string err;
  err = stderr_of([&] { EXPECT_EQ(QNDR_audmgr_opus_encode(e, pcm.data(), 6400), 0); });
  EXPECT_EQ(err, "ERROR: Opus failed with message 'invalid argument' while encoding. Aborting.\n");
  EXPECT_EQ(QNDR_audmgr_opus_encode_compressed_filled(e), 0);
  QNDR_opusenc_delete(e);
}

TEST(QndrOpus, RoundTripsMeetTheBar) {
  for (const Served &s : kServed) {
    const int32_t samples = s.rate * 3;
    const Coded c = encode(s.rate, samples, 11);
    QNDR_opusdec *d = QNDR_opusdec_new(16, s.rate);
    QNDR_abuf *buf = QNDR_abuf_new(s.rate);
    const int32_t at = QNDR_audmgr_opus_decode(d, c.stream.data(), static_cast<int32_t>(c.stream.size()), 0, 0, buf);
    EXPECT_EQ(at, -d->delay);
    const double snr = snr_db(c.pcm, buf, at, d->frame_size, samples);
    EXPECT_GT(snr, s.snr_bar) << s.rate;
    QNDR_abuf_delete(buf);
    QNDR_opusdec_delete(d);
  }
}

TEST(QndrOpus, AnyStartDecodesAsTheWholeStreamDoes) {
  for (const Served &s : kServed) {
    const int32_t samples = s.rate * 3;
    const Coded c = encode(s.rate, samples, 12);
    const int32_t n = static_cast<int32_t>(c.stream.size());
    QNDR_opusdec *d = QNDR_opusdec_new(16, s.rate);
    const int32_t frame = d->frame_size;
    QNDR_abuf *whole = QNDR_abuf_new(s.rate);
    const int32_t at0 = QNDR_audmgr_opus_decode(d, c.stream.data(), n, 0, 0, whole);
    for (int32_t start : {frame * 25 + 17, samples / 2 + 3, samples / 3 - frame / 2}) {
      QNDR_opusdec_reset(d);
      QNDR_abuf *part = QNDR_abuf_new(s.rate);
      const int32_t extent = frame * 2;
      const int32_t at = QNDR_audmgr_opus_decode(d, c.stream.data(), n, start, extent, part);
      // The buffer starts at a frame boundary 20 frames (or 19 and a part) before the start,
      // shifted by the delay, and reaches past the extent.
      EXPECT_EQ((at + d->delay) % frame, 0) << s.rate;
      EXPECT_LE(at + d->delay, start - 19 * frame) << s.rate;
      EXPECT_GE(at + part->wav_sz, start + extent) << s.rate;
      // After the warm-up the partial decode is the whole decode, near enough: the decoder
      // state has forgotten where it started. Judged on the decoded samples themselves.
      std::vector<int16_t> ref(static_cast<size_t>(samples), 0);
      for (int32_t i = 0; i < samples; ++i)
        if (i - at0 >= 0 && i - at0 < whole->wav_sz) ref[static_cast<size_t>(i)] = whole->wav[i - at0];
      const double agree = snr_db(ref, part, at, start, start + extent);
      EXPECT_GT(agree, 30.0) << s.rate << " " << start;
      QNDR_abuf_delete(part);
    }
    QNDR_abuf_delete(whole);
    QNDR_opusdec_delete(d);
  }
}

TEST(QndrOpus, AResetDecoderDecodesAsANewOne) {
  for (const Served &s : kServed) {
    const Coded c = encode(s.rate, s.rate, 13);
    const int32_t n = static_cast<int32_t>(c.stream.size());
    QNDR_opusdec *d = QNDR_opusdec_new(16, s.rate);
    QNDR_abuf *a = QNDR_abuf_new(s.rate);
    QNDR_abuf *b = QNDR_abuf_new(s.rate);
    QNDR_audmgr_opus_decode(d, c.stream.data(), n, 0, 0, a);
    ASSERT_EQ(QNDR_opusdec_reset(d), 1);
    QNDR_audmgr_opus_decode(d, c.stream.data(), n, 0, 0, b);
    ASSERT_EQ(a->wav_sz, b->wav_sz);
    EXPECT_EQ(std::vector<int16_t>(a->wav, a->wav + a->wav_sz), std::vector<int16_t>(b->wav, b->wav + b->wav_sz))
        << s.rate;
    QNDR_abuf_delete(a);
    QNDR_abuf_delete(b);
    QNDR_opusdec_delete(d);
  }
}

// The final ranges opusdec reports with --save-range, one per packet (the last number of each
// line).
std::vector<uint32_t> opusdec_ranges(const std::string &ogg_path, const std::string &ranges_path) {
  const std::string cmd = std::string(QN_OPUSDEC) + " --quiet --save-range " + ranges_path + " " + ogg_path +
                          " " + ogg_path + ".wav";
  EXPECT_EQ(qntest::run(cmd), 0) << cmd;
  std::vector<uint32_t> out;
  std::ifstream in(ranges_path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    out.push_back(static_cast<uint32_t>(std::strtoul(line.c_str() + comma + 1, nullptr, 10)));
  }
  return out;
}

TEST(QndrOpus, StandardStreamsDecodeInOpusdecWithTheSameRanges) {
  qntest::TempDir dir;
  for (const Served &s : kServed) {
    if (s.custom) continue;  // custom-mode frames are no Opus packets
    const Coded c = encode(s.rate, s.rate * 2 + 77, 14);
    QNDR_opusdec *d = QNDR_opusdec_new(16, s.rate);
    const int32_t frame = d->frame_size;
    uatest::OggOpusWriter ogg(static_cast<uint16_t>(d->delay * (48000 / s.rate)), static_cast<uint32_t>(s.rate));
    // Our decoder, frame by frame: each frame alone is a stream of one frame.
    std::vector<uint32_t> ours;
    QNDR_abuf *buf = QNDR_abuf_new(s.rate);
    size_t p = 0;
    const size_t frames = frame_lengths(c.stream.data(), static_cast<int64_t>(c.stream.size())).size();
    for (size_t k = 0; k < frames; ++k) {
      const int n = c.stream[p];
      ogg.packet(std::string(reinterpret_cast<const char *>(&c.stream[p + 1]), static_cast<size_t>(n)),
                 static_cast<uint32_t>(frame * (48000 / s.rate)), k + 1 == frames);
      QNDR_audmgr_opus_decode(d, &c.stream[p], 1 + n, 0, 0, buf);
      opus_uint32 r = 0;
      EXPECT_EQ(opus_decoder_ctl(static_cast<OpusDecoder *>(d->state), OPUS_GET_FINAL_RANGE(&r)), OPUS_OK);
      ours.push_back(r);
      p += 1 + n;
    }
    EXPECT_EQ(buf->wav_sz, static_cast<int32_t>(frames) * frame);
    const std::string path = dir.path + "/s" + std::to_string(s.rate) + ".opus";
    ASSERT_TRUE(qntest::write_file(path, ogg.bytes()));
    const std::vector<uint32_t> theirs = opusdec_ranges(path, path + ".ranges");
    EXPECT_EQ(theirs.size(), frames) << s.rate;
    EXPECT_EQ(theirs, ours) << s.rate;
    QNDR_abuf_delete(buf);
    QNDR_opusdec_delete(d);
  }
}

TEST(QndrOpus, LibopusMisreadsItsOwnCustomFramesAt32k) {
  // Why 32000 Hz is refused: libopus's custom-mode decoder turns its own encoder's 32 kHz frames
  // of speech into saturated noise, while at 44100 Hz the same configuration round-trips.
  for (int32_t rate : {32000, 44100}) {
    const int32_t frame = rate == 32000 ? 640 : 864;
    int err = 0;
    OpusCustomMode *m = opus_custom_mode_create(rate, frame, &err);
    OpusCustomEncoder *enc = opus_custom_encoder_create(m, 1, &err);
    OpusCustomDecoder *dec = opus_custom_decoder_create(m, 1, &err);
    ASSERT_EQ(opus_custom_encoder_ctl(enc, OPUS_SET_BITRATE(rate == 32000 ? 36000 : 42000)), OPUS_OK);
    ASSERT_EQ(opus_custom_encoder_ctl(enc, OPUS_SET_VBR(0)), OPUS_OK);
    const int frames = 100;
    const std::vector<int16_t> pcm = stretch(rate, frame * frames, 11);
    QNDR_abuf *out = QNDR_abuf_new(rate);
    QNDR_abuf_wav_extend(out, frame * frames);
    for (int f = 0; f < frames; ++f) {
      unsigned char data[256];
      const int n = opus_custom_encode(enc, &pcm[static_cast<size_t>(f * frame)], frame, data, 255);
      ASSERT_GT(n, 0);
      ASSERT_EQ(opus_custom_decode(dec, data, n, out->wav + f * frame, frame), frame);
    }
    out->wav_sz = frame * frames;
    const double snr = snr_db(pcm, out, -(frame / 8), frame, frame * (frames - 2));
    if (rate == 32000)
      EXPECT_LT(snr, 0.0);
    else
      EXPECT_GT(snr, 13.0);
    QNDR_abuf_delete(out);
    opus_custom_encoder_destroy(enc);
    opus_custom_decoder_destroy(dec);
    opus_custom_mode_destroy(m);
  }
}

}  // namespace
