// The caller's header on its own: this suite includes nothing of the engine but engine/qndren.h.
// The example at the header's top runs as written with the built voice (the samples the callback
// counts are the samples in the file), and each named result is what the functions answer for
// it.
#include "engine/qndren.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string built_voice() {
#ifdef QN_VOICE_FILE_PATH
  return QN_VOICE_FILE_PATH;
#else
  return std::string();
#endif
}

std::string data_base() {
#ifdef QN_EN_TPDB
  return QN_EN_TPDB;
#else
  return std::string();
#endif
}

void on_audio(QNDR_abuf *buffer, void *user) {
  *static_cast<int64_t *>(user) += QNDR_abuf_wav_done(buffer) - QNDR_abuf_wav_mk(buffer) + 1;
}

long file_size(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

TEST(QndrenFrontDoor, TheHeadersExampleSpeaks) {
  const std::string voicefile = built_voice();
  if (voicefile.empty() || access(voicefile.c_str(), R_OK) != 0) GTEST_SKIP() << "no built voice";
  // Unique to the run: two runs at once must not remove each other's file.
  const std::string wav =
      ::testing::TempDir() + "/front_door_hello_" + std::to_string(getpid()) + ".wav";
  std::remove(wav.c_str());

  QNDREN_engine *engine = QNDREN_engine_new();
  ASSERT_NE(engine, nullptr);
  int32_t voice = QNDREN_engine_load_voice(engine, voicefile.c_str(), NULL, QNDR_VOICE_LOAD_MEMORY);
  ASSERT_NE(voice, QNDREN_NO_VOICE);
  int32_t id = QNDREN_engine_open_channel_with_voice(engine, voice);
  ASSERT_NE(id, QNDREN_NO_CHANNEL);
  int64_t samples = 0;
  ASSERT_EQ(QNDREN_engine_set_callback(engine, id, &samples, on_audio), QNDREN_OK);
  ASSERT_EQ(QNDREN_engine_channel_to_file(engine, id, wav.c_str(), QNDREN_FILE_RIFF), QNDREN_OK);
  const char *text = "<doc>Hello, world.</doc>";
  EXPECT_NE(QNDREN_engine_channel_speak(engine, id, text, -1, 1), nullptr);
  // Half a second of speech at least, every sample delivered once and written once.
  const int32_t rate = std::atoi(QNDREN_channel_get_voice_info(engine, id, "SAMPLE_RATE"));
  ASSERT_GT(rate, 0);
  EXPECT_GT(samples, rate / 2);
  EXPECT_EQ(QNDREN_engine_channel_samples_written(engine, id), samples);
  QNDREN_engine_delete(engine);
  // The file: a RIFF header before the samples.
  const long size = file_size(wav);
  EXPECT_GE(size, 44 + 2 * samples);
  EXPECT_LE(size, 128 + 2 * samples);
  std::remove(wav.c_str());
}

TEST(QndrenFrontDoor, TheNamedResultsAreWhatTheFunctionsAnswer) {
  const std::string db = data_base();
  if (db.empty() || access(db.c_str(), R_OK) != 0) GTEST_SKIP() << "no built data base";
  QNDREN_engine *engine = QNDREN_engine_new();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(QNDREN_engine_load_voice(engine, "/nonexistent/voice.tpdb", NULL, QNDR_VOICE_LOAD_MEMORY),
            QNDREN_NO_VOICE);
  EXPECT_EQ(QNDREN_engine_open_channel_with_voice(engine, 7), QNDREN_NO_CHANNEL);
  // The data base alone is a voice for text-only channels.
  const int32_t voice = QNDREN_engine_load_voice(engine, db.c_str(), NULL, QNDR_VOICE_LOAD_TP_ONLY);
  ASSERT_NE(voice, QNDREN_NO_VOICE);
  const int32_t id = QNDREN_engine_open_channel_with_type_voice(engine, QNDREN_CHANNEL_NORM, voice);
  ASSERT_NE(id, QNDREN_NO_CHANNEL);
  EXPECT_EQ(QNDREN_channel_open(engine, id), QNDREN_OK);
  EXPECT_EQ(QNDREN_engine_channel_reset(engine, id), QNDREN_OK);
  EXPECT_EQ(QNDREN_engine_channel_samples_written(engine, id), 0);
  // An id that names no channel.
  const int32_t none = id + 5;
  EXPECT_EQ(QNDREN_channel_open(engine, none), QNDREN_FAILED);
  EXPECT_EQ(QNDREN_engine_set_callback(engine, none, nullptr, on_audio), QNDREN_FAILED);
  EXPECT_EQ(QNDREN_engine_channel_samples_written(engine, none), QNDREN_INVALID);
  EXPECT_EQ(QNDREN_channel_synth_get_type(engine, none), QNDREN_INVALID);
  EXPECT_EQ(QNDREN_channel_synth_get_type(engine, none), QNDREN_SYNTH_NONE);
  EXPECT_STREQ(QNDREN_channel_get_voice_info(engine, none, "VOICE_NAME"), "");
  // Closing: once, then no more.
  EXPECT_EQ(QNDREN_engine_channel_close(engine, id), QNDREN_OK);
  EXPECT_EQ(QNDREN_engine_channel_close(engine, id), QNDREN_FAILED);
  EXPECT_EQ(QNDREN_engine_unload_voice(nullptr, voice), QNDREN_INVALID);
  EXPECT_EQ(QNDREN_engine_unload_voice(engine, voice), 0);  // no voice left
  QNDREN_engine_delete(engine);
}

}  // namespace
