/*
 * Drives one engine channel through phrases, given either as plain text or as hand-built spurt
 * XML, and checks the audio, transcription and spurt that each call leaves on the channel. The
 * fixture's audio function writes a known level for each phone, so expected samples can be worked
 * out exactly and its call count shows whether synthesis was reached. With a callback set, a
 * phrase is delivered from the channel's phrase buffer; without one, phrases are gathered in a
 * second, accumulating buffer. Callbacks, external functions and message storing are therefore set
 * up before the speak call they are meant to affect.
 */
#include "engine/qndren_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/qndren_internal.h"
#include "foundation/qntp_strarray.h"
#include "tests/engine/speak_fixture.h"
#include "textdata/qntp_phonesetmap.h"
#include "utterance/qndr_spurt_phone.h"

namespace {

using speaktest::of_type;
using speaktest::Recorder;
using speaktest::SynthEngine;

// The attributes are pasted straight after the closing quote of spurt_id, so a non-empty value
// must begin with a space. The last argument replaces only the contents of the closing pause. With
// the defaults a phrase has 0.05 s of silence before its speech and 0.1 s after it.
std::string spurt_xml(const std::string &speech, const std::string &atts = "",
                      const std::string &post = "<break type='4' time='0.100'/>") {
  return "<spurt spurt_id='t_001'" + atts + ">\n<pause>\n<break type='2' time='0.050'/>\n</pause>\n<speech>\n" +
         speech + "\n</speech>\n<pause>\n" + post + "\n</pause>\n</spurt>\n";
}

// Every message the text logger stored since it was told to store them.
std::vector<std::string> stored(QNTP_logger *logger) {
  // Messages are copied into strings of their own, so the result does not depend on what the
  // logger does afterwards.
  std::vector<std::string> out;
  for (uint32_t i = 0; i < QNTP_strarray_sz(logger->stored_messages); ++i)
    out.push_back(QNTP_logger_msg(logger, i));
  return out;
}

// Matches any part of a line, so a test need not know what else the logger puts around the
// message.
bool logged(const std::vector<std::string> &lines, const std::string &text) {
  for (const std::string &l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST(QndrenSynth, ASentenceIsRenderedAndDeliveredWithItsTranscription) {
  QN_REQUIRE_EN_TPDB();
  SynthEngine s;
  Recorder got;
  ASSERT_EQ(QNDREN_engine_set_callback(s.engine(), s.id, &got, speaktest::record), 1);
  QNDR_abuf *b = s.speak("The cat sat on the mat.");
  ASSERT_EQ(b, s.channel()->abuf);
  ASSERT_EQ(s.renders, 1);
  // External audio comes in one piece: one delivery of everything.
  ASSERT_EQ(got.calls.size(), 1u);
  // The done marks are inclusive: they index the last new sample and item, hence the size minus
  // one. The start marks are 0 because nothing was delivered before.
  const speaktest::Delivery &d = got.calls[0];
  EXPECT_EQ(d.wav_mk, 0);
  EXPECT_EQ(d.wav_done, d.wav_sz - 1);
  EXPECT_EQ(d.trans_mk, 0);
  EXPECT_EQ(d.trans_done, QNDR_abuf_trans_sz(b) - 1);
  EXPECT_EQ(of_type(d.items, "WORD"), (std::vector<std::string>{"the", "cat", "sat", "on", "the", "mat"}));
  // The text's leading pause comes first, as a silence.
  EXPECT_EQ(of_type(d.items, "PHONE"),
            (std::vector<std::string>{"sil", "dh", "ax", "k", "ae", "t", "s", "ae", "t", "aa", "n", "dh",
                                      "ax", "m", "ae", "t", "sil"}));
  // The phrase's end mark comes before the utterance's own.
  std::vector<std::string> marks = of_type(d.items, "MARK");
  // The next check indexes size() - 2, which is unsigned and would wrap round with fewer than two
  // marks.
  ASSERT_GE(marks.size(), 2u);
  EXPECT_EQ(marks[marks.size() - 2], "qndr_spurt_final");
  EXPECT_EQ(marks.back(), "qndr_final");
  // Every phone item covers exactly the samples rendered for its phone.
  QNDR_spurt *sp = s.channel()->spurt;
  for (int32_t i = 0; i < QNDR_abuf_trans_sz(b); ++i) {
    const QNDR_abuf_trans *t = QNDR_abuf_get_trans(b, i);
    // An item with a negative phone index has no phone in the spurt to compare with, so it must be
    // skipped before the index is used.
    if (QNDR_abuf_trans_type(t) != QNDR_ABUF_TRANS_TYPE_PHONE || t->pidx < 0) continue;
    EXPECT_EQ(t->start_sample, QNDR_spurt_phone_start_sample(sp, t->pidx));
    EXPECT_EQ(t->end_sample, QNDR_spurt_phone_end_sample(sp, t->pidx));
    for (int32_t k = t->start_sample; k <= t->end_sample; ++k)
      ASSERT_EQ(b->wav[k], speaktest::phone_level(t->pidx)) << t->name << " " << k;
    EXPECT_EQ(QNDR_spurt_phone_progress(sp, t->pidx), 5);
  }
  // Nuclei carry their stress.
  const QNDR_abuf_trans *cat_vowel = QNDR_abuf_get_trans(b, QNDR_abuf_trans_pidx2idx(b, 3));
  // Phone indexes do not count the leading silence: dh is 0, ax 1, k 2 and ae 3, although ae is
  // the fifth phone item in the list above.
  EXPECT_STREQ(QNDR_abuf_trans_name(cat_vowel), "ae");
  EXPECT_EQ(QNDR_abuf_trans_phone_stress(cat_vowel), 1);
  // Visemes and phone ids come from the text processor's maps; a phone they lack gets -1.
  QNTP_phonesetmap *sapi = QNTP_tpc_sapi_visemes(s.channel()->tpc);
  QNTP_phonesetmap *mac = QNTP_tpc_mac_phoneids(s.channel()->tpc);
  ASSERT_NE(sapi, nullptr);
  // The viseme and phone id arrays run parallel to the items, so one index serves all three. Items
  // that are not phones still take a slot, with -1 as their viseme.
  for (size_t i = 0; i < d.items.size(); ++i) {
    if (d.items[i].compare(0, 6, "PHONE ") != 0) {
      EXPECT_EQ(d.sapi_visemes[i], -1) << d.items[i];
      continue;
    }
    const std::string name = d.items[i].substr(6);
    // The lookup below also gives -1 for an unknown name, so the equality alone would pass if both
    // sides had failed.
    EXPECT_NE(d.sapi_visemes[i], -1) << name;
    EXPECT_EQ(d.sapi_visemes[i], QNTP_phonesetmap_lookup(sapi, name.c_str(), -1)) << name;
    EXPECT_EQ(d.mac_phoneids[i], QNTP_phonesetmap_lookup(mac, name.c_str(), -1)) << name;
  }
  // A phone the maps do not know.
  got.calls.clear();
  const std::string xml = spurt_xml("<lex phonemes='xh aa1'>xha</lex>");
  QNDREN_engine_channel_speak_spurt(s.engine(), s.id, xml.c_str(), -1);
  ASSERT_EQ(got.calls.size(), 1u);
  const speaktest::Delivery &x = got.calls[0];
  auto at = std::find(x.items.begin(), x.items.end(), "PHONE xh");
  ASSERT_NE(at, x.items.end());
  // The slot of the unknown phone is kept rather than dropped, so the phone after it, aa, still
  // lines up with its own viseme.
  EXPECT_EQ(x.sapi_visemes[static_cast<size_t>(at - x.items.begin())], -1);
  EXPECT_EQ(x.sapi_visemes[static_cast<size_t>(at - x.items.begin()) + 1],
            QNTP_phonesetmap_lookup(sapi, "aa", -1));
}

TEST(QndrenSynth, WithoutACallbackEveryPhraseIsAccumulated) {
  QN_REQUIRE_EN_TPDB();
  SynthEngine s;
  int32_t phrases = 0, samples = 0;
  QNDR_abuf *all = nullptr;
  for (const char *text : {"One phrase here.", "And a second one, with a comma."}) {
    all = s.speak(text);
    // Both calls return the same accumulating buffer, so the second text is added to the first
    // instead of replacing it.
    ASSERT_EQ(all, s.channel()->abuf_all);
  }
  // The accumulated buffer holds the phrase buffers one after the other.
  QNDR_abuf *last = s.channel()->abuf;
  // The comma splits the second text, so the two calls give at least 1 + 2 = 3 phrases, with one
  // render each.
  EXPECT_GT(s.renders, 2);
  phrases = s.renders;
  samples = QNDR_abuf_wav_sz(all);
  EXPECT_GT(samples, QNDR_abuf_wav_sz(last));
  // The last phrase must be the tail of the accumulated audio, so the comparison starts its length
  // back from the end.
  EXPECT_EQ(std::vector<int16_t>(all->wav + samples - last->wav_sz, all->wav + samples),
            std::vector<int16_t>(last->wav, last->wav + last->wav_sz));
  int32_t words = 0;
  for (int32_t i = 0; i < QNDR_abuf_trans_sz(all); ++i)
    words += QNDR_abuf_trans_type(QNDR_abuf_get_trans(all, i)) == QNDR_ABUF_TRANS_TYPE_WORD;
  // Three words from the first text and seven from the second.
  EXPECT_EQ(words, 10);
  EXPECT_GE(phrases, 3);
}

TEST(QndrenSynth, APhraseOfMarkupAloneGivesItsSilenceInOneCall) {
  QN_REQUIRE_EN_TPDB();
  SynthEngine s;
  Recorder got;
  ASSERT_EQ(QNDREN_engine_set_callback(s.engine(), s.id, &got, speaktest::record), 1);
  const std::string xml = spurt_xml("<mark name='here'/>");
  QNDR_abuf *b = QNDREN_engine_channel_speak_spurt(s.engine(), s.id, xml.c_str(), -1);
  ASSERT_EQ(b, s.channel()->abuf);
  // The phrase has a mark but no phones, so the audio function is not called and the silence comes
  // from the pauses alone.
  EXPECT_EQ(s.renders, 0);
  ASSERT_EQ(got.calls.size(), 1u);
  // 0.05 s before and 0.1 s after at 16 kHz, all new.
  EXPECT_EQ(QNDR_abuf_wav_sz(b), 800 + 1600);
  EXPECT_EQ(got.calls[0].wav_mk, 0);
  EXPECT_EQ(got.calls[0].wav_done, 2399);
  std::vector<std::string> marks = of_type(got.calls[0].items, "MARK");
  EXPECT_NE(std::find(marks.begin(), marks.end(), "here"), marks.end());
  EXPECT_NE(std::find(marks.begin(), marks.end(), "qndr_spurt_final"), marks.end());
  // After delivery the marks move past everything sent: the last sample was 2399, so the next new
  // one would be 2400. The callback itself still saw a start mark of 0.
  EXPECT_EQ(b->wav_mk, 2400);
  EXPECT_EQ(b->trans_mk, QNDR_abuf_trans_sz(b));
}

TEST(QndrenSynth, ALibraryPhrasePlaysItsRecordingBetweenThePauses) {
  QN_REQUIRE_EN_TPDB();
  SynthEngine s;
  Recorder got;
  ASSERT_EQ(QNDREN_engine_set_callback(s.engine(), s.id, &got, speaktest::record), 1);
  const std::string xml = spurt_xml("<lex phonemes='k ae1 t'>cat</lex>", " audio='chime'");
  QNDR_abuf *b = QNDREN_engine_channel_speak_spurt(s.engine(), s.id, xml.c_str(), -1);
  EXPECT_EQ(s.renders, 0);
  ASSERT_EQ(got.calls.size(), 1u);
  ASSERT_EQ(QNDR_abuf_wav_sz(b), 800 + enginetest::kChimeSamples + 1600);
  // The recording is a ramp rising by 50 a sample. It starts at sample 800, straight after the
  // opening pause of 0.05 s at 16 kHz.
  for (int i = 0; i < enginetest::kChimeSamples; ++i) ASSERT_EQ(b->wav[800 + i], i * 50) << i;
  EXPECT_EQ(got.calls[0].wav_done, QNDR_abuf_wav_sz(b) - 1);
  // The transcription names the library item, not the word written in the markup.
  EXPECT_EQ(of_type(got.calls[0].items, "WORD"), (std::vector<std::string>{"chime"}));
  // The recording's phones stand in for the phrase's.
  EXPECT_EQ(QNDR_spurt_no_phones(s.channel()->spurt), 1);
  // Without the item the phrase is synthesised as written.
  const std::string missing = spurt_xml("<lex phonemes='k ae1 t'>cat</lex>", " audio='bell'");
  QNDREN_engine_channel_speak_spurt(s.engine(), s.id, missing.c_str(), -1);
  EXPECT_EQ(s.renders, 1);
  // A missing item is not fatal: the phrase is rendered, and the spurt's error text names the item
  // that was not found.
  EXPECT_NE(std::string(QNDR_buf_get(QNDR_spurt_error(s.channel()->spurt))).find("bell"), std::string::npos);
}

TEST(QndrenSynth, ExternalProsodyThenForcedProsodyWithinTheVoicesLimits) {
  QN_REQUIRE_EN_TPDB();
  SynthEngine s;
  int prosody_calls = 0;
  // Captures nothing, so that it converts to a plain function pointer; the call count travels
  // through the user pointer. Its values differ from the forced ones in the markup, which shows
  // later which source set each phone.
  auto prosody = [](QNDR_spurt *sp, void *user) {
    ++*static_cast<int *>(user);
    for (int32_t p = 0; p < QNDR_spurt_no_phones(sp); ++p) {
      QNDR_spurt_phone_set_dur(sp, p, 0.05f);
      QNDR_spurt_phone_set_f0h1(sp, p, 111.0f);
      QNDR_spurt_phone_set_f0h2(sp, p, 112.0f);
    }
  };
  ASSERT_EQ(QNDREN_engine_channel_set_prosody_function(s.engine(), s.id, &prosody_calls, prosody), 1);
  // Phone 0: 0.2 s, F0 from points 10 (400 Hz) and 60 (150 Hz); phone 1: 5 s; phone 2 as the
  // function left it.
  const std::string xml = spurt_xml(
      "<usel fdur='0.2 5.0' ff0='10:400,60:150'><lex phonemes='k ae1 t'>cat</lex></usel>");
  QNDREN_engine_channel_speak_spurt(s.engine(), s.id, xml.c_str(), -1);
  ASSERT_EQ(prosody_calls, 1);
  QNDR_spurt *sp = s.channel()->spurt;
  // The function wrote 0.05 here, so a result of 0.2 shows that forced values are applied after
  // it. The list goes by phone position, and phone 2, having no entry, keeps 0.05.
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_tgtdur(sp, 0), 0.2f);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_tgtdur(sp, 1), 1.0f);  // the voice's longest
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_tgtdur(sp, 2), 0.05f);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_f0h1(sp, 0), 300.0f);  // 1.5 x 200 at most
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_f0h2(sp, 0), 150.0f);
  // Both F0 points fall on phone 0, so phone 1 keeps the function's value.
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_f0h1(sp, 1), 111.0f);
  // The length in samples follows the limited duration: 1.0 s at 16 kHz is 16000, where the
  // requested 5 s would have been 80000.
  EXPECT_EQ(QNDR_spurt_phone_len(sp, 1), 16000);
  EXPECT_EQ(QNDR_spurt_status(sp), QNDR_SPURT_LTC_END);

  // Without a function the parser's prosody stays and the channel says why.
  QNTP_logger *logger = QNDREN_engine_channel_logger(s.engine(), s.id);
  QNTP_logger_set_store(logger);
  ASSERT_EQ(QNDREN_engine_channel_set_prosody_function(s.engine(), s.id, nullptr, nullptr), 1);
  QNDREN_engine_channel_speak_spurt(s.engine(), s.id, xml.c_str(), -1);
  EXPECT_TRUE(logged(stored(logger), "No external prosody function"));
  // The count is still 1, so setting a null function really detached the earlier one.
  EXPECT_EQ(prosody_calls, 1);
}

