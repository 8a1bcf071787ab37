/*
 * Runs voices through their whole life in an engine: loading from a data base file, questions
 * about the loaded record, channels opened on it, and unloading. A load answers an index counted
 * from 1, or 0 when it failed, and the tests use that index both to fetch the voice record behind
 * the engine and to ask the same facts through the public calls, so the two views are held against
 * each other. Text processing data alone, a small voice saved into a file and voices made by a
 * fixture feed the loads. Some tests go below the engine, calling the loader directly or replacing
 * it, to reach failures that a good file does not give.
 */
#include "engine/qndren_voice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "audio/qndr_abuf.h"
#include "audio/qndr_abuf_library.h"
#include "engine/qndren_channel.h"
#include "engine/qndren_internal.h"
#include "tests/common/log_capture.h"
#include "tests/engine/engine_fixture.h"
#include "tests/voiceimage/voiceimage_fixture.h"
#include "textdata/qntp_tpdb_io.h"
#include "voiceimage/qndr_voice_image.h"

namespace {

using enginetest::TP_ONLY;
using qn::test::capture_log;
using qn::test::line_of;

TEST(QndrenVoice, TextProcessingDataAloneMakesAVoiceOfSynthesisTypeNone) {
  QN_REQUIRE_EN_TPDB();
  enginetest::Engine engine;
  // The load has to run inside the captured call, because its log line is checked afterwards.
  std::string log = capture_log("VOICE=info", [&] {
    ASSERT_EQ(QNDREN_engine_load_voice(engine, enginetest::en_tpdb().c_str(), nullptr, TP_ONLY), 1);
  });
  EXPECT_NE(log.find(line_of("VOICE", "info", "loading new voice from TPDB")), std::string::npos) << log;
  auto voice = engine->voices.get_voice(1);
  ASSERT_TRUE(voice);
  // With no unit-selection voice taken, the record keeps its starting state: no synthesis type,
  // null voices and name, rate 0. This is still a good load, as load_error stays 0.
  EXPECT_EQ(QNDREN_voice_synthtype(voice.get()), QNDREN_SYNTH_NONE);
  EXPECT_EQ(voice->prosody_type, QNDREN_PROSODY_RAW);
  EXPECT_EQ(voice->main, nullptr);
  EXPECT_EQ(voice->hybrid, nullptr);
  EXPECT_EQ(voice->dnnvoice, nullptr);
  EXPECT_EQ(voice->dnnprosody, nullptr);
  EXPECT_EQ(voice->name, nullptr);
  EXPECT_EQ(voice->srate, 0);
  EXPECT_EQ(voice->config, nullptr);
  EXPECT_EQ(voice->load_error, 0);
  ASSERT_NE(voice->tpdb, nullptr);
  EXPECT_STREQ(QNTP_tpdb_filename(voice->tpdb), enginetest::en_tpdb().c_str());
  EXPECT_EQ(voice->logger->name(), "VOICE");
  EXPECT_EQ(QNDREN_engine_get_voice_count(engine), 1);
  EXPECT_EQ(QNDREN_engine_get_max_voice_index(engine), 1);
  EXPECT_EQ(QNDREN_engine_valid_voice_index(engine, 1), 1);
  // The record's name is null here, yet the engine answers an empty text. Callers can use the
  // result as a string without a null check, even when they pass a null key.
  EXPECT_STREQ(QNDREN_engine_get_voice_info(engine, 1, "VOICE_NAME"), "");
  EXPECT_STREQ(QNDREN_engine_get_voice_info(engine, 1, nullptr), "");
  EXPECT_EQ(QNDREN_engine_get_audio_library_size(engine, 1), 0);
  EXPECT_STREQ(QNDREN_engine_get_audio_library_name(engine, 1, 0), "");
  EXPECT_FLOAT_EQ(QNDREN_engine_get_average_f0(engine, 1), 0.0f);
  EXPECT_EQ(QNDREN_load_paramdb_htsc(voice->tpdb), nullptr);
  EXPECT_EQ(QNDREN_load_paramdb_hycost(voice->tpdb), nullptr);
}

// An empty configuration path counts as not given: voice 1 is loaded with "" and its config stays
// null, while voice 2 gets a real path and keeps it.
TEST(QndrenVoice, TheConfigurationPathIsKeptOnlyWhenGiven) {
  QN_REQUIRE_EN_TPDB();
  qntest::TempFile config("voiceconfig");
  ASSERT_TRUE(qntest::write_file(config.path, "<config/>\n"));
  enginetest::Engine engine;
  // Both paths lead to the same data base, but the second is spelled differently, and its load
  // gets an index of its own, 2.
  std::string a = enginetest::en_tpdb(), b = enginetest::other_spelling(a);
  ASSERT_EQ(QNDREN_engine_load_voice(engine, a.c_str(), "", TP_ONLY), 1);
  ASSERT_EQ(QNDREN_engine_load_voice(engine, b.c_str(), config.c_str(), TP_ONLY), 2);
  EXPECT_EQ(engine->voices.get_voice(1)->config, nullptr);
  ASSERT_NE(engine->voices.get_voice(2)->config, nullptr);
  EXPECT_STREQ(engine->voices.get_voice(2)->config, config.c_str());
  // The loader on its own never answers null; a file that does not open is its load error.
  QNDREN_voice *v = QNDREN_voice_load_tpdb(nullptr, config.c_str(), "/nonexistent/x.tpdb", TP_ONLY);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->load_error, 1);
  EXPECT_EQ(v->tpdb, nullptr);
  // A record with a load error still belongs to the caller of the loader and has to be deleted
  // like a good one.
  QNDREN_voice_delete(v);
  v = QNDREN_voice_load_tpdb(nullptr, nullptr, a.c_str(), TP_ONLY);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->load_error, 0);
  QNDREN_voice_delete(v);
}

