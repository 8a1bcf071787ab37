// Stored rule sets from outside bytes: read, queried and written again; and the same bytes as
// rule XML.
//
// The stored seeds hold no compiled pattern: a pattern block is the pattern library's own
// compiled code, which the reader can check only at its edges (magic word, byte order, size,
// name table, table pointer). Code damaged inside a block that passes those checks is beyond
// what any reader of such blocks can see, so mutating it would only find the library's own
// trust in its code. Patterns reach this target through the rule XML seed instead, and random
// blocks through mutated counts, which the checks must refuse.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "textdata/qntp_nrules.h"
#include "textdata/qntp_tpobj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> bytes(data, data + size);
  if (bytes.empty()) bytes.push_back(0);
  for (int swap = 0; swap < 2; ++swap) {
    FILE *f = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f) return 0;
    QNTP_nrules *rs = QNTP_nrules_read(f, swap);
    std::fclose(f);
    if (!rs) continue;
    int ov[QNTP_NRULES_OVECTOR];
    for (uint32_t i = 1; i <= QNTP_dict_size(rs->rgx_names); ++i) {
      const char *name = QNTP_dict_lookup_index(rs->rgx_names, static_cast<int32_t>(i));
      QNTP_nrules_rgx(rs, name, -1, "abc 123", -1, ov);
      QNTP_dystrarray *out = QNTP_dystrarray_new(0);
      std::string comp = std::string("R:") + name;
      QNTP_nrules_apply_component(rs, nullptr, comp.c_str(), ov, out, nullptr, "x-y 1");
      QNTP_dystrarray_delete(out);
    }
    QNTP_nrules_lkp(rs, "a", -1, "b", -1);
    int64_t n = QNTP_tpobj_nrules_write(rs, nullptr, swap);
    if (n > 0 && n < (1 << 24)) {
      std::vector<char> again(static_cast<size_t>(n));
      QNTP_tpobj_nrules_write(rs, again.data(), swap);
    }
    QNTP_nrules_delete(rs);
  }
  std::string text(reinterpret_cast<const char *>(data), size);
  QNTP_nrules_delete(QNTP_deserialise_nrules(nullptr, text.c_str()));
  return 0;
}
