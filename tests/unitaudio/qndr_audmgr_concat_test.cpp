// Concatenation: voices built in memory from recordings (synthetic, and real speech from the
// voice data), spurts read from spurt XML, the lattice search, then the units joined into the
// phrase buffer. Resynthesis of a recorded sentence gives the recording back; other sentences
// give audio whose length and phone timing agree; early decisions render before the utterance is
// decided; and the joins themselves on units placed by hand: their types, windows, warps, pauses
// and faults.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/qndr_abuf_library.h"
#include "tests/common/qn_test_files.h"
#include "tests/unitaudio/concat_fixture.h"
#include "unitaudio/qndr_audmgr.h"
#include "unitsel/qndr_ltcmgr_pipe.h"

namespace {

using catest::ConcatVoice;
using catest::kRate;
using catest::Phrase;
using catest::Recording;
using catest::synthetic;

// Three synthetic recordings sharing their phones, so that other sentences find every diphone.
const std::vector<Recording> &recordings() {
  static const std::vector<Recording> r = {
      synthetic("rec_a", {"t uw1", "n ih1 t ax0 n"}, {800, 1760, 720, 1520, 880, 1040, 960}, 125.0f, 1),
      synthetic("rec_b", {"s ae1 t", "t uw1 n"}, {1120, 1840, 800, 720, 1600, 880}, 110.0f, 2, 2400, 2000),
      synthetic("rec_c", {"n ih1 t", "s ae1 t ax0 n"}, {880, 1280, 960, 1040, 2000, 640, 1120, 960}, 140.0f, 3),
  };
  return r;
}

// The join details the concatenation logs at DEBUG, in order.
struct JoinLog {
  QNTP_logger *log = QNTP_logger_new("concat", -1);
  explicit JoinLog(QNDR_spurt *s) {
    QNTP_logger_set_stderr(log, 0);
    QNTP_logger_set_store(log);
    QNTP_logger_set_level(log, QNTP_LOGGER_DEBUG);
    QNDR_spurt_set_logger(s, log);
  }
  ~JoinLog() { QNTP_logger_delete(log); }
  JoinLog(const JoinLog &) = delete;
  JoinLog &operator=(const JoinLog &) = delete;
  std::vector<std::string> details() const {
    std::vector<std::string> out;
    const std::string head = "AUDIO [DEBUG] Join stats : see data : ";
    for (int64_t i = 0; i < QNTP_strarray_sz(log->stored_messages); ++i) {
      const std::string m = QNTP_logger_msg(log, i);
      if (m.rfind(head, 0) == 0) out.push_back(m.substr(head.size()));
    }
    return out;
  }
  // The join types logged, by name.
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const std::string &d : details()) {
      cJSON *j = cJSON_Parse(d.c_str());
      const cJSON *t = j ? cJSON_GetObjectItem(cJSON_GetObjectItem(j, "smoothing"), "type") : nullptr;
      out.push_back(t && cJSON_IsString(t) ? t->valuestring : "?");
      cJSON_Delete(j);
    }
    return out;
  }
};

// The speech of a recording between its pauses.
void expect_resynthesis(const Recording &r, const std::vector<int16_t> &got) {
  ASSERT_EQ(static_cast<int32_t>(got.size()), r.samples());
  const int32_t lead = r.bounds.front(), trail = r.samples() - r.bounds.back();
  for (int32_t i = lead; i < r.samples() - trail; ++i) ASSERT_EQ(got[i], r.pcm[i]) << "sample " << i;
  for (int32_t i = 0; i < lead; ++i)
    ASSERT_EQ(got[i], static_cast<int16_t>(r.pcm[i] * (static_cast<double>(i) / lead))) << "sample " << i;
  for (int32_t j = 0; j < trail; ++j) {
    const int32_t i = r.samples() - trail + j;
    ASSERT_EQ(got[i], static_cast<int16_t>(r.pcm[i] * (static_cast<double>(trail - 1 - j) / trail))) << "sample " << i;
  }
}

