// A host of our own: it loads libqn_plugin.so with dlopen as the speech services do, finds the
// twelve entry points, and drives synthesizers through them alone: the property table (every
// property's default, a value set and read back, and values the property does not take), the
// phoneme conversion, voice choice from a bundle, and a request's callbacks; then, with the built
// voice, speech with embedded commands into files that sox reads, the order and places of the
// callbacks, and stops and pauses at the ends of words and sentences.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/qndren_channel.h"
#include "engine/qndren_engine.h"
#include "engine/qndren_speak.h"
#include "engine/qndren_voice.h"
#include "host/platform/platform_audio_file.h"
#include "host/qn6_apple_text_queue.h"
#include "host/qn6_plugin.h"
#include "host/qn6_text_encoding.h"
#include "tests/common/qn_test_files.h"
#include "tests/engine/engine_fixture.h"

namespace plat = qn::gen::platform;
using namespace std::chrono_literals;

namespace {

// The library and its entry points, loaded once for the program.
struct Plugin {
  void *handle = nullptr;
  SEOpenSpeechChannelFn open = nullptr;
  SEUseVoiceFn useVoice = nullptr;
  SECloseSpeechChannelFn close = nullptr;
  SEStopSpeechAtFn stop = nullptr;
  SEPauseSpeechAtFn pause = nullptr;
  SEContinueSpeechFn resume = nullptr;
  SEWillUnloadBundleFn willUnload = nullptr;
  SESpeakCFStringFn speak = nullptr;
  SECopyPhonemesFromTextFn phonemes = nullptr;
  SEUseSpeechDictionaryFn dictionary = nullptr;
  SECopySpeechPropertyFn copy = nullptr;
  SESetSpeechPropertyFn set = nullptr;
  std::string error;

  Plugin() {
    handle = dlopen(QN_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      error = dlerror();
      return;
    }
    find(open, "SEOpenSpeechChannel");
    find(useVoice, "SEUseVoice");
    find(close, "SECloseSpeechChannel");
    find(stop, "SEStopSpeechAt");
    find(pause, "SEPauseSpeechAt");
    find(resume, "SEContinueSpeech");
    find(willUnload, "SEWillUnloadBundle");
    find(speak, "SESpeakCFString");
    find(phonemes, "SECopyPhonemesFromText");
    find(dictionary, "SEUseSpeechDictionary");
    find(copy, "SECopySpeechProperty");
    find(set, "SESetSpeechProperty");
  }
  template <typename F>
  void find(F &f, const char *name) {
    f = reinterpret_cast<F>(dlsym(handle, name));
    if (!f) error += std::string("no ") + name + "; ";
  }
  static Plugin &get() {
    static Plugin p;
    return p;
  }
};

#define REQUIRE_PLUGIN()                                   \
  Plugin &se = Plugin::get();                              \
  ASSERT_TRUE(se.error.empty()) << se.error;

plat::String key(const char *k) { return plat::String::literal(k); }

// A synthesizer opened and closed through the library.
struct Channel {
  Plugin &se;
  SpeechChannel ch = nullptr;
  explicit Channel(Plugin &p) : se(p) { EXPECT_EQ(se.open(&ch), 0); }
  ~Channel() {
    if (ch) {
      EXPECT_EQ(se.close(ch), 0);
    }
  }
  // The property's value as the library hands it out (null when it gives none); status in *st.
  std::unique_ptr<const plat::Value> get(const char *k, int32_t *st = nullptr) {
    const plat::Value *v = nullptr;
    plat::String name = key(k);
    int32_t status = se.copy(ch, &name, &v);
    if (st) *st = status;
    return std::unique_ptr<const plat::Value>(v);
  }
  int32_t put(const char *k, const plat::Value &v) {
    plat::String name = key(k);
    return se.set(ch, &name, &v);
  }
  int32_t putNull(const char *k) {
    plat::String name = key(k);
    return se.set(ch, &name, nullptr);
  }
  float number(const char *k) {
    float f = -1;
    auto v = get(k);
    EXPECT_TRUE(v && v->get_float(&f)) << k;
    return f;
  }
  std::string text(const char *k) {
    auto v = get(k);
    const plat::String *s = v ? v->as_string() : nullptr;
    EXPECT_NE(s, nullptr) << k;
    return s ? s->utf8() : "";
  }
  std::string entry(const char *k, const char *field) {
    auto v = get(k);
    const plat::Dictionary *d = v ? v->as_dictionary() : nullptr;
    const plat::Value *e = d ? d->get(field) : nullptr;
    if (!e) return "(none)";
    if (const plat::String *s = e->as_string()) return s->utf8();
    int32_t n = 0;
    EXPECT_TRUE(e->get_int32(&n));
    return std::to_string(n);
  }
};

plat::Value str(const char *s) { return plat::Value::string(plat::String::literal(s)); }

TEST(Plugin, TheLibraryShowsTheTwelveEntryPointsAndNothingElse) {
  REQUIRE_PLUGIN();
  int status = 0;
  std::string out = qntest::run_output(std::string("nm -D --defined-only ") + QN_PLUGIN_LIBRARY, &status);
  ASSERT_EQ(status, 0);
  std::set<std::string> shown, text;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string address, type, name;
    f >> address >> type >> name;
    if (name.empty()) continue;
    shown.insert(name);
    if (type == "T") text.insert(name);
  }
  const std::set<std::string> entryPoints = {
      "SEOpenSpeechChannel", "SEUseVoice",         "SECloseSpeechChannel",   "SEStopSpeechAt",
      "SEPauseSpeechAt",     "SEContinueSpeech",   "SEWillUnloadBundle",     "SESpeakCFString",
      "SECopyPhonemesFromText", "SEUseSpeechDictionary", "SECopySpeechProperty", "SESetSpeechProperty"};
  EXPECT_EQ(shown, entryPoints);
  EXPECT_EQ(text, entryPoints);
}

