// Interruption on both built voices: a phrase spoken, then spoken again so that it stops at a
// time, at the boundary and in the manner asked; the words that remain and the marks that reach
// the caller. Also the older form, which finds the phrase of the time by speaking the text
// unheard. Both read the times from the durations the spurt XML holds, which must add up to
// the samples the caller heard.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/qndren_channel.h"
#include "engine/qndren_interrupt.h"
#include "engine/qndren_internal.h"
#include "engine/qndren_speak.h"
#include "tests/common/qn_test_files.h"
#include "tests/engine/speak_fixture.h"
#include "utterance/qndr_spurtxml.h"
#include "utterance/qndr_spurtxml_edit.h"

namespace {


const char kCat[] = "The cat sat on the mat.";

struct Tree {
  QNDR_spurtxml *t = QNDR_spurtxml_new();
  explicit Tree(const std::string &xml) { EXPECT_EQ(QNDR_spurtxml_parse(t, xml.c_str(), -1), 0); }
  ~Tree() { QNDR_spurtxml_delete(t); }
  std::string xml() { return QNDR_buf_get(QNDR_spurtxml_xml(t)); }
};

// The middle of phone p of word w of the phrase, in seconds from its start.
float middle_of(const std::string &xml, int32_t w, int32_t p) {
  Tree tree(xml);
  float t = QNDR_spurtxml_get_pre_pause_dur(tree.t);
  for (int32_t i = 0; i < w; ++i) t += QNDR_spurtxml_get_word_dur(tree.t, i);
  for (int32_t i = 0; i < p; ++i) t += QNDR_spurtxml_get_phone_dur(tree.t, w, i);
  return t + QNDR_spurtxml_get_phone_dur(tree.t, w, p) / 2;
}

// What reached the caller: the words and the interruption marks ("<name>") in order, and the
// phones of the last word.
struct Heard {
  std::string words;
  std::string last_phones;
};

Heard heard(const std::vector<std::string> &items) {
  Heard h;
  for (const std::string &i : items) {
    if (i.compare(0, 5, "WORD ") == 0) {
      h.words += (h.words.empty() ? "" : " ") + i.substr(5);
      h.last_phones.clear();
    } else if (i.compare(0, 20, "MARK qndr_interrupt_") == 0) {
      h.words += (h.words.empty() ? "<" : " <") + i.substr(5) + ">";
    } else if (i.compare(0, 6, "PHONE ") == 0 && i != "PHONE sil" && i != "PHONE pau") {
      h.last_phones += (h.last_phones.empty() ? "" : " ") + i.substr(6);
    }
  }
  return h;
}

struct VoiceChannel {
  enginetest::Engine engine;
  int32_t id = 0;
  speaktest::Recorder heard_by_caller;
  explicit VoiceChannel(const std::string &voice) {
    EXPECT_EQ(QNDREN_engine_load_voice(engine, enginetest::built_voice(voice).c_str(), nullptr,
                                       QNDR_VOICE_LOAD_MEMMAP),
              1);
    id = QNDREN_engine_open_channel_with_voice(engine, 1);
    EXPECT_GT(id, 0);
    EXPECT_EQ(QNDREN_engine_set_callback(engine, id, &heard_by_caller, speaktest::record), 1);
  }
  // Speaks the text and returns its last phrase's spurt XML.
  std::string speak(const char *text) {
    QNDREN_engine_channel_speak(engine, id, text, -1, 1);
    const char *xml = QNDREN_engine_chan_get_last_spurt(engine, id);
    return xml ? xml : "";
  }
  QNDR_abuf *interrupt(const std::string &xml, int32_t boundary, int32_t type, float t) {
    heard_by_caller.calls.clear();
    return QNDREN_engine_channel_interrupt(engine, id, xml.c_str(), static_cast<int32_t>(xml.size()),
                                           boundary, type, t);
  }
  Heard result() const { return heard(heard_by_caller.all_items()); }
  // The phrase as it went to synthesis.
  std::string phrase_xml() { return QNDREN_engine_chan_get_last_tpspurt(engine, id); }
};

// The parameter names the built voice: "usel" or "dnn".
class QndrenInterrupt : public testing::TestWithParam<const char *> {};

struct Case {
  const char *what;
  int32_t word, phone;  // where the time falls; word -1: past the phrase
  int32_t boundary, type;
  const char *words;        // the words and interruption marks heard, in order
  const char *last_phones;  // the phones of the last word heard
};

const Case kCases[] = {
    {"cut in a phone", 2, 2, 0, 0, "the cat <qndr_interrupt_2> sat <qndr_interrupt_end>", "s ae t"},
    {"cut in the first phone", 2, 0, 0, 0, "the cat <qndr_interrupt_0> sat <qndr_interrupt_end>", "s"},
    {"cut at the word's end", 2, 0, 1, 0, "the cat <qndr_interrupt_2> sat <qndr_interrupt_end>", "s ae t"},
    {"cut at the next stressed phone", 2, 0, 2, 0, "the cat <qndr_interrupt_1> sat <qndr_interrupt_end>",
     "s ae"},
    // The stressed phone being spoken is not its own next break: the search starts after it.
    {"cut after a stressed phone", 2, 1, 2, 0, "the cat <qndr_interrupt_2> sat <qndr_interrupt_end>",
     "s ae t"},
    {"hurried to the end", 2, 1, 0, 1,
     "the cat <qndr_interrupt_1> sat on the mat <qndr_interrupt_end>", "m ae t"},
    {"clipped at the next stressed phone", 2, 0, 0, 2,
     "the cat <qndr_interrupt_0> sat <qndr_interrupt_end>", "s ae"},
    {"clipped from a stressed phone", 2, 1, 0, 2,
     "the cat <qndr_interrupt_1> sat <qndr_interrupt_end>", "s ae t"},
    {"finished two words on", 2, 0, 0, 3,
     "the cat <qndr_interrupt_0> sat on the <qndr_interrupt_end>", "dh ax"},
    {"finished at the last word", 4, 0, 0, 3,
     "the cat sat on <qndr_interrupt_0> the mat <qndr_interrupt_end>", "m ae"},
    {"only marked", 2, 1, 3, 0,
     "the cat sat on the mat <qndr_interrupt_0> <qndr_interrupt_end>", "m ae t"},
    {"past the phrase", -1, 0, 0, 0,
     "the cat sat on the mat <qndr_interrupt_0> <qndr_interrupt_end>", "m ae t"},
};

TEST_P(QndrenInterrupt, StopsAtTheBoundaryAskedWithItsMarks) {
  QN_REQUIRE_BUILT_VOICE(GetParam());
  VoiceChannel v(GetParam());
  const std::string xml = v.speak(kCat);
  ASSERT_EQ(heard(v.heard_by_caller.all_items()).words, "the cat sat on the mat");
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    const float t = c.word < 0 ? 60.0f : middle_of(xml, c.word, c.phone);
    ASSERT_NE(v.interrupt(xml, c.boundary, c.type, t), nullptr);
    const Heard h = v.result();
    EXPECT_EQ(h.words, c.words);
    EXPECT_EQ(h.last_phones, c.last_phones);
    // The end mark comes once, after every word.
    const auto items = v.heard_by_caller.all_items();
    EXPECT_EQ(std::count(items.begin(), items.end(), "MARK qndr_interrupt_end"), 1);
    // The phrase ends once, although the phrase given already held the end of its first delivery.
    EXPECT_EQ(std::count(items.begin(), items.end(), "MARK qndr_spurt_final"), 1);
  }
}

