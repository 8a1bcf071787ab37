// Interface descriptions from outside bytes: parsed, listed and queried symbol by symbol.
#include <cstdint>
#include <cstdlib>

#include "dnn/dnn_interface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qn::dnn::Interface iface;
  bool ok = iface.parse(reinterpret_cast<const char *>(data), size);
  if (ok != iface.loaded()) abort();
  QNTP_dystr *out = QNTP_dystr_new(nullptr, 0);
  iface.print(out);
  iface.printl(out);
  for (int i = 0; i < iface.no_inputs() + iface.no_outputs(); ++i) {
    const qn::dnn::Symbol *s = i < iface.no_inputs() ? iface.input(i) : iface.output(i - iface.no_inputs());
    if (!s) abort();
    s->print(out);
    s->printl(out);
    const QNTP_intarray *c = s->collection_varidx("phone");
    for (uint32_t k = 0; k < QNTP_intarray_sz(c); ++k)
      if (QNTP_intarray_idx(c, k) < 0 || static_cast<size_t>(QNTP_intarray_idx(c, k)) >= s->vars().size()) abort();
  }
  QNTP_dystr_delete(out);
  // A second parse of the same interface starts afresh.
  iface.parse(reinterpret_cast<const char *>(data), size);
  return 0;
}
