// Outside judges of the audio suites: Debian's python3 (audioop, wave, aifc) and sox, run through
// the shell with their output read back.
#ifndef QN_TESTS_AUDIO_AUDIO_TOOLS_H
#define QN_TESTS_AUDIO_AUDIO_TOOLS_H

#include <sstream>
#include <string>
#include <vector>

#include "audio/qndr_abuf.h"
#include "tests/common/qn_test_files.h"

namespace audiotest {

// An audio buffer freed with the test.
struct Buf {
  QNDR_abuf *b;
  explicit Buf(int32_t rate = 16000) : b(QNDR_abuf_new(rate)) {}
  explicit Buf(QNDR_abuf *p) : b(p) {}
  ~Buf() { QNDR_abuf_delete(b); }
  Buf(const Buf &) = delete;
  Buf &operator=(const Buf &) = delete;
  QNDR_abuf *operator->() const { return b; }
  operator QNDR_abuf *() const { return b; }
};

// Runs a python3 program (given as text, fed through a here-document) and returns its standard
// output; warnings about deprecated modules are silenced.
inline std::string python(const std::string &program, int *status = nullptr) {
  std::string cmd = std::string(QN_PYTHON3) + " -W ignore - <<'QN_PY_EOF'\n" + program + "\nQN_PY_EOF\n";
  return qntest::run_output(cmd, status);
}

// White-space separated integers of a text.
inline std::vector<long> ints(const std::string &text) {
  std::vector<long> out;
  std::istringstream in(text);
  long v;
  while (in >> v) out.push_back(v);
  return out;
}

inline std::string quote(const std::string &path) { return "'" + path + "'"; }

}  // namespace audiotest

#endif
