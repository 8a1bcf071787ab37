#include "utterance/qndr_spurtxml_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/utterance/spurt_expat.h"
#include "tests/utterance/spurt_fixture.h"
#include "tests/utterance/spurtxml_check.h"
#include "utterance/qndr_spurt_parse.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"

namespace {

std::string usel(const std::string &atts, const std::string &phonemes, const std::string &word,
                 const std::string &after = "") {
  return "<usel " + atts + "><lex phonemes='" + phonemes + "'>" + word + "</lex>" + after + "</usel>";
}

// Three synthesised words: "ka" with the mark m0 after it, "sin" and "to".
std::string phrase(const std::string &pre = "<break time='0.1' type='2'/><mark name='a'/><break time='0.1' type='2'/>",
                   const std::string &post = "<break time='0.2' type='4'/><mark name='p'/>") {
  return "<spurt spurt_id='t'><pause>" + pre + "</pause><speech>" +
         usel("dur_usel='0.08 0.12' dur_dsp='0.5 -' tkid='1 2'", " . k a1 . ", "ka", "<mark name='m0'/>") +
         usel("dur_usel='0.1 0.1 0.2' f0_usel='100 101 102 103 104 105' tkid='3 4 5'", " . s i1 n . ", "sin") +
         usel("dur_usel='0.1 0.15' tkid='6 7 8' dur_tgt='0.1 0.1'", " . t o2 . ", "to") + "</speech><pause>" +
         post + "</pause></spurt>";
}

struct Tree {
  QNDR_spurtxml *t = QNDR_spurtxml_new();
  explicit Tree(const std::string &text = phrase()) { parse(text); }
  ~Tree() { QNDR_spurtxml_delete(t); }
  void parse(const std::string &text) {
    ASSERT_EQ(QNDR_spurtxml_parse(t, text.c_str(), -1), 0);
    check();
  }
  void check() const { ASSERT_EQ(sptest::spurtxml_invariants(t), ""); }
  QNDR_spurtxml_word *word(int32_t w) const {
    return static_cast<QNDR_spurtxml_word *>(QNTP_voidparray_idx(t->words, w));
  }
  std::string ids(int32_t w) const {
    const char *v = QNDR_spurtxml_word_get_usel_val(word(w), 9);
    return v ? v : "";
  }
  std::string list(int32_t w, int32_t position) const {
    const char *v = QNDR_spurtxml_word_get_usel_val(word(w), position);
    return v ? v : "";
  }
  std::string phonemes(int32_t w) const {
    const char *v = QNDR_spurtxml_word_get_lex_val(word(w), 0);
    return v ? v : "";
  }
  std::string marks() const {
    std::string out;
    for (int32_t i = 0; i < QNDR_spurtxml_get_nr_marks(t); ++i) {
      auto *m = static_cast<QNDR_spurtxml_mark_rec *>(QNTP_voidparray_idx(t->marks, i));
      out += std::string(m->name ? m->name : "") + "@" + std::to_string(m->word) + " ";
    }
    return out;
  }
  std::string xml() const { return QNDR_buf_get(QNDR_spurtxml_xml(t)); }
};

// Positions of the usel values (see QNDR_spurtxml_word_get_usel_val).
enum { F0_TGT, DUR_TGT, NRG_TGT, F0_USEL, DUR_USEL, NRG_USEL, F0_DSP, DUR_DSP, NRG_DSP, TKID, REV_DSP };

TEST(QndrSpurtxmlEdit, CountsAndClampedIndices) {
  Tree tr;
  EXPECT_EQ(QNDR_spurtxml_get_nr_words(tr.t), 3);
  EXPECT_EQ(QNDR_spurtxml_get_nr_marks(tr.t), 3);
  EXPECT_EQ(QNDR_spurtxml_get_nr_phones(tr.t, 0), 2);
  EXPECT_EQ(QNDR_spurtxml_get_nr_phones(tr.t, 1), 3);
  EXPECT_EQ(QNDR_spurtxml_get_nr_phones(tr.t, 2), 2);  // three token ids: it holds the final unit
  EXPECT_EQ(QNDR_spurtxml_get_nr_phones(tr.t, -4), 2);
  EXPECT_EQ(QNDR_spurtxml_get_nr_phones(tr.t, 99), 2);
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_phone_dur(tr.t, 0, -1), 0.16f);
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_phone_dur(tr.t, 0, 7), 0.12f);
  EXPECT_EQ(QNDR_spurtxml_get_nr_words(nullptr), -1);
  EXPECT_EQ(QNDR_spurtxml_get_nr_marks(nullptr), -1);
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_pre_pause_dur(nullptr), 0.0f);
  // A tree without words refuses every word operation.
  Tree empty("<spurt a='1'><pause/><speech/><pause/></spurt>");
  EXPECT_EQ(QNDR_spurtxml_get_nr_phones(empty.t, 0), 0);
  EXPECT_EQ(QNDR_spurtxml_get_next_break_phone(empty.t, 0, 0), -1);
  EXPECT_EQ(QNDR_spurtxml_remove_word(empty.t, 0, 1), 0);
  EXPECT_EQ(QNDR_spurtxml_remove_phone(empty.t, 0, 0, 1), 0);
  EXPECT_EQ(QNDR_spurtxml_adjust_phone_dur(empty.t, 0, 0, 2.0f), 0);
  EXPECT_EQ(QNDR_spurtxml_set_word_genre(empty.t, 0, "x"), 0);
  EXPECT_EQ(QNDR_spurtxml_remove_word_tkids(empty.t, 0), 0);
}

