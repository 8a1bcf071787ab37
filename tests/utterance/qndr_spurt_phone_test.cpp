/*
 * Checks how a spurt's units map to its phones, what the phone getters and setters do inside and
 * outside the valid indices, how sample times follow from phone lengths, and how delivered phones
 * turn into transcription items. Tests build a small spurt through a fixture that owns the voice
 * and the spurt, then call the library and compare results through getters or directly in the
 * records. Fields such as the unit type, sampling rate, pre-pause and syllable position are
 * written by hand, and must be set before the calls that use them. The transcription tests add an
 * audio buffer and a parts table, so that the marks around words show up as readable items.
 */
#include "utterance/qndr_spurt_phone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/utterance/spurt_fixture.h"

namespace {

using sptest::make_voice;
using sptest::small_phones;

// Owns a voice and a spurt built on it. Phone ids count up from 2 across all words, so the default
// {3} gives one word with ids 2, 3, 4 at phone indices 0, 1, 2. Index and id thus differ by 2,
// which lets the tests tell them apart.
struct Spurt {
  QNDR_voice *v;
  QNDR_spurt *s;
  explicit Spurt(int unittype, const std::vector<int> &phones_per_word = {3}) {
    v = make_voice(unittype, small_phones());
    s = QNDR_spurt_new(v);
    int id = 2;
    for (size_t w = 0; w < phones_per_word.size(); ++w) {
      // The word record has to exist first, because its index is passed to each phone added below.
      int32_t wi = QNDR_spurt_add_word_rec(s, QNDR_spurt_word_id(s, ("w" + std::to_string(w)).c_str(), -1));
      for (int k = 0; k < phones_per_word[w]; ++k) QNDR_spurt_add_phone_rec(s, wi, id++, 0);
    }
  }
  // The spurt was made from the voice, so it is deleted before it.
  ~Spurt() {
    QNDR_spurt_delete(s);
    QNDR_voice_delete(v);
  }
};

// In unit type 2 a unit is half a phone, and the sequence starts with the second half of the
// leading silence. Unit u belongs to phone (u + 1) / 2 - 1: unit 0 gives -1, units 1 and 2 give
// phone 0, unit 6 gives phone 2. Here p1 is a phone id, with 0 for silence, while p2 is 1 for a
// second half and 0 for a first.
TEST(QndrSpurtPhone, HalfPhoneUnitMapping) {
  Spurt t(2);  // phones with ids 2, 3, 4
  struct Case {
    int32_t u, pidx, p1, p2, sunit, ish2;
  } cases[] = {
      {0, -1, 0, 1, 1, 1},  {1, 0, 2, 0, 0, 0}, {2, 0, 2, 1, 1, 1}, {3, 1, 3, 0, 0, 0},
      {6, 2, 4, 1, 1, 1},   {7, 3, 0, 0, 0, 0},  // the trailing silence
  };
  for (const Case &c : cases) {
    EXPECT_EQ(QNDR_spurt_uidx_pidx(t.s, c.u), c.pidx) << c.u;
    EXPECT_EQ(QNDR_spurt_uidx_p1(t.s, c.u), c.p1) << c.u;
    EXPECT_EQ(QNDR_spurt_uidx_p2(t.s, c.u), c.p2) << c.u;
    EXPECT_EQ(QNDR_spurt_sunit_idx(t.s, c.u), c.sunit) << c.u;
    EXPECT_EQ(QNDR_spurt_hpuidx_ish2(t.s, c.u), c.ish2) << c.u;
  }
  // The way back gives the first half of the phone, 2 * 2 + 1 = 5; unit 6 is its second half.
  EXPECT_EQ(QNDR_spurt_pidx_uidx(t.s, 2), 5);
  // Three phones give six halves, and one half of each surrounding silence makes 8.
  EXPECT_EQ(QNDR_spurt_no_units(t.s), 8);
  Spurt one(2, {1});
  EXPECT_EQ(QNDR_spurt_uidx_p2(one.s, 2), 1);  // the second half of the single phone
}

// In unit type 0 a unit joins two neighbours, so p2 is the id of the right-hand phone and not a
// half flag. Unit 1 joins ids 2 and 3; unit 3 joins id 4 to the trailing silence, id 0. Unit 4
// lies past the last unit and still answers, with silence on both sides.
TEST(QndrSpurtPhone, DiphoneUnitMapping) {
  Spurt t(0);
  struct Case {
    int32_t u, pidx, p1, p2;
  } cases[] = {{0, -1, 0, 2}, {1, 0, 2, 3}, {2, 1, 3, 4}, {3, 2, 4, 0}, {4, 3, 0, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(QNDR_spurt_uidx_pidx(t.s, c.u), c.pidx) << c.u;
    EXPECT_EQ(QNDR_spurt_uidx_p1(t.s, c.u), c.p1) << c.u;
    EXPECT_EQ(QNDR_spurt_uidx_p2(t.s, c.u), c.p2) << c.u;
    EXPECT_EQ(QNDR_spurt_sunit_idx(t.s, c.u), 1) << c.u;
    EXPECT_EQ(QNDR_spurt_hpuidx_ish2(t.s, c.u), -1) << c.u;
  }
  // This is the unit that ends in phone 2. The two mappings are not inverses here: unit 2 maps
  // back to its left phone, 1.
  EXPECT_EQ(QNDR_spurt_pidx_uidx(t.s, 2), 2);
  // Each of the three phones is the right side of one unit, and the step into the trailing silence
  // adds the fourth.
  EXPECT_EQ(QNDR_spurt_no_units(t.s), 4);
  // Another unit type maps nothing.
  t.s->unittype = 1;
  EXPECT_EQ(QNDR_spurt_uidx_pidx(t.s, 1), -1);
  EXPECT_EQ(QNDR_spurt_pidx_uidx(t.s, 1), -1);
  EXPECT_EQ(QNDR_spurt_uidx_p1(t.s, 1), 0);
  EXPECT_EQ(QNDR_spurt_sunit_idx(t.s, 1), 0);
  t.s->unittype = 0;
  // A null spurt answers like an unmapped unit type: -1 for an index, 0 for a phone id.
  EXPECT_EQ(QNDR_spurt_uidx_pidx(nullptr, 1), -1);
  EXPECT_EQ(QNDR_spurt_uidx_p1(nullptr, 1), 0);
}

// Word w0 holds phones 0 and 1, and w1 holds phone 2, so index 2 is the first valid index for one
// kind of lookup and already outside for another.
TEST(QndrSpurtPhone, CountsAndTexts) {
  Spurt t(0, {2, 1});
  EXPECT_EQ(QNDR_spurt_no_words(t.s), 2);
  EXPECT_EQ(QNDR_spurt_no_phones(t.s), 3);
  EXPECT_STREQ(QNDR_spurt_word(t.s, 1), "w1");
  EXPECT_STREQ(QNDR_spurt_word(t.s, 2), "");
  EXPECT_STREQ(QNDR_spurt_phone(t.s, 0), "k");
  EXPECT_STREQ(QNDR_spurt_phone(t.s, 3), "");
  // This returns the phone id stored at the index, 2 + 2 = 4, and 0 for an index outside.
  EXPECT_EQ(QNDR_spurt_pidx(t.s, 2), 4);
  EXPECT_EQ(QNDR_spurt_pidx(t.s, -1), 0);
  EXPECT_STREQ(QNDR_spurt_pidx_word(t.s, 2), "w1");
  EXPECT_STREQ(QNDR_spurt_pidx_word(t.s, 3), "-");
  // The word lookup clamps: 9 goes to the last word and -2 to the first. The text lookup above
  // does not, and gives "-" for phone 3.
  EXPECT_EQ(QNDR_spurt_pidx_to_widx(t.s, 9), 1);
  EXPECT_EQ(QNDR_spurt_pidx_to_widx(t.s, -2), 0);
  EXPECT_EQ(QNDR_spurt_phone_word_initial(t.s, 2), 1);
  // A phone that does not open its word gives -1, not 0, so the result cannot be used as a plain
  // truth value.
  EXPECT_EQ(QNDR_spurt_phone_word_initial(t.s, 1), -1);
  t.s->phones[1].sylpos = 1;
  t.s->phones[0].sylpos = 1;
  EXPECT_EQ(QNDR_spurt_phone_nucleus(t.s, 1), 1);
  EXPECT_EQ(QNDR_spurt_phone_nucleus(t.s, 0), 0);  // never the first or last phone
  // Syllables of a word.
  t.s->syls[0] = {0, 1, 0, 2, 1};
  t.s->syls[1] = {1, 2, 2, 1, 0};
  t.s->n_syl = 2;
  // Each word refers to a run of the shared syllable table by first index and count. Word 0 has
  // one syllable, so asking for its syllable 1 further down gives 0, although entry 1 of the table
  // exists and belongs to word 1.
  t.s->words[0].syl_first = 0;
  t.s->words[0].syl_count = 1;
  t.s->words[1].syl_first = 1;
  t.s->words[1].syl_count = 1;
  EXPECT_EQ(QNDR_spurt_syl_nuc(t.s, 0), 0);
  EXPECT_EQ(QNDR_spurt_syl_nuc(t.s, 1), -1);
  EXPECT_EQ(QNDR_spurt_words_no_syl(t.s, 0), 1);
  EXPECT_EQ(QNDR_spurt_words_syl_stress(t.s, 0, 0), 1);
  EXPECT_EQ(QNDR_spurt_words_syl_no_phones(t.s, 0, 0), 2);
  // The last argument counts within the syllable. Position 1 is phone 1, "a"; position 2 is past
  // the syllable's two phones and gives an empty text, even though the spurt has a phone 2.
  EXPECT_STREQ(QNDR_spurt_words_syl_phone(t.s, 0, 0, 1), "a");
  EXPECT_STREQ(QNDR_spurt_words_syl_phone(t.s, 0, 0, 2), "");
  EXPECT_EQ(QNDR_spurt_words_syl_stress(t.s, 0, 1), 0);
  EXPECT_EQ(QNDR_spurt_pst_break(t.s), -1);
}

TEST(QndrSpurtPhone, ValuesAndOutsideValues) {
  Spurt t(0);
  QNDR_spurt_phone_rec *r = &t.s->phones[1];
  r->mod.dur = 0.5f;
  r->mod.f0h1 = 1.25f;
  r->dsp.f0h2 = 0.8f;
  // The duration modifier reads back as its reciprocal, 1 / 0.5 = 2. The F0 modifiers below come
  // back as stored, and a factor that was not set reads as the neutral 1.
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_mod_dur(t.s, 1), 2.0f);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_mod_dur(t.s, 0), 1.0f);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_mod_f0h1(t.s, 1), 1.25f);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_mod_f0h2(t.s, 1), 1.0f);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_dsp_mf0h2(t.s, 1), 0.8f);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_dsp_mf0h1(t.s, 1), 1.0f);
  // The value returned for an index outside depends on the getter: -1 for targets, 0 for several
  // durations and processing values, 1 for factors. A caller has to know which one applies, as
  // phone_start gives -1 where phone_get_start gives 0.
  struct Outside {
    float (*get)(const QNDR_spurt *, int32_t);
    float value;
  } outside[] = {
      {QNDR_spurt_phone_tgtdur, -1.0f},    {QNDR_spurt_phone_f0h1, -1.0f},
      {QNDR_spurt_phone_lognrg, -1.0f},    {QNDR_spurt_phone_dsp_dur, 0.0f},
      {QNDR_spurt_phone_dsp_reverb, 0.0f}, {QNDR_spurt_phone_dsp_mf0h1, 1.0f},
      {QNDR_spurt_phone_voc_f0h2, 0.0f},   {QNDR_spurt_phone_mod_dur, 1.0f},
      {QNDR_spurt_phone_mod_lognrg, 1.0f}, {QNDR_spurt_phone_usel_dur, 0.0f},
      {QNDR_spurt_phone_dur, 0.0f},        {QNDR_spurt_phone_start, -1.0f},
      {QNDR_spurt_phone_get_start, 0.0f},  {QNDR_spurt_phone_end, -1.0f},
  };
  // Both edges are tried: 3 is one past the last phone and -1 one before the first.
  for (const Outside &o : outside) {
    EXPECT_EQ(o.get(t.s, 3), o.value);
    EXPECT_EQ(o.get(t.s, -1), o.value);
  }
  // This getter answers differently on the two sides, so it does not fit the table, which holds
  // one value for both.
  EXPECT_EQ(QNDR_spurt_phone_get_end(t.s, 3), 0.0f);
  EXPECT_EQ(QNDR_spurt_phone_get_end(t.s, -1), -1.0f);
  EXPECT_EQ(QNDR_spurt_phone_dsp_status(t.s, 3), -1);
  // A phone outside reads as progress 5, the same value that the transcription tests use for a
  // delivered phone.
  EXPECT_EQ(QNDR_spurt_phone_progress(t.s, 3), 5);
  EXPECT_EQ(QNDR_spurt_phone_progress(nullptr, 0), 5);
  EXPECT_EQ(QNDR_spurt_phone_dsp_mf0h1(nullptr, 0), 1.0f);
  EXPECT_EQ(QNDR_spurt_phone_dsp_dur(nullptr, 0), 0.0f);

  // Context and hybrid-model blocks: -1 and n give the silences' blocks.
  EXPECT_EQ(QNDR_spurt_phone_htsc(t.s, -1), t.s->pre_htsc);
  EXPECT_EQ(QNDR_spurt_phone_htsc(t.s, 3), t.s->pst_htsc);
  EXPECT_EQ(QNDR_spurt_phone_htsc(t.s, 1), t.s->phones[1].htsc);
  // With three phones the valid range is -1 to 3, so 4 and -2 give null.
  EXPECT_EQ(QNDR_spurt_phone_htsc(t.s, 4), nullptr);
  EXPECT_EQ(QNDR_spurt_phone_hycost(t.s, -1), t.s->pre_hycost);
  EXPECT_EQ(QNDR_spurt_phone_hycost(t.s, -2), nullptr);
}

