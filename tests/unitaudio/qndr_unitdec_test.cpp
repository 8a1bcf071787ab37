// The unit-audio decoder over both coded codecs: at every rate each codec serves, a decoder made
// through the interface gives the codec's own delay, frame size, samples and positions (whole
// stretches and ranges with warm-up, after a reset as when new); codecs without an
// implementation and rates a codec refuses give no decoder; null is tolerated everywhere.
#include "unitaudio/qndr_unitdec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unitaudio/qndr_celt.h"
#include "unitaudio/qndr_opus.h"
#include "tests/unitaudio/coding_check.h"

namespace {

using uatest::rate_table;
using uatest::stderr_of;

struct Case {
  int32_t codec;
  int32_t rate;
};

// Every rate of the table for the unit-audio codec; the rates Opus serves.
std::vector<Case> cases() {
  std::vector<Case> out;
  for (const auto &r : rate_table()) out.push_back({8, r.rate});
  for (int32_t rate : {8000, 16000, 44100, 48000}) out.push_back({16, rate});
  return out;
}

std::vector<unsigned char> encode(const Case &c, const std::vector<int16_t> &pcm) {
  const unsigned char *s = nullptr;
  int64_t n = 0;
  std::vector<unsigned char> out;
  if (c.codec == 8) {
    QNDR_celtenc *e = QNDR_celtenc_new(10, 8, c.rate);
    EXPECT_EQ(QNDR_audmgr_celt_encode(e, pcm.data(), 2 * static_cast<int64_t>(pcm.size())), 1);
    s = QNDR_audmgr_celt_encode_compressed(e);
    n = QNDR_audmgr_celt_encode_compressed_filled(e);
    out.assign(s, s + n);
    QNDR_celtenc_delete(e);
  } else {
    QNDR_opusenc *e = QNDR_opusenc_new(10, 16, c.rate);
    EXPECT_EQ(QNDR_audmgr_opus_encode(e, pcm.data(), 2 * static_cast<int64_t>(pcm.size())), 1);
    s = QNDR_audmgr_opus_encode_compressed(e);
    n = QNDR_audmgr_opus_encode_compressed_filled(e);
    out.assign(s, s + n);
    QNDR_opusenc_delete(e);
  }
  return out;
}

// The codec's own decode of the range, by a decoder of its own family made for it.
int32_t own_decode(const Case &c, const std::vector<unsigned char> &stream, int32_t start,
                   int32_t extent, QNDR_abuf *buf, int32_t *delay, int32_t *frame) {
  const int32_t n = static_cast<int32_t>(stream.size());
  int32_t at;
  if (c.codec == 8) {
    QNDR_celtdec *d = QNDR_celtdec_new(8, c.rate);
    at = QNDR_audmgr_celt_decode(d, stream.data(), n, start, extent, buf);
    *delay = d->delay;
    *frame = d->frame_size;
    QNDR_celtdec_delete(d);
  } else {
    QNDR_opusdec *d = QNDR_opusdec_new(16, c.rate);
    at = QNDR_audmgr_opus_decode(d, stream.data(), n, start, extent, buf);
    *delay = d->delay;
    *frame = d->frame_size;
    QNDR_opusdec_delete(d);
  }
  return at;
}

int32_t frame_of(int32_t rate) {
  for (const auto &r : rate_table())
    if (r.rate == rate) return r.frame;
  return 512;
}

std::vector<int16_t> samples_of(const QNDR_abuf *b) { return std::vector<int16_t>(b->wav, b->wav + b->wav_sz); }

TEST(QndrUnitdec, EachCodecDecodesThroughTheInterfaceAsByItsOwnFunctions) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(testing::Message() << "codec " << c.codec << " rate " << c.rate);
    const int32_t frame = frame_of(c.rate);
    const std::vector<int16_t> pcm = qn_test::speechlike(c.rate, 45 * frame + frame / 3, 7u + c.rate);
    const std::vector<unsigned char> stream = encode(c, pcm);
    const int32_t n = static_cast<int32_t>(stream.size());
    QNDR_unitdec *d = QNDR_unitdec_new(c.codec, c.rate);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->codec, c.codec);
    EXPECT_EQ(d->srate, c.rate);
    EXPECT_EQ(QNDR_unitdec_frame_size(d), frame);
    // The whole stretch, a range from the start and ranges with warm-up inside it, one after
    // the other on one decoder reset in between, against a fresh decoder of the codec's own.
    const std::vector<std::pair<int32_t, int32_t>> ranges = {
        {0, 0}, {0, 3 * frame}, {30 * frame + 11, 0}, {25 * frame, 4 * frame}, {44 * frame, frame}};
    for (const auto &r : ranges) {
      SCOPED_TRACE(testing::Message() << "start " << r.first << " extent " << r.second);
      QNDR_abuf *mine = QNDR_abuf_new(c.rate);
      QNDR_abuf *theirs = QNDR_abuf_new(c.rate);
      ASSERT_EQ(QNDR_unitdec_reset(d), 1);
      const int32_t at = QNDR_unitdec_decode(d, stream.data(), n, r.first, r.second, mine);
      int32_t delay = 0, own_frame = 0;
      const int32_t want = own_decode(c, stream, r.first, r.second, theirs, &delay, &own_frame);
      EXPECT_EQ(at, want);
      EXPECT_EQ(QNDR_unitdec_delay(d), delay);
      EXPECT_EQ(own_frame, frame);
      EXPECT_GT(mine->wav_sz, 0);
      EXPECT_EQ(samples_of(mine), samples_of(theirs));
      QNDR_abuf_delete(mine);
      QNDR_abuf_delete(theirs);
    }
    QNDR_unitdec_delete(d);
  }
}

