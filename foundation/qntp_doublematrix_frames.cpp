// Framing, Hann weighting, differences, overlap-add, reversal and the FFT half-swaps.
#include "foundation/qntp_doublematrix_frames.h"

#include <string.h>

#include "foundation/qngen_math.h"

namespace {

inline double *items(const QNTP_doublematrix *m) { return static_cast<double *>(m->elements->data); }
inline int64_t count(const QNTP_doublematrix *m) { return m->elements->count; }

// Two records over one buffer (an array wrapper and its owner) count as one matrix.
bool same_storage(const QNTP_doublematrix *a, const QNTP_doublematrix *b) {
  return a == b || a->elements == b->elements || items(a) == items(b);
}

bool two_vectors(const QNTP_doublematrix *x, const QNTP_doublematrix *out) {
  return _QNTP_doublematrix_checkmem(x) && _QNTP_doublematrix_checkmem(out) &&
         _QNTP_doublematrix_checkisvec(x) && _QNTP_doublematrix_checkisvec(out) &&
         _QNTP_doublematrix_checksamedim(x, out);
}

// The segment tests shared by both overlap-add forms; end < 0 is taken as N(b) by the caller.
bool overlap_args(const QNTP_doublematrix *a, int pos, const QNTP_doublematrix *b, int start,
                  int end, const QNTP_doublematrix *out) {
  if (!_QNTP_doublematrix_checkmem(a) || !_QNTP_doublematrix_checkmem(b) ||
      !_QNTP_doublematrix_checkmem(out))
    return false;
  if (!_QNTP_doublematrix_checkisvec(a) || !_QNTP_doublematrix_checkisvec(b) ||
      !_QNTP_doublematrix_checkisvec(out))
    return false;
  if (!_QNTP_doublematrix_checksamedim(a, out)) return false;
  // A negative position would write before the start of out.
  if (pos < 0 || pos > count(a)) return false;
  int64_t e = end < 0 ? count(b) : end;
  return start >= 0 && start <= e && e <= count(b);
}

// out[pos + k] = a[pos + k] + weight(k) * b[start + k] for the part inside a, then the rest of a
// copied when out is another matrix. When out is b itself, the walk runs in the direction that
// reads each b value before it is overwritten.
template <typename Weight>
void overlap_add(const QNTP_doublematrix *a, int pos, const QNTP_doublematrix *b, int start, int end,
                 QNTP_doublematrix *out, Weight weight) {
  const int64_t n = count(a);
  const int64_t e = end < 0 ? count(b) : end;
  const int64_t seg = e - start;
  const double *pa = items(a);
  const double *pb = items(b) + start;
  double *po = items(out);
  int64_t stop = pos + seg < n ? pos + seg : n;
  if (pos < n && seg > 0) {
    if (start >= pos) {
      for (int64_t i = pos; i < stop; ++i) po[i] = pa[i] + weight(i - pos, seg) * pb[i - pos];
    } else {
      for (int64_t i = stop - 1; i >= pos; --i) po[i] = pa[i] + weight(i - pos, seg) * pb[i - pos];
    }
  } else {
    stop = pos;
  }
  if (po != pa) {
    if (pos > 0) memmove(po, pa, static_cast<size_t>(pos < n ? pos : n) * sizeof(double));
    if (stop < n) memmove(po + stop, pa + stop, static_cast<size_t>(n - stop) * sizeof(double));
  }
}

}  // namespace

