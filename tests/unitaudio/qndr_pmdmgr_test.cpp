// Prosody-modification requests: "sig" markup collected into requests (nesting, targets, value
// types, contours), resolved against unit-selection results into per-phone duration, F0 level,
// range, contour and energy factors, written incrementally without repeating a phone, clamped,
// and the signal-processing status settled up to the complete-up-to index.
#include "unitaudio/qndr_pmdmgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unitaudio/unitaudio_fixture.h"
#include "utterance/qndr_spurt_phone.h"

namespace {

using uatest::parse;
using uatest::spurt_doc;
using uatest::StoreVoice;

// Words of two phones each.
std::string word(const std::string &text) { return "<lex phonemes='k a'>" + text + "</lex>"; }

struct Pmod {
  StoreVoice sv{0, 1, 10, 16000};
  QNDR_spurt *s = sv.spurt;
  // The engine's choice for unit-selection voices: signal processing.
  Pmod() { QNDR_spurt_set_pmdmgr_tgttype(s, 0); }
  QNDR_pmdmgr *m() const { return s->pmd; }
  void collect(const std::string &speech) {
    parse(s, spurt_doc("", speech, ""));
    ASSERT_EQ(QNDR_pmdmgr_set_sigtags(s), 1);
  }
  // Unit durations and F0 halves of every phone, as unit selection leaves them.
  void units(float dur, const std::vector<std::pair<float, float>> &f0) {
    for (int32_t p = 0; p < s->n_phone; ++p) {
      s->phones[p].usel_dur = dur;
      const auto &h = f0[static_cast<size_t>(p) % f0.size()];
      s->phones[p].usel_f0h1 = h.first;
      s->phones[p].usel_f0h2 = h.second;
      s->phones[p].progress = 3;
    }
  }
  QNDR_spurt_phone_rec &ph(int32_t p) { return s->phones[p]; }
};

TEST(QndrPmdmgr, TheManagerComesWithTheSpurt) {
  StoreVoice sv(0, 1, 10, 16000);
  ASSERT_NE(sv.spurt->pmd, nullptr);
  EXPECT_EQ(sv.spurt->pmd->default_group, 0u);
  // Before any target type the requests write into the target group.
  parse(sv.spurt, spurt_doc("", "<sig rate='2'>" + word("a") + "</sig>", ""));
  ASSERT_EQ(QNDR_pmdmgr_set_sigtags(sv.spurt), 1);
  EXPECT_EQ(sv.spurt->pmd->requests[0].group, 0u);
  sv.spurt->phones[0].tgt.dur = 0.1f;
  ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(sv.spurt), 1);
  EXPECT_FLOAT_EQ(sv.spurt->phones[0].tgt.dur, 0.2f);
  EXPECT_EQ(sv.spurt->phones[0].dsp.dur, 0.0f);
  Pmod t;
  EXPECT_EQ(t.m()->default_group, 1u);
  QNDR_spurt_set_pmdmgr_tgttype(t.s, 2);
  EXPECT_EQ(t.m()->target_type, 2u);
  EXPECT_EQ(t.m()->default_group, 3u);
  QNDR_pmdmgr_set_target_type(t.m(), 7);
  EXPECT_EQ(t.m()->default_group, 1u);
  EXPECT_EQ(sizeof(QNDR_pmdmgr_request), 128u);
  EXPECT_EQ(sizeof(QNDR_pmdmgr_contour_point), 16u);
  QNDR_pmdmgr_set_target_type(nullptr, 0);
  QNDR_pmdmgr_delete(nullptr);
  EXPECT_EQ(QNDR_pmdmgr_set_sigtags(nullptr), 0);
  EXPECT_EQ(QNDR_pmdmgr_set_requests_byusel(nullptr), 0);
  EXPECT_EQ(QNDR_pmdmgr_pidx_all_requests_set(nullptr), -1);
}

