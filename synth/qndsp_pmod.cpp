#include "synth/qndsp_pmod.h"

#include <SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dnn/qndnn_guard.h"
#include "synth/qndsp_effects.h"
#include "utterance/qndr_spurt_library.h"
#include "utterance/qndr_spurt_phone.h"

namespace qn::dnn {

namespace {

// Tempo factors handed to SoundTouch stay within these bounds, so that a stray request of the
// utterance cannot make a phone's intermediate audio thousands of times longer than the phone.
constexpr double kMinTempo = 0.01;
constexpr double kMaxTempo = 100.0;
constexpr double kMaxTempoLength = 1000000000.0;

// SoundTouch's sequence, seek window and overlap (ms) for a phone. The stretcher keeps one
// sequence of every tempo x (sequence - overlap) of its input and drops the rest; at 32 ms and
// twice or three times the normal rate the gap dropped is longer than a short vowel at those
// rates ("the" in "at the zoo" went silent). A run of phones that share a fast factor is
// therefore stretched with settings shortened in proportion to the factor beyond 1.25, so that
// the gap stays below about 15 ms of input and every phone keeps some of its own audio. A phone
// whose factor differs from both its neighbours, and every run at 1.25 or slower, keeps the
// settings of 32, 15 and 10 ms.
struct StretchSettings {
  int sequence = 32, seek = 15, overlap = 10;
  bool operator!=(const StretchSettings &o) const {
    return sequence != o.sequence || seek != o.seek || overlap != o.overlap;
  }
};

StretchSettings stretch_for(double factor, bool in_run) {
  StretchSettings s;
  if (!in_run || !(factor > 1.25)) return s;
  const double k = factor / 1.25;
  s.sequence = std::max(10, static_cast<int>(std::lround(32.0 / k)));
  s.seek = std::max(5, static_cast<int>(std::lround(15.0 / k)));
  s.overlap = std::max(3, static_cast<int>(std::lround(10.0 / k)));
  return s;
}

// The tempo factor a phone of the utterance is stretched by, as its record computes it.
float tempo_factor_of(qn::dnn::PmodManager *m, QNDR_spurt *spurt, int32_t p) {
  if (p < 0 || p >= QNDR_spurt_no_phones(spurt)) return 0.0f;
  qn::dnn::PmodPhone r = qn::dnn::PmodPhone::zeroed();
  r.init(m, spurt, p);
  r.init_pitchchange();
  return r.tempopitchchange;
}

int32_t tempo_length(int32_t initlen, double ratio) {
  double len = std::trunc(static_cast<double>(initlen) * ratio);
  if (!(len >= 1.0)) len = 1.0;
  if (len > kMaxTempoLength) len = kMaxTempoLength;
  return static_cast<int32_t>(len);
}

}  // namespace

PmodManager::PmodManager(int32_t rate) : srate(rate) {}

PmodManager::~PmodManager() = default;

void PmodManager::clear() {
  in.clear();
  tempo.clear();
  pitch.clear();
  out.clear();
  phones.clear();
  dspfrom = dspto = -1;
  reverb = 0.0f;
}

void PmodManager::reset() {
  clear();
  peak_env.clear();
  mid_env.clear();
  at_end = false;
  ablib = false;
  lookahead = 1;
  last_fed = -1;
  last_received = -1;
  tail_done = 0;
  head_done = false;
  if (st) st->clear();
}

PmodPhone &PmodManager::get_phone(int32_t i) {
  if (i >= no_phones()) {
    if (static_cast<size_t>(i) >= phones.capacity()) phones.reserve((static_cast<size_t>(i) / 80 + 1) * 80);
    phones.resize(static_cast<size_t>(i) + 1, PmodPhone::zeroed());
  }
  return phones[static_cast<size_t>(i)];
}

void PmodManager::soundtouch_init() {
  st = std::make_unique<soundtouch::SoundTouch>();
  st->setSampleRate(static_cast<uint>(srate > 0 ? srate : 1));
  st->setSetting(SETTING_USE_AA_FILTER, 0);
  st->setSetting(SETTING_USE_QUICKSEEK, 0);
  st->setSetting(SETTING_SEQUENCE_MS, 32);
  st->setSetting(SETTING_SEEKWINDOW_MS, 15);
  st->setSetting(SETTING_OVERLAP_MS, 10);
  st->setChannels(1);
  st_sequence = 32;
  st_seek = 15;
  st_overlap = 10;
}

float PmodManager::reverb_value(QNDR_spurt *spurt) {
  if (QNDR_spurt_no_phones(spurt) > 0) reverb = QNDR_spurt_phone_dsp_reverb(spurt, 0);
  return reverb;
}

float PmodManager::reverb_to_apply(QNDR_spurt *spurt, QNDR_abuf *abuf, bool final) {
  const float value = reverb_value(spurt);
  if (value != 0.0f && final && abuf && abuf->wav_sz > abuf->reverb_mk) return value;
  return 0.0f;
}

void PmodManager::process_reverb(QNDR_abuf *abuf, double amount) {
  if (!abuf || !(amount > 0.0)) return;
  const double a = amount > 1.0 ? 1.0 : amount;
  const int32_t first = abuf->wav_mk < 0 ? 0 : abuf->wav_mk;
  const int32_t n = abuf->wav_sz;
  if (abuf->wav && n > first) {
    std::vector<float> x(static_cast<size_t>(n - first));
    for (int32_t i = first; i < n; ++i) x[static_cast<size_t>(i - first)] = abuf->wav[i];
    reverb_floats(x.data(), n - first, abuf->srate, static_cast<float>(0.9999 * a + 0.0001),
                  static_cast<float>(2.4 * (1.0 - a) + 0.1), static_cast<float>(0.49 * a + 0.01),
                  static_cast<float>(0.9 * (1.0 - a) + 0.5), -3.0, QNDSP_EFFECTS_FULL_SCALE);
    for (int32_t i = first; i < n; ++i) abuf->wav[i] = saturate16(x[static_cast<size_t>(i - first)]);
  }
  QNDR_abuf_set_reverb_mk(abuf, n);
}

void PmodManager::set_dspfrom(QNDR_spurt *spurt) {
  dspfrom = -1;
  const int32_t n = QNDR_spurt_no_phones(spurt);
  for (int32_t p = 0; p < n; ++p) {
    const int32_t status = QNDR_spurt_phone_dsp_status(spurt, p);
    const int32_t progress = QNDR_spurt_phone_progress(spurt, p);
    if (progress == 3 && status == 1) {
      dspfrom = p;
      return;
    }
    if (progress == 3 && status == 0) {
      QNDR_spurt_phone_set_dsp_done(spurt, p);
      continue;
    }
    if (status == -1) return;
  }
}

void PmodManager::set_dspto(QNDR_spurt *spurt) {
  dspto = -1;
  if (dspfrom < 0) return;
  const int32_t n = QNDR_spurt_no_phones(spurt);
  for (int32_t p = dspfrom; p < n; ++p) {
    if (QNDR_spurt_phone_progress(spurt, p) != QNDR_PHONE_AUDIO || QNDR_spurt_phone_dsp_status(spurt, p) != 1) break;
    dspto = p;
  }
}

bool PmodManager::init_dsp_phones(QNDR_spurt *spurt) {
  set_dspfrom(spurt);
  set_dspto(spurt);
  if (dspfrom < 0 || dspto < 0) return false;
  ablib = false;
  for (int32_t p = dspfrom; p <= dspto; ++p) get_phone(p - dspfrom).init(this, spurt, p);
  return true;
}

bool PmodManager::init_dsp_phones_ablib(QNDR_spurt *spurt) {
  const int32_t n = QNDR_spurt_no_phones(spurt);
  dspfrom = 0;
  dspto = n - 1;
  if (n <= 0) return false;
  // One common value of each kind: the first that asks for a change, else the last phone's.
  auto common = [&](float (*get)(const QNDR_spurt *, int32_t)) {
    float v = 0.0f;
    for (int32_t p = 0; p < n; ++p) {
      v = get(spurt, p);
      if (v > 0.0f && v != 1.0f) break;
    }
    return v == 0.0f ? 1.0f : v;
  };
  const float dur = common(QNDR_spurt_phone_dsp_dur);
  const float f0 = common(QNDR_spurt_phone_dsp_f0mult);
  const float nrg = common(QNDR_spurt_phone_dsp_nrg);
  last_volume = nrg;
  if (dur == 1.0f && f0 == 1.0f && nrg == 1.0f) return false;
  ablib = true;
  for (int32_t p = 0; p < n; ++p) get_phone(p).init_ablib(this, spurt, p, dur, f0, nrg);
  return true;
}

void PmodManager::set_pitchchange() {
  for (PmodPhone &r : phones) r.init_pitchchange();
}

void PmodManager::set_tempo_indices(int32_t n) {
  int32_t prev = -1;
  if (n > no_phones()) n = no_phones();
  for (int32_t r = 0; r < n; ++r) prev = phones[static_cast<size_t>(r)].set_tempoi(prev, phones[static_cast<size_t>(r)].tempolen);
}

int32_t PmodManager::append_st_output_phones(int32_t available, int32_t from, int32_t to) {
  int32_t next = from < 0 ? 0 : from;
  if (!st) return next;
  while (next < no_phones() && next <= to) {
    PmodPhone &r = phones[static_cast<size_t>(next)];
    if (r.tempolen > available) break;
    last_received = r.pidx;
    const int64_t need = static_cast<int64_t>(tempo.wav_sz) + r.tempolen;
    if (need > INT32_MAX || !tempo.extend(static_cast<int32_t>(need))) throw std::bad_alloc();
    if (r.tempolen > 0) st->receiveSamples(tempo.data + tempo.wav_sz, static_cast<uint>(r.tempolen));
    tempo.wav_sz += r.tempolen;
    available -= r.tempolen;
    ++next;
  }
  return next;
}

bool PmodManager::process_phones_tempo(QNDR_abuf *abuf, QNDR_spurt *spurt) {
  if (!abuf) return false;
  bool need_st = false;
  for (const PmodPhone &r : phones)
    if (r.tempopitchchange != 1.0f) need_st = true;
  const int32_t total = abuf->wav_sz > 0 ? abuf->wav_sz : 0;
  if (!in.extend(total)) throw std::bad_alloc();
  for (int32_t i = 0; i < total; ++i) in.data[i] = abuf->wav[i];
  in.wav_sz = total;
  // A phone's stretch of the input, within what the buffer holds (the rest reads as silence).
  auto feed = [&](const PmodPhone &r, float *dst) {
    for (int32_t k = 0; k < r.initlen; ++k) {
      const int64_t s = static_cast<int64_t>(r.initstart) + k;
      dst[k] = (s >= 0 && s < total) ? in.data[s] : 0.0f;
    }
  };
  std::vector<float> piece;

  if (!need_st) {
    int32_t last = -1;
    for (int32_t i = 0; i < no_phones(); ++i) {
      PmodPhone &r = phones[static_cast<size_t>(i)];
      if (r.initlen <= 0) continue;
      if (r.pidx > last_fed) last_fed = r.pidx;
      r.tempolen = r.initlen;
      const int64_t need = static_cast<int64_t>(tempo.wav_sz) + r.initlen;
      if (need > INT32_MAX || !tempo.extend(static_cast<int32_t>(need))) throw std::bad_alloc();
      feed(r, tempo.data + tempo.wav_sz);
      tempo.wav_sz += r.initlen;
      last_received = r.pidx;
      last = i;
    }
    if (last < 0 && no_phones() > 0) {
      // Every phone of the run is empty: nothing to change, but the run must not stay pending.
      last = no_phones() - 1;
      last_received = phones.back().pidx;
    }
    set_tempo_indices(last + 1);
    return true;
  }

  const int32_t last_phone = QNDR_spurt_no_phones(spurt) - 1;
  int32_t next = 0;
  for (int32_t i = 0; i < no_phones(); ++i) {
    if (!st) soundtouch_init();
    PmodPhone &r = phones[static_cast<size_t>(i)];
    if (r.initlen <= 0) continue;
    double factor = r.tempopitchchange;
    if (!(factor >= kMinTempo)) factor = kMinTempo;
    if (factor > kMaxTempo) factor = kMaxTempo;
    // Whether the phone shares its factor with the phone before or after it in the utterance
    // (records of this pass, or the utterance's own phones beyond the pass).
    const float prev = i > 0 ? phones[static_cast<size_t>(i - 1)].tempopitchchange
                             : tempo_factor_of(this, spurt, r.pidx - 1);
    const float after = i + 1 < no_phones() ? phones[static_cast<size_t>(i + 1)].tempopitchchange
                                           : tempo_factor_of(this, spurt, r.pidx + 1);
    const StretchSettings want =
        stretch_for(factor, prev == r.tempopitchchange || after == r.tempopitchchange);
    if (want != StretchSettings{st_sequence, st_seek, st_overlap}) {
      st->setSetting(SETTING_SEQUENCE_MS, want.sequence);
      st->setSetting(SETTING_SEEKWINDOW_MS, want.seek);
      st->setSetting(SETTING_OVERLAP_MS, want.overlap);
      st_sequence = want.sequence;
      st_seek = want.seek;
      st_overlap = want.overlap;
    }
    st->setTempo(factor);
    r.tempolen = tempo_length(r.initlen, st->getInputOutputSampleRatio());
    if (r.pidx > last_fed) {
      piece.resize(static_cast<size_t>(r.initlen));
      feed(r, piece.data());
      st->putSamples(piece.data(), static_cast<uint>(r.initlen));
      last_fed = r.pidx;
    }
    const bool flushed = at_end && i == no_phones() - 1;
    if (flushed) st->flush();
    int64_t available;
    // Only once SoundTouch was flushed does an empty output mean that nothing more will come:
    // before that it is the stretcher's latency, and handing the phones silence then would
    // silence the first phones of a phrase made in one pass and put every later sound late.
    if (flushed && st->numSamples() == 0 && dspto >= last_phone)
      available = static_cast<int64_t>(r.initstart) + r.initlen;  // the rest receives silence
    else
      available = st->numSamples();
    if (available > INT32_MAX) available = INT32_MAX;
    if (available < 0) available = 0;
    next = append_st_output_phones(static_cast<int32_t>(available), next, i);
  }
  if (next == 0) return false;
  set_tempo_indices(next);
  return true;
}

void PmodManager::process_phones_pitch() {
  int32_t prev = -1;
  for (PmodPhone &r : phones) {
    if (r.pidx > last_received) break;
    r.reset_pitchparams();
    prev = r.pitchmod(prev, tempo, pitch);
  }
}

void PmodManager::update_spurt_phone_timings(QNDR_spurt *spurt) {
  for (const PmodPhone &r : phones) {
    if (r.pidx > last_received) break;
    QNDR_spurt_update_phone_samples(spurt, r.pidx, r.pitchlen);
  }
}

void PmodManager::process_phones_peaks() {
  const int64_t count = pitch.wav_sz;
  const int64_t n2 = QNDSP_peak_track_size(count);
  peak_env.assign(static_cast<size_t>(n2), 0.0);
  mid_env.assign(static_cast<size_t>(n2), 0.0);
  QNDSP_peak_track_float(pitch.data, count, peak_env.data(), mid_env.data(), srate);
}

void PmodManager::process_phones_volume() {
  const int32_t n = no_phones();
  const double *peak = peak_env.size() >= static_cast<size_t>(pitch.wav_sz) ? peak_env.data() : nullptr;
  const double *mid = mid_env.size() >= static_cast<size_t>(pitch.wav_sz) ? mid_env.data() : nullptr;
  // A pass of one phone: its own energy is read here, where a longer pass reads it as the next
  // phone's volume of the one before.
  if (n == 1 && !ablib) phones[0].volume();
  // A library item's records all carry its one common gain: re-reading each phone's own energy
  // would undo it for every phone that does not carry the value itself.
  auto gain = [&](PmodPhone &r) { return ablib ? r.volume_ : r.volume(); };
  for (int32_t i = 0; i < n; ++i) {
    PmodPhone &r = phones[static_cast<size_t>(i)];
    // The utterance's first phone has no phone before it to ramp from: the volume carried from
    // the last utterance would open a phrase at volume 0 with a burst of its first 100 samples.
    const float prev = i > 0 ? gain(phones[static_cast<size_t>(i - 1)]) : r.pidx == 0 ? gain(r) : last_volume;
    float next;
    if (i != n - 1) {
      next = gain(phones[static_cast<size_t>(i + 1)]);
      last_volume = gain(r);
    } else {
      next = last_volume;
    }
    r.volumemodnew(prev, next, out, pitch, peak, mid);
  }
  peak_env.clear();
  mid_env.clear();
}

void PmodManager::abuf_insertaudio(QNDR_abuf *abuf) {
  if (!abuf || phones.empty()) return;
  int64_t old_total = 0, new_total = 0;
  int32_t start = -1;
  for (const PmodPhone &r : phones) {
    if (r.pidx > last_received) break;
    if (start < 0 && r.initstart >= 0 && r.initlen > 0) start = r.initstart;
    old_total += r.initlen > 0 ? r.initlen : 0;
    new_total += r.pitchlen > 0 ? r.pitchlen : 0;
  }
  if (start < 0) start = phones[0].initstart;
  // A run outside the samples held, or audio the volume step did not make, is not written.
  if (start < 0 || start > abuf->wav_sz) return;
  if (start + old_total > abuf->wav_sz) old_total = abuf->wav_sz - start;
  if (new_total > out.wav_sz) new_total = out.wav_sz;
  const int64_t d = new_total - old_total;
  const int64_t n = abuf->wav_sz;
  if (n + d > INT32_MAX) throw std::bad_alloc();
  if (d > 0) {
    if (!QNDR_abuf_wav_extend(abuf, static_cast<int32_t>(d))) throw std::bad_alloc();
    for (int64_t i = n - 1; i >= start + old_total; --i) abuf->wav[i + d] = abuf->wav[i];
  } else if (d < 0) {
    for (int64_t i = start + old_total; i < n; ++i) abuf->wav[i + d] = abuf->wav[i];
  }
  for (int64_t i = 0; i < new_total; ++i) abuf->wav[start + i] = saturate16(out.data[i]);
  abuf->wav_sz = static_cast<int32_t>(n + d);
}

int32_t PmodManager::process_phones_set_spurt_dsp_done(QNDR_spurt *spurt) {
  int32_t marked = 0;
  for (const PmodPhone &r : phones) {
    if (r.pidx > last_received) break;
    QNDR_spurt_phone_set_dsp_done(spurt, r.pidx);
    ++marked;
  }
  return marked;
}

void PmodManager::set_ablib_spurt_dsp_done(QNDR_spurt *spurt) {
  const int32_t n = QNDR_spurt_no_phones(spurt);
  for (int32_t p = 0; p < n; ++p) QNDR_spurt_phone_set_dsp_done(spurt, p);
}

void PmodManager::set_phones_alib(QNDR_spurt *spurt) {
  for (int32_t i = 0; i < no_phones(); ++i) {
    PmodPhone &r = phones[static_cast<size_t>(i)];
    r.init(this, spurt, r.pidx);
    r.init_pitchchange();
  }
}

void PmodManager::quiet_tail(QNDR_spurt *spurt, QNDR_abuf *abuf) {
  if (!spurt || !abuf || !abuf->wav) return;
  // The pause before the first phone holds what a vocoder's filters let through ahead of it: it
  // takes the first phone's gain when that lowers the level, once, as the tail does below.
  if (!head_done && QNDR_spurt_no_phones(spurt) > 0 && QNDR_spurt_phone_dsp_status(spurt, 0) == 2) {
    head_done = true;
    const float g0 = QNDR_spurt_phone_dsp_nrg(spurt, 0);
    int64_t to = QNDR_spurt_phone_start_sample(spurt, 0);
    if (to > abuf->wav_sz) to = abuf->wav_sz;
    if (g0 > 0.0f && g0 < 1.0f)
      for (int64_t i = 0; i < to; ++i) abuf->wav[i] = saturate16(std::roundf(static_cast<float>(abuf->wav[i]) * g0));
  }
  const int32_t last = QNDR_spurt_no_phones(spurt) - 1;
  if (last < 0 || QNDR_spurt_phone_dsp_status(spurt, last) != 2) return;
  const float g = QNDR_spurt_phone_dsp_nrg(spurt, last);
  if (!(g > 0.0f && g < 1.0f)) return;
  // From the phone's end, or from where an earlier call stopped: a vocoder hands over the last
  // samples after the phone itself was done.
  int64_t from = static_cast<int64_t>(QNDR_spurt_phone_start_sample(spurt, last)) +
                 QNDR_spurt_phone_len(spurt, last);
  if (from < tail_done) from = tail_done;
  for (int64_t i = from < 0 ? 0 : from; i < abuf->wav_sz; ++i)
    abuf->wav[i] = saturate16(std::roundf(static_cast<float>(abuf->wav[i]) * g));
  if (abuf->wav_sz > tail_done) tail_done = abuf->wav_sz;
}

int32_t PmodManager::finish_pass(QNDR_spurt *spurt, QNDR_abuf *abuf) {
  process_phones_pitch();
  update_spurt_phone_timings(spurt);
  process_phones_peaks();
  process_phones_volume();
  abuf_insertaudio(abuf);
  const int32_t marked = process_phones_set_spurt_dsp_done(spurt);
  QNDR_spurt_update_dsp_status(spurt);
  return marked;
}

void PmodManager::process_abuf(QNDR_spurt *spurt, QNDR_abuf *abuf, bool final) {
  if (!spurt || !abuf) return;
  // An utterance with reverb is modified by its final call only, in one go.
  if (reverb_value(spurt) != 0.0f && !final) return;
  process_reverb(abuf, reverb_to_apply(spurt, abuf, final));
  const int32_t nphones = QNDR_spurt_no_phones(spurt);
  for (;;) {
    clear();
    if (!init_dsp_phones(spurt)) return;
    if (!final && dspto - dspfrom < lookahead) return;
    if (QNDR_spurt_phone_dsp_status(spurt, dspto + 1) == 0)
      at_end = true;
    else
      at_end = dspto == nphones - 1;
    set_pitchchange();
    if (!process_phones_tempo(abuf, spurt)) {
      if (dspto + lookahead < nphones) {
        ++lookahead;
        return;
      }
      // No more phones can come: take the first phone with whatever SoundTouch holds.
      PmodPhone &r0 = phones[0];
      if (st && r0.tempolen <= kMaxTempoLength) {
        last_received = r0.pidx;
        const int64_t need = static_cast<int64_t>(tempo.wav_sz) + r0.tempolen;
        if (need > INT32_MAX || !tempo.extend(static_cast<int32_t>(need))) throw std::bad_alloc();
        if (r0.tempolen > 0) st->receiveSamples(tempo.data + tempo.wav_sz, static_cast<uint>(r0.tempolen));
        tempo.wav_sz += r0.tempolen;
      }
      set_tempo_indices(no_phones());
    }
    const int32_t marked = finish_pass(spurt, abuf);
    lookahead = 1;
    // A pass that could finish no phone would find the same run again.
    if (marked == 0) return;
  }
}

void PmodManager::process_abuf_ablib(QNDR_spurt *spurt, QNDR_abuf *abuf) {
  if (!spurt || !abuf) return;
  const float amount = reverb_to_apply(spurt, abuf, true);
  clear();
  process_reverb(abuf, amount);
  if (!init_dsp_phones_ablib(spurt)) {
    set_ablib_spurt_dsp_done(spurt);
    return;
  }
  at_end = true;
  process_phones_tempo(abuf, spurt);
  finish_pass(spurt, abuf);
}

}  // namespace qn::dnn

