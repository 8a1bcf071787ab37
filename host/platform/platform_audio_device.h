// Audio output devices. A device is opened for one format and then asks its source for frames
// on a render thread of its own, one period at a time, for as long as it runs: start() and
// stop() only tell the thread (they never wait for it, so a caller may hold a lock that the
// source takes), close() ends the thread and waits for it. When it stops, a device plays out
// what it already has.
//
// Back ends: ALSA (a PCM by name, "default" for the system's default output), and an in-memory
// device that keeps everything it renders, paced by a period of its own, for tests.
//
// Devices are found by a 32-bit id: 0 is the system's default output (a new ALSA "default"
// device for each use); 1 and up are the machine's ALSA playback outputs in the order ALSA lists
// them (list_audio_outputs(), a new device for each use; the order is the machine's
// configuration, so the ids of one listing serve later calls until outputs come or go); ids from
// kRegisteredAudioDeviceFirst up are handed out by register_audio_device(). A device serves one
// user at a time: opening it again while open fails.
#ifndef QN_HOST_PLATFORM_PLATFORM_AUDIO_DEVICE_H
#define QN_HOST_PLATFORM_PLATFORM_AUDIO_DEVICE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qn::gen::platform {

using AudioDeviceID = uint32_t;

// Fills frames x channels interleaved 16-bit samples.
using DeviceSource = std::function<void(int16_t *interleaved, uint32_t frames)>;

// Every back end closes itself in its destructor, so that the render thread is gone before the
// back end's own members are.
class AudioDevice {
 public:
  virtual ~AudioDevice();
  virtual std::string name() const = 0;

  // Opens the device for 16-bit signed samples in native byte order at the rate and channel
  // count; false, with the reason in *error, when the device cannot play them.
  bool open(double sample_rate, uint32_t channels, DeviceSource source, std::string *error);
  void start();
  void stop();
  void close();
  bool is_open() const;
  bool is_running() const { return running_.load(std::memory_order_acquire); }

 protected:
  // Back-end hooks, called on the render thread except open_device and close_device.
  virtual bool open_device(double sample_rate, uint32_t channels, uint32_t *period_frames,
                           std::string *error) = 0;
  virtual void close_device() = 0;
  // Plays one period; paces the thread (blocks while the device is full, or sleeps).
  virtual void play(const int16_t *interleaved, uint32_t frames) = 0;
  // Playback stops: play out what the device holds. Playback starts again: get ready.
  virtual void drain() {}
  virtual void prepare() {}

 private:
  void thread_loop();

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::thread thread_;
  DeviceSource source_;
  uint32_t period_ = 0;
  uint32_t channels_ = 1;
  bool open_ = false;
  bool quit_ = false;
  std::atomic<bool> running_{false};
};

// ALSA playback through the PCM of the given name.
std::shared_ptr<AudioDevice> make_alsa_device(const std::string &pcm_name);

// Renders into memory: every period the thread asks for frames_per_cycle frames, keeps them and
// sleeps for cycle_period.
class MemoryAudioDevice : public AudioDevice {
 public:
  MemoryAudioDevice(uint32_t frames_per_cycle, std::chrono::microseconds cycle_period);
  ~MemoryAudioDevice() override { close(); }
  std::string name() const override { return "memory"; }

  // Everything rendered so far, interleaved.
  std::vector<int16_t> captured() const;
  uint64_t frames_rendered() const;
  // Waits until at least frames have been rendered; false when the timeout passed first.
  bool wait_for_frames(uint64_t frames, std::chrono::milliseconds timeout) const;
  double sample_rate() const;
  uint32_t channels() const;

 protected:
  bool open_device(double sample_rate, uint32_t channels, uint32_t *period_frames,
                   std::string *error) override;
  void close_device() override {}
  void play(const int16_t *interleaved, uint32_t frames) override;

 private:
  const uint32_t frames_per_cycle_;
  const std::chrono::microseconds period_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<int16_t> captured_;
  uint64_t frames_ = 0;
  double rate_ = 0;
  uint32_t channels_ = 0;
};

// An output the host can choose: its id, ALSA's name of it and a description on one line.
struct AudioOutputInfo {
  AudioDeviceID id;
  std::string name;
  std::string description;
};
// The system's default output (id 0, "default"), then every ALSA output that can play (ALSA's
// name hints of PCM devices that are not capture-only), ids 1 and up.
std::vector<AudioOutputInfo> list_audio_outputs();

constexpr AudioDeviceID kRegisteredAudioDeviceFirst = 0x10000;
// Registers the device and returns its id (kRegisteredAudioDeviceFirst and up).
AudioDeviceID register_audio_device(std::shared_ptr<AudioDevice> device);
void unregister_audio_device(AudioDeviceID id);
// The device of the id: for 0 a new ALSA "default" device, for a machine's output a new ALSA
// device of its name, a registered device as it was registered; null for an unknown id.
std::shared_ptr<AudioDevice> audio_device(AudioDeviceID id);

}  // namespace qn::gen::platform

#endif
