// Stored parameter data bases from outside: read, looked up, and written back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "textdata/qntp_paramdbmgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char *>(data), size);
  for (int swap = 0; swap <= 1; ++swap) {
    // The stream works directly on the memory of bytes, which must stay alive and unresized until
    // fclose. Empty input has already been turned away, so there is a first byte to point at.
    FILE *f = fmemopen(&bytes[0], bytes.size(), "rb");
    if (!f) return 0;
    QNTP_paramdbmgr *mgr = nullptr;
    int64_t got = QNTP_paramdbmgr_read(f, &mgr, swap);
    std::fclose(f);
    if (!mgr) continue;
    // A manager that was handed back must come with a count of bytes read that is above zero and
    // no larger than the input.
    if (got <= 0 || static_cast<uint64_t>(got) > size) std::abort();
    QNTP_paramdbmgr_name(mgr, "htsc");
    for (uint32_t s = 0; s < QNTP_paramdbmgr_sz(mgr); ++s) {
      const QNTP_paramdbset *set = QNTP_paramdbmgr_idx(mgr, s);
      QNTP_paramdbmgr_name(mgr, QNTP_paramdbmgr_idx2name(mgr, s));
      // Runs from 0 to one past the count, so a set of three entries is asked for 0 to 4 and the
      // indices beyond the entries are tried too. The key can therefore be null and is tested
      // before use.
      for (uint32_t i = 0; i <= QNTP_paramdbset_sz(set) + 1; ++i) {
        const char *key = QNTP_paramdbset_lookup_idx(set, i);
        if (key) QNTP_paramdbset_lookup_data(set, key);
        QNTP_doublematrix_numel(QNTP_paramdbset_idx_data(set, i));
      }
    }
    // What was read writes a form that reads back and writes again to the same bytes.
    std::string out(QNTP_paramdbmgr_write_sz(mgr), '\0');
    if (!out.empty()) {
      // The writer returns the end of what it wrote, which must agree exactly with the size
      // announced beforehand.
      char *end = QNTP_paramdbmgr_write(mgr, &out[0], swap);
      if (end != out.data() + out.size()) std::abort();
      FILE *g = fmemopen(&out[0], out.size(), "rb");
      QNTP_paramdbmgr *again = nullptr;
      // Read with the same swap value as it was written; the reader has to use up the whole form,
      // not just accept it.
      if (!g || QNTP_paramdbmgr_read(g, &again, swap) != static_cast<int64_t>(out.size())) std::abort();
      std::fclose(g);
      std::string twice(QNTP_paramdbmgr_write_sz(again), '\0');
      if (twice.size() != out.size()) std::abort();
      QNTP_paramdbmgr_write(again, &twice[0], swap);
      if (twice != out) std::abort();
      QNTP_paramdbmgr_delete(again);
    }
    QNTP_paramdbmgr_delete(mgr);
  }
  return 0;
}
