/*
 * Checks how matrices are read from and written to text tables, NPY files and packed binary
 * records. The fixture supplies a temporary directory, and the helpers doubles, npy and record
 * assemble file bytes by hand, so the readers also face bytes that the matching writer did not
 * produce. Readers answer a bad file with a null matrix, and the stream reader returns 0 as well.
 * The case tables follow one path: write the bytes, read them back, then compare shape and
 * row-major values or expect null.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_doublematrix.h"
#include "tests/foundation/doublematrix_test_util.h"
#include "tests/common/qn_test_files.h"

namespace {

// GoogleTest builds a fresh fixture for each test, so each has its own directory and the counted
// file names need to be unique only within one test.
class MatrixFiles : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on to write to an
  // empty path.
  void SetUp() override { ASSERT_FALSE(dir_.path.empty()); }
  std::string path(const std::string &name) { return dir_.file(name); }
  // Returns the full path, ready for the reader under test. Inside the fixture this name hides the
  // POSIX write, which therefore needs the :: prefix.
  std::string write(const std::string &name, const std::string &bytes) {
    const std::string p = path(name);
    qntest::write_file(p, bytes);
    return p;
  }
  static std::string slurp(const std::string &p) { return qntest::read_file(p); }

  qntest::TempDir dir_{"matrix_io"};
};

using dmtest::items;

// The bytes are in the machine's own order, so the '<f8' files below match their header on a
// little-endian machine.
std::string doubles(const std::vector<double> &v) {
  return std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(double));
}

// An NPY file around the given header text; the text is used as it stands, H is its length
// unless given.
std::string npy(const std::string &text, const std::vector<double> &values, int major = 1,
                int header_len = -1) {
  // Ten bytes come before the text: six of magic, the major version, a zero minor version and the
  // header length, low byte first. A length of 60000, which is 0xEA60, is stored as 60 EA. Passing
  // header_len lets a case claim a length that the text does not have.
  std::string out("\x93NUMPY", 6);
  out += static_cast<char>(major);
  out += '\0';
  const int H = header_len < 0 ? static_cast<int>(text.size()) : header_len;
  out += static_cast<char>(H & 0xFF);
  out += static_cast<char>((H >> 8) & 0xFF);
  return out + text + doubles(values);
}

// ---------------------------------------------------------------- text tables

TEST_F(MatrixFiles, TextTables) {
  struct Case { const char *text; int skip; int rows, cols; std::vector<double> values; };
  // Rows of 0 mean that a null matrix is expected. Blank lines are passed over, and commas, spaces
  // and tabs all separate fields, but rows of unequal length refuse the whole table, as does a
  // file with no row left after skipping. The last newline may be missing.
  const Case cases[] = {
      {"1,2,3\n\n4 5 6\n", 0, 2, 3, {1, 2, 3, 4, 5, 6}},
      {"1 2\n3\n", 0, 0, 0, {}},
      {"", 0, 0, 0, {}},
      {"\n  \n\t\n", 0, 0, 0, {}},
      {"7 8 9\n1 2 3\n", 1, 1, 3, {1, 2, 3}},
      {"7 8 9\n1 2 3\n", 5, 0, 0, {}},
      {"1\t2\r\n-3.5e1,4\r\n", 0, 2, 2, {1, 2, -35, 4}},
      {"0.25 0.5", 0, 1, 2, {0.25, 0.5}},
  };
  int k = 0;
  for (const Case &c : cases) {
    const std::string p = write("t" + std::to_string(k++), c.text);
    QNTP_doublematrix *m = QNTP_doublematrix_new_fromfile_skipheader(p.c_str(), c.skip);
    if (c.rows == 0) {
      EXPECT_EQ(m, nullptr) << c.text;
    } else {
      ASSERT_NE(m, nullptr) << c.text;
      EXPECT_EQ(m->rows, c.rows);
      EXPECT_EQ(m->cols, c.cols);
      EXPECT_EQ(items(m), c.values);
    }
    // Runs for refused tables too, so delete must accept null.
    QNTP_doublematrix_delete(m);
  }
  EXPECT_EQ(QNTP_doublematrix_new_fromfile(nullptr), nullptr);
  EXPECT_EQ(QNTP_doublematrix_new_fromfile(path("missing").c_str()), nullptr);
}

TEST_F(MatrixFiles, OverlongLineArrivesInPiecesOfItsOwn) {
  // 20000 fields on one line: the first 29999 bytes hold 15000 of them, the rest 5000, so the
  // pieces disagree on the column count and the table is refused.
  std::string line;
  // Two bytes per field make 40000 bytes, more than one piece holds.
  for (int i = 0; i < 20000; ++i) line += "1 ";
  const std::string p = write("long", line + "\n");
  EXPECT_EQ(QNTP_doublematrix_new_fromfile(p.c_str()), nullptr);
  // A line cut at 29999 bytes even splits a number: "...1" + "1..." become two rows of 15000.
  std::string piece = "1";
  for (int i = 0; i < 14999; ++i) piece += " 1";
  ASSERT_EQ(piece.size(), 29999u);
  // Joined without a cut, the middle would read as the number 11 and give one row of 29999 fields.
  // The newline left after the second piece arrives alone and is passed over as a blank line, so
  // it adds no third row.
  const std::string q = write("split", piece + piece + "\n");
  QNTP_doublematrix *m = QNTP_doublematrix_new_fromfile(q.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->rows, 2);
  EXPECT_EQ(m->cols, 15000);
  QNTP_doublematrix_delete(m);
}

TEST_F(MatrixFiles, TextTableWriter) {
  QNTP_doublematrix *m = QNTP_doublematrix_new(2, 2);
  const double v[] = {1, -2.5, 1.0 / 3, 1e6};
  std::memcpy(QNTP_doublematrix_getptr(m), v, sizeof v);
  const std::string p = path("w1");
  // A null format means fifteen decimals, which cuts 1/3 short. The second file uses %.17g, whose
  // 17 significant digits are enough to identify a double, so what differs after reading back
  // comes from the reader.
  QNTP_doublematrix_tofile(m, p.c_str(), nullptr);
  EXPECT_EQ(slurp(p),
            "1.000000000000000 -2.500000000000000\n0.333333333333333 1000000.000000000000000\n");
  const std::string q = path("w2");
  QNTP_doublematrix_tofile(m, q.c_str(), "%.17g");
  QNTP_doublematrix *back = QNTP_doublematrix_new_fromfile(q.c_str());
  ASSERT_NE(back, nullptr);
  // The number reader scales an integer mantissa by a power of ten, which is not always the
  // nearest double: equal within a couple of units in the last place.
  ASSERT_EQ(items(back).size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(items(back)[i], v[i], 4e-16 * std::abs(v[i])) << i;
  QNTP_doublematrix_delete(back);
  // A value that prints as nothing stops the writing at once.
  const std::string e = path("w3");
  QNTP_doublematrix_tofile(m, e.c_str(), "");
  // Not even the separators and newlines of the 2 x 2 matrix are written.
  EXPECT_EQ(slurp(e), "");
  QNTP_doublematrix_delete(m);

  QNTP_doublematrix *none = QNTP_doublematrix_new(0, 3);
  const std::string n0 = path("w4");
  QNTP_doublematrix_tofile(none, n0.c_str(), nullptr);
  // No rows still give one newline, while three rows without columns give three: the line end does
  // not depend on there being a value.
  EXPECT_EQ(slurp(n0), "\n");
  QNTP_doublematrix_delete(none);
  QNTP_doublematrix *nocols = QNTP_doublematrix_new(3, 0);
  const std::string n1 = path("w5");
  QNTP_doublematrix_tofile(nocols, n1.c_str(), nullptr);
  EXPECT_EQ(slurp(n1), "\n\n\n");
  QNTP_doublematrix_delete(nocols);
}

// ---------------------------------------------------------------- NPY files

TEST_F(MatrixFiles, NpyWriterPadsTheHeaderToSixteen) {
  // The header is filled with spaces and ends in a newline so that the values start at a multiple
  // of 16. Here 10 bytes of preamble, 59 of text and the newline make 70, so 10 spaces bring it to
  // 80; the stored length counts only the 70 after the preamble.
  QNTP_doublematrix *m = QNTP_doublematrix_new(3, 4);
  for (int i = 0; i < 12; ++i) QNTP_doublematrix_getptr(m)[i] = i * 0.5 - 2;
  const std::string p = path("m.npy");
  QNTP_doublematrix_tonpyfile(m, p.c_str());
  const std::string bytes = slurp(p);
  ASSERT_EQ(bytes.size(), 80u + 12 * 8);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
  // The casts keep a byte of 128 or more from turning negative where char is signed.
  EXPECT_EQ(static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8), 70);
  EXPECT_EQ(bytes.substr(10, 70), "{'descr': '<f8', 'fortran_order': False, 'shape': (3, 4), }" +
                                      std::string(10, ' ') + "\n");
  QNTP_doublematrix *back = QNTP_doublematrix_new_fromnpy(p.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->rows, 3);
  EXPECT_EQ(back->cols, 4);
  EXPECT_EQ(items(back), items(m));
  QNTP_doublematrix_delete(back);
  QNTP_doublematrix_delete(m);
}

// The header need not look like the writer's: quotes, spacing, key order and the colon are free,
// and no padding is required. For column-major files the reader reorders the values: 1 to 6 with
// shape (2, 3) fill the columns 1 2, 3 4 and 5 6, so the rows are 1, 3, 5 and 2, 4, 6. The empty
// matrix is followed by six unused values, which do not make it fail.
TEST_F(MatrixFiles, NpyReaderAcceptsWhatTheFormatAllows) {
  const std::vector<double> six{1, 2, 3, 4, 5, 6};
  struct Case { const char *name; std::string text; int rows, cols; std::vector<double> values; };
  const Case cases[] = {
      {"fortran", "{'descr': '<f8', 'fortran_order': True, 'shape': (2, 3), }\n", 2, 3, {1, 3, 5, 2, 4, 6}},
      {"keys in any order", "{'shape': (3, 2), 'fortran_order': False, 'descr': '<f8'}\n", 3, 2, six},
      {"double quotes", "{\"descr\": \"<f8\", \"fortran_order\": FALSE, \"shape\": (1,6)}\n", 1, 6, six},
      {"no colon, tight commas", "{'descr' '<f8', 'fortran_order' false, 'shape' ( 6 ,1 ,)}", 6, 1, six},
      {"any other order word is column-major", "{'descr': '<f8', 'fortran_order': 0, 'shape': (3, 2), }", 3, 2, {1, 4, 2, 5, 3, 6}},
      {"empty matrix", "{'descr': '<f8', 'fortran_order': False, 'shape': (0, 3), }", 0, 3, {}},
  };
  int k = 0;
  for (const Case &c : cases) {
    const std::string p = write("ok" + std::to_string(k++), npy(c.text, six));
    QNTP_doublematrix *m = QNTP_doublematrix_new_fromnpy(p.c_str());
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_EQ(m->rows, c.rows) << c.name;
    EXPECT_EQ(m->cols, c.cols) << c.name;
    EXPECT_EQ(items(m), c.values) << c.name;
    QNTP_doublematrix_delete(m);
  }
}

TEST_F(MatrixFiles, NpyReaderRefusesDamagedAndForeignFiles) {
  const std::vector<double> six{1, 2, 3, 4, 5, 6};
  const std::string good = "{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), }\n";
  const std::string good_file = npy(good, six);
  // A std::string carries its own length, which matters because these files contain zero bytes.
  struct Case { const char *name; std::string bytes; };
  // Header cases keep six values, so that a reader missing the damage would find data to load. The
  // shape 4294967298 is 2^32 + 2: cut to 32 bits it would be 2, and (2, 3) would fit the six
  // values exactly. The largest shape needs about 2^65 bytes, more than a 64-bit size can express.
  // The value case lacks a single byte of 48.
  const Case cases[] = {
      {"empty file", ""},
      {"short magic", std::string("\x93NUM", 4)},
      {"wrong magic", "\x92" + good_file.substr(1)},
      {"version 2", npy(good, six, 2)},
      {"header length 0", npy("", six, 1, 0)},
      {"header longer than the file", npy(good, {}, 1, 60000)},
      {"single precision", npy("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }", six)},
      {"big-endian", npy("{'descr': '>f8', 'fortran_order': False, 'shape': (2, 3), }", six)},
      {"descr case", npy("{'descr': '<F8', 'fortran_order': False, 'shape': (2, 3), }", six)},
      {"one dimension", npy("{'descr': '<f8', 'fortran_order': False, 'shape': (6,), }", six)},
      {"three dimensions", npy("{'descr': '<f8', 'fortran_order': False, 'shape': (1, 2, 3), }", six)},
      {"empty shape", npy("{'descr': '<f8', 'fortran_order': False, 'shape': (), }", six)},
      {"letters in shape", npy("{'descr': '<f8', 'fortran_order': False, 'shape': (2, x), }", six)},
      {"negative shape", npy("{'descr': '<f8', 'fortran_order': False, 'shape': (-2, 3), }", six)},
      {"shape not closed", npy("{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3", six)},
      {"shape without bracket", npy("{'descr': '<f8', 'fortran_order': False, 'shape': 2, }", six)},
      {"no descr", npy("{'fortran_order': False, 'shape': (2, 3), }", six)},
      {"no order", npy("{'descr': '<f8', 'shape': (2, 3), }", six)},
      {"unknown key first", npy("{'kind': 1, 'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), }", six)},
      {"descr not closed", npy("{'descr': '<f8, 'fortran_order': False, 'shape': (2, 3), }", six)},
      {"values cut short", good_file.substr(0, good_file.size() - 1)},
      {"more values than there are", npy("{'descr': '<f8', 'fortran_order': False, 'shape': (3, 3), }", six)},
      {"a size beyond memory", npy("{'descr': '<f8', 'fortran_order': True, 'shape': (2147483647, 2147483647), }", six)},
      {"a size beyond 32 bits", npy("{'descr': '<f8', 'fortran_order': False, 'shape': (4294967298, 3), }", six)},
  };
  int k = 0;
  for (const Case &c : cases) {
    const std::string p = write("bad" + std::to_string(k++), c.bytes);
    QNTP_doublematrix *m = QNTP_doublematrix_new_fromnpy(p.c_str());
    EXPECT_EQ(m, nullptr) << c.name;
    QNTP_doublematrix_delete(m);
  }
  // The unharmed file reads, so the refusals above come from the damage alone.
  const std::string p = write("good", good_file);
  QNTP_doublematrix *m = QNTP_doublematrix_new_fromnpy(p.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(items(m), six);
  QNTP_doublematrix_delete(m);
  EXPECT_EQ(QNTP_doublematrix_new_fromnpy(nullptr), nullptr);
  EXPECT_EQ(QNTP_doublematrix_new_fromnpy(path("missing").c_str()), nullptr);
}

// ---------------------------------------------------------------- packed records

std::string record(int32_t rows, int32_t cols, int32_t count, const std::vector<double> &values) {
  // A record is three 32-bit integers, rows, columns and count, followed by the values, 12 bytes
  // plus 8 per value. The count is passed separately so that a case can make it contradict the
  // shape.
  std::string out(reinterpret_cast<const char *>(&rows), 4);
  out.append(reinterpret_cast<const char *>(&cols), 4);
  out.append(reinterpret_cast<const char *>(&count), 4);
  return out + doubles(values);
}

TEST_F(MatrixFiles, PackedRecordRoundTripsWithAndWithoutSwapping) {
  QNTP_doublematrix *m = QNTP_doublematrix_new(2, 3);
  for (int i = 0; i < 6; ++i) QNTP_doublematrix_getptr(m)[i] = i * 1.25 - 1;
  // 12 header bytes and 6 * 8 value bytes.
  ASSERT_EQ(QNTP_doublematrix_write_sz(m), 60u);
  for (int swap : {0, 1}) {
    std::vector<char> buf(60);
    ASSERT_EQ(QNTP_doublematrix_write(m, buf.data(), swap), buf.data() + 60);
    // A round trip alone would also pass if writer and reader both ignored swap, so the raw bytes
    // are looked at as well.
    const unsigned char first[4] = {static_cast<unsigned char>(buf[0]), static_cast<unsigned char>(buf[1]),
                                    static_cast<unsigned char>(buf[2]), static_cast<unsigned char>(buf[3])};
    // rows = 2: little-endian without swapping, the bytes reversed with it
    EXPECT_EQ(first[swap ? 3 : 0], 2) << swap;
    EXPECT_EQ(first[swap ? 0 : 3], 0) << swap;
    const std::string p = write("rec" + std::to_string(swap), std::string(buf.data(), buf.size()));
    FILE *f = std::fopen(p.c_str(), "rb");
    QNTP_doublematrix *back = nullptr;
    // Success returns the three header integers plus the number of value bytes, here 51.
    EXPECT_EQ(QNTP_doublematrix_read(f, &back, swap), 3 + 8 * 6);
    std::fclose(f);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->rows, 2);
    EXPECT_EQ(back->cols, 3);
    EXPECT_EQ(items(back), items(m));
    QNTP_doublematrix_delete(back);
    QNTP_doublematrix *loaded = QNTPPy_doublematrix_load(p.c_str(), swap);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(items(loaded), items(m));
    QNTP_doublematrix_delete(loaded);
  }
  QNTP_doublematrix_delete(m);
  EXPECT_EQ(QNTPPy_doublematrix_load(path("missing").c_str(), 0), nullptr);
}

TEST_F(MatrixFiles, PackedRecordRefusesCountsTheFileCannotBack) {
  struct Case { const char *name; std::string bytes; };
  // The shape is checked apart from the count: -1 * -2 is 2, which agrees with a count of 2, yet
  // negative rows are refused. 46340 * 46340 is 2147395600, just within 32 bits, so that record is
  // consistent and fails only because the file does not hold its roughly 17 GB of values. The cut
  // header has 10 of its 12 bytes.
  const Case cases[] = {
      {"empty", ""},
      {"header cut short", record(1, 2, 2, {}).substr(0, 10)},
      {"shape disagrees with the count", record(2, 3, 5, {1, 2, 3, 4, 5})},
      {"count beyond the file", record(1, 4, 4, {1, 2})},
      {"huge count", record(46340, 46340, 46340 * 46340, {1})},
      {"negative rows", record(-1, -2, 2, {1, 2})},
      {"negative count", record(0, 0, -1, {})},
  };
  int k = 0;
  for (const Case &c : cases) {
    const std::string p = write("bad" + std::to_string(k++), c.bytes);
    FILE *f = std::fopen(p.c_str(), "rb");
    // Starts as a non-null address, so the null check below proves that the reader resets the
    // pointer on failure.
    QNTP_doublematrix *m = reinterpret_cast<QNTP_doublematrix *>(&k);  // must be overwritten
    EXPECT_EQ(QNTP_doublematrix_read(f, &m, 0), 0) << c.name;
    EXPECT_EQ(m, nullptr) << c.name;
    std::fclose(f);
  }
  QNTP_doublematrix *m = nullptr;
  EXPECT_EQ(QNTP_doublematrix_read(nullptr, &m, 0), 0);
  // An empty record is a sound record.
  const std::string p = write("empty", record(0, 5, 0, {}));
  FILE *f = std::fopen(p.c_str(), "rb");
  // Three header integers and no value bytes: the result stays above 0, which is what sets an
  // empty record apart from a refused one. Its 5 columns survive although there are no rows.
  EXPECT_EQ(QNTP_doublematrix_read(f, &m, 0), 3);
  std::fclose(f);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->cols, 5);
  QNTP_doublematrix_delete(m);
}

TEST_F(MatrixFiles, PackedRecordFromAStreamThatCannotSeek) {
  // A pipe cannot tell its length: the reader grows in bounded pieces and notices the end.
  struct Case { std::string bytes; int64_t expected; };
  // The second record claims a million values but carries three, so the end of the stream is the
  // only sign that it is short.
  const Case cases[] = {{record(2, 2, 4, {1, 2, 3, 4}), 3 + 32},
                        {record(1000, 1000, 1000000, {1, 2, 3}), 0}};
  for (const Case &c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The whole record goes in before anything reads, which works because 44 and 36 bytes fit the
    // pipe's buffer; a record larger than that would block here.
    ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    // Without this the reader would wait for more data on the short record and never see its end.
    close(fds[1]);
    // The stream takes over the read end, so the fclose below also closes the descriptor.
    FILE *f = fdopen(fds[0], "rb");
    QNTP_doublematrix *m = nullptr;
    EXPECT_EQ(QNTP_doublematrix_read(f, &m, 0), c.expected);
    EXPECT_EQ(m != nullptr, c.expected != 0);
    QNTP_doublematrix_delete(m);
    std::fclose(f);
  }
}

}  // namespace
