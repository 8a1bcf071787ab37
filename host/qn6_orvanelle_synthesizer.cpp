#include "host/qn6_orvanelle_synthesizer.h"

#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/qndren_channel.h"
#include "engine/qndren_lexicon.h"
#include "engine/qndren_speak.h"
#include "engine/qndren_voice.h"
#include "host/platform/platform_audio_file.h"
#include "host/platform/platform_log.h"
#include "voice/qndr_voice.h"

namespace plat = qn::gen::platform;

namespace {

QNDREN_engine *globalOrvanelleEng = nullptr;

// Paths reach the engine as byte strings of at most this many bytes; a longer one is not cut
// (that could name another file) but left out.
constexpr std::size_t kMaxPathBytes = 1023;
constexpr int32_t kOutputDefaultRate = 48000;

std::optional<std::string> resourcePath(const plat::Bundle *bundle, const char *name) {
  if (!bundle) return std::nullopt;
  std::optional<plat::URL> url = bundle->resources_url().append_component(name, false);
  if (!url) return std::nullopt;
  const std::string &path = url->file_system_path();
  if (path.size() > kMaxPathBytes) {
    plat::system_log(LOG_ERR, "Orvanelle: the path of '%s' is longer than %zu bytes", name, kMaxPathBytes);
    return std::nullopt;
  }
  return path;
}

}  // namespace

std::shared_mutex &lockOrvanelleEng() {
  static std::shared_mutex m;
  return m;
}

QNDREN_engine *globalOrvanelleEngine() {
  std::shared_lock<std::shared_mutex> lk(lockOrvanelleEng());
  return globalOrvanelleEng;
}

QN6OrvanelleSynthesizer::QN6OrvanelleSynthesizer() {
  settings.speechRateMult = 1.0f / 150.0f;
  settings.pitchBaseMult = 0.02f;
  reset();
  queue = std::make_unique<plat::SerialQueue>("OrvanelleSynthesizer");
  {
    std::unique_lock<std::shared_mutex> lk(lockOrvanelleEng());
    if (!globalOrvanelleEng) globalOrvanelleEng = QNDREN_engine_new();
    orvanelleEng = globalOrvanelleEng;
  }
  orvanelleChan = -1;
  settings.endSentenceCharacterSet = plat::CharacterSet::of_ascii("!?.");
}

QN6OrvanelleSynthesizer::~QN6OrvanelleSynthesizer() {
  if (!closed) close();
}

void QN6OrvanelleSynthesizer::reset() {
  std::lock_guard<std::mutex> lk(settingsLock);
  settings.speechRate = 150.0f;
  settings.pitchBase = 50.0f;
  settings.volume = 1.0f;
  settings.openDelim = plat::String::literal("[[");
  settings.closeDelim = plat::String::literal("]]");
  settings.speakMode = apple_speak_mode{};
  pauseType = kSpeechBoundaryImmediate;
  stopType = kSpeechBoundaryImmediate;
}

bool QN6OrvanelleSynthesizer::isActive() const {
  int32_t s = synthState.load();
  return s == kSynthSpeaking || s == kSynthStopRequested || s == kSynthPauseRequested;
}

void QN6OrvanelleSynthesizer::waitForQueue() {
  // Whatever the queue is running (the tick that ended a request, its host callbacks) finishes.
  queue->sync([] {});
}

void QN6OrvanelleSynthesizer::endRequestAndWait() {
  for (;;) {
    int32_t s = synthState.load();
    if (s == kSynthIdle) break;
    if (s == kSynthPaused && !generating.load()) {
      // A preflighted request whose generation never started: nothing runs to wait for.
      textqueue.clear();
      if (synthState.compare_exchange_strong(s, kSynthIdle)) break;
      continue;
    }
    stopType = kSpeechBoundaryImmediate;
    if (s == kSynthStopRequested || synthState.compare_exchange_strong(s, kSynthStopRequested)) break;
  }
  if (queue->is_current()) {
    // Called from a host callback: nothing else can end the request while this thread waits.
    if (generating.load()) stopSampleGeneration();
  } else {
    while (synthState.load() != kSynthIdle) plat::sleep_microseconds(5000);
  }
  waitForQueue();
}

