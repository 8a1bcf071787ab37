// Audio-library substitution: finding the recording a phrase names, rebuilding words, phones,
// marks and tags from its transcription, fitting the phone lengths to the recording (never below
// 0), unknown phones, and the recording copied between the phrase's pauses.
#include "utterance/qndr_spurt_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/qndr_abuf_library.h"
#include "tests/utterance/spurt_fixture.h"
#include "utterance/qndr_spurt_parse.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"

namespace {

struct Item {
  const char *name;
  QNDR_ABUF_TRANS_TYPE type;
  float start, end;
};

const QNDR_voice_parts *library_parts() {
  static QNDR_voice_parts p = [] {
    QNDR_voice_parts q = {};
    q.abuf_library_delete = QNDR_abuf_library_delete;
    return q;
  }();
  return &p;
}

struct Library {
  QNDR_voice *v;
  QNDR_spurt *s;
  explicit Library(const std::vector<Item> &items, int32_t samples = 16000) {
    v = sptest::make_voice(0, sptest::small_phones());
    QNDR_voice_set_parts(v, library_parts());
    add("greet", items, samples);
    s = QNDR_spurt_new(v);
    s->srate = 16000;  // the store's rate, which these voices lack
  }
  ~Library() {
    QNDR_spurt_delete(s);
    QNDR_voice_delete(v);
  }
  void add(const char *name, const std::vector<Item> &items, int32_t samples) {
    QNDR_abuf *b = QNDR_abuf_new(16000);
    QNDR_abuf_wav_extend(b, samples);
    for (int32_t i = 0; i < samples; ++i) b->wav[i] = static_cast<int16_t>(i % 1000 + 1);
    b->wav_sz = samples;
    for (const Item &it : items) QNDR_abuf_trans_append(b, it.name, -1, it.type, it.start, it.end);
    QNDR_abuf_library_add(v, b, name, -1, "", 0);
    QNDR_abuf_delete(b);
  }
  void parse(const std::string &speech, const std::string &audio = "greet", const std::string &pre = "") {
    const std::string doc = "<spurt spurt_id='t' audio='" + audio + "'>\n\t<pause>" + pre +
                            "</pause>\n\t<speech>\n" + speech + "\n\t</speech>\n\t<pause></pause>\n</spurt>\n";
    QNDR_spurt_clear(s);
    QNDR_spurt_parse(s, doc.c_str(), -1);
    QNDR_spurt_set_pronunciations(s);
    QNDR_buf_clear(QNDR_spurt_error(s));  // the reader's own remarks
  }
  std::string errors() const { return QNDR_buf_get(QNDR_spurt_error(s)); }
  std::string word(int32_t w) const { return QNDR_spurt_word(s, w); }
};

const std::vector<Item> kHello = {{"pau", QNDR_ABUF_TRANS_TYPE_PHONE, 0.0f, 0.1f},
                                  {"hello", QNDR_ABUF_TRANS_TYPE_WORD, 0.1f, 0.4f},
                                  {"k", QNDR_ABUF_TRANS_TYPE_PHONE, 0.1f, 0.2f},
                                  {"a1", QNDR_ABUF_TRANS_TYPE_PHONE, 0.2f, 0.4f},
                                  {"m", QNDR_ABUF_TRANS_TYPE_MARK, 0.4f, 0.4f},
                                  {"err", QNDR_ABUF_TRANS_TYPE_ERROR, 0.4f, 0.4f},
                                  {"there", QNDR_ABUF_TRANS_TYPE_WORD, 0.4f, 1.0f},
                                  {"t", QNDR_ABUF_TRANS_TYPE_PHONE, 0.4f, 0.7f},
                                  {"o", QNDR_ABUF_TRANS_TYPE_PHONE, 0.7f, 1.0f}};

TEST(QndrSpurtLibrary, FindingTheRecording) {
  Library lib(kHello);
  lib.parse("<lex phonemes='k a'>cat</lex>");
  EXPECT_NE(QNDR_spurt_get_library_abuf(lib.s), nullptr);
  EXPECT_EQ(QNDR_spurt_is_library(lib.s), 1);
  EXPECT_EQ(lib.errors(), "");
  lib.parse("<lex phonemes='k a'>cat</lex>", "nothere");
  EXPECT_EQ(QNDR_spurt_is_library(lib.s), 0);
  EXPECT_EQ(lib.errors(), "ALIB: cannot find audio library item: 'nothere'\n");
  EXPECT_EQ(QNDR_spurt_replace_content_with_library(lib.s), 0);
  // No "audio" attribute, or an empty one: no recording and no word about it.
  QNDR_spurt_clear(lib.s);
  QNDR_spurt_parse(lib.s, "<spurt spurt_id='t'><speech>cat</speech></spurt>", -1);
  QNDR_buf_clear(QNDR_spurt_error(lib.s));
  EXPECT_EQ(QNDR_spurt_get_library_abuf(lib.s), nullptr);
  lib.parse("cat", "");
  EXPECT_EQ(QNDR_spurt_get_library_abuf(lib.s), nullptr);
  EXPECT_EQ(lib.errors(), "");
  EXPECT_EQ(QNDR_spurt_get_library_abuf(nullptr), nullptr);
  EXPECT_EQ(QNDR_spurt_fill_abuf_with_library(lib.s, nullptr), 0);
}

TEST(QndrSpurtLibrary, WordsPhonesAndMarksFromTheTranscription) {
  Library lib(kHello);
  lib.parse("<lex phonemes='k a'>cat</lex> <lex phonemes='s i'>sit</lex>", "greet",
            "<break time='0.1'/><mark name='pre'/>");
  ASSERT_EQ(QNDR_spurt_replace_content_with_library(lib.s), 1);
  // A phone before the first word starts a word named after the recording.
  ASSERT_EQ(QNDR_spurt_no_words(lib.s), 3);
  EXPECT_EQ(lib.word(0), "greet");
  EXPECT_EQ(lib.word(1), "hello");
  EXPECT_EQ(lib.word(2), "there");
  ASSERT_EQ(QNDR_spurt_no_phones(lib.s), 5);
  EXPECT_EQ(lib.s->words[0].ph_count, 1);
  EXPECT_EQ(lib.s->words[1].ph_first, 1);
  EXPECT_EQ(lib.s->words[1].ph_count, 2);
  EXPECT_STREQ(QNDR_spurt_phone(lib.s, 2), "a");
  EXPECT_EQ(lib.s->phones[2].stress, 1);
  EXPECT_EQ(QNDR_spurt_no_syls(lib.s), 0);
  EXPECT_EQ(QNDR_spurt_no_units(lib.s), 6);
  // The values of a phone.
  const QNDR_spurt_phone_rec &k = lib.s->phones[1];
  EXPECT_EQ(k.progress, 2);
  EXPECT_EQ(k.dsp_status, -1);
  EXPECT_NEAR(k.tgt.dur, 0.1f, 1e-6);
  EXPECT_NEAR(k.usel_dur, 0.1f, 1e-6);
  EXPECT_NEAR(k.usel_h1dur, 0.05f, 1e-6);
  EXPECT_EQ(k.len, 1600);
  EXPECT_EQ(k.h1len, 800);
  EXPECT_EQ(k.tgt.f0h1, 100.0f);
  EXPECT_EQ(k.usel_f0h2, 100.0f);
  EXPECT_EQ(k.tgt.lognrg, 1.0f);
  EXPECT_EQ(k.tgt.dur_given + k.tgt.f0_given + k.tgt.nrg_given, 3);
  // The mark after "hello" is a tag of that word; the spurt-level mark stays first.
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(lib.s, 1, "mark", -1, "name", -1, nullptr), "m");
  int32_t kind = -1;
  QNDR_spurt_search_tag_attrib_type(lib.s, 1, "mark", -1, "name", -1, &kind);
  EXPECT_EQ(kind, QNDR_TAG_OPENCLOSE);
  EXPECT_EQ(lib.s->spt_tag_first, 0);
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(lib.s, -1, "mark", -1, "name", -1, nullptr), "pre");
  // The lex elements of the old words are gone.
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(lib.s, 1, "lex", -1, "phonemes", -1, nullptr), "");
  // Timing from the pre-pause on.
  EXPECT_EQ(lib.s->phones[0].start_sample, 1600);
  EXPECT_EQ(lib.s->phones[1].start_sample, 1600 + lib.s->phones[0].len);
}

