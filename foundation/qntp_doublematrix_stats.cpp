// Reductions (extremes, sums, means, variances, trace) and generators (random fills, spaced
// values, tiles, running sums, diagonals, rounding). Every sum runs from 0.0 one term at a time
// in index order; callers compare these results bit for bit, so none is reordered.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/qngen_math.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_doublematrix_internal.h"
#include "foundation/qntp_doublevector.h"

namespace {

// Reduces matrices to single numbers or to one number per row or column, and fills or derives
// matrices from random draws, spacings and vectors. Checked functions test memory, shape and
// ranges, then pass control to an _unsafe form or a shared helper that works directly on the
// row-major data. Means and variances leave out missing items, while extremes, sums and the trace
// use each item. Variances take a mean computed beforehand, so the mean call has to come first,
// and its "nothing to average" marker carries through to the variance. The random fills also share
// the C library's generator state.
const double kFail = -1e9;
// Lies just outside what valid() accepts, so a mean that could not be computed makes the variance
// built on it kNone as well.
const double kNone = 1e9;  // nothing to average
const double kRandMax = 2147483647.0;

// Values at or beyond +-1e9 mark missing data; a NaN fails both comparisons.
inline bool valid(double v) { return v > -1e9 && v < 1e9; }

// Rows r0 to r1 - 1 and columns c0 to c1 - 1 are averaged; the full column count serves as the
// stride even for a narrow block. Missing items leave both the sum and the divisor, so 1, 1e9 and
// 3 average to 2.
double block_mean(const QNTP_doublematrix *m, int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
  if (r1 <= r0 || c1 <= c0) return kNone;
  const double *d = qn_mat_data(m);
  const int64_t cols = m->cols;
  double sum = 0.0;
  int64_t n = 0;
  for (int64_t r = r0; r < r1; ++r)
    for (int64_t c = c0; c < c1; ++c) {
      const double v = d[r * cols + c];
      if (valid(v)) {
        sum += v;
        ++n;
      }
    }
  return n ? sum / static_cast<double>(n) : kNone;
}

// The caller supplies the mean and it is not checked against the data. The divisor is n - 1:
// values 1, 2, 3 around mean 2 give (1 + 0 + 1) / 2 = 1. A single valid item yields kNone instead
// of a division by zero.
double block_var(const QNTP_doublematrix *m, int64_t r0, int64_t r1, int64_t c0, int64_t c1,
                 double mean) {
  if (!valid(mean) || r1 <= r0 || c1 <= c0) return kNone;
  const double *d = qn_mat_data(m);
  const int64_t cols = m->cols;
  double sum = 0.0;
  int64_t n = 0;
  for (int64_t r = r0; r < r1; ++r)
    for (int64_t c = c0; c < c1; ++c) {
      const double v = d[r * cols + c];
      if (valid(v)) {
        sum += (v - mean) * (v - mean);
        ++n;
      }
    }
  return n >= 2 ? sum / static_cast<double>(n - 1) : kNone;
}

// Column statistics walk down each column from row 0; eight columns go down together, each
// lane with its own running sum. A skipped item adds +0.0, which leaves a sum that started at
// 0.0 unchanged bit for bit (such a sum is never -0.0), so the lanes equal the scalar sums.
typedef double v2d __attribute__((vector_size(16)));
// Lowers the alignment to that of a plain double. Rows may start at an address that is not a
// multiple of 16, where a load through v2d could fault.
typedef double v2du __attribute__((vector_size(16), aligned(8)));
typedef long long v2i __attribute__((vector_size(16)));

// Comparing vectors sets a lane to all ones (-1) where the test holds and to zero where it does
// not, so a NaN lane comes out as zero.
inline v2i valid_mask(v2d v) {
  const v2d lo = {-1e9, -1e9}, hi = {1e9, 1e9};
  return (v > lo) & (v < hi);
}

// means == nullptr: column means; otherwise variances around the given means.
void column_pass(const QNTP_doublematrix *m, const double *means, double *out) {
  const double *d = qn_mat_data(m);
  const int64_t rows = m->rows, cols = m->cols;
  // Columns from c8 on are left for the scalar loop below: 19 columns give c8 = 16, and columns 16
  // to 18 go one at a time.
  const int64_t c8 = cols - cols % 8;
  for (int64_t c0 = 0; c0 < c8; c0 += 8) {
    // Four vectors of two lanes hold eight columns; lane e of vector q belongs to column c0 + 2 *
    // q + e.
    v2d sum[4], mu[4];
    v2i n[4];
    for (int q = 0; q < 4; ++q) {
      sum[q] = v2d{0.0, 0.0};
      n[q] = v2i{0, 0};
      // The means are copied before any result of this block is written, so out may be the same
      // storage as means.
      mu[q] = means ? v2d{means[c0 + 2 * q], means[c0 + 2 * q + 1]} : v2d{0.0, 0.0};
    }
    for (int64_t r = 0; r < rows; ++r) {
      const double *row = d + r * cols + c0;
      for (int q = 0; q < 4; ++q) {
        const v2d v = *reinterpret_cast<const v2du *>(row + 2 * q);
        const v2i ok = valid_mask(v);
        const v2d t = means ? (v - mu[q]) * (v - mu[q]) : v;
        // The mask is applied to the bits after the arithmetic, so even a NaN or infinite term is
        // turned into +0.0. Multiplying by 0 or 1 instead would let the NaN into the sum.
        sum[q] += reinterpret_cast<v2d>(reinterpret_cast<v2i>(t) & ok);
        // A valid lane holds -1, so subtracting the mask adds one to that column's count.
        n[q] -= ok;
      }
    }
    for (int q = 0; q < 4; ++q)
      for (int e = 0; e < 2; ++e) {
        // In the variance case only the exact kNone marker is refused as a mean, and means[c] is
        // read before out[c] replaces it.
        const int64_t c = c0 + 2 * q + e;
        if (!means)
          out[c] = n[q][e] ? sum[q][e] / static_cast<double>(n[q][e]) : kNone;
        else
          out[c] = (means[c] == kNone || n[q][e] < 2) ? kNone : sum[q][e] / static_cast<double>(n[q][e] - 1);
      }
  }
  // Takes the same steps as the lanes, one column at a time. Its rules for skipping items and for
  // kNone must stay equal to those above, or a column's result would depend on its position.
  for (int64_t c = c8; c < cols; ++c) {
    const double mu = means ? means[c] : 0.0;
    double sum = 0.0;
    int64_t n = 0;
    for (int64_t r = 0; r < rows; ++r) {
      const double v = d[r * cols + c];
      if (valid(v)) {
        sum += means ? (v - mu) * (v - mu) : v;
        ++n;
      }
    }
    if (!means)
      out[c] = n ? sum / static_cast<double>(n) : kNone;
    else
      out[c] = (mu == kNone || n < 2) ? kNone : sum / static_cast<double>(n - 1);
  }
}

void column_means(const QNTP_doublematrix *m, double *out) { column_pass(m, nullptr, out); }

void column_vars(const QNTP_doublematrix *m, const double *means, double *out) {
  column_pass(m, means, out);
}

// Treats each row as a block one row high, so a row without valid items gets kNone.
void row_means(const QNTP_doublematrix *m, double *out) {
  for (int64_t r = 0; r < m->rows; ++r) out[r] = block_mean(m, r, r + 1, 0, m->cols);
}

// Reads means[r] before writing out[r], so both may be the same storage. Rows with fewer than two
// valid items get kNone.
void row_vars(const QNTP_doublematrix *m, const double *means, double *out) {
  for (int64_t r = 0; r < m->rows; ++r) {
    const double mu = means[r];
    // Only the marker itself is recognised here; any other mean is used as given.
    if (mu == kNone) {
      out[r] = kNone;
      continue;
    }
    const double *d = qn_mat_data(m) + r * m->cols;
    double sum = 0.0;
    int64_t n = 0;
    for (int64_t c = 0; c < m->cols; ++c)
      if (valid(d[c])) {
        sum += (d[c] - mu) * (d[c] - mu);
        ++n;
      }
    out[r] = n >= 2 ? sum / static_cast<double>(n - 1) : kNone;
  }
}

inline int shape(const QNTP_doublematrix *m) { return QNTP_doublematrix_get_shape_type(m); }

// The scalar shape is accepted along with the row because a matrix with a single column has just
// one column result to store.
inline bool row_or_scalar(const QNTP_doublematrix *m) {
  return shape(m) == QNTP_DOUBLEMATRIX_SHAPE_SCALAR || shape(m) == QNTP_DOUBLEMATRIX_SHAPE_ROW;
}

inline bool column_or_scalar(const QNTP_doublematrix *m) {
  return shape(m) == QNTP_DOUBLEMATRIX_SHAPE_SCALAR || shape(m) == QNTP_DOUBLEMATRIX_SHAPE_COLUMN;
}

inline bool is_vector(const QNTP_doublematrix *m) { return _QNTP_doublematrix_checkisvec(m); }

}  // namespace

