// Utterances without units and the pause and mark items of the places around the words: the
// silences of the pre- and post-pause, "mark" elements at their offsets, marks after a word,
// "nzaudio" items, the dump of the mark names, and the delivery marks of a silent utterance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unitaudio/unitaudio_fixture.h"
#include "unitaudio/qndr_audmgr.h"
#include "utterance/qndr_spurt_phone.h"

namespace {

using uatest::parse;
using uatest::spurt_doc;
using uatest::StoreVoice;

struct Item {
  std::string type, name;
  int32_t start, end;
  bool operator==(const Item &o) const {
    return type == o.type && name == o.name && start == o.start && end == o.end;
  }
};

std::ostream &operator<<(std::ostream &os, const Item &i) {
  return os << i.type << " " << i.name << " " << i.start << "-" << i.end;
}

std::vector<Item> items(const QNDR_abuf *buf) {
  std::vector<Item> out;
  for (int32_t i = 0; i < QNDR_abuf_trans_sz(buf); ++i) {
    const QNDR_abuf_trans *t = QNDR_abuf_get_trans(buf, i);
    out.push_back({QNDR_ABUF_TRANS_TYPE_NAMES[t->type], t->name, t->start_sample, t->end_sample});
  }
  return out;
}

struct Silent {
  StoreVoice sv{0, 1, 10, 16000};
  QNDR_abuf *buf = QNDR_abuf_new(16000);
  ~Silent() { QNDR_abuf_delete(buf); }
  std::vector<Item> render(const std::string &pre, const std::string &speech, const std::string &post) {
    parse(sv.spurt, spurt_doc(pre, speech, post));
    QNDR_abuf_clear(buf);
    EXPECT_EQ(QNDR_audmgr_silent_spurt(sv.spurt, buf), 1);
    return items(buf);
  }
};

TEST(QndrAudmgrMarks, ASilentUtteranceWithoutTags) {
  Silent t;
  const std::vector<Item> got = t.render("<break time='0.2'/>", "", "<break time='0.3'/>");
  EXPECT_EQ(t.buf->wav_sz, 8000);
  for (int32_t i = 0; i < t.buf->wav_sz; ++i) ASSERT_EQ(t.buf->wav[i], 0);
  EXPECT_EQ(got, (std::vector<Item>{{"PHONE", "sil", 0, 3200}, {"PHONE", "sil", 3200, 7999}}));
  EXPECT_EQ(t.buf->wav_done, 7999);
  EXPECT_EQ(t.buf->trans_mk, 0);
  EXPECT_EQ(t.buf->trans_done, 1);
}

TEST(QndrAudmgrMarks, ABufferOfAnotherRateIsClearedFirst) {
  Silent t;
  QNDR_abuf_delete(t.buf);
  t.buf = QNDR_abuf_new(8000);
  QNDR_abuf_wav_extend(t.buf, 100);
  t.buf->wav_sz = 100;
  QNDR_abuf_trans_append(t.buf, "x", 1, QNDR_ABUF_TRANS_TYPE_WORD, 0.0f, 0.01f);
  parse(t.sv.spurt, spurt_doc("<break time='0.1'/>", "", ""));
  ASSERT_EQ(QNDR_audmgr_silent_spurt(t.sv.spurt, t.buf), 1);
  EXPECT_EQ(t.buf->srate, 16000);
  EXPECT_EQ(t.buf->wav_sz, 1600);
  EXPECT_EQ(items(t.buf), (std::vector<Item>{{"PHONE", "sil", 0, 1600}}));
  // Appended after what a buffer of the right rate holds, at its time.
  ASSERT_EQ(QNDR_audmgr_silent_spurt(t.sv.spurt, t.buf), 1);
  EXPECT_EQ(t.buf->wav_sz, 3200);
  EXPECT_EQ(items(t.buf).back(), (Item{"PHONE", "sil", 1600, 3200}));
  EXPECT_EQ(t.buf->wav_done, 3199);
}

// A voice without unit audio (a DNN voice's) renders its pauses and marks at the rate its
// utterance is timed in (the DNN driver gives it its own); without one there is nothing to time
// them by.
TEST(QndrAudmgrMarks, AVoiceWithoutAStoreRendersAtTheUtterancesRate) {
  QNDR_voice *voice = uatest::make_voice();
  QNDR_spurt *spurt = QNDR_spurt_new(voice);
  QNDR_abuf *buf = QNDR_abuf_new(16000);
  const std::string doc = spurt_doc("<break time='0.1'/><mark name='a'/>", "", "<break time='0.2'/>");
  parse(spurt, doc);
  ASSERT_EQ(spurt->srate, 0);
  EXPECT_EQ(QNDR_audmgr_silent_spurt(spurt, buf), 0);
  EXPECT_EQ(buf->wav_sz, 0);
  for (int32_t rate : {16000, 8000}) {
    SCOPED_TRACE(rate);
    spurt->srate = rate;
    parse(spurt, doc);
    QNDR_abuf_clear(buf);
    ASSERT_EQ(QNDR_audmgr_silent_spurt(spurt, buf), 1);
    const int32_t r = rate / 10;  // samples of 0.1 s
    EXPECT_EQ(buf->srate, rate);
    EXPECT_EQ(buf->wav_sz, 3 * r);
    EXPECT_EQ(items(buf), (std::vector<Item>{{"PHONE", "sil", 0, r}, {"MARK", "a", r, r},
                                             {"PHONE", "sil", r, 3 * r - 1}}));
    EXPECT_EQ(buf->wav_done, 3 * r - 1);
    EXPECT_EQ(buf->trans_done, 2);
  }
  QNDR_abuf_delete(buf);
  QNDR_spurt_delete(spurt);
  QNDR_voice_delete(voice);
}

TEST(QndrAudmgrMarks, MarksInThePrePause) {
  Silent t;
  // A mark at 0.1 s of a pre-pause of 0.5 s: the silence up to it, then the silence grows to the
  // end of the pause and the mark moves with it.
  EXPECT_EQ(t.render("<break time='0.1'/><mark name='a'/><break time='0.4'/>", "", ""),
            (std::vector<Item>{{"PHONE", "sil", 0, 8000}, {"MARK", "a", 8000, 8000}}));
  // A second mark without offset after it: both end at 8000.
  EXPECT_EQ(t.render("<break time='0.1'/><mark name='a'/><mark name='b'/><break time='0.4'/>", "", ""),
            (std::vector<Item>{{"PHONE", "sil", 0, 8000}, {"MARK", "a", 8000, 8000}, {"MARK", "b", 8000, 8000}}));
  // A mark at the very start and one at the end.
  EXPECT_EQ(t.render("<mark name='s'/><break time='0.25'/><mark name='e'/>", "", ""),
            (std::vector<Item>{{"MARK", "s", 0, 0}, {"PHONE", "sil", 0, 4000}, {"MARK", "e", 4000, 4000}}));
}

TEST(QndrAudmgrMarks, AMarkWithoutANameStillEndsASilence) {
  Silent t;
  EXPECT_EQ(t.render("<break time='0.1'/><mark/><break time='0.1'/><mark name='b'/><break time='0.3'/>", "", ""),
            (std::vector<Item>{{"PHONE", "sil", 0, 1600}, {"PHONE", "sil", 1600, 8000}, {"MARK", "b", 8000, 8000}}));
}

TEST(QndrAudmgrMarks, MarksAfterWords) {
  StoreVoice sv(0, 1, 10, 16000);
  parse(sv.spurt, spurt_doc("", "<lex phonemes='k a'>one</lex> <mark name='m1'/><mark name='m2'/> "
                                "<lex phonemes='t a'>two</lex> <mark name='end'/>",
                            "<break time='0.25'/>"));
  ASSERT_EQ(QNDR_spurt_no_words(sv.spurt), 2);
  QNDR_abuf *buf = QNDR_abuf_new(16000);
  QNDR_abuf_wav_extend(buf, 9000);
  buf->wav_sz = 9000;
  // After a word that is not the last: every mark at the word's end time, no silence.
  QNDR_add_trans_mark_sil(sv.spurt, buf, 2, 0, 0.2f);
  EXPECT_EQ(items(buf), (std::vector<Item>{{"MARK", "m1", 3200, 3200}, {"MARK", "m2", 3200, 3200}}));
  // After the last word: its marks at their offsets, then silence to the buffer's end.
  QNDR_abuf_trans_clear(buf);
  QNDR_add_trans_mark_sil(sv.spurt, buf, 2, 1, 0.5f);
  EXPECT_EQ(items(buf), (std::vector<Item>{{"MARK", "end", 8000, 8000}, {"PHONE", "sil", 8000, 8999}}));
  // A word index outside the utterance has no tags.
  QNDR_abuf_trans_clear(buf);
  QNDR_add_trans_mark_sil(sv.spurt, buf, 2, 7, 0.5f);
  EXPECT_EQ(items(buf), (std::vector<Item>{}));
  // The dump of the names: offsets only where they count.
  char text[64];
  QNDR_dump_trans_mark(sv.spurt, 2, 0, text, sizeof text);
  EXPECT_STREQ(text, " m1 m2");
  QNDR_dump_trans_mark(sv.spurt, 2, 1, text, sizeof text);
  EXPECT_STREQ(text, " end_0.000");
  QNDR_dump_trans_mark(sv.spurt, 2, 0, text, 6);  // " m1" fits (3 < 4), " m2" does not
  EXPECT_STREQ(text, " m1");
  QNDR_dump_trans_mark(sv.spurt, 2, 0, text, 1);
  EXPECT_STREQ(text, "");
  QNDR_dump_trans_mark(nullptr, 2, 0, text, 64);
  EXPECT_STREQ(text, "");
  QNDR_abuf_delete(buf);
}

TEST(QndrAudmgrMarks, NzaudioItems) {
  Silent t;
  const std::vector<Item> got = t.render("<nzaudio src='door.wav' gain='2'/><break time='0.1'/>", "", "");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Item{"MARK", "nzaudio_src:door.wav_gain:2_", 0, 0}));
  EXPECT_EQ(got[1], (Item{"PHONE", "sil", 0, 1600}));
  // A long one is built whole.
  const std::string value(300, 'v');
  const std::vector<Item> longer = t.render("<nzaudio src='" + value + "'/>", "", "");
  ASSERT_EQ(longer.size(), 1u);
  EXPECT_EQ(longer[0].name, "nzaudio_src:" + value + "_");
}

