// The audio graph and its devices, and the audio files, below the host's outputs: graph states
// and their answers, the converter's channel map, a memory device's thread, ALSA failures, and
// AIFF and WAVE headers read by Python's wave module and sox.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "host/platform/platform_audio.h"
#include "host/platform/platform_audio_file.h"
#include "tests/common/qn_test_files.h"

namespace plat = qn::gen::platform;
using namespace std::chrono_literals;

namespace {

// Drives the audio graph, its devices and the audio files through their calls and checks the
// answers by status code, rendered samples or bytes on disk. The graph tests follow one path: add
// a node, attach a callback that supplies samples, open, fetch the unit, set formats, then render
// by hand or let a device pull. The samples come from one counting source, so a lost, repeated or
// reordered one shows up as a wrong number. The file tests write into a temporary directory and
// have Python or soxi read the result back, so that the check does not rest on the writer's own
// code.
struct Feed {
  std::atomic<int> calls{0};
  // Starting at 1 keeps the first samples distinct from the zeros of a silent channel. It is not
  // atomic, so only one thread may pull at a time.
  int16_t next = 1;
};

// Goes on counting from call to call: with one channel and 4 frames the first call gives 1 to 4,
// the next 5 to 8. Only the first buffer is filled, so the input has to be interleaved or mono.
// The user pointer is used unchecked and must be a Feed that outlives the rendering.
int feed(void *user, uint32_t bus, uint32_t frames, plat::AudioBufferList &buffers) {
  (void)bus;
  auto *f = static_cast<Feed *>(user);
  ++f->calls;
  auto *out = static_cast<int16_t *>(buffers.buffers[0].data);
  for (uint32_t i = 0; i < frames * buffers.buffers[0].channels; ++i) out[i] = f->next++;
  return 0;
}

// Goes through the graph's states in order, trying calls too early, twice or with bad arguments
// around the ones that succeed.
TEST(AudioGraph, StatesAndAnswers) {
  auto g = plat::AudioGraph::create();
  plat::AudioNode node = 0;
  plat::AudioUnit *unit = nullptr;
  EXPECT_EQ(g->open(), plat::kAudioBadState);  // no node
  EXPECT_EQ(g->add_node(plat::AudioNodeKind::Converter, &node), plat::kAudioOK);
  EXPECT_EQ(g->add_node(plat::AudioNodeKind::Converter, nullptr), plat::kAudioBadState);  // one node
  EXPECT_EQ(g->node_unit(node, &unit), plat::kAudioBadState);  // not open
  // node + 1 is not in this graph, and on the next line bus 1 is no input of the converter. Both
  // give a parameter error, not the bad-state answer kept for calls made at the wrong time.
  EXPECT_EQ(g->set_node_input_callback(node + 1, 0, feed, nullptr), plat::kAudioParamError);
  EXPECT_EQ(g->set_node_input_callback(node, 1, feed, nullptr), plat::kAudioParamError);
  Feed f;
  // The callback can be set before open(), whereas the unit can be had only afterwards.
  EXPECT_EQ(g->set_node_input_callback(node, 0, feed, &f), plat::kAudioOK);
  EXPECT_EQ(g->open(), plat::kAudioOK);
  EXPECT_EQ(g->open(), plat::kAudioBadState);
  EXPECT_EQ(g->node_unit(node, &unit), plat::kAudioOK);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(g->start(), plat::kAudioBadState);  // a converter plays nothing by itself
  EXPECT_EQ(unit->set_current_device(1), plat::kAudioParamError);
  plat::AudioFormat bad = plat::native_pcm16(48000, 1);
  // Only the sample width is changed from what native_pcm16 gives, so the refusal and its message
  // can be pinned on it.
  bad.bits_per_channel = 24;
  testing::internal::CaptureStderr();
  EXPECT_EQ(unit->set_stream_format(plat::AudioScope::Input, 0, bad), plat::kAudioFormatUnsupported);
  // Here the format is a plain one and the bus is wrong, which must be told apart from an
  // unsupported format.
  EXPECT_EQ(unit->set_stream_format(plat::AudioScope::Input, 1, plat::native_pcm16(8000, 1)), plat::kAudioParamError);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("audio: only 16-bit"), std::string::npos);
  testing::internal::CaptureStderr();
  // The graph is open but initialize() was never called, and the printed state must say so.
  g->show(stderr);
  std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_NE(shown.find("converter"), std::string::npos);
  EXPECT_NE(shown.find("not initialised"), std::string::npos);
}