extern "C" {

// Needs at least one item, since d[0] seeds the search. Missing-data markers take part, so 3 and
// 1e9 give 1e9. A NaN in first place stays the result because no comparison with it succeeds,
// while later NaNs are passed over.
double QNTP_doublematrix_max_value_unsafe(const QNTP_doublematrix *m) {
  const double *d = qn_mat_data(m);
  const int64_t n = qn_mat_count(m);
  double best = d[0];
  for (int64_t i = 1; i < n; ++i)
    if (d[i] > best) best = d[i];
  return best;
}

double QNTP_doublematrix_max_value(const QNTP_doublematrix *m) {
  return _QNTP_doublematrix_checkmem(m) ? QNTP_doublematrix_max_value_unsafe(m) : kFail;
}

double QNTP_doublematrix_min_value_unsafe(const QNTP_doublematrix *m) {
  const double *d = qn_mat_data(m);
  const int64_t n = qn_mat_count(m);
  double best = d[0];
  for (int64_t i = 1; i < n; ++i)
    if (d[i] < best) best = d[i];
  return best;
}

// Failure is reported as +1e9 here, not as kFail, which would look like a very small minimum.
double QNTP_doublematrix_min_value(const QNTP_doublematrix *m) {
  return _QNTP_doublematrix_checkmem(m) ? QNTP_doublematrix_min_value_unsafe(m) : 1e9;
}

// The seed is an absolute value too, so -7 followed by 3 gives 7.
double QNTP_doublematrix_max_absvalue_unsafe(const QNTP_doublematrix *m) {
  const double *d = qn_mat_data(m);
  const int64_t n = qn_mat_count(m);
  double best = std::fabs(d[0]);
  for (int64_t i = 1; i < n; ++i)
    if (std::fabs(d[i]) > best) best = std::fabs(d[i]);
  return best;
}

double QNTP_doublematrix_max_absvalue(const QNTP_doublematrix *m) {
  return _QNTP_doublematrix_checkmem(m) ? QNTP_doublematrix_max_absvalue_unsafe(m) : kFail;
}

// Missing-data markers are added like other values here, in contrast to the mean below.
double QNTP_doublematrix_sum_elements_unsafe(const QNTP_doublematrix *m) {
  return QNTP_doublearray_sum(m->elements);  // from 0.0 in index order
}

double QNTP_doublematrix_sum_elements(const QNTP_doublematrix *m) {
  return _QNTP_doublematrix_checkmem(m) ? QNTP_doublematrix_sum_elements_unsafe(m) : kFail;
}

// Divides by the number of valid items rather than by the matrix size.
double QNTP_doublematrix_mean_unsafe(const QNTP_doublematrix *m) {
  const double *d = qn_mat_data(m);
  const int64_t n = qn_mat_count(m);
  double sum = 0.0;
  int64_t k = 0;
  for (int64_t i = 0; i < n; ++i)
    if (valid(d[i])) {
      sum += d[i];
      ++k;
    }
  return k ? sum / static_cast<double>(k) : kNone;
}

double QNTP_doublematrix_mean(const QNTP_doublematrix *m) {
  return _QNTP_doublematrix_checkmem(m) ? QNTP_doublematrix_mean_unsafe(m) : kFail;
}

// Applies the rules of block_var to the whole matrix: the mean must itself be valid, and at least
// two valid items are needed.
double QNTP_doublematrix_var_unsafe(const QNTP_doublematrix *m, double mean) {
  if (!valid(mean)) return kNone;
  const double *d = qn_mat_data(m);
  const int64_t n = qn_mat_count(m);
  double sum = 0.0;
  int64_t k = 0;
  for (int64_t i = 0; i < n; ++i)
    if (valid(d[i])) {
      sum += (d[i] - mean) * (d[i] - mean);
      ++k;
    }
  return k >= 2 ? sum / static_cast<double>(k - 1) : kNone;
}

double QNTP_doublematrix_var(const QNTP_doublematrix *m, double mean) {
  return _QNTP_doublematrix_checkmem(m) ? QNTP_doublematrix_var_unsafe(m, mean) : kFail;
}

// End indexes are exclusive, so r1 may equal rows and c1 may equal cols. An empty block passes
// this test and then yields kNone; kFail is kept for ranges that are reversed or outside the
// matrix.
static bool block_ok(const QNTP_doublematrix *m, int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
  return _QNTP_doublematrix_checkmem(m) && r0 >= 0 && c0 >= 0 && r1 >= r0 && c1 >= c0 &&
         r1 <= m->rows && c1 <= m->cols;
}

double QNTP_doublematrix_partial_mean_unsafe(const QNTP_doublematrix *m, int32_t r0, int32_t r1,
                                             int32_t c0, int32_t c1) {
  return block_mean(m, r0, r1, c0, c1);
}

double QNTP_doublematrix_partial_mean(const QNTP_doublematrix *m, int32_t r0, int32_t r1,
                                      int32_t c0, int32_t c1) {
  return block_ok(m, r0, r1, c0, c1) ? block_mean(m, r0, r1, c0, c1) : kFail;
}

double QNTP_doublematrix_partial_var_unsafe(const QNTP_doublematrix *m, int32_t r0, int32_t r1,
                                            int32_t c0, int32_t c1, double mean) {
  return block_var(m, r0, r1, c0, c1, mean);
}

double QNTP_doublematrix_partial_var(const QNTP_doublematrix *m, int32_t r0, int32_t r1,
                                     int32_t c0, int32_t c1, double mean) {
  return block_ok(m, r0, r1, c0, c1) ? block_var(m, r0, r1, c0, c1, mean) : kFail;
}

double QNTP_doublematrix_trace_unsafe(const QNTP_doublematrix *m) {
  const double *d = qn_mat_data(m);
  // The shorter side limits the walk, so a matrix that is not square stays in bounds in this form;
  // the checked form refuses it.
  const int64_t n = m->rows < m->cols ? m->rows : m->cols;
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i) sum += d[i * m->cols + i];
  return sum;
}

