/*
 * Converts frames between linear-prediction, cepstral and line-spectral forms, and windows,
 * correlates, filters and rescales sample buffers. The exported functions check their arguments
 * and size the output array; the longer computations run in helpers of the unnamed namespace that
 * work on raw pointers or vectors. The cepstral conversions that return a status build their
 * result in a vector and copy it out at the end, and a failed vector allocation comes back as 0
 * instead of crossing the C interface as an exception. No state is kept between calls: filter
 * histories and work buffers come from the caller.
 */
#include "audio/qndr_sigutil.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/qngen_math.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_doublematrix_filters.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The arrays keep their elements behind an untyped data pointer, and dv and fv give it the element
// type. The functions below take the pointer of an output after resizing it, so that a resize may
// move the storage.
const double *dv(const QNTP_doublearray *a) { return static_cast<const double *>(a->data); }
double *dv(QNTP_doublearray *a) { return static_cast<double *>(a->data); }
const float *fv(const QNTP_floatarray *a) { return static_cast<const float *>(a->data); }
float *fv(QNTP_floatarray *a) { return static_cast<float *>(a->data); }

bool set_doubles(QNTP_doublearray *out, const std::vector<double> &v) {
  if (!QNTP_doublearray_resize(out, static_cast<int64_t>(v.size()))) return false;
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!v.empty()) std::memcpy(out->data, v.data(), v.size() * sizeof(double));
  return true;
}

// Cepstrum c[0..M] of 1 / A(z), a[0] being the gain: the recursion
// c[n] = -a[n] - sum_{k} (k / n) c[k] a[n - k] over the predictor's reach.
std::vector<double> lpc_to_cepstrum(const double *a, int32_t p, int32_t M) {
  // Reads coefficients past the order as 0, so that c[1] is defined for p = 0 too.
  auto coef = [&](int32_t k) { return k <= p ? a[k] : 0.0; };
  // At least two entries, because c[0] and c[1] are written whatever M is.
  std::vector<double> c(static_cast<size_t>(std::max(M, 1)) + 1, 0.0);
  // The gain must be positive for a finite logarithm. The recursion starts at k = 1 and does not
  // use c[0], so the gain has no effect on the later terms.
  c[0] = std::log(a[0]);
  c[1] = -coef(1);
  for (int32_t n = 2; n <= M; ++n) {
    double d = 0.0;
    // Starting at n - p keeps the index n - k within the order. With a = {1, 0.5}, c[1] is -0.5;
    // for n = 2, d is 1 * -0.5 * 0.5 = -0.25 and c[2] becomes 0.125.
    for (int32_t k = std::max(1, n - p); k < n; ++k) d += k * (c[k] * a[n - k]);
    c[n] = -d / n;
    if (n <= p) c[n] -= a[n];
  }
  return c;
}

// Equal alphas give 0 and alpha1 = 0 gives alpha2 itself; from 0.5 back to 0 the constant is -0.5.
// The product of the alphas must not be 1.
double warp_constant(double alpha1, double alpha2) { return (alpha2 - alpha1) / (1.0 - alpha1 * alpha2); }

// First-order all-pass warping by a of c (n values) into g[0..m2], run from the last coefficient
// to the first; d is the previous state.
void frequency_transform(const double *c, int64_t n, double *g, int32_t m2, double a, double *d) {
  const size_t len = static_cast<size_t>(m2) + 1;
  std::fill(g, g + len, 0.0);
  const double b = 1.0 - a * a;
  for (int64_t i = n; i-- > 0;) {
    // The whole previous state is needed, since g[k] mixes d[k - 1] and d[k] with the new g[k -
    // 1]. With a = 0 each pass only shifts the state up one place and puts c[i] in front, so c
    // comes out cut or zero-filled to m2 + 1 values. For c = {1, 2}, a = 0.5 and m2 = 1, the first
    // pass leaves {2, 0} and the second {2, 1.5}.
    std::memcpy(d, g, len * sizeof(double));
    g[0] = c[i] + a * d[0];
    if (m2 >= 1) g[1] = b * d[0] + a * d[1];
    // k has to rise, because g[k - 1] must already belong to this pass.
    for (int32_t k = 2; k <= m2; ++k) g[k] = d[k - 1] + a * (d[k] - g[k - 1]);
  }
}

