// Wave files: the exact refusals as a table, files made by sox read sample-exact, our RIFF, G.711
// and AIFF files judged by soxi and sox and by python3's wave and aifc, appends, bounded reads
// of damaged headers, write failures reported, and the 80-bit rate numbers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/qndr_abuf.h"
#include "audio/qndr_abuf_g711.h"
#include "audio/qndr_waveio.h"
#include "tests/audio/audio_tools.h"

namespace {

using audiotest::quote;

using audiotest::Buf;

// A buffer of n samples of a loud, full-range ramp (both signs, the extremes included).
QNDR_abuf *ramp(int32_t rate, int n, int step = 997, int start = -32768) {
  // QNDR_abuf_wav_extend only makes room here; the samples and wav_sz are set by hand, and n must
  // be at least 1 because sample 0 is written unconditionally.
  QNDR_abuf *b = QNDR_abuf_new(rate);
  QNDR_abuf_wav_extend(b, n);
  // The sum is taken in 64 bits and cut to 16, so the ramp wraps instead of overflowing. With the
  // defaults, i = 33 gives -32768 + 32901 = 133, and i = 66 gives 33034, which wraps to -32502.
  for (int i = 0; i < n; ++i) b->wav[i] = static_cast<int16_t>(static_cast<uint16_t>(start + static_cast<int64_t>(i) * step));
  // The ends are overwritten with the two extremes, so a caller's start value shows only from
  // sample 1 on, as start + step. A buffer of one sample holds just -32768.
  b->wav[0] = -32768;
  if (n > 1) b->wav[n - 1] = 32767;
  b->wav_sz = n;
  return b;
}

// Copies exactly wav_sz samples, so that gtest can compare two buffers by value and print them
// when they differ.
std::vector<int16_t> samples_of(const QNDR_abuf *b) {
  return std::vector<int16_t>(b->wav, b->wav + b->wav_sz);
}

// sox's own reading of a file: its samples as signed 16-bit, channels interleaved.
std::vector<int16_t> sox_samples(const std::string &path) {
  // The -L flag fixes little-endian output, which the memcpy below takes as host order. Empty
  // output gives an empty vector, so callers that depend on sox must check for that.
  std::string raw = qntest::run_output(std::string(QN_SOX) + " " + quote(path) + " -t raw -e signed -b 16 -L -");
  std::vector<int16_t> out(raw.size() / 2);
  std::memcpy(out.data(), raw.data(), out.size() * 2);
  return out;
}

// Asks soxi for one header field, chosen by the flag, and strips the line end so that the answer
// compares equal to a plain literal.
std::string soxi(const char *flag, const std::string &path) {
  std::string out = qntest::run_output(std::string(QN_SOXI) + " " + flag + " " + quote(path));
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// ASSERT_EQ needs a void function and leaves only this helper when it fails, so the calling test
// runs on and has to notice a missing file itself.
void make_with_sox(const std::string &args, const std::string &path) {
  // The -D flag turns dither off and -R keeps any random numbers repeatable, so the same arguments
  // give the same samples on each run.
  ASSERT_EQ(qntest::run(std::string(QN_SOX) + " -R -D -n " + args + " " + quote(path) +
                        " synth 0.05 sine 300 sine 1234 vol 0.9 2>/dev/null"),
            0);
}

// A 44-byte RIFF head of the given fields, then the data bytes.
std::string riff_head(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                      uint32_t data_size, const std::string &data = std::string()) {
  // Starts from 44 zero bytes and fills in the fields at their fixed offsets. Nothing is checked,
  // so a test can describe formats and sizes that do not match the data.
  std::string h(44, '\0');
  // Writes the low byte first: le(24, 16000, 4) stores 80 3E 00 00 in hex.
  auto le = [&h](int at, uint32_t v, int width) {
    for (int i = 0; i < width; ++i) h[at + i] = static_cast<char>(v >> (8 * i));
  };
  std::memcpy(&h[0], "RIFF", 4);
  // The RIFF size counts everything after its own 8 bytes: 36 bytes of header plus the data. A
  // claimed data size of 0xFFFFFFFF wraps it round to 35.
  le(4, 36 + data_size, 4);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  le(16, 16, 4);
  le(20, tag, 2);
  le(22, channels, 2);
  le(24, rate, 4);
  // Bytes per second, then bytes per frame: 16-bit mono at 16000 Hz gives 32000 and 2.
  le(28, rate * channels * bits / 8, 4);
  le(32, channels * bits / 8, 2);
  le(34, bits, 2);
  std::memcpy(&h[36], "data", 4);
  le(40, data_size, 4);
  return h + data;
}

// Runs the loader and returns what it printed.
std::string load_printing(const std::string &path, QNDR_abuf **l, QNDR_abuf **r, int mix, int *result) {
  // The loader reports problems on stdout, so the capture has to surround the call. Its return
  // value goes out through result, which leaves the function's own return for the text.
  testing::internal::CaptureStdout();
  *result = QNDR_riff_load_stereo(path.c_str(), l, r, mix);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Each file goes through both the stereo loader, where the message and both outputs are checked,
// and QNDR_riff_load, where only the null return matters.
TEST(Waveio, RefusalsPrintTheirMessageAndGiveNoBuffer) {
  qntest::TempDir dir("waveio");
  ASSERT_FALSE(dir.path.empty());
  const std::string missing = dir.file("missing.wav");
  struct Case {
    const char *what;
    std::string bytes;  // empty: the file is not made
    const char *name;
    std::string message;
  } cases[] = {
      {"missing file", "", "missing.wav", "WARN: waveio could not open file: " + missing + "\n"},
      {"43 bytes", std::string(43, 'R'), "short.wav",
       "WARN: waveio could not open file, size < 44 bytes: " + dir.file("short.wav") + "\n"},
      {"3 channels", riff_head(1, 3, 16000, 16, 0), "three.wav", "Can only load mono or stereo channel waves."},
      {"no channel", riff_head(1, 0, 16000, 16, 0), "none.wav", "Can only load mono or stereo channel waves."},
      {"24-bit PCM", riff_head(1, 1, 16000, 24, 0), "pcm24.wav", "PCM should be 16 bit\n"},
      {"8-bit PCM", riff_head(1, 1, 8000, 8, 0), "pcm8.wav", "PCM should be 16 bit\n"},
      {"tag 0 8-bit", riff_head(0, 1, 8000, 8, 0), "tag0.wav", "PCM should be 16 bit\n"},
      {"mu-law 16 kHz", riff_head(7, 1, 16000, 8, 0), "ulaw16k.wav", "mu-law should be 8 bit 8khz mono\n"},
      {"mu-law stereo", riff_head(7, 2, 8000, 8, 0), "ulaw2.wav", "mu-law should be 8 bit 8khz mono\n"},
      {"mu-law 16-bit", riff_head(7, 1, 8000, 16, 0), "ulaw16.wav", "mu-law should be 8 bit 8khz mono\n"},
      {"A-law 16 kHz", riff_head(6, 1, 16000, 8, 0), "alaw16k.wav", "a-law should be 8 bit 8khz mono\n"},
      {"float samples", riff_head(3, 1, 16000, 32, 0), "float.wav",
       "WARN: waveio unsupported format tag 3: " + dir.file("float.wav") + "\n"},
  };
  for (const Case &c : cases) {
    std::string path = dir.file(c.name);
    // An empty bytes field marks the file that must stay absent, so nothing is written for it.
    if (!c.bytes.empty()) {
      ASSERT_TRUE(qntest::write_file(path, c.bytes));
    }
    // The outputs start as non-null junk and the result as -1, so the checks below pass only if
    // the loader really sets them to null and returns 0.
    QNDR_abuf *l = reinterpret_cast<QNDR_abuf *>(1), *r = reinterpret_cast<QNDR_abuf *>(1);
    int result = -1;
    std::string printed = load_printing(path, &l, &r, 1, &result);
    EXPECT_EQ(result, 0) << c.what;
    EXPECT_EQ(printed, c.message) << c.what;
    EXPECT_EQ(l, nullptr) << c.what;
    EXPECT_EQ(r, nullptr) << c.what;
    // This capture just keeps the repeated message out of the test log; its text was compared
    // above.
    testing::internal::CaptureStdout();
    EXPECT_EQ(QNDR_riff_load(path.c_str()), nullptr);
    testing::internal::GetCapturedStdout();
  }
  // With no output pointer at all the call is refused before the file is looked at: the path is
  // missing, yet the message is about the buffers.
  int result = -1;
  std::string printed = load_printing(missing, nullptr, nullptr, 0, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "WARN: left and right abuf required\n");
}

// Header sizes come from outside: a size larger than the file reads what the file holds.
TEST(Waveio, DataSizesAreBoundedByTheFile) {
  qntest::TempDir dir("waveio");
  // The length is given because the bytes contain zeros, which would end a C string early. They
  // are the little-endian samples 1, 2, 32767 and -32768.
  std::string four = std::string("\x01\x00\x02\x00\xff\x7f\x00\x80", 8);
  struct Case {
    const char *what;
    std::string bytes;
    std::vector<int16_t> want;
  } cases[] = {
      {"no data", riff_head(1, 1, 16000, 16, 0), {}},
      {"4 GiB claimed by 44 bytes", riff_head(1, 1, 16000, 16, 0xFFFFFFFFu), {}},
      {"more claimed than held", riff_head(1, 1, 16000, 16, 1000, four), {1, 2, 32767, -32768}},
      {"less claimed than held", riff_head(1, 1, 16000, 16, 4, four), {1, 2}},
      {"odd size", riff_head(1, 1, 16000, 16, 5, four), {1, 2}},
      {"stereo odd frame", riff_head(1, 2, 16000, 16, 6, four), {1}},
  };
  // Sizes round down to whole frames: 5 bytes of mono hold two samples and a spare byte, and 6
  // bytes of stereo hold one 4-byte frame, whose left sample is 1.
  for (const Case &c : cases) {
    std::string path = dir.file("f.wav");
    ASSERT_TRUE(qntest::write_file(path, c.bytes));
    Buf b(QNDR_riff_load_left(path.c_str()));
    // A file without data still loads, as a buffer of zero samples; null is kept for refusals.
    ASSERT_NE(b.b, nullptr) << c.what;
    EXPECT_EQ(samples_of(b), c.want) << c.what;
  }
  // A G.711 extension that reaches past the end of the file leaves no data to read.
  std::string law = riff_head(7, 1, 8000, 8, 0);
  // These two bytes follow the 16-byte format fields and read as an extension length of 65535,
  // while the whole file is 64 bytes long.
  law[36] = '\xff';
  law[37] = '\xff';
  std::string path = dir.file("law.wav");
  ASSERT_TRUE(qntest::write_file(path, law + std::string(20, '\x10')));
  Buf b(QNDR_riff_load(path.c_str()));
  ASSERT_NE(b.b, nullptr);
  EXPECT_EQ(QNDR_abuf_wav_sz(b), 0);
}

TEST(Waveio, SoxMadeFilesReadSampleExact) {
  qntest::TempDir dir("waveio");
  struct Case {
    const char *args;
    int channels;
  } cases[] = {
      {"-r 16000 -c 1 -b 16 -e signed", 1},
      {"-r 22050 -c 2 -b 16 -e signed", 2},
      {"-r 8000 -c 1 -b 8 -e u-law", 1},
      {"-r 8000 -c 1 -b 8 -e a-law", 1},
  };
  for (const Case &c : cases) {
    std::string path = dir.file("sox.wav");
    make_with_sox(c.args, path);
    std::vector<int16_t> want = sox_samples(path);
    // Catches a file that sox failed to make; without it an empty expectation could be compared
    // with an empty buffer.
    ASSERT_FALSE(want.empty()) << c.args;
    int32_t rate = std::stoi(soxi("-r", path));
    QNDR_abuf *l = nullptr, *r = nullptr;
    ASSERT_EQ(QNDR_riff_load_stereo(path.c_str(), &l, &r, 0), 1) << c.args;
    Buf left(l), right(r);
    EXPECT_EQ(QNDR_abuf_wav_srate(left), rate);
    // sox counts samples over all channels, the buffer counts them per channel.
    ASSERT_EQ(static_cast<size_t>(QNDR_abuf_wav_sz(left)) * c.channels, want.size()) << c.args;
    std::vector<int16_t> wl, wr, mixed;
    // Steps one frame at a time; i + channels - 1 is the last channel of the frame. For mono that
    // is the same sample, so left, right and mix must all be equal.
    for (size_t i = 0; i < want.size(); i += c.channels) {
      wl.push_back(want[i]);
      wr.push_back(want[i + c.channels - 1]);
      // The sum is made in int, so two loud samples cannot overflow before the division brings
      // them back into 16 bits.
      mixed.push_back(static_cast<int16_t>((want[i] + want[i + c.channels - 1]) / 2));
    }
    EXPECT_EQ(samples_of(left), wl) << c.args;
    EXPECT_EQ(samples_of(right), wr) << c.args;
    Buf mix(QNDR_riff_load(path.c_str()));
    EXPECT_EQ(samples_of(mix), mixed) << c.args;
    Buf only_right(QNDR_riff_load_right(path.c_str()));
    EXPECT_EQ(samples_of(only_right), wr) << c.args;
  }
}

TEST(Waveio, StereoMixTruncatesTowardZero) {
  qntest::TempDir dir("waveio");
  // Four stereo frames: 30000 twice, -3 with 0, 32767 twice and -32768 twice. The second must give
  // -3 / 2 = -1, where an arithmetic shift would give -2; the others have sums that do not fit in
  // 16 bits.
  std::string data = std::string("\x30\x75\x30\x75\xfd\xff\x00\x00\xff\x7f\xff\x7f\x00\x80\x00\x80", 16);
  std::string path = dir.file("mix.wav");
  ASSERT_TRUE(qntest::write_file(path, riff_head(1, 2, 16000, 16, 16, data)));
  Buf b(QNDR_riff_load(path.c_str()));
  EXPECT_EQ(samples_of(b), (std::vector<int16_t>{30000, -1, 32767, -32768}));
}

TEST(Waveio, OurFilesAsSoxAndPythonReadThem) {
  qntest::TempDir dir("waveio");
  // The right channel is shorter than the left on purpose, 257 samples against 300, so that the
  // stereo file shows how the missing end is filled.
  Buf mono(ramp(16000, 1001)), left(ramp(22050, 300, 123)), right(ramp(22050, 257, 4567, 100));
  Buf law(ramp(8000, 555, 311));
  std::string m = dir.file("mono.wav"), st = dir.file("stereo.wav"), u = dir.file("ulaw.wav"),
              a = dir.file("alaw.wav"), ai = dir.file("mono.aiff");
  ASSERT_EQ(QNDR_riff_save(mono, m.c_str()), 1);
  ASSERT_EQ(QNDR_riff_save_stereo(left, right, st.c_str()), 1);
  // The last argument picks the coding: 1 writes mu-law, 0 writes A-law.
  ASSERT_EQ(QNDR_riff_law_save(law, u.c_str(), 1), 1);
  ASSERT_EQ(QNDR_riff_law_save(law, a.c_str(), 0), 1);
  ASSERT_EQ(QNDR_aiff_save(mono, ai.c_str()), 1);
  struct Case {
    std::string path;
    const char *rate, *channels, *bits, *samples, *encoding;
  } cases[] = {
      {m, "16000", "1", "16", "1001", "Signed Integer PCM"},
      {st, "22050", "2", "16", "300", "Signed Integer PCM"},
      {u, "8000", "1", "8", "555", "u-law"},
      {a, "8000", "1", "8", "555", "A-law"},
      {ai, "16000", "1", "16", "1001", "Signed Integer PCM"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(soxi("-r", c.path), c.rate) << c.path;
    EXPECT_EQ(soxi("-c", c.path), c.channels) << c.path;
    EXPECT_EQ(soxi("-b", c.path), c.bits) << c.path;
    EXPECT_EQ(soxi("-s", c.path), c.samples) << c.path;
    // soxi may put more words around the name of the encoding, so it is searched for rather than
    // compared whole.
    EXPECT_NE(soxi("-e", c.path).find(c.encoding), std::string::npos) << c.path;
  }
  EXPECT_EQ(sox_samples(m), samples_of(mono));
  EXPECT_EQ(sox_samples(ai), samples_of(mono));
  // The expected stereo data: 300 frames, with the right channel zero from frame 257 on.
  std::vector<int16_t> inter;
  for (int i = 0; i < 300; ++i) {
    inter.push_back(left->wav[i]);
    inter.push_back(i < 257 ? right->wav[i] : 0);
  }
  EXPECT_EQ(sox_samples(st), inter);
  std::vector<int16_t> ulaw, alaw;
  for (int i = 0; i < 555; ++i) {
    // G.711 loses precision, so the original samples cannot be expected back. Each is coded and
    // decoded with our own functions, and sox's decoding of the file must agree.
    ulaw.push_back(QNDR_abuf_ulaw_to_short(QNDR_abuf_ulaw_sample(law->wav[i])));
    alaw.push_back(QNDR_abuf_alaw_to_short(QNDR_abuf_alaw_sample(law->wav[i])));
  }
  EXPECT_EQ(sox_samples(u), ulaw);
  EXPECT_EQ(sox_samples(a), alaw);
  // python3's wave and aifc: parameters and every frame byte.
  std::string out = audiotest::python(
      "import wave, aifc, struct\n"
      "for p in ['" + m + "', '" + st + "']:\n"
      "  w = wave.open(p)\n"
      "  f = w.readframes(w.getnframes())\n"
      "  print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), sum(struct.unpack('<%dh' % (len(f) // 2), f)))\n"
      "a = aifc.open('" + ai + "')\n"
      "f = a.readframes(a.getnframes())\n"
      "print(a.getnchannels(), a.getsampwidth(), a.getframerate(), a.getnframes(), sum(struct.unpack('>%dh' % (len(f) // 2), f)))\n");
  // python prints five numbers for each file: channels, bytes per sample, rate, frames and the sum
  // of the samples. The RIFF data is unpacked as little-endian and the AIFF data as big-endian, so
  // a wrong byte order would show in the sum.
  long mono_sum = 0, st_sum = 0;
  for (int16_t s : samples_of(mono)) mono_sum += s;
  for (int16_t s : inter) st_sum += s;
  EXPECT_EQ(audiotest::ints(out), (std::vector<long>{1, 2, 16000, 1001, mono_sum, 2, 2, 22050, 300, st_sum, 1, 2,
                                                     16000, 1001, mono_sum}));
  // And our reader reads back what it wrote.
  Buf back(QNDR_riff_load_left(m.c_str()));
  EXPECT_EQ(samples_of(back), samples_of(mono));
  Buf uback(QNDR_riff_load(u.c_str()));
  EXPECT_EQ(samples_of(uback), ulaw);
  // G.711 at another rate is written as asked but refused by the reader.
  Buf law16(ramp(16000, 10));
  std::string u16 = dir.file("ulaw16.wav");
  ASSERT_EQ(QNDR_riff_law_save(law16, u16.c_str(), 1), 1);
  int result = -1;
  QNDR_abuf *l = nullptr;
  // One null output is accepted as long as the other is given: the message is about the format,
  // not about missing buffers.
  EXPECT_EQ(load_printing(u16, &l, nullptr, 0, &result), "mu-law should be 8 bit 8khz mono\n");
  EXPECT_EQ(result, 0);
}

TEST(Waveio, ImageOfStereoAndItsRefusals) {
  Buf l(ramp(16000, 4)), r(ramp(16000, 6)), other(ramp(8000, 4));
  QNTP_fixedbuf *img = QNDR_riff_buffer_stereo(l, r);
  ASSERT_NE(img, nullptr);
  // The longer channel sets the length: 6 frames of 4 bytes after the 44-byte header make 68.
  EXPECT_EQ(img->size, 44u + 6 * 4);
  EXPECT_EQ(std::memcmp(img->data, "RIFF", 4), 0);
  // The low byte of the channel count in the header.
  EXPECT_EQ(img->data[22], 2);
  // The shorter left channel is padded with zeros.
  EXPECT_EQ(img->data[44 + 4 * 4], 0);
  // Frame 4 starts at byte 44 + 16 = 60, and its left sample fills bytes 60 and 61. The left
  // channel has only frames 0 to 3.
  EXPECT_EQ(img->data[44 + 4 * 4 + 1], 0);
  // The caller owns the returned image and has to delete it.
  QNTP_fixedbuf_delete(img);
  testing::internal::CaptureStdout();
  // A null left channel is refused even though the right one is given.
  EXPECT_EQ(QNDR_riff_buffer_stereo(nullptr, r), nullptr);
  EXPECT_EQ(QNDR_riff_buffer_stereo(l, other), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Must have at least one channel\nBoth buffers must have the same sample rate\n");
}

TEST(Waveio, AppendsGiveTheSizesAndSamplesInOrder) {
  qntest::TempDir dir("waveio");
  std::string w = dir.file("out.wav"), a = dir.file("out.aiff");
  Buf first(ramp(16000, 100, 301)), second(ramp(16000, 100, 777, 5));
  // The file does not exist yet, so the first append has to create it with a complete header; the
  // second must then update the sizes in that header.
  EXPECT_EQ(QNDR_riff_append(first, w.c_str()), 1);
  EXPECT_EQ(QNDR_riff_append(second, w.c_str()), 1);
  std::string bytes = qntest::read_file(w);
  // 200 samples of 2 bytes after 44 bytes of header.
  ASSERT_EQ(bytes.size(), 444u);
  uint32_t riff, data;
  // The fields are copied out with memcpy because a string's bytes carry no alignment promise for
  // uint32_t.
  std::memcpy(&riff, &bytes[4], 4);
  std::memcpy(&data, &bytes[40], 4);
  // 444 bytes less the 8 that the RIFF size leaves out; the data size below it is 444 - 44.
  EXPECT_EQ(riff, 436u);
  EXPECT_EQ(data, 400u);
  std::vector<int16_t> both = samples_of(first), tail = samples_of(second);
  both.insert(both.end(), tail.begin(), tail.end());
  EXPECT_EQ(soxi("-s", w), "200");
  EXPECT_EQ(sox_samples(w), both);
  EXPECT_EQ(QNDR_aiff_append(first, a.c_str()), 1);
  EXPECT_EQ(QNDR_aiff_append(second, a.c_str()), 1);
  EXPECT_EQ(soxi("-s", a), "200");
  EXPECT_EQ(soxi("-r", a), "16000");
  EXPECT_EQ(sox_samples(a), both);
  // Asks for more frames than there are, so the 400 bytes returned show that the sound data ends
  // after the 200 frames the header announces.
  std::string out = audiotest::python("import aifc\na = aifc.open('" + a + "')\nprint(a.getnframes(), len(a.readframes(1000)))");
  EXPECT_EQ(audiotest::ints(out), (std::vector<long>{200, 400}));
}

TEST(Waveio, RefusedAppendsLeaveTheFileAsItWas) {
  qntest::TempDir dir("waveio");
  // l and r share the rate of mono16, so the stereo file can be refused only for its channel
  // count.
  Buf mono16(ramp(16000, 10)), mono8(ramp(8000, 10)), l(ramp(16000, 10)), r(ramp(16000, 10));
  std::string stereo = dir.file("st.wav"), rate8 = dir.file("r8.wav"), law = dir.file("law.wav"),
              aiff8 = dir.file("r8.aiff"), shortf = dir.file("short.wav");
  ASSERT_EQ(QNDR_riff_save_stereo(l, r, stereo.c_str()), 1);
  ASSERT_EQ(QNDR_riff_save(mono8, rate8.c_str()), 1);
  ASSERT_EQ(QNDR_riff_law_save(mono8, law.c_str(), 1), 1);
  ASSERT_EQ(QNDR_aiff_save(mono8, aiff8.c_str()), 1);
  ASSERT_TRUE(qntest::write_file(shortf, "RIFF"));
  struct Case {
    std::string path;
    bool aiff;
    std::string message;
  } cases[] = {
      {stereo, false, "Can only append to 1 channel waves."},
      {rate8, false, "Sample rates differ file: 8000 buffer 16000\n"},
      {law, false, "Sample rates differ file: 8000 buffer 16000\n"},
      {aiff8, true, "Sample rates differ file: 8000 buffer 16000\n"},
      {shortf, false, "WARN: waveio could not open file, size < 44 bytes: " + shortf + "\n"},
  };
  for (const Case &c : cases) {
    // The bytes are compared before and after, since an append that patches the header before it
    // finds the mismatch would still return 0.
    std::string before = qntest::read_file(c.path);
    testing::internal::CaptureStdout();
    int result = c.aiff ? QNDR_aiff_append(mono16, c.path.c_str()) : QNDR_riff_append(mono16, c.path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.path;
    EXPECT_EQ(result, 0) << c.path;
    EXPECT_EQ(qntest::read_file(c.path), before) << c.path;
  }
  // 8-bit G.711 at the buffer's rate: refused on its bits.
  Buf law8(ramp(8000, 10));
  std::string before = qntest::read_file(law);
  testing::internal::CaptureStdout();
  EXPECT_EQ(QNDR_riff_append(law8, law.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can only append to 16 bit waves.\n");
  EXPECT_EQ(qntest::read_file(law), before);
}

// When the disk refuses the samples half-way, the file keeps its old header and data.
TEST(Waveio, FailedAppendLeavesNoDamagedHeader) {
  qntest::TempDir dir("waveio");
  std::string w = dir.file("full.wav"), a = dir.file("full.aiff");
  Buf first(ramp(16000, 100)), second(ramp(16000, 100, 55));
  // The WAV file is now 44 + 200 = 244 bytes long, and appending 100 more samples would take it to
  // 444.
  ASSERT_EQ(QNDR_riff_save(first, w.c_str()), 1);
  ASSERT_EQ(QNDR_aiff_save(first, a.c_str()), 1);
  std::string wav_before = qntest::read_file(w), aiff_before = qntest::read_file(a);
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
  // the write fails with an error that the append can report.
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, so it can be raised again. At 300 bytes the WAV append has
  // room for 56 of its 200 bytes, which makes it fail part-way.
  small.rlim_cur = 300;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The results are stored and checked only after the limit and the handler are back, because the
  // limit would also hold for the test's own output and for the soxi child process.
  int wr = QNDR_riff_append(second, w.c_str());
  int ar = QNDR_aiff_append(second, a.c_str());
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(wr, 0);
  EXPECT_EQ(ar, 0);
  // The whole file is compared, so samples left behind after the old end would fail the test as
  // well as a changed header.
  EXPECT_EQ(qntest::read_file(w), wav_before);
  EXPECT_EQ(qntest::read_file(a), aiff_before);
  EXPECT_EQ(soxi("-s", w), "100");
}

TEST(Waveio, WriteFailuresAreReported) {
  Buf b(ramp(8000, 1000));
  const char *nowhere = "/nonexistent-dir/x.wav";
  testing::internal::CaptureStdout();
  EXPECT_EQ(QNDR_riff_save(b, nowhere), 0);
  EXPECT_EQ(QNDR_riff_law_save(b, nowhere, 1), 0);
  EXPECT_EQ(QNDR_aiff_save(b, nowhere), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARN: waveio could not open file: /nonexistent-dir/x.wav\n"
                                                        "WARN: waveio could not open file: /nonexistent-dir/x.wav\n"
                                                        "WARN: waveio could not open file: /nonexistent-dir/x.wav\n");
  // /dev/full opens but takes no byte.
  EXPECT_EQ(QNDR_riff_save(b, "/dev/full"), 0);
  // With buffered output the error may appear only at the flush or the close, so success must not
  // be reported on the strength of the earlier writes.
  EXPECT_EQ(QNDR_riff_law_save(b, "/dev/full", 0), 0);
  EXPECT_EQ(QNDR_aiff_save(b, "/dev/full"), 0);
  // /dev/null would take any bytes, so the 0 can come only from the null buffer.
  EXPECT_EQ(QNDR_riff_law_save(nullptr, "/dev/null", 0), 0);
}

// The format is big-endian: a sign bit, a 15-bit exponent with a bias of 16383, and a 64-bit
// mantissa whose leading 1 is stored. 8000 is 1.953125 * 2^12, so the exponent is 16383 + 12 =
// 0x400B and the mantissa starts with 0xFA, as 250 / 128 = 1.953125.
TEST(Waveio, ExtendedNumbers) {
  struct Case {
    double value;
    unsigned char bytes[10];
  } cases[] = {
      {8000, {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0}},
      {16000, {0x40, 0x0C, 0xFA, 0, 0, 0, 0, 0, 0, 0}},
      {22050, {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
      {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {-1, {0xBF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {HUGE_VAL, {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
      {std::nan(""), {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    unsigned char got[10];
    ConvertToIeeeExtended(got, c.value);
    EXPECT_EQ(std::memcmp(got, c.bytes, 10), 0) << c.value;
    // Infinity and NaN are written as the same bytes, so NaN cannot come back, and it would not
    // compare equal to itself anyway.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(ConvertFromIeeeExtended(c.bytes), c.value);
    }
  }
  // An exponent with all bits set reads as infinity whatever the mantissa holds, and the sign bit
  // is kept.
  unsigned char inf[10] = {0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(ConvertFromIeeeExtended(inf), -HUGE_VAL);
  unsigned char negzero[10] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // -0.0 == 0.0 is true, so only signbit can tell that the sign was kept.
  EXPECT_TRUE(std::signbit(ConvertFromIeeeExtended(negzero)));
  // A double has 53 bits of mantissa and a smaller exponent range, so each of these values fits
  // the 80-bit form exactly and must come back unchanged.
  for (double v : {1.0 / 3, 123456.789, 1e-300, 3e300}) {
    unsigned char b[10];
    ConvertToIeeeExtended(b, v);
    EXPECT_EQ(ConvertFromIeeeExtended(b), v) << v;
  }
}

}  // namespace