TEST(QndrSpurtLibrary, AMarkBeforeAnyWordIsSpurtLevel) {
  Library lib({{"m0", QNDR_ABUF_TRANS_TYPE_MARK, 0.0f, 0.0f},
               {"w", QNDR_ABUF_TRANS_TYPE_WORD, 0.0f, 0.5f},
               {"k", QNDR_ABUF_TRANS_TYPE_PHONE, 0.0f, 0.5f}},
              8000);
  lib.parse("<lex phonemes='k a'>cat</lex>");
  ASSERT_EQ(QNDR_spurt_replace_content_with_library(lib.s), 1);
  EXPECT_EQ(lib.s->spt_tag_count, 1);
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(lib.s, -1, "mark", -1, "name", -1, nullptr), "m0");
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(lib.s, 0, "mark", -1, "name", -1, nullptr), "");
}

TEST(QndrSpurtLibrary, ElementsOpenOverTheOldWordsSpanTheNewOnes) {
  Library lib(kHello);
  lib.parse("<sig rate='2'><lex phonemes='k a'>cat</lex> <lex phonemes='s i'>sit</lex></sig>");
  ASSERT_EQ(QNDR_spurt_replace_content_with_library(lib.s), 1);
  int32_t kind = -1;
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(lib.s, 0, "sig", -1, "rate", -1, &kind), "2");
  EXPECT_EQ(kind, QNDR_TAG_OPEN);
  QNDR_spurt_search_tag_attrib_type(lib.s, 1, "sig", -1, "rate", -1, &kind);
  EXPECT_EQ(kind, QNDR_TAG_CONTINUE);
  QNDR_spurt_search_tag_attrib_type(lib.s, 2, "sig", -1, "rate", -1, &kind);
  EXPECT_EQ(kind, QNDR_TAG_CLOSE);
  // A recording of one word: the element opens and closes there.
  Library one({{"w", QNDR_ABUF_TRANS_TYPE_WORD, 0.0f, 0.5f}, {"k", QNDR_ABUF_TRANS_TYPE_PHONE, 0.0f, 0.5f}}, 8000);
  one.parse("<sig rate='2'><lex phonemes='k a'>cat</lex> <lex phonemes='s i'>sit</lex></sig>");
  ASSERT_EQ(QNDR_spurt_replace_content_with_library(one.s), 1);
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(one.s, 0, "sig", -1, "rate", -1, &kind), "2");
  EXPECT_EQ(kind, QNDR_TAG_OPENCLOSE);
}

