/*
 * Turns Gaussian predictions into smooth trajectories by solving one small linear system per
 * column. QNDSP_mlpg checks the shapes, finds or makes the work memory, then runs solve_column for
 * each column until one fails. The columns share that memory one after another: each run refills
 * the means, precisions, band and right-hand side before reading them, so no column depends on an
 * earlier one. Row i of a three-wide band or factor holds the entries (i, i), (i, i + 1) and (i, i
 * + 2). QNDSP_make_silent stands apart and uses only the shape checks.
 */
#include "synth/qndsp_mlpg.h"

#include <cmath>
#include <cstdint>
#include <new>

#include "foundation/qntp_mem.h"
#include "synth/qndsp_util.h"

namespace {

// The padded frames at both ends are practically unconstrained.
constexpr double kPadPrecision = 1e-9;
constexpr double kExactVariance = 1e-9;
constexpr double kExactPrecision = 1e9;

// The three windows over frames t - 1, t, t + 1.
constexpr double kWindows[3][3] = {{0.0, 1.0, 0.0}, {-0.5, 0.0, 0.5}, {1.0, -2.0, 1.0}};

// The product is formed in 64 bits because two int32 sizes can overflow. An empty matrix passes
// even without a data pointer.
bool storage_ok(const QNTP_doublematrix *m) {
  if (!m || !m->elements || m->rows < 0 || m->cols < 0) return false;
  const int64_t n = static_cast<int64_t>(m->rows) * m->cols;
  return static_cast<int64_t>(m->elements->count) == n && (n == 0 || m->elements->data);
}

bool same_shape(const QNTP_doublematrix *a, const QNTP_doublematrix *b) {
  return a->rows == b->rows && a->cols == b->cols;
}

double *data(const QNTP_doublematrix *m) { return QNTP_doublematrix_getptr(m); }

// A variance of 0.25 gives 4. At the threshold 1 / 1e-9 is already 1e9, so the cap brings no jump;
// zero, negative and NaN variances fail the comparison and get the cap too.
double precision_of(double variance) {
  return variance > kExactVariance ? 1.0 / variance : kExactPrecision;
}

// One column d: the padded means and precisions, the band of W'PW and W'Pm, the factor and the
// two substitutions. false when the band is not positive definite.
bool solve_column(const QNTP_doublematrix *const means[3], const QNTP_doublematrix *const vars[3],
                  int32_t d, QNDSP_mlpg_mem *mem, QNTP_doublematrix *output) {
  const int64_t T = means[0]->rows, D = means[0]->cols, N = T + 2;
  double *mu = data(mem->means), *pr = data(mem->precisions), *band = data(mem->band);
  double *rhs = data(mem->rhs), *U = data(mem->factor), *c = data(mem->solution);

  // Frame t goes to padded row t + 1. Column d is read completely here, before anything is written
  // to the output.
  for (int64_t t = 0; t < T; ++t)
    for (int k = 0; k < 3; ++k) {
      mu[(t + 1) * 3 + k] = data(means[k])[t * D + d];
      pr[(t + 1) * 3 + k] = precision_of(data(vars[k])[t * D + d]);
    }
  // Runs after the fill above, since the leading pad copies row 1.
  for (int k = 0; k < 3; ++k) {
    mu[k] = mu[3 + k];
    mu[(N - 1) * 3 + k] = 0.0;
    pr[k] = kPadPrecision;
    pr[(N - 1) * 3 + k] = kPadPrecision;
  }

  for (int64_t i = 0; i < 3 * N; ++i) band[i] = 0.0;
  for (int64_t i = 0; i < N; ++i) rhs[i] = 0.0;
  // Each frame adds its windows' products to the rows it touches; weights that fall outside the N
  // rows are dropped. Only b >= a is stored, as the matrix is symmetric. With all precisions 1, an
  // interior row gets 1 + 0.5 + 6 = 7.5 on the diagonal, -4 beside it and -0.25 + 1 = 0.75 two
  // places away.
  for (int64_t t = 0; t < N; ++t)
    for (int k = 0; k < 3; ++k) {
      const double p = pr[t * 3 + k], pm = p * mu[t * 3 + k];
      for (int j1 = -1; j1 <= 1; ++j1) {
        const int64_t a = t + j1;
        const double w1 = kWindows[k][j1 + 1];
        if (a < 0 || a >= N || w1 == 0.0) continue;
        rhs[a] += w1 * pm;
        for (int j2 = j1; j2 <= 1; ++j2) {
          const int64_t b = t + j2;
          const double w2 = kWindows[k][j2 + 1];
          if (b >= N || w2 == 0.0) continue;
          band[a * 3 + (b - a)] += w1 * p * w2;
        }
      }
    }

  // Banded Cholesky, R = U'U with U upper triangular of bandwidth 2.
  for (int64_t i = 0; i < N; ++i) {
    double diag = band[i * 3];
    if (i >= 1) diag -= U[(i - 1) * 3 + 1] * U[(i - 1) * 3 + 1];
    if (i >= 2) diag -= U[(i - 2) * 3 + 2] * U[(i - 2) * 3 + 2];
    // The negated comparison also catches NaN, which would pass a plain diag <= 0 test.
    if (!(diag > 0.0) || !std::isfinite(diag)) return false;
    const double u = std::sqrt(diag);
    U[i * 3] = u;
    double off1 = band[i * 3 + 1];
    // One correction is enough: row i - 2 does not reach column i + 1. For the same reason the
    // second off-diagonal below needs none.
    if (i >= 1) off1 -= U[(i - 1) * 3 + 1] * U[(i - 1) * 3 + 2];
    U[i * 3 + 1] = i + 1 < N ? off1 / u : 0.0;
    U[i * 3 + 2] = i + 2 < N ? band[i * 3 + 2] / u : 0.0;
  }
  // U'y = W'Pm, then U c = y (y kept in c).
  for (int64_t i = 0; i < N; ++i) {
    double s = rhs[i];
    if (i >= 1) s -= U[(i - 1) * 3 + 1] * c[i - 1];
    if (i >= 2) s -= U[(i - 2) * 3 + 2] * c[i - 2];
    c[i] = s / U[i * 3];
  }
  // Runs downwards in place: c[i + 1] and c[i + 2] are already final, while c[i] still holds y.
  for (int64_t i = N - 1; i >= 0; --i) {
    double s = c[i];
    if (i + 1 < N) s -= U[i * 3 + 1] * c[i + 1];
    if (i + 2 < N) s -= U[i * 3 + 2] * c[i + 2];
    c[i] = s / U[i * 3];
  }
  // The factor depends on the variances alone, so a NaN or infinite mean passes the factorisation
  // and shows up only here, before the output is touched.
  for (int64_t t = 0; t < N; ++t)
    if (!std::isfinite(c[t])) return false;
  double *out = data(output);
  // Steps by the output's own width, which may exceed D, and skips the leading pad row.
  for (int64_t t = 0; t < T; ++t) out[t * output->cols + d] = c[t + 1];
  return true;
}

}  // namespace