TEST(Plugin, ChannelsOpenAndCloseAndEveryEntryPointRefusesNoChannel) {
  REQUIRE_PLUGIN();
  EXPECT_EQ(se.open(nullptr), 0);
  SpeechChannel ch = nullptr;
  ASSERT_EQ(se.open(&ch), 0);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(se.close(ch), 0);
  EXPECT_EQ(se.willUnload(), 0);
  plat::String k = key(kSpeechRateProperty), t = plat::String::literal("hi");
  const plat::Value *v = nullptr;
  const plat::String *p = &k;
  plat::Value one = plat::Value::number_float(1);
  EXPECT_EQ(se.useVoice(nullptr, nullptr, nullptr), kStatusParamError);
  EXPECT_EQ(se.close(nullptr), kStatusParamError);
  EXPECT_EQ(se.stop(nullptr, 0), kStatusParamError);
  EXPECT_EQ(se.pause(nullptr, 0), kStatusParamError);
  EXPECT_EQ(se.resume(nullptr), kStatusParamError);
  EXPECT_EQ(se.speak(nullptr, &t, nullptr), kStatusParamError);
  EXPECT_EQ(se.phonemes(nullptr, &t, &p), kStatusParamError);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(se.dictionary(nullptr, nullptr), kStatusParamError);
  EXPECT_EQ(se.copy(nullptr, &k, &v), kStatusParamError);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(se.set(nullptr, &k, &one), kStatusParamError);
}

