#include "foundation/qntp_dump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {

// stdout is read at every call: a test or tool may point it elsewhere for a while.
int QNTP_dump_printf(const char *format, ...) {
  if (!format) return -1;
  va_list args;
  va_start(args, format);
  int n = std::vfprintf(stdout, format, args);
  va_end(args);
  return n;
}

void QNTP_dump_write(const char *text, int64_t n) {
  if (!text) return;
  size_t len = n < 0 ? std::strlen(text) : static_cast<size_t>(n);
  if (len) std::fwrite(text, 1, len, stdout);
}

void QNTP_dump_flush(void) { std::fflush(stdout); }

}  // extern "C"
