// What most fuzz targets do before they reach their reader: the input as a read-only stream, or
// as a scratch file that readers by path can open.
#ifndef QN_TESTS_FUZZ_FUZZ_SUPPORT_H
#define QN_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/common/qn_test_files.h"

namespace fuzzsupport {

// Hands read a read-only stream over a private copy of the bytes (fmemopen wants a writable
// buffer, and the fuzzer's is not ours to touch) and closes it after; false, with read not
// called, when no stream could be opened.
template <class Read>
bool with_stream(const void *data, size_t size, Read read) {
  std::string copy(static_cast<const char *>(data), size);
  FILE *f = fmemopen(copy.empty() ? nullptr : &copy[0], copy.size(), "rb");
  if (!f) return false;
  read(f);
  std::fclose(f);
  return true;
}

// Replaces the file with the bytes; false when it cannot be opened for writing.
inline bool write_bytes(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return true;
}

}  // namespace fuzzsupport

#endif