extern "C" {

QNDSP_mlpg_mem *QNDSP_mlpg_mem_new(int32_t frames) {
  if (frames < 0) return nullptr;
  auto *mem = static_cast<QNDSP_mlpg_mem *>(QNTP_calloc(1, sizeof(QNDSP_mlpg_mem)));
  if (!mem) return nullptr;
  // The zeroed struct keeps the pointers not yet made at NULL, so a failure halfway can go through
  // the ordinary delete.
  QNTP_doublematrix **all[] = {&mem->means, &mem->precisions, &mem->solution,
                               &mem->factor, &mem->rhs,        &mem->band};
  for (QNTP_doublematrix **m : all) {
    *m = QNTP_doublematrix_new(0, 0);
    if (!*m) {
      QNDSP_mlpg_mem_delete(mem);
      return nullptr;
    }
  }
  if (!QNDSP_mlpg_mem_setdur(mem, frames)) {
    QNDSP_mlpg_mem_delete(mem);
    return nullptr;
  }
  return mem;
}

int QNDSP_mlpg_mem_setdur(QNDSP_mlpg_mem *mem, int32_t frames) {
  // The upper limit keeps frames + 2 within int32.
  if (!mem || frames < 0 || frames > INT32_MAX - 2) return 0;
  const int32_t n = frames + 2;
  if (!QNTP_doublematrix_resize(mem->means, n, 3) || !QNTP_doublematrix_resize(mem->precisions, n, 3) ||
      !QNTP_doublematrix_resize(mem->solution, n, 1) || !QNTP_doublematrix_resize(mem->factor, n, 3) ||
      !QNTP_doublematrix_resize(mem->rhs, n, 1) || !QNTP_doublematrix_resize(mem->band, n, 3))
    return 0;
  mem->padded = n;
  return 1;
}

void QNDSP_mlpg_mem_delete(QNDSP_mlpg_mem *mem) {
  if (!mem) return;
  QNTP_doublematrix_delete(mem->means);
  QNTP_doublematrix_delete(mem->precisions);
  QNTP_doublematrix_delete(mem->solution);
  QNTP_doublematrix_delete(mem->factor);
  QNTP_doublematrix_delete(mem->rhs);
  QNTP_doublematrix_delete(mem->band);
  QNTP_free(mem);
}

int QNDSP_mlpg(const QNTP_doublematrix *mean, const QNTP_doublematrix *delta_mean,
               const QNTP_doublematrix *delta2_mean, const QNTP_doublematrix *variance,
               const QNTP_doublematrix *delta_variance, const QNTP_doublematrix *delta2_variance,
               QNDSP_mlpg_mem *memory, QNTP_doublematrix *output) {
  const QNTP_doublematrix *const means[3] = {mean, delta_mean, delta2_mean};
  const QNTP_doublematrix *const vars[3] = {variance, delta_variance, delta2_variance};
  // Storage comes first because same_shape dereferences its arguments unchecked.
  for (int k = 0; k < 3; ++k)
    if (!storage_ok(means[k]) || !storage_ok(vars[k])) return 0;
  // The variances are read at every position of the means: they must have the same shape.
  for (int k = 0; k < 3; ++k)
    if (!same_shape(means[k], mean) || !same_shape(vars[k], mean)) return 0;
  if (!storage_ok(output) || output->rows < mean->rows || output->cols < mean->cols) return 0;
  if (mean->cols == 0) return 1;

  // The caller's memory is resized only when the length changes, so utterances of equal length
  // reuse it as it is.
  QNDSP_mlpg_mem *mem = memory;
  if (!mem) {
    mem = QNDSP_mlpg_mem_new(mean->rows);
    if (!mem) return 0;
  } else if (mem->padded != mean->rows + 2 && !QNDSP_mlpg_mem_setdur(mem, mean->rows)) {
    return 0;
  }
  int ok = 1;
  // Stops at the first column that fails; the columns before it stay written.
  for (int32_t d = 0; d < mean->cols && ok; ++d)
    if (!solve_column(means, vars, d, mem, output)) ok = 0;
  // Only a temporary made here is deleted, whether or not the columns succeeded.
  if (mem != memory) QNDSP_mlpg_mem_delete(mem);
  return ok;
}

int QNDSP_make_silent(const QNTP_doublematrix *source, int32_t row, int32_t acf_type,
                      QNTP_doublematrix *destination) {
  if (!storage_ok(source) || !storage_ok(destination) || !same_shape(source, destination))
    return 0;
  if (row < 0 || row >= source->rows) return 0;
  const int64_t n = static_cast<int64_t>(source->rows) * source->cols;
  double *dst = data(destination);
  const double *src = data(source);
  // With shared storage the copy is skipped and the row is silenced in place.
  if (dst != src)
    for (int64_t i = 0; i < n; ++i) dst[i] = src[i];
  const bool single = acf_type == QNDSP_ACF_PVOICE || acf_type == QNDSP_ACF_F0 || acf_type == QNDSP_ACF_LF0;
  if (single && source->cols > 1) return 0;
  // Without columns there is no r[0] to write.
  if (source->cols == 0) return 0;
  double *r = dst + static_cast<int64_t>(row) * source->cols;
  switch (acf_type) {
    case QNDSP_ACF_MCEP:
    case QNDSP_ACF_PVOICE:
    case QNDSP_ACF_F0:
      // The other coefficients of an MCEP row keep their copied values.
      r[0] = 0.0;
      return 1;
    case QNDSP_ACF_BLSF:
    case QNDSP_ACF_BNDAP:
      for (int32_t c = 0; c < source->cols; ++c) r[c] = 0.0;
      return 1;
    case QNDSP_ACF_LF0:
      r[0] = -1e9;
      return 1;
    case QNDSP_ACF_ENERGY:
      r[0] = -1.0;
      return 1;
    default:
      for (int32_t c = 0; c < source->cols; ++c) r[c] = 0.0;
      return 0;
  }
}

}  // extern "C"
