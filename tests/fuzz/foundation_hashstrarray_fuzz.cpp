// Word-to-strings maps come from data base files (stored form) and from user text files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/qntp_hashstrarray.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// strict: every key must find itself again, which holds for maps built from text; a damaged
// stored map may misplace a word, and then only its safety is checked.
void walk(const QNTP_hashstrarray *m, bool strict) {
  uint32_t n = QNTP_hashstrarray_sz(m);
  for (uint32_t i = 0; i < n; ++i) {
    const char *k = QNTP_hashstrarray_key(m, i);
    const char *v = QNTP_hashstrarray_entry(m, i);
    if (!k || !v) abort();
    if (strict && QNTP_hashstrarray_lookup(m, k, -1) != v) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  for (int swap = 0; swap < 2; ++swap) {
    QNTP_hashstrarray *m = nullptr;
    if (!fuzzsupport::with_stream(data, size, [&](FILE *f) { QNTP_hashstrarray_read(f, &m, swap); })) return 0;
    if (m) walk(m, false);
    QNTP_hashstrarray_delete(m);
  }
  std::string text(reinterpret_cast<const char *>(data), size);
  QNTP_hashstrarray *m = QNTP_deserialise_hashstrarray(text.c_str());
  if (!m) abort();
  walk(m, true);
  std::vector<char> out(QNTP_hashstrarray_write_sz(m));
  QNTP_hashstrarray_write(m, out.data(), 0);
  QNTP_hashstrarray_delete(m);
  return 0;
}
