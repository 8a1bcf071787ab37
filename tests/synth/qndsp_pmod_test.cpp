// Prosody modification: the work buffer, the phone record's arithmetic, and the manager over a
// spurt whose phones carry duration, F0, energy and reverb requests on a synthesised buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "audio/qndr_abuf.h"
#include "audio/qndr_waveio.h"
#include "synth/qndsp_effects.h"
#include "synth/qndsp_pmod.h"
#include "tests/common/qn_test_files.h"
#include "tests/utterance/spurt_fixture.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_library.h"

namespace {

constexpr int32_t kRate = 16000;

// An utterance of n phones of len samples each, all rendered (progress 3) with the DSP status
// given, over a buffer of a sine of f Hz (amplitude a) with a pre-pause of none.
struct Utterance {
  QNDR_voice *v;
  QNDR_spurt *s;
  QNDR_abuf *buf;
  Utterance(int n, int len, int status, double f = 200.0, double a = 8000.0) {
    v = sptest::make_voice(0, sptest::small_phones());
    s = QNDR_spurt_new(v);
    s->srate = kRate;
    s->pre_pau = 0.0f;
    const int32_t w = QNDR_spurt_add_word_rec(s, QNDR_spurt_word_id(s, "w", -1));
    for (int p = 0; p < n; ++p) QNDR_spurt_add_phone_rec(s, w, 2 + p % 5, 0);
    for (int p = 0; p < n; ++p) {
      QNDR_spurt_update_phone_len(s, p, len / 2, len);
      s->phones[p].progress = 3;
      s->phones[p].dsp_status = status;
    }
    buf = QNDR_abuf_new(kRate);
    const int total = n * len;
    int16_t *wav = QNDR_abuf_wav_extend(buf, total);
    for (int i = 0; i < total; ++i) wav[i] = static_cast<int16_t>(a * std::sin(2.0 * M_PI * f * i / kRate));
    buf->wav_sz = total;
  }
  ~Utterance() {
    QNDR_abuf_delete(buf);
    QNDR_spurt_delete(s);
    QNDR_voice_delete(v);
  }
  std::vector<int16_t> samples() const { return std::vector<int16_t>(buf->wav, buf->wav + buf->wav_sz); }
};

struct Manager {
  QNDSP_pmod_mgr *m = QNDSP_pmod_mgr_new(kRate);
  ~Manager() { QNDSP_pmod_mgr_delete(m); }
};

// The period (samples) of x[from, to): the first lag of 20 .. 400 whose normalised
// autocorrelation comes within 5% of the largest one (later multiples of the period tie with it).
int period(const std::vector<int16_t> &x, size_t from, size_t to) {
  std::vector<double> ac(401, 0.0);
  double top = -1e300;
  for (int lag = 20; lag <= 400; ++lag) {
    double acc = 0.0;
    for (size_t i = from; i + lag < to; ++i) acc += static_cast<double>(x[i]) * x[i + lag];
    ac[static_cast<size_t>(lag)] = acc / static_cast<double>(to - from - lag);
    top = std::max(top, ac[static_cast<size_t>(lag)]);
  }
  for (int lag = 20; lag <= 400; ++lag) {
    // The peak of the first lobe that reaches the level.
    if (ac[static_cast<size_t>(lag)] >= 0.95 * top) {
      while (lag < 400 && ac[static_cast<size_t>(lag) + 1] > ac[static_cast<size_t>(lag)]) ++lag;
      return lag;
    }
  }
  return 0;
}

double rms(const std::vector<int16_t> &x, size_t from, size_t to) {
  double acc = 0.0;
  for (size_t i = from; i < to; ++i) acc += static_cast<double>(x[i]) * x[i];
  return std::sqrt(acc / static_cast<double>(to - from));
}

TEST(PmodBuffer, GrowsInSecondsAndKeepsSilencePastItsCount) {
  QNDSP_pmod_buffer *b = QNDSP_pmod_buffer_new();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(QNDSP_pmod_buffer_get_mem_sz(b), 16000);
  EXPECT_EQ(QNDSP_pmod_buffer_get_wav_sz(b), 0);
  float *d = QNDSP_pmod_buffer_extend(b, 100);
  EXPECT_EQ(QNDSP_pmod_buffer_get_mem_sz(b), 16000);
  d[0] = 5.0f;
  d[1] = 70000.0f;
  d[2] = -1.9f;
  QNDSP_pmod_buffer_add_wav_sz(b, 3);
  d = QNDSP_pmod_buffer_extend(b, 16001);
  EXPECT_EQ(QNDSP_pmod_buffer_get_mem_sz(b), 32000);
  EXPECT_EQ(d[0], 5.0f);
  EXPECT_EQ(d[31999], 0.0f);
  qntest::TempFile wav("pmodbuf");
  EXPECT_EQ(QNDSP_pmod_buffer_save(b, wav.path.c_str(), 22050), 1);
  QNDR_abuf *back = QNDR_riff_load(wav.path.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(QNDR_abuf_wav_srate(back), 22050);
  ASSERT_EQ(QNDR_abuf_wav_sz(back), 3);
  EXPECT_EQ(back->wav[0], 5);
  EXPECT_EQ(back->wav[1], 32767);  // saturated
  EXPECT_EQ(back->wav[2], -1);     // truncated toward zero
  QNDR_abuf_delete(back);
  QNDSP_pmod_buffer_clear(b);
  EXPECT_EQ(QNDSP_pmod_buffer_get_wav_sz(b), 0);
  EXPECT_EQ(QNDSP_pmod_buffer_extend(b, 1)[1], 0.0f);  // cleared storage is silence again
  EXPECT_EQ(QNDSP_pmod_buffer_save(b, wav.path.c_str(), 16000), 1);
  back = QNDR_riff_load(wav.path.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(QNDR_abuf_wav_sz(back), 0);
  QNDR_abuf_delete(back);
  QNDSP_pmod_buffer_delete(b);
  EXPECT_EQ(QNDSP_pmod_buffer_extend(nullptr, 5), nullptr);
  EXPECT_EQ(QNDSP_pmod_buffer_get_mem_sz(nullptr), 0);
  EXPECT_EQ(QNDSP_pmod_buffer_save(nullptr, "x", 16000), 0);
  QNDSP_pmod_buffer_delete(nullptr);
}

TEST(PmodPhone, PitchFactorsAndDefaults) {
  struct {
    float mult, factor;
  } cases[] = {{0.0f, 1.0f}, {1.0f, 1.0f}, {0.995f, 1.0f}, {1.0099f, 1.0f}, {2.0f, 0.5f},
               {0.5f, 2.0f}, {-1.0f, 0.001f}, {1e6f, 0.001f}, {NAN, 1.0f}};
  for (const auto &c : cases) EXPECT_FLOAT_EQ(qn::dnn::pitch_factor(c.mult), c.factor) << c.mult;
  QNDSP_pmod_phone *p = QNDSP_pmod_phone_new();
  EXPECT_EQ(QNDSP_pmod_phone_initstart(p), 0);
  EXPECT_EQ(QNDSP_pmod_phone_initlen(p), 1);
  EXPECT_EQ(QNDSP_pmod_phone_tempolen(p), 1);
  EXPECT_EQ(QNDSP_pmod_phone_pitchlen(p), 1);
  EXPECT_EQ(QNDSP_pmod_phone_get_tempopitchchange(p), 1.0f);
  EXPECT_EQ(QNDSP_pmod_phone_get_last_pitchchange(p), 0.0f);
  EXPECT_EQ(QNDSP_pmod_phone_set_tempoi(p, 99, 50), 149);
  EXPECT_EQ(QNDSP_pmod_phone_tempostart(p), 100);
  QNDSP_pmod_phone_delete(p);
  EXPECT_EQ(QNDSP_pmod_phone_initlen(nullptr), 0);
  EXPECT_EQ(QNDSP_pmod_phone_get_tempopitchchange(nullptr), 0.0f);
  EXPECT_EQ(QNDSP_pmod_phone_volume(nullptr), 0.0);
}

TEST(PmodPhone, PitchChangeByResampling) {
  QNDSP_pmod_buffer *tempo = QNDSP_pmod_buffer_new(), *pitch = QNDSP_pmod_buffer_new();
  float *t = QNDSP_pmod_buffer_extend(tempo, 10);
  for (int i = 0; i < 10; ++i) t[i] = static_cast<float>(i * 10);
  QNDSP_pmod_buffer_add_wav_sz(tempo, 10);
  qn::dnn::PmodPhone r = qn::dnn::PmodPhone::zeroed();
  r.tempostart = 2;
  r.tempolen = 4;  // 20, 30, 40, 50
  r.last_pitchchange = 2.0f;  // half the F0: twice the samples
  r.reset_pitchparams();
  EXPECT_EQ(r.pitch_target, 8.0f);
  EXPECT_EQ(QNDSP_pmod_phone_pitchmod(&r, -1, tempo, pitch), 7);
  EXPECT_EQ(r.pitchstart, 0);
  EXPECT_EQ(r.pitchlen, 8);
  const float *q = pitch->data;
  // Interpolated values carry the added 0.5; the last source sample is taken as it is.
  const float want[8] = {20.5f, 25.5f, 30.5f, 35.5f, 40.5f, 45.5f, 50.0f, 50.0f};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(q[i], want[i]) << i;
  // A phone without tempo samples contributes nothing and keeps the chain of positions.
  qn::dnn::PmodPhone z = qn::dnn::PmodPhone::zeroed();
  z.tempolen = 0;
  z.last_pitchchange = 1.0f;
  z.reset_pitchparams();
  EXPECT_EQ(z.pitch_target, 0.0f);
  EXPECT_EQ(QNDSP_pmod_phone_pitchmod(&z, 7, tempo, pitch), 7);
  EXPECT_EQ(z.pitchstart, 8);
  EXPECT_EQ(z.pitchlen, 0);
  QNDSP_pmod_buffer_delete(tempo);
  QNDSP_pmod_buffer_delete(pitch);
}

TEST(PmodPhone, VolumeRampsAndUnityCopy) {
  QNDSP_pmod_buffer *pitch = QNDSP_pmod_buffer_new(), *out = QNDSP_pmod_buffer_new();
  const int n = 300;
  float *p = QNDSP_pmod_buffer_extend(pitch, n);
  for (int i = 0; i < n; ++i) p[i] = 1000.25f;
  QNDSP_pmod_buffer_add_wav_sz(pitch, n);
  std::vector<double> peak(512, 5000.0), mid(512, 0.0);
  qn::dnn::PmodPhone r = qn::dnn::PmodPhone::zeroed();
  r.pitchstart = 0;
  r.pitchlen = n;
  r.volume_ = 1.0f;
  // A gain of exactly 1 copies bit for bit (no rounding, no offset removal).
  QNDSP_pmod_phone_volumemodnew(&r, out, pitch, peak.data(), mid.data(), 0.5, 1.0);
  EXPECT_EQ(out->data[7], 1000.25f);
  EXPECT_EQ(QNDSP_pmod_buffer_get_wav_sz(out), n);
  QNDSP_pmod_buffer_clear(out);
  // A gain of 0.5 after a phone of gain 1: a ramp over the first 100 samples, then toward 1 over
  // the last 99 (the next phone's gain being 1).
  r.volume_ = 0.5f;
  QNDSP_pmod_phone_volumemodnew(&r, out, pitch, peak.data(), mid.data(), 1.0, 1.0);
  const float *o = out->data;
  EXPECT_EQ(o[0], std::roundf(1000.25f * 1.0f));
  EXPECT_EQ(o[50], std::roundf(1000.25f * (0.5f - 0.5f * (0.5f - 1.0f))));
  EXPECT_EQ(o[150], std::roundf(1000.25f * 0.5f));
  EXPECT_EQ(o[n - 1], std::roundf(1000.25f * (0.5f - (99.0f / 100.0f) * (0.5f - 1.0f))));
  for (int i = 0; i < n; ++i) EXPECT_EQ(o[i], std::round(o[i]));
  QNDSP_pmod_buffer_delete(pitch);
  QNDSP_pmod_buffer_delete(out);
}

TEST(PmodManager, UtteranceWithoutRequestsIsNotTouched) {
  Utterance u(4, 800, -1);
  Manager m;
  const std::vector<int16_t> before = u.samples();
  EXPECT_EQ(QNDSP_pmod(u.s, u.buf, m.m, 1), 1);
  EXPECT_EQ(u.samples(), before);
  EXPECT_EQ(QNDSP_pmod_mgr_no_phones(m.m), 0);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(QNDR_spurt_phone_progress(u.s, p), 3);
  // Status 0 (nothing to do): the phones are passed as done.
  Utterance z(3, 800, 0);
  EXPECT_EQ(QNDSP_pmod(z.s, z.buf, m.m, 1), 1);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(QNDR_spurt_phone_progress(z.s, p), 4);
}

TEST(PmodManager, EnergyWithoutTempoNeedsNoSoundTouch) {
  Utterance u(4, 1600, 1, 200.0, 6000.0);
  for (int p = 0; p < 4; ++p) u.s->phones[p].dsp.lognrg = p == 2 ? 0.25f : 1.0f;
  Manager m;
  EXPECT_EQ(QNDSP_pmod(u.s, u.buf, m.m, 1), 1);
  EXPECT_EQ(QNDSP_pmod_mgr_has_soundtouch(m.m), 0);
  EXPECT_EQ(QNDR_abuf_wav_sz(u.buf), 6400);
  const std::vector<int16_t> x = u.samples();
  EXPECT_NEAR(rms(x, 200, 1400), 6000.0 / std::sqrt(2.0), 30.0);       // phone 0 copied
  EXPECT_NEAR(rms(x, 3400, 4600), 0.25 * 6000.0 / std::sqrt(2.0), 60.0);  // phone 2 at a quarter
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(QNDR_spurt_phone_progress(u.s, p), 4);
    EXPECT_EQ(QNDR_spurt_phone_len(u.s, p), 1600);
  }
}

TEST(PmodManager, DurationFactorHalvesThePhonesAndKeepsThePitch) {
  Utterance u(6, 1600, 1, 200.0);
  for (int p = 0; p < 6; ++p) u.s->phones[p].dsp.dur = 2.0f;
  Manager m;
  EXPECT_EQ(QNDSP_pmod(u.s, u.buf, m.m, 1), 1);
  EXPECT_EQ(QNDSP_pmod_mgr_has_soundtouch(m.m), 1);
  const int32_t n = QNDR_abuf_wav_sz(u.buf);
  EXPECT_NEAR(n, 4800, 160);
  int32_t total = 0;
  for (int p = 0; p < 6; ++p) {
    EXPECT_EQ(QNDR_spurt_phone_progress(u.s, p), 4) << p;
    EXPECT_NEAR(QNDR_spurt_phone_len(u.s, p), 800, 2) << p;
    total += QNDR_spurt_phone_len(u.s, p);
  }
  EXPECT_EQ(total, n);  // the transcription's lengths match the audio
  // Phones follow each other after the change.
  EXPECT_EQ(QNDR_spurt_phone_start_sample(u.s, 1), QNDR_spurt_phone_len(u.s, 0));
  const std::vector<int16_t> x = u.samples();
  EXPECT_NEAR(period(x, 1000, 3000), 80, 2);  // 200 Hz still
}

// The RMS of phone p's samples after modification, over its span widened by pad samples on
// each side (the stretcher places a sound within a few milliseconds of where its phone went).
double phone_rms(const Utterance &u, int p, int pad) {
  const std::vector<int16_t> x = u.samples();
  const int64_t a = std::max<int64_t>(0, QNDR_spurt_phone_start_sample(u.s, p) - pad);
  const int64_t b = std::min<int64_t>(static_cast<int64_t>(x.size()),
                                      QNDR_spurt_phone_start_sample(u.s, p) + QNDR_spurt_phone_len(u.s, p) + pad);
  return b > a ? rms(x, static_cast<size_t>(a), static_cast<size_t>(b)) : 0.0;
}

// Every phone of a stretch of silent and sounding phones, modified in one final pass (a phrase
// rendered whole): each keeps its own sound or silence. SoundTouch holds its first output back
// for its latency; taken for the end of the material, that gave the first phone silence and put
// every later sound one phone late.
TEST(PmodManager, OneFinalPassKeepsEveryPhoneWhereItIs) {
  const int kPhones = 12, kLen = 640;  // 40 ms each, shorter than the stretcher's latency
  Utterance u(kPhones, kLen, 1, 200.0, 8000.0);
  for (int p = 1; p < kPhones; p += 2)
    for (int i = 0; i < kLen; ++i) u.buf->wav[p * kLen + i] = 0;
  for (int p = 0; p < kPhones; ++p) u.s->phones[p].dsp.dur = 2.0f;
  Manager m;
  EXPECT_EQ(QNDSP_pmod(u.s, u.buf, m.m, 1), 1);
  // The sound stays in the spans of the sounding phones (the stretcher moves it by a few
  // milliseconds at most); one phone late, it would lie in the silent ones.
  const std::vector<int16_t> x = u.samples();
  double in_sounding = 0.0, all = 0.0;
  for (int p = 0; p < kPhones; ++p) {
    EXPECT_NEAR(QNDR_spurt_phone_len(u.s, p), kLen / 2, 2) << p;
    const int32_t a = QNDR_spurt_phone_start_sample(u.s, p);
    for (int32_t i = a; i < a + QNDR_spurt_phone_len(u.s, p) && i < static_cast<int32_t>(x.size()); ++i) {
      const double e = static_cast<double>(x[i]) * x[i];
      all += e;
      if (p % 2 == 0) in_sounding += e;
    }
  }
  EXPECT_GT(phone_rms(u, 0, 0), 0.3 * 8000.0 / std::sqrt(2.0)) << "the first phone is heard";
  EXPECT_GT(in_sounding, 0.75 * all);
}

// Short sounding phones between silent ones, all three times as fast (speech read quickly):
// every sounding phone is still heard. With sequences of 32 ms the stretcher drops 34 ms of every
// 66 ms of input, which swallows whole phones of 30 ms.
TEST(PmodManager, PhonesSharingAFastFactorEachKeepTheirSound) {
  const int kPhones = 40, kLen = 480;  // 30 ms each, every fourth one sounding
  Utterance u(kPhones, kLen, 1, 200.0, 8000.0);
  for (int p = 0; p < kPhones; ++p) {
    u.s->phones[p].dsp.dur = 3.0f;
    if (p % 4 != 1)
      for (int i = 0; i < kLen; ++i) u.buf->wav[p * kLen + i] = 0;
  }
  Manager m;
  EXPECT_EQ(QNDSP_pmod(u.s, u.buf, m.m, 1), 1);
  const double loud = 8000.0 / std::sqrt(2.0);
  for (int p = 1; p < kPhones; p += 4) EXPECT_GT(phone_rms(u, p, 80), 0.25 * loud) << "phone " << p;
}

TEST(PmodManager, F0MultiplierRaisesThePitchAtTheSameLength) {
  Utterance u(6, 1600, 1, 160.0);
  for (int p = 0; p < 6; ++p) u.s->phones[p].dsp.f0mult = 1.5f;
  Manager m;
  EXPECT_EQ(QNDSP_pmod(u.s, u.buf, m.m, 1), 1);
  const int32_t n = QNDR_abuf_wav_sz(u.buf);
  EXPECT_NEAR(n, 9600, 12);
  const std::vector<int16_t> x = u.samples();
  EXPECT_NEAR(period(x, 2000, 6000), 67, 2);  // 100 samples at 160 Hz become 66.7 at 240 Hz
  for (int p = 0; p < 6; ++p) EXPECT_EQ(QNDR_spurt_phone_progress(u.s, p), 4);
}

// Every phone at the smallest gain (volume 0): the whole phrase is silent, from its first sample
// (no ramp from the volume the manager carried from the last phrase) to the sound the last phone
// leaves in the pause after it, and the phones keep their lengths.
TEST(PmodManager, APhraseAtGainZeroIsSilentFromItsFirstSampleToItsLast) {
  Manager m;
  for (int round = 0; round < 2; ++round) {
    Utterance u(3, 1000, 1, 200.0, 8000.0);
    // What the last phone's sound leaves after it, in no phone.
    int16_t *w = QNDR_abuf_wav_extend(u.buf, 400);
    for (int i = 0; i < 400; ++i) w[3000 + i] = static_cast<int16_t>(3000.0 * std::sin(2.0 * M_PI * i / 80.0));
    u.buf->wav_sz = 3400;
    for (int p = 0; p < 3; ++p) u.s->phones[p].dsp.lognrg = 0.000001f;
    EXPECT_EQ(QNDSP_pmod(u.s, u.buf, m.m, 1), 1);
    ASSERT_EQ(QNDR_abuf_wav_sz(u.buf), 3400);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(QNDR_spurt_phone_len(u.s, p), 1000) << p;
    int loudest = 0;
    for (int16_t v : u.samples()) loudest = std::max(loudest, std::abs(static_cast<int>(v)));
    EXPECT_EQ(loudest, 0) << "round " << round;
    QNDSP_pmod_mgr_reset(m.m);
  }
  // A tail that comes after the last phone was done (a vocoder's last samples) gets the gain in
  // the next call, and every sample only once.
  Utterance late(2, 1000, 1, 200.0, 8000.0);
  for (int p = 0; p < 2; ++p) late.s->phones[p].dsp.lognrg = 0.5f;
  QNDSP_pmod_mgr_reset(m.m);
  EXPECT_EQ(QNDSP_pmod(late.s, late.buf, m.m, 1), 1);
  int16_t *t = QNDR_abuf_wav_extend(late.buf, 10);
  for (int i = 0; i < 10; ++i) t[2000 + i] = 1000;
  late.buf->wav_sz = 2010;
  EXPECT_EQ(QNDSP_pmod(late.s, late.buf, m.m, 1), 1);
  EXPECT_EQ(QNDSP_pmod(late.s, late.buf, m.m, 1), 1);
  EXPECT_EQ(late.buf->wav[2005], 500);
  // A tail after a phone at full gain stays as it was.
  Utterance v(2, 1000, 1);
  int16_t *w = QNDR_abuf_wav_extend(v.buf, 100);
  for (int i = 0; i < 100; ++i) w[2000 + i] = 1234;
  v.buf->wav_sz = 2100;
  v.s->phones[0].dsp.lognrg = 0.5f;
  EXPECT_EQ(QNDSP_pmod(v.s, v.buf, m.m, 1), 1);
  EXPECT_EQ(v.buf->wav[2050], 1234);
}

TEST(PmodManager, NonFinalCallsWaitForALookahead) {
  Utterance u(3, 1000, 1);
  for (int p = 0; p < 3; ++p) u.s->phones[p].dsp.lognrg = 0.5f;
  // Only phone 0 is rendered so far.
  u.s->phones[1].progress = 2;
  u.s->phones[2].progress = 2;
  Manager m;
  const std::vector<int16_t> before = u.samples();
  EXPECT_EQ(QNDSP_pmod(u.s, u.buf, m.m, 0), 1);
  EXPECT_EQ(u.samples(), before);
  EXPECT_EQ(QNDR_spurt_phone_progress(u.s, 0), 3);
  // The final call processes it (and only it).
  EXPECT_EQ(QNDSP_pmod(u.s, u.buf, m.m, 1), 1);
  EXPECT_EQ(QNDR_spurt_phone_progress(u.s, 0), 4);
  EXPECT_EQ(QNDR_spurt_phone_progress(u.s, 1), 2);
  const std::vector<int16_t> x = u.samples();
  // A pass of one phone applies that phone's own energy.
  EXPECT_LT(rms(x, 300, 900), 0.6 * rms(before, 300, 900));
  EXPECT_EQ(x[1500], before[1500]);
}

TEST(PmodManager, ReverbOnlyWithTheFinalCall) {
  Utterance u(3, 2000, 1);
  u.s->phones[0].reverb = 0.6f;
  Manager m;
  const std::vector<int16_t> before = u.samples();
  EXPECT_EQ(QNDSP_pmod(u.s, u.buf, m.m, 0), 1);
  EXPECT_EQ(u.samples(), before);
  EXPECT_EQ(QNDSP_pmod_mgr_reverb_to_apply(m.m, u.s, u.buf, 0), 0.0);
  EXPECT_FLOAT_EQ(QNDSP_pmod_mgr_reverb_to_apply(m.m, u.s, u.buf, 1), 0.6f);
  EXPECT_EQ(QNDSP_pmod(u.s, u.buf, m.m, 1), 1);
  EXPECT_EQ(QNDR_abuf_reverb_mk(u.buf), 6000);
  EXPECT_NE(u.samples(), before);
  int peak = 0;
  for (int16_t v : u.samples()) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_NEAR(peak, 32767.0 * std::pow(10.0, -3.0 / 20.0), 2.0);
  // Called directly, a buffer whose count does not exceed its reverb mark gets none.
  QNDSP_pmod_mgr_reset(m.m);
  EXPECT_EQ(QNDSP_pmod_mgr_reverb_to_apply(m.m, u.s, u.buf, 1), 0.0);
}

TEST(PmodManager, LongerPhonesMoveTheSamplesAfterThem) {
  Utterance u(4, 1000, 1);
  // Phones 0 and 1 pending, slowed down; phones 2 and 3 have nothing to do but follow.
  u.s->phones[0].dsp.dur = 0.5f;
  u.s->phones[1].dsp.dur = 0.5f;
  u.s->phones[2].dsp_status = 0;
  u.s->phones[3].dsp_status = 0;
  u.buf->wav[3500] = 12345;
  Manager m;
  EXPECT_EQ(QNDSP_pmod(u.s, u.buf, m.m, 1), 1);
  const int32_t grown = QNDR_spurt_phone_len(u.s, 0) + QNDR_spurt_phone_len(u.s, 1) - 2000;
  EXPECT_NEAR(grown, 2000, 40);
  EXPECT_EQ(QNDR_abuf_wav_sz(u.buf), 4000 + grown);
  EXPECT_EQ(u.buf->wav[3500 + grown], 12345);
  EXPECT_EQ(QNDR_spurt_phone_start_sample(u.s, 2), 2000 + grown);
}

TEST(PmodManager, ResetAndFlat) {
  Manager m;
  EXPECT_EQ(QNDSP_pmod_mgr_get_srate(m.m), kRate);
  EXPECT_EQ(QNDSP_pmod_mgr_lookahead(m.m), 1);
  EXPECT_EQ(QNDSP_pmod_mgr_last_fed(m.m), -1);
  EXPECT_EQ(QNDSP_pmod_mgr_last_received(m.m), -1);
  EXPECT_EQ(QNDSP_pmod_mgr_dspfrom(m.m), -1);
  QNDSP_pmod_mgr_QNDSP_pmod_mgr_soundtouch_init(m.m);
  EXPECT_EQ(QNDSP_pmod_mgr_has_soundtouch(m.m), 1);
  QNDSP_pmod_mgr_reset(m.m);
  EXPECT_EQ(QNDSP_pmod_mgr_has_soundtouch(m.m), 1);  // kept across utterances
  ASSERT_NE(QNDSP_pmod_mgr_get_phone(m.m, 3), nullptr);
  EXPECT_EQ(QNDSP_pmod_mgr_no_phones(m.m), 4);
  EXPECT_EQ(QNDSP_pmod_phone_initlen(QNDSP_pmod_mgr_get_phone(m.m, 2)), 0);  // zero-filled records
  QNDSP_pmod_mgr_reset_phones(m.m);
  EXPECT_EQ(QNDSP_pmod_mgr_no_phones(m.m), 0);
  EXPECT_NE(QNDSP_pmod_mgr_buffer(m.m, 3), nullptr);
  EXPECT_EQ(QNDSP_pmod_mgr_buffer(m.m, 4), nullptr);

  Utterance u(2, 500, 1);
  EXPECT_EQ(QNDSP_pmod(nullptr, u.buf, m.m, 1), 0);
  EXPECT_EQ(QNDSP_pmod(u.s, nullptr, m.m, 1), 0);
  EXPECT_EQ(QNDSP_pmod(u.s, u.buf, nullptr, 1), 0);
  EXPECT_EQ(QNDSP_pmod_mgr_get_srate(nullptr), 0);
  EXPECT_EQ(QNDSP_pmod_mgr_reverb_to_apply(nullptr, u.s, u.buf, 1), 0.0);
  EXPECT_EQ(QNDSP_pmod_mgr_process_phones_tempo(nullptr, u.buf, u.s), 0);
  EXPECT_EQ(QNDSP_pmod_mgr_append_st_output_phones(nullptr, 5, 0, 1), 0);
  EXPECT_EQ(QNDSP_pmod_mgr_get_phone(nullptr, 0), nullptr);
  QNDSP_pmod_mgr_process_abuf(nullptr, u.s, u.buf, 1);
  QNDSP_pmod_mgr_process_abuf_ablib(nullptr, u.s, u.buf);
  QNDSP_pmod_mgr_process_reverb(nullptr, u.buf, 0.5);
  QNDSP_pmod_mgr_abuf_insertaudio(nullptr, u.buf);
  QNDSP_pmod_mgr_process_phones_volume(nullptr);
  QNDSP_pmod_mgr_reset(nullptr);
  QNDSP_pmod_mgr_delete(nullptr);
  // Null spurts and buffers given to a manager.
  QNDSP_pmod_mgr_process_abuf(m.m, nullptr, u.buf, 1);
  QNDSP_pmod_mgr_process_abuf(m.m, u.s, nullptr, 1);
  QNDSP_pmod_mgr_abuf_insertaudio(m.m, nullptr);
  QNDSP_pmod_mgr_process_reverb(m.m, nullptr, 1.0);
  EXPECT_EQ(QNDR_spurt_is_library(u.s), 0);
  EXPECT_EQ(QNDR_spurt_is_library(nullptr), 0);
}

TEST(PmodManager, LibraryItemsTakeOneCommonRequest) {
  Utterance u(3, 1200, -1, 200.0, 5000.0);
  // Library phones carry no status; the first value asking for a change is the common one.
  u.s->phones[1].dsp.lognrg = 0.5f;
  Manager m;
  qn::dnn::PmodManager *pm = m.m;
  pm->process_abuf_ablib(u.s, u.buf);
  const std::vector<int16_t> x = u.samples();
  EXPECT_LT(rms(x, 200, 1000), 0.6 * 5000.0 / std::sqrt(2.0));  // every phone at the common gain
  EXPECT_LT(rms(x, 2600, 3400), 0.6 * 5000.0 / std::sqrt(2.0));
  for (int p = 0; p < 3; ++p) EXPECT_EQ(u.s->phones[p].dsp_status, 2);
  // Nothing asked for: every phone done, the audio unchanged.
  Utterance w(3, 1200, -1);
  const std::vector<int16_t> before = w.samples();
  pm->process_abuf_ablib(w.s, w.buf);
  EXPECT_EQ(w.samples(), before);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(w.s->phones[p].dsp_status, 2);
}

}  // namespace
