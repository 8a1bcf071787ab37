// Helpers shared by the container suites: temporary files, raw file bytes, containers built
// through the writer, and a byte-swapped copy of a container.
#ifndef QN_TESTS_TEXTDATA_TPDB_FIXTURE_H
#define QN_TESTS_TEXTDATA_TPDB_FIXTURE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/qntp_fixedbuf.h"
#include "tests/common/qn_test_files.h"
#include "textdata/qntp_tpdb.h"

namespace tpdbtest {

using qntest::file_exists;
using qntest::read_file;
using qntest::TempFile;
using qntest::write_file;

inline uint32_t get_u32(const std::string &b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}

inline void put_u32(std::string &b, size_t at, uint32_t v) {
  if (at + 4 <= b.size()) std::memcpy(&b[at], &v, 4);
}

inline uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

using Objects = std::vector<std::pair<std::string, std::string>>;
using Header = std::vector<std::pair<std::string, std::string>>;

// Writes a container of the given objects through the writer and returns its bytes.
inline std::string build(const std::string &path, const Objects &objects,
                         const Header &header = {{"MAJOR_VERSION", "6"},
                                                 {"MINOR_VERSION", "1"},
                                                 {"REVISION_NUMBER", "0"}}) {
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  for (const auto &kv : header)
    QNTP_tpdb_header_setval(db, kv.first.c_str(), -1, kv.second.c_str(), -1);
  for (const auto &o : objects) {
    QNTP_fixedbuf *b = QNTP_fixedbuf_frombytes(o.second.data(), static_cast<uint32_t>(o.second.size()));
    QNTP_tpobj_serialisequeue(db, b, o.first.c_str());
  }
  QNTP_tpdb_write_serial(db, path.c_str());
  QNTP_tpdb_delete(db);
  return read_file(path);
}

// The same container with every size and length word written in the other byte order, as a
// writer on a big-endian machine would have made it.
inline std::string byte_swapped(std::string b) {
  put_u32(b, 25, swap32(get_u32(b, 25)));
  uint32_t h = get_u32(b, 29);
  put_u32(b, 29, swap32(h));
  std::string header = b.substr(33, h);
  size_t at = header.find("MAINDB_SIZE = ");
  uint64_t maindb = std::strtoull(header.c_str() + at + 14, nullptr, 10);
  size_t pos = 33 + h;
  while (pos < 33 + h + maindb) {
    uint32_t len = get_u32(b, pos);
    put_u32(b, pos, swap32(len));
    pos += 4 + len;
  }
  put_u32(b, pos, swap32(get_u32(b, pos)));
  return b;
}

}  // namespace tpdbtest

#endif
