// The boundary of the flat network interface: every flat function runs its operation inside
// one of these guards, so that no C++ exception leaves the interface (the failure value is
// returned instead, without a message).
#ifndef QN_DNN_QNDNN_GUARD_H
#define QN_DNN_QNDNN_GUARD_H

#include <stdexcept>
#include <string>

namespace qn::dnn::flat {

template <class R, class F>
R guard(R fail, F &&body) noexcept {
  try {
    return body();
  } catch (...) {
    return fail;
  }
}

template <class F>
void guard_void(F &&body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// A name or text argument; a null one fails the call.
inline std::string text(const char *s) {
  if (!s) throw std::invalid_argument("null text");
  return std::string(s);
}

}  // namespace qn::dnn::flat

#endif
