// Context tables arrive inside data base files. Whatever the payload holds, a table the reader
// accepts answers every lookup from its own entries and writes back to the bytes it was read
// from.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "textdata/qntp_disamctxt.h"
#include "textdata/qntp_tpobj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (int swap = 0; swap < 2; ++swap) {
    QNTP_disamctxt *t = QNTP_disamctxt_frombytes(data, size, swap);
    if (!t) continue;
    int32_t n = static_cast<int32_t>(t->size);
    for (int32_t i = -1; i <= n && i < 40; ++i)
      for (int32_t j = -1; j <= n && j < 40; ++j) (void)QNTP_disamctxt_lookup(t, i, j);
    int64_t want = QNTP_tpobj_disamctxt_write(t, nullptr, swap);
    if (want < 8 || static_cast<uint64_t>(want) > size) abort();
    std::vector<uint8_t> out(static_cast<size_t>(want));
    if (QNTP_tpobj_disamctxt_write(t, out.data(), swap) != 1) abort();
    if (std::memcmp(out.data(), data, out.size()) != 0) abort();
    QNTP_disamctxt_delete(t);
  }
  return 0;
}
