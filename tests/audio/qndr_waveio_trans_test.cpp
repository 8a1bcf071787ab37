// Transcription files: label lines read to three decimals, the merge of phones, words and marks,
// the ".wav" naming rule with its messages, saving and appending phone labels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "audio/qndr_abuf.h"
#include "audio/qndr_waveio.h"
#include "tests/audio/audio_tools.h"
#include "tests/common/qn_test_files.h"

namespace {

using audiotest::Buf;

// Gives one line per item with its type, start, end and name, so that a whole list compares as one
// string. The types used here are 0 for phones, 1 for words and 2 for marks.
std::string listing(const QNDR_abuf *b) {
  std::string out;
  char line[256];
  for (int32_t i = 0; i < QNDR_abuf_trans_sz(b); ++i) {
    const QNDR_abuf_trans *t = QNDR_abuf_get_trans(b, i);
    // snprintf cuts a line at 255 characters, so very long names would lose their end and the
    // newline.
    std::snprintf(line, sizeof line, "%u %.3f %.3f %s\n", QNDR_abuf_trans_type(t), QNDR_abuf_trans_start(t),
                  QNDR_abuf_trans_end(t), QNDR_abuf_trans_name(t));
    out += line;
  }
  return out;
}

TEST(WaveioTrans, LabelLinesAsATable) {
  qntest::TempDir dir("trans");
  struct Case {
    const char *what;
    std::string text;
    int result;
    std::string items;
  } cases[] = {
      {"three decimals kept", "0.1234 0.5 sil\n", 1, "0 0.123 0.500 sil\n"},
      {"two lines, CRLF, extra fields", "0 0.25 a\r\n0.25 0.5 b extra\n", 1, "0 0.000 0.250 a\n0 0.250 0.500 b\n"},
      {"no label", "0 0.1\n", 1, "0 0.000 0.100 \n"},
      {"blank lines skipped", "\n0 0.1 a\n\n   \n0.1 0.2 b", 1, "0 0.000 0.100 a\n0 0.100 0.200 b\n"},
      {"empty file", "", 1, ""},
      {"bad start stops", "0 0.1 a\nx 0.2 b\n0.2 0.3 c\n", 0, "0 0.000 0.100 a\n"},
      {"bad end stops", "0 end a\n", 0, ""},
      {"negative times", "-0.5 0.1 a\n", 1, "0 0.000 0.100 a\n"},
  };
  for (const Case &c : cases) {
    std::string path = dir.file("t.lab");
    ASSERT_TRUE(qntest::write_file(path, c.text));
    Buf b(QNDR_abuf_new(16000));
    // A bad time stops the reading with result 0, but the items before it stay in the buffer; in
    // that case the good third line is not reached. A last line without a newline still counts.
    EXPECT_EQ(QNDR_abuf_load_trans(b, path.c_str()), c.result) << c.what;
    EXPECT_EQ(listing(b), c.items) << c.what;
  }
  Buf b(QNDR_abuf_new(16000));
  EXPECT_EQ(QNDR_abuf_load_trans(b, dir.file("missing.lab").c_str()), 0);
  // t.lab still exists from the last round of the loop, so the null buffer is the only reason for
  // this refusal.
  EXPECT_EQ(QNDR_abuf_load_trans(nullptr, dir.file("t.lab").c_str()), 0);
}

TEST(WaveioTrans, SavingChecksTheNameAndWritesThreeFilesAndTheWave) {
  qntest::TempDir dir("trans");
  Buf b(QNDR_abuf_new(16000));
  // Makes room for one second at 16000 Hz. Only the number of samples matters below, not their
  // values.
  QNDR_abuf_wav_extend(b, 16000);
  b.b->wav_sz = 16000;
  QNDR_abuf_trans_append(b, "start", -1, 2, 0.0f, 0.0f);
  QNDR_abuf_trans_append(b, "hello", -1, 1, 0.0f, 0.0f);
  QNDR_abuf_trans_append(b, "h", -1, 0, 0.0f, 0.25f);
  QNDR_abuf_trans_append(b, "ax", -1, 0, 0.25f, 0.5f);
  QNDR_abuf_trans_append(b, "m1", -1, 2, 0.5f, 0.5f);
  // Type 3 is none of the three kinds, so this item must be missing from all the files read back
  // below.
  QNDR_abuf_trans_append(b, "oops", -1, 3, 0.5f, 0.5f);
  QNDR_abuf_trans_append(b, "world", -1, 1, 0.5f, 0.5f);
  QNDR_abuf_trans_append(b, "w", -1, 0, 0.5f, 1.0f);
  QNDR_abuf_trans_append(b, "end", -1, 2, 1.0f, 1.0f);
  struct Case {
    const QNDR_abuf *buf;
    std::string path;
    int result;
    const char *message;
  } cases[] = {
      {nullptr, dir.file("x.wav"), 0, "Wav is NULL\n"},
      {b, dir.file("x.WAV"), 0, "Filename must end with a wav extension\n"},
      {b, ".wav", 0, "Filename must end with a wav extension\n"},
      {b, dir.file("x.wave"), 0, "Filename must end with a wav extension\n"},
      {b, "/nonexistent-dir/x.wav", 0, "Unable to save transcription files\n"},
      {b, dir.file("x.wav"), 1, ""},
  };
  // The extension is matched with its case, and a bare ".wav" is refused because no name stands
  // before it. The good path comes last, and success prints nothing.
  for (const Case &c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(QNDR_riff_save_trans(c.buf, c.path.c_str()), c.result) << c.path;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.path;
  }
  // Each type goes to its own file beside the wave: phones to .lab, words to .wrd and marks to
  // .mrk, in buffer order.
  EXPECT_EQ(qntest::read_file(dir.file("x.lab")), "0.000 0.250 h\n0.250 0.500 ax\n0.500 1.000 w\n");
  EXPECT_EQ(qntest::read_file(dir.file("x.wrd")), "0.000 0.000 hello\n0.500 0.500 world\n");
  EXPECT_EQ(qntest::read_file(dir.file("x.mrk")), "0.000 0.000 start\n0.500 0.500 m1\n1.000 1.000 end\n");
  EXPECT_EQ(qntest::read_file(dir.file("x.wav")).size(), 44u + 32000u);
  // The shortest accepted name is five characters, such as a.wav.
  char cwd[PATH_MAX];
  // A path in the temporary directory would be longer than five characters, so the test moves
  // there and passes the bare name. It returns before checking the result, so that a failed check
  // cannot leave later tests in a directory that is going away.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  testing::internal::CaptureStdout();
  int shortest = QNDR_riff_save_trans(b, "a.wav");
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(shortest, 1);
  EXPECT_TRUE(qntest::file_exists(dir.file("a.lab")));

  // Read back: marks at 0, each word before the phone it starts with, marks at the phone ends.
  Buf back(QNDR_riff_load_trans(dir.file("x.wav").c_str(), dir.file("x.lab").c_str(),
                                dir.file("x.wrd").c_str(), dir.file("x.mrk").c_str()));
  ASSERT_NE(back.b, nullptr);
  EXPECT_EQ(QNDR_abuf_wav_sz(back), 16000);
  EXPECT_EQ(listing(back),
            "2 0.000 0.000 start\n1 0.000 0.000 hello\n0 0.000 0.250 h\n0 0.250 0.500 ax\n"
            "2 0.500 0.500 m1\n1 0.500 0.500 world\n0 0.500 1.000 w\n2 1.000 1.000 end\n");
  // Item 6 is the phone "w"; it starts at 0.5 s, and 0.5 * 16000 = 8000 samples.
  EXPECT_EQ(QNDR_abuf_trans_start_sample(QNDR_abuf_get_trans(back, 6)), 8000);
  // Without phones: the wave alone; without the wave: nothing.
  Buf nophones(QNDR_riff_load_trans(dir.file("x.wav").c_str(), dir.file("none.lab").c_str(),
                                    dir.file("x.wrd").c_str(), dir.file("x.mrk").c_str()));
  ASSERT_NE(nophones.b, nullptr);
  // Words and marks are placed relative to phones, so without a phone file they are dropped
  // although both of their files exist.
  EXPECT_EQ(QNDR_abuf_trans_sz(nophones), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(QNDR_riff_load_trans(dir.file("none.wav").c_str(), dir.file("x.lab").c_str(), nullptr, nullptr),
            nullptr);
  testing::internal::GetCapturedStdout();
}

TEST(WaveioTrans, AppendedPhonesFollowTheFilesLastItem) {
  qntest::TempDir dir("trans");
  Buf b(QNDR_abuf_new(16000));
  QNDR_abuf_trans_append(b, "a", -1, 0, 0.0f, 0.25f);
  // A word among the phones: it must be neither written nor allowed to shift the times of the
  // phones after it.
  QNDR_abuf_trans_append(b, "w", -1, 1, 0.0f, 0.0f);
  QNDR_abuf_trans_append(b, "b", -1, 0, 0.25f, 0.5f);
  std::string path = dir.file("p.lab");
  // The file does not exist yet, so it is created and the times are written without an offset.
  EXPECT_EQ(QNDR_append_phoneme_trans(b, path.c_str()), 1);
  EXPECT_EQ(qntest::read_file(path), "0.000 0.250 a\n0.250 0.500 b\n");
  EXPECT_EQ(QNDR_append_phoneme_trans(b, path.c_str()), 1);
  // The last item in the file ends at 0.5, and this is added to both times of each new phone:
  // 0.000 0.250 becomes 0.500 0.750.
  EXPECT_EQ(qntest::read_file(path), "0.000 0.250 a\n0.250 0.500 b\n0.500 0.750 a\n0.750 1.000 b\n");
  // Lines of fewer than three fields do not count for the offset.
  ASSERT_TRUE(qntest::write_file(path, "0 2.5 x\n3.0 4.0\n"));
  EXPECT_EQ(QNDR_append_phoneme_trans(b, path.c_str()), 1);
  // "3.0 4.0" has only two fields, so the offset is 2.5 from the line before it. That short line
  // itself stays in the file.
  EXPECT_EQ(qntest::read_file(path), "0 2.5 x\n3.0 4.0\n2.500 2.750 a\n2.750 3.000 b\n");
  EXPECT_EQ(QNDR_append_phoneme_trans(b, "/nonexistent-dir/p.lab"), 0);
  EXPECT_EQ(QNDR_append_phoneme_trans(nullptr, path.c_str()), 0);
}

}  // namespace