bool QN6OrvanelleSynthesizer::close() {
  if (closed) return true;
  if (queue->is_current()) {
    plat::system_log(LOG_ERR, "Orvanelle: a speech channel cannot be closed from its own callbacks");
    return false;
  }
  closing = true;
  endRequestAndWait();
  if (orvanelleChan.load() > 0) {
    std::unique_lock<std::shared_mutex> lk(lockOrvanelleEng());
    QNDREN_engine_channel_close(orvanelleEng, orvanelleChan.load());
    orvanelleChan = -1;
  }
  if (generateSamples) {
    generateSamples->cancel();
    generateSamples.reset();
  }
  disposeSoundChannel();
  queue.reset();
  textqueue.clear();
  closed = true;
  return true;
}

int64_t QN6OrvanelleSynthesizer::useVoice(const plat::VoiceSpec *voice, const plat::Bundle *bundle) {
  if (!orvanelleEng) {
    plat::system_log(LOG_ERR, "Orvanelle: no engine available in useVoice - returning noSynthFound");
    return kStatusNoSynthFound;
  }
  if (queue->is_current()) {
    plat::system_log(LOG_ERR, "Orvanelle: the voice cannot be changed from the channel's own callbacks");
    return kStatusParamError;
  }
  std::optional<std::string> voicePath = resourcePath(bundle, "tts.voice");
  std::optional<std::string> lexiconPath = resourcePath(bundle, "user_lexicon.txt");
  std::optional<std::string> abbreviationsPath = resourcePath(bundle, "user_abbreviations.txt");
  std::optional<std::string> pbreakPath = resourcePath(bundle, "user_pbreak.txt");

  plat::VoiceDescription description;
  int32_t status = plat::GetVoiceDescription(voice, &description, sizeof description);
  if (status != 0) return status;
  char code[5];
  for (int i = 0; i < 4; ++i) code[i] = static_cast<char>((description.voice.id >> (24 - 8 * i)) & 0xFF);
  code[4] = '\0';

  // The running request ends before the lock is taken: a generator that does not come to its end
  // must not hold up every other synthesizer.
  endRequestAndWait();

  int64_t result = 0;
  {
    std::unique_lock<std::shared_mutex> lk(lockOrvanelleEng());
    if (orvanelleChan.load() > 0) {
      QNDREN_engine_channel_close(orvanelleEng, orvanelleChan.load());
      orvanelleChan = -1;
    }
    synthState = kSynthIdle;

    int32_t index = 0;
    int32_t highest = QNDREN_engine_get_max_voice_index(orvanelleEng);
    for (int32_t i = 1; i <= highest && index == 0; ++i) {
      if (!QNDREN_engine_valid_voice_index(orvanelleEng, i)) continue;
      if (std::strncmp(QNDREN_engine_get_voice_info(orvanelleEng, i, "VOICE_ID"), code, 3) == 0) index = i;
    }
    if (index == 0 && voicePath) {
      // Mapped: the voice is read in place from its file (a file that cannot be mapped is read
      // without its unit audio), so that the plug-in starts at once whatever the voice's size.
      index = QNDREN_engine_load_voice(orvanelleEng, voicePath->c_str(), nullptr, QNDR_VOICE_LOAD_MEMMAP);
    }
    if (index == 0) {
      plat::system_log(LOG_ERR, "Orvanelle: could not load the voice file '%s'",
                       voicePath ? voicePath->c_str() : "tts.voice");
      result = kStatusVoiceNotFound;
    } else {
      // The voice is opened by its index: its name need not be unique among the loaded voices.
      int32_t id = QNDREN_engine_open_channel_with_voice(orvanelleEng, index);
      orvanelleChan = id > 0 ? id : -1;
      srate = std::atoi(QNDREN_channel_get_voice_info(orvanelleEng, id, "SAMPLE_RATE"));
      if (id > 0) {
        QNDREN_engine_set_callback(orvanelleEng, id, this, orvanelleCallback);
        // The host's text comes from whoever the host serves: an audio tag in it must not make
        // the engine read a file of its choosing into the speech.
        QNDREN_engine_channel_set_audio_insertion(orvanelleEng, id, 0);
        if (lexiconPath) QNDREN_engine_load_channel_lexicon(orvanelleEng, id, lexiconPath->c_str(), nullptr);
        if (abbreviationsPath)
          QNDREN_engine_load_channel_abbreviation(orvanelleEng, id, abbreviationsPath->c_str(), nullptr);
        if (pbreakPath) QNDREN_engine_load_channel_pbreak(orvanelleEng, id, pbreakPath->c_str());
        QNDREN_channel_set_pipe_length(orvanelleEng, id, 3200);
      }
    }
  }
  if (orvanelleChan.load() < 1) {
    plat::system_log(LOG_ERR, "Orvanelle: no channel available in useVoice - returning voiceNotFound");
    return kStatusVoiceNotFound;
  }
  return result;
}