TEST(QndrPmdmgr, WithoutAVoice) {
  QNDR_spurt *s = QNDR_spurt_new(nullptr);
  s->pmd = QNDR_pmdmgr_new();
  EXPECT_EQ(QNDR_pmdmgr_set_sigtags(s), 0);
  EXPECT_STREQ(QNDR_buf_get(QNDR_spurt_error(s)), "PMOD: Cannot extract sig tags without valid voice\n");
  EXPECT_EQ(QNDR_spurt_error_type(s), 1);
  EXPECT_EQ(QNDR_pmdmgr_set_requests_byusel(s), 0);
  QNDR_pmdmgr_delete(s->pmd);
  s->pmd = nullptr;
  QNDR_spurt_delete(s);
}

TEST(QndrPmdmgr, AnUtteranceWithoutSigElements) {
  Pmod t;
  t.collect(word("one") + " " + word("two"));
  EXPECT_EQ(t.m()->no_requests, 0);
  t.units(0.1f, {{100, 100}});
  t.ph(1).dsp.dur = 5.0f;  // something to clamp
  ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(t.s), 1);
  EXPECT_FLOAT_EQ(t.ph(1).dsp.dur, 3.0f);
  EXPECT_EQ(QNDR_pmdmgr_pidx_all_requests_set(t.s), 3);
  // Every phone settled: the one with a value pending (then counted by its progress), the others
  // with nothing to do.
  EXPECT_EQ(t.ph(0).dsp_status, 0);
  EXPECT_EQ(t.ph(1).dsp_status, 1);
  EXPECT_EQ(t.ph(3).dsp_status, 0);
}

TEST(QndrPmdmgr, ValuesThatAskForNothing) {
  Pmod t;
  t.collect("<sig rate='1.005' amplitude='1.01'>" + word("one") + "</sig>");
  ASSERT_EQ(t.m()->no_requests, 1);
  const QNDR_pmdmgr_request &r = t.m()->requests[0];
  EXPECT_EQ(r.first, 0);
  EXPECT_EQ(r.last, 1);
  EXPECT_EQ(r.span, 2);
  EXPECT_EQ(r.rate, 0.0f);
  EXPECT_EQ(r.amplitude, 0.0f);
  EXPECT_EQ(r.prog_rate, 2);
  EXPECT_EQ(r.prog_amp, 2);
  t.units(0.1f, {{100, 100}});
  ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(t.s), 1);
  EXPECT_EQ(t.ph(0).dsp.dur, 0.0f);
  EXPECT_EQ(t.ph(0).dsp.lognrg, 0.0f);
}

// The amplitude as the signal-processing energy it writes: a gain, a signed change of the gain
// 1, and silence for a gain of 0 or below (the smallest energy there is, so that the phones
// keep their timing), where a text without a figure asks for nothing.
TEST(QndrPmdmgr, AmplitudeValues) {
  struct Case {
    const char *value;
    float energy;  // 0: nothing asked
  } cases[] = {{"2", 2.0f},          {"0.5", 0.5f},        {"0.000", 0.000001f}, {"0", 0.000001f},
               {"+0.100", 1.1f},     {"-0.100", 0.9f},     {"-1", 0.000001f},    {"-3", 0.000001f},
               {"+0.005", 0.0f},     {"abc", 0.0f},        {"20", 10.0f}};
  for (const Case &c : cases) {
    Pmod t;
    t.collect(std::string("<sig amplitude='") + c.value + "'>" + word("a") + "</sig> " + word("b"));
    t.units(0.1f, {{100, 100}});
    ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(t.s), 1);
    EXPECT_FLOAT_EQ(t.ph(0).dsp.lognrg, c.energy) << c.value;
    EXPECT_FLOAT_EQ(t.ph(1).dsp.lognrg, c.energy) << c.value;
    EXPECT_EQ(t.ph(2).dsp.lognrg, 0.0f) << c.value;  // outside the element
    EXPECT_EQ(t.ph(0).dsp_status, c.energy > 0.0f ? 1 : 0) << c.value;
    EXPECT_EQ(t.ph(0).dsp.dur, 0.0f) << c.value;  // the timing stays
  }
  // A library utterance is silenced the same way.
  Pmod lib;
  lib.collect("<sig amplitude='0.000'>" + word("a") + "</sig>");
  QNDR_pmod_set_library(lib.s);
  EXPECT_FLOAT_EQ(lib.ph(0).dsp.lognrg, 0.000001f);
}

