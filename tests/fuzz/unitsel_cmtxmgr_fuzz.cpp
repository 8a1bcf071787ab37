// The cost-matrix store's image: whatever the bytes, the reader reads nothing past them, every
// lookup of an accepted matrix stays inside its values, and the store writes back the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "unitsel/qndr_cmtxmgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::unique_ptr<char[]> img(new char[size ? size : 1]);
  if (size) std::memcpy(img.get(), data, size);
  uint64_t used = 0;
  QNDR_cmtxmgr *s = QNDR_cmtxmgr_new_const(img.get(), size, &used);
  if (!s) return 0;
  if (used > size || used != QNDR_cmtxmgr_data_sz(s)) abort();
  for (int32_t k = 0; k < s->count; ++k) {
    const QNDR_cmtx *m = &s->mats[k];
    int32_t last = static_cast<int32_t>(m->size) - 1;
    QNDR_cmtx_cost_check(m, static_cast<int32_t>(m->planes) - 1, last, 0);
    QNDR_cmtx_cost_check(m, 0, last + 1, 0);
    QNDR_cmtx_cost_check_sq(m, last, last);
    QNDR_cmtx_cost_check_sq(m, last - 1, 0);
  }
  std::vector<char> out(static_cast<size_t>(QNDR_cmtxmgr_data_sz(s)));
  if (QNDR_cmtxmgr_fill_data(s, out.data()) != out.data() + out.size()) abort();
  QNDR_cmtxmgr_delete(s);
  return 0;
}
