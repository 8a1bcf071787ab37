// One host speech channel: the synthesizer that the plug-in's entry points (host/qn6_plugin.h)
// forward to. It owns a channel of the process-wide engine on the chosen voice, a serial queue
// on which generation runs (a timer feeds the engine one encoded piece per tick, the engine
// synthesises on that thread and hands its audio to orvanelleCallback), a text queue of encoded
// pieces, the speech settings that encoding reads, the host's callbacks and the audio output.
//
// The host's text is spoken as it comes, markup included, so the engine channel is told never to
// insert the audio files that audio tags in it name.
//
// Speaking state (state()): 0 idle, 1 speaking, 2 paused (the generator waits, or a preflighted
// request waits for continueSpeaking), 3 stop requested, 4 pause requested. Host threads move
// the state with stop, pause and continue; the generator honours stops and pauses at their
// boundary (immediately, at the end of a word, at the end of a sentence: before the first word
// after a sentence end, or after a delivery that ends with one) and returns the state
// to 0 when a request ends. A request ends at the engine's final mark, at an honoured stop, or
// when the engine call that closed its text returned, whichever comes first. It ends in this
// order: the queued audio plays out, the timer stops, the engine channel is reset, the state
// becomes 0, and only then are the host's text-done and speech-done callbacks called, so that
// a callback may start the next request at once.
//
// Threads: the entry points run on any host thread. Generation, the engine's callback and every
// host callback run on the synthesizer's queue; output changes run synchronously on it, and
// waits for a request to end, made on the queue itself (from a host callback), end the request
// there instead of waiting. Nothing waits while it holds the engine lock. Closing or changing
// the voice waits for the request to end and for the queue to finish its tick before the engine
// channel goes. Neither may be called from a host callback (they answer kStatusParamError).
//
// The engine lock (lockOrvanelleEng) is taken exclusively to make the engine, to choose a voice
// and open its channel, to close a channel and to reset one at the end of a request; each
// generation tick holds it shared while the engine works and lets it go while the engine is in
// orvanelleCallback, so no thread waits for audio, a pause or a host callback while it holds it.
#ifndef QN_HOST_QN6_ORVANELLE_SYNTHESIZER_H
#define QN_HOST_QN6_ORVANELLE_SYNTHESIZER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "audio/qndr_abuf.h"
#include "engine/qndren_engine.h"
#include "host/platform/platform_queue.h"
#include "host/platform/platform_speech.h"
#include "host/platform/platform_string.h"
#include "host/platform/platform_value.h"
#include "host/qn6_apple_text_queue.h"
#include "host/qn6_audio_output.h"
#include "host/qn6_speech_properties.h"
#include "host/qn6_text_encoding.h"

// The speaking states (state()), as the comment at the top describes them.
enum QN6SpeakingState : int32_t {
  kSynthIdle = 0,
  kSynthSpeaking = 1,
  kSynthPaused = 2,
  kSynthStopRequested = 3,
  kSynthPauseRequested = 4,
};

class QN6OrvanelleSynthesizer;
// The handle the host holds for a speech channel: the synthesizer itself.
using SpeechChannel = QN6OrvanelleSynthesizer *;

// Host callbacks, each called with the channel and the host's reference constant first.
// Text done: the three out values point at NULL, 0 and 0; what the host writes is not used.
using SpeechTextDoneProcPtr = void (*)(SpeechChannel channel, intptr_t refCon, const void **nextText,
                                       unsigned long *byteLength, int32_t *controlFlags);
using SpeechDoneProcPtr = void (*)(SpeechChannel channel, intptr_t refCon);
using SpeechSyncProcPtr = void (*)(SpeechChannel channel, intptr_t refCon, uint32_t syncCode);
// The word's range in the caller's string, in its UTF-16 units.
using SpeechWordCFProcPtr = void (*)(SpeechChannel channel, intptr_t refCon,
                                     const qn::gen::platform::String *text,
                                     qn::gen::platform::Range wordRange);
using SpeechPhonemeProcPtr = void (*)(SpeechChannel channel, intptr_t refCon, int16_t phonemeCode);

// The process-wide engine lock.
std::shared_mutex &lockOrvanelleEng();
// The one engine of the process, made by the first synthesizer; null before.
QNDREN_engine *globalOrvanelleEngine();

// The engine's audio callback; userdata is the synthesizer.
extern "C" void orvanelleCallback(QNDR_abuf *buffer, void *userdata);

class QN6OrvanelleSynthesizer {
 public:
  QN6OrvanelleSynthesizer();   // init: makes the engine when there is none yet
  ~QN6OrvanelleSynthesizer();  // closes when close() has not run
  QN6OrvanelleSynthesizer(const QN6OrvanelleSynthesizer &) = delete;
  QN6OrvanelleSynthesizer &operator=(const QN6OrvanelleSynthesizer &) = delete;