TEST(QndrPmdmgr, ADurationWinsOverARate) {
  Pmod t;
  t.collect(word("a") + " <sig duration='0.5' rate='2'>" + word("b") + "</sig>");
  const QNDR_pmdmgr_request &r = t.m()->requests[0];
  EXPECT_EQ(r.first, 2);
  EXPECT_EQ(r.last, 3);
  EXPECT_EQ(r.rate, 0.0f);
  // Nothing is written while the unit durations are unknown.
  ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(t.s), 1);
  EXPECT_EQ(t.ph(2).dsp.dur, 0.0f);
  EXPECT_EQ(QNDR_pmdmgr_pidx_all_requests_set(t.s), 1);  // S + 0 - 1
  t.units(0.2f, {{100, 100}});
  ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(t.s), 1);
  EXPECT_FLOAT_EQ(t.m()->requests[0].measured_dur, 0.4f);
  EXPECT_FLOAT_EQ(t.ph(2).dsp.dur, 0.8f);
  EXPECT_FLOAT_EQ(t.ph(3).dsp.dur, 0.8f);
  EXPECT_EQ(t.ph(1).dsp.dur, 0.0f);
  EXPECT_EQ(QNDR_pmdmgr_pidx_all_requests_set(t.s), 3);
  // A rate alone is combined into the duration.
  t.collect("<sig rate='1.5'>" + word("a") + "</sig>");
  t.units(0.2f, {{100, 100}});
  t.ph(0).dsp.dur = 2.0f;
  ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(t.s), 1);
  EXPECT_FLOAT_EQ(t.ph(0).dsp.dur, 3.0f);
  EXPECT_FLOAT_EQ(t.ph(1).dsp.dur, 1.5f);
}

TEST(QndrPmdmgr, F0LevelByValueType) {
  struct Case {
    const char *value;
    float factor;  // 0: nothing asked
  } cases[] = {{"+20", 1.2f}, {"-20", 0.8f}, {"a150", 1.5f}, {"a100", 0.0f}, {"1.3", 1.3f}, {"0.995", 0.0f},
               // Semitones are a multiple of the mean: +2st 2^(2/12), -12st an octave down.
               {"+2st", 1.122462f}, {"-12st", 0.5f}, {"+0st", 0.0f}};
  for (const Case &c : cases) {
    Pmod t;
    t.collect(std::string("<sig f0='") + c.value + "'>" + word("a") + "</sig>");
    t.units(0.1f, {{80, 120}, {90, 110}});  // mean 100
    ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(t.s), 1);
    const QNDR_pmdmgr_request &r = t.m()->requests[0];
    EXPECT_FLOAT_EQ(r.mean_f0, 100.0f);
    EXPECT_FLOAT_EQ(r.max_f0, 120.0f);
    EXPECT_FLOAT_EQ(r.min_f0, 80.0f);
    EXPECT_FLOAT_EQ(r.f0_factor, c.factor) << c.value;
    if (c.factor == 0.0f) {
      EXPECT_EQ(t.ph(0).dsp.f0h1, 0.0f) << c.value;
      continue;
    }
    // Every unit F0 moves by the same number of Hz: M + u - m.
    const float M = c.factor * 100.0f;
    EXPECT_FLOAT_EQ(t.ph(0).dsp.f0h1, (M + 80 - 100) / 80) << c.value;
    EXPECT_FLOAT_EQ(t.ph(0).dsp.f0h2, (M + 120 - 100) / 120) << c.value;
    EXPECT_FLOAT_EQ(t.ph(1).dsp.f0h1, (M + 90 - 100) / 90) << c.value;
    EXPECT_FLOAT_EQ(t.ph(0).dsp.f0mult, (t.ph(0).dsp.f0h1 + t.ph(0).dsp.f0h2) / 2);
  }
}