double QNTP_doublematrix_trace(const QNTP_doublematrix *m) {
  if (!_QNTP_doublematrix_checkmem(m) || !QNTP_doublematrix_is_square(m)) return kFail;
  return QNTP_doublematrix_trace_unsafe(m);
}

int QNTP_doublematrix_column_mean_unsafe(const QNTP_doublematrix *m, QNTP_doublematrix *out) {
  column_means(m, qn_mat_data(out));
  return 1;
}

int QNTP_doublematrix_column_mean(const QNTP_doublematrix *m, QNTP_doublematrix *out) {
  // The output must already have one item per column, since column_pass writes that many without
  // looking at its size.
  if (!_QNTP_doublematrix_checkmem(m) || !_QNTP_doublematrix_checkmem(out) || !row_or_scalar(out) ||
      qn_mat_count(out) != m->cols)
    return 0;
  return QNTP_doublematrix_column_mean_unsafe(m, out);
}

int QNTP_doublematrix_row_mean_unsafe(const QNTP_doublematrix *m, QNTP_doublematrix *out) {
  row_means(m, qn_mat_data(out));
  return 1;
}

int QNTP_doublematrix_row_mean(const QNTP_doublematrix *m, QNTP_doublematrix *out) {
  if (!_QNTP_doublematrix_checkmem(m) || !_QNTP_doublematrix_checkmem(out) ||
      !column_or_scalar(out) || qn_mat_count(out) != m->rows)
    return 0;
  return QNTP_doublematrix_row_mean_unsafe(m, out);
}

