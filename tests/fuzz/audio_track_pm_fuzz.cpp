// Pitch-mark files come from outside. Whatever their times, the marks made must stay ascending
// inside the wave and their number bounded by it, with one label per mark.
#include <cstdint>
#include <cstdlib>

#include "audio/qndr_track.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static qntest::TempFile file("fuzz_pm");
  if (!fuzzsupport::write_bytes(file.path, data, size)) return 0;
  const int32_t samples = 4000;
  QNDR_track *t = QNDR_track_new(1, 1);
  if (QNDR_track_load_pm(t, file.c_str(), 16000, samples, 0.02f, 0.005f)) {
    uint32_t n = QNTP_intarray_sz(t->marks);
    if (n == 0 || n > 2 * static_cast<uint32_t>(samples) + 2) abort();
    if (QNDR_track_label_sz(t) != static_cast<int32_t>(n)) abort();
    for (uint32_t i = 0; i < n; ++i) {
      int32_t m = QNTP_intarray_idx(t->marks, i);
      if (m < 0 || m > samples || (i > 0 && m < QNTP_intarray_idx(t->marks, i - 1))) abort();
    }
    QNDR_track_truncate(t, 100);
    QNDR_track_pad(t, 10);
  }
  QNDR_track_delete(t);
  return 0;
}
