// Helpers of the engine suites: the built US English data base, engines with text-only voices
// on it, and the engine's own records (the suites look inside them).
#ifndef QN_TESTS_ENGINE_ENGINE_FIXTURE_H
#define QN_TESTS_ENGINE_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "engine/qndren_channel.h"
#include "engine/qndren_engine.h"
#include "engine/qndren_internal.h"
#include "engine/qndren_voice.h"
#include "tests/common/qn_test_files.h"

namespace enginetest {

inline std::string en_tpdb() {
#ifdef QN_EN_TPDB
  return QN_EN_TPDB;
#else
  return std::string();
#endif
}

#define QN_REQUIRE_EN_TPDB()                                                   \
  do {                                                                         \
    if (enginetest::en_tpdb().empty() || !qntest::file_exists(enginetest::en_tpdb())) \
      GTEST_SKIP() << "the US English data base is not built";                 \
  } while (0)

// The same file under another spelling of its path: another identity for the voice manager.
inline std::string other_spelling(const std::string &path, int n = 1) {
  std::string out = path;
  std::string::size_type slash = out.rfind('/');
  if (slash == std::string::npos) return "./" + out;
  for (int i = 0; i < n; ++i) out.insert(slash, "/.");
  return out;
}

// Text-only load type.
constexpr int32_t TP_ONLY = 4;

}  // namespace enginetest

#endif