TEST(Plugin, PhonemeConversionAlwaysWritesItsResult) {
  REQUIRE_PLUGIN();
  Channel c(se);
  plat::String t = plat::String::literal("hello");
  plat::String junk = plat::String::literal("junk");
  const plat::String *out = &junk;
  EXPECT_EQ(se.phonemes(c.ch, &t, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->empty());
  delete out;
  EXPECT_EQ(se.phonemes(c.ch, nullptr, nullptr), 0);
  EXPECT_EQ(se.dictionary(c.ch, nullptr), 0);
}

TEST(Plugin, EveryPropertyHasItsDefaultTakesAValueAndRefusesWhatItCannotTake) {
  REQUIRE_PLUGIN();
  Channel c(se);
  int32_t st = 0;

  // Numbers: default, a value set and read back, a value of another kind refused.
  const struct {
    const char *key;
    float initial, value;
  } numbers[] = {{kSpeechRateProperty, 150, 210.5f}, {kSpeechPitchBaseProperty, 50, 62.25f}, {kSpeechVolumeProperty, 1, 0.25f}};
  for (const auto &n : numbers) {
    EXPECT_EQ(c.number(n.key), n.initial) << n.key;
    EXPECT_EQ(c.put(n.key, plat::Value::number_float(n.value)), 0) << n.key;
    EXPECT_EQ(c.number(n.key), n.value) << n.key;
    EXPECT_EQ(c.put(n.key, plat::Value::number_int32(3)), 0) << n.key;  // any number type
    EXPECT_EQ(c.number(n.key), 3.0f) << n.key;
    EXPECT_EQ(c.put(n.key, str("fast")), kStatusParamError) << n.key;
    EXPECT_EQ(c.putNull(n.key), kStatusParamError) << n.key;
    EXPECT_EQ(c.number(n.key), 3.0f) << n.key;
  }
  // The pitch modulation reads 0 whatever is set; the input mode is text whatever is set.
  EXPECT_EQ(c.number(kSpeechPitchModProperty), 0.0f);
  EXPECT_EQ(c.put(kSpeechPitchModProperty, plat::Value::number_float(5)), 0);
  EXPECT_EQ(c.number(kSpeechPitchModProperty), 0.0f);
  EXPECT_EQ(c.text(kSpeechInputModeProperty), kSpeechModeText);
  EXPECT_EQ(c.put(kSpeechInputModeProperty, str(kSpeechModeLiteral)), 0);
  EXPECT_EQ(c.text(kSpeechInputModeProperty), kSpeechModeText);

  // Modes: normal, literal, and other values changing nothing.
  for (const char *k : {kSpeechCharacterModeProperty, kSpeechNumberModeProperty}) {
    EXPECT_EQ(c.text(k), kSpeechModeNormal) << k;
    EXPECT_EQ(c.put(k, str(kSpeechModeLiteral)), 0) << k;
    EXPECT_EQ(c.text(k), kSpeechModeLiteral) << k;
    EXPECT_EQ(c.put(k, str(kSpeechModeText)), 0) << k;
    EXPECT_EQ(c.put(k, plat::Value::number_int32(0)), 0) << k;
    EXPECT_EQ(c.text(k), kSpeechModeLiteral) << k;
    EXPECT_EQ(c.put(k, str(kSpeechModeNormal)), 0) << k;
    EXPECT_EQ(c.text(k), kSpeechModeNormal) << k;
  }

  // The status while idle.
  for (const char *f : {kSpeechStatusOutputBusy, kSpeechStatusOutputPaused, kSpeechStatusNumberOfCharactersLeft,
                        kSpeechStatusPhonemeCode})
    EXPECT_EQ(c.entry(kSpeechStatusProperty, f), "0") << f;
  EXPECT_EQ(c.put(kSpeechStatusProperty, plat::Value::number_int32(1)), kStatusUnknownProperty);

  // Delimiters: "[[" and "]]", a new pair, one missing, and a value that is no dictionary.
  EXPECT_EQ(c.entry(kSpeechCommandDelimiterProperty, kSpeechCommandPrefix), "[[");
  EXPECT_EQ(c.entry(kSpeechCommandDelimiterProperty, kSpeechCommandSuffix), "]]");
  plat::Dictionary d;
  d.set(kSpeechCommandPrefix, str("{{"));
  d.set(kSpeechCommandSuffix, str("}}"));
  EXPECT_EQ(c.put(kSpeechCommandDelimiterProperty, plat::Value::dictionary(d)), 0);
  EXPECT_EQ(c.entry(kSpeechCommandDelimiterProperty, kSpeechCommandPrefix), "{{");
  EXPECT_EQ(c.entry(kSpeechCommandDelimiterProperty, kSpeechCommandSuffix), "}}");
  plat::Dictionary half;
  half.set(kSpeechCommandPrefix, str("<<"));
  EXPECT_EQ(c.put(kSpeechCommandDelimiterProperty, plat::Value::dictionary(half)), 0);
  EXPECT_EQ(c.entry(kSpeechCommandDelimiterProperty, kSpeechCommandPrefix), "<<");
  EXPECT_EQ(c.entry(kSpeechCommandDelimiterProperty, kSpeechCommandSuffix), "");
  EXPECT_EQ(c.put(kSpeechCommandDelimiterProperty, str("[[")), kStatusParamError);

  // Reset brings back rate, pitch, volume, delimiters and modes.
  EXPECT_EQ(c.put(kSpeechCharacterModeProperty, str(kSpeechModeLiteral)), 0);
  EXPECT_EQ(c.put(kSpeechResetProperty, plat::Value()), 0);
  EXPECT_EQ(c.number(kSpeechRateProperty), 150);
  EXPECT_EQ(c.number(kSpeechPitchBaseProperty), 50);
  EXPECT_EQ(c.number(kSpeechVolumeProperty), 1);
  EXPECT_EQ(c.text(kSpeechCharacterModeProperty), kSpeechModeNormal);
  EXPECT_EQ(c.entry(kSpeechCommandDelimiterProperty, kSpeechCommandPrefix), "[[");

  // Settings that can be set but not read.
  const char *writeOnly[] = {kSpeechRefConProperty,     kSpeechSpeechDoneCallBack, kSpeechSyncCallBack,
                             kSpeechWordCFCallBack,     kSpeechTextDoneCallBack,   kSpeechPhonemeCallBack,
                             kSpeechErrorCFCallBack,    kSpeechResetProperty,      kSpeechOutputToFileURLProperty,
                             kSpeechOutputToExtAudioFileProperty, kSpeechOutputToAudioDeviceProperty};
  for (const char *k : writeOnly) {
    auto v = c.get(k, &st);
    EXPECT_EQ(st, kStatusUnknownProperty) << k;
    EXPECT_EQ(v, nullptr) << k;
  }
  EXPECT_EQ(c.put(kSpeechRefConProperty, plat::Value::number_pointer(1234)), 0);
  EXPECT_EQ(c.put(kSpeechRefConProperty, str("x")), kStatusParamError);
  EXPECT_EQ(c.put(kSpeechSyncCallBack, plat::Value::number_pointer(0)), 0);
  EXPECT_EQ(c.put(kSpeechWordCFCallBack, str("x")), kStatusParamError);
  EXPECT_EQ(c.put(kSpeechOutputToAudioDeviceProperty, plat::Value::number_int32(0)), 0);
  EXPECT_EQ(c.put(kSpeechOutputToAudioDeviceProperty, str("x")), kStatusParamError);
  EXPECT_EQ(c.putNull(kSpeechOutputToFileURLProperty), 0);
  EXPECT_EQ(c.put(kSpeechOutputToExtAudioFileProperty, plat::Value::number_pointer(0)), 0);

  // Keys it does not know.
  EXPECT_EQ(c.put("kSpeechNoSuchProperty", plat::Value::number_int32(1)), kStatusUnknownProperty);
  auto none = c.get("kSpeechNoSuchProperty", &st);
  EXPECT_EQ(st, kStatusUnknownProperty);
  EXPECT_EQ(none, nullptr);
  // Exact comparison: a key that only begins like a known one is unknown.
  EXPECT_EQ(c.get("kSpeechRateProperty ", &st), nullptr);
  EXPECT_EQ(st, kStatusUnknownProperty);
}

TEST(Plugin, TheLiveOutputsUnitGraphAndOfflineSwitch) {
  REQUIRE_PLUGIN();
  Channel c(se);
  auto pointer = [&](const char *k) {
    intptr_t p = 0;
    auto v = c.get(k);
    EXPECT_TRUE(v && v->get_pointer(&p)) << k;
    return p;
  };
  // Copying the unit makes an offline output and gives its converter; again, the same one.
  intptr_t unit = pointer(kSpeechAudioUnitProperty);
  EXPECT_NE(unit, 0);
  EXPECT_EQ(pointer(kSpeechAudioUnitProperty), unit);
  EXPECT_NE(pointer(kSpeechAudioGraphProperty), 0);
  EXPECT_EQ(reinterpret_cast<plat::AudioUnit *>(unit)->kind(), plat::AudioNodeKind::Converter);
  auto offline = [&] {
    int32_t n = -1;
    auto v = c.get(kSpeechOfflineModeProperty);
    EXPECT_TRUE(v && v->get_int32(&n));
    return n;
  };
  EXPECT_EQ(offline(), 1);
  EXPECT_EQ(c.put(kSpeechOfflineModeProperty, plat::Value::number_int8(0)), 0);
  EXPECT_EQ(offline(), 0);
  EXPECT_EQ(c.put(kSpeechOfflineModeProperty, plat::Value::number_int8(1)), 0);
  EXPECT_EQ(offline(), 1);
  EXPECT_EQ(c.put(kSpeechOfflineModeProperty, str("on")), kStatusParamError);
  // The same device as now, with no file set, keeps the output; another drops it.
  EXPECT_EQ(c.put(kSpeechOutputToAudioDeviceProperty, plat::Value::number_int32(0)), 0);
  EXPECT_EQ(pointer(kSpeechAudioUnitProperty), unit);
  EXPECT_EQ(c.put(kSpeechOutputToAudioDeviceProperty, plat::Value::number_int32(7)), 0);
  EXPECT_EQ(c.put(kSpeechOutputToAudioDeviceProperty, plat::Value::number_int32(0)), 0);
  testing::internal::CaptureStderr();  // the next output is made offline again (no device needed)
  intptr_t again = pointer(kSpeechAudioUnitProperty);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(again, 0);
}

// The host's callbacks, counting what reaches them from the library's thread.
std::atomic<int> textDones{0}, speechDones{0};
std::atomic<intptr_t> lastRefCon{0};
void onTextDone(SpeechChannel, intptr_t r, const void **, unsigned long *, int32_t *) {
  lastRefCon = r;
  ++textDones;
}
void onSpeechDone(SpeechChannel, intptr_t r) {
  lastRefCon = r;
  ++speechDones;
}

TEST(Plugin, ARequestWithoutAVoiceStillEndsWithItsCallbacks) {
  REQUIRE_PLUGIN();
  Channel c(se);
  textDones = speechDones = 0;
  qntest::TempDir dir("host_plugin");
  ASSERT_EQ(c.put(kSpeechOutputToFileURLProperty, plat::Value::url(plat::URL::file_path(dir.file("none.aiff"), false))), 0);
  ASSERT_EQ(c.put(kSpeechTextDoneCallBack, plat::Value::number_pointer(reinterpret_cast<intptr_t>(&onTextDone))), 0);
  ASSERT_EQ(c.put(kSpeechSpeechDoneCallBack, plat::Value::number_pointer(reinterpret_cast<intptr_t>(&onSpeechDone))), 0);
  ASSERT_EQ(c.put(kSpeechRefConProperty, plat::Value::number_pointer(77)), 0);
  plat::String text = plat::String::literal("Nobody hears this.");
  plat::Dictionary options;
  options.set(kSpeechNoSpeechInterrupt, plat::Value::boolean(true));
  ASSERT_EQ(se.speak(c.ch, &text, &options), 0);
  for (int i = 0; i < 500 && speechDones == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(textDones, 1);
  EXPECT_EQ(speechDones, 1);
  EXPECT_EQ(lastRefCon, 77);
  EXPECT_EQ(c.entry(kSpeechStatusProperty, kSpeechStatusOutputBusy), "0");
  // The file the synthesizer made is an AIFF file without samples (which sox does not open:
  // Python's reader judges it).
  ASSERT_EQ(c.putNull(kSpeechOutputToFileURLProperty), 0);
  EXPECT_EQ(qntest::run_output(std::string(QN_PYTHON3) +
                               " -W ignore -c \"import aifc, sys; f = aifc.open(sys.argv[1]); "
                               "print(f.getnchannels(), f.getsampwidth(), f.getframerate(), f.getnframes())\" " +
                               dir.file("none.aiff")),
            "1 2 48000 0\n");
}

TEST(Plugin, AVoiceThatIsNotThereIsNotFound) {
  REQUIRE_PLUGIN();
  Channel c(se);
  qntest::TempDir dir("host_plugin_bundle");
  std::filesystem::create_directories(dir.path + "/Contents/Resources");
  std::optional<plat::Bundle> bundle = plat::Bundle::open(dir.path);
  ASSERT_TRUE(bundle);
  plat::VoiceSpec voice;
  voice.id = 0x6e6f6e65;
  testing::internal::CaptureStderr();
  EXPECT_EQ(se.useVoice(c.ch, &voice, &*bundle), kStatusVoiceNotFound);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(se.useVoice(c.ch, nullptr, &*bundle), plat::kSpeechServiceParamError);
}

// Speaking with the voices the build makes: the unit-selection voice ("usel"), and for the main
// cases the DNN voice ("dnn") as well.

std::string voiceFile(const std::string &voice = "usel") { return enginetest::built_voice(voice); }

#define REQUIRE_VOICE() \
  REQUIRE_PLUGIN();     \
  QN_REQUIRE_VOICE();

#define REQUIRE_BUILT_VOICE(voice) \
  REQUIRE_PLUGIN();                \
  QN_REQUIRE_BUILT_VOICE(voice);

// What the host's callbacks saw, in order: "phoneme N", "sync N", "word", "textdone",
// "speechdone"; the words' ranges and the caller's text they cover beside them.
struct Heard {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> events;
  std::vector<plat::Range> ranges;
  std::vector<std::string> words;
  // Run in the word callback with the word's number (from 0), and in the speech-done callback,
  // on the plug-in's thread.
  std::function<void(SpeechChannel, size_t)> onWord;
  std::function<void(SpeechChannel)> onDone;

  void add(const std::string &e) {
    std::lock_guard<std::mutex> lk(m);
    events.push_back(e);
    cv.notify_all();
  }
  size_t count(const std::string &e) {
    std::lock_guard<std::mutex> lk(m);
    size_t n = 0;
    for (const auto &x : events) n += x == e;
    return n;
  }
  bool waitFor(const std::string &e, size_t n = 1) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, 60s, [&] {
      size_t k = 0;
      for (const auto &x : events) k += x == e;
      return k >= n;
    });
  }
  std::vector<std::string> wordList() {
    std::lock_guard<std::mutex> lk(m);
    return words;
  }
};
Heard *heard = nullptr;

