// Arithmetic that works position by position: two matrices, a matrix and a repeated vector, a
// matrix and one number, functions of every element, and single-element updates. Every output
// item depends only on inputs at its own position, so an output may be one of the inputs.
#include <cmath>
#include <cstring>

#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_doublematrix_internal.h"

namespace {

// Two-lane vectors: the width every x86-64 processor has.
typedef double v2d __attribute__((vector_size(16)));
// Lowering the alignment to 8 lets a load or store start at any double. The second row of a
// three-column matrix begins 24 bytes into the storage, which is not a multiple of 16, so access
// through v2d itself would not be allowed there.
typedef double v2du __attribute__((vector_size(16), aligned(8)));

// The same operator is instantiated for double and for v2d, so the four-item steps and the
// one-item tail of the map loops apply the same operation to each item. For Div and Sub the
// operand order matters: the matrix item is on the left.
struct Mul { template <class T> static T op(T a, T b) { return a * b; } };
struct Div { template <class T> static T op(T a, T b) { return a / b; } };
struct Add { template <class T> static T op(T a, T b) { return a + b; } };
struct Sub { template <class T> static T op(T a, T b) { return a - b; } };

// An output that overlaps an input without being the same items: only one item at a time in
// index order gives the result of the definition then.
inline bool shifted(const double *po, const double *p, int64_t n) {
  // Tests whether two half-open ranges of n items overlap, leaving out equal starts. With n = 4,
  // po = p + 1 gives true and po = p + 4 gives false. Equal starts are harmless because each
  // position is read before it is written.
  return po != p && po < p + n && p < po + n;
}

// po[i] = a[i] OP b[i]. Four items per step where no output item can overwrite an input item
// that is still to be read; the same result either way, as no item depends on another.
template <class Op>
void map2(const double *pa, const double *pb, double *po, int64_t n) {
  // Both loops share i, so the second picks up where the first stopped. For n = 10 the first
  // covers items 0 to 7 and the second items 8 and 9; when an input is shifted against the output,
  // the second loop does all ten.
  int64_t i = 0;
  if (!shifted(po, pa, n) && !shifted(po, pb, n))
    for (; i + 4 <= n; i += 4) {
      // All four items of both inputs are loaded before the first store, so in-place use, with po
      // equal to pa or pb, still reads the old values.
      const v2d a0 = *reinterpret_cast<const v2du *>(pa + i), a1 = *reinterpret_cast<const v2du *>(pa + i + 2);
      const v2d b0 = *reinterpret_cast<const v2du *>(pb + i), b1 = *reinterpret_cast<const v2du *>(pb + i + 2);
      *reinterpret_cast<v2du *>(po + i) = Op::op(a0, b0);
      *reinterpret_cast<v2du *>(po + i + 2) = Op::op(a1, b1);
    }
  for (; i < n; ++i) po[i] = Op::op(pa[i], pb[i]);
}

// po[i] = a[i] OP s.
template <class Op>
void map1(const double *pa, double s, double *po, int64_t n) {
  int64_t i = 0;
  // Both lanes hold s, so one vector operation applies it to two neighbouring items.
  const v2d sv = {s, s};
  if (!shifted(po, pa, n))
    for (; i + 4 <= n; i += 4) {
      const v2d a0 = *reinterpret_cast<const v2du *>(pa + i), a1 = *reinterpret_cast<const v2du *>(pa + i + 2);
      *reinterpret_cast<v2du *>(po + i) = Op::op(a0, sv);
      *reinterpret_cast<v2du *>(po + i + 2) = Op::op(a1, sv);
    }
  for (; i < n; ++i) po[i] = Op::op(pa[i], s);
}

// The item count comes from a alone. The unsafe callers must therefore make sure that b and out
// hold at least as many items.
template <class Op>
int elementwise(const QNTP_doublematrix *a, const QNTP_doublematrix *b, QNTP_doublematrix *out) {
  map2<Op>(qn_mat_data(a), qn_mat_data(b), qn_mat_data(out), qn_mat_count(a));
  return 1;
}

// The memory tests come first, so dimensions are compared only for matrices that passed them.
// Comparing a with b and a with out is enough to give all three the same shape.
bool elementwise_args(const QNTP_doublematrix *a, const QNTP_doublematrix *b,
                      const QNTP_doublematrix *out) {
  return _QNTP_doublematrix_checkmem(a) && _QNTP_doublematrix_checkmem(b) &&
         _QNTP_doublematrix_checkmem(out) && _QNTP_doublematrix_checksamedim(a, b) &&
         _QNTP_doublematrix_checksamedim(a, out);
}

// Stops at the first zero and writes nothing, so a division refused on its result leaves the
// output as it was. With no items the answer is false.
bool has_zero(const QNTP_doublematrix *v) {
  const double *p = qn_mat_data(v);
  const int64_t n = qn_mat_count(v);
  for (int64_t i = 0; i < n; ++i)
    if (p[i] == 0.0) return true;  // -0.0 too; a NaN is not zero
  return false;
}

// The shape of v decides how it is spread over a. For a 2 x 3 matrix and Add, a column {10, 20}
// adds 10 to the whole first row and 20 to the second, while a row {1, 2, 3} is added item by item
// to both rows.
template <class Op>
int repeated(const QNTP_doublematrix *a, const QNTP_doublematrix *v, QNTP_doublematrix *out) {
  const double *pa = qn_mat_data(a), *pv = qn_mat_data(v);
  double *po = qn_mat_data(out);
  // The sizes are widened to 64 bits so that i * cols and rows * cols are not computed in 32-bit
  // arithmetic, where large matrices would overflow.
  const int64_t rows = a->rows, cols = a->cols;
  const int shape = QNTP_doublematrix_get_shape_type(v);
  if (shape == QNTP_DOUBLEMATRIX_SHAPE_COLUMN) {
    for (int64_t i = 0; i < rows; ++i) map1<Op>(pa + i * cols, pv[i], po + i * cols, cols);
  } else if (shape == QNTP_DOUBLEMATRIX_SHAPE_ROW) {
    for (int64_t i = 0; i < rows; ++i) map2<Op>(pa + i * cols, pv, po + i * cols, cols);
  } else {
    // Any shape other than row or column ends here and uses only the first item of v. After
    // repeated_args that can only be the scalar shape; the unsafe forms do not check this.
    map1<Op>(pa, pv[0], po, rows * cols);
  }
  return 1;
}

// The length of v must match the side of a it runs along: one item per row for a column vector,
// one item per column for a row vector.
bool repeated_args(const QNTP_doublematrix *a, const QNTP_doublematrix *v,
                   const QNTP_doublematrix *out) {
  if (!_QNTP_doublematrix_checkmem(a) || !_QNTP_doublematrix_checkmem(v) ||
      !_QNTP_doublematrix_checkmem(out) || !_QNTP_doublematrix_checksamedim(a, out))
    return false;
  switch (QNTP_doublematrix_get_shape_type(v)) {
    case QNTP_DOUBLEMATRIX_SHAPE_COLUMN: return v->rows == a->rows;
    case QNTP_DOUBLEMATRIX_SHAPE_ROW: return v->cols == a->cols;
    // A scalar-shaped v has no direction of its own, so it is accepted only when a is itself a
    // single row or column: a 1 x 5 matrix passes, a 2 x 5 matrix is refused.
    case QNTP_DOUBLEMATRIX_SHAPE_SCALAR: return a->rows == 1 || a->cols == 1;
    default: return false;
  }
}

// Does not look at s. The zero test for division sits in the safe form that QN_SCALAR generates,
// so the unsafe division by 0.0 yields infinities or NaN.
template <class Op>
int scalar(const QNTP_doublematrix *a, QNTP_doublematrix *out, double s) {
  map1<Op>(qn_mat_data(a), s, qn_mat_data(out), qn_mat_count(a));
  return 1;
}

bool unary_args(const QNTP_doublematrix *a, const QNTP_doublematrix *out) {
  return _QNTP_doublematrix_checkmem(a) && _QNTP_doublematrix_checkmem(out) &&
         _QNTP_doublematrix_checksamedim(a, out);
}

// The second parameter is there only so that all these functions fit the one call in unary; Pow is
// the one that uses it.
struct Abs { static double f(double x, double) { return std::fabs(x); } };
// Out-of-domain inputs become the missing-value markers that the means later skip.
struct Sqrt { static double f(double x, double) { return x < 0 ? -1e9 : std::sqrt(x); } };
// The test is strict, so zero goes on to std::log and gives minus infinity, and a NaN stays NaN.
// Only inputs below zero get the marker.
struct Log { static double f(double x, double) { return x < 0 ? 1e9 : std::log(x); } };
struct Log10 { static double f(double x, double) { return x < 0 ? 1e9 : std::log10(x); } };
struct Exp { static double f(double x, double) { return std::exp(x); } };
// No marker is set here: a negative base with a fractional exponent gives the NaN of std::pow.
struct Pow { static double f(double x, double p) { return std::pow(x, p); } };

template <class F>
int unary(const QNTP_doublematrix *a, QNTP_doublematrix *out, double p) {
  const double *pa = qn_mat_data(a);
  double *po = qn_mat_data(out);
  const int64_t n = qn_mat_count(a);
  for (int64_t i = 0; i < n; ++i) po[i] = F::f(pa[i], p);
  return 1;
}

// After the copy dst holds the values of src, so the update can read its old value from dst in
// both cases. Adding 5 at (0, 1) to a src of {1, 2, 3} leaves {1, 7, 3} in dst.
template <class Op>
int element(const QNTP_doublematrix *src, int32_t r, int32_t c, QNTP_doublematrix *dst, double x) {
  const double *ps = qn_mat_data(src);
  double *pd = qn_mat_data(dst);
  // The copy is skipped when two matrix records share one storage. memmove rather than memcpy
  // keeps it correct when the storages partly overlap.
  if (dst != src && ps != pd)
    std::memmove(pd, ps, static_cast<size_t>(qn_mat_count(src)) * sizeof(double));
  // Row-major position, widened before the multiplication: (2, 1) in a matrix with four columns is
  // item 9.
  double *e = pd + static_cast<int64_t>(r) * dst->cols + c;
  *e = Op::op(*e, x);
  return 1;
}

// Testing the position against src is enough, because dst has just been found to have the same
// shape.
bool element_args(const QNTP_doublematrix *src, int32_t r, int32_t c,
                  const QNTP_doublematrix *dst) {
  return _QNTP_doublematrix_checkmem(src) && _QNTP_doublematrix_checkmem(dst) &&
         _QNTP_doublematrix_checksamedim(src, dst) && _QNTP_doublematrix_checkinmat(src, r, c);
}

}  // namespace