int64_t QN6OrvanelleSynthesizer::startSpeaking(const plat::String *text, bool noEndingProsody, bool noInterrupt,
                                               bool preflight) {
  (void)noEndingProsody;
  if (isActive()) {
    if (noInterrupt) return kStatusSynthBusy;
    stopSpeakingAt(kSpeechBoundaryImmediate);
    endRequestAndWait();
  }
  // A request paused by the generator ends here; its end is complete before the new request
  // takes its text.
  synthState = kSynthIdle;
  waitForQueue();
  if (!text || text->empty()) return 0;

  textBeingSpoken = *text;
  cursorPoints = cursorUnits = 0;
  {
    std::lock_guard<std::mutex> lk(settingsLock);
    QN6TextEncoder(settings, textqueue).encodeText(*text);
  }
  createSoundChannel(false);
  // A live output that did not open (a device the machine lacks or that is in use, no sound
  // card) would play nothing while the request ran to its end as if it had spoken: the request
  // fails here, and the next one opens its output anew.
  bool ready = true;
  queue->sync([&] {
    if (audioOutput && !audioOutput->isReady()) {
      audioOutput->close();
      audioOutput.reset();
      ready = false;
    }
  });
  if (!ready) {
    plat::system_log(LOG_ERR, "Orvanelle: the audio output could not be opened");
    textqueue.clear();
    textBeingSpoken.reset();
    return kStatusAudioOutputFailed;
  }
  if (preflight) {
    synthState = kSynthPaused;
    return 0;
  }
  startSampleGeneration();
  return 0;
}

int64_t QN6OrvanelleSynthesizer::stopSpeakingAt(int32_t boundary) {
  for (;;) {
    int32_t s = synthState.load();
    if (s == kSynthSpeaking || s == kSynthPauseRequested) {
      // The boundary is in place before the state that announces it.
      stopType = boundary;
      if (synthState.compare_exchange_strong(s, kSynthStopRequested)) break;
    } else if (s == kSynthPaused) {
      textqueue.clear();
      if (synthState.compare_exchange_strong(s, kSynthIdle)) break;
    } else {
      break;
    }
  }
  return 0;
}

int64_t QN6OrvanelleSynthesizer::pauseSpeakingAt(int32_t boundary) {
  int32_t s = 1;
  if (synthState.load() == kSynthSpeaking) {
    pauseType = boundary;
    synthState.compare_exchange_strong(s, kSynthPauseRequested);
  }
  return 0;
}

int64_t QN6OrvanelleSynthesizer::continueSpeaking() {
  int32_t s = synthState.load();
  if (s == kSynthPauseRequested) {
    synthState.compare_exchange_strong(s, kSynthSpeaking);
  } else if (s == kSynthPaused) {
    if (generating.load())
      synthState.compare_exchange_strong(s, kSynthSpeaking);
    else
      startSampleGeneration();
  }
  return 0;
}

void QN6OrvanelleSynthesizer::createSoundChannel(bool offline) {
  std::shared_ptr<QN6AudioOutput> current;
  queue->sync([&] { current = audioOutput; });
  while (current && !current->audioDone()) plat::sleep_microseconds(1000);
  queue->sync([&] {
    if (audioOutput) return;
    // Before a voice is chosen the rate is not known: the outputs' own default serves until the
    // first audio brings its rate.
    int32_t rate = srate.load() > 0 ? srate.load() : kOutputDefaultRate;
    if (audioFileRef == 0) {
      audioOutput = QN6AudioOutput::newLiveAudio(offline, audioDevice, rate);
    } else if (audioFileRef == -1) {
      audioOutput = QN6AudioOutput::newIgnoreAudio();
    } else {
      audioOutput = QN6AudioOutput::newFileAudio(reinterpret_cast<plat::ConvertingAudioFile *>(audioFileRef), rate);
      audioFileUsed = true;
    }
  });
}

void QN6OrvanelleSynthesizer::disposeSoundChannel() {
  queue->sync([&] {
    if (audioOutput) {
      audioOutput->close();
      audioOutput.reset();
    }
    audioDevice = 0;
    if (audioFileRef != 0) {
      // A file output disposes of its file when it closes; a file of ours that never got one is
      // disposed of here, so that every file goes exactly once.
      if (audioFileOwned && !audioFileUsed && audioFileRef != -1)
        plat::ConvertingAudioFile::dispose(reinterpret_cast<plat::ConvertingAudioFile *>(audioFileRef));
      audioFileRef = 0;
      audioFileOwned = false;
    }
    audioFileUsed = false;
  });
}
