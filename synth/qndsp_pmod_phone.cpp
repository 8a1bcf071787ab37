/*
 * Carries one phone through the tempo, pitch and volume steps, keeping its start and length at
 * each stage. The factors are read first, then set_tempoi places the phone in the tempo buffer,
 * reset_pitchparams works out its resampled length, pitchmod appends the resampled audio to the
 * pitch buffer, and volumemodnew writes the scaled result at the same position in the output.
 * Phones are chained by the index of the last sample used, so each step takes the previous phone's
 * end and returns its own.
 */
#include "synth/qndsp_pmod_phone.h"

#include <cmath>
#include <cstdint>
#include <new>

#include "dnn/qndnn_guard.h"
#include "synth/qndsp_effects.h"
#include "utterance/qndr_spurt_phone.h"

namespace qn::dnn {

namespace {

// A factor of the utterance: unset (0) and values that are no positive finite number read as 1.
float factor_or_one(float v) { return (std::isfinite(v) && v > 0.0f) ? v : 1.0f; }

// Rounds to nearest and turns NaN into 0. The limits are tested before the cast, since converting
// an out-of-range float to an integer is undefined.
int32_t clamp16(float y) {
  if (!(y == y)) return 0;
  const float r = std::roundf(y);
  if (r >= 32767.0f) return 32767;
  if (r <= -32768.0f) return -32768;
  return static_cast<int32_t>(r);
}

}  // namespace

// The length ratio for resampling, the inverse of the F0 multiplier: 2 gives 0.5. Ratios within 1%
// of 1 become exactly 1, and the floor of 0.001 also catches negative multipliers, so the result
// can be divided by.
float pitch_factor(float m) {
  if (m == 0.0f || !std::isfinite(m)) m = 1.0f;
  float p = 1.0f / m;
  if (p > 0.99f && p < 1.01f) p = 1.0f;
  if (!(p >= 0.001f)) p = 0.001f;
  return p;
}

PmodPhone PmodPhone::zeroed() {
  PmodPhone p;
  p.initlen = p.tempolen = p.pitchlen = 0;
  p.dur = p.tempopitchchange = p.volume_ = 0.0f;
  return p;
}

// Leaves the pitch fields alone; init_pitchchange must follow, as it needs dur. The spurt is kept
// and read again later, so it must outlive those calls.
void PmodPhone::init(PmodManager *m, QNDR_spurt *s, int32_t index) {
  mgr = m;
  spurt = s;
  pidx = index;
  initstart = QNDR_spurt_phone_start_sample(s, index);
  initlen = QNDR_spurt_phone_len(s, index);
  dur = factor_or_one(QNDR_spurt_phone_dsp_dur(s, index));
  volume_ = 1.0f;
}

// Sets pitch and volume too, from the caller's values instead of the phone's own. A finite energy
// is kept as it is, 0 included; a later call of volume() would overwrite it.
int32_t PmodPhone::init_ablib(PmodManager *m, QNDR_spurt *s, int32_t index, float duration, float f0mult,
                              float energy) {
  mgr = m;
  spurt = s;
  pidx = index;
  initstart = QNDR_spurt_phone_start_sample(s, index);
  initlen = QNDR_spurt_phone_len(s, index);
  dur = factor_or_one(duration);
  last_pitchchange = pitch_factor(f0mult);
  tempopitchchange = last_pitchchange * dur;
  volume_ = std::isfinite(energy) ? energy : 1.0f;
  return initlen;
}

void PmodPhone::init_pitchchange() {
  last_pitchchange = pitch_factor(QNDR_spurt_phone_dsp_f0mult(spurt, pidx));
  // Example: 1600 samples with duration factor 1.25 and F0 multiplier 2 give 0.5 * 1.25 = 0.625;
  // the tempo step yields about 2560 samples, and resampling by 0.5 leaves 1280, which is 1600 /
  // 1.25.
  tempopitchchange = last_pitchchange * dur;
}

// With prev_end -1 and length 800 the phone starts at 0 and 799 is returned. A length of 0 returns
// prev_end unchanged, so the next phone starts at the same place.
int32_t PmodPhone::set_tempoi(int32_t prev_end, int32_t length) {
  tempostart = prev_end + 1;
  tempolen = length;
  return prev_end + length;
}

// Must run after the tempo length and pitch factor are final, since pitchmod trusts pitch_target.
void PmodPhone::reset_pitchparams() {
  tempolen_f = static_cast<float>(tempolen);
  pitch_target = tempolen != 0 ? std::roundf(tempolen_f * last_pitchchange) : 0.0f;
}

// Samples are appended at the pitch buffer's count while pitchstart comes from prev_end, so the
// two agree only if prev_end is the count minus 1. A phone with nothing to resample gets length 0
// and passes prev_end on.
int32_t PmodPhone::pitchmod(int32_t prev_end, const PmodBuffer &tempo, PmodBuffer &pitch) {
  pitchstart = prev_end + 1;
  if (pitch_target <= 0.0f || tempolen <= 0 || tempostart < 0) {
    pitchlen = 0;
    return prev_end;
  }
  // The source is the phone's stretch of the tempo buffer; storage past its count is silence.
  int64_t avail = static_cast<int64_t>(tempo.mem_sz) - tempostart;
  if (avail <= 0) {
    pitchlen = 0;
    return prev_end;
  }
  const int32_t len = avail < tempolen ? static_cast<int32_t>(avail) : tempolen;
  const double target = static_cast<double>(pitch_target);
  // Checked before the cast and the addition below, either of which could overflow.
  if (target > static_cast<double>(INT32_MAX - pitch.wav_sz)) {
    pitchlen = 0;
    return prev_end;
  }
  const int32_t n = static_cast<int32_t>(pitch_target);
  if (!pitch.extend(pitch.wav_sz + n)) throw std::bad_alloc();
  // Pointers are taken only after extend, which may move the pitch samples.
  const float *s = tempo.data + tempostart;
  float *d = pitch.data + pitch.wav_sz;
  for (int32_t i = 0; i < n; ++i) {
    // Source position of output sample i: with factor 2, i = 3 reads at 1.5, halfway between
    // samples 1 and 2. The last source sample is copied alone, so that s[k + 1] never reaches into
    // the next phone.
    const float q = static_cast<float>(i) / last_pitchchange;
    int32_t k = static_cast<int32_t>(q);
    if (k > len - 1) k = len - 1;
    if (k < tempolen - 1 && k < len - 1)
      d[i] = s[k] + ((q - static_cast<float>(k)) * (s[k + 1] - s[k]) + 0.5f);
    else
      d[i] = s[k];
  }
  pitch.wav_sz += n;
  pitchlen = n;
  return pitchlen + pitchstart - 1;
}

// Refreshes volume_, which volumemodnew uses; without this call a phone set up by init stays at 1.
float PmodPhone::volume() {
  volume_ = factor_or_one(QNDR_spurt_phone_dsp_nrg(spurt, pidx));
  return volume_;
}

float PmodPhone::reverb() const { return QNDR_spurt_phone_dsp_reverb(spurt, pidx); }

void PmodPhone::volumemodnew(float prev, float next, PmodBuffer &out, const PmodBuffer &pitch,
                             const double *peak, const double *mid) {
  int32_t n = pitchlen;
  if (n <= 0 || pitchstart < 0) return;
  // Only what the pitch buffer holds can be read (and the envelopes span the pitch buffer).
  if (static_cast<int64_t>(pitchstart) + n > pitch.wav_sz) n = pitch.wav_sz - pitchstart;
  if (n <= 0) return;
  int64_t need = static_cast<int64_t>(out.wav_sz) + n;
  // The output is written at pitchstart, not at its count, so the capacity must cover whichever
  // end is further.
  if (need < static_cast<int64_t>(pitchstart) + n) need = static_cast<int64_t>(pitchstart) + n;
  if (need > INT32_MAX || !out.extend(static_cast<int32_t>(need))) throw std::bad_alloc();
  out.add(n);
  if (out.wav_sz < pitchstart + n) out.wav_sz = pitchstart + n;
  const float *src = pitch.data + pitchstart;
  float *dst = out.data + pitchstart;
  const float v = volume_;
  // At volume 1 the samples are copied without ramp or rounding; the phone before has already
  // ramped to 1 at its own end.
  if (v == 1.0f || !peak || !mid) {
    for (int32_t k = 0; k < n; ++k) dst[k] = src[k];
    return;
  }
  for (int32_t k = 0; k < n; ++k) {
    float g;
    // Ramps from the previous volume: with prev 1 and v 0.5, g is 1 at k = 0, 0.75 at k = 50 and
    // 0.505 at k = 99. This ramp wins over the end ramp in short phones.
    if (k < 100)
      g = v - (static_cast<float>(100 - k) / 100.0f) * (v - prev);
    else if (next == 1.0f && n - k <= 99)
      g = v - (static_cast<float>(100 - (n - k)) / 100.0f) * (v - next);
    else
      g = v;
    // The envelopes are indexed by pitch buffer position, so they must reach the phone's end
    // there.
    const float m = static_cast<float>(mid[pitchstart + k]);
    const float u = src[k] - m;
    const float y = QNDSP_level_gain_float(u, static_cast<float>(peak[pitchstart + k]), m, g);
    dst[k] = static_cast<float>(clamp16(y));
  }
}

}  // namespace qn::dnn

