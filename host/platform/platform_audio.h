// An audio graph of one node, fed by a render callback. The node is an output (the system's
// default output or a chosen device, see platform_audio_device.h) or a converter that plays
// nothing by itself: whoever holds its unit pulls rendered frames from it (offline rendering).
//
// Life of a graph: create, add the node, set its input callback, open (the node's unit exists
// from then on), set the unit's properties, initialise (an output opens its device here; this is
// where a missing device is reported), start and stop (an output's device asks the callback for
// frames on its render thread while started), and destroy (stops, closes the device, waits for
// its render thread). start() and stop() never wait for the render thread. A converter needs no
// initialisation; start() and stop() on it answer kAudioBadState and change nothing.
//
// Samples are 16-bit signed linear PCM. Every call answers a status: kAudioOK (0) or a negative
// code below; a failure explains itself in one line on the standard error stream.
#ifndef QN_HOST_PLATFORM_PLATFORM_AUDIO_H
#define QN_HOST_PLATFORM_PLATFORM_AUDIO_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/platform/platform_audio_device.h"

namespace qn::gen::platform {

enum AudioStatus : int {
  kAudioOK = 0,
  kAudioParamError = -50,        // a bad argument: unknown node, too small a buffer
  kAudioBadState = -10,          // the call does not fit the graph's state
  kAudioFormatUnsupported = -20, // anything but 16-bit signed PCM of 1 to 8 channels
  kAudioNoDevice = -30,          // no device has the id
  kAudioDeviceFailed = -31,      // the device would not open
};

// Linear PCM, 16-bit signed integer samples.
struct AudioFormat {
  double sample_rate = 48000;
  uint32_t channels = 1;
  uint32_t bits_per_channel = 16;
  bool big_endian = false;  // byte order of each sample
  uint32_t bytes_per_frame() const { return channels * bits_per_channel / 8; }
  bool supported() const;
};

// The format samples have in memory here: 16-bit signed in the machine's own byte order.
AudioFormat native_pcm16(double sample_rate, uint32_t channels);

struct AudioBuffer {
  uint32_t channels = 1;  // interleaved channels in this buffer
  uint32_t bytes = 0;     // size of data
  void *data = nullptr;
};

struct AudioBufferList {
  uint32_t count = 0;
  AudioBuffer *buffers = nullptr;
};

// Fills buffers with frames frames for the bus; answers a status (non-zero: the frames are
// silence).
using RenderCallback = int (*)(void *user, uint32_t bus, uint32_t frames, AudioBufferList &buffers);

enum class AudioNodeKind { DefaultOutput, DeviceOutput, Converter };
enum class AudioScope { Global, Input, Output };
using AudioNode = int32_t;

class AudioGraph;

class AudioUnit {
 public:
  AudioNodeKind kind() const { return kind_; }
  // The format of the samples that the input callback delivers (Input scope, element 0), or of
  // what a converter hands out (Output scope, element 0; only the rate and the byte order of its
  // input, but any channel count).
  int set_stream_format(AudioScope scope, uint32_t element, const AudioFormat &format);
  std::optional<AudioFormat> stream_format(AudioScope scope, uint32_t element) const;
  // Which input channel each output channel plays (converter, Output scope): its size is the
  // output's channel count.
  int set_channel_map(AudioScope scope, uint32_t element, const std::vector<int32_t> &map);
  // The device of a DeviceOutput node (Global scope, element 0); a device that is not
  // registered answers kAudioNoDevice.
  int set_current_device(AudioDeviceID id);
  // Converter only: pulls frames from the input callback and hands them out in the output
  // format, either interleaved in the first buffer or one channel per buffer.
  int render(uint32_t frames, AudioBufferList &out);

 private:
  friend class AudioGraph;
  explicit AudioUnit(AudioNodeKind kind) : kind_(kind) {}
  int pull(uint32_t frames, int16_t *mono);

  const AudioNodeKind kind_;
  mutable std::mutex m_;
  AudioFormat input_ = native_pcm16(48000, 1);
  std::optional<AudioFormat> output_;
  std::vector<int32_t> channel_map_;
  std::shared_ptr<AudioDevice> device_;
  bool device_set_ = false;
  RenderCallback callback_ = nullptr;
  void *user_ = nullptr;
  std::mutex render_m_;           // one pull at a time through the converter
  std::vector<int16_t> scratch_;  // converter input, grown to the largest request
};

class AudioGraph {
 public:
  static std::unique_ptr<AudioGraph> create();
  ~AudioGraph();
  AudioGraph(const AudioGraph &) = delete;
  AudioGraph &operator=(const AudioGraph &) = delete;

  // A graph holds one node.
  int add_node(AudioNodeKind kind, AudioNode *node);
  int set_node_input_callback(AudioNode node, uint32_t bus, RenderCallback callback, void *user);
  int open();
  int node_unit(AudioNode node, AudioUnit **unit);
  int initialize();
  int start();
  int stop();
  bool is_running() const;
  bool is_initialized() const;
  // A description of the graph, a line each: its node, callback, format, device and state; show
  // writes it to out.
  std::string describe() const;
  void show(FILE *out) const;

 private:
  AudioGraph() = default;

  mutable std::mutex m_;
  std::optional<AudioNodeKind> kind_;
  RenderCallback callback_ = nullptr;
  void *user_ = nullptr;
  std::unique_ptr<AudioUnit> unit_;
  bool initialized_ = false;
  bool running_ = false;
};

}  // namespace qn::gen::platform

#endif