TEST(QndrSpurtxmlEdit, DurationsAndTotals) {
  Tree tr;
  // 0.08 / 0.5 + 0.12: the dsp factor divides, "-" leaves the phone as it is.
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_word_dur(tr.t, 0), 0.28f);
  EXPECT_FLOAT_EQ(tr.word(0)->duration, 0.28f);
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_pre_pause_dur(tr.t), 0.2f);
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_pst_pause_dur(tr.t), 0.2f);
  EXPECT_NEAR(QNDR_spurtxml_get_total_dur(tr.t), 0.2 + 0.2 + 0.28 + 0.4 + 0.25, 1e-5);
  // Unknown durations count 0; a factor of 0 gives 0.
  Tree u("<spurt a='1'><pause><break time='0.1'/></pause><speech>" +
         usel("dur_usel='- 0.1 0.2' dur_dsp='1 1 0'", "a b c", "x") + usel("dur_usel='- -'", "a b", "y") +
         "</speech><pause><break time='0.3'/></pause></spurt>");
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_phone_dur(u.t, 0, 0), 0.0f);
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_phone_dur(u.t, 0, 2), 0.0f);
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_word_dur(u.t, 0), 0.1f);
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_word_dur(u.t, 1), 0.0f);
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_total_dur(u.t), 0.5f);
  // Sums are bounded.
  Tree big("<spurt a='1'><pause/><speech>" + usel("dur_usel='3e38 3e38 3e38'", "a b c", "x") +
           usel("dur_usel='-2e9'", "a", "y") + "</speech><pause/></spurt>");
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_word_dur(big.t, 0), 1e9f);
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_word_dur(big.t, 1), QNDR_SPURTXML_UNKNOWN);
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_total_dur(big.t), 1e9f);
}