// Renders without a device: render() pulls mono samples from feed and spreads them over the
// outputs. In the map an entry's position is the output channel and its value the input channel to
// copy, with -1 for silence, so {0, -1, 0} turns the sample 5 into 5, 0, 5.
TEST(AudioUnit, ConverterMapsChannels) {
  auto g = plat::AudioGraph::create();
  plat::AudioNode node;
  plat::AudioUnit *unit;
  Feed f;
  ASSERT_EQ(g->add_node(plat::AudioNodeKind::Converter, &node), 0);
  ASSERT_EQ(g->set_node_input_callback(node, 0, feed, &f), 0);
  ASSERT_EQ(g->open(), 0);
  ASSERT_EQ(g->node_unit(node, &unit), 0);
  // The input format goes first because the map is checked against it: with one channel, 0 is the
  // only input a map can name.
  ASSERT_EQ(unit->set_stream_format(plat::AudioScope::Input, 0, plat::native_pcm16(16000, 1)), 0);
  EXPECT_EQ(unit->set_channel_map(plat::AudioScope::Output, 0, {0, 1}), plat::kAudioParamError);  // no input 1
  ASSERT_EQ(unit->set_channel_map(plat::AudioScope::Output, 0, {0, -1, 0}), 0);
  // No output format was set; the three entries of the map alone make it three channels.
  EXPECT_EQ(unit->stream_format(plat::AudioScope::Output, 0)->channels, 3u);

  std::vector<int16_t> inter(4 * 3);
  plat::AudioBuffer b;
  b.channels = 3;
  // 4 frames x 3 channels x 2 bytes = 24 bytes.
  b.bytes = static_cast<uint32_t>(inter.size() * 2);
  b.data = inter.data();
  plat::AudioBufferList list{1, &b};
  ASSERT_EQ(unit->render(4, list), 0);
  EXPECT_EQ(inter, (std::vector<int16_t>{1, 0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4}));

  // One channel per buffer.
  std::vector<int16_t> c0(4), c1(4), c2(4);
  plat::AudioBuffer bs[3];
  int16_t *ptrs[3] = {c0.data(), c1.data(), c2.data()};
  for (int i = 0; i < 3; ++i) {
    // 4 frames x 2 bytes, since each buffer now carries a single channel.
    bs[i].bytes = 8;
    bs[i].data = ptrs[i];
  }
  plat::AudioBufferList split{3, bs};
  ASSERT_EQ(unit->render(4, split), 0);
  // The feed goes on where the interleaved render stopped, so these values depend on the two
  // renders keeping their order.
  EXPECT_EQ(c0, (std::vector<int16_t>{5, 6, 7, 8}));
  EXPECT_EQ(c1, (std::vector<int16_t>{0, 0, 0, 0}));
  EXPECT_EQ(c2, c0);

  // Too small a buffer is refused before anything is pulled.
  int calls = f.calls;
  // list points at b, so the next render sees the 10 bytes, short of the 24 it needs.
  b.bytes = 10;
  EXPECT_EQ(unit->render(4, list), plat::kAudioParamError);
  // An unchanged count shows that the refusal used up no input, which a later render would
  // otherwise miss.
  EXPECT_EQ(f.calls, calls);
  plat::AudioBufferList none{0, nullptr};
  EXPECT_EQ(unit->render(4, none), plat::kAudioParamError);
}

