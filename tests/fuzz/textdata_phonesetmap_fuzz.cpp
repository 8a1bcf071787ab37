// Phone-set map text from outside: parsed, looked up and printed.
#include <cstdint>
#include <string>

#include "textdata/qntp_phonesetmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  QNTP_phonesetmap *m = QNTP_phonesetmap_new(text.data(), static_cast<int64_t>(text.size()));
  if (m) {
    QNTP_phonesetmap_lookup(m, "sil", -1);
    // Both index queries are also asked for 0 and for one past the count, to try the edges of the
    // map.
    for (int32_t i = 0; i <= QNTP_phonesetmap_sz(m) + 1; ++i) {
      QNTP_phonesetmap_phone_idx(m, i);
      QNTP_phonesetmap_val_idx(m, i);
    }
    QNTP_dystr *out = QNTP_dystr_new(nullptr, 0);
    QNTP_phonesetmap_print(m, out);
    QNTP_phonesetmap_printl(m, out);
    QNTP_dystr_delete(out);
  }
  // Stands outside the null test, so the delete is also called when the text was refused and m is
  // null.
  QNTP_phonesetmap_delete(m);
  return 0;
}