// The English data base holds no unit-selection voice, so each of the load types 0 to 3, which ask
// for one, must fail as a whole: index 0, no voice counted and an error that names the file.
TEST(QndrenVoice, AskingForAUnitSelectionVoiceThatIsNotThereFails) {
  QN_REQUIRE_EN_TPDB();
  for (int32_t type : {0, 1, 2, 3}) {
    enginetest::Engine engine(nullptr);
    // Starts at -1 so that the 0 checked below can only have come from the load itself.
    int32_t index = -1;
    // The setting for ENG also reaches the logger ENG.VoiceManager beneath it, which writes the
    // error looked for below. The engine is created inside the capture too, which is why the
    // fixture starts out with a null engine.
    std::string log = capture_log("ENG=info", [&] {
      engine.e = QNDREN_engine_new();
      index = QNDREN_engine_load_voice(engine, enginetest::en_tpdb().c_str(), nullptr, type);
    });
    EXPECT_EQ(index, 0) << type;
    EXPECT_EQ(QNDREN_engine_get_voice_count(engine), 0);
    EXPECT_NE(log.find(line_of("ENG.VoiceManager", "error", "could not load voice from: " + enginetest::en_tpdb())),
              std::string::npos)
        << log;
  }
}

// A voice file made of the English data base and a small unit-selection voice built in memory
// and saved: the engine loads it by every load type, and reads its header without loading it.
TEST(QndrenVoice, AUnitSelectionVoiceOfTheFileLoadsByEveryLoadType) {
  QN_REQUIRE_EN_TPDB();
  qntest::TempFile payload{"usel"}, voicefile{"voicefile"};
  QNDR_voice *built = vitest::built_voice();
  ASSERT_EQ(QNDR_save_voice(built, payload.c_str()), 1);
  // The built voice is gone before any load, so whatever the engine reports below was read back
  // from the file.
  QNDR_voice_delete(built);
  // Puts the saved payload into the English data base under the object name MAIN and writes the
  // result to the voice file. The loads need both parts, the text processing data and the voice.
  ASSERT_EQ(QNTP_tpdb_obj_modify(payload.c_str(), "TPOBJ_USELVOICE:MAIN", enginetest::en_tpdb().c_str(),
                                 voicefile.c_str()),
            QNTP_TPDB_MODIFY_DONE);
  // The mapped load reads the image in place where it lies on a 4-byte boundary of the file,
  // and leaves the unit audio in the file where it does not.
  FILE *f = std::fopen(voicefile.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Where the object lands depends on the data base in front of it, so the test works out the
  // alignment instead of assuming it. An offset of 1020 gives 1024 % 4 = 0 and can be mapped; 1022
  // gives 1026 % 4 = 2 and cannot.
  const bool mappable = (QNTP_tpdb_io_offset(f, "TPOBJ_USELVOICE:MAIN") + 4) % 4 == 0;
  std::fclose(f);
  for (int32_t type : {0, 1, 2, 3}) {
    // A new engine for each load type, so the index is 1 every time and no voice of an earlier
    // round is around.
    enginetest::Engine engine;
    ASSERT_EQ(QNDREN_engine_load_voice(engine, voicefile.c_str(), nullptr, type), 1) << type;
    QNDREN_voice *v = engine->voices.get_voice(1).get();
    ASSERT_NE(v->main, nullptr);
    EXPECT_EQ(v->hybrid, nullptr);
    EXPECT_EQ(QNDR_voice_error_type(v->main), 0);
    // The conditional takes the whole chain of alternatives as its condition. Type 0 gives 0,
    // types 1 and 2 give 1, and type 3 gives 1 only when the image is not aligned; in that case
    // the memmap flag on the next line is 0.
    EXPECT_EQ(v->main->audio_in_file, type == 1 || type == 2 || (type == 3 && !mappable) ? 1 : 0);
    EXPECT_EQ(QNDR_voice_data_memmap(v->main), type == 3 && mappable ? 1 : 0);
    EXPECT_EQ(QNDREN_voice_synthtype(v), QNDREN_SYNTH_USEL);
    EXPECT_STREQ(v->name, "tiny");
    EXPECT_EQ(v->srate, 16000);
    EXPECT_STREQ(QNDREN_engine_get_voice_info(engine, 1, "VOICE_ID"), "tny1");
    // The expected mean is 0.25 * 11 + 1 = 3.75.
    EXPECT_FLOAT_EQ(QNDREN_engine_get_average_f0(engine, 1), 0.25f * 11 + 1.0f);
    EXPECT_EQ(QNDREN_engine_get_audio_library_size(engine, 1), 1);
    EXPECT_STREQ(QNDREN_engine_get_audio_library_description(engine, 1, 0), "a short chime");
  }
  // This call takes a path and no engine. The text it returns is newly allocated and is released
  // with free.
  char *name = QNDREN_engine_get_voice_file_info(voicefile.c_str(), "VOICE_NAME");
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "tiny");
  std::free(name);
}

