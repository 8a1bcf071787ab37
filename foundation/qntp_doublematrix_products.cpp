// Matrix and vector products. Every product element is a sum that starts at 0.0 and adds its
// terms in index order; the matrix product gets its speed from computing a tile of outputs at
// once (each with its own accumulator), never from splitting or reordering one sum.
#include <cstring>

#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_doublematrix_internal.h"
#include "foundation/qntp_doublevector.h"

namespace {

typedef double v4d __attribute__((vector_size(32)));
typedef double v4du __attribute__((vector_size(32), aligned(8)));

// C (i0 .. i0 + R - 1, j0 .. j0 + 4V - 1), R x V accumulators of four lanes: every lane is one
// output with its own sum over l in increasing order, exactly the scalar sum. Eight
// accumulators keep the adder busy while each waits for its previous addition.
template <int R, int V>
__attribute__((always_inline)) inline void tile(const double *A, const double *B, double *C,
                                                int64_t k, int64_t n, int64_t i0, int64_t j0) {
  v4d acc[R][V];
  for (int r = 0; r < R; ++r)
    for (int q = 0; q < V; ++q) acc[r][q] = v4d{0.0, 0.0, 0.0, 0.0};
  const double *b = B + j0;
  for (int64_t l = 0; l < k; ++l, b += n) {
    v4d bv[V];
    for (int q = 0; q < V; ++q) bv[q] = *reinterpret_cast<const v4du *>(b + 4 * q);
    for (int r = 0; r < R; ++r) {
      const double a = A[(i0 + r) * k + l];
      for (int q = 0; q < V; ++q) acc[r][q] += a * bv[q];
    }
  }
  for (int r = 0; r < R; ++r)
    for (int q = 0; q < V; ++q) *reinterpret_cast<v4du *>(C + (i0 + r) * n + j0 + 4 * q) = acc[r][q];
}

__attribute__((always_inline)) inline double one(const double *A, const double *B, int64_t k,
                                                 int64_t n, int64_t i, int64_t j) {
  double sum = 0.0;
  for (int64_t l = 0; l < k; ++l) sum += A[i * k + l] * B[l * n + j];
  return sum;
}

__attribute__((always_inline)) inline void product_body(const double *A, const double *B,
                                                        double *C, int64_t m, int64_t k,
                                                        int64_t n) {
  // Blocks of four rows by eight columns; the rows left over go one at a time, 32 columns
  // wide while they can; the columns left over are plain sums. Only the order in which whole
  // outputs are computed changes, never the order of the terms of one output.
  const int64_t n8 = n - n % 8, n32 = n - n % 32;
  const int64_t m4 = m - m % 4;
  // Column panels outside, so that one k x 8 panel of B stays in cache for every row block.
  for (int64_t j = 0; j < n8; j += 8)
    for (int64_t i = 0; i < m4; i += 4) tile<4, 2>(A, B, C, k, n, i, j);
  for (int64_t i = m4; i < m; ++i) {
    for (int64_t j = 0; j < n32; j += 32) tile<1, 8>(A, B, C, k, n, i, j);
    for (int64_t j = n32; j < n8; j += 8) tile<1, 2>(A, B, C, k, n, i, j);
  }
  for (int64_t r = 0; r < m; ++r)
    for (int64_t j = n8; j < n; ++j) C[r * n + j] = one(A, B, k, n, r, j);
}

// The same source compiled twice; AVX2 only widens the lanes. FMA is not enabled for it (and
// contraction is off), so both variants round every product and every addition on its own and
// give identical bits.
__attribute__((target("avx2"))) void product_avx2(const double *A, const double *B, double *C,
                                                   int64_t m, int64_t k, int64_t n) {
  product_body(A, B, C, m, k, n);
}

void product_base(const double *A, const double *B, double *C, int64_t m, int64_t k, int64_t n) {
  product_body(A, B, C, m, k, n);
}

using ProductFn = void (*)(const double *, const double *, double *, int64_t, int64_t, int64_t);

ProductFn choose_product() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? product_avx2 : product_base;
}

