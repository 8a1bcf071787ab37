// The feature manager's part of a voice image: whatever the bytes, the reader reads nothing past
// them, and an architecture it accepts takes no more bytes than there are, writes an image of the
// size it reports and reads that image back to the same architecture.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "unitsel/qndr_featmgr.h"
#include "unitsel/qndr_unitsel_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static QNDR_voice *voice = [] {
    QNDR_voice *v = QNDR_voice_new_empty(0);
    QNDR_voice_set_parts(v, QNDR_unitsel_parts());
    const int32_t values[7] = {1, 0, 0, 0, 0, 0, 0};
    QNDR_voice_set_phone(v, "a", "", "", "", 0, values);
    return v;
  }();
  std::unique_ptr<char[]> img(new char[size ? size : 1]);
  if (size) std::memcpy(img.get(), data, size);
  uint64_t used = 0;
  QNDR_featmgr *m = QNDR_featmgr_new_const(voice, img.get(), size, &used);
  if (!m) return 0;
  if (used > size || used % 4) abort();
  if (m->run_width + 0LL > m->width || m->run_count + m->build_count != m->count) abort();
  std::vector<char> out(QNDR_featmgr_data_sz(m));
  if (QNDR_featmgr_fill_data(m, out.data()) != out.data() + out.size()) abort();
  QNDR_featmgr *again = QNDR_featmgr_new_const(voice, out.data(), out.size(), nullptr);
  if (!again || again->width != m->width || again->count > m->count) abort();
  QNDR_featmgr_delete(again);
  QNDR_featmgr_delete(m);
  return 0;
}