TEST_P(QndrenInterrupt, HurryingChangesThePhonesFromTheCutOn) {
  QN_REQUIRE_BUILT_VOICE(GetParam());
  VoiceChannel v(GetParam());
  const std::string xml = v.speak(kCat);
  ASSERT_NE(v.interrupt(xml, 0, 1, middle_of(xml, 2, 1)), nullptr);
  Tree sent(v.phrase_xml());
  Tree before(xml);
  ASSERT_EQ(QNDR_spurtxml_get_nr_words(sent.t), 6);
  // Word 2 phone 0 is untouched; from phone 1 on F0, duration and energy factors are scaled.
  auto dsp = [&](Tree &t, int32_t w, QNDR_SPURTXML_LIST l, int32_t i) {
    auto *word = static_cast<QNDR_spurtxml_word *>(QNTP_voidparray_idx(t.t->words, w));
    return QNTP_floatarray_idx(word->lists[l], i);
  };
  EXPECT_EQ(dsp(sent, 2, QNDR_SPURTXML_DUR_DSP, 0), dsp(before, 2, QNDR_SPURTXML_DUR_DSP, 0));
  EXPECT_FLOAT_EQ(dsp(sent, 2, QNDR_SPURTXML_DUR_DSP, 1), 0.89f);
  EXPECT_FLOAT_EQ(dsp(sent, 2, QNDR_SPURTXML_F0_DSP, 2), 1.02f);
  EXPECT_FLOAT_EQ(dsp(sent, 2, QNDR_SPURTXML_NRG_DSP, 2), 2.0f);
  EXPECT_FLOAT_EQ(dsp(sent, 5, QNDR_SPURTXML_NRG_DSP, 0), 2.0f);
  // The trailing pause is shortened by the same duration factor.
  EXPECT_NEAR(QNDR_spurtxml_get_pst_pause_dur(sent.t),
              QNDR_spurtxml_get_pst_pause_dur(before.t) * 0.89f, 1e-3);
}

