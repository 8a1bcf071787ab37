// A host of our own: it loads libqn_synth.so with dlopen as the speech services do, finds the
// twelve entry points, and drives synthesizers through them alone: the property table (every
// property's default, a value set and read back, and values the property does not take), the
// phoneme conversion, voice choice from a bundle, and a request's callbacks.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "host/qn6_plugin.h"
#include "tests/common/qn_test_files.h"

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
    handle = dlopen(QN_SYNTH_PLUGIN, RTLD_NOW | RTLD_LOCAL);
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
    if (ch) EXPECT_EQ(se.close(ch), 0);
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
  std::string out = qntest::run_output(std::string("nm -D --defined-only ") + QN_SYNTH_PLUGIN, &status);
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

}  // namespace
