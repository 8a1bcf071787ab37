/*
 * Delivers speech samples to a live audio graph, to a file, or nowhere. On the live path,
 * queueSamples appends to a linear buffer and starts the graph when playback was marked done; the
 * graph's callback enters render, which takes samples from the front through renderPiece. One
 * mutex guards the buffer, its count and the number of renders inside, and waiting offline renders
 * release it so that the producer can go on. The file path has no buffer: each call writes before
 * it returns.
 */
#include "host/qn6_audio_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/qntp_errout.h"

namespace plat = qn::gen::platform;

const plat::AudioFormat cAudioFormatMono = plat::native_pcm16(48000, 1);

namespace {

constexpr int32_t kDefaultRate = 48000;

plat::AudioFormat monoAt(int32_t rate) {
  plat::AudioFormat f = cAudioFormatMono;
  f.sample_rate = rate;
  return f;
}

// The graph's input callback.
int AudioOutputLiveRenderer(void *user, uint32_t bus, uint32_t frames, plat::AudioBufferList &buffers) {
  (void)bus;
  // The user pointer is the output itself, as registered in the constructor, so the graph must be
  // gone before the object is.
  return static_cast<QN6AudioOutputLive *>(user)->render(frames, buffers);
}

}  // namespace

QN6AudioOutput::~QN6AudioOutput() = default;

void QN6AudioOutput::queueSamples(const int16_t *samples, uint64_t count) {
  (void)samples;
  (void)count;
}

std::unique_ptr<QN6AudioOutput> QN6AudioOutput::newLiveAudio(bool offline, uint32_t device, int32_t rate) {
  return std::make_unique<QN6AudioOutputLive>(offline, device, rate);
}

std::unique_ptr<QN6AudioOutput> QN6AudioOutput::newLiveAudio(bool offline, uint32_t device) {
  return newLiveAudio(offline, device, kDefaultRate);
}

std::unique_ptr<QN6AudioOutput> QN6AudioOutput::newFileAudio(plat::ConvertingAudioFile *file, int32_t rate) {
  return std::make_unique<QN6AudioOutputFile>(file, rate);
}

std::unique_ptr<QN6AudioOutput> QN6AudioOutput::newFileAudio(plat::ConvertingAudioFile *file) {
  return newFileAudio(file, kDefaultRate);
}

std::unique_ptr<QN6AudioOutput> QN6AudioOutput::newIgnoreAudio() { return std::make_unique<QN6AudioOutput>(); }

QN6AudioOutputLive::QN6AudioOutputLive(bool offlineRendering, uint32_t device, int32_t rate) {
  audioStarting.store(true, std::memory_order_release);
  // Starting out as done makes the first queueSamples call start the graph.
  audioDoneFlag.store(true, std::memory_order_release);
  playerReady.store(false, std::memory_order_release);
  offline.store(offlineRendering, std::memory_order_release);
  numSamples = 0;
  sAudioFormatMono = monoAt(rate);

  audioGraph = plat::AudioGraph::create();
  if (!audioGraph) {
    QNTP_errout_write("CoreAudio failure!\n", -1);
    return;
  }
  // Offline wins over a device number: with offline set, the device is ignored.
  plat::AudioNodeKind kind = offlineRendering ? plat::AudioNodeKind::Converter
                             : device != 0    ? plat::AudioNodeKind::DeviceOutput
                                              : plat::AudioNodeKind::DefaultOutput;
  plat::AudioNode node = 0;
  // Each step runs only if the ones before it succeeded, so the first failing status skips the
  // rest and reaches the shared clean-up at the end.
  int status = audioGraph->add_node(kind, &node);
  if (status == plat::kAudioOK) status = audioGraph->set_node_input_callback(node, 0, AudioOutputLiveRenderer, this);
  if (status == plat::kAudioOK) status = audioGraph->open();
  if (status == plat::kAudioOK) status = audioGraph->node_unit(node, &outputUnit);
  if (status == plat::kAudioOK) status = outputUnit->set_stream_format(plat::AudioScope::Input, 0, sAudioFormatMono);
  if (status == plat::kAudioOK) {
    if (offlineRendering) {
      // Both channels of the host's output play the one channel of speech. The graph stays
      // uninitialised: the host drives the converter itself.
      status = outputUnit->set_channel_map(plat::AudioScope::Output, 0, {0, 0});
    } else {
      if (device != 0) status = outputUnit->set_current_device(device);
      if (status == plat::kAudioOK) status = audioGraph->initialize();
    }
  }
  if (status == plat::kAudioOK) {
    playerReady.store(true, std::memory_order_release);
    return;
  }
  QNTP_errout_write("Failed AUGraph:\n", -1);
  QNTP_errout_write(audioGraph->describe().c_str(), -1);
  audioGraph.reset();
  // The unit was obtained from the graph just dropped, so its pointer must go too. The other
  // methods test these pointers and keep working on the buffer alone.
  outputUnit = nullptr;
  QNTP_errout_write("CoreAudio failure!\n", -1);
}

