/*
 * Formats each message into one string, then hands it to the installed hook or, without one, to
 * syslog. One mutex covers both delivery and replacement, so a replaced hook receives nothing
 * after the swap returns.
 */
#include "host/platform/platform_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace qn::gen::platform {

namespace {

std::mutex &hook_lock() {
  static std::mutex m;
  return m;
}

SystemLogHook &hook() {
  static SystemLogHook h;
  return h;
}

}  // namespace

void system_log(int priority, const char *fmt, ...) {
  char small[512];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  if (n < 0) return;
  std::string line;
  if (static_cast<size_t>(n) < sizeof small) {
    line.assign(small, static_cast<size_t>(n));
  } else {
    line.resize(static_cast<size_t>(n) + 1);
    // The first pass used up the argument list, so it is started again.
    va_start(args, fmt);
    std::vsnprintf(&line[0], line.size(), fmt, args);
    va_end(args);
    line.resize(static_cast<size_t>(n));
  }
  std::lock_guard<std::mutex> lk(hook_lock());
  // The hook runs with the lock held and must not log or swap hooks itself.
  if (hook())
    hook()(priority, line);
  else
    syslog(priority, "%s", line.c_str());
}

SystemLogHook set_system_log_hook(SystemLogHook h) {
  std::lock_guard<std::mutex> lk(hook_lock());
  SystemLogHook old = std::move(hook());
  hook() = std::move(h);
  return old;
}

}  // namespace qn::gen::platform
