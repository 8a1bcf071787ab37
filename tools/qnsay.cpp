// The say tool: speaks text through the speech-synthesizer plug-in exactly as the speech services
// do. It loads libqn_plugin.so, finds its entry points, opens a speech channel, sets the rate,
// pitch, volume, output and callbacks as properties, chooses the voice of a bundle, hands over
// the text (embedded commands and all) and waits for the speech-done callback. Speech goes to an
// AIFF file or to an audio device.
#include <dlfcn.h>
#include <getopt.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "host/platform/platform_audio_device.h"
#include "host/qn6_plugin.h"
#include "tools/qn_read_all.h"

#ifndef QNSAY_DEFAULT_PLUGIN
// A bare name like this one makes dlopen search the library path, while a name with a slash is
// opened as that path. The build may define its own value, and -P replaces it at run time.
#define QNSAY_DEFAULT_PLUGIN "libqn_plugin.so"
#endif

namespace plat = qn::gen::platform;

namespace {

// Returns the exit status that goes with the stream, so callers can write "return usage(...)": 0
// when the help was asked for and goes to stdout, 2 when a bad command line sends it to stderr.
int usage(FILE *to) {
  std::fprintf(to,
               "usage: qnsay [options] [FILE]\n"
               "Speaks FILE (or standard input when FILE is absent or \"-\") through the\n"
               "speech-synthesizer plug-in's entry points.\n"
               "  -t, --text TEXT        speak TEXT instead of a file\n"
               "  -b, --bundle DIR       the plug-in bundle (DIR/Contents/Resources holds tts.voice,\n"
               "                         user_lexicon.txt, user_abbreviations.txt, user_pbreak.txt)\n"
               "  -v, --voice FILE       a bundle made for this voice file (instead of --bundle)\n"
               "      --lexicon FILE     with --voice: the user lexicon\n"
               "      --abbreviations FILE  with --voice: the user abbreviations\n"
               "      --pbreak FILE      with --voice: the user phrase-break rules\n"
               "  -i, --voice-id CODE    the host voice's four-character code (default \"qnvc\")\n"
               "  -o, --output FILE      write an AIFF file (48000 Hz, 16-bit mono) instead of playing\n"
               "  -d, --device ID        play on this audio device (default 0, the system's output)\n"
               "  -l, --list-devices     list the audio devices and their ids, and speak nothing\n"
               "  -r, --rate N           speaking rate, words per minute (default 150)\n"
               "  -p, --pitch N          base pitch (default 50)\n"
               "  -a, --volume N         volume, 0 to 1 (default 1)\n"
               "  -e, --events           print the word, sync and phoneme callbacks as they come\n"
               "  -P, --plugin PATH      the plug-in library (default: %s)\n"
               "  -h, --help             this text\n",
               QNSAY_DEFAULT_PLUGIN);
  return to == stdout ? 0 : 2;
}

// The end of speech, as the speech-done callback reports it.
std::mutex doneLock;
std::condition_variable doneSignal;
// Guarded by doneLock. It is set once and never reset, so a callback that comes before main starts
// to wait is not lost; speaking a second text in the same run would need it cleared first.
bool speechDone = false;
// Written only while the options are parsed, before the channel exists. The event callbacks are
// registered either way and stay silent when this is false.
bool printEvents = false;

// The flag changes under the lock so that main cannot test it, find it false and fall asleep
// between the change and the notification.
void onSpeechDone(SpeechChannel, intptr_t) {
  std::lock_guard<std::mutex> lk(doneLock);
  speechDone = true;
  doneSignal.notify_all();
}
// Prints the range's location and length, then just that part of the text, converted to UTF-8.
void onWord(SpeechChannel, intptr_t, const plat::String *text, plat::Range r) {
  if (printEvents) std::printf("word %lld %lld %s\n", static_cast<long long>(r.location),
                               static_cast<long long>(r.length), text->utf8(r).c_str());
}
void onSync(SpeechChannel, intptr_t, uint32_t code) {
  if (printEvents) std::printf("sync %u\n", code);
}
void onPhoneme(SpeechChannel, intptr_t, int16_t code) {
  if (printEvents) std::printf("phoneme %d\n", code);
}

// F is deduced from the caller's variable, so the cast takes the type declared there. Nothing
// checks that type against the library: the function types of the plug-in header must match what
// the library exports.
template <typename F>
bool find(void *lib, const char *name, F *f) {
  *f = reinterpret_cast<F>(dlsym(lib, name));
  if (!*f) std::fprintf(stderr, "qnsay: the plug-in has no %s\n", name);
  return *f != nullptr;
}

// Callback properties carry a function's address as a number value; this wraps it.
plat::Value pointer(const void *p) { return plat::Value::number_pointer(reinterpret_cast<intptr_t>(p)); }

// A folder laid out as a bundle, for --voice; removed at the end.
struct MadeBundle {
  // Empty until mkdtemp has made the folder, so the destructor removes only a folder this object
  // created.
  std::string path;
  ~MadeBundle() {
    std::error_code ec;
    // Removes the links in the folder, not the user's files they point to. The error_code form
    // keeps a failed removal from throwing out of the destructor.
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  // Links the given files under the names a bundle uses, copying nothing. On a false return the
  // folder may be half filled; the destructor still clears it.
  bool make(const std::string &voice, const std::string &lexicon, const std::string &abbreviations,
            const std::string &pbreak) {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/qnsay_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    path = tmpl;
    std::error_code ec;
    std::string resources = path + "/Contents/Resources";
    // An error here shows up at the first link, which then has no folder to go into.
    std::filesystem::create_directories(resources, ec);
    const std::pair<const std::string *, const char *> files[] = {
        {&voice, "tts.voice"}, {&lexicon, "user_lexicon.txt"}, {&abbreviations, "user_abbreviations.txt"},
        {&pbreak, "user_pbreak.txt"}};
    for (const auto &f : files) {
      // An option that was not given leaves its string empty, and the bundle then simply lacks
      // that file.
      if (f.first->empty()) continue;
      // A relative link would be resolved from the link's own folder, not from where the tool was
      // started. With "my.voice" given in /home/u, the link must hold /home/u/my.voice.
      std::filesystem::path target = std::filesystem::absolute(*f.first, ec);
      std::filesystem::create_symlink(target, resources + "/" + f.second, ec);
      if (ec) {
        std::fprintf(stderr, "qnsay: cannot place %s in a bundle: %s\n", f.first->c_str(), ec.message().c_str());
        return false;
      }
    }
    return !ec;
  }
};

}  // namespace

int main(int argc, char **argv) {
  std::string text, bundleDir, voiceFile, lexicon, abbreviations, pbreak, output, pluginPath = QNSAY_DEFAULT_PLUGIN;
  std::string voiceId = "qnvc";
  // Kept apart from text.empty() so that -t "" speaks an empty text instead of reading standard
  // input.
  bool haveText = false;
  int32_t device = 0;
  float rate = 150, pitch = 50, volume = 1;
  // Only a rate, pitch or volume given on the command line becomes a property; otherwise the
  // plug-in is left with its own settings, whatever the initial values above say.
  bool setRate = false, setPitch = false, setVolume = false;
  // Starts above every character value, so options without a short form cannot collide with a
  // letter in the switch.
  enum { kLexicon = 256, kAbbreviations, kPbreak };
  static const option longOptions[] = {{"text", required_argument, nullptr, 't'},
                                       {"bundle", required_argument, nullptr, 'b'},
                                       {"voice", required_argument, nullptr, 'v'},
                                       {"lexicon", required_argument, nullptr, kLexicon},
                                       {"abbreviations", required_argument, nullptr, kAbbreviations},
                                       {"pbreak", required_argument, nullptr, kPbreak},
                                       {"voice-id", required_argument, nullptr, 'i'},
                                       {"output", required_argument, nullptr, 'o'},
                                       {"device", required_argument, nullptr, 'd'},
                                       {"list-devices", no_argument, nullptr, 'l'},
                                       {"rate", required_argument, nullptr, 'r'},
                                       {"pitch", required_argument, nullptr, 'p'},
                                       {"volume", required_argument, nullptr, 'a'},
                                       {"events", no_argument, nullptr, 'e'},
                                       {"plugin", required_argument, nullptr, 'P'},
                                       {"help", no_argument, nullptr, 'h'},
                                       {nullptr, 0, nullptr, 0}};
  // Accepts a string only when all of it is a number: "150" passes, "150wpm" stops at the w and
  // fails, and an empty string fails because nothing was consumed.
  auto number = [](const char *s, float *out) {
    char *end = nullptr;
    *out = std::strtof(s, &end);
    return end && end != s && *end == '\0';
  };
  bool listDevices = false;
  for (int c; (c = getopt_long(argc, argv, "t:b:v:i:o:d:lr:p:a:eP:h", longOptions, nullptr)) != -1;) {
    float v = 0;
    switch (c) {
      case 't': text = optarg; haveText = true; break;
      case 'b': bundleDir = optarg; break;
      case 'v': voiceFile = optarg; break;
      case kLexicon: lexicon = optarg; break;
      case kAbbreviations: abbreviations = optarg; break;
      case kPbreak: pbreak = optarg; break;
      case 'i': voiceId = optarg; break;
      case 'o': output = optarg; break;
      case 'd':
        if (!number(optarg, &v)) return usage(stderr);
        device = static_cast<int32_t>(v);
        break;
      case 'r': if (!number(optarg, &rate)) return usage(stderr); setRate = true; break;
      case 'p': if (!number(optarg, &pitch)) return usage(stderr); setPitch = true; break;
      case 'a': if (!number(optarg, &volume)) return usage(stderr); setVolume = true; break;
      case 'e': printEvents = true; break;
      case 'P': pluginPath = optarg; break;
      case 'l': listDevices = true; break;
      case 'h': return usage(stdout);
      default: return usage(stderr);
    }
  }
  // Comes before the argument checks and the loading of the plug-in, so -l needs neither a bundle
  // nor a voice.
  if (listDevices) {
    // The ids the plug-in's output device property takes: the platform layer's own list.
    for (const plat::AudioOutputInfo &o : plat::list_audio_outputs())
      std::printf("%u\t%s\t%s\n", o.id, o.name.c_str(), o.description.c_str());
    return 0;
  }
  // Comparing the two empty() results rejects both none and both of --bundle and --voice. The id
  // needs exactly four bytes because each one fills a byte of the voice's number below. At most
  // one FILE is taken, and none beside --text.
  if (bundleDir.empty() == voiceFile.empty() || voiceId.size() != 4 || optind + 1 < argc ||
      (haveText && optind < argc))
    return usage(stderr);
  if (!haveText) {
    const char *path = optind < argc ? argv[optind] : "-";
    FILE *f = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
    if (!f || !qntools::read_all(f, text)) {
      std::fprintf(stderr, "qnsay: cannot read %s\n", path);
      return 1;
    }
    if (f != stdin) std::fclose(f);
  }
  std::optional<plat::String> speech = plat::String::from_utf8(text);
  if (!speech) {
    std::fprintf(stderr, "qnsay: the text is not UTF-8\n");
    return 1;
  }

  // Declared in main's own scope so that the folder lasts until main returns, after the channel is
  // closed. The lexicon, abbreviation and phrase-break options take effect only here, with
  // --voice.
  MadeBundle made;
  if (!voiceFile.empty()) {
    if (!made.make(voiceFile, lexicon, abbreviations, pbreak)) return 1;
    bundleDir = made.path;
  }
  std::optional<plat::Bundle> bundle = plat::Bundle::open(bundleDir);
  if (!bundle) {
    std::fprintf(stderr, "qnsay: %s is no folder\n", bundleDir.c_str());
    return 1;
  }

  // RTLD_NOW makes unresolved symbols fail here, with a message, rather than in the middle of
  // speech.
  void *lib = dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "qnsay: %s\n", dlerror());
    return 1;
  }
  SEOpenSpeechChannelFn open;
  SEUseVoiceFn useVoice;
  SESpeakCFStringFn speak;
  SESetSpeechPropertyFn set;
  // From here on this name hides the POSIX close of unistd.h within main.
  SECloseSpeechChannelFn close;
  if (!find(lib, "SEOpenSpeechChannel", &open) || !find(lib, "SEUseVoice", &useVoice) ||
      !find(lib, "SESpeakCFString", &speak) || !find(lib, "SESetSpeechProperty", &set) ||
      !find(lib, "SECloseSpeechChannel", &close))
    return 1;

  SpeechChannel channel = nullptr;
  if (open(&channel) != 0 || !channel) {
    std::fprintf(stderr, "qnsay: the plug-in opened no speech channel\n");
    return 1;
  }
  // Sets one property and reports a refusal by its key. The key string and the value live only as
  // long as the call.
  auto property = [&](const char *key, const plat::Value &value) {
    plat::String k = plat::String::literal(key);
    int32_t status = set(channel, &k, &value);
    if (status != 0) std::fprintf(stderr, "qnsay: setting %s answered %d\n", key, status);
    return status == 0;
  };
  // From here ok carries the outcome: after the first failure each later step is skipped, but
  // control still reaches the closing of the channel. An early return would leave it open.
  bool ok = property(kSpeechSpeechDoneCallBack, pointer(reinterpret_cast<const void *>(&onSpeechDone))) &&
            property(kSpeechWordCFCallBack, pointer(reinterpret_cast<const void *>(&onWord))) &&
            property(kSpeechSyncCallBack, pointer(reinterpret_cast<const void *>(&onSync))) &&
            property(kSpeechPhonemeCallBack, pointer(reinterpret_cast<const void *>(&onPhoneme)));
  if (ok && setRate) ok = property(kSpeechRateProperty, plat::Value::number_float(rate));
  if (ok && setPitch) ok = property(kSpeechPitchBaseProperty, plat::Value::number_float(pitch));
  if (ok && setVolume) ok = property(kSpeechVolumeProperty, plat::Value::number_float(volume));
  // Speech has one destination: with -o the device is never set, even when -d was given too. The
  // file's path is made absolute for its URL.
  if (ok && !output.empty()) {
    std::error_code ec;
    std::filesystem::path where = std::filesystem::absolute(output, ec);
    ok = property(kSpeechOutputToFileURLProperty, plat::Value::url(plat::URL::file_path(where.string(), false)));
  } else if (ok) {
    ok = property(kSpeechOutputToAudioDeviceProperty, plat::Value::number_int32(device));
  }

  plat::VoiceSpec voice;
  // Packs the code with its first character in the highest byte: "qnvc" is 71 6E 76 63 in
  // hexadecimal and gives 0x716E7663. Going through unsigned char keeps a byte of 0x80 or more
  // from being sign-extended over the others.
  voice.id = static_cast<uint32_t>(static_cast<unsigned char>(voiceId[0])) << 24 |
             static_cast<uint32_t>(static_cast<unsigned char>(voiceId[1])) << 16 |
             static_cast<uint32_t>(static_cast<unsigned char>(voiceId[2])) << 8 |
             static_cast<uint32_t>(static_cast<unsigned char>(voiceId[3]));
  int status = 0;
  if (ok && (status = useVoice(channel, &voice, &*bundle)) != 0) {
    std::fprintf(stderr, "qnsay: no voice in %s (status %d)\n", bundleDir.c_str(), status);
    ok = false;
  }
  // A zero status does not mean that the speech has ended; the wait below is for that.
  if (ok && (status = speak(channel, &*speech, nullptr)) != 0) {
    if (status == kStatusAudioOutputFailed)
      std::fprintf(stderr, "qnsay: audio device %d did not open (status %d); qnsay --list-devices lists them\n",
                   device, status);
    else
      std::fprintf(stderr, "qnsay: the plug-in did not speak (status %d)\n", status);
    ok = false;
  }
  // An empty text is not waited for, so the tool's end does not hang on a callback for it.
  if (ok && !speech->empty()) {
    std::unique_lock<std::mutex> lk(doneLock);
    // The predicate covers a callback that has already come as well as spurious wakeups. The lock
    // is released before the channel is closed, so a callback during closing could still take it.
    doneSignal.wait(lk, [] { return speechDone; });
  }
  std::fflush(stdout);
  // Closing disposes of the output file, which is whole from then on.
  close(channel);
  return ok ? 0 : 1;
}
