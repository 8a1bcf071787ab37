/*
 * Checks how the engine's C functions answer at their edges: a null engine, unknown ids, freed
 * channel slots, searches with nothing asked for, and log levels taken from the environment. One
 * table of small lambdas pairs each function that takes an id with a test for its failure value,
 * and two tests run that table, first with no engine and then with a real one. The other tests
 * follow single rules through a short series of calls. Where a voice is needed, a voice file is
 * loaded with TP_ONLY first, because channels are opened on a loaded voice; such a voice accepts
 * text channels but no synthesis channel. Channel ids and voice indices both count from 1, so 0 is
 * an unknown id throughout.
 */
#include "engine/qndren_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "engine/qndren_channel.h"
#include "engine/qndren_internal.h"
#include "engine/qndren_lexicon.h"
#include "engine/qndren_speak.h"
#include "engine/qndren_voice.h"
#include "tests/common/log_capture.h"
#include "tests/engine/engine_fixture.h"

namespace {

using enginetest::TP_ONLY;
using qn::test::capture_log;
using qn::test::line_of;
using qn::test::ScopedLogLevel;
namespace lv = spdlog::level;

// Callbacks that do nothing. They give the setters a function that is not null, so a refusal can
// only come from the engine or the id and not from a missing callback.
void no_audio(QNDR_abuf *, void *) {}
void no_text(const char *, int32_t, void *) {}
void no_app(const char *, int32_t, void *) {}
void no_prosody(QNDR_spurt *, void *) {}
void no_audio_fn(QNDR_spurt *, QNDR_abuf *, void *) {}

// One row of the table: a function under test and how to recognise that it refused the id. The
// name is only used in the message of a failed check.
struct Call {
  const char *name;
  // True when the id is a voice index and not a channel id. The test with a real engine needs the
  // difference, since there index 1 is a loaded voice while channel 1 is closed.
  bool by_voice_index;
  // Returns true when the function refused as it should, so both tests expect true. The engine may
  // be null, and a row has to cope with that itself.
  std::function<bool(QNDREN_engine *, int32_t)> failed;  // the failure value for (engine, id)
};

// A null pointer does not count as empty. Rows that use this demand a real string of length 0, so
// a function that began to return null would fail them.
bool is_empty(const char *s) { return s && *s == 0; }

// Every engine function that takes an engine and a channel or voice id, with its failure value.
std::vector<Call> calls_with_ids() {
  int dummy = 0;
  void *user = &dummy;
  // A new row must compare with the failure value of its own function: 0, null, an empty string or
  // -1, depending on what it returns. The two opening functions that take a voice stand among the
  // channel functions but are marked as taking a voice index.
  return {
      {"QNDREN_channel_get", false, [](QNDREN_engine *e, int32_t id) { return !QNDREN_channel_get(e, id); }},
      {"QNDREN_channel_open", false, [](QNDREN_engine *e, int32_t id) { return QNDREN_channel_open(e, id) == 0; }},
      {"QNDREN_engine_channel_close", false,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_engine_channel_close(e, id) == 0; }},
      {"QNDREN_engine_open_channel_with_type_voice", true,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_engine_open_channel_with_type_voice(e, 3, id) == 0; }},
      {"QNDREN_engine_open_channel_with_voice", true,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_engine_open_channel_with_voice(e, id) == 0; }},
      {"QNDREN_engine_change_voice", false,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_engine_change_voice(e, id, "", "", "", "") == 0; }},
      {"QNDREN_engine_set_callback", false,
       [user](QNDREN_engine *e, int32_t id) { return QNDREN_engine_set_callback(e, id, user, no_audio) == 0; }},
      {"QNDREN_engine_clear_callback", false,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_engine_clear_callback(e, id) == 0; }},
      {"QNDREN_engine_set_text_callback", false,
       [user](QNDREN_engine *e, int32_t id) { return QNDREN_engine_set_text_callback(e, id, user, no_text) == 0; }},
      {"QNDREN_engine_clear_text_callback", false,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_engine_clear_text_callback(e, id) == 0; }},
      {"QNDREN_engine_set_application_callback", false,
       [user](QNDREN_engine *e, int32_t id) {
         return QNDREN_engine_set_application_callback(e, id, user, no_app) == 0;
       }},
      {"QNDREN_engine_clear_application_callback", false,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_engine_clear_application_callback(e, id) == 0; }},
      {"QNDREN_engine_get_channel_userdata", false,
       [](QNDREN_engine *e, int32_t id) { return !QNDREN_engine_get_channel_userdata(e, id); }},
      {"QNDREN_engine_get_channel_application_userdata", false,
       [](QNDREN_engine *e, int32_t id) { return !QNDREN_engine_get_channel_application_userdata(e, id); }},
      {"QNDREN_engine_channel_reset", false,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_engine_channel_reset(e, id) == 0; }},
      {"QNDREN_channel_get_orvanelle", false,
       [](QNDREN_engine *e, int32_t id) { return !QNDREN_channel_get_orvanelle(e, id); }},
      {"QNDREN_channel_get_orvanelle_hybrid", false,
       [](QNDREN_engine *e, int32_t id) { return !QNDREN_channel_get_orvanelle_hybrid(e, id); }},
      {"QNDREN_channel_get_dnnspurt", false,
       [](QNDREN_engine *e, int32_t id) { return !QNDREN_channel_get_dnnspurt(e, id); }},
      {"QNDREN_engine_chan_get_last_spurt_struct", false,
       [](QNDREN_engine *e, int32_t id) { return !QNDREN_engine_chan_get_last_spurt_struct(e, id); }},
      {"QNDREN_engine_chan_get_last_spurt", false,
       [](QNDREN_engine *e, int32_t id) { return !QNDREN_engine_chan_get_last_spurt(e, id); }},
      {"QNDREN_engine_chan_get_last_tpspurt", false,
       [](QNDREN_engine *e, int32_t id) { return !QNDREN_engine_chan_get_last_tpspurt(e, id); }},
      {"QNDREN_engine_chan_get_last_units", false,
       [](QNDREN_engine *e, int32_t id) { return !QNDREN_engine_chan_get_last_units(e, id); }},
      {"QNDREN_engine_channel_logger", false,
       [](QNDREN_engine *e, int32_t id) { return !QNDREN_engine_channel_logger(e, id); }},
      {"QNDREN_channel_get_voice_info", false,
       [](QNDREN_engine *e, int32_t id) { return is_empty(QNDREN_channel_get_voice_info(e, id, "VOICE_NAME")); }},
      {"QNDREN_channel_synth_get_type", false,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_channel_synth_get_type(e, id) == -1; }},
      {"QNDREN_channel_synth_type_usel", false,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_channel_synth_type_usel(e, id) == 0; }},
      {"QNDREN_channel_set_pipe_length", false,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_channel_set_pipe_length(e, id, 3200) == 0; }},
      {"QNDREN_channel_set_phone_min_max", false,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_channel_set_phone_min_max(e, id, 2, 4) == 0; }},
      {"QNDREN_engine_channel_set_prosody_function", false,
       [](QNDREN_engine *e, int32_t id) {
         return QNDREN_engine_channel_set_prosody_function(e, id, nullptr, no_prosody) == 0;
       }},
      {"QNDREN_engine_channel_set_audio_function", false,
       [](QNDREN_engine *e, int32_t id) {
         return QNDREN_engine_channel_set_audio_function(e, id, nullptr, no_audio_fn) == 0;
       }},
      {"QNDREN_channel_override_vocoder_type", false,
       [](QNDREN_engine *e, int32_t id) {
         // There is no return value to compare, so the row passes once the call comes back. What
         // it checks is that an unknown id or a null engine does no harm here.
         QNDREN_channel_override_vocoder_type(e, id, 1);
         return true;
       }},
      {"QNDREN_engine_channel_set_normaliser_tracing", false,
       [](QNDREN_engine *e, int32_t id) {
         QNDREN_engine_channel_set_normaliser_tracing(e, id, 1);
         return true;
       }},
      {"QNDREN_engine_load_channel_lexicon", false,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_engine_load_channel_lexicon(e, id, "x", "") == 0; }},
      {"QNDREN_engine_load_channel_pls", false,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_engine_load_channel_pls(e, id, "x", "") == 0; }},
      {"QNDREN_engine_load_channel_abbreviation", false,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_engine_load_channel_abbreviation(e, id, "x", "") == 0; }},
      {"QNDREN_engine_load_channel_pbreak", false,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_engine_load_channel_pbreak(e, id, "x") == 0; }},
      {"QNDREN_engine_chan_text_process", false,
       [](QNDREN_engine *e, int32_t id) {
         const char *out = QNDREN_engine_chan_text_process(e, id, "text", -1, 1);
         // The two failures differ: without an engine the answer is an empty string, with an
         // engine but no such channel it is null. The row therefore has to look at the engine
         // before it can judge the result.
         return e ? out == nullptr : is_empty(out);
       }},
      // Voice indices.
      {"QNDREN_engine_unload_voice", true,
       [](QNDREN_engine *e, int32_t id) {
         // The number of voices still loaded, unchanged.
         return QNDREN_engine_unload_voice(e, id) == (e ? QNDREN_engine_get_voice_count(e) : -1);
       }},
      {"QNDREN_engine_valid_voice_index", true,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_engine_valid_voice_index(e, id) == 0; }},
      {"QNDREN_engine_get_voice_info", true,
       [](QNDREN_engine *e, int32_t id) { return is_empty(QNDREN_engine_get_voice_info(e, id, "VOICE_NAME")); }},
      {"QNDREN_engine_get_audio_library_size", true,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_engine_get_audio_library_size(e, id) == 0; }},
      {"QNDREN_engine_get_audio_library_name", true,
       [](QNDREN_engine *e, int32_t id) { return is_empty(QNDREN_engine_get_audio_library_name(e, id, 0)); }},
      {"QNDREN_engine_get_audio_library_description", true,
       [](QNDREN_engine *e, int32_t id) {
         return is_empty(QNDREN_engine_get_audio_library_description(e, id, 0));
       }},
      {"QNDREN_engine_get_average_f0", true,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_engine_get_average_f0(e, id) == 0.0f; }},
      {"QNDREN_engine_get_stddev_f0", true,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_engine_get_stddev_f0(e, id) == 0.0f; }},
      {"QNDREN_engine_load_user_lexicon", true,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_engine_load_user_lexicon(e, id, "x") == 0; }},
      {"QNDREN_engine_load_user_abbreviations", true,
       [](QNDREN_engine *e, int32_t id) { return QNDREN_engine_load_user_abbreviations(e, id, "x") == 0; }},
  };
}