TEST(QndrSpurtLibrary, LengthsFitTheRecording) {
  struct Case {
    std::vector<int32_t> samples;  // phone lengths from the item times
    int32_t recording;
    std::vector<int32_t> fitted;
  } cases[] = {
      // 10 longer: the last phone of 40 takes it all.
      {{100, 60, 40}, 210, {100, 60, 50}},
      // The last of 8 takes 2 (10 halved twice), the first the remaining 8... offered 8, it
      // takes it (8 is at most half of 100); nothing remains for the middle.
      {{100, 60, 8}, 178, {108, 60, 10}},
      // Shorter: taken from the ends inward, never below 0.
      {{100, 60, 40}, 180, {100, 60, 20}},
      // 15 to take from two of 10: the last gives 3 (15 halved twice), the first all it has,
      // and the 2 still missing come from the last again.
      {{10, 10}, 5, {0, 5}},
      {{10, 10, 10}, 0, {0, 0, 0}},
      // Nothing to halve in a phone of length 0: the first (last of the order) takes it all.
      {{0, 0}, 4, {4, 0}},
  };
  for (const Case &c : cases) {
    std::vector<Item> items = {{"w", QNDR_ABUF_TRANS_TYPE_WORD, 0.0f, 1.0f}};
    static const char *names[] = {"k", "a", "t", "s"};
    float t = 0;
    for (size_t i = 0; i < c.samples.size(); ++i) {
      const float d = static_cast<float>(c.samples[i]) / 16000.0f + 1e-7f;
      items.push_back({names[i], QNDR_ABUF_TRANS_TYPE_PHONE, t, t + d});
      t += d;
    }
    Library lib(items, c.recording);
    lib.parse("<lex phonemes='k a'>cat</lex>");
    ASSERT_EQ(QNDR_spurt_replace_content_with_library(lib.s), 1);
    ASSERT_EQ(QNDR_spurt_no_phones(lib.s), static_cast<int32_t>(c.samples.size()));
    int32_t total = 0;
    for (size_t i = 0; i < c.samples.size(); ++i) {
      const QNDR_spurt_phone_rec &r = lib.s->phones[i];
      EXPECT_EQ(r.len, c.fitted[i]) << c.recording << " " << i;
      EXPECT_GE(r.h1len, 0);
      EXPECT_LE(r.h1len, r.len);
      if (r.len != c.samples[i]) {
        EXPECT_FLOAT_EQ(r.tgt.dur, static_cast<float>(r.len) / 16000.0f);
      }
      total += r.len;
    }
    EXPECT_EQ(total, c.recording);
  }
}