void heardTextDone(SpeechChannel, intptr_t, const void **next, unsigned long *len, int32_t *flags) {
  EXPECT_TRUE(next && !*next && len && *len == 0 && flags && *flags == 0);
  heard->add("textdone");
}
void heardSpeechDone(SpeechChannel ch, intptr_t) {
  heard->add("speechdone");
  if (heard->onDone) heard->onDone(ch);
}
void heardSync(SpeechChannel, intptr_t, uint32_t code) { heard->add("sync " + std::to_string(code)); }
void heardPhoneme(SpeechChannel, intptr_t, int16_t code) { heard->add("phoneme " + std::to_string(code)); }
void heardWord(SpeechChannel ch, intptr_t, const plat::String *text, plat::Range r) {
  size_t n;
  {
    std::lock_guard<std::mutex> lk(heard->m);
    n = heard->words.size();
    heard->ranges.push_back(r);
    heard->words.push_back(text->utf8(r));
    heard->events.push_back("word");
  }
  heard->cv.notify_all();
  if (heard->onWord) heard->onWord(ch, n);
}

// The bundle of the speaking tests, one per built voice: its resources hold the voice and a user
// lexicon. It lasts as long as the program: the engine keeps the voice loaded from it for every
// later synthesizer, and reads the voice's audio from that file.
const plat::Bundle &voiceBundle(const std::string &voice = "usel") {
  static std::map<std::string, std::pair<std::unique_ptr<qntest::TempDir>, plat::Bundle>> bundles;
  auto found = bundles.find(voice);
  if (found != bundles.end()) return found->second.second;
  auto dir = std::make_unique<qntest::TempDir>("host_plugin_bundle");
  std::string resources = dir->path + "/Contents/Resources";
  std::filesystem::create_directories(resources);
  std::filesystem::create_symlink(voiceFile(voice), resources + "/tts.voice");
  qntest::write_file(resources + "/user_lexicon.txt", "zorblax k_ae1_t\n");
  plat::Bundle bundle = *plat::Bundle::open(dir->path);
  return bundles.emplace(voice, std::make_pair(std::move(dir), std::move(bundle))).first->second.second;
}