// Here the device pulls the samples. The order is open the graph, choose the device, initialise,
// which opens the device, and start; initialising without a device and starting before
// initialising are refused with different codes.
TEST(AudioDevice, MemoryDeviceRendersOnItsOwnThread) {
  auto dev = std::make_shared<plat::MemoryAudioDevice>(128, 500us);
  plat::AudioDeviceID id = plat::register_audio_device(dev);
  auto g = plat::AudioGraph::create();
  plat::AudioNode node;
  plat::AudioUnit *unit;
  Feed f;
  ASSERT_EQ(g->add_node(plat::AudioNodeKind::DeviceOutput, &node), 0);
  ASSERT_EQ(g->set_node_input_callback(node, 0, feed, &f), 0);
  ASSERT_EQ(g->open(), 0);
  ASSERT_EQ(g->node_unit(node, &unit), 0);
  EXPECT_EQ(g->initialize(), plat::kAudioNoDevice);  // no device chosen yet
  ASSERT_EQ(unit->set_current_device(id), 0);
  EXPECT_EQ(g->start(), plat::kAudioBadState);  // not initialised
  ASSERT_EQ(g->initialize(), 0);
  EXPECT_TRUE(dev->is_open());
  // An open device pulls nothing until start(), so the capture begins with the feed's first
  // sample.
  EXPECT_EQ(dev->frames_rendered(), 0u);
  ASSERT_EQ(g->start(), 0);
  EXPECT_TRUE(g->is_running());
  // The time limit makes a device that never renders fail the test instead of hanging it.
  ASSERT_TRUE(dev->wait_for_frames(1024, 5s));
  ASSERT_EQ(g->stop(), 0);
  // A block still under way when stop() returns gets 5 ms to end before the count is taken; the
  // second pause gives a device that kept running time to show it.
  std::this_thread::sleep_for(5ms);
  uint64_t after = dev->frames_rendered();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(dev->frames_rendered(), after);  // stopped
  std::vector<int16_t> got = dev->captured();
  ASSERT_GE(got.size(), 1024u);
  // Sample i must be i + 1, so a dropped or doubled block is caught at its first sample. The cast
  // wraps as the feed's 16-bit counter does, should more than 32767 samples be captured.
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<int16_t>(i + 1));
  // Destroying the graph closes the device. The test holds its own pointer to dev, so it can still
  // ask.
  g.reset();
  EXPECT_FALSE(dev->is_open());
  // Registered devices are found by id across the program, so the test takes its own out again.
  plat::unregister_audio_device(id);
}

TEST(AudioDevice, UnknownIdsAndFailingAlsaOutputs) {
  EXPECT_EQ(plat::audio_device(4000000000u), nullptr);
  EXPECT_NE(plat::audio_device(0), nullptr);
  std::string error;
  // Making a device for a name ALSA does not know still gives an object; the name is tried in
  // open(), which reports through its result and the error text.
  auto alsa = plat::make_alsa_device("qn_absent_pcm");
  EXPECT_FALSE(alsa->open(16000, 1, [](int16_t *, uint32_t) {}, &error));
  // rfind from position 0 can match only at the start, so the prefix is fixed while ALSA's own
  // reason after the colon stays free.
  EXPECT_EQ(error.rfind("cannot open the ALSA output 'qn_absent_pcm': ", 0), 0u) << error;
  EXPECT_FALSE(alsa->is_open());
  auto mem = std::make_shared<plat::MemoryAudioDevice>(64, 1ms);
  EXPECT_FALSE(mem->open(16000, 1, nullptr, &error));
  EXPECT_NE(error.find("no source"), std::string::npos);
}