  // Rate 150, pitch 50, volume 1, delimiters "[[" and "]]", stop and pause boundaries 0, the
  // four modes 0; nothing else.
  void reset();
  // Ends a running request, closes the engine channel, stops the timer and drops the output.
  // false, and nothing done, on the synthesizer's own queue.
  bool close();
  // Chooses the voice of the bundle's resources for the host voice: 0, the description's status,
  // kStatusNoSynthFound, kStatusVoiceNotFound (the synthesizer is then without a channel), or
  // kStatusParamError on the synthesizer's own queue.
  int64_t useVoice(const qn::gen::platform::VoiceSpec *voice, const qn::gen::platform::Bundle *bundle);
  bool isActive() const;
  // 0, or kStatusSynthBusy when speaking and noInterrupt is set.
  int64_t startSpeaking(const qn::gen::platform::String *text, bool noEndingProsody, bool noInterrupt,
                        bool preflight);
  int64_t stopSpeakingAt(int32_t boundary);
  int64_t pauseSpeakingAt(int32_t boundary);
  int64_t continueSpeaking();
  // Makes the output when there is none: live (offline or not) on the device, into the file, or
  // the one that discards audio after a file failed.
  void createSoundChannel(bool offline);
  void disposeSoundChannel();
  static int64_t willUnloadBundle() { return 0; }

  // Speech properties (host/qn6_speech_properties.h): 0, kStatusUnknownProperty, or
  // kStatusParamError for a value of the wrong kind. *result is a new value, or untouched.
  int64_t copyProperty(const qn::gen::platform::String &key, qn::gen::platform::Value **result);
  int64_t setProperty(const qn::gen::platform::String &key, const qn::gen::platform::Value *value);

  // Generation, on the queue.
  void startSampleGeneration();
  void generateOrvanelleAudio();
  void stopSampleGeneration();
  // Queues samples start..end (inclusive) of the buffer to the output in blocks of at most
  // kProducerBlock, waiting for room.
  void playPhoneme(QNDR_abuf *buffer, int32_t start, int32_t end, QN6AudioOutput *output);

  // What tests and tools look at.
  int32_t state() const { return synthState.load(); }
  int32_t channel() const { return orvanelleChan.load(); }
  int32_t sampleRate() const { return srate.load(); }
  int64_t textOffset() const { return offset; }
  QNDREN_engine *engine() const { return orvanelleEng; }
  qn::gen::platform::SerialQueue &serialQueue() { return *queue; }
  QN6AppleTextQueue &textQueue() { return textqueue; }
  // The current output (owned by the synthesizer); read it on the queue.
  QN6AudioOutput *output() const { return audioOutput.get(); }

 private:
  friend void orvanelleCallback(QNDR_abuf *buffer, void *userdata);
  // The tests' access to the request bookkeeping.
  friend struct QN6SynthesizerProbe;

  void handleAudio(QNDR_abuf *buffer);
  // Pauses until the state leaves kSynthPaused; false when a continue or a stop came before the
  // pause took hold.
  void pauseGeneration();
  // The request that the running tick feeds has ended (or another one started since).
  bool requestEnded() const;
  // Asks a running request to end now (a preflighted one ends at once) and waits for its end and
  // for the queue to finish the tick that ended it.
  void endRequestAndWait();
  void waitForQueue();
  // Queued audio at another rate plays out, then the output takes the buffers' rate.
  void adoptSampleRate(int32_t rate);
  // Waits until the output has played what it holds (never while closing).
  void drainOutput();
  // The word range in the caller's string of a token at code point start, of length code points.
  qn::gen::platform::Range callerRange(int64_t start, int64_t length);

  QNDREN_engine *orvanelleEng = nullptr;
  std::atomic<int32_t> orvanelleChan{-1};
  int64_t offset = 0;
  std::atomic<int32_t> synthState{0};
  std::atomic<int32_t> pauseType{0};
  std::atomic<int32_t> stopType{0};
  std::atomic<intptr_t> clientRefCon{0};
  std::optional<qn::gen::platform::String> textBeingSpoken;
  std::atomic<SpeechTextDoneProcPtr> textDoneCallback{nullptr};
  std::atomic<SpeechDoneProcPtr> speechDoneCallback{nullptr};
  std::atomic<SpeechSyncProcPtr> syncCallback{nullptr};
  std::atomic<SpeechWordCFProcPtr> wordCallback{nullptr};
  std::atomic<SpeechPhonemeProcPtr> phonemeCallback{nullptr};
  std::unique_ptr<qn::gen::platform::SerialQueue> queue;
  std::unique_ptr<qn::gen::platform::TimerSource> generateSamples;
  std::shared_ptr<QN6AudioOutput> audioOutput;
  QN6AppleTextQueue textqueue;
  // Rate, pitch, volume, modes, delimiters and the sentence-end characters, under settingsLock:
  // properties change them on host threads while encoding reads them.
  QN6SpeechSettings settings;
  std::mutex settingsLock;
  std::atomic<int32_t> srate{0};
  intptr_t audioFileRef = 0;  // a ConvertingAudioFile, 0 for the device, -1 when creating one failed
  bool audioFileOwned = false;
  bool audioFileUsed = false;  // a file output was made over audioFileRef (and disposes of it)
  uint32_t audioDevice = 0;

  // Generation bookkeeping.
  std::atomic<bool> generating{false};       // from the start of generation to the request's end
  std::atomic<uint64_t> requestSerial{0};    // counts the requests whose generation started
  uint64_t tickRequest = 0;                  // the request of the running tick (queue thread)
  std::shared_lock<std::shared_mutex> *tickLock = nullptr;  // the tick's hold of the engine lock
  std::atomic<bool> closing{false};
  bool closed = false;
  // The first sample of the current phrase buffer not yet queued (queue thread).
  int64_t queuedTo = 0;
  // Where the previous word was found: code points and UTF-16 units into textBeingSpoken.
  int64_t cursorPoints = 0, cursorUnits = 0;
};

#endif