TEST(QndrUnitdec, TheDelayOfEachCodecIsItsOwn) {
  // The unit-audio codec's delay is its mode's overlap, Opus's libopus's look-ahead: the two
  // differ at a rate both serve, so a decoder that answered with the other's would show.
  for (const auto &r : rate_table()) {
    QNDR_unitdec *d = QNDR_unitdec_new(8, r.rate);
    ASSERT_NE(d, nullptr) << r.rate;
    EXPECT_EQ(QNDR_unitdec_delay(d), r.celt_delay) << r.rate;
    QNDR_unitdec_delete(d);
  }
  QNDR_unitdec *celt = QNDR_unitdec_new(8, 16000);
  QNDR_unitdec *opus = QNDR_unitdec_new(16, 16000);
  QNDR_opusdec *own = QNDR_opusdec_new(16, 16000);
  ASSERT_TRUE(celt && opus && own);
  EXPECT_EQ(QNDR_unitdec_delay(opus), own->delay);
  EXPECT_NE(QNDR_unitdec_delay(opus), QNDR_unitdec_delay(celt));
  QNDR_opusdec_delete(own);
  QNDR_unitdec_delete(celt);
  QNDR_unitdec_delete(opus);
}

TEST(QndrUnitdec, OnlyCodedCodecsAtRatesTheyServeGetADecoder) {
  // PCM (0), the stores that keep no audio (1 to 3) and unknown ids have no decoder.
  for (int32_t codec : {0, 1, 2, 3, 7, 9, 15, 17, -8})
    EXPECT_EQ(QNDR_unitdec_new(codec, 16000), nullptr) << codec;
  // Opus refuses 22050 Hz and says why; the unit-audio codec serves it.
  QNDR_unitdec *d = reinterpret_cast<QNDR_unitdec *>(1);
  const std::string err = stderr_of([&] { d = QNDR_unitdec_new(16, 22050); });
  EXPECT_EQ(d, nullptr);
  EXPECT_NE(err.find("ERROR: Failed to create Opus custom decoder"), std::string::npos) << err;
  d = QNDR_unitdec_new(8, 22050);
  EXPECT_NE(d, nullptr);
  QNDR_unitdec_delete(d);
}

TEST(QndrUnitdec, TheCodecsDecoderIsReachableForTheSpectralMode) {
  QNDR_unitdec *celt = QNDR_unitdec_new(8, 16000);
  QNDR_unitdec *opus = QNDR_unitdec_new(16, 16000);
  ASSERT_TRUE(celt && opus);
  QNDR_celtdec *c = QNDR_unitdec_celtdec(celt);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->delay, QNDR_unitdec_delay(celt));
  EXPECT_EQ(QNDR_celtdec_set_spectral(c), 1);
  EXPECT_EQ(QNDR_unitdec_celtdec(opus), nullptr);
  EXPECT_EQ(QNDR_unitdec_celtdec(nullptr), nullptr);
  QNDR_unitdec_delete(celt);  // frees the installed outputs with the codec's decoder
  QNDR_unitdec_delete(opus);
}

TEST(QndrUnitdec, ANullDecoderIsTolerated) {
  QNDR_abuf *buf = QNDR_abuf_new(16000);
  const unsigned char frame[2] = {1, 0};
  QNDR_unitdec_delete(nullptr);
  EXPECT_EQ(QNDR_unitdec_reset(nullptr), 0);
  EXPECT_EQ(QNDR_unitdec_decode(nullptr, frame, 2, 0, 0, buf), 0);
  EXPECT_EQ(buf->wav_sz, 0);
  EXPECT_EQ(QNDR_unitdec_delay(nullptr), 0);
  EXPECT_EQ(QNDR_unitdec_frame_size(nullptr), 0);
  QNDR_abuf_delete(buf);
}

}  // namespace
