// Raw little-endian float32 files, the form in which the reference tools hand arrays to the
// outside judges (SPTK reads and writes nothing else) and get them back.
#ifndef QN_TESTS_COMMON_QN_RAW_FLOATS_H
#define QN_TESTS_COMMON_QN_RAW_FLOATS_H

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qntest {

// Every whole float of the file; a file that cannot be read ends the program with status 2.
inline std::vector<float> read_floats(const char *path) {
  std::vector<float> v;
  FILE *f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(2);
  }
  float x;
  while (std::fread(&x, sizeof x, 1, f) == 1) v.push_back(x);
  std::fclose(f);
  return v;
}

// Writes the values as they are (float32 or int32); a failed write ends the program with 2.
template <class T>
void write_values(const char *path, const std::vector<T> &v) {
  FILE *f = std::fopen(path, "wb");
  if (!f || std::fwrite(v.data(), sizeof(T), v.size(), f) != v.size()) {
    std::fprintf(stderr, "cannot write %s\n", path);
    std::exit(2);
  }
  std::fclose(f);
}

}  // namespace qntest

#endif
