// Generation: the timer's ticks feed the engine, and the engine's audio callback turns each
// delivery into host callbacks and queued samples, honouring stops and pauses at their
// boundaries.
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "engine/qndren_channel.h"
#include "engine/qndren_speak.h"
#include "host/platform/platform_log.h"
#include "host/qn6_orvanelle_synthesizer.h"

namespace plat = qn::gen::platform;

namespace {

constexpr uint64_t kRoomPollUs = 5000;
constexpr uint64_t kDrainPollUs = 1000;
constexpr uint64_t kStatePollUs = 5000;

// The decimal number after the prefix; false unless all of the rest is one (an optional sign,
// then digits).
bool decimalAfter(const char *name, std::size_t prefix, int64_t *value) {
  const char *s = name + prefix;
  const char *digits = (*s == '-' || *s == '+') ? s + 1 : s;
  if (!*digits) return false;
  for (const char *p = digits; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  errno = 0;
  long long v = std::strtoll(s, nullptr, 10);
  if (errno == ERANGE) return false;
  *value = v;
  return true;
}

// A token mark: "qntk_" and four decimal numbers separated by '_' (start and length in
// characters, then in bytes... as the tokeniser writes them: start chars, start bytes, length
// chars, length bytes). Anything that does not split into exactly five fields of which the last
// four are numbers is no token mark.
bool tokenMark(const char *name, int64_t *start, int64_t *length) {
  int64_t fields[4];
  const char *p = name + 5;
  for (int f = 0; f < 4; ++f) {
    const char *end = std::strchr(p, '_');
    std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    if ((f < 3) != (end != nullptr) || n == 0 || n > 18) return false;
    int64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] < '0' || p[i] > '9') return false;
      v = v * 10 + (p[i] - '0');
    }
    fields[f] = v;
    p = end ? end + 1 : p + n;
  }
  *start = fields[0];
  *length = fields[2];
  return true;
}

// Lets the tick's hold of the engine lock go while the engine waits in our callback, and takes
// it again before the engine goes on.
class EngineLockReleased {
 public:
  explicit EngineLockReleased(std::shared_lock<std::shared_mutex> *lock) : lock_(lock) {
    if (lock_ && lock_->owns_lock())
      lock_->unlock();
    else
      lock_ = nullptr;
  }
  ~EngineLockReleased() {
    if (lock_) lock_->lock();
  }
  EngineLockReleased(const EngineLockReleased &) = delete;
  EngineLockReleased &operator=(const EngineLockReleased &) = delete;

 private:
  std::shared_lock<std::shared_mutex> *lock_;
};

}  // namespace

void QN6OrvanelleSynthesizer::startSampleGeneration() {
  queue->sync([&] {
    if (!textBeingSpoken) return;
    synthState = kSynthSpeaking;
    generating = true;
    ++requestSerial;
    queuedTo = 0;
    generateSamples.reset();
    if (audioOutput && audioOutput->isReady()) {
      generateSamples = std::make_unique<plat::TimerSource>(*queue);
      generateSamples->set_event_handler([this] { generateOrvanelleAudio(); });
      generateSamples->resume();
      auto interval = audioFileRef != 0 ? std::chrono::milliseconds(1) : std::chrono::milliseconds(10);
      generateSamples->set_timer(std::chrono::nanoseconds(0), interval, std::chrono::milliseconds(5));
    } else {
      plat::system_log(LOG_ERR, "Orvanelle: audioPlayer NOT CREATED");
      // Nothing will ever feed this request: it ends now rather than stay speaking.
      stopSampleGeneration();
    }
  });
}

bool QN6OrvanelleSynthesizer::requestEnded() const {
  return !generating.load() || tickRequest != requestSerial.load();
}

void QN6OrvanelleSynthesizer::generateOrvanelleAudio() {
  tickRequest = requestSerial.load();
  if (!generating.load()) return;
  // Without a channel the engine calls nothing back, and an immediate stop needs no callback to
  // take effect.
  if (orvanelleChan.load() < 1 || (synthState.load() == kSynthStopRequested && stopType.load() == kSpeechBoundaryImmediate)) {
    stopSampleGeneration();
    return;
  }
  std::size_t length = 0;
  char *piece = textqueue.pop(&length);
  {
    std::shared_lock<std::shared_mutex> lk(lockOrvanelleEng());
    tickLock = &lk;
    if (piece)
      QNDREN_engine_channel_speak(orvanelleEng, orvanelleChan.load(), piece,
                                  static_cast<int32_t>(std::min<std::size_t>(length, INT32_MAX)), 0);
    else
      QNDREN_engine_channel_speak(orvanelleEng, orvanelleChan.load(), "</doc>", 6, 1);
    tickLock = nullptr;
  }
  std::free(piece);
  // The call that closed the text has returned: everything the engine makes of this request has
  // been delivered, whether or not its final mark came.
  if (!piece && !requestEnded()) stopSampleGeneration();
}

