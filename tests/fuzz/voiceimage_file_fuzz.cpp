// Voice files: the binary form with its header checks, the headerless forms and the text forms.
// Whatever a file holds, every loader returns a voice or NULL without reading past the file (at
// offset 0, and mapped at offsets 1 and 2 too), and the file check answers one of its six results.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "voiceimage/qndr_voice_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char path[] = "/tmp/qn_fuzz_voicefile_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  bool ok = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  if (ok) {
    int32_t check = QNDR_check_voice(path);
    if (check < 0 || check > 5) abort();
    // Mapped loads at offsets off a 4-byte boundary read the image without its unit audio.
    QNDR_voice *loaded[] = {QNDR_load_voice(path), QNDR_load_voice_offset(path, 0, 1),
                            QNDR_load_voice_offset(path, 1, 1), QNDR_load_voice_offset(path, 2, 1),
                            QNDR_load_voice_emb(path, 0), QNDR_load_voice_emb(path, 1),
                            QNDR_load_voice_headerless(path), QNDR_load_voice_xplatform(path),
                            QNDR_load_voice_xplatform_headerless(path)};
    for (QNDR_voice *v : loaded) QNDR_voice_delete(v);
    QNDR_voice_header_delete(QNDR_load_voice_header(path));
    QNDR_voice_header_delete(QNDR_load_voice_header_xplatform(path));
  }
  unlink(path);
  return 0;
}