TEST_P(QndrenInterrupt, ATimeInTheLeadingPauseLeavesNoWord) {
  QN_REQUIRE_BUILT_VOICE(GetParam());
  VoiceChannel v(GetParam());
  Tree phrase(v.speak(kCat));
  ASSERT_EQ(QNDR_spurtxml_set_pre_break(phrase.t, 0, 0.1f), 1);
  const std::string xml = phrase.xml();
  ASSERT_NE(v.interrupt(xml, 0, 0, 0.05f), nullptr);
  EXPECT_EQ(v.result().words, "<qndr_interrupt_0> <qndr_interrupt_end>");
  Tree sent(v.phrase_xml());
  EXPECT_EQ(QNDR_spurtxml_get_nr_words(sent.t), 0);
  EXPECT_NEAR(QNDR_spurtxml_get_pre_pause_dur(sent.t), 0.049f, 1e-6);
  EXPECT_NEAR(QNDR_spurtxml_get_pst_pause_dur(sent.t), 0.001f, 1e-6);
  EXPECT_STREQ(QNDR_spurtxml_get_mark_name(sent.t, 0), "qndr_interrupt_0");
  // A time at the very start leaves no negative pause.
  ASSERT_NE(v.interrupt(xml, 0, 0, 0.0005f), nullptr);
  Tree start(v.phrase_xml());
  EXPECT_EQ(QNDR_spurtxml_get_pre_pause_dur(start.t), 0.0f);
}

// A phrase whose lengths are exact in binary, so that a time can fall exactly at the end of its
// speech.
const char kExact[] =
    "<spurt spurt_id=\"x\" genre=\"-\"><pause><break type=\"0\" time=\"0.250\"/></pause><speech>"
    "<usel dur_usel=\"0.125 0.250 0.125\"><lex phonemes=\" . k ae1 t\">cat</lex></usel>"
    "<usel dur_usel=\"0.125 0.250 0.125\"><lex phonemes=\" . s ae1 t\">sat</lex></usel>"
    "</speech><pause><break type=\"4\" time=\"0.500\"/></pause></spurt>";

TEST_P(QndrenInterrupt, ATimeAtTheEndOfTheSpeechEnds) {
  QN_REQUIRE_BUILT_VOICE(GetParam());
  VoiceChannel v(GetParam());
  ASSERT_NE(v.interrupt(kExact, 0, 0, 1.25f), nullptr);
  EXPECT_EQ(v.result().words, "cat <qndr_interrupt_2> sat <qndr_interrupt_end>");
  ASSERT_NE(v.interrupt(kExact, 2, 2, 1.25f), nullptr);
  EXPECT_EQ(v.result().words, "cat <qndr_interrupt_2> sat <qndr_interrupt_end>");
}