// A phrase written back after synthesis says how long each phone lasted ("dur_fin"): that is
// what the caller heard, whatever changed the length on the way (here a vocoder factor the unit
// lengths and the signal-processing factors do not show). A phone without it falls back to its
// unit's length over the factor; edits keep the lengths in step with the phones.
TEST(QndrSpurtxmlEdit, TheLengthsSynthesisGaveComeFirst) {
  Tree tr("<spurt a='1'><pause><break time='0.1'/></pause><speech>" +
          usel("dur_usel='0.1 0.2 0.1' dur_dsp='0.5 - -' dur_voc='0.5 0.5 0.5' dur_fin='0.4 - 0.2'", "a b c", "x") +
          usel("dur_usel='0.1' dur_fin='0.05'", "d", "y") + "</speech><pause><break time='0.3'/></pause></spurt>");
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_phone_dur(tr.t, 0, 0), 0.4f);
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_phone_dur(tr.t, 0, 1), 0.2f);  // "-": 0.2 over no factor
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_phone_dur(tr.t, 0, 2), 0.2f);
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_word_dur(tr.t, 0), 0.8f);
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_word_dur(tr.t, 1), 0.05f);
  EXPECT_NEAR(QNDR_spurtxml_get_total_dur(tr.t), 0.1 + 0.8 + 0.05 + 0.3, 1e-6);
  // Hurried by a duration factor, the phone is expected to last its length over the factor.
  ASSERT_EQ(QNDR_spurtxml_adjust_phone_dur(tr.t, 0, 2, 0.8f), 1);
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_phone_dur(tr.t, 0, 2), 0.25f);
  EXPECT_NE(tr.xml().find("dur_fin=\"0.400 - 0.250\""), std::string::npos) << tr.xml();
  // A removed phone takes its length with it.
  ASSERT_EQ(QNDR_spurtxml_remove_phone(tr.t, 0, 0, 1), 1);
  tr.check();
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_phone_dur(tr.t, 0, 0), 0.2f);
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_word_dur(tr.t, 0), 0.45f);
  const std::string xml = tr.xml();
  EXPECT_NE(xml.find("dur_fin=\"- 0.250\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("dur_fin=\"0.05\""), std::string::npos) << xml;  // untouched, as written
  EXPECT_EQ(sptest::expat(xml), "");
  // Read again, the tree measures the same.
  Tree again(xml);
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_word_dur(again.t, 0), 0.45f);
}

TEST(QndrSpurtxmlEdit, ListsThatDisagreeLeaveTheWordUneditable) {
  Tree tr("<spurt a='1'><pause/><speech>" + usel("f0_tgt='1 2 3 4 5 6' dur_usel='1 2 3 4' tkid='1 2'", "a b c", "x") +
          usel("tkid='1 2 3'", "a b", "y") + "</speech><pause/></spurt>");
  EXPECT_EQ(QNDR_spurtxml_get_nr_phones(tr.t, 0), -1);
  EXPECT_EQ(QNDR_spurtxml_remove_phone(tr.t, 0, 0, 1), 0);
  EXPECT_EQ(QNDR_spurtxml_remove_last_phone(tr.t, 0, 1), 0);
  EXPECT_EQ(QNDR_spurtxml_remove_phone_tkid(tr.t, 0, 0), 0);
  EXPECT_EQ(QNDR_spurtxml_adjust_phone_f0(tr.t, 0, 0, 2.0f), 0);
  EXPECT_EQ(tr.list(0, F0_TGT), "1.000 2.000 3.000 4.000 5.000 6.000");
  // Token ids alone give the count: the last word's less the final unit.
  EXPECT_EQ(QNDR_spurtxml_get_nr_phones(tr.t, 1), 2);
}

TEST(QndrSpurtxmlEdit, NextBreakPhone) {
  Tree tr("<spurt a='1'><pause/><speech>" + usel("dur_usel='1 1 1 1'", " . s t a1 . r .", "star") +
          usel("dur_usel='1 1'", "m n", "mn") + "</speech><pause/></spurt>");
  EXPECT_EQ(QNDR_spurtxml_get_next_break_phone(tr.t, 0, 0), 2);
  EXPECT_EQ(QNDR_spurtxml_get_next_break_phone(tr.t, 0, 2), 2);
  EXPECT_EQ(QNDR_spurtxml_get_next_break_phone(tr.t, 0, 3), 3);  // none: the last phone
  EXPECT_EQ(QNDR_spurtxml_get_next_break_phone(tr.t, 1, 0), 1);
  EXPECT_EQ(QNDR_spurtxml_get_next_break_phone(nullptr, 0, 0), -1);
}

