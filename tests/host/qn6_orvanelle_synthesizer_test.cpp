// The synthesizer's lifecycle: voice choice from a bundle's resources (voices the engine's
// loader gives a unit-selection voice of a test), the speaking states with stop, pause, continue
// and preflight, interrupting requests, and closing and changing voices while a request runs.
#include "host/qn6_orvanelle_synthesizer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <string>

#include "engine/qndren_internal.h"
#include "host/platform/platform_audio_device.h"
#include "tests/engine/engine_fixture.h"
#include "textdata/qntp_abbmgr.h"
#include "textdata/qntp_lexmgr.h"
#include "textproc/qntp_normalise.h"
#include "tests/host/host_fixture.h"

using namespace hosttest;
using Strings = std::vector<std::string>;

namespace {

// The voices the tests' bundles hold: the English data base under the bundle's path, given a
// unit-selection voice with these header values by the engine's loader.
struct TestVoice {
  std::string id, name, rate;
};
std::map<std::string, TestVoice> &testVoices() {
  static std::map<std::string, TestVoice> v;
  return v;
}
std::atomic<int> voiceBuilds{0};

void installLoader() {
  static bool done = false;
  if (done) return;
  done = true;
  QN6OrvanelleSynthesizer first;  // makes the process's engine
  QNDREN_engine *engine = globalOrvanelleEngine();
  ASSERT_NE(engine, nullptr);
  engine->voices.set_loader([](QNTP_tpdb *tpdb, const std::string &config, const std::string &path, int32_t type) {
    ++voiceBuilds;
    QNDREN_voice *v = qn::eng::load_voice_from_tpdb(tpdb, config.c_str(), path.c_str(), enginetest::TP_ONLY);
    auto found = testVoices().find(path);
    if (type != enginetest::TP_ONLY && found != testVoices().end()) {
      enginetest::UselHeader h;
      h.name = found->second.name;
      h.rate = found->second.rate;
      QNDR_voice *usel = enginetest::usel_voice(h);
      QNDR_voice_header_set_value(QNDR_voice_get_header(usel), "VOICE_ID", -1, found->second.id.c_str(), -1);
      qn::eng::voice_take_usel(v, usel, nullptr, path.c_str());
    } else if (type != enginetest::TP_ONLY) {
      v->load_error = 1;
    }
    return v;
  });
}

// A plug-in bundle whose resources are a voice file and the three user files.
struct TestBundle {
  qntest::TempDir dir{"host_bundle"};
  std::string resources;
  std::optional<plat::Bundle> bundle;
  TestBundle(const TestVoice &voice, bool withVoiceFile = true) {
    resources = dir.path + "/Contents/Resources";
    std::filesystem::create_directories(resources);
    if (withVoiceFile) {
      std::filesystem::create_symlink(enginetest::en_tpdb(), resources + "/tts.voice");
      testVoices()[resources + "/tts.voice"] = voice;
    }
    qntest::write_file(resources + "/user_lexicon.txt", "zorblax k_ae1_t\n");
    qntest::write_file(resources + "/user_abbreviations.txt", "Qnx\t1\tquinix\n");
    qntest::write_file(resources + "/user_pbreak.txt", "; 4 0.9 0 0\n");
    bundle = plat::Bundle::open(dir.path);
  }
  const plat::Bundle *get() const { return &*bundle; }
};

plat::VoiceSpec spec(const char *code) {
  plat::VoiceSpec v;
  v.creator = 0x71766e6c;
  v.id = static_cast<uint32_t>(code[0]) << 24 | static_cast<uint32_t>(code[1]) << 16 |
         static_cast<uint32_t>(code[2]) << 8 | static_cast<uint32_t>(code[3]);
  return v;
}

QNDREN_channel *record(const QN6OrvanelleSynthesizer &s) { return QNDREN_channel_get(s.engine(), s.channel()); }

TEST(Synthesizer, AVoiceComesFromTheBundleWithTheUserFilesOfItsResources) {
  QN_REQUIRE_EN_TPDB();
  installLoader();
  TestBundle b({"anna", "Anna", "22050"});
  QN6OrvanelleSynthesizer s;
  EXPECT_EQ(s.channel(), -1);
  int before = voiceBuilds;
  plat::VoiceSpec v = spec("anna");
  ASSERT_EQ(s.useVoice(&v, b.get()), 0);
  EXPECT_EQ(voiceBuilds, before + 1);
  ASSERT_GT(s.channel(), 0);
  EXPECT_EQ(s.sampleRate(), 22050);
  QNDREN_channel *ch = record(s);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->audio_cb, &orvanelleCallback);
  EXPECT_EQ(ch->userdata, &s);
  EXPECT_STREQ(QNTP_strarray_idx(ch->tpc->env.lexmgr->names, 0), "chan_custom");
  QNTP_abbmgr *abb = ch->tpc->normalise->abbmgr;
  bool hasAbbrev = false;
  for (int32_t i = 0; i < QNTP_abbmgr_sz(abb); ++i) hasAbbrev |= std::string(QNTP_abbmgr_item_name(abb, i)) == "chan_custom";
  EXPECT_TRUE(hasAbbrev);