// Chosen on first use, so that a product run from another static initialiser is safe too.
ProductFn product_kernel() {
  static const ProductFn chosen = choose_product();
  return chosen;
}

bool product_args(const QNTP_doublematrix *A, const QNTP_doublematrix *B,
                  const QNTP_doublematrix *C) {
  if (!_QNTP_doublematrix_checkmem(A) || !_QNTP_doublematrix_checkmem(B) ||
      !_QNTP_doublematrix_checkmem(C))
    return false;
  if (C->rows != A->rows || C->cols != B->cols || A->cols != B->rows) return false;
  // An output over a factor's storage would be read after it was overwritten.
  return !qn_mat_overlap(C, A) && !qn_mat_overlap(C, B);
}

}  // namespace

void qn_mat_product_kernel(int wide, const double *A, const double *B, double *C, int64_t m,
                           int64_t k, int64_t n) {
  (wide && choose_product() == product_avx2 ? product_avx2 : product_base)(A, B, C, m, k, n);
}

extern "C" {

int QNTP_doublematrix_multiply_naive_unsafe(const QNTP_doublematrix *A, const QNTP_doublematrix *B,
                                            QNTP_doublematrix *C) {
  const int64_t m = A->rows, k = A->cols, n = B->cols;
  if (n < 1 || m < 1) return 1;
  double *c = qn_mat_data(C);
  if (k < 1) {
    std::memset(c, 0, static_cast<size_t>(m * n) * sizeof(double));
    return 1;
  }
  product_kernel()(qn_mat_data(A), qn_mat_data(B), c, m, k, n);
  return 1;
}

int QNTP_doublematrix_multiply_naive(const QNTP_doublematrix *A, const QNTP_doublematrix *B,
                                     QNTP_doublematrix *C) {
  if (!product_args(A, B, C)) return 0;
  return QNTP_doublematrix_multiply_naive_unsafe(A, B, C);
}

int QNTP_doublematrix_multiply_2x2_unsafe(const QNTP_doublematrix *A, const QNTP_doublematrix *B,
                                          QNTP_doublematrix *C) {
  const double *a = qn_mat_data(A), *b = qn_mat_data(B);
  double *c = qn_mat_data(C);
  // Each product rounded on its own and the two added once: no 0.0 start, so only the sign of
  // a zero result can differ from the general algorithm.
  const double c00 = a[0] * b[0] + a[1] * b[2];
  const double c01 = a[0] * b[1] + a[1] * b[3];
  const double c10 = a[2] * b[0] + a[3] * b[2];
  const double c11 = a[2] * b[1] + a[3] * b[3];
  c[0] = c00;
  c[1] = c01;
  c[2] = c10;
  c[3] = c11;
  return 1;
}

int QNTP_doublematrix_multiply_2x2(const QNTP_doublematrix *A, const QNTP_doublematrix *B,
                                   QNTP_doublematrix *C) {
  if (!_QNTP_doublematrix_checkmem(A) || !_QNTP_doublematrix_checkmem(B) ||
      !_QNTP_doublematrix_checkmem(C) || A->cols != 2 || A->rows != 2 ||
      !_QNTP_doublematrix_checksamedim(A, B) || !_QNTP_doublematrix_checksamedim(A, C))
    return 0;
  if (qn_mat_overlap(C, A) || qn_mat_overlap(C, B)) return 0;
  return QNTP_doublematrix_multiply_2x2_unsafe(A, B, C);
}

int QNTP_doublematrix_multiply_unsafe(const QNTP_doublematrix *A, const QNTP_doublematrix *B,
                                      QNTP_doublematrix *C) {
  if (A->rows == 2 && A->cols == 2 && B->rows == 2 && B->cols == 2)
    return QNTP_doublematrix_multiply_2x2_unsafe(A, B, C);
  return QNTP_doublematrix_multiply_naive_unsafe(A, B, C);
}

int QNTP_doublematrix_multiply(const QNTP_doublematrix *A, const QNTP_doublematrix *B,
                               QNTP_doublematrix *C) {
  if (!product_args(A, B, C)) return 0;
  return QNTP_doublematrix_multiply_unsafe(A, B, C);
}

double QNTP_doublematrix_frobenius_product_unsafe(const QNTP_doublematrix *A,
                                                  const QNTP_doublematrix *B) {
  const double *a = qn_mat_data(A), *b = qn_mat_data(B);
  const int64_t n = qn_mat_count(A);
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

double QNTP_doublematrix_frobenius_product(const QNTP_doublematrix *A, const QNTP_doublematrix *B) {
  if (!_QNTP_doublematrix_checkmem(A) || !_QNTP_doublematrix_checkmem(B) ||
      !_QNTP_doublematrix_checksamedim(A, B))
    return -1e9;
  return QNTP_doublematrix_frobenius_product_unsafe(A, B);
}

double QNTP_doublevector_dot_unsafe(const QNTP_doublevector *u, const QNTP_doublevector *v) {
  return QNTP_doublematrix_frobenius_product_unsafe(u, v);
}

double QNTP_doublevector_dot(const QNTP_doublevector *u, const QNTP_doublevector *v) {
  if (!_QNTP_doublematrix_checkmem(u) || !_QNTP_doublematrix_checkmem(v) ||
      qn_mat_count(u) != qn_mat_count(v) || !_QNTP_doublematrix_checkisvec(u) ||
      !_QNTP_doublematrix_checkisvec(v))
    return -1e9;
  return QNTP_doublevector_dot_unsafe(u, v);
}

int QNTP_doublevector_outer_unsafe(const QNTP_doublevector *u, const QNTP_doublevector *v,
                                   QNTP_doublematrix *out) {
  // u is read as a column and v as a row straight from their storage; neither argument is
  // reshaped, so u and v may be the same vector. Each element is the one-term sum 0.0 + u v
  // of the general product.
  const double *pu = qn_mat_data(u), *pv = qn_mat_data(v);
  double *po = qn_mat_data(out);
  const int64_t m = qn_mat_count(u), n = qn_mat_count(v);
  for (int64_t i = 0; i < m; ++i) {
    const double x = pu[i];
    for (int64_t j = 0; j < n; ++j) po[i * n + j] = 0.0 + x * pv[j];
  }
  return 1;
}

int QNTP_doublevector_outer(const QNTP_doublevector *u, const QNTP_doublevector *v,
                            QNTP_doublematrix *out) {
  if (!_QNTP_doublematrix_checkmem(u) || !_QNTP_doublematrix_checkmem(v) || !out ||
      out->rows != qn_mat_count(u) || out->cols != qn_mat_count(v) ||
      !_QNTP_doublematrix_checkisvec(u) || !_QNTP_doublematrix_checkisvec(v) ||
      !_QNTP_doublematrix_checkmem(out))
    return 0;
  if (qn_mat_overlap(out, u) || qn_mat_overlap(out, v)) return 0;
  return QNTP_doublevector_outer_unsafe(u, v, out);
}

int QNTP_doublevector_cross_unsafe(const QNTP_doublevector *u, const QNTP_doublevector *v,
                                   QNTP_doublevector *out) {
  const double *a = qn_mat_data(u), *b = qn_mat_data(v);
  // All three read before any is written, so out may be u or v.
  const double x = a[1] * b[2] - a[2] * b[1];
  const double y = a[2] * b[0] - a[0] * b[2];
  const double z = a[0] * b[1] - a[1] * b[0];
  double *o = qn_mat_data(out);
  o[0] = x;
  o[1] = y;
  o[2] = z;
  return 1;
}

int QNTP_doublevector_cross(const QNTP_doublevector *u, const QNTP_doublevector *v,
                            QNTP_doublevector *out) {
  if (!_QNTP_doublematrix_checkmem(u) || !_QNTP_doublematrix_checkmem(v) ||
      !_QNTP_doublematrix_checkmem(out) || qn_mat_count(u) != 3 || qn_mat_count(v) != 3 ||
      qn_mat_count(out) != 3 || !_QNTP_doublematrix_checkisvec(u) ||
      !_QNTP_doublematrix_checkisvec(v) || !_QNTP_doublematrix_checkisvec(out))
    return 0;
  return QNTP_doublevector_cross_unsafe(u, v, out);
}

}  // extern "C"
