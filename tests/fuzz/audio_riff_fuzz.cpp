// Wave files come from outside (files the engine is asked to play, files it appends to). Every
// header the reader accepts must give buffers no larger than the file, and the appenders must
// either refuse a file or leave it one sample block longer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/qndr_abuf.h"
#include "audio/qndr_waveio.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The refusals are printed; the fuzzer does not need to see them.
  static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  static qntest::TempFile file("fuzz_riff");
  if (!fuzzsupport::write_bytes(file.path, data, size)) return 0;
  const int64_t samples_held = static_cast<int64_t>(size);
  for (int mode = 0; mode < 4; ++mode) {
    QNDR_abuf *l = nullptr, *r = nullptr;
    int ok = QNDR_riff_load_stereo(file.c_str(), mode != 1 ? &l : nullptr, mode != 0 ? &r : nullptr, mode == 3);
    if (!ok && (l || r)) abort();
    for (QNDR_abuf *b : {l, r}) {
      if (b && (QNDR_abuf_wav_sz(b) > samples_held || QNDR_abuf_wav_sz(b) < 0)) abort();
      if (b && QNDR_abuf_wav_sz(b) > 0) (void)QNDR_abuf_wav(b, QNDR_abuf_wav_sz(b) - 1);
    }
    QNDR_abuf_delete(l);
    QNDR_abuf_delete(r);
  }
  QNDR_abuf *add = QNDR_abuf_new(16000);
  QNDR_abuf_wav_extend(add, 3);
  add->wav_sz = 3;
  int appended = QNDR_riff_append(add, file.c_str());
  std::string after = qntest::read_file(file.path);
  if (appended ? after.size() != size + 6 : after.size() != size) abort();
  if (!fuzzsupport::write_bytes(file.path, data, size)) return 0;
  appended = QNDR_aiff_append(add, file.c_str());
  after = qntest::read_file(file.path);
  if (appended ? after.size() != size + 6 : after.size() != size) abort();
  QNDR_abuf_delete(add);
  return 0;
}