TEST_P(QndrenInterrupt, RefusalsSynthesiseNothing) {
  QN_REQUIRE_BUILT_VOICE(GetParam());
  VoiceChannel v(GetParam());
  const std::string xml = v.speak(kCat);
  for (auto [b, i] : {std::pair{4, 0}, {-1, 0}, {0, 4}, {0, -1}, {3, 7}}) {
    EXPECT_EQ(v.interrupt(xml, b, i, 0.3f), nullptr) << b << " " << i;
    EXPECT_TRUE(v.heard_by_caller.calls.empty());
  }
  EXPECT_EQ(QNDREN_engine_channel_interrupt(v.engine, v.id, nullptr, 10, 0, 0, 0.3f), nullptr);
  EXPECT_EQ(QNDREN_engine_channel_interrupt(v.engine, v.id, "", -1, 0, 0, 0.3f), nullptr);
  EXPECT_EQ(QNDREN_engine_channel_interrupt(v.engine, v.id, xml.c_str(), 0, 0, 0, 0.3f), nullptr);
  EXPECT_EQ(QNDREN_engine_channel_interrupt(v.engine, v.id, "<speak>hello</speak>", -1, 0, 0, 0.3f),
            nullptr);
  EXPECT_TRUE(v.heard_by_caller.calls.empty());
  EXPECT_EQ(QNDREN_engine_channel_interrupt(nullptr, v.id, xml.c_str(), -1, 0, 0, 0.3f), nullptr);
  EXPECT_EQ(QNDREN_engine_channel_interrupt(v.engine, v.id + 1, xml.c_str(), -1, 0, 0, 0.3f), nullptr);
  EXPECT_EQ(QNDREN_engine_process_interrupt(nullptr, xml.c_str(), -1, 0.3f, 0, 0, 1, 1), 0);
  // Without the mark flags the phrase is cut all the same, unmarked.
  EXPECT_EQ(QNDREN_engine_process_interrupt(QNDREN_channel_get(v.engine, v.id), xml.c_str(), -1,
                                            middle_of(xml, 1, 0), 0, 0, 0, 0),
            1);
  EXPECT_EQ(v.result().words, "the cat");
  // After a reset nothing is spoken until the next speak call.
  v.heard_by_caller.calls.clear();
  ASSERT_EQ(QNDREN_engine_channel_reset(v.engine, v.id), 1);
  EXPECT_NE(QNDREN_engine_channel_interrupt(v.engine, v.id, xml.c_str(), -1, 0, 0, 0.3f), nullptr);
  EXPECT_TRUE(v.heard_by_caller.calls.empty());
}

// Phrases from outside that hold together badly: each interruption ends, at every boundary and
// interrupt type, and speaks at most what the phrase holds.
TEST_P(QndrenInterrupt, BadPhrasesEndAtEveryType) {
  QN_REQUIRE_BUILT_VOICE(GetParam());
  VoiceChannel v(GetParam());
  const std::string cat = v.speak(kCat);
  const std::vector<std::string> bad = {
      "<spurt ",
      "<spurt/>",
      "<spurt><speech/></spurt>",
      "<spurt><pause/><speech><usel><lex>cat</lex></usel></speech></spurt>",
      // Lists that disagree with each other and with the phonemes.
      "<spurt><pause><break time='0.1'/></pause><speech><usel dur_usel='0.1 0.2' f0_usel='1'>"
      "<lex phonemes=' . k ae1 t'>cat</lex></usel></speech><pause><break time='0.2'/></pause></spurt>",
      // Negative, unknown and huge durations, token ids shorter than the phones.
      "<spurt><pause><break time='-3'/></pause><speech><usel dur_usel='-0.5 - 1e30' tkid='7'>"
      "<lex phonemes=' . k ae1 t'>cat</lex></usel><usel dur_usel='0.1 0.1 0.1' tkid='1'>"
      "<lex phonemes=' . s ae1 t'>sat</lex></usel></speech><pause><break time='0.2'/></pause></spurt>",
      // An audio gesture.
      "<spurt audio='x.wav'><pause><break time='0.1'/></pause><speech><usel dur_usel='0.3'>"
      "<lex phonemes=' . aa1'>ah</lex></usel></speech><pause><break time='0.2'/></pause></spurt>",
      cat.substr(0, cat.size() / 2),
  };
  const float times[] = {-1.0f, 0.0f, 0.05f, 0.3f, 0.45f, 1e9f, std::nanf("")};
  for (size_t k = 0; k < bad.size(); ++k)
    for (int32_t b = 0; b < QNDREN_INTERRUPT_NBOUNDARY_TYPES; ++b)
      for (int32_t i = 0; i < QNDREN_INTERRUPT_NINTERRUPT_TYPES; ++i)
        for (float t : times) {
          v.interrupt(bad[k], b, i, t);
          const Heard h = v.result();
          EXPECT_EQ(h.words.find("mat"), std::string::npos) << k;
        }
  // The channel still speaks.
  v.heard_by_caller.calls.clear();
  v.speak(kCat);
  EXPECT_EQ(v.result().words, "the cat sat on the mat");
}

