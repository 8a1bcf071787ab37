#include "synth/qndnn_varscale.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "synth/qndnn_dnnspurt.h"
#include "synth/qndnn_dnnvoice.h"
#include "synth/qndnn_voiceheader.h"

namespace {

// What the matrix reductions give when there is nothing to measure.
constexpr double kNoValue = 1e9;
// Statistics are taken over the first 4096 frames at most.
constexpr int32_t kLastStatRow = 4095;

bool has_storage(const QNTP_doublematrix *m) {
  if (!m || !m->elements || m->rows < 0 || m->cols < 0) return false;
  const int64_t n = static_cast<int64_t>(m->rows) * m->cols;
  return static_cast<int64_t>(QNTP_doublematrix_numel(m)) == n &&
         static_cast<int64_t>(m->elements->count) == n && (n == 0 || m->elements->data);
}

const double *values(const QNTP_doublematrix *m) { return QNTP_doublematrix_getptr(m); }

// Standard deviations from variances; a column without a measure gets 0, which leaves it
// unscaled.
void to_deviation(const QNTP_doublematrix *mean, QNTP_doublematrix *variance) {
  double *v = QNTP_doublematrix_getptr(variance);
  const double *mu = values(mean);
  const int32_t n = QNTP_doublematrix_numel(variance);
  for (int32_t c = 0; c < n; ++c)
    if (v[c] == kNoValue || mu[c] == kNoValue) v[c] = 0.0;
  QNTP_doublematrix_sqrt(variance, variance);
}

}  // namespace

extern "C" {

void QNDSP_feature_mean_variance(const QNTP_doublematrix *matrix, int32_t from, int32_t to,
                                 QNTP_doublematrix *mean, QNTP_doublematrix *variance) {
  if (!has_storage(matrix) || !mean || !variance || matrix->rows < 1) return;
  const int32_t cols = matrix->cols;
  if (QNTP_doublematrix_numel(mean) != cols && !QNTP_doublematrix_resize(mean, 1, cols)) return;
  if (QNTP_doublematrix_numel(variance) != cols && !QNTP_doublematrix_resize(variance, 1, cols))
    return;
  const int32_t rows = matrix->rows;
  const int32_t start = std::max(0, std::min(from, rows - 1));
  int32_t end = to < 0 ? rows : to;
  end = std::max(end, start);
  end = std::min(end, kLastStatRow);
  end = std::min(end, rows - 1);
  double *mu = QNTP_doublematrix_getptr(mean), *var = QNTP_doublematrix_getptr(variance);
  for (int32_t c = 0; c < cols; ++c) {
    mu[c] = QNTP_doublematrix_partial_mean(matrix, start, end + 1, c, c + 1);
    var[c] = QNTP_doublematrix_partial_var(matrix, start, end + 1, c, c + 1, mu[c]);
  }
}

void QNDSP_apply_biased_variance_scaling(const QNTP_doublematrix *matrix,
                                         const QNTP_doublematrix *target,
                                         const QNTP_doublematrix *mean,
                                         const QNTP_doublematrix *deviation, int32_t from,
                                         int32_t to, QNTP_doublematrix *output, float bias) {
  if (!has_storage(matrix) || !has_storage(target) || !has_storage(mean) ||
      !has_storage(deviation) || !output)
    return;
  const int32_t rows = matrix->rows, cols = matrix->cols;
  // Every column reads its own target, mean and deviation.
  if (QNTP_doublematrix_numel(target) < cols || QNTP_doublematrix_numel(mean) < cols ||
      QNTP_doublematrix_numel(deviation) < cols)
    return;
  if ((output->rows != rows || output->cols != cols) &&
      !QNTP_doublematrix_resize(output, rows, cols))
    return;
  const int32_t first = std::max(0, from);
  const int32_t end = (to < 0 || to >= rows - 1) ? rows - 1 : to;
  const double *x = values(matrix), *tv = values(target), *mu = values(mean), *dev = values(deviation);
  double *y = QNTP_doublematrix_getptr(output);
  const double b = bias;
  for (int32_t r = first; r <= end; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      const int64_t i = static_cast<int64_t>(r) * cols + c;
      const double v = x[i], d = dev[c], s2 = tv[c];
      // A constant feature (deviation 0) or one without a usable measure or target stays as it
      // is: the widening factor s / d means nothing there.
      if (!(d > 0.0) || !std::isfinite(d) || !(s2 > 0.0) || !std::isfinite(s2)) {
        y[i] = v;
        continue;
      }
      const double s = std::sqrt(s2);
      double delta = (mu[c] - v) * (s - d) * b / d;
      delta = delta > -0.5 * s ? delta : -0.5 * s;
      delta = delta < 0.5 * s ? delta : 0.5 * s;
      y[i] = v - delta;
    }
}

void QNDSP_biased_variance_scaling(QNTP_doublematrix *matrix, const QNTP_doublematrix *target,
                                   QNTP_doublematrix *mean, QNTP_doublematrix *deviation,
                                   float bias) {
  if (!has_storage(matrix) || !has_storage(target) || QNTP_doublematrix_numel(target) != matrix->cols)
    return;
  QNTP_doublematrix *mu = mean ? mean : QNTP_doublematrix_new(1, matrix->cols);
  QNTP_doublematrix *dev = deviation ? deviation : QNTP_doublematrix_new(1, matrix->cols);
  if (mu && dev) {
    QNDSP_feature_mean_variance(matrix, 0, -1, mu, dev);
    if (QNTP_doublematrix_numel(mu) == matrix->cols && QNTP_doublematrix_numel(dev) == matrix->cols) {
      to_deviation(mu, dev);
      QNDSP_apply_biased_variance_scaling(matrix, target, mu, dev, 0, -1, matrix, bias);
    }
  }
  if (mu != mean) QNTP_doublematrix_delete(mu);
  if (dev != deviation) QNTP_doublematrix_delete(dev);
}

}  // extern "C"

