// Smoothing, gap interpolation, weighted averages, RMS levels and error measures.
#include "foundation/qntp_doublematrix_smooth.h"

#include <math.h>

namespace {

// Works on signals stored as contiguous values: it smooths them, fills their gaps, blends two of
// them, or reduces one or two to a single level or error. Most double operations come in pairs,
// where the plain form tests memory, shape and, if an in-place pass would go wrong, shared
// storage, and then hands over to an _unsafe twin that works on raw pointers. The level functions
// share rms_range, which leaves out missing data, while smoothing, averaging and the error
// measures use each item as it stands. No state is kept between calls.
inline double *items(const QNTP_doublematrix *m) { return static_cast<double *>(m->elements->data); }
inline int64_t count(const QNTP_doublematrix *m) { return m->elements->count; }

// Two distinct matrices can still share an array object or a data pointer, so all three levels are
// compared. Only equal starting addresses count as shared. Both arguments are dereferenced, so
// callers run the memory checks first.
bool same_storage(const QNTP_doublematrix *a, const QNTP_doublematrix *b) {
  return a == b || a->elements == b->elements || items(a) == items(b);
}

// Values at or beyond +-1e9 mark missing data and do not count; NaN fails both tests.
inline bool counts(double v) { return v > -1e9 && v < 1e9; }

// Covers from up to but not including to. Only counted values enter the divisor, so 3, 4 and 1e9
// give sqrt(25 / 2), about 3.54.
double rms_range(const double *p, int64_t from, int64_t to) {
  double q = 0.0;
  int64_t c = 0;
  for (int64_t i = from; i < to; ++i) {
    if (counts(p[i])) {
      q += p[i] * p[i];
      ++c;
    }
  }
  // Returning early avoids 0 / 0 for an empty range or one that holds only missing data.
  if (c == 0) return 1e9;
  const double r = sqrt(q / static_cast<double>(c));
  return r > 1e9 ? 1e9 : r;
}

// A NaN fails the comparison and is passed through unchanged.
inline double capped(double v) { return v > 1e9 ? 1e9 : v; }

// Running mean used by the smoothing pass of the interpolation: five values before i, i itself
// and four after, cut at both ends.
double local_mean(const double *p, int64_t n, int64_t i) {
  // The window is half open, so the divisor hi - lo shrinks at the ends. With n = 20, i = 2
  // averages items 0 to 6 and i = 18 averages items 13 to 19, seven values each time.
  const int64_t lo = i - 5 < 0 ? 0 : i - 5;
  const int64_t hi = i + 5 < n ? i + 5 : n;
  double s = 0.0;
  for (int64_t j = lo; j < hi; ++j) s += p[j];
  return s / static_cast<double>(hi - lo);
}

}  // namespace