const char kTwo[] = "The cat sat on the mat. A dog ran in the park.";

// The older form finds the phrase by the audio of the first pass, delivered in several pieces per
// phrase while the lattice pipelines, and speaks the phrases up to it again.
TEST_P(QndrenInterrupt, OlderFormCutsThePhraseOfTheTime) {
  QN_REQUIRE_BUILT_VOICE(GetParam());
  VoiceChannel v(GetParam());
  // Several pieces per phrase where the lattice pipelines (the DNN voice smooths its parameters
  // over the whole phrase and delivers it whole).
  const bool usel = std::string(GetParam()) == "usel";
  if (usel) {
    ASSERT_EQ(QNDREN_channel_set_phone_min_max(v.engine, v.id, 4, 8), 1);
  }
  const std::string second = v.speak(kTwo);
  if (usel) {
    ASSERT_GT(v.heard_by_caller.calls.size(), 4u);
  }
  // The length of the first phrase: its buffer as its last piece left it.
  double first = 0.0;
  for (size_t i = 1; i < v.heard_by_caller.calls.size(); ++i)
    if (v.heard_by_caller.calls[i].wav_mk == 0 && v.heard_by_caller.calls[i].trans_mk == 0) {
      first = v.heard_by_caller.calls[i - 1].wav_sz / 16000.0;
      break;
    }
  ASSERT_GT(first, 0.5);
  // The second phrase alone, interrupted where the time falls in it.
  const float into = middle_of(second, 1, 1);
  ASSERT_NE(v.interrupt(second, 0, 0, into), nullptr);
  const std::string expected = "the cat sat on the mat " + v.result().words;
  EXPECT_EQ(v.result().words, "a <qndr_interrupt_1> dog <qndr_interrupt_end>");

  v.heard_by_caller.calls.clear();
  const qntest::TempFile wav("interrupt_legacy");
  const std::string &file = wav.path;
  ASSERT_EQ(QNDREN_engine_channel_to_file(v.engine, v.id, file.c_str(), QNDREN_FILE_RIFF), 1);
  QNDR_abuf *all = QNDREN_engine_channel_interrupt_legacy(v.engine, v.id, kTwo, -1, 0, 0, 1,
                                                          static_cast<float>(first + into));
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(v.result().words, expected);
  // Each phrase ends once; the end of the caller's text becomes the end of the interruption.
  const auto items = v.heard_by_caller.all_items();
  EXPECT_EQ(std::count(items.begin(), items.end(), "MARK qndr_spurt_final"), 2);
  EXPECT_EQ(std::count(items.begin(), items.end(), "MARK qndr_interrupt_end"), 1);
  EXPECT_EQ(std::count(items.begin(), items.end(), "MARK qndr_final"), 0);
  // Only the second pass reaches the caller, and the buffer returned holds it whole.
  int64_t delivered = 0;
  for (const speaktest::Delivery &d : v.heard_by_caller.calls) delivered += d.samples.size();
  EXPECT_EQ(delivered, QNDR_abuf_wav_sz(all));
  // The output file takes the second pass alone.
  EXPECT_EQ(QNDREN_engine_channel_samples_written(v.engine, v.id), delivered);
  EXPECT_EQ(QNDREN_engine_channel_no_file(v.engine, v.id), 1);
  std::remove(file.c_str());
  ASSERT_EQ(QNDREN_engine_set_callback(v.engine, v.id, &v.heard_by_caller, speaktest::record), 1);
  EXPECT_EQ(QNDREN_channel_get(v.engine, v.id)->accumulate, 0);

  // A time in the pause after the first sentence: that sentence whole, marked at its end, and
  // nothing of the second.
  v.heard_by_caller.calls.clear();
  ASSERT_NE(QNDREN_engine_channel_interrupt_legacy(v.engine, v.id, kTwo, -1, 0, 0, 1,
                                                   static_cast<float>(first - 0.01)),
            nullptr);
  EXPECT_EQ(v.result().words, "the cat sat on the mat <qndr_interrupt_0> <qndr_interrupt_end>");

  // Hurrying keeps the phrases after the interrupted one.
  v.heard_by_caller.calls.clear();
  ASSERT_NE(QNDREN_engine_channel_interrupt_legacy(v.engine, v.id, kTwo, -1, 0, 1, 1,
                                                   static_cast<float>(first / 2)),
            nullptr);
  const Heard h = v.result();
  EXPECT_NE(h.words.find("<qndr_interrupt_"), std::string::npos) << h.words;
  EXPECT_NE(h.words.find("park"), std::string::npos) << h.words;
  EXPECT_LT(h.words.find("<qndr_interrupt_"), h.words.find("mat")) << h.words;

  // Only marked and hurried: the phrase of the time is marked at its end, the later ones are
  // hurried, and the interruption ends with the text.
  v.heard_by_caller.calls.clear();
  ASSERT_NE(QNDREN_engine_channel_interrupt_legacy(v.engine, v.id, kTwo, -1, 3, 1, 1,
                                                   static_cast<float>(first / 2)),
            nullptr);
  EXPECT_EQ(v.result().words,
            "the cat sat on the mat <qndr_interrupt_0> a dog ran in the park <qndr_interrupt_end>");
}