namespace qn::dnn {

VarianceScaler::VarianceScaler(const QNDNN_dnnvoice *voice) : voice_(voice) { reset(); }

VarianceScaler::~VarianceScaler() {
  for (int k = 0; k < kSlots; ++k) {
    QNTP_doublematrix_delete(means_[k]);
    QNTP_doublematrix_delete(deviations_[k]);
  }
}

void VarianceScaler::reset() {
  active_ = false;
  computed_ = false;
  last_ = -1;
  for (int k = QNDNN_FEATURE_MCEP; k <= QNDNN_FEATURE_MISC; ++k) {
    const QNDNN_dnnftidx *r = QNDNN_dnnvoice_get_dnnftidx(voice_, k);
    if (r && r->varscaling && r->global_variance) {
      targets_[k] = r->global_variance;
      biases_[k] = r->varscalingbias;
      const int32_t n = QNTP_doublematrix_numel(r->global_variance);
      if (!means_[k]) means_[k] = QNTP_doublematrix_new(1, n);
      if (!deviations_[k]) deviations_[k] = QNTP_doublematrix_new(1, n);
      if (!means_[k] || !deviations_[k]) throw std::bad_alloc();
      active_ = true;
    } else {
      QNTP_doublematrix_delete(means_[k]);
      QNTP_doublematrix_delete(deviations_[k]);
      means_[k] = deviations_[k] = nullptr;
      targets_[k] = nullptr;
      biases_[k] = 0.0f;
    }
  }
}

void VarianceScaler::set_window_sz(int32_t frames) { window_ = frames < 0 ? 0 : frames; }

int32_t VarianceScaler::apply(QNDNN_dnnspurt *driver, int32_t upto) {
  if (!active_) return upto;
  if (!computed_) {
    const int32_t first = QNDNN_dnnspurt_first_fidx(driver, 0);
    const int32_t last_frame = QNDNN_dnnspurt_no_frames(driver) - 1;
    const bool window_full = window_ != 0 && upto - first - 1 > window_;
    if (!window_full && upto != last_frame) return -1;
    for (int k = QNDNN_FEATURE_MCEP; k <= QNDNN_FEATURE_MISC; ++k) {
      if (!targets_[k]) continue;
      QNDSP_feature_mean_variance(QNDNN_dnnspurt_generated_parameters(driver, k), first, upto,
                                  means_[k], deviations_[k]);
      to_deviation(means_[k], deviations_[k]);
    }
    computed_ = true;
  }
  // Frames already scaled stay as they are.
  if (upto <= last_) return upto;
  for (int k = QNDNN_FEATURE_MCEP; k <= QNDNN_FEATURE_MISC; ++k) {
    if (!targets_[k]) continue;
    QNTP_doublematrix *p = QNDNN_dnnspurt_generated_parameters(driver, k);
    QNDSP_apply_biased_variance_scaling(p, targets_[k], means_[k], deviations_[k], last_ + 1, upto,
                                        p, biases_[k]);
  }
  last_ = upto;
  return upto;
}

}  // namespace qn::dnn