int QNTP_doublematrix_column_var_unsafe(const QNTP_doublematrix *m, const QNTP_doublematrix *means,
                                        QNTP_doublematrix *out) {
  column_vars(m, qn_mat_data(means), qn_mat_data(out));
  return 1;
}

int QNTP_doublematrix_column_var(const QNTP_doublematrix *m, const QNTP_doublematrix *means,
                                 QNTP_doublematrix *out) {
  // Matching the size of means to the columns, and out to means, bounds both the reads and the
  // writes of column_pass.
  if (!_QNTP_doublematrix_checkmem(m) || !_QNTP_doublematrix_checkmem(means) ||
      !_QNTP_doublematrix_checkmem(out) || !row_or_scalar(means) || !row_or_scalar(out) ||
      qn_mat_count(means) != m->cols || !_QNTP_doublematrix_checksamedim(means, out))
    return 0;
  return QNTP_doublematrix_column_var_unsafe(m, means, out);
}

int QNTP_doublematrix_row_var_unsafe(const QNTP_doublematrix *m, const QNTP_doublematrix *means,
                                     QNTP_doublematrix *out) {
  row_vars(m, qn_mat_data(means), qn_mat_data(out));
  return 1;
}

int QNTP_doublematrix_row_var(const QNTP_doublematrix *m, const QNTP_doublematrix *means,
                              QNTP_doublematrix *out) {
  if (!_QNTP_doublematrix_checkmem(m) || !_QNTP_doublematrix_checkmem(means) ||
      !_QNTP_doublematrix_checkmem(out) || !column_or_scalar(means) || !column_or_scalar(out) ||
      qn_mat_count(means) != m->rows || !_QNTP_doublematrix_checksamedim(means, out))
    return 0;
  return QNTP_doublematrix_row_var_unsafe(m, means, out);
}

