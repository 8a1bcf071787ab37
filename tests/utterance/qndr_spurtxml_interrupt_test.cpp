// Interrupting a phrase held as an element tree, without synthesising it: where the time falls,
// what is left of the phrase and where the marks stand, for each boundary and interrupt type.
#include "utterance/qndr_spurtxml_interrupt.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/utterance/spurtxml_check.h"
#include "utterance/qndr_spurtxml_edit.h"

namespace {

// "ka" (0.2 s), "sin" (0.3 s) and "to" (0.25 s) after a leading pause of 0.1 s, then 0.35 s of
// trailing pause and the phrase-end mark of an earlier delivery: 1.2 s in all.
const char kPhrase[] =
    "<spurt spurt_id='t'><pause><break time='0.1' type='2'/></pause><speech>"
    "<usel dur_usel='0.08 0.12'><lex phonemes=' . k a1 . '>ka</lex></usel>"
    "<usel dur_usel='0.1 0.1 0.1'><lex phonemes=' . s i1 n . '>sin</lex></usel>"
    "<usel dur_usel='0.1 0.15'><lex phonemes=' . t o2 . '>to</lex></usel>"
    "</speech><pause><break time='0.35' type='4'/><mark name='qndr_spurt_final'/></pause></spurt>";

struct Tree {
  QNDR_spurtxml *t = QNDR_spurtxml_new();
  Tree() { EXPECT_EQ(QNDR_spurtxml_interrupt_read(t, kPhrase, -1), 1); }
  ~Tree() { QNDR_spurtxml_delete(t); }
  // The words with their phone counts and the marks, in order: "ka/2 <m> sin/1 ...".
  std::string shape() const {
    std::string out;
    for (int32_t w = -1; w <= QNDR_spurtxml_get_nr_words(t); ++w) {
      if (w >= 0 && w < QNDR_spurtxml_get_nr_words(t)) {
        auto *word = static_cast<QNDR_spurtxml_word *>(QNTP_voidparray_idx(t->words, w));
        out += std::string(out.empty() ? "" : " ") + QNDR_spurtxml_word_text(word) + "/" +
               std::to_string(QNDR_spurtxml_get_nr_phones(t, w));
      }
      for (int32_t i = 0; i < QNDR_spurtxml_get_nr_marks(t); ++i) {
        auto *m = static_cast<QNDR_spurtxml_mark_rec *>(QNTP_voidparray_idx(t->marks, i));
        if (m->word == w) out += std::string(out.empty() ? "<" : " <") + m->name + ">";
      }
    }
    return out;
  }
};

struct Case {
  float time;
  int32_t boundary, type;
  const char *shape;
  float pre, pst;  // the pauses afterwards
};

const Case kCases[] = {
    // In the leading pause: no word is left and the pause ends just before the time.
    {0.05f, 0, 0, "<qndr_interrupt_0> <qndr_interrupt_end>", 0.049f, 0.001f},
    // In the second phone of "sin" (0.4 .. 0.5 s).
    {0.45f, 0, 0, "ka/2 <qndr_interrupt_1> sin/2 <qndr_interrupt_end>", 0.1f, 0.001f},
    {0.45f, 1, 0, "ka/2 <qndr_interrupt_2> sin/3 <qndr_interrupt_end>", 0.1f, 0.001f},
    {0.45f, 3, 0, "ka/2 sin/3 to/2 <qndr_interrupt_0> <qndr_interrupt_end>", 0.1f, 0.35f},
    {0.45f, 0, 1, "ka/2 <qndr_interrupt_1> sin/3 to/2 <qndr_interrupt_end>", 0.1f, 0.35f * 0.89f},
    {0.45f, 0, 3, "ka/2 <qndr_interrupt_1> sin/3 to/2 <qndr_interrupt_end>", 0.1f, 0.001f},
    // In the trailing pause, and past the phrase.
    {1.0f, 0, 0, "ka/2 sin/3 to/2 <qndr_interrupt_0> <qndr_interrupt_end>", 0.1f, 0.15f},
    {5.0f, 0, 0, "ka/2 sin/3 to/2 <qndr_interrupt_0> <qndr_interrupt_end>", 0.1f, 0.35f},
};

TEST(QndrSpurtxmlInterrupt, CutsWhereTheTimeFallsAndMarksIt) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.time) + " " + std::to_string(c.boundary) + " " + std::to_string(c.type));
    Tree tree;
    ASSERT_EQ(QNDR_spurtxml_get_nr_marks(tree.t), 0);  // the old phrase end is gone
    ASSERT_NEAR(QNDR_spurtxml_get_total_dur(tree.t), 1.2f, 1e-6);
    ASSERT_EQ(QNDR_spurtxml_interrupt(tree.t, c.time, c.boundary, c.type, 1, 1), 1);
    EXPECT_EQ(sptest::spurtxml_invariants(tree.t), "");
    EXPECT_EQ(tree.shape(), c.shape);
    EXPECT_NEAR(QNDR_spurtxml_get_pre_pause_dur(tree.t), c.pre, 1e-6);
    EXPECT_NEAR(QNDR_spurtxml_get_pst_pause_dur(tree.t), c.pst, 1e-6);
  }
}

TEST(QndrSpurtxmlInterrupt, RefusesWhatItCannotRead) {
  Tree tree;
  EXPECT_EQ(QNDR_spurtxml_interrupt(tree.t, 0.3f, 4, 0, 1, 1), 0);
  EXPECT_EQ(QNDR_spurtxml_interrupt(tree.t, 0.3f, 0, -1, 1, 1), 0);
  EXPECT_EQ(tree.shape(), "ka/2 sin/3 to/2");
  EXPECT_EQ(QNDR_spurtxml_interrupt(nullptr, 0.3f, 0, 0, 1, 1), 0);
  for (const char *bad : {"", "<speak>hi</speak>", "<spurt"})
    EXPECT_EQ(QNDR_spurtxml_interrupt_read(tree.t, bad, -1), 0) << bad;
  EXPECT_EQ(QNDR_spurtxml_interrupt_read(tree.t, kPhrase, 0), 0);
  EXPECT_EQ(QNDR_spurtxml_interrupt_read(nullptr, kPhrase, -1), 0);
  EXPECT_EQ(QNDR_spurtxml_remove_marks(nullptr, "x"), 0);
}

}  // namespace
