// Abbreviations from outside bytes: the user file's text form and the stored byte form (first
// byte: byte order), each looked up and written back.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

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
  FILE *f = fmemopen(bytes.empty() ? nullptr : &bytes[0], bytes.size(), "rb");
  if (f) {
    QNTP_abbdict *d = QNTP_abbrev_loadcustom(f, size % 2 ? -1 : static_cast<int32_t>(size / 2));
    std::fclose(f);
    probe(d);
    QNTP_abbdict_delete(d);
  }
  if (size > 0) {
    std::string stored = bytes.substr(1);
    FILE *g = fmemopen(stored.empty() ? nullptr : &stored[0], stored.size(), "rb");
    if (g) {
      QNTP_abbdict *d = QNTP_abbrev_load(g, data[0] & 1);
      std::fclose(g);
      probe(d);
      QNTP_abbdict_delete(d);
    }
  }
  return 0;
}