// The named types run from -1 to 3. The cases -2 and 4 lie just outside at either end and give an
// empty text, not null. The name array begins with the name of type -1, so a type is not its own
// index there.
TEST(QndrenVoice, SynthesisTypeNamesByValue) {
  const struct {
    int32_t type;
    const char *name;
  } cases[] = {{-2, ""}, {-1, "NONE"}, {0, "USEL"}, {1, "DNNPROS"},
               {2, "DNN"}, {3, "EXTERNAL"}, {4, ""},  {1000, ""}};
  for (const auto &c : cases) EXPECT_STREQ(QNDREN_get_synthtype_name(c.type), c.name) << c.type;
  EXPECT_STREQ(QNDREN_SYNTH_TYPE_NAMES[0], "NONE");
}

TEST(QndrenVoice, HeaderValuesOfAFileWithoutAUnitSelectionVoiceAreNewEmptyTexts) {
  // A path that does not open and a null path are treated alike: each gives an allocated empty
  // text that the caller still has to free.
  const char *files[] = {"/nonexistent/qn_voice.tpdb", nullptr};
  for (const char *file : files) {
    char *value = QNDREN_engine_get_voice_file_info(file, "VOICE_NAME");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "");
    std::free(value);
  }
  // A plain condition and not the skip macro, so the two cases above also run where the English
  // data base is absent.
  if (!enginetest::en_tpdb().empty()) {
    char *value = QNDREN_engine_get_voice_file_info(enginetest::en_tpdb().c_str(), "VOICE_NAME");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "");
    std::free(value);
  }
}

