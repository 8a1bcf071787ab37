// The compressed lookup table from outside bytes: the first byte chooses the byte order, the rest
// is a stored form. A table that reads is looked up, continued and walked.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "textdata/qntp_complkp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  uint32_t swap = data[0] & 1u;
  std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  QNTP_complkp *t = nullptr;
  if (!fuzzsupport::with_stream(bytes.data(), bytes.size(), [&](FILE *f) {
        t = QNTP_complkp_read_check(f, swap, (data[0] & 2u) ? -1 : static_cast<int64_t>(bytes.size()));
      }))
    return 0;
  if (!t) return 0;
  QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(QNTP_complkp_bufsz(t));
  // Every key the walk finds is looked up again with all its entries; a few made-up words too.
  std::string keys[8];
  int n = 0;
  c->cursor = 0;
  for (int steps = 0; c->cursor >= 0 && steps < 100000; ++steps)
    if (QNTP_complkp_lookup(t, nullptr, 0, c) && n < 8) keys[n++] = c->buffer;
  const char *extra[] = {"a", "ab", "zzzz", "\xff"};
  for (int i = 0; i < n + 4; ++i) {
    const std::string w = i < n ? keys[i] : extra[i - n];
    if (w.empty()) continue;
    c->cursor = -1;
    for (int k = 0; k < 300 && QNTP_complkp_lookup(t, w.c_str(), static_cast<int32_t>(w.size()), c); ++k) {
    }
  }
  // A context that is too small, and cursors anywhere.
  QNTP_complkp_lkp *small = QNTP_complkp_lkp_new(3);
  for (int32_t cur : {0, 1, 2, static_cast<int32_t>(t->blobsz) - 1, static_cast<int32_t>(t->blobsz)}) {
    small->cursor = cur;
    QNTP_complkp_lookup(t, "ab", 2, small);
    c->cursor = cur;
    QNTP_complkp_lookup(t, nullptr, 0, c);
  }
  QNTP_complkp_lkp_delete(small);
  QNTP_complkp_lkp_delete(c);
  QNTP_complkp_delete(t);
  return 0;
}
