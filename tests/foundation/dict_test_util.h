// Shared by the dictionary suites: golden files of the reference script and memory streams.
#ifndef QN_TESTS_FOUNDATION_DICT_TEST_UTIL_H
#define QN_TESTS_FOUNDATION_DICT_TEST_UTIL_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/qn_test_files.h"

namespace dicttest {

using Bytes = std::vector<unsigned char>;

// A file that cannot be opened gives an empty result rather than a failure, so it shows only in
// what the caller compares.
inline Bytes golden(const std::string &name) {
  std::ifstream in(std::string(QN_TEST_DATA_DIR) + "/dict/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> golden_lines(const std::string &name) {
  std::ifstream in(std::string(QN_TEST_DATA_DIR) + "/dict/" + name, std::ios::binary);
  std::vector<std::string> lines;
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return lines;
}

// A read-only stream over a copy of the bytes (fmemopen needs a buffer that outlives it).
struct MemFile {
  explicit MemFile(const Bytes &b) : data(b) {
    // An empty input gets one placeholder byte so that data.data() points at real storage, while
    // the stream is still opened with size 0.
    if (data.empty()) data.push_back(0), empty = true;
    f = fmemopen(data.data(), empty ? 0 : data.size(), "rb");
  }
  ~MemFile() {
    if (f) fclose(f);
  }
  long pos() const { return ftell(f); }
  Bytes data;
  bool empty = false;
  FILE *f = nullptr;
};

// Stores v low byte first over existing bytes: 0x01020304 becomes 04 03 02 01. The vector does not
// grow, so at + 4 must not exceed its size.
inline void put32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The process id keeps test processes running side by side apart; within one process the same leaf
// gives the same path.
inline std::string temp_path(const std::string &leaf) {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/qn_dict_test_" + std::to_string(getpid()) +
         "_" + leaf;
}

inline void write_file(const std::string &path, const Bytes &b) {
  qntest::write_file(path, std::string(b.begin(), b.end()));
}

}  // namespace dicttest

#endif