// The machine's outputs are ALSA's own list of playback devices, as aplay -L prints it (a name
// line, then indented description lines), with ids 1 and up in that order; the id of each gives
// a device of that name, an id past them none, and devices registered in the program take ids
// apart from them.
TEST(AudioDevice, TheMachinesOutputsAreAlsasPlaybackDevices) {
  int status = 0;
  const std::string listed = qntest::run_output("aplay -L 2>/dev/null", &status);
  if (status != 0) GTEST_SKIP() << "aplay (alsa-utils) is not installed";
  std::vector<std::string> names;
  std::istringstream in(listed);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != ' ' && line[0] != '\t') names.push_back(line);
  const std::vector<plat::AudioOutputInfo> outputs = plat::list_audio_outputs();
  // Entry 0 is the default output, put in front of ALSA's list, so names[i] belongs to output i +
  // 1.
  ASSERT_EQ(outputs.size(), names.size() + 1);
  EXPECT_EQ(outputs[0].id, 0u);
  EXPECT_EQ(outputs[0].name, "default");
  EXPECT_EQ(outputs[0].description, "the system's default output");
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(outputs[i + 1].id, i + 1);
    EXPECT_EQ(outputs[i + 1].name, names[i]);
    // aplay may spread a description over several lines; here it must come as one.
    EXPECT_EQ(outputs[i + 1].description.find('\n'), std::string::npos);
    std::shared_ptr<plat::AudioDevice> d = plat::audio_device(static_cast<plat::AudioDeviceID>(i + 1));
    ASSERT_NE(d, nullptr) << names[i];
    EXPECT_EQ(d->name(), names[i]);
  }
  EXPECT_EQ(plat::audio_device(static_cast<plat::AudioDeviceID>(names.size() + 1)), nullptr);
  plat::AudioDeviceID mine = plat::register_audio_device(std::make_shared<plat::MemoryAudioDevice>(64, 1ms));
  // An id within ALSA's range would make the lookup ambiguous between a machine output and this
  // device.
  EXPECT_GT(mine, names.size());
  EXPECT_EQ(plat::audio_device(mine)->name(), "memory");
  plat::unregister_audio_device(mine);
  // ALSA's null output takes samples and plays them nowhere: it opens on any machine.
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] != "null") continue;
    std::string error;
    std::shared_ptr<plat::AudioDevice> d = plat::audio_device(static_cast<plat::AudioDeviceID>(i + 1));
    EXPECT_TRUE(d->open(16000, 1, [](int16_t *s, uint32_t n) { std::fill(s, s + n, 0); }, &error)) << error;
    d->close();
  }
}

// Gives what the Python code printed, newline included, or "failed" on a bad exit status, which
// matches none of the expected texts. The shell sees code in double quotes and arg in single ones,
// so neither may contain its own kind of quote. The -W ignore silences warnings such as the one
// for importing aifc.
std::string py(const std::string &code, const std::string &arg) {
  int status = 0;
  std::string out = qntest::run_output(std::string(QN_PYTHON3) + " -W ignore -c \"" + code + "\" '" + arg + "'", &status);
  return status == 0 ? out : "failed";
}

TEST(AudioFile, WaveHeaderAsPythonReadsIt) {
  qntest::TempDir dir("wav");
  std::string path = dir.file("a.wav");
  std::unique_ptr<plat::AudioFile> f;
  plat::AudioFormat fmt = plat::native_pcm16(22050, 2);
  ASSERT_EQ(plat::AudioFile::create(plat::URL::file_path(path, false), plat::AudioFileType::WAVE, fmt, false, &f), 0);
  std::vector<int16_t> s = {1, -1, 2, -2, 300, -300};
  // The count is in frames, not samples: 6 samples in 2 channels are 3 frames.
  ASSERT_EQ(f->write_frames(s.data(), 3), 0);
  EXPECT_EQ(f->frames(), 3u);
  // Deferred: the header still says no data until optimised.
  EXPECT_EQ(py("import wave,sys;w=wave.open(sys.argv[1]);print(w.getnframes())", path), "0\n");
  ASSERT_EQ(f->optimize(), 0);
  // The hex shows little-endian samples: 300 is 0x012c and reads 2c01, -300 is 0xfed4 and reads
  // d4fe.
  EXPECT_EQ(py("import wave,sys;w=wave.open(sys.argv[1]);"
               "print(w.getnchannels(),w.getsampwidth(),w.getframerate(),w.getnframes(),w.readframes(3).hex())",
               path),
            "2 2 22050 3 0100ffff0200feff2c01d4fe\n");
  f.reset();
  // The header takes 44 bytes and 3 frames x 2 channels x 2 bytes make 12.
  EXPECT_EQ(qntest::read_file(path).size(), 44u + 12u);
}

