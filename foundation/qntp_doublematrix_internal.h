// Helpers shared by the sources of the matrix family; not part of its interface.
#ifndef QN_FOUNDATION_QNTP_DOUBLEMATRIX_INTERNAL_H
#define QN_FOUNDATION_QNTP_DOUBLEMATRIX_INTERNAL_H

#include <stdint.h>

#include "foundation/qntp_doublematrix.h"

static inline double *qn_mat_data(const QNTP_doublematrix *m) {
  return m && m->elements ? static_cast<double *>(m->elements->data) : nullptr;
}

static inline int64_t qn_mat_count(const QNTP_doublematrix *m) {
  return m && m->elements ? static_cast<int64_t>(m->elements->count) : 0;
}

// The storage really holds rows x cols items (possibly none), so that every position of the
// shape can be read; the accessors use this where the safe forms use checkmem.
static inline bool qn_mat_storage_ok(const QNTP_doublematrix *m) {
  if (!m || !m->elements || m->rows < 0 || m->cols < 0) return false;
  const int64_t n = static_cast<int64_t>(m->rows) * m->cols;
  return static_cast<int64_t>(m->elements->count) == n && (n == 0 || m->elements->data);
}

// Two matrices whose item ranges overlap in memory.
static inline bool qn_mat_overlap(const QNTP_doublematrix *a, const QNTP_doublematrix *b) {
  const double *pa = qn_mat_data(a), *pb = qn_mat_data(b);
  if (!pa || !pb) return false;
  const double *ea = pa + qn_mat_count(a), *eb = pb + qn_mat_count(b);
  return pa < eb && pb < ea;
}

// The product kernel of the given lane width (1: AVX2 where the processor has it, 0: the
// baseline one), for tests that compare the two; both must give the same bits.
void qn_mat_product_kernel(int wide, const double *A, const double *B, double *C, int64_t m,
                           int64_t k, int64_t n);

#endif
