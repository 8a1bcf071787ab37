// Transcription files come from outside (label files beside a recording). Reading them must stop
// cleanly on any text, and appending to them must find its offset in any text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "audio/qndr_abuf.h"
#include "audio/qndr_waveio.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static qntest::TempFile file("fuzz_trans");
  if (!fuzzsupport::write_bytes(file.path, data, size)) return 0;
  QNDR_abuf *b = QNDR_abuf_new(16000);
  QNDR_abuf_load_trans(b, file.c_str());
  // Every item has a name and a type among the four.
  for (int32_t i = 0; i < QNDR_abuf_trans_sz(b); ++i)
    if (QNDR_abuf_trans_type(QNDR_abuf_get_trans(b, i)) != 0 || !QNDR_abuf_trans_name(QNDR_abuf_get_trans(b, i)))
      abort();
  if (QNDR_abuf_trans_sz(b) > static_cast<int32_t>(size)) abort();
  QNDR_abuf_trans_append(b, "p", 1, 0, 0.0f, 0.1f);
  if (!QNDR_append_phoneme_trans(b, file.c_str())) abort();
  QNDR_abuf_delete(b);
  return 0;
}