extern "C" {

int QNTP_doublematrix_window_unsafe(const QNTP_doublematrix *x, int hop, QNTP_doublematrix *out) {
  const int64_t n = count(x);
  const int64_t w = out->cols;
  int64_t frames = n / hop;
  if (frames > out->rows) frames = out->rows;
  const double *px = items(x);
  double *po = items(out);
  memset(po, 0, static_cast<size_t>(count(out)) * sizeof(double));
  for (int64_t f = 0; f < frames; ++f) {
    const int64_t s = f * hop;
    const int64_t len = n - s < w ? n - s : w;
    memcpy(po + f * w, px + s, static_cast<size_t>(len) * sizeof(double));
  }
  return 1;
}

int QNTP_doublematrix_window(const QNTP_doublematrix *x, int hop, QNTP_doublematrix *out) {
  if (!_QNTP_doublematrix_checkmem(x) || !_QNTP_doublematrix_checkmem(out)) return 0;
  if (!_QNTP_doublematrix_checkisvec(x) || same_storage(x, out)) return 0;
  // The frame count divides by the hop; a hop below 1 has no frames to give.
  if (hop < 1) return 0;
  return QNTP_doublematrix_window_unsafe(x, hop, out);
}

int QNTP_doublematrix_unwindow_unsafe(const QNTP_doublematrix *in, int hop, QNTP_doublematrix *out) {
  const int64_t len = count(out);
  const int64_t w = in->cols;
  const double *pi = items(in);
  double *po = items(out);
  memset(po, 0, static_cast<size_t>(len) * sizeof(double));
  for (int64_t r = 0; r < in->rows; ++r) {
    const int64_t s = r * hop;
    if (s >= len) break;
    const int64_t m = len - s < w ? len - s : w;
    const double *row = pi + r * w;
    double *dst = po + s;
    for (int64_t j = 0; j < m; ++j) dst[j] += row[j];
  }
  return 1;
}

int QNTP_doublematrix_unwindow(const QNTP_doublematrix *in, int hop, QNTP_doublematrix *out) {
  if (!_QNTP_doublematrix_checkmem(in) || !_QNTP_doublematrix_checkmem(out)) return 0;
  if (!_QNTP_doublematrix_checkisvec(out) || same_storage(in, out)) return 0;
  // Rows at negative offsets would be added before the start of out.
  if (hop < 0) return 0;
  return QNTP_doublematrix_unwindow_unsafe(in, hop, out);
}

int QNTP_doublematrix_hann_rows_unsafe(const QNTP_doublematrix *in, QNTP_doublematrix *out) {
  const int64_t rows = in->rows;
  const int64_t w = in->cols;
  const double *pi = items(in);
  double *po = items(out);
  // One cosine per column, then the column's weight applied down all rows.
  for (int64_t j = 0; j < w; ++j) {
    const double weight = 0.5 * QNGEN_hanning(static_cast<int32_t>(w), static_cast<int32_t>(j));
    for (int64_t i = 0; i < rows; ++i) po[i * w + j] = pi[i * w + j] * weight;
  }
  return 1;
}

int QNTP_doublematrix_hann_rows(const QNTP_doublematrix *in, QNTP_doublematrix *out) {
  if (!_QNTP_doublematrix_checkmem(in) || !_QNTP_doublematrix_checkmem(out)) return 0;
  if (!_QNTP_doublematrix_checksamedim(in, out)) return 0;
  return QNTP_doublematrix_hann_rows_unsafe(in, out);
}

int QNTP_doublevector_diff_unsafe(const QNTP_doublematrix *x, QNTP_doublematrix *out) {
  const int64_t n = count(x);
  const double *px = items(x);
  double *po = items(out);
  // Increasing order reads x[i + 1] before out[i + 1] can overwrite it in place.
  for (int64_t i = 0; i + 1 < n; ++i) po[i] = px[i + 1] - px[i];
  if (n > 0) po[n - 1] = px[n - 1];
  return 1;
}

int QNTP_doublevector_diff(const QNTP_doublematrix *x, QNTP_doublematrix *out) {
  if (!two_vectors(x, out)) return 0;
  return QNTP_doublevector_diff_unsafe(x, out);
}

int QNTP_doublevector_overlap_and_add_unsafe(const QNTP_doublematrix *a, int pos,
                                             const QNTP_doublematrix *b, int start, int end,
                                             QNTP_doublematrix *out) {
  overlap_add(a, pos, b, start, end, out, [](int64_t, int64_t) { return 1.0; });
  return 1;
}

int QNTP_doublevector_overlap_and_add(const QNTP_doublematrix *a, int pos, const QNTP_doublematrix *b,
                                      int start, int end, QNTP_doublematrix *out) {
  if (!overlap_args(a, pos, b, start, end, out)) return 0;
  return QNTP_doublevector_overlap_and_add_unsafe(a, pos, b, start, end, out);
}

int QNTP_doublevector_hanning_overlap_and_add_unsafe(const QNTP_doublematrix *a, int pos,
                                                     const QNTP_doublematrix *b, int start, int end,
                                                     QNTP_doublematrix *out) {
  // The window spans the whole segment, also the part dropped beyond the end of a.
  overlap_add(a, pos, b, start, end, out, [](int64_t k, int64_t seg) {
    return QNGEN_hanning(static_cast<int32_t>(seg), static_cast<int32_t>(k));
  });
  return 1;
}

int QNTP_doublevector_hanning_overlap_and_add(const QNTP_doublematrix *a, int pos,
                                              const QNTP_doublematrix *b, int start, int end,
                                              QNTP_doublematrix *out) {
  if (!overlap_args(a, pos, b, start, end, out)) return 0;
  return QNTP_doublevector_hanning_overlap_and_add_unsafe(a, pos, b, start, end, out);
}

int QNTP_doublevector_reverse_unsafe(const QNTP_doublematrix *x, QNTP_doublematrix *out) {
  const int64_t n = count(x);
  const double *px = items(x);
  double *po = items(out);
  // Pairs from both ends, each pair read before it is written, so x may be out.
  for (int64_t i = 0, j = n - 1; i < j; ++i, --j) {
    const double lo = px[i];
    const double hi = px[j];
    po[i] = hi;
    po[j] = lo;
  }
  if (n % 2 == 1) po[n / 2] = px[n / 2];
  return 1;
}

int QNTP_doublevector_reverse(const QNTP_doublematrix *x, QNTP_doublematrix *out) {
  if (!two_vectors(x, out)) return 0;
  return QNTP_doublevector_reverse_unsafe(x, out);
}

int QNTP_doublevector_fftshift_unsafe(const QNTP_doublematrix *x, QNTP_doublematrix *out) {
  const int64_t n = count(x);
  const int64_t h = n / 2;
  const int64_t r = n % 2;
  const double *px = items(x);
  double *po = items(out);
  const double middle = r ? px[h] : 0.0;
  for (int64_t i = 0; i < h; ++i) {
    const double front = px[i];
    const double back = px[i + h + r];
    po[i] = back;
    po[i + h] = front;
  }
  if (r) po[n - 1] = middle;
  return 1;
}

int QNTP_doublevector_fftshift(const QNTP_doublematrix *x, QNTP_doublematrix *out) {
  if (!two_vectors(x, out)) return 0;
  return QNTP_doublevector_fftshift_unsafe(x, out);
}

int QNTP_doublevector_ifftshift_unsafe(const QNTP_doublematrix *x, QNTP_doublematrix *out) {
  const int64_t n = count(x);
  const int64_t h = n / 2;
  const int64_t r = n % 2;
  const double *px = items(x);
  double *po = items(out);
  const double last = r ? px[n - 1] : 0.0;
  for (int64_t i = h - 1; i >= 0; --i) {
    const double back = px[h + i];
    const double front = px[i];
    po[i] = back;
    po[h + r + i] = front;
  }
  if (r) po[h] = last;
  return 1;
}

int QNTP_doublevector_ifftshift(const QNTP_doublematrix *x, QNTP_doublematrix *out) {
  if (!two_vectors(x, out)) return 0;
  return QNTP_doublevector_ifftshift_unsafe(x, out);
}

}  // extern "C"