TEST_P(QndrenInterrupt, OlderFormRefusals) {
  QN_REQUIRE_BUILT_VOICE(GetParam());
  VoiceChannel v(GetParam());
  EXPECT_EQ(QNDREN_engine_channel_interrupt_legacy(nullptr, v.id, kCat, -1, 0, 0, 1, 0.3f), nullptr);
  EXPECT_EQ(QNDREN_engine_channel_interrupt_legacy(v.engine, v.id + 1, kCat, -1, 0, 0, 1, 0.3f), nullptr);
  EXPECT_EQ(QNDREN_engine_channel_interrupt_legacy(v.engine, v.id, kCat, -1, 5, 0, 1, 0.3f), nullptr);
  EXPECT_EQ(QNDREN_engine_channel_interrupt_legacy(v.engine, v.id, kCat, -1, 0, 9, 1, 0.3f), nullptr);
  EXPECT_TRUE(v.heard_by_caller.calls.empty());
  const int32_t tk = QNDREN_engine_open_channel_with_type_voice(v.engine, QNDREN_CHANNEL_TK, 1);
  ASSERT_GT(tk, 0);
  EXPECT_EQ(QNDREN_engine_channel_interrupt_legacy(v.engine, tk, kCat, -1, 0, 0, 1, 0.3f), nullptr);
}

// The durations of a phrase's spurt XML, which interruption reads its times from, add up to the
// samples the caller heard: each word starts where the caller was told, within a frame (5 ms),
// and the phrase lasts as long as its audio.
TEST_P(QndrenInterrupt, ThePhrasesDurationsAddUpToItsSamples) {
  QN_REQUIRE_BUILT_VOICE(GetParam());
  VoiceChannel v(GetParam());
  // The rate reaches the signal processing, the DNN road's prosody (target "mod") or its
  // vocoder (target "voc", which the unit-selection road leaves alone).
  const char *texts[] = {kCat, "Several words are spoken here today.",
                         "<speak><sig rate='0.5'>A dog ran home.</sig></speak>",
                         "<speak><sig rate='0.5' target='mod'>A dog ran home.</sig></speak>",
                         "<speak><sig rate='0.5' target='voc'>A dog ran home.</sig></speak>",
                         "<speak><sig rate='1.7' target='voc'>Several words are spoken here today.</sig></speak>"};
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    v.heard_by_caller.calls.clear();
    Tree t(v.speak(text));
    std::vector<int32_t> starts;  // of the words, in samples, as the caller was told
    int64_t samples = 0;
    for (const speaktest::Delivery &d : v.heard_by_caller.calls) samples += static_cast<int64_t>(d.samples.size());
    QNDR_abuf *b = QNDREN_channel_get(v.engine, v.id)->abuf;
    for (int32_t i = 0; i < QNDR_abuf_trans_sz(b); ++i) {
      const QNDR_abuf_trans *item = QNDR_abuf_get_trans(b, i);
      if (QNDR_abuf_trans_type(item) == QNDR_ABUF_TRANS_TYPE_WORD) starts.push_back(item->start_sample);
    }
    ASSERT_EQ(static_cast<int32_t>(starts.size()), QNDR_spurtxml_get_nr_words(t.t));
    ASSERT_GT(starts.size(), 2u);
    const double frame = 0.005;
    double at = QNDR_spurtxml_get_pre_pause_dur(t.t);
    for (size_t w = 0; w < starts.size(); ++w) {
      EXPECT_NEAR(at, starts[w] / 16000.0, frame) << w;
      const float d = QNDR_spurtxml_get_word_dur(t.t, static_cast<int32_t>(w));
      EXPECT_GT(d, 0.0f) << w;
      at += d;
    }
    EXPECT_NEAR(QNDR_spurtxml_get_total_dur(t.t), samples / 16000.0, frame);
  }
}