  // Choosing again closes the channel and opens another (in the slot it left) on the voice
  // already loaded.
  auto open = [&] {
    int n = 0;
    for (uint32_t i = 0; i < QNTP_voidparray_sz(s.engine()->channels); ++i) n += QNTP_voidparray_idx(s.engine()->channels, i) != nullptr;
    return n;
  };
  int32_t old = s.channel();
  int channels = open();
  ASSERT_EQ(s.useVoice(&v, b.get()), 0);
  EXPECT_EQ(voiceBuilds, before + 1);
  EXPECT_EQ(open(), channels);
  EXPECT_EQ(s.channel(), old);
  EXPECT_EQ(record(s)->userdata, &s);
  EXPECT_TRUE(s.close());
  EXPECT_EQ(s.channel(), -1);
}

TEST(Synthesizer, AHostVoiceWhoseCodeBeginsLikeALoadedVoiceUsesThatVoice) {
  QN_REQUIRE_EN_TPDB();
  installLoader();
  TestBundle first({"bert", "Bert", "16000"}), other({"carl", "Carl", "16000"});
  QN6OrvanelleSynthesizer a, b;
  plat::VoiceSpec bert = spec("bert"), similar = spec("berX");
  ASSERT_EQ(a.useVoice(&bert, first.get()), 0);
  int builds = voiceBuilds;
  // Another bundle, but the first three characters of the code name the loaded voice.
  ASSERT_EQ(b.useVoice(&similar, other.get()), 0);
  EXPECT_EQ(voiceBuilds, builds);
  EXPECT_EQ(record(a)->voice, record(b)->voice);
  EXPECT_STREQ(QNDREN_channel_get_voice_info(b.engine(), b.channel(), "VOICE_NAME"), "Bert");
}

TEST(Synthesizer, AVoiceThatDoesNotLoadLeavesNoChannel) {
  QN_REQUIRE_EN_TPDB();
  installLoader();
  LogLines log;
  TestBundle good({"dora", "Dora", "16000"}), empty({"none", "None", "16000"}, false);
  QN6OrvanelleSynthesizer s;
  plat::VoiceSpec dora = spec("dora"), none = spec("zzzz");
  ASSERT_EQ(s.useVoice(&dora, good.get()), 0);
  // A description the speech services refuse changes nothing.
  EXPECT_EQ(s.useVoice(nullptr, empty.get()), plat::kSpeechServiceParamError);
  EXPECT_GT(s.channel(), 0);
  EXPECT_EQ(s.useVoice(&none, empty.get()), kStatusVoiceNotFound);
  EXPECT_EQ(s.channel(), -1);
  EXPECT_TRUE(log.has("Orvanelle: could not load the voice file '" + empty.resources + "/tts.voice'"));
  EXPECT_TRUE(log.has("Orvanelle: no channel available in useVoice - returning voiceNotFound"));
  EXPECT_EQ(s.useVoice(&none, nullptr), kStatusVoiceNotFound);
}