TEST(QndrenSynth, WithoutAnAudioFunctionNothingIsRendered) {
  QN_REQUIRE_EN_TPDB();
  SynthEngine s;
  Recorder got;
  ASSERT_EQ(QNDREN_engine_set_callback(s.engine(), s.id, &got, speaktest::record), 1);
  QNTP_logger *logger = QNDREN_engine_channel_logger(s.engine(), s.id);
  QNTP_logger_set_store(logger);
  ASSERT_EQ(QNDREN_engine_channel_set_audio_function(s.engine(), s.id, nullptr, nullptr), 1);
  const std::string xml = spurt_xml("<lex phonemes='k ae1 t'>cat</lex>");
  QNDREN_engine_channel_speak_spurt(s.engine(), s.id, xml.c_str(), -1);
  // Not even the pauses are delivered, unlike a phrase of markup alone, which needs no audio
  // function.
  EXPECT_TRUE(got.calls.empty());
  EXPECT_EQ(QNDR_abuf_wav_sz(s.channel()->abuf), 0);
  EXPECT_TRUE(logged(stored(logger), "No external audio synthesis function"));
}

// Runs inside the delivery, so the reset arrives while the speak call is still working through its
// phrases. The fixture's render counter is borrowed to count deliveries.
void reset_on_first(QNDR_abuf *, void *user) {
  auto *s = static_cast<SynthEngine *>(user);
  ++s->renders;
  QNDREN_engine_channel_reset(s->engine(), s->id);
}

