// Variance scaling: predicted acoustic parameters come out over-smoothed, with less variance over
// an utterance than natural speech. Each value's distance from its mean is widened towards the
// target global variance of the voice header, by the feature's bias:
//
//   delta = (mean - x) (s - d) b / d, held to -s / 2 .. s / 2;   x' = x - delta
//
// with s the target standard deviation, d the measured one and b the bias, so that the distance
// grows by 1 + b (s / d - 1) but no value moves by more than half a target deviation. A column
// whose deviation or target is not a positive number (a constant feature, a measure over too few
// frames) is left as it is.
//
// QNDREN_VarianceScaler applies it inside the DNN driver's frame callback: it measures mean and
// deviation once per utterance, over the first window of frames past the leading pause (or the
// whole utterance when the window is 0), and from then on scales each new frame as it arrives, so
// that vocoding can start before the utterance is predicted. The three QNDSP functions are the
// arithmetic on their own. All tolerate NULL matrices (nothing happens).
#ifndef QN_SYNTH_QNDNN_VARSCALE_H
#define QN_SYNTH_QNDNN_VARSCALE_H

#include <stdint.h>

#include "foundation/qntp_doublematrix.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNDNN_dnnvoice QNDNN_dnnvoice;
typedef struct QNDNN_dnnspurt QNDNN_dnnspurt;

// Per-column mean and sample variance (divisor count - 1) of rows start .. end inclusive, with
// start = max(0, min(from, rows - 1)) and end = rows (to < 0) or to, then held to start .. 4095
// and to rows - 1; values outside -1e9 .. 1e9 are skipped. mean and variance are resized to
// 1 x columns when their sizes differ. Nothing for a matrix without rows.
void QNDSP_feature_mean_variance(const QNTP_doublematrix *matrix, int32_t from, int32_t to,
                                 QNTP_doublematrix *mean, QNTP_doublematrix *variance);
// Scales rows max(0, from) .. to (rows - 1 when to < 0 or past the end) of matrix into output
// (resized to the matrix's shape when it differs; may be the matrix itself) with the target
// variances, means and deviations of each column. Nothing when a vector holds fewer values than
// the matrix has columns.
void QNDSP_apply_biased_variance_scaling(const QNTP_doublematrix *matrix,
                                         const QNTP_doublematrix *target,
                                         const QNTP_doublematrix *mean,
                                         const QNTP_doublematrix *deviation, int32_t from,
                                         int32_t to, QNTP_doublematrix *output, float bias);
// Both steps over the whole matrix, in place (mean and deviation NULL: temporaries). Nothing when
// the target's size differs from the column count.
void QNDSP_biased_variance_scaling(QNTP_doublematrix *matrix, const QNTP_doublematrix *target,
                                   QNTP_doublematrix *mean, QNTP_doublematrix *deviation,
                                   float bias);

#ifdef __cplusplus
}

namespace qn::dnn {

class VarianceScaler {
 public:
  // A scaler of the voice's features (the voice outlives it): window 0, then reset.
  explicit VarianceScaler(const QNDNN_dnnvoice *voice);
  ~VarianceScaler();
  VarianceScaler(const VarianceScaler &) = delete;
  VarianceScaler &operator=(const VarianceScaler &) = delete;

  // Per utterance: nothing measured, nothing scaled; a feature is scaled when the voice has its
  // record, its variance scaling is on and it has a target variance.
  void reset();
  // Frames to gather before measuring; negative values give 0 (the whole utterance).
  void set_window_sz(int32_t frames);
  // Scales the frames after the last scaled one up to upto in the driver's parameters and
  // returns upto; upto at once when no feature is scaled; -1 while the statistics cannot be
  // taken yet (window not full and upto not the last frame).
  int32_t apply(QNDNN_dnnspurt *driver, int32_t upto);

  int32_t window() const { return window_; }
  bool active() const { return active_; }
  bool computed() const { return computed_; }
  int32_t last() const { return last_; }

 private:
  static constexpr int kSlots = 17;
  int32_t window_ = 0;
  const QNDNN_dnnvoice *voice_;
  bool active_ = false;
  bool computed_ = false;
  int32_t last_ = -1;
  QNTP_doublematrix *means_[kSlots] = {};
  QNTP_doublematrix *deviations_[kSlots] = {};
  const QNTP_doublematrix *targets_[kSlots] = {};
  float biases_[kSlots] = {};
};

}  // namespace qn::dnn

typedef qn::dnn::VarianceScaler QNDREN_VarianceScaler;
#endif

#endif