// A synthesizer speaking into an in-memory device, on an engine channel that answers nothing:
// each tick feeds one piece, and the request ends when its text is fed.
struct Idle : ::testing::Test {
  Events ev;
  std::shared_ptr<plat::MemoryAudioDevice> device = std::make_shared<plat::MemoryAudioDevice>(256, 1ms);
  plat::AudioDeviceID deviceId = plat::register_audio_device(device);
  QN6OrvanelleSynthesizer s;
  void SetUp() override {
    events() = &ev;
    installCallbacks(s);
    plat::Value d = plat::Value::number_int32(static_cast<int32_t>(deviceId));
    ASSERT_EQ(s.setProperty(plat::String::literal(kSpeechOutputToAudioDeviceProperty), &d), 0);
    QN6SynthesizerProbe::setSampleRate(s, 16000);
    QN6SynthesizerProbe::setChannel(s, 999);
  }
  void TearDown() override {
    ev.hooks.clear();
    s.close();
    plat::unregister_audio_device(deviceId);
    events() = nullptr;
  }
  // Many sentences: many pieces, so the request lasts a while.
  static plat::String longText(int sentences = 60) {
    std::string t;
    for (int i = 0; i < sentences; ++i) t += "Word. ";
    return plat::String::literal(t.c_str());
  }
  std::map<std::string, int32_t> status() {
    plat::Value *v = nullptr;
    EXPECT_EQ(s.copyProperty(plat::String::literal(kSpeechStatusProperty), &v), 0);
    std::map<std::string, int32_t> out;
    const char *keys[] = {kSpeechStatusOutputBusy, kSpeechStatusOutputPaused, kSpeechStatusNumberOfCharactersLeft,
                          kSpeechStatusPhonemeCode};
    for (const char *k : keys) EXPECT_TRUE(v->as_dictionary()->get(k)->get_int32(&out[k]));
    delete v;
    return out;
  }
};

TEST_F(Idle, AnEmptyTextSpeaksNothing) {
  plat::String empty;
  EXPECT_EQ(s.startSpeaking(nullptr, false, false, false), 0);
  EXPECT_EQ(s.startSpeaking(&empty, false, false, false), 0);
  EXPECT_EQ(s.state(), 0);
  s.serialQueue().sync([] {});
  EXPECT_TRUE(ev.take().empty());
  EXPECT_EQ(s.textQueue().count(), 0u);
}

TEST_F(Idle, ARequestIsFedToTheEndAndEndsOnce) {
  plat::String text = plat::String::literal("Hello there. Bye.");
  ASSERT_EQ(s.startSpeaking(&text, false, false, false), 0);
  EXPECT_TRUE(s.isActive());
  ASSERT_TRUE(ev.waitFor("speechdone"));
  EXPECT_TRUE(waitState(s, 0));
  EXPECT_EQ(ev.take(), (Strings{"textdone", "speechdone"}));
  EXPECT_EQ(ev.states, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(s.textQueue().count(), 0u);
  ASSERT_NE(s.output(), nullptr);
  EXPECT_TRUE(s.output()->isReady());
}

// A request whose output cannot open (a device the machine lacks, an ALSA output that does not
// open) fails at once with its status: nothing is spoken, no callback comes and the state stays
// idle. The next request opens its output anew.
TEST_F(Idle, ARequestWhoseOutputCannotOpenFails) {
  plat::AudioDeviceID absent = plat::register_audio_device(plat::make_alsa_device("qn_absent_pcm"));
  plat::String text = plat::String::literal("Hello there.");
  for (plat::AudioDeviceID id : {absent, plat::AudioDeviceID{4000000000u}}) {
    plat::Value d = plat::Value::number_int32(static_cast<int32_t>(id));
    ASSERT_EQ(s.setProperty(plat::String::literal(kSpeechOutputToAudioDeviceProperty), &d), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.startSpeaking(&text, false, false, false), kStatusAudioOutputFailed) << id;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.state(), 0);
    EXPECT_FALSE(s.isActive());
    EXPECT_EQ(s.output(), nullptr);
    EXPECT_EQ(s.textQueue().count(), 0u);
  }
  plat::unregister_audio_device(absent);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(ev.take().empty());
  plat::Value d = plat::Value::number_int32(static_cast<int32_t>(deviceId));
  ASSERT_EQ(s.setProperty(plat::String::literal(kSpeechOutputToAudioDeviceProperty), &d), 0);
  ASSERT_EQ(s.startSpeaking(&text, false, false, false), 0);
  ASSERT_TRUE(ev.waitFor("speechdone"));
  EXPECT_EQ(ev.take(), (Strings{"textdone", "speechdone"}));
}

