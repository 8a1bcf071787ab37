// Phrase-break tables and phrasing rule tables from outside bytes: stored forms (both byte
// orders) and text forms, each then asked for breaks and scores.
#include <cstdint>
#include <cstdio>
#include <string>

#include "textdata/qntp_pbreak.h"
#include "textdata/qntp_prules.h"

static void use(QNTP_pbreak *t, QNTP_prules *r) {
  int32_t s = 0, tm = 0;
  QNTP_prules_get_break(t, "DEFAULT", -1, 1, 0, 0, &s, &tm);
  QNTP_prules_punc_break(t, ",\").", "(\"", &s, &tm);
  QNTP_prules_get_prule(r, "nn_vb");
  if (t) QNTP_pbreak_add_text(t, "DEFAULT 1 0.1 1 0.1\n", -1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string bytes(reinterpret_cast<const char *>(data), size);
  for (int swap = 0; swap <= 1 && size > 0; ++swap) {
    FILE *f = fmemopen(&bytes[0], bytes.size(), "rb");
    if (!f) break;
    QNTP_pbreak *t = QNTP_pbreak_load(f, swap);
    std::rewind(f);
    QNTP_prules *r = QNTP_prules_load(f, swap);
    std::fclose(f);
    use(t, r);
    QNTP_pbreak_delete(t);
    QNTP_prules_delete(r);
  }
  QNTP_pbreak *t = QNTP_deserialise_pbreak(bytes.c_str());
  QNTP_prules *r = QNTP_deserialise_prules(bytes.c_str());
  use(t, r);
  QNTP_pbreak_delete(t);
  QNTP_prules_delete(r);
  return 0;
}
