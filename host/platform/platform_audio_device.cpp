/*
 * Plays 16-bit audio on a thread that belongs to the device: open() has the back end open its
 * output and then starts the thread, which sleeps until start(). While the device runs,
 * thread_loop() asks the source for a period and hands it to play(), whose blocking or sleeping
 * sets the pace. The mutex m_ guards the state shared with the callers and is free while the
 * source and the playback hooks run. Ids lead to devices through audio_device(), which makes a new
 * ALSA device or looks in the locked registry.
 */
#include "host/platform/platform_audio_device.h"

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <map>

namespace qn::gen::platform {

AudioDevice::~AudioDevice() = default;

bool AudioDevice::open(double sample_rate, uint32_t channels, DeviceSource source, std::string *error) {
  std::string why;
  {
    std::lock_guard<std::mutex> lk(m_);
    if (open_) {
      if (error) *error = "the audio output '" + name() + "' is already in use";
      return false;
    }
  }
  if (!source || channels == 0 || !(sample_rate > 0)) {
    if (error) *error = "the audio output '" + name() + "' was given no source or no format";
    return false;
  }
  uint32_t period = 0;
  if (!open_device(sample_rate, channels, &period, &why)) {
    if (error) *error = why;
    return false;
  }
  std::lock_guard<std::mutex> lk(m_);
  source_ = std::move(source);
  period_ = period > 0 ? period : 512;
  channels_ = channels;
  open_ = true;
  quit_ = false;
  running_.store(false, std::memory_order_release);
  // The thread first takes m_, which open() still holds here, so it finds source_, period_ and
  // channels_ complete.
  thread_ = std::thread(&AudioDevice::thread_loop, this);
  return true;
}

void AudioDevice::start() {
  {
    std::lock_guard<std::mutex> lk(m_);
    if (!open_) return;
    // The flag is atomic for is_running(), which reads it without the lock, yet it changes under
    // m_: otherwise the change could fall between the thread's check and its wait, and the wake-up
    // would be lost.
    running_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

void AudioDevice::stop() {
  {
    std::lock_guard<std::mutex> lk(m_);
    running_.store(false, std::memory_order_release);
  }
  cv_.notify_all();
}

void AudioDevice::close() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(m_);
    if (!open_) return;
    // open_ stays true until the device is closed, so an open() in the meantime is refused.
    quit_ = true;
    running_.store(false, std::memory_order_release);
    t = std::move(thread_);
  }
  cv_.notify_all();
  // The join needs m_ free, because the thread takes it again after a period before it looks at
  // quit_. close_device() comes afterwards, since the hooks on the thread use what it releases.
  if (t.joinable()) t.join();
  close_device();
  std::lock_guard<std::mutex> lk(m_);
  open_ = false;
  source_ = nullptr;
}

bool AudioDevice::is_open() const {
  std::lock_guard<std::mutex> lk(m_);
  return open_;
}

void AudioDevice::thread_loop() {
  std::vector<int16_t> block;
  DeviceSource source;
  uint32_t period;
  {
    std::lock_guard<std::mutex> lk(m_);
    block.assign(static_cast<size_t>(period_) * channels_, 0);
    source = source_;
    period = period_;
  }
  bool playing = false;
  std::unique_lock<std::mutex> lk(m_);
  while (!quit_) {
    if (!running_.load(std::memory_order_acquire)) {
      // A stop() noticed here is drained once, and both flags are tested again afterwards because
      // the lock was free. close() sets quit_ too, so the loop ends without a drain unless an
      // earlier stop() has already brought the thread here. A stop() and start() within one period
      // pass unnoticed and playback goes on.
      if (playing) {
        lk.unlock();
        drain();
        lk.lock();
        playing = false;
        continue;
      }
      cv_.wait(lk, [&] { return quit_ || running_.load(std::memory_order_acquire); });
      continue;
    }
    // The source runs without the device's lock: start() and stop() stay free to be called by
    // whoever holds the source's own lock.
    lk.unlock();
    if (!playing) {
      prepare();
      playing = true;
    }
    // The block is reused without being cleared, so the source has to write every sample, silence
    // included.
    source(block.data(), period);
    play(block.data(), period);
    lk.lock();
  }
}

namespace {

class AlsaAudioDevice : public AudioDevice {
 public:
  explicit AlsaAudioDevice(std::string pcm) : pcm_name_(std::move(pcm)) {}
  ~AlsaAudioDevice() override { close(); }
  std::string name() const override { return pcm_name_; }