QN6AudioOutputLive::~QN6AudioOutputLive() { close(); }

void QN6AudioOutputLive::close() {
  {
    std::unique_lock<std::mutex> lk(lock);
    // Set under the lock, so a render either sees it on entry and returns silence, or is already
    // counted in renderers and is waited for below.
    closing.store(true, std::memory_order_release);
    bufferFull.notify_all();
    // The wait gives up the lock, which woken renders need in order to finish and count themselves
    // out.
    rendersLeft.wait(lk, [&] { return renderers == 0; });
  }
  // Without the lock: disposing of the graph waits for its render thread, which may be about to
  // take the lock (and will find the output closing).
  if (audioGraph) {
    audioGraph->stop();
    audioGraph.reset();
  }
  outputUnit = nullptr;
}

uint64_t QN6AudioOutputLive::sampleCapacity() {
  std::lock_guard<std::mutex> lk(lock);
  return kSampleBufferSize - numSamples;
}

void QN6AudioOutputLive::queueSamples(const int16_t *samples, uint64_t count) {
  std::lock_guard<std::mutex> lk(lock);
  // With 8000 samples held and 500 arriving, the first 192 are kept and the other 308 dropped.
  if (numSamples + count > kSampleBufferSize) {
    // The producer waits for room before it queues; a block that does not fit is its error.
    // Keep what fits rather than write past the buffer.
    QNTP_errout_write("numSamples+sampleCount <= kSampleBufferSize\n", -1);
    count = kSampleBufferSize - numSamples;
  }
  if (count > 0 && samples) {
    std::memcpy(sampleBuffer + numSamples, samples, count * sizeof(int16_t));
    numSamples += count;
  }
  // The first block after playback was marked done restarts the graph. The samples are already in
  // the buffer by now, and audioStarting tells the next render to place a short block at the end
  // of its output.
  if (audioDoneFlag.load(std::memory_order_acquire)) {
    audioDoneFlag.store(false, std::memory_order_release);
    audioStarting.store(true, std::memory_order_release);
    if (audioGraph) audioGraph->start();
  }
  bufferFull.notify_all();
}

bool QN6AudioOutputLive::audioDone() {
  std::lock_guard<std::mutex> lk(lock);
  audioDoneFlag.store(true, std::memory_order_release);
  bufferFull.notify_all();
  // While samples remain the graph keeps running to play them, so it takes a later call, finding
  // the buffer empty, to stop it and return true.
  if (numSamples == 0 && audioGraph) audioGraph->stop();
  return numSamples == 0;
}

void QN6AudioOutputLive::stopAudio() {
  std::lock_guard<std::mutex> lk(lock);
  audioDoneFlag.store(true, std::memory_order_release);
  if (numSamples > 0) {
    // Cut at the first silent sample, where the cut cannot click; without one all play out.
    const int16_t *zero = std::find(sampleBuffer, sampleBuffer + numSamples, int16_t{0});
    // Samples 5, 3, 0, 7 leave a count of 2. Without a zero, find returns the end and the count
    // stays as it was.
    numSamples = static_cast<uint64_t>(zero - sampleBuffer);
  }
  bufferFull.notify_all();
}

void QN6AudioOutputLive::setOfflineProcessing(bool flag) {
  offline.store(flag, std::memory_order_release);
  // Taking the lock to signal makes sure that a render about to wait sees the new flag.
  std::lock_guard<std::mutex> lk(lock);
  bufferFull.notify_all();
}

void QN6AudioOutputLive::setSamplingRate(int32_t rate) {
  std::lock_guard<std::mutex> lk(lock);
  sAudioFormatMono.sample_rate = rate;
  // For an output device only the stored format changes; the unit is left alone.
  if (outputUnit && outputUnit->kind() == plat::AudioNodeKind::Converter) {
    // The converter hands out what it is given: its output takes the new rate with its input.
    std::optional<plat::AudioFormat> out = outputUnit->stream_format(plat::AudioScope::Output, 0);
    outputUnit->set_stream_format(plat::AudioScope::Input, 0, sAudioFormatMono);
    if (out) {
      // Only the rate is replaced, so the channel count and sample layout of the output side stay
      // as they were.
      out->sample_rate = rate;
      outputUnit->set_stream_format(plat::AudioScope::Output, 0, *out);
    }
  }
}

plat::AudioFormat QN6AudioOutputLive::streamFormat() {
  std::lock_guard<std::mutex> lk(lock);
  return sAudioFormatMono;
}

