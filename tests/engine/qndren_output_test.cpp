#include "engine/qndren_output.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/qndr_waveio.h"
#include "engine/qndren_internal.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_strarray.h"
#include "tests/engine/speak_fixture.h"

namespace {

using speaktest::Recorder;
using speaktest::SynthEngine;

// A wave file of n samples (start, start + 1, ...) at the rate; stereo files get the negated
// samples on the right.
std::string write_wave(const qntest::TempDir &dir, const std::string &name, int32_t n,
                       int16_t start = 1, bool stereo = false, int32_t rate = 16000) {
  QNDR_abuf *l = QNDR_abuf_new(rate), *r = QNDR_abuf_new(rate);
  int16_t *wl = QNDR_abuf_wav_extend(l, n + 1), *wr = QNDR_abuf_wav_extend(r, n + 1);
  for (int32_t i = 0; i < n; ++i) {
    wl[i] = static_cast<int16_t>(start + i);
    wr[i] = static_cast<int16_t>(-(start + i));
  }
  l->wav_sz = r->wav_sz = n;
  const std::string path = dir.file(name);
  EXPECT_EQ(QNDR_riff_save_stereo(l, stereo ? r : nullptr, path.c_str()), 1);
  QNDR_abuf_delete(l);
  QNDR_abuf_delete(r);
  return path;
}

// What sox says of a file: "rate samples channels".
std::string soxi(const std::string &path, const std::string &type = "") {
  int status = 0;
  const std::string t = type.empty() ? "" : " -t " + type;
  std::string out = qntest::run_output("soxi -V1" + t + " -r '" + path + "' && soxi -V1" + t + " -s '" + path +
                                           "' && soxi -V1" + t + " -c '" + path + "'",
                                       &status);
  EXPECT_EQ(status, 0) << path;
  for (char &c : out)
    if (c == '\n') c = ' ';
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The samples sox reads from a file, as signed 16-bit host-order values.
std::vector<int16_t> sox_samples(const std::string &path, const std::string &in_type = "") {
  qntest::TempFile raw("soxraw");
  const std::string t = in_type.empty() ? "" : " " + in_type;
  EXPECT_EQ(qntest::run("sox -V1" + t + " '" + path + "' -t raw -e signed -b 16 -L '" + raw.path + "'"), 0);
  const std::string bytes = qntest::read_file(raw.path);
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return out;
}

std::vector<int16_t> wav_of(const QNDR_abuf *b) { return std::vector<int16_t>(b->wav, b->wav + b->wav_sz); }

struct FileEngine : SynthEngine {
  qntest::TempDir dir{"output"};
  std::vector<int16_t> written;  // every phrase's audio, in order
  Recorder got;
  FileEngine() { EXPECT_EQ(QNDREN_engine_set_callback(engine(), id, &got, speaktest::record), 1); }
  void phrase(const std::string &text) {
    got.calls.clear();
    speak(text);
    std::vector<int16_t> s = got.all_samples();
    written.insert(written.end(), s.begin(), s.end());
  }
};

TEST(QndrenOutput, ARiffFileHoldsEveryPhraseAndSoxReadsWhatTheEngineReports) {
  QN_REQUIRE_EN_TPDB();
  FileEngine f;
  const std::string path = f.dir.file("out.wav");
  ASSERT_EQ(QNDREN_engine_channel_to_file(f.engine(), f.id, path.c_str(), QNDREN_FILE_RIFF), 1);
  EXPECT_EQ(QNDREN_engine_channel_samples_written(f.engine(), f.id), 0);
  f.phrase("The first phrase.");
  f.phrase("And the second.");
  const int32_t n = QNDREN_engine_channel_samples_written(f.engine(), f.id);
  EXPECT_EQ(n, static_cast<int32_t>(f.written.size()));
  EXPECT_EQ(soxi(path), "16000 " + std::to_string(n) + " 1");
  EXPECT_EQ(sox_samples(path), f.written);
  // Python's wave module agrees on the header.
  int status = 0;
  std::string py = qntest::run_output(std::string(QN_PYTHON3) +
                                          " -c \"import wave,sys; w = wave.open(sys.argv[1]); "
                                          "print(w.getframerate(), w.getnframes(), w.getsampwidth())\" '" +
                                          path + "'",
                                      &status);
  EXPECT_EQ(py, "16000 " + std::to_string(n) + " 2\n");
  // Naming the file anew starts it again.
  ASSERT_EQ(QNDREN_engine_channel_to_file(f.engine(), f.id, path.c_str(), QNDREN_FILE_RIFF), 1);
  f.written.clear();
  f.phrase("Only this.");
  EXPECT_EQ(sox_samples(path), f.written);
}

TEST(QndrenOutput, AnAiffFileAndARawFile) {
  QN_REQUIRE_EN_TPDB();
  FileEngine f;
  const std::string aiff = f.dir.file("out.aiff");
  ASSERT_EQ(QNDREN_engine_channel_to_file(f.engine(), f.id, aiff.c_str(), QNDREN_FILE_AIFF), 1);
  f.phrase("One.");
  f.phrase("Two.");
  const int32_t n = QNDREN_engine_channel_samples_written(f.engine(), f.id);
  EXPECT_EQ(soxi(aiff), "16000 " + std::to_string(n) + " 1");
  EXPECT_EQ(sox_samples(aiff), f.written);

  // Raw samples in host order: two inserted files of 1000 and 500 samples give 3000 bytes.
  const std::string raw = f.dir.file("out.raw");
  ASSERT_EQ(QNDREN_engine_channel_to_file(f.engine(), f.id, raw.c_str(), QNDREN_FILE_RAW), 1);
  ASSERT_EQ(QNDREN_channel_audio_from_file(f.engine(), f.id, write_wave(f.dir, "a.wav", 1000).c_str()), 1);
  ASSERT_EQ(QNDREN_channel_audio_from_file(f.engine(), f.id, write_wave(f.dir, "b.wav", 500, 2000).c_str()), 1);
  const std::string bytes = qntest::read_file(raw);
  ASSERT_EQ(bytes.size(), 3000u);
  std::vector<int16_t> back(1500);
  std::memcpy(back.data(), bytes.data(), bytes.size());
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[999], 1000);
  EXPECT_EQ(back[1000], 2000);
  EXPECT_EQ(QNDREN_engine_channel_samples_written(f.engine(), f.id), 1500);
  EXPECT_EQ(sox_samples(raw, "-t raw -r 16000 -e signed -b 16 -c 1"), back);
}

TEST(QndrenOutput, TheFileInUseKeepsItsFormat) {
  QN_REQUIRE_EN_TPDB();
  FileEngine f;
  const std::string path = f.dir.file("out.wav");
  ASSERT_EQ(QNDREN_engine_channel_to_file(f.engine(), f.id, path.c_str(), QNDREN_FILE_RIFF), 1);
  EXPECT_EQ(QNDREN_engine_channel_to_file(f.engine(), f.id, path.c_str(), QNDREN_FILE_AIFF), 0);
  EXPECT_EQ(QNDREN_engine_channel_append_to_file(f.engine(), f.id, path.c_str(), QNDREN_FILE_RAW), 0);
  EXPECT_EQ(QNDREN_engine_channel_force_append_to_file(f.engine(), f.id, path.c_str(), QNDREN_FILE_AIFF), 0);
  EXPECT_EQ(f.channel()->out_format, QNDREN_FILE_RIFF);
  EXPECT_EQ(QNDREN_engine_channel_to_file(nullptr, f.id, path.c_str(), 1), 0);
  EXPECT_EQ(QNDREN_engine_channel_to_file(f.engine(), 9, path.c_str(), 1), 0);
  EXPECT_EQ(QNDREN_engine_channel_samples_written(f.engine(), 9), -1);
}

TEST(QndrenOutput, AppendingContinuesTheFileInUseAndStartsAnotherAnew) {
  QN_REQUIRE_EN_TPDB();
  FileEngine f;
  const std::string a = f.dir.file("a.wav"), b = f.dir.file("b.wav");
  ASSERT_EQ(QNDREN_engine_channel_to_file(f.engine(), f.id, a.c_str(), QNDREN_FILE_RIFF), 1);
  f.phrase("One.");
  ASSERT_EQ(QNDREN_engine_channel_append_to_file(f.engine(), f.id, a.c_str(), QNDREN_FILE_RIFF), 1);
  EXPECT_EQ(f.channel()->append, 1);
  EXPECT_EQ(f.channel()->keep_file, 1);
  f.phrase("Two.");
  EXPECT_EQ(sox_samples(a), f.written);
  // Another name: that file is replaced at the next phrase.
  write_wave(f.dir, "b.wav", 300);
  ASSERT_EQ(QNDREN_engine_channel_append_to_file(f.engine(), f.id, b.c_str(), QNDREN_FILE_RIFF), 1);
  EXPECT_EQ(f.channel()->append, 0);
  f.written.clear();
  f.phrase("Three.");
  EXPECT_EQ(sox_samples(b), f.written);
  // Forced appending keeps what the file holds.
  std::vector<int16_t> held = f.written;
  ASSERT_EQ(QNDREN_engine_channel_no_file(f.engine(), f.id), 1);
  EXPECT_EQ(f.channel()->accumulate, 1);
  ASSERT_EQ(QNDREN_engine_channel_force_append_to_file(f.engine(), f.id, b.c_str(), QNDREN_FILE_RIFF), 1);
  f.phrase("Four.");
  EXPECT_EQ(sox_samples(b), f.written);
  EXPECT_GT(f.written.size(), held.size());
}

TEST(QndrenOutput, AFailedWriteIsReportedAndNotCounted) {
  QN_REQUIRE_EN_TPDB();
  FileEngine f;
  const std::string path = f.dir.file("no/such/dir/out.wav");
  QNTP_logger *logger = QNDREN_engine_channel_logger(f.engine(), f.id);
  for (int32_t format : {QNDREN_FILE_RAW, QNDREN_FILE_RIFF, QNDREN_FILE_AIFF}) {
    ASSERT_EQ(QNDREN_engine_channel_to_file(f.engine(), f.id, (path + std::to_string(format)).c_str(), format), 1);
    QNTP_logger_set_store(logger);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const std::string xml =
        "<spurt spurt_id='t'>\n<pause>\n</pause>\n<speech>\n<lex phonemes='k ae1 t'>cat</lex>\n</speech>\n"
        "<pause>\n</pause>\n</spurt>\n";
    QNDREN_engine_channel_speak_spurt(f.engine(), f.id, xml.c_str(), -1);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot write the audio to"), std::string::npos) << format << err;
    EXPECT_EQ(QNDREN_engine_channel_samples_written(f.engine(), f.id), 0) << format;
    EXPECT_EQ(f.channel()->append, 0) << format;
    EXPECT_EQ(f.renders, format + 1);  // synthesis went on
  }
}

TEST(QndrenOutput, InsertedAudioIsSplitIntoTwoSilences) {
  QN_REQUIRE_EN_TPDB();
  FileEngine f;
  const struct {
    int32_t n;
    std::vector<std::pair<int32_t, int32_t>> items;
  } cases[] = {
      {5, {{0, 3}, {4, 4}}},
      {4, {{0, 2}, {3, 3}}},
      {3, {{0, 2}}},  // the middle rounds to 2 = n - 1: one item
      {2, {{0, 1}}},
      {1, {{0, 0}}},
  };
  for (const auto &c : cases) {
    f.got.calls.clear();
    const std::string path = write_wave(f.dir, "in.wav", c.n);
    ASSERT_EQ(QNDREN_channel_audio_from_file(f.engine(), f.id, path.c_str()), 1) << c.n;
    ASSERT_EQ(f.got.calls.size(), 1u);
    const speaktest::Delivery &d = f.got.calls[0];
    EXPECT_EQ(d.wav_mk, 0);
    EXPECT_EQ(d.wav_done, c.n - 1);
    EXPECT_EQ(static_cast<int32_t>(d.samples.size()), c.n);
    ASSERT_EQ(d.items.size(), c.items.size()) << c.n;
    for (const std::string &i : d.items) EXPECT_EQ(i, "PHONE sil");
    EXPECT_EQ(d.trans_mk, 0);
    EXPECT_EQ(d.trans_done, static_cast<int32_t>(c.items.size()) - 1);
  }
  // The utterance and the phrase buffer are not touched.
  EXPECT_EQ(QNDR_abuf_wav_sz(f.channel()->abuf), 0);
  // A file without samples, or no wave file at all, inserts nothing.
  f.got.calls.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(QNDREN_channel_audio_from_file(f.engine(), f.id, write_wave(f.dir, "empty.wav", 0).c_str()), 0);
  qntest::write_file(f.dir.file("text.wav"), "not a wave file at all, just words");
  EXPECT_EQ(QNDREN_channel_audio_from_file(f.engine(), f.id, f.dir.file("text.wav").c_str()), 0);
  EXPECT_EQ(QNDREN_channel_audio_from_file(f.engine(), f.id, f.dir.file("none.wav").c_str()), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(f.got.calls.empty());
  EXPECT_EQ(QNDREN_channel_audio_from_file(f.engine(), 9, f.dir.file("in.wav").c_str()), 0);
  EXPECT_EQ(QNDREN_channel_audio_from_file(nullptr, 1, f.dir.file("in.wav").c_str()), 0);
}

TEST(QndrenOutput, AStereoFileIsInsertedAsItsFirstChannel) {
  QN_REQUIRE_EN_TPDB();
  FileEngine f;
  const std::string path = write_wave(f.dir, "stereo.wav", 6, 10, true);
  EXPECT_EQ(soxi(path), "16000 6 2");
  ASSERT_EQ(QNDREN_channel_audio_from_file(f.engine(), f.id, path.c_str()), 1);
  ASSERT_EQ(f.got.calls.size(), 1u);
  EXPECT_EQ(f.got.calls[0].samples, (std::vector<int16_t>{10, 11, 12, 13, 14, 15}));
}

// A wave file of another rate is converted to the channel's (16000 Hz) before it is delivered:
// its length in seconds and its pitch stay, and the samples are what sox's own conversion of the
// file makes of it, within the small differences of two good resamplers.
TEST(QndrenOutput, InsertedAudioOfAnotherRateIsConvertedToTheChannels) {
  QN_REQUIRE_EN_TPDB();
  FileEngine f;
  for (int32_t rate : {8000, 22050, 48000}) {
    const int32_t n = rate / 2;  // half a second of 500 Hz
    QNDR_abuf *b = QNDR_abuf_new(rate);
    int16_t *w = QNDR_abuf_wav_extend(b, n);
    for (int32_t i = 0; i < n; ++i) w[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 500.0 * i / rate));
    b->wav_sz = n;
    const std::string path = f.dir.file("rate" + std::to_string(rate) + ".wav");
    ASSERT_EQ(QNDR_riff_save(b, path.c_str()), 1);
    QNDR_abuf_delete(b);
    f.got.calls.clear();
    ASSERT_EQ(QNDREN_channel_audio_from_file(f.engine(), f.id, path.c_str()), 1) << rate;
    ASSERT_EQ(f.got.calls.size(), 1u);
    const std::vector<int16_t> got = f.got.calls[0].samples;
    EXPECT_NEAR(static_cast<double>(got.size()), 8000.0, 1.0) << rate;
    // Both halves of the transcription cover the converted samples.
    EXPECT_EQ(f.got.calls[0].wav_done, static_cast<int32_t>(got.size()) - 1);
    const std::string by_sox = f.dir.file("sox.wav");
    ASSERT_EQ(qntest::run("sox -V1 '" + path + "' -r 16000 '" + by_sox + "'"), 0);
    const std::vector<int16_t> sox = sox_samples(by_sox);
    ASSERT_GE(sox.size(), 7990u) << rate;
    double signal = 0.0, error = 0.0;
    // Away from the edges, where the two resamplers start and stop differently.
    for (size_t i = 200; i + 200 < std::min(sox.size(), got.size()); ++i) {
      signal += static_cast<double>(sox[i]) * sox[i];
      error += (static_cast<double>(got[i]) - sox[i]) * (static_cast<double>(got[i]) - sox[i]);
    }
    EXPECT_GT(10.0 * std::log10(signal / std::max(error, 1.0)), 40.0) << rate;
    // The same file gives the same samples every time it is inserted: the conversion adds no
    // noise of its own that would differ from one insertion (or one run) to the next.
    f.got.calls.clear();
    ASSERT_EQ(QNDREN_channel_audio_from_file(f.engine(), f.id, path.c_str()), 1) << rate;
    ASSERT_EQ(f.got.calls.size(), 1u);
    EXPECT_EQ(f.got.calls[0].samples, got) << rate;
  }
  // A header's rate that no wave has is refused, with nothing delivered.
  f.got.calls.clear();
  testing::internal::CaptureStderr();
  EXPECT_EQ(QNDREN_channel_audio_from_file(f.engine(), f.id, write_wave(f.dir, "slow.wav", 100, 1, false, 2).c_str()), 0);
  EXPECT_EQ(QNDREN_channel_audio_from_file(f.engine(), f.id,
                                           write_wave(f.dir, "fast.wav", 100, 1, false, 2000000000).c_str()),
            0);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(f.got.calls.empty());
}

TEST(QndrenOutput, InsertedAudioIsAccumulatedWithoutACallback) {
  QN_REQUIRE_EN_TPDB();
  FileEngine f;
  ASSERT_EQ(QNDREN_engine_clear_callback(f.engine(), f.id), 1);
  f.speak("One.");
  const std::vector<int16_t> before = wav_of(f.channel()->abuf_all);
  ASSERT_EQ(QNDREN_channel_audio_from_file(f.engine(), f.id, write_wave(f.dir, "a.wav", 7).c_str()), 1);
  std::vector<int16_t> want = before;
  for (int16_t i = 1; i <= 7; ++i) want.push_back(i);
  EXPECT_EQ(wav_of(f.channel()->abuf_all), want);
}

// The lines the channel's text logger wrote while f ran.
template <class F>
std::string logged(QNDREN_channel *channel, F &&f) {
  QNTP_logger *lg = channel->text_logger;
  QNTP_logger_set_store(lg);
  QNTP_logger_set_level(lg, QNTP_LOGGER_WARN);
  QNTP_logger_set_logmoduleclear(lg, 0);
  QNTP_logger_reset(lg);
  f();
  std::string all;
  for (int64_t i = 0; QNTP_logger_msg(lg, i); ++i) all += std::string(QNTP_logger_msg(lg, i)) + "\n";
  return all;
}

size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Only a regular file is inserted: a FIFO would hold the channel for ever (nothing writes to
// it), a device would feed it without end. Each refusal is one warning naming the file.
TEST(QndrenOutput, InsertedAudioReadsOnlyRegularFiles) {
  QN_REQUIRE_EN_TPDB();
  FileEngine f;
  const std::string fifo = f.dir.file("fifo.wav"), folder = f.dir.file("folder.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::vector<std::string> refused = {fifo, folder, "/dev/zero", f.dir.file("missing.wav")};
  const std::string locked = write_wave(f.dir, "locked.wav", 100);
  // Root reads any file: an unreadable one cannot be made for it.
  if (geteuid() != 0 && chmod(locked.c_str(), 0) == 0) refused.push_back(locked);
  for (const std::string &path : refused) {
    f.got.calls.clear();
    std::string log = logged(f.channel(), [&] {
      EXPECT_EQ(QNDREN_channel_audio_from_file(f.engine(), f.id, path.c_str()), 0) << path;
    });
    EXPECT_TRUE(f.got.calls.empty()) << path;
    EXPECT_EQ(count(log, "cannot insert the audio of \"" + path + "\""), 1u) << path << "\n" << log;
  }
  // An audio tag naming the FIFO does not hold up speaking either.
  f.got.calls.clear();
  f.speak("<speak>Before <audio src='" + fifo + "'/> after.</speak>");
  EXPECT_FALSE(f.got.calls.empty());
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The output file is only ever replaced when it is a regular file. A directory or a FIFO named
// for the output stays what it is and takes nothing, in any format; the failure is logged.
TEST(QndrenOutput, NothingButARegularFileIsReplaced) {
  QN_REQUIRE_EN_TPDB();
  FileEngine f;
  const std::string fifo = f.dir.file("out.fifo"), folder = f.dir.file("out.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (int32_t format : {QNDREN_FILE_RIFF, QNDREN_FILE_RAW, QNDREN_FILE_AIFF}) {
    for (const std::string &path : {folder, fifo}) {
      ASSERT_EQ(QNDREN_engine_channel_no_file(f.engine(), f.id), 1);
      ASSERT_EQ(QNDREN_engine_channel_to_file(f.engine(), f.id, path.c_str(), format), 1);
      std::string log = logged(f.channel(), [&] { f.phrase("Not here."); });
      EXPECT_EQ(QNDREN_engine_channel_samples_written(f.engine(), f.id), 0) << path;
      EXPECT_NE(log.find("cannot write the audio to \"" + path + "\""), std::string::npos) << log;
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_TRUE(path == folder ? S_ISDIR(st.st_mode) : S_ISFIFO(st.st_mode)) << path;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