extern "C" {

// The extra argument is an expression over the parameters of the generated function. It is
// evaluated only after elementwise_args has passed, so it may read the items of b. The unsafe form
// leaves it out, so there a zero divisor gives an infinity or NaN.
#define QN_ELEMENTWISE(name, Op, extra)                                                      \
  int QNTP_doublematrix_elementwise_##name(const QNTP_doublematrix *a,                       \
                                           const QNTP_doublematrix *b,                       \
                                           QNTP_doublematrix *out) {                         \
    if (!elementwise_args(a, b, out) || (extra)) return 0;                                   \
    return elementwise<Op>(a, b, out);                                                       \
  }                                                                                          \
  int QNTP_doublematrix_elementwise_##name##_unsafe(const QNTP_doublematrix *a,              \
                                                    const QNTP_doublematrix *b,              \
                                                    QNTP_doublematrix *out) {                \
    return elementwise<Op>(a, b, out);                                                       \
  }

// Only divide has an extra condition. It scans the whole of b before any output is written, so one
// zero anywhere refuses the call and leaves out unchanged.
QN_ELEMENTWISE(multiply, Mul, false)
QN_ELEMENTWISE(divide, Div, has_zero(b))
QN_ELEMENTWISE(add, Add, false)
QN_ELEMENTWISE(subtract, Sub, false)