extern "C" {

int QNTP_doublevector_resample_unsafe(const QNTP_doublematrix *, QNTP_doublematrix *) { return 0; }

int QNTP_doublevector_resample(const QNTP_doublematrix *in, QNTP_doublematrix *out) {
  if (!_QNTP_doublematrix_checkmem(in) || !_QNTP_doublematrix_checkmem(out)) return 0;
  if (!_QNTP_doublematrix_checkisvec(in) || !_QNTP_doublematrix_checkisvec(out)) return 0;
  return QNTP_doublevector_resample_unsafe(in, out);
}

int QNTP_doublevector_smooth_unsafe(const QNTP_doublematrix *x, QNTP_doublematrix *out) {
  const int64_t n = count(x);
  const double *px = items(x);
  double *po = items(out);
  // Short vectors shrink the end blocks to n items, which keeps both sums inside the data. An
  // empty vector leaves at the next line, before any division by w.
  const int64_t w = n < 5 ? n : 5;
  if (w == 0) return 1;
  double head = 0.0;
  for (int64_t i = 0; i < w; ++i) head += px[i];
  double tail = 0.0;
  for (int64_t i = n - w; i < n; ++i) tail += px[i];
  head /= static_cast<double>(w);
  tail /= static_cast<double>(w);
  // Alternating writes: where the two end blocks overlap, the later write stands.
  for (int64_t k = 0; k < w; ++k) {
    // With n = 7 the blocks meet: items 0, 1 and 4 end as head, and items 2, 3, 5 and 6 end as
    // tail. Splitting this into two loops would change that result.
    po[k] = head;
    po[n - 1 - k] = tail;
  }
  // Starting at w and stopping before n - w keeps i - 2 and i + 2 in range. The loop is empty for
  // n up to 10; with n = 12 it writes items 5 and 6.
  for (int64_t i = w; i < n - w; ++i) {
    double s = 0.0;
    s += px[i - 2];
    s += px[i - 1];
    s += px[i];
    s += px[i + 1];
    s += px[i + 2];
    po[i] = s / 5.0;
  }
  return 1;
}

int QNTP_doublevector_smooth(const QNTP_doublematrix *x, QNTP_doublematrix *out) {
  if (!_QNTP_doublematrix_checkmem(x) || !_QNTP_doublematrix_checkmem(out)) return 0;
  if (!_QNTP_doublematrix_checkisvec(x) || !_QNTP_doublematrix_checksamedim(x, out)) return 0;
  // The interior means read neighbours that an in-place pass would already have replaced.
  if (same_storage(x, out)) return 0;
  return QNTP_doublevector_smooth_unsafe(x, out);
}

int QNTP_doublevector_interpolate_unsafe(const QNTP_doublematrix *x, const QNTP_doublematrix *mask,
                                         QNTP_doublematrix *out) {
  const int64_t n = count(x);
  const double *px = items(x);
  const double *pm = items(mask);
  double *po = items(out);

  // Fill pass.
  int64_t last = -1;
  for (int64_t i = 0; i < n; ++i) {
    if (pm[i] != 0.0) continue;
    if (last < 0) {
      for (int64_t j = 0; j < i; ++j) po[j] = px[i];
    } else if (i - last > 1) {
      // The fill covers last up to i - 1, so k = 0 just writes the known value at last again.
      // Known values 2 at index 3 and 10 at index 7 give 2, 4, 6, 8, and the line after the branch
      // stores the 10.
      const double xa = px[last];
      const double step = px[i] - xa;
      const double span = static_cast<double>(i - last);
      for (int64_t k = 0; k < i - last; ++k) po[last + k] = xa + static_cast<double>(k) * step / span;
    }
    po[i] = px[i];
    last = i;
  }
  // Without a known point there is no px[last] to extend, so out is left untouched and the call
  // still reports 1.
  if (last < 0) return 1;
  // After the last known point the curve holds its last known value.
  for (int64_t j = last + 1; j < n; ++j) po[j] = px[last];

  // Smoothing pass over each stretch that ends at a known point, on the values already smoothed.
  last = -1;
  for (int64_t b = 0; b < n; ++b) {
    if (pm[b] != 0.0) continue;
    if (b - last > 1) {
      // The stretch includes the known point it starts from, so that output is averaged as well.
      // Items after the final known point are never reached by this pass and keep the held value.
      const int64_t from = last < 0 ? 0 : last;
      // Each mean is written back before the next is taken, so the five values before i are
      // already smoothed and those after it are not. A separate buffer or a reversed loop would
      // give other numbers.
      for (int64_t i = from; i < b; ++i) po[i] = local_mean(po, n, i);
    }
    last = b;
  }
  return 1;
}

int QNTP_doublevector_interpolate(const QNTP_doublematrix *x, const QNTP_doublematrix *mask,
                                  QNTP_doublematrix *out) {
  if (!_QNTP_doublematrix_checkmem(x) || !_QNTP_doublematrix_checkmem(mask) ||
      !_QNTP_doublematrix_checkmem(out))
    return 0;
  if (same_storage(x, out)) return 0;
  if (!_QNTP_doublematrix_checkisvec(x) || !_QNTP_doublematrix_checkisvec(mask) ||
      !_QNTP_doublematrix_checkisvec(out))
    return 0;
  if (!_QNTP_doublematrix_checksamedim(x, mask) || !_QNTP_doublematrix_checksamedim(x, out)) return 0;
  return QNTP_doublevector_interpolate_unsafe(x, mask, out);
}

int QNTP_floatarray_interpolate(const QNTP_floatarray *values, const QNTP_intarray *mask,
                                QNTP_floatarray *out) {
  if (!values || !mask || !out) return 0;
  const int64_t n = values->count;
  const int64_t nm = mask->count;
  const int64_t no = out->count;
  const float *pv = static_cast<const float *>(values->data);
  const int32_t *pm = static_cast<const int32_t *>(mask->data);
  float *po = static_cast<float *>(out->data);
  auto known = [&](int64_t i) { return i < nm && pm[i] != 0; };
  auto put = [&](int64_t i, float v) {
    if (i >= 0 && i < no) po[i] = v;
  };

  // Seeding prev with the first known value makes a leading gap flat, because the slope is then (v
  // - v) / length = 0. If nothing is known prev stays 0, which the closing loop spreads over the
  // output.
  float prev = 0.0f;
  for (int64_t i = 0; i < n; ++i) {
    if (known(i)) {
      prev = pv[i];
      break;
    }
  }
  bool open = false;
  int64_t s = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (!known(i)) {
      if (!open) {
        open = true;
        // s is the index of the known point before the gap, or -1 when the gap opens at item 0.
        // The write to -1 that follows from this is dropped by put.
        s = i - 1;
      }
      continue;
    }
    const float v = pv[i];  // read before any write: out may be values
    put(i, v);
    if (open) {
      // Known values 1 at index 2 and 4 at index 5 give a slope of 3 / 3 = 1, and the loop writes
      // 1, 2, 3 to items 2 to 4. Those writes stay below i, so known values further on are still
      // intact when out is values.
      const float slope = static_cast<float>((static_cast<double>(v) - static_cast<double>(prev)) /
                                             static_cast<double>(i - s));
      for (int64_t k = 0; k < i - s; ++k) {
        const float step = static_cast<float>(k) * slope;
        put(s + k, static_cast<float>(static_cast<double>(step) + static_cast<double>(prev)));
      }
      open = false;
    }
    prev = v;
  }
  if (open) {
    // Starts at s, so the last known item is rewritten with its own value and the rest of the
    // array repeats it.
    for (int64_t i = s; i < n; ++i) put(i, prev);
  }
  return 1;
}

