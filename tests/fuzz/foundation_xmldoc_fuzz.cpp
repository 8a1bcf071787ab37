// The document parser on arbitrary bytes: whatever it reads must print to exactly its printed
// length, and the printed text must read again without harm.
#include <stdint.h>
#include <stdlib.h>

#include "foundation/qngen_xmldoc.h"
#include "foundation/qntp_dystr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  QNGEN_xmldoc *doc = QNGEN_xmldoc_new();
  QNGEN_xmldoc_parsestr(doc, reinterpret_cast<const char *>(data), static_cast<uint32_t>(size));
  QNTP_dystr *out = QNTP_dystr_new(nullptr, 0);
  QNGEN_xmldoc_print(doc, out);
  if (QNTP_dystr_sz(out) != QNGEN_xmldoc_printed_length(doc)) abort();
  QNGEN_xmldoc *again = QNGEN_xmldoc_new();
  if (QNTP_dystr_sz(out) > 0) {
    // Parsed texts are stored decoded and printed as they are, so the structure read again may
    // differ; reading it must still be safe.
    QNGEN_xmldoc_parsestr(again, QNTP_dystr_cstr(out), QNTP_dystr_sz(out));
  }
  QNGEN_xmldoc_clear(doc);
  QNGEN_xmldoc_parsestr(doc, reinterpret_cast<const char *>(data), static_cast<uint32_t>(size));
  QNGEN_xmldoc_delete(again);
  QNGEN_xmldoc_delete(doc);
  QNTP_dystr_delete(out);
  return 0;
}
