// Abbreviations from outside bytes: the user file's text form and the stored byte form (first
// byte: byte order), each looked up and written back.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "textdata/qntp_abbdict.h"

namespace {

void probe(const QNTP_abbdict *d) {
  int flag = 0;
  for (uint32_t i = 0; i < QNTP_abbdict_sz(d) && i < 8; ++i) {
    const char *w = QNTP_hashstrarray_key(d->map, i);
    if (w) QNTP_abbdict_lookup(d, w, -1, &flag);
  }
  QNTP_abbdict_lookup(d, "Dr", 2, &flag);
  QNTPPy_abbrev_write(d, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string bytes(reinterpret_cast<const char *>(data), size);
  QNTP_abbdict *d = nullptr;
  if (fuzzsupport::with_stream(bytes.data(), bytes.size(), [&](FILE *f) {
        d = QNTP_abbrev_loadcustom(f, size % 2 ? -1 : static_cast<int32_t>(size / 2));
      })) {
    probe(d);
    QNTP_abbdict_delete(d);
  }
  if (size > 0) {
    d = nullptr;
    if (fuzzsupport::with_stream(bytes.data() + 1, bytes.size() - 1,
                                 [&](FILE *g) { d = QNTP_abbrev_load(g, data[0] & 1); })) {
      probe(d);
      QNTP_abbdict_delete(d);
    }
  }
  return 0;
}