TEST(QndrPmdmgr, F0RangeAroundTheMean) {
  Pmod t;
  t.collect("<sig f0range='2'>" + word("a") + "</sig>");
  t.units(0.1f, {{80, 120}, {90, 110}});
  ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(t.s), 1);
  EXPECT_FLOAT_EQ(t.m()->requests[0].range_factor, 2.0f);
  // ((u - m) x 2 + m) / u: 80 Hz becomes 60, 120 becomes 140.
  EXPECT_FLOAT_EQ(t.ph(0).dsp.f0h1 * 80, 60.0f);
  EXPECT_FLOAT_EQ(t.ph(0).dsp.f0h2 * 120, 140.0f);
  // With a level on the same element, the range works on the moved F0: the level is applied
  // once (the range's factor includes it).
  Pmod u;
  u.collect("<sig f0='+20' f0range='2'>" + word("a") + "</sig>");
  u.units(0.1f, {{80, 120}, {90, 110}});
  ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(u.s), 1);
  // 80 -> 100 by the level, then (100 - 100) x 2 + 100 = 100; 120 -> 140 -> 180.
  EXPECT_FLOAT_EQ(u.ph(0).dsp.f0h1 * 80, 100.0f);
  EXPECT_FLOAT_EQ(u.ph(0).dsp.f0h2 * 120, 180.0f);
}

TEST(QndrPmdmgr, ASpanWithAnUnknownUnitF0Waits) {
  Pmod t;
  t.collect("<sig f0='+20' f0range='1.5' duration='0.2' amplitude='2' f0contour='0% 1.2 50% +10'>" +
            word("a") + "</sig>");
  t.units(0.1f, {{100, 0}, {100, 100}});
  for (int call = 0; call < 3; ++call) ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(t.s), 1);
  const QNDR_pmdmgr_request &r = t.m()->requests[0];
  EXPECT_EQ(r.mean_f0, 0.0f);
  // Duration and amplitude apply; the contour is written up to its first Relative point, which
  // waits for the mean; the contour replaces level and range.
  EXPECT_FLOAT_EQ(t.ph(0).dsp.dur, 1.0f);  // measured 0.2 s for 0.2 s asked
  EXPECT_FLOAT_EQ(t.ph(0).dsp.lognrg, 2.0f);
  EXPECT_FLOAT_EQ(t.ph(1).dsp.lognrg, 2.0f);
  EXPECT_EQ(r.prog_f0, 2);
  EXPECT_EQ(r.prog_range, 2);
  EXPECT_LT(r.prog_contour, 2);
  EXPECT_EQ(QNDR_pmdmgr_pidx_all_requests_set(t.s), r.first + r.prog_contour - 1);
}

TEST(QndrPmdmgr, AContourBetweenPoints) {
  // "50%" and 1.5 over 2 phones: one point at half-phone 2. Half-phones 0 and 1 step from 1.0
  // toward it, 2 holds 1.5 (once), 3 steps back toward 1.0.
  Pmod t;
  t.collect("<sig f0contour='50% 1.5'>" + word("a") + "</sig>");
  ASSERT_EQ(t.m()->no_points, 1);
  EXPECT_EQ(t.m()->points[0].pos, 2);
  EXPECT_FLOAT_EQ(t.m()->points[0].raw, 1.5f);
  t.units(0.1f, {{100, 100}});
  ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(t.s), 1);
  EXPECT_FLOAT_EQ(t.ph(0).dsp.f0h1, 1.0f);
  EXPECT_FLOAT_EQ(t.ph(0).dsp.f0h2, 1.0f + 0.5f / 3);
  EXPECT_FLOAT_EQ(t.ph(1).dsp.f0h1, 1.5f);
  EXPECT_FLOAT_EQ(t.ph(1).dsp.f0h2, 1.25f);
  EXPECT_EQ(t.m()->requests[0].prog_contour, 2);
  // Another call writes nothing again.
  ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(t.s), 1);
  EXPECT_FLOAT_EQ(t.ph(1).dsp.f0h1, 1.5f);
  EXPECT_FLOAT_EQ(t.ph(0).dsp.f0h2, 1.0f + 0.5f / 3);
}