TEST_F(Idle, PreflightWaitsForContinueAndAStopThenDropsItsText) {
  plat::String text = plat::String::literal("One. Two.");
  ASSERT_EQ(s.startSpeaking(&text, false, false, true), 0);
  EXPECT_EQ(s.state(), 2);
  EXPECT_FALSE(s.isActive());
  EXPECT_EQ(status(), (std::map<std::string, int32_t>{{kSpeechStatusOutputBusy, 0},
                                                       {kSpeechStatusOutputPaused, 1},
                                                       {kSpeechStatusNumberOfCharactersLeft, 0},
                                                       {kSpeechStatusPhonemeCode, 0}}));
  EXPECT_GT(s.textQueue().count(), 0u);
  s.stopSpeakingAt(kSpeechBoundaryEndOfWord);
  EXPECT_EQ(s.state(), 0);
  EXPECT_EQ(s.textQueue().count(), 0u);
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(ev.take().empty());

  ASSERT_EQ(s.startSpeaking(&text, false, false, true), 0);
  s.continueSpeaking();
  EXPECT_TRUE(s.isActive());
  ASSERT_TRUE(ev.waitFor("speechdone"));
  EXPECT_EQ(ev.take(), (Strings{"textdone", "speechdone"}));
}

TEST_F(Idle, APreflightedRequestClosesAtOnce) {
  plat::String text = plat::String::literal("One.");
  ASSERT_EQ(s.startSpeaking(&text, false, false, true), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(s.close());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_TRUE(ev.take().empty());
}

TEST_F(Idle, PauseAndContinueWithoutARequestChangeNothing) {
  s.pauseSpeakingAt(kSpeechBoundaryImmediate);
  EXPECT_EQ(s.state(), 0);
  s.continueSpeaking();
  EXPECT_EQ(s.state(), 0);
  s.stopSpeakingAt(kSpeechBoundaryImmediate);
  EXPECT_EQ(s.state(), 0);
}

TEST_F(Idle, APendingStopIsBusyAndNotPaused) {
  plat::String text = longText();
  ASSERT_EQ(s.startSpeaking(&text, false, false, false), 0);
  s.pauseSpeakingAt(kSpeechBoundaryEndOfSentence);
  EXPECT_EQ(s.state(), 4);
  EXPECT_TRUE(s.isActive());
  s.continueSpeaking();  // the pause was not honoured yet: it is withdrawn
  EXPECT_EQ(s.state(), 1);
  s.stopSpeakingAt(kSpeechBoundaryEndOfSentence);
  EXPECT_EQ(s.state(), 3);
  std::map<std::string, int32_t> st = status();
  EXPECT_EQ(st[kSpeechStatusOutputBusy], 1);
  EXPECT_EQ(st[kSpeechStatusOutputPaused], 0);
  // With nothing that marks a sentence end, the request ends when its text has been fed.
  ASSERT_TRUE(ev.waitFor("speechdone", 1, 20000ms));
  EXPECT_EQ(s.state(), 0);
}

TEST_F(Idle, ARequestThatMayNotInterruptIsRefusedWhileSpeaking) {
  plat::String first = longText(), second = plat::String::literal("Second.");
  ASSERT_EQ(s.startSpeaking(&first, false, false, false), 0);
  EXPECT_EQ(s.startSpeaking(&second, false, true, false), kStatusSynthBusy);
  EXPECT_EQ(s.state(), 1);
  EXPECT_TRUE(ev.take().empty());
  // Without noInterrupt the first ends (its callbacks come) before the second starts.
  ASSERT_EQ(s.startSpeaking(&second, false, false, false), 0);
  EXPECT_EQ(ev.take(), (Strings{"textdone", "speechdone"}));
  EXPECT_TRUE(s.isActive());
  ASSERT_TRUE(ev.waitFor("speechdone", 2));
}

TEST_F(Idle, ClosingEndsARunningRequest) {
  plat::String text = longText();
  ASSERT_EQ(s.startSpeaking(&text, false, false, false), 0);
  EXPECT_TRUE(s.close());
  EXPECT_EQ(ev.take(), (Strings{"textdone", "speechdone"}));
  EXPECT_EQ(s.state(), 0);
}

TEST_F(Idle, ARequestOnAnOutputThatIsNotReadyFailsAndSaysWhy) {
  LogLines log;
  plat::Value none = plat::Value::number_int32(0x7fff0000);  // no device has this id
  ASSERT_EQ(s.setProperty(plat::String::literal(kSpeechOutputToAudioDeviceProperty), &none), 0);
  testing::internal::CaptureStderr();
  plat::String text = plat::String::literal("Hello.");
  EXPECT_EQ(s.startSpeaking(&text, false, false, false), kStatusAudioOutputFailed);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("audio: no output device has the id 2147418112\n"), std::string::npos) << err;
  EXPECT_EQ(s.state(), 0);
  EXPECT_TRUE(ev.take().empty());
  EXPECT_TRUE(log.has("Orvanelle: the audio output could not be opened"));
}

