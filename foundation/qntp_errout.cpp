#include "foundation/qntp_errout.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::mutex sink_lock;
QNTP_errout_sink installed = nullptr;
void *installed_data = nullptr;

// stderr is read at every message: a test or tool may point it elsewhere for a while.
void deliver(const char *text, size_t length) {
  QNTP_errout_sink sink;
  void *data;
  {
    std::lock_guard<std::mutex> hold(sink_lock);
    sink = installed;
    data = installed_data;
  }
  if (sink)
    sink(data, text, length);
  else
    std::fwrite(text, 1, length, stderr);
}

}  // namespace

extern "C" {

void QNTP_errout_set_sink(QNTP_errout_sink sink, void *userdata) {
  std::lock_guard<std::mutex> hold(sink_lock);
  installed = sink;
  installed_data = sink ? userdata : nullptr;
}

int QNTP_errout_printf(const char *format, ...) {
  if (!format) return -1;
  // Most messages are a line; a longer one is formatted again into a buffer of its size.
  char line[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return n;
  }
  if (static_cast<size_t>(n) < sizeof line) {
    va_end(again);
    if (n > 0) deliver(line, static_cast<size_t>(n));
    return n;
  }
  try {
    std::vector<char> text(static_cast<size_t>(n) + 1);
    n = std::vsnprintf(text.data(), text.size(), format, again);
    if (n > 0) deliver(text.data(), static_cast<size_t>(n));
  } catch (...) {
    n = -1;  // no room for the message
  }
  va_end(again);
  return n;
}

void QNTP_errout_write(const char *text, int64_t n) {
  if (!text) return;
  size_t len = n < 0 ? std::strlen(text) : static_cast<size_t>(n);
  if (len) deliver(text, len);
}

}  // extern "C"
