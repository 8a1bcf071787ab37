// The audio outputs: discarding, live (through an in-memory device with its own render thread,
// and offline through the converter that the host pulls from) and file output judged by sox.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "host/qn6_audio_output.h"
#include "tests/common/qn_test_files.h"

namespace plat = qn::gen::platform;
using namespace std::chrono_literals;

namespace {

// Counts up from a start value. With the default start of 1 no sample is zero, so the tests can
// tell queued samples from the zeros that rendering adds as padding. The largest ramp here ends at
// 30000, within int16_t.
std::vector<int16_t> ramp(int n, int from = 1) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(from + i);
  return v;
}

// Renders frames through the live output's render side into a mono buffer.
std::vector<int16_t> renderMono(QN6AudioOutputLive &out, uint32_t frames) {
  // The buffer starts as -1, which is neither padding nor part of a ramp that counts up from 1, so
  // frames the render leaves unwritten show up in a comparison.
  std::vector<int16_t> buf(frames, -1);
  plat::AudioBuffer b;
  b.bytes = frames * 2;
  b.data = buf.data();
  plat::AudioBufferList list{1, &b};
  EXPECT_EQ(out.render(frames, list), 0);
  return buf;
}

// Pulls frames from the offline converter unit as the host does, in two channels.
std::vector<int16_t> pullStereo(plat::AudioUnit *unit, uint32_t frames) {
  std::vector<int16_t> buf(frames * 2, -1);
  plat::AudioBuffer b;
  b.channels = 2;
  // Two interleaved 16-bit channels make four bytes per frame; the left sample of frame i is at 2
  // * i and the right one follows it.
  b.bytes = frames * 4;
  b.data = buf.data();
  plat::AudioBufferList list{1, &b};
  EXPECT_EQ(unit->render(frames, list), 0);
  return buf;
}

std::vector<int16_t> zeros(size_t n) { return std::vector<int16_t>(n, 0); }
// The first vector is taken by value, so it can be extended and returned without changing the
// caller's.
std::vector<int16_t> cat(std::vector<int16_t> a, const std::vector<int16_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A converter-backed live output switched to plain rendering: the render side never waits and
// no device thread runs, so each render rule can be checked step by step.
std::unique_ptr<QN6AudioOutputLive> steppedOutput() {
  auto out = std::make_unique<QN6AudioOutputLive>(true, 0, 48000);
  out->setOfflineProcessing(false);
  return out;
}

// Capacity stays at 1024 even after 100000 samples, so a producer that waits for room never stalls
// on this output. A request for offline processing is ignored.
TEST(DiscardOutput, TakesAnythingAndIsAlwaysDone) {
  std::unique_ptr<QN6AudioOutput> out = QN6AudioOutput::newIgnoreAudio();
  EXPECT_EQ(out->sampleCapacity(), 1024u);
  std::vector<int16_t> lots(100000, 7);
  out->queueSamples(lots.data(), lots.size());
  EXPECT_EQ(out->sampleCapacity(), 1024u);
  EXPECT_TRUE(out->audioDone());
  EXPECT_TRUE(out->isReady());
  EXPECT_EQ(out->getSourceUnit(), nullptr);
  EXPECT_EQ(out->getSourceGraph(), nullptr);
  out->setOfflineProcessing(true);
  EXPECT_FALSE(out->offlineProcessing());
  out->stopAudio();
  out->close();
}

// Where the padding goes depends on the start of playback. The first render of 512 with 300 queued
// puts 512 - 300 = 212 zeros in front; the next short render puts them behind.
TEST(LiveOutput, ZerosBeforeTheFirstSamplesAndAfterLaterOnes) {
  auto out = steppedOutput();
  ASSERT_TRUE(out->isReady());
  std::vector<int16_t> a = ramp(300);
  out->queueSamples(a.data(), a.size());
  EXPECT_EQ(renderMono(*out, 512), cat(zeros(212), a));
  out->queueSamples(a.data(), a.size());
  EXPECT_EQ(renderMono(*out, 512), cat(a, zeros(212)));
  // Enough queued: exactly the oldest samples, the rest kept in order.
  std::vector<int16_t> b = ramp(1000, 5);
  out->queueSamples(b.data(), b.size());
  EXPECT_EQ(renderMono(*out, 600), std::vector<int16_t>(b.begin(), b.begin() + 600));
  EXPECT_EQ(renderMono(*out, 400), std::vector<int16_t>(b.begin() + 600, b.end()));
  out->close();
}

// Capacity is the 8192 sample buffer less what is queued: 8192 - 1024 - 500 = 6668, and rendering
// 1000 frames gives 7668.
TEST(LiveOutput, CapacityFollowsQueueingAndRendering) {
  auto out = steppedOutput();
  EXPECT_EQ(out->sampleCapacity(), 8192u);
  std::vector<int16_t> a = ramp(1024);
  out->queueSamples(a.data(), 1024);
  EXPECT_EQ(out->sampleCapacity(), 7168u);
  out->queueSamples(a.data(), 500);
  EXPECT_EQ(out->sampleCapacity(), 6668u);
  renderMono(*out, 1000);
  EXPECT_EQ(out->sampleCapacity(), 7668u);
  // Only 524 samples are left for these 4096 frames. Capacity may grow just by the samples really
  // taken, so it ends at 8192 and not above.
  renderMono(*out, 4096);
  EXPECT_EQ(out->sampleCapacity(), 8192u);
  out->close();
}

// With 8000 queued, 192 of the next 500 samples fit. Those are kept in order, the other 308 are
// dropped, and the failed condition is printed on stderr. The second ramp starts at 9000 so that
// its samples cannot be mistaken for the first's.
TEST(LiveOutput, AnOverfullQueueKeepsWhatFits) {
  auto out = steppedOutput();
  std::vector<int16_t> a = ramp(8000), b = ramp(500, 9000);
  out->queueSamples(a.data(), a.size());
  testing::internal::CaptureStderr();
  out->queueSamples(b.data(), b.size());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("numSamples+sampleCount <= kSampleBufferSize"), std::string::npos);
  EXPECT_EQ(out->sampleCapacity(), 0u);
  std::vector<int16_t> got = renderMono(*out, 8192);
  EXPECT_EQ(std::vector<int16_t>(got.begin() + 8000, got.end()), std::vector<int16_t>(b.begin(), b.begin() + 192));
  out->close();
}