// Phone timing: the phones follow each other from the pre-pause on, and the post-pause ends the
// buffer.
void expect_timing(const Phrase &ph, int32_t pre, int32_t post) {
  const QNDR_spurt *s = ph.s;
  int32_t at = pre;
  for (int32_t p = 0; p < s->n_phone; ++p) {
    EXPECT_EQ(QNDR_spurt_phone_progress(s, p), 3) << p;
    ASSERT_GT(s->phones[p].len, 0) << p;
    EXPECT_EQ(s->phones[p].start_sample, at) << p;
    at += s->phones[p].len;
  }
  EXPECT_EQ(at + post, ph.buf->wav_sz);
}

TEST(QndrAudmgrConcat, ResynthesisGivesTheRecordingBack) {
  ConcatVoice cv(recordings());
  for (const Recording &r : recordings()) {
    Phrase ph(cv.v);
    ASSERT_EQ(ph.synthesise(r), 1) << ph.errors();
    for (int32_t t = 0; t < ph.slots(); ++t) {
      EXPECT_EQ(ph.slot(t)->status, QNDR_LTC_STATUS_RENDERED) << t;
      EXPECT_STREQ(ph.slot(t)->audio.sptid, r.id.c_str()) << t;
      EXPECT_EQ(ph.slot(t)->audio.contiguous, t > 0 ? 1 : 0) << t;
    }
    expect_resynthesis(r, ph.samples());
    expect_timing(ph, r.bounds.front(), r.samples() - r.bounds.back());
    // The phones take the recording's own boundaries and the values of its units.
    for (int32_t p = 0; p < ph.s->n_phone; ++p) {
      EXPECT_EQ(ph.s->phones[p].start_sample, r.bounds[p]) << p;
      EXPECT_NEAR(ph.s->phones[p].usel_dur, static_cast<float>(r.bounds[p + 1] - r.bounds[p]) / kRate, 1e-6) << p;
      EXPECT_NEAR(ph.s->phones[p].usel_f0h1, catest::mean_f0(r, r.bounds[p], r.cut(p)), 0.1f) << p;
      EXPECT_NEAR(ph.s->phones[p].usel_f0h2, catest::mean_f0(r, r.cut(p), r.bounds[p + 1]), 0.1f) << p;
      EXPECT_NEAR(ph.s->phones[p].usel_lognrg, catest::log_energy(r, r.bounds[p], r.bounds[p + 1]), 0.01f) << p;
    }
    EXPECT_EQ(ph.errors(), "");
  }
}

// Another sentence of the same phones: joins between recordings, and audio that agrees with the
// phones' timing.
TEST(QndrAudmgrConcat, OtherSentencesAgreeWithTheirPhones) {
  ConcatVoice cv(recordings());
  const Recording target = synthetic("new", {"s ae1 t", "ax0 n ih1 t", "uw1 n"},
                                     {1000, 1500, 900, 800, 1700, 800, 900, 1700, 900}, 120.0f, 9);
  for (int32_t smoothing : {0, 2, 1}) {
    cv.ctrl()->smoothing = smoothing;
    Phrase ph(cv.v);
    JoinLog log(ph.s);
    ASSERT_EQ(ph.synthesise(target), 1) << ph.errors();
    const std::vector<std::string> types = log.types();
    ASSERT_EQ(static_cast<int32_t>(types.size()), ph.slots());
    const auto count = [&](const char *t) { return std::count(types.begin(), types.end(), t); };
    EXPECT_EQ(count("OFF") + count("VOICED") + count("UNVOICED"), ph.slots());
    EXPECT_EQ(count("VOICED") > 0, smoothing == 0) << smoothing;
    EXPECT_EQ(count("UNVOICED") > 0, smoothing != 1) << smoothing;
    std::set<std::string> stretches;
    for (int32_t t = 0; t < ph.slots(); ++t) stretches.insert(ph.slot(t)->audio.sptid);
    EXPECT_GT(stretches.size(), 1u) << "the sentence should need more than one recording";
    expect_timing(ph, target.bounds.front(), target.samples() - target.bounds.back());
    EXPECT_EQ(ph.errors(), "");
  }
  cv.ctrl()->smoothing = 0;
}

// --- Units placed by hand -------------------------------------------------------------------