// A seed of 0 or more restarts the process-wide std::rand sequence and makes the fill repeatable;
// a negative seed carries on from the current state.
int QNTP_doublematrix_fill_urand_unsafe(QNTP_doublematrix *m, int seed, double lo, double hi) {
  if (seed >= 0) std::srand(static_cast<unsigned>(seed));
  double *d = qn_mat_data(m);
  const int64_t n = qn_mat_count(m);
  // Scales a draw from 0..kRandMax to 0..hi - lo, and lo is added afterwards. With lo = 2 and hi =
  // 6, a draw at half of kRandMax becomes 2 and then 4.
  const double factor = (hi - lo) / kRandMax;
  for (int64_t i = 0; i < n; ++i) d[i] = std::rand() * factor;
  if (lo != 0.0)
    for (int64_t i = 0; i < n; ++i) d[i] += lo;
  return 1;
}

int QNTP_doublematrix_fill_urand(QNTP_doublematrix *m, int seed, double lo, double hi) {
  // Writing the test as !(lo <= hi) also refuses a NaN bound, which lo > hi would let through.
  // Equal bounds are allowed and fill the matrix with that value.
  if (!_QNTP_doublematrix_checkmem(m) || !(lo <= hi)) return 0;
  return QNTP_doublematrix_fill_urand_unsafe(m, seed, lo, hi);
}

int QNTP_doublematrix_fill_nrand_unsafe(QNTP_doublematrix *m, int seed, double mean, double dev) {
  if (seed >= 0) std::srand(static_cast<unsigned>(seed));
  double *d = qn_mat_data(m);
  const int64_t n = qn_mat_count(m);
  for (int64_t i = 0; i < n; ++i) d[i] = QNGEN_randn();
  // Scaling has to come before shifting. A draw of 1.5 with dev 2 and mean 10 becomes 3 and then
  // 13; shifting first would give 23.
  if (dev != 1.0)
    for (int64_t i = 0; i < n; ++i) d[i] *= dev;
  if (mean != 0.0)
    for (int64_t i = 0; i < n; ++i) d[i] += mean;
  return 1;
}

int QNTP_doublematrix_fill_nrand(QNTP_doublematrix *m, int seed, double mean, double dev) {
  if (!_QNTP_doublematrix_checkmem(m)) return 0;
  return QNTP_doublematrix_fill_nrand_unsafe(m, seed, mean, dev);
}

// Partial fills clamp their range to the vector, so even the unsafe forms never write outside.
static void partial_bounds(const QNTP_doublevector *v, int32_t *from, int32_t *to) {
  const int64_t n = qn_mat_count(v);
  int64_t f = *from < 0 ? 0 : *from, t = *to > n ? n : *to;
  // The start is clamped before the end is compared with it, so 0 <= from <= to <= n holds on
  // return. For n = 10, the range -3..14 becomes 0..10, and 12..5 becomes the empty range 10..10.
  if (f > n) f = n;
  if (t < f) t = f;
  *from = static_cast<int32_t>(f);
  *to = static_cast<int32_t>(t);
}