TEST(QndrSpurtPhone, SettersRespectGivenValues) {
  Spurt t(0);
  EXPECT_EQ(QNDR_spurt_phone_set_dur(t.s, 0, 0.12345f), 1);
  // The plain setter rounds to three decimals, 0.12345 to 0.123.
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_tgtdur(t.s, 0), 0.123f);
  t.s->phones[0].tgt.dur_given = 1;
  // The result says that the index was valid, not that the value was stored.
  EXPECT_EQ(QNDR_spurt_phone_set_dur(t.s, 0, 0.5f), 1);  // kept, still 1
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_tgtdur(t.s, 0), 0.123f);
  // The forced form overrides the given mark and stores the value without rounding.
  EXPECT_EQ(QNDR_spurt_phone_forceset_dur(t.s, 0, 0.45678f), 1);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_tgtdur(t.s, 0), 0.45678f);
  t.s->phones[1].tgt.f0_given = 1;
  EXPECT_EQ(QNDR_spurt_phone_set_f0h1(t.s, 1, 120.0f), 1);
  // The F0 target keeps its initial 0 because f0_given is set, though the setter returned 1.
  EXPECT_EQ(QNDR_spurt_phone_f0h1(t.s, 1), 0.0f);
  EXPECT_EQ(QNDR_spurt_phone_set_lognrg(t.s, 1, 3.14159f), 1);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_lognrg(t.s, 1), 3.142f);
  // An index outside gives 0, which is the only refusal these setters report here.
  EXPECT_EQ(QNDR_spurt_phone_set_dur(t.s, 3, 1.0f), 0);
  EXPECT_EQ(QNDR_spurt_phone_set_mod_f0h2(t.s, -1, 1.0f), 0);
  EXPECT_EQ(QNDR_spurt_phone_set_dsp_f0mult(t.s, 2, 1.5f), 1);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_dsp_f0mult(t.s, 2), 1.5f);

  // Array setters, indexed from 1 (entry 0 is the pre-pause); a short array leaves the rest.
  QNTP_floatarray *dur = QNTP_floatarray_new();
  // Phone p reads entry p + 1. The 9.0 is therefore used by no phone, phone 0 gets 0.1, phone 1
  // gets 0.2, and phone 2 would need an entry 3 that is not there.
  for (float x : {9.0f, 0.1f, 0.2f}) QNTP_floatarray_add(dur, x);
  QNDR_spurt_set_spurttgt(t.s, dur, nullptr, nullptr);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_tgtdur(t.s, 0), 0.45678f);  // given: kept
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_tgtdur(t.s, 1), 0.2f);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_tgtdur(t.s, 2), 0.0f);
  QNDR_spurt_forceset_spurttgt(t.s, dur, nullptr, nullptr);
  // Forcing replaces the given duration of phone 0 as well.
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_tgtdur(t.s, 0), 0.1f);
  QNDR_spurt_set_spurtusel(t.s, dur, dur, nullptr);  // F0 only with both halves
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_usel_dur(t.s, 1), 0.2f);
  // The second array was passed without the third, so no F0 value is taken from it.
  EXPECT_EQ(t.s->phones[1].usel_f0h1, 0.0f);
  QNDR_spurt_set_nrgusel(t.s, dur);
  EXPECT_FLOAT_EQ(t.s->phones[0].usel_lognrg, 0.1f);
  QNTP_floatarray_delete(dur);
}