TEST(QndrenVoice, UnloadingAVoiceClosesItsChannelsAndNoOthers) {
  QN_REQUIRE_EN_TPDB();
  enginetest::Engine engine;
  std::string a = enginetest::en_tpdb(), b = enginetest::other_spelling(a);
  ASSERT_EQ(QNDREN_engine_load_voice(engine, a.c_str(), nullptr, TP_ONLY), 1);
  ASSERT_EQ(QNDREN_engine_load_voice(engine, b.c_str(), nullptr, TP_ONLY), 2);
  // Channels 1 and 3 are opened on voice 1 and channel 2 on voice 2, with a different type each.
  // Unloading voice 1 must therefore close the channels on both sides of channel 2 and leave that
  // one open.
  ASSERT_EQ(QNDREN_engine_open_channel_with_type_voice(engine, 3, 1), 1);
  ASSERT_EQ(QNDREN_engine_open_channel_with_type_voice(engine, 4, 2), 2);
  ASSERT_EQ(QNDREN_engine_open_channel_with_type_voice(engine, 1, 1), 3);
  // The answer matches the number of voices still loaded: 1 here, 1 again for the indexes that
  // hold nothing, and 0 once voice 2 goes as well.
  EXPECT_EQ(QNDREN_engine_unload_voice(engine, 1), 1);
  EXPECT_FALSE(QNDREN_channel_open(engine, 1));
  EXPECT_TRUE(QNDREN_channel_open(engine, 2));
  EXPECT_FALSE(QNDREN_channel_open(engine, 3));
  EXPECT_EQ(QNDREN_engine_get_voice_count(engine), 1);
  EXPECT_FALSE(QNDREN_engine_valid_voice_index(engine, 1));
  // Unloading an index that holds nothing closes nothing.
  EXPECT_EQ(QNDREN_engine_unload_voice(engine, 1), 1);
  EXPECT_EQ(QNDREN_engine_unload_voice(engine, 7), 1);
  EXPECT_TRUE(QNDREN_channel_open(engine, 2));
  // The channel still speaks on its voice.
  EXPECT_NE(std::string(QNDREN_engine_chan_get_last_tpspurt(engine, 2)), "x");
  EXPECT_EQ(QNDREN_engine_unload_voice(engine, 2), 0);
  EXPECT_FALSE(QNDREN_channel_open(engine, 2));
  // An index whose voice was unloaded no longer opens a channel; the answer is 0.
  EXPECT_EQ(QNDREN_engine_open_channel_with_type_voice(engine, 3, 2), 0);
}

// A loader that throws must not take the caller down: the engine turns the exception into index 0
// and an error line with the path. The three kinds are a standard error with a message, a failed
// allocation and a plain int, which a handler for std::exception alone would let through.
TEST(QndrenVoice, WhatTheLoaderThrowsStopsAtTheEngine) {
  QN_REQUIRE_EN_TPDB();
  enginetest::Engine engine(nullptr);
  capture_log("ENGINE=error", [&] { engine.e = QNDREN_engine_new(); });
  const std::string tpdb = enginetest::en_tpdb();
  const char *path = tpdb.c_str();
  for (int kind = 0; kind < 3; ++kind) {
    engine->voices.set_loader([kind](QNTP_tpdb *tpdb, const std::string &, const std::string &,
                                     int32_t) -> QNDREN_voice * {
      QNTP_tpdb_delete(tpdb);
      if (kind == 0) throw std::runtime_error("the model does not read");
      if (kind == 1) throw std::bad_alloc();
      throw 7;
    });
    int32_t index = -1;
    std::string log = capture_log("ENGINE=error", [&] { index = QNDREN_engine_load_voice(engine, path, nullptr, 4); });
    EXPECT_EQ(index, 0);
    EXPECT_NE(log.find(std::string("[ENGINE] [error] loading a voice from ") + path + " failed"),
              std::string::npos)
        << log;
    // Only the first kind carries a text of the test's own, so only there is the message looked
    // for in the log.
    if (kind == 0) {
      EXPECT_NE(log.find("the model does not read"), std::string::npos);
    }
  }
  EXPECT_EQ(QNDREN_engine_get_voice_count(engine), 0);
  // The engine goes on as before.
  engine->voices.set_loader([](QNTP_tpdb *tpdb, const std::string &config, const std::string &p,
                               int32_t type) {
    return qn::eng::load_voice_from_tpdb(tpdb, config.c_str(), p.c_str(), type);
  });
  EXPECT_EQ(QNDREN_engine_load_voice(engine, path, nullptr, TP_ONLY), 1);
}

