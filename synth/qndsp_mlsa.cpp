#include "synth/qndsp_mlsa.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/qndr_sigutil.h"
#include "dnn/qndnn_kernels.h"
#include "foundation/qntp_doublematrix_frames.h"
#include "foundation/qntp_doublevector.h"
#include "foundation/qntp_errout.h"
#include "synth/qndsp_mlsa_lanes.h"
#include "synth/qndsp_mlsa_simd.h"
#include "synth/qndsp_util.h"

namespace qn::dnn {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Strength of the mel-cepstral post-filter.
constexpr double kPostfilterBeta = 0.1;
// The cepstrum and impulse response of the post-filter's energy measure.
using mlsa::kEnergyCepstrum;

double *values(QNTP_doublearray *a) { return static_cast<double *>(a->data); }
const double *values(const QNTP_doublearray *a) { return static_cast<const double *>(a->data); }
double *items(QNTP_doublematrix *v) { return values(v->elements); }
QNTP_complexdouble *bins(QNTP_complexdoublearray *a) { return static_cast<QNTP_complexdouble *>(a->data); }

// The longest pitch period (samples) of the settings: of the lowest voiced F0 or of the F0 of
// unvoiced frames, whichever is lower.
double longest_period(const Mlsa &s) {
  const double lowest = std::min(s.minf0, s.uvf0);
  return std::floor(static_cast<double>(s.srate) / lowest);
}

// Why the settings cannot make a state, or NULL when they can.
const char *settings_problem(const Mlsa &s, char *buf, size_t size) {
  if (s.srate == 0 || s.srate > QNDSP_MLSA_MAX_SRATE) {
    std::snprintf(buf, size, "sample rate %u outside 1 .. %d", s.srate, QNDSP_MLSA_MAX_SRATE);
    return buf;
  }
  if (!(s.fshift > 0.0) || !std::isfinite(s.fshift) || !(s.uvf0 > 0.0) ||
      std::lround(s.srate * std::min(s.fshift, 1.0)) < 1 || s.fshift > 1.0) {
    std::snprintf(buf, size, "frame shift %g s gives no frame of whole samples at %u Hz", s.fshift, s.srate);
    return buf;
  }
  if (!(s.minf0 > 0.0) || !std::isfinite(s.minf0)) {
    std::snprintf(buf, size, "lowest F0 %g Hz not a positive number", s.minf0);
    return buf;
  }
  if (!(std::fabs(s.alpha) < 1.0)) {
    std::snprintf(buf, size, "all-pass constant %g outside (-1, 1)", s.alpha);
    return buf;
  }
  const double period = longest_period(s);
  if (s.fftlen < 4 || s.fftlen > QNDSP_MLSA_MAX_FFTLEN || s.fftlen % 2 != 0 ||
      static_cast<double>(s.fftlen / 2) < period) {
    std::snprintf(buf, size, "FFT length %llu not an even length of at least %.0f and at most %d",
                  static_cast<unsigned long long>(s.fftlen), std::max(4.0, 2.0 * period), QNDSP_MLSA_MAX_FFTLEN);
    return buf;
  }
  if (s.mcep_order < 2 || s.mcep_order > s.fftlen / 2) {
    std::snprintf(buf, size, "mel-cepstral order %llu outside 2 .. %llu",
                  static_cast<unsigned long long>(s.mcep_order), static_cast<unsigned long long>(s.fftlen / 2));
    return buf;
  }
  const uint32_t bands = QNTP_intarray_sz(s.bndap_midpoints);
  if (s.bndap_order < bands) {
    std::snprintf(buf, size, "%llu band aperiodicities for %u band midpoints",
                  static_cast<unsigned long long>(s.bndap_order), bands);
    return buf;
  }
  for (uint32_t b = 0; b < bands; ++b) {
    const int32_t e = QNTP_intarray_idx(s.bndap_midpoints, b);
    if (e < 0 || static_cast<uint64_t>(e) > s.fftlen / 2) {
      std::snprintf(buf, size, "band midpoint %d outside the FFT's bins 0 .. %llu", e,
                    static_cast<unsigned long long>(s.fftlen / 2));
      return buf;
    }
  }
  return nullptr;
}

// Resizes a to n values, its room at least doubled when it must grow: the output and the
// excitation grow by a frame or a period at a time, and the arrays' own growth is a small step.
bool resize_doubling(QNTP_doublearray *a, int64_t n) {
  const int64_t cap = a->capacity, count = a->count;
  if (n > cap && !QNTP_doublearray_extend(a, std::max<int64_t>(n, 2 * cap) - count)) {
    // Past the arrays' limit only the exact room is tried.
  }
  return QNTP_doublearray_resize(a, n) != 0;
}

// The square roots of two values (each the single root's, correctly rounded).
mlsa::Lanes<2>::type sqrt2(mlsa::Lanes<2>::type v) {
#if defined(__SSE2__)
  return _mm_sqrt_pd(v);
#else
  return mlsa::Lanes<2>::type{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

template <class T>
T *made(T *p) {
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

// ---- settings ----

Mlsa::Mlsa() : bndap_midpoints(made(QNTP_intarray_new())) {}

Mlsa::~Mlsa() { QNTP_intarray_delete(bndap_midpoints); }

void Mlsa::set_fshift(double seconds) {
  if (seconds == 0.0) return;
  fshift = seconds;
  uvf0 = 0.5 / seconds;
}

void Mlsa::set_bndap_midpoints(const QNTP_intarray *midpoints) {
  if (!midpoints) return;
  QNTP_intarray_copy(midpoints, bndap_midpoints);
}

MlsaState *Mlsa::new_state() const {
  char buf[200];
  if (const char *problem = settings_problem(*this, buf, sizeof buf)) {
    QNTP_errout_printf("ERROR: MLSA vocoder: %s\n", problem);
    return nullptr;
  }
  return new MlsaState(*this);
}

// ---- state ----

const double MlsaState::_pade_coeffs[QNDSP_MLSA_PADE_ORDER + 1] = {
    1.0,           0.499802889651314, 0.115274789205577, 0.015997611632083,
    0.001452640362652, 0.000087007832645, 0.000003213962732, 0.000000057148619};

MlsaState::MlsaState(const Mlsa &s)
    : use_pvoice_(s.use_pvoice),
      alpha_(s.alpha),
      srate_(s.srate),
      n_(static_cast<int64_t>(s.fftlen)),
      h_(static_cast<int64_t>(s.fftlen / 2)),
      m_(static_cast<int64_t>(s.mcep_order)),
      uvf0_(s.uvf0),
      minf0_(s.minf0),
      hyst_up_(s.pvoice_hyst_up),
      hyst_down_(s.pvoice_hyst_down),
      f0_q_(made(QNGEN_doublequeue_new())),
      pvoice_q_(made(QNGEN_doublequeue_new())),
      mcep_q_(made(QNGEN_doublearrayqueue_new())),
      bndap_q_(made(QNGEN_doublearrayqueue_new())),
      excitation_(made(QNTP_doublearray_new())),
      cur_bndap_(made(QNTP_doublearray_new())),
      cur_mcep_(made(QNTP_doublearray_new())),
      frame_in_(made(QNTP_doublearray_new())),
      pulse_(made(QNTP_doublevector_new_row(static_cast<int32_t>(s.fftlen)))),
      noise_(made(QNTP_doublevector_new_row(static_cast<int32_t>(s.fftlen)))),
      window_(made(QNTP_doublevector_new_row(static_cast<int32_t>(s.fftlen)))),
      shifted_(made(QNTP_doublevector_new_row(static_cast<int32_t>(s.fftlen)))),
      pulse_spec_(made(QNTP_complexdoublearray_new())),
      noise_spec_(made(QNTP_complexdoublearray_new())),
      fft_(made(QNGEN_fftsmemory_new_real(static_cast<uint32_t>(s.fftlen)))),
      coef_interp_(m_ + 1),
      coef_frame_(m_ + 1),
      coef_inc_(m_ + 1),
      mc_energy_(9 * (m_ + 2)),
      cep64_(8 * kEnergyCepstrum),
      ir64_(8 * kEnergyCepstrum),
      ahead_(3 * (m_ + 1)),
      memory_(3 * (QNDSP_MLSA_PADE_ORDER + 1) + kFirLanes * (m_ + 2)),
      freq_(h_),
      phase_curve_(h_),
      band_weight_(h_),
      prev_phase_(h_),
      rand_phase_(h_),
      draws_(h_),
      phase_cos_(h_),
      phase_sin_(h_),
      // Periods of 1 .. h samples, the window of period T (2 T values) from T (T - 1) on: the
      // longest period of the settings fits in half the FFT.
      hann_(new double[static_cast<size_t>(h_ * (h_ + 1))]),
      hann_made_(h_ + 1, 0),
      frame_len_(std::lround(s.srate * s.fshift)),
      avx2_(QNDNN_kernel_isa() == QNDNN_KERNEL_AVX2) {
  if (!fft_->forward || !fft_->inverse || !fft_->input) throw std::bad_alloc();
  for (uint32_t b = 0; b < QNTP_intarray_sz(s.bndap_midpoints); ++b)
    midpoints_.push_back(QNTP_intarray_idx(s.bndap_midpoints, b));
  // Room for the spectra of every period, so that no transform grows an array.
  if (!QNTP_complexdoublearray_extend(pulse_spec_.get(), h_ + 1) ||
      !QNTP_complexdoublearray_extendsz(pulse_spec_.get(), h_ + 1) ||
      !QNTP_complexdoublearray_extend(noise_spec_.get(), h_ + 1) ||
      !QNTP_complexdoublearray_extendsz(noise_spec_.get(), h_ + 1))
    throw std::bad_alloc();
  reset();
}

MlsaState::~MlsaState() = default;

void MlsaState::_reset_random_phase() {
  const int64_t h = h_;
  const double d = static_cast<double>(srate_ / static_cast<uint32_t>(h));  // integer division
  norm_a_ = 0.0;
  double wsum = 0.0;
  for (int64_t k = 0; k < h; ++k) {
    freq_[k] = static_cast<double>(k) / n_;
    const double t = static_cast<double>(srate_) * k / 16000.0 / h;
    phase_curve_[k] = (kPi / 2.0) * (std::exp(-(kPi / 4.0) * t * t) - 1.0);
    band_weight_[k] = 1.0 / (1.0 + std::exp(-(k * d - 2600.0) / 200.0));
    norm_a_ = std::max(norm_a_, std::fabs(phase_curve_[k]));
    wsum += band_weight_[k];
  }
  norm_b_ = std::sqrt(wsum);
  std::fill(prev_phase_.begin(), prev_phase_.end(), 0.0);
}

void MlsaState::reset() {
  QNGEN_randstate_seed(&rng_, 0);
  out_count_ = 0;
  queued_ = 0;
  // Emptying a queue keeps its slots (and their arrays) for the next utterance.
  f0_q_->count = 0;
  pvoice_q_->count = 0;
  mcep_q_->count = 0;
  bndap_q_->count = 0;
  std::fill(memory_.begin(), memory_.end(), 0.0);
  _reset_random_phase();
  _start_synthesis();
}

void MlsaState::_start_synthesis() {
  // (A resize keeps the storage for the next utterance; clearing would free it.)
  QNTP_doublearray_resize(excitation_.get(), 0);
  gen_t_ = static_cast<double>(h_) / srate_;
  gen_p_ = 0;
  gen_current_ = -1;
  gen_target_ = 0;
  gen_prev_period_ = static_cast<int64_t>(static_cast<double>(srate_) / minf0_);
  gen_voiced_ = false;
  gen_f0_ = 0.0;
  gen_pvoice_ = 0.0;
  emitted_ = 0;
  coef_frames_ = 0;
  filter_dry_ = false;
  ahead_count_ = ahead_next_ = 0;
}

void MlsaState::singing_pvoice() {
  hyst_up_ = 0.1;
  hyst_down_ = 0.01;
}

bool MlsaState::push_frame(double f0, double pvoice, const double *mcep, const double *bndap) {
  // Only what the vocoder reads is kept: m + 1 mel-cepstral values, one aperiodicity per band.
  QNTP_doublearray_copy_doubles(mcep, m_ + 1, frame_in_.get());
  if (!QNGEN_doublearrayqueue_push(mcep_q_.get(), frame_in_.get())) return false;
  QNTP_doublearray_copy_doubles(bndap, static_cast<int64_t>(midpoints_.size()), frame_in_.get());
  if (!QNGEN_doublearrayqueue_push(bndap_q_.get(), frame_in_.get()) || !QNGEN_doublequeue_push(f0_q_.get(), f0) ||
      !QNGEN_doublequeue_push(pvoice_q_.get(), pvoice))
    throw std::bad_alloc();
  ++queued_;
  return true;
}

uint64_t MlsaState::vocode_frame(double f0, double pvoice, const QNTP_doublearray *mcep,
                                 const QNTP_doublearray *bndap, QNTP_doublearray *out) {
  if (!mcep || !bndap || !out) return 0;
  if (QNTP_doublearray_sz(mcep) < static_cast<uint64_t>(m_ + 1) ||
      QNTP_doublearray_sz(bndap) < midpoints_.size())
    return 0;
  if (!push_frame(f0, pvoice, values(mcep), values(bndap))) throw std::bad_alloc();
  if (early_) {
    _gen_periods(false);
    _filter_to(out, _finished_samples());
  }
  return out_count_;
}

uint64_t MlsaState::flush(QNTP_doublearray *out) {
  if (!out) return 0;
  const int64_t before = emitted_;
  _gen_periods(true);
  _apply_filters(out);
  const uint64_t n = out_count_ - static_cast<uint64_t>(before);
  reset();
  return n;
}

int64_t MlsaState::_finished_samples() const {
  // Samples past the queued frames belong to frames still to come, and the excitation is final
  // only below the start of the next period's window: later periods start later still.
  int64_t k = static_cast<int64_t>(queued_) * frame_len_;
  k = std::min<int64_t>(k, std::max<int64_t>(gen_p_ - h_, 0));
  return std::min<int64_t>(k, static_cast<int64_t>(QNTP_doublearray_sz(excitation_.get())));
}

bool MlsaState::vocode_matrix(const QNTP_doublematrix *f0, const QNTP_doublematrix *pvoice,
                              const QNTP_doublematrix *mcep, const QNTP_doublematrix *bndap,
                              QNTP_doublearray *out) {
  if (!f0 || !mcep || !bndap) return false;
  reset();
  if (!out) return true;
  QNTP_doublearray_clear(out);
  if (QNTP_doublematrix_n(mcep) < m_ + 1 || QNTP_doublematrix_n(bndap) < static_cast<int64_t>(midpoints_.size()))
    return false;
  int64_t frames = std::min<int64_t>(QNTP_doublematrix_numel(f0), QNTP_doublematrix_m(mcep));
  frames = std::min<int64_t>(frames, QNTP_doublematrix_m(bndap));
  if (pvoice) frames = std::min<int64_t>(frames, QNTP_doublematrix_numel(pvoice));
  const double *pf = QNTP_doublematrix_getptr(f0);
  const double *pp = pvoice ? QNTP_doublematrix_getptr(pvoice) : nullptr;
  for (int64_t r = 0; r < frames; ++r)
    push_frame(pf[r], pp ? pp[r] : 0.5, QNTP_doublematrix_get_row_ptr(mcep, static_cast<int32_t>(r)),
               QNTP_doublematrix_get_row_ptr(bndap, static_cast<int32_t>(r)));
  _gen_periods(true);
  _apply_filters(out);
  reset();
  return true;
}

uint64_t MlsaState::apply_mlsa(const QNTP_doublearray *excitation, const QNTP_doublematrix *mcep,
                               QNTP_doublearray *out) {
  if (!excitation || !mcep || !out || QNTP_doublematrix_n(mcep) < m_ + 1) return 0;
  reset();
  QNTP_doublearray_copy(excitation, excitation_.get());
  if (QNTP_doublearray_sz(excitation_.get()) != QNTP_doublearray_sz(excitation)) throw std::bad_alloc();
  const int64_t frames =
      std::min<int64_t>(static_cast<int64_t>(QNTP_doublearray_sz(excitation)) / frame_len_, QNTP_doublematrix_m(mcep));
  for (int64_t r = 0; r < frames; ++r) {
    QNTP_doublearray_copy_doubles(QNTP_doublematrix_get_row_ptr(mcep, static_cast<int32_t>(r)), m_ + 1,
                                  frame_in_.get());
    if (!QNGEN_doublearrayqueue_push(mcep_q_.get(), frame_in_.get())) throw std::bad_alloc();
  }
  queued_ = static_cast<uint64_t>(frames);
  _apply_filters(out);
  // The frames are used up; the count of this synthesis stays until the next reset.
  queued_ = 0;
  _start_synthesis();
  return QNTP_doublearray_sz(excitation);
}

// ---- excitation ----

void MlsaState::_gen_periods(bool last) {
  const int64_t n = n_, h = h_, L = frame_len_;
  QNTP_doublearray *exc = excitation_.get();
  double *win = items(window_.get());
  double *noise = items(noise_.get());

  // Each period is made once the frame its pitch mark falls in has arrived (or, after the last
  // frame, with the last frame); after the last frame has been read exactly one more period is
  // made. The periods, and the draws of the generator, come in the same order however the frames
  // arrive.
  while (QNGEN_doublequeue_sz(f0_q_.get()) > 0) {
    if (!last && gen_target_ > gen_current_ + static_cast<int64_t>(QNGEN_doublequeue_sz(f0_q_.get()))) break;
    while (gen_current_ < gen_target_ && QNGEN_doublequeue_sz(f0_q_.get()) > 0) {
      QNGEN_doublequeue_pop(f0_q_.get(), &gen_f0_);
      QNGEN_doublequeue_pop(pvoice_q_.get(), &gen_pvoice_);
      QNGEN_doublearrayqueue_pop(bndap_q_.get(), cur_bndap_.get());
      ++gen_current_;
    }
    const double f0 = gen_f0_, pvoice = gen_pvoice_;
    bool &voiced = gen_voiced_;
    if (use_pvoice_) {
      if (!voiced && pvoice > hyst_up_) voiced = true;
      else if (voiced && pvoice < hyst_down_) voiced = false;
    } else {
      voiced = f0 != 0.0;
    }
    // (A NaN F0 counts as the lowest.) Above half the sample rate a period would hold fewer than
    // two samples and the pitch marks would no longer move on: such F0 values are held there.
    double F = voiced ? (f0 > minf0_ ? f0 : minf0_) : uvf0_;
    F = std::min(F, 0.5 * srate_);
    const double T = srate_ / F;
    const int64_t Ti = static_cast<int64_t>(T);
    const int64_t prev_period = gen_prev_period_;

    // Window: the rising half of the previous period's Hann window, the falling half of this one's.
    // (Zeros outside the window's support, h - prev_period .. h + Ti.)
    const double *rise = _hann(prev_period), *fall = _hann(Ti) + Ti;
    std::fill(win, win + h - prev_period, 0.0);
    std::copy(rise, rise + prev_period, win + h - prev_period);
    std::copy(fall, fall + Ti, win + h);
    std::fill(win + h + Ti, win + n, 0.0);

    // Noise over the window's support, centred on 0 for the transform.
    std::fill(noise, noise + h - prev_period, 0.0);
    QNDSP_randn_fill(&rng_, noise + h - prev_period, prev_period + Ti);
    std::fill(noise + h + Ti, noise + n, 0.0);
    QNTP_doublevector_fftshift_unsafe(noise_.get(), shifted_.get());

    _mixed_excitation(voiced, T, values(cur_bndap_.get()));

    // Overlap-add of the windowed period around its pitch mark p.
    const int64_t start = std::max<int64_t>(gen_p_ - h, 0);
    const int64_t need = start + n;
    const int64_t have = QNTP_doublearray_sz(exc);
    if (need > have) {
      if (!resize_doubling(exc, need)) throw std::bad_alloc();
      std::fill(values(exc) + have, values(exc) + need, 0.0);
    }
    double *e = values(exc) + start;
    for (int64_t i = 0; i < n; i += 2)
      mlsa::store<2>(e + i, mlsa::load<2>(e + i) + mlsa::load<2>(noise + i) * mlsa::load<2>(win + i));

    gen_t_ += 1.0 / F;
    gen_p_ = static_cast<int64_t>(srate_ * gen_t_);
    gen_target_ = (gen_p_ - h) / L;
    gen_prev_period_ = Ti;
  }
}

const double *MlsaState::_hann(int64_t period) {
  // Made on first use of each period length, as the window function gives them.
  double *w = hann_.get() + period * (period - 1);
  if (!hann_made_[period]) {
    for (int64_t j = 0; j < 2 * period; ++j)
      w[j] = QNDSP_hanning(static_cast<int32_t>(2 * period), static_cast<int32_t>(j));
    hann_made_[period] = 1;
  }
  return w;
}

void MlsaState::_mixed_excitation(bool voiced, double T, const double *bndap) {
  const int64_t n = n_, h = h_;
  QNTP_doublevector_rfft_unsafe(shifted_.get(), fft_.get(), noise_spec_.get());
  QNTP_complexdouble *Q = bins(noise_spec_.get());
  QNTP_complexdouble *P = bins(pulse_spec_.get());
  // An impulse at the centre, scaled so that one period carries energy T.
  const double amp = std::sqrt(T);
  for (int64_t k = 0; k <= h; ++k) P[k] = QNTP_complexdouble{amp, 0.0};

  // Aperiodicity weights, linear between band midpoints; bins above the last midpoint keep both
  // parts whole. (Bin N - k of the full spectrum follows bin k: the spectra are Hermitian.)
  int64_t e_prev = 0;
  double a_prev = 0.0;
  for (size_t b = 0; b < midpoints_.size(); ++b) {
    const int64_t e = midpoints_[b];
    const double a = std::pow(10.0, bndap[b] / 20.0);
    if (e > e_prev) {
      const double rise = a - a_prev, span = static_cast<double>(e - e_prev);
      int64_t k = e_prev;
      // Two bins at a time: each weight's arithmetic as the single bin's (a NaN weight stays NaN,
      // as clamping leaves it).
      using V2 = mlsa::Lanes<2>::type;
      const V2 zero = {0.0, 0.0}, one = {1.0, 1.0};
      for (; k + 2 <= e; k += 2) {
        const V2 offset = {static_cast<double>(k - e_prev), static_cast<double>(k + 1 - e_prev)};
        V2 v = a_prev + offset * rise / span;
        v = v < zero ? zero : v;
        v = one < v ? one : v;
        const V2 pw = sqrt2(one - v * v);
        for (int j = 0; j < 2; ++j) {
          P[k + j].re *= pw[j];
          P[k + j].im *= pw[j];
          Q[k + j].re *= v[j];
          Q[k + j].im *= v[j];
        }
      }
      for (; k < e; ++k) {
        double v = a_prev + static_cast<double>(k - e_prev) * rise / span;
        v = std::clamp(v, 0.0, 1.0);
        const double pw = std::sqrt(1.0 - v * v);
        P[k].re *= pw;
        P[k].im *= pw;
        Q[k].re *= v;
        Q[k].im *= v;
      }
    }
    e_prev = e;
    a_prev = a;
  }

  double *noise = items(noise_.get());
  double *pulse = items(pulse_.get());
  // (Two values at a time: n is even.)
  const double dn = static_cast<double>(n);
  // For a length that is a power of two, x / n and x times 1 / n (exact) are the one rounding of
  // the same number: the product is taken, the quotient otherwise.
  const bool power_of_two = (n & (n - 1)) == 0;
  const double inv = 1.0 / dn;
  QNTP_doublevector_irfft_unsafe(noise_spec_.get(), fft_.get(), shifted_.get());
  QNTP_doublevector_ifftshift_unsafe(shifted_.get(), noise_.get());
  if (power_of_two)
    for (int64_t i = 0; i < n; i += 2) mlsa::store<2>(noise + i, mlsa::load<2>(noise + i) * inv);
  else
    for (int64_t i = 0; i < n; i += 2) mlsa::store<2>(noise + i, mlsa::load<2>(noise + i) / dn);
  if (voiced) {
    _randomise_phase(T);
    QNTP_doublevector_irfft_unsafe(pulse_spec_.get(), fft_.get(), shifted_.get());
    QNTP_doublevector_ifftshift_unsafe(shifted_.get(), pulse_.get());
    if (power_of_two)
      for (int64_t i = 0; i < n; i += 2)
        mlsa::store<2>(noise + i, mlsa::load<2>(noise + i) + mlsa::load<2>(pulse + i) * inv);
    else
      for (int64_t i = 0; i < n; i += 2)
        mlsa::store<2>(noise + i, mlsa::load<2>(noise + i) + mlsa::load<2>(pulse + i) / dn);
  }
}

void MlsaState::_randomise_phase(double T) {
  const int64_t h = h_;
  double *r = rand_phase_.data();
  // A random walk over frequency, weighted towards the high bands, with its end pulled back to 0.
  double *draws = draws_.data();
  QNDSP_randn_fill(&rng_, draws, h);
  double sum = 0.0;
  for (int64_t k = 0; k < h; ++k) {
    sum += draws[k] * band_weight_[k];
    r[k] = sum;
  }
  const double s = band_weight_[h - 1] != 0.0 ? r[h - 1] / band_weight_[h - 1] : r[h - 1];
  // The pull-back, the phases and their angles bin by bin, two bins side by side (each bin's
  // arithmetic in its order); then the cosines and sines one by one, then the rotations.
  using V2 = mlsa::Lanes<2>::type;
  const double last = static_cast<double>(h - 1);
  double *angle = draws;  // the draws are spent
  double *cosine = phase_cos_.data(), *sine = phase_sin_.data();
  int64_t k = 1;
  for (; k + 2 <= h; k += 2) {
    const V2 kk = {static_cast<double>(k), static_cast<double>(k + 1)};
    mlsa::store<2>(r + k, mlsa::load<2>(r + k) - kk * s * mlsa::load<2>(band_weight_.data() + k) / last);
  }
  for (; k < h; ++k) r[k] -= k * s * band_weight_[k] / last;
  k = 0;
  for (; k + 2 <= h; k += 2) {
    const V2 phi = 0.5 * (mlsa::load<2>(r + k) * norm_a_ / norm_b_ + mlsa::load<2>(phase_curve_.data() + k)) -
                   0.5 * mlsa::load<2>(prev_phase_.data() + k);
    mlsa::store<2>(prev_phase_.data() + k, phi);
    mlsa::store<2>(angle + k, phi * mlsa::load<2>(freq_.data() + k) * T);
  }
  for (; k < h; ++k) {
    const double phi = 0.5 * (r[k] * norm_a_ / norm_b_ + phase_curve_[k]) - 0.5 * prev_phase_[k];
    prev_phase_[k] = phi;
    angle[k] = phi * freq_[k] * T;
  }
  for (k = 1; k < h; ++k) {
    const double q = angle[k];
    cosine[k] = std::cos(q);
    sine[k] = std::sin(q);
  }
  QNTP_complexdouble *P = bins(pulse_spec_.get());
  for (k = 1; k < h; ++k) {
    const double c = cosine[k], sn = sine[k];
    const double re = P[k].re, im = P[k].im;
    P[k].re = re * c - im * sn;
    P[k].im = re * sn + im * c;
  }
}

// ---- filter ----

void MlsaState::_mcep_to_coefs(const double *c, double *b, int64_t m, double alpha) {
  b[m] = c[m];
  for (int64_t i = m - 1; i >= 0; --i) b[i] = c[i] - alpha * b[i + 1];
}

void MlsaState::_coeffs_to_mceps(const double *b, double *c, int64_t m, double alpha) {
  c[m] = b[m];
  for (int64_t i = m - 1; i >= 0; --i) c[i] = b[i] + alpha * b[i + 1];
}

void MlsaState::_change_mcep_order(const double *c, int64_t n, double alpha, double *g, double *work) {
  // Warping from alpha back to 0: the constant of the all-pass transform is -alpha.
  QNDR_frequency_transform_values(c, n, g, static_cast<int32_t>(kEnergyCepstrum - 1), alpha, 0.0, work);
}

namespace {
using mlsa::energy_lanes;
using mlsa::impulse_lanes;

// The all-pass constant that warps a mel-cepstrum of constant alpha back to a plain cepstrum,
// formed as the general warping between two constants forms it.
double warp_back(double alpha) { return (0.0 - alpha) / (1.0 - alpha * 0.0); }


}  // namespace

void MlsaState::_get_impulse_response(const double *g, double *r) { impulse_lanes<1>(g, r); }

double MlsaState::_coeffs_to_energy(const double *b) {
  _coeffs_to_mceps(b, mc_energy_.data(), m_, alpha_);
  mc_energy_[m_ + 1] = 0.0;
  double e;
  energy_lanes<1>(mc_energy_.data(), m_ + 2, warp_back(alpha_), cep64_.data(), ir64_.data(), &e);
  return e;
}

void MlsaState::_postfilter(const double *c, double *b) { _postfilter_frames(1, &c, &b); }

void MlsaState::_postfilter_frames(int frames, const double *const *c, double *const *b) {
  // Formant emphasis that keeps the frame's energy: the higher coefficients grow by beta, and
  // the gain term makes up the energy they change. The energies before and after of frame f
  // are measured side by side, in lanes 2 f and 2 f + 1 of sets of four (two lanes for a single
  // frame): frames 0 and 1 in the first set, 2 and 3 in the second.
  const int64_t m = m_, n = m + 2;
  const int stride = frames == 1 ? 2 : 4;
  double *mc = mc_energy_.data(), *one = mc + 8 * n;
  for (int f = 0; f < frames; ++f) {
    const double *cf = c[f];
    double *bf = b[f];
    double *set = mc + (f / 2) * 4 * n;
    const int lane = 2 * (f % 2);
    _coeffs_to_mceps(bf, one, m, alpha_);
    one[m + 1] = 0.0;
    for (int64_t i = 0; i < n; ++i) set[stride * i + lane] = one[i];
    bf[1] = bf[1] - kPostfilterBeta * alpha_ * cf[2];
    for (int64_t i = 2; i <= m; ++i) bf[i] *= 1.0 + kPostfilterBeta;
    _coeffs_to_mceps(bf, one, m, alpha_);
    one[m + 1] = 0.0;
    for (int64_t i = 0; i < n; ++i) set[stride * i + lane + 1] = one[i];
  }
  double e[8];
  const double a = warp_back(alpha_);
  if (frames == 1) energy_lanes<2>(mc, n, a, cep64_.data(), ir64_.data(), e);
  else if (frames == 2) mlsa::energy4_avx2(mc, n, a, cep64_.data(), ir64_.data(), e);
  else mlsa::energy8_avx2(mc, mc + 4 * n, n, a, cep64_.data(), ir64_.data(), e);
  for (int f = 0; f < frames; ++f) b[f][0] += 0.5 * std::log(e[2 * f] / e[2 * f + 1]);
}

double MlsaState::_mlsa_filter_A(double x, const double *b) {
  const double a = alpha_, aa = 1.0 - a * a;
  double *d1 = memory_.data(), *t1 = d1 + (QNDSP_MLSA_PADE_ORDER + 1);
  double out = 0.0;
  for (int i = QNDSP_MLSA_PADE_ORDER; i >= 1; --i) {
    d1[i] = aa * t1[i - 1] + a * d1[i];
    t1[i] = d1[i] * b[1];
    const double v = t1[i] * _pade_coeffs[i];
    if (i & 1) x += v;
    else x -= v;
    out += v;
  }
  t1[0] = x;
  return out + x;
}

namespace mlsa {

void fir_plain(const double *x, const double *b, double *d, double *y, int64_t m, double a, double aa) {
  // Each lane does the arithmetic of a single stage in its order: the delay update, the sum
  // over i = 2 .. m in increasing order, and the shift by one place, fused into one pass that
  // keeps the last updated value in prev.
  constexpr int W = kFirLanes;
  double prev[W], acc[W];
  for (int s = 0; s < W; ++s) {
    d[s] = x[s];
    d[W + s] = aa * d[s] + a * d[W + s];
    prev[s] = d[W + s];
    acc[s] = 0.0;
  }
  for (int64_t i = 2; i <= m; ++i) {
    double *row = d + i * W;
    const double *next = row + W;
    const double bi = b[i];
    for (int s = 0; s < W; ++s) {
      const double cur = row[s] + a * (next[s] - prev[s]);
      acc[s] += cur * bi;
      row[s] = prev[s];
      prev[s] = cur;
    }
  }
  double *last = d + (m + 1) * W;
  for (int s = 0; s < W; ++s) {
    last[s] = prev[s];
    y[s] = acc[s];
  }
}

}  // namespace mlsa

static_assert(QNDSP_MLSA_PADE_ORDER + 1 == mlsa::kFirLanes, "one lane per stage and one idle");

void MlsaState::_mlsa_filter_fir(const double *x, const double *b, double *d, double *y) {
  // The seven FIR stages of the cascade, side by side: lane s of every row is stage s + 1's
  // delay line (lane 7 idles on zeros), in the widest form the processor runs.
  const double a = alpha_, aa = 1.0 - a * a;
  if (avx2_) mlsa::fir_avx2(x, b, d, y, m_, a, aa);
  else mlsa::fir_plain(x, b, d, y, m_, a, aa);
}

double MlsaState::_mlsa_filter_cascade(double x, const double *b) {
  double *t2 = memory_.data() + 2 * (QNDSP_MLSA_PADE_ORDER + 1);
  double *lines = memory_.data() + 3 * (QNDSP_MLSA_PADE_ORDER + 1);
  // Stage i reads the previous sample's t2[i - 1]: all seven run before any t2 changes.
  double in[kFirLanes] = {}, y[kFirLanes];
  for (int i = 0; i < QNDSP_MLSA_PADE_ORDER; ++i) in[i] = t2[i];
  _mlsa_filter_fir(in, b, lines, y);
  double out = 0.0;
  for (int i = QNDSP_MLSA_PADE_ORDER; i >= 1; --i) {
    t2[i] = y[i - 1];
    const double v = t2[i] * _pade_coeffs[i];
    if (i & 1) x += v;
    else x -= v;
    out += v;
  }
  t2[0] = x;
  return out + x;
}

double MlsaState::_mlsa_filter(double x, const double *b) { return _mlsa_filter_cascade(_mlsa_filter_A(x, b), b); }

void MlsaState::_apply_filters(QNTP_doublearray *out) {
  const int64_t count = static_cast<int64_t>(queued_) * frame_len_;
  out_count_ = static_cast<uint64_t>(count);
  // The excitation reaches the output count (zeros past what the periods filled).
  QNTP_doublearray *exc = excitation_.get();
  const int64_t have = QNTP_doublearray_sz(exc);
  if (have < count) {
    if (!QNTP_doublearray_resize(exc, count)) throw std::bad_alloc();
    std::fill(values(exc) + have, values(exc) + count, 0.0);
  }
  _filter_to(out, count);
}

void MlsaState::_filter_to(QNTP_doublearray *out, int64_t limit) {
  const int64_t h = h_, L = frame_len_, m = m_;
  const int64_t from = emitted_;
  if (limit <= from) return;
  const int64_t o = QNTP_doublearray_sz(out);
  if (!resize_doubling(out, o + (limit - from))) throw std::bad_alloc();
  // Sample i of this synthesis goes to y[i - from]; frame f > 0 fills h + f L .. h + (f + 1) L
  // from frame f - 1's coefficients towards its own, so the first h + L samples are zero.
  double *y = values(out) + o;
  const double *e = values(excitation_.get());
  double *bi = coef_interp_.data(), *bf = coef_frame_.data(), *inc = coef_inc_.data();
  for (int64_t i = from; i < limit; ++i) {
    if (i < h + L || filter_dry_) {
      y[i - from] = 0.0;
      continue;
    }
    const int64_t j = (i - h) % L;
    if (j == 0) {
      // Frame 0's coefficients only start the interpolation.
      if (coef_frames_ == 0 && !_next_coefs(bi)) {
        filter_dry_ = true;
      } else if (!_next_coefs(bf)) {
        filter_dry_ = true;
      } else {
        for (int64_t k = 0; k <= m; ++k) inc[k] = (bf[k] - bi[k]) / static_cast<double>(L);
      }
      if (filter_dry_) {
        y[i - from] = 0.0;
        continue;
      }
    }
    const double x = std::exp(bi[0]) * e[i];
    y[i - from] = _mlsa_filter(x, bi);
    int64_t k = 0;
    for (; k + 2 <= m + 1; k += 2) mlsa::store<2>(bi + k, mlsa::load<2>(bi + k) + mlsa::load<2>(inc + k));
    for (; k <= m; ++k) bi[k] += inc[k];
    if (j == L - 1) std::copy(bf, bf + m + 1, bi);
  }
  emitted_ = limit;
}

bool MlsaState::_next_coefs(double *b) {
  if (!QNGEN_doublearrayqueue_pop(mcep_q_.get(), cur_mcep_.get())) return false;
  ++coef_frames_;
  const int64_t width = m_ + 1;
  if (ahead_next_ < ahead_count_) {
    // Made beside an earlier frame's, from this very frame (then still queued).
    const double *made = ahead_.data() + ahead_next_ * width;
    std::copy(made, made + width, b);
    ++ahead_next_;
    return true;
  }
  ahead_count_ = ahead_next_ = 0;
  const double *c = values(cur_mcep_.get());
  _mcep_to_coefs(c, b, m_, alpha_);
  const int64_t queued = QNGEN_doublearrayqueue_sz(mcep_q_.get());
  if (!avx2_ || queued == 0) {
    _postfilter(c, b);
    return true;
  }
  // The next queued frames' coefficients are made now as well (three when three are queued, else
  // one), their post-filter's energies in the AVX2 lanes beside this frame's; the frames stay
  // queued until their turn.
  const int more = queued >= 3 ? 3 : 1;
  const QNTP_doublearray *const *slots = static_cast<QNTP_doublearray **>(mcep_q_->store->data);
  const double *cs[4] = {c, nullptr, nullptr, nullptr};
  double *bs[4] = {b, nullptr, nullptr, nullptr};
  for (int j = 0; j < more; ++j) {
    cs[j + 1] = values(slots[j]);
    bs[j + 1] = ahead_.data() + j * width;
    _mcep_to_coefs(cs[j + 1], bs[j + 1], m_, alpha_);
  }
  _postfilter_frames(1 + more, cs, bs);
  ahead_count_ = more;
  return true;
}

}  // namespace qn::dnn

// ---- the flat family ----

#include "dnn/qndnn_guard.h"

using qn::dnn::flat::guard;
using qn::dnn::flat::guard_void;

extern "C" {

QNDSP_mlsa *QNDSP_mlsa_new(void) {
  return guard<QNDSP_mlsa *>(nullptr, [] { return new qn::dnn::Mlsa(); });
}

void QNDSP_mlsa_delete(QNDSP_mlsa *m) { delete m; }

QNDSP_mlsa_state *QNDSP_mlsa_new_state(const QNDSP_mlsa *m) {
  if (!m) return nullptr;
  return guard<QNDSP_mlsa_state *>(nullptr, [m] { return m->new_state(); });
}

double QNDSP_mlsa_alpha(const QNDSP_mlsa *m) { return m ? m->alpha : 0.0; }
double QNDSP_mlsa_fshift(const QNDSP_mlsa *m) { return m ? m->fshift : 0.0; }
double QNDSP_mlsa_uvf0(const QNDSP_mlsa *m) { return m ? m->uvf0 : 0.0; }
double QNDSP_mlsa_minf0(const QNDSP_mlsa *m) { return m ? m->minf0 : 0.0; }
double QNDSP_mlsa_pvoice_hyst_up(const QNDSP_mlsa *m) { return m ? m->pvoice_hyst_up : 0.0; }
double QNDSP_mlsa_pvoice_hyst_down(const QNDSP_mlsa *m) { return m ? m->pvoice_hyst_down : 0.0; }
uint32_t QNDSP_mlsa_srate(const QNDSP_mlsa *m) { return m ? m->srate : 0; }
uint64_t QNDSP_mlsa_fftlen(const QNDSP_mlsa *m) { return m ? m->fftlen : 0; }
uint64_t QNDSP_mlsa_mcep_order(const QNDSP_mlsa *m) { return m ? m->mcep_order : 0; }
uint64_t QNDSP_mlsa_bndap_order(const QNDSP_mlsa *m) { return m ? m->bndap_order : 0; }
int QNDSP_mlsa_use_pvoice(const QNDSP_mlsa *m) { return m && m->use_pvoice ? 1 : 0; }
QNTP_intarray *QNDSP_mlsa_bndap_midpoints(const QNDSP_mlsa *m) { return m ? m->bndap_midpoints : nullptr; }

void QNDSP_mlsa_set_alpha(QNDSP_mlsa *m, double alpha) {
  if (m) m->alpha = alpha;
}
void QNDSP_mlsa_set_fshift(QNDSP_mlsa *m, double seconds) {
  if (m) m->set_fshift(seconds);
}
void QNDSP_mlsa_set_srate(QNDSP_mlsa *m, uint32_t srate) {
  if (m) m->srate = srate;
}
void QNDSP_mlsa_set_fftlen(QNDSP_mlsa *m, uint64_t fftlen) {
  if (m) m->fftlen = fftlen;
}
void QNDSP_mlsa_set_mcep_order(QNDSP_mlsa *m, uint64_t order) {
  if (m) m->mcep_order = order;
}
void QNDSP_mlsa_set_bndap_order(QNDSP_mlsa *m, uint64_t order) {
  if (m) m->bndap_order = order;
}
void QNDSP_mlsa_set_minf0(QNDSP_mlsa *m, double minf0) {
  if (m) m->minf0 = minf0;
}
void QNDSP_mlsa_set_pvoice_hysteresis(QNDSP_mlsa *m, double up, double down) {
  if (!m) return;
  m->pvoice_hyst_up = up;
  m->pvoice_hyst_down = down;
}
void QNDSP_mlsa_set_use_pvoice(QNDSP_mlsa *m, int use) {
  if (m) m->use_pvoice = use != 0;
}
void QNDSP_mlsa_set_bndap_midpoints(QNDSP_mlsa *m, const QNTP_intarray *midpoints) {
  if (m) m->set_bndap_midpoints(midpoints);
}

void QNDSP_mlsa_state_delete(QNDSP_mlsa_state *s) { delete s; }

void QNDSP_mlsa_state_reset(QNDSP_mlsa_state *s) {
  if (s) s->reset();
}

uint64_t QNDSP_mlsa_state_vocode_frame(QNDSP_mlsa_state *s, const QNTP_doublearray *mcep,
                                       const QNTP_doublearray *bndap, QNTP_doublearray *out, double f0,
                                       double pvoice) {
  if (!s) return 0;
  return guard<uint64_t>(0, [&] { return s->vocode_frame(f0, pvoice, mcep, bndap, out); });
}

void QNDSP_mlsa_state_set_early_output(QNDSP_mlsa_state *s, int on) {
  if (s) s->set_early_output(on != 0);
}

uint64_t QNDSP_mlsa_state_flush(QNDSP_mlsa_state *s, QNTP_doublearray *out) {
  if (!s) return 0;
  return guard<uint64_t>(0, [&] { return s->flush(out); });
}

int QNDSP_mlsa_state_vocode_matrix(QNDSP_mlsa_state *s, const QNTP_doublematrix *f0,
                                   const QNTP_doublematrix *pvoice, const QNTP_doublematrix *mcep,
                                   const QNTP_doublematrix *bndap, QNTP_doublearray *out) {
  if (!s) return 0;
  return guard<int>(0, [&] { return s->vocode_matrix(f0, pvoice, mcep, bndap, out) ? 1 : 0; });
}

uint64_t QNDSP_mlsa_state_apply_mlsa(QNDSP_mlsa_state *s, const QNTP_doublearray *excitation,
                                     const QNTP_doublematrix *mcep, QNTP_doublearray *out) {
  if (!s) return 0;
  return guard<uint64_t>(0, [&] { return s->apply_mlsa(excitation, mcep, out); });
}

void QNDSP_mlsa_state_singing_pvoice(QNDSP_mlsa_state *s) {
  if (s) s->singing_pvoice();
}

}  // extern "C"