// A recording that is one value throughout (its phones are those of the phrases below).
Recording flat(const std::string &id, int16_t value, int32_t samples) {
  Recording r;
  r.id = id;
  r.words = {"t uw1"};
  r.bounds = {100, 200, 300};
  r.pcm.assign(static_cast<size_t>(samples), value);
  return r;
}

// A sine of the period (in samples) with a phase offset.
Recording sine(const std::string &id, double period, double phase, int32_t samples) {
  Recording r = flat(id, 0, samples);
  for (int32_t i = 0; i < samples; ++i)
    r.pcm[i] = static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * M_PI * (i + phase) / period)));
  return r;
}

// A phrase of "t uw1" (three slots) whose units are placed by hand in the stretches of a voice:
// the tokens are vectors of this harness, with the source features the concatenation reads.
struct Placed {
  ConcatVoice cv;
  Phrase ph;
  std::vector<std::vector<int32_t>> tk;
  explicit Placed(const std::vector<Recording> &stretches, int32_t unittype = 0)
      : cv(stretches, unittype), ph(cv.v) {}

  // The phrase with pauses of pre and post samples: status 13, every slot empty.
  void begin(int32_t pre, int32_t post, const std::vector<std::string> &words = {"t uw1"}) {
    Recording target = flat("", 0, 0);
    target.words = words;
    int32_t phones = 0;
    for (const std::string &w : words) phones += static_cast<int32_t>(catest::split(w).size());
    target.bounds.assign(static_cast<size_t>(phones) + 1, pre);
    target.pcm.assign(static_cast<size_t>(pre + post), 0);
    ph.prepare(target);
    QNDR_ltcmgr_reset(ph.s);
    tk.assign(static_cast<size_t>(ph.slots()), std::vector<int32_t>(static_cast<size_t>(QNDR_featmgr_width(cv.v)), 0));
  }
  // A stored source time for a sample (exponent 5): it gives the sample back.
  static int32_t at(int32_t sample) { return static_cast<int32_t>((sample + 0.5) * 100000.0 / kRate); }
  // Slot t takes [start, end) of the stretch with its middle and pitch marks (0: none); decided.
  void unit(int32_t t, const std::string &stretch, int32_t start, int32_t middle, int32_t end, int32_t pre_mark = 0,
            int32_t post_mark = 0) {
    const QNDR_ltcmgr *m = ph.s->ltc;
    std::vector<int32_t> &v = tk[static_cast<size_t>(t)];
    v[m->pos_sptid] = QNDR_feat_ext2int_dict(QNDR_feat_featstr(cv.v, "sptid", -1), stretch.c_str());
    v[m->pos_srcs] = at(start);
    v[m->pos_srcm] = at(middle);
    v[m->pos_srce] = at(end);
    v[m->pos_vce1] = pre_mark ? at(pre_mark) : 0;
    v[m->pos_vce2] = post_mark ? at(post_mark) : 0;
    QNDR_ltc_slot *sl = ph.slot(t);
    sl->nominee.tk = v.data();
    sl->status = QNDR_LTC_STATUS_DECIDED;
  }
  int render(int32_t step) { return QNDR_audmgr_fill_abuf(ph.s, step, ph.buf); }
  int render() { return render(ph.slots() - 1); }
  const QNDR_ltc_audio &area(int32_t t) { return ph.slot(t)->audio; }
  int16_t out(int32_t i) const { return ph.buf->wav[i]; }
};

// The first unit ends in A where a pitch mark lies P samples before its end; the second starts
// in B Q samples after one; the last continues the second.
void voiced_pair(Placed &p, int32_t post_off, int32_t pre_off) {
  p.begin(1600, 800);
  p.unit(0, "A", 0, 1600, 3200, 0, 3200 - post_off);
  p.unit(1, "B", 2000, 2800, 3600, 2000 - pre_off, 3500);
  p.unit(2, "B", 3600, 4000, 4800);
}

