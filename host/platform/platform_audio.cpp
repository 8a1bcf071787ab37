/*
 * Drives 16-bit audio from a client callback to an output device, or through a converter that the
 * host pulls itself. A graph holds one node and is used in the order add_node,
 * set_node_input_callback, open, configuration of the unit, initialize, then start for an output.
 * With an output, the device calls AudioUnit::pull; with a converter, the host calls render, which
 * pulls and then remaps channels. The graph's m_ guards its life cycle, the unit's m_ its formats
 * and device, and render_m_ a whole conversion; where graph and unit locks are held together, the
 * graph's is taken first.
 */
#include "host/platform/platform_audio.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/qntp_errout.h"

namespace qn::gen::platform {

namespace {

// A graph accepts a single node, so one constant handle is enough and any other value is refused.
constexpr AudioNode kOnlyNode = 1;

const char *kind_name(AudioNodeKind k) {
  switch (k) {
    case AudioNodeKind::DefaultOutput: return "default output";
    case AudioNodeKind::DeviceOutput: return "device output";
    case AudioNodeKind::Converter: return "converter";
  }
  return "?";
}

bool is_output(AudioNodeKind k) { return k != AudioNodeKind::Converter; }

}  // namespace

// A NaN sample rate is refused too, since both comparisons with it are false.
bool AudioFormat::supported() const {
  return bits_per_channel == 16 && channels >= 1 && channels <= 8 && sample_rate >= 1 &&
         sample_rate <= 768000;
}

AudioFormat native_pcm16(double sample_rate, uint32_t channels) {
  AudioFormat f;
  f.sample_rate = sample_rate;
  f.channels = channels;
  f.bits_per_channel = 16;
  f.big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
  return f;
}

int AudioUnit::set_stream_format(AudioScope scope, uint32_t element, const AudioFormat &format) {
  if (element != 0) return kAudioParamError;
  if (!format.supported() || format.big_endian != native_pcm16(1, 1).big_endian) {
    QNTP_errout_printf("audio: only 16-bit signed samples in the machine's byte order, 1 to 8 "
                       "channels, are supported\n");
    return kAudioFormatUnsupported;
  }
  std::lock_guard<std::mutex> lk(m_);
  if (scope == AudioScope::Input) {
    input_ = format;
    return kAudioOK;
  }
  // Only a converter has a settable output side. Its rate is compared with the current input rate,
  // so the input format is set first: with input at 44100 Hz, an output of 48000 Hz is refused.
  if (scope == AudioScope::Output && kind_ == AudioNodeKind::Converter) {
    if (format.sample_rate != input_.sample_rate) {
      QNTP_errout_printf("audio: the converter does not change the sample rate\n");
      return kAudioFormatUnsupported;
    }
    output_ = format;
    return kAudioOK;
  }
  return kAudioParamError;
}

std::optional<AudioFormat> AudioUnit::stream_format(AudioScope scope, uint32_t element) const {
  if (element != 0) return std::nullopt;
  std::lock_guard<std::mutex> lk(m_);
  if (scope == AudioScope::Input) return input_;
  if (scope == AudioScope::Output && kind_ == AudioNodeKind::Converter) {
    // Without an explicit output format the input format applies, and a channel map overrides the
    // channel count: the map {0, 0} on a mono input reports 2 channels.
    AudioFormat f = output_ ? *output_ : input_;
    if (!channel_map_.empty()) f.channels = static_cast<uint32_t>(channel_map_.size());
    return f;
  }
  return std::nullopt;
}

// Entry i names the input channel that feeds output channel i, with -1 for silence. The entries
// are checked under the lock because their limit is the current input channel count, and a refused
// map leaves the old one in place.
int AudioUnit::set_channel_map(AudioScope scope, uint32_t element, const std::vector<int32_t> &map) {
  if (kind_ != AudioNodeKind::Converter || scope != AudioScope::Output || element != 0) return kAudioParamError;
  if (map.empty() || map.size() > 8) return kAudioParamError;
  std::lock_guard<std::mutex> lk(m_);
  for (int32_t c : map)
    if (c < -1 || c >= static_cast<int32_t>(input_.channels)) return kAudioParamError;
  channel_map_ = map;
  return kAudioOK;
}

// The choice counts when AudioGraph::initialize() runs, as that opens whichever device is stored
// then.
int AudioUnit::set_current_device(AudioDeviceID id) {
  if (kind_ != AudioNodeKind::DeviceOutput) return kAudioParamError;
  std::shared_ptr<AudioDevice> d = audio_device(id);
  if (!d) {
    QNTP_errout_printf("audio: no output device has the id %u\n", id);
    return kAudioNoDevice;
  }
  std::lock_guard<std::mutex> lk(m_);
  device_ = std::move(d);
  device_set_ = true;
  return kAudioOK;
}

// Asks the input callback for frames of the input format into out; silence when it fails.
int AudioUnit::pull(uint32_t frames, int16_t *out) {
  uint32_t channels;
  {
    // The lock covers only this read. The callback runs without it, so client code may query the
    // unit's formats from inside without deadlock.
    std::lock_guard<std::mutex> lk(m_);
    channels = input_.channels;
  }
  AudioBuffer b;
  b.channels = channels;
  b.bytes = frames * channels * 2;
  b.data = out;
  AudioBufferList list{1, &b};
  int status = callback_ ? callback_(user_, 0, frames, list) : kAudioBadState;
  // A failing callback may have left the buffer untouched or half written, and old samples would
  // be heard as noise.
  if (status != 0) std::memset(out, 0, static_cast<size_t>(frames) * channels * 2);
  return status;
}

int AudioUnit::render(uint32_t frames, AudioBufferList &out) {
  if (kind_ != AudioNodeKind::Converter) return kAudioBadState;
  // Held for the whole conversion: it protects scratch_ from a second caller and lets the graph's
  // destructor wait for a render in progress.
  std::lock_guard<std::mutex> rl(render_m_);
  // stream_format() locks m_ itself, so it is called before the block below takes that lock.
  std::optional<AudioFormat> of = stream_format(AudioScope::Output, 0);
  uint32_t in_ch, out_ch = of->channels;
  std::vector<int32_t> map;
  {
    std::lock_guard<std::mutex> lk(m_);
    in_ch = input_.channels;
    map = channel_map_;
  }
  // The default map is one to one, with silence for surplus outputs: mono into stereo gives {0,
  // -1}.
  if (map.empty())
    for (uint32_t c = 0; c < out_ch; ++c) map.push_back(c < in_ch ? static_cast<int32_t>(c) : -1);
  // Check the caller's buffers before anything is pulled.
  bool interleaved = out.count == 1;
  if (out.count == 0 || !out.buffers || (!interleaved && out.count != out_ch)) return kAudioParamError;
  // Bytes needed per buffer: 512 stereo frames take 2048 in one interleaved buffer, or 1024 in
  // each of two. The 64-bit product cannot wrap and let a short buffer through.
  uint64_t need = static_cast<uint64_t>(frames) * (interleaved ? out_ch : 1) * 2;
  for (uint32_t i = 0; i < out.count; ++i)
    if (!out.buffers[i].data || out.buffers[i].bytes < need) return kAudioParamError;

  size_t n = static_cast<size_t>(frames) * in_ch;
  if (scratch_.size() < n) scratch_.resize(n);
  // A failed pull leaves silence in scratch_, so the loop still fills the caller's buffers and the
  // status is returned afterwards.
  int status = pull(frames, scratch_.data());
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < out_ch; ++c) {
      // Input samples are interleaved: frame 3, channel 1 of a stereo input is at 3 * 2 + 1 = 7.
      int16_t v = map[c] < 0 ? 0 : scratch_[static_cast<size_t>(f) * in_ch + static_cast<uint32_t>(map[c])];
      if (interleaved)
        static_cast<int16_t *>(out.buffers[0].data)[static_cast<size_t>(f) * out_ch + c] = v;
      else
        static_cast<int16_t *>(out.buffers[c].data)[f] = v;
    }
  }
  if (interleaved) out.buffers[0].channels = out_ch;
  for (uint32_t i = 0; i < out.count; ++i) out.buffers[i].bytes = static_cast<uint32_t>(need);
  return status;
}