using qn::dnn::PmodPhone;

using qn::dnn::flat::guard;
using qn::dnn::flat::guard_void;

extern "C" {

QNDSP_pmod_phone *QNDSP_pmod_phone_new(void) {
  return guard<QNDSP_pmod_phone *>(nullptr, [] { return new PmodPhone(); });
}

void QNDSP_pmod_phone_delete(QNDSP_pmod_phone *p) { delete p; }

void QNDSP_pmod_phone_init(QNDSP_pmod_phone *p, QNDSP_pmod_mgr *mgr, QNDR_spurt *spurt, int32_t index) {
  if (p) p->init(mgr, spurt, index);
}

int32_t QNDSP_pmod_phone_init_ablib(QNDSP_pmod_phone *p, QNDSP_pmod_mgr *mgr, QNDR_spurt *spurt, int32_t index,
                                    float duration, float f0mult, float energy) {
  return p ? p->init_ablib(mgr, spurt, index, duration, f0mult, energy) : 0;
}

void QNDSP_pmod_phone_init_pitchchange(QNDSP_pmod_phone *p) {
  if (p) p->init_pitchchange();
}

int32_t QNDSP_pmod_phone_set_tempoi(QNDSP_pmod_phone *p, int32_t prev_end, int32_t length) {
  return p ? p->set_tempoi(prev_end, length) : 0;
}

// Changes the length alone; pitch_target stays as it was until reset_pitchparams runs again.
void QNDSP_pmod_phone_set_tempolen(QNDSP_pmod_phone *p, int32_t length) {
  if (p) p->tempolen = length;
}

void QNDSP_pmod_phone_reset_pitchparams(QNDSP_pmod_phone *p) {
  if (p) p->reset_pitchparams();
}

int32_t QNDSP_pmod_phone_pitchmod(QNDSP_pmod_phone *p, int32_t prev_end, const QNDSP_pmod_buffer *tempo,
                                  QNDSP_pmod_buffer *pitch) {
  if (!p || !tempo || !pitch) return 0;
  return guard<int32_t>(0, [&] { return p->pitchmod(prev_end, *tempo, *pitch); });
}

double QNDSP_pmod_phone_volume(QNDSP_pmod_phone *p) { return p ? p->volume() : 0.0; }

double QNDSP_pmod_phone_reverb(QNDSP_pmod_phone *p) { return p ? p->reverb() : 0.0; }

void QNDSP_pmod_phone_volumemodnew(QNDSP_pmod_phone *p, QNDSP_pmod_buffer *out, const QNDSP_pmod_buffer *pitch,
                                   const double *peak, const double *mid, double prev_volume,
                                   double next_volume) {
  if (!p || !out || !pitch) return;
  guard_void([&] { p->volumemodnew(static_cast<float>(prev_volume), static_cast<float>(next_volume), *out, *pitch, peak, mid); });
}

int32_t QNDSP_pmod_phone_initstart(const QNDSP_pmod_phone *p) { return p ? p->initstart : 0; }
int32_t QNDSP_pmod_phone_initlen(const QNDSP_pmod_phone *p) { return p ? p->initlen : 0; }
int32_t QNDSP_pmod_phone_tempostart(const QNDSP_pmod_phone *p) { return p ? p->tempostart : 0; }
int32_t QNDSP_pmod_phone_tempolen(const QNDSP_pmod_phone *p) { return p ? p->tempolen : 0; }
int32_t QNDSP_pmod_phone_pitchstart(const QNDSP_pmod_phone *p) { return p ? p->pitchstart : 0; }
int32_t QNDSP_pmod_phone_pitchlen(const QNDSP_pmod_phone *p) { return p ? p->pitchlen : 0; }
int32_t QNDSP_pmod_phone_pidx(const QNDSP_pmod_phone *p) { return p ? p->pidx : 0; }
float QNDSP_pmod_phone_get_last_pitchchange(const QNDSP_pmod_phone *p) { return p ? p->last_pitchchange : 0.0f; }
float QNDSP_pmod_phone_get_tempopitchchange(const QNDSP_pmod_phone *p) { return p ? p->tempopitchchange : 0.0f; }

}  // extern "C"