// Allocates the result and the state row for the raw version. m2 must not be negative, as g[0] is
// written for each input value; the callers rule that out.
std::vector<double> frequency_transform(const double *c, size_t n, int32_t m2, double a) {
  std::vector<double> g(static_cast<size_t>(m2) + 1), d(g.size());
  frequency_transform(c, static_cast<int64_t>(n), g.data(), m2, a, d.data());
  return g;
}

// The gain normalisation of a generalised cepstrum with gamma g: K = (1 + g c[0])^(1/g) first,
// the others divided by 1 + g c[0]; for g = 0, K = exp c[0].
void gain_normalisation(std::vector<double> &c, double g) {
  if (g != 0.0) {
    // k comes from the old c[0], so c[0] is replaced last. With g = -0.5 and c[0] = 1, k is 0.5,
    // the other terms double and K is 0.5 to the power -2, which is 4.
    const double k = 1.0 + g * c[0];
    for (size_t i = 1; i < c.size(); ++i) c[i] = c[i] / k;
    c[0] = std::pow(k, 1.0 / g);
  } else {
    c[0] = std::exp(c[0]);
  }
}

void inverse_gain_normalisation(std::vector<double> &c, double g) {
  if (g != 0.0) {
    // Undoes gain_normalisation: K = 4 with g = -0.5 gives k = 0.5 again, and c[0] = (0.5 - 1) /
    // -0.5 = 1. K must be positive for g = 0, where its logarithm is taken.
    const double k = std::pow(c[0], g);
    for (size_t i = 1; i < c.size(); ++i) c[i] = c[i] * k;
    c[0] = (k - 1.0) / g;
  } else {
    c[0] = std::log(c[0]);
  }
}

// Generalised cepstrum (normalised, gamma g1) into order m2 at gamma g2.
std::vector<double> generalised_cepstral_transform(const std::vector<double> &in, int32_t m2,
                                                   double g1, double g2) {
  const int32_t m1 = static_cast<int32_t>(in.size()) - 1;
  std::vector<double> out(static_cast<size_t>(m2) + 1, 0.0);
  // The gain K does not depend on gamma, so it passes through unchanged.
  out[0] = in[0];
  for (int32_t i = 1; i <= m2; ++i) {
    double s1 = 0.0, s2 = 0.0;
    // k stays within the input order and below i, so out[i - k] is already computed and is not the
    // gain. For in[1] = 0.5 as the only coefficient, g1 = 0 and g2 = -1, out[1] is 0.5 and out[2]
    // is -0.25 / 2 = -0.125: terms past the input order can be non-zero.
    const int32_t top = std::min(m1, i - 1);
    for (int32_t k = 1; k <= top; ++k) {
      const double cc = in[k] * out[i - k];
      s2 += k * cc;
      s1 += (i - k) * cc;
    }
    out[i] = i <= m1 ? in[i] + (g2 * s2 - g1 * s1) / i : (g2 * s2 - g1 * s1) / i;
  }
  return out;
}

std::vector<double> mgc_to_mgc(const std::vector<double> &in, int32_t m2, double alpha1,
                               double gamma1, double alpha2, double gamma2) {
  const double a = warp_constant(alpha1, alpha2);
  // Warping works on the plain cepstrum, so it comes before the gain normalisation that the gamma
  // change needs. Without warping c keeps the input's length, and the gamma step brings it to m2 +
  // 1 values; with warping it has that length already.
  std::vector<double> c = a == 0.0 ? in : frequency_transform(in.data(), in.size(), m2, a);
  gain_normalisation(c, gamma1);
  std::vector<double> out = generalised_cepstral_transform(c, m2, gamma1, gamma2);
  inverse_gain_normalisation(out, gamma2);
  return out;
}