// Ids 1 and 2 would be plausible in a working engine, so the functions must look at the engine
// before they use the id. The functions that take no id are not in the table and are called one by
// one after the loop.
TEST(QndrenEngine, EveryFunctionAnswersItsFailureValueForANullEngine) {
  for (const Call &c : calls_with_ids())
    for (int32_t id : {-1, 0, 1, 2})
      EXPECT_TRUE(c.failed(nullptr, id)) << c.name << " id " << id;
  EXPECT_EQ(QNDREN_engine_open_channel(nullptr, "en", "US", "anna", "22050"), 0);
  EXPECT_EQ(QNDREN_engine_open_channel_with_type(nullptr, 3, "", "", "", ""), 0);
  EXPECT_EQ(QNDREN_engine_open_default_channel(nullptr), 0);
  EXPECT_EQ(QNDREN_engine_load_voice(nullptr, "/tmp/x", nullptr, 4), 0);
  EXPECT_EQ(QNDREN_engine_get_voice_count(nullptr), 0);
  EXPECT_EQ(QNDREN_engine_get_max_voice_index(nullptr), 0);
  // Channel, voice and engine are all null in these calls, so they show only that null is refused,
  // not which argument is looked at first.
  EXPECT_EQ(QNDREN_channel_new(nullptr, nullptr, 3), 0);
  EXPECT_EQ(QNDREN_channel_set_voice(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(QNDREN_channel_set_prosody_function(nullptr, nullptr, no_prosody), 0);
  EXPECT_EQ(QNDREN_channel_set_audio_function(nullptr, nullptr, no_audio_fn), 0);
  EXPECT_EQ(QNDREN_channel_spurt(nullptr), nullptr);
  // These four return nothing; the test only needs them to come back when given null, as cleanup
  // code may call them for objects that were never made.
  QNDREN_channel_set_abuf_append(nullptr, 1);
  QNDREN_channel_delete(nullptr);
  QNDREN_voice_delete(nullptr);
  QNDREN_engine_delete(nullptr);
  // The failure value is -1 and not 0, the same as for QNDREN_channel_synth_get_type in the table.
  EXPECT_EQ(QNDREN_voice_synthtype(nullptr), -1);
  EXPECT_EQ(QNDREN_load_paramdb_htsc(nullptr), nullptr);
  EXPECT_EQ(QNDREN_load_paramdb_hycost(nullptr), nullptr);
}

// An id can be unknown in several ways: negative, 0, a slot that was closed, one past the last
// slot, or far beyond it. The list -7, 0, 1, 2, 1000 has one of each for channels.
TEST(QndrenEngine, EveryFunctionAnswersItsFailureValueForUnknownIds) {
  QN_REQUIRE_EN_TPDB();
  enginetest::Engine engine;
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(QNDREN_engine_load_voice(engine, enginetest::en_tpdb().c_str(), nullptr, TP_ONLY), 1);
  // The voice was loaded for text only, so the channel type must be one it accepts. Type 3 is;
  // type 2 would be refused and leave no slot to close.
  int32_t id = QNDREN_engine_open_channel_with_type_voice(engine, 3, 1);
  ASSERT_EQ(id, 1);
  ASSERT_EQ(QNDREN_engine_channel_close(engine, id), 1);  // slot 1 exists, empty
  // Channel ids: slot 1 exists but is closed. Voice indices: 1 holds the voice.
  for (const Call &c : calls_with_ids())
    for (int32_t unknown : {-7, 0, 1, 2, 1000})
      if (!c.by_voice_index || unknown != 1) {
        // All rows share this engine, so each refusal must also leave it unchanged. If an opening
        // function accepted voice index 2, the new channel would take the free slot 1, and later
        // channel rows would find id 1 open. Leaving out voice index 1 also keeps the unload row
        // from removing the voice the other rows rely on.
        EXPECT_TRUE(c.failed(engine, unknown)) << c.name << " id " << unknown;
      }
}

// Opens give 1, 2, 3; after 2 is closed the next open gets 2 again, and only the one after that
// extends the table to 4. An id can thus come to mean another channel once its first one is
// closed.
TEST(QndrenEngine, ChannelIdsTakeTheLowestFreeSlot) {
  QN_REQUIRE_EN_TPDB();
  enginetest::Engine engine;
  ASSERT_EQ(QNDREN_engine_load_voice(engine, enginetest::en_tpdb().c_str(), nullptr, TP_ONLY), 1);
  EXPECT_EQ(QNDREN_engine_open_channel_with_type_voice(engine, 3, 1), 1);
  EXPECT_EQ(QNDREN_engine_open_channel_with_type_voice(engine, 1, 1), 2);
  EXPECT_EQ(QNDREN_engine_open_channel_with_type_voice(engine, 4, 1), 3);
  EXPECT_EQ(QNDREN_engine_channel_close(engine, 2), 1);
  EXPECT_EQ(QNDREN_engine_channel_close(engine, 2), 0);  // closing twice is harmless
  EXPECT_FALSE(QNDREN_channel_open(engine, 2));
  EXPECT_EQ(QNDREN_engine_open_channel_with_type_voice(engine, 5, 1), 2);
  EXPECT_EQ(QNDREN_engine_open_channel_with_type_voice(engine, 3, 1), 4);
  // Five opens and one close so far, but four slots, because the fourth open went into the freed
  // slot.
  EXPECT_EQ(QNTP_voidparray_sz(engine->channels), 4u);
  // Id 0 is no slot and 5 is one past the last; both must give null and not reach outside the
  // table.
  EXPECT_EQ(QNDREN_channel_get(engine, 0), nullptr);
  EXPECT_EQ(QNDREN_channel_get(engine, 5), nullptr);
  for (int32_t id = 1; id <= 4; ++id) {
    ASSERT_NE(QNDREN_channel_get(engine, id), nullptr);
    // The id stored in the channel must match its slot, also for slot 2, which has been used
    // twice.
    EXPECT_EQ(QNDREN_channel_get(engine, id)->id, id);
    EXPECT_TRUE(QNDREN_channel_open(engine, id));
  }
  // The table never shrinks.
  for (int32_t id = 4; id >= 1; --id) EXPECT_EQ(QNDREN_engine_channel_close(engine, id), 1);
  // All four channels are closed, yet the slots stay. The next open fills slot 1 and does not add
  // a fifth.
  EXPECT_EQ(QNTP_voidparray_sz(engine->channels), 4u);
  EXPECT_EQ(QNDREN_engine_open_channel_with_type_voice(engine, 3, 1), 1);
}

TEST(QndrenEngine, OpeningByEmptySearchTakesTheDefaultVoice) {
  QN_REQUIRE_EN_TPDB();
  enginetest::Engine engine;
  // With no voice loaded there is no default to fall back on, so the open fails.
  EXPECT_EQ(QNDREN_engine_open_channel_with_type(engine, 3, nullptr, nullptr, nullptr, nullptr), 0);
  std::string a = enginetest::en_tpdb(), b = enginetest::other_spelling(a);
  ASSERT_EQ(QNDREN_engine_load_voice(engine, a.c_str(), nullptr, TP_ONLY), 1);
  // The second path becomes voice 2 and does not reuse voice 1, which gives the search two voices
  // to choose between.
  ASSERT_EQ(QNDREN_engine_load_voice(engine, b.c_str(), nullptr, TP_ONLY), 2);
  // Null and empty strings are mixed here, and both mean that nothing is asked for. Voice 2 is
  // chosen because it was loaded last.
  int32_t id = QNDREN_engine_open_channel_with_type(engine, 3, nullptr, "", nullptr, "");
  ASSERT_EQ(id, 1);
  EXPECT_EQ(QNDREN_channel_get(engine, id)->voice, engine->voices.get_voice(2).get());
  // The latest load, even a reused one, is the default.
  ASSERT_EQ(QNDREN_engine_load_voice(engine, a.c_str(), nullptr, TP_ONLY), 1);
  // Voice 1 is now the default although voice 2 has the higher index, so the order of loading
  // decides and not the index.
  id = QNDREN_engine_open_channel_with_type(engine, 3, "", "", "", "");
  EXPECT_EQ(QNDREN_channel_get(engine, id)->voice, engine->voices.get_voice(1).get());
  // A text-only voice takes no synthesis channel: nothing opens, no slot is taken.
  EXPECT_EQ(QNDREN_engine_open_default_channel(engine), 0);
  EXPECT_EQ(QNDREN_engine_open_channel(engine, "", "", "", ""), 0);
  EXPECT_EQ(QNDREN_engine_open_channel_with_voice(engine, 1), 0);
  EXPECT_EQ(QNDREN_engine_open_channel_with_type_voice(engine, 2, 1), 0);
  // Still the two text channels opened above: a refused open must not leave an empty slot behind,
  // or later ids would shift.
  EXPECT_EQ(QNTP_voidparray_sz(engine->channels), 2u);
  // Channel types outside 0 to 5.
  EXPECT_EQ(QNDREN_engine_open_channel_with_type_voice(engine, 6, 1), 0);
  EXPECT_EQ(QNDREN_engine_open_channel_with_type_voice(engine, -1, 1), 0);
  EXPECT_EQ(QNTP_voidparray_sz(engine->channels), 2u);
}

TEST(QndrenEngine, TheRateTextIsDecimalAndEmptyMeansAny) {
  QN_REQUIRE_EN_TPDB();
  // The engine is created inside the captured function, so its loggers come into being while the
  // trace level is in force. The checks on the collected text follow after it.
  std::string log = capture_log("ENG=trace", [] {
    enginetest::Engine engine;
    ASSERT_EQ(QNDREN_engine_load_voice(engine, enginetest::en_tpdb().c_str(), nullptr, TP_ONLY), 1);
    EXPECT_EQ(qn::eng::search_voice(engine, "", "", "", ""), 1);
    // The voice is still found although the rate does not match, as the log lines checked below
    // show. A different rate alone does not rule out the only voice.
    EXPECT_EQ(qn::eng::search_voice(engine, "", "", "", "22050"), 1);
    EXPECT_EQ(qn::eng::search_voice(engine, "", "", "", nullptr), 1);
  });
  EXPECT_NE(log.find(line_of("ENG.VoiceManager", "trace", "searching for '' '' '' '22050'")), std::string::npos)
      << log;
  // The text '22050' has become the number 22050, here compared with a rate of 0. Reading it in
  // another base or cutting it short would change this line.
  EXPECT_NE(log.find(line_of("ENG.VoiceManager", "trace", "same rates do not match: 22050, 0")), std::string::npos);
  // An empty or null rate must stay empty in the search. Turned into a number it would appear as
  // '0' and ask for a rate of 0 instead of any rate.
  EXPECT_EQ(log.find("searching for '' '' '' '0'"), std::string::npos);
}

// Fixed numbers, so a change of version has to be made here as well.
TEST(QndrenEngine, VersionsAre6_1_0) {
  EXPECT_EQ(QNDREN_major_version(), 6);
  EXPECT_EQ(QNDREN_minor_version(), 1);
  EXPECT_EQ(QNDREN_revision_number(), 0);
}

TEST(QndrenEngine, ANewEngineHasItsChunkSizeAndSaysSo) {
  // The fixture starts without an engine, because the message under test is logged during
  // creation. An engine made by the fixture itself would have logged it before the capture began.
  enginetest::Engine engine(nullptr);
  std::string log = capture_log("ENGINE=info", [&] { engine.e = QNDREN_engine_new(); });
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->chunk_size, 512);
  EXPECT_EQ(QNTP_voidparray_sz(engine->channels), 0u);
  EXPECT_EQ(engine->voices.count(), 0);
  // This name is what the entries of QNDR_LOG_LEVEL are matched against, as the next test shows.
  EXPECT_EQ(engine->logger->name(), "ENGINE");
  EXPECT_NE(log.find(line_of("ENGINE", "info", "an engine has been created")), std::string::npos) << log;
}

TEST(QndrenEngine, LoggerLevelsComeFromQNDR_LOG_LEVEL) {
  QN_REQUIRE_EN_TPDB();
  // The setting is a list separated by commas. An entry name=level applies to loggers whose name
  // begins with that name; a bare level is the default for the rest, and without one the default
  // is critical. In "CHAN.2=err,VOICE=info,off" channel 2 gets err, the voice info, and the
  // engine, the manager and channel 1 get off. An unknown level such as "verbose" gives critical
  // to the logger it names, not the default beside it. Naming ENG.VoiceManager has no effect,
  // since the manager takes the level of its parent ENG.
  const struct {
    const char *env;  // nullptr: unset
    lv::level_enum engine, manager, voice, chan1, chan2;
  } cases[] = {
      {nullptr, lv::critical, lv::critical, lv::critical, lv::critical, lv::critical},
      {"debug", lv::debug, lv::debug, lv::debug, lv::debug, lv::debug},
      {"ENGINE=info", lv::info, lv::critical, lv::critical, lv::critical, lv::critical},
      // The prefix ENG begins ENGINE too; the voice manager is the child of ENG.
      {"ENG=trace,warn", lv::trace, lv::trace, lv::warn, lv::warn, lv::warn},
      {"CHAN.1=debug", lv::critical, lv::critical, lv::critical, lv::debug, lv::critical},
      {"CHAN.2=err,VOICE=info,off", lv::off, lv::off, lv::info, lv::off, lv::err},
      {"ENG.VoiceManager=trace", lv::critical, lv::critical, lv::critical, lv::critical, lv::critical},
      {"ENGINE=verbose,error", lv::critical, lv::err, lv::err, lv::err, lv::err},
  };
  for (const auto &c : cases) {
    // Set before the engine is built, so that the engine, voice and channel loggers are all
    // created under this setting. Being declared first, it also outlives the engine of this round.
    ScopedLogLevel scoped(c.env);
    testing::internal::CaptureStderr();
    enginetest::Engine engine;
    ASSERT_EQ(QNDREN_engine_load_voice(engine, enginetest::en_tpdb().c_str(), nullptr, TP_ONLY), 1);
    ASSERT_EQ(QNDREN_engine_open_channel_with_type_voice(engine, 3, 1), 1);
    // Two channels are needed to show that an entry for CHAN.1 or CHAN.2 reaches only the channel
    // it names.
    ASSERT_EQ(QNDREN_engine_open_channel_with_type_voice(engine, 3, 1), 2);
    testing::internal::GetCapturedStderr();
    // A null C string must not be written to a stream, so the unset case gets a printable name for
    // the failure messages.
    const char *env = c.env ? c.env : "(unset)";
    EXPECT_EQ(engine->logger->level(), c.engine) << env;
    EXPECT_EQ(engine->voices.logger()->level(), c.manager) << env;
    EXPECT_EQ(engine->voices.get_voice(1)->logger->level(), c.voice) << env;
    EXPECT_EQ(QNDREN_channel_get(engine, 1)->logger->level(), c.chan1) << env;
    EXPECT_EQ(QNDREN_channel_get(engine, 2)->logger->level(), c.chan2) << env;
    // The text-model channel hangs below its engine channel and follows its level.
    EXPECT_EQ(QNDREN_channel_get(engine, 1)->text_channel->logger()->name(), "CHAN.1.TP");
    EXPECT_EQ(QNDREN_channel_get(engine, 1)->text_channel->logger()->level(), c.chan1) << env;
  }
}

}  // namespace