// Stopping keeps the queue up to its first zero sample and drops the rest, including nonzero
// samples behind it: 5, 7, 0, 9 leaves 5, 7 and a capacity of 8190. Without a zero everything
// stays; with a zero in front nothing does.
TEST(LiveOutput, StopCutsAtTheFirstSilentSample) {
  const struct {
    std::vector<int16_t> queued, kept;
  } cases[] = {
      {{5, 7, 0, 9}, {5, 7}},
      {{5, 7, 9}, {5, 7, 9}},
      {{0, 5}, {}},
      {{}, {}},
  };
  for (const auto &c : cases) {
    auto out = steppedOutput();
    out->queueSamples(c.queued.data(), c.queued.size());
    out->stopAudio();
    EXPECT_EQ(out->sampleCapacity(), 8192u - c.kept.size());
    if (!c.kept.empty()) {
      // Rendered after a start, the kept samples close the buffer.
      std::vector<int16_t> got = renderMono(*out, 8);
      EXPECT_EQ(std::vector<int16_t>(got.end() - c.kept.size(), got.end()), c.kept);
    }
    out->close();
  }
}

// The 100 samples still queued make the first query false; a render of 512 frames takes them all,
// and the next query is true.
TEST(LiveOutput, DoneOnlyOnceEverythingHasPlayed) {
  auto out = steppedOutput();
  std::vector<int16_t> a = ramp(100);
  out->queueSamples(a.data(), a.size());
  EXPECT_FALSE(out->audioDone());
  renderMono(*out, 512);
  EXPECT_TRUE(out->audioDone());
  out->close();
}

// The memory device's render thread plays what the producer queues, as a sound card would.
class MemoryDevice : public ::testing::Test {
 protected:
  // Registration gives the device an id, which is how the outputs under test find it. Each test
  // gets a fresh device, so nothing captured carries over.
  void SetUp() override {
    device_ = std::make_shared<plat::MemoryAudioDevice>(256, std::chrono::microseconds(period_us_));
    id_ = plat::register_audio_device(device_);
  }
  void TearDown() override { plat::unregister_audio_device(id_); }
  // One period of 256 samples passes per millisecond. At 16000 Hz the same block would last 16 ms,
  // so the tests run much faster than real playback.
  int period_us_ = 1000;
  std::shared_ptr<plat::MemoryAudioDevice> device_;
  plat::AudioDeviceID id_ = 0;
};