int QNTP_doublematrix_weighted_average_unsafe(const QNTP_doublematrix *a,
                                              const QNTP_doublematrix *b, QNTP_doublematrix *out,
                                              double w) {
  const int64_t n = count(a);
  const double *pa = items(a);
  const double *pb = items(b);
  double *po = items(out);
  const double rest = 1.0 - w;
  // Both inputs at i are read before out is written, which is what permits out to be a or b. With
  // w = 0.25, a = 8 and b = 4 the result is 1 + 6 = 7; w is not limited to 0..1.
  for (int64_t i = 0; i < n; ++i) po[i] = pb[i] * w + pa[i] * rest;
  return 1;
}

int QNTP_doublematrix_weighted_average(const QNTP_doublematrix *a, const QNTP_doublematrix *b,
                                       QNTP_doublematrix *out, double w) {
  if (!_QNTP_doublematrix_checkmem(a) || !_QNTP_doublematrix_checkmem(b) ||
      !_QNTP_doublematrix_checkmem(out))
    return 0;
  if (!_QNTP_doublematrix_checkisvec(b) || !_QNTP_doublematrix_checkisvec(out)) return 0;
  if (!_QNTP_doublematrix_checksamedim(a, b) || !_QNTP_doublematrix_checksamedim(a, out)) return 0;
  return QNTP_doublematrix_weighted_average_unsafe(a, b, out, w);
}

double QNTP_doublematrix_RMS_unsafe(const QNTP_doublematrix *m) {
  return rms_range(items(m), 0, count(m));
}

double QNTP_doublematrix_RMS(const QNTP_doublematrix *m) {
  if (!_QNTP_doublematrix_checkmem(m)) return -1e9;
  return QNTP_doublematrix_RMS_unsafe(m);
}

double QNTP_doublevector_RMS_onset_offset_unsafe(const QNTP_doublematrix *v, int onset, int offset) {
  return rms_range(items(v), onset, offset);
}

double QNTP_doublevector_RMS_onset_offset(const QNTP_doublematrix *v, int onset, int offset) {
  if (!_QNTP_doublematrix_checkmem(v) || !_QNTP_doublematrix_checkisvec(v)) return -1e9;
  if (!_QNTP_doublematrix_checkinvec(v, onset) || !_QNTP_doublematrix_checkinvec(v, offset)) return -1e9;
  // An empty or reversed range is refused here with -1e9, whereas the unsafe form would report 1e9
  // for it because no value counts.
  if (onset >= offset) return -1e9;
  return QNTP_doublevector_RMS_onset_offset_unsafe(v, onset, offset);
}

double QNTP_doublematrix_rms_err_unsafe(const QNTP_doublematrix *a, const QNTP_doublematrix *b) {
  const int64_t n = count(a);
  const double *pa = items(a);
  const double *pb = items(b);
  double s = 0.0;
  // Unlike the levels, nothing is filtered here: a 1e9 marker in only one input enters as a huge
  // difference, and a NaN makes the result NaN.
  for (int64_t i = 0; i < n; ++i) {
    const double d = pa[i] - pb[i];
    s += d * d;
  }
  return capped(sqrt(s / static_cast<double>(n)));
}

double QNTP_doublematrix_rms_err(const QNTP_doublematrix *a, const QNTP_doublematrix *b) {
  if (!_QNTP_doublematrix_checkmem(a) || !_QNTP_doublematrix_checkmem(b)) return 1e9;
  if (!_QNTP_doublematrix_checksamedim(a, b)) return 1e9;
  return QNTP_doublematrix_rms_err_unsafe(a, b);
}

double QNTP_doublematrix_mean_err_unsafe(const QNTP_doublematrix *a, const QNTP_doublematrix *b) {
  const int64_t n = count(a);
  const double *pa = items(a);
  const double *pb = items(b);
  double s = 0.0;
  // Differences of 3 and -5 add up to 8, so the result is sqrt(8 / 2) = 2.
  for (int64_t i = 0; i < n; ++i) s += fabs(pa[i] - pb[i]);
  return capped(sqrt(s / static_cast<double>(n)));
}

double QNTP_doublematrix_mean_err(const QNTP_doublematrix *a, const QNTP_doublematrix *b) {
  if (!_QNTP_doublematrix_checkmem(a) || !_QNTP_doublematrix_checkmem(b)) return 1e9;
  if (!_QNTP_doublematrix_checksamedim(a, b)) return 1e9;
  return QNTP_doublematrix_mean_err_unsafe(a, b);
}

}  // extern "C"