TEST(QndrAudmgrConcat, VoicedJoinWarpsBothSidesToTheirMeanPeriod) {
  Placed p({sine("A", 100.0, 0.0, 8000), sine("B", 140.0, 0.0, 8000)});
  voiced_pair(p, 100, 140);
  JoinLog log(p.ph.s);
  ASSERT_EQ(p.render(), 1) << p.ph.errors();
  const std::vector<std::string> d = log.details();
  ASSERT_EQ(d.size(), 3u);
  // m = 120: r1 = 1.2 limited to 1.1, r2 = 0.857 limited to 0.9.
  EXPECT_EQ(d[1], "{\"pre\":\"t\",\"pst\":\"t_uw\",\"smoothing\":{\"type\":\"VOICED\"},\"prewarp\":1.1000,\"pstwarp\":0.9000}");
  EXPECT_EQ(d[0], "{\"pre\":\"-\",\"pst\":\"t\",\"smoothing\":{\"type\":\"OFF\"},\"prewarp\":0.0000,\"pstwarp\":0.0000}");
  EXPECT_EQ(log.types()[2], "OFF");
  // The first unit (3200 samples) stretches from 1 to 1.1: 3200 (1 + 1.1) / 2 = 3360.
  EXPECT_EQ(p.area(0).len, 3360);
  // The second is taken from its pre mark (K = 1600 + 140) shrinking from 0.9 to 1: it adds
  // 0.9 K + 0.05 K - N = 1653 - 120 samples after the overlap of N = 120.
  EXPECT_NEAR(p.area(1).len, 1533, 2);
  EXPECT_EQ(p.ph.buf->wav_sz, p.area(0).len + p.area(1).len + p.area(2).len);
  // A pitch offset of 320 samples (20 ms) is too long for a voiced join.
  Placed q({sine("A", 100.0, 0.0, 8000), sine("B", 140.0, 0.0, 8000)});
  voiced_pair(q, 320, 140);
  JoinLog qlog(q.ph.s);
  ASSERT_EQ(q.render(), 1);
  EXPECT_EQ(qlog.types()[1], "UNVOICED");
  EXPECT_EQ(q.ph.buf->wav_sz, 3200 + 1600 + 1200);
}

TEST(QndrAudmgrConcat, UnvoicedJoinsCrossFadeEightSamplesOrWhatPrecedesTheStart) {
  for (int32_t start : {2000, 5}) {
    Placed p({flat("A", 1000, 8000), flat("B", -1000, 8000)});
    p.begin(1600, 800);
    p.unit(0, "A", 0, 1600, 3200);
    p.unit(1, "B", start, start + 800, start + 1600);
    p.unit(2, "B", start + 1600, start + 2000, start + 2800);
    ASSERT_EQ(p.render(), 1);
    const int32_t n = start < 8 ? start : 8;  // 16000 / 2000, or the samples before the start
    EXPECT_EQ(p.ph.buf->wav_sz, 3200 + 1600 + 1200);
    int32_t between = 0;
    for (int32_t i = 1600; i < 4800; ++i) between += p.out(i) != 1000 && p.out(i) != -1000;
    EXPECT_EQ(between, n - 2) << start;
    // The overlap ends where the first unit did: A's weight falls from 1 to 0 over it.
    EXPECT_EQ(p.out(3200 - n), 1000);
    EXPECT_EQ(p.out(3199), -1000);
    for (int32_t i = 3200 - n; i < 3199; ++i) EXPECT_GT(p.out(i), p.out(i + 1)) << i;
  }
}

// The fade-out and the fade-in of an overlap add up to 1 at every sample: a join of two equal
// signals leaves them as they were (within the truncation of the two products).
TEST(QndrAudmgrConcat, CrossFadeWeightsAddUpToOne) {
  Placed p({flat("A", 1000, 8000), flat("B", 1000, 8000)});
  p.cv.ctrl()->cc_window = 0.004f;  // 64 samples, no search
  p.begin(1600, 800);
  p.unit(0, "A", 0, 1600, 3200);
  p.unit(1, "B", 2000, 2800, 3600);
  p.unit(2, "B", 3600, 4000, 4800);
  ASSERT_EQ(p.render(), 1);
  for (int32_t i = 1600; i < 4800; ++i) ASSERT_GE(p.out(i), 999) << i;
}