std::unique_ptr<AudioGraph> AudioGraph::create() { return std::unique_ptr<AudioGraph>(new AudioGraph()); }

AudioGraph::~AudioGraph() {
  // The device is copied out under the lock but closed after its release. A callback that calls
  // is_running() needs m_, and closing while holding it could wait forever.
  std::shared_ptr<AudioDevice> device;
  {
    std::lock_guard<std::mutex> lk(m_);
    if (unit_ && initialized_) device = unit_->device_;
    running_ = false;
  }
  // Closing waits for the device's render thread, which may be inside the callback.
  if (device) device->close();
  // A pull through the converter may still be finishing on the host's thread: the unit goes
  // only once it has left.
  if (unit_) std::lock_guard<std::mutex> rl(unit_->render_m_);
}

int AudioGraph::add_node(AudioNodeKind kind, AudioNode *node) {
  std::lock_guard<std::mutex> lk(m_);
  if (kind_) return kAudioBadState;
  kind_ = kind;
  if (node) *node = kOnlyNode;
  return kAudioOK;
}

int AudioGraph::set_node_input_callback(AudioNode node, uint32_t bus, RenderCallback callback, void *user) {
  std::lock_guard<std::mutex> lk(m_);
  if (!kind_ || node != kOnlyNode || bus != 0) return kAudioParamError;
  // open() copies the callback into the unit, so a later change would not reach it; this also lets
  // pull() read it without a lock.
  if (unit_) return kAudioBadState;
  callback_ = callback;
  user_ = user;
  return kAudioOK;
}