TEST_F(MemoryDevice, PlaysEverySampleInOrder) {
  std::unique_ptr<QN6AudioOutput> out = QN6AudioOutput::newLiveAudio(false, id_, 16000);
  ASSERT_TRUE(out->isReady());
  ASSERT_NE(out->getSourceUnit(), nullptr);
  ASSERT_NE(out->getSourceGraph(), nullptr);
  EXPECT_FALSE(device_->is_running());  // made not started
  std::vector<int16_t> all = ramp(5000);
  // The producer keeps to the flow control: it waits for room for 1024 samples and then sends at
  // most 700, so the queue never overflows. 5000 samples go out as seven blocks of 700 and one of
  // 100.
  for (size_t i = 0; i < all.size();) {
    while (out->sampleCapacity() < 1024) std::this_thread::sleep_for(1ms);
    size_t n = std::min<size_t>(700, all.size() - i);
    out->queueSamples(all.data() + i, n);
    i += n;
  }
  // audioDone is polled because it also acts: the call that finds nothing left to play stops the
  // graph. The loop is bounded so that a stuck render thread fails the test instead of hanging it.
  for (int i = 0; i < 5000 && !out->audioDone(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(out->audioDone());
  EXPECT_FALSE(device_->is_running());  // done with nothing left stops the graph
  EXPECT_EQ(device_->sample_rate(), 16000);
  EXPECT_EQ(device_->channels(), 1u);
  std::vector<int16_t> got = device_->captured();
  // Zero padding may come before the first block and wherever the producer fell behind; the
  // samples themselves must all be there, once each, in order.
  std::vector<int16_t> played;
  // Dropping zeros loses no queued sample, because this ramp starts at 1.
  for (int16_t s : got)
    if (s != 0) played.push_back(s);
  EXPECT_EQ(played, all);
  out->close();
}

TEST_F(MemoryDevice, DoneWaitsForTheRenderThread) {
  // A slower device replaces the one from SetUp. The old id is unregistered before id_ is
  // overwritten, and TearDown then removes the new one.
  device_ = std::make_shared<plat::MemoryAudioDevice>(256, 20ms);
  plat::unregister_audio_device(id_);
  id_ = plat::register_audio_device(device_);
  std::unique_ptr<QN6AudioOutput> out = QN6AudioOutput::newLiveAudio(false, id_, 48000);
  ASSERT_TRUE(out->isReady());
  std::vector<int16_t> a = ramp(2048);
  out->queueSamples(a.data(), 1024);
  out->queueSamples(a.data() + 1024, 1024);
  EXPECT_TRUE(device_->is_running());
  // 2048 samples at 256 per period take eight periods, about 160 ms, so this query comes well
  // before the end and must leave the device running.
  EXPECT_FALSE(out->audioDone());  // eight periods of 20 ms are still to come
  EXPECT_TRUE(device_->is_running());
  for (int i = 0; i < 5000 && !out->audioDone(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(device_->is_running());
  // Queueing again restarts it.
  out->queueSamples(a.data(), 10);
  EXPECT_TRUE(device_->is_running());
  // Closing while the restarted device runs must also release it.
  out->close();
  EXPECT_FALSE(device_->is_open());
}

// A full buffer of 8192 samples is 32 periods of sound, so close comes in the middle of playback.
// It has to shut the device without waiting for the queue to play out, and a second close must do
// no harm.
TEST_F(MemoryDevice, CloseWhilePlaying) {
  std::unique_ptr<QN6AudioOutput> out = QN6AudioOutput::newLiveAudio(false, id_);
  std::vector<int16_t> a = ramp(8192);
  out->queueSamples(a.data(), a.size());
  out->close();
  out->close();
  EXPECT_FALSE(device_->is_open());
  EXPECT_EQ(out->getSourceUnit(), nullptr);
}

// The first output holds the device for as long as it lives, so a second one on the same id is
// still constructed but reports that it is not ready and says why on stderr.
TEST_F(MemoryDevice, OneUserAtATime) {
  std::unique_ptr<QN6AudioOutput> first = QN6AudioOutput::newLiveAudio(false, id_);
  ASSERT_TRUE(first->isReady());
  testing::internal::CaptureStderr();
  std::unique_ptr<QN6AudioOutput> second = QN6AudioOutput::newLiveAudio(false, id_);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(second->isReady());
  EXPECT_NE(err.find("already in use"), std::string::npos);
}

// Construction does not throw or return null on failure. The reason goes to stderr, isReady turns
// false, and both the graph and the unit are null, so a caller has to check before using them.
TEST(LiveOutputFailure, ANamedDeviceThatIsNotThere) {
  testing::internal::CaptureStderr();
  std::unique_ptr<QN6AudioOutput> out = QN6AudioOutput::newLiveAudio(false, 999999, 22050);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(out->isReady());
  EXPECT_NE(err.find("audio: no output device has the id 999999\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Failed AUGraph:\n"), std::string::npos);
  EXPECT_NE(err.find("CoreAudio failure!\n"), std::string::npos);
  EXPECT_EQ(out->getSourceGraph(), nullptr);
  EXPECT_EQ(out->getSourceUnit(), nullptr);
  // A broken output takes samples without harm.
  std::vector<int16_t> a = ramp(100);
  out->queueSamples(a.data(), a.size());
  out->stopAudio();
  out->close();
}

// Here the id is registered, so the lookup succeeds and the failure comes from opening the device,
// one step later than with an unknown id. The messages that follow the reason are the same.
TEST(LiveOutputFailure, AnAlsaOutputThatCannotOpen) {
  plat::AudioDeviceID id = plat::register_audio_device(plat::make_alsa_device("qn_absent_pcm"));
  testing::internal::CaptureStderr();
  std::unique_ptr<QN6AudioOutput> out = QN6AudioOutput::newLiveAudio(false, id, 16000);
  std::string err = testing::internal::GetCapturedStderr();
  plat::unregister_audio_device(id);
  EXPECT_FALSE(out->isReady());
  EXPECT_NE(err.find("audio: cannot open the ALSA output 'qn_absent_pcm': "), std::string::npos) << err;
  EXPECT_NE(err.find("Failed AUGraph:\n"), std::string::npos);
  EXPECT_NE(err.find("CoreAudio failure!\n"), std::string::npos);
}

// Id 0 selects the default output. Whether it opens depends on the machine, so both outcomes pass,
// provided that the messages agree with isReady.
TEST(LiveOutputFailure, TheDefaultOutputIsReadyOrSaysWhyNot) {
  testing::internal::CaptureStderr();
  std::unique_ptr<QN6AudioOutput> out = QN6AudioOutput::newLiveAudio(false, 0, 16000);
  std::string err = testing::internal::GetCapturedStderr();
  if (out->isReady()) {
    EXPECT_EQ(err.find("CoreAudio failure!"), std::string::npos);
  } else {
    // A machine without sound: the reason names the ALSA output.
    EXPECT_NE(err.find("audio: cannot open the ALSA output 'default': "), std::string::npos) << err;
    EXPECT_NE(err.find("CoreAudio failure!\n"), std::string::npos);
  }
  out->close();
}

// The voice is mono, but the converter hands the host two channels, each frame carrying the same
// sample twice.
TEST(OfflineOutput, TheHostPullsTwoChannelsOfTheOne) {
  auto out = QN6AudioOutput::newLiveAudio(true, 0, 22050);
  ASSERT_TRUE(out->isReady());
  EXPECT_TRUE(out->offlineProcessing());
  plat::AudioUnit *unit = out->getSourceUnit();
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->kind(), plat::AudioNodeKind::Converter);
  EXPECT_EQ(unit->stream_format(plat::AudioScope::Output, 0)->channels, 2u);
  EXPECT_EQ(unit->stream_format(plat::AudioScope::Input, 0)->sample_rate, 22050);
  EXPECT_FALSE(out->getSourceGraph()->is_initialized());  // left for the host to drive
  // 600 samples cover the 512 frames pulled below. With fewer, this offline render would wait on
  // the test's own thread and never return.
  std::vector<int16_t> a = ramp(600);
  out->queueSamples(a.data(), a.size());
  std::vector<int16_t> got = pullStereo(unit, 512);
  for (int i = 0; i < 512; ++i) {
    EXPECT_EQ(got[2 * i], a[i]);
    EXPECT_EQ(got[2 * i + 1], a[i]);
  }
  out->close();
}

// Covers three renders in a row: one ended by audioDone, one by enough samples and one by
// stopAudio. They depend on each other, since only the first render after a start puts its padding
// in front.
TEST(OfflineOutput, RenderWaitsForSamplesOrTheEnd) {
  auto out = QN6AudioOutput::newLiveAudio(true, 0, 48000);
  plat::AudioUnit *unit = out->getSourceUnit();
  std::vector<int16_t> a = ramp(100);
  out->queueSamples(a.data(), a.size());
  // The flag is atomic because both threads use it while the render runs. The sample buffer is a
  // plain vector and is read only after join.
  std::atomic<bool> returned{false};
  std::vector<int16_t> got;
  std::thread host([&] {
    got = pullStereo(unit, 512);
    returned = true;
  });
  // The pause lets the host thread reach its wait; without it the flag could be false merely
  // because the thread had not begun.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(returned);  // 100 of 512: the render waits
  // Marked done, the render gives what there is; the first render since the start puts the
  // zeros first.
  EXPECT_FALSE(out->audioDone());
  // The audioDone call just above returned false but also told the output that no more samples are
  // coming. That releases the waiting render, and without it this join would not return.
  host.join();
  std::vector<int16_t> want;
  // 412 zeros and 100 samples make the 512 mono frames, and each is written twice for the two
  // channels.
  for (int16_t s : cat(zeros(412), a)) want.insert(want.end(), {s, s});
  EXPECT_EQ(got, want);
  // Now that the render has drained the queue, the same query is true.
  EXPECT_TRUE(out->audioDone());

  // A later start: the queued samples restart playback, and enough of them end the wait.
  std::vector<int16_t> b = ramp(512, 1000);
  // 100 samples are again too few for 512 frames, so the render waits until the remaining 412
  // arrive. No padding is expected in the result.
  out->queueSamples(b.data(), 100);
  returned = false;
  std::thread host2([&] {
    got = pullStereo(unit, 512);
    returned = true;
  });
  std::this_thread::sleep_for(10ms);
  out->queueSamples(b.data() + 100, 412);
  host2.join();
  for (int i = 0; i < 512; ++i) ASSERT_EQ(got[2 * i], b[i]);

  // Not the first render since the start: the zeros come after the samples.
  out->queueSamples(a.data(), 100);
  std::thread host3([&] { got = pullStereo(unit, 256); });
  std::this_thread::sleep_for(10ms);
  // Stopping ends the wait with 100 of 256 frames queued. The ramp holds no zero, so the stop cuts
  // nothing off: all 100 samples come out, and the zeros start at frame 100.
  out->stopAudio();
  host3.join();
  EXPECT_EQ(got[0], a[0]);
  EXPECT_EQ(got[2 * 99], a[99]);
  EXPECT_EQ(got[2 * 100], 0);
  out->close();
}

// Every change that can end the wait wakes the render side: switching offline off, stopping
// and closing.
TEST(OfflineOutput, EveryWayOutOfTheWait) {
  // Each pass leaves a render waiting with 10 of 512 samples and then releases it in one way: 0
  // switches offline processing off, 1 stops the audio, 2 closes the output.
  for (int how = 0; how < 3; ++how) {
    auto out = QN6AudioOutput::newLiveAudio(true, 0, 48000);
    plat::AudioUnit *unit = out->getSourceUnit();
    std::vector<int16_t> a = ramp(10);
    out->queueSamples(a.data(), a.size());
    std::atomic<bool> returned{false};
    std::thread host([&] {
      pullStereo(unit, 512);
      returned = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned) << how;
    if (how == 0) out->setOfflineProcessing(false);
    if (how == 1) out->stopAudio();
    if (how == 2) {
      // Closing waits until the render has left; the host holds no unit afterwards.
      std::thread closer([&] { out->close(); });
      closer.join();
    }
    host.join();
    EXPECT_TRUE(returned) << how;
    // After the third way this is a second close, which must be harmless.
    out->close();
  }
}

// A host that pulls far more than the buffer holds at once, with a producer that waits for room
// as generation does: the render takes the request in pieces, so neither waits for the other.
TEST(OfflineOutput, LargePullsAgainstAWaitingProducer) {
  // The output starts in offline mode, so a pull blocks until samples arrive or the producer says
  // that it is done.
  auto out = QN6AudioOutput::newLiveAudio(true, 0, 48000);
  plat::AudioUnit *unit = out->getSourceUnit();
  const int kTotal = 30000;
  std::vector<int16_t> all = ramp(kTotal);
  std::atomic<bool> produced{false};
  std::thread producer([&] {
    // The producer waits for room for 1024 samples while the host asks for 8192 frames at a time.
    // If the render held out for the whole request before taking anything, the queue would fill up
    // and both sides would wait forever.
    for (int i = 0; i < kTotal;) {
      while (out->sampleCapacity() < 1024) std::this_thread::sleep_for(std::chrono::microseconds(200));
      int n = std::min(700, kTotal - i);
      out->queueSamples(all.data() + i, n);
      i += n;
    }
    while (!out->audioDone()) std::this_thread::sleep_for(1ms);
    produced = true;
  });
  std::vector<int16_t> got;
  // produced is set only after audioDone has returned true, so by then every sample has been taken
  // from the queue. A block pulled in the meantime is still collected before the condition is
  // tested again.
  while (!produced) {
    std::vector<int16_t> block = pullStereo(unit, 8192);
    // Only the left channel is read, since both carry the same samples; zeros are padding because
    // the ramp has none.
    for (size_t i = 0; i < block.size(); i += 2)
      if (block[i] != 0) got.push_back(block[i]);
  }
  producer.join();
  EXPECT_EQ(got, all);
  out->close();
}

// Returns the answer for one soxi flag without trailing newlines and spaces. On failure the text
// begins with "failed: " and includes what soxi printed on stderr, so the comparison in the test
// shows the cause.
std::string soxi(const std::string &flag, const std::string &path) {
  int status = 0;
  std::string out = qntest::run_output("soxi " + flag + " '" + path + "' 2>&1", &status);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return status == 0 ? out : "failed: " + out;
}

// One conversion to check: samples are counted at the voice rate, while the file is written at its
// own rate and channel count.
struct FileCase {
  plat::AudioFileType type;
  double file_rate;
  uint32_t channels;
  int32_t voice_rate;
  int samples;
  const char *suffix;
};

// GoogleTest finds this by argument lookup in the namespace of FileCase and prints the text for a
// failing parameter instead of its raw bytes.
void PrintTo(const FileCase &c, std::ostream *os) {
  *os << c.suffix << " " << c.file_rate << " Hz " << c.channels << " ch from " << c.voice_rate << " Hz";
}

class FileOutput : public ::testing::TestWithParam<FileCase> {};

// Writes a 440 Hz tone through the converting file, then lets sox and numpy judge the result, so
// the writer is not checked by its own reader.
TEST_P(FileOutput, SoxReadsTheRateChannelsAndLength) {
  const FileCase &c = GetParam();
  qntest::TempDir dir("fileout");
  std::string path = dir.file(std::string("speech.") + c.suffix);
  plat::AudioFormat f;
  f.sample_rate = c.file_rate;
  f.channels = c.channels;
  // AIFF stores its samples big-endian and WAVE little-endian, so the byte order has to follow the
  // container.
  f.big_endian = c.type == plat::AudioFileType::AIFF;
  plat::ConvertingAudioFile *file = nullptr;
  ASSERT_EQ(plat::ConvertingAudioFile::create(plat::URL::file_path(path, false), c.type, f, true, &file), 0);
  std::unique_ptr<QN6AudioOutput> out = QN6AudioOutput::newFileAudio(file, c.voice_rate);
  EXPECT_TRUE(out->isReady());
  EXPECT_EQ(out->sampleCapacity(), 1024u);
  std::vector<int16_t> tone(c.samples);
  for (int i = 0; i < c.samples; ++i) tone[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440.0 * i / c.voice_rate));
  // Blocks stay within the 1024 samples that the output reports as its capacity; the last one is
  // shorter, for example 785 of 11025.
  for (int i = 0; i < c.samples; i += 1024) out->queueSamples(tone.data() + i, std::min(1024, c.samples - i));
  EXPECT_TRUE(out->audioDone());
  out->close();

  // The length scales with the rates and is rounded to the nearest frame: 12001 samples from 24000
  // to 16000 Hz make 8000.67, so 8001 frames are expected.
  long expected = std::lround(std::floor(c.samples * c.file_rate / c.voice_rate + 0.5));
  EXPECT_EQ(soxi("-r", path), std::to_string(static_cast<long>(c.file_rate)));
  EXPECT_EQ(soxi("-c", path), std::to_string(c.channels));
  EXPECT_EQ(soxi("-s", path), std::to_string(expected));
  EXPECT_EQ(soxi("-b", path), "16");
  // numpy finds the tone where it was, whatever the rate became.
  std::string py = std::string(QN_PYTHON3) +
                   " -c \"import numpy as np,subprocess,sys;"
                   "raw=subprocess.run(['sox',sys.argv[1],'-t','raw','-e','signed','-b','16','-L','-c','1','-'],"
                   "capture_output=True,check=True).stdout;"
                   "x=np.frombuffer(raw,dtype='<i2').astype(float);"
                   "s=np.abs(np.fft.rfft(x));print(round(np.argmax(s)*float(sys.argv[2])/len(x)))\" '" +
                   path + "' " + std::to_string(c.file_rate);
  int status = 0;
  std::string peak = qntest::run_output(py, &status);
  ASSERT_EQ(status, 0) << peak;
  // The strongest bin times the rate over the length gives hertz, so short files are coarse. 5000
  // frames at 48000 Hz have bins 9.6 Hz wide; the tone lands in bin 46, or 441.6 Hz, which is
  // printed as 442 and just meets the tolerance.
  EXPECT_NEAR(std::stod(peak), 440.0, 2.0);
}

// The cases raise the rate, lower it and leave it alone, in both containers and with one and two
// channels.
INSTANTIATE_TEST_SUITE_P(Formats, FileOutput,
                         ::testing::Values(FileCase{plat::AudioFileType::AIFF, 48000, 1, 16000, 16000, "aiff"},
                                           FileCase{plat::AudioFileType::AIFF, 22050, 1, 22050, 11025, "aiff"},
                                           FileCase{plat::AudioFileType::AIFF, 48000, 2, 48000, 5000, "aiff"},
                                           FileCase{plat::AudioFileType::WAVE, 22050, 1, 16000, 8000, "wav"},
                                           FileCase{plat::AudioFileType::WAVE, 16000, 2, 24000, 12001, "wav"},
                                           FileCase{plat::AudioFileType::WAVE, 11025, 1, 11025, 3000, "wav"}));

// With equal rates nothing may be resampled or scaled, so each sample has to come back bit for bit
// from both containers.
TEST(FileOutputSamples, WithoutConversionTheSamplesAreExact) {
  qntest::TempDir dir("fileexact");
  for (auto type : {plat::AudioFileType::AIFF, plat::AudioFileType::WAVE}) {
    std::string path = dir.file(type == plat::AudioFileType::AIFF ? "x.aiff" : "x.wav");
    plat::AudioFormat f;
    f.sample_rate = 16000;
    f.big_endian = type == plat::AudioFileType::AIFF;
    plat::ConvertingAudioFile *file = nullptr;
    ASSERT_EQ(plat::ConvertingAudioFile::create(plat::URL::file_path(path, false), type, f, true, &file), 0);
    std::unique_ptr<QN6AudioOutput> out = QN6AudioOutput::newFileAudio(file, 16000);
    // The ramp runs from -500 to 499 to include negative values, and its first two samples are
    // replaced by the int16_t limits, where clipping or a sign error would show.
    std::vector<int16_t> a = ramp(1000, -500);
    a[0] = -32768;
    a[1] = 32767;
    out->queueSamples(a.data(), a.size());
    // The header follows every write: the file reads whole while the output is still open.
    EXPECT_EQ(soxi("-s", path), "1000");
    out->close();
    int status = 0;
    // sox decodes both containers to the same raw little-endian form, so one comparison serves the
    // two byte orders: 1000 samples, 2000 bytes.
    std::string raw = qntest::run_output("sox '" + path + "' -t raw -e signed -b 16 -L -", &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(raw.size(), 2000u);
    for (int i = 0; i < 1000; ++i) {
      // The bytes go through uint8_t first; a negative char would otherwise extend its sign over
      // the other byte. Bytes 0x00 and 0x80 combine to 0x8000, which is -32768.
      int16_t v = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
      ASSERT_EQ(v, a[i]) << i;
    }
  }
}

// Without a file the output still accepts samples, reports that it is done and closes.
TEST(FileOutputSamples, ANullFileIsHarmless) {
  std::unique_ptr<QN6AudioOutput> out = QN6AudioOutput::newFileAudio(nullptr);
  std::vector<int16_t> a = ramp(10);
  out->queueSamples(a.data(), a.size());
  EXPECT_TRUE(out->audioDone());
  out->close();
}

}  // namespace