TEST(QndrenSynth, AResetStopsSynthesisUntilTheNextSpeakCall) {
  QN_REQUIRE_EN_TPDB();
  SynthEngine s(false);
  int audio = 0;
  ASSERT_EQ(QNDREN_engine_channel_set_audio_function(s.engine(), s.id, &audio, speaktest::render), 1);
  ASSERT_EQ(QNDREN_engine_set_callback(s.engine(), s.id, &s, reset_on_first), 1);
  s.renders = 0;
  s.speak("First phrase, second phrase, third phrase.");
  // The commas give three phrases, but the reset during the first delivery stops the other two
  // before they are rendered.
  EXPECT_EQ(audio, 1);
  EXPECT_EQ(s.renders, 1);
  // Spurt XML after a reset waits for a speak call.
  const std::string xml = spurt_xml("<lex phonemes='k ae1 t'>cat</lex>");
  QNDREN_engine_channel_speak_spurt(s.engine(), s.id, xml.c_str(), -1);
  EXPECT_EQ(audio, 1);
  s.speak("Again.");
  // A speak call lifts the reset. The callback resets again on this delivery, but by then the
  // single phrase has been rendered.
  EXPECT_EQ(audio, 2);
}

TEST(QndrenSynth, AFailedPhraseAddsNoAudio) {
  QN_REQUIRE_EN_TPDB();
  SynthEngine s;
  // Renders first and fails afterwards, so the phrase buffer holds real samples when the error is
  // noticed.
  auto fail = [](QNDR_spurt *sp, QNDR_abuf *b, void *) {
    speaktest::render(sp, b, nullptr);
    QNDR_spurt_status_error(sp, "TEST", QNDR_SPURT_EMPTY);
  };
  ASSERT_EQ(QNDREN_engine_channel_set_audio_function(s.engine(), s.id, nullptr, fail), 1);
  s.speak("This fails.");
  // The samples stay in the phrase buffer, but a spurt in error is not appended to the accumulated
  // audio.
  EXPECT_GT(QNDR_abuf_wav_sz(s.channel()->abuf), 0);
  EXPECT_EQ(QNDR_abuf_wav_sz(s.channel()->abuf_all), 0);
  // A null channel is accepted and gives 1.
  EXPECT_EQ(QNDREN_channel_tpsynth(nullptr, ""), 1);
}

TEST(QndrenSynth, FeaturesAloneForTheMainUtterance) {
  QN_REQUIRE_EN_TPDB();
  SynthEngine s;
  // Stops once the features are made: the three phones k, ae and t exist, but no audio is asked
  // for. The temporary string lasts only until this call returns.
  QNDREN_channel_fx(s.channel(), spurt_xml("<lex phonemes='k ae1 t'>cat</lex>").c_str());
  EXPECT_EQ(QNDR_spurt_status(s.channel()->spurt), QNDR_SPURT_FEAT_END);
  EXPECT_EQ(QNDR_spurt_no_phones(s.channel()->spurt), 3);
  EXPECT_EQ(s.renders, 0);
  // There is no result to check; the call only has to return when the channel is null.
  QNDREN_channel_fx(nullptr, "");
}

}  // namespace