// The host's voice code of a built voice: the first three characters of its "VOICE_ID" and an
// 'x', as a host names a voice it installs. A loaded voice whose id begins with the code's first
// three characters is reused, so the built voices' ids begin apart.
uint32_t voiceCode(const std::string &voice) {
  char *found = QNDREN_engine_get_voice_file_info(voiceFile(voice).c_str(), "VOICE_ID");
  std::string id = found ? found : "";
  std::free(found);
  EXPECT_GE(id.size(), 3u) << voice;
  id.resize(3, '?');
  return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 8 | 'x';
}

// A synthesizer on a built voice, chosen from its bundle, with every callback installed.
struct Speaker {
  Heard h;
  qntest::TempDir dir{"host_plugin_speak"};
  Plugin &se = Plugin::get();
  std::optional<Channel> c;
  explicit Speaker(const std::string &voice_name = "usel") {
    heard = &h;
    c.emplace(se);
    const std::pair<const char *, const void *> callbacks[] = {
        {kSpeechTextDoneCallBack, reinterpret_cast<const void *>(&heardTextDone)},
        {kSpeechSpeechDoneCallBack, reinterpret_cast<const void *>(&heardSpeechDone)},
        {kSpeechSyncCallBack, reinterpret_cast<const void *>(&heardSync)},
        {kSpeechWordCFCallBack, reinterpret_cast<const void *>(&heardWord)},
        {kSpeechPhonemeCallBack, reinterpret_cast<const void *>(&heardPhoneme)}};
    for (const auto &cb : callbacks)
      EXPECT_EQ(c->put(cb.first, plat::Value::number_pointer(reinterpret_cast<intptr_t>(cb.second))), 0);
    plat::VoiceSpec voice;
    voice.id = voiceCode(voice_name);
    EXPECT_EQ(se.useVoice(c->ch, &voice, &voiceBundle(voice_name)), 0);
  }
  ~Speaker() {
    c.reset();
    heard = nullptr;
  }
  void toFile(const std::string &path) {
    ASSERT_EQ(c->put(kSpeechOutputToFileURLProperty, plat::Value::url(plat::URL::file_path(path, false))), 0);
  }
  // Speaks and waits for speech-done.
  void say(const std::string &text) {
    plat::String t = *plat::String::from_utf8(text);
    ASSERT_EQ(se.speak(c->ch, &t, nullptr), 0);
    ASSERT_TRUE(h.waitFor("speechdone"));
  }
  // Closes the file: what the converter holds reaches it.
  void closeFile() { ASSERT_EQ(c->putNull(kSpeechOutputToFileURLProperty), 0); }
  std::string status(const char *field) { return c->entry(kSpeechStatusProperty, field); }
};

