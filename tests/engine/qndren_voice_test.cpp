#include "engine/qndren_voice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "engine/qndren_channel.h"
#include "engine/qndren_internal.h"
#include "tests/common/log_capture.h"
#include "tests/engine/engine_fixture.h"

namespace {

using enginetest::TP_ONLY;
using qn::test::capture_log;
using qn::test::line_of;

TEST(QndrenVoice, TextProcessingDataAloneMakesAVoiceOfSynthesisTypeNone) {
  QN_REQUIRE_EN_TPDB();
  QNDREN_engine *engine = QNDREN_engine_new();
  std::string log = capture_log("VOICE=info", [&] {
    ASSERT_EQ(QNDREN_engine_load_voice(engine, enginetest::en_tpdb().c_str(), nullptr, TP_ONLY), 1);
  });
  EXPECT_NE(log.find(line_of("VOICE", "info", "loading new voice from TPDB")), std::string::npos) << log;
  auto voice = engine->voices.get_voice(1);
  ASSERT_TRUE(voice);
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
  EXPECT_STREQ(QNDREN_engine_get_voice_info(engine, 1, "VOICE_NAME"), "");
  EXPECT_STREQ(QNDREN_engine_get_voice_info(engine, 1, nullptr), "");
  EXPECT_EQ(QNDREN_engine_get_audio_library_size(engine, 1), 0);
  EXPECT_STREQ(QNDREN_engine_get_audio_library_name(engine, 1, 0), "");
  EXPECT_FLOAT_EQ(QNDREN_engine_get_average_f0(engine, 1), 0.0f);
  EXPECT_EQ(QNDREN_load_paramdb_htsc(voice->tpdb), nullptr);
  EXPECT_EQ(QNDREN_load_paramdb_hycost(voice->tpdb), nullptr);
}

TEST(QndrenVoice, TheConfigurationPathIsKeptOnlyWhenGiven) {
  QN_REQUIRE_EN_TPDB();
  qntest::TempFile config("voiceconfig");
  ASSERT_TRUE(qntest::write_file(config.path, "<config/>\n"));
  QNDREN_engine *engine = QNDREN_engine_new();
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
  QNDREN_voice_delete(v);
  v = QNDREN_voice_load_tpdb(nullptr, nullptr, a.c_str(), TP_ONLY);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->load_error, 0);
  QNDREN_voice_delete(v);
}

TEST(QndrenVoice, AskingForAUnitSelectionVoiceThatIsNotThereFails) {
  QN_REQUIRE_EN_TPDB();
  for (int32_t type : {0, 1, 2, 3}) {
    QNDREN_engine *engine = nullptr;
    int32_t index = -1;
    std::string log = capture_log("ENG=info", [&] {
      engine = QNDREN_engine_new();
      index = QNDREN_engine_load_voice(engine, enginetest::en_tpdb().c_str(), nullptr, type);
    });
    EXPECT_EQ(index, 0) << type;
    EXPECT_EQ(QNDREN_engine_get_voice_count(engine), 0);
    EXPECT_NE(log.find(line_of("ENG.VoiceManager", "error", "could not load voice from: " + enginetest::en_tpdb())),
              std::string::npos)
        << log;
  }
}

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
  const char *files[] = {"/nonexistent/qn_voice.tpdb", nullptr};
  for (const char *file : files) {
    char *value = QNDREN_engine_get_voice_file_info(file, "VOICE_NAME");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "");
    std::free(value);
  }
  if (!enginetest::en_tpdb().empty()) {
    char *value = QNDREN_engine_get_voice_file_info(enginetest::en_tpdb().c_str(), "VOICE_NAME");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "");
    std::free(value);
  }
}

TEST(QndrenVoice, UnloadingAVoiceClosesItsChannelsAndNoOthers) {
  QN_REQUIRE_EN_TPDB();
  QNDREN_engine *engine = QNDREN_engine_new();
  std::string a = enginetest::en_tpdb(), b = enginetest::other_spelling(a);
  ASSERT_EQ(QNDREN_engine_load_voice(engine, a.c_str(), nullptr, TP_ONLY), 1);
  ASSERT_EQ(QNDREN_engine_load_voice(engine, b.c_str(), nullptr, TP_ONLY), 2);
  ASSERT_EQ(QNDREN_engine_open_channel_with_type_voice(engine, 3, 1), 1);
  ASSERT_EQ(QNDREN_engine_open_channel_with_type_voice(engine, 4, 2), 2);
  ASSERT_EQ(QNDREN_engine_open_channel_with_type_voice(engine, 1, 1), 3);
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
  EXPECT_EQ(QNDREN_engine_open_channel_with_type_voice(engine, 3, 2), 0);
}

TEST(QndrenVoice, WhatTheLoaderThrowsStopsAtTheEngine) {
  QN_REQUIRE_EN_TPDB();
  QNDREN_engine *engine = nullptr;
  capture_log("ENGINE=error", [&] { engine = QNDREN_engine_new(); });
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
    if (kind == 0) EXPECT_NE(log.find("the model does not read"), std::string::npos);
  }
  EXPECT_EQ(QNDREN_engine_get_voice_count(engine), 0);
  // The engine goes on as before.
  engine->voices.set_loader([](QNTP_tpdb *tpdb, const std::string &config, const std::string &p,
                               int32_t type) {
    return qn::eng::load_voice_from_tpdb(tpdb, config.c_str(), p.c_str(), type);
  });
  EXPECT_EQ(QNDREN_engine_load_voice(engine, path, nullptr, TP_ONLY), 1);
}

}  // namespace