 protected:
  bool open_device(double sample_rate, uint32_t channels, uint32_t *period_frames,
                   std::string *error) override {
    int rc = snd_pcm_open(&pcm_, pcm_name_.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (rc < 0) {
      *error = "cannot open the ALSA output '" + pcm_name_ + "': " + snd_strerror(rc);
      pcm_ = nullptr;
      return false;
    }
    // 100 ms of latency; ALSA resamples when the device cannot run at the rate itself.
    rc = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, channels,
                            static_cast<unsigned>(sample_rate + 0.5), 1, 100000);
    if (rc < 0) {
      *error = "the ALSA output '" + pcm_name_ + "' cannot play " + std::to_string(channels) +
               " channel(s) of 16-bit samples at " + std::to_string(static_cast<long>(sample_rate)) +
               " Hz: " + snd_strerror(rc);
      // open() leaves open_ false after a failure, so close() would return before close_device();
      // the handle is closed here instead.
      snd_pcm_close(pcm_);
      pcm_ = nullptr;
      return false;
    }
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (snd_pcm_get_params(pcm_, &buffer, &period) < 0 || period == 0) period = 512;
    *period_frames = static_cast<uint32_t>(period);
    channels_ = channels;
    return true;
  }

  void close_device() override {
    if (!pcm_) return;
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }

  void play(const int16_t *samples, uint32_t frames) override {
    while (frames > 0) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples, frames);
      if (n < 0) {
        // An underrun or a suspended device: recover and go on; anything else drops the block.
        if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return;
        continue;
      }
      // A write may take part of the block: if 1000 of 1024 stereo frames are accepted, 24 remain
      // and the pointer moves on by 2000 samples.
      frames -= static_cast<uint32_t>(n);
      samples += static_cast<size_t>(n) * channels_;
    }
  }

  void drain() override { snd_pcm_drain(pcm_); }
  // A drained PCM takes no frames until it is prepared again, hence the call before the first
  // period after a stop.
  void prepare() override { snd_pcm_prepare(pcm_); }

 private:
  std::string pcm_name_;
  snd_pcm_t *pcm_ = nullptr;
  uint32_t channels_ = 1;
};

std::mutex &registry_lock() {
  static std::mutex m;
  return m;
}

// Erasing a device leaves next alone, so its id does not pass to the next one registered. Users of
// the registry hold registry_lock().
struct Registry {
  std::map<AudioDeviceID, std::shared_ptr<AudioDevice>> devices;
  AudioDeviceID next = kRegisteredAudioDeviceFirst;
};

// ALSA's name hint of a PCM: its name, and its description with the line breaks made blanks.
// Hints that ALSA marks as capture only are no outputs; the others (playback, or both) are.
std::vector<AudioOutputInfo> alsa_outputs() {
  std::vector<AudioOutputInfo> out;
  void **hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return out;
  for (void **h = hints; *h; ++h) {
    char *name = snd_device_name_get_hint(*h, "NAME");
    char *desc = snd_device_name_get_hint(*h, "DESC");
    char *io = snd_device_name_get_hint(*h, "IOID");
    if (name && (!io || std::string(io) == "Output")) {
      std::string d = desc ? desc : "";
      for (char &c : d)
        if (c == '\n') c = ' ';
      // Ids count the accepted hints and so have no gaps: of playback, capture and playback hints,
      // the third gets id 2. audio_device() relies on this to use id - 1 as an index.
      out.push_back({static_cast<AudioDeviceID>(out.size() + 1), name, d});
    }
    std::free(name);
    std::free(desc);
    std::free(io);
  }
  snd_device_name_free_hint(hints);
  return out;
}

