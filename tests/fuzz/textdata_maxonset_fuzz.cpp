// Maximum-onset data from outside bytes: the stored form (both byte orders) and the text form,
// each then used to syllabify a few words.
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "textdata/qntp_maxonset.h"

static void use(const QNTP_maxonset *m) {
  if (!m) return;
  QNTP_phonearray *a = QNTP_phonearray_new();
  QNTP_phone_add_pron(a, "s t r ey1 . n jh ax0 +");
  QNTP_phone_add_pron(a, "+ a i . t r a");
  QNTP_maxonset_syllabify(m, nullptr, a);
  QNTP_phonearray_delete(a);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string bytes(reinterpret_cast<const char *>(data), size);
  for (int swap = 0; swap <= 1 && size > 0; ++swap) {
    QNTP_maxonset *m = nullptr;
    if (!fuzzsupport::with_stream(bytes.data(), bytes.size(), [&](FILE *f) { m = QNTP_maxonset_load(f, swap); }))
      break;
    use(m);
    QNTP_maxonset_delete(m);
  }
  QNTP_maxonset *t = QNTP_deserialise_maxonset(bytes.c_str());
  use(t);
  QNTP_maxonset_delete(t);
  return 0;
}
