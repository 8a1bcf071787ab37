/*
 * Speaks plain and marked-up text on a channel and checks what comes of it: the words and samples
 * handed to a callback, the voice the channel is bound to, and the utterance written back as text.
 * The usual path is to build an engine, register a recorder as the channel's callback, speak, and
 * compare what was recorded. Held text, the current voice and the recorder's contents carry over
 * from one call to the next, so the order of calls within a test matters. Two tests go below the
 * engine calls and hand tags straight to the tag-reading functions.
 */
#include "engine/qndren_speak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "audio/qndr_waveio.h"
#include "engine/qndren_internal.h"
#include "tests/engine/speak_fixture.h"

namespace {

using speaktest::of_type;
using speaktest::Recorder;
using speaktest::SynthEngine;

// Collects the words over every delivery recorded so far, in order and in lower case as the engine
// reports them, not just those of the last call.
std::vector<std::string> words_of(const Recorder &r) { return of_type(r.all_items(), "WORD"); }

// A wave file of n samples 1, 2, ... at 16 kHz.
void write_wave(const std::string &path, int32_t n) {
  QNDR_abuf *b = QNDR_abuf_new(16000);
  int16_t *w = QNDR_abuf_wav_extend(b, n);
  for (int32_t i = 0; i < n; ++i) w[i] = static_cast<int16_t>(i + 1);
  // wav_sz is the buffer's sample count, so it has to be right before the save.
  b->wav_sz = n;
  EXPECT_EQ(QNDR_riff_save(b, path.c_str()), 1);
  QNDR_abuf_delete(b);
}

// An engine with voices "anna" (1) and "bert" (2) that synthesis runs on, channel 1 on anna.
struct TwoVoices : SynthEngine {
  // The base class is constructed first and loads "anna", which is why this load is expected to
  // answer 2. The name is a parameter so that a test can use one of the greatest length.
  TwoVoices(const std::string &second = "bert") {
    enginetest::UselHeader h{second, "en", "US", "16000", "pcm"};
    h.synth = true;
    EXPECT_EQ(t.load(1, h), 2);
  }
  // Reads the name through the channel on each call, so it shows the voice bound at that moment.
  std::string voice_name() { return channel()->voice->name; }
};

TEST(QndrenSpeak, TheFinalFlagFlushesThePhraseTheTextProcessorHolds) {
  QN_REQUIRE_EN_TPDB();
  SynthEngine s;
  Recorder got;
  ASSERT_EQ(QNDREN_engine_set_callback(s.engine(), s.id, &got, speaktest::record), 1);
  s.speak("Hello there", 0);
  EXPECT_EQ(s.channel()->flushed, 0);
  // Taken after the first call, so a higher count later can come only from the flush.
  const int before = s.renders;
  // An empty text with the final flag still reaches the text processor.
  EXPECT_EQ(QNDREN_engine_channel_speak(s.engine(), s.id, "", 0, 1), s.channel()->abuf);
  EXPECT_EQ(s.channel()->flushed, 1);
  EXPECT_GT(s.renders, before);
  EXPECT_EQ(words_of(got), (std::vector<std::string>{"hello", "there"}));
  // No text is an empty text, whatever length the caller gives with it.
  s.speak("One more", 0);
  EXPECT_EQ(QNDREN_engine_channel_speak(s.engine(), s.id, nullptr, 1300, 1), s.channel()->abuf);
  EXPECT_EQ(s.channel()->flushed, 1);
  // The recorder was not cleared, so the list holds the words of both rounds.
  EXPECT_EQ(words_of(got), (std::vector<std::string>{"hello", "there", "one", "more"}));
}

TEST(QndrenSpeak, ALongTextIsSpokenWhole) {
  QN_REQUIRE_EN_TPDB();
  SynthEngine s;
  Recorder got;
  ASSERT_EQ(QNDREN_engine_set_callback(s.engine(), s.id, &got, speaktest::record), 1);
  std::string text;
  std::vector<std::string> want;
  // Each round of four words, "cats sit on mats. ", is 18 characters. After 72 rounds the text has
  // 1296, still under 1300, so one more "cats " is added: 289 words, the last without a full stop.
  for (int i = 0; text.size() < 1300; ++i) {
    const char *w[] = {"cats", "sit", "on", "mats"};
    text += std::string(w[i % 4]) + (i % 4 == 3 ? ". " : " ");
    want.push_back(w[i % 4]);
  }
  s.speak(text);
  EXPECT_EQ(words_of(got), want);
}

TEST(QndrenSpeak, MetadataIsNotSpoken) {
  QN_REQUIRE_EN_TPDB();
  SynthEngine s;
  Recorder got;
  ASSERT_EQ(QNDREN_engine_set_callback(s.engine(), s.id, &got, speaktest::record), 1);
  s.speak("<doc>One. <metadata>Two three.</metadata> Four.</doc>");
  EXPECT_EQ(words_of(got), (std::vector<std::string>{"one", "four"}));
  // The closing tag has to bring this back to 0, or the text after it would be dropped as well.
  EXPECT_EQ(s.channel()->metadata, 0);
}

TEST(QndrenSpeak, AVoiceTagSwitchesVoiceInTheMiddleOfAStream) {
  QN_REQUIRE_EN_TPDB();
  // Both kinds of quote, an opening and a self-closing tag, and a name that is not the first
  // attribute.
  const char *tags[] = {"<voice name='bert'>", "<voice name=\"bert\">", "<voice name='bert'/>",
                        "<voice gender='male' name=\"bert\"/>"};
  for (const char *tag : tags) {
    // A new engine for each tag, because the switch would otherwise leave the channel on "bert"
    // for the next round.
    TwoVoices s;
    Recorder got;
    ASSERT_EQ(QNDREN_engine_set_callback(s.engine(), s.id, &got, speaktest::record), 1);
    ASSERT_EQ(s.voice_name(), "anna");
    // The stream is still open (the last call was not final) when the tag arrives.
    s.speak("<doc>Hello", 0);
    ASSERT_EQ(s.channel()->flushed, 0);
    s.speak(std::string(" ") + tag + " there.</doc>", 1);
    EXPECT_EQ(s.voice_name(), "bert") << tag;
    // The phrase before the tag was spoken with the first voice, the rest goes on with the new
    // (which takes the voice's own synthesis: the external function was the old binding's).
    EXPECT_EQ(words_of(got), (std::vector<std::string>{"hello"})) << tag;
    // The recorder no longer sees what the new voice speaks, so the second half is looked for in
    // the last text processor output instead.
    EXPECT_NE(std::string(QNDREN_engine_chan_get_last_tpspurt(s.engine(), s.id)).find("there"),
              std::string::npos);
    EXPECT_EQ(QNDREN_channel_synth_get_type(s.engine(), s.id), QNDREN_SYNTH_USEL);
  }
  // A tag that the text processor reaches inside a call without the final flag (past its
  // look-ahead) switches at once.
  TwoVoices s;
  std::string text = "<doc>";
  while (text.size() < 20000) text += "Cats sit on mats. ";
  // The tag sits in the middle, with about 20000 characters on either side, so that enough text
  // follows it for the processor to reach it without a flush.
  text += "<voice name='bert'/>";
  while (text.size() < 40000) text += "Cats sit on mats. ";
  s.speak(text, 0);
  EXPECT_EQ(s.voice_name(), "bert");
}

TEST(QndrenSpeak, VoiceTagsWithoutAQuotedNameAreIgnored) {
  QN_REQUIRE_EN_TPDB();
  TwoVoices s;
  // An unquoted value, a quote left open, an attribute that merely ends in "name", no attribute at
  // all, and no value.
  const char *tags[] = {"<voice name=bert>", "<voice name='bert>", "<voice surname='bert'>",
                        "<voice>", "<voice name=>"};
  for (const char *tag : tags) {
    s.speak(std::string("<doc>Hello ") + tag + " there.</voice></doc>");
    EXPECT_EQ(s.voice_name(), "anna") << tag;
  }
  // The value is read within the tag's length only, not from what follows it in memory.
  const std::string tag = "<voice name='bert'>";
  // The first 13 characters end right after the opening quote. The rest of the name follows in
  // memory but lies outside the given length, so the voice must stay.
  qn::eng::application_callback(s.channel(), tag.c_str(), 13);
  EXPECT_EQ(s.voice_name(), "anna");
  qn::eng::application_callback(s.channel(), tag.c_str(), static_cast<int>(tag.size()));
  EXPECT_EQ(s.voice_name(), "bert");
}

TEST(QndrenSpeak, TagValuesAreReadFromTheTagAloneAndMustBeQuoted) {
  const struct {
    const char *tag;
    bool found;
    const char *value;
  } cases[] = {
      {"<voice name='Anna'>", true, "Anna"},
      {"<voice name=\"Anna\"/>", true, "Anna"},
      {"<voice name=\"O'Brien\">", true, "O'Brien"},
      {"<voice gender='f'\tname='Anna'>", true, "Anna"},
      {"<voice surname='x' name='Anna'>", true, "Anna"},
      {"<voice name=''>", true, ""},
      {"<voice name=Anna>", false, ""},
      {"<voice name='Anna>", false, ""},
      {"<voice name=", false, ""},
      {"<voice surname='Anna'>", false, ""},
      {"<voice>", false, ""},
      {"name='Anna' <voice>", false, ""},
      {"<audio src='Anna'>", false, ""},
  };
  for (const auto &c : cases) {
    // A value set beforehand shows that a failed read leaves the caller's string alone. An empty
    // quoted value counts as found and does overwrite it.
    std::string value = "before";
    // The tag has to begin with the given prefix, and the attribute must match as a whole word:
    // surname= does not serve as name=.
    EXPECT_EQ(qn::eng::tag_value(c.tag, "<voice", "name=", 128, value), c.found) << c.tag;
    EXPECT_EQ(value, c.found ? c.value : "before") << c.tag;
  }
  std::string value;
  EXPECT_TRUE(qn::eng::tag_value("<audio src='/tmp/a.wav'/>", "<audio", "src=", 4096, value));
  EXPECT_EQ(value, "/tmp/a.wav");
  // A value over the limit is cut and still counts as found: "abcdef" with a limit of 3 gives
  // "abc".
  EXPECT_TRUE(qn::eng::tag_value("<voice name='abcdef'>", "<voice", "name=", 3, value));
  EXPECT_EQ(value, "abc");
  const char with_nul[] = "<voice name='a\0b'>";
  // sizeof less one drops the closing NUL but keeps the one inside the value, which a plain C
  // string would have ended at. A value holding a NUL is refused, not shortened.
  EXPECT_FALSE(qn::eng::tag_value(std::string_view(with_nul, sizeof with_nul - 1), "<voice", "name=", 128, value));
}

TEST(QndrenSpeak, AVoiceNameIsCutTo128Characters) {
  QN_REQUIRE_EN_TPDB();
  const std::string name(128, 'z');
  TwoVoices s(name);
  // The tag's name has 200 characters, 128 z and 72 y. Cut to 128 it equals the second voice's
  // name, so the switch happens only if the cut falls exactly there.
  s.speak("<doc>Hello <voice name='" + name + std::string(72, 'y') + "'>there</voice></doc>");
  EXPECT_EQ(s.voice_name(), name);
}

TEST(QndrenSpeak, AnAudioTagInsertsItsFileUnlessInsertionIsOff) {
  QN_REQUIRE_EN_TPDB();
  qntest::TempDir dir("speak");
  ASSERT_FALSE(dir.path.empty());
  const std::string wav = dir.file("a.wav");
  // The samples 1 to 5 serve as a mark by which the inserted audio is told from synthesized
  // speech.
  write_wave(wav, 5);
  struct Case {
    std::string src;
    bool inserted;
  } cases[] = {
      {"file://" + wav, true},
      {wav, true},
      {"http://example.org/a.wav", false},
      {"https://example.org/a.wav", false},
      {dir.file("missing.wav"), false},
  };
  for (const Case &c : cases) {
    SynthEngine s;
    Recorder got;
    ASSERT_EQ(QNDREN_engine_set_callback(s.engine(), s.id, &got, speaktest::record), 1);
    s.speak("<doc>Before <audio src='" + c.src + "'/> after.</doc>");
    size_t inserted = 0;
    for (const speaktest::Delivery &d : got.calls)
      if (d.samples == std::vector<int16_t>{1, 2, 3, 4, 5}) {
        ++inserted;
        // Inserted audio is delivered as silence phones: five samples are split into two of them.
        EXPECT_EQ(d.items, (std::vector<std::string>{"PHONE sil", "PHONE sil"}));
      }
    EXPECT_EQ(inserted, c.inserted ? 1u : 0u) << c.src;
    // The words on both sides are spoken whether or not the file could be inserted.
    EXPECT_EQ(words_of(got), (std::vector<std::string>{"before", "after"})) << c.src;
  }
  // Only a leading "file://" is dropped: elsewhere it is part of the path.
  ASSERT_EQ(mkdir(dir.file("file:").c_str(), 0700), 0);
  write_wave(dir.file("file:/b.wav"), 5);
  {
    SynthEngine s;
    Recorder got;
    ASSERT_EQ(QNDREN_engine_set_callback(s.engine(), s.id, &got, speaktest::record), 1);
    s.speak("<doc>One <audio src='" + dir.file("file://b.wav") + "'/> two.</doc>");
    EXPECT_EQ(std::count_if(got.calls.begin(), got.calls.end(),
                            [](const speaktest::Delivery &d) { return d.samples.size() == 5; }),
              1);
  }
  // A caller speaking text it does not trust turns insertion off.
  SynthEngine s;
  Recorder got;
  ASSERT_EQ(QNDREN_engine_set_callback(s.engine(), s.id, &got, speaktest::record), 1);
  ASSERT_EQ(QNDREN_engine_channel_set_audio_insertion(s.engine(), s.id, 0), 1);
  s.speak("<doc>Before <audio src='" + wav + "'/> after.</doc>");
  for (const speaktest::Delivery &d : got.calls) EXPECT_NE(d.samples.size(), 5u);
  EXPECT_EQ(QNDREN_engine_channel_set_audio_insertion(s.engine(), s.id, 1), 1);
  s.speak("<doc>Before <audio src='" + wav + "'/> after.</doc>");
  // The recorder still holds the earlier deliveries, so a count of one covers both calls: none
  // while insertion was off, one after it was turned on.
  EXPECT_EQ(std::count_if(got.calls.begin(), got.calls.end(),
                          [](const speaktest::Delivery &d) { return d.samples.size() == 5; }),
            1);
  EXPECT_EQ(QNDREN_engine_channel_set_audio_insertion(s.engine(), 7, 0), 0);
}

TEST(QndrenSpeak, TextOnlyChannelsProcessAndGiveNoBuffer) {
  QN_REQUIRE_EN_TPDB();
  SynthEngine s;
  int32_t norm = QNDREN_engine_open_channel_with_type_voice(s.engine(), QNDREN_CHANNEL_NORM, 1);
  int32_t tk = QNDREN_engine_open_channel_with_type_voice(s.engine(), QNDREN_CHANNEL_TK, 1);
  ASSERT_GT(norm, 0);
  ASSERT_GT(tk, 0);
  EXPECT_EQ(QNDREN_engine_channel_speak(s.engine(), norm, "Dr. Smith.", -1, 1), nullptr);
  // Speaking on this channel leaves its text in the processor, and a final call with empty text
  // collects the result.
  std::string out = QNDREN_engine_chan_text_process(s.engine(), norm, "", 0, 1);
  EXPECT_NE(out.find("doctor"), std::string::npos) << out;
  // A token channel takes nothing from speaking.
  EXPECT_EQ(QNDREN_engine_channel_speak(s.engine(), tk, "Hello.", -1, 1), nullptr);
  out = QNDREN_engine_chan_text_process(s.engine(), tk, "", 0, 1);
  EXPECT_EQ(out.find("Hello"), std::string::npos) << out;
  // The reverse also holds: a channel that synthesizes gives null when asked for processed text.
  EXPECT_EQ(QNDREN_engine_chan_text_process(s.engine(), s.id, "x", -1, 1), nullptr);
  EXPECT_EQ(QNDREN_engine_channel_speak(nullptr, 1, "x", -1, 1), nullptr);
  EXPECT_EQ(QNDREN_engine_channel_speak(s.engine(), 9, "x", -1, 1), nullptr);
  EXPECT_EQ(QNDREN_engine_channel_speak_spurt(s.engine(), 9, "x", -1), nullptr);
  // Returns nothing to compare, so the check is that a null engine does not crash it.
  QNDREN_engine_process_spurt(nullptr, "x", -1);
}

TEST(QndrenSpeak, TheLastSpurtIsWrittenBackFromTheUtterance) {
  QN_REQUIRE_EN_TPDB();
  SynthEngine s;
  s.speak("The cat.");
  const std::string tp = QNDREN_engine_chan_get_last_tpspurt(s.engine(), s.id);
  EXPECT_NE(tp.find("<spurt"), std::string::npos);
  // Comes from the utterance rather than from the text processor's output above, which is why it
  // can hold results of synthesis.
  const std::string back = QNDREN_engine_chan_get_last_spurt(s.engine(), s.id);
  EXPECT_NE(back.find("phonemes="), std::string::npos) << back;
  EXPECT_NE(back.find("cat"), std::string::npos) << back;
  // Written back after synthesis, it carries the durations the phones got.
  EXPECT_NE(back.find("dur_tgt="), std::string::npos) << back;
}

}  // namespace