// Timing of phones from their lengths, as the engine reads it.
TEST(QndrSpurtPhone, TimingFollowsTheLengths) {
  Spurt t(0, {4});
  t.s->srate = 16000;
  // The pre-pause places the first phone: 0.25 s at 16000 is sample 4000. Rate and pause are set
  // first because the length updates below compute times from them.
  t.s->pre_pau = 0.25f;
  // The arguments are the length of the first half, then of the whole phone, in samples.
  QNDR_spurt_update_phone_len(t.s, 0, 100, 800);
  QNDR_spurt_update_phone_len(t.s, 1, 200, 400);
  QNDR_spurt_update_phone_len(t.s, 2, 0, 0);
  QNDR_spurt_update_phone_len(t.s, 3, 150, 300);
  EXPECT_EQ(QNDR_spurt_phone_start_sample(t.s, 0), 4000);
  // End samples are inclusive: 4000 + 800 - 1 = 4799, and the next phone starts at 4800.
  EXPECT_EQ(QNDR_spurt_phone_end_sample(t.s, 0), 4799);
  EXPECT_EQ(QNDR_spurt_phone_start_sample(t.s, 1), 4800);
  EXPECT_EQ(QNDR_spurt_phone_end_sample(t.s, 1), 5199);
  // A phone without a length takes no room and has no times...
  EXPECT_EQ(QNDR_spurt_phone_start_sample(t.s, 2), -1);
  EXPECT_EQ(QNDR_spurt_phone_start(t.s, 2), -1.0f);
  // ...and the phone after it starts where the last one with a length ended (not at -1).
  EXPECT_EQ(QNDR_spurt_phone_start_sample(t.s, 3), 5200);
  EXPECT_EQ(QNDR_spurt_phone_end_sample(t.s, 3), 5499);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_start(t.s, 3), 5200.0f / 16000.0f);
  // The end in seconds is the start plus the duration, that is 5500 / 16000. It lies one sample
  // after the inclusive end sample 5499.
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_end(t.s, 3), 300.0f / 16000.0f + 5200.0f / 16000.0f);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_dur(t.s, 0), 0.05f);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_h1dur(t.s, 1), 200.0f / 16000.0f);
  // Changing an early phone moves the later ones.
  QNDR_spurt_update_phone_len(t.s, 0, 100, 1000);
  // Phone 0 now ends at 4999. Phone 1 takes 400 samples and phone 2 none, so phone 3 starts at
  // 5400.
  EXPECT_EQ(QNDR_spurt_phone_start_sample(t.s, 1), 5000);
  EXPECT_EQ(QNDR_spurt_phone_start_sample(t.s, 3), 5400);
  // Chosen-unit durations are recorded with the lengths.
  QNDR_spurt_set_phone_usel_len(t.s, 2, 40, 160);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_usel_dur(t.s, 2), 0.01f);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_usel_h1dur(t.s, 2), 0.0025f);
  // Phone 2 has a length now, so it gets a start of its own and moves phone 3 by 160 samples.
  EXPECT_EQ(QNDR_spurt_phone_start_sample(t.s, 2), 5400);
  EXPECT_EQ(QNDR_spurt_phone_start_sample(t.s, 3), 5560);
  // Durations in seconds become samples by truncation.
  QNDR_spurt_update_phone_dur(t.s, 3, 0.01f, 0.03f);
  // 0.03 s at 16000 gives 480 samples, and 0.01 s gives 160 for the first half.
  EXPECT_EQ(QNDR_spurt_phone_len(t.s, 3), 480);
  EXPECT_EQ(t.s->phones[3].h1len, 160);
  EXPECT_EQ(QNDR_spurt_update_phone_len(t.s, 4, 1, 2), 0);
}

