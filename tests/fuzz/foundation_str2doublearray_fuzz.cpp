// Named double arrays carry network parameters inside data base objects and as files of their own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/qntp_str2doublearray.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  for (int swap = 0; swap < 2; ++swap) {
    QNTP_str2doublearray *t = nullptr;
    int64_t got = 0;
    // The lambda fills both t and got by reference. A stream that cannot be set up ends the whole
    // run, not just this byte order.
    if (!fuzzsupport::with_stream(data, size, [&](FILE *f) { got = QNTP_str2doublearray_read(f, &t, swap); }))
      return 0;
    if (!t) {
      if (got != 0) abort();
      continue;
    }
    uint32_t n = QNTP_str2doublearray_nrkeys(t);
    // Keys count from 1, so n itself is a valid index.
    for (uint32_t i = 1; i <= n; ++i) {
      const char *k = QNTP_str2doublearray_key(t, i);
      if (!k || !QNTP_str2doublearray_val(t, i)) abort();
      QNTP_str2doublearray_lookup(t, k, -1);
    }
    // Sized exactly to what the table announces, so a writer that goes beyond it leaves the
    // buffer.
    std::vector<char> out(QNTP_str2doublearray_write_sz(t));
    QNTP_str2doublearray_write(t, out.data(), swap);
    QNTP_str2doublearray_delete(t);
  }
  return 0;
}