TEST(QndrSpurtxmlEdit, MarksByNameAndAudioGestures) {
  Tree tr;
  EXPECT_STREQ(QNDR_spurtxml_get_mark_name(tr.t, 0), "a");
  EXPECT_EQ(QNDR_spurtxml_get_mark_name(tr.t, 3), nullptr);
  EXPECT_EQ(QNDR_spurtxml_get_mark_name(tr.t, -1), nullptr);
  EXPECT_EQ(QNDR_spurtxml_find_marker(tr.t, "p", 0), 2);
  EXPECT_EQ(QNDR_spurtxml_find_marker(tr.t, "p", -5), 2);
  EXPECT_EQ(QNDR_spurtxml_find_marker(tr.t, "P", 0), -1);
  EXPECT_EQ(QNDR_spurtxml_find_marker(tr.t, "a", 1), -1);
  EXPECT_EQ(QNDR_spurtxml_find_marker(tr.t, "p", 3), -1);
  EXPECT_EQ(QNDR_spurtxml_find_marker(tr.t, "", 0), -1);
  EXPECT_EQ(QNDR_spurtxml_is_audio_gesture(tr.t), 0);
  Tree audio("<spurt audio='x.wav'><pause/><speech/><pause/></spurt>");
  EXPECT_EQ(QNDR_spurtxml_is_audio_gesture(audio.t), 1);
  EXPECT_EQ(QNDR_spurtxml_is_audio_gesture(nullptr), 0);
}

TEST(QndrSpurtxmlEdit, RemovingPhones) {
  Tree tr;
  // The last phone of the last word: its token id goes and the final unit's id, now in its
  // place, becomes "-".
  ASSERT_EQ(QNDR_spurtxml_remove_last_phone(tr.t, 2, 1), 1);
  tr.check();
  EXPECT_EQ(tr.ids(2), "6 -");
  EXPECT_EQ(tr.list(2, DUR_USEL), "0.100");
  EXPECT_EQ(tr.list(2, DUR_TGT), "");  // targets are predicted again
  EXPECT_EQ(tr.phonemes(2), ". t .");
  EXPECT_EQ(QNDR_spurtxml_get_nr_phones(tr.t, 2), 1);
  EXPECT_FLOAT_EQ(tr.word(2)->duration, 0.1f);
  // A middle phone: its pair of F0 values goes, and the id now at its place becomes "-".
  ASSERT_EQ(QNDR_spurtxml_remove_phone(tr.t, 1, 1, 1), 1);
  EXPECT_EQ(tr.ids(1), "3 -");
  EXPECT_EQ(tr.list(1, F0_USEL), "100.000 101.000 104.000 105.000");
  EXPECT_EQ(tr.phonemes(1), ". s n .");
  // The last phone of a word with a next word: the next word's first id becomes "-".
  ASSERT_EQ(QNDR_spurtxml_remove_last_phone(tr.t, 0, 1), 1);
  EXPECT_EQ(tr.ids(0), "1");
  EXPECT_EQ(tr.ids(1), "- -");
  // The last phone of word 0 with keep word 0: the word goes, its mark with it.
  ASSERT_EQ(QNDR_spurtxml_remove_last_phone(tr.t, 0, 0), 1);
  tr.check();
  EXPECT_EQ(QNDR_spurtxml_get_nr_words(tr.t), 2);
  EXPECT_STREQ(QNDR_spurtxml_word_text(tr.word(0)), "sin");
  EXPECT_EQ(tr.marks(), "a@-1 p@2 ");
  EXPECT_EQ(sptest::expat(tr.xml()), "");
}

TEST(QndrSpurtxmlEdit, APhoneWithoutItsPhonemesToken) {
  Tree tr("<spurt a='1'><pause/><speech>" + usel("dur_usel='1 2 3' nrg_dsp='4 5 6'", "a .", "x") +
          "</speech><pause/></spurt>");
  ASSERT_EQ(QNDR_spurtxml_remove_phone(tr.t, 0, 2, 1), 0);
  // Refused, but the value lists lost the phone already.
  EXPECT_EQ(tr.list(0, DUR_USEL), "1.000 2.000");
  EXPECT_EQ(tr.list(0, NRG_DSP), "4.000 5.000");
  EXPECT_EQ(tr.phonemes(0), "a .");
  tr.check();
}

