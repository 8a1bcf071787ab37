// Any bytes through every normal form, whole and check-only: the output must be well-formed UTF-8,
// the reported lengths must fit the input and the output, and normalising the output again must
// change nothing (for inputs and outputs short enough to stay within one segment, since longer
// runs of marks are deliberately cut into pieces).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <utf8proc.h>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_utf8_normalise.h"

namespace {

bool well_formed(const char *s, size_t n, size_t *count) {
  const utf8proc_uint8_t *p = (const utf8proc_uint8_t *)s;
  utf8proc_ssize_t left = (utf8proc_ssize_t)n;
  *count = 0;
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t k = utf8proc_iterate(p, left, &cp);
    if (k <= 0) return false;
    p += k;
    left -= k;
    ++*count;
  }
  return true;
}

int32_t call(int form, const char *text, QNTP_dystr *out, int32_t *len, int complete) {
  int compat = form >= 2;
  return form % 2 == 0 ? QNTP_utf8_normalise_composed(text, out, len, compat, complete)
                       : QNTP_utf8_normalise_decomposed(text, out, len, compat, complete);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  // An exact-size heap copy, so that any read past the input is caught by the sanitizers.
  char *text = (char *)std::malloc(size ? size : 1);
  if (size) std::memcpy(text, data, size);
  QNTP_dystr *out = QNTP_dystr_new(NULL, 0);
  QNTP_dystr *again = QNTP_dystr_new(NULL, 0);
  for (int form = 0; form < 4; ++form) {
    for (int complete = 0; complete < 2; ++complete) {
      int32_t len = (int32_t)size;
      int32_t written = call(form, text, out, &len, complete);
      size_t count = 0;
      if (written != (int32_t)QNTP_dystr_sz(out) || len < 0 || len > (int32_t)size ||
          (complete && len != (int32_t)size) ||
          !well_formed(QNTP_dystr_cstr(out), QNTP_dystr_sz(out), &count))
        std::abort();
      if (!complete) {
        // Check-only output is the unchanged prefix that it reports.
        if (written != len || std::memcmp(QNTP_dystr_cstr(out), text, (size_t)len) != 0)
          std::abort();
        continue;
      }
      if (size > 32 || count > 32) continue;
      std::string first(QNTP_dystr_cstr(out), QNTP_dystr_sz(out));
      int32_t len2 = (int32_t)first.size();
      call(form, first.data(), again, &len2, 1);
      if (std::string(QNTP_dystr_cstr(again), QNTP_dystr_sz(again)) != first) std::abort();
    }
  }
  QNTP_dystr_delete(again);
  QNTP_dystr_delete(out);
  std::free(text);
  return 0;
}
