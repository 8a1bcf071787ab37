// The unit-audio store: making stores of every codec, adding stretches and the refusals that
// leave nothing behind, retrieval of PCM without copies and never into the store, retrieval of
// coded stretches from any position with reused decoders, codec-8 stores at every rate against a
// signal-to-noise bar, the spectral mode, the image round trip and a table of corrupt images,
// audio left in the voice file, and the temporary file behind a store above 2^29 samples.
#include "unitaudio/qndr_audmgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_floatarray.h"
#include "foundation/qntp_intarray.h"
#include "tests/common/qn_test_files.h"
#include "tests/unitaudio/coding_check.h"
#include "tests/unitaudio/unitaudio_fixture.h"

namespace {

using uatest::rate_table;
using uatest::snr_db;
using uatest::stderr_of;
using uatest::StoreVoice;

std::vector<int16_t> speech(int32_t rate, int32_t n, uint32_t seed) { return qn_test::speechlike(rate, n, seed); }

TEST(QndrAudmgr, CodecsAndArguments) {
  for (int32_t codec : {0, 1, 2, 3, 8, 16}) {
    QNDR_audmgr *m = QNDR_audmgr_new_empty(codec, 3, 1000, 16000);
    ASSERT_NE(m, nullptr) << codec;
    EXPECT_EQ(m->built, 1);
    EXPECT_EQ(m->codec, codec);
    EXPECT_EQ(m->capacity, 3);
    EXPECT_EQ(m->count, 0);
    EXPECT_EQ(m->tmp_fd, -1);
    EXPECT_EQ(m->celtenc != nullptr, codec == 8);
    EXPECT_EQ(m->opusenc != nullptr, codec == 16);
    EXPECT_FLOAT_EQ(m->ctrl.max_warp, 1.1f);
    EXPECT_FLOAT_EQ(m->ctrl.min_warp, 0.9f);
    EXPECT_EQ(m->ctrl.smoothing, 0);
    EXPECT_EQ(m->ctrl.track_mode, 0);
    EXPECT_EQ(m->ctrl.cc_window, 0.0f);
    QNDR_audmgr_delete(m);
  }
  for (int32_t codec : {-1, 4, 5, 7, 9, 15, 17}) EXPECT_EQ(QNDR_audmgr_new_empty(codec, 3, 1000, 16000), nullptr);
  EXPECT_EQ(QNDR_audmgr_new_empty(0, -1, 1000, 16000), nullptr);
  EXPECT_EQ(QNDR_audmgr_new_empty(0, 3, -1, 16000), nullptr);
  EXPECT_EQ(QNDR_audmgr_new_empty(0, 3, 1000, 0), nullptr);
  QNDR_audmgr_delete(nullptr);
  EXPECT_EQ(QNDR_audmgr_add_audmgr(nullptr, 0, 1, 1, 16000), nullptr);
  EXPECT_EQ(QNDR_audmgr_addspt(nullptr, "a", 1, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(QNDR_audmgr_dspctrl(nullptr), nullptr);
  EXPECT_EQ(QNDR_audmgr_samplerate(nullptr), 0);
  EXPECT_EQ(QNDR_audmgr_get_spt(nullptr, nullptr, nullptr, "a", 1), 0);
  EXPECT_EQ(QNDR_audmgr_get_spt_part(nullptr, nullptr, nullptr, "a", 1, 0, 0), 0);
  EXPECT_EQ(QNDR_audmgr_silent_spurt(nullptr, nullptr), 0);
}

TEST(QndrAudmgr, TheRegistrationFillsItsEntriesAndNoOthers) {
  QNDR_voice_parts p = {};
  auto other = [](QNDR_abuf *) {};
  p.abuf_clear = other;  // a table that has the audio buffer's clear already keeps it
  QNDR_unitaudio_register_parts(&p);
  EXPECT_EQ(p.audmgr_delete, &QNDR_audmgr_delete);
  EXPECT_EQ(p.audmgr_release_file, &QNDR_audmgr_release_file);
  EXPECT_EQ(p.audmgr_samplerate, &QNDR_audmgr_samplerate);
  EXPECT_EQ(p.add_trans_mark_sil, &QNDR_add_trans_mark_sil);
  EXPECT_NE(p.pmdmgr_new, nullptr);
  EXPECT_NE(p.pmdmgr_set_target_type, nullptr);
  EXPECT_NE(p.pmdmgr_delete, nullptr);
  EXPECT_EQ(p.unitdec_delete, &QNDR_unitdec_delete);
  EXPECT_EQ(p.abuf_clear, static_cast<void (*)(QNDR_abuf *)>(other));
  EXPECT_EQ(p.abuf_delete, &QNDR_abuf_delete);
  EXPECT_EQ(p.ltcmgr_new, nullptr);
  EXPECT_EQ(p.featmgr_delete, nullptr);
  EXPECT_EQ(QNDR_unitaudio_parts()->audmgr_delete, &QNDR_audmgr_delete);
  QNDR_unitaudio_register_parts(nullptr);
}

TEST(QndrAudmgr, TheVoiceReachesItsStore) {
  StoreVoice sv(0, 4, 100, 22050);
  EXPECT_EQ(QNDR_audmgr_samplerate(sv.voice), 22050);
  EXPECT_EQ(QNDR_voice_samplerate(sv.voice), 22050);  // through the parts table
  EXPECT_EQ(sv.spurt->srate, 22050);
  QNDR_audmgr_ctrl *c = QNDR_audmgr_dspctrl(sv.voice);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c, &sv.store()->ctrl);
  EXPECT_EQ(sizeof(QNDR_audmgr_ctrl), 40u);
}

TEST(QndrAudmgr, CodecsOneToThreeKeepOnlyNames) {
  StoreVoice sv(3, 2, 0, 16000);
  const std::vector<int16_t> pcm = speech(16000, 500, 1);
  ASSERT_EQ(sv.add("u1", pcm, 1.5f, 2.5f), 1);
  EXPECT_EQ(sv.store()->lengths[0], 0u);
  EXPECT_EQ(sv.store()->audio_sz, 0);
  EXPECT_FLOAT_EQ(sv.store()->val_a[0], 1.5f);
  EXPECT_FLOAT_EQ(sv.store()->val_b[0], 2.5f);
  QNDR_abuf *buf = QNDR_abuf_new(16000);
  EXPECT_EQ(QNDR_audmgr_get_spt_part(sv.spurt, sv.store(), buf, "u1", -1, 0, 0), 1);
  EXPECT_EQ(buf->wav_sz, 0);
  EXPECT_EQ(QNDR_audmgr_get_spt_part(sv.spurt, sv.store(), buf, "u2", -1, 0, 0), 0);
  QNDR_abuf_delete(buf);
}

TEST(QndrAudmgr, RefusedStretchesLeaveNothingBehind) {
  struct Case {
    int32_t codec, rate;
    int64_t audio_capacity;
    const char *message;
  } cases[] = {
      {0, 16000, 300, "Audmgr: ran out of PCM buffer: big not added\n"},
      {8, 16000, 200, "Audmgr: ran out of Celt compression buffer: big not added\n"},
      {16, 16000, 200, "Audmgr: ran out of Opus compression buffer: big not added\n"},
      // A rate the Opus encoder cannot serve: every stretch fails to code.
      {16, 22050, 100000, "Audmgr: could not encode: big not added\n"},
  };
  for (const Case &c : cases) {
    StoreVoice sv(c.codec, 3, c.audio_capacity, c.rate);
    ASSERT_NE(sv.store(), nullptr);
    const std::vector<int16_t> small = speech(c.rate, 100, 1);
    const std::vector<int16_t> big = speech(c.rate, 4000, 2);
    if (c.rate == 16000) {
      ASSERT_EQ(sv.add("small", small), 1) << c.codec;
    }
    const int32_t count = sv.store()->count;
    const int64_t size = sv.store()->audio_sz;
    std::string err;
    err = stderr_of([&] { EXPECT_EQ(sv.add("big", big), 0) << c.codec; });
    EXPECT_EQ(sv.errors(), c.message) << c.codec;
    EXPECT_EQ(sv.store()->count, count);
    EXPECT_EQ(sv.store()->audio_sz, size);
    // No name left: the next stretch takes the next id, and the refused name can be added later.
    EXPECT_EQ(QNTP_dict_lookup_word(sv.store()->names, "big", 3), 0);
    QNDR_abuf *buf = QNDR_abuf_new(c.rate);
    EXPECT_EQ(QNDR_audmgr_get_spt_part(sv.spurt, sv.store(), buf, "big", -1, 0, 0), 0) << c.codec;
    QNDR_abuf_delete(buf);
    if (c.rate == 16000) {
      ASSERT_EQ(sv.add("next", small), 1);
      EXPECT_EQ(QNTP_dict_lookup_word(sv.store()->names, "next", 4), count + 1);
    }
  }
}

TEST(QndrAudmgr, NamesAndCapacity) {
  StoreVoice sv(0, 2, 1000, 16000);
  const std::vector<int16_t> a = speech(16000, 100, 1), b = speech(16000, 50, 2);
  EXPECT_EQ(sv.add("", a), 0);
  ASSERT_EQ(sv.add("a", a, 1, 2), 1);
  EXPECT_EQ(sv.add("a", b), 0);  // already present: nothing changes
  EXPECT_EQ(sv.store()->count, 1);
  EXPECT_EQ(sv.store()->audio_sz, 100);
  ASSERT_EQ(QNDR_audmgr_addspt(sv.voice, "bxyz", 1, b.data(), 100, 3, 4), 1);  // name "b"
  EXPECT_EQ(sv.store()->offsets[1], 100u);
  EXPECT_EQ(sv.store()->lengths[1], 50u);
  EXPECT_EQ(sv.add("c", b), 0);  // full
  EXPECT_EQ(QNDR_audmgr_addspt(sv.voice, "d", 1, b.data(), -2, 0, 0), 0);
  EXPECT_EQ(sv.store()->count, 2);
  // The coded form needs the store's codec.
  const unsigned char bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(QNDR_audmgr_addspt_enc(sv.voice, 8, "e", 1, bytes, 4, 0, 0), 0);
  EXPECT_EQ(sv.errors(), "Audmgr: codec mismatch\n");
}

TEST(QndrAudmgr, PcmRetrievalLooksIntoTheStoreAndNeverWritesThere) {
  StoreVoice sv(0, 3, 3000, 16000);
  const std::vector<int16_t> a = speech(16000, 1000, 1), b = speech(16000, 1500, 2);
  ASSERT_EQ(sv.add("a", a), 1);
  ASSERT_EQ(sv.add("b", b), 1);
  const std::vector<int16_t> before(sv.store()->pcm, sv.store()->pcm + sv.store()->audio_sz);
  QNDR_abuf *scratch = QNDR_abuf_new(8000);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(QNDR_audmgr_get_spt_part(sv.spurt, sv.store(), scratch, "b", -1, 123, 45), 1);
    EXPECT_EQ(scratch->wav, sv.store()->pcm + 1000);  // no copy
    EXPECT_EQ(scratch->wav_alloc, 0);
    EXPECT_EQ(scratch->wav_sz, 1500);
    EXPECT_EQ(scratch->srate, 16000);
    EXPECT_EQ(sv.spurt->decode_offset, 0);
    // What the concatenation may do with the scratch buffer: grow it, write into it, clear it.
    QNDR_abuf_wav_extend(scratch, 10);
    scratch->wav[0] = 12345;
    QNDR_abuf_clear(scratch);
    ASSERT_EQ(QNDR_audmgr_get_spt_part(sv.spurt, sv.store(), scratch, "a", -1, 0, 0), 1);
    EXPECT_EQ(scratch->wav, sv.store()->pcm);
    QNDR_abuf_clear(scratch);  // the spurt's clear of its scratch buffer
  }
  EXPECT_EQ(std::vector<int16_t>(sv.store()->pcm, sv.store()->pcm + sv.store()->audio_sz), before);
  // A missing stretch leaves the buffer empty.
  EXPECT_EQ(QNDR_audmgr_get_spt_part(sv.spurt, sv.store(), scratch, "zz", -1, 0, 0), 0);
  EXPECT_EQ(scratch->wav_sz, 0);
  QNDR_abuf_delete(scratch);
  // The whole stretch appended to what a buffer holds.
  QNDR_abuf *out = QNDR_abuf_new(16000);
  const int16_t lead[2] = {7, 8};
  QNDR_abuf_wav_extend(out, 2);
  out->wav_sz = 2;
  QNDR_abuf_set_wav(out, lead, 2);
  ASSERT_EQ(QNDR_audmgr_get_spt(sv.spurt, sv.voice, out, "a", 1), 1);
  ASSERT_EQ(out->wav_sz, 1002);
  EXPECT_EQ(out->wav[1], 8);
  EXPECT_EQ(std::vector<int16_t>(out->wav + 2, out->wav + 1002), a);
  EXPECT_EQ(QNDR_audmgr_get_spt(sv.spurt, sv.voice, out, "q", 1), 0);
  QNDR_abuf_delete(out);
}

TEST(QndrAudmgr, CodedStoresAtEveryRateRetrieveAnyStretchFromAnyPosition) {
  // Codec 8 at each rate of the table, and Opus at the rates it serves: three stretches of
  // speech-like signal each. The whole stretch, through QNDR_audmgr_get_spt with the codec delay
  // dropped, must meet the codec's bar against the original; every part retrieved from positions
  // all over a stretch must be what the whole decode holds there (the warm-up frames make the
  // fresh decoder state forget where it started), placed by the decode offset.
  struct Store {
    int32_t codec, rate;
    double bar;
  };
  std::vector<Store> stores;
  const double celt_bars[] = {13.0, 13.0, 15.0, 16.0, 17.0, 18.0};
  for (size_t i = 0; i < rate_table().size(); ++i) stores.push_back({8, rate_table()[i].rate, celt_bars[i]});
  stores.push_back({16, 8000, 6.0});
  stores.push_back({16, 16000, 8.0});
  stores.push_back({16, 44100, 10.0});
  stores.push_back({16, 48000, 4.0});
  for (const Store &st : stores) {
    StoreVoice sv(st.codec, 3, 2 * st.rate * 4, st.rate);
    ASSERT_NE(sv.store(), nullptr);
    std::vector<std::vector<int16_t>> pcm;
    for (uint32_t k = 0; k < 3; ++k) {
      pcm.push_back(speech(st.rate, st.rate + static_cast<int32_t>(k) * 3517, 20 + k));
      ASSERT_EQ(sv.add("spt" + std::to_string(k), pcm.back()), 1) << st.rate;
    }
    QNDR_abuf *scratch = QNDR_abuf_new(st.rate);
    const void *decoder = nullptr;
    for (uint32_t k = 0; k < 3; ++k) {
      const std::string name = "spt" + std::to_string(k);
      const int32_t n = static_cast<int32_t>(pcm[k].size());
      QNDR_abuf *whole = QNDR_abuf_new(st.rate);
      ASSERT_EQ(QNDR_audmgr_get_spt(sv.spurt, sv.voice, whole, name.c_str(), -1), 1);
      // The stream's frames end with the stretch; its last samples stay in the decoder's delay
      // when the last frame is nearly full.
      ASSERT_NE(sv.spurt->unitdec, nullptr);
      EXPECT_EQ(sv.spurt->unitdec->codec, st.codec);
      const int32_t delay = QNDR_unitdec_delay(sv.spurt->unitdec);
      EXPECT_GE(whole->wav_sz, n - delay) << st.rate;
      const double snr = snr_db(pcm[k], whole, 0, 200, std::min(n, whole->wav_sz));
      EXPECT_GT(snr, st.bar) << st.codec << " " << st.rate << " " << k;
      std::vector<int16_t> ref(static_cast<size_t>(n), 0);
      for (int32_t i = 0; i < n && i < whole->wav_sz; ++i) ref[static_cast<size_t>(i)] = whole->wav[i];
      for (int32_t start : {0, 77, n / 3, n / 2 + 11, n - n / 5}) {
        const int32_t extent = st.rate / 10;
        ASSERT_EQ(QNDR_audmgr_get_spt_part(sv.spurt, sv.store(), scratch, name.c_str(), -1, start, extent), 1);
        const int32_t at = sv.spurt->decode_offset;
        EXPECT_LE(at, start);
        const int32_t to = std::min(start + extent, std::min(n, whole->wav_sz));
        EXPECT_GE(at + scratch->wav_sz, to);
        EXPECT_GT(snr_db(ref, scratch, at, start, to), 30.0) << st.codec << " " << st.rate << " " << k << " " << start;
        // One decoder for the spurt, reset for every retrieval.
        const void *now = sv.spurt->unitdec ? sv.spurt->unitdec->decoder : nullptr;
        ASSERT_NE(now, nullptr);
        if (decoder) {
          EXPECT_EQ(now, decoder);
        }
        decoder = now;
      }
      QNDR_abuf_delete(whole);
    }
    QNDR_abuf_delete(scratch);
  }
}

TEST(QndrAudmgr, AReusedDecoderGivesWhatAFreshOneGives) {
  StoreVoice sv(8, 2, 40000, 16000);
  const std::vector<int16_t> a = speech(16000, 16000, 3), b = speech(16000, 12000, 4);
  ASSERT_EQ(sv.add("a", a), 1);
  ASSERT_EQ(sv.add("b", b), 1);
  QNDR_abuf *first = QNDR_abuf_new(16000);
  QNDR_abuf *again = QNDR_abuf_new(16000);
  ASSERT_EQ(QNDR_audmgr_get_spt_part(sv.spurt, sv.store(), first, "b", -1, 7000, 1600), 1);
  const int32_t at = sv.spurt->decode_offset;
  ASSERT_EQ(QNDR_audmgr_get_spt_part(sv.spurt, sv.store(), again, "a", -1, 9000, 800), 1);
  ASSERT_EQ(QNDR_audmgr_get_spt_part(sv.spurt, sv.store(), again, "b", -1, 7000, 1600), 1);
  EXPECT_EQ(sv.spurt->decode_offset, at);
  ASSERT_EQ(again->wav_sz, first->wav_sz);
  EXPECT_EQ(std::memcmp(again->wav, first->wav, sizeof(int16_t) * static_cast<size_t>(first->wav_sz)), 0);
  QNDR_abuf_delete(first);
  QNDR_abuf_delete(again);
}

// Damage in the stored audio that the codec notices (here a frame whose length byte runs past
// its stretch, as flipped bits may leave it) makes the phrase fail: the utterance's error is set
// and names the stretch, instead of the speech changing without a word. The next retrieval of
// sound audio starts clean.
TEST(QndrAudmgr, DecodeErrorsReachTheUtterance) {
  for (int32_t codec : {QNDR_AUDMGR_CODEC_OPUS, QNDR_AUDMGR_CODEC_CELT}) {
    SCOPED_TRACE(codec);
    StoreVoice sv(codec, 2, 40000, 16000);
    ASSERT_EQ(sv.add("a", speech(16000, 8000, 1)), 1);
    ASSERT_EQ(sv.add("b", speech(16000, 8000, 2)), 1);
    QNDR_audmgr *m = sv.store();
    // The last frame of "a": walk its length bytes.
    const uint32_t off = m->offsets[0], len = m->lengths[0];
    uint32_t last = 0;
    for (uint32_t pos = 0; pos < len; pos += 1u + m->coded[off + pos]) last = pos;
    ASSERT_LT(m->coded[off + last], 200);
    m->coded[off + last] = 255;
    QNDR_abuf *buf = QNDR_abuf_new(16000);
    ASSERT_EQ(QNDR_audmgr_get_spt_part(sv.spurt, m, buf, "b", -1, 0, 0), 1);
    EXPECT_EQ(QNDR_spurt_error_type(sv.spurt), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(QNDR_audmgr_get_spt_part(sv.spurt, m, buf, "a", -1, 0, 0), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("corrupted stream"), std::string::npos);
    EXPECT_GT(buf->wav_sz, 0);  // what came before the damage is kept
    EXPECT_EQ(QNDR_spurt_error_type(sv.spurt), 1);
    EXPECT_NE(std::string(QNDR_buf_get(QNDR_spurt_error(sv.spurt))).find("Audmgr: cannot decode the unit audio of a\n"),
              std::string::npos);
    // A cleared utterance retrieving sound audio has no error.
    QNDR_spurt_clear(sv.spurt);
    ASSERT_EQ(QNDR_audmgr_get_spt_part(sv.spurt, m, buf, "b", -1, 0, 0), 1);
    EXPECT_EQ(QNDR_spurt_error_type(sv.spurt), 0);
    QNDR_abuf_delete(buf);
  }
}

TEST(QndrAudmgr, TheSpectralModeOfCodec8) {
  StoreVoice sv(8, 1, 40000, 16000);
  const std::vector<int16_t> a = speech(16000, 16000, 5);
  ASSERT_EQ(sv.add("a", a), 1);
  sv.store()->ctrl.track_mode = 3;
  QNDR_abuf *buf = QNDR_abuf_new(16000);
  QNTP_floatarray_delete(buf->bands);
  buf->bands = nullptr;  // the retrieval makes the arrays it lacks
  ASSERT_EQ(QNDR_audmgr_get_spt_part(sv.spurt, sv.store(), buf, "a", -1, 320 * 30, 320 * 2), 1);
  ASSERT_NE(QNDR_unitdec_celtdec(sv.spurt->unitdec), nullptr);
  ASSERT_NE(QNDR_unitdec_celtdec(sv.spurt->unitdec)->bands, nullptr);
  ASSERT_NE(buf->bands, nullptr);
  EXPECT_EQ(buf->nbands, QNDR_unitdec_celtdec(sv.spurt->unitdec)->nbands);
  EXPECT_EQ(buf->wav_sz, 0);
  // 20 frames of warm-up, the 2 of the extent and one more reach the limit; the next exceeds it.
  EXPECT_EQ(QNTP_intarray_sz(buf->frame_ends), 24u);
  EXPECT_EQ(QNTP_floatarray_sz(buf->bands), 24u * static_cast<uint32_t>(buf->nbands));
  EXPECT_EQ(sv.spurt->decode_offset, 10 * 320 - 40);
  // Back to samples: a decoder without outputs.
  sv.store()->ctrl.track_mode = 1;
  ASSERT_EQ(QNDR_audmgr_get_spt_part(sv.spurt, sv.store(), buf, "a", -1, 0, 0), 1);
  ASSERT_NE(QNDR_unitdec_celtdec(sv.spurt->unitdec), nullptr);
  EXPECT_EQ(QNDR_unitdec_celtdec(sv.spurt->unitdec)->bands, nullptr);
  EXPECT_EQ(buf->wav_sz, 51 * 320);
  EXPECT_EQ(QNTP_intarray_sz(buf->frame_ends), 0u);
  QNDR_abuf_delete(buf);
}

// The image of a store in 4-aligned memory.
std::vector<uint32_t> image_of(const QNDR_audmgr *m) {
  const uint64_t size = QNDR_audmgr_data_sz(m, nullptr, nullptr);
  std::vector<uint32_t> img(static_cast<size_t>((size + 3) / 4) + 1, 0xdeadbeefu);
  char *end = QNDR_audmgr_fill_data(m, reinterpret_cast<char *>(img.data()));
  EXPECT_EQ(static_cast<uint64_t>(end - reinterpret_cast<char *>(img.data())), size);
  EXPECT_EQ(img.back(), 0xdeadbeefu);  // nothing written past the size
  img.resize(static_cast<size_t>(size / 4));
  return img;
}

uint64_t desc_bytes(const QNDR_audmgr *m) {
  std::vector<uint32_t> pairs(2 * QNDR_audmgr_desc_sz(m));
  uint32_t *end = QNDR_audmgr_fill_desc(m, pairs.data());
  EXPECT_EQ(end, pairs.data() + pairs.size());
  const uint64_t width[] = {1, 4, 4, 2};
  uint64_t bytes = 0;
  for (size_t i = 0; i < pairs.size(); i += 2) bytes += pairs[i] * width[pairs[i + 1]];
  return bytes;
}

TEST(QndrAudmgr, TheImageRoundTrips) {
  for (int32_t codec : {0, 3, 8, 16}) {
    StoreVoice sv(codec, 3, 60000, 16000);
    const std::vector<int16_t> a = speech(16000, 3001, 6), b = speech(16000, 4800, 7);
    ASSERT_EQ(sv.add("utt_a", a, 0.25f, 1.0f), 1);
    ASSERT_EQ(sv.add("utt_bb", b, -2.0f, 3.5f), 1);
    const QNDR_audmgr *m = sv.store();
    uint64_t audio_at = 0, dict_at = 0;
    const uint64_t size = QNDR_audmgr_data_sz(m, &audio_at, &dict_at);
    EXPECT_EQ(audio_at, 16u + 16 * 2);
    EXPECT_EQ(size - dict_at, QNDR_audmgr_sz_postaudio(m));
    EXPECT_EQ(desc_bytes(m), size) << codec;  // the pairs describe every byte
    EXPECT_EQ(QNDR_audmgr_desc_sz(m), 6u);
    const std::vector<uint32_t> img = image_of(m);
    EXPECT_EQ(img[0], 2u);
    EXPECT_EQ(img[1], static_cast<uint32_t>(m->audio_sz));
    EXPECT_EQ(img[2], 16000u);
    EXPECT_EQ(img[3], static_cast<uint32_t>(codec));
    QNDR_audmgr *r = QNDR_audmgr_new_const_sz(sv.voice, reinterpret_cast<const char *>(img.data()), size, nullptr, 0);
    ASSERT_NE(r, nullptr) << codec;
    EXPECT_EQ(r->built, 0);
    EXPECT_EQ(r->count, 2);
    EXPECT_EQ(r->audio_sz, m->audio_sz);
    EXPECT_EQ(r->codec, codec);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(r->offsets[i], m->offsets[i]);
      EXPECT_EQ(r->lengths[i], m->lengths[i]);
      EXPECT_EQ(r->val_a[i], m->val_a[i]);
      EXPECT_EQ(r->val_b[i], m->val_b[i]);
    }
    EXPECT_EQ(QNTP_dict_lookup_word(r->names, "utt_bb", -1), 2);
    // The same audio comes out of both.
    QNDR_abuf *x = QNDR_abuf_new(16000), *y = QNDR_abuf_new(16000);
    ASSERT_EQ(QNDR_audmgr_get_spt_part(sv.spurt, sv.store(), x, "utt_bb", -1, 900, 700), 1);
    const int32_t at = sv.spurt->decode_offset;
    ASSERT_EQ(QNDR_audmgr_get_spt_part(sv.spurt, r, y, "utt_bb", -1, 900, 700), 1);
    EXPECT_EQ(sv.spurt->decode_offset, at);
    ASSERT_EQ(x->wav_sz, y->wav_sz);
    if (x->wav_sz) {
      EXPECT_EQ(std::memcmp(x->wav, y->wav, sizeof(int16_t) * static_cast<size_t>(x->wav_sz)), 0);
    }
    // Written again, the image is the same.
    EXPECT_EQ(image_of(r), img);
    // A store over an image never takes stretches.
    QNDR_audmgr *built = sv.voice->audmgr;
    sv.voice->audmgr = r;
    EXPECT_EQ(sv.add("more", a), 0);
    sv.voice->audmgr = built;
    QNDR_abuf_delete(x);
    QNDR_abuf_delete(y);
    QNDR_audmgr_delete(r);
  }
  // An absent store: one 32-bit zero, one pair.
  EXPECT_EQ(QNDR_audmgr_data_sz(nullptr, nullptr, nullptr), 4u);
  EXPECT_EQ(QNDR_audmgr_desc_sz(nullptr), 1u);
  uint32_t word = 7;
  EXPECT_EQ(QNDR_audmgr_fill_data(nullptr, reinterpret_cast<char *>(&word)), reinterpret_cast<char *>(&word) + 4);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(QNDR_audmgr_new_const_sz(nullptr, reinterpret_cast<const char *>(&word), 4, nullptr, 0), nullptr);
}

TEST(QndrAudmgr, AStoreInsideTheVoiceImage) {
  StoreVoice sv(0, 1, 100, 16000);
  ASSERT_EQ(sv.add("a", speech(16000, 99, 1)), 1);
  std::vector<uint32_t> img = image_of(sv.store());
  const uint64_t size = img.size() * 4;
  std::vector<uint32_t> voice_image(8 + img.size());
  std::memcpy(voice_image.data() + 8, img.data(), size);
  QNDR_voice *v = uatest::make_voice();
  v->image = reinterpret_cast<char *>(voice_image.data());
  v->image_sz = voice_image.size() * 4;
  QNDR_audmgr *m = QNDR_audmgr_new_const(v, v->image + 32);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->lengths[0], 99u);
  QNDR_audmgr_delete(m);
  EXPECT_EQ(QNDR_audmgr_new_const(v, reinterpret_cast<const char *>(img.data())), nullptr);  // elsewhere
  // Cut the voice image short: the dictionary no longer fits.
  v->image_sz -= 4;
  EXPECT_EQ(QNDR_audmgr_new_const(v, v->image + 32), nullptr);
  v->image = nullptr;
  v->image_sz = 0;
  QNDR_voice_delete(v);
}