Registry &registry() {
  static Registry r;
  return r;
}

}  // namespace

std::shared_ptr<AudioDevice> make_alsa_device(const std::string &pcm_name) {
  return std::make_shared<AlsaAudioDevice>(pcm_name);
}

MemoryAudioDevice::MemoryAudioDevice(uint32_t frames_per_cycle, std::chrono::microseconds cycle_period)
    : frames_per_cycle_(frames_per_cycle > 0 ? frames_per_cycle : 512), period_(cycle_period) {}

bool MemoryAudioDevice::open_device(double sample_rate, uint32_t channels, uint32_t *period_frames,
                                    std::string *error) {
  (void)error;
  std::lock_guard<std::mutex> lk(m_);
  rate_ = sample_rate;
  channels_ = channels;
  *period_frames = frames_per_cycle_;
  return true;
}

void MemoryAudioDevice::play(const int16_t *samples, uint32_t frames) {
  {
    std::lock_guard<std::mutex> lk(m_);
    // open_device() does not clear these, so samples and frame count run on when the device is
    // closed and opened again.
    captured_.insert(captured_.end(), samples, samples + static_cast<size_t>(frames) * channels_);
    frames_ += frames;
  }
  cv_.notify_all();
  std::this_thread::sleep_for(period_);
}

std::vector<int16_t> MemoryAudioDevice::captured() const {
  std::lock_guard<std::mutex> lk(m_);
  return captured_;
}

uint64_t MemoryAudioDevice::frames_rendered() const {
  std::lock_guard<std::mutex> lk(m_);
  return frames_;
}

bool MemoryAudioDevice::wait_for_frames(uint64_t frames, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(m_);
  return cv_.wait_for(lk, timeout, [&] { return frames_ >= frames; });
}

double MemoryAudioDevice::sample_rate() const {
  std::lock_guard<std::mutex> lk(m_);
  return rate_;
}

uint32_t MemoryAudioDevice::channels() const {
  std::lock_guard<std::mutex> lk(m_);
  return channels_;
}

std::vector<AudioOutputInfo> list_audio_outputs() {
  std::vector<AudioOutputInfo> out = {{0, "default", "the system's default output"}};
  for (AudioOutputInfo &o : alsa_outputs()) out.push_back(std::move(o));
  return out;
}

AudioDeviceID register_audio_device(std::shared_ptr<AudioDevice> device) {
  // Null is not registered and answers 0, an id that audio_device() takes for the default output.
  if (!device) return 0;
  std::lock_guard<std::mutex> lk(registry_lock());
  AudioDeviceID id = registry().next++;
  registry().devices[id] = std::move(device);
  return id;
}

void unregister_audio_device(AudioDeviceID id) {
  std::lock_guard<std::mutex> lk(registry_lock());
  // Only the registry's reference goes; whoever else holds the device keeps it alive.
  registry().devices.erase(id);
}

std::shared_ptr<AudioDevice> audio_device(AudioDeviceID id) {
  if (id == 0) return make_alsa_device("default");
  if (id < kRegisteredAudioDeviceFirst) {
    std::vector<AudioOutputInfo> outputs = alsa_outputs();
    // With two outputs, id 2 gives outputs[1] and id 3 gives null.
    return id <= outputs.size() ? make_alsa_device(outputs[id - 1].name) : nullptr;
  }
  std::lock_guard<std::mutex> lk(registry_lock());
  auto it = registry().devices.find(id);
  return it == registry().devices.end() ? nullptr : it->second;
}

}  // namespace qn::gen::platform