TEST(QndrPmdmgr, ContourPointsSortedAndDeduplicated) {
  Pmod t;
  // Positions 75%, 25%, 25% over 2 phones: half-phones 3, 1, 1 (x 4 + 0.49, truncated).
  t.collect("<sig f0contour='75% 2 25% 1.4 25% 1.8 junk'>" + word("a") + "</sig>");
  ASSERT_EQ(t.m()->no_points, 3);
  const QNDR_pmdmgr_contour_point *p = t.m()->points;
  EXPECT_EQ(p[0].pos, 1);
  EXPECT_EQ(p[0].type, QNDR_PMOD_VALUE_NONE);  // the earlier of the two at 1 is dropped
  EXPECT_EQ(p[1].pos, 1);
  EXPECT_FLOAT_EQ(p[1].raw, 1.8f);
  EXPECT_EQ(p[2].pos, 3);
  EXPECT_FLOAT_EQ(p[2].raw, 2.0f);
  // A token without digits takes its turn: "x 30% 1.2" reads x as a position.
  t.collect("<sig f0contour='x 1.2 y'>" + word("a") + "</sig>");
  ASSERT_EQ(t.m()->no_points, 1);
  EXPECT_EQ(t.m()->points[0].pos, 0);
  // Positions past the span end on its last half-phone, negative ones on its first; types from
  // the first character; sorted by position.
  t.collect("<sig f0contour='250% a180 -5 +10'>" + word("a") + "</sig>");
  ASSERT_EQ(t.m()->no_points, 2);
  EXPECT_EQ(t.m()->points[0].pos, 0);
  EXPECT_EQ(t.m()->points[0].type, QNDR_PMOD_VALUE_RELATIVE);
  EXPECT_FLOAT_EQ(t.m()->points[0].raw, 10.0f);
  EXPECT_EQ(t.m()->points[1].pos, 3);
  EXPECT_EQ(t.m()->points[1].type, QNDR_PMOD_VALUE_ABSOLUTE);
  EXPECT_FLOAT_EQ(t.m()->points[1].raw, 180.0f);
}

TEST(QndrPmdmgr, AContourStoppedByAWaitingPointNeverWritesAHalfTwice) {
  Pmod t;
  // Half-phones 1 (x1.5) and 3 (+20 Hz, waiting for the mean).
  t.collect("<sig f0contour='25% 1.5 75% +20'>" + word("a") + "</sig>");
  t.units(0.1f, {{100, 100}});
  t.ph(1).usel_f0h2 = 0.0f;  // no mean yet
  ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(t.s), 1);
  EXPECT_FLOAT_EQ(t.ph(0).dsp.f0h1, 1.0f);
  EXPECT_FLOAT_EQ(t.ph(0).dsp.f0h2, 1.5f);
  EXPECT_EQ(t.ph(1).dsp.f0h1, 0.0f);  // half 2 not written while its phone is incomplete
  EXPECT_EQ(t.m()->requests[0].prog_contour, 1);
  t.ph(1).usel_f0h2 = 100.0f;
  ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(t.s), 1);
  ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(t.s), 1);
  EXPECT_FLOAT_EQ(t.ph(0).dsp.f0h1, 1.0f);  // not combined again
  EXPECT_FLOAT_EQ(t.ph(0).dsp.f0h2, 1.5f);
  EXPECT_FLOAT_EQ(t.ph(1).dsp.f0h1, 1.5f + (1.2f - 1.5f) / 3);
  EXPECT_FLOAT_EQ(t.ph(1).dsp.f0h2, 1.2f);
  EXPECT_EQ(t.m()->requests[0].prog_contour, 2);
}

