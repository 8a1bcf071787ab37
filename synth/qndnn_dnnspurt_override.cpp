// Changes the engine makes to an utterance after its frame input is built: phones stretched or
// shrunk by resampling the network's output frames, forced F0 contours, per-phone F0 and energy
// factors for the vocoder, and the durations written back into the utterance.
#include <algorithm>
#include <cmath>

#include "synth/qndnn_dnnspurt.h"
#include "synth/qndnn_dnnspurt_internal.h"
#include "synth/qndsp_lpcvoc.h"
#include "synth/qndsp_util.h"
#include "utterance/qndr_spurt_phone.h"

namespace {

using namespace qn::dnn::spurt;

// Map entry t says how many output frames network frame t yields: 0 drops it, 1 keeps it, r of
// 2 or more yields r frames interpolated from t towards t + 1. It starts as all ones.
void activate_resampling(QNDNN_dnnspurt *d) {
  if (d->resampling_active) return;
  iassign(d->resampling, d->network_frames, 1);
  d->resampling_active = 1;
}

void set_map(QNDNN_dnnspurt *d, int64_t t, int32_t value) {
  if (t >= 0 && t < static_cast<int64_t>(QNTP_intarray_sz(d->resampling))) QNTP_intarray_replace(d->resampling, t, value);
}

// Phone p (row p + 1) to the frames of d seconds. Dropped frames come from the middle of the
// phone; extra frames grow from its edges towards the middle, which takes the remainder, so that
// the phone's entries always sum to the new frame count.
void resample_phone(QNDNN_dnnspurt *d, int32_t p, double seconds) {
  const int32_t row = p + 1;
  const int32_t a = iat(d->net_start, row);
  const int32_t b = row + 1 <= d->n + 1 ? iat(d->net_start, row + 1) : d->network_frames;
  const int32_t N = b - a;
  if (N <= 0 || a < 0) return;
  // A phone resampled before starts again from its own network frames.
  for (int32_t t = a; t < b; ++t) set_map(d, t, 1);
  const int32_t m = frames_for(d, seconds);
  if (m == N) {
    QNTP_intarray_replace(d->counts, row, N);
    update_starts(d);
    return;
  }
  if (m < N) {
    const int32_t D = N - m;
    for (int32_t j = 0; j < D; ++j) set_map(d, a + N / 2 - D / 2 + j, 0);
  } else {
    int32_t E = m - N;
    const int32_t h = N / 2 + N % 2;
    if (h >= 2) {
      const float step = (2.0f * static_cast<float>(E) / static_cast<float>(N)) / (static_cast<float>(N) * 0.5f);
      for (int32_t i = 0; i <= h - 2; ++i) {
        const int32_t grow = static_cast<int32_t>(static_cast<float>(i) * step);
        // The edges never take more than there is, so that the middle keeps at least one frame.
        // This caps each pair of edge entries at half the extra frames still left, where the
        // plain growth i x step would leave the middle entry E + 1 and trust the arithmetic to
        // keep it above 0. By the growth's own sum (at most E (N - 1)(N - 3) / N^2 over the
        // edges) it does, and every case we tried (N to 3000, m to 80 N) gives the same map with
        // the cap as without; the cap stays so that a rounding of i x step in single precision
        // can never make the middle entry 0 or negative and the phone's entries sum to more
        // than m.
        const int32_t r = std::min(grow, E / 2) + 1;
        set_map(d, a + i, r);
        set_map(d, b - 1 - i, r);
        E -= 2 * (r - 1);
      }
    }
    if (N % 2 == 0 && N >= 2) {
      const int32_t q = E / 2;
      E -= q;
      set_map(d, b - h, q + 1);
    }
    set_map(d, a + h - 1, E + 1);
  }
  QNTP_intarray_replace(d->counts, row, m);
  update_starts(d);
}

bool valid_phone(const QNDNN_dnnspurt *d, int32_t p) { return d && p >= 0 && p < d->n; }

// A forced F0 value in the form the vocoder takes; 0 (or anything not a positive number) is
// unvoiced, which every vocoder reads from a pitch value of 0.
double vocoder_pitch(const QNDNN_dnnspurt *d, float hz) {
  if (!(hz > 0.0f) || !std::isfinite(hz)) return 0.0;
  switch (d->vocoder_type) {
    case QNDSP_VOCODER_SRLPCVOC: return QNDSP_lpcvoc_pitch_from_f0(hz, 16000);
    case QNDSP_VOCODER_LPCVOC: return QNDSP_lpcvoc_pitch_from_f0(hz, d->srate);
    default: return hz;
  }
}

// Per-frame factors of phone p: the first value for the first half of its frames, the second
// for the rest.
void set_factors(QNDNN_dnnspurt *d, QNTP_floatarray *list, int32_t p, float first, float second) {
  if (QNTP_floatarray_sz(list) == 0) fassign(list, d->output_frames, 0.0f);
  const int32_t start = iat(d->start, p + 1), len = iat(d->counts, p + 1);
  for (int32_t j = 0; j < len; ++j) {
    const int64_t f = static_cast<int64_t>(start) + j;
    if (f < 0 || f >= static_cast<int64_t>(QNTP_floatarray_sz(list))) continue;
    QNTP_floatarray_replace(list, f, j < len / 2 ? first : second);
  }
}

}  // namespace