// Interrupted at a time, the DNN voice keeps what the unit-selection voice keeps: the words up to
// the one being spoken, with about as much audio as the time.
TEST_P(QndrenInterrupt, ATimeInTheMiddleKeepsTheWordsSpokenBeforeIt) {
  QN_REQUIRE_BUILT_VOICE(GetParam());
  VoiceChannel v(GetParam());
  const std::string xml = v.speak("Several words are spoken here today.");
  const int64_t whole = QNDR_abuf_wav_sz(QNDREN_channel_get(v.engine, v.id)->abuf);
  // The middle of the first phone of "are", the third word, counted from the phrase's start with
  // its opening pause.
  const float at = middle_of(xml, 2, 0);
  QNDR_abuf *cut = v.interrupt(xml, 1, 0, at);
  ASSERT_NE(cut, nullptr);
  // Cut at the word's end: the mark names the last phone of "are".
  const int32_t last_phone = QNDR_spurtxml_get_nr_phones(Tree(xml).t, 2) - 1;
  ASSERT_GE(last_phone, 0);
  EXPECT_EQ(v.result().words,
            "several words <qndr_interrupt_" + std::to_string(last_phone) + "> are <qndr_interrupt_end>");
  // The phrase ends with the word in which the time falls: it reaches the time, and is far
  // shorter than the whole (the unit-selection voice may choose other units for the shorter
  // phrase, so its length is not the three words' length in the whole phrase).
  EXPECT_GT(QNDR_abuf_wav_sz(cut) / 16000.0, at - 0.005);
  EXPECT_LT(QNDR_abuf_wav_sz(cut), whole / 2);
}

// Cut at the end of the word in whose middle the time falls, as the caller heard it (the word
// starts the audio callback reported), whatever the rate's target: the interruption reads each
// phone's length where the phrase's synthesis wrote it.
TEST_P(QndrenInterrupt, CutsAtTheWordTheCallerHeardAtEveryRateTarget) {
  QN_REQUIRE_BUILT_VOICE(GetParam());
  VoiceChannel v(GetParam());
  const char *kWords[] = {"several", "words", "are", "spoken", "here", "today"};
  for (const char *target : {"dsp", "mod", "voc"}) {
    for (const char *rate : {"0.5", "1.7"}) {
      SCOPED_TRACE(std::string(target) + " " + rate);
      v.heard_by_caller.calls.clear();
      const std::string xml = v.speak(("<speak><sig rate='" + std::string(rate) + "' target='" + target +
                                       "'>Several words are spoken here today.</sig></speak>")
                                          .c_str());
      QNDR_abuf *b = QNDREN_channel_get(v.engine, v.id)->abuf;
      std::vector<int32_t> starts;
      for (int32_t i = 0; i < QNDR_abuf_trans_sz(b); ++i) {
        const QNDR_abuf_trans *item = QNDR_abuf_get_trans(b, i);
        if (QNDR_abuf_trans_type(item) == QNDR_ABUF_TRANS_TYPE_WORD) starts.push_back(item->start_sample);
      }
      ASSERT_EQ(starts.size(), 6u);
      starts.push_back(QNDR_abuf_wav_sz(b));
      for (int32_t w = 1; w < 5; ++w) {
        const float t = (starts[w] + starts[w + 1]) / 2 / 16000.0f;
        ASSERT_NE(v.interrupt(xml, 1, 0, t), nullptr);
        std::string expected, got;
        for (int32_t k = 0; k <= w; ++k) expected += std::string(k ? " " : "") + kWords[k];
        for (const std::string &i : v.heard_by_caller.all_items())
          if (i.compare(0, 5, "WORD ") == 0) got += (got.empty() ? "" : " ") + i.substr(5);
        EXPECT_EQ(got, expected) << "the middle of " << kWords[w];
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BuiltVoices, QndrenInterrupt, testing::Values("usel", "dnn"));

}  // namespace
