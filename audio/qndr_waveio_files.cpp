// Opening, closing and appending for the wave-file writers.
#include <unistd.h>

#include <cstdio>

#include "audio/qndr_waveio_internal.h"
#include "foundation/qntp_dump.h"

namespace qn::waveio {

FILE *open_for_writing(const char *path, const char *mode) {
  FILE *f = path ? std::fopen(path, mode) : nullptr;
  if (!f) QNTP_dump_printf("WARN: waveio could not open file: %s\n", path ? path : "");
  return f;
}

int close_checked(FILE *f, bool ok) {
  bool closed = std::fclose(f) == 0;
  return ok && closed ? 1 : 0;
}

int append_then_resize(FILE *f, const uint8_t *bytes, size_t size, const SizeField *fields, int n) {
  // The fields as they were, to put back should the append fail half-way.
  uint8_t old[8][4];
  bool ok = n <= 8;
  for (int i = 0; ok && i < n; ++i)
    ok = std::fseek(f, fields[i].offset, SEEK_SET) == 0 && std::fread(old[i], 1, 4, f) == 4;
  ok = ok && std::fseek(f, 0, SEEK_END) == 0;
  long end = ok ? std::ftell(f) : -1;
  ok = ok && end >= 0;
  // The samples go first: until the sizes are rewritten the file still reads as it was.
  if (ok && size > 0) ok = std::fwrite(bytes, 1, size, f) == size;
  ok = ok && std::fflush(f) == 0;
  for (int i = 0; ok && i < n; ++i)
    ok = std::fseek(f, fields[i].offset, SEEK_SET) == 0 && std::fwrite(fields[i].bytes, 1, 4, f) == 4;
  ok = ok && std::fflush(f) == 0;
  if (!ok && end >= 0) {
    // Undo what got out: the old header describes exactly the old data.
    for (int i = 0; i < n; ++i)
      if (std::fseek(f, fields[i].offset, SEEK_SET) == 0) std::fwrite(old[i], 1, 4, f);
    std::fflush(f);
    int rc = ftruncate(fileno(f), end);
    (void)rc;
  }
  return close_checked(f, ok);
}

}  // namespace qn::waveio
