// Helpers of the host suites: a probe into a synthesizer's request bookkeeping (so that the
// engine's callback can be fed made-up deliveries), an output that records what it is given, the
// host's callbacks writing into one event list, and audio buffers built item by item.
#ifndef QN_TESTS_HOST_HOST_FIXTURE_H
#define QN_TESTS_HOST_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/qndr_abuf.h"
#include "host/platform/platform_log.h"
#include "host/qn6_orvanelle_synthesizer.h"

namespace plat = qn::gen::platform;

// A request whose generation runs without the engine: the probe stands in for a tick.
struct QN6SynthesizerProbe {
  static void beginRequest(QN6OrvanelleSynthesizer &s, const std::u16string &text,
                           std::shared_ptr<QN6AudioOutput> output) {
    s.queue->sync([&] {
      s.textBeingSpoken = plat::String::from_utf16(text);
      s.cursorPoints = s.cursorUnits = 0;
      s.offset = 0;
      if (output) s.audioOutput = std::move(output);
      s.synthState = 1;
      s.generating = true;
      ++s.requestSerial;
      s.tickRequest = s.requestSerial.load();
    });
  }
  // Ends a request the probe began (it has no timer that would end it).
  static void endRequest(QN6OrvanelleSynthesizer &s) {
    s.queue->sync([&] { s.stopSampleGeneration(); });
  }
  // An engine channel id the engine does not know: ticks feed it and nothing answers.
  static void setChannel(QN6OrvanelleSynthesizer &s, int32_t id) { s.orvanelleChan = id; }
  static void setOutput(QN6OrvanelleSynthesizer &s, std::shared_ptr<QN6AudioOutput> output) {
    s.queue->sync([&] { s.audioOutput = std::move(output); });
  }
  static void setSampleRate(QN6OrvanelleSynthesizer &s, int32_t rate) { s.srate = rate; }
  static bool generating(QN6OrvanelleSynthesizer &s) { return s.generating.load(); }
  static bool hasText(QN6OrvanelleSynthesizer &s) {
    bool has = false;
    s.queue->sync([&] { has = s.textBeingSpoken.has_value(); });
    return has;
  }
};

namespace hosttest {

using namespace std::chrono_literals;

// Keeps every block it is given.
struct RecordingOutput : QN6AudioOutput {
  std::mutex m;
  std::vector<int16_t> samples;
  std::vector<uint64_t> blocks;
  int stops = 0, dones = 0;
  int32_t rate = 0;
  void queueSamples(const int16_t *s, uint64_t n) override {
    std::lock_guard<std::mutex> lk(m);
    blocks.push_back(n);
    samples.insert(samples.end(), s, s + n);
  }
  void stopAudio() override {
    std::lock_guard<std::mutex> lk(m);
    ++stops;
  }
  bool audioDone() override {
    std::lock_guard<std::mutex> lk(m);
    ++dones;
    return true;
  }
  void setSamplingRate(int32_t r) override { rate = r; }
  size_t count() {
    std::lock_guard<std::mutex> lk(m);
    return samples.size();
  }
};

// What the host's callbacks saw, in order, with the speaking state at each call.
struct Events {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> list;
  std::vector<int32_t> states;
  // Runs inside a callback of the given kind ("word", "speechdone"...), once each time.
  std::map<std::string, std::function<void(QN6OrvanelleSynthesizer *)>> hooks;

  void add(QN6OrvanelleSynthesizer *s, const std::string &kind, const std::string &e) {
    std::function<void(QN6OrvanelleSynthesizer *)> hook;
    {
      std::lock_guard<std::mutex> lk(m);
      list.push_back(e);
      states.push_back(s->state());
      auto h = hooks.find(kind);
      if (h != hooks.end()) hook = h->second;
    }
    if (hook) hook(s);
    cv.notify_all();
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lk(m);
    return list;
  }
  size_t countOf(const std::string &prefix) {
    std::lock_guard<std::mutex> lk(m);
    size_t n = 0;
    for (const auto &e : list) n += e.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  bool waitFor(const std::string &prefix, size_t n = 1, std::chrono::milliseconds timeout = 5000ms) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (countOf(prefix) >= n) return true;
      std::unique_lock<std::mutex> lk(m);
      if (cv.wait_until(lk, deadline) == std::cv_status::timeout) return countOf(prefix) >= n;
    }
  }
};

inline Events *&events() {
  static Events *e = nullptr;
  return e;
}

inline void onTextDone(SpeechChannel c, intptr_t, const void **next, unsigned long *len, int32_t *flags) {
  EXPECT_TRUE(next && !*next && len && *len == 0 && flags && *flags == 0);
  events()->add(c, "textdone", "textdone");
}
inline void onSpeechDone(SpeechChannel c, intptr_t) { events()->add(c, "speechdone", "speechdone"); }
inline void onSync(SpeechChannel c, intptr_t, uint32_t code) { events()->add(c, "sync", "sync " + std::to_string(code)); }
inline void onWord(SpeechChannel c, intptr_t, const plat::String *text, plat::Range r) {
  events()->add(c, "word", "word " + text->utf8(r));
}
inline void onPhoneme(SpeechChannel c, intptr_t, int16_t code) {
  events()->add(c, "phoneme", "phoneme " + std::to_string(code));
}