TEST(QndrenVoice, AUnitSelectionVoiceGivesTheVoiceItsNameRateAndTypes) {
  QN_REQUIRE_EN_TPDB();
  enginetest::UselEngine t;
  ASSERT_EQ(t.load(0, {"anna", "en", "US", "22050"}), 1);
  QNDREN_voice *v = t.voice(1);
  ASSERT_NE(v->main, nullptr);
  EXPECT_EQ(v->hybrid, nullptr);
  EXPECT_STREQ(v->name, "anna");
  // The header holds the rate as text, "22050"; the record holds it as a number, and the info call
  // below gives the text back.
  EXPECT_EQ(v->srate, 22050);
  EXPECT_EQ(QNDREN_voice_synthtype(v), QNDREN_SYNTH_USEL);
  EXPECT_EQ(v->prosody_type, QNDREN_PROSODY_RAW);
  EXPECT_STREQ(QNDREN_engine_get_voice_info(t.engine, 1, "VOICE_NAME"), "anna");
  EXPECT_STREQ(QNDREN_engine_get_voice_info(t.engine, 1, "SAMPLE_RATE"), "22050");
  EXPECT_STREQ(QNDREN_engine_get_voice_info(t.engine, 1, "LANGUAGE_CODE_ISO"), "en");
  EXPECT_STREQ(QNDREN_engine_get_voice_info(t.engine, 1, "NO_SUCH_KEY"), "");
  // The raw prosody of a voice being built is all zero.
  EXPECT_FLOAT_EQ(QNDREN_engine_get_average_f0(t.engine, 1), 0.0f);
  EXPECT_FLOAT_EQ(QNDREN_engine_get_stddev_f0(t.engine, 1), 0.0f);
  EXPECT_EQ(QNDREN_engine_get_audio_library_size(t.engine, 1), 0);
  EXPECT_STREQ(QNDREN_engine_get_audio_library_name(t.engine, 1, 0), "");
  // The audio library of the unit-selection voice.
  QNDR_abuf *chime = QNDR_abuf_new(22050);
  // Adding answers a position counted from 1, while the queries count from 0: the bell is added as
  // 2 and read at index 1. Index 2 is then one past the end and -1 lies before the start, and both
  // give empty texts.
  EXPECT_EQ(QNDR_abuf_library_add(v->main, chime, "chime", -1, "a short chime", -1), 1);
  EXPECT_EQ(QNDR_abuf_library_add(v->main, chime, "bell", -1, "a bell", -1), 2);
  QNDR_abuf_delete(chime);
  EXPECT_EQ(QNDREN_engine_get_audio_library_size(t.engine, 1), 2);
  EXPECT_STREQ(QNDREN_engine_get_audio_library_name(t.engine, 1, 1), "bell");
  EXPECT_STREQ(QNDREN_engine_get_audio_library_description(t.engine, 1, 0), "a short chime");
  EXPECT_STREQ(QNDREN_engine_get_audio_library_name(t.engine, 1, 2), "");
  EXPECT_STREQ(QNDREN_engine_get_audio_library_description(t.engine, 1, -1), "");
  // With a hybrid voice beside it.
  ASSERT_EQ(t.load(1, {"beth", "en", "GB", "16000", "opus", 0, true}), 2);
  ASSERT_NE(t.voice(2)->hybrid, nullptr);
  EXPECT_STREQ(QNDR_voice_header_keyval(QNDR_voice_get_header(t.voice(2)->hybrid), "VOICE_NAME", -1),
               "HYBRID");
}

TEST(QndrenVoice, TheVoiceKeepsItsOwnIpaPhoneSetMadeOnceAtLoading) {
  QN_REQUIRE_EN_TPDB();
  enginetest::UselEngine t;
  ASSERT_EQ(t.load(0, {"anna", "en", "US", "16000"}), 1);
  QNDREN_voice *v = t.voice(1);
  ASSERT_NE(v->ipa, nullptr);
  // The record and its main voice hold the same phone set by pointer, not two equal ones.
  EXPECT_EQ(QNDR_voice_ipa_phoneset(v->main), v->ipa);
  EXPECT_GT(QNTP_phoneset_nr_phones(v->ipa), 0);
  // A channel's pronunciation stage has a phone set of its own; binding does not lend it.
  int32_t id = QNDREN_engine_open_channel_with_voice(t.engine, 1);
  ASSERT_GT(id, 0);
  QNTP_phoneset *channel_ipa = QNTP_tpc_get_ipa(t.channel(id)->tpc);
  EXPECT_NE(channel_ipa, nullptr);
  EXPECT_NE(channel_ipa, v->ipa);
  EXPECT_EQ(QNDR_voice_ipa_phoneset(v->main), v->ipa);
  // Closing the channel ends its own phone set. Had binding lent that set to the voice, the
  // pointer read below would now be dangling.
  ASSERT_EQ(QNDREN_engine_channel_close(t.engine, id), 1);
  // The voice outlives the channel and still reads its phone set.
  EXPECT_EQ(QNDR_voice_ipa_phoneset(v->main), v->ipa);
  EXPECT_GT(QNTP_phoneset_nr_phones(QNDR_voice_ipa_phoneset(v->main)), 0);
  // The closed channel's number is free again, and the next channel opened gets it.
  EXPECT_EQ(QNDREN_engine_open_channel_with_voice(t.engine, 1), id);
}

