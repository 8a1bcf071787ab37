// How the tools read their text: a whole stream (a file or the standard input) into a string.
#ifndef QN_TOOLS_QN_READ_ALL_H
#define QN_TOOLS_QN_READ_ALL_H

#include <cstdio>
#include <string>

namespace qntools {

// Appends everything left in f to out; false when reading failed.
inline bool read_all(FILE *f, std::string &out) {
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return !std::ferror(f);
}

}  // namespace qntools

#endif