TEST(QndrSpurtxmlEdit, TokenIdEditsSkipListsTooShort) {
  Tree tr;
  // Interruption drops the next words' ids, then cuts the word before them.
  ASSERT_EQ(QNDR_spurtxml_remove_word_tkids(tr.t, 1), 1);
  EXPECT_EQ(tr.ids(1), "");
  EXPECT_EQ(QNDR_spurtxml_get_nr_phones(tr.t, 1), 3);
  ASSERT_EQ(QNDR_spurtxml_remove_last_phone(tr.t, 0, 1), 1);
  EXPECT_EQ(tr.ids(0), "1");
  EXPECT_EQ(tr.ids(1), "");
  ASSERT_EQ(QNDR_spurtxml_remove_phone_tkid(tr.t, 1, 2), 1);  // no ids: nothing to do
  EXPECT_EQ(tr.ids(1), "");
  ASSERT_EQ(QNDR_spurtxml_remove_phone_tkid(tr.t, 2, 1), 1);
  EXPECT_EQ(tr.ids(2), "6 - 8");
  ASSERT_EQ(QNDR_spurtxml_remove_phone_tkid(tr.t, 2, 9), 1);  // clamped to the last phone
  EXPECT_EQ(tr.ids(2), "6 - 8");
  tr.check();
}

TEST(QndrSpurtxmlEdit, RemovingWords) {
  Tree tr;
  // The first word with its marks kept: m0 moves to the end of the pre-pause.
  ASSERT_EQ(QNDR_spurtxml_remove_word(tr.t, 0, 1), 1);
  tr.check();
  EXPECT_EQ(tr.marks(), "a@-1 m0@-1 p@2 ");
  std::string xml = tr.xml();
  EXPECT_LT(xml.find("name=\"m0\""), xml.find("</pause>")) << xml;
  // The last word: the new last word's ids take the final unit.
  ASSERT_EQ(QNDR_spurtxml_remove_last_word(tr.t, 1), 1);
  EXPECT_EQ(tr.ids(0), "3 4 5 -");
  EXPECT_EQ(QNDR_spurtxml_get_nr_phones(tr.t, 0), 3);
  EXPECT_EQ(tr.marks(), "a@-1 m0@-1 p@1 ");
  // Without keeping marks, a word's marks go with it, and so does a speech left empty.
  Tree t2;
  ASSERT_EQ(QNDR_spurtxml_remove_word(t2.t, 0, 0), 1);
  EXPECT_EQ(t2.marks(), "a@-1 p@2 ");
  ASSERT_EQ(QNDR_spurtxml_remove_word(t2.t, 0, 0), 1);
  ASSERT_EQ(QNDR_spurtxml_remove_word(t2.t, 5, 0), 1);
  t2.check();
  EXPECT_EQ(QNDR_spurtxml_get_nr_words(t2.t), 0);
  EXPECT_EQ(t2.xml().find("speech"), std::string::npos) << t2.xml();
  EXPECT_EQ(QNDR_spurtxml_remove_last_word(t2.t, 0), 0);
}

TEST(QndrSpurtxmlEdit, TheFirstWordWithKeptMarksAndNoPrePause) {
  Tree tr;
  QNDR_spurtxml_element_remove(tr.t->pre, nullptr);
  tr.check();
  ASSERT_EQ(tr.t->pre, nullptr);
  EXPECT_EQ(tr.marks(), "m0@0 p@3 ");
  // The marks have nowhere to go: they leave with the word.
  ASSERT_EQ(QNDR_spurtxml_remove_word(tr.t, 0, 1), 1);
  tr.check();
  EXPECT_EQ(tr.marks(), "p@2 ");
  // No mark goes to a pause that is not there.
  EXPECT_EQ(QNDR_spurtxml_add_mark(tr.t, -1, "x"), 0);
  EXPECT_EQ(QNDR_spurtxml_add_mark(tr.t, -2, "x"), 0);
  QNDR_spurtxml_element_remove(tr.t->pst, nullptr);
  EXPECT_EQ(QNDR_spurtxml_add_mark(tr.t, 5, "x"), 0);
  tr.check();
  EXPECT_EQ(tr.marks(), "");
}

