// Channels speaking on threads of their own, as a host drives them: one engine with the built
// unit-selection voice and the built DNN voice, every channel on its own thread speaking a text
// whose voice tags switch between the two voices several times. A voice change inside a text
// runs on the channel's thread while the other channels speak, so everything the channels share
// (the voices, their text data and loggers, the voice manager and the channel table) is reached
// from several threads at once. Each channel must hear exactly what one channel alone hears.
//
// QN_THREADS_ROUNDS sets how many times each channel speaks the text (default 3); the sanitizer
// run of the threaded parts sets it higher.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/qndren_channel.h"
#include "engine/qndren_engine.h"
#include "engine/qndren_output.h"
#include "engine/qndren_speak.h"
#include "engine/qndren_voice.h"
#include "tests/engine/speak_fixture.h"
#include "textdata/qntp_ltsmgr.h"
#include "textdata/qntp_tpdb.h"

namespace {

using enginetest::dnn_voice_file;
using enginetest::voice_file;

int rounds() {
  const char *v = std::getenv("QN_THREADS_ROUNDS");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 3;
}

constexpr int kChannels = 8;

// Every sample the audio callback received, in order.
void collect(QNDR_abuf *b, void *user) {
  auto *out = static_cast<std::vector<int16_t> *>(user);
  for (int32_t i = b->wav_mk; i <= b->wav_done && i < b->wav_sz; ++i) out->push_back(b->wav[i]);
}

// Six voice changes by markup on a short word each, and between them voice changes with
// nothing to say, so that rebinding is most of the work.
std::string switching_text(const std::string &usel, const std::string &dnn) {
  std::string text = "<doc>";
  for (int i = 0; i < 3; ++i) {
    text += "<voice name='" + usel + "'>Yes.</voice><voice name='" + dnn + "'>No.</voice>";
    for (int k = 0; k < 8; ++k)
      text += "<voice name='" + usel + "'></voice><voice name='" + dnn + "'></voice>";
  }
  return text + "</doc>";
}

struct TwoVoices {
  enginetest::Engine engine;
  std::string usel, dnn;
  bool load(int32_t load_type) {
    if (QNDREN_engine_load_voice(engine, voice_file().c_str(), nullptr, load_type) != 1) return false;
    if (QNDREN_engine_load_voice(engine, dnn_voice_file().c_str(), nullptr, load_type) != 2) return false;
    usel = QNDREN_engine_get_voice_info(engine, 1, "VOICE_NAME");
    dnn = QNDREN_engine_get_voice_info(engine, 2, "VOICE_NAME");
    return !usel.empty() && !dnn.empty() && usel != dnn;
  }
};

#define QN_REQUIRE_BOTH_VOICES()                                                              \
  do {                                                                                        \
    QN_REQUIRE_VOICE();                                                                       \
    if (dnn_voice_file().empty() || !qntest::file_exists(dnn_voice_file()))                   \
      GTEST_SKIP() << "the DNN voice is not built";                                           \
  } while (0)

// The letter-to-sound entries of a voice's data base are shared by the copy of its manager in
// every text processor bound to the voice: each entry is held once by the data base's own
// manager and once by each of those copies. A count changed by two threads at once without care
// loses one of the changes, even when nothing crashes.
void expect_lts_references(QNDREN_engine *engine, const std::vector<int32_t> &ids) {
  for (int32_t index : {1, 2}) {
    qn::eng::VoiceManager::VoicePtr voice = engine->voices.get_voice(index);
    ASSERT_TRUE(voice);
    const auto *shared = static_cast<const QNTP_ltsmgr *>(
        QNTP_tpdb_get_tpdata(voice->tpdb, "TPOBJ_LTSMGR:DEFAULT"));
    if (!shared) continue;
    uint32_t holders = 1;
    for (int32_t id : ids) {
      QNDREN_channel *channel = QNDREN_channel_get(engine, id);
      ASSERT_NE(channel, nullptr);
      if (channel->voice == voice.get()) ++holders;
    }
    for (uint32_t i = 0; i < QNTP_ltsmgr_sz(shared); ++i)
      EXPECT_EQ(QNTP_ltsmgr_entry_at(shared, i)->references, holders) << "voice " << index;
  }
}

// A voice logs through a logger that lives as long as the voice does: never through the logger
// of a channel that has let go of the voice (or been closed), which may be gone or busy on
// another thread.
void expect_no_stray_loggers(QNDREN_engine *engine, const std::vector<QNTP_logger *> &channel_loggers,
                             const std::vector<QNTP_logger *> &bound_to_voice_1,
                             const std::vector<QNTP_logger *> &bound_to_voice_2) {
  const std::vector<QNTP_logger *> *bound[] = {&bound_to_voice_1, &bound_to_voice_2};
  for (int32_t index : {1, 2}) {
    qn::eng::VoiceManager::VoicePtr voice = engine->voices.get_voice(index);
    ASSERT_TRUE(voice);
    QNTP_logger *used[] = {QNDR_voice_logger(voice->main), voice->dnnvoice ? voice->dnnvoice->logger : nullptr};
    for (QNTP_logger *logger : used) {
      if (!logger) continue;
      bool a_channels = std::find(channel_loggers.begin(), channel_loggers.end(), logger) != channel_loggers.end();
      bool bound_here = std::find(bound[index - 1]->begin(), bound[index - 1]->end(), logger) != bound[index - 1]->end();
      EXPECT_TRUE(!a_channels || bound_here) << "voice " << index << " logs through a channel it has no part in";
    }
  }
}

// What one channel alone hears for the text.
std::vector<int16_t> alone(QNDREN_engine *engine, const std::string &text) {
  std::vector<int16_t> heard;
  int32_t id = QNDREN_engine_open_channel_with_voice(engine, 1);
  EXPECT_GT(id, 0);
  QNDREN_engine_set_callback(engine, id, &heard, collect);
  QNDREN_engine_channel_speak(engine, id, text.c_str(), static_cast<int32_t>(text.size()), 1);
  QNDREN_engine_channel_close(engine, id);
  return heard;
}

TEST(QndrenThreads, ChannelsChangingVoiceByMarkupOnTheirOwnThreadsHearWhatOneChannelHears) {
  QN_REQUIRE_BOTH_VOICES();
  for (int32_t load_type : {QNDR_VOICE_LOAD_MEMMAP, QNDR_VOICE_LOAD_MEMORY}) {
    SCOPED_TRACE(load_type);
    TwoVoices v;
    ASSERT_TRUE(v.load(load_type));
    const std::string text = switching_text(v.usel, v.dnn);
    const std::vector<int16_t> reference = alone(v.engine, text);
    ASSERT_GT(reference.size(), 8000u);

    // Opening is the caller's to serialise: the channels are opened here, then each speaks on a
    // thread of its own.
    std::vector<int32_t> ids;
    std::vector<std::vector<int16_t>> heard(kChannels);
    for (int c = 0; c < kChannels; ++c) {
      ids.push_back(QNDREN_engine_open_channel_with_voice(v.engine, 1 + c % 2));
      ASSERT_GT(ids.back(), 0);
      QNDREN_engine_set_callback(v.engine, ids.back(), &heard[c], collect);
    }
    const int n = rounds();
    std::atomic<int> mismatches{0}, changed_voice{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kChannels; ++c) {
      threads.emplace_back([&, c] {
        for (int r = 0; r < n; ++r) {
          heard[c].clear();
          QNDREN_engine_channel_speak(v.engine, ids[c], text.c_str(),
                                      static_cast<int32_t>(text.size()), 1);
          if (heard[c] != reference) ++mismatches;
          // The text ends on the DNN voice, whatever voice the channel began on.
          if (QNDREN_channel_synth_get_type(v.engine, ids[c]) == QNDREN_SYNTH_DNN) ++changed_voice;
        }
      });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(changed_voice.load(), kChannels * n);
    expect_lts_references(v.engine, ids);
    std::vector<QNTP_logger *> loggers, on_voice[2];
    for (int32_t id : ids) {
      QNDREN_channel *channel = QNDREN_channel_get(v.engine, id);
      loggers.push_back(channel->text_logger);
      on_voice[channel->voice == v.engine->voices.get_voice(1).get() ? 0 : 1].push_back(channel->text_logger);
    }
    expect_no_stray_loggers(v.engine, loggers, on_voice[0], on_voice[1]);
    for (int32_t id : ids) EXPECT_EQ(QNDREN_engine_channel_close(v.engine, id), 1);
    expect_no_stray_loggers(v.engine, loggers, {}, {});
  }
}

// Voice changes by markup meet the caller's own calls on other channels: opening, closing and
// resetting channels, and voice queries, made on the caller's thread (serialised among
// themselves, as the engine's header asks) while the channels speak.
TEST(QndrenThreads, OpeningAndClosingChannelsWhileOthersChangeVoice) {
  QN_REQUIRE_BOTH_VOICES();
  TwoVoices v;
  ASSERT_TRUE(v.load(QNDR_VOICE_LOAD_MEMMAP));
  const std::string text = switching_text(v.usel, v.dnn);
  const std::vector<int16_t> reference = alone(v.engine, text);

  std::vector<int32_t> ids;
  std::vector<std::vector<int16_t>> heard(4);
  for (int c = 0; c < 4; ++c) {
    ids.push_back(QNDREN_engine_open_channel_with_voice(v.engine, 1 + c % 2));
    ASSERT_GT(ids.back(), 0);
    QNDREN_engine_set_callback(v.engine, ids.back(), &heard[c], collect);
  }
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  const int n = rounds();
  std::vector<std::thread> threads;
  for (int c = 0; c < 4; ++c) {
    threads.emplace_back([&, c] {
      for (int r = 0; r < n; ++r) {
        heard[c].clear();
        QNDREN_engine_channel_speak(v.engine, ids[c], text.c_str(),
                                    static_cast<int32_t>(text.size()), 1);
        if (heard[c] != reference) ++mismatches;
      }
    });
  }
  std::thread caller([&] {
    int opened = 0;
    while (!done.load()) {
      // Each new channel takes a slot of the table and may make it grow.
      std::vector<int32_t> extra;
      for (int k = 0; k < 6; ++k) extra.push_back(QNDREN_engine_open_channel_with_voice(v.engine, 1 + k % 2));
      for (int32_t id : extra) {
        EXPECT_GT(id, 0);
        EXPECT_STRNE(QNDREN_channel_get_voice_info(v.engine, id, "VOICE_NAME"), "");
        EXPECT_EQ(QNDREN_engine_channel_reset(v.engine, id), 1);
        EXPECT_EQ(QNDREN_engine_channel_close(v.engine, id), 1);
      }
      EXPECT_EQ(QNDREN_engine_get_voice_count(v.engine), 2);
      EXPECT_GE(QNDREN_engine_get_max_voice_index(v.engine), 2);
      ++opened;
    }
    EXPECT_GT(opened, 0);
  });
  for (std::thread &t : threads) t.join();
  done = true;
  caller.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