// Items outside the range are cleared, not kept. The loops do no bounds test of their own and rely
// on limits that partial_bounds has already clamped.
static void zero_outside(QNTP_doublevector *v, int32_t from, int32_t to) {
  double *d = qn_mat_data(v);
  const int64_t n = qn_mat_count(v);
  for (int64_t i = 0; i < from; ++i) d[i] = 0.0;
  for (int64_t i = to; i < n; ++i) d[i] = 0.0;
}

int QNTP_doublevector_partialfill_urand_unsafe(QNTP_doublevector *v, int seed, int32_t from,
                                               int32_t to, double lo, double hi) {
  partial_bounds(v, &from, &to);
  if (seed >= 0) std::srand(static_cast<unsigned>(seed));
  zero_outside(v, from, to);
  double *d = qn_mat_data(v);
  const double factor = (hi - lo) / kRandMax;
  // One draw is used per item inside the range and none for the zeroed ones, so the length of the
  // range decides how far the generator advances.
  for (int64_t i = from; i < to; ++i) d[i] = std::rand() * factor + lo;
  return 1;
}

static bool partial_args(const QNTP_doublevector *v, int32_t from, int32_t to) {
  // A range that ends before it starts is refused rather than silently emptied.
  return _QNTP_doublematrix_checkmem(v) && from >= 0 && is_vector(v) && to <= qn_mat_count(v) &&
         to >= from;
}

int QNTP_doublevector_partialfill_urand(QNTP_doublevector *v, int seed, int32_t from, int32_t to,
                                        double lo, double hi) {
  // A range with from equal to to is accepted, and the whole vector is then set to zero.
  if (!partial_args(v, from, to) || !(lo <= hi)) return 0;
  return QNTP_doublevector_partialfill_urand_unsafe(v, seed, from, to, lo, hi);
}

int QNTP_doublevector_partialfill_nrand_unsafe(QNTP_doublevector *v, int seed, int32_t from,
                                               int32_t to, double mean, double dev) {
  // Must run before zero_outside and the fill, because both use from and to as direct indexes.
  partial_bounds(v, &from, &to);
  if (seed >= 0) std::srand(static_cast<unsigned>(seed));
  zero_outside(v, from, to);
  double *d = qn_mat_data(v);
  for (int64_t i = from; i < to; ++i) d[i] = QNGEN_randn() * dev + mean;
  return 1;
}

int QNTP_doublevector_partialfill_nrand(QNTP_doublevector *v, int seed, int32_t from, int32_t to,
                                        double mean, double dev) {
  if (!partial_args(v, from, to)) return 0;
  return QNTP_doublevector_partialfill_nrand_unsafe(v, seed, from, to, mean, dev);
}

int QNTP_doublevector_linspace_unsafe(QNTP_doublevector *v, double a, double b) {
  double *d = qn_mat_data(v);
  const int64_t n = qn_mat_count(v);
  if (n < 1) return 1;
  d[0] = a;
  // Leaves before the step is computed, since n - 1 would be a zero divisor. A single item takes
  // a, and b is not used.
  if (n == 1) return 1;
  // Repeated addition, as callers expect: the last item meets b only up to rounding.
  const double step = (b - a) / static_cast<double>(n - 1);
  // Five items from 0 to 1 have a step of 0.25 and give 0, 0.25, 0.5, 0.75, 1. Computing a + i *
  // step instead could change the last bits.
  for (int64_t i = 1; i < n; ++i) d[i] = d[i - 1] + step;
  return 1;
}

int QNTP_doublevector_linspace(QNTP_doublevector *v, double a, double b) {
  if (!_QNTP_doublematrix_checkmem(v) || !is_vector(v)) return 0;
  return QNTP_doublevector_linspace_unsafe(v, a, b);
}

int QNTP_doublematrix_tile_rowvector_unsafe(const QNTP_doublematrix *v, QNTP_doublematrix *out) {
  const double *s = qn_mat_data(v);
  double *d = qn_mat_data(out);
  const int64_t cols = out->cols;
  // When v already is the first row of out, that row is skipped and the others are copied from it.
  for (int64_t r = 0; r < out->rows; ++r)
    if (d + r * cols != s) std::memmove(d + r * cols, s, static_cast<size_t>(cols) * sizeof(double));
  return 1;
}