// Noise of a seed, and the same noise starting `shift` samples later.
Recording noise(const std::string &id, int32_t shift, int32_t samples) {
  Recording r = flat(id, 0, samples);
  std::mt19937 rng(77);
  std::vector<int16_t> all(static_cast<size_t>(samples + shift));
  for (int16_t &v : all) v = static_cast<int16_t>(static_cast<int32_t>(rng() % 16001) - 8000);
  std::copy(all.begin() + shift, all.end(), r.pcm.begin());
  return r;
}

TEST(QndrAudmgrConcat, CorrelationJoinsFindTheLagThatContinuesTheRecording) {
  // B is A from sample 1190 on: B's samples before its start at 2000 are A's before 3190, ten
  // samples before the first unit ends at 3200.
  Placed p({noise("A", 0, 8000), noise("B", 1190, 6000)});
  p.cv.ctrl()->cc_window = 0.002f;
  p.cv.ctrl()->cc_range = 0.004f;
  p.begin(1600, 800);
  p.unit(0, "A", 0, 1600, 3200);
  p.unit(1, "B", 2000, 2800, 3600);
  p.unit(2, "B", 3600, 4000, 4800);
  JoinLog log(p.ph.s);
  ASSERT_EQ(p.render(), 1);
  const std::string d = log.details()[1];
  cJSON *j = cJSON_Parse(d.c_str());
  ASSERT_NE(j, nullptr) << d;
  const cJSON *sm = cJSON_GetObjectItem(j, "smoothing");
  EXPECT_STREQ(cJSON_GetObjectItem(sm, "type")->valuestring, "CC");
  EXPECT_EQ(cJSON_GetObjectItem(sm, "ccpoint")->valueint, -10);
  EXPECT_GT(cJSON_GetObjectItem(sm, "new_score")->valuedouble, cJSON_GetObjectItem(sm, "org_score")->valuedouble);
  EXPECT_EQ(cJSON_GetObjectItem(j, "prewarp")->valuedouble, 0.0);
  cJSON_Delete(j);
  // Both scores in the exponent form of the system's number writer, three digits after the
  // point; the lag an integer.
  EXPECT_NE(d.find("\"ccpoint\":-10,\"org_score\":"), std::string::npos) << d;
  for (const char *key : {"\"org_score\":", "\"new_score\":"}) {
    const size_t at = d.find(key) + std::strlen(key);
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(d[at])) && d[at + 1] == '.' && d[at + 5] == 'E') << d;
  }
  // The unit moved 10 samples back and grew by them: the recording goes on through the join.
  EXPECT_EQ(p.area(1).len, 1610);
  EXPECT_EQ(p.ph.buf->wav_sz, 3200 + 1600 + 1200);
  const Recording a = noise("A", 0, 8000);
  for (int32_t i = 3000; i < 4000; ++i) ASSERT_NEAR(p.out(i), a.pcm[i], 1) << i;
}

TEST(QndrAudmgrConcat, CorrelationWindowAndRangeInSamples) {
  // 0.002 s and 0.004 s at 16000 Hz: an overlap of 32 samples, lags -32 to 32.
  Placed p({flat("A", 0, 8000), sine("B", 333.0, 0.0, 8000)});
  p.cv.ctrl()->cc_window = 0.002f;
  p.cv.ctrl()->cc_range = 0.004f;
  p.begin(1600, 800);
  p.unit(0, "A", 0, 1600, 3200);
  p.unit(1, "B", 2000, 2800, 3600);
  p.unit(2, "B", 3600, 4000, 4800);
  JoinLog log(p.ph.s);
  ASSERT_EQ(p.render(), 1);
  // Against silence every lag scores 0: the lowest lag wins.
  EXPECT_NE(log.details()[1].find("\"ccpoint\":-32,"), std::string::npos) << log.details()[1];
  EXPECT_EQ(p.area(1).len, 1632);
}