void QN6OrvanelleSynthesizer::drainOutput() {
  while (audioOutput && !audioOutput->audioDone() && !closing.load()) plat::sleep_microseconds(kDrainPollUs);
}

void QN6OrvanelleSynthesizer::stopSampleGeneration() {
  if (!generating.load()) return;
  drainOutput();
  if (audioOutput) audioOutput->stopAudio();
  if (generateSamples) generateSamples->cancel();
  {
    std::unique_lock<std::shared_mutex> lk(lockOrvanelleEng());
    int32_t id = orvanelleChan.load();
    if (id > 0) {
      QNDREN_engine_channel_reset(orvanelleEng, id);
      QNDREN_engine_clear_callback(orvanelleEng, id);
      QNDREN_engine_set_callback(orvanelleEng, id, this, orvanelleCallback);
    }
  }
  textBeingSpoken.reset();
  offset = 0;
  SpeechTextDoneProcPtr textDone = textDoneCallback.load();
  SpeechDoneProcPtr speechDone = speechDoneCallback.load();
  intptr_t refCon = clientRefCon.load();
  generating = false;
  synthState = kSynthIdle;
  // The request has ended before the host hears of it: a callback may start the next one.
  if (textDone) {
    const void *next = nullptr;
    unsigned long bytes = 0;
    int32_t flags = 0;
    textDone(this, refCon, &next, &bytes, &flags);
  }
  if (speechDone) speechDone(this, refCon);
}

void QN6OrvanelleSynthesizer::playPhoneme(QNDR_abuf *buffer, int32_t start, int32_t end, QN6AudioOutput *output) {
  if (!output || start > end || start < 0) return;
  const int16_t *samples = QNDR_abuf_wav_data(buffer);
  int32_t size = QNDR_abuf_wav_sz(buffer);
  if (!samples || start >= size) return;
  end = std::min(end, size - 1);
  for (int64_t i = start; i <= end; i += static_cast<int64_t>(kProducerBlock)) {
    while (output->sampleCapacity() < kProducerBlock) {
      // An immediate stop or a close does not wait for room that may never come.
      if (closing.load() || (synthState.load() == kSynthStopRequested && stopType.load() == kSpeechBoundaryImmediate)) return;
      plat::sleep_microseconds(kRoomPollUs);
    }
    // Both ends are samples of the phone.
    uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(end - i + 1), kProducerBlock);
    output->queueSamples(samples + i, n);
  }
}

void QN6OrvanelleSynthesizer::pauseGeneration() {
  // Playback is marked finished but keeps what is queued: the speech before the boundary plays,
  // and nothing of it is skipped when speech goes on.
  if (audioOutput) audioOutput->audioDone();
  int32_t expected = kSynthPauseRequested;
  if (!synthState.compare_exchange_strong(expected, kSynthPaused)) return;
  while (synthState.load() == kSynthPaused) plat::sleep_microseconds(kStatePollUs);
}

void QN6OrvanelleSynthesizer::adoptSampleRate(int32_t rate) {
  if (rate <= 0 || rate == srate.load()) return;
  drainOutput();
  srate = rate;
  if (!audioOutput) return;
  plat::AudioUnit *unit = audioOutput->getSourceUnit();
  if (unit && unit->kind() != plat::AudioNodeKind::Converter) {
    // A device plays at the rate it was opened with: a new output opens it at the new rate.
    audioOutput->close();
    audioOutput = QN6AudioOutput::newLiveAudio(false, audioDevice, rate);
  } else {
    audioOutput->setSamplingRate(rate);
  }
}

plat::Range QN6OrvanelleSynthesizer::callerRange(int64_t start, int64_t length) {
  // The engine counts code points, the caller's string UTF-16 units: walk the string from the
  // previous word on (words come in order), from its start when a word lies before it.
  const plat::String &t = *textBeingSpoken;
  if (start < cursorPoints) cursorPoints = cursorUnits = 0;
  auto step = [&](int64_t *units) {
    char16_t c = t.at(*units);
    bool pair = c >= 0xD800 && c <= 0xDBFF && t.at(*units + 1) >= 0xDC00 && t.at(*units + 1) <= 0xDFFF;
    *units += pair ? 2 : 1;
  };
  while (cursorPoints < start && cursorUnits < t.length()) {
    step(&cursorUnits);
    ++cursorPoints;
  }
  if (cursorPoints < start) return plat::Range{t.length() + (start - cursorPoints), length};
  int64_t end = cursorUnits;
  for (int64_t k = 0; k < length && end < t.length(); ++k) step(&end);
  return plat::Range{cursorUnits, end - cursorUnits};
}

void orvanelleCallback(QNDR_abuf *buffer, void *userdata) {
  if (userdata) static_cast<QN6OrvanelleSynthesizer *>(userdata)->handleAudio(buffer);
}