TEST(QndrPmdmgr, TargetsAndGroups) {
  Pmod t;
  QNDR_spurt_set_pmdmgr_tgttype(t.s, 0);
  t.collect("<sig target='VOC' f0='2'>" + word("a") + "</sig> <sig target='xyz' f0='2'>" + word("b") +
            "</sig> <sig target='mod' f0='2' amplitude='3'>" + word("c") + "</sig>");
  ASSERT_EQ(t.m()->no_requests, 3);
  EXPECT_EQ(t.m()->requests[0].target, QNDR_PMOD_TARGET_VOC);
  EXPECT_EQ(t.m()->requests[0].group, 2u);
  EXPECT_EQ(t.m()->requests[1].target, QNDR_PMOD_TARGET_NONE);
  EXPECT_EQ(t.m()->requests[1].group, 1u);
  EXPECT_EQ(t.m()->requests[2].group, 3u);
  t.units(0.1f, {{100, 100}});
  ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(t.s), 1);
  EXPECT_FLOAT_EQ(t.ph(0).voc.f0h1, 2.0f);
  EXPECT_EQ(t.ph(0).dsp.f0h1, 0.0f);
  EXPECT_FLOAT_EQ(t.ph(2).dsp.f0h1, 2.0f);
  EXPECT_FLOAT_EQ(t.ph(4).mod.f0h1, 2.0f);
  // Amplitude always goes to the signal-processing group.
  EXPECT_FLOAT_EQ(t.ph(4).dsp.lognrg, 3.0f);
  EXPECT_EQ(t.ph(4).mod.lognrg, 0.0f);
  // A later target type moves the requests without a choice of their own.
  QNDR_pmdmgr_set_target_type(t.m(), 2);
  EXPECT_EQ(t.m()->requests[1].group, 3u);
  EXPECT_EQ(t.m()->requests[0].group, 2u);
  QNDR_pmdmgr_set_all_tags_to_use_dsp(t.s);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.m()->requests[i].group, 1u);
}

TEST(QndrPmdmgr, ReverbAndClamping) {
  Pmod t;
  t.collect("<sig reverb='0.3'>" + word("a") + "</sig> <sig rate='5' amplitude='20' reverb='0.6'>" + word("b") +
            "</sig>");
  for (int32_t p = 0; p < t.s->n_phone; ++p) EXPECT_FLOAT_EQ(t.ph(p).reverb, 0.6f);  // the last closed
  t.units(0.1f, {{100, 100}});
  ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(t.s), 1);
  EXPECT_FLOAT_EQ(t.ph(2).dsp.dur, 3.0f);
  EXPECT_FLOAT_EQ(t.ph(2).dsp.lognrg, 10.0f);
  EXPECT_EQ(t.ph(0).dsp.dur, 0.0f);
  EXPECT_EQ(t.ph(0).dsp_status, 1);  // reverb to apply
}

TEST(QndrPmdmgr, GivenValuesAreNeverWritten) {
  Pmod t;
  t.collect("<sig rate='2' amplitude='2' f0='1.5'>" + word("a") + "</sig>");
  t.units(0.1f, {{100, 100}});
  t.ph(0).dsp.dur_given = 1;
  t.ph(0).dsp.nrg_given = 1;
  t.ph(1).dsp.f0_given = 1;
  ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(t.s), 1);
  EXPECT_EQ(t.ph(0).dsp.dur, 0.0f);
  EXPECT_EQ(t.ph(0).dsp.lognrg, 0.0f);
  EXPECT_FLOAT_EQ(t.ph(1).dsp.dur, 2.0f);
  EXPECT_FLOAT_EQ(t.ph(0).dsp.f0h1, 1.5f);
  EXPECT_EQ(t.ph(1).dsp.f0h1, 0.0f);
  // Progress passed the given phones all the same.
  EXPECT_EQ(QNDR_pmdmgr_pidx_all_requests_set(t.s), 1);
}

TEST(QndrPmdmgr, RepeatedCallsWriteEachPhoneOnce) {
  Pmod t;
  t.collect("<sig amplitude='2' rate='1.5' f0='+10'>" + word("a") + " " + word("b") + "</sig>");
  t.units(0.1f, {{100, 100}});
  t.ph(3).usel_dur = 0.0f;
  for (int call = 0; call < 4; ++call) ASSERT_EQ(QNDR_pmdmgr_set_requests_byusel(t.s), 1);
  for (int32_t p = 0; p < 4; ++p) {
    EXPECT_FLOAT_EQ(t.ph(p).dsp.lognrg, 2.0f) << p;
    EXPECT_FLOAT_EQ(t.ph(p).dsp.dur, 1.5f) << p;
    EXPECT_FLOAT_EQ(t.ph(p).dsp.f0h1, 1.1f) << p;
  }
}