TEST(QndrAudmgr, CorruptImagesAreRefused) {
  StoreVoice sv(8, 2, 20000, 16000);
  ASSERT_EQ(sv.add("a", speech(16000, 1000, 1)), 1);
  ASSERT_EQ(sv.add("b", speech(16000, 700, 2)), 1);
  const std::vector<uint32_t> good = image_of(sv.store());
  const uint64_t size = good.size() * 4;
  const uint32_t d = good[1];
  const size_t offsets = 4, lengths = 6;
  const size_t dict = static_cast<size_t>((16 + 32 + ((d + 3) & ~3u)) / 4);
  struct Case {
    const char *what;
    size_t word;  // replaced word, or SIZE_MAX for none
    uint32_t value;
    uint64_t size;  // bytes handed to the reader
  } cases[] = {
      {"no stretch", 0, 0, size},
      {"a count beyond the bytes", 0, 0x7fffffffu, size},
      {"a count beyond 32-bit signed", 0, 0x80000001u, size},
      {"a codec outside the accepted ones", 3, 4, size},
      {"a rate of 0", 2, 0, size},
      {"an offset past the audio", offsets + 1, d, size},
      {"a length past the audio", lengths + 1, d, size},
      {"an offset and length that wrap", offsets, 0xffffff00u, size},
      {"an audio size past the bytes", 1, 0x10000000u, size},
      {"a dictionary naming fewer stretches", dict, 1, size},
      {"a dictionary naming more stretches", dict, 3, size},
      {"a dictionary count past the bytes", dict, 0x40000000u, size},
      {"fewer than 4 bytes", SIZE_MAX, 0, 3},
      {"a header cut short", SIZE_MAX, 0, 12},
      {"arrays cut short", SIZE_MAX, 0, 16 + 4 * 7},
      {"audio cut short", SIZE_MAX, 0, 16 + 32 + d / 2},
      {"the dictionary cut short", SIZE_MAX, 0, size - 4},
  };
  for (const Case &c : cases) {
    std::vector<uint32_t> img = good;
    if (c.word != SIZE_MAX) img[c.word] = c.value;
    EXPECT_EQ(QNDR_audmgr_new_const_sz(sv.voice, reinterpret_cast<const char *>(img.data()), c.size, nullptr, 0),
              nullptr)
        << c.what;
  }
  // A repeated name, and a misaligned image.
  std::vector<uint32_t> img = good;
  char *words = reinterpret_cast<char *>(img.data() + dict + 1);
  ASSERT_EQ(std::string(words), "a");
  words[2] = 'a';  // "a", "a"
  EXPECT_EQ(QNDR_audmgr_new_const_sz(sv.voice, reinterpret_cast<const char *>(img.data()), size, nullptr, 0), nullptr);
  std::vector<uint32_t> shifted(good.size() + 1);
  std::memcpy(reinterpret_cast<char *>(shifted.data()) + 1, good.data(), size);
  EXPECT_EQ(QNDR_audmgr_new_const_sz(sv.voice, reinterpret_cast<const char *>(shifted.data()) + 1, size, nullptr, 0),
            nullptr);
  // The good image reads.
  QNDR_audmgr *m = QNDR_audmgr_new_const_sz(sv.voice, reinterpret_cast<const char *>(good.data()), size, nullptr, 0);
  EXPECT_NE(m, nullptr);
  QNDR_audmgr_delete(m);
  // Names "a" and "bc" take 5 bytes and 3 of padding: an image that ends before the padding
  // holds every word but not the whole dictionary.
  StoreVoice padded(0, 2, 100, 16000);
  ASSERT_EQ(padded.add("a", speech(16000, 10, 1)), 1);
  ASSERT_EQ(padded.add("bc", speech(16000, 10, 2)), 1);
  const std::vector<uint32_t> p = image_of(padded.store());
  for (uint64_t cut = 1; cut <= 3; ++cut)
    EXPECT_EQ(QNDR_audmgr_new_const_sz(sv.voice, reinterpret_cast<const char *>(p.data()), p.size() * 4 - cut, nullptr,
                                       0),
              nullptr)
        << cut;
  m = QNDR_audmgr_new_const_sz(sv.voice, reinterpret_cast<const char *>(p.data()), p.size() * 4, nullptr, 0);
  EXPECT_NE(m, nullptr);
  QNDR_audmgr_delete(m);
}