TEST(QndrSpurtLibrary, UnknownPhonesAndSilence) {
  Library lib({{"w", QNDR_ABUF_TRANS_TYPE_WORD, 0.0f, 0.3f},
               {"sil2", QNDR_ABUF_TRANS_TYPE_PHONE, 0.0f, 0.1f},
               {"zz31", QNDR_ABUF_TRANS_TYPE_PHONE, 0.1f, 0.2f},
               {"k", QNDR_ABUF_TRANS_TYPE_PHONE, 0.2f, 0.3f}},
              4800);
  lib.parse("<lex phonemes='k a'>cat</lex>");
  ASSERT_EQ(QNDR_spurt_replace_content_with_library(lib.s), 1);
  EXPECT_EQ(lib.errors(), "Unknown Phone: 'zz'\n");
  EXPECT_EQ(lib.s->phones[0].pid, 0);
  EXPECT_EQ(lib.s->phones[0].stress, 2);
  EXPECT_EQ(lib.s->phones[1].pid, 0);
  EXPECT_EQ(lib.s->phones[1].stress, 31);
  EXPECT_GT(lib.s->phones[2].pid, 0);
  // Phone id 0 has no record in the phone table; what reads it gets the outside answers.
  EXPECT_EQ(QNDR_voice_phoneidx(lib.v, lib.s->phones[0].pid), nullptr);
  EXPECT_STREQ(QNDR_spurt_phone(lib.s, 1), "");
  // A long unknown name is reported with its first 80 characters.
  const std::string longname(100, 'q');
  Library lib2({{"w", QNDR_ABUF_TRANS_TYPE_WORD, 0.0f, 0.3f}, {longname.c_str(), QNDR_ABUF_TRANS_TYPE_PHONE, 0.0f, 0.1f}},
               1600);
  lib2.parse("<lex phonemes='k a'>cat</lex>");
  ASSERT_EQ(QNDR_spurt_replace_content_with_library(lib2.s), 1);
  EXPECT_EQ(lib2.errors(), "Unknown Phone: '" + longname.substr(0, 80) + "'\n");
}

TEST(QndrSpurtLibrary, ItemTimesThatMakeNoSense) {
  // Times come from the voice image: an end before the start, a NaN or a duration beyond any
  // length give phones of no length or of the most, and the fit still sums to the recording.
  const float nan = std::nanf("");
  struct Case {
    float start, end;
  } cases[] = {{0.5f, 0.1f}, {0.0f, nan}, {-1e30f, 1e30f}, {nan, nan}};
  for (const Case &c : cases) {
    Library lib({{"w", QNDR_ABUF_TRANS_TYPE_WORD, 0.0f, 1.0f},
                 {"k", QNDR_ABUF_TRANS_TYPE_PHONE, c.start, c.end},
                 {"a", QNDR_ABUF_TRANS_TYPE_PHONE, 0.0f, 0.1f}},
                2000);
    lib.parse("<lex phonemes='k a'>cat</lex>");
    ASSERT_EQ(QNDR_spurt_replace_content_with_library(lib.s), 1);
    ASSERT_EQ(QNDR_spurt_no_phones(lib.s), 2);
    EXPECT_GE(lib.s->phones[0].len, 0);
    EXPECT_GE(lib.s->phones[1].len, 0);
    EXPECT_EQ(static_cast<int64_t>(lib.s->phones[0].len) + lib.s->phones[1].len, 2000) << c.start << " " << c.end;
    EXPECT_GE(lib.s->phones[0].usel_dur, 0.0f);
  }
}

TEST(QndrSpurtLibrary, TheRecordingBetweenThePauses) {
  Library lib(kHello, 16000);
  lib.parse("<lex phonemes='k a'>cat</lex>", "greet", "<break time='0.5'/>");
  lib.s->pst_pau = 0.25f;
  ASSERT_EQ(QNDR_spurt_replace_content_with_library(lib.s), 1);
  EXPECT_EQ(lib.s->phones[0].start_sample, 8000);
  QNDR_abuf *buf = QNDR_abuf_new(16000);
  ASSERT_EQ(QNDR_spurt_fill_abuf_with_library(lib.s, buf), 1);
  ASSERT_EQ(buf->wav_sz, 8000 + 16000 + 4000);
  for (int32_t i = 0; i < 8000; ++i) ASSERT_EQ(buf->wav[i], 0) << i;
  for (int32_t i = 0; i < 16000; ++i) ASSERT_EQ(buf->wav[8000 + i], i % 1000 + 1) << i;
  for (int32_t i = 24000; i < buf->wav_sz; ++i) ASSERT_EQ(buf->wav[i], 0) << i;
  for (int32_t p = 0; p < QNDR_spurt_no_phones(lib.s); ++p) EXPECT_EQ(QNDR_spurt_phone_progress(lib.s, p), 3);
  QNDR_abuf_delete(buf);
}

}  // namespace