// The timing kept phone by phone equals a full recomputation after every change, whatever the
// order of the changes (random lengths, zeros included).
TEST(QndrSpurtPhone, IncrementalTimingEqualsFullTiming) {
  // The fixed seed repeats the same sequence in every run, so a failing round and step can be
  // reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    // Both spurts receive the same changes. Only b also gets the full recomputation, so any
    // difference comes from the update done phone by phone.
    Spurt a(0, {30}), b(0, {30});
    a.s->srate = b.s->srate = 22050;
    a.s->pre_pau = b.s->pre_pau = 0.1f;
    for (int step = 0; step < 90; ++step) {
      int32_t p = static_cast<int32_t>(rng() % 30);
      // About one length in four is zero, the others lie between 1 and 2000. Zeros matter because
      // such a phone has no times and the next one must look further back for its start.
      int32_t len = rng() % 4 == 0 ? 0 : static_cast<int32_t>(rng() % 2000 + 1);
      QNDR_spurt_update_phone_len(a.s, p, len / 3, len);
      QNDR_spurt_update_phone_len(b.s, p, len / 3, len);
      QNDR_spurt_update_phone_timing(b.s);
      // All phones are compared after each step, since one change can move every later phone.
      for (int32_t q = 0; q < 30; ++q) {
        ASSERT_EQ(a.s->phones[q].start_sample, b.s->phones[q].start_sample) << round << " " << step;
        ASSERT_EQ(a.s->phones[q].end_sample, b.s->phones[q].end_sample) << round << " " << step;
        ASSERT_EQ(a.s->phones[q].start, b.s->phones[q].start);
      }
    }
  }
}