TEST(AudioFile, AiffHeaderAsPythonReadsIt) {
  qntest::TempDir dir("aiff");
  std::string path = dir.file("a.aiff");
  std::unique_ptr<plat::AudioFile> f;
  plat::AudioFormat fmt;
  fmt.sample_rate = 44100;
  // AIFF samples are big-endian on disk, while write_frames takes them in the host's order: 258 is
  // 0x0102 and is read back as 0102.
  fmt.big_endian = true;
  ASSERT_EQ(plat::AudioFile::create(plat::URL::file_path(path, false), plat::AudioFileType::AIFF, fmt, false, &f), 0);
  // Without deferral each write brings the header up to date, so Python sees 3 frames while f is
  // still open and optimize() was not called.
  ASSERT_EQ(f->set_deferred_size_updates(false), 0);
  std::vector<int16_t> s = {1, -1, 258};
  ASSERT_EQ(f->write_frames(s.data(), 3), 0);
  EXPECT_EQ(py("import aifc,sys;w=aifc.open(sys.argv[1]);"
               "print(w.getnchannels(),w.getsampwidth(),w.getframerate(),w.getnframes(),w.readframes(3).hex())",
               path),
            "1 2 44100 3 0001ffff0102\n");
  f.reset();
  // The 54 bytes are the FORM header (12), the COMM chunk (8 + 18) and the start of the SSND chunk
  // (8 + 8); 3 mono frames add 6.
  EXPECT_EQ(qntest::read_file(path).size(), 54u + 6u);
}

// A text long enough to fill an AIFF file to its 32-bit sizes: the write that would outgrow them
// is refused and said once, and every later one is refused without a word, so that the file
// stays whole and the log does not fill with one line per block.
TEST(AudioFile, DataPastThe32BitSizesIsRefusedOnceSaidOnce) {
  qntest::TempDir dir("afull");
  std::string path = dir.file("full.aiff");
  std::unique_ptr<plat::AudioFile> f;
  plat::AudioFormat fmt;
  fmt.big_endian = true;
  ASSERT_EQ(plat::AudioFile::create(plat::URL::file_path(path, false), plat::AudioFileType::AIFF, fmt, false, &f), 0);
  std::vector<int16_t> s = {1, 2, 3};
  ASSERT_EQ(f->write_frames(s.data(), 3), 0);
  // One capture spans all three refusals, as they must print one line between them. The first asks
  // for 2^31 frames x 2 bytes = 2^32 bytes, which a 32-bit sum would turn into 0 and let through.
  testing::internal::CaptureStderr();
  // The samples are not read: the count alone outgrows the sizes.
  EXPECT_EQ(f->write_frames(s.data(), uint64_t{1} << 31), plat::kAudioFileTooLarge);
  // A single frame would still fit after the 3 written; it is refused because the file remembers
  // the first refusal.
  EXPECT_EQ(f->write_frames(s.data(), 1), plat::kAudioFileTooLarge);
  EXPECT_EQ(f->write_frames(s.data(), uint64_t{1} << 40), plat::kAudioFileTooLarge);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "audio file: the data would outgrow the file's 32-bit sizes\n");
  EXPECT_EQ(f->frames(), 3u);
  // Closing completes the header without a call to optimize(), and the refused frames must not
  // appear in it.
  f.reset();
  EXPECT_EQ(py("import aifc,sys;w=aifc.open(sys.argv[1]);print(w.getnframes())", path), "3\n");
}

