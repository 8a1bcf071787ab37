// Plain matrices for the matrix suites: one made from a row-by-row list of values, and the
// values of one read back in storage order.
#ifndef QN_TESTS_FOUNDATION_DOUBLEMATRIX_TEST_UTIL_H
#define QN_TESTS_FOUNDATION_DOUBLEMATRIX_TEST_UTIL_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "foundation/qntp_doublematrix.h"

namespace dmtest {

// A matrix of the given shape holding the values row by row; the caller deletes it.
inline QNTP_doublematrix *mat(int32_t rows, int32_t cols, std::initializer_list<double> values = {}) {
  QNTP_doublematrix *m = QNTP_doublematrix_new(rows, cols);
  double *d = QNTP_doublematrix_getptr(m);
  size_t i = 0;
  for (double v : values) d[i++] = v;
  return m;
}

inline std::vector<double> items(const QNTP_doublematrix *m) {
  const double *d = QNTP_doublematrix_getptr(m);
  return std::vector<double>(d, d + QNTP_doublematrix_numel(m));
}

}  // namespace dmtest

#endif