TEST(QndrSpurtPhone, UpdatePhoneSamplesShiftsLaterPhones) {
  Spurt t(0, {3});
  t.s->srate = 16000;
  QNDR_spurt_update_phone_len(t.s, 0, 300, 800);
  QNDR_spurt_update_phone_len(t.s, 1, 100, 200);
  QNDR_spurt_update_phone_len(t.s, 2, 100, 200);
  // No pre-pause was set, so the first phone starts at sample 0.
  ASSERT_EQ(QNDR_spurt_phone_start_sample(t.s, 0), 0);
  QNDR_spurt_update_phone_samples(t.s, 0, 1000);
  EXPECT_EQ(t.s->phones[0].h1len, 375);  // 300 of 0.05 s kept as a share of 1000
  EXPECT_EQ(QNDR_spurt_phone_len(t.s, 0), 1000);
  EXPECT_EQ(QNDR_spurt_phone_end_sample(t.s, 0), 999);
  // The 200 extra samples move both later phones, 800 to 1000 and 1000 to 1200, while their own
  // lengths stay.
  EXPECT_EQ(QNDR_spurt_phone_start_sample(t.s, 1), 1000);
  EXPECT_EQ(QNDR_spurt_phone_end_sample(t.s, 1), 1199);
  EXPECT_EQ(QNDR_spurt_phone_start_sample(t.s, 2), 1200);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_start(t.s, 2), 1200.0f / 16000.0f);
  // Nothing for the same length, a negative one, or a phone outside.
  QNDR_spurt_update_phone_samples(t.s, 0, 1000);
  QNDR_spurt_update_phone_samples(t.s, 1, -5);
  QNDR_spurt_update_phone_samples(t.s, 3, 10);
  EXPECT_EQ(QNDR_spurt_phone_start_sample(t.s, 2), 1200);
  // Without a duration the first half is half the length.
  t.s->phones[1].dur = 0.0f;
  // The share of the first half is taken from the duration, which is zero here, so the fallback
  // applies: 301 / 2 is 150 in whole samples.
  QNDR_spurt_update_phone_samples(t.s, 1, 301);
  EXPECT_EQ(t.s->phones[1].h1len, 150);
}