// v may start exactly where out starts, because its row is then already in place. An overlap at
// another offset is refused.
int QNTP_doublematrix_tile_rowvector(const QNTP_doublematrix *v, QNTP_doublematrix *out) {
  if (!_QNTP_doublematrix_checkmem(v) || !_QNTP_doublematrix_checkmem(out) || !row_or_scalar(v) ||
      qn_mat_count(v) != out->cols)
    return 0;
  // Tiling a row over the storage it lies in would overwrite it before it is copied.
  if (qn_mat_data(v) != qn_mat_data(out) && qn_mat_overlap(v, out)) return 0;
  return QNTP_doublematrix_tile_rowvector_unsafe(v, out);
}

int QNTP_doublevector_cumsum_unsafe(const QNTP_doublevector *v, QNTP_doublevector *out) {
  const double *s = qn_mat_data(v);
  double *d = qn_mat_data(out);
  const int64_t n = qn_mat_count(v);
  if (n < 1) return 1;
  d[0] = s[0];
  // s[i] is read before d[i] is written and the running total comes from d, so v and out may be
  // the same vector. 1, 2, 3 becomes 1, 3, 6; markers are added like other values.
  for (int64_t i = 1; i < n; ++i) d[i] = d[i - 1] + s[i];
  return 1;
}

int QNTP_doublevector_cumsum(const QNTP_doublevector *v, QNTP_doublevector *out) {
  if (!_QNTP_doublematrix_checkmem(v) || !_QNTP_doublematrix_checkmem(out) ||
      !_QNTP_doublematrix_checksamedim(v, out) || !is_vector(v))
    return 0;
  return QNTP_doublevector_cumsum_unsafe(v, out);
}

int QNTP_doublevector_to_diagonal_unsafe(const QNTP_doublevector *v, QNTP_doublematrix *out) {
  const double *s = qn_mat_data(v);
  double *d = qn_mat_data(out);
  const int64_t n = qn_mat_count(v);
  // Only a 1 x 1 vector can be its own diagonal matrix, and it already is.
  if (s == d) return 1;
  // Clearing everything first leaves only the diagonal to write, but it would also erase v if v
  // lay inside out.
  std::memset(d, 0, static_cast<size_t>(qn_mat_count(out)) * sizeof(double));
  // out is n x n, so n is the row stride: 5, 7 becomes the rows 5, 0 and 0, 7.
  for (int64_t i = 0; i < n; ++i) d[i * n + i] = s[i];
  return 1;
}

int QNTP_doublevector_to_diagonal(const QNTP_doublevector *v, QNTP_doublematrix *out) {
  if (!_QNTP_doublematrix_checkmem(v) || !_QNTP_doublematrix_checkmem(out) || !is_vector(v) ||
      out->rows != out->cols || out->rows != qn_mat_count(v))
    return 0;
  // Partial overlap is refused because the unsafe form clears out before it reads v.
  if (qn_mat_data(v) != qn_mat_data(out) && qn_mat_overlap(v, out)) return 0;
  return QNTP_doublevector_to_diagonal_unsafe(v, out);
}

int QNTP_doublematrix_roundf_unsafe(const QNTP_doublematrix *a, QNTP_doublematrix *out) {
  const double *s = qn_mat_data(a);
  double *d = qn_mat_data(out);
  // The row count is widened first so that the product is formed in 64 bits.
  const int64_t n = static_cast<int64_t>(a->rows) * a->cols;
  // Rounds in double precision, so 2.5 becomes 3 and -2.5 becomes -3. Each item depends only on
  // its own input, so out may be a.
  for (int64_t i = 0; i < n; ++i) d[i] = std::round(s[i]);  // halfway cases away from zero
  return 1;
}

int QNTP_doublematrix_roundf(const QNTP_doublematrix *a, QNTP_doublematrix *out) {
  if (!_QNTP_doublematrix_checkmem(a) || !_QNTP_doublematrix_checkmem(out) ||
      !_QNTP_doublematrix_checksamedim(a, out))
    return 0;
  return QNTP_doublematrix_roundf_unsafe(a, out);
}

}  // extern "C"
