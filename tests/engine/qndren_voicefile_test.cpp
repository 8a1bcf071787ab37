// A voice file changed under a loaded voice. Load types 1 to 3 read the file after loading (token
// data and audio on demand, or everything in place through a mapping), so a file written over in
// place ("cp new.tpdb voice.tpdb" truncates it and writes anew) would give other bytes, none, or
// for a mapping a fault. Every load type must go on without a crash: a voice read whole into
// memory speaks on; the others refuse every phrase from then on, each with its error and a log
// line, rather than speak silence or another file's bytes. A new file renamed into place leaves
// the loaded voice speaking as before.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/qndren_channel.h"
#include "engine/qndren_engine.h"
#include "engine/qndren_speak.h"
#include "engine/qndren_voice.h"
#include "tests/engine/speak_fixture.h"

namespace {

using enginetest::dnn_voice_file;
using enginetest::voice_file;

void collect(QNDR_abuf *b, void *user) {
  auto *out = static_cast<std::vector<int16_t> *>(user);
  for (int32_t i = b->wav_mk; i <= b->wav_done && i < b->wav_sz; ++i) out->push_back(b->wav[i]);
}

const char kText[] = "The voice is still here. It speaks two phrases.";

// One channel on a copy of a voice file, loaded with the load type.
struct Loaded {
  qntest::TempDir dir{"voicefile"};
  std::string path = dir.file("voice.tpdb");
  enginetest::Engine engine;
  int32_t id = 0;
  std::vector<int16_t> heard;
  bool load(const std::string &source, int32_t load_type) {
    if (!qntest::write_file(path, qntest::read_file(source))) return false;
    if (QNDREN_engine_load_voice(engine, path.c_str(), nullptr, load_type) != 1) return false;
    id = QNDREN_engine_open_channel_with_voice(engine, 1);
    if (id < 1) return false;
    logger = QNDREN_engine_channel_logger(engine, id);
    QNTP_logger_set_store(logger);
    QNTP_logger_set_logmoduleclear(logger, 0);  // kept across the text processor's resets
    return QNDREN_engine_set_callback(engine, id, &heard, collect) == 1;
  }
  // The channel's log lines since the last call.
  std::string take_log() {
    std::string all;
    for (int64_t i = 0; QNTP_logger_msg(logger, i); ++i) all += std::string(QNTP_logger_msg(logger, i)) + "\n";
    QNTP_logger_reset(logger);
    return all;
  }
  QNTP_logger *logger = nullptr;
  // The samples the text gives and the phrases that failed on the way.
  std::vector<int16_t> speak(int32_t *failed, const char *text = kText) {
    heard.clear();
    int32_t before = QNDREN_engine_channel_failed_phrases(engine, id);
    take_log();
    testing::internal::CaptureStderr();
    QNDREN_engine_channel_speak(engine, id, text, -1, 1);
    testing::internal::GetCapturedStderr();
    log = take_log();
    *failed = QNDREN_engine_channel_failed_phrases(engine, id) - before;
    return heard;
  }
  std::string log;
};

// How the file is changed under the voice.
enum Change { kTruncated, kEmptied, kWrittenOverSameSize, kRenamedOver };

bool change(const std::string &path, Change how) {
  const std::string bytes = qntest::read_file(path);
  switch (how) {
    case kTruncated: return truncate(path.c_str(), static_cast<off_t>(bytes.size() / 3)) == 0;
    case kEmptied: return qntest::write_file(path, "");
    case kWrittenOverSameSize: {
      // Another file of the same size copied over it in place, a second later.
      std::string other(bytes.rbegin(), bytes.rend());
      sleep(1);
      return qntest::write_file(path, other);
    }
    case kRenamedOver: {
      const std::string beside = path + ".new";
      return qntest::write_file(beside, bytes) && std::rename(beside.c_str(), path.c_str()) == 0;
    }
  }
  return false;
}

TEST(QndrenVoiceFile, AFileChangedUnderALoadedVoiceNeverCrashesOrSpeaksSilence) {
  QN_REQUIRE_VOICE();
  struct Case {
    const char *what;
    bool dnn;
    int32_t load_type;
    Change how;
    bool speaks_on;  // the voice does not read the file after loading, or its file is intact
  };
  const Case cases[] = {
      {"memory, truncated", false, QNDR_VOICE_LOAD_MEMORY, kTruncated, true},
      {"embedded, truncated", false, QNDR_VOICE_LOAD_EMB, kTruncated, false},
      {"embedded audio, truncated", false, QNDR_VOICE_LOAD_EMB_AUDIO, kTruncated, false},
      {"embedded audio, emptied", false, QNDR_VOICE_LOAD_EMB_AUDIO, kEmptied, false},
      {"mapped, truncated", false, QNDR_VOICE_LOAD_MEMMAP, kTruncated, false},
      {"mapped, emptied", false, QNDR_VOICE_LOAD_MEMMAP, kEmptied, false},
      {"mapped, written over", false, QNDR_VOICE_LOAD_MEMMAP, kWrittenOverSameSize, false},
      {"embedded, written over", false, QNDR_VOICE_LOAD_EMB, kWrittenOverSameSize, false},
      {"mapped, renamed over", false, QNDR_VOICE_LOAD_MEMMAP, kRenamedOver, true},
      {"embedded audio, renamed over", false, QNDR_VOICE_LOAD_EMB_AUDIO, kRenamedOver, true},
      {"DNN, mapped, truncated", true, QNDR_VOICE_LOAD_MEMMAP, kTruncated, false},
      {"DNN, memory, emptied", true, QNDR_VOICE_LOAD_MEMORY, kEmptied, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = c.dnn ? dnn_voice_file() : voice_file();
    if (source.empty() || !qntest::file_exists(source)) continue;
    Loaded v;
    ASSERT_TRUE(v.load(source, c.load_type));
    int32_t failed = 0;
    const std::vector<int16_t> before = v.speak(&failed);
    ASSERT_GT(before.size(), 8000u);
    ASSERT_EQ(failed, 0);
    ASSERT_TRUE(change(v.path, c.how));
    const std::vector<int16_t> after = v.speak(&failed);
    if (c.speaks_on) {
      EXPECT_EQ(failed, 0);
      EXPECT_EQ(after, before);
    } else {
      // Both phrases refused: nothing of them reaches the caller, and the log says why.
      EXPECT_EQ(failed, 2);
      EXPECT_TRUE(after.empty()) << after.size() << " samples";
      EXPECT_NE(v.log.find("the voice file has changed since it was loaded"), std::string::npos)
          << v.log;
      QNDR_spurt *spurt = QNDREN_engine_chan_get_last_spurt_struct(v.engine, v.id);
      EXPECT_EQ(QNDR_spurt_error_type(spurt), 1);
    }
  }
}

// Words no lexicon holds reach the letter-to-sound network only when they are first spoken, and
// the network's weights come from the voice file. New words after the file is cut must neither
// fault nor read other weights: a voice read into memory pronounces them as a voice beside its
// intact file does, a mapped voice refuses the phrase.
TEST(QndrenVoiceFile, NewWordsAfterTheFileIsCutNeverFault) {
  QN_REQUIRE_VOICE();
  const char kNewWords[] = "Quenvirosk met zorblattic flemboriants at Thaxwendle.";
  const std::string source = voice_file();
  for (const int32_t load_type : {QNDR_VOICE_LOAD_MEMORY, QNDR_VOICE_LOAD_MEMMAP}) {
    for (const Change how : {kTruncated, kEmptied}) {
      SCOPED_TRACE(testing::Message() << "load type " << load_type << ", change " << how);
      Loaded cut, intact;
      ASSERT_TRUE(cut.load(source, load_type));
      ASSERT_TRUE(intact.load(source, load_type));
      int32_t failed = 0;
      ASSERT_GT(cut.speak(&failed).size(), 8000u);
      ASSERT_TRUE(change(cut.path, how));
      const std::vector<int16_t> after = cut.speak(&failed, kNewWords);
      if (load_type == QNDR_VOICE_LOAD_MEMORY) {
        EXPECT_EQ(failed, 0);
        const std::vector<int16_t> expected = intact.speak(&failed, kNewWords);
        ASSERT_GT(expected.size(), 8000u);
        EXPECT_EQ(after, expected);
      } else {
        EXPECT_EQ(failed, 1);
        EXPECT_TRUE(after.empty()) << after.size() << " samples";
      }
    }
  }
}

}  // namespace

namespace {

// A voice tag that would take a channel to a voice whose file changed under it is refused: the
// channel stays on its voice and speaks on with it.
TEST(QndrenVoiceFile, AVoiceTagDoesNotBindAVoiceWhoseFileChanged) {
  QN_REQUIRE_VOICE();
  if (dnn_voice_file().empty() || !qntest::file_exists(dnn_voice_file()))
    GTEST_SKIP() << "the DNN voice is not built";
  Loaded v;
  ASSERT_TRUE(v.load(voice_file(), QNDR_VOICE_LOAD_MEMORY));
  const std::string other = v.dir.file("other.tpdb");
  ASSERT_TRUE(qntest::write_file(other, qntest::read_file(dnn_voice_file())));
  ASSERT_EQ(QNDREN_engine_load_voice(v.engine, other.c_str(), nullptr, QNDR_VOICE_LOAD_MEMMAP), 2);
  const std::string name = QNDREN_engine_get_voice_info(v.engine, 2, "VOICE_NAME");
  const std::string text = "<doc><voice name='" + name + "'>Hello there.</voice></doc>";
  std::vector<int16_t> heard;
  ASSERT_EQ(QNDREN_engine_set_callback(v.engine, v.id, &heard, collect), 1);
  ASSERT_EQ(truncate(other.c_str(), 4096), 0);
  QNDREN_engine_channel_speak(v.engine, v.id, text.c_str(), -1, 1);
  EXPECT_EQ(QNDREN_channel_synth_get_type(v.engine, v.id), QNDREN_SYNTH_USEL);
  EXPECT_EQ(QNDREN_engine_channel_failed_phrases(v.engine, v.id), 0);
  EXPECT_GT(heard.size(), 8000u);
  EXPECT_NE(v.take_log().find("the voice is not bound"), std::string::npos);
}

}  // namespace