int AudioGraph::open() {
  std::lock_guard<std::mutex> lk(m_);
  if (!kind_ || unit_) return kAudioBadState;
  unit_.reset(new AudioUnit(*kind_));
  unit_->callback_ = callback_;
  unit_->user_ = user_;
  return kAudioOK;
}

// The graph keeps ownership: the pointer stays valid until the graph is destroyed.
int AudioGraph::node_unit(AudioNode node, AudioUnit **unit) {
  std::lock_guard<std::mutex> lk(m_);
  if (node != kOnlyNode || !unit) return kAudioParamError;
  if (!unit_) return kAudioBadState;
  *unit = unit_.get();
  return kAudioOK;
}

int AudioGraph::initialize() {
  std::lock_guard<std::mutex> lk(m_);
  if (!unit_ || initialized_) return kAudioBadState;
  // A converter has no device to open; the host drives it through render().
  if (!is_output(*kind_)) {
    initialized_ = true;
    return kAudioOK;
  }
  AudioUnit *unit = unit_.get();
  std::shared_ptr<AudioDevice> device;
  AudioFormat format;
  {
    // Device and format are copied so that the unit's lock is free again before open(), since
    // pull() takes it on the device's side.
    std::lock_guard<std::mutex> ul(unit->m_);
    if (*kind_ == AudioNodeKind::DefaultOutput && !unit->device_set_) {
      unit->device_ = audio_device(0);
      unit->device_set_ = true;
    }
    device = unit->device_;
    format = unit->input_;
  }
  if (!device) {
    QNTP_errout_printf("audio: the device output was given no device\n");
    return kAudioNoDevice;
  }
  std::string error;
  // The raw unit pointer holds because the destructor closes the device before unit_ goes. The
  // status of pull() can be dropped, as a failure has already become silence.
  bool ok = device->open(
      format.sample_rate, format.channels,
      [unit](int16_t *samples, uint32_t frames) { unit->pull(frames, samples); }, &error);
  if (!ok) {
    QNTP_errout_printf("audio: %s\n", error.c_str());
    return kAudioDeviceFailed;
  }
  // Set only after success, so initialize() may be called again when the device failed to open.
  initialized_ = true;
  return kAudioOK;
}

int AudioGraph::start() {
  std::lock_guard<std::mutex> lk(m_);
  if (!initialized_ || !is_output(*kind_)) return kAudioBadState;
  unit_->device_->start();
  running_ = true;
  return kAudioOK;
}

int AudioGraph::stop() {
  std::lock_guard<std::mutex> lk(m_);
  if (!initialized_ || !is_output(*kind_)) return kAudioBadState;
  unit_->device_->stop();
  running_ = false;
  return kAudioOK;
}

bool AudioGraph::is_running() const {
  std::lock_guard<std::mutex> lk(m_);
  return running_;
}

bool AudioGraph::is_initialized() const {
  std::lock_guard<std::mutex> lk(m_);
  return initialized_;
}

std::string AudioGraph::describe() const {
  std::lock_guard<std::mutex> lk(m_);
  char line[256];
  std::string text;
  std::snprintf(line, sizeof line, "audio graph %p: %s\n", static_cast<const void *>(this),
                kind_ ? kind_name(*kind_) : "no node");
  text += line;
  if (kind_) {
    std::snprintf(line, sizeof line, "  input callback: %s\n", callback_ ? "set" : "none");
    text += line;
  }
  if (unit_) {
    // Called outside the block below because stream_format() takes the unit's lock itself.
    std::optional<AudioFormat> f = unit_->stream_format(AudioScope::Input, 0);
    std::snprintf(line, sizeof line, "  input format: %.0f Hz, %u channel(s), %u-bit\n",
                  f->sample_rate, f->channels, f->bits_per_channel);
    text += line;
    std::shared_ptr<AudioDevice> d;
    {
      std::lock_guard<std::mutex> ul(unit_->m_);
      d = unit_->device_;
    }
    // The name is appended directly rather than through line, whose 256 bytes would cut a long
    // one.
    if (d) text += "  device: " + d->name() + "\n";
  }
  std::snprintf(line, sizeof line, "  %s, %s, %s\n", unit_ ? "open" : "not open",
                initialized_ ? "initialised" : "not initialised", running_ ? "running" : "stopped");
  text += line;
  return text;
}

void AudioGraph::show(FILE *out) const {
  if (!out) return;
  // The text is complete before writing starts, so a slow stream does not hold up the graph's
  // lock.
  const std::string text = describe();
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace qn::gen::platform