inline plat::Value pointerValue(const void *p) {
  return plat::Value::number_pointer(reinterpret_cast<intptr_t>(p));
}
template <typename F>
plat::Value fnValue(F *f) {
  return plat::Value::number_pointer(reinterpret_cast<intptr_t>(f));
}

inline void installCallbacks(QN6OrvanelleSynthesizer &s) {
  const std::pair<const char *, plat::Value> cbs[] = {
      {kSpeechTextDoneCallBack, fnValue(&onTextDone)}, {kSpeechSpeechDoneCallBack, fnValue(&onSpeechDone)},
      {kSpeechSyncCallBack, fnValue(&onSync)},         {kSpeechWordCFCallBack, fnValue(&onWord)},
      {kSpeechPhonemeCallBack, fnValue(&onPhoneme)}};
  for (const auto &kv : cbs) EXPECT_EQ(s.setProperty(plat::String::literal(kv.first), &kv.second), 0);
}

// An audio buffer whose samples are 1, 2, 3, ... and whose items are added one by one.
struct Buffer {
  QNDR_abuf *b;
  int32_t next = 0;  // the first item not handed over yet
  explicit Buffer(int32_t samples = 4000, int32_t rate = 16000) : b(QNDR_abuf_new(rate)) {
    int16_t *w = QNDR_abuf_wav_extend(b, samples);
    for (int32_t i = 0; i < samples; ++i) w[i] = static_cast<int16_t>(i + 1);
    b->wav_sz = samples;
  }
  ~Buffer() { QNDR_abuf_delete(b); }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
  int32_t phone(const char *name, int32_t start, int32_t end, int32_t mac) {
    int32_t i = QNDR_abuf_trans_append_sample_startend(b, name, -1, start, end, QNDR_ABUF_TRANS_TYPE_PHONE);
    b->trans[i].mac_phoneid = mac;
    return i;
  }
  int32_t mark(const std::string &name, int32_t at) {
    return QNDR_abuf_trans_append_sample_startend(b, name.c_str(), -1, at, at, QNDR_ABUF_TRANS_TYPE_MARK);
  }
  int32_t item(uint32_t type, const char *name, int32_t at) {
    return QNDR_abuf_trans_append_sample_startend(b, name, -1, at, at, type);
  }
  // The token mark the tokeniser writes for a word at character start of length characters.
  int32_t token(int64_t start, int64_t length, int32_t at) {
    return mark("qntk_" + std::to_string(start) + "_" + std::to_string(start) + "_" + std::to_string(length) + "_" +
                    std::to_string(length),
                at);
  }
  // The next delivery hands over items from..to (all new ones by default).
  void deliver(int32_t from = -1, int32_t to = -1) {
    b->trans_mk = from < 0 ? next : from;
    b->trans_done = to < 0 ? QNDR_abuf_trans_sz(b) - 1 : to;
    next = b->trans_done + 1;
    b->wav_mk = 0;
    b->wav_done = b->wav_sz - 1;
  }
};

// What the host pulls from an offline live output: frames stereo frames, interleaved.
inline std::vector<int16_t> pull(QN6AudioOutput &live, uint32_t frames) {
  std::vector<int16_t> got(2 * frames);
  plat::AudioBuffer ab;
  ab.channels = 2;
  ab.bytes = static_cast<uint32_t>(got.size() * sizeof(int16_t));
  ab.data = got.data();
  plat::AudioBufferList list{1, &ab};
  live.getSourceUnit()->render(frames, list);
  return got;
}

// Feeds one delivery to the synthesizer's callback on its queue, as the engine does inside a
// tick; sync waits for the callback to return.
inline void feed(QN6OrvanelleSynthesizer &s, Buffer &buf, bool wait = true) {
  if (wait)
    s.serialQueue().sync([&] { orvanelleCallback(buf.b, &s); });
  else
    s.serialQueue().async([&s, &buf] { orvanelleCallback(buf.b, &s); });
}

inline bool waitState(QN6OrvanelleSynthesizer &s, int32_t state, std::chrono::milliseconds timeout = 5000ms) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (s.state() != state) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The plug-in's system log lines while it lives.
struct LogLines {
  std::mutex m;
  std::vector<std::string> lines;
  plat::SystemLogHook old;
  LogLines() {
    old = plat::set_system_log_hook([this](int, const std::string &line) {
      std::lock_guard<std::mutex> lk(m);
      lines.push_back(line);
    });
  }
  ~LogLines() { plat::set_system_log_hook(old); }
  bool has(const std::string &line) {
    std::lock_guard<std::mutex> lk(m);
    for (const auto &l : lines)
      if (l == line) return true;
    return false;
  }
};

}  // namespace hosttest

#endif