TEST(QndrSpurtxmlEdit, AddingMarks) {
  Tree tr;
  ASSERT_EQ(QNDR_spurtxml_remove_marker(tr.t, 1), 1);  // marks at -1 and 3 remain
  EXPECT_EQ(QNDR_spurtxml_remove_marker(tr.t, 2), 0);
  ASSERT_EQ(QNDR_spurtxml_add_mark(tr.t, 1, "n"), 1);
  tr.check();
  EXPECT_EQ(tr.marks(), "a@-1 n@1 p@3 ");
  std::string xml = tr.xml();
  EXPECT_LT(xml.find("sin"), xml.find("name=\"n\""));
  EXPECT_LT(xml.find("name=\"n\""), xml.find("</usel>", xml.find("sin")));
  // Before everything, at the end of the pre-pause, after the post-pause's marks.
  ASSERT_EQ(QNDR_spurtxml_add_mark(tr.t, -2, "s"), 1);
  ASSERT_EQ(QNDR_spurtxml_add_mark(tr.t, -1, "b"), 1);
  ASSERT_EQ(QNDR_spurtxml_add_mark(tr.t, 4, "e"), 1);
  EXPECT_EQ(QNDR_spurtxml_add_mark(tr.t, 0, ""), 0);
  EXPECT_EQ(QNDR_spurtxml_add_mark(tr.t, 0, nullptr), 0);
  tr.check();
  EXPECT_EQ(tr.marks(), "s@-1 a@-1 b@-1 n@1 p@3 e@3 ");
  xml = tr.xml();
  std::string events = sptest::expat(xml, true);
  EXPECT_EQ(events.find("S spurt spurt_id=t\nS pause\nS mark name=s\n"), 0u) << events;
  EXPECT_LT(xml.find("name=\"p\""), xml.find("name=\"e\""));
  // A post-pause without marks takes the first one as its first child.
  Tree t2(phrase("", "<break time='0.2' type='4'/>"));
  ASSERT_EQ(QNDR_spurtxml_add_mark(t2.t, 3, "qndr_interrupt_0"), 1);
  xml = t2.xml();
  EXPECT_LT(xml.find("qndr_interrupt_0"), xml.find("<break type=\"4\""));
}