TEST(QndrPmdmgr, TheEleventhNestedElementIsIgnoredWithItsClosing) {
  Pmod t;
  std::string speech = word("w");
  for (int k = 11; k >= 1; --k)
    speech = "<sig amplitude='" + std::to_string(k + 1) + "'>" + speech + (k == 5 ? " " + word("v") : "") + "</sig>";
  t.collect(speech);
  ASSERT_EQ(t.m()->no_requests, 10);
  // Request k was opened by element k (outermost first) and has its attributes; the eleventh's
  // amplitude (12) belongs to no request.
  for (int k = 0; k < 10; ++k) EXPECT_FLOAT_EQ(t.m()->requests[k].amplitude, static_cast<float>(k + 2)) << k;
  EXPECT_EQ(t.m()->requests[0].last, 3);
  EXPECT_EQ(t.m()->requests[4].last, 3);
  EXPECT_EQ(t.m()->requests[5].last, 1);
  EXPECT_EQ(t.m()->requests[9].last, 1);
}

TEST(QndrPmdmgr, ManyRequestsAndTheClearAfterThem) {
  Pmod t;
  std::string speech;
  for (int k = 0; k < 12; ++k) speech += "<sig rate='2'>" + word("w" + std::to_string(k)) + "</sig> ";
  t.collect(speech);
  EXPECT_EQ(t.m()->no_requests, 12);
  EXPECT_EQ(t.m()->cap_requests, 12);
  t.collect("<sig f0contour='10% 1.2 20% 1.3 30% 1.4 40% 1.5 50% 1.6 60% 1.7'>" + word("a") + "</sig>");
  EXPECT_EQ(t.m()->no_requests, 1);
  EXPECT_EQ(t.m()->cap_requests, 2);
  EXPECT_EQ(t.m()->no_points, 6);
  EXPECT_EQ(t.m()->cap_points, 8);
}

TEST(QndrPmdmgr, LibraryUtterances) {
  Pmod t;
  t.collect("<sig rate='1.5' amplitude='2' f0='3' reverb='0.2'>" + word("a") + "</sig> " + word("b") +
            " <sig amplitude='0.5'>" + word("c") + "</sig>");
  QNDR_pmod_set_library(t.s);
  EXPECT_FLOAT_EQ(t.ph(0).dsp.dur, 1.5f);
  EXPECT_FLOAT_EQ(t.ph(1).dsp.lognrg, 2.0f);
  EXPECT_EQ(t.ph(0).dsp.f0h1, 0.0f);  // F0 is not applied to library audio
  EXPECT_EQ(t.ph(2).dsp.dur, 0.0f);
  EXPECT_FLOAT_EQ(t.ph(4).dsp.lognrg, 0.5f);
  EXPECT_EQ(t.ph(4).dsp.dur, 0.0f);
  for (int32_t p = 0; p < t.s->n_phone; ++p) EXPECT_FLOAT_EQ(t.ph(p).reverb, 0.2f);
}

TEST(QndrPmdmgr, DebugListings) {
  Pmod t;
  t.collect("<sig f0='+20' f0contour='50% 1.5'>" + word("a") + "</sig>");
  testing::internal::CaptureStdout();
  TEMP_print_pmdmgr(t.s);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "S:0 E:1 Amp:0.000 F0:20.000 F0Rng:0.000 Dur:0.000 Rate:0.000 Reverb: 0.000\n"
            "FO_type: Relative F0_range_type: (null)\n\tContour:\n\t\t2 1.500 Multiplier\n\n"
            "avf0:0.000 maxf0:0.000 minf0:0.000 duration:0.000\n");
  testing::internal::CaptureStdout();
  TEMP_print_pmod(t.s);
  const std::string lines = testing::internal::GetCapturedStdout();
  EXPECT_EQ(lines.rfind("phone, start-end, targets, search, dsp\nk ", 0), 0u) << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
}

}  // namespace