#define QN_REPEATED(name, Op, zero_test)                                                     \
  int QNTP_doublematrix_repeated_vector_##name##_unsafe(const QNTP_doublematrix *a,          \
                                                        const QNTP_doublematrix *v,          \
                                                        QNTP_doublematrix *out) {            \
    if (zero_test && has_zero(v)) return 0;                                                  \
    return repeated<Op>(a, v, out);                                                          \
  }                                                                                          \
  int QNTP_doublematrix_repeated_vector_##name(const QNTP_doublematrix *a,                   \
                                               const QNTP_doublematrix *v,                   \
                                               QNTP_doublematrix *out) {                     \
    if (!repeated_args(a, v, out)) return 0;                                                 \
    return QNTP_doublematrix_repeated_vector_##name##_unsafe(a, v, out);                     \
  }

QN_REPEATED(multiply, Mul, false)
QN_REPEATED(add, Add, false)
QN_REPEATED(subtract, Sub, false)
// Division by a zero item is refused even by the unsafe form.
QN_REPEATED(divide, Div, true)

#define QN_SCALAR(name, Op, extra)                                                           \
  int QNTP_doublematrix_scalar_##name(const QNTP_doublematrix *a, QNTP_doublematrix *out,    \
                                      double s) {                                            \
    if (!unary_args(a, out) || (extra)) return 0;                                            \
    return scalar<Op>(a, out, s);                                                            \
  }                                                                                          \
  int QNTP_doublematrix_scalar_##name##_unsafe(const QNTP_doublematrix *a,                   \
                                               QNTP_doublematrix *out, double s) {           \
    return scalar<Op>(a, out, s);                                                            \
  }