TEST(QndrenVoice, VoicesThatCannotBeRenderedFailTheLoad) {
  QN_REQUIRE_EN_TPDB();
  enginetest::UselEngine t;
  // Unit audio kept as cepstra needs a DNN voice, which this file lacks.
  EXPECT_EQ(t.load(0, {"anna", "en", "US", "16000", "cep24"}), 0);
  EXPECT_EQ(t.load(1, {"anna", "en", "US", "16000", "cepstra"}), 0);
  // Both audio formats that begin with "cep" are refused, while "ce" is too short to match and
  // loads. The failed loads used up no index, so this third one still gets 1.
  EXPECT_EQ(t.load(2, {"anna", "en", "US", "16000", "ce"}), 1);
  EXPECT_EQ(QNDREN_engine_get_voice_count(t.engine), 1);
  // A main voice that reports an error is not filed.
  QNDREN_voice *v = QNDREN_voice_load_tpdb(nullptr, nullptr, enginetest::en_tpdb().c_str(), TP_ONLY);
  ASSERT_NE(v, nullptr);
  QNDR_voice *main = enginetest::usel_voice({"anna", "en", "US"});
  main->error = 1;
  qn::eng::voice_take_usel(v, main, nullptr, enginetest::en_tpdb().c_str());
  EXPECT_EQ(v->load_error, 1);
  EXPECT_EQ(v->main, main);  // the record frees it
  QNDREN_voice_delete(v);
  // An error type other than 1 is refused too, not filed half made.
  v = QNDREN_voice_load_tpdb(nullptr, nullptr, enginetest::en_tpdb().c_str(), TP_ONLY);
  main = enginetest::usel_voice({"anna", "en", "US"});
  main->error = 2;
  qn::eng::voice_take_usel(v, main, nullptr, enginetest::en_tpdb().c_str());
  EXPECT_EQ(v->load_error, 1);
  // Neither the name nor the synthesis type was taken over from the refused voice, so the record
  // looks like one with text processing data only, apart from its load error.
  EXPECT_EQ(v->name, nullptr);
  EXPECT_EQ(QNDREN_voice_synthtype(v), QNDREN_SYNTH_NONE);
  QNDREN_voice_delete(v);
  // No main voice at all.
  v = QNDREN_voice_load_tpdb(nullptr, nullptr, enginetest::en_tpdb().c_str(), TP_ONLY);
  qn::eng::voice_take_usel(v, nullptr, nullptr, enginetest::en_tpdb().c_str());
  EXPECT_EQ(v->load_error, 1);
  QNDREN_voice_delete(v);
}

// Covers channels opened with the voice's own synthesis as well as one opened with an explicit
// type. Channels 1 and 3 use voice 1 and close with it; channel 2 uses voice 2 and stays open.
TEST(QndrenVoice, UnloadingClosesSynthesisChannelsOfTheVoiceToo) {
  QN_REQUIRE_EN_TPDB();
  enginetest::UselEngine t;
  ASSERT_EQ(t.load(0, {"anna", "en", "US", "16000"}), 1);
  ASSERT_EQ(t.load(1, {"beth", "en", "GB", "16000"}), 2);
  ASSERT_EQ(QNDREN_engine_open_channel_with_voice(t.engine, 1), 1);
  ASSERT_EQ(QNDREN_engine_open_channel_with_voice(t.engine, 2), 2);
  ASSERT_EQ(QNDREN_engine_open_channel_with_type_voice(t.engine, 3, 1), 3);
  EXPECT_EQ(QNDREN_engine_unload_voice(t.engine, 1), 1);
  EXPECT_FALSE(QNDREN_channel_open(t.engine, 1));
  EXPECT_TRUE(QNDREN_channel_open(t.engine, 2));
  EXPECT_FALSE(QNDREN_channel_open(t.engine, 3));
}

}  // namespace