void QN6AudioOutputLive::renderPiece(std::unique_lock<std::mutex> &lk, int16_t *out, uint64_t n) {
  // Only offline renders wait; a live one must return in time for the device and takes what is
  // there. After the wait there may still be fewer than n samples, when playback was marked done,
  // offline was switched off or the output is closing.
  if (numSamples < n && offline.load(std::memory_order_acquire)) {
    bufferFull.wait(lk, [&] {
      return numSamples >= n || audioDoneFlag.load(std::memory_order_acquire) ||
             !offline.load(std::memory_order_acquire) || closing.load(std::memory_order_acquire);
    });
  }
  if (numSamples >= n) {
    std::memcpy(out, sampleBuffer, n * sizeof(int16_t));
    // The rest moves to the front, so the buffer always starts at index 0; memmove is needed
    // because the two ranges can overlap. Taking 1024 of 3000 samples shifts 1976.
    std::memmove(sampleBuffer, sampleBuffer + n, (numSamples - n) * sizeof(int16_t));
    numSamples -= n;
  } else {
    // For n = 512 and k = 200, a starting playback gets 312 zeros and then the sound; later on,
    // the sound comes first and the 312 zeros follow.
    uint64_t k = numSamples;
    if (audioStarting.load(std::memory_order_acquire)) {
      // Playback starts: the sound ends at the end of the buffer, with no gap before the next.
      std::memset(out, 0, (n - k) * sizeof(int16_t));
      std::memcpy(out + (n - k), sampleBuffer, k * sizeof(int16_t));
    } else {
      std::memcpy(out, sampleBuffer, k * sizeof(int16_t));
      std::memset(out + k, 0, (n - k) * sizeof(int16_t));
    }
    numSamples = 0;
  }
  // Any served piece ends the starting state, even one that was all zeros.
  audioStarting.store(false, std::memory_order_release);
}

int QN6AudioOutputLive::render(uint32_t frames, plat::AudioBufferList &buffers) {
  if (buffers.count == 0 || !buffers.buffers || !buffers.buffers[0].data) return plat::kAudioParamError;
  auto *out = static_cast<int16_t *>(buffers.buffers[0].data);
  // The request is cut to what the buffer holds, at two bytes a sample, so a small buffer is never
  // overrun.
  uint64_t n = std::min<uint64_t>(frames, buffers.buffers[0].bytes / sizeof(int16_t));
  std::unique_lock<std::mutex> lk(lock);
  if (closing.load(std::memory_order_acquire)) {
    std::memset(out, 0, n * sizeof(int16_t));
    return 0;
  }
  // Counted because a wait in renderPiece releases the lock, and close could otherwise dispose of
  // everything in the middle of this render.
  ++renderers;
  if (offline.load(std::memory_order_acquire)) {
    while (n > 0) {
      // A chunk is 8192 - 1024 = 7168 samples, so 10000 frames go as 7168 and 2832. A render
      // lacking samples for a chunk thus leaves room for a full producer block; waiting for more
      // than 7168 could leave both sides stuck.
      uint64_t piece = std::min(n, kOfflineChunk);
      renderPiece(lk, out, piece);
      out += piece;
      n -= piece;
    }
  } else {
    renderPiece(lk, out, n);
  }
  if (--renderers == 0) rendersLeft.notify_all();
  return 0;
}

QN6AudioOutputFile::QN6AudioOutputFile(plat::ConvertingAudioFile *file, int32_t rate)
    : audioFile(file), sAudioFormatMono(monoAt(rate)) {
  // Without a file every later call does nothing, since both pointers stay null.
  if (!audioFile) return;
  audioFileID = audioFile->file();
  audioFileID->optimize();
  // The header follows every write, so that a file read while speech goes on is whole.
  audioFileID->set_deferred_size_updates(false);
  audioFile->set_client_format(sAudioFormatMono);
}

QN6AudioOutputFile::~QN6AudioOutputFile() { close(); }

void QN6AudioOutputFile::close() {
  if (!audioFile) return;
  // The inner file is reached through the converting one, so it is finished before the dispose.
  // Clearing both pointers makes the destructor's second call return at once.
  audioFileID->optimize();
  plat::ConvertingAudioFile::dispose(audioFile);
  audioFile = nullptr;
  audioFileID = nullptr;
}

void QN6AudioOutputFile::queueSamples(const int16_t *samples, uint64_t count) {
  if (!audioFile || !samples) return;
  while (count > 0) {
    // Blocks of at most 1048576 frames keep the count within 32 bits: 2500000 samples go as
    // 1048576, 1048576 and 402848.
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, 1u << 20));
    plat::AudioBuffer b;
    b.channels = 1;
    b.bytes = n * sizeof(int16_t);
    b.data = const_cast<int16_t *>(samples);
    plat::AudioBufferList list{1, &b};
    audioFile->write(n, list);
    samples += n;
    count -= n;
  }
}

void QN6AudioOutputFile::setSamplingRate(int32_t rate) {
  sAudioFormatMono.sample_rate = rate;
  if (audioFile) audioFile->set_client_format(sAudioFormatMono);
}

bool QN6AudioOutputFile::audioDone() {
  if (audioFileID) audioFileID->optimize();
  // Nothing is held back in memory here, so there is never playback left to wait for.
  return true;
}