// A Chebyshev series sum_k coef[k] T_(m-k)(x) by Clenshaw's recurrence (coef[m] the constant).
double cheb_eval(const double *coef, int32_t m, double x) {
  // For coef = {2, 3, 5}, m = 2 and x = 0.5, b0 goes 2, then 5, with b1 = 2, and the result is 2.5
  // - 2 + 5 = 5.5, the same as 2 T2 + 3 T1 + 5.
  double b0 = 0.0, b1 = 0.0;
  const double x2 = 2.0 * x;
  for (int32_t k = m; k > 0; --k) {
    const double t = b0;
    b0 = x2 * b0 - b1 + coef[m - k];
    b1 = t;
  }
  return x * b0 - b1 + coef[m];
}

double blackman_value(int32_t n, int32_t i, double alpha) {
  if (n < 1) return 0.0;
  // A single point has no span, and n - 1 would be a zero divisor below.
  if (n == 1) return 1.0;
  i = std::clamp(i, 0, n - 1);
  const double t = static_cast<double>(i) / (n - 1);
  // With alpha = 0.84 and n = 5 the ends come to 0 within rounding and the middle, t = 0.5, to 0.5
  // * (0.84 + 1 + 0.16) = 1.
  return 0.5 * (alpha - std::cos(2.0 * kPi * t) + (1.0 - alpha) * std::cos(4.0 * kPi * t));
}

int lfilter_core(const QNTP_doublearray *x, const QNTP_doublearray *b, const QNTP_doublearray *a,
                 const QNTP_doublearray *xhist, const QNTP_doublearray *yhist, QNTP_doublearray *y,
                 bool interpolate) {
  // y is resized and filled while the other arrays are still being read, so it must not be one of
  // them.
  if (!x || !b || !a || !y || y == x || y == b || y == a || y == xhist || y == yhist) return 0;
  const int64_t n = x->count;
  int64_t nb = b->count, na = a->count;
  if (interpolate) {
    // Handled before the divisions by n that follow.
    if (n == 0) {
      QNTP_doublearray_clear(y);
      return 1;
    }
    // Integer division: 10 samples with 35 values give sets of 3, laid end to end, and the last 5
    // values are not used. Fewer values than samples give 0, which is refused for a and leaves no
    // feed-forward part for b.
    nb = b->count / n;
    na = a->count / n;
  }
  if (na < 1) return 0;
  if (!QNTP_doublearray_resize(y, n)) return 0;
  const double *px = dv(x), *pb = dv(b), *pa = dv(a);
  double *py = dv(y);
  const int64_t xh = xhist ? xhist->count : 0, yh = yhist ? yhist->count : 0;
  // x[t] for any t, negative ones from the end of the history.
  auto xs = [&](int64_t t) { return t >= 0 ? px[t] : (-t <= xh ? dv(xhist)[xh + t] : 0.0); };
  // With a history of 3 values, t = -1 reads its element 2 and t = -4 gives 0. A null history
  // counts as length 0, so it is not dereferenced.
  auto ys = [&](int64_t t) { return t >= 0 ? py[t] : (-t <= yh ? dv(yhist)[yh + t] : 0.0); };
  for (int64_t t = 0; t < n; ++t) {
    const double *bt = interpolate ? pb + t * nb : pb;
    const double *at = interpolate ? pa + t * na : pa;
    double acc = 0.0;
    for (int64_t k = 0; k < nb; ++k) acc += bt[k] * xs(t - k);
    // Starts at k = 1, so that the outputs read here are finished ones; py[t] is written only
    // after both sums.
    for (int64_t k = 1; k < na; ++k) acc -= at[k] * ys(t - k);
    py[t] = at[0] * acc;
  }
  return 1;
}

}  // namespace

