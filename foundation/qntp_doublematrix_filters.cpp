// Autocorrelation, recursive filters, clipping, the Rosenberg pulse and the Kaiser window.
#include "foundation/qntp_doublematrix_filters.h"

#include <math.h>
#include <stdint.h>

namespace {

inline double *items(const QNTP_doublematrix *m) { return static_cast<double *>(m->elements->data); }
inline int64_t count(const QNTP_doublematrix *m) { return m->elements->count; }

bool same_storage(const QNTP_doublematrix *a, const QNTP_doublematrix *b) {
  return a == b || a->elements == b->elements || items(a) == items(b);
}

bool usable_vector(const QNTP_doublematrix *v) {
  return _QNTP_doublematrix_checkmem(v) && _QNTP_doublematrix_checkisvec(v);
}

// A leading denominator coefficient this small (or NaN) would blow the recursion up.
inline bool bad_leading(double a0) { return !(a0 >= 1e-9); }

// The tests shared by the three vector filters: y long enough for x, and the state z apart from
// every other argument (it is rewritten after every sample), y apart from the coefficients.
bool filter_buffers(const QNTP_doublematrix *coef1, const QNTP_doublematrix *coef2,
                    const QNTP_doublematrix *x, const QNTP_doublematrix *z,
                    const QNTP_doublematrix *y) {
  if (count(y) < count(x)) return false;
  if (same_storage(z, coef1) || same_storage(z, x) || same_storage(z, y)) return false;
  if (same_storage(y, coef1)) return false;
  if (coef2 && (same_storage(z, coef2) || same_storage(y, coef2))) return false;
  return true;
}

// One step of the transposed direct form II: z[i] = b[i+1] u - a[i+1] w + z[i+1], in increasing
// i so that z[i + 1] is read before it is replaced. The loops are split by which coefficients
// exist, so each is a plain forward pass the compiler can vectorise.
inline void update_state(const double *b, int64_t nb, const double *a, int64_t na, int64_t m,
                         double u, double w, double *z) {
  if (m < 1) return;
  const int64_t both = (nb < na ? nb : na) - 1;  // i + 1 < both + 1: both coefficients exist
  const int64_t regular = m - 1;                 // the last position has no z[i + 1]
  int64_t i = 0;
  const int64_t stop_both = both < regular ? both : regular;
  for (; i < stop_both; ++i) z[i] = (b[i + 1] * u - a[i + 1] * w) + z[i + 1];
  if (nb > na) {
    for (; i < regular; ++i) z[i] = b[i + 1] * u + z[i + 1];
  } else {
    for (; i < regular; ++i) z[i] = z[i + 1] - a[i + 1] * w;
  }
  const double bt = nb == m + 1 ? b[m] * u : 0.0;
  const double at = na == m + 1 ? a[m] * w : 0.0;
  z[m - 1] = bt - at;
}

// I0 by its power series in s = (x / 2)^2, twenty terms; the divisors (k!)^2 are exact up to
// 8! and kept to nine significant digits beyond, so that the window is the same on every build.
const double kBesselDivisors[20] = {
    1.0, 1.0, 4.0, 36.0, 576.0, 14400.0, 518400.0, 25401600.0, 1625702400.0, 131681894000.0,
    13168189400000.0, 1593350920000000.0, 2.29442533e17, 3.8775788e19, 7.60005446e21,
    1.71001225e24, 4.37763137e26, 1.26513547e29, 4.09903891e31, 1.47975305e34};

double bessel_i0(double x) {
  const double h = x / 2.0;
  const double s = h * h;
  double sum = 1.0 + s;
  double p = s * s;
  sum += p * 0.25;
  for (int k = 3; k < 20; ++k) {
    p *= s;
    sum += p / kBesselDivisors[k];
  }
  return sum;
}

// floor(v) held within [lo, hi], NaN as lo, so that sample counts never overflow or loop long.
int64_t floor_within(double v, int64_t lo, int64_t hi) {
  const double f = floor(v);
  if (!(f > static_cast<double>(lo))) return lo;
  if (f >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(f);
}

}  // namespace

extern "C" {

int QNTP_doublevector_autocorrelation_unsafe(const QNTP_doublematrix *x, uint32_t lags,
                                             QNTP_doublematrix *r) {
  if (count(r) != static_cast<int64_t>(lags) &&
      !QNTP_doublematrix_resize(r, 1, static_cast<int32_t>(lags)))
    return 0;
  const int64_t n = count(x);
  const double *px = items(x);
  double *pr = items(r);
  for (int64_t k = 0; k < static_cast<int64_t>(lags); ++k) {
    double s = 0.0;
    for (int64_t i = 0; i + k < n; ++i) s += px[i] * px[i + k];
    pr[k] = s;
  }
  return 1;
}

int QNTP_doublevector_autocorrelation(const QNTP_doublematrix *x, uint32_t lags, QNTP_doublematrix *r) {
  // Failures are all 0, storage faults included, so that a caller testing for 0 sees them.
  if (!_QNTP_doublematrix_checkmem(x) || !_QNTP_doublematrix_checkmem(r)) return 0;
  if (!_QNTP_doublematrix_checkisvec(x) || !_QNTP_doublematrix_checkisvec(r)) return 0;
  // Resizing r would wipe x before it is read.
  if (same_storage(x, r)) return 0;
  if (lags > static_cast<uint32_t>(INT32_MAX)) return 0;
  return QNTP_doublevector_autocorrelation_unsafe(x, lags, r);
}

int QNTP_doublematrix_autocorrelation_vector_to_matrix_unsafe(const QNTP_doublematrix *r,
                                                              QNTP_doublematrix *R) {
  const int64_t p = R->rows;
  const double *pr = items(r);
  double *pR = items(R);
  for (int64_t i = 0; i < p; ++i) {
    for (int64_t j = 0; j < p; ++j) pR[i * p + j] = pr[i > j ? i - j : j - i];
  }
  return 1;
}

int QNTP_doublematrix_autocorrelation_vector_to_matrix(const QNTP_doublematrix *r, QNTP_doublematrix *R) {
  if (!_QNTP_doublematrix_checkmem(r) || !_QNTP_doublematrix_checkmem(R)) return 0;
  if (R->rows != R->cols || !_QNTP_doublematrix_checkisvec(r)) return 0;
  if (static_cast<int64_t>(R->rows) != count(r)) return 0;
  return QNTP_doublematrix_autocorrelation_vector_to_matrix_unsafe(r, R);
}

int QNTP_doublevector_linear_filter_unsafe(const QNTP_doublematrix *b, const QNTP_doublematrix *a,
                                           const QNTP_doublematrix *x, QNTP_doublematrix *z,
                                           QNTP_doublematrix *y) {
  const double *pb = items(b);
  const double *pa = items(a);
  const double a0 = pa[0];
  if (bad_leading(a0)) return 0;
  const int64_t n = count(x);
  if (n == 0) return 1;
  const int64_t nb = count(b);
  const int64_t na = count(a);
  const int64_t m = (nb > na ? nb : na) - 1;
  const double *px = items(x);
  double *pz = items(z);
  double *py = items(y);
  const double b0 = pb[0];
  for (int64_t k = 0; k < n; ++k) {
    const double u = px[k] / a0;
    const double yk = b0 * u + pz[0];
    py[k] = yk;
    const double w = yk / a0;
    update_state(pb, nb, pa, na, m, u, w, pz);
  }
  return 1;
}

int QNTP_doublevector_linear_filter(const QNTP_doublematrix *b, const QNTP_doublematrix *a,
                                    const QNTP_doublematrix *x, QNTP_doublematrix *z,
                                    QNTP_doublematrix *y) {
  if (!usable_vector(b) || !usable_vector(a) || !usable_vector(x) || !usable_vector(z) ||
      !usable_vector(y))
    return 0;
  const int64_t nb = count(b);
  const int64_t na = count(a);
  if (count(z) < (nb > na ? nb : na) - 1) return 0;
  if (!filter_buffers(b, a, x, z, y)) return 0;
  return QNTP_doublevector_linear_filter_unsafe(b, a, x, z, y);
}

int QNTP_doublevector_allzero_filter_unsafe(const QNTP_doublematrix *b, const QNTP_doublematrix *x,
                                            QNTP_doublematrix *z, QNTP_doublematrix *y) {
  const int64_t n = count(x);
  const int64_t nb = count(b);
  const double *pb = items(b);
  const double *px = items(x);
  double *pz = items(z);
  double *py = items(y);
  const double b0 = pb[0];
  for (int64_t k = 0; k < n; ++k) {
    const double xk = px[k];
    py[k] = b0 * xk + pz[0];
    if (nb < 2) continue;
    for (int64_t i = 0; i < nb - 2; ++i) pz[i] = pb[i + 1] * xk + pz[i + 1];
    pz[nb - 2] = pb[nb - 1] * xk;
  }
  return 1;
}

int QNTP_doublevector_allzero_filter(const QNTP_doublematrix *b, const QNTP_doublematrix *x,
                                     QNTP_doublematrix *z, QNTP_doublematrix *y) {
  if (!usable_vector(b) || !usable_vector(x) || !usable_vector(z) || !usable_vector(y)) return 0;
  if (count(z) < count(b) - 1) return 0;
  if (!filter_buffers(b, nullptr, x, z, y)) return 0;
  return QNTP_doublevector_allzero_filter_unsafe(b, x, z, y);
}

namespace {

inline void allpole_step(const double *pa, int64_t na, double a0, double xk, double gain, double *pz,
                         double *yk_out) {
  const double yk = xk * gain / a0 + pz[0];
  *yk_out = yk;
  if (na < 2) return;
  const double w = yk / a0;
  for (int64_t i = 0; i < na - 2; ++i) pz[i] = pz[i + 1] - pa[i + 1] * w;
  pz[na - 2] = -pa[na - 1] * w;
}

}  // namespace

int QNTP_doublevector_allpole_filter_unsafe(const QNTP_doublematrix *a, const QNTP_doublematrix *x,
                                            QNTP_doublematrix *z, QNTP_doublematrix *y, double gain) {
  const double *pa = items(a);
  const double a0 = pa[0];
  if (bad_leading(a0)) return 0;
  const int64_t n = count(x);
  const int64_t na = count(a);
  const double *px = items(x);
  double *pz = items(z);
  double *py = items(y);
  for (int64_t k = 0; k < n; ++k) allpole_step(pa, na, a0, px[k], gain, pz, &py[k]);
  return 1;
}

int QNTP_doublevector_allpole_filter(const QNTP_doublematrix *a, const QNTP_doublematrix *x,
                                     QNTP_doublematrix *z, QNTP_doublematrix *y, double gain) {
  if (!usable_vector(a) || !usable_vector(x) || !usable_vector(z) || !usable_vector(y)) return 0;
  if (count(z) < count(a) - 1) return 0;
  if (!filter_buffers(a, nullptr, x, z, y)) return 0;
  return QNTP_doublevector_allpole_filter_unsafe(a, x, z, y, gain);
}

int QNTP_doublevector_allpole_filter_sample_unsafe(const QNTP_doublematrix *a,
                                                   const QNTP_doublematrix *x, QNTP_doublematrix *z,
                                                   uint32_t k, QNTP_doublematrix *y, double gain) {
  const double *pa = items(a);
  const double a0 = pa[0];
  if (bad_leading(a0)) return 0;
  allpole_step(pa, count(a), a0, items(x)[k], gain, items(z), &items(y)[k]);
  return 1;
}

int QNTP_doublevector_allpole_filter_sample(const QNTP_doublematrix *a, const QNTP_doublematrix *x,
                                            QNTP_doublematrix *z, uint32_t k, QNTP_doublematrix *y,
                                            double gain) {
  if (!usable_vector(a) || !usable_vector(x) || !usable_vector(z) || !usable_vector(y)) return 0;
  if (count(z) < count(a) - 1) return 0;
  if (!_QNTP_doublematrix_checkinvec(x, k) || !_QNTP_doublematrix_checkinvec(y, k)) return 0;
  if (same_storage(z, a) || same_storage(z, x) || same_storage(z, y) || same_storage(y, a)) return 0;
  return QNTP_doublevector_allpole_filter_sample_unsafe(a, x, z, k, y, gain);
}

int QNTP_doublematrix_clip_min_unsafe(const QNTP_doublematrix *in, QNTP_doublematrix *out, double lo) {
  const int64_t n = count(in);
  const double *pi = items(in);
  double *po = items(out);
  for (int64_t i = 0; i < n; ++i) po[i] = pi[i] > lo ? pi[i] : lo;
  return 1;
}

int QNTP_doublematrix_clip_min(const QNTP_doublematrix *in, QNTP_doublematrix *out, double lo) {
  if (!_QNTP_doublematrix_checkmem(in) || !_QNTP_doublematrix_checkmem(out)) return 0;
  if (!_QNTP_doublematrix_checksamedim(in, out)) return 0;
  return QNTP_doublematrix_clip_min_unsafe(in, out, lo);
}

int QNTP_doublematrix_clip_max_unsafe(const QNTP_doublematrix *in, QNTP_doublematrix *out, double hi) {
  const int64_t n = count(in);
  const double *pi = items(in);
  double *po = items(out);
  for (int64_t i = 0; i < n; ++i) po[i] = pi[i] < hi ? pi[i] : hi;
  return 1;
}

int QNTP_doublematrix_clip_max(const QNTP_doublematrix *in, QNTP_doublematrix *out, double hi) {
  if (!_QNTP_doublematrix_checkmem(in) || !_QNTP_doublematrix_checkmem(out)) return 0;
  if (!_QNTP_doublematrix_checksamedim(in, out)) return 0;
  return QNTP_doublematrix_clip_max_unsafe(in, out, hi);
}

int QNTP_doublevector_rosenberg_pulse_unsafe(QNTP_doublematrix *v, uint32_t period,
                                             double opening_fraction, double open_fraction) {
  const int64_t n = count(v);
  double *pv = items(v);
  const int64_t t0 = floor_within(static_cast<double>(period) * open_fraction, 0, n);
  // Fractions outside 0 .. 1 give openings longer than the open phase or negative ones; the
  // loops below only visit positions inside v, so the bound here only has to keep the count an
  // integer.
  const int64_t tp = floor_within(static_cast<double>(t0) * opening_fraction, -(INT64_C(1) << 53),
                                  INT64_C(1) << 53);
  const int64_t tn = t0 - tp;
  const int64_t s = n / 2;
  for (int64_t i = 0; i < n; ++i) pv[i] = 0.0;
  // Opening: v[s - tp + i] for i < tp; positions before 0 are not written.
  for (int64_t i = tp > s ? tp - s : 0; i < tp; ++i) {
    pv[s - tp + i] = 0.5 * (1.0 - cos(M_PI * static_cast<double>(i) / static_cast<double>(tp)));
  }
  // Closing: v[s + j] for j < tn; positions past the end are not written.
  const int64_t close = tn < n - s ? tn : n - s;
  for (int64_t j = 0; j < close; ++j) {
    pv[s + j] = cos(M_PI * static_cast<double>(j) / (2.0 * static_cast<double>(tn)));
  }
  return 1;
}

int QNTP_doublevector_rosenberg_pulse(QNTP_doublematrix *v, uint32_t period, double opening_fraction,
                                      double open_fraction) {
  if (!usable_vector(v)) return 0;
  return QNTP_doublevector_rosenberg_pulse_unsafe(v, period, opening_fraction, open_fraction);
}

int QNTP_doublevector_win_kaiser_unsafe(QNTP_doublematrix *v, uint32_t mode, double beta) {
  if (mode != 0) return 0;
  const int64_t n = count(v);
  double *pv = items(v);
  if (n == 0) return 1;
  // The general formula divides 0 by 0 for one value; a one-point window is its own peak.
  if (n == 1) {
    pv[0] = 1.0;
    return 1;
  }
  const double c = static_cast<double>(n - 1) / 2.0;
  const double norm = bessel_i0(beta);
  for (int64_t i = 0; i < n; ++i) {
    const double t = (static_cast<double>(i) - c) / c;
    pv[i] = bessel_i0(beta * sqrt(1.0 - t * t)) / norm;
  }
  return 1;
}

int QNTP_doublevector_win_kaiser(QNTP_doublematrix *v, uint32_t mode, double beta) {
  if (!usable_vector(v)) return 0;
  return QNTP_doublevector_win_kaiser_unsafe(v, mode, beta);
}

}  // extern "C"