TEST(QndrAudmgr, AudioLeftInTheVoiceFile) {
  for (int32_t codec : {0, 8, 16}) {
    StoreVoice built(codec, 2, 60000, 16000);
    const std::vector<int16_t> a = speech(16000, 2500, 8), b = speech(16000, 3300, 9);
    ASSERT_EQ(built.add("a", a), 1);
    ASSERT_EQ(built.add("b", b), 1);
    const std::vector<uint32_t> img = image_of(built.store());
    uint64_t audio_at = 0, dict_at = 0;
    QNDR_audmgr_data_sz(built.store(), &audio_at, &dict_at);
    // The voice file: some bytes before, then the audio, then the rest.
    const std::string lead = "0123456789abc";
    const char *bytes = reinterpret_cast<const char *>(img.data());
    qntest::TempFile file("ua_voice");
    ASSERT_TRUE(qntest::write_file(file.path, lead + std::string(bytes + audio_at, bytes + dict_at) + "tail"));
    QNDR_voice *v = uatest::make_voice();
    QNDR_audmgr_add_audmgr(v, codec, 1, 1, 16000);  // the built voice keeps its rate
    v->audio_in_file = 1;
    v->audio_offset = static_cast<int64_t>(lead.size());
    v->path = strdup(file.path.c_str());
    QNDR_spurt *s = QNDR_spurt_new(v);
    ASSERT_NE(s->audio_file, nullptr);
    QNDR_audmgr *m = QNDR_audmgr_new_const_sz(v, bytes, audio_at, bytes + dict_at, img.size() * 4 - dict_at);
    ASSERT_NE(m, nullptr) << codec;
    EXPECT_EQ(m->audio_in_file, 1);
    EXPECT_EQ(m->pcm, nullptr);
    EXPECT_EQ(m->coded, nullptr);
    QNDR_abuf *x = QNDR_abuf_new(16000), *y = QNDR_abuf_new(16000);
    ASSERT_EQ(QNDR_audmgr_get_spt_part(built.spurt, built.store(), x, "b", -1, 1000, 900), 1);
    ASSERT_EQ(QNDR_audmgr_get_spt_part(s, m, y, "b", -1, 1000, 900), 1) << codec;
    EXPECT_EQ(s->decode_offset, built.spurt->decode_offset);
    ASSERT_EQ(x->wav_sz, y->wav_sz);
    EXPECT_EQ(std::memcmp(x->wav, y->wav, sizeof(int16_t) * static_cast<size_t>(x->wav_sz)), 0);
    if (codec == 0) {
      EXPECT_GT(y->wav_alloc, 0);  // read into a store of the buffer's own
    }
    EXPECT_EQ(std::ftell(s->audio_file), 0);     // rewound
    // Without the file handle, or with the file cut short, nothing can be read.
    ASSERT_EQ(truncate(file.path.c_str(), static_cast<off_t>(lead.size() + 10)), 0);
    EXPECT_EQ(QNDR_audmgr_get_spt_part(s, m, y, "b", -1, 1000, 900), 0) << codec;
    FILE *f = s->audio_file;
    s->audio_file = nullptr;
    EXPECT_EQ(QNDR_audmgr_get_spt_part(s, m, y, "a", -1, 0, 0), 0);
    s->audio_file = f;
    // The voice-level form refuses a voice whose audio stays in the file.
    v->image = const_cast<char *>(bytes);
    v->image_sz = img.size() * 4;
    EXPECT_EQ(QNDR_audmgr_new_const(v, bytes), nullptr);
    v->image = nullptr;
    v->image_sz = 0;
    QNDR_abuf_delete(x);
    QNDR_abuf_delete(y);
    QNDR_audmgr_delete(m);
    QNDR_spurt_delete(s);
    QNDR_voice_delete(v);
  }
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

TEST(QndrAudmgr, AStoreAbove2To29SamplesLivesInASharedTemporaryFile) {
  // 2^29 samples: memory (untouched pages cost nothing).
  QNDR_audmgr *mem = QNDR_audmgr_new_empty(0, 1, QNDR_AUDMGR_MAP_THRESHOLD, 16000);
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(mem->tmp_fd, -1);
  EXPECT_EQ(mem->mapped_sz, 0);
  QNDR_audmgr_delete(mem);
  // One sample more: a sparse temporary file of 2 x capacity bytes, mapped shared.
  std::string path;
  {
    StoreVoice sv(0, 2, QNDR_AUDMGR_MAP_THRESHOLD + 1, 16000);
    QNDR_audmgr *m = sv.store();
    ASSERT_NE(m, nullptr);
    ASSERT_GE(m->tmp_fd, 0);
    path = m->tmp_path;
    EXPECT_EQ(path.rfind("/tmp/orvanelle_audio_", 0), 0u) << path;
    EXPECT_EQ(path.size(), std::strlen(QNDR_AUDMGR_TMP_TEMPLATE));
    EXPECT_EQ(m->mapped_sz, 2 * (QNDR_AUDMGR_MAP_THRESHOLD + 1));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, m->mapped_sz);
    const std::vector<int16_t> a = speech(16000, 4000, 1), b = speech(16000, 3000, 2);
    ASSERT_EQ(sv.add("a", a), 1);
    ASSERT_EQ(sv.add("b", b), 1);
    // The mapping is the file: another reader of the file sees the stretches.
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<int16_t> seen(3000);
    ASSERT_EQ(pread(fd, seen.data(), 6000, 8000), 6000);
    close(fd);
    EXPECT_EQ(seen, b);
    QNDR_abuf *buf = QNDR_abuf_new(16000);
    ASSERT_EQ(QNDR_audmgr_get_spt_part(sv.spurt, m, buf, "b", -1, 0, 0), 1);
    EXPECT_EQ(std::vector<int16_t>(buf->wav, buf->wav + buf->wav_sz), b);
    QNDR_abuf_delete(buf);
    // The voice releases it when it goes (through its parts table).
  }
  EXPECT_FALSE(exists(path));
  // A store replaced on its voice, or deleted on its own, releases its file too.
  QNDR_voice *v = uatest::make_voice();
  QNDR_audmgr_add_audmgr(v, 0, 1, QNDR_AUDMGR_MAP_THRESHOLD + 1, 8000);
  ASSERT_NE(v->audmgr, nullptr);
  path = v->audmgr->tmp_path;
  EXPECT_TRUE(exists(path));
  QNDR_audmgr_add_audmgr(v, 0, 1, 10, 8000);
  EXPECT_FALSE(exists(path));
  QNDR_voice_delete(v);
  QNDR_audmgr *alone = QNDR_audmgr_new_empty(0, 1, QNDR_AUDMGR_MAP_THRESHOLD + 1, 8000);
  path = alone->tmp_path;
  EXPECT_TRUE(exists(path));
  QNDR_audmgr_delete(alone);
  EXPECT_FALSE(exists(path));
  QNDR_audmgr_release_file(nullptr);
}