extern "C" {

int QNDR_frequency_transform(const QNTP_doublearray *in, QNTP_doublearray *out, int32_t m2,
                             double alpha1, double alpha2) {
  if (!in || !out || in->count == 0) return 0;
  try {
    // Caught before m2 + 1 is used as a vector size.
    if (m2 < 0) {
      QNTP_doublearray_clear(out);
      return 1;
    }
    return set_doubles(out, frequency_transform(dv(in), in->count, m2, warp_constant(alpha1, alpha2)))
               ? 1
               : 0;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

void QNDR_frequency_transform_values(const double *in, int64_t n, double *out, int32_t m2,
                                     double alpha1, double alpha2, double *work) {
  // There is no status to return, so unusable arguments leave out as it was. An n of 0 fills out
  // with zeros.
  if (!in || !out || !work || m2 < 0) return;
  frequency_transform(in, n, out, m2, warp_constant(alpha1, alpha2), work);
}

int QNDR_lpc_to_mcep(const QNTP_doublearray *lpc, QNTP_doublearray *mcep, double alpha) {
  if (!lpc || !mcep || lpc->count == 0) return 0;
  try {
    const int32_t p = static_cast<int32_t>(lpc->count) - 1;
    // 256 terms carry the all-pole cepstrum far enough for the warping to be exact in practice.
    std::vector<double> c = lpc_to_cepstrum(dv(lpc), p, 256);
    // All 257 values go into the warping and the cut to p + 1 happens there, so the higher terms
    // still contribute to the kept ones.
    return set_doubles(mcep, frequency_transform(c.data(), c.size(), p, warp_constant(0.0, alpha)))
               ? 1
               : 0;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

int QNDR_mgc_to_mgc(const QNTP_doublearray *in, QNTP_doublearray *out, int32_t m2,
                    int in_normalised, int in_multiplied, int out_normalised, int out_multiplied,
                    double alpha1, double gamma1, double alpha2, double gamma2) {
  if (!in || !out || in->count == 0 || m2 < 0) return 0;
  try {
    std::vector<double> c(dv(in), dv(in) + in->count);
    // The plain form: gain term c[0] as a generalised cepstrum, c[1..] not multiplied by gamma.
    if (in_normalised)
      inverse_gain_normalisation(c, gamma1);
    else if (in_multiplied)
      c[0] = (c[0] - 1.0) / gamma1;
    // Applies with or without the normalised flag, since that flag settles c[0] and the scale by K
    // but leaves the factor gamma on the other terms.
    if (in_multiplied)
      for (size_t i = 1; i < c.size(); ++i) c[i] /= gamma1;
    std::vector<double> r = mgc_to_mgc(c, m2, alpha1, gamma1, alpha2, gamma2);
    // The output flags mirror the input ones. For gamma2 = -0.5 and r[0] = 1, the normalised form
    // has K = 4 in front and the multiplied form 0.5; with both flags K stays in front.
    if (out_normalised)
      gain_normalisation(r, gamma2);
    else if (out_multiplied)
      r[0] = r[0] * gamma2 + 1.0;
    if (out_multiplied)
      for (size_t i = 1; i < r.size(); ++i) r[i] *= gamma2;
    return set_doubles(out, r) ? 1 : 0;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

int QNDR_lpc_to_lsp(const QNTP_floatarray *lpc, int32_t p, QNTP_floatarray *lsp) {
  if (!lpc || !lsp || p < 2 || lpc->count < static_cast<uint32_t>(p)) return 0;
  try {
    const float *a = fv(lpc);
    const int32_t m = p / 2;
    // Sum and difference polynomials with their trivial roots at z = -1 and z = 1 divided out,
    // doubled into Chebyshev coefficients.
    std::vector<double> P(static_cast<size_t>(m) + 1), Q(static_cast<size_t>(m) + 1);
    // For p = 2 and a = {-1, 0.5}, P becomes {1, -1.5} and Q {1, -0.5}. After doubling, 2x - 1.5
    // and 2x - 0.5 have the roots 0.75 and 0.25, giving frequencies of about 0.723 and 1.318.
    P[0] = Q[0] = 1.0;
    for (int32_t i = 0; i < m; ++i) {
      P[i + 1] = (static_cast<double>(a[i]) + a[p - 1 - i]) - P[i];
      Q[i + 1] = (static_cast<double>(a[i]) - a[p - 1 - i]) + Q[i];
    }
    // The last coefficient is the constant term of the series and is not doubled.
    for (int32_t i = 0; i < m; ++i) {
      P[i] *= 2.0;
      Q[i] *= 2.0;
    }
    // Taken before the resize, so that only the added elements are zeroed.
    const uint32_t old = lsp->count;
    if (!QNTP_floatarray_resize(lsp, p)) return 0;
    float *w = fv(lsp);
    for (uint32_t i = old; i < static_cast<uint32_t>(p); ++i) w[i] = 0.0f;

    // The search runs down from x = 1, which makes the angles ascend. xl and xr carry over from
    // root to root; once xr has passed -1, the remaining searches end at once.
    double xl = 1.0, xr = 0.0;
    for (int32_t j = 0; j < p; ++j) {
      // For a minimum-phase A(z) the roots of P and Q alternate, so each search takes the other
      // polynomial and goes on from the last root. Its value at xl has to be computed afresh for
      // that reason.
      const double *pt = (j & 1) ? Q.data() : P.data();
      double vl = cheb_eval(pt, m, xl);
      bool searching = true;
      while (searching && xr >= -1.0) {
        // Finer steps near x = +-1, where the roots crowd in cos w, and where the value is small.
        double step = 0.0005 * (1.0 - 0.9 * xl * xl);
        // Before this halving the step is 0.00005 at x = 1 and 0.0005 at x = 0. Two roots of one
        // polynomial within a single step would show no sign change.
        if (std::fabs(vl) < 0.2) step *= 0.5;
        xr = xl - step;
        double vr = cheb_eval(pt, m, xr);
        if ((vr < 0.0) != (vl < 0.0)) {
          double xm = xl;
          // Bisection keeps the sign change between xl and xr. 17 halvings bring a bracket of
          // 0.0005 down to about 4e-9.
          for (int k = 0; k < 17; ++k) {
            xm = 0.5 * (xl + xr);
            const double vm = cheb_eval(pt, m, xm);
            if ((vm < 0.0) == (vl < 0.0)) {
              vl = vm;
              xl = xm;
            } else {
              xr = xm;
            }
          }
          w[j] = static_cast<float>(std::acos(xm));
          xl = xm;
          searching = false;
        } else {
          vl = vr;
          xl = xr;
        }
      }
    }
    return 1;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

int QNDR_lsp_to_lpc(QNTP_doublearray *work, const QNTP_floatarray *lsp, QNTP_floatarray *lpc,
                    int32_t gain_mode) {
  if (!lsp || !lpc) return 0;
  QNTP_floatarray_clear(lpc);
  if (gain_mode < 0 || gain_mode > 2) return 0;
  const int64_t skip = gain_mode == 0 ? 0 : 1;
  if (static_cast<int64_t>(lsp->count) < skip) return 0;
  const int64_t m = static_cast<int64_t>(lsp->count) - skip;
  // The frequencies are taken in pairs, one for each polynomial.
  if (m % 2 != 0) return 0;
  const float *in = fv(lsp);
  double gain = 1.0;
  if (gain_mode == 1) gain = in[0];
  if (gain_mode == 2) gain = std::exp(static_cast<double>(in[0]));
  const float *w = in + skip;
  const int64_t h = m / 2;
  // Work layout: p[h], q[h], then the three delay rows of each second-order cascade (h + 1 each).
  QNTP_doublearray *own = nullptr;
  // own stays null when the caller brings a buffer, so the deletes below concern only an array
  // made here.
  if (!work) work = own = QNTP_doublearray_new();
  if (!work || !QNTP_doublearray_resize(work, 2 * h + 6 * (h + 1))) {
    QNTP_doublearray_delete(own);
    return 0;
  }
  double *p = dv(work), *q = p + h;
  double *a0 = q + h, *a1 = a0 + h + 1, *a2 = a1 + h + 1;
  double *b0 = a2 + h + 1, *b1 = b0 + h + 1, *b2 = b1 + h + 1;
  // The delay rows must start at 0, or values from an earlier use of work would enter the
  // response. For m = 10 there are 10 constants and 36 row values.
  std::fill(a0, a0 + 6 * (h + 1), 0.0);
  for (int64_t i = 0; i < h; ++i) {
    // Each frequency gives a section 1 - 2 cos(w) z^-1 + z^-2. Even positions belong to P and odd
    // ones to Q, the order in which QNDR_lpc_to_lsp stores them.
    p[i] = -2.0 * std::cos(static_cast<double>(w[2 * i]));
    q[i] = -2.0 * std::cos(static_cast<double>(w[2 * i + 1]));
  }
  int ok = QNTP_floatarray_add(lpc, static_cast<float>(gain));
  // The impulse response of A(z) = (P(z) + Q(z)) / 2: a unit impulse through the cascade of
  // second-order sections of each polynomial, P fed with (1 + z^-1) and Q with (1 - z^-1) times it.
  double xx = 1.0, xf = 0.0;
  for (int64_t k = 0; k <= m && ok; ++k) {
    a0[0] = xx + xf;
    b0[0] = xx - xf;
    xf = xx;
    for (int64_t i = 0; i < h; ++i) {
      // The output of a section is formed from the old delays, then a2 takes a1 before a1 is
      // overwritten. a0[i + 1] is the next section's input in the same step.
      a0[i + 1] = a0[i] + p[i] * a1[i] + a2[i];
      a2[i] = a1[i];
      a1[i] = a0[i];
      b0[i + 1] = b0[i] + q[i] * b1[i] + b2[i];
      b2[i] = b1[i];
      b1[i] = b0[i];
    }
    // The value at k = 0 is the leading 1 of A(z), and its place holds the gain. With p = -1.5 and
    // q = -0.5, k = 1 gives (-0.5 - 1.5) / 2 = -1 and k = 2 gives (-0.5 + 1.5) / 2 = 0.5.
    if (k != 0) ok = QNTP_floatarray_add(lpc, static_cast<float>(0.5 * (a0[h] + b0[h])));
    xx = 0.0;
  }
  QNTP_doublearray_delete(own);
  if (!ok) QNTP_floatarray_clear(lpc);
  return ok ? 1 : 0;
}

int QNDR_lsp_enforce_margin(QNTP_floatarray *lsp, double margin) {
  if (!lsp || lsp->count == 0) return 0;
  float *w = fv(lsp);
  const int64_t n = lsp->count;
  int changed = 0;
  auto set = [&](int64_t i, double v) {
    // Compares after rounding to float. A stored 0.7f is slightly below a margin of 0.7 in double,
    // and without this it would be reported as changed on each call.
    const float f = static_cast<float>(v);
    if (f != w[i]) {
      w[i] = f;
      changed = 1;
    }
  };
  if (w[0] < margin) set(0, margin);
  if (w[n - 1] > kPi - margin) set(n - 1, kPi - margin);
  // The ends are settled first and stay fixed here. w[i - 1] is already corrected when it is used:
  // with a margin of 0.1, 0.52 after 0.5 moves to 0.6.
  for (int64_t i = 1; i + 1 < n; ++i) {
    if (w[i] - static_cast<double>(w[i - 1]) < margin) set(i, w[i - 1] + margin);
    if (static_cast<double>(w[i + 1]) - w[i] < margin) set(i, w[i + 1] - margin);
  }
  return changed;
}

float QNDR_getvarwin_at(const int16_t *s16, const float *f, int32_t a, int32_t c, int32_t b,
                        QNTP_floatarray *out) {
  if ((!s16 && !f) || !out || a < 0 || c < a || b < c) return 0.0f;
  if (!QNTP_floatarray_resize(out, static_cast<int64_t>(b) - a)) return 0.0f;
  float *o = fv(out);
  auto x = [&](int64_t i) { return s16 ? static_cast<double>(s16[i]) : static_cast<double>(f[i]); };
  double sum = 0.0;
  // Either half may be empty; its loop then does not run and its zero length is not divided by.
  // For a = 0, c = 4, b = 6 the weights are 0, 0.146, 0.5, 0.854, then 1 and 0.5, so the peak
  // falls on sample c.
  const int64_t rise = static_cast<int64_t>(c) - a, fall = static_cast<int64_t>(b) - c;
  for (int64_t i = 0; i < rise; ++i) {
    const double v = x(a + i) * (0.5 + 0.5 * std::cos(2.0 * kPi * static_cast<double>(i - rise) / (2.0 * rise)));
    o[i] = static_cast<float>(v);
    sum += std::fabs(v);
  }
  for (int64_t i = 0; i < fall; ++i) {
    const double v = x(c + i) * (0.5 + 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / (2.0 * fall)));
    o[rise + i] = static_cast<float>(v);
    sum += std::fabs(v);
  }
  return static_cast<float>(sum / static_cast<double>(static_cast<int64_t>(b) - a));
}

float QNDR_track_getvarwin(const QNTP_intarray *marks, const QNTP_floatarray *values, int32_t i,
                           QNTP_floatarray *out) {
  // A frame needs the mark after it, so the last mark has none. The sum is made in 64 bits because
  // i + 1 could overflow.
  if (!marks || !values || i < 0 || static_cast<int64_t>(i) + 1 >= static_cast<int64_t>(marks->count))
    return 0.0f;
  const int32_t *mk = static_cast<const int32_t *>(marks->data);
  const int32_t a = i == 0 ? 0 : mk[i - 1], c = mk[i], b = mk[i + 1];
  // QNDR_getvarwin_at is not told how many values there are, so the end is checked here.
  if (a < 0 || c < a || b < c || static_cast<int64_t>(b) > static_cast<int64_t>(values->count)) return 0.0f;
  return QNDR_getvarwin_at(nullptr, fv(values), a, c, b, out);
}

int32_t QNDR_track_best_cc_position(const float *a, const float *b, int32_t n, int32_t range) {
  const int32_t half = range / 2;
  if (half < 0 || !a || !b) return -1;
  int32_t best = -half;
  double best_score = 0.0;
  for (int32_t d = -half; d <= half; ++d) {
    double s = 0.0;
    for (int32_t k = -(n - 1); k <= 0; ++k) {
      // The weight is 0 at both ends: for n = 5 it is 0, 0.5, 1, 0.5, 0 for k = -4 to 0.
      const double h = 0.5 - 0.5 * std::cos(2.0 * kPi * k / (n - 1));
      s += h * a[k] * b[k + d];
    }
    s /= n;
    // Strictly greater: the first lag keeps a tie (and a score that compares with nothing).
    if (d == -half || s > best_score) {
      best = d;
      best_score = s;
    }
  }
  return best;
}

double QNDR_hanning(int32_t n, int32_t i) { return QNGEN_hanning(n, i); }
double QNDR_hanning_zp(int32_t n, int32_t i) { return QNGEN_hanning_zp(n, i); }

double *QNDR_autocorrelation(const QNTP_doublearray *x, int32_t n, QNTP_doublearray *out) {
  if (!x || !out || n < 0 || out == x) return nullptr;
  if (!QNTP_doublearray_resize(out, n)) return nullptr;
  // Vector headers over the two arrays: the foundation's autocorrelation does the sums.
  QNTP_doublematrix xv{static_cast<int32_t>(x->count), 1, const_cast<QNTP_doublearray *>(x)};
  // The header wraps out itself, so the sums land in its storage without a copy; out therefore has
  // to be resized first.
  QNTP_doublematrix rv{n, 1, out};
  QNTP_doublevector_autocorrelation_unsafe(&xv, static_cast<uint32_t>(n), &rv);
  return dv(out);
}

double QNDR_norm_signal(QNTP_doublearray *x) {
  if (!x) return 0.0;
  double e = 0.0;
  double *p = dv(x);
  for (uint32_t i = 0; i < x->count; ++i) e += p[i] * p[i];
  // For {3, 4}, v is 5 / 2 = 2.5 and the signal becomes {1.2, 1.6}, whose own v is 1.
  const double v = std::sqrt(e) / static_cast<double>(x->count);
  // Silence has nothing to scale: dividing by 0 would only turn it into NaNs.
  if (v == 0.0) return v;
  for (uint32_t i = 0; i < x->count; ++i) p[i] /= v;
  return v;
}

double QNDR_blackman(int32_t n, int32_t i, double alpha) { return blackman_value(n, i, alpha); }

int QNDR_blackman_window(const QNTP_doublearray *x, QNTP_doublearray *out, int32_t centre,
                         int32_t length, double alpha) {
  if (!x || !out || out == x) return 0;
  if (length < 1) {
    QNTP_doublearray_clear(out);
    return 1;
  }
  if (!QNTP_doublearray_resize(out, length)) return 0;
  double *o = dv(out);
  // Length 5 around centre 10 covers samples 8 to 12, length 4 covers 8 to 11. 64 bits keep a
  // centre near the limits of int32_t from overflowing.
  const int64_t start = static_cast<int64_t>(centre) - length / 2;
  for (int32_t j = 0; j < length; ++j) {
    const int64_t t = start + j;
    o[j] = t >= 0 && t < static_cast<int64_t>(x->count) ? blackman_value(length, j, alpha) * dv(x)[t] : 0.0;
  }
  return 1;
}

int QNDR_blackman_window_rev(const QNTP_doublearray *x, QNTP_doublearray *out, double alpha,
                             double floor) {
  if (!x || !out || out == x) return 0;
  const int32_t n = static_cast<int32_t>(x->count);
  if (!QNTP_doublearray_resize(out, n)) return 0;
  double *o = dv(out);
  for (int32_t i = 0; i < n; ++i) {
    const double w = blackman_value(n, i, alpha);
    // The window falls to about 0 at its ends, where a division would blow up rounding noise;
    // floor sets where that stops.
    o[i] = w < floor ? 0.0 : dv(x)[i] / w;
  }
  return 1;
}

int QNDR_lfilter(const QNTP_doublearray *x, const QNTP_doublearray *b, const QNTP_doublearray *a,
                 const QNTP_doublearray *xhist, const QNTP_doublearray *yhist, QNTP_doublearray *y) {
  return lfilter_core(x, b, a, xhist, yhist, y, false);
}

int QNDR_lfilter_interp(const QNTP_doublearray *x, const QNTP_doublearray *b,
                        const QNTP_doublearray *a, const QNTP_doublearray *xhist,
                        const QNTP_doublearray *yhist, QNTP_doublearray *y, int interpolate) {
  return lfilter_core(x, b, a, xhist, yhist, y, interpolate != 0);
}

int QNDR_remove_clipping(QNTP_doublearray *x) {
  if (!x) return 0;
  double *p = dv(x);
  double hi = 0.0, lo = 0.0;
  for (uint32_t i = 0; i < x->count; ++i) {
    hi = std::max(hi, p[i]);
    lo = std::min(lo, p[i]);
  }
  const double peak = std::max(std::fabs(hi), std::fabs(lo));
  if (peak < 32000.0) return 1;
  // At least 10 % of headroom, so that a resampler or a filter after this does not clip again.
  const double g = std::min(32000.0 / peak, 0.9);
  // A peak of 40000 is scaled by 0.8 to 32000 and the clamp takes off the last unit; a peak of
  // 33000 gets 0.9 and ends at 29700.
  for (uint32_t i = 0; i < x->count; ++i) p[i] = std::clamp(p[i] * g, -31999.0, 31999.0);
  return 1;
}

int32_t QNDR_gcd(int32_t a, int32_t b) {
  int64_t x = a, y = b;
  while (y != 0) {
    // The remainder takes the sign of x, so the result can be negative: 4 and -6 give -2. With b =
    // 0 the result is a.
    const int64_t t = x % y;
    x = y;
    y = t;
  }
  return static_cast<int32_t>(x);
}

uint32_t QNDR_factorial(uint32_t n) {
  uint32_t f = 1;
  // From 34! on the product holds 2^32 as a factor, so the wrapped value stays 0.
  for (uint32_t k = 2; k <= n && f != 0; ++k) f *= k;
  return f;
}

}  // extern "C"
