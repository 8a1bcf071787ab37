// Runs code with QNDR_LOG_LEVEL set and returns what the loggers wrote to the standard error.
#ifndef QN_TESTS_ENGINE_LOG_CAPTURE_H
#define QN_TESTS_ENGINE_LOG_CAPTURE_H

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace qn::test {

class ScopedLogLevel {
 public:
  explicit ScopedLogLevel(const char *value) {
    const char *old = std::getenv("QNDR_LOG_LEVEL");
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv("QNDR_LOG_LEVEL", value, 1);
    else
      unsetenv("QNDR_LOG_LEVEL");
  }
  ~ScopedLogLevel() {
    if (had_)
      setenv("QNDR_LOG_LEVEL", old_.c_str(), 1);
    else
      unsetenv("QNDR_LOG_LEVEL");
  }

 private:
  bool had_;
  std::string old_;
};

template <class F>
std::string capture_log(const char *level, F &&body) {
  ScopedLogLevel scoped(level);
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

// A line as the default pattern writes it: "[logger] [level] message".
inline std::string line_of(const std::string &logger, const std::string &level,
                           const std::string &message) {
  return "[" + logger + "] [" + level + "] " + message + "\n";
}

}  // namespace qn::test

#endif
