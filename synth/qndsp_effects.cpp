/*
 * Processes whole sample buffers in place, mostly in two passes: one measures a level over the
 * entire signal, the next applies a gain derived from it. Compression instead takes a gain per
 * sample, from peak and mid envelopes that are tracked on a copy before the first sample changes.
 * The 16-bit methods work in int32 or floating point and come back through one saturating
 * conversion, while the float and double forms share templates. The flat functions at the end
 * forward to the methods under a guard, and the methods in turn call the flat envelope and gain
 * helpers.
 */
#include "synth/qndsp_effects.h"

#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "dnn/qndnn_guard.h"
#include "foundation/qngen_fftsmemory.h"
#include "foundation/qntp_complexdoublearray.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_doublevector.h"
#include "synth/qndsp_reverb.h"

namespace qn::dnn {

int16_t saturate16(double v) {
  // NaN fails every comparison, so it is caught first. The bounds must also precede the cast,
  // because converting a double outside the integer range is undefined. The cast drops the
  // fraction: -1.9 becomes -1.
  if (!(v == v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(static_cast<int32_t>(v));
}

namespace {

// Binds a library delete function into a stateless deleter type, so that the tracker's work
// objects are released on every way out, including the throw when one of them could not be made.
template <class T, void (*D)(T *)>
struct Deleter {
  void operator()(T *p) const { D(p); }
};
using Vector = std::unique_ptr<QNTP_doublematrix, Deleter<QNTP_doublematrix, QNTP_doublematrix_delete>>;
using Spectrum =
    std::unique_ptr<QNTP_complexdoublearray, Deleter<QNTP_complexdoublearray, QNTP_complexdoublearray_delete>>;
using Fft = std::unique_ptr<QNGEN_fftsmemory, Deleter<QNGEN_fftsmemory, QNGEN_fftsmemory_delete>>;

double *data(QNTP_doublematrix *v) { return QNTP_doublearray_idxptr(v->elements, 0); }

// Low-pass and interpolation of the first frames values of env (of n2 values in all): an F-point
// forward transform, the bins above the cut-off cleared, an n2-point inverse transform into env.
bool lowpass_interpolate(double *env, int64_t frames, int64_t n2, int64_t cut, QNGEN_fftsmemory *fwd,
                         QNGEN_fftsmemory *inv, QNTP_doublematrix *fbuf, QNTP_doublematrix *nbuf,
                         QNTP_complexdoublearray *spec, QNTP_complexdoublearray *wide) {
  double *f = data(fbuf);
  // The frame values are copied out first because env is both input and output: the last loop
  // overwrites all n2 values, including these.
  for (int64_t j = 0; j < frames; ++j) f[j] = env[j];
  if (!QNTP_doublevector_rfft(fbuf, fwd, spec)) return false;
  const int64_t half = n2 / 2;
  // The same wide spectrum serves the peak and then the mid envelope, so it has to be cleared on
  // each call.
  QNTP_complexdoublearray_fill(wide, 0.0, 0.0);
  const int64_t have = static_cast<int64_t>(QNTP_complexdoublearray_sz(spec));
  for (int64_t k = 0; k < have && k <= half; ++k) {
    if (k > cut) break;  // bins K + 1 .. n2 / 2 stay zero
    const QNTP_complexdouble c = QNTP_complexdoublearray_idx(spec, k);
    // A bin keeps its index because both transforms span the same duration: frames points one hop
    // apart cover as much time as n2 single samples. Bin k therefore means the same frequency in
    // both, and the longer inverse transform interpolates.
    QNTP_complexdoublearray_replace(wide, k, c.re, c.im);
  }
  if (!QNTP_doublevector_irfft(wide, inv, nbuf)) return false;
  const double *o = data(nbuf);
  for (int64_t i = 0; i < n2; ++i) env[i] = o[i];
  return true;
}

template <class S>
int peak_track_any(const S *x, int64_t count, double *peak, double *mid, int32_t srate) {
  if (!peak || !mid) return 0;
  const int64_t n2 = QNDSP_peak_track_size(count);
  // The outputs are zeroed before the input is read, so x must not overlap them. The zeros also
  // pad the frames past the end of the signal.
  for (int64_t i = 0; i < n2; ++i) peak[i] = mid[i] = 0.0;
  if (!x || count <= 0) return 0;
  const int64_t hop = QNDSP_peak_track_hop(srate);
  if (hop <= 0) return 0;
  // Both are powers of two, so the division is exact whenever the hop fits. At 8000 Hz the hop is
  // 8: 8 samples give one frame and are refused, 9 samples pad to 16 and give two.
  const int64_t frames = n2 / hop;
  // A spectrum of one frame (or none) cannot be low-passed: such short signals are refused.
  if (frames < 2) return 0;
  // Half the window in samples, rounded: 80 at 16000 Hz, so a full window is 160 samples, or 10
  // ms. Windows overlap, since the hop there is only 16, and are cut short at both ends of the
  // signal.
  const int64_t w = static_cast<int64_t>(0.01f * static_cast<float>(srate) * 0.5f + 0.5f);
  for (int64_t j = 0; j * hop < count; ++j) {
    const int64_t c = j * hop;
    const int64_t lo = c - w > 0 ? c - w : 0;
    const int64_t hi = c + w < count ? c + w : count;
    // The extremes start at 0, not at the first sample, so a window lying wholly on one side of
    // zero is measured from zero: values between 60 and 100 give a mid level of 50, not 80.
    double pk = 0.0, mx = 0.0, mn = 0.0;
    for (int64_t i = lo; i < hi; ++i) {
      const double v = static_cast<double>(x[i]);
      const double a = std::fabs(v);
      if (a > pk) pk = a;
      if (v > mx) mx = v;
      if (v < mn) mn = v;
    }
    // Frame values are packed at the front of the output arrays, one per hop. Frame j cannot pass
    // the end, as j * hop is below count and count is at most n2.
    peak[j] = pk;
    mid[j] = (mx + mn) / 2.0;
  }
  // The bin of 100 Hz, rounded down. For 16000 samples at 16000 Hz, n2 is 16384, the hop 16 and
  // frames 1024, giving 102.4 and so bin 102, at about 99.6 Hz.
  const int64_t cut = static_cast<int64_t>(static_cast<double>(frames) * 100.0 * static_cast<double>(hop) /
                                           static_cast<double>(srate));
  Fft fwd(QNGEN_fftsmemory_new_real(static_cast<uint32_t>(frames)));
  Fft inv(QNGEN_fftsmemory_new_real(static_cast<uint32_t>(n2)));
  Vector fbuf(QNTP_doublevector_new_row(static_cast<int32_t>(frames)));
  Vector nbuf(QNTP_doublevector_new_row(static_cast<int32_t>(n2)));
  Spectrum spec(QNTP_complexdoublearray_new());
  Spectrum wide(QNTP_complexdoublearray_new());
  // A real signal of n2 points needs n2 / 2 + 1 bins. A failed allocation is thrown here and
  // turned into a refusal by the guarded wrapper.
  if (!fwd || !inv || !fbuf || !nbuf || !spec || !wide || !QNTP_complexdoublearray_extend(wide.get(), n2 / 2 + 1) ||
      !QNTP_complexdoublearray_extendsz(wide.get(), n2 / 2 + 1))
    throw std::bad_alloc();
  if (!lowpass_interpolate(peak, frames, n2, cut, fwd.get(), inv.get(), fbuf.get(), nbuf.get(), spec.get(),
                           wide.get()) ||
      !lowpass_interpolate(mid, frames, n2, cut, fwd.get(), inv.get(), fbuf.get(), nbuf.get(), spec.get(),
                           wide.get())) {
    // The peak envelope may already be finished when the mid one fails, so both are cleared to
    // keep a refusal uniform.
    for (int64_t i = 0; i < n2; ++i) peak[i] = mid[i] = 0.0;
    return 0;
  }
  // The inverse transform is unnormalised.
  const double scale = 1.0 / static_cast<double>(frames);
  // The divisor is frames, not n2, because the forward transform summed only that many values: a
  // constant 500 over 1024 frames puts 512000 in bin 0, and dividing by 1024 restores 500.
  for (int64_t i = 0; i < count; ++i) {
    peak[i] *= scale;
    mid[i] *= scale;
  }
  return 1;
}

double target_amplitude(double fullscale, double db) { return fullscale * std::pow(10.0, db / 20.0); }

// The result is not bounded, so a target above 0 dB leaves samples beyond full scale. With full
// scale 32767, a peak of 8000 and a target of -6 dB, the target amplitude is about 16422 and the
// gain about 2.05.
template <class T>
void peak_normalise_any(T *x, int64_t count, double fullscale, double db) {
  if (!x || count <= 0) return;
  T peak = 0;
  for (int64_t i = 0; i < count; ++i) {
    const T a = std::fabs(x[i]);
    if (a > peak) peak = a;
  }
  if (!(peak > 0)) return;
  const T gain = static_cast<T>(target_amplitude(fullscale, db) / static_cast<double>(peak));
  for (int64_t i = 0; i < count; ++i) x[i] = x[i] * gain;
}

template <class T>
void limiter_any(T *x, int64_t count, double max_gain) {
  if (!x || count <= 0) return;
  T peak = 0;
  for (int64_t i = 0; i < count; ++i) {
    const T a = std::fabs(x[i]);
    if (a > peak) peak = a;
  }
  if (peak < static_cast<T>(32000)) return;
  T gain = static_cast<T>(32000) / peak;
  // The first gain is at most 1 here, so max_gain can only lower it further; a value of 1 or more
  // changes nothing.
  if (static_cast<T>(max_gain) < gain) gain = static_cast<T>(max_gain);
  for (int64_t i = 0; i < count; ++i) {
    T v = x[i] * gain;
    // Scaling alone brings the peak to 32000, just past this bound, so the loudest samples are
    // flattened slightly. A peak of 40000 has gain 0.8 and lands on 32000, then 31999.
    if (v >= static_cast<T>(31999)) v = static_cast<T>(31999);
    else if (v <= static_cast<T>(-31999)) v = static_cast<T>(-31999);
    x[i] = v;
  }
}

// The envelopes of count samples (copied to doubles, zero-padded); false when refused.
template <class S>
bool envelopes(const S *x, int64_t count, int32_t srate, std::vector<double> &peak, std::vector<double> &mid) {
  const int64_t n2 = QNDSP_peak_track_size(count);
  std::vector<double> work(static_cast<size_t>(n2), 0.0);
  for (int64_t i = 0; i < count; ++i) work[static_cast<size_t>(i)] = static_cast<double>(x[i]);
  peak.assign(static_cast<size_t>(n2), 0.0);
  mid.assign(static_cast<size_t>(n2), 0.0);
  // Goes through the flat function so that a failure inside the tracker arrives as a refusal, not
  // an exception. Callers have already ruled out an empty signal.
  return QNDSP_peak_track(work.data(), count, peak.data(), mid.data(), srate) == 1;
}

}  // namespace

void Effects::rms_normalise(QNDR_abuf *abuf, double db) const {
  if (!abuf || abuf->wav_sz <= 0 || !abuf->wav) return;
  double sum = 0.0;
  int64_t n = 0;
  for (int32_t i = 0; i < abuf->wav_sz; ++i) {
    const int32_t s = abuf->wav[i];
    // Quiet samples are left out of the measurement only, so pauses do not pull the level down,
    // yet the gain applies to them too. Samples 200 and 50 measure as 200; at -20 dB the gain is
    // about 16.4 and they become 3276 and 819.
    if (s > 100 || s < -100) {
      sum += static_cast<double>(s) * static_cast<double>(s);
      ++n;
    }
  }
  // Nothing louder than the noise floor: there is no speech level to bring anywhere.
  if (n == 0) return;
  const double gain = target_amplitude(fullscale, db) / std::sqrt(sum / static_cast<double>(n));
  for (int32_t i = 0; i < abuf->wav_sz; ++i) abuf->wav[i] = saturate16(abuf->wav[i] * gain);
}

void Effects::peak_normalise(QNDR_abuf *abuf, double db) const {
  if (!abuf || abuf->wav_sz <= 0 || !abuf->wav) return;
  int32_t peak = 0;
  for (int32_t i = 0; i < abuf->wav_sz; ++i) {
    // The magnitude is held in 32 bits because that of -32768 does not fit in 16.
    const int32_t a = abuf->wav[i] < 0 ? -abuf->wav[i] : abuf->wav[i];
    if (a > peak) peak = a;
  }
  if (peak == 0) return;
  const double gain = target_amplitude(fullscale, db) / static_cast<double>(peak);
  for (int32_t i = 0; i < abuf->wav_sz; ++i) abuf->wav[i] = saturate16(abuf->wav[i] * gain);
}

void Effects::float_peak_normalise(float *samples, int64_t count, double db) const {
  peak_normalise_any(samples, count, fullscale, db);
}

void Effects::double_peak_normalise(double *samples, int64_t count, double db) const {
  peak_normalise_any(samples, count, fullscale, db);
}

void Effects::drc(QNDR_abuf *abuf, double ratio) const {
  if (!abuf || abuf->wav_sz <= 0 || !abuf->wav) return;
  std::vector<double> peak, mid;
  if (!envelopes(abuf->wav, abuf->wav_sz, abuf->srate, peak, mid)) return;
  const float g = static_cast<float>(ratio);
  for (int32_t i = 0; i < abuf->wav_sz; ++i) {
    const float m = static_cast<float>(mid[static_cast<size_t>(i)]);
    const float u = static_cast<float>(abuf->wav[i]) - m;
    const float y = QNDSP_level_gain_float(u, static_cast<float>(peak[static_cast<size_t>(i)]), m, g);
    // Rounding comes first, so the truncation in the conversion has nothing left to drop.
    abuf->wav[i] = saturate16(std::roundf(y));
  }
}

void Effects::float_drc(float *samples, int64_t count, int32_t srate, double ratio) const {
  if (!samples || count <= 0) return;
  std::vector<double> peak, mid;
  if (!envelopes(samples, count, srate, peak, mid)) return;
  const float g = static_cast<float>(ratio);
  for (int64_t i = 0; i < count; ++i) {
    const float m = static_cast<float>(mid[static_cast<size_t>(i)]);
    const float u = samples[i] - m;
    // Levels are on the 16-bit scale. Samples within -1 to 1 would stay under the quiet threshold
    // and then be rounded to whole numbers, so 0.3 would become 0 at a ratio of 2.
    samples[i] = std::roundf(QNDSP_level_gain_float(u, static_cast<float>(peak[static_cast<size_t>(i)]), m, g));
  }
}

void Effects::double_drc(double *samples, int64_t count, int32_t srate, double ratio) const {
  if (!samples || count <= 0) return;
  std::vector<double> peak, mid;
  if (!envelopes(samples, count, srate, peak, mid)) return;
  for (int64_t i = 0; i < count; ++i) {
    const double m = mid[static_cast<size_t>(i)];
    samples[i] = std::round(QNDSP_level_gain_double(samples[i] - m, peak[static_cast<size_t>(i)], m, ratio));
  }
}

void Effects::float_limiter(float *samples, int64_t count, double max_gain) const {
  limiter_any(samples, count, max_gain);
}

void Effects::double_limiter(double *samples, int64_t count, double max_gain) const {
  limiter_any(samples, count, max_gain);
}

void reverb_floats(float *x, int64_t n, int32_t srate, float roomsize, float damp, float wet, float dry,
                   double db, double fullscale) {
  if (!x || n <= 0) return;
  auto model = std::make_unique<reverb::revmodel>(srate);
  model->setroomsize(roomsize);
  model->setdamp(damp);
  model->setwet(wet);
  model->setdry(dry);
  // One mono array serves as both inputs and both outputs. The model is built anew for each call,
  // and the level it produces is corrected only afterwards, by the normalisation.
  model->processreplace(x, x, x, x, n, 1);
  peak_normalise_any(x, n, fullscale, db);
}

void Effects::process_reverb(QNDR_abuf *abuf, double amount) const {
  if (!abuf) return;
  const float a = static_cast<float>(amount);
  // A negative mark counts as the start of the buffer. Samples outside first to end are neither
  // read nor changed, and the peak that sets the final gain is that of this stretch alone.
  const int32_t first = abuf->wav_mk < 0 ? 0 : abuf->wav_mk;
  int32_t end = abuf->wav_done + 1;  // the done mark is the last delivered sample
  if (end > abuf->wav_sz) end = abuf->wav_sz;
  if (abuf->wav && end > first) {
    std::vector<float> x(static_cast<size_t>(end - first));
    for (int32_t i = first; i < end; ++i) x[static_cast<size_t>(i - first)] = abuf->wav[i];
    reverb_floats(x.data(), end - first, abuf->srate, 0.9999f * a + 0.0001f, 2.4f * (1.0f - a) + 0.1f,
                  0.49f * a + 0.01f, 0.9f * (1.0f - a) + 0.5f, -1.0, fullscale);
    for (int32_t i = first; i < end; ++i) abuf->wav[i] = saturate16(x[static_cast<size_t>(i - first)]);
  }
  // The mark moves even when the stretch was empty.
  QNDR_abuf_set_reverb_mk(abuf, abuf->wav_done);
}

}  // namespace qn::dnn

using qn::dnn::Effects;

namespace {


template <class S>
int peak_track_guarded(const S *samples, int64_t count, double *peak, double *mid, int32_t srate) {
  try {
    return qn::dnn::peak_track_any(samples, count, peak, mid, srate);
  } catch (...) {
    // A throw can leave unfiltered frame values at the front of the arrays, so they are wiped
    // before the refusal is reported.
    if (peak && mid)
      for (int64_t i = 0, n2 = QNDSP_peak_track_size(count); i < n2; ++i) peak[i] = mid[i] = 0.0;
    return 0;
  }
}


}  // namespace

extern "C" {

int64_t QNDSP_peak_track_size(int64_t count) {
  int64_t n = 1;
  while (n < count && n < (int64_t{1} << 62)) n <<= 1;
  return n;
}

int32_t QNDSP_peak_track_hop(int32_t srate) {
  if (srate < 1) return 0;
  // Adding 0.5 before truncation rounds the exponent: 22050 Hz gives about 4.96 and so 16, 24000
  // Hz about 5.08 and so 32. Rates below 1000 Hz have a negative logarithm and end at a hop of 1.
  const int e = static_cast<int>(std::log2(static_cast<double>(srate) * 0.001) + 0.5);
  if (e <= 0) return 1;
  if (e > 30) return 1 << 30;
  return 1 << e;
}


int QNDSP_peak_track(const double *samples, int64_t count, double *peak, double *mid, int32_t srate) {
  return peak_track_guarded(samples, count, peak, mid, srate);
}

int QNDSP_peak_track_float(const float *samples, int64_t count, double *peak, double *mid, int32_t srate) {
  return peak_track_guarded(samples, count, peak, mid, srate);
}

float QNDSP_level_gain_float(float u, float p, float m, float g) {
  if (g <= 1.0f) return u * g;
  // Also catches peaks at or below zero, which low-pass ringing can produce, so the divisions by p
  // below are always by more than 400.
  if (p <= 400.0f) return u;
  const float r = 1.0f / g;
  float factor;
  if (p <= 8000.0f) {
    // The slope makes the pieces meet. For g = 2 and m = 0, k is about 2.52: a peak of 400 stays
    // 400, and 8000 maps to 19564.8, exactly what the upper branch gives there. Changing one
    // constant alone would put a jump in the gain.
    const float k = ((31129.6f - 23129.6f * r) - 400.0f) / 7600.0f;
    factor = ((k * (p - 400.0f) + 400.0f) / p) * ((std::fabs(m) * 2.0f * (1.0f - r) * (p - 400.0f) / 7600.0f + p) / p);
  } else {
    // 31129.6 is the fixed point of this line: with m = 0 lower peaks are raised and higher ones
    // reduced. The offset factor reaches full strength here, having grown from nothing at 400; m =
    // 500, g = 2 and p = 8000 give 1.0625.
    factor = (((p - 31129.6f) * r + 31129.6f) / p) * ((std::fabs(m) * 2.0f * (1.0f - r) + p) / p);
  }
  return u * factor;
}

double QNDSP_level_gain_double(double u, double p, double m, double g) {
  if (g <= 1.0) return u * g;
  if (p <= 400.0) return u;
  const double r = 1.0 / g;
  double factor;
  if (p <= 8000.0) {
    // The constants and branches must stay in step with the single-precision form, or the float
    // and double compressors will drift apart.
    const double k = ((31129.6 - 23129.6 * r) - 400.0) / 7600.0;
    factor = ((k * (p - 400.0) + 400.0) / p) * ((std::fabs(m) * 2.0 * (1.0 - r) * (p - 400.0) / 7600.0 + p) / p);
  } else {
    factor = (((p - 31129.6) * r + 31129.6) / p) * ((std::fabs(m) * 2.0 * (1.0 - r) + p) / p);
  }
  return u * factor;
}

QNDSP_effects *QNDSP_effects_new(void) {
  try {
    return new Effects();
  } catch (...) {
    return nullptr;
  }
}

void QNDSP_effects_delete(QNDSP_effects *e) { delete e; }

double QNDSP_effects_full_scale(const QNDSP_effects *e) { return e ? e->fullscale : 0.0; }

void QNDSP_effects_rms_normalise(QNDSP_effects *e, QNDR_abuf *abuf, double db) {
  // Only the object is checked here; NULL or empty data is left to the method's own test.
  if (e) qn::dnn::flat::guard_void([&] { e->rms_normalise(abuf, db); });
}

void QNDSP_effects_peak_normalise(QNDSP_effects *e, QNDR_abuf *abuf, double db) {
  if (e) qn::dnn::flat::guard_void([&] { e->peak_normalise(abuf, db); });
}

void QNDSP_effects_float_peak_normalise(QNDSP_effects *e, float *samples, int64_t count, double db) {
  if (e) qn::dnn::flat::guard_void([&] { e->float_peak_normalise(samples, count, db); });
}

void QNDSP_effects_double_peak_normalise(QNDSP_effects *e, double *samples, int64_t count, double db) {
  if (e) qn::dnn::flat::guard_void([&] { e->double_peak_normalise(samples, count, db); });
}

void QNDSP_effects_drc(QNDSP_effects *e, QNDR_abuf *abuf, double ratio) {
  // The envelopes are complete before any sample is written, so running out of memory leaves the
  // buffer as it was.
  if (e) qn::dnn::flat::guard_void([&] { e->drc(abuf, ratio); });
}

void QNDSP_effects_float_drc(QNDSP_effects *e, float *samples, int64_t count, int32_t srate, double ratio) {
  if (e) qn::dnn::flat::guard_void([&] { e->float_drc(samples, count, srate, ratio); });
}

void QNDSP_effects_double_drc(QNDSP_effects *e, double *samples, int64_t count, int32_t srate, double ratio) {
  if (e) qn::dnn::flat::guard_void([&] { e->double_drc(samples, count, srate, ratio); });
}

void QNDSP_effects_float_limiter(QNDSP_effects *e, float *samples, int64_t count, double max_gain) {
  if (e) qn::dnn::flat::guard_void([&] { e->float_limiter(samples, count, max_gain); });
}

void QNDSP_effects_double_limiter(QNDSP_effects *e, double *samples, int64_t count, double max_gain) {
  if (e) qn::dnn::flat::guard_void([&] { e->double_limiter(samples, count, max_gain); });
}

void QNDSP_effects_process_reverb(QNDSP_effects *e, QNDR_abuf *abuf, double amount) {
  // An exception leaves the method before samples are written back and before the reverb mark
  // moves, so the stretch still counts as unprocessed.
  if (e) qn::dnn::flat::guard_void([&] { e->process_reverb(abuf, amount); });
}

}  // extern "C"