TEST(Synthesizer, AVoiceChangeWaitsForItsOwnRequestWithoutHoldingUpOthers) {
  QN_REQUIRE_EN_TPDB();
  installLoader();
  Events ev;
  events() = &ev;
  TestBundle b1({"emil", "Emil", "16000"}), b2({"fred", "Fred", "16000"});
  plat::VoiceSpec emil = spec("emil"), fred = spec("fred");
  QN6OrvanelleSynthesizer a, b;
  installCallbacks(a);
  ASSERT_EQ(a.useVoice(&emil, b1.get()), 0);
  // A's request has ended but its audio has not played: the host does not pull from the offline
  // output, so A's end waits.
  auto live = std::make_shared<QN6AudioOutputLive>(true, 0, 16000);
  QN6SynthesizerProbe::beginRequest(a, u"one", live);
  Buffer buf(100);
  buf.phone("a", 0, 99, 1);
  buf.mark("qndr_final", 100);
  buf.deliver();
  feed(a, buf, false);
  // The delivery is taken before the voice change asks the request to end (else the change would
  // stop a request that has nothing left to wait for).
  ASSERT_TRUE(ev.waitFor("phoneme", 1));
  auto changing = std::async(std::launch::async, [&] { return a.useVoice(&fred, b2.get()); });
  EXPECT_EQ(changing.wait_for(100ms), std::future_status::timeout);
  // B chooses a voice meanwhile.
  ASSERT_EQ(b.useVoice(&emil, b1.get()), 0);
  EXPECT_GT(b.channel(), 0);
  EXPECT_EQ(changing.wait_for(0ms), std::future_status::timeout);
  // The host pulls A's audio; A's request ends and its voice changes.
  pull(*live, 100);
  ASSERT_EQ(changing.wait_for(60s), std::future_status::ready);  // generous: a loaded machine
  EXPECT_EQ(changing.get(), 0);
  EXPECT_EQ(ev.take(), (Strings{"phoneme 1", "textdone", "speechdone"}));
  EXPECT_STREQ(QNDREN_channel_get_voice_info(a.engine(), a.channel(), "VOICE_NAME"), "Fred");
  events() = nullptr;
}

}  // namespace