QN_SCALAR(multiply, Mul, false)
QN_SCALAR(divide, Div, s == 0.0)
QN_SCALAR(add, Add, false)
QN_SCALAR(subtract, Sub, false)

#define QN_UNARY(name, F)                                                                    \
  int QNTP_doublematrix_##name(const QNTP_doublematrix *a, QNTP_doublematrix *out) {         \
    if (!unary_args(a, out)) return 0;                                                       \
    return unary<F>(a, out, 0.0);                                                            \
  }                                                                                          \
  int QNTP_doublematrix_##name##_unsafe(const QNTP_doublematrix *a, QNTP_doublematrix *out) {\
    return unary<F>(a, out, 0.0);                                                            \
  }

QN_UNARY(abs, Abs)
QN_UNARY(sqrt, Sqrt)
QN_UNARY(log, Log)
QN_UNARY(log10, Log10)
QN_UNARY(exp, Exp)

int QNTP_doublematrix_pow(const QNTP_doublematrix *a, QNTP_doublematrix *out, double p) {
  if (!unary_args(a, out)) return 0;
  return unary<Pow>(a, out, p);
}

int QNTP_doublematrix_pow_unsafe(const QNTP_doublematrix *a, QNTP_doublematrix *out, double p) {
  return unary<Pow>(a, out, p);
}

// A failed test returns before element runs, so dst does not even receive the copy of src.
#define QN_ELEMENT(name, Op, extra)                                                          \
  int QNTP_doublematrix_element_##name(const QNTP_doublematrix *src, int32_t r, int32_t c,   \
                                       QNTP_doublematrix *dst, double x) {                   \
    if (!element_args(src, r, c, dst) || (extra)) return 0;                                  \
    return element<Op>(src, r, c, dst, x);                                                   \
  }                                                                                          \
  int QNTP_doublematrix_element_##name##_unsafe(const QNTP_doublematrix *src, int32_t r,     \
                                                int32_t c, QNTP_doublematrix *dst,           \
                                                double x) {                                  \
    return element<Op>(src, r, c, dst, x);                                                   \
  }

// For divide only the divisor x is tested; a zero already stored at (r, c) is an ordinary
// dividend.
QN_ELEMENT(multiply, Mul, false)
QN_ELEMENT(divide, Div, x == 0.0)
QN_ELEMENT(add, Add, false)
QN_ELEMENT(subtract, Sub, false)

}  // extern "C"