std::string soxi(const std::string &flag, const std::string &path) {
  int status = 0;
  std::string out = qntest::run_output("soxi " + flag + " '" + path + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The samples the engine makes of a caller's text: the text encoded as the plug-in encodes it
// (default settings), its pieces spoken on a channel of an engine of our own, every sample the
// audio callback is handed counted once.
int64_t engineSamples(const std::string &text, int32_t *rate, const std::string &voice = "usel") {
  enginetest::Engine engine;
  int32_t index = QNDREN_engine_load_voice(engine, voiceFile(voice).c_str(), nullptr, 2);
  EXPECT_GT(index, 0);
  int32_t id = QNDREN_engine_open_channel_with_voice(engine, index);
  EXPECT_GT(id, 0);
  struct Count {
    int64_t samples = 0;
    int32_t rate = 0;
  } count;
  QNDREN_engine_set_callback(engine, id, &count, [](QNDR_abuf *b, void *u) {
    auto *n = static_cast<Count *>(u);
    if (QNDR_abuf_wav_done(b) >= QNDR_abuf_wav_mk(b)) n->samples += QNDR_abuf_wav_done(b) - QNDR_abuf_wav_mk(b) + 1;
    n->rate = QNDR_abuf_wav_srate(b);
  });
  QNDREN_engine_channel_set_audio_insertion(engine, id, 0);
  QNDREN_channel_set_pipe_length(engine, id, 3200);
  QN6SpeechSettings settings;
  QN6AppleTextQueue pieces;
  QN6TextEncoder(settings, pieces).encodeText(*plat::String::from_utf8(text));
  std::size_t length = 0;
  while (char *piece = pieces.pop(&length)) {
    QNDREN_engine_channel_speak(engine, id, piece, static_cast<int32_t>(length), 0);
    std::free(piece);
  }
  QNDREN_engine_channel_speak(engine, id, "</doc>", 6, 1);
  *rate = count.rate;
  return count.samples;
}

class PluginSpeakingVoices : public testing::TestWithParam<const char *> {};

TEST_P(PluginSpeakingVoices, TextWithEmbeddedCommandsGivesEveryCallbackInOrderAndAFileOfAllItsAudio) {
  REQUIRE_BUILT_VOICE(GetParam());
  Speaker sp(GetParam());
  std::string file = sp.dir.file("speech.aiff");
  sp.toFile(file);
  // Commands: a sync code before the first word, emphasis, a silence, a sync code in words.
  const std::string text = "[[sync 7]]Hello there. [[emph +; slnc 200]]How are [[sync 0x41]]you?";
  std::string busy;  // the status while the first word is spoken
  sp.h.onWord = [&](SpeechChannel, size_t n) {
    if (n == 0) busy = sp.status(kSpeechStatusOutputBusy) + sp.status(kSpeechStatusOutputPaused);
  };
  sp.say(text);
  sp.closeFile();
  EXPECT_EQ(busy, "10");
  EXPECT_EQ(sp.status(kSpeechStatusOutputBusy), "0");

  std::vector<std::string> ev;
  {
    std::lock_guard<std::mutex> lk(sp.h.m);
    ev = sp.h.events;
  }
  // The request ends once, text-done before speech-done, nothing after them.
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[ev.size() - 2], "textdone");
  EXPECT_EQ(ev.back(), "speechdone");
  EXPECT_EQ(sp.h.count("textdone"), 1u);
  EXPECT_EQ(sp.h.count("speechdone"), 1u);

  // The words, in order, each found where it stands in the caller's string (command blocks
  // excluded), each followed by its phonemes before the next word.
  const char *expected[] = {"Hello", "there", "How", "are", "you"};
  std::vector<std::string> words = sp.h.wordList();
  ASSERT_EQ(words.size(), 5u) << testing::PrintToString(words);
  size_t from = 0;
  for (size_t i = 0; i < 5; ++i) {
    size_t at = text.find(expected[i], from);  // the text is ASCII: bytes are its UTF-16 units
    EXPECT_EQ(sp.h.ranges[i].location, static_cast<int64_t>(at)) << expected[i];
    EXPECT_EQ(words[i].compare(0, std::strlen(expected[i]), expected[i]), 0) << words[i];
    from = at + 1;
  }
  std::vector<std::string> order;  // the events with phonemes folded into "p"
  for (const auto &e : ev) {
    std::string k = e.compare(0, 8, "phoneme ") == 0 ? "p" : e;
    if (!(k == "p" && !order.empty() && order.back() == "p")) order.push_back(k);
  }
  // The text's leading pause is a silence phoneme before the sync code that stands in it.
  EXPECT_EQ(order, (std::vector<std::string>{"p", "sync 7", "word", "p", "word", "p", "word", "p", "word",
                                             "p", "sync 65", "word", "p", "textdone", "speechdone"}));
  for (const auto &e : ev) {
    if (e.compare(0, 8, "phoneme ") == 0) {
      EXPECT_GE(std::stoi(e.substr(8)), 0) << e;  // every phone of the voice has a host code
    }
  }

  // The file: AIFF, mono, 16-bit, at the rate of the synthesizer's own file format, holding all
  // the audio the engine made, converted to that rate.
  EXPECT_EQ(soxi("-t", file), "aiff");
  EXPECT_EQ(soxi("-r", file), "48000");
  EXPECT_EQ(soxi("-c", file), "1");
  EXPECT_EQ(soxi("-b", file), "16");
  int32_t rate = 0;
  int64_t made = engineSamples(text, &rate, GetParam());
  ASSERT_GT(made, 0);
  ASSERT_GT(rate, 0);
  EXPECT_EQ(std::stoll(soxi("-s", file)), (made * 48000 + rate / 2) / rate);
}

TEST(PluginSpeaking, AFileTheHostMadeTakesTheSpeechAtItsOwnRate) {
  REQUIRE_VOICE();
  Speaker sp;
  std::string path = sp.dir.file("host.aiff");
  plat::AudioFormat format;
  format.sample_rate = 22050;
  format.channels = 1;
  format.bits_per_channel = 16;
  format.big_endian = true;
  plat::ConvertingAudioFile *file = nullptr;
  ASSERT_EQ(plat::ConvertingAudioFile::create(plat::URL::file_path(path, false), plat::AudioFileType::AIFF, format,
                                              true, &file),
            0);
  // The plug-in disposes of the file when its output closes.
  ASSERT_EQ(sp.c->put(kSpeechOutputToExtAudioFileProperty, plat::Value::number_pointer(reinterpret_cast<intptr_t>(file))), 0);
  const std::string text = "Good morning.";
  sp.say(text);
  ASSERT_EQ(sp.c->put(kSpeechOutputToExtAudioFileProperty, plat::Value::number_pointer(0)), 0);
  EXPECT_EQ(soxi("-r", path), "22050");
  int32_t rate = 0;
  int64_t made = engineSamples(text, &rate);
  ASSERT_GT(made, 0);
  EXPECT_EQ(std::stoll(soxi("-s", path)), (made * 22050 + rate / 2) / rate);
}

TEST(PluginSpeaking, TheBundlesUserLexiconGivesAWordItsPronunciation) {
  REQUIRE_VOICE();
  Speaker sp;
  sp.toFile(sp.dir.file("lexicon.aiff"));
  auto phonemes = [&](const std::string &text) {
    {
      std::lock_guard<std::mutex> lk(sp.h.m);
      sp.h.events.clear();
    }
    sp.say(text);
    std::vector<std::string> p;
    std::lock_guard<std::mutex> lk(sp.h.m);
    for (const auto &e : sp.h.events)
      if (e.compare(0, 8, "phoneme ") == 0) p.push_back(e);
    return p;
  };
  std::vector<std::string> cat = phonemes("cat.");
  EXPECT_GE(cat.size(), 3u);
  EXPECT_EQ(phonemes("zorblax."), cat);  // "zorblax" is said as the lexicon says: k ae t
}

// Text from the host may hold markup; an audio tag in it inserts nothing.
TEST(PluginSpeaking, AnAudioTagInTheHostsTextInsertsNoFile) {
  REQUIRE_VOICE();
  Speaker sp;
  // Ten seconds of tone, at a path without a sentence end (a '.' in the text ends a sentence
  // and would break the tag).
  std::string tone = sp.dir.file("tone");
  int status = 0;
  qntest::run_output("sox -n -r 16000 -b 16 -c 1 -t wav '" + tone + "' synth 10 sine 440", &status);
  ASSERT_EQ(status, 0);
  std::string file = sp.dir.file("tag.aiff");
  sp.toFile(file);
  sp.say("Hello <audio src='" + tone + "'/> there.");
  sp.closeFile();
  double seconds = std::stod(soxi("-D", file));
  EXPECT_GT(seconds, 0.2);
  EXPECT_LT(seconds, 5.0);
  EXPECT_EQ(sp.h.wordList(), (std::vector<std::string>{"Hello", "there."}));
}

// Stops and pauses asked for in a word's callback, at the end of a word or of a sentence.
TEST_P(PluginSpeakingVoices, StopsAndPausesTakeEffectAtTheEndOfAWordOrASentence) {
  REQUIRE_BUILT_VOICE(GetParam());
  const std::string text = "Hello there my friend. How are you today?";
  const std::vector<std::string> all = {"Hello", "there", "my", "friend.", "How", "are", "you", "today?"};
  const struct Case {
    const char *what;
    bool pause;
    int32_t boundary;
    size_t atWord;                    // asked for in this word's callback
    std::vector<std::string> before;  // the words heard when it takes effect
  } cases[] = {
      {"stop at once", false, 0, 1, {"Hello", "there"}},
      {"pause at once", true, 0, 1, {"Hello", "there"}},
      {"stop at the end of a word", false, 1, 1, {"Hello", "there"}},
      {"stop at the end of a sentence", false, 2, 0, {"Hello", "there", "my", "friend."}},
      {"pause at the end of a word", true, 1, 1, {"Hello", "there"}},
      {"pause at the end of a sentence", true, 2, 0, {"Hello", "there", "my", "friend."}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Speaker sp(GetParam());
    sp.toFile(sp.dir.file("boundary.aiff"));
    sp.h.onWord = [&](SpeechChannel ch, size_t n) {
      if (n != k.atWord) return;
      if (k.pause)
        sp.se.pause(ch, k.boundary);
      else
        sp.se.stop(ch, k.boundary);
    };
    plat::String t = *plat::String::from_utf8(text);
    ASSERT_EQ(sp.se.speak(sp.c->ch, &t, nullptr), 0);
    if (!k.pause) {
      ASSERT_TRUE(sp.h.waitFor("speechdone"));
      EXPECT_EQ(sp.h.wordList(), k.before);
      EXPECT_EQ(sp.h.count("textdone"), 1u);
      continue;
    }
    // Paused: the status says so, and no word comes until speech continues.
    bool paused = false;
    for (int i = 0; i < 6000 && !paused; ++i) {
      paused = sp.status(kSpeechStatusOutputPaused) == "1";
      if (!paused) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(paused);
    EXPECT_EQ(sp.status(kSpeechStatusOutputBusy), "0");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sp.h.wordList(), k.before);
    EXPECT_EQ(sp.h.count("speechdone"), 0u);
    EXPECT_EQ(sp.se.resume(sp.c->ch), 0);
    ASSERT_TRUE(sp.h.waitFor("speechdone"));
    EXPECT_EQ(sp.h.wordList(), all);
    EXPECT_EQ(sp.h.count("textdone"), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(BuiltVoices, PluginSpeakingVoices, testing::Values("usel", "dnn"));

// Both built voices in one program, each chosen by its own code after the other was loaded: each
// speaks with its own voice file, not the one loaded first (the file holds what the engine makes
// of the text with that voice).
TEST(PluginSpeaking, EachBuiltVoiceIsChosenByItsOwnCode) {
  REQUIRE_BUILT_VOICE("usel");
  QN_REQUIRE_BUILT_VOICE("dnn");
  EXPECT_NE(voiceCode("usel") >> 8, voiceCode("dnn") >> 8);
  const std::string text = "Hello there, my friend.";
  std::map<std::string, int64_t> made;
  for (const char *voice : {"usel", "dnn"}) {
    int32_t rate = 0;
    made[voice] = engineSamples(text, &rate, voice);
    ASSERT_GT(rate, 0);
    made[voice] = (made[voice] * 48000 + rate / 2) / rate;
  }
  ASSERT_NE(made["usel"], made["dnn"]);
  for (const char *voice : {"dnn", "usel", "dnn"}) {
    SCOPED_TRACE(voice);
    Speaker sp(voice);
    const std::string file = sp.dir.file("own.aiff");
    sp.toFile(file);
    sp.say(text);
    sp.closeFile();
    EXPECT_EQ(std::stoll(soxi("-s", file)), made[voice]);
  }
}

// The speech-done callback may start the next request at once.
TEST(PluginSpeaking, TheSpeechDoneCallbackMayStartTheNextRequest) {
  REQUIRE_VOICE();
  Speaker sp;
  sp.toFile(sp.dir.file("next.aiff"));
  plat::String next = plat::String::literal("And again.");
  std::atomic<int> started{0};
  sp.h.onDone = [&](SpeechChannel ch) {
    if (started++ == 0) {
      EXPECT_EQ(sp.se.speak(ch, &next, nullptr), 0);
    }
  };
  sp.say("Once.");
  ASSERT_TRUE(sp.h.waitFor("speechdone", 2));
  EXPECT_EQ(sp.h.wordList(), (std::vector<std::string>{"Once.", "And", "again."}));
  EXPECT_EQ(sp.h.count("textdone"), 2u);
}

// Choosing the voice again, or closing, while the engine speaks: the request ends (once, with its
// callbacks) before its channel goes.
TEST(PluginSpeaking, AVoiceChangeOrACloseWhileSpeakingEndsTheRequestFirst) {
  REQUIRE_VOICE();
  std::string text;
  for (int i = 0; i < 12; ++i) text += "This sentence is spoken while the channel goes away. ";
  for (bool closeIt : {false, true}) {
    SCOPED_TRACE(closeIt ? "close" : "voice change");
    Speaker sp;
    sp.toFile(sp.dir.file("away.aiff"));
    std::promise<void> third;
    sp.h.onWord = [&](SpeechChannel, size_t n) {
      if (n == 2) third.set_value();
    };
    plat::String t = *plat::String::from_utf8(text);
    ASSERT_EQ(sp.se.speak(sp.c->ch, &t, nullptr), 0);
    ASSERT_EQ(third.get_future().wait_for(60s), std::future_status::ready);
    if (closeIt) {
      EXPECT_EQ(sp.se.close(sp.c->ch), 0);
      sp.c->ch = nullptr;
    } else {
      plat::VoiceSpec voice;
      voice.id = voiceCode("usel");
      EXPECT_EQ(sp.se.useVoice(sp.c->ch, &voice, &voiceBundle()), 0);
    }
    ASSERT_TRUE(sp.h.waitFor("speechdone"));
    EXPECT_EQ(sp.h.count("textdone"), 1u);
    EXPECT_LT(sp.h.wordList().size(), 12u * 9u);
    if (!closeIt) {
      // The new channel speaks.
      sp.h.onWord = nullptr;
      plat::String again = plat::String::literal("Still here.");
      ASSERT_EQ(sp.se.speak(sp.c->ch, &again, nullptr), 0);
      ASSERT_TRUE(sp.h.waitFor("speechdone", 2));
      EXPECT_EQ(sp.h.wordList().back(), "here.");
    }
  }
}

// A request while another is spoken: refused when it may not interrupt, else the first ends
// (with its callbacks) and the second is spoken.
TEST(PluginSpeaking, ASecondRequestInterruptsTheFirstUnlessItMayNot) {
  REQUIRE_VOICE();
  Speaker sp;
  sp.toFile(sp.dir.file("second.aiff"));
  std::string first;
  for (int i = 0; i < 12; ++i) first += "The first request goes on and on. ";
  std::promise<void> third;
  sp.h.onWord = [&](SpeechChannel, size_t n) {
    if (n == 2) third.set_value();
  };
  plat::String a = *plat::String::from_utf8(first), b = plat::String::literal("Second one.");
  ASSERT_EQ(sp.se.speak(sp.c->ch, &a, nullptr), 0);
  ASSERT_EQ(third.get_future().wait_for(60s), std::future_status::ready);
  plat::Dictionary polite;
  polite.set(kSpeechNoSpeechInterrupt, plat::Value::boolean(true));
  EXPECT_EQ(sp.se.speak(sp.c->ch, &b, &polite), kStatusSynthBusy);
  EXPECT_EQ(sp.status(kSpeechStatusOutputBusy), "1");
  EXPECT_EQ(sp.se.speak(sp.c->ch, &b, nullptr), 0);
  ASSERT_TRUE(sp.h.waitFor("speechdone", 2));
  EXPECT_EQ(sp.h.count("textdone"), 2u);
  std::vector<std::string> words = sp.h.wordList();
  ASSERT_GE(words.size(), 5u);
  EXPECT_LT(words.size(), 12u * 7u + 2u);
  EXPECT_EQ(words[words.size() - 2], "Second");
  EXPECT_EQ(words.back(), "one.");
}

}  // namespace
