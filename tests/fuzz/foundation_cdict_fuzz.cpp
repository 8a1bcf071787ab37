// Compact dictionaries arrive in voice and data base files. A block the reader accepts must be
// safe to search in place, and must write back as exactly the bytes it was read from.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/qntp_cdict.h"
#include "foundation/qntp_dict.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  for (int swap = 0; swap < 2; ++swap) {
    QNTP_dict *d = nullptr;
    int64_t got = 0;
    long used = 0;
    if (!fuzzsupport::with_stream(data, size, [&](FILE *f) {
          got = QNTP_dict_read(f, &d, swap);
          used = ftell(f);
        }))
      return 0;
    if (!d) {
      if (got != 0) abort();
      continue;
    }
    uint32_t n = QNTP_dict_size(d);
    for (uint32_t i = 0; i <= n + 1; ++i) {
      const char *w = QNTP_dict_lookup_index(d, static_cast<int32_t>(i));
      // A damaged file may place a word in the wrong bucket or twice, so a lookup may miss, but it
      // never answers an index the dictionary does not have.
      int32_t back = QNTP_dict_lookup_word(d, w, static_cast<int32_t>(strlen(w)));
      if (back < 0 || static_cast<uint32_t>(back) > n) abort();
    }
    QNTP_dict_lookup_word(d, reinterpret_cast<const char *>(data), static_cast<int32_t>(size > 300 ? 300 : size));
    std::vector<char> out(QNTP_dict_write_sz(d));
    char *end = QNTP_dict_write(d, out.data(), swap);
    if (end != out.data() + out.size() || static_cast<long>(out.size()) != used ||
        memcmp(out.data(), data, out.size()) != 0)
      abort();
    QNTP_dict_delete(d);
  }
  return 0;
}