extern "C" {

void QNDNN_dnnspurt_set_phone_dur_voc(QNDNN_dnnspurt *d, int32_t p, float factor) {
  if (!valid_phone(d, p) || factor == 0.0f || (factor > 0.9999f && factor < 1.0001f)) return;
  const double seconds = fat(d->durations, p + 1) * (1.0 / factor);
  if (!std::isfinite(seconds)) return;
  activate_resampling(d);
  resample_phone(d, p, seconds);
  QNDNN_dnnspurt_update_phone_dur(d);
}

void QNDNN_dnnspurt_set_forced_phone_durations(QNDNN_dnnspurt *d, const QNTP_floatarray *durations) {
  if (!d || d->n == 0 || QNTP_floatarray_sz(durations) == 0) return;
  // Rows past the end of the list are unset.
  bool any = false;
  for (int32_t r = 1; r <= d->n && !any; ++r) any = fat(durations, r, 0.0f) > 0.0f;
  if (!any) return;
  activate_resampling(d);
  for (int32_t p = 0; p < d->n; ++p) {
    const float v = fat(durations, p + 1, 0.0f);
    if (v > 0.0f) resample_phone(d, p, v);
  }
  QNDNN_dnnspurt_update_phone_dur(d);
}

void QNDNN_dnnspurt_set_forced_phone_f0s(QNDNN_dnnspurt *d, const QNTP_voidparray *contours) {
  if (!d) return;
  const uint32_t listed = QNTP_voidparray_sz(contours);
  bool any = false;
  for (uint32_t r = 0; r < listed && !any; ++r)
    any = QNTP_floatarray_sz(static_cast<const QNTP_floatarray *>(QNTP_voidparray_idx(contours, r))) > 0;
  if (!any) return;
  if (!QNTP_doublematrix_resize(d->forced_f0, d->output_frames, 1)) return;
  d->forced_f0_active = 1;
  double *forced = QNTP_doublematrix_getptr(d->forced_f0);
  // Frames of rows without a contour take the predicted F0 as it arrives.
  for (int32_t f = 0; f < d->output_frames; ++f) forced[f] = std::nan("");
  for (int32_t r = 0; r <= d->n + 1; ++r) {
    const auto *contour = static_cast<const QNTP_floatarray *>(
        static_cast<uint32_t>(r) < listed ? QNTP_voidparray_idx(contours, r) : nullptr);
    const int64_t size = QNTP_floatarray_sz(contour);
    const int32_t len = iat(d->counts, r), start = iat(d->start, r);
    if (size == 0 || len < 1) continue;
    for (int32_t j = 0; j < len; ++j) {
      const int64_t f = static_cast<int64_t>(start) + j;
      if (f < 0 || f >= d->output_frames) continue;
      // The contour is spread over the row's frames at its own length.
      forced[f] = vocoder_pitch(d, QNTP_floatarray_idx(contour, size * j / len));
    }
  }
}

void QNDNN_dnnspurt_set_phone_f0_voc(QNDNN_dnnspurt *d, int32_t p, float first, float second) {
  if (valid_phone(d, p)) set_factors(d, d->f0_factors, p, first, second);
}

void QNDNN_dnnspurt_set_phone_nrg_voc(QNDNN_dnnspurt *d, int32_t p, float factor) {
  if (valid_phone(d, p)) set_factors(d, d->nrg_factors, p, factor, factor);
}

void QNDNN_dnnspurt_set_spurt_durations(QNDNN_dnnspurt *d, QNDR_spurt *spurt) {
  if (!d || !spurt || d->n == 0) return;
  take_rate(d, spurt);
  for (int32_t p = 0; p < d->n; ++p) {
    const float dur = static_cast<float>(iat(d->counts, p + 1) * d->fshift);
    QNDR_spurt_update_phone_dur(spurt, p, dur * 0.5f, dur);
  }
}

void QNDNN_dnnspurt_set_spurt_dur_usel(QNDNN_dnnspurt *d, QNDR_spurt *spurt) {
  if (!d || !spurt || d->n == 0) return;
  take_rate(d, spurt);
  for (int32_t p = 0; p < d->n; ++p) {
    const float dur = fat(d->syndur, p + 1);
    QNDR_spurt_set_phone_usel_dur(spurt, p, dur * 0.5f, dur);
  }
}

}  // extern "C"
