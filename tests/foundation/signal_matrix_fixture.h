// Small helpers for the signal suites: vectors from literals, values back as std::vector, and
// owning handles so a failed assertion leaks nothing.
#ifndef QN_TESTS_FOUNDATION_SIGNAL_MATRIX_FIXTURE_H
#define QN_TESTS_FOUNDATION_SIGNAL_MATRIX_FIXTURE_H

#include <initializer_list>
#include <memory>
#include <vector>

#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_doublevector.h"

namespace qn_test {

struct MatrixDeleter {
  void operator()(QNTP_doublematrix *m) const { QNTP_doublematrix_delete(m); }
};
using Matrix = std::unique_ptr<QNTP_doublematrix, MatrixDeleter>;

// Fills storage in its flat order and stops at the shorter of the two lengths: matrix(2, 2, {1, 2,
// 3}) writes three elements and leaves the fourth as the constructor made it. Surplus values are
// dropped. The cast makes the product a size_t, so it is not computed in int.
inline Matrix matrix(int rows, int cols, const std::vector<double> &values = {}) {
  Matrix m(QNTP_doublematrix_new(rows, cols));
  double *p = QNTP_doublematrix_getptr(m.get());
  for (size_t i = 0; i < values.size() && i < static_cast<size_t>(rows) * cols; ++i) p[i] = values[i];
  return m;
}

inline Matrix row(const std::vector<double> &values) {
  return matrix(1, static_cast<int>(values.size()), values);
}

// n must not be negative, because the cast would turn it into a huge length.
inline Matrix filled_row(int n, double v) { return row(std::vector<double>(static_cast<size_t>(n), v)); }

// Returns a copy, so the result stays valid after the matrix is deleted.
inline std::vector<double> values(const QNTP_doublematrix *m) {
  const double *p = QNTP_doublematrix_getptr(m);
  return std::vector<double>(p, p + m->elements->count);
}

// Both ends are included: range(2, 5) gives 2, 3, 4, 5. The result is empty when from is greater
// than to.
inline std::vector<double> range(int from, int to) {
  std::vector<double> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

}  // namespace qn_test

#endif