using qn::dnn::PmodManager;

using qn::dnn::flat::guard;
using qn::dnn::flat::guard_void;

extern "C" {

int QNDSP_pmod(QNDR_spurt *spurt, QNDR_abuf *abuf, QNDSP_pmod_mgr *mgr, int final) {
  if (!spurt || !abuf || !mgr) return 0;
  const bool ok = guard<bool>(false, [&] {
    QNDR_abuf_set_reverb_mk(abuf, 0);
    if (QNDR_spurt_is_library(spurt)) {
      mgr->process_abuf_ablib(spurt, abuf);
    } else {
      mgr->process_abuf(spurt, abuf, final != 0);
      mgr->quiet_tail(spurt, abuf);
    }
    return true;
  });
  QNDR_spurt_update_dsp_status(spurt);
  return ok ? 1 : 0;
}

QNDSP_pmod_mgr *QNDSP_pmod_mgr_new(int32_t srate) {
  try {
    return new PmodManager(srate);
  } catch (...) {
    return nullptr;
  }
}

void QNDSP_pmod_mgr_delete(QNDSP_pmod_mgr *m) { delete m; }

void QNDSP_pmod_mgr_reset(QNDSP_pmod_mgr *m) {
  if (m) guard_void([&] { m->reset(); });
}

void QNDSP_pmod_mgr_clear(QNDSP_pmod_mgr *m) {
  if (m) guard_void([&] { m->clear(); });
}

void QNDSP_pmod_mgr_reset_phones(QNDSP_pmod_mgr *m) {
  if (m) m->reset_phones();
}

int32_t QNDSP_pmod_mgr_get_srate(const QNDSP_pmod_mgr *m) { return m ? m->srate : 0; }

void QNDSP_pmod_mgr_QNDSP_pmod_mgr_soundtouch_init(QNDSP_pmod_mgr *m) {
  if (m) guard_void([&] { m->soundtouch_init(); });
}

void QNDSP_pmod_mgr_process_abuf(QNDSP_pmod_mgr *m, QNDR_spurt *spurt, QNDR_abuf *abuf, int final) {
  if (m) guard_void([&] { m->process_abuf(spurt, abuf, final != 0); });
}

void QNDSP_pmod_mgr_process_abuf_ablib(QNDSP_pmod_mgr *m, QNDR_spurt *spurt, QNDR_abuf *abuf) {
  if (m) guard_void([&] { m->process_abuf_ablib(spurt, abuf); });
}

void QNDSP_pmod_mgr_process_reverb(QNDSP_pmod_mgr *m, QNDR_abuf *abuf, double amount) {
  if (m) guard_void([&] { m->process_reverb(abuf, amount); });
}

double QNDSP_pmod_mgr_reverb_to_apply(QNDSP_pmod_mgr *m, QNDR_spurt *spurt, QNDR_abuf *abuf, int final) {
  double r = 0.0;
  if (m) guard_void([&] { r = m->reverb_to_apply(spurt, abuf, final != 0); });
  return r;
}

int QNDSP_pmod_mgr_process_phones_tempo(QNDSP_pmod_mgr *m, QNDR_abuf *abuf, QNDR_spurt *spurt) {
  int r = 0;
  if (m) guard_void([&] { r = m->process_phones_tempo(abuf, spurt) ? 1 : 0; });
  return r;
}

int32_t QNDSP_pmod_mgr_append_st_output_phones(QNDSP_pmod_mgr *m, int32_t available, int32_t from, int32_t to) {
  int32_t r = 0;
  if (m) guard_void([&] { r = m->append_st_output_phones(available, from, to); });
  return r;
}

void QNDSP_pmod_mgr_set_tempo_indices(QNDSP_pmod_mgr *m, int32_t n) {
  if (m) m->set_tempo_indices(n);
}

void QNDSP_pmod_mgr_set_pitchchange(QNDSP_pmod_mgr *m) {
  if (m) m->set_pitchchange();
}

void QNDSP_pmod_mgr_process_phones_pitch(QNDSP_pmod_mgr *m) {
  if (m) guard_void([&] { m->process_phones_pitch(); });
}

void QNDSP_pmod_mgr_update_spurt_phone_timings(QNDSP_pmod_mgr *m, QNDR_spurt *spurt) {
  if (m) m->update_spurt_phone_timings(spurt);
}

void QNDSP_pmod_mgr_process_phones_peaks(QNDSP_pmod_mgr *m) {
  if (m) guard_void([&] { m->process_phones_peaks(); });
}

void QNDSP_pmod_mgr_process_phones_volume(QNDSP_pmod_mgr *m) {
  if (m) guard_void([&] { m->process_phones_volume(); });
}

void QNDSP_pmod_mgr_abuf_insertaudio(QNDSP_pmod_mgr *m, QNDR_abuf *abuf) {
  if (m) guard_void([&] { m->abuf_insertaudio(abuf); });
}

void QNDSP_pmod_mgr_process_phones_set_spurt_dsp_done(QNDSP_pmod_mgr *m, QNDR_spurt *spurt) {
  if (m) m->process_phones_set_spurt_dsp_done(spurt);
}

void QNDSP_pmod_mgr_set_ablib_spurt_dsp_done(QNDSP_pmod_mgr *m, QNDR_spurt *spurt) {
  if (m) m->set_ablib_spurt_dsp_done(spurt);
}

void QNDSP_pmod_mgr_set_phones_alib(QNDSP_pmod_mgr *m, QNDR_spurt *spurt) {
  if (m) m->set_phones_alib(spurt);
}

int32_t QNDSP_pmod_mgr_no_phones(const QNDSP_pmod_mgr *m) { return m ? static_cast<int32_t>(m->phones.size()) : 0; }

QNDSP_pmod_phone *QNDSP_pmod_mgr_get_phone(QNDSP_pmod_mgr *m, int32_t i) {
  if (!m || i < 0 || i > 1000000) return nullptr;
  QNDSP_pmod_phone *p = nullptr;
  guard_void([&] { p = &m->get_phone(i); });
  return p;
}

int32_t QNDSP_pmod_mgr_dspfrom(const QNDSP_pmod_mgr *m) { return m ? m->dspfrom : 0; }
int32_t QNDSP_pmod_mgr_dspto(const QNDSP_pmod_mgr *m) { return m ? m->dspto : 0; }
int32_t QNDSP_pmod_mgr_lookahead(const QNDSP_pmod_mgr *m) { return m ? m->lookahead : 0; }
int32_t QNDSP_pmod_mgr_last_fed(const QNDSP_pmod_mgr *m) { return m ? m->last_fed : 0; }
int32_t QNDSP_pmod_mgr_last_received(const QNDSP_pmod_mgr *m) { return m ? m->last_received : 0; }
int QNDSP_pmod_mgr_has_soundtouch(const QNDSP_pmod_mgr *m) { return m && m->st ? 1 : 0; }

QNDSP_pmod_buffer *QNDSP_pmod_mgr_buffer(QNDSP_pmod_mgr *m, int32_t which) {
  if (!m) return nullptr;
  switch (which) {
    case 0: return &m->in;
    case 1: return &m->tempo;
    case 2: return &m->pitch;
    case 3: return &m->out;
    default: return nullptr;
  }
}

}  // extern "C"
