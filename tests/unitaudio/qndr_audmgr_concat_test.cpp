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
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio/qndr_abuf_library.h"
#include "audio/qndr_track.h"
#include "audio/qndr_waveio.h"
#include "foundation/qntp_dump.h"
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
  for (int32_t smoothing : {0, 2, 1, 4}) {
    // 4: smoothing 2 with correlation joins of 2 ms searched over 4 ms.
    cv.ctrl()->smoothing = smoothing == 4 ? 2 : smoothing;
    cv.ctrl()->cc_window = smoothing == 4 ? 0.002f : 0.0f;
    cv.ctrl()->cc_range = smoothing == 4 ? 0.004f : 0.0f;
    Phrase ph(cv.v);
    JoinLog log(ph.s);
    ASSERT_EQ(ph.synthesise(target), 1) << ph.errors();
    const std::vector<std::string> types = log.types();
    ASSERT_EQ(static_cast<int32_t>(types.size()), ph.slots());
    const auto count = [&](const char *t) { return std::count(types.begin(), types.end(), t); };
    EXPECT_EQ(count("OFF") + count("VOICED") + count("UNVOICED") + count("CC"), ph.slots());
    EXPECT_EQ(count("VOICED") > 0, smoothing == 0) << smoothing;
    EXPECT_EQ(count("UNVOICED") > 0, smoothing == 0 || smoothing == 2) << smoothing;
    EXPECT_EQ(count("CC") > 0, smoothing == 4) << smoothing;
    std::set<std::string> stretches;
    for (int32_t t = 0; t < ph.slots(); ++t) stretches.insert(ph.slot(t)->audio.sptid);
    EXPECT_GT(stretches.size(), 1u) << "the sentence should need more than one recording";
    expect_timing(ph, target.bounds.front(), target.samples() - target.bounds.back());
    EXPECT_EQ(ph.errors(), "");
  }
  *cv.ctrl() = QNDR_audmgr_ctrl{0, {0, 0}, 1.1f, 0.9f, 0, 0, 0.0f, 0.0f, 0};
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
  void begin(int32_t pre, int32_t post, const std::vector<std::string> &words = {"t uw1"},
             const std::string &spurt_atts = "") {
    Recording target = flat("", 0, 0);
    target.words = words;
    int32_t phones = 0;
    for (const std::string &w : words) phones += static_cast<int32_t>(catest::split(w).size());
    target.bounds.assign(static_cast<size_t>(phones) + 1, pre);
    target.pcm.assign(static_cast<size_t>(pre + post), 0);
    ph.prepare(target, spurt_atts);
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
  // The phrase with 0.1 s and 0.05 s pauses: the first unit ends A at 3200, the second starts B
  // at `start`, the last continues it.
  void a_then_b(int32_t start = 2000) {
    begin(1600, 800);
    unit(0, "A", 0, 1600, 3200);
    unit(1, "B", start, start + 800, start + 1600);
    unit(2, "B", start + 1600, start + 2000, start + 2800);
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
    p.a_then_b(start);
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
  p.a_then_b();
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
  p.a_then_b();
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
  // The join moved 10 samples back: the unit grew by them and the one before lost them, and the
  // recording goes on through the join.
  EXPECT_EQ(p.area(1).len, 1610);
  EXPECT_EQ(p.area(0).len, 3190);
  EXPECT_EQ(p.area(1).mid, 810);
  EXPECT_EQ(p.ph.buf->wav_sz, 3200 + 1600 + 1200);
  const Recording a = noise("A", 0, 8000);
  for (int32_t i = 3000; i < 4000; ++i) ASSERT_NEAR(p.out(i), a.pcm[i], 1) << i;
}

TEST(QndrAudmgrConcat, CorrelationWindowAndRangeInSamples) {
  // 0.002 s and 0.004 s at 16000 Hz: an overlap of 32 samples, lags -32 to 32.
  Placed p({flat("A", 0, 8000), sine("B", 333.0, 0.0, 8000)});
  p.cv.ctrl()->cc_window = 0.002f;
  p.cv.ctrl()->cc_range = 0.004f;
  p.a_then_b();
  JoinLog log(p.ph.s);
  ASSERT_EQ(p.render(), 1);
  // Against silence every lag scores 0: the lowest lag wins.
  EXPECT_NE(log.details()[1].find("\"ccpoint\":-32,"), std::string::npos) << log.details()[1];
  EXPECT_EQ(p.area(1).len, 1632);
}

TEST(QndrAudmgrConcat, LeadingPauseIsTrimmedOrPadded) {
  // 4000 samples of the recording before the first unit's middle, a pre-pause of `pre`.
  const auto lead = [](int32_t pre) {
    auto p = std::make_unique<Placed>(std::vector<Recording>{flat("A", 1000, 8000)});
    p->begin(pre, 800);
    p->unit(0, "A", 0, 4000, 4800);
    p->unit(1, "A", 4800, 5200, 5600);
    p->unit(2, "A", 5600, 6000, 6800);
    EXPECT_EQ(p->render(), 1);
    return p;
  };
  const auto held_p = lead(1600);  // 0.1 s
  Placed &p = *held_p;
  EXPECT_EQ(p.area(0).start, 2400);
  EXPECT_EQ(p.area(0).padding, 0);
  EXPECT_EQ(p.area(0).len, 2400);
  EXPECT_EQ(p.area(0).mid, 1600);
  EXPECT_NEAR(p.area(0).dur1, 0.1f, 1e-6);
  EXPECT_EQ(p.ph.buf->wav_sz, 1600 + 800 + 800 + 400 + 800);
  EXPECT_EQ(p.out(0), 0);
  EXPECT_EQ(p.out(800), 500);  // halfway through the fade-in
  EXPECT_EQ(p.out(1600), 1000);

  const auto held_q = lead(8000);  // 0.5 s
  Placed &q = *held_q;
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
  p.a_then_b(1);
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
  p.a_then_b();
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

// --- The entry, the library, the modes -------------------------------------------------------

TEST(QndrAudmgrConcat, EntryChecks) {
  Placed p({flat("A", 1000, 8000)});
  EXPECT_EQ(QNDR_audmgr_fill_abuf(nullptr, 0, p.ph.buf), 0);
  EXPECT_EQ(QNDR_audmgr_fill_abuf(p.ph.s, 0, nullptr), 0);
  // Features computed, the lattice not reset: status 12.
  Recording target = flat("", 0, 2400);
  target.bounds = {1600, 1600, 1600};
  p.ph.prepare(target);
  EXPECT_EQ(p.render(0), 0);
  EXPECT_EQ(p.ph.errors(), "AUDIO: spurt status error, expects QNDR_SPURT_LTC_START or QNDR_SPURT_LTC_END\n");
  EXPECT_EQ(QNDR_spurt_error_type(p.ph.s), 1);
  p.begin(1600, 800);
  for (int32_t step : {-1, 3, 100}) {
    QNDR_buf_clear(QNDR_spurt_error(p.ph.s));
    EXPECT_EQ(p.render(step), 0);
    EXPECT_EQ(p.ph.errors(), "AUDIO: lattice error, invalid timestep\n") << step;
  }
  // Nothing decided, or a run not complete yet: nothing rendered, no message.
  QNDR_buf_clear(QNDR_spurt_error(p.ph.s));
  EXPECT_EQ(p.render(0), 0);
  p.unit(0, "A", 0, 1600, 3200);
  p.unit(1, "A", 3200, 3600, 4000);
  EXPECT_EQ(p.render(1), 0);
  EXPECT_EQ(p.ph.buf->wav_sz, 0);
  // The slot of a word asking for a variant waits for the last slot.
  p.unit(2, "A", 4000, 4400, 5200);
  p.ph.slot(1)->nobreak = 1;
  EXPECT_EQ(p.render(1), 0);
  EXPECT_EQ(p.ph.errors(), "");
  EXPECT_EQ(p.render(2), 1);
  EXPECT_EQ(p.ph.buf->wav_sz, 3200 + 800 + 1200);
  // Everything rendered: a second call renders nothing more.
  EXPECT_EQ(p.render(2), 0);
  EXPECT_EQ(p.ph.buf->wav_sz, 3200 + 800 + 1200);
}

TEST(QndrAudmgrConcat, AParsedUtteranceIsRenderedAsItsPauses) {
  Placed p({flat("A", 1000, 8000)});
  catest::read_phrase(p.ph.s, catest::phrase_xml("", {"t uw1"}, 3200, 4800));
  // read_phrase syllabifies; the status the parse leaves is what this asks for.
  QNDR_spurt_set_status(p.ph.s, QNDR_SPURT_XML_END);
  ASSERT_EQ(p.render(0), 1);
  EXPECT_EQ(p.ph.buf->wav_sz, 8000);
  for (int32_t i = 0; i < 8000; ++i) ASSERT_EQ(p.out(i), 0);
}

TEST(QndrAudmgrConcat, LibraryItemsAppendToTheBufferAndMarkItsEnd) {
  Placed p({flat("A", 1000, 8000)});
  QNDR_abuf *item = QNDR_abuf_new(kRate);
  std::vector<int16_t> rec(500, 7);
  QNDR_abuf_wav_extend(item, 500);
  std::copy(rec.begin(), rec.end(), item->wav);
  item->wav_sz = 500;
  QNDR_abuf_trans_append(item, "hi", -1, QNDR_ABUF_TRANS_TYPE_WORD, 0.0f, 0.03125f);
  QNDR_abuf_trans_append(item, "k", -1, QNDR_ABUF_TRANS_TYPE_PHONE, 0.0f, 0.03125f);
  QNDR_abuf_library_add(p.cv.v, item, "greet", -1, "a greeting", -1);
  QNDR_abuf_delete(item);
  p.begin(1600, 800, {"t uw1"}, " audio='greet'");
  // What the buffer held before stays.
  QNDR_abuf_wav_extend(p.ph.buf, 100);
  std::fill(p.ph.buf->wav, p.ph.buf->wav + 100, 5);
  p.ph.buf->wav_sz = 100;
  EXPECT_EQ(p.render(0), 1);
  EXPECT_EQ(p.render(1), 1);
  EXPECT_EQ(p.ph.buf->wav_sz, 100);
  EXPECT_EQ(p.render(2), 1);
  ASSERT_EQ(p.ph.buf->wav_sz, 100 + 1600 + 500 + 800);
  for (int32_t i = 0; i < p.ph.buf->wav_sz; ++i)
    ASSERT_EQ(p.out(i), i < 100 ? 5 : i >= 1700 && i < 2200 ? 7 : 0) << i;
  EXPECT_EQ(p.ph.buf->wav_done, p.ph.buf->wav_sz - 1);
  EXPECT_EQ(p.ph.buf->trans_done, p.ph.buf->trans_sz - 1);
  // The item's own items, shifted to where it starts.
  int32_t found = 0;
  for (int32_t i = 0; i < p.ph.buf->trans_sz; ++i) {
    const QNDR_abuf_trans *t = QNDR_abuf_get_trans(p.ph.buf, i);
    if (std::string(t->name) == "hi" || std::string(t->name) == "k") {
      ++found;
      EXPECT_EQ(t->start_sample, 1700);
      EXPECT_EQ(t->end_sample, 2200);
    }
  }
  EXPECT_EQ(found, 2);
}

TEST(QndrAudmgrConcat, DumpModeWritesALinePerUnit) {
  ConcatVoice cv(recordings());
  cv.ctrl()->dump = 1;
  const Recording &r = recordings()[0];
  qntest::TempFile file("concat_dump");
  {
    Phrase ph(cv.v);
    ph.prepare(r);
    QNDR_buf_add(QNDR_spurt_info(ph.s), file.c_str());
    ASSERT_EQ(ph.search_and_render(), 1);
  }
  std::istringstream in(qntest::read_file(file.path));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 7u + 1 + 2);
  EXPECT_EQ(lines[0], "START srate 16000 Padding 0 ");
  EXPECT_EQ(lines[1], "0 rec_a 0 0 " + std::to_string(r.bounds[0]) + " " + std::to_string(r.cut(0)) + " 0 0 -_t w0 ");
  // Unit 3 (uw-n) starts the second word; its pitch marks are at or before its ends.
  char stretch[32], phones[32], word[32];
  int type, pad, start, middle, end, pre, post;
  ASSERT_EQ(std::sscanf(lines[3].c_str(), "%d %31s %d %d %d %d %d %d %31s %31s", &type, stretch, &pad, &start, &middle,
                        &end, &pre, &post, phones, word),
            10)
      << lines[3];
  EXPECT_EQ(std::string(stretch), "rec_a");
  EXPECT_EQ(std::string(phones), "uw_n");
  EXPECT_EQ(std::string(word), "w1");
  EXPECT_EQ(start, r.cut(1));
  EXPECT_EQ(middle, r.bounds[2]);
  EXPECT_EQ(end, r.cut(2));
  EXPECT_TRUE(pre > 0 && pre <= start && post >= start && post < end) << lines[3];
  EXPECT_EQ(lines.back(), "END Padding 0 ");
  // A dump file that cannot be opened is said on the standard output; the audio is made.
  Phrase ph(cv.v);
  ph.prepare(r);
  QNDR_buf_add(QNDR_spurt_info(ph.s), "/nonexistent/dir/data.dat");
  testing::internal::CaptureStdout();
  ASSERT_EQ(ph.search_and_render(), 1);
  QNTP_dump_flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: no dumpfile '/nonexistent/dir/data.dat' to dump concatenation info\n");
  expect_resynthesis(r, ph.samples());
  cv.ctrl()->dump = 0;
}

TEST(QndrAudmgrConcat, LegacyModePrintsEachUnitAndJoinsTheSame) {
  ConcatVoice cv(recordings());
  cv.ctrl()->legacy = 1;
  const Recording &r = recordings()[1];
  Phrase ph(cv.v);
  testing::internal::CaptureStdout();
  ASSERT_EQ(ph.synthesise(r), 1);
  QNTP_dump_flush();
  const std::string out = testing::internal::GetCapturedStdout();
  expect_resynthesis(r, ph.samples());
  std::istringstream in(out);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(static_cast<int32_t>(lines.size()), 2 * ph.slots());
  char head[160];
  std::snprintf(head, sizeof head, "rec_b 0.000 %.3f %.3f 0.000000 0.000000 0 0 0", r.bounds[0] / 16000.0,
                r.cut(0) / 16000.0);
  EXPECT_EQ(lines[0], head);
  std::snprintf(head, sizeof head, "\tINTS rec_b 0 %d %d 0 0 0 %d 0 ", r.bounds[0], r.cut(0), r.samples());
  EXPECT_EQ(lines[1], head);
  // Every later unit continues the one before.
  EXPECT_EQ(lines[2].substr(lines[2].size() - 6), " 1 0 0") << lines[2];
  // Between recordings the legacy joins keep the phones' timing.
  const Recording target = synthetic("new", {"s ae1 t", "ax0 n ih1 t", "uw1 n"},
                                     {1000, 1500, 900, 800, 1700, 800, 900, 1700, 900}, 120.0f, 9);
  Phrase other(cv.v);
  testing::internal::CaptureStdout();
  ASSERT_EQ(other.synthesise(target), 1);
  testing::internal::GetCapturedStdout();
  expect_timing(other, target.bounds.front(), target.samples() - target.bounds.back());
  cv.ctrl()->legacy = 0;
}

TEST(QndrAudmgrConcat, TrackModeJoinsOnFloatTracks) {
  ConcatVoice cv(recordings());
  cv.ctrl()->track_mode = 1;
  for (const Recording &r : recordings()) {
    Phrase ph(cv.v);
    ASSERT_EQ(ph.synthesise(r), 1) << ph.errors();
    expect_resynthesis(r, ph.samples());
    EXPECT_EQ(QNTP_floatarray_sz(ph.s->tracks[0]->wav), 0) << "the output track is emptied";
  }
  const Recording target = synthetic("new", {"s ae1 t", "ax0 n ih1 t", "uw1 n"},
                                     {1000, 1500, 900, 800, 1700, 800, 900, 1700, 900}, 120.0f, 9);
  Phrase ph(cv.v);
  JoinLog log(ph.s);
  testing::internal::CaptureStdout();
  ASSERT_EQ(ph.synthesise(target), 1);
  QNTP_dump_flush();
  const std::string ratios = testing::internal::GetCapturedStdout();
  // One energy ratio per voiced join.
  int32_t voiced = 0;
  for (int32_t t = 1; t < ph.slots(); ++t) {
    const QNDR_ltc_audio *a = &ph.slot(t)->audio, *pv = &ph.slot(t - 1)->audio;
    voiced += !a->contiguous && pv->post_off > 0 && a->pre_off > 0 && pv->post_off < 320 && a->pre_off < 320;
  }
  EXPECT_GT(voiced, 0);
  EXPECT_EQ(std::count(ratios.begin(), ratios.end(), '\n'), voiced) << ratios;
  EXPECT_TRUE(log.details().empty()) << "the track mode logs no joins";
  expect_timing(ph, target.bounds.front(), target.samples() - target.bounds.back());
  cv.ctrl()->track_mode = 0;
}

TEST(QndrAudmgrConcat, HalfPhoneResynthesis) {
  ConcatVoice cv(recordings(), 2);
  for (const Recording &r : recordings()) {
    Phrase ph(cv.v);
    ASSERT_EQ(ph.synthesise(r), 1) << ph.errors();
    ASSERT_EQ(ph.slots(), 2 * r.phones() + 2);
    const std::vector<int16_t> got = ph.samples();
    ASSERT_EQ(static_cast<int32_t>(got.size()), r.samples());
    const int32_t lead = r.bounds.front();
    // The leading silence fades in; the trailing one is the last unit's single part, kept.
    for (int32_t i = 0; i < r.samples(); ++i)
      ASSERT_EQ(got[i], i < lead ? static_cast<int16_t>(r.pcm[i] * (static_cast<double>(i) / lead)) : r.pcm[i]) << i;
    for (int32_t p = 0; p < ph.s->n_phone; ++p) {
      EXPECT_EQ(ph.s->phones[p].start_sample, r.bounds[p]) << p;
      EXPECT_EQ(ph.s->phones[p].len, r.bounds[p + 1] - r.bounds[p]) << p;
      EXPECT_NEAR(ph.s->phones[p].usel_dur, static_cast<float>(r.bounds[p + 1] - r.bounds[p]) / kRate, 1e-6) << p;
    }
  }
  const Recording target = synthetic("new", {"s ae1 t", "ax0 n ih1 t", "uw1 n"},
                                     {1000, 1500, 900, 800, 1700, 800, 900, 1700, 900}, 120.0f, 9);
  Phrase ph(cv.v);
  ASSERT_EQ(ph.synthesise(target), 1);
  expect_timing(ph, target.bounds.front(), target.samples() - target.bounds.back());
}

double snr_db(const std::vector<int16_t> &ref, const std::vector<int16_t> &got, int32_t from, int32_t to) {
  double sig = 0, err = 0;
  for (int32_t i = from; i < to; ++i) {
    sig += static_cast<double>(ref[i]) * ref[i];
    err += static_cast<double>(ref[i] - got[i]) * (ref[i] - got[i]);
  }
  return 10.0 * std::log10(sig / (err + 1e-9));
}

TEST(QndrAudmgrConcat, CodedStoresResynthesiseFromOneDecodePerRun) {
  for (int32_t codec : {8, 16}) {
    ConcatVoice cv(recordings(), 0, codec);
    for (const Recording &r : recordings()) {
      Phrase ph(cv.v);
      ASSERT_EQ(ph.synthesise(r), 1) << ph.errors();
      const std::vector<int16_t> got = ph.samples();
      ASSERT_EQ(static_cast<int32_t>(got.size()), r.samples());
      // One retrieval for the whole recording, decoded from its start: the codec's warm-up
      // before the first unit is not covered (the decode offset is minus the codec's delay).
      const int32_t delay = QNDR_unitdec_delay(ph.s->unitdec);
      EXPECT_EQ(ph.s->decode_offset, -delay) << codec;
      // The speech is the whole stretch as its decoder gives it back (but the decoder's last
      // samples, which repeat the last one decoded).
      QNDR_abuf *whole = QNDR_abuf_new(kRate);
      ASSERT_EQ(QNDR_audmgr_get_spt(ph.s, cv.v, whole, r.id.c_str(), -1), 1);
      const int32_t decoded = whole->wav_sz;
      for (int32_t i = r.bounds.front(); i < r.bounds.back() && i < decoded; ++i)
        ASSERT_EQ(got[i], whole->wav[i]) << codec << " " << r.id << " sample " << i;
      for (int32_t i = decoded; i < r.bounds.back(); ++i) ASSERT_EQ(got[i], whole->wav[decoded - 1]) << i;
      QNDR_abuf_delete(whole);
      const double snr = snr_db(r.pcm, got, r.bounds.front(), r.bounds.back());
      EXPECT_GT(snr, 8.0) << codec << " " << r.id;
      RecordProperty("snr_" + std::to_string(codec) + "_" + r.id, std::to_string(snr));
    }
  }
}

// A voice file whose audio stays in the file: every retrieval seeks to the audio of a stretch.
struct CountingFile {
  std::string bytes;
  int64_t pos = 0;
  int64_t origin = 0;
  int retrievals = 0;
  static ssize_t read(void *c, char *buf, size_t n) {
    CountingFile *f = static_cast<CountingFile *>(c);
    const int64_t left = static_cast<int64_t>(f->bytes.size()) - f->pos;
    const size_t k = left < static_cast<int64_t>(n) ? static_cast<size_t>(left > 0 ? left : 0) : n;
    std::memcpy(buf, f->bytes.data() + f->pos, k);
    f->pos += static_cast<int64_t>(k);
    return static_cast<ssize_t>(k);
  }
  static int seek(void *c, off64_t *off, int whence) {
    CountingFile *f = static_cast<CountingFile *>(c);
    const int64_t to = whence == SEEK_SET ? *off : whence == SEEK_CUR ? f->pos + *off : static_cast<int64_t>(f->bytes.size()) + *off;
    if (whence == SEEK_SET && to >= f->origin) ++f->retrievals;
    f->pos = to;
    *off = to;
    return 0;
  }
  static int close(void *) { return 0; }
  FILE *open() {
    cookie_io_functions_t io = {read, nullptr, seek, close};
    FILE *f = fopencookie(this, "r", io);
    setvbuf(f, nullptr, _IONBF, 0);
    return f;
  }
};

TEST(QndrAudmgrConcat, ContiguousUnitsJoinFromOneRetrieval) {
  ConcatVoice cv(recordings());
  QNDR_audmgr *store = cv.v->audmgr;
  CountingFile file;
  file.origin = 1024;
  file.bytes.assign(1024, '\0');
  file.bytes.append(reinterpret_cast<const char *>(store->pcm), static_cast<size_t>(store->audio_sz) * 2);
  store->file_offset = 1024;
  store->audio_in_file = 1;
  const Recording target = synthetic("new", {"s ae1 t", "ax0 n ih1 t", "uw1 n"},
                                     {1000, 1500, 900, 800, 1700, 800, 900, 1700, 900}, 120.0f, 9);
  for (const Recording *r : {&recordings()[0], &target}) {
    Phrase ph(cv.v);
    ph.prepare(*r);
    ph.s->audio_file = file.open();
    file.retrievals = 0;
    QNDR_ltcmgr_reset(ph.s);
    for (int32_t t = 0; t < ph.slots(); ++t) ph.step(t, false);
    ASSERT_EQ(QNDR_audmgr_fill_abuf(ph.s, ph.slots() - 1, ph.buf), 1) << ph.errors();
    int runs = 1;
    for (int32_t t = 1; t < ph.slots(); ++t) runs += !ph.slot(t)->audio.contiguous;
    EXPECT_EQ(file.retrievals, runs) << r->id;
    if (r == &recordings()[0]) {
      EXPECT_EQ(runs, 1);
      expect_resynthesis(*r, ph.samples());
    } else {
      EXPECT_GT(runs, 1);
    }
  }
  store->audio_in_file = 0;
}

// A long phrase decided early: audio leaves while the utterance is still searched, every unit
// is rendered once, and the audio is what one rendering of the same path gives.
TEST(QndrAudmgrConcat, EarlyDecisionsRenderBeforeTheUtteranceIsDecided) {
  ConcatVoice cv(recordings());
  const std::vector<std::string> pool = {"t uw1 n", "ih1 t ax0 n", "s ae1 t", "n ih1 t", "ax0 n"};
  std::mt19937 rng(25);
  std::vector<std::string> words;
  std::vector<int32_t> lengths;
  for (int i = 0; i < 40; ++i) {
    words.push_back(pool[rng() % pool.size()]);
    for (size_t k = 0; k < catest::split(words.back()).size(); ++k) lengths.push_back(600 + static_cast<int32_t>(rng() % 1400));
  }
  const Recording target = synthetic("long", words, lengths, 120.0f, 4);
  Phrase ph(cv.v);
  ph.prepare(target);
  QNDR_ltc_vtbctrl *vtb = QNDR_ltcmgr_vtbctrl(ph.s);
  vtb->pipe = 1, vtb->min = 4, vtb->max = 12;
  QNDR_ltcmgr_reset(ph.s);
  const int32_t n = ph.slots();
  std::vector<int32_t> rendered_at(static_cast<size_t>(n), -1);
  int32_t first_audio = -1, calls = 0;
  for (int32_t t = 0; t < n; ++t) {
    calls += ph.step(t, true);
    if (ph.buf->wav_sz > 0 && first_audio < 0) {
      first_audio = t;
      EXPECT_EQ(QNDR_spurt_status(ph.s), QNDR_SPURT_LTC_START);
    }
    for (int32_t k = 0; k < n; ++k)
      if (ph.slot(k)->status == QNDR_LTC_STATUS_RENDERED && rendered_at[static_cast<size_t>(k)] < 0)
        rendered_at[static_cast<size_t>(k)] = t;
    QNDR_spurt_update_phones_from_lattice(ph.s);
  }
  ASSERT_EQ(QNDR_spurt_status(ph.s), QNDR_SPURT_LTC_END) << ph.errors();
  for (int32_t k = 0; k < n; ++k) ASSERT_GE(rendered_at[static_cast<size_t>(k)], 0) << k;
  EXPECT_GE(first_audio, 0);
  EXPECT_LT(first_audio, n / 2);
  EXPECT_GT(calls, 3);
  RecordProperty("first_audio_at_unit", first_audio);
  RecordProperty("rendering_calls", calls);
  expect_timing(ph, target.bounds.front(), target.samples() - target.bounds.back());

  // The same path rendered at once.
  Phrase once(cv.v);
  once.prepare(target);
  QNDR_ltcmgr_reset(once.s);
  for (int32_t k = 0; k < n; ++k) {
    once.slot(k)->nominee = ph.slot(k)->nominee;
    once.slot(k)->status = QNDR_LTC_STATUS_DECIDED;
  }
  ASSERT_EQ(QNDR_audmgr_fill_abuf(once.s, n - 1, once.buf), 1);
  EXPECT_EQ(once.samples(), ph.samples());
}

// --- Real speech -----------------------------------------------------------------------------

// Python's wave module reads the recording and our audio and judges the resynthesis.
void judge_with_python(const Recording &r, const QNDR_abuf *buf) {
  qntest::TempDir dir("concat");
  const std::string ours = dir.file("ours.wav");
  ASSERT_EQ(QNDR_riff_save(buf, ours.c_str()), 1);
  const std::string original = std::string(catest::voice_data_dir()) + "/slt16_small/wav/" + r.id + ".wav";
  int status = 0;
  const std::string out = qntest::run_output(std::string(QN_PYTHON3) + " " + QN_TEST_REF_DIR + "/concat_resynthesis.py " +
                                                 original + " " + ours + " " + std::to_string(r.bounds.front()) + " " +
                                                 std::to_string(r.samples() - r.bounds.back()) + " 2>&1",
                                             &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("0 failed"), std::string::npos) << out;
}

TEST(QndrAudmgrConcat, RealSpeechResynthesisAndANewSentence) {
  std::vector<Recording> recs(6);
  for (int i = 0; i < 6; ++i)
    if (!catest::load_recording("slt16s_000" + std::to_string(i + 1), &recs[static_cast<size_t>(i)]))
      GTEST_SKIP() << "the voice data's small set was not made (data/voice/README.md)";
  const std::vector<Recording> voice_recs(recs.begin(), recs.begin() + 5);
  ConcatVoice cv(voice_recs);
  for (const Recording *r : {&recs[0], &recs[2]}) {
    Phrase ph(cv.v);
    JoinLog log(ph.s);
    ASSERT_EQ(ph.synthesise(*r), 1) << ph.errors();
    for (int32_t t = 0; t < ph.slots(); ++t) ASSERT_STREQ(ph.slot(t)->audio.sptid, r->id.c_str()) << t;
    const std::vector<std::string> types = log.types();
    EXPECT_EQ(std::count(types.begin(), types.end(), "OFF"), ph.slots());
    expect_resynthesis(*r, ph.samples());
    expect_timing(ph, r->bounds.front(), r->samples() - r->bounds.back());
    for (int32_t p = 0; p < ph.s->n_phone; ++p) EXPECT_EQ(ph.s->phones[p].start_sample, r->bounds[p]) << p;
    judge_with_python(*r, ph.buf);
  }
  // The sixth sentence is not in the voice: its units come from the other five.
  const Recording &target = recs[5];
  Phrase ph(cv.v);
  JoinLog log(ph.s);
  ASSERT_EQ(ph.synthesise(target), 1) << ph.errors();
  std::set<std::string> stretches;
  for (int32_t t = 0; t < ph.slots(); ++t) stretches.insert(ph.slot(t)->audio.sptid);
  EXPECT_GE(stretches.size(), 3u);
  const std::vector<std::string> types = log.types();
  EXPECT_GT(std::count(types.begin(), types.end(), "VOICED"), 0);
  EXPECT_GT(std::count(types.begin(), types.end(), "UNVOICED"), 0);
  expect_timing(ph, target.bounds.front(), target.samples() - target.bounds.back());
  EXPECT_EQ(ph.errors().find("AUDIO"), std::string::npos) << ph.errors();
  RecordProperty("new_sentence_samples", ph.buf->wav_sz);
  RecordProperty("new_sentence_stretches", static_cast<int>(stretches.size()));
}

}  // namespace