void QN6OrvanelleSynthesizer::handleAudio(QNDR_abuf *buffer) {
  if (synthState.load() == kSynthIdle || requestEnded()) return;
  EngineLockReleased unlocked(tickLock);

  if (QNDR_abuf_added_wav_sz(buffer) > 0) adoptSampleRate(QNDR_abuf_wav_srate(buffer));

  int64_t wordStart = -1, wordLength = 0;
  bool final = false;
  // A sentence end met since the last token mark.
  bool sentencePassed = false;
  auto stopping = [&](int32_t boundary) { return synthState.load() == kSynthStopRequested && stopType.load() == boundary; };
  auto pausing = [&](int32_t boundary) { return synthState.load() == kSynthPauseRequested && pauseType.load() == boundary; };
  auto end = [&] { stopSampleGeneration(); };
  // Stops and pauses at the end of a sentence; true when the request ended.
  auto sentenceBoundary = [&] {
    bool ends = false;
    if (pausing(kSpeechBoundaryEndOfSentence)) {
      pauseGeneration();
      int32_t s = synthState.load();
      ends = s == kSynthIdle || s == kSynthStopRequested;
    }
    ends = ends || stopping(kSpeechBoundaryEndOfSentence);
    if (ends) end();
    return ends;
  };
  // A phrase's buffer starts afresh: its first delivery begins at sample 0.
  if (QNDR_abuf_wav_mk(buffer) <= 0) queuedTo = 0;

  int32_t first = QNDR_abuf_trans_mk(buffer), last = QNDR_abuf_trans_done(buffer);
  for (int32_t i = first; i <= last; ++i) {
    if (pausing(kSpeechBoundaryImmediate)) {
      pauseGeneration();
      if (synthState.load() == kSynthIdle) return end();
    }
    if (stopping(kSpeechBoundaryImmediate)) return end();

    const QNDR_abuf_trans *item = QNDR_abuf_get_trans(buffer, i);
    uint32_t type = QNDR_abuf_trans_type(item);
    if (type == QNDR_ABUF_TRANS_TYPE_PHONE) {
      if (SpeechPhonemeProcPtr cb = phonemeCallback.load()) {
        cb(this, clientRefCon.load(), static_cast<int16_t>(QNDR_abuf_trans_mac_phoneid(item)));
        if (requestEnded()) return;
      }
      // Every sample goes out once, even where the engine's phones share one at their meeting
      // point.
      int32_t start = QNDR_abuf_trans_start_sample(item), stop = QNDR_abuf_trans_end_sample(item);
      if (start <= stop) {
        int32_t from = static_cast<int32_t>(std::max<int64_t>(start, queuedTo));
        if (from <= stop) playPhoneme(buffer, from, stop, audioOutput.get());
        queuedTo = std::max<int64_t>(queuedTo, static_cast<int64_t>(stop) + 1);
      }
    } else if (type == QNDR_ABUF_TRANS_TYPE_WORD) {
      // Words are announced by the tokeniser's marks.
    } else if (type != QNDR_ABUF_TRANS_TYPE_MARK) {
      plat::system_log(LOG_ERR, "Orvanelle: could not retrieve transcription at '%d'", i);
    } else {
      const char *name = QNDR_abuf_trans_name(item);
      int64_t value = 0;
      if (std::strncmp(name, "qndr_final", 10) == 0) {
        final = true;
      } else if (std::strncmp(name, "qndr_sync_", 10) == 0) {
        SpeechSyncProcPtr cb = syncCallback.load();
        if (cb && decimalAfter(name, 10, &value)) {
          cb(this, clientRefCon.load(), static_cast<uint32_t>(value));
          if (requestEnded()) return;
        }
      } else if (std::strncmp(name, "qndr_emb_", 9) == 0) {
        if (decimalAfter(name, 9, &value)) offset += value;
      } else if (std::strncmp(name, "qndr_sent_end", 13) == 0) {
        sentencePassed = true;
      } else if (std::strncmp(name, "qntk_", 5) == 0) {
        int64_t start = 0, length = 0;
        if (!tokenMark(name, &start, &length)) continue;
        // The engine hands a sentence's end over with the next phrase, ahead of its first word:
        // the word after a sentence end is where that sentence's boundary is honoured.
        if (sentencePassed) {
          sentencePassed = false;
          if (sentenceBoundary()) return;
        }
        wordStart = start + offset;
        wordLength = length;
        if (pausing(kSpeechBoundaryEndOfWord)) {
          pauseGeneration();
          int32_t s = synthState.load();
          if (s == kSynthIdle || (s == kSynthStopRequested && stopType.load() != kSpeechBoundaryEndOfSentence)) return end();
        }
        if (stopping(kSpeechBoundaryEndOfWord)) return end();
        SpeechWordCFProcPtr cb = wordCallback.load();
        if (cb && wordStart >= 0) {
          cb(this, clientRefCon.load(), &*textBeingSpoken, callerRange(wordStart, wordLength));
          if (requestEnded()) return;
        }
      }
    }
  }

  // A sentence end with no word after it in this delivery.
  if (sentencePassed && sentenceBoundary()) return;
  if (final) end();
}