// Each failure has its own code and must leave both the out pointer null and an existing file as
// it was.
TEST(AudioFile, CreationFailures) {
  qntest::TempDir dir("afail");
  std::string path = dir.file("x.aiff");
  ASSERT_TRUE(qntest::write_file(path, "old"));
  std::unique_ptr<plat::AudioFile> f;
  plat::AudioFormat be;
  be.big_endian = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(plat::AudioFile::create(plat::URL::file_path(path, false), plat::AudioFileType::AIFF, be, false, &f),
            plat::kAudioFileExists);
  EXPECT_EQ(qntest::read_file(path), "old");
  // The last flag allows erasing, so what is refused here is big-endian data in a WAVE file.
  EXPECT_EQ(plat::AudioFile::create(plat::URL::file_path(path, false), plat::AudioFileType::WAVE, be, true, &f),
            plat::kAudioFormatUnsupported);
  EXPECT_EQ(plat::AudioFile::create(plat::URL::file_path(dir.file("no/such/dir.aiff"), false),
                                    plat::AudioFileType::AIFF, be, true, &f),
            plat::kAudioFileIOError);
  EXPECT_EQ(plat::AudioFile::create(plat::URL::file_path(dir.path, true), plat::AudioFileType::AIFF, be, true, &f),
            plat::kAudioParamError);
  plat::ConvertingAudioFile *c = nullptr;
  // That the file still exists also shows that the refused WAVE creation, though allowed to erase,
  // did not remove it.
  EXPECT_EQ(plat::ConvertingAudioFile::create(plat::URL::file_path(path, false), plat::AudioFileType::AIFF, be,
                                              false, &c),
            plat::kAudioFileExists);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(f, nullptr);
  EXPECT_NE(err.find("exists already"), std::string::npos);
  EXPECT_NE(err.find("cannot create"), std::string::npos);
  // Erasing replaces the old file.
  ASSERT_EQ(plat::AudioFile::create(plat::URL::file_path(path, false), plat::AudioFileType::AIFF, be, true, &f), 0);
  f.reset();
  // Just the header of an empty AIFF file, with nothing left of the old text.
  EXPECT_EQ(qntest::read_file(path).size(), 54u);
  // dispose() accepts null, so the pointer left by a failed creation can be passed to it.
  plat::ConvertingAudioFile::dispose(nullptr);
}

// The client format describes what the caller hands in, the file format what is stored. One
// channel can be spread over the file's two, but three cannot be fitted into them.
TEST(AudioFile, ClientFormatsThatCannotBeConverted) {
  qntest::TempDir dir("aclient");
  plat::AudioFormat be;
  be.channels = 2;
  be.big_endian = true;
  plat::ConvertingAudioFile *c = nullptr;
  ASSERT_EQ(plat::ConvertingAudioFile::create(plat::URL::file_path(dir.file("c.aiff"), false),
                                              plat::AudioFileType::AIFF, be, true, &c),
            0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(c->set_client_format(plat::native_pcm16(16000, 3)), plat::kAudioFormatUnsupported);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(c->set_client_format(plat::native_pcm16(16000, 1)), 0);
  int16_t s[4] = {1, 2, 3, 4};
  plat::AudioBuffer b;
  b.bytes = 4;  // too small for 4 frames
  b.data = s;
  plat::AudioBufferList list{1, &b};
  EXPECT_EQ(c->write(4, list), plat::kAudioParamError);
  // 4 mono frames x 2 bytes are just enough.
  b.bytes = 8;
  EXPECT_EQ(c->write(4, list), 0);
  plat::ConvertingAudioFile::dispose(c);
  // The refused write must have added nothing, or there would be 24 frames. The count is read
  // after dispose(), which finishes the file.
  EXPECT_EQ(qntest::run_output("soxi -s '" + dir.file("c.aiff") + "'"), "12\n");  // 4 x 48000 / 16000
}

}  // namespace