TEST(QndrAudmgrConcat, LeadingPauseIsTrimmedOrPadded) {
  // 4000 samples of the recording before the first unit's middle.
  Placed p({flat("A", 1000, 8000)});
  p.begin(1600, 800);  // 0.1 s
  p.unit(0, "A", 0, 4000, 4800);
  p.unit(1, "A", 4800, 5200, 5600);
  p.unit(2, "A", 5600, 6000, 6800);
  ASSERT_EQ(p.render(), 1);
  EXPECT_EQ(p.area(0).start, 2400);
  EXPECT_EQ(p.area(0).padding, 0);
  EXPECT_EQ(p.area(0).len, 2400);
  EXPECT_EQ(p.area(0).mid, 1600);
  EXPECT_NEAR(p.area(0).dur1, 0.1f, 1e-6);
  EXPECT_EQ(p.ph.buf->wav_sz, 1600 + 800 + 800 + 400 + 800);
  EXPECT_EQ(p.out(0), 0);
  EXPECT_EQ(p.out(800), 500);  // halfway through the fade-in
  EXPECT_EQ(p.out(1600), 1000);

  Placed q({flat("A", 1000, 8000)});
  q.begin(8000, 800);  // 0.5 s
  q.unit(0, "A", 0, 4000, 4800);
  q.unit(1, "A", 4800, 5200, 5600);
  q.unit(2, "A", 5600, 6000, 6800);
  ASSERT_EQ(q.render(), 1);
  EXPECT_EQ(q.area(0).padding, 4000);
  EXPECT_EQ(q.area(0).start, 0);
  EXPECT_EQ(q.ph.buf->wav_sz, 4000 + 4800 + 800 + 1200);
  for (int32_t i = 0; i < 4000; ++i) ASSERT_EQ(q.out(i), 0) << i;
  EXPECT_EQ(q.out(6000), 500);
  EXPECT_EQ(q.out(8000), 1000);
  // The trailing pause: 400 samples after the last middle become the 800 of the post-pause.
  EXPECT_EQ(q.area(2).padding, 0);
  EXPECT_EQ(q.area(2).end, 6800);
}

TEST(QndrAudmgrConcat, TrailingPausePaddedWhenTheRecordingIsShorter) {
  Placed p({flat("A", 1000, 8000)});
  p.begin(1600, 3200);
  p.unit(0, "A", 0, 1600, 2400);
  p.unit(1, "A", 2400, 2800, 3200);
  p.unit(2, "A", 3200, 3600, 4000);  // 400 samples after its middle, 3200 asked for
  ASSERT_EQ(p.render(), 1);
  EXPECT_EQ(p.area(2).padding, 2800);
  EXPECT_EQ(p.ph.buf->wav_sz, 1600 + 800 + 800 + 400 + 400 + 2800);
  for (int32_t i = p.ph.buf->wav_sz - 2800; i < p.ph.buf->wav_sz; ++i) ASSERT_EQ(p.out(i), 0) << i;
  EXPECT_EQ(p.out(p.ph.buf->wav_sz - 2800 - 401), 1000);  // the fade-out starts at the middle
  EXPECT_EQ(p.out(p.ph.buf->wav_sz - 2800 - 400), 997);
  EXPECT_EQ(p.out(p.ph.buf->wav_sz - 2800 - 1), 0);
}

TEST(QndrAudmgrConcat, PitchMarksOnTheWrongSideAreReportedAndNotUsed) {
  Placed p({sine("A", 100.0, 0.0, 8000), sine("B", 140.0, 0.0, 8000)});
  p.begin(1600, 800);
  p.unit(0, "A", 0, 1600, 3200, 0, 3100);
  p.unit(1, "B", 2000, 2800, 3600, 2100, 3500);  // the pre mark after the start
  p.unit(2, "B", 3600, 4000, 4800);
  JoinLog log(p.ph.s);
  ASSERT_EQ(p.render(), 1);
  EXPECT_EQ(p.ph.errors(), "Bad pre pitchmark value in: B, set to unvoiced\n");
  EXPECT_EQ(log.types()[1], "UNVOICED");
  EXPECT_EQ(p.area(1).pre_off, 0);

  Placed q({sine("A", 100.0, 0.0, 8000)});
  q.begin(1600, 800);
  q.unit(0, "A", 0, 1600, 3200, 0, 3300);  // the post mark after the end
  q.unit(1, "A", 3300, 3500, 3700);
  q.unit(2, "A", 3700, 4000, 4800);
  ASSERT_EQ(q.render(), 1);
  EXPECT_EQ(q.ph.errors(), "Bad pst pitchmark value in: A, set to unvoiced\n");
}

