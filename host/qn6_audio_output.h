// Where the synthesizer's samples go: 16-bit signed mono at the voice's sample rate, produced on
// the synthesizer's queue thread. Three outputs share one interface:
// - QN6AudioOutput itself discards everything, never blocks and is always done;
// - QN6AudioOutputLive keeps up to kSampleBufferSize samples for an audio graph of one node:
//   the default output or a chosen device, whose render thread takes them and pads with zeros,
//   or (offline) a converter that the host pulls from, whose render waits for samples instead;
// - QN6AudioOutputFile writes each block at once into a converting audio file.
//
// The live output's producer (queueSamples, sampleCapacity, audioDone, stopAudio) and its
// render side share `lock`; the render side waits on `bufferFull` only when offline. Every
// change that can end such a wait signals it: queued samples, audioDone, stopAudio, switching
// offline off, and close, which also waits until no render is left inside the output before the
// graph, the mutex and the condition go. An offline render asks for at most kOfflineChunk frames
// at a time, so that a waiting render never needs more than the producer is able to queue.
//
// An output is closed once (close) and then destroyed once; close never destroys the object.
#ifndef QN_HOST_QN6_AUDIO_OUTPUT_H
#define QN_HOST_QN6_AUDIO_OUTPUT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "host/platform/platform_audio.h"
#include "host/platform/platform_audio_file.h"

constexpr uint64_t kSampleBufferSize = 8192;
// Room that the producer waits for before it queues a block (its blocks are at most this long).
constexpr uint64_t kProducerBlock = 1024;
constexpr uint64_t kOfflineChunk = kSampleBufferSize - kProducerBlock;

// The samples handed to every output: linear PCM, one channel, 16-bit signed in the machine's
// byte order, 2 bytes per frame, at 48000 Hz until an output sets its own rate.
extern const qn::gen::platform::AudioFormat cAudioFormatMono;

class QN6AudioOutput {
 public:
  static std::unique_ptr<QN6AudioOutput> newLiveAudio(bool offline, uint32_t device, int32_t rate);
  static std::unique_ptr<QN6AudioOutput> newLiveAudio(bool offline, uint32_t device);
  // The output writes into file and disposes of it when closed.
  static std::unique_ptr<QN6AudioOutput> newFileAudio(qn::gen::platform::ConvertingAudioFile *file, int32_t rate);
  static std::unique_ptr<QN6AudioOutput> newFileAudio(qn::gen::platform::ConvertingAudioFile *file);
  static std::unique_ptr<QN6AudioOutput> newIgnoreAudio();

  QN6AudioOutput() = default;
  virtual ~QN6AudioOutput();
  QN6AudioOutput(const QN6AudioOutput &) = delete;
  QN6AudioOutput &operator=(const QN6AudioOutput &) = delete;

  virtual void close() {}
  // Samples that can be queued now.
  virtual uint64_t sampleCapacity() { return kProducerBlock; }
  virtual void queueSamples(const int16_t *samples, uint64_t count);
  // Ends playback at the first queued silent sample.
  virtual void stopAudio() {}
  // Marks playback finished; true once everything queued has played.
  virtual bool audioDone() { return true; }
  virtual bool isReady() { return true; }
  virtual qn::gen::platform::AudioUnit *getSourceUnit() { return nullptr; }
  virtual qn::gen::platform::AudioGraph *getSourceGraph() { return nullptr; }
  virtual void setOfflineProcessing(bool flag) { (void)flag; }
  virtual bool offlineProcessing() { return false; }
  virtual void setSamplingRate(int32_t rate) { (void)rate; }
  // The status of the first write the output could not make (a file that takes no more, a disk
  // that is full), 0 while every write went through; what is queued after it is dropped.
  virtual int32_t writeError() { return 0; }
};

class QN6AudioOutputLive : public QN6AudioOutput {
 public:
  // Sets up the graph: a converter when offline, else the default output (device 0) or the
  // device. A failed set-up reports itself on the standard error stream and leaves the output
  // not ready.
  QN6AudioOutputLive(bool offline, uint32_t device, int32_t rate);
  ~QN6AudioOutputLive() override;

  void close() override;
  uint64_t sampleCapacity() override;
  void queueSamples(const int16_t *samples, uint64_t count) override;
  void stopAudio() override;
  bool audioDone() override;
  bool isReady() override { return playerReady.load(std::memory_order_acquire); }
  qn::gen::platform::AudioUnit *getSourceUnit() override { return outputUnit; }
  qn::gen::platform::AudioGraph *getSourceGraph() override { return audioGraph.get(); }
  void setOfflineProcessing(bool flag) override;
  bool offlineProcessing() override { return offline.load(std::memory_order_acquire); }
  // The rate of the format handed to the unit. A converter hands out samples at the new rate
  // from then on; an output device keeps the rate it was opened with.
  void setSamplingRate(int32_t rate) override;

  // The render side: frames 16-bit mono samples into the first buffer.
  int render(uint32_t frames, qn::gen::platform::AudioBufferList &buffers);

  // The stream format handed to the unit (its rate follows setSamplingRate).
  qn::gen::platform::AudioFormat streamFormat();

 private:
  // Serves one piece of a render request; called with the lock held.
  void renderPiece(std::unique_lock<std::mutex> &lk, int16_t *out, uint64_t n);

  std::mutex lock;
  std::condition_variable bufferFull;
  std::unique_ptr<qn::gen::platform::AudioGraph> audioGraph;
  qn::gen::platform::AudioUnit *outputUnit = nullptr;
  std::atomic<bool> offline{false};
  int16_t sampleBuffer[kSampleBufferSize];
  uint64_t numSamples = 0;
  std::atomic<bool> audioStarting{true};
  std::atomic<bool> audioDoneFlag{true};  // the field "audioDone": playback marked finished
  std::atomic<bool> playerReady{false};
  qn::gen::platform::AudioFormat sAudioFormatMono;
  // close() in progress or done, and the renders still inside the output.
  std::atomic<bool> closing{false};
  int renderers = 0;
  std::condition_variable rendersLeft;
};

class QN6AudioOutputFile : public QN6AudioOutput {
 public:
  QN6AudioOutputFile(qn::gen::platform::ConvertingAudioFile *file, int32_t rate);
  ~QN6AudioOutputFile() override;

  void close() override;
  void queueSamples(const int16_t *samples, uint64_t count) override;
  int32_t writeError() override { return failed; }
  bool audioDone() override;
  // Later samples come at this rate; the file converts them to its own.
  void setSamplingRate(int32_t rate) override;

 private:
  qn::gen::platform::ConvertingAudioFile *audioFile = nullptr;
  qn::gen::platform::AudioFile *audioFileID = nullptr;
  qn::gen::platform::AudioFormat sAudioFormatMono;
  int32_t failed = 0;  // the first refused write's status
};

#endif
