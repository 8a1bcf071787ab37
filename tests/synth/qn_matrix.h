// A double matrix that a suite fills and reads by position and frees when it goes.
#ifndef QN_TESTS_SYNTH_QN_MATRIX_H
#define QN_TESTS_SYNTH_QN_MATRIX_H

#include "foundation/qntp_doublematrix.h"

namespace qntest {

struct M {
  QNTP_doublematrix *m;
  M(int32_t rows, int32_t cols, double fill = 0.0) : m(QNTP_doublematrix_new(rows, cols)) { QNTP_doublematrix_fill(m, fill); }
  ~M() { QNTP_doublematrix_delete(m); }
  M(const M &) = delete;
  M &operator=(const M &) = delete;
  operator QNTP_doublematrix *() const { return m; }
  double at(int32_t r, int32_t c = 0) const { return QNTP_doublematrix_get(m, r, c); }
  void set(int32_t r, int32_t c, double v) { QNTP_doublematrix_set(m, r, c, v); }
};

}  // namespace qntest

#endif