// A unit that starts one sample into its stretch overlaps one sample: the window of one sample
// weighs 1 (no 0 / 0), and the sum of two loud samples saturates instead of wrapping.
TEST(QndrAudmgrConcat, OneSampleWindowsWeighOneAndStoredValuesSaturate) {
  Placed p({flat("A", 30000, 8000), flat("B", 30000, 8000)});
  p.begin(1600, 800);
  p.unit(0, "A", 0, 1600, 3200);
  p.unit(1, "B", 1, 801, 1601);
  p.unit(2, "B", 1601, 2001, 2801);
  ASSERT_EQ(p.render(), 1);
  EXPECT_EQ(p.out(3199), 32767);
  EXPECT_EQ(p.out(3198), 30000);
  EXPECT_EQ(p.out(3200), 30000);
  // A voiced join of P + Q = 3: an overlap of one sample.
  Placed q({sine("A", 100.0, 0.0, 8000), sine("B", 140.0, 0.0, 8000)});
  voiced_pair(q, 1, 2);
  JoinLog log(q.ph.s);
  ASSERT_EQ(q.render(), 1);
  EXPECT_EQ(log.types()[1], "VOICED");
  for (int32_t i = 0; i < q.ph.buf->wav_sz; ++i) ASSERT_LE(std::abs(q.out(i)), 16001) << i;
}

TEST(QndrAudmgrConcat, AMissingStretchIsSilenceWithAnErrorLine) {
  Placed p({flat("A", 1000, 8000), flat("B", 2000, 8000)});
  // A store without B.
  QNDR_audmgr_add_audmgr(p.cv.v, 0, 2, 8000, kRate);
  const Recording a = flat("A", 1000, 8000);
  p.cv.add_stretch(a);
  p.begin(1600, 800);
  p.unit(0, "A", 0, 1600, 3200);
  p.unit(1, "B", 2000, 2800, 3600);
  p.unit(2, "B", 3600, 4000, 4800);
  ASSERT_EQ(p.render(), 1);
  EXPECT_EQ(p.ph.errors(),
            "AUDIO: cannot find stretch 'B', unit rendered as silence\n"
            "AUDIO: cannot find stretch 'B', unit rendered as silence\n");
  EXPECT_EQ(p.ph.buf->wav_sz, 3200 + 1600 + 1200);
  EXPECT_EQ(p.out(3199), 1000);
  for (int32_t i = 3200; i < p.ph.buf->wav_sz; ++i) ASSERT_EQ(p.out(i), 0) << i;
  for (int32_t t = 0; t < 3; ++t) EXPECT_EQ(p.ph.slot(t)->status, QNDR_LTC_STATUS_RENDERED);
}

// Token values come from the voice image: positions out of order, past the recording or huge
// never read outside the stretch or make a buffer of them.
TEST(QndrAudmgrConcat, CorruptTokenPositionsStayInsideTheStretch) {
  struct Case {
    int32_t start, middle, end, pre, post;
  };
  const Case cases[] = {
      {2000, 2800, 1000, 0, 0},          // end before start
      {2000, 9000, 3600, 0, 0},          // middle past the end
      {2000, 2800, 7000000, 0, 0},       // end far past the recording
      {2000, 2800, 3600, 1990, 3590},    // marks that make a voiced join
      {7900, 7950, 8400, 7899, 8300},    // past the recording's end
      {0, 0, 0, 0, 0},                   // nothing
  };
  for (const Case &k : cases) {
    Placed p({sine("A", 100.0, 0.0, 8000), sine("B", 140.0, 0.0, 8000)});
    p.begin(1600, 800);
    p.unit(0, "A", 0, 1600, 3200, 0, 3190);
    p.unit(1, "B", k.start, k.middle, k.end, k.pre, k.post);
    p.unit(2, "B", 7990, 7995, 8000);
    ASSERT_EQ(p.render(), 1);
    EXPECT_LE(p.ph.buf->wav_sz, 3400 + 8000 + 1600) << k.start << " " << k.end;
    EXPECT_GE(p.area(1).len, 0);
    EXPECT_LE(p.area(1).end, 8000);
  }
}

}  // namespace
