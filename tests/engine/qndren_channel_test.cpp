/*
 * Drives engine channels through their C calls and checks the outcome in return codes, captured
 * callbacks and the channel's own fields. Each test builds a fresh engine, loads its voices, opens
 * a channel on one of them and then feeds text, swaps callbacks, changes the voice or closes.
 * Tests of text output use TextEngine, whose voices hold only text-processing data; tests that
 * need an utterance or audio buffers use enginetest::UselEngine. Voice and channel ids start at 1,
 * and 0 means failure, so the literal ids below depend on the order of the loads and opens. The
 * English data base is a precondition of every test.
 */
#include "engine/qndren_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/qndren_internal.h"
#include "engine/qndren_speak.h"
#include "foundation/qntp_strarray.h"
#include "tests/common/log_capture.h"
#include "tests/engine/engine_fixture.h"

namespace {

using enginetest::TP_ONLY;

// An engine with the English data base loaded as text-processing data (voice 1) and, under
// another spelling of its path, a second time (voice 2).
struct TextEngine {
  // Passed straight to the C calls and also dereferenced for its voice list, so one object serves
  // both uses.
  enginetest::Engine engine;
  TextEngine() {
    // Both paths lead to the same data base, so the two voices give the same text results and
    // differ only in their index. The loads must stay in this order for the ids 1 and 2 to hold.
    std::string a = enginetest::en_tpdb(), b = enginetest::other_spelling(a);
    // The fatal ASSERT macros return from the function and cannot be used in a constructor, so a
    // failed load is only recorded and the test body still runs.
    EXPECT_EQ(QNDREN_engine_load_voice(engine, a.c_str(), nullptr, TP_ONLY), 1);
    EXPECT_EQ(QNDREN_engine_load_voice(engine, b.c_str(), nullptr, TP_ONLY), 2);
  }
  // Lends a plain pointer that does not own the voice: good for comparing and calling, but not to
  // be used once that voice is unloaded. The index counts from 1.
  QNDREN_voice *voice(int32_t index) { return engine->voices.get_voice(index).get(); }
};

// Keeps callback pieces in the order they arrive, text and tags apart. Its address is handed to
// the channel as user pointer, so it has to be alive whenever the channel processes text.
struct Collected {
  std::vector<std::string> texts;
  std::vector<std::string> tags;
};

// Builds each string from pointer and length, so a piece need not end in a null. The user pointer
// is cast unchecked and must be a Collected.
void collect_text(const char *text, int32_t length, void *user) {
  static_cast<Collected *>(user)->texts.emplace_back(text, length);
}
void collect_tag(const char *tag, int32_t length, void *user) {
  static_cast<Collected *>(user)->tags.emplace_back(tag, length);
}
// These three do nothing, because the tests look only at their addresses and at the channel
// settings that change when they are installed.
void no_prosody(QNDR_spurt *, void *) {}
void no_audio_fn(QNDR_spurt *, QNDR_abuf *, void *) {}
void no_audio(QNDR_abuf *, void *) {}

// The words of the lex elements of spurt XML, read by Python's XML parser.
std::string python_words(const std::string &xml) {
  // The XML travels by file, so its quotes and angle brackets never meet the shell.
  qntest::TempFile file("spurtxml");
  EXPECT_TRUE(qntest::write_file(file.path, xml));
  // Prints each lex as text/phonemes, both trimmed, joined by one blank: a lex "cat" with phonemes
  // "k ae1 t" becomes "cat/k ae1 t". A lex without content has no first child, which makes the
  // script fail instead of skipping it.
  std::string cmd = std::string(QN_PYTHON3) +
                    " -c \"import sys, xml.dom.minidom as m; d = m.parse(sys.argv[1]); "
                    "print(' '.join(l.firstChild.data.strip() + '/' + l.getAttribute('phonemes').strip() "
                    "for l in d.getElementsByTagName('lex')))\" " +
                    file.path;
  int status = 0;
  // Python's print ends the line with a newline, on Windows with a carriage return before it. Both
  // are cut off below so that results compare exactly.
  std::string out = qntest::run_output(cmd, &status);
  // A parse error ends Python with a non-zero status, so malformed XML fails here and is shown in
  // the message.
  EXPECT_EQ(status, 0) << xml;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Opens one channel of each type in the table on the same voice without closing the earlier ones,
// then reads everything that opening has bound or left empty.
TEST(QndrenChannel, TextOnlyChannelsBindATextProcessorOfTheirTypeAndNoSynthesis) {
  QN_REQUIRE_EN_TPDB();
  TextEngine t;
  // Channel types and text-processor types are separate number series, and the table pairs them:
  // channel type 3, for example, must get a processor of QNTP_TPC_TYPE_NORM.
  const struct {
    int32_t type;
    uint32_t tpc_type;
  } cases[] = {{1, QNTP_TPC_TYPE_TK}, {3, QNTP_TPC_TYPE_NORM}, {4, QNTP_TPC_TYPE_SPURT}, {5, QNTP_TPC_TYPE_ABOOK}};
  for (const auto &c : cases) {
    int32_t id = QNDREN_engine_open_channel_with_type_voice(t.engine, c.type, 1);
    ASSERT_GT(id, 0) << c.type;
    QNDREN_channel *ch = QNDREN_channel_get(t.engine, id);
    EXPECT_STREQ(ch->name, std::to_string(id).c_str());
    EXPECT_EQ(ch->type, c.type);
    // A synthesis type of -1 means the channel has none, and the unit-selection query then answers
    // 0.
    EXPECT_EQ(QNDREN_channel_synth_get_type(t.engine, id), -1);
    EXPECT_EQ(QNDREN_channel_synth_type_usel(t.engine, id), 0);
    ASSERT_NE(ch->tpc, nullptr);
    EXPECT_EQ(ch->tpc->type, c.tpc_type);
    EXPECT_EQ(ch->tpc->env.tpdb, t.voice(1)->tpdb);
    EXPECT_STREQ(ch->tpc->env.jobid, ch->name);
    // Output leaves a text-only channel through the text callback, so the phrase callback, which
    // synthesis channels use, stays null. The userdata pointer is what leads the callbacks back to
    // their channel.
    EXPECT_EQ(ch->tpc->text_cb, &qn::eng::text_callback);
    EXPECT_EQ(ch->tpc->phrase_cb, nullptr);
    EXPECT_EQ(ch->tpc->app_cb, &qn::eng::application_callback);
    EXPECT_EQ(ch->tpc->userdata, ch);
    EXPECT_EQ(ch->tpc->env.cpp_text_channel, ch->text_channel.get());
    // Without an utterance the struct, XML and unit queries return null, but the last
    // text-processed spurt is an empty string. Callers have to expect both forms.
    EXPECT_EQ(QNDREN_engine_chan_get_last_spurt_struct(t.engine, id), nullptr);
    EXPECT_EQ(QNDREN_engine_chan_get_last_spurt(t.engine, id), nullptr);
    EXPECT_EQ(QNDREN_engine_chan_get_last_units(t.engine, id), nullptr);
    EXPECT_STREQ(QNDREN_engine_chan_get_last_tpspurt(t.engine, id), "");
    EXPECT_EQ(QNDREN_channel_get_orvanelle(t.engine, id), nullptr);
    EXPECT_EQ(QNDREN_channel_get_dnnspurt(t.engine, id), nullptr);
    // The resting state: no audio buffer and no rate, no text stream left open (flushed is 1),
    // output collected for the return value (accumulate is 1), and -1 as long as no pipe length
    // has been set.
    EXPECT_EQ(ch->abuf, nullptr);
    EXPECT_EQ(ch->srate, 0);
    EXPECT_EQ(ch->flushed, 1);
    EXPECT_EQ(ch->accumulate, 1);
    EXPECT_EQ(ch->pipe_length, -1);
    EXPECT_EQ(ch->logger->name(), "CHAN." + std::to_string(id));
    // The channel query, the text processor and the voice all lead to one logger. Since the
    // channels of earlier rounds are still open, the voice's pointer has to move to the newest
    // channel in each round.
    EXPECT_EQ(QNDREN_engine_channel_logger(t.engine, id), QNTP_tpc_get_logger(ch->tpc));
    EXPECT_EQ(t.voice(1)->text_logger, QNTP_tpc_get_logger(ch->tpc));
    EXPECT_STREQ(QNDREN_channel_get_voice_info(t.engine, id, "VOICE_NAME"), "");
    // Tuning that only synthesis channels take.
    EXPECT_EQ(QNDREN_channel_set_pipe_length(t.engine, id, 3200), 0);
    // The refusal comes from the kind of channel, not from the reversed bounds: a unit-selection
    // channel returns 1 for the same 3 and 1.
    EXPECT_EQ(QNDREN_channel_set_phone_min_max(t.engine, id, 3, 1), 0);
    QNDREN_channel_override_vocoder_type(t.engine, id, 1);
    QNDREN_engine_channel_set_normaliser_tracing(t.engine, id, 0);
  }
}

// Processes one sentence twice, first without a text callback, so that the return value holds all
// the XML, then with one, so that the joined pieces must hold the same words.
TEST(QndrenChannel, ASpurtChannelTurnsTextIntoSpurtXml) {
  QN_REQUIRE_EN_TPDB();
  TextEngine t;
  int32_t id = QNDREN_engine_open_channel_with_type_voice(t.engine, QNDREN_CHANNEL_SPURT, 1);
  ASSERT_EQ(id, 1);
  // A length of -1 takes the text up to its terminating null. The final 1 ends the stream, so the
  // last phrase comes out in this call and does not wait for more text.
  const char *out = QNDREN_engine_chan_text_process(t.engine, id, "Dr. Smith paid $25.", -1, 1);
  ASSERT_NE(out, nullptr);
  // Copied at once, because the test does not own the returned pointer and the next call may
  // change the text behind it.
  std::string xml = out;
  // A reverse search from position 0 can match only at the very start, so this checks the prefix.
  EXPECT_EQ(xml.rfind("<spurt ", 0), 0u) << xml;
  // The expected words show the normalisation: "Dr." is read as doctor, and "$25" as twenty five
  // dollars, with the currency moved behind the number. A dot closes each syllable in the
  // phonemes.
  EXPECT_EQ(python_words(xml),
            "doctor/d aa1 k . t er0 . smith/s m ih1 th . paid/p ey1 d . twenty/t w eh1 n . t iy0 . "
            "five/f ay1 v . dollars/d aa1 . l er0 z .");
  // The text callback receives the same text.
  Collected got;
  ASSERT_EQ(QNDREN_engine_set_text_callback(t.engine, id, &got, collect_text), 1);
  EXPECT_EQ(QNDREN_engine_get_channel_userdata(t.engine, id), &got);
  out = QNDREN_engine_chan_text_process(t.engine, id, "Dr. Smith paid $25.", -1, 1);
  // A single piece need not be well-formed XML, so the pieces are joined before parsing. Comparing
  // words and phonemes leaves out attributes of other elements, which may differ between two runs.
  std::string joined;
  for (const std::string &s : got.texts) joined += s;
  EXPECT_EQ(python_words(joined), python_words(xml));
  // With a callback the collected output is the latest piece only.
  EXPECT_EQ(std::string(out), got.texts.back());
}

// Follows the collected text through three states: growing over two calls, emptied when a callback
// is installed, and emptied again when it is cleared.
TEST(QndrenChannel, WithoutATextCallbackTheOutputCollectsAcrossCalls) {
  QN_REQUIRE_EN_TPDB();
  TextEngine t;
  int32_t id = QNDREN_engine_open_channel_with_type_voice(t.engine, QNDREN_CHANNEL_NORM, 1);
  // Kept as a copy, since the next call adds to the same collection and this text is needed for
  // comparison twice below.
  std::string first = QNDREN_engine_chan_text_process(t.engine, id, "Mr. Brown.", -1, 1);
  EXPECT_NE(first.find("mister"), std::string::npos) << first;
  std::string both = QNDREN_engine_chan_text_process(t.engine, id, "Dr. Green.", -1, 1);
  // The earlier output must be an exact prefix of the later one: the second call appends to the
  // collection and does not start it afresh.
  EXPECT_EQ(both.rfind(first, 0), 0u);
  EXPECT_NE(both.find("doctor"), std::string::npos) << both;
  // Setting and clearing the callback empty the collection.
  Collected got;
  QNDREN_engine_set_text_callback(t.engine, id, &got, collect_text);
  EXPECT_EQ(QNTP_dystr_sz(QNDREN_channel_get(t.engine, id)->text_out), 0u);
  // Collecting is tied to the callback: accumulate is 0 while one is installed and returns to 1
  // when it is cleared.
  EXPECT_EQ(QNDREN_channel_get(t.engine, id)->accumulate, 0);
  QNDREN_engine_chan_text_process(t.engine, id, "Mr. Brown.", -1, 1);
  EXPECT_FALSE(got.texts.empty());
  ASSERT_EQ(QNDREN_engine_clear_text_callback(t.engine, id), 1);
  EXPECT_EQ(QNDREN_engine_get_channel_userdata(t.engine, id), nullptr);
  EXPECT_EQ(QNTP_dystr_sz(QNDREN_channel_get(t.engine, id)->text_out), 0u);
  EXPECT_EQ(QNDREN_channel_get(t.engine, id)->accumulate, 1);
  // Counted after the clearing, so that an unchanged count after the next call proves the callback
  // is no longer reached.
  size_t calls = got.texts.size();
  std::string again = QNDREN_engine_chan_text_process(t.engine, id, "Mr. Brown.", -1, 1);
  EXPECT_EQ(got.texts.size(), calls);
  // Equality holds only if clearing left no earlier text in the collection; a leftover would stand
  // in front of "mister".
  EXPECT_EQ(again, first);
}

TEST(QndrenChannel, TextLongerThanAChunkArrivesWhole) {
  QN_REQUIRE_EN_TPDB();
  TextEngine t;
  int32_t id = QNDREN_engine_open_channel_with_type_voice(t.engine, QNDREN_CHANNEL_TK, 1);
  std::string text;
  // Ten words of 6 characters and ninety of 7, blanks included, make 690, so word100 starts at
  // offset 690. Another 77 words of 8 reach 1306 and end the loop after word176. The words looked
  // up below thus lie at the start, in the middle and at the end of the text.
  for (int i = 0; text.size() < 1300; ++i) text += "word" + std::to_string(i) + " ";
  text += "lastword.";
  std::string out = QNDREN_engine_chan_text_process(t.engine, id, text.c_str(),
                                                    static_cast<int32_t>(text.size()), 1);
  EXPECT_NE(out.find("word0"), std::string::npos);
  EXPECT_NE(out.find("word100"), std::string::npos);
  EXPECT_NE(out.find("lastword"), std::string::npos) << out;
  EXPECT_EQ(QNDREN_channel_get(t.engine, id)->flushed, 1);
  // Pieces without the final flag leave the stream open, and a voice change waits for it.
  QNDREN_engine_chan_text_process(t.engine, id, text.c_str(), static_cast<int32_t>(text.size()), 0);
  EXPECT_EQ(QNDREN_channel_get(t.engine, id)->flushed, 0);
  // The search itself would succeed, as the same call does further down; it is the open stream
  // that makes it return 0.
  EXPECT_EQ(QNDREN_engine_change_voice(t.engine, id, "", "", "", ""), 0);
  // Empty text with the final flag adds nothing and only closes the stream.
  QNDREN_engine_chan_text_process(t.engine, id, "", 0, 1);
  EXPECT_EQ(QNDREN_channel_get(t.engine, id)->flushed, 1);
  // The 1 means that the request was accepted. The channel stays where it is, because the voice
  // found has no name.
  EXPECT_EQ(QNDREN_engine_change_voice(t.engine, id, "", "", "", ""), 1);
}

TEST(QndrenChannel, MetadataIsKeptOutOfTheOutputAndTagsReachTheApplicationCallback) {
  QN_REQUIRE_EN_TPDB();
  TextEngine t;
  int32_t id = QNDREN_engine_open_channel_with_type_voice(t.engine, QNDREN_CHANNEL_NORM, 1);
  Collected got;
  // Tags have a callback and a user pointer of their own, so installing it leaves the text
  // collecting for the return value.
  ASSERT_EQ(QNDREN_engine_set_application_callback(t.engine, id, &got, collect_tag), 1);
  EXPECT_EQ(QNDREN_engine_get_channel_application_userdata(t.engine, id), &got);
  std::string out = QNDREN_engine_chan_text_process(
      t.engine, id, "<doc>hello <metadata>secret</metadata> world</doc>", -1, 1);
  EXPECT_NE(out.find("hello"), std::string::npos) << out;
  EXPECT_NE(out.find("world"), std::string::npos) << out;
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  // Exactly two: the doc tags around the sentence are not reported, while the metadata tags arrive
  // whole, with their angle brackets.
  ASSERT_EQ(got.tags.size(), 2u);
  EXPECT_EQ(got.tags[0], "<metadata>");
  EXPECT_EQ(got.tags[1], "</metadata>");
  EXPECT_EQ(QNDREN_channel_get(t.engine, id)->metadata, 0);
  // A tag whose name only begins with "metadata" opens nothing.
  out = QNDREN_engine_chan_text_process(t.engine, id, "<doc><metadatax>kept</metadatax></doc>", -1, 1);
  EXPECT_EQ(QNDREN_channel_get(t.engine, id)->metadata, 0);
  ASSERT_EQ(QNDREN_engine_clear_application_callback(t.engine, id), 1);
  EXPECT_EQ(QNDREN_engine_get_channel_application_userdata(t.engine, id), nullptr);
  // Reset leaves metadata and stops feeding until the next call.
  QNDREN_engine_chan_text_process(t.engine, id, "<doc>one <metadata>two", -1, 1);
  // The input ends inside the element, and the final flag does not close it: metadata stays 1
  // until something resets it.
  EXPECT_EQ(QNDREN_channel_get(t.engine, id)->metadata, 1);
  ASSERT_EQ(QNDREN_engine_channel_reset(t.engine, id), 1);
  EXPECT_EQ(QNDREN_channel_get(t.engine, id)->metadata, 0);
  EXPECT_EQ(QNDREN_channel_get(t.engine, id)->abort, 1);
  // No separate step is needed after a reset, because this call clears the abort flag itself.
  QNDREN_engine_chan_text_process(t.engine, id, "three.", -1, 1);
  EXPECT_EQ(QNDREN_channel_get(t.engine, id)->abort, 0);
}

// Runs on a text-only channel, since the settings checked here are plain fields that need no audio
// buffer.
TEST(QndrenChannel, AudioCallbackSettingsFollowTheirRules) {
  QN_REQUIRE_EN_TPDB();
  TextEngine t;
  int32_t id = QNDREN_engine_open_channel_with_type_voice(t.engine, QNDREN_CHANNEL_TK, 1);
  QNDREN_channel *ch = QNDREN_channel_get(t.engine, id);
  int user = 0;
  // Both are set by hand so that the two flags can be told apart: installing the callback must
  // turn append off, and clearing it must bring append back from keep_file.
  ch->append = 1;
  ch->keep_file = 1;
  ASSERT_EQ(QNDREN_engine_set_callback(t.engine, id, &user, no_audio), 1);
  EXPECT_EQ(ch->audio_cb, &no_audio);
  EXPECT_EQ(QNDREN_engine_get_channel_userdata(t.engine, id), &user);
  EXPECT_EQ(ch->accumulate, 0);
  EXPECT_EQ(ch->append, 0);
  ASSERT_EQ(QNDREN_engine_clear_callback(t.engine, id), 1);
  EXPECT_EQ(ch->audio_cb, nullptr);
  EXPECT_EQ(QNDREN_engine_get_channel_userdata(t.engine, id), nullptr);
  EXPECT_EQ(ch->accumulate, 1);
  EXPECT_EQ(ch->append, 1);  // the keep-file flag comes back
  QNDREN_channel_set_abuf_append(ch, 0);
  EXPECT_EQ(ch->accumulate, 0);
  // The 7 is stored as 1, so the field holds 0 or 1 whatever non-zero value is passed.
  QNDREN_channel_set_abuf_append(ch, 7);
  EXPECT_EQ(ch->accumulate, 1);
}

// Installs a prosody and an audio function on a text-only channel. Each must replace the type,
// keep its function and write one message to the channel's logger.
TEST(QndrenChannel, ExternalFunctionsOverrideTheTypesAndSaySo) {
  QN_REQUIRE_EN_TPDB();
  TextEngine t;
  int32_t id = QNDREN_engine_open_channel_with_type_voice(t.engine, QNDREN_CHANNEL_TK, 1);
  QNDREN_channel *ch = QNDREN_channel_get(t.engine, id);
  QNTP_logger *logger = QNDREN_engine_channel_logger(t.engine, id);
  QNTP_logger_set_level(logger, QNTP_LOGGER_DEBUG);
  // Storing has to be switched on before the functions are installed, as their messages are read
  // back by index afterwards.
  QNTP_logger_set_store(logger);
  int user = 0;
  ASSERT_EQ(QNDREN_engine_channel_set_prosody_function(t.engine, id, &user, no_prosody), 1);
  EXPECT_EQ(ch->prosody_type, QNDREN_PROSODY_EXTERNAL);
  EXPECT_EQ(ch->prosody_fn, &no_prosody);
  EXPECT_EQ(ch->prosody_userdata, &user);
  ASSERT_EQ(QNDREN_engine_channel_set_audio_function(t.engine, id, &user, no_audio_fn), 1);
  // The channel was opened without synthesis, so its type goes from -1 to external by this call
  // alone.
  EXPECT_EQ(QNDREN_channel_synth_get_type(t.engine, id), QNDREN_SYNTH_EXTERNAL);
  EXPECT_EQ(ch->audio_fn, &no_audio_fn);
  // One message for each function. The test stops here on another count, since the two reads by
  // index below rely on it.
  ASSERT_EQ(QNTP_strarray_sz(logger->stored_messages), 2u);
  std::string first = QNTP_logger_msg(logger, 0), second = QNTP_logger_msg(logger, 1);
  for (const std::string *line : {&first, &second}) {
    EXPECT_NE(line->find("QNDREN"), std::string::npos) << *line;
    EXPECT_NE(line->find("function set"), std::string::npos) << *line;
  }
  EXPECT_NE(first.find("overriding prosody modelling function"), std::string::npos) << first;
  EXPECT_NE(second.find("overriding audio synthesis function"), std::string::npos) << second;
}

TEST(QndrenChannel, AVoiceChangeToAVoiceWithoutANameChangesNothing) {
  QN_REQUIRE_EN_TPDB();
  TextEngine t;
  int32_t id = QNDREN_engine_open_channel_with_type_voice(t.engine, QNDREN_CHANNEL_NORM, 1);
  QNDREN_channel *ch = QNDREN_channel_get(t.engine, id);
  // Remembered so that the check below can tell an untouched text processor from a new one.
  QNTP_tpc *tpc = ch->tpc;
  // Voice 2 is found by the empty search (the default), but has no name.
  EXPECT_EQ(QNDREN_engine_change_voice(t.engine, id, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(ch->voice, t.voice(1));
  EXPECT_EQ(ch->tpc, tpc);
  // The return value is 0 when no voice fits, as with "fr" here, and also when the channel id is
  // not open, as with 9 in the next line.
  EXPECT_EQ(QNDREN_engine_change_voice(t.engine, id, "fr", "", "", ""), 0);
  EXPECT_EQ(QNDREN_engine_change_voice(t.engine, 9, "", "", "", ""), 0);
}

// Calls QNDREN_channel_set_voice directly, because a search by name leaves a channel where it is
// when the voice found has no name, as voice 2 has none.
TEST(QndrenChannel, RebindingAChannelKeepsItsTextProcessorOnTheNewDataBase) {
  QN_REQUIRE_EN_TPDB();
  TextEngine t;
  int32_t id = QNDREN_engine_open_channel_with_type_voice(t.engine, QNDREN_CHANNEL_NORM, 1);
  QNDREN_channel *ch = QNDREN_channel_get(t.engine, id);
  QNTP_tpc *tpc = ch->tpc;
  ASSERT_EQ(QNDREN_channel_set_voice(t.engine, ch, t.voice(2)), 1);
  EXPECT_EQ(ch->voice, t.voice(2));
  // The processor object stays and only its data base is exchanged, so pointers to it taken before
  // the change still hold.
  EXPECT_EQ(ch->tpc, tpc);
  EXPECT_EQ(ch->tpc->env.tpdb, t.voice(2)->tpdb);
  // Whatever text channel is held after rebinding, the processor must point at that one; an
  // outdated pointer would be followed with the next text.
  EXPECT_EQ(ch->tpc->env.cpp_text_channel, ch->text_channel.get());
  EXPECT_EQ(t.voice(2)->text_logger, ch->text_logger);
  // The voice it left no longer logs through this channel's logger.
  EXPECT_EQ(t.voice(1)->text_logger, nullptr);
  // Running text through the channel shows that the new binding works, beyond the pointers being
  // equal.
  std::string out = QNDREN_engine_chan_text_process(t.engine, id, "Dr. Who.", -1, 1);
  EXPECT_NE(out.find("doctor"), std::string::npos) << out;
}

TEST(QndrenChannel, AVoiceNeverKeepsTheLoggerOfAClosedChannel) {
  QN_REQUIRE_EN_TPDB();
  TextEngine t;
  int32_t a = QNDREN_engine_open_channel_with_type_voice(t.engine, QNDREN_CHANNEL_NORM, 1);
  int32_t b = QNDREN_engine_open_channel_with_type_voice(t.engine, QNDREN_CHANNEL_TK, 1);
  QNTP_logger *la = QNDREN_engine_channel_logger(t.engine, a);
  QNTP_logger *lb = QNDREN_engine_channel_logger(t.engine, b);
  ASSERT_NE(la, lb);
  EXPECT_EQ(t.voice(1)->text_logger, lb);  // the last channel bound lends its logger
  // The channel closed first is the one whose logger the voice holds. The voice must then fall
  // back to the channel still open on it, and to null once none is left; otherwise it would log
  // through a logger whose channel is gone.
  ASSERT_EQ(QNDREN_engine_channel_close(t.engine, b), 1);
  EXPECT_EQ(t.voice(1)->text_logger, la);
  ASSERT_EQ(QNDREN_engine_channel_close(t.engine, a), 1);
  EXPECT_EQ(t.voice(1)->text_logger, nullptr);
}

TEST(QndrenChannel, ChannelsAreMadeOnlyOfTypesTheyKnowAndVoicesThatServeThem) {
  QN_REQUIRE_EN_TPDB();
  TextEngine t;
  // No voice, a type past the last one and a negative type each give 0, which is no channel's id.
  EXPECT_EQ(QNDREN_channel_new(t.engine, nullptr, 3), 0);
  EXPECT_EQ(QNDREN_channel_new(t.engine, t.voice(1), 6), 0);
  EXPECT_EQ(QNDREN_channel_new(t.engine, t.voice(1), -1), 0);
  // The engine is created inside the captured call, so all its messages fall under the
  // ENGINE=error setting. A failed ASSERT in the lambda leaves only the lambda, and the checks
  // after it still run.
  std::string log = qn::test::capture_log("ENGINE=error", [&] {
    enginetest::Engine e;
    ASSERT_EQ(QNDREN_engine_load_voice(e, enginetest::en_tpdb().c_str(), nullptr, TP_ONLY), 1);
    // This voice was loaded with text-processing data only, so both synthesis types are refused.
    EXPECT_EQ(QNDREN_channel_new(e, e->voices.get_voice(1).get(), QNDREN_CHANNEL_SYNTH), 0);
    EXPECT_EQ(QNDREN_channel_new(e, e->voices.get_voice(1).get(), QNDREN_CHANNEL_SYNTH_SERVER), 0);
  });
  EXPECT_NE(log.find("[ENGINE] [error]"), std::string::npos) << log;
  // Refused channels must leave no slot behind: the list is still empty, and the next valid
  // channel gets id 1.
  EXPECT_EQ(QNTP_voidparray_sz(t.engine->channels), 0u);
  EXPECT_EQ(QNDREN_channel_new(t.engine, t.voice(1), 4), 1);
}

TEST(QndrenChannel, SynthesisChannelsAreNamedAfterTheirVoiceInThirtyCharacters) {
  QN_REQUIRE_EN_TPDB();
  enginetest::UselEngine t;
  ASSERT_EQ(t.load(0, {"Long Voice Name Of Thirty Plus Chars", "en", "US"}), 1);
  int32_t id = 0;
  // Only the last id is kept. Opening several channels on one voice shows that the leading number
  // is what tells their names apart.
  for (int i = 0; i < 7; ++i) id = QNDREN_engine_open_channel_with_voice(t.engine, 1);
  ASSERT_EQ(id, 7);
  // The id comes first, then the voice name with blanks turned into underscores, cut at 30
  // characters in total. The 7 takes one place, so 29 characters of the name fit and it ends in
  // "Plu".
  EXPECT_STREQ(t.channel(7)->name, "7Long_Voice_Name_Of_Thirty_Plu");
  EXPECT_STREQ(t.channel(7)->tpc->env.jobid, "7Long_Voice_Name_Of_Thirty_Plu");
  EXPECT_STREQ(t.channel(1)->name, "1Long_Voice_Name_Of_Thirty_Plu");
  // Text-only channels on the same voice carry their id alone.
  int32_t text = QNDREN_engine_open_channel_with_type_voice(t.engine, QNDREN_CHANNEL_NORM, 1);
  EXPECT_STREQ(t.channel(text)->name, std::to_string(text).c_str());
  ASSERT_EQ(t.load(1, {"a b", "en", "US"}), 2);
  id = QNDREN_engine_open_channel_with_type_voice(t.engine, QNDREN_CHANNEL_SYNTH_SERVER, 2);
  // A short name is not cut: an id of 9 would give "9a_b".
  EXPECT_EQ(std::string(t.channel(id)->name), std::to_string(id) + "a_b");
  EXPECT_EQ(t.channel(id)->tpc->type, QNTP_TPC_TYPE_SERVER);
}

// The counterpart of the text-only test: a channel with synthesis has an utterance, a sample rate
// and a phrase callback, and shares its logger with the voice.
TEST(QndrenChannel, ASynthesisChannelBindsItsUtteranceAndTheVoicesLoggers) {
  QN_REQUIRE_EN_TPDB();
  enginetest::UselEngine t;
  ASSERT_EQ(t.load(0, {"anna", "en", "US", "22050"}), 1);
  int32_t id = QNDREN_engine_open_channel(t.engine, "en", "", "anna", "");
  ASSERT_EQ(id, 1);
  QNDREN_channel *ch = t.channel(id);
  QNDREN_voice *v = t.voice(1);
  // The callbacks are the reverse of a text-only channel's: phrases go to the engine and the text
  // callback stays null. Only the application callback is set in both kinds.
  EXPECT_EQ(ch->tpc->type, QNTP_TPC_TYPE_FULL);
  EXPECT_EQ(ch->tpc->phrase_cb, &qn::eng::phrase_callback);
  EXPECT_EQ(ch->tpc->text_cb, nullptr);
  EXPECT_EQ(ch->tpc->app_cb, &qn::eng::application_callback);
  // The processor holds an address inside the channel object, so the channel must stay at its
  // place in memory while the processor is in use.
  EXPECT_EQ(ch->tpc->phrase_extra1, &ch->phrase_extra1);
  EXPECT_EQ(QNDREN_channel_synth_get_type(t.engine, id), QNDREN_SYNTH_USEL);
  EXPECT_EQ(QNDREN_channel_synth_type_usel(t.engine, id), 1);
  EXPECT_EQ(ch->srate, 22050);
  EXPECT_EQ(QNDREN_channel_get_orvanelle(t.engine, id), v->main);
  EXPECT_EQ(QNDREN_channel_get_orvanelle_hybrid(t.engine, id), nullptr);
  QNDR_spurt *spurt = QNDREN_engine_chan_get_last_spurt_struct(t.engine, id);
  ASSERT_NE(spurt, nullptr);
  EXPECT_EQ(QNDREN_channel_spurt(ch), spurt);
  EXPECT_EQ(QNDR_spurt_voice(spurt), v->main);
  EXPECT_EQ(QNDR_spurt_status(spurt), QNDR_SPURT_EMPTY);
  // One logger serves the channel, its utterance and the voice behind it, which is why closing the
  // channel has several pointers to clear.
  EXPECT_EQ(QNDR_spurt_logger(spurt), ch->text_logger);
  EXPECT_EQ(QNDR_voice_logger(v->main), ch->text_logger);
  EXPECT_STREQ(QNDREN_channel_get_voice_info(t.engine, id, "VOICE_NAME"), "anna");
  EXPECT_NE(QNDREN_engine_chan_get_last_spurt(t.engine, id), nullptr);
  // Pipelining lengths belong to DNN channels.
  EXPECT_EQ(QNDREN_channel_set_pipe_length(t.engine, id, -5), 0);
  // Text processing hands each phrase to the engine as spurt XML.
  QNTP_tpc_process(ch->tpc, "Dr. Smith paid $25.", -1, 1);
  std::string xml = QNDREN_engine_chan_get_last_tpspurt(t.engine, id);
  EXPECT_EQ(xml.rfind("<spurt ", 0), 0u) << xml;
  EXPECT_NE(xml.find("doctor"), std::string::npos);
  // Closing the channel takes its logger back from the voice.
  ASSERT_EQ(QNDREN_engine_channel_close(t.engine, id), 1);
  // The unit-selection voice and the engine's voice each hold their own logger pointer, and both
  // have to be cleared.
  EXPECT_EQ(QNDR_voice_logger(v->main), nullptr);
  EXPECT_EQ(v->text_logger, nullptr);
}

TEST(QndrenChannel, BadPipeliningBoundsAreReportedAndRepaired) {
  QN_REQUIRE_EN_TPDB();
  enginetest::UselEngine t;
  ASSERT_EQ(t.load(0, {"anna", "en", "US", "16000", "opus", 2}), 1);
  int32_t id = QNDREN_engine_open_channel_with_voice(t.engine, 1);
  ASSERT_GT(id, 0);
  // The maximum is checked first, so {3, 1} reports 1 and then 3. With a usable maximum, the
  // minimum must be above 0 and not above the maximum: 0 and 5 both fail against 4. A maximum of 0
  // or below turns the comparison off, so 5 passes silently with 0 and with -3.
  const struct {
    int32_t min, max;
    const char *warnings;
  } cases[] = {
      {3, 1,
       "WARN: 1 is an invalid value for pipe_max. The value has been replaced by something sensible.\n"
       "WARN: 3 is an invalid value for pipe_min. The value has been replaced by something sensible.\n"},
      {2, 4, ""},
      {0, 4, "WARN: 0 is an invalid value for pipe_min. The value has been replaced by something sensible.\n"},
      {5, 4, "WARN: 5 is an invalid value for pipe_min. The value has been replaced by something sensible.\n"},
      {5, 0, ""},
      {5, -3, ""},
  };
  for (const auto &c : cases) {
    // Captured anew for each case, so that the exact comparison sees the warnings of that case
    // alone.
    testing::internal::CaptureStderr();
    // Bad bounds still return 1, because they are replaced and not refused.
    EXPECT_EQ(QNDREN_channel_set_phone_min_max(t.engine, id, c.min, c.max), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings) << c.min << "," << c.max;
  }
}

// Moves a channel from a voice with a hybrid part to one without, then unloads the first voice, to
// show that nothing in the channel still leads back to it.
TEST(QndrenChannel, AVoiceChangeRebindsTheUtteranceAndDropsWhatBelongedToTheOldVoice) {
  QN_REQUIRE_EN_TPDB();
  enginetest::UselEngine t;
  ASSERT_EQ(t.load(0, {"anna", "en", "US", "16000", "opus", 0, true}), 1);
  ASSERT_EQ(t.load(1, {"beth", "en", "GB", "16000"}), 2);
  int32_t id = QNDREN_engine_open_channel(t.engine, "", "", "anna", "");
  ASSERT_EQ(id, 1);
  QNDREN_channel *ch = t.channel(id);
  // Remembered to tell an utterance that was rebound from one that was made anew.
  QNDR_spurt *spurt = ch->spurt;
  ASSERT_NE(ch->spurt_hybrid, nullptr);
  EXPECT_EQ(QNDR_spurt_voice(ch->spurt_hybrid), t.voice(1)->hybrid);
  EXPECT_EQ(QNDREN_channel_get_orvanelle_hybrid(t.engine, id), t.voice(1)->hybrid);
  // The utterance was linked to a DNN driver of the old voice; the driver goes with the voice,
  // and the utterance must not keep pointing at it.
  auto *stand_in = reinterpret_cast<QNDNN_dnnspurt *>(&ch->phrase_extra2);
  // The pointer is the address of a channel field and only has to be non-null and recognisable. It
  // must be neither followed nor freed.
  QNDR_spurt_set_dnnspurt(spurt, stand_in);
  // Same name: nothing changes.
  EXPECT_EQ(QNDREN_engine_change_voice(t.engine, id, "", "", "ANNA", ""), 1);
  EXPECT_EQ(ch->voice, t.voice(1));
  EXPECT_EQ(QNDR_spurt_get_dnnspurt(spurt), stand_in);
  // Another voice.
  EXPECT_EQ(QNDREN_engine_change_voice(t.engine, id, "", "", "beth", ""), 1);
  EXPECT_EQ(ch->voice, t.voice(2));
  EXPECT_EQ(ch->spurt, spurt);  // rebound, not made anew
  EXPECT_EQ(QNDR_spurt_voice(spurt), t.voice(2)->main);
  EXPECT_EQ(QNDR_spurt_get_dnnspurt(spurt), nullptr);
  EXPECT_EQ(ch->spurt_hybrid, nullptr);  // beth has no hybrid voice
  EXPECT_EQ(QNDREN_channel_get_orvanelle(t.engine, id), t.voice(2)->main);
  EXPECT_EQ(QNDREN_channel_get_orvanelle_hybrid(t.engine, id), nullptr);
  EXPECT_STREQ(ch->name, "1anna");  // the name stays the one given at opening
  // The logger moves along with the channel: the new voice receives it and the old one must let it
  // go.
  EXPECT_EQ(QNDR_voice_logger(t.voice(2)->main), ch->text_logger);
  EXPECT_EQ(QNDR_voice_logger(t.voice(1)->main), nullptr);
  // The old voice can go; the channel lives on with the new one.
  EXPECT_EQ(QNDREN_engine_unload_voice(t.engine, 1), 1);
  EXPECT_TRUE(QNDREN_channel_open(t.engine, id));
  // Processing text after the unload shows that the text processor now draws on the data of voice
  // 2.
  QNTP_tpc_process(ch->tpc, "Mr. Brown.", -1, 1);
  EXPECT_NE(std::string(QNDREN_engine_chan_get_last_tpspurt(t.engine, id)).find("mister"), std::string::npos);
  // A voice without a unit-selection voice takes no synthesis channel.
  ASSERT_EQ(QNDREN_engine_load_voice(t.engine, enginetest::other_spelling(enginetest::en_tpdb(), 5).c_str(),
                                     nullptr, TP_ONLY),
            1);
  EXPECT_EQ(QNDREN_engine_change_voice(t.engine, id, "", "", "", ""), 1);  // it has no name
  EXPECT_EQ(ch->voice, t.voice(2));
}

TEST(QndrenChannel, DnnProsodyVoicesAreNotUnitSelectionForTheChannel) {
  QN_REQUIRE_EN_TPDB();
  enginetest::UselEngine t;
  ASSERT_EQ(t.load(0, {"anna", "en", "US"}), 1);
  int32_t id = QNDREN_engine_open_channel_with_voice(t.engine, 1);
  // A voice whose prosody comes from a DNN prosody network.
  t.voice(1)->synth_type = QNDREN_SYNTH_DNNPROS;
  t.voice(1)->prosody_type = QNDREN_PROSODY_DNN;
  // The channel is bound to the voice it already has, so that it takes over the types just changed
  // by hand. Skipping a rebind because the voice pointer is the same would leave the old types in
  // place.
  ASSERT_EQ(QNDREN_channel_set_voice(t.engine, t.channel(id), t.voice(1)), 1);
  EXPECT_EQ(QNDREN_channel_synth_get_type(t.engine, id), QNDREN_SYNTH_DNNPROS);
  EXPECT_EQ(QNDREN_channel_synth_type_usel(t.engine, id), 0);
  EXPECT_EQ(t.channel(id)->prosody_type, QNDREN_PROSODY_DNN);
  // And a DNN channel takes a pipe length but no unit-selection bounds.
  t.voice(1)->synth_type = QNDREN_SYNTH_DNN;
  ASSERT_EQ(QNDREN_channel_set_voice(t.engine, t.channel(id), t.voice(1)), 1);
  // A negative length is accepted and stored as 0, while 3200 is kept as given.
  EXPECT_EQ(QNDREN_channel_set_pipe_length(t.engine, id, -5), 1);
  EXPECT_EQ(t.channel(id)->pipe_length, 0);
  EXPECT_EQ(QNDREN_channel_set_pipe_length(t.engine, id, 3200), 1);
  EXPECT_EQ(t.channel(id)->pipe_length, 3200);
  // A unit-selection channel takes 2 and 4 without a warning, so the 0 comes from the channel's
  // type.
  EXPECT_EQ(QNDREN_channel_set_phone_min_max(t.engine, id, 2, 4), 0);
}

TEST(QndrenChannel, SynthesisChannelsKeepTheirAccumulatedAudioAcrossVoicesOfOneRate) {
  QN_REQUIRE_EN_TPDB();
  enginetest::UselEngine t;
  ASSERT_EQ(t.load(0, {"anna", "en", "US", "16000"}), 1);
  ASSERT_EQ(t.load(1, {"beth", "en", "US", "16000"}), 2);
  ASSERT_EQ(t.load(2, {"carl", "en", "US", "48000"}), 3);
  int32_t id = QNDREN_engine_open_channel(t.engine, "", "", "anna", "");
  ASSERT_GT(id, 0);
  QNDREN_channel *ch = t.channel(id);
  ASSERT_NE(ch->abuf, nullptr);
  ASSERT_NE(ch->abuf_all, nullptr);
  EXPECT_EQ(QNDR_abuf_wav_srate(ch->abuf), 16000);
  EXPECT_EQ(QNDR_abuf_wav_srate(ch->abuf_all), 16000);
  // Some audio gathered so far.
  QNTP_doublearray *samples = QNTP_doublearray_new();
  // The number of samples is what matters: a size of 100 or 0 later tells kept audio from emptied
  // audio.
  for (int i = 0; i < 100; ++i) QNTP_doublearray_add(samples, i);
  QNDR_abuf_append_wav(ch->abuf_all, samples);
  QNTP_doublearray_delete(samples);
  QNDR_abuf *all = ch->abuf_all;
  // Another voice at the same rate keeps it; the phrase buffer is made anew.
  ASSERT_EQ(QNDREN_engine_change_voice(t.engine, id, "", "", "beth", ""), 1);
  // The same pointer and the same size together show that the buffer was neither replaced nor
  // emptied.
  EXPECT_EQ(ch->abuf_all, all);
  EXPECT_EQ(QNDR_abuf_wav_sz(ch->abuf_all), 100);
  EXPECT_EQ(QNDR_abuf_wav_srate(ch->abuf), 16000);
  // A voice at another rate does not.
  ASSERT_EQ(QNDREN_engine_change_voice(t.engine, id, "", "", "carl", ""), 1);
  EXPECT_EQ(ch->srate, 48000);
  // Samples of 16000 and 48000 cannot share one buffer, so the gathered audio is given up and the
  // buffer takes the new rate. Only rate and size are checked here, not whether the object is the
  // same.
  EXPECT_EQ(QNDR_abuf_wav_srate(ch->abuf_all), 48000);
  EXPECT_EQ(QNDR_abuf_wav_sz(ch->abuf_all), 0);
  EXPECT_EQ(QNDR_abuf_wav_srate(ch->abuf), 48000);
  // Installing or clearing the audio callback empties the accumulated audio.
  samples = QNTP_doublearray_new();
  QNTP_doublearray_add(samples, 1);
  QNDR_abuf_append_wav(ch->abuf_all, samples);
  QNTP_doublearray_delete(samples);
  ASSERT_EQ(QNDR_abuf_wav_sz(ch->abuf_all), 1);
  // A null user pointer is accepted along with the callback.
  ASSERT_EQ(QNDREN_engine_set_callback(t.engine, id, nullptr, no_audio), 1);
  EXPECT_EQ(QNDR_abuf_wav_sz(ch->abuf_all), 0);
}

}  // namespace