TEST(QndrSpurtxmlEdit, SettingOnePauseRewritesOnlyThatPause) {
  Tree tr(phrase("<break time='0.1' type='1'/><mark name='a'/><break time='0.2' type='1'/>",
                 "<break time='0.2' type='4'/><mark name='p'/><break time='0.3' type='4'/>"));
  ASSERT_EQ(QNDR_spurtxml_set_pst_break(tr.t, 3, 0.25f), 1);
  tr.check();
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_pst_pause_dur(tr.t), 0.25f);
  std::string events = sptest::expat(tr.xml(), true);
  // The post-pause keeps its first break, with the new values; the pre-pause is as it was.
  EXPECT_NE(events.find("S pause\nS break time=0.100 type=1\nE break\nS mark name=a\nE mark\n"
                        "S break time=0.200 type=1\nE break\nE pause\n"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find("S pause\nS break time=0.250 type=3\nE break\nS mark name=p\nE mark\nE pause\n"),
            std::string::npos)
      << events;
  ASSERT_EQ(QNDR_spurtxml_set_pre_break(tr.t, 3, 0.049f), 1);
  events = sptest::expat(tr.xml(), true);
  EXPECT_NE(events.find("S pause\nS mark name=a\nE mark\nS break time=0.049 type=3\nE break\nE pause\n"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find("S break time=0.250 type=3"), std::string::npos);
  // A pause without a break keeps none; a tree without a root is refused.
  Tree nb(phrase("<mark name='a'/>", ""));
  ASSERT_EQ(QNDR_spurtxml_set_pre_break(nb.t, 3, 0.5f), 1);
  EXPECT_EQ(nb.xml().find("<break"), std::string::npos);
  EXPECT_FLOAT_EQ(QNDR_spurtxml_get_pre_pause_dur(nb.t), 0.5f);
  Tree none("nothing");
  EXPECT_EQ(QNDR_spurtxml_set_pre_break(none.t, 3, 0.5f), 0);
  EXPECT_EQ(QNDR_spurtxml_set_pst_break(none.t, 3, 0.5f), 0);
}

TEST(QndrSpurtxmlEdit, AdjustingTheSignalProcessingValues) {
  Tree tr;
  // A word without the list gets one: the factor at the phone, "-" elsewhere.
  ASSERT_EQ(QNDR_spurtxml_adjust_phone_dur(tr.t, 1, 1, 0.89f), 1);
  EXPECT_EQ(tr.list(1, DUR_DSP), "- 0.890 -");
  ASSERT_EQ(QNDR_spurtxml_adjust_phone_dur(tr.t, 1, 1, 0.8f), 1);
  EXPECT_EQ(tr.list(1, DUR_DSP), "- 0.712 -");
  ASSERT_EQ(QNDR_spurtxml_adjust_phone_f0(tr.t, 1, 0, 1.02f), 1);
  EXPECT_EQ(tr.list(1, F0_DSP), "1.020 1.020 - - - -");
  ASSERT_EQ(QNDR_spurtxml_adjust_phone_energy(tr.t, 0, 1, 2.0f), 1);
  EXPECT_EQ(tr.list(0, NRG_DSP), "- 2.000");
  // An existing list: the value times the factor, an unknown value becomes the factor.
  ASSERT_EQ(QNDR_spurtxml_adjust_phone_dur(tr.t, 0, 0, 2.0f), 1);
  ASSERT_EQ(QNDR_spurtxml_adjust_phone_dur(tr.t, 0, 1, 0.89f), 1);
  EXPECT_EQ(tr.list(0, DUR_DSP), "1.000 0.890");
  EXPECT_EQ(QNDR_spurtxml_get_nr_phones(tr.t, 0), 2);
  EXPECT_NEAR(tr.word(0)->duration, 0.08 + 0.12 / 0.89, 1e-5);
  ASSERT_EQ(QNDR_spurtxml_set_word_genre(tr.t, 2, "interrupt"), 1);
  ASSERT_EQ(QNDR_spurtxml_set_word_genre(tr.t, 2, "cut"), 1);
  std::string xml = tr.xml();
  EXPECT_NE(xml.find("genre=\"cut\""), std::string::npos);
  EXPECT_EQ(xml.find("interrupt"), std::string::npos);
  EXPECT_EQ(sptest::expat(xml), "");
}

// Reads the tree's XML as synthesis does: words, pauses and marks in order.
std::string as_synthesis_reads(const std::string &xml) {
  QNDR_voice *v = sptest::make_voice(0, sptest::small_phones());
  QNDR_spurt *s = QNDR_spurt_new(v);
  std::string out;
  if (QNDR_spurt_parse(s, xml.c_str(), -1)[0]) {
    char b[96];
    snprintf(b, sizeof b, "pre %.3f/%d pst %.3f/%d |", QNDR_spurt_pre_pau(s), s->pre_break,
             QNDR_spurt_pst_pau(s), QNDR_spurt_pst_break(s));
    out += b;
    for (int32_t w = 0; w < QNDR_spurt_no_words(s); ++w) out += std::string(" ") + QNDR_spurt_word(s, w);
    out += " |";
    int32_t mark = QNDR_spurt_tag_name(s, QNDR_XML_TAG_MARK), name = QNDR_spurt_att_name(s, QNDR_XML_ATT_NAME);
    for (int32_t x = 0; x < s->n_xml; ++x)
      if (s->xml[x].name == mark) out += std::string(" ") + QNDR_spurt_xml_attrib(s, x, name);
  }
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);
  return out;
}