TEST(QndrAudmgrMarks, PlacesAndTheirRuns) {
  StoreVoice sv(0, 1, 10, 16000);
  parse(sv.spurt, spurt_doc("<break time='0.1'/><mark name='p'/>", "<lex phonemes='k a'>one</lex>",
                            "<break time='0.2'/><mark name='q'/>"));
  QNDR_abuf *buf = QNDR_abuf_new(16000);
  // The spurt-level run before the first word, up to the pre-pause.
  QNDR_add_trans_mark_sil(sv.spurt, buf, 0, -1, 0.0f);
  EXPECT_EQ(items(buf), (std::vector<Item>{{"PHONE", "sil", 0, 1600}, {"MARK", "p", 1600, 1600}}));
  // Refused places and arguments change nothing.
  QNDR_add_trans_mark_sil(sv.spurt, buf, 3, -1, 0.0f);
  QNDR_add_trans_mark_sil(sv.spurt, buf, -1, -1, 0.0f);
  QNDR_add_trans_mark_sil(nullptr, buf, 0, -1, 0.0f);
  QNDR_add_trans_mark_sil(sv.spurt, nullptr, 0, -1, 0.0f);
  EXPECT_EQ(QNDR_abuf_trans_sz(buf), 2);
  char text[64];
  QNDR_dump_trans_mark(sv.spurt, 0, -1, text, sizeof text);
  EXPECT_STREQ(text, " p_0.100");
  QNDR_abuf_delete(buf);
}

}  // namespace