TEST(QndrAudmgr, PreCodedStretches) {
  StoreVoice source(8, 1, 40000, 16000);
  const std::vector<int16_t> a = speech(16000, 5000, 3);
  ASSERT_EQ(source.add("a", a), 1);
  const unsigned char *stream = source.store()->coded;
  const uint32_t n = source.store()->lengths[0];
  StoreVoice sv(8, 2, n + 10, 16000);
  ASSERT_EQ(QNDR_audmgr_addspt_enc(sv.voice, 8, "a", -1, stream, n, 1, 2), 1);
  EXPECT_EQ(QNDR_audmgr_addspt_enc(sv.voice, 8, "b", -1, stream, n, 1, 2), 0);
  EXPECT_EQ(sv.errors(), "Audmgr: ran out of compression buffer: b not added\n");
  EXPECT_EQ(QNTP_dict_lookup_word(sv.store()->names, "b", -1), 0);
  QNDR_abuf *x = QNDR_abuf_new(16000), *y = QNDR_abuf_new(16000);
  ASSERT_EQ(QNDR_audmgr_get_spt(source.spurt, source.voice, x, "a", -1), 1);
  ASSERT_EQ(QNDR_audmgr_get_spt(sv.spurt, sv.voice, y, "a", -1), 1);
  ASSERT_EQ(x->wav_sz, y->wav_sz);
  EXPECT_EQ(std::memcmp(x->wav, y->wav, sizeof(int16_t) * static_cast<size_t>(x->wav_sz)), 0);
  QNDR_abuf_delete(x);
  QNDR_abuf_delete(y);
}

}  // namespace
