// Every matrix reader on the same bytes: the NPY reader, the text-table reader (with and
// without a skipped line) and the packed-record reader in both byte orders. Whatever the input,
// each must return a matrix whose header matches its storage, or nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/qntp_doublematrix.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void check(QNTP_doublematrix *m) {
  if (!m) return;
  const int64_t n = static_cast<int64_t>(m->rows) * m->cols;
  if (m->rows < 0 || m->cols < 0 || !m->elements || static_cast<int64_t>(m->elements->count) != n)
    std::abort();
  // Touch every item so that a short buffer shows under the sanitizers.
  volatile double sink = 0.0;
  const double *d = QNTP_doublematrix_getptr(m);
  for (int64_t i = 0; i < n; ++i) sink = sink + d[i];
  QNTP_doublematrix_delete(m);
}

const std::string &scratch() {
  static const qntest::TempFile file("fuzz_doublematrix");
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = scratch();
  if (!fuzzsupport::write_bytes(path, data, size)) return 0;

  check(QNTP_doublematrix_new_fromnpy(path.c_str()));
  check(QNTP_doublematrix_new_fromfile(path.c_str()));
  check(QNTP_doublematrix_new_fromfile_skipheader(path.c_str(), 1));
  for (int swap = 0; swap < 2; ++swap) {
    FILE *in = std::fopen(path.c_str(), "rb");
    if (!in) break;
    QNTP_doublematrix *m = nullptr;
    const int64_t got = QNTP_doublematrix_read(in, &m, swap);
    if ((got == 0) != (m == nullptr)) std::abort();
    check(m);
    std::fclose(in);
  }
  std::remove(path.c_str());
  return 0;
}