TEST(QndrSpurtPhone, SignalProcessingStatus) {
  Spurt t(0, {4});
  for (int p = 0; p < 4; ++p) QNDR_spurt_set_phone_progress(t.s, p, 3);
  // One nonzero processing value is enough to turn the status of this phone to 1.
  t.s->phones[0].dsp.dur = 0.1f;
  t.s->phones[1].reverb = NAN;  // a NaN counts as a value
  QNDR_spurt_phone_set_dsp_done(t.s, 2);
  EXPECT_EQ(QNDR_spurt_update_dsp_status(t.s), 4);
  EXPECT_EQ(QNDR_spurt_phone_dsp_status(t.s, 0), 1);
  EXPECT_EQ(QNDR_spurt_phone_dsp_status(t.s, 1), 1);
  // Marking the processing as done moved this phone from progress 3 to 4; phone 0 stays at 3
  // below, so the status update itself leaves progress alone.
  EXPECT_EQ(QNDR_spurt_phone_progress(t.s, 2), 4);
  // Phone 3 carries no values and keeps -1, until its status is set directly to 0.
  EXPECT_EQ(QNDR_spurt_phone_dsp_status(t.s, 3), -1);
  EXPECT_EQ(QNDR_spurt_phone_progress(t.s, 0), 3);
  QNDR_spurt_set_phone_pmod_status(t.s, 3, 0);
  EXPECT_EQ(QNDR_spurt_phone_dsp_status(t.s, 3), 0);

  QNDR_pros_group g = {};
  EXPECT_EQ(QNDR_pros_has_instructions(&g), 0);
  g.f0mult = 2.0f;  // not looked at
  EXPECT_EQ(QNDR_pros_has_instructions(&g), 0);
  // NaN is unequal to 0 but neither above nor below it, so a check written with < and > would miss
  // it.
  g.f0h2 = NAN;
  EXPECT_EQ(QNDR_pros_has_instructions(&g), 1);
  EXPECT_EQ(QNDR_pros_has_instructions(nullptr), 0);
}

}  // namespace