TEST(QndrSpurtxmlEdit, AnInterruptionInTheLeadingPause) {
  // Stopped 0.05 s into a phrase whose leading pause is 0.2 s: nothing of the speech is left.
  Tree tr;
  const float t = 0.05f;
  ASSERT_LT(t, QNDR_spurtxml_get_pre_pause_dur(tr.t));
  ASSERT_EQ(QNDR_spurtxml_add_mark(tr.t, -2, "qndr_interrupt_0"), 1);
  ASSERT_EQ(QNDR_spurtxml_set_pre_break(tr.t, 3, t - 0.001f), 1);
  int guard = 0;
  while (QNDR_spurtxml_get_nr_words(tr.t) > 0 && QNDR_spurtxml_remove_last_word(tr.t, 1) && ++guard < 10) {
  }
  ASSERT_EQ(QNDR_spurtxml_set_pst_break(tr.t, 3, 0.001f), 1);
  ASSERT_EQ(QNDR_spurtxml_add_mark(tr.t, QNDR_spurtxml_get_nr_words(tr.t) + 1, "qndr_interrupt_end"), 1);
  tr.check();
  EXPECT_EQ(as_synthesis_reads(tr.xml()),
            "pre 0.049/3 pst 0.001/3 | | qndr_interrupt_0 a m0 p qndr_interrupt_end");
}

TEST(QndrSpurtxmlEdit, AnInterruptionInsideAWord) {
  // Stopped in the second phone of word 1 at the phone: the mark "qndr_interrupt_1" before word
  // 1, the phrase ends after that phone, then a pause of 0.001 s.
  Tree tr;
  float t = QNDR_spurtxml_get_pre_pause_dur(tr.t) + QNDR_spurtxml_get_word_dur(tr.t, 0) + 0.15f;
  float sum = QNDR_spurtxml_get_pre_pause_dur(tr.t);
  int32_t w = 0;
  while (w < QNDR_spurtxml_get_nr_words(tr.t) && sum + QNDR_spurtxml_get_word_dur(tr.t, w) <= t)
    sum += QNDR_spurtxml_get_word_dur(tr.t, w++);
  int32_t c = 0;
  while (c < QNDR_spurtxml_get_nr_phones(tr.t, w) && sum + QNDR_spurtxml_get_phone_dur(tr.t, w, c) <= t)
    sum += QNDR_spurtxml_get_phone_dur(tr.t, w, c++);
  ASSERT_EQ(w, 1);
  ASSERT_EQ(c, 1);
  ASSERT_EQ(QNDR_spurtxml_add_mark(tr.t, w - 1, ("qndr_interrupt_" + std::to_string(c)).c_str()), 1);
  while (QNDR_spurtxml_get_nr_words(tr.t) - 1 > w && QNDR_spurtxml_remove_last_word(tr.t, 1)) {
  }
  while (c < QNDR_spurtxml_get_nr_phones(tr.t, w) - 1 && QNDR_spurtxml_remove_last_phone(tr.t, w, 1)) {
  }
  ASSERT_EQ(QNDR_spurtxml_set_pst_break(tr.t, 3, 0.001f), 1);
  ASSERT_EQ(QNDR_spurtxml_add_mark(tr.t, QNDR_spurtxml_get_nr_words(tr.t) + 1, "qndr_interrupt_end"), 1);
  tr.check();
  EXPECT_EQ(tr.phonemes(1), ". s i1 .");
  EXPECT_EQ(tr.ids(1), "3 4 -");  // the final unit's id, once the last phone's, no longer holds
  EXPECT_EQ(as_synthesis_reads(tr.xml()),
            "pre 0.200/2 pst 0.001/3 | ka sin | a m0 qndr_interrupt_1 p qndr_interrupt_end");
}

}  // namespace
