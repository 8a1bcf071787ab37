// Whole-buffer effects on speech samples, all in place: normalisation to an RMS or a peak level,
// dynamic range compression driven by a tracked peak envelope, a limiter, and a reverb whose one
// amount sets the reverb model's four controls. Levels are in dB of the object's full scale
// (32767.0): a target of L dB is an amplitude of full scale x 10^(L / 20).
//
// Forms: 16-bit samples of an audio buffer (its sample array and count), float and double arrays
// with an explicit count. The 16-bit forms saturate at -32768 and 32767 whatever the gain (a
// target above 0 dB or a strong compression could otherwise wrap the samples).
//
// Two helpers are shared with prosody modification:
// - the envelope tracker (QNDSP_peak_track): the peak level and the mid level (local offset) of
//   a signal, taken every hop of about 1 ms over windows of 10 ms, low-passed at 100 Hz and
//   interpolated back to one value per sample by zero-filling in the frequency domain (real
//   double-precision FFTs). The two output arrays must hold QNDSP_peak_track_size(count)
//   values. Signals too short to give two hops (8 samples or fewer at any rate of 8 kHz and
//   more), and rates below 1 Hz, are refused: the result is 0 and both envelopes are all zero.
// - the level-dependent gain G(u, P, M, g) of an offset-free sample u at peak level P and mid
//   level M: g itself for g <= 1; for g > 1 quiet stretches (P <= 400) are left alone, peaks
//   between 400 and the knee at 8000 are raised along a line, and above the knee the level is
//   bounded by a ceiling of 31129.6 (0.95 of 32768), with a small extra term for a non-zero
//   offset M. Single-precision and double-precision forms.
//
// The flat functions tolerate a NULL object (and NULL or empty data), do nothing then, and let
// no exception out.
#ifndef QN_SYNTH_QNDSP_EFFECTS_H
#define QN_SYNTH_QNDSP_EFFECTS_H

#include <stdint.h>

#include "audio/qndr_abuf.h"

#ifdef __cplusplus
namespace qn::dnn {
class Effects;
}  // namespace qn::dnn
typedef qn::dnn::Effects QNDSP_effects;
extern "C" {
#else
typedef struct QNDSP_effects QNDSP_effects;
#endif

#define QNDSP_EFFECTS_FULL_SCALE 32767.0

// ---- shared helpers ----

// The power of two at or above count (1 for count <= 1): the length the envelope arrays need.
int64_t QNDSP_peak_track_size(int64_t count);
// The hop of the envelope tracker at srate: the power of two nearest to 1 ms in the log domain
// (16 at 16000 and 22050 Hz, 32 at 24000 and 44100 Hz, 64 at 48000 Hz, 8 at 8000 Hz); 0 for a
// rate below 1.
int32_t QNDSP_peak_track_hop(int32_t srate);
// Envelopes of count samples into peak and mid (each QNDSP_peak_track_size(count) values; the
// first count are the envelopes, the rest are work space). 1, or 0 when refused (see above) or
// for NULL pointers, with both arrays zeroed when they were given.
int QNDSP_peak_track(const double *samples, int64_t count, double *peak, double *mid, int32_t srate);
int QNDSP_peak_track_float(const float *samples, int64_t count, double *peak, double *mid,
                           int32_t srate);
// G(u, P, M, g) in single and in double precision.
float QNDSP_level_gain_float(float u, float peak, float mid, float gain);
double QNDSP_level_gain_double(double u, double peak, double mid, double gain);

// ---- the effects (flat functions of QNDSP_effects) ----

// An effects object with full scale 32767.0; NULL when memory runs out.
QNDSP_effects *QNDSP_effects_new(void);
void QNDSP_effects_delete(QNDSP_effects *e);
double QNDSP_effects_full_scale(const QNDSP_effects *e);  // 0.0 for NULL

// RMS of the samples with |s| > 100 brought to dB: every sample times the gain, truncated toward
// zero and saturated. A buffer with no such sample has no speech level to measure and is left
// as it is.
void QNDSP_effects_rms_normalise(QNDSP_effects *e, QNDR_abuf *abuf, double db);
// Largest |s| brought to dB; an all-zero signal is left as it is. The 16-bit form truncates and
// saturates; the float form computes the gain in double and applies it as a float; the double
// form is double throughout.
void QNDSP_effects_peak_normalise(QNDSP_effects *e, QNDR_abuf *abuf, double db);
void QNDSP_effects_float_peak_normalise(QNDSP_effects *e, float *samples, int64_t count, double db);
void QNDSP_effects_double_peak_normalise(QNDSP_effects *e, double *samples, int64_t count, double db);
// Compression: each sample s becomes G(s - M, P, M, ratio) rounded half away from zero, with P
// and M the envelopes at its position (the offset M is removed and not added back). Single
// precision for the 16-bit form (at the buffer's rate, saturated) and the float form, double
// precision for the double form. Signals the tracker refuses are left as they are.
void QNDSP_effects_drc(QNDSP_effects *e, QNDR_abuf *abuf, double ratio);
void QNDSP_effects_float_drc(QNDSP_effects *e, float *samples, int64_t count, int32_t srate,
                             double ratio);
void QNDSP_effects_double_drc(QNDSP_effects *e, double *samples, int64_t count, int32_t srate,
                              double ratio);
// Limiter: nothing when the peak is below 32000; otherwise every sample times
// min(32000 / peak, maximum gain), then bounded to -31999 .. 31999.
void QNDSP_effects_float_limiter(QNDSP_effects *e, float *samples, int64_t count, double max_gain);
void QNDSP_effects_double_limiter(QNDSP_effects *e, double *samples, int64_t count, double max_gain);
// Reverb of amount a (not clamped) over the samples from the buffer's wav mark to its done mark
// (inclusive, within the samples held): room size 0.9999 a + 0.0001, damping 2.4 (1 - a) + 0.1,
// wet 0.49 a + 0.01, dry 0.9 (1 - a) + 0.5, in place; then peak-normalised to -1 dB, truncated
// and saturated back; the reverb mark becomes the done mark.
void QNDSP_effects_process_reverb(QNDSP_effects *e, QNDR_abuf *abuf, double amount);

#ifdef __cplusplus
}

namespace qn::dnn {

class Effects {
 public:
  Effects() = default;
  double fullscale = QNDSP_EFFECTS_FULL_SCALE;

  void rms_normalise(QNDR_abuf *abuf, double db) const;
  void peak_normalise(QNDR_abuf *abuf, double db) const;
  void float_peak_normalise(float *samples, int64_t count, double db) const;
  void double_peak_normalise(double *samples, int64_t count, double db) const;
  void drc(QNDR_abuf *abuf, double ratio) const;
  void float_drc(float *samples, int64_t count, int32_t srate, double ratio) const;
  void double_drc(double *samples, int64_t count, int32_t srate, double ratio) const;
  void float_limiter(float *samples, int64_t count, double max_gain) const;
  void double_limiter(double *samples, int64_t count, double max_gain) const;
  void process_reverb(QNDR_abuf *abuf, double amount) const;
};

// The reverb model run in place over n mono floats at srate with the four controls (room size,
// damping, wet and dry levels, unscaled), then peak-normalised to db of full scale.
void reverb_floats(float *x, int64_t n, int32_t srate, float roomsize, float damp, float wet,
                   float dry, double db, double fullscale);
// A float truncated toward zero and saturated to 16 bits.
int16_t saturate16(double v);

}  // namespace qn::dnn

#endif

#endif