namespace {

// The transcription of delivered phones, with the marks of the places around the words written
// by a parts table that names each call as a MARK item "place/word".
QNDR_voice_parts marking_parts() {
  // All other entries of the table stay null; only the mark callback is supplied.
  QNDR_voice_parts p = {};
  p.add_trans_mark_sil = [](QNDR_spurt *, QNDR_abuf *b, int32_t place, int32_t word, float time) {
    const std::string name = std::to_string(place) + "/" + std::to_string(word);
    // The time comes in seconds. Adding 0.5 rounds to the nearest sample, so that 0.0125 s gives
    // 200 even if the float product falls slightly short. The factor must equal the rate of the
    // buffer and the spurt.
    const int32_t at = static_cast<int32_t>(time * 16000.0f + 0.5f);
    QNDR_abuf_trans_append_sample_startend(b, name.c_str(), -1, at, at, QNDR_ABUF_TRANS_TYPE_MARK);
  };
  return p;
}

// Holds what a transcription test needs. The voice is given the address of parts, which therefore
// has to live as long as the voice; the destructor deletes the voice before the member goes away.
struct Delivered {
  QNDR_voice_parts parts = marking_parts();
  QNDR_voice *v;
  QNDR_spurt *s;
  QNDR_abuf *b = QNDR_abuf_new(16000);
  // Words w0 (phones 2, 3) and w1 (phones 4, 5) of 100 samples each; phone 1 of w0 a nucleus of
  // stress 1.
  explicit Delivered(bool words = true) {
    v = sptest::make_voice(0, sptest::small_phones());
    QNDR_voice_set_parts(v, &parts);
    s = QNDR_spurt_new(v);
    s->srate = 16000;
    int id = 2;
    // With words false the loop does not run, which leaves a spurt without words or phones.
    for (int w = 0; words && w < 2; ++w) {
      int32_t wi = QNDR_spurt_add_word_rec(s, QNDR_spurt_word_id(s, ("w" + std::to_string(w)).c_str(), -1));
      for (int k = 0; k < 2; ++k) QNDR_spurt_add_phone_rec(s, wi, id++, w == 0 && k == 1 ? 1 : 0);
    }
    if (words) s->phones[1].sylpos = 1;
    // Phone p then covers samples 100 * p to 100 * p + 99, which are the ranges expected in the
    // tests.
    for (int32_t p = 0; p < QNDR_spurt_no_phones(s); ++p) QNDR_spurt_update_phone_len(s, p, 50, 100);
  }
  ~Delivered() {
    QNDR_abuf_delete(b);
    QNDR_spurt_delete(s);
    QNDR_voice_delete(v);
  }
  void progress(const std::vector<int32_t> &values) {
    for (size_t p = 0; p < values.size(); ++p) QNDR_spurt_set_phone_progress(s, static_cast<int32_t>(p), values[p]);
  }
  // Writes each item as "TYPE name start-end", beginning at an index, so a test can look only at
  // what the last call added.
  std::vector<std::string> items(int32_t from = 0) const {
    std::vector<std::string> out;
    for (int32_t i = from; i < QNDR_abuf_trans_sz(b); ++i) {
      const QNDR_abuf_trans *t = QNDR_abuf_get_trans(b, i);
      out.push_back(std::string(QNDR_ABUF_TRANS_TYPE_NAMES[t->type]) + " " + t->name + " " +
                    std::to_string(t->start_sample) + "-" + std::to_string(t->end_sample));
    }
    return out;
  }
};

TEST(QndrSpurtPhone, TheTranscriptionOfDeliveredPhonesGoesOnWhereItStopped) {
  Delivered d;
  // Progress 5 counts as delivered. The transcription takes phones from the front and stops at
  // phone 3, whose progress is 4.
  d.progress({5, 5, 5, 4});
  QNDR_spurt_update_abuf_trans(d.s, d.b);
  // Words and marks have no extent of their own. Word w1 is written with its first delivered
  // phone, but its closing mark waits for its last.
  EXPECT_EQ(d.items(), (std::vector<std::string>{"MARK 0/-1 0-0", "WORD w0 0-0", "PHONE k 0-99",
                                                 "PHONE a 100-199", "MARK 2/0 200-200", "WORD w1 200-200",
                                                 "PHONE t 200-299"}));
  const QNDR_abuf_trans *a = QNDR_abuf_get_trans(d.b, 3);
  EXPECT_EQ(QNDR_abuf_trans_phone_stress(a), 1);
  EXPECT_EQ(a->pidx, 1);
  EXPECT_EQ(a->sylval, 1u);
  EXPECT_EQ(QNDR_abuf_trans_phone_stress(QNDR_abuf_get_trans(d.b, 2)), 0);  // not a nucleus
  // Nothing new until phone 3 is delivered, then the rest and the last word's marks.
  const int32_t before = QNDR_abuf_trans_sz(d.b);
  // A second call carries on after the items already in the buffer, so nothing is written twice.
  QNDR_spurt_update_abuf_trans(d.s, d.b);
  EXPECT_EQ(QNDR_abuf_trans_sz(d.b), before);
  d.progress({5, 5, 5, 5});
  QNDR_spurt_update_abuf_trans(d.s, d.b);
  EXPECT_EQ(d.items(before), (std::vector<std::string>{"PHONE s 300-399", "MARK 2/1 400-400"}));
  // The set form starts over.
  QNDR_spurt_set_abuf_trans(d.s, d.b);
  // Seven items from the first call and two from the later one; the count would be 18 if the old
  // items had stayed.
  EXPECT_EQ(d.items().size(), 9u);
  EXPECT_EQ(d.items().front(), "MARK 0/-1 0-0");
  EXPECT_EQ(d.items().back(), "MARK 2/1 400-400");
}

TEST(QndrSpurtPhone, TheTranscriptionWaitsForTheFirstPhoneAndNamesSilences) {
  Delivered d;
  // Later phones are delivered but the first is not, so not even the leading mark is written.
  d.progress({4, 5, 5, 5});
  QNDR_spurt_update_abuf_trans(d.s, d.b);
  EXPECT_EQ(QNDR_abuf_trans_sz(d.b), 0);
  d.s->phones[0].pid = 0;  // the voice's silence
  d.progress({5, 4, 4, 4});
  QNDR_spurt_update_abuf_trans(d.s, d.b);
  // Word w0 still has an undelivered phone, so no closing mark follows.
  EXPECT_EQ(d.items(), (std::vector<std::string>{"MARK 0/-1 0-0", "WORD w0 0-0", "PHONE sil 0-99"}));
  QNDR_spurt_update_abuf_trans(nullptr, d.b);
  QNDR_spurt_update_abuf_trans(d.s, nullptr);
  QNDR_spurt_set_abuf_trans(nullptr, nullptr);

  // A phrase without phones: its leading marks into an empty buffer, then its final marks.
  Delivered none(false);
  QNDR_spurt_update_abuf_trans(none.s, none.b);
  EXPECT_EQ(none.items(), (std::vector<std::string>{"MARK 0/-1 0-0", "MARK 2/0 0-0"}));
  // The final mark is written again, which makes 2 + 1 = 3 items.
  QNDR_spurt_update_abuf_trans(none.s, none.b);
  EXPECT_EQ(none.items().size(), 3u);  // no leading marks into a buffer that has items
}

}  // namespace
